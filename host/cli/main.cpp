// tamrelin-host: runs the module's import command headless on X files.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "files/files.h"
#include "host/cli/cli_common.h"
#include "host/report/diagnose.h"
#include "host/report/facts.h"
#include "host/writers/writers.h"
#include "host/services/standin_host.h"
#include "parallel/parallel.h"
#include "plugin/plugin.h"
#include "tidy/tidy.h"
#include "tamrelin_version.h"

namespace {

namespace fs = std::filesystem;

// What a run's exit status says; the worst of its inputs.
enum ExitStatus {
    EXIT_ALL_DONE = 0,
    EXIT_NO_OBJECT = 1,    // some input made no object (or, with --check, did not read whole)
    EXIT_USAGE = 2,        // nothing was run
    EXIT_NOT_WRITTEN = 3,  // some output could not be written
};

const char exit_status_text[] =
    "Exit status:\n"
    "  0  every input made an object and every output was written\n"
    "  1  some input made no object (a folder, a file that does not open, one the\n"
    "     module reads nothing of, one whose tidy step failed); the others went on\n"
    "  2  usage error, or the module cannot be loaded: nothing was imported\n"
    "  3  some output could not be written, standard output too (whatever else\n"
    "     happened)\n"
    "With --check: 0 every input reads whole, 1 some input does not (or does not\n"
    "open), 2 usage error.\n"
    "A batch (several inputs, or outputs into folders) ends with a tally on\n"
    "standard error: \"3 imported, 1 without an object, 0 not written\".\n";

std::string default_module_path(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::canonical(fs::u8path(argv0), ec);
    if (ec) self = fs::u8path(argv0);
    return (self.parent_path() / TAMRELIN_DEFAULT_MODULE).u8string();
}

// Decimal, or hexadecimal with 0x; up to 32 bits.
bool parse_word(const std::string& text, uint32_t* out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull) return false;
    *out = (uint32_t)n;
    return true;
}

// WIDTHxHEIGHT in digits, as the Linux module reads it.
bool is_desktop_size(const std::string& text) {
    size_t x = text.find('x');
    if (x == 0 || x == std::string::npos || x + 1 == text.size() || x > 7 ||
        text.size() - x - 1 > 7)
        return false;
    for (size_t i = 0; i < text.size(); i++)
        if (i != x && !isdigit((unsigned char)text[i])) return false;
    return true;
}

bool parse_picture_size(const std::string& text, standin::PreviewOptions* out) {
    int w = 0, h = 0;
    char end = 0;
    if (sscanf(text.c_str(), "%dx%d%c", &w, &h, &end) != 2 || w < 1 || h < 1 || w > 8192 ||
        h > 8192)
        return false;
    out->width = w;
    out->height = h;
    return true;
}

int usage_error(const std::string& text) {
    fflush(stdout);
    fprintf(stderr, "tamrelin-host: %s\n(see tamrelin-host --help)\n", text.c_str());
    return EXIT_USAGE;
}

// Why an input cannot be read as a file, or "" when it can.
std::string input_problem(const std::string& file) {
    std::error_code ec;
    if (fs::is_directory(fs::path(file), ec)) return file + " is a folder, not an X file";
    std::string why;
    FILE* f = tool_files::open_regular_file(file, &why);
    if (f) fclose(f);
    return why;
}

// One input: the name it was given by, the file it is read from (for "-",
// standard input's copy), and why it cannot be read when that is known
// before it is opened.
struct Input {
    std::string name, path, problem;
};

// The temporary folders a run's tidied copies go in, one copy in a folder at
// a time, as a folder of each copy's own would hold it: a folder whose copy
// is gone takes a later one, so a batch makes as many folders as copies are
// made at once rather than one an input. Removed, with anything left in
// them, when the run ends.
class TidyFolders {
public:
    TidyFolders() = default;
    TidyFolders(const TidyFolders&) = delete;
    TidyFolders& operator=(const TidyFolders&) = delete;
    ~TidyFolders() {
        std::error_code ec;
        for (const Made& m : made_) fs::remove_all(m.folder, ec);
    }

    // A folder no copy is in; empty after saying why in *error.
    fs::path take(std::string* error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            fs::path folder = free_.back();
            free_.pop_back();
            return folder;
        }
        std::string why;
        tool_files::SignalsHeld held;
        fs::path folder = tool_files::make_temporary_folder("tamrelin-tidy-", &why);
        if (folder.empty())
            *error = "no place for the tidied copy: " + why;
        else
            made_.emplace_back(folder);
        return folder;
    }
    // `folder`, taken before, holds nothing again.
    void give_back(const fs::path& folder) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(folder);
    }

private:
    struct Made {
        fs::path folder;
        tool_files::Temporary on_signal;
        explicit Made(const fs::path& f) : folder(f), on_signal(f.string(), tool_files::Temporary::Kind::Folder) {}
    };
    std::mutex mutex_;
    std::list<Made> made_;
    std::vector<fs::path> free_;
};

// An X file rewritten by the tidy tool into a folder of `folders`, removed
// with this object. With the pool's threads, --tidy of the 1M grid to a .glb
// is 1.77x faster than on one thread.
struct TidiedCopy {
    std::string path;
    TidyReport report;

    // `file` is a regular file (the caller has checked). Texture names are
    // repaired against the folder of the name given (for "-", whose `file`
    // is a copy, the current one) and `images_dir`.
    bool make(TidyFolders& folders, const std::string& file, const std::string& named,
              const std::string& images_dir, std::string* error) {
        folder_ = folders.take(error);
        if (folder_.empty()) return false;
        folders_ = &folders;
        // The module takes only names that end in .x: a misnamed X file is read under one.
        fs::path name = fs::path(file).filename();
        if (check_x_extension(name.string().c_str()) != 0) name.replace_extension(".x");
        target_ = folder_ / name;
        copy_on_signal_.emplace(target_.string(), tool_files::Temporary::Kind::File);
        TidyOptions options;
        std::error_code ec;
        options.x_folder = fs::absolute(fs::path(named), ec).parent_path();
        options.images_dir = images_dir;
        options.temporary = true;
        if (!tidy_file(fs::path(file), target_, &report, error, options)) return false;
        path = target_.string();
        return true;
    }
    ~TidiedCopy() {
        if (!folders_) return;
        // A folder whose copy stays is not taken again; it goes with the run.
        std::error_code ec;
        fs::remove(target_, ec);
        if (!ec) folders_->give_back(folder_);
    }

private:
    TidyFolders* folders_ = nullptr;
    fs::path folder_, target_;
    std::optional<tool_files::Temporary> copy_on_signal_;
};

// An input's tidied copy, made when it is waited for, or made ahead on a
// worker while the input before it is imported and written.
struct Tidying {
    TidiedCopy copy;
    bool made = false;
    std::string error;
    std::optional<parallel::Beside> job;

    // Throws what making it threw.
    void wait() { job->wait(); }
};

std::unique_ptr<Tidying> tidying(TidyFolders& folders, const std::string& images_dir, const Input& input,
                                 bool ahead) {
    auto t = std::make_unique<Tidying>();
    Tidying* p = t.get();
    p->job.emplace(ahead ? 1 : 0, 1, [p, &folders, input, images_dir] {
        p->made = p->copy.make(folders, input.path, input.name, images_dir, &p->error);
    });
    return t;
}

// The input's copy, made: the one begun ahead, else one made now into *own.
Tidying& tidied(TidyFolders& folders, const std::string& images_dir, const Input& input, Tidying* ahead,
                std::unique_ptr<Tidying>* own) {
    Tidying& t = ahead ? *ahead : *(*own = tidying(folders, images_dir, input, false));
    t.wait();
    return t;
}

// Where a run's outputs go: one file, or a folder of files named after the input.
struct Destination {
    std::string path;
    bool folder = false;
    standin::OutputFormat format = standin::OutputFormat::None;

    std::string for_input(const std::string& input) const {
        if (!folder) return path;
        // Narrow paths as given: argv's own encoding on every platform.
        std::string name = fs::path(input).stem().string() + standin::output_extension(format);
        return (fs::path(path) / name).string();
    }
};

// Checks one destination; false after saying why.
bool prepare(Destination* d, bool several, standin::OutputFormat folder_format, bool picture,
             const char* option) {
    if (d->path.empty()) return true;
    d->folder = tool_files::names_folder(d->path);
    if (several && !d->folder) {
        usage_error(std::string(option) + " " + d->path +
                    ": with several X files, name a folder (end it with /)");
        return false;
    }
    if (d->folder) {
        d->format = picture ? standin::OutputFormat::Png : folder_format;
        return true;
    }
    d->format = standin::output_format_of(d->path);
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

struct Run {
    standin::Script script;
    std::vector<std::string> files;
    std::string module_path;
    std::string folder_format = "lwo";
    std::string preview_size;
    bool tidy = false;
    bool json = false;
    bool check = false;
    bool batch = false;
    unsigned threads = 0;  // 0: as many as the CPUs the process may run on
    Destination object_out, preview_out;
    standin::PreviewOptions preview;

    Run() { script.record_trace = false; }
    // Where tidying looks for texture images besides the input's folder.
    std::string images_dir() const { return script.no_images_dir ? "" : script.images_dir; }
};

// How one input went.
struct Outcome {
    bool made = false;      // an object (with --check: the reader read it whole)
    int not_written = 0;    // outputs that failed
    std::string result;     // "made 8 points, 6 polygons, wrote a.lwo"
};

// Says what went wrong with an input: once, on its progress line in a batch,
// on a line of its own otherwise.
void say_result(const Run& run, const std::string& line) {
    if (run.batch) return;
    fflush(stdout);
    fprintf(stderr, "%s\n", line.c_str());
}

void say_tidied(const std::string& file, const TidyReport& report) {
    fflush(stdout);
    fprintf(stderr, "tidied %s: %s\n", file.c_str(), tidy_summary(report).c_str());
}

// --check: whether the file would import, from the reader alone.
Outcome check_input(const Run& run, const Input& input, TidyFolders& folders, Tidying* ahead) {
    const std::string& file = input.name;
    Outcome outcome;
    standin::RunReport report;
    report.file = file;
    report.command_ran = false;
    std::unique_ptr<Tidying> own;
    std::string read_path = input.path;
    std::string problem = input.problem.empty() ? input_problem(input.path) : input.problem;
    if (problem.empty() && run.tidy) {
        report.tidied = true;
        const Tidying& t = tidied(folders, run.images_dir(), input, ahead, &own);
        if (t.made) {
            report.tidy = t.copy.report;
            read_path = t.copy.path;
            say_tidied(file, t.copy.report);
        } else {
            report.tidy_error = t.error;
            problem = "not tidied: " + t.error;
        }
    }
    if (problem.empty()) {
        report.reader = standin::check_with_reader(read_path);
        report.reader_checked = true;
        if (!report.reader.opened) problem = "cannot open " + file;
    }
    report.problem = problem;
    if (run.json) {
        fputs(standin::json_check(report).c_str(), stdout);
    } else if (problem.empty()) {
        const standin::ReaderCheck& check = report.reader;
        std::string flags;
        if (check.texcoords) flags += " texture-coordinates";
        if (check.vertex_colors) flags += " vertex-colours";
        if (run.files.size() > 1) printf("%s:\n", file.c_str());
        printf("status: %d (%s)\n", check.status, standin::reader_status_name(check.status));
        printf("vertices: %d\nfaces: %d\n", check.vertex_count, check.face_count);
        printf("materials: %d in the list, %d top-level\n", check.material_count,
               check.top_material_count);
        printf("flags: 0x%X%s\n", check.flags, flags.empty() ? " none" : flags.c_str());
    }
    fflush(stdout);
    if (!problem.empty()) {
        outcome.result = problem;
        say_result(run, "tamrelin-host: " + problem);
        return outcome;
    }
    outcome.made = report.reader.status == 0;
    outcome.result = "status " + std::to_string(report.reader.status) + " (" +
                     standin::reader_status_name(report.reader.status) + ")";
    return outcome;
}

// Imports one file and writes what was asked.
Outcome convert(standin::Module& module, const Run& run, const Input& input, TidyFolders& folders,
                Tidying* ahead) {
    const std::string& file = input.name;
    Outcome outcome;
    standin::Script script = run.script;
    script.file = input.path;
    standin::RunReport report;
    report.file = file;
    report.problem = input.problem.empty() ? input_problem(input.path) : input.problem;
    std::unique_ptr<Tidying> own;
    std::error_code ec;
    bool folder = !report.problem.empty() && fs::is_directory(fs::path(input.path), ec);
    if (run.tidy && report.problem.empty()) {
        report.tidied = true;
        const Tidying& t = tidied(folders, run.images_dir(), input, ahead, &own);
        if (!t.made) {
            report.tidy_error = t.error;
            report.problem = "not tidied: " + t.error;
        } else {
            report.tidy = t.copy.report;
            say_tidied(file, t.copy.report);
            script.file = t.copy.path;
        }
    }
    // Texture images are looked for beside the file the module reads; when
    // that is a temporary one (tidied, or standard input's copy), the
    // folder of the name given (for "-" the current one) stands in as "Images".
    if (script.file != file) {
        script.tidied_from = file;
        if (script.images_dir.empty() && !script.no_images_dir)
            script.images_dir = fs::absolute(fs::path(file)).parent_path().string();
    }
    // A folder is no file to pick, and nothing is left to import when the
    // tidy step failed.
    bool run_command = !folder && !(report.tidied && !report.tidy_error.empty());
    standin::Host host(script);
    report.command_ran = run_command;
    // The summary's face count is read beside the import; this waits for
    // the reading before the tidied copy goes.
    std::optional<standin::FaceCountAhead> face_count;
    if (run_command && !script.file.empty()) report.face_count = &face_count.emplace(script.file);
    if (run_command) {
        report.status = host.run_command(module);
        fflush(stdout);
        for (const standin::Message& m : host.messages)
            fprintf(stderr, "%s: %s\n", m.kind.c_str(), m.text.c_str());
        report.made = host.objects_made_by_last_run > 0 && report.status == 0;
    }

    std::string why;  // no object was made
    if (report.made) {
        outcome.made = true;
        const standin::Object& object = host.objects.back();
        outcome.result = "made " + std::to_string(object.layer().points.size()) + " points, " +
                         std::to_string(object.layer().polygons.size()) + " polygons";
        for (const Destination* d : {&run.object_out, &run.preview_out}) {
            if (d->path.empty()) continue;
            std::string path = d->for_input(file), error;
            std::vector<std::string> warnings;
            bool ok = standin::write_object(object, path, d->format, run.preview, &error, &warnings);
            for (const std::string& w : warnings) fprintf(stderr, "note: %s\n", w.c_str());
            report.notes.insert(report.notes.end(), warnings.begin(), warnings.end());
            if (ok) {
                report.outputs.push_back(path);
                outcome.result += ", wrote " + path;
                say_result(run, "wrote " + path);
            } else {
                report.not_written.push_back({path, error});
                outcome.not_written++;
                outcome.result += ", " + error;
                say_result(run, "tamrelin-host: " + error);
            }
        }
    } else {
        if (!report.problem.empty()) {
            why = report.problem;
        } else if (report.status != 0) {
            why = "the command returned status " + std::to_string(report.status);
        } else if (check_x_extension(script.file.c_str()) != 0) {
            why = "the module takes only file names that end in .x (--tidy reads the file under one)";
        } else {
            report.reader = standin::check_with_reader(script.file);
            report.reader_checked = report.reader.opened;
            if (report.reader.opened && report.reader.status != 0)
                why = "the reader stopped with " + std::to_string(report.reader.status) + " (" +
                      standin::reader_status_name(report.reader.status) + ")";
            else if (!host.messages.empty())
                why = "the module said \"" + host.messages.back().text + "\"";
            else
                why = "the command made none";
        }
        outcome.result = "no object: " + why;
    }

    standin::ImportFacts facts = standin::gather_facts(host, std::move(report), true);
    if (facts.run.problem.empty()) facts.run.problem = why;
    // Said on the progress line; in a single import the summary says it.
    if (facts.left_out) outcome.result += "; " + facts.left_out->text();
    if (!outcome.made) say_result(run, outcome.result);
    if (run.json)
        fputs(standin::json_summary(facts).c_str(), stdout);
    else if (facts.object)
        fputs(standin::summary_text(facts).c_str(), stdout);
    fflush(stdout);
    return outcome;
}

// Every input on its own: an exception from one (a file the system will not
// read, a lack of memory) is that input's failure, and the batch goes on.
Outcome guarded(const std::string& file, const std::function<Outcome()>& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        Outcome outcome;
        outcome.result = std::string("failed: ") + e.what();
        fflush(stdout);
        fprintf(stderr, "tamrelin-host: %s: %s\n", file.c_str(), outcome.result.c_str());
        return outcome;
    }
}

// One definition of every option: the help text, the checks and the values.
struct Cli {
    CLI::App app{"", "tamrelin-host"};
    std::vector<CLI::Option*> import_only;  // meaningless with --check
    CLI::Option* format = nullptr;
    CLI::Option* preview = nullptr;
    CLI::Option* preview_size = nullptr;

    explicit Cli(Run& run) {
        app.formatter(std::make_shared<cli_common::Help>());
        app.description(
            "Loads the Tamrelin module, runs its command \"Orvy_Tamrelin\" with the file\n"
            "requester answering FILE.x and the options panel confirmed, and prints what\n"
            "the command made. Messages the module shows go to standard error with their\n"
            "kind (\"warning: Mismatch .Ext\"). Several files are converted one after\n"
            "another, each with a line of progress on standard error; an input that\n"
            "fails says why and the next one goes on.\n");
        app.footer(exit_status_text);
        app.set_version_flag("--version", "tamrelin-host " TAMRELIN_VERSION, "print the version and stop");
        app.allow_extras();  // unknown options are reported below, in plain words
        // A second value would silently replace the first.
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        auto not_empty = CLI::Validator(
            [](std::string& v) { return v.empty() ? std::string("needs a value") : std::string(); },
            "");

        app.add_option("FILE.x", run.files, "the X files to import; - reads one from standard input")
            ->type_name("");
        const char* output = "Output";
        import_only.push_back(
            app.add_option("-o", run.object_out.path,
                           "write the object made; the format follows the extension:\n"
                           ".lwo (LWO2), .gltf or .glb (glTF 2.0). An OUT ending in /\n"
                           "or naming a folder (needed with several files) gets one\n"
                           "file per X file, named after it")
                ->type_name("OUT")
                ->check(not_empty)
                ->group(output));
        format = app.add_option("--format", run.folder_format,
                                "the format of the files written into a folder by -o:\n"
                                "lwo, gltf or glb (default lwo)")
                     ->type_name("EXT")
                     ->check(CLI::Validator(
                         [](std::string& v) {
                             return v == "lwo" || v == "gltf" || v == "glb"
                                        ? std::string()
                                        : "use lwo, gltf or glb, not " + v;
                         },
                         ""))
                     ->group(output);
        import_only.push_back(format);
        preview = app.add_option("--preview", run.preview_out.path,
                                 "render the object to a PNG picture (a folder as for -o)")
                      ->type_name("PNG")
                      ->check(not_empty)
                      ->group(output);
        import_only.push_back(preview);
        preview_size =
            app.add_option("--preview-size", run.preview_size,
                           "the picture's size, each 1 to 8192 (default 640x480)")
                ->type_name("WxH")
                ->check(CLI::Validator(
                    [&run](std::string& v) {
                        return parse_picture_size(v, &run.preview)
                                   ? std::string()
                                   : std::string("needs WIDTHxHEIGHT, each 1 to 8192");
                    },
                    ""))
                ->group(output);
        import_only.push_back(preview_size);
        app.add_flag("--json", run.json,
                     "print each input's summary as one JSON object on one line")
            ->group(output);

        const char* reading = "Reading";
        app.add_flag("--tidy", run.tidy,
                     "rewrite each file with the tidy tool first (in a temporary\n"
                     "folder), so any X file imports; its texture images are then\n"
                     "looked for in the file's own folder unless --images-dir says\n"
                     "otherwise")
            ->group(reading);
        app.add_flag("--check", run.check,
                     "only run the module's reader on each FILE.x (after the tidy\n"
                     "step with --tidy) and print its status and counts; nothing\n"
                     "is built or written and no module is loaded")
            ->group(reading);
        import_only.push_back(
            app.add_option("--module", run.module_path,
                           "the module file to load (default: " TAMRELIN_DEFAULT_MODULE
                           " beside this program)")
                ->type_name("PATH")
                ->check(not_empty)
                ->group(reading));

        app.add_option("--threads", run.threads,
                       "spread the work over N threads (default: as many as the\n"
                       "CPUs this process may run on; 1 runs everything on one);\n"
                       "the output is the same for every N")
            ->type_name("N")
            ->check(CLI::Validator(
                [](std::string& v) {
                    unsigned n = 0;
                    return parallel::parse_threads(v, &n)
                               ? std::string()
                               : std::string("needs a number from 1 to 1024");
                },
                ""))
            ->group(reading);

        const char* panel = "Options panel";
        auto text_field = [&](const char* name, std::optional<std::string>* field,
                              const char* label) {
            import_only.push_back(app.add_option_function<std::string>(
                                         name, [field](const std::string& v) { *field = v; },
                                         std::string("type NAME into the panel's \"") + label +
                                             "\" field")
                                      ->type_name("NAME")
                                      ->group(panel));
        };
        text_field("--uv-map", &run.script.uv_map, "UV Map");
        text_field("--vcol-map", &run.script.vcol_map, "VertCol Map");
        import_only.push_back(app.add_flag_callback("--no-flip-v", [&run] { run.script.flip_v = 0; },
                                                    "turn \"Flip V(uv)\" off")
                                  ->group(panel));
        import_only.push_back(app.add_flag_callback("--no-vcol", [&run] { run.script.use_vcol = 0; },
                                                    "turn \"use VCol\" off")
                                  ->group(panel));
        import_only.push_back(
            app.add_option_function<std::string>(
                   "--product-info", [](const std::string&) {},
                   "the host version word the module sees (default 0x7000;\n"
                   "0 answers none); it picks the requester title's encoding")
                ->type_name("WORD")
                ->check(CLI::Validator(
                    [&run](std::string& v) {
                        return parse_word(v, &run.script.product_info)
                                   ? std::string()
                                   : std::string("needs a number such as 0x6030");
                    },
                    ""))
                ->group(panel));
        import_only.push_back(
            app.add_option("--desktop", run.script.desktop,
                           "the desktop size the panel is centred on (Linux module;\n"
                           "default 1024x768)")
                ->type_name("WxH")
                ->check(CLI::Validator(
                    [](std::string& v) {
                        return is_desktop_size(v) ? std::string()
                                                  : std::string("needs a size such as 1280x1024");
                    },
                    ""))
                ->group(panel));

        import_only.push_back(
            app.add_option("--images-dir", run.script.images_dir,
                           "the host's \"Images\" directory, where texture images are\n"
                           "looked for when they are not beside the X file (default:\n"
                           "the folder Images in the current directory)")
                ->type_name("DIR")
                ->check(CLI::Validator(
                    [](std::string& v) {
                        std::error_code ec;
                        if (v.empty()) return std::string("needs a folder");
                        return fs::is_directory(fs::path(v), ec) ? std::string()
                                                                 : v + " is no folder";
                    },
                    ""))
                ->group("Surfaces, textures and images"));
    }
};

// Option combinations that would be ignored in silence; "" when all is sound.
std::string conflict(const Cli& cli, const Run& run) {
    if (run.check) {
        for (const CLI::Option* o : cli.import_only)
            if (o->count() > 0)
                return o->get_name() + " has no use with --check, which only runs the reader "
                       "(nothing is imported or written)";
        return "";
    }
    if (cli.preview_size->count() > 0 && cli.preview->count() == 0)
        return "--preview-size has no use without --preview";
    if (cli.format->count() > 0 && !(run.object_out.folder && !run.object_out.path.empty()))
        return "--format is the format of files written into a folder (-o DIR/); " +
               (run.object_out.path.empty() ? std::string("no -o is given")
                                            : run.object_out.path + " is written as its name says");
    return "";
}

// Makes the output folders; false after saying why.
bool make_folders(const Run& run) {
    for (const Destination* d : {&run.object_out, &run.preview_out}) {
        if (!d->folder) continue;
        std::string why;
        if (!tool_files::make_folder(d->path, &why)) {
            fprintf(stderr, "tamrelin-host: cannot write into %s: the folder cannot be made: %s\n",
                    d->path.c_str(), why.c_str());
            return false;
        }
    }
    return true;
}

// Outputs that would write over each other or over another input; "" when none do.
std::string name_clash(const Run& run) {
    std::vector<std::vector<std::string>> outputs(run.files.size());
    for (size_t i = 0; i < run.files.size(); i++)
        for (const Destination* d : {&run.object_out, &run.preview_out})
            if (!d->path.empty()) outputs[i].push_back(d->for_input(run.files[i]));
    return tool_files::output_clash(run.files, outputs);
}

// Inputs are tidied ahead of their turn on the pool's workers while earlier
// ones are imported and written (the module takes one file at a time): at
// most TIDY_AHEAD files past the one in hand, with it at most
// cli_common::SIDE_BY_SIDE_BYTES (a big file is tidied in its turn), and
// none when the import sets the environment the tidy step reads (--desktop,
// --codepage). The corpus batch with --tidy, paired runs: 0.73x the time of
// tidying each in its turn for 1.07x the CPU (one ahead: 0.81x).
constexpr size_t TIDY_AHEAD = 3;

class TidyAhead {
public:
    TidyAhead(const Run& run, TidyFolders& folders, std::function<Input(size_t)> input_of)
        : run_(run), folders_(folders), input_of_(std::move(input_of)), copies_(run.files.size()), bytes_(run.files.size(), NEVER) {
        if (!run.tidy || !run.script.desktop.empty() || !run.script.codepage.empty()) return;
        for (size_t i = 0; i < bytes_.size(); i++) {
            const Input input = input_of_(i);
            std::error_code ec;  // a folder, a missing file or a pipe: tidied in its turn, if at all
            const uintmax_t size = fs::file_size(fs::path(input.path), ec);
            if (input.problem.empty() && !ec) bytes_[i] = size;
        }
    }

    // Input i's copy when it was begun ahead, else null; the inputs after it
    // are begun as there is room.
    std::unique_ptr<Tidying> take(size_t i) {
        next_ = std::max(next_, i + 1);
        if (bytes_[i] == NEVER) return nullptr;
        uintmax_t held = 0;
        for (size_t j = i; j < next_; j++) held += bytes_[j];
        for (; next_ < copies_.size() && next_ <= i + TIDY_AHEAD && bytes_[next_] != NEVER &&
               held + bytes_[next_] <= cli_common::SIDE_BY_SIDE_BYTES;
             next_++) {
            held += bytes_[next_];
            copies_[next_] = tidying(folders_, run_.images_dir(), input_of_(next_), true);
        }
        return std::move(copies_[i]);
    }

private:
    static constexpr uintmax_t NEVER = UINTMAX_MAX;
    const Run& run_;
    TidyFolders& folders_;
    std::function<Input(size_t)> input_of_;
    std::vector<std::unique_ptr<Tidying>> copies_;
    std::vector<uintmax_t> bytes_;  // each input's size, NEVER for one not tidied ahead
    size_t next_ = 1;               // the first input not begun
};

// Each input in turn, none stopping the others, with a progress line and a
// tally for a batch; the exit status of them all.
int run_inputs(standin::Module* module, const Run& run) {
    size_t made = 0, not_made = 0, not_written = 0;
    // Read once, whenever the inputs name it (a second "-" is refused as
    // the same input twice when it would be written).
    tool_files::StandardInputCopy standard_input;
    std::string standard_input_problem;
    if (std::find(run.files.begin(), run.files.end(), "-") != run.files.end())
        standard_input.make("stdin.x", &standard_input_problem);
    auto input_of = [&](size_t i) {
        Input input{run.files[i], run.files[i], ""};
        if (input.name == "-") {
            input.path = standard_input.path();
            input.problem = standard_input_problem;
        }
        return input;
    };
    TidyFolders tidy_folders;  // outlives every copy
    TidyAhead tidy_ahead(run, tidy_folders, input_of);
    for (size_t i = 0; i < run.files.size(); i++) {
        const std::string& file = run.files[i];
        const Input input = input_of(i);
        std::unique_ptr<Tidying> ahead = tidy_ahead.take(i);
        Outcome outcome = guarded(file, [&] {
            return run.check ? check_input(run, input, tidy_folders, ahead.get())
                             : convert(*module, run, input, tidy_folders, ahead.get());
        });
        (outcome.made ? made : not_made)++;
        not_written += (size_t)outcome.not_written;
        if (run.batch)
            fprintf(stderr, "[%zu/%zu] %s: %s\n", i + 1, run.files.size(), file.c_str(),
                    outcome.result.c_str());
    }
    if (run.batch) {
        if (run.check)
            fprintf(stderr, "%zu read whole, %zu not\n", made, not_made);
        else
            fprintf(stderr, "%zu imported, %zu without an object, %zu not written\n", made, not_made,
                    not_written);
    }
    if (not_written > 0) return EXIT_NOT_WRITTEN;
    return not_made > 0 ? EXIT_NO_OBJECT : EXIT_ALL_DONE;
}

// Works out where the outputs go and refuses mixes of options and inputs
// that cannot run as asked; false after saying why.
bool check_options(const Cli& cli, Run& run) {
    if (run.files.empty()) {
        usage_error("no X file given");
        return false;
    }
    bool several = run.files.size() > 1;
    if (!run.check) {
        standin::OutputFormat format = standin::output_format_of("." + run.folder_format);
        if (!prepare(&run.object_out, several, format, false, "-o") ||
            !prepare(&run.preview_out, several, format, true, "--preview"))
            return false;
    }
    std::string why = conflict(cli, run);
    bool from_standard_input = std::find(run.files.begin(), run.files.end(), "-") != run.files.end();
    if (why.empty() && from_standard_input && (run.object_out.folder || run.preview_out.folder))
        why = "- (standard input) has no name to name a file in a folder by: give -o and --preview "
              "a file name";
    if (why.empty()) why = name_clash(run);
    if (!why.empty()) {
        usage_error(why);
        return false;
    }
    run.batch = several || run.object_out.folder || run.preview_out.folder;
    return true;
}

// The module --module names, or the one beside this program; null after
// saying why it does not load.
std::unique_ptr<standin::Module> load_module(Run& run, const char* argv0) {
    if (run.module_path.empty()) run.module_path = default_module_path(argv0);
    std::string error;
    std::unique_ptr<standin::Module> module = standin::Module::load(run.module_path, &error);
    if (!module) fprintf(stderr, "tamrelin-host: %s\n", error.c_str());
    return module;
}

}  // namespace

int main(int argc, char** argv) {
    tool_files::remove_temporaries_on_signals();
    Run run;
    Cli cli(run);
    // Standard output that did not take all it was given is an output not written.
    auto finish = [](int status) {
        return tool_files::standard_output_ok("tamrelin-host") ? status : (int)EXIT_NOT_WRITTEN;
    };
    if (std::optional<int> done = cli_common::parse(cli.app, argc, argv, usage_error)) return finish(*done);
    if (!check_options(cli, run)) return EXIT_USAGE;
    parallel::set_most_threads(run.threads);
    std::unique_ptr<standin::Module> module;
    if (!run.check) {
        if (!make_folders(run)) return EXIT_NOT_WRITTEN;
        module = load_module(run, argv[0]);
        if (!module) return EXIT_USAGE;
    }
    return finish(run_inputs(module.get(), run));
}
