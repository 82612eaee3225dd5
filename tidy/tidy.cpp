#include "tidy/tidy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "files/files.h"
#include "tidy/input.h"
#include "tidy/meshes.h"
#include "tidy/mszip.h"
#include "tidy/objects.h"
#include "tidy/passes.h"
#include "tidy/read.h"
#include "tidy/tokens.h"
#include "tidy/writer.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

using tidy::TidyError;

namespace {

// The bytes of one input, from the start as often as the reading needs
// them: a compressed file is read once to check it, then to tidy it.
class Inputs {
public:
    virtual ~Inputs() = default;
    virtual tidy::Input& open() = 0;
};

class MemoryInputs : public Inputs {
public:
    explicit MemoryInputs(std::string_view bytes) : bytes_(bytes) {}
    tidy::Input& open() override { return in_.emplace(bytes_); }

private:
    std::string_view bytes_;
    std::optional<tidy::Input> in_;
};

class FileInputs : public Inputs {
public:
    explicit FileInputs(std::filesystem::path path) : path_(std::move(path)) {}
    tidy::Input& open() override {
        in_.reset();
        file_ = std::make_unique<tidy::FileSource>();
        std::string error;
        if (!file_->open(path_, &error)) throw TidyError(error);
        return in_.emplace(*file_, file_->size());
    }

private:
    std::filesystem::path path_;
    std::unique_ptr<tidy::FileSource> file_;
    std::optional<tidy::Input> in_;
};

// A string read as a file is, only in small pieces and blocks: the reading
// on of every layer is exercised as a big file exercises it.
class PieceInputs : public Inputs, public tidy::ByteSource {
public:
    PieceInputs(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece ? piece : 1) {}
    tidy::Input& open() override {
        at_ = 0;
        return in_.emplace(*this, bytes_.size(), piece_);
    }
    size_t read(char* to, size_t n) override {
        n = std::min({n, piece_, bytes_.size() - at_});
        std::memcpy(to, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string_view bytes_;
    size_t piece_, at_ = 0;
    std::optional<tidy::Input> in_;
};

// Reading: the header, the form's tokens, the object tree; `use` takes the
// tree while the tokens that name its places are at hand. What a compressed
// file's tree keeps is held to `compressed_memory`.
void read_tree(Inputs& inputs, tidy::Keep keep, std::string* form, uint64_t compressed_memory,
               const tidy::ObjectsUse& use) {
    tidy::Input* in = &inputs.open();
    in->want(19);  // a byte-order mark and the header
    const tidy::XHeader h = tidy::parse_header(std::string_view(in->data(), in->available()));
    if (form) *form = h.describe();
    in->consume(h.body_offset);
    const bool compressed =
        h.format == tidy::XHeader::TEXT_COMPRESSED || h.format == tidy::XHeader::BINARY_COMPRESSED;
    std::unique_ptr<tidy::MszipSource> inflater;
    std::optional<tidy::Input> inflated;
    if (compressed) {
        const uint64_t size = tidy::mszip_size(*in);
        in = &inputs.open();
        in->want(h.body_offset);
        in->consume(h.body_offset);
        inflater = std::make_unique<tidy::MszipSource>(*in);
        in = &inflated.emplace(*inflater, size);
    }
    std::unique_ptr<tidy::TokenSource> src;
    switch (h.format) {
    case tidy::XHeader::TEXT: src = tidy::text_tokens(*in, ""); break;
    case tidy::XHeader::BINARY: src = tidy::binary_tokens(*in, h.float_bits, ""); break;
    case tidy::XHeader::TEXT_COMPRESSED:
        src = tidy::text_tokens(*in, " of the inflated text");
        break;
    case tidy::XHeader::BINARY_COMPRESSED:
        src = tidy::binary_tokens(*in, h.float_bits, " of the inflated data");
        break;
    }
    std::optional<tidy::KeptBudget> budget;
    if (compressed) budget.emplace(compressed_memory);
    tidy::KeptBudget* kept = budget ? &*budget : nullptr;
    std::vector<tidy::Node> top = tidy::parse_objects(*src, keep, kept);
    use(top, *src, kept);
}

// The merged mesh of the tree.
tidy::Model read_model(Inputs& inputs, TidyReport& report, uint64_t compressed_memory) {
    tidy::Model model;
    read_tree(inputs, tidy::Keep::Meshes, &report.input_form, compressed_memory,
              [&](const std::vector<tidy::Node>& top, const tidy::TokenSource& tokens,
                  tidy::KeptBudget* kept) { model = tidy::merge_meshes(top, tokens, report, kept); });
    if (model.vertices.empty() || model.faces.empty())
        throw TidyError(report.meshes == 0 ? "the file holds no Mesh"
                                           : "the file's meshes hold no faces of three or more corners");
    if (model.vertices.size() > 0x7fffffff || model.faces.size() > 0x7fffffff)
        throw TidyError("the merged mesh is too big for the importer");
    return model;
}

// Everything between reading and writing; passes over the merged mesh go here.
tidy::Model tidy_model(Inputs& inputs, TidyReport& report, const TidyOptions& options) {
    tidy::Model model = read_model(inputs, report, options.compressed_memory);
    tidy::repair_texture_names(model, options, report);
    tidy::clamp_material_values(model, report);
    tidy::opaque_when_all_transparent(model, report);
    tidy::no_colors_when_all_zero(model, report);
    return model;
}

// Names resolve beside the input file unless the caller says otherwise.
TidyOptions options_for(const std::filesystem::path& input, const TidyOptions& given) {
    TidyOptions o = given;
    if (o.x_folder.empty()) {
        std::error_code ec;
        o.x_folder = std::filesystem::absolute(input, ec).parent_path();
    }
    return o;
}

class StringSink : public tidy::Sink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void write(const char* data, size_t size) override { out_.append(data, size); }

private:
    std::string& out_;
};

// Counts what the stream refused; the writer itself never fails.
class FileSink : public tidy::Sink {
public:
    explicit FileSink(FILE* out) : out_(out) {}
    void write(const char* data, size_t size) override {
        if (error_ == 0 && fwrite(data, 1, size, out_) != size) error_ = errno ? errno : EIO;
    }
    int error() const { return error_; }

private:
    FILE* out_;
    int error_ = 0;
};

// A failure never leaves a half file, and two runs never share a temporary.
// A temporary copy is made new in place; any other output is written beside
// itself and renamed, `room` (a guess at the size) laid out ahead.
bool write_file(const std::filesystem::path& target, const tidy::Model& model, TidyReport& report,
                const TidyOptions& options, std::string* err) {
    auto write = [&](FILE* out) {
        FileSink sink(out);
        tidy::write_model(model, sink, report);
        errno = sink.error();
        return errno == 0;
    };
    if (options.temporary) return tool_files::write_new_file(target.string(), write, err);
    return tool_files::replace_file(target.string(), write, err, tidy::estimated_size(model));
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool tidy_inputs(Inputs& inputs, std::string* output, TidyReport* report, std::string* error,
                 const TidyOptions& options) {
    TidyReport local;
    TidyReport& r = report ? *report : local;
    r = TidyReport{};
    if (output) output->clear();
    try {
        tidy::Model model = tidy_model(inputs, r, options);
        std::string out;
        StringSink sink(out);
        tidy::write_model(model, sink, r);
        if (output) *output = std::move(out);
        return true;
    } catch (const TidyError& e) {
        if (error) *error = e.what();
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
    }
    if (output) output->clear();
    return false;
}

}  // namespace

namespace tidy {

void read_objects(const std::filesystem::path& path, Keep keep, uint64_t compressed_memory, std::string* form,
                  const ObjectsUse& use) {
    FileInputs inputs(path);
    read_tree(inputs, keep, form, compressed_memory, use);
}

void read_objects(std::string_view bytes, Keep keep, uint64_t compressed_memory, std::string* form,
                  const ObjectsUse& use) {
    MemoryInputs inputs(bytes);
    read_tree(inputs, keep, form, compressed_memory, use);
}

}  // namespace tidy

bool tidy_x(const std::string& input_bytes, std::string* output, TidyReport* report,
            std::string* error, const TidyOptions& options) {
    MemoryInputs inputs(input_bytes);
    return tidy_inputs(inputs, output, report, error, options);
}

bool tidy_x_in_pieces(const std::string& input_bytes, size_t piece, std::string* output,
                      TidyReport* report, std::string* error) {
    PieceInputs inputs(input_bytes, piece);
    return tidy_inputs(inputs, output, report, error, {});
}

// Reads INPUT into a model and hands it to WRITE; every failure becomes *error.
template <typename Write>
static bool tidy_path(const std::filesystem::path& input, TidyReport* report, std::string* error,
                      const TidyOptions& options, Write write) {
    TidyReport local;
    TidyReport& r = report ? *report : local;
    r = TidyReport{};
    std::string local_error;
    std::string& err = error ? *error : local_error;
    try {
        FileInputs inputs(input);
        tidy::Model model = tidy_model(inputs, r, options_for(input, options));
        return write(model, r, err);
    } catch (const TidyError& e) {
        err = e.what();
    } catch (const std::bad_alloc&) {
        err = "out of memory";
    }
    return false;
}

bool tidy_file(const std::filesystem::path& input, const std::filesystem::path& output,
               TidyReport* report, std::string* error, const TidyOptions& options) {
    return tidy_path(input, report, error, options,
                     [&](const tidy::Model& model, TidyReport& r, std::string& err) {
                         return write_file(output, model, r, options, &err);
                     });
}

bool tidy_to_stream(const std::filesystem::path& input, FILE* out, TidyReport* report,
                    std::string* error, const TidyOptions& options) {
    return tidy_path(input, report, error, options,
                     [&](const tidy::Model& model, TidyReport& r, std::string& err) {
#ifdef _WIN32
                         _setmode(_fileno(out), _O_BINARY);  // the lines end as the writer wrote them
#endif
                         FileSink sink(out);
                         tidy::write_model(model, sink, r);
                         int failed = sink.error();
                         if (fflush(out) != 0 && failed == 0) failed = errno ? errno : EIO;
                         if (failed == 0) return true;
                         err = std::string("cannot write the output: ") + strerror(failed);
                         return false;
                     });
}

bool tidy_report_of(const std::filesystem::path& input, TidyReport* report, std::string* error,
                    const TidyOptions& options) {
    class Discard : public tidy::Sink {
    public:
        void write(const char*, size_t) override {}
    };
    return tidy_path(input, report, error, options,
                     [&](const tidy::Model& model, TidyReport& r, std::string&) {
                         Discard sink;
                         tidy::write_model(model, sink, r);
                         return true;
                     });
}

std::string tidy_summary(const TidyReport& r) {
    std::string s = r.input_form.empty() ? "" : r.input_form + "; ";
    s += r.meshes > 1 ? plural(r.meshes, "mesh", "meshes") + " merged" : plural(r.meshes, "mesh", "meshes");
    s += ", " + plural(r.vertices, "vertex", "vertices");
    s += ", " + plural(r.faces, "face", "faces");
    if (r.faces_split) s += " (" + plural(r.faces_split, "face", "faces") + " split into fans)";
    if (r.faces_dropped) s += ", " + plural(r.faces_dropped, "face", "faces") + " of under 3 corners dropped";
    s += ", " + plural(r.materials, "material", "materials");
    if (r.materials_merged) s += " (" + std::to_string(r.materials_merged) + " identical merged)";
    if (r.materials_unused) s += ", " + plural(r.materials_unused, "unused material", "unused materials") + " left out";
    if (r.default_material) s += ", default material added";
    if (r.lists_padded) s += ", " + plural(r.lists_padded, "material list", "material lists") + " padded";
    if (r.texcoords) s += ", UVs";
    if (r.vertex_colors) s += ", vertex colours";
    if (!r.dropped.empty()) {
        s += "; dropped:";
        for (size_t i = 0; i < r.dropped.size(); ++i) s += (i ? ", " : " ") + r.dropped[i];
    }
    for (const std::string& w : r.warnings) s += "; " + w;
    if (!r.textures_renamed.empty()) {
        s += "; texture names rewritten:";
        for (size_t i = 0; i < r.textures_renamed.size(); ++i)
            s += (i ? ", " : " ") + r.textures_renamed[i];
    }
    return s;
}
