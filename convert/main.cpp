// tamrelin-convert: whole X files (frames, meshes, normals, skins and
// animations) to glTF, or to LWO2 with a layer a mesh.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "files/files.h"
#include "parallel/parallel.h"
#include "host/cli/cli_common.h"
#include "host/writers/writers.h"
#include "scene/scene.h"
#include "tamrelin_version.h"

namespace {

namespace fs = std::filesystem;

// As tamrelin-host's: the worst of the inputs.
enum ExitStatus {
    EXIT_ALL_DONE = 0,
    EXIT_NOT_READ = 1,
    EXIT_USAGE = 2,
    // Outranks EXIT_NOT_READ: with one input unread and another's output unwritten, main returns
    // 3, not 1.
    EXIT_NOT_WRITTEN = 3,
};

const char exit_status_text[] =
    "Exit status:\n"
    "  0  every input was read and every output written\n"
    "  1  some input could not be read (a folder, a file that does not open,\n"
    "     one that is damaged or holds no mesh); the others went on\n"
    "  2  usage error: nothing was converted\n"
    "  3  some output could not be written (whatever else happened)\n"
    "A batch (several inputs, or outputs into a folder) ends with a tally on\n"
    "standard error: \"3 converted, 1 not read, 0 not written\".\n";

// Standard output is flushed first, so text already printed there comes before the message when
// both streams go to one place. The status is returned so that a caller can refuse in one
// statement: return usage_error(...).
int usage_error(const std::string& text) {
    fflush(stdout);
    fprintf(stderr, "tamrelin-convert: %s\n(see tamrelin-convert --help)\n", text.c_str());
    return EXIT_USAGE;
}

// The options in Cli write straight into these fields, then parse() derives folder, format and
// batch from them. After that the run is only read, so files converted side by side can share it.
struct Run {
    std::vector<std::string> files;
    std::string out, folder_format = "glb", images_dir;
    unsigned threads = 0;
    bool json = false, folder = false, batch = false;
    standin::OutputFormat format = standin::OutputFormat::None;

    // Needs folder and format settled first. Into a folder, only the last extension of the input
    // is replaced: a/ship.v2.x gives ship.v2 plus the format's extension. The input's own folder
    // is dropped, so a/ship.x and b/ship.x come to the same output, which parse() refuses.
    std::string output_for(const std::string& input) const {
        if (!folder) return out;
        return (fs::path(out) / (fs::path(input).stem().string() + standin::output_extension(format))).string();
    }
};

// The flags are read in order: written counts only when read is set. Both stay false for a file
// whose conversion threw, which is therefore tallied as not read.
struct Outcome {
    bool read = false;
    bool written = false;
    std::string result;
    std::string err, out;  // its lines for standard error and output
};

// Summed mesh by mesh, so a bone listed by two meshes counts twice.
size_t bone_count(const scene::Scene& s) {
    size_t n = 0;
    for (const scene::Mesh& m : s.meshes) n += m.bones.size();
    return n;
}

// Prints nothing itself: all its text goes into the Outcome, because two conversions can run at
// once and their lines would mix. Failures to read or write come back in the flags and result;
// exceptions are left to the caller.
Outcome convert(const Run& run, const std::string& file) {
    Outcome outcome;
    nlohmann::json record = {{"file", file}};
    std::vector<std::string> notes;
    std::string error, output = run.output_for(file);
    // Passed so that the file system checks below answer false on an error instead of throwing;
    // its value is not looked at.
    std::error_code ec;
    scene::Scene s;
    TidyOptions options;
    options.images_dir = run.images_dir;
    if (fs::is_directory(fs::path(file), ec)) {
        error = file + " is a folder, not an X file";
    } else if (!fs::is_regular_file(fs::path(file), ec)) {
        error = "cannot open " + file + (fs::exists(fs::path(file), ec) ? ": not a regular file" : ": no such file");
    } else if (scene::read_scene(fs::path(file), &s, &error, options)) {
        outcome.read = true;
    }
    if (outcome.read) {
        // The notes, counts and record fields are all taken before the scene is moved into a
        // writer; afterwards its contents can't be relied on.
        notes = s.warnings;
        for (const std::string& r : s.textures_renamed) notes.push_back("texture name rewritten: " + r);
        outcome.result = std::to_string(s.nodes.size()) + " frames, " + std::to_string(s.meshes.size()) +
                         " meshes, " + std::to_string(bone_count(s)) + " bones, " +
                         std::to_string(s.animations.size()) + " animations";
        record["form"] = s.input_form;
        record["frames"] = s.nodes.size();
        record["meshes"] = s.meshes.size();
        record["bones"] = bone_count(s);
        record["animations"] = s.animations.size();
        std::vector<std::string> warnings;
        if (run.format == standin::OutputFormat::Lwo) {
            // Spent by the writers: nothing after this reads its meshes.
            outcome.written = standin::write_scene_lwo(std::move(s), output, &error, &warnings);
        } else {
            // parse() lets only Gltf, Glb and Lwo through, so whatever is not Glb here is Gltf.
            const bool binary = run.format == standin::OutputFormat::Glb;
            outcome.written = standin::write_scene_gltf(std::move(s), binary, output, &error, &warnings);
        }
        // The writer's warnings are added whether or not the output was written, after those from
        // reading.
        notes.insert(notes.end(), warnings.begin(), warnings.end());
        if (outcome.written) {
            outcome.result += ", wrote " + output;
            record["output"] = output;
        } else {
            outcome.result += ", " + error;
            record["not_written"] = {{"path", output}, {"error", error}};
        }
    } else {
        outcome.result = "not read: " + error;
        record["error"] = error;
    }
    // Set on both paths, so a record for a file that was not read has these keys too, with an
    // empty list of notes.
    record["read"] = outcome.read;
    record["notes"] = notes;
    if (!run.json)
        for (const std::string& n : notes) outcome.err += "note: " + n + "\n";
    // In a batch the numbered progress line printed by main carries the same result, so it would
    // appear twice.
    if (!run.batch) outcome.err += file + ": " + outcome.result + "\n";
    // Bytes that are not UTF-8 are kept as they came.
    if (run.json) outcome.out = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return outcome;
}

// The options hold references to the Run's fields, so the Run must outlive this object and must
// not be moved while parsing.
struct Cli {
    CLI::App app{"", "tamrelin-convert"};
    CLI::Option* format = nullptr;

    explicit Cli(Run& run) {
        app.formatter(std::make_shared<cli_common::Help>());
        app.description(
            "Converts X files (text, binary or compressed) whole: one node a frame with\n"
            "its name and matrix, each mesh its own with its materials, the file's\n"
            "normals, every UV set and vertex colours, skins and animations. As LWO2,\n"
            "a layer a mesh named after its frame, under the layer of the frame above,\n"
            "the frames' names as parts, the file's normals and each bone's weights\n"
            "as vertex maps. Several files are converted two at a time, each with\n"
            "a line of progress on standard error in the order they were given; an\n"
            "input that fails says why and the others go on.\n");
        app.footer(exit_status_text);
        app.set_version_flag("--version", "tamrelin-convert " TAMRELIN_VERSION, "print the version and stop");
        // CLI11 then leaves arguments it does not know in its list of remaining ones instead of
        // throwing on them.
        app.allow_extras();
        // Options copy these defaults when they are added, so this must come before the add_option
        // calls. With -o a.glb -o b.glb the last one, b.glb, is used.
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        app.add_option("FILE.x", run.files, "the X files to convert")->type_name("");
        app.add_option("-o", run.out,
                       "the output; the format follows the extension: .gltf or\n"
                       ".glb (glTF 2.0), or .lwo (LWO2, a layer a mesh, placed\n"
                       "as the frames place it at rest). An OUT ending in / or\n"
                       "naming a folder (needed with several files) gets one\n"
                       "file per X file, named after it. A file is written whole\n"
                       "or not at all")
            ->type_name("OUT")
            ->group("Output");
        // The option is kept because folder_format already holds glb: its value can't show whether
        // the user gave --format, but the option's count can.
        format = app.add_option("--format", run.folder_format,
                                "the format of the files written into a folder by -o:\n"
                                "gltf, glb or lwo (default glb)")
                     ->type_name("EXT")
                     ->check(CLI::IsMember({"gltf", "glb", "lwo"}))
                     ->group("Output");
        app.add_flag("--json", run.json, "print one JSON object a file, on one line each")->group("Output");
        app.add_option("--images-dir", run.images_dir,
                       "where texture images are looked for when they are not\n"
                       "beside the X file")
            ->type_name("DIR")
            ->check(CLI::ExistingDirectory)
            ->group("Surfaces, textures and images");
        app.add_option("--threads", run.threads,
                       "spread the work over N threads (default 0: as many as the\n"
                       "CPUs); the output is the same for every count")
            ->type_name("N")
            ->check(CLI::Range(0u, 1024u))
            ->group("Reading");
    }
};

// Returns the exit status when the program should stop, and nothing when it should go on. The
// steps build on each other: folder decides format, and both must be set before output_for is
// called.
std::optional<int> parse(Cli& cli, Run& run, int argc, char** argv) {
    if (std::optional<int> done = cli_common::parse(cli.app, argc, argv, usage_error)) return done;
    if (run.files.empty()) return usage_error("no X file given");
    // Catches a missing -o as well as an empty value.
    if (run.out.empty()) return usage_error("-o needs a value");
    run.folder = tool_files::names_folder(run.out);
    if (run.files.size() > 1 && !run.folder)
        return usage_error("-o " + run.out + ": with several X files, name a folder (end it with /)");
    if (cli.format->count() > 0 && !run.folder)
        return usage_error("--format is the format of files written into a folder (-o DIR/); " + run.out +
                           " is written as its name says");
    // The dot makes the chosen word look like an extension, so glb is looked up as .glb by the
    // same function that judges a file name.
    run.format = run.folder ? standin::output_format_of("." + run.folder_format)
                            : standin::output_format_of(run.out);
    if (run.format != standin::OutputFormat::Gltf && run.format != standin::OutputFormat::Glb &&
        run.format != standin::OutputFormat::Lwo)
        return usage_error("-o " + run.out + ": use a .gltf, .glb or .lwo name, or a folder ending in /");
    // As the other tools: an input given twice, two writing one output, or
    // one writing over another input, told apart as the file system does.
    std::vector<std::vector<std::string>> outputs;
    // One list per input, in the same order, because output_clash pairs inputs and outputs by
    // index.
    for (const std::string& f : run.files) outputs.push_back({run.output_for(f)});
    const std::string clash = tool_files::output_clash(run.files, outputs);
    if (!clash.empty()) return usage_error(clash);
    // A single file written into a folder is a batch too: it gets a [1/1] line and the tally.
    run.batch = run.files.size() > 1 || run.folder;
    return std::nullopt;
}

// Files are converted two at a time, while their inputs come to at most
// cli_common::SIDE_BY_SIDE_BYTES, and told in the inputs' order.
// The corpus batch: 0.63x the time of one file after another for 1.15x the
// CPU; four at a time, 0.48x for 1.25x; each file's own heap costs the CPU.
constexpr unsigned FILES_AT_ONCE = 2;

// Limits how many input bytes are in work at once and puts the outcomes back in input order. One
// lock guards all its fields. Each enter must be matched by one leave with the same byte count.
class Batch {
public:
    explicit Batch(size_t n) : done_(n) {}

    // Waits for room for the file; its size, as counted.
    uintmax_t enter(const std::string& file) {
        std::error_code ec;
        uintmax_t bytes = fs::file_size(fs::path(file), ec);
        // On an error file_size returns the largest uintmax_t, which would wrap the sum below. The
        // file counts as empty instead, and convert() reports what is wrong with it.
        if (ec) bytes = 0;
        std::unique_lock<std::mutex> g(lock_);
        // A file larger than the whole limit still gets in once nothing else is inside; without
        // the first test it would wait forever. Were the limit 100 with 60 in work, a file of 40
        // would enter and one of 50 would wait.
        room_.wait(g, [&] { return inside_ == 0 || bytes_ + bytes <= cli_common::SIDE_BY_SIDE_BYTES; });
        inside_++;
        bytes_ += bytes;
        // Handed back so that leave subtracts exactly what was added, even if the file's size
        // changes meanwhile.
        return bytes;
    }

    // File i is done: the outcomes not yet told go to `tell` in order, as far
    // as they are done.
    template <typename Tell>
    void leave(uintmax_t bytes, size_t i, Outcome outcome, Tell& tell) {
        // Held while tell runs, so calls to it never overlap and it needs no lock of its own. It
        // must not call back into this object, since the mutex is not recursive.
        std::lock_guard<std::mutex> g(lock_);
        inside_--;
        bytes_ -= bytes;
        room_.notify_all();
        done_[i] = std::move(outcome);
        // If file 1 finishes before file 0, the loop stops at once and its outcome is kept; when
        // file 0 leaves, both are told, 0 then 1.
        for (; told_ < done_.size() && done_[told_]; ++told_) {
            tell(told_, *done_[told_]);
            done_[told_].reset();
        }
    }

private:
    std::mutex lock_;
    std::condition_variable room_;
    size_t inside_ = 0;
    uintmax_t bytes_ = 0;
    // An empty slot is a file not yet done, or one already told and released; told_ tells the two
    // apart.
    std::vector<std::optional<Outcome>> done_;
    size_t told_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    tool_files::remove_temporaries_on_signals();
    Run run;
    Cli cli(run);
    if (std::optional<int> done = parse(cli, run, argc, argv)) return *done;
    parallel::set_most_threads(run.threads);
    if (run.folder) {
        std::error_code ec;
        // The error code is not consulted: the check below decides, so a folder that already
        // exists is fine.
        fs::create_directories(fs::path(run.out), ec);
        if (!fs::is_directory(fs::path(run.out), ec)) {
            fprintf(stderr, "tamrelin-convert: cannot write into %s: the folder cannot be made\n", run.out.c_str());
            return EXIT_NOT_WRITTEN;
        }
    }
    size_t converted = 0, not_read = 0, not_written = 0;
    Batch batch(run.files.size());
    // Called from Batch::leave under its lock and in input order, so the counters and both streams
    // need no further guarding.
    auto finished = [&](size_t i, const Outcome& outcome) {
        const std::string& file = run.files[i];
        fputs(outcome.err.c_str(), stderr);
        if (!outcome.out.empty()) {
            fputs(outcome.out.c_str(), stdout);
            // Flushed per record, so a program reading the output gets each one as soon as it is
            // told.
            fflush(stdout);
        }
        // Read is tested first because a file that was not read has written false as well.
        if (!outcome.read) not_read++;
        else if (!outcome.written) not_written++;
        else converted++;
        if (run.batch)
            fprintf(stderr, "[%zu/%zu] %s: %s\n", i + 1, run.files.size(), file.c_str(), outcome.result.c_str());
    };
    parallel::for_ranges(
        run.files.size(), 1,
        [&](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const std::string& file = run.files[i];
                const uintmax_t bytes = batch.enter(file);
                Outcome outcome;
                auto failed = [&](const std::string& why) {
                    outcome.result = "failed: " + why;
                    outcome.err = "tamrelin-convert: " + file + ": " + outcome.result + "\n";
                };
                // Every failure is told and leaves: the file beside waits for it.
                try {
                    // Assigned only if convert returns; after an exception the outcome is still
                    // the default one, and failed() fills in its text.
                    outcome = convert(run, file);
                } catch (const std::exception& e) {
                    failed(e.what());
                } catch (...) {
                    failed("an unknown error");
                }
                // Reached after failures too. Without it the file's bytes would stay counted, and
                // the outcomes after it would never be told.
                batch.leave(bytes, i, std::move(outcome), finished);
            }
        },
        FILES_AT_ONCE);
    if (run.batch) fprintf(stderr, "%zu converted, %zu not read, %zu not written\n", converted, not_read, not_written);
    // JSON records that standard output did not take are an output not written.
    if (not_written > 0 || !tool_files::standard_output_ok("tamrelin-convert")) return EXIT_NOT_WRITTEN;
    // Reached only when no output failed, so unread inputs decide between 1 and 0.
    return not_read > 0 ? EXIT_NOT_READ : EXIT_ALL_DONE;
}
