// tamrelin-tidy: rewrites X files into the layout the import module reads.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tidy/tidy.h"
#include "tamrelin_version.h"

namespace fs = std::filesystem;

namespace {

const char USAGE[] =
    "usage: tamrelin-tidy IN.x [IN2.x ...] -o OUT\n"
    "\n"
    "Rewrites X files (text, binary or compressed, any layout) into the text\n"
    "layout the Tamrelin importer reads whole: all meshes merged into one with\n"
    "their frame transforms applied, faces of more than four corners split into\n"
    "triangle fans, materials named and de-duplicated. Normals, animation and\n"
    "skin weights are dropped.\n"
    "\n"
    "  -o OUT.x    output file (one input)\n"
    "  -o DIR/     output folder: each input is written there under its own name;\n"
    "              needed for several inputs, created when missing\n"
    "  IN          a file, or a folder whose .x files are all tidied\n"
    "  -h, --help  this text\n"
    "  --version   print the version and stop\n"
    "\n"
    "Exit status: 0 all converted, 1 some failed, 2 usage error.\n";

bool ends_with_separator(const std::string& s) {
    return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

bool has_x_extension(const fs::path& p) {
    std::string e = p.extension().string();
    return e == ".x" || e == ".X";
}

bool read_file(const fs::path& p, std::string* out, std::string* err) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        *err = "cannot open for reading";
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        *err = "read error";
        return false;
    }
    *out = std::move(ss).str();
    return true;
}

// Writes beside the target and renames, so a failure never leaves a half file.
bool write_file(const fs::path& target, const std::string& data, std::string* err) {
    fs::path tmp = target;
    tmp += ".tidy-tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            *err = "cannot create " + tmp.string();
            return false;
        }
        out.write(data.data(), std::streamsize(data.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            *err = "write error on " + tmp.string();
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        // Some platforms refuse to rename over an existing file.
        std::error_code ec2;
        fs::remove(target, ec2);
        fs::rename(tmp, target, ec);
    }
    if (ec) {
        std::error_code ec2;
        fs::remove(tmp, ec2);
        *err = "cannot rename to " + target.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    std::string out_arg;
    bool have_out = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            fputs(USAGE, stdout);
            return 0;
        }
        if (a == "--version") {
            puts("tamrelin-tidy " TAMRELIN_VERSION);
            return 0;
        }
        if (a == "-o") {
            if (i + 1 >= argc || have_out) {
                fputs(have_out ? "tamrelin-tidy: -o given twice\n" : "tamrelin-tidy: -o needs a path\n", stderr);
                return 2;
            }
            out_arg = argv[++i];
            have_out = true;
        } else if (a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "tamrelin-tidy: unknown option %s\n%s", a.c_str(), USAGE);
            return 2;
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty() || !have_out || out_arg.empty()) {
        fputs(USAGE, stderr);
        return 2;
    }

    // Expand folders into their .x files, in name order.
    std::vector<fs::path> files;
    bool any_folder = false;
    for (const std::string& in : inputs) {
        std::error_code ec;
        if (fs::is_directory(in, ec)) {
            any_folder = true;
            std::vector<fs::path> found;
            for (const auto& e : fs::directory_iterator(in, ec))
                if (e.is_regular_file(ec) && has_x_extension(e.path())) found.push_back(e.path());
            std::sort(found.begin(), found.end());
            if (found.empty()) fprintf(stderr, "tamrelin-tidy: no .x files in %s\n", in.c_str());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.emplace_back(in);
        }
    }

    std::error_code ec;
    bool to_dir = ends_with_separator(out_arg) || fs::is_directory(out_arg, ec);
    if (!to_dir && (files.size() != 1 || any_folder)) {
        fputs("tamrelin-tidy: several inputs need -o DIR/ (a folder)\n", stderr);
        return 2;
    }
    if (to_dir) {
        fs::create_directories(out_arg, ec);
        if (!fs::is_directory(out_arg, ec)) {
            fprintf(stderr, "tamrelin-tidy: cannot create folder %s\n", out_arg.c_str());
            return 2;
        }
    }

    int failed = 0;
    for (const fs::path& in : files) {
        fs::path target = to_dir ? fs::path(out_arg) / in.filename() : fs::path(out_arg);
        std::string bytes, out, err;
        TidyReport report;
        if (!read_file(in, &bytes, &err) || !tidy_x(bytes, &out, &report, &err) ||
            !write_file(target, out, &err)) {
            fprintf(stderr, "%s: error: %s\n", in.string().c_str(), err.c_str());
            ++failed;
            continue;
        }
        printf("%s -> %s: %s\n", in.string().c_str(), target.string().c_str(),
               tidy_summary(report).c_str());
        fflush(stdout);
    }
    if (files.size() > 1)
        printf("%zu converted, %d failed\n", files.size() - size_t(failed), failed);
    return failed || files.empty() ? 1 : 0;
}
