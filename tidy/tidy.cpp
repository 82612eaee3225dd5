#include "tidy/tidy.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "tidy/meshes.h"
#include "tidy/mszip.h"
#include "tidy/objects.h"
#include "tidy/passes.h"
#include "tidy/tokens.h"
#include "tidy/writer.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define process_id _getpid
#else
#include <unistd.h>
#define process_id getpid
#endif

using tidy::TidyError;

namespace {

// Reading: the header, the form's tokens, the object tree, the merged mesh.
tidy::Model read_model(const std::string& input, TidyReport& report) {
    tidy::XHeader h = tidy::parse_header(input);
    report.input_form = h.describe();
    std::string_view body(input);
    body.remove_prefix(h.body_offset);
    std::string inflated;
    std::unique_ptr<tidy::TokenSource> src;
    switch (h.format) {
    case tidy::XHeader::TEXT: src = tidy::text_tokens(body, ""); break;
    case tidy::XHeader::BINARY: src = tidy::binary_tokens(body, h.float_bits, h.body_offset, ""); break;
    case tidy::XHeader::TEXT_COMPRESSED:
        inflated = tidy::inflate_mszip(input, h.body_offset);
        src = tidy::text_tokens(inflated, " of the inflated text");
        break;
    case tidy::XHeader::BINARY_COMPRESSED:
        inflated = tidy::inflate_mszip(input, h.body_offset);
        src = tidy::binary_tokens(inflated, h.float_bits, 0, " of the inflated data");
        break;
    }
    std::vector<tidy::Node> top = tidy::parse_objects(*src);
    tidy::Model model = tidy::merge_meshes(top, *src, report);
    if (model.vertices.empty() || model.faces.empty())
        throw TidyError(report.meshes == 0 ? "the file holds no Mesh"
                                           : "the file's meshes hold no faces of three or more corners");
    if (model.vertices.size() > 0x7fffffff || model.faces.size() > 0x7fffffff)
        throw TidyError("the merged mesh is too big for the importer");
    return model;
}

// Everything between reading and writing; passes over the merged mesh go here.
tidy::Model tidy_model(const std::string& input, TidyReport& report, const TidyOptions& options) {
    tidy::Model model = read_model(input, report);
    tidy::repair_texture_names(model, options, report);
    tidy::opaque_when_all_transparent(model, report);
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

bool read_file(const std::filesystem::path& p, std::string* out, std::string* err) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        *err = "cannot read " + p.string() + ": it is a folder";
        return false;
    }
    FILE* in = fopen(p.string().c_str(), "rb");
    if (!in) {
        *err = "cannot open " + p.string() + ": " + strerror(errno);
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) out->append(buffer, n);
    bool ok = !ferror(in);
    int saved = errno;
    fclose(in);
    if (!ok) *err = "cannot read " + p.string() + ": " + strerror(saved);
    return ok;
}

// Writes under a name of its own beside the target and renames, so a failure
// never leaves a half file and two runs never share a temporary.
bool write_file(const std::filesystem::path& target, const tidy::Model& model, TidyReport& report,
                std::string* err) {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target.parent_path() /
                   ("." + target.filename().string() + ".tidy-" + std::to_string(process_id()) +
                    "-" + std::to_string(counter++) + ".tmp");
    auto fail = [&](int error_number) {
        std::error_code ec;
        fs::remove(tmp, ec);
        *err = "cannot write " + target.string() + ": " + strerror(error_number);
        return false;
    };
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        *err = "cannot write " + target.string() + ": it is a folder";
        return false;
    }
    FILE* out = fopen(tmp.string().c_str(), "wb");
    if (!out) return fail(errno);
    FileSink sink(out);
    try {
        tidy::write_model(model, sink, report);
    } catch (...) {
        fclose(out);
        fail(ENOMEM);
        throw;
    }
    int error = sink.error();
    if (fclose(out) != 0 && error == 0) error = errno ? errno : EIO;
    if (error != 0) return fail(error);
    fs::rename(tmp, target, ec);
    if (ec) {
        // Some platforms refuse to rename over an existing file.
        std::error_code ec2;
        fs::remove(target, ec2);
        fs::rename(tmp, target, ec);
    }
    if (ec) return fail(ec.value());
    return true;
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool tidy_x(const std::string& input_bytes, std::string* output, TidyReport* report,
            std::string* error, const TidyOptions& options) {
    TidyReport local;
    TidyReport& r = report ? *report : local;
    r = TidyReport{};
    if (output) output->clear();
    try {
        tidy::Model model = tidy_model(input_bytes, r, options);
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

bool tidy_file(const std::filesystem::path& input, const std::filesystem::path& output,
               TidyReport* report, std::string* error, const TidyOptions& options) {
    TidyReport local;
    TidyReport& r = report ? *report : local;
    r = TidyReport{};
    std::string local_error;
    std::string& err = error ? *error : local_error;
    try {
        std::string bytes;
        if (!read_file(input, &bytes, &err)) return false;
        tidy::Model model = tidy_model(bytes, r, options_for(input, options));
        bytes = std::string();
        return write_file(output, model, r, &err);
    } catch (const TidyError& e) {
        err = e.what();
    } catch (const std::bad_alloc&) {
        err = "out of memory";
    }
    return false;
}

bool tidy_to_stream(const std::filesystem::path& input, FILE* out, TidyReport* report,
                    std::string* error, const TidyOptions& options) {
    TidyReport local;
    TidyReport& r = report ? *report : local;
    r = TidyReport{};
    std::string local_error;
    std::string& err = error ? *error : local_error;
    try {
        std::string bytes;
        if (!read_file(input, &bytes, &err)) return false;
        tidy::Model model = tidy_model(bytes, r, options_for(input, options));
        bytes = std::string();
#ifdef _WIN32
        _setmode(_fileno(out), _O_BINARY);  // the lines end as the writer wrote them
#endif
        FileSink sink(out);
        tidy::write_model(model, sink, r);
        int failed = sink.error();
        if (fflush(out) != 0 && failed == 0) failed = errno ? errno : EIO;
        if (failed == 0) return true;
        err = std::string("cannot write the output: ") + strerror(failed);
    } catch (const TidyError& e) {
        err = e.what();
    } catch (const std::bad_alloc&) {
        err = "out of memory";
    }
    return false;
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
