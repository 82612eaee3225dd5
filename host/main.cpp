// tamrelin-host: runs the module's import command headless on an X file.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/diagnose.h"
#include "host/output.h"
#include "model/import_context.h"
#include "host/standin_host.h"
#include "tidy/tidy.h"
#include "tamrelin_version.h"

#ifdef _WIN32
#include <process.h>
#define process_id _getpid
#else
#include <unistd.h>
#define process_id getpid
#endif

namespace {

// The pieces are adjacent string literals that the compiler joins into one text, so
// TAMRELIN_DEFAULT_MODULE has to expand to a literal too. A missing "\n" at the end of a piece
// would run two help lines together.
const char usage[] =
    "usage: tamrelin-host [options] FILE.x [FILE.x ...]\n"
    "\n"
    "Loads the Tamrelin module, runs its command \"Orvy_Tamrelin\" with the file\n"
    "requester answering FILE.x and the options panel confirmed, and prints what\n"
    "the command made. Messages the module shows go to standard error with their\n"
    "kind (\"warning: Mismatch .Ext\"). Several files are converted one after\n"
    "another, each with a line of progress on standard error.\n"
    "\n"
    "options:\n"
    "  -o OUT          write the object made; the format follows the extension:\n"
    "                  .lwo (LWO2), .gltf or .glb (glTF 2.0). An OUT ending in /\n"
    "                  or naming a folder (needed with several files) gets one\n"
    "                  file per X file, named after it\n"
    "  --format EXT    the format of the files written into a folder: lwo, gltf\n"
    "                  or glb (default lwo)\n"
    "  --preview PNG   render the object to a PNG picture (a folder as for -o)\n"
    "  --preview-size WxH  the picture's size (default 640x480)\n"
    "  --tidy          rewrite each file with the tidy tool first (in a temporary\n"
    "                  folder), so any X file imports; its texture images are then\n"
    "                  looked for in the file's own folder unless --images-dir says\n"
    "                  otherwise\n"
    "  --json          print each summary as one JSON object on one line\n"
    "  --module PATH   the module file to load (default: " TAMRELIN_DEFAULT_MODULE
    " beside this program)\n"
    "  --check         only run the module's reader on each FILE.x and print its status\n"
    "                  and counts; nothing is built and no module is loaded\n"
    // Options panel.
    "  --uv-map NAME        type NAME into the panel's \"UV Map\" field\n"
    "  --vcol-map NAME      type NAME into the panel's \"VertCol Map\" field\n"
    "  --no-flip-v          turn \"Flip V(uv)\" off\n"
    "  --no-vcol            turn \"use VCol\" off\n"
    "  --product-info WORD  the host version word the module sees (default 0x7000;\n"
    "                       0 answers none); it picks the requester title's encoding\n"
    "  --desktop WxH        the desktop size the panel is centred on (Linux module;\n"
    "                       default 1024x768)\n"
    // Surfaces, textures and images.
    "  --images-dir DIR  the host's \"Images\" directory, where texture images are\n"
    "                  looked for when they are not beside the X file (default:\n"
    "                  the folder Images in the current directory)\n"
    "  --help          this text\n"
    "  --version       print the version and stop\n"
    "\n"
    "exit status: 0 every file made an object and every output was written; 1 a\n"
    "command ended without an object (the reason is printed); 2 usage error, a\n"
    "module that cannot be loaded, or an output that cannot be written.\n"
    "With --check: 0 every file reads whole, 1 the reader stops on one or one\n"
    "cannot be opened, 2 usage error.\n";

// Resolves the program's own path through links, so the module is looked for beside the real file
// and not beside a link to it. When argv0 cannot be resolved it is used as given; a bare name then
// has an empty parent, and the result is the module's file name alone, relative to the current
// directory.
std::string default_module_path(const char* argv0) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path self = fs::canonical(fs::u8path(argv0), ec);
    if (ec) self = fs::u8path(argv0);
    return (self.parent_path() / TAMRELIN_DEFAULT_MODULE).u8string();
}

// Decimal, or hexadecimal with 0x; up to 32 bits.
bool parse_word(const std::string& text, uint32_t* out) {
    // strtoull accepts a leading sign and negates the value in unsigned arithmetic, so a sign is
    // turned away before it gets there.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    unsigned long long n = strtoull(text.c_str(), &end, 0);
    // The end pointer catches trailing text: "12k" stops at the k, and a bare "0x" stops at the x.
    // The upper limit refuses 0x100000000, which the cast below would otherwise cut to 0.
    if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull) return false;
    *out = (uint32_t)n;
    return true;
}

// WIDTHxHEIGHT in digits, as the Linux module reads it.
bool is_desktop_size(const std::string& text) {
    size_t x = text.find('x');
    // Both sides of the x need one to seven characters. For "1280x1024" x is 4 and the size 9,
    // which leaves 9 - 4 - 1 = 4 for the height. The test for npos comes before x is used in sums.
    if (x == 0 || x == std::string::npos || x + 1 == text.size() || x > 7 ||
        text.size() - x - 1 > 7)
        return false;
    // Skips just the first x, so a second one, as in "10x20x30", fails the digit test. The cast to
    // unsigned char is needed because isdigit is undefined for negative char values.
    for (size_t i = 0; i < text.size(); i++)
        if (i != x && !isdigit((unsigned char)text[i])) return false;
    return true;
}

// --check: whether the file would import, from the reader alone.
int check_file(const std::string& file) {
    // The result doubles as an exit status: 0 when the reader finishes with status 0, 1 when it
    // stops or the file does not open. main keeps the highest over the files.
    standin::ReaderCheck check = standin::check_with_reader(file);
    if (!check.opened) {
        // Pushes out the reports already printed for earlier files, so this message lands after
        // them when both streams go to one terminal or log.
        fflush(stdout);
        fprintf(stderr, "tamrelin-host: cannot open %s\n", file.c_str());
        return 1;
    }
    std::string flags;
    if (check.flags & FLAG_TEXCOORDS) flags += " texture-coordinates";
    if (check.flags & FLAG_VERTEX_COLORS) flags += " vertex-colours";
    printf("status: %d (%s)\n", check.status, standin::reader_status_name(check.status));
    printf("vertices: %d\nfaces: %d\n", check.vertex_count, check.face_count);
    printf("materials: %d in the list, %d top-level\n", check.material_count,
           check.top_material_count);
    printf("flags: 0x%X%s\n", check.flags, flags.empty() ? " none" : flags.c_str());
    return check.status == 0 ? 0 : 1;
}

// Returns the exit status for a usage error so that main can write "return usage_error(...)".
// prepare uses it just for the message and reports failure through its own false.
int usage_error(const std::string& text) {
    fprintf(stderr, "tamrelin-host: %s\n(see tamrelin-host --help)\n", text.c_str());
    return 2;
}

// Where a run's outputs go: one file, or a folder of files named after the input.
struct Destination {
    // Empty means the option was not given; prepare, main and convert skip such a destination.
    std::string path;
    bool folder = false;
    // Stays None until prepare has run, so for_input gives a proper folder name only after that.
    standin::OutputFormat format = standin::OutputFormat::None;

    // For a folder, joins the input's stem and the format's extension: "models/ship.old.x" keeps
    // the stem "ship.old", as only the last suffix is dropped. The input's own directory is lost,
    // so a/cube.x and b/cube.x give the same name; main checks for that before converting.
    std::string for_input(const std::string& input) const {
        namespace fs = std::filesystem;
        if (!folder) return path;
        // Narrow paths as given: argv's own encoding on every platform.
        std::string name = fs::path(input).stem().string() + standin::output_extension(format);
        return (fs::path(path) / name).string();
    }
};

// The path must not be empty, since back() has no character to return then; prepare leaves early
// in that case. A trailing slash is enough even if nothing exists there yet, because main creates
// the folder later. The error_code overload keeps a failed lookup from throwing and counts it as
// not a folder.
bool names_folder(const std::string& path) {
    std::error_code ec;
    return path.back() == '/' || path.back() == '\\' ||
           std::filesystem::is_directory(std::filesystem::path(path), ec);
}

// Checks one destination; false after saying why.
bool prepare(Destination* d, bool several, standin::OutputFormat folder_format, bool picture,
             const char* option) {
    if (d->path.empty()) return true;
    d->folder = names_folder(d->path);
    if (several && !d->folder) {
        usage_error(std::string(option) + " " + d->path +
                    ": with several X files, name a folder (end it with /)");
        return false;
    }
    // Names inside a folder are made by for_input, so the format cannot come from an extension in
    // the path: --format decides it for objects, and pictures are PNG.
    if (d->folder) {
        d->format = picture ? standin::OutputFormat::Png : folder_format;
        return true;
    }
    d->format = standin::output_format_of(d->path);
    // A single file is judged by its extension: a picture has to be PNG, and an object has to be a
    // known format other than PNG.
    bool fits = picture ? d->format == standin::OutputFormat::Png
                        : d->format != standin::OutputFormat::None &&
                              d->format != standin::OutputFormat::Png;
    if (!fits) {
        usage_error(std::string(option) + " " + d->path + ": " +
                    (picture ? "the picture is written as .png"
                             : "use a .lwo, .gltf or .glb name, or a folder ending in /"));
        return false;
    }
    return true;
}

// An X file rewritten by the tidy tool into a temporary folder of its own,
// removed with it.
struct TidiedCopy {
    // Empty until make has chosen a folder; the destructor goes by this to know whether there is
    // something to remove. A second TidiedCopy with the same folder would delete it under the
    // first, so convert keeps one local object per file.
    std::filesystem::path folder;
    std::string path, summary;

    // Reads and tidies the whole file in memory before touching the disk, so input that cannot be
    // read or tidied leaves no folder behind. path and summary are set only on success.
    bool make(const std::string& file, std::string* error) {
        namespace fs = std::filesystem;
        std::ifstream in(fs::u8path(file), std::ios::binary);
        if (!in) {
            *error = "cannot be read";
            return false;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string text;
        TidyReport report;
        if (!tidy_x(bytes, &text, &report, error)) return false;
        // Together with the process number this gives each copy its own folder name: process 4711
        // makes tamrelin-tidy-4711-0, then tamrelin-tidy-4711-1. Two hosts running side by side
        // differ in the first number.
        static int counter = 0;
        std::error_code ec;
        folder = fs::temp_directory_path(ec) /
                 ("tamrelin-tidy-" + std::to_string(process_id()) + "-" + std::to_string(counter++));
        fs::create_directories(folder, ec);
        // Keeps the original file name, so only the directory differs from the file the user gave.
        fs::path target = folder / fs::u8path(file).filename();
        std::ofstream out(target, std::ios::binary);
        out << text;
        // Closing writes out what is still buffered, so a full disk shows in the stream state
        // tested next, before the module is pointed at the copy.
        out.close();
        if (ec || !out) {
            *error = "the tidied copy cannot be written into " + folder.u8string();
            return false;
        }
        path = target.u8string();
        summary = tidy_summary(report);
        return true;
    }
    // Also runs after a failed make, which may already have created the folder. The error_code
    // overload is used because an exception leaving a destructor would end the program.
    ~TidiedCopy() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

struct Run {
    bool tidy = false;
    bool json = false;
    bool batch = false;
    Destination object_out, preview_out;
    standin::PreviewOptions preview;
};

// Imports one file and writes what was asked; gives its exit status and a
// line saying how it went.
int convert(standin::Module& module, const standin::Script& base, const Run& run,
            const std::string& file, std::string* result) {
    // A copy for this file alone: the file name and perhaps the images directory are changed
    // below, and the next file has to start from the command line's settings again.
    standin::Script script = base;
    script.file = file;
    // Declared before the host so that it is destroyed after it. The temporary file has to last
    // until the end of the function, since the reader may be run on it again after the command.
    TidiedCopy tidied;
    if (run.tidy) {
        std::string error;
        if (!tidied.make(file, &error)) {
            *result = "not tidied: " + error;
            fprintf(stderr, "tamrelin-host: %s: %s\n", file.c_str(), error.c_str());
            return 1;
        }
        fprintf(stderr, "tidied %s: %s\n", file.c_str(), tidied.summary.c_str());
        script.file = tidied.path;
        // Texture images are looked for beside the file the module reads, which
        // is now a temporary one: the original folder stands in as "Images".
        if (script.images_dir.empty() && !script.no_images_dir)
            script.images_dir = std::filesystem::absolute(std::filesystem::u8path(file))
                                    .parent_path()
                                    .u8string();
    }
    // The file the module was really given, which with --tidy is the temporary copy. Later reader
    // checks use this one so that they describe the same bytes; the report and the output names
    // keep the original.
    const std::string& imported = script.file;
    standin::Host host(script);
    int32_t status = host.run_command(module);
    for (const standin::Message& m : host.messages)
        fprintf(stderr, "%s: %s\n", m.kind.c_str(), m.text.c_str());

    standin::RunReport report;
    report.file = file;
    report.status = status;
    report.made = host.objects_made_by_last_run > 0;
    int exit_status = 0;

    if (report.made && status == 0) {
        const standin::Object& object = host.objects.back();
        *result = "made " + std::to_string(object.layer().points.size()) + " points, " +
                  std::to_string(object.layer().polygons.size()) + " polygons";
        // A failed object file does not hold back the preview, or the other way round: the status
        // becomes 2 and the loop goes on. Warnings go both to standard error and into the report's
        // notes.
        for (const Destination* d : {&run.object_out, &run.preview_out}) {
            if (d->path.empty()) continue;
            std::string path = d->for_input(file), error;
            std::vector<std::string> warnings;
            bool ok = standin::write_object(object, path, d->format, run.preview, &error, &warnings);
            for (const std::string& w : warnings) fprintf(stderr, "note: %s\n", w.c_str());
            report.notes.insert(report.notes.end(), warnings.begin(), warnings.end());
            if (ok) {
                report.outputs.push_back(path);
                *result += ", wrote " + path;
            } else {
                fprintf(stderr, "tamrelin-host: %s\n", error.c_str());
                *result += ", " + error;
                exit_status = 2;
            }
        }
    } else {
        exit_status = 1;
        if (status != 0) {
            *result = "no object: the command returned status " + std::to_string(status);
            fprintf(stderr, "%s\n", result->c_str());
        } else {
            // The command ended with status 0 yet made nothing, so the reader is run on its own to
            // find out where it stopped. reader_checked saves the JSON part below from reading the
            // file a second time.
            report.reader = standin::check_with_reader(imported);
            report.reader_checked = true;
            char line[160];
            if (report.reader.opened && report.reader.status != 0)
                snprintf(line, sizeof line, "no object: the reader stopped with %d (%s)",
                         report.reader.status, standin::reader_status_name(report.reader.status));
            else
                snprintf(line, sizeof line, "no object was made");
            *result = line;
            // The module's own message already said why.
            if (host.messages.empty()) fprintf(stderr, "%s\n", line);
        }
    }

    // JSON is printed for failed imports too, with the reader's findings filled in, so a script
    // gets a line for each file that reached the command. The plain summary needs an object to
    // describe.
    if (run.json) {
        if (!report.reader_checked) {
            report.reader = standin::check_with_reader(imported);
            report.reader_checked = true;
        }
        fputs(standin::json_summary(host, report).c_str(), stdout);
    }
    else if (report.made)
        fputs(standin::summary(host).c_str(), stdout);
    // main writes its progress line to standard error right after this returns; flushing first
    // keeps the summary ahead of it.
    fflush(stdout);
    return exit_status;
}

}  // namespace

int main(int argc, char** argv) {
    standin::Script script;
    script.record_trace = false;
    std::string module_path;
    std::vector<std::string> files;
    Run run;
    std::string folder_format = "lwo";
    bool check_only = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option or a file. It is taken as it stands even if it begins with a dash. False means
        // the command line ended.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            fputs(usage, stdout);
            return 0;
        } else if (arg == "--version") {
            puts("tamrelin-host " TAMRELIN_VERSION);
            return 0;
        } else if (arg == "--module") {
            if (!value(&module_path)) return usage_error("--module needs a path");
        } else if (arg == "--check") {
            check_only = true;
        } else if (arg == "-o") {
            if (!value(&run.object_out.path) || run.object_out.path.empty())
                return usage_error("-o needs a file or folder");
        } else if (arg == "--format") {
            if (!value(&folder_format)) return usage_error("--format needs lwo, gltf or glb");
        } else if (arg == "--preview") {
            if (!value(&run.preview_out.path) || run.preview_out.path.empty())
                return usage_error("--preview needs a .png file or a folder");
        } else if (arg == "--preview-size") {
            std::string size;
            int w = 0, h = 0;
            char end = 0;
            // The extra %c is there to catch trailing text: "640x480" fills two fields and passes,
            // "640x480p" fills three and is refused.
            if (!value(&size) || sscanf(size.c_str(), "%dx%d%c", &w, &h, &end) != 2 || w < 1 ||
                h < 1 || w > 8192 || h > 8192)
                return usage_error("--preview-size needs WIDTHxHEIGHT, each 1 to 8192");
            run.preview.width = w;
            run.preview.height = h;
        } else if (arg == "--tidy") {
            run.tidy = true;
        } else if (arg == "--json") {
            run.json = true;
        // Options panel.
        } else if (arg == "--uv-map" || arg == "--vcol-map") {
            std::string name;
            if (!value(&name)) return usage_error(arg + " needs a name");
            (arg == "--uv-map" ? script.uv_map : script.vcol_map) = name;
        } else if (arg == "--no-flip-v") {
            script.flip_v = 0;
        } else if (arg == "--no-vcol") {
            script.use_vcol = 0;
        } else if (arg == "--product-info") {
            std::string word;
            if (!value(&word) || !parse_word(word, &script.product_info))
                return usage_error("--product-info needs a number such as 0x6030");
        } else if (arg == "--desktop") {
            if (!value(&script.desktop) || !is_desktop_size(script.desktop))
                return usage_error("--desktop needs a size such as 1280x1024");

        // Surfaces, textures and images.
        } else if (arg == "--images-dir") {
            if (!value(&script.images_dir) || script.images_dir.empty())
                return usage_error("--images-dir needs a directory");

        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this test and is treated as a file name.
            return usage_error("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) return usage_error("no X file given");
    // Comes before the module path and the destinations are looked at, so a check works without a
    // module and ignores the output options. The highest status of the files is returned.
    if (check_only) {
        int worst = 0;
        for (const std::string& file : files) {
            if (files.size() > 1) printf("%s:\n", file.c_str());
            int status = check_file(file);
            if (status > worst) worst = status;
        }
        return worst;
    }
    if (module_path.empty()) module_path = default_module_path(argv[0]);

    // The dot makes the bare word look like a file extension, so --format and -o share one table
    // of formats. The word is checked even when no folder is written.
    standin::OutputFormat format = standin::output_format_of("." + folder_format);
    if (format == standin::OutputFormat::None || format == standin::OutputFormat::Png)
        return usage_error("--format " + folder_format + ": use lwo, gltf or glb");
    bool several = files.size() > 1;
    if (!prepare(&run.object_out, several, format, false, "-o") ||
        !prepare(&run.preview_out, several, format, true, "--preview"))
        return 2;
    run.batch = several || run.object_out.folder || run.preview_out.folder;
    // Two inputs of one name would write over each other's outputs.
    for (const Destination* d : {&run.object_out, &run.preview_out}) {
        if (!d->folder) continue;
        // Maps each output path to the input that claimed it first, with a fresh map per
        // destination. a/cube.x and b/cube.x collide here and stop the run before anything is
        // converted. The same file listed twice is let through, as it would only write its own
        // output again.
        std::map<std::string, std::string> first_of;
        for (const std::string& f : files) {
            std::string out = d->for_input(f);
            auto [it, fresh] = first_of.emplace(out, f);
            if (!fresh && it->second != f)
                return usage_error(f + " and " + it->second + " would both write " + out);
        }
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(d->path), ec);
        // Success is judged by whether a folder is there now, whatever create_directories
        // reported, which also covers a folder that existed before.
        if (!std::filesystem::is_directory(std::filesystem::path(d->path), ec)) {
            fprintf(stderr, "tamrelin-host: cannot write into %s: the folder cannot be made\n",
                    d->path.c_str());
            return 2;
        }
    }

    std::string error;
    // Loaded after the arguments and folders have been checked, so a mistake there is reported
    // first. The one module serves the conversions of all the files.
    std::unique_ptr<standin::Module> module = standin::Module::load(module_path, &error);
    if (!module) {
        fprintf(stderr, "tamrelin-host: %s\n", error.c_str());
        return 2;
    }
    int worst = 0;
    // A file that fails does not stop the rest; the highest status wins, so one unwritable output
    // (2) outranks a file that made no object (1).
    for (size_t i = 0; i < files.size(); i++) {
        std::string result;
        int status = convert(*module, script, run, files[i], &result);
        if (run.batch)
            fprintf(stderr, "[%zu/%zu] %s: %s\n", i + 1, files.size(), files[i].c_str(),
                    result.c_str());
        if (status > worst) worst = status;
    }
    return worst;
}
