// glTF 2.0 through tinygltf. The object is left-handed with clockwise front
// faces; glTF is right-handed with counter-clockwise ones, so z is mirrored
// and the corner order kept, which turns the faces the right way round too.
// Normals come from the surfaces' smoothing angles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>

#include <tiny_gltf.h>

#include "files/files.h"
#include "host/image/image.h"
#include "host/writers/prepare.h"
#include "host/writers/writers.h"

namespace standin {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t TXUV = ID_TXUV, RGBA = ID_RGBA;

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

using Floats = std::vector<float, Unfilled<float>>;
using Indices = std::vector<uint32_t, Unfilled<uint32_t>>;

// llround's value, inline: the vertex keys take three a corner.
inline long long rounded(double x) {
    if (!(std::fabs(x) < 4e15)) return std::llround(x);
    long long whole = (long long)x;  // towards zero
    double rest = x - (double)whole;  // exact
    return whole + (rest >= 0.5) - (rest <= -0.5);
}

// Polygons a part of the numbering of vertices takes at least, and the most
// parts: each part looks its vertices up in every earlier one.
constexpr size_t POLYGONS_A_PART = 1 << 14, MOST_PARTS = 12;

// A normal as rounded for comparing, in millionths: a unit normal's parts
// are at most 1, so each fits 32 bits.
using Key = std::array<int32_t, 3>;

// Compared part by part: std::array's == goes through a memcmp call, and
// every corner of the mesh asks.
inline bool same_key(const Key& a, const Key& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// A run of polygons numbered on one thread: its own vertices, each a point
// and a normal, in the order it first names them and chained from their
// point; its triangles per look in those numbers and later in the whole's.
struct VertexPart {
    size_t begin = 0, end = 0;
    uint32_t low = 0;  // the least point it names: first[p - low] is point p's
    Indices first;     // each point's last vertex made, UINT32_MAX for none
    Indices point, next;
    std::vector<Key, Unfilled<Key>> key;
    Floats normal;  // three a vertex, as written
    std::vector<Indices> triangles;
    // Each vertex's number in the whole; UINT32_MAX, until the join, for one
    // an earlier part made, which `known` names as (vertex, part, its vertex).
    Indices global;
    std::vector<std::array<uint32_t, 3>> known;
    size_t fresh = 0;  // vertices no earlier part made

    uint32_t find(uint32_t p, const Key& k) const {
        if (p < low || p - low >= first.size()) return UINT32_MAX;
        for (uint32_t v = first[p - low]; v != UINT32_MAX; v = next[v])
            if (same_key(key[v], k)) return v;
        return UINT32_MAX;
    }
    uint32_t add(uint32_t p, const Key& k, const float* n) {
        uint32_t v = (uint32_t)point.size();
        point.push_back(p);
        key.push_back(k);
        normal.insert(normal.end(), n, n + 3);
        next.push_back(first[p - low]);
        first[p - low] = v;
        return v;
    }
};

// Whether the triangles (0, 1, 2) and (0, 2, 3) of a quad face opposite ways.
bool concave_at_odd_corner(const Layer& layer, const Corners& c) {
    auto at = [&](size_t k) {
        const Point& p = layer.points[c[k]];
        return std::array<double, 3>{p.x, p.y, p.z};
    };
    auto normal = [&](size_t a, size_t b, size_t d) {
        std::array<double, 3> p = at(a), q = at(b), r = at(d);
        double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        return std::array<double, 3>{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                     u[0] * w[1] - u[1] * w[0]};
    };
    std::array<double, 3> n1 = normal(0, 1, 2), n2 = normal(0, 2, 3);
    return n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2] < 0;
}

void number_part(const Layer& layer, const Looks& looks, const CornerNormals& normals,
                 VertexPart* part) {
    // Room for the most the part can make, so nothing is copied as it grows.
    const size_t points = layer.points.size();
    uint32_t low = UINT32_MAX, high = 0;
    size_t corners = 0;
    std::vector<size_t> triangle_count(looks.looks.size(), 0);
    for (size_t i = part->begin; i < part->end; i++) {
        const Corners& c = layer.polygons[i].points;
        if (c.size() < 3) continue;
        for (uint32_t q : c)
            if (q < points) {
                low = std::min(low, q);
                high = std::max(high, q);
            }
        corners += c.size();
        triangle_count[looks.polygon_look[i]] += 3 * (c.size() - 2);
    }
    part->triangles.resize(looks.looks.size());
    if (corners == 0) return;
    part->low = low;
    part->first.assign((size_t)high - low + 1, UINT32_MAX);
    part->point.reserve(corners);
    part->next.reserve(corners);
    part->key.reserve(corners);
    part->normal.reserve(3 * corners);
    for (size_t l = 0; l < looks.looks.size(); l++) part->triangles[l].reserve(triangle_count[l]);

    std::vector<Normal> mine;
    std::vector<uint32_t> v;
    for (size_t i = part->begin; i < part->end; i++) {
        normals.of(i, &mine);
        if (mine.empty()) continue;  // fewer than three corners, or a bad one
        const Corners& c = layer.polygons[i].points;
        v.clear();
        for (size_t k = 0; k < c.size(); k++) {
            const Normal& n = mine[k];
            Key key = {(int32_t)rounded(n[0] * 1e6), (int32_t)rounded(n[1] * 1e6),
                       (int32_t)rounded(n[2] * 1e6)};
            uint32_t found = part->find(c[k], key);
            if (found == UINT32_MAX) {
                // In the right-handed frame, as the positions.
                const float written[3] = {(float)n[0], (float)n[1], -(float)n[2]};
                found = part->add(c[k], key, written);
            }
            v.push_back(found);
        }
        // A quad concave at its second or fourth corner is split on the
        // other diagonal, which keeps both triangles inside it.
        size_t first = v.size() == 4 && concave_at_odd_corner(layer, c) ? 1 : 0;
        Indices& out = part->triangles[looks.polygon_look[i]];
        for (size_t k = 1; k + 1 < v.size(); k++) {
            out.push_back(v[first]);
            out.push_back(v[(first + k) % v.size()]);
            out.push_back(v[(first + k + 1) % v.size()]);
        }
    }
}

// Which of part k's vertices an earlier part made already; a point no
// earlier part names needs no look.
void find_known(std::vector<VertexPart>& parts, size_t k) {
    VertexPart& part = parts[k];
    part.global.assign(part.point.size(), 0);
    for (uint32_t lv = 0; lv < part.point.size(); lv++) {
        for (size_t j = 0; j < k; j++) {
            uint32_t there = parts[j].find(part.point[lv], part.key[lv]);
            if (there == UINT32_MAX) continue;
            part.known.push_back({lv, (uint32_t)j, there});
            part.global[lv] = UINT32_MAX;
            break;
        }
    }
    part.fresh = part.point.size() - part.known.size();
}

class Builder {
public:
    Builder(const Object& object, bool binary, const std::string& output_path,
            std::vector<std::string>* warnings)
        : object_(object), binary_(binary), output_path_(output_path), warnings_(warnings) {
        model_.asset.version = "2.0";
        model_.asset.generator = "tamrelin-host";
        model_.buffers.emplace_back();
    }

    // The model and, for a .glb, its binary pieces; then the file's text
    // (a .gltf whole, a .glb's JSON chunk). Nothing is written yet.
    bool build(std::string* error) {
        static const Layer empty_layer;
        const Layer& layer = object_.layers.empty() ? empty_layer : object_.layer();
        Looks looks = surface_looks(object_);
        for (std::string& w : alpha_warnings(object_, looks)) warnings_->push_back(std::move(w));

        // One vertex per point and normal; a point on a hard edge becomes
        // one vertex per side, numbered in the order the polygons first name
        // them. Parts of the polygons are numbered on their own threads, then
        // joined in order: a part's vertex that no earlier part made takes
        // the next number after theirs, and one that an earlier part made
        // takes that one's number, which is the order one thread going
        // through all the polygons would give.
        std::unique_ptr<CornerNormals> normals = std::make_unique<CornerNormals>(layer, looks);
        const size_t polygon_count = layer.polygons.size();
        std::vector<VertexPart>& parts = parts_;
        parts.resize(std::min<size_t>(MOST_PARTS, polygon_count / POLYGONS_A_PART + 1));
        for (size_t k = 0; k < parts.size(); k++) {
            parts[k].begin = polygon_count * k / parts.size();
            parts[k].end = polygon_count * (k + 1) / parts.size();
        }
        auto each_part = [&](const std::function<void(size_t)>& work) {
            parallel::for_ranges(parts.size(), 1, [&](size_t, size_t begin, size_t end) {
                for (size_t k = begin; k < end; k++) work(k);
            });
        };
        each_part([&](size_t k) { number_part(layer, looks, *normals, &parts[k]); });
        // The normals' tables are tens of MB on a large mesh: they are let go
        // beside the joining of the parts.
        parallel::Beside let_go([&normals] { normals.reset(); });
        each_part([&](size_t k) { find_known(parts, k); });
        std::vector<size_t> base(parts.size() + 1, 0);
        for (size_t k = 0; k < parts.size(); k++) base[k + 1] = base[k] + parts[k].fresh;
        vertex_point_.resize(base.back());
        vertex_normal_.resize(3 * base.back());
        each_part([&](size_t k) {
            VertexPart& part = parts[k];
            uint32_t g = (uint32_t)base[k];
            for (size_t lv = 0; lv < part.point.size(); lv++) {
                if (part.global[lv] == UINT32_MAX) continue;
                part.global[lv] = g;
                vertex_point_[g] = part.point[lv];
                const float* n = &part.normal[3 * lv];
                std::copy(n, n + 3, &vertex_normal_[3 * (size_t)g]);
                g++;
            }
            // No part looks in the chains again: each lets its go here, on
            // its own thread.
            part.first = Indices();
            part.point = Indices();
            part.next = Indices();
            part.key = std::vector<Key, Unfilled<Key>>();
            part.normal = Floats();
        });
        // A known vertex's number is its maker's, which made it afresh. Then
        // each part's triangles go into the whole's numbers, and only they
        // are kept.
        each_part([&](size_t k) {
            VertexPart& part = parts[k];
            for (const auto& [lv, j, there] : part.known) part.global[lv] = parts[j].global[there];
            for (Indices& t : part.triangles)
                for (uint32_t& lv : t) lv = part.global[lv];
        });
        for (VertexPart& part : parts) {
            part.global = Indices();
            part.known = {};
        }
        std::vector<size_t> look_triangles(looks.looks.size(), 0);
        for (const VertexPart& part : parts)
            for (size_t l = 0; l < looks.looks.size(); l++)
                look_triangles[l] += part.triangles[l].size();
        // A .gltf copies its binary buffer whole into the model: room for it
        // at once (positions, normals, two map values and the indices, each
        // padded to four bytes). A .glb writes the pieces from where they are.
        if (!binary_) {
            size_t expected = vertex_point_.size() * (12 + 12 + 8 + 16) + 64;
            for (size_t t : look_triangles) expected += t * 4 + 4;
            model_.buffers[0].data.reserve(expected);
        }

        for (const SurfaceLook& look : looks.looks) model_.materials.push_back(material(look));

        tinygltf::Mesh mesh;
        mesh.name = to_utf8(object_.name);
        for (size_t i = 0; i < looks.looks.size(); i++) {
            if (look_triangles[i] == 0) continue;
            const SurfaceLook& look = looks.looks[i];
            tinygltf::Primitive prim;
            prim.mode = TINYGLTF_MODE_TRIANGLES;
            prim.material = (int)i;
            prim.attributes["POSITION"] = positions(layer);
            prim.attributes["NORMAL"] = normal_accessor();
            // Every primitive carries the object's maps: a surface without an
            // image or a binding still has UVs and colours on its points.
            const VertexMap* uv = find_vmap(layer, TXUV, look.uv_map);
            if (!uv) uv = first_map(layer, TXUV);
            if (uv) prim.attributes["TEXCOORD_0"] = uvs(layer, uv);
            const VertexMap* rgba = find_vmap(layer, RGBA, look.color_map);
            if (!rgba) rgba = first_map(layer, RGBA);
            if (rgba) prim.attributes["COLOR_0"] = colors(layer, rgba);
            prim.indices = indices(i, look_triangles[i]);
            mesh.primitives.push_back(prim);
        }

        tinygltf::Node node;
        node.name = to_utf8(object_.name);
        if (!mesh.primitives.empty()) {
            model_.meshes.push_back(mesh);
            node.mesh = 0;
        }
        model_.nodes.push_back(node);
        tinygltf::Scene scene;
        scene.nodes.push_back(0);
        model_.scenes.push_back(scene);
        model_.defaultScene = 0;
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
        return true;
    }

    // The file, in order, to `put`.
    bool emit(const PutBytes& put) const {
        if (!binary_) return put(text_.data(), text_.size());
        static const char zeros[4] = {0, 0, 0, 0}, spaces[4] = {' ', ' ', ' ', ' '};
        size_t json_pad = (4 - text_.size() % 4) % 4, bin_pad = (4 - bin_size_ % 4) % 4;
        size_t length = 12 + 8 + text_.size() + json_pad + (bin_size_ ? 8 + bin_size_ + bin_pad : 0);
        std::string head = "glTF";
        auto le = [](std::string& out, size_t v) {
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

private:
    static const VertexMap* first_map(const Layer& layer, uint32_t type) {
        for (const VertexMap& m : layer.vmaps)
            if (m.type == type) return &m;
        return nullptr;
    }

    // The library wrote a .glb with an empty buffer: its JSON chunk is kept,
    // with the buffer's true length, and the binary chunk is written from the
    // pieces, so the buffer is never copied whole.
    bool glb_json(std::string* error) {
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
    struct Span {
        const void* data;
        size_t size;
    };
    int view(const std::vector<Span>& spans, int target) {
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

    int float_accessor(Floats values, int components, int type, bool bounds) {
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
        a.bufferView = view({{kept.data(), kept.size() * sizeof(float)}}, TINYGLTF_TARGET_ARRAY_BUFFER);
        model_.accessors.push_back(a);
        // A .gltf has them in its buffer now.
        if (!binary_) kept_floats_.back() = Floats();
        return (int)model_.accessors.size() - 1;
    }

    // The map's values laid out per vertex (`fallback` where a point has
    // none; a point's last value where it has several), each as
    // `change(component, value)` makes it.
    template <typename F>
    Floats per_vertex(const VertexMap* map, size_t point_count, size_t dim,
                      const std::array<float, 4>& fallback, F change) const {
        std::vector<uint32_t> value_of_point = value_of_points(map, point_count, (int)dim);
        Floats out(vertex_point_.size() * dim);
        parallel::for_ranges(vertex_point_.size(), RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
            for (size_t v = begin; v < end; v++) {
                uint32_t at = value_of_point[vertex_point_[v]];
                const float* from = at == UINT32_MAX
                                         ? fallback.data()
                                         : map->values.data() + (size_t)at * (size_t)map->dimension;
                for (size_t k = 0; k < dim; k++) out[v * dim + k] = change(k, from[k]);
            }
        });
        return out;
    }

    int positions(const Layer& layer) {
        if (position_accessor_ >= 0) return position_accessor_;
        Floats v(vertex_point_.size() * 3);
        parallel::for_ranges(vertex_point_.size(), RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; i++) {
                const Point& p = layer.points[vertex_point_[i]];
                v[i * 3] = (float)p.x;
                v[i * 3 + 1] = (float)p.y;
                v[i * 3 + 2] = -(float)p.z;
            }
        });
        return position_accessor_ = float_accessor(std::move(v), 3, TINYGLTF_TYPE_VEC3, true);
    }

    int normal_accessor() {
        if (normal_accessor_ < 0)
            normal_accessor_ =
                float_accessor(std::move(vertex_normal_), 3, TINYGLTF_TYPE_VEC3, false);
        return normal_accessor_;
    }

    int uvs(const Layer& layer, const VertexMap* map) {
        auto it = uv_accessors_.find(map);
        if (it != uv_accessors_.end()) return it->second;
        // The object's V runs up the image, glTF's down.
        Floats v = per_vertex(map, layer.points.size(), 2, {0, 0, 0, 0},
                              [](size_t k, float x) { return k == 1 ? 1.0f - x : x; });
        return uv_accessors_[map] = float_accessor(std::move(v), 2, TINYGLTF_TYPE_VEC2, false);
    }

    int colors(const Layer& layer, const VertexMap* map) {
        auto it = color_accessors_.find(map);
        if (it != color_accessors_.end()) return it->second;
        Floats v = per_vertex(map, layer.points.size(), 4, {1, 1, 1, 1},
                              [](size_t, float c) { return std::min(1.0f, std::max(0.0f, c)); });
        return color_accessors_[map] = float_accessor(std::move(v), 4, TINYGLTF_TYPE_VEC4, false);
    }

    // Look l's triangles: each part's after the part's before it.
    int indices(size_t l, size_t count) {
        std::vector<Span> spans;
        for (const VertexPart& part : parts_)
            spans.push_back({part.triangles[l].data(), part.triangles[l].size() * sizeof(uint32_t)});
        tinygltf::Accessor a;
        a.bufferView = view(spans, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        a.count = count;
        a.type = TINYGLTF_TYPE_SCALAR;
        model_.accessors.push_back(a);
        return (int)model_.accessors.size() - 1;
    }

    static double unit(double v) { return std::min(1.0, std::max(0.0, v)); }

    tinygltf::Material material(const SurfaceLook& look) {
        tinygltf::Material m;
        m.name = to_utf8(look.name);
        double alpha = unit(1.0 - look.transparency);
        m.pbrMetallicRoughness.baseColorFactor = {unit(look.color[0]), unit(look.color[1]),
                                                  unit(look.color[2]), alpha};
        m.pbrMetallicRoughness.metallicFactor = 0.0;
        m.pbrMetallicRoughness.roughnessFactor = unit(1.0 - look.glossiness);
        if (alpha < 1.0) m.alphaMode = "BLEND";
        if (look.image >= 0) {
            int t = texture(look.image);
            if (t >= 0) m.pbrMetallicRoughness.baseColorTexture.index = t;
        }
        return m;
    }

    // The texture for an image of the object, made once; -1 when the image
    // cannot be carried.
    int texture(int32_t image) {
        auto it = textures_.find(image);
        if (it != textures_.end()) return it->second;
        int result = -1;
        const std::string& path = object_.images[(size_t)image].path;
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

    const Object& object_;
    bool binary_;
    std::string output_path_;
    std::vector<std::string>* warnings_;
    tinygltf::Model model_;
    Indices vertex_point_;                // the point of each vertex
    Floats vertex_normal_;                // three per vertex
    int position_accessor_ = -1, normal_accessor_ = -1;
    std::map<const VertexMap*, int> uv_accessors_, color_accessors_;
    std::map<int32_t, int> textures_;
    // A .glb's binary chunk: where each piece goes, and what keeps it.
    struct Piece {
        size_t offset;
        const void* data;
        size_t size;
    };
    std::vector<Piece> pieces_;
    size_t bin_size_ = 0;
    std::deque<Floats> kept_floats_;
    std::deque<std::string> kept_images_;
    std::vector<VertexPart> parts_;  // after the join, only their triangles
    std::string text_;  // a .gltf whole; a .glb's JSON chunk
};

}  // namespace

bool encode_gltf(const Object& object, bool binary, const std::string& output_path,
                 std::string* bytes, std::string* error, std::vector<std::string>* warnings) {
    Builder builder(object, binary, output_path, warnings);
    if (!builder.build(error)) return false;
    return pieces_to_string([&](const PutBytes& put) { return builder.emit(put); }, bytes);
}

bool write_gltf(const Object& object, bool binary, const std::string& path, std::string* error,
                std::vector<std::string>* warnings) {
    Builder builder(object, binary, path, warnings);
    if (!builder.build(error)) return false;
    return pieces_to_file(path, [&](const PutBytes& put) { return builder.emit(put); }, error);
}

}  // namespace standin
