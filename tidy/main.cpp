// tamrelin-tidy: rewrites X files into the layout the import module reads.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "files/files.h"
#include "parallel/parallel.h"
#include "tidy/tidy.h"
#include "tamrelin_version.h"

namespace fs = std::filesystem;

namespace {

const char USAGE[] =
    "usage: tamrelin-tidy IN.x [IN2.x ...] [-o OUT]\n"
    "\n"
    "Rewrites X files (text, binary or compressed, any layout) into the text\n"
    "layout the Tamrelin importer reads whole: all meshes merged into one with\n"
    "their frame transforms applied, faces of more than four corners split into\n"
    "triangle fans, materials named and de-duplicated. Normals, animation and\n"
    "skin weights are dropped.\n"
    "\n"
    "  (no -o)     each input is written beside itself as NAME-tidy.x\n"
    "  -o OUT.x    output file (one input)\n"
    "  -o -        standard output (one input); what was done goes to standard error\n"
    "  -o DIR/     output folder: each input is written there under its own name;\n"
    "              needed for a folder input, created when missing\n"
    "  IN          a file, or (with -o DIR/) a folder whose .x files are all tidied;\n"
    "              - reads the file from standard input (with -o OUT.x or -o -)\n"
    "  --images-dir DIR  where texture images are looked for after the X file's\n"
    "              own folder, as the importer looks for them\n"
    "  --threads N spread the work over N threads (default: as many as the CPUs\n"
    "              this process may run on); the output is the same for every N\n"
    "  -h, --help  this text\n"
    "  --version   print the version and stop\n"
    "\n"
    "A texture name that does not resolve (a path of the exporter's machine, say)\n"
    "is replaced by the name of a file of its last part beside the X file or in\n"
    "--images-dir, in any letter case; names that resolve or match nothing stay.\n"
    "When every material has alpha 0 (invisible), they are written opaque.\n"
    "\n"
    "An output appears whole or not at all: it is written under a temporary name\n"
    "beside it and renamed.\n"
    "\n"
    "Exit status: 0 all converted, 1 some input failed (or a folder held no .x\n"
    "files), 2 usage error (nothing was written).\n";

int usage_error(const std::string& text) {
    fprintf(stderr, "tamrelin-tidy: %s\n(see tamrelin-tidy --help)\n", text.c_str());
    return 2;
}

bool has_x_extension(const fs::path& p) {
    std::string e = p.extension().string();
    return e == ".x" || e == ".X";
}

// NAME.x -> NAME-tidy.x in the same folder.
fs::path beside(const fs::path& in) {
    return in.parent_path() / (in.stem().string() + "-tidy" + in.extension().string());
}

// The .x files in `folder`, in name order; false after saying why it
// cannot be listed (a listing cut short is no list of its files).
bool x_files_in(const std::string& folder, std::vector<fs::path>* found) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_regular_file(kind) && has_x_extension(it->path())) found->push_back(it->path());
    }
    if (ec) {
        fprintf(stderr, "tamrelin-tidy: cannot list %s: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }
    std::sort(found->begin(), found->end());
    return true;
}

// The command line, parsed; a usage error's exit status when it cannot run,
// 0 when it printed the help or version.
struct Command {
    std::vector<std::string> inputs, outs;
    TidyOptions options;
    unsigned threads = 0;
};

std::optional<int> parse(int argc, char** argv, Command* c) {
    CLI::App app{"", "tamrelin-tidy"};
    app.set_help_flag();
    app.allow_extras();  // unknown options are reported below, in plain words
    bool help = false, version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.add_option("-o", c->outs)->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::vector<std::string> images_dirs, threads;
    app.add_option("--images-dir", images_dirs)->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--threads", threads)->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("IN", c->inputs);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Only an option's missing value gets here.
        std::string text = e.what();
        if (text.rfind("--images-dir", 0) == 0) return usage_error("--images-dir needs a folder");
        if (text.rfind("--threads", 0) == 0) return usage_error("--threads needs a number from 1 to 1024");
        return usage_error("-o needs a path");
    }
    if (help) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (version) {
        puts("tamrelin-tidy " TAMRELIN_VERSION);
        return 0;
    }
    for (const std::string& extra : app.remaining())
        return usage_error(extra.size() > 1 && extra[0] == '-' ? "unknown option " + extra
                                                               : "unexpected " + extra);
    // A second value would replace the first in silence.
    for (const auto& [name, values] :
         {std::pair{"-o", &c->outs}, {"--images-dir", &images_dirs}, {"--threads", &threads}})
        if (values->size() > 1) return usage_error(std::string(name) + " given twice");
    if (!c->outs.empty() && c->outs[0].empty()) return usage_error("-o needs a path");
    for (const std::string& d : images_dirs) {
        if (d.empty()) return usage_error("--images-dir needs a folder");
        c->options.images_dir = d;
    }
    for (const std::string& t : threads)
        if (!parallel::parse_threads(t, &c->threads))
            return usage_error("--threads needs a number from 1 to 1024");
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    tool_files::remove_temporaries_on_signals();
    Command command;
    if (std::optional<int> done = parse(argc, argv, &command)) return *done;
    parallel::set_most_threads(command.threads);
    const std::vector<std::string>& inputs = command.inputs;
    const TidyOptions& options = command.options;
    const bool have_out = !command.outs.empty();
    const std::string out_arg = have_out ? command.outs[0] : "";
    if (inputs.empty()) return usage_error("no input given");

    bool to_stdout = have_out && out_arg == "-";
    std::error_code ec;
    bool to_dir = have_out && !to_stdout && tool_files::names_folder(out_arg);
    if (have_out && !to_stdout && !to_dir && !has_x_extension(out_arg))
        return usage_error("-o " + out_arg +
                           ": the output is X text; name it .x (or a folder ending in /, or - for "
                           "standard output)");

    // Expand folders into their .x files, in name order.
    std::vector<fs::path> files;
    std::string folder_input;
    bool folder_failed = false;
    for (const std::string& in : inputs) {
        if (fs::is_directory(in, ec)) {
            if (folder_input.empty()) folder_input = in;
            std::vector<fs::path> found;
            if (!x_files_in(in, &found)) {
                folder_failed = true;
                continue;
            }
            if (found.empty()) {
                fprintf(stderr, "tamrelin-tidy: no .x files in %s\n", in.c_str());
                folder_failed = true;
            }
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.emplace_back(in);
        }
    }
    if (files.empty()) return 1;  // every input was a folder without .x files (or unlisted): said above
    if (!folder_input.empty() && !to_dir)
        return usage_error(folder_input + " is a folder: name an output folder with -o DIR/");
    if (have_out && !to_dir && files.size() != 1)
        return usage_error(std::string("several inputs need -o DIR/ (a folder)") +
                           (to_stdout ? ", not standard output" : ""));

    if (std::find(files.begin(), files.end(), fs::path("-")) != files.end() && (!have_out || to_dir))
        return usage_error("- (standard input) has no name to name its output by: give -o OUT.x or -o -");

    std::vector<fs::path> targets;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> outputs;
    for (const fs::path& in : files) {
        fs::path target = to_dir ? fs::path(out_arg) / in.filename() : have_out ? fs::path(out_arg) : beside(in);
        targets.push_back(target);
        names.push_back(in.string());
        outputs.push_back(to_stdout ? std::vector<std::string>{} : std::vector<std::string>{target.string()});
    }
    std::string clash = tool_files::output_clash(names, outputs);
    if (!clash.empty()) return usage_error(clash);
    if (to_dir) {
        std::string why;
        if (!tool_files::make_folder(out_arg, &why)) {
            fprintf(stderr, "tamrelin-tidy: cannot create folder %s: %s\n", out_arg.c_str(), why.c_str());
            return 1;
        }
    }

    FILE* report_to = to_stdout ? stderr : stdout;
    int failed = 0;
    for (size_t i = 0; i < files.size(); i++) {
        const fs::path& in = files[i];
        std::string err;
        TidyReport report;
        bool ok = false;
        // One input's failure, whatever it is, is that input's: the batch goes on.
        try {
            // Standard input is read from a copy; its texture names resolve
            // in the current folder.
            tool_files::StandardInputCopy standard_input;
            fs::path read = in;
            TidyOptions input_options = options;
            if (in == "-") {
                ok = standard_input.make("stdin.x", &err);
                read = standard_input.path();
                input_options.x_folder = fs::current_path();
            }
            if (in != "-" || ok)
                ok = to_stdout ? tidy_to_stream(read, stdout, &report, &err, input_options)
                               : tidy_file(read, targets[i], &report, &err, input_options);
        } catch (const std::exception& e) {
            err = e.what();
        }
        if (!ok) {
            fprintf(stderr, "%s: error: %s\n", in.string().c_str(), err.c_str());
            ++failed;
            continue;
        }
        fprintf(report_to, "%s -> %s: %s\n", in.string().c_str(),
                to_stdout ? "standard output" : targets[i].string().c_str(),
                tidy_summary(report).c_str());
        fflush(report_to);
    }
    if (files.size() > 1)
        printf("%zu converted, %d failed\n", files.size() - size_t(failed), failed);
    // Standard output that did not take all it was given fails as an output does.
    if (!tool_files::standard_output_ok("tamrelin-tidy")) return 1;
    return failed || folder_failed ? 1 : 0;
}
