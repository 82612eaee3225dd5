// The parts of a glTF file both writers make the same way.
#include "host/writers/gltf_document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <streambuf>

#include "files/files.h"
#include "host/image/image.h"
#include "host/writers/testing.h"

namespace standin {

namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& in) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t n = (uint32_t)(uint8_t)in[i] << 16;
        if (i + 1 < in.size()) n |= (uint32_t)(uint8_t)in[i + 1] << 8;
        if (i + 2 < in.size()) n |= (uint8_t)in[i + 2];
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < in.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Printable ASCII paths only, percent-encoded; anything else is embedded.
bool relative_uri(const std::string& image_path, const std::string& output_path,
                  std::string* uri) {
    std::error_code ec;
    fs::path base = fs::absolute(fs::path(output_path), ec).parent_path();
    fs::path image = fs::absolute(fs::path(image_path), ec);
    if (ec) return false;
    fs::path rel = image.lexically_relative(base);
    if (rel.empty()) return false;
    std::string text = rel.generic_string();
    uri->clear();
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) return false;
        if (isalnum(c) || strchr("-._~/", c)) {
            *uri += (char)c;
        } else {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            *uri += buf;
        }
    }
    return true;
}

// The library writes to a stream: this one appends to the caller's string,
// with no second copy of the file in between.
class StringSink : public std::streambuf {
public:
    explicit StringSink(std::string* out) : out_(out) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        out_->append(s, (size_t)n);
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) out_->push_back((char)c);
        return traits_type::not_eof(c);
    }

private:
    std::string* out_;
};

uint64_t most_glb_bytes = 0xFFFFFFFF;

}  // namespace

uint64_t glb_most_bytes(uint64_t most) {
    uint64_t before = most_glb_bytes;
    most_glb_bytes = most;
    return before;
}

GltfDocument::GltfDocument(bool binary, const std::string& output_path,
                           std::vector<std::string>* warnings, const char* generator)
    : binary_(binary), output_path_(output_path), warnings_(warnings) {
    model_.asset.version = "2.0";
    model_.asset.generator = generator;
    model_.buffers.emplace_back();
}

bool GltfDocument::finish(std::string* error) {
    if (model_.buffers[0].data.empty() && bin_size_ == 0) model_.buffers.clear();
    tinygltf::TinyGLTF writer;
    writer.SetImageWriter(nullptr, nullptr);
    size_t buffer_size = model_.buffers.empty() ? 0 : model_.buffers[0].data.size();
    // A .gltf carries the buffer as base64, four characters for three bytes.
    text_.reserve(buffer_size / 3 * 4 + 65536);
    StringSink sink(&text_);
    std::ostream stream(&sink);
    try {
        if (!writer.WriteGltfSceneToStream(&model_, stream, true, binary_)) {
            *error = "the glTF library could not serialise the object";
            return false;
        }
    } catch (const std::exception& e) {
        *error = std::string("the glTF library failed: ") + e.what();
        return false;
    }
    if (binary_ && !glb_json(error)) return false;
    // The header's length and the chunks' are 32 bits; the whole holds them all.
    if (binary_ && glb_length() > most_glb_bytes) {
        *error = "cannot write " + output_path_ + ": .glb lengths are 32 bits, so a file holds at most " +
                 std::to_string(most_glb_bytes) + " bytes, and this one would be " +
                 std::to_string(glb_length());
        return false;
    }
    return true;
}

uint64_t GltfDocument::glb_length() const {
    uint64_t json_pad = (4 - text_.size() % 4) % 4, bin_pad = (4 - bin_size_ % 4) % 4;
    return 12 + 8 + text_.size() + json_pad + (bin_size_ ? 8 + bin_size_ + bin_pad : 0);
}

// The library wrote a .glb with an empty buffer: its JSON chunk is kept,
// with the buffer's true length, and the binary chunk is written from the
// pieces, so the buffer is never copied whole.
bool GltfDocument::glb_json(std::string* error) {
    uint32_t chunk = 0;
    if (text_.size() < 20 || memcmp(text_.data() + 16, "JSON", 4) != 0) {
        *error = "the glTF library wrote no JSON chunk";
        return false;
    }
    for (int k = 3; k >= 0; k--) chunk = (chunk << 8) | (uint8_t)text_[12 + (size_t)k];
    std::string json = text_.substr(20, std::min<size_t>(chunk, text_.size() - 20));
    while (!json.empty() && json.back() == ' ') json.pop_back();  // the chunk's padding
    if (bin_size_ > 0) {
        const std::string empty = "\"buffers\":[{\"byteLength\":0}]";
        size_t at = json.find(empty);
        if (at == std::string::npos || json.find(empty, at + 1) != std::string::npos) {
            *error = "the glTF library wrote an unexpected buffer entry";
            return false;
        }
        json.replace(at, empty.size(),
                     "\"buffers\":[{\"byteLength\":" + std::to_string(bin_size_) + "}]");
    }
    text_ = std::move(json);
    return true;
}

// A view of the spans' bytes, one after another; a .glb's bytes stay
// where they are (the caller keeps them) until the file is written.
int GltfDocument::view(const std::vector<Span>& spans, int target) {
    tinygltf::BufferView v;
    v.buffer = 0;
    v.target = target;
    std::vector<unsigned char>& buf = model_.buffers[0].data;
    if (binary_) {
        bin_size_ = (bin_size_ + 3) / 4 * 4;
        v.byteOffset = bin_size_;
    } else {
        while (buf.size() % 4) buf.push_back(0);
        v.byteOffset = buf.size();
    }
    for (const Span& span : spans) {
        if (binary_) {
            pieces_.push_back({bin_size_, span.data, span.size});
            bin_size_ += span.size;
        } else {
            const unsigned char* p = (const unsigned char*)span.data;
            buf.insert(buf.end(), p, p + span.size);
        }
        v.byteLength += span.size;
    }
    model_.bufferViews.push_back(v);
    return (int)model_.bufferViews.size() - 1;
}

int GltfDocument::index_accessor(std::vector<Indices> runs) {
    std::vector<Span> spans;
    tinygltf::Accessor a;
    for (const Indices& run : runs) {
        spans.push_back({run.data(), run.size() * sizeof(uint32_t)});
        a.count += run.size();
    }
    a.bufferView = view(spans, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    a.type = TINYGLTF_TYPE_SCALAR;
    model_.accessors.push_back(a);
    // A .gltf has them in its buffer now.
    if (binary_) kept_indices_.push_back(std::move(runs));
    return (int)model_.accessors.size() - 1;
}

int GltfDocument::bytes_accessor(std::string bytes, int component_type, size_t count, int type,
                                 int target) {
    kept_bytes_.push_back(std::move(bytes));
    tinygltf::Accessor a;
    a.bufferView = view({{kept_bytes_.back().data(), kept_bytes_.back().size()}}, target);
    a.componentType = component_type;
    a.count = count;
    a.type = type;
    model_.accessors.push_back(a);
    return (int)model_.accessors.size() - 1;
}

int GltfDocument::float_accessor(Floats values, int components, int type, bool bounds, int target) {
    tinygltf::Accessor a;
    a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    a.count = values.size() / (size_t)components;
    a.type = type;
    // glTF has no place for NaN or infinity. Each range of values is
    // cleaned and bounded on a thread; the ranges' bounds are then taken
    // in order, so an equal value found first stays (0 before -0 too).
    struct Range {
        size_t replaced = 0;
        Bounds bounds;
    };
    size_t dim = (size_t)components;
    auto ranges = parallel::each_range<Range>(a.count, RANGE_FEWEST, [&](size_t begin, size_t end) {
        Range r;
        for (size_t i = begin * dim; i < end * dim; i++)
            if (!std::isfinite(values[i])) {
                values[i] = 0;
                r.replaced++;
            }
        r.bounds.dim = bounds ? dim : 0;
        for (size_t i = begin; bounds && i < end; i++) r.bounds.take(&values[i * dim]);
        return r;
    });
    size_t replaced = 0;
    Bounds all;
    for (const Range& r : ranges) {
        replaced += r.replaced;
        all.join(r.bounds);
    }
    if (bounds && all.any) {
        a.minValues.assign(all.lo, all.lo + dim);
        a.maxValues.assign(all.hi, all.hi + dim);
    }
    if (replaced)
        warnings_->push_back(std::to_string(replaced) +
                             " values that are not finite numbers are written as 0");
    kept_floats_.push_back(std::move(values));
    const Floats& kept = kept_floats_.back();
    a.bufferView = view({{kept.data(), kept.size() * sizeof(float)}}, target);
    model_.accessors.push_back(a);
    // A .gltf has them in its buffer now.
    if (!binary_) kept_floats_.back() = Floats();
    return (int)model_.accessors.size() - 1;
}

double GltfDocument::unit(double v) { return std::min(1.0, std::max(0.0, v)); }

tinygltf::Material GltfDocument::material(const SurfaceLook& look, const std::string& image_path) {
    tinygltf::Material m;
    m.name = to_utf8(look.name);
    double alpha = unit(1.0 - look.transparency);
    m.pbrMetallicRoughness.baseColorFactor = {unit(look.color[0]), unit(look.color[1]),
                                              unit(look.color[2]), alpha};
    m.pbrMetallicRoughness.metallicFactor = 0.0;
    m.pbrMetallicRoughness.roughnessFactor = unit(1.0 - look.glossiness);
    if (alpha < 1.0) m.alphaMode = "BLEND";
    if (look.image >= 0) {
        int t = texture(look.image, image_path);
        if (t >= 0) m.pbrMetallicRoughness.baseColorTexture.index = t;
    }
    return m;
}

// The texture for an image of the object, made once; -1 when the image
// cannot be carried.
int GltfDocument::texture(int32_t image, const std::string& path) {
    auto it = textures_.find(image);
    if (it != textures_.end()) return it->second;
    int result = -1;
    std::string bytes, mime;
    if (!tool_files::read_whole_file(path, &bytes)) {
        warnings_->push_back("image " + path + " cannot be read; its material has no texture");
    } else {
        tinygltf::Image img;
        img.name = to_utf8(fs::path(path).filename().string());
        bool direct = is_png_or_jpeg(bytes, &mime);
        if (!direct) {
            // glTF carries PNG and JPEG only.
            Pixels pixels;
            if (decode_image(bytes, &pixels)) {
                bytes = encode_png(pixels);
                mime = "image/png";
            } else {
                bytes.clear();
                warnings_->push_back("image " + path +
                                     " is in a format glTF cannot carry; its material has "
                                     "no texture");
            }
        }
        std::string uri;
        if (bytes.empty()) {
        } else if (binary_) {
            kept_images_.push_back(std::move(bytes));
            img.bufferView = view({{kept_images_.back().data(), kept_images_.back().size()}}, 0);
            img.mimeType = mime;
        } else if (direct && relative_uri(path, output_path_, &uri)) {
            img.uri = uri;
        } else {
            img.uri = "data:" + mime + ";base64," + base64(bytes);
        }
        if (img.bufferView >= 0 || !img.uri.empty()) {
            model_.images.push_back(img);
            if (model_.samplers.empty()) {
                tinygltf::Sampler s;
                s.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
                s.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
                s.wrapS = s.wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
                model_.samplers.push_back(s);
            }
            tinygltf::Texture t;
            t.source = (int)model_.images.size() - 1;
            t.sampler = 0;
            model_.textures.push_back(t);
            result = (int)model_.textures.size() - 1;
        }
    }
    textures_[image] = result;
    return result;
}

// The file, in order, to `put`.
bool GltfDocument::emit(const PutBytes& put) const {
    if (!binary_) return put(text_.data(), text_.size());
    static const char zeros[4] = {0, 0, 0, 0}, spaces[4] = {' ', ' ', ' ', ' '};
    size_t json_pad = (4 - text_.size() % 4) % 4, bin_pad = (4 - bin_size_ % 4) % 4;
    uint64_t length = glb_length();
    std::string head = "glTF";
    auto le = [](std::string& out, uint64_t v) {
        for (int k = 0; k < 4; k++) out += (char)((v >> (8 * k)) & 0xFF);
    };
    le(head, 2);
    le(head, length);
    le(head, text_.size() + json_pad);
    le(head, 0x4E4F534A);  // "JSON"
    if (!put(head.data(), head.size()) || !put(text_.data(), text_.size()) ||
        !put(spaces, json_pad))
        return false;
    if (bin_size_ == 0) return true;
    head.clear();
    le(head, bin_size_ + bin_pad);
    le(head, 0x004E4942);  // "BIN"
    if (!put(head.data(), head.size())) return false;
    size_t at = 0;
    for (const Piece& piece : pieces_) {
        if (!put(zeros, piece.offset - at) || !put(piece.data, piece.size)) return false;
        at = piece.offset + piece.size;
    }
    return put(zeros, bin_pad);
}


}  // namespace standin
