// tamrelin-bench: the tools against the machine's limit and against their peer.
// Generates grid X files, then times in interleaved rounds: in this process
// (or a child of its own), a memchr line count over the file read in large
// blocks (the limit), the module's reader alone, the whole import through the
// stand-in host and, when built with it, assimp's import; then every command
// of a conversion as a whole process beside `assimp export` (the peer), and a
// batch of the real X files beside a loop of `assimp export`. Each figure is a
// median: wall time, CPU time per MB of input, peak resident memory; each
// ratio against a target the median of the rounds' own ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/grid_file.h"
#include "platform/platform.h"
#include "xreader/xreader.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "host/services/standin_host.h"
#endif

#ifndef _WIN32
#include <zlib.h>
#endif

#ifdef TAMRELIN_BENCH_ASSIMP
#include <assimp/cimport.h>
#include <assimp/scene.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
    double ms = 0;        // wall time
    double cpu_ms = 0;    // user and system time of every thread
    double peak_mib = 0;  // the process's peak resident memory
    int64_t status = 0;   // lines counted, reader status, command status, exit status
    bool ok = false;
};

double peak_mib() {
#ifdef _WIN32
    return 0;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_maxrss / 1024.0;
#endif
}

#ifndef _WIN32
double cpu_ms_of(const rusage& usage) {
    auto ms = [](const timeval& t) { return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}
#endif

// This process's CPU time so far.
double cpu_ms_now() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto ms = [](const FILETIME& t) {
        return (double)(((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpu_ms_of(usage);
#endif
}

// The clock is steady, so adjusting the system time during a run cannot distort a result.
double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times one piece of work of this process.
class Timing {
public:
    Timing() : cpu_(cpu_ms_now()), start_(Clock::now()) {}
    void stop(Sample& s) const {
        s.ms = elapsed_ms(start_);
        s.cpu_ms = cpu_ms_now() - cpu_;
        s.peak_mib = peak_mib();
    }

private:
    double cpu_;
    Clock::time_point start_;
};

// The limit: finding every line feed of the file, read in 1 MiB blocks.
Sample count_lines(const std::string& path) {
    Sample s;
    std::vector<char> block(1 << 20);
    Timing timing;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return s;
    int64_t lines = 0;
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) {
        const char* p = block.data();
        const char* end = p + n;
        while ((p = (const char*)std::memchr(p, '\n', (size_t)(end - p))) != nullptr) {
            lines++;
            p++;
        }
    }
    std::fclose(file);
    timing.stop(s);
    s.status = lines;
    s.ok = true;
    return s;
}

// The reader as the command runs it: open in text mode, read, release.
Sample run_reader(const std::string& path) {
    Sample s;
    Timing timing;
    TextFile* file = platform_open_text(path.c_str());
    if (!file) return s;
    ImportContext ctx;
    init_context(&ctx, nullptr);
    s.status = read_x_document(file, &ctx);
    platform_close_text(file);
    release_context(&ctx);
    timing.stop(s);
    s.ok = s.status == XREAD_OK;
    return s;
}

#ifndef _WIN32
// The whole import through the stand-in host: no trace, no output file.
Sample run_import(const std::string& path, const std::string& module_path) {
    Sample s;
    std::string error;
    std::unique_ptr<standin::Module> module = standin::Module::load(module_path, &error);
    if (!module) {
        std::fprintf(stderr, "tamrelin-bench: %s\n", error.c_str());
        return s;
    }
    standin::Script script;
    script.record_trace = false;
    script.file = path;
    standin::Host host(script);
    Timing timing;
    int32_t status = host.run_command(*module);
    timing.stop(s);
    s.status = status;
    s.ok = status == 0 && host.objects_made_by_last_run == 1;
    return s;
}
#endif

#ifdef TAMRELIN_BENCH_ASSIMP
Sample run_assimp(const std::string& path) {
    Sample s;
    Timing timing;
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    s.ok = scene != nullptr;
    s.status = scene ? (int64_t)scene->mNumMeshes : -1;
    aiReleaseImport(scene);
    timing.stop(s);
    return s;
}
#endif

// The measurements made in this process (or a child of this program), by the
// names their rows carry.
const char LINES[] = "memchr lines";
const char READER[] = "reader";
const char IMPORT[] = "import through the host";
const char ASSIMP_IMPORT[] = "assimp import";
// ... and of the whole commands that targets name.
const char TIDY_GLB[] = "tamrelin-host --tidy -o .glb";
const char ASSIMP_EXPORT[] = "assimp export .glb";
const char TIDY_BATCH[] = "tamrelin-host --tidy -o DIR/ .glb";
const char ASSIMP_LOOP[] = "assimp export .glb, a loop";
const char CONVERT_GLB[] = "tamrelin-convert -o .glb";
const char CONVERT_BATCH[] = "tamrelin-convert -o DIR/ .glb";
// A command's twin on one thread is its row with this added.
const char THREADS_1[] = " --threads 1";

// Maps a kind to its measurement, both for a child started with --measure and for in-process runs.
// A kind this build does not have falls through to a default Sample and so counts as failed.
Sample measure(const std::string& kind, const std::string& path, const std::string& module) {
    if (kind == "lines") return count_lines(path);
    if (kind == "reader") return run_reader(path);
#ifndef _WIN32
    if (kind == "import") return run_import(path, module);
#endif
#ifdef TAMRELIN_BENCH_ASSIMP
    if (kind == "assimp") return run_assimp(path);
#endif
    (void)module;
    return Sample();
}

struct Kind {
    const char* kind;  // for --measure
    const char* name;  // the row
};

std::vector<Kind> available_kinds() {
    std::vector<Kind> kinds = {{"lines", LINES}, {"reader", READER}};
#ifndef _WIN32
    kinds.push_back({"import", IMPORT});
#endif
#ifdef TAMRELIN_BENCH_ASSIMP
    kinds.push_back({"assimp", ASSIMP_IMPORT});
#endif
    return kinds;
}

std::string self_path(const char* argv0) {
    std::error_code ec;
#ifndef _WIN32
    // The link gives the program's real path even when it was started by bare name through PATH.
    // The fallback below resolves argv0 against the current directory instead.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.string();
#endif
    return fs::absolute(argv0, ec).string();
}

#ifndef _WIN32
// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// One measurement in a fresh process, so its peak memory is its own.
Sample measure_in_child(const std::string& self, const std::string& kind, const std::string& path,
                        const std::string& module) {
    std::string command = shell_quote(self) + " --measure " + kind + " " + shell_quote(path) +
                          " --module " + shell_quote(module);
    Sample s;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return s;
    char line[512] = "";
    if (std::fgets(line, sizeof line, pipe)) {
        long long status = 0;
        int ok = 0;
        if (std::sscanf(line, "%lf %lf %lf %lld %d", &s.ms, &s.cpu_ms, &s.peak_mib, &status, &ok) ==
            5) {
            s.status = status;
            s.ok = ok != 0;
        }
    }
    if (pclose(pipe) != 0) s.ok = false;
    return s;
}

// A whole command as the user runs it, in a process of its own (or a loop of
// such processes, one after another): wall time from the first start to the
// last exit, the CPU time of them all and the largest peak resident memory.
struct Command {
    std::string name;  // the row's label
    std::vector<std::vector<std::string>> runs;
};

Sample run_process(const std::vector<std::string>& argv) {
    Sample s;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return s;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return s;
    s.ms = elapsed_ms(start);
    s.cpu_ms = cpu_ms_of(usage);
    s.peak_mib = (double)usage.ru_maxrss / 1024.0;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    s.ok = s.status == 0;
    return s;
}

Sample run_command(const Command& c) {
    Sample total;
    total.ok = true;
    auto start = Clock::now();
    for (const std::vector<std::string>& argv : c.runs) {
        Sample s = run_process(argv);
        total.cpu_ms += s.cpu_ms;
        total.peak_mib = std::max(total.peak_mib, s.peak_mib);
        if (!s.ok && total.ok) {
            total.ok = false;
            total.status = s.status;
        }
    }
    total.ms = elapsed_ms(start);
    return total;
}

// Returns true at the first PATH directory that holds the program with execute permission. Empty
// entries are skipped, and an unset PATH is treated as an empty list because a string cannot be
// built from null.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Whether the program's --help offers the option.
bool offers(const std::string& program, const std::string& option) {
    FILE* pipe = popen((shell_quote(program) + " --help 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    std::string help;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) help.append(buf, n);
    pclose(pipe);
    return help.find(option) != std::string::npos;
}

struct Tools {
    std::string host, tidy, convert;
    bool threads = false;  // both take --threads
    bool assimp = false;   // assimp export is on the PATH
};

// Each of our commands, and beside it the same on one thread when the tools
// take --threads.
void add(std::vector<Command>& c, const Tools& tools, const std::string& name,
         std::vector<std::string> argv) {
    c.push_back({name, {argv}});
    if (!tools.threads) return;
    argv.insert(argv.begin() + 1, {"--threads", "1"});
    c.push_back({name + THREADS_1, {argv}});
}

// The commands of one grid file.
std::vector<Command> grid_commands(const Tools& t, const std::string& file, const std::string& out) {
    std::vector<Command> c;
    add(c, t, "tamrelin-host --check", {t.host, "--check", file});
    add(c, t, "tamrelin-host", {t.host, file});
    add(c, t, "tamrelin-host -o .glb", {t.host, file, "-o", out + "/host.glb"});
    add(c, t, "tamrelin-host -o .lwo", {t.host, file, "-o", out + "/host.lwo"});
    add(c, t, "tamrelin-tidy -o .x", {t.tidy, file, "-o", out + "/tidy.x"});
    add(c, t, TIDY_GLB, {t.host, "--tidy", file, "-o", out + "/tidy.glb"});
    add(c, t, CONVERT_GLB, {t.convert, file, "-o", out + "/convert.glb"});
    if (t.assimp) c.push_back({ASSIMP_EXPORT, {{"assimp", "export", file, out + "/assimp.glb", "-fglb2"}}});
    return c;
}

// A batch of real X files: one command of ours, a loop of the peer's.
std::vector<Command> batch_commands(const Tools& t, const std::vector<std::string>& files,
                                    const std::string& out) {
    std::vector<Command> c;
    std::vector<std::string> batch = {t.host, "--tidy"};
    batch.insert(batch.end(), files.begin(), files.end());
    batch.insert(batch.end(), {"-o", out + "/batch-host/", "--format", "glb"});
    add(c, t, TIDY_BATCH, batch);
    std::vector<std::string> convert = {t.convert};
    convert.insert(convert.end(), files.begin(), files.end());
    convert.insert(convert.end(), {"-o", out + "/batch-convert/", "--format", "glb"});
    add(c, t, CONVERT_BATCH, convert);
    if (t.assimp) {
        Command loop{ASSIMP_LOOP, {}};
        for (const std::string& f : files)
            loop.runs.push_back(
                {"assimp", "export", f, out + "/batch-" + fs::path(f).stem().string() + ".glb", "-fglb2"});
        c.push_back(loop);
    }
    return c;
}
#endif

enum class Figure { Time, Cpu, Peak };

// A target: the figure of one row against the same figure of another.
struct Target {
    const char* what;
    std::string over, under;
    Figure figure;
    double at_most;
};

// The targets of a grid file; the CPU targets against --threads 1 are added
// for every command that has such a twin. Against the peer only from the 1M
// grid on: below it, starting the process is much of what is timed.
std::vector<Target> grid_targets(int64_t vertices) {
    std::vector<Target> t = {{"reader against memchr lines, time", READER, LINES, Figure::Time, 6.0}};
    if (vertices < 1000000) return t;
    t.insert(t.end(), {
        {"--tidy -o .glb against assimp export, time", TIDY_GLB, ASSIMP_EXPORT, Figure::Time, 0.2},
        {"--tidy -o .glb against assimp export, peak", TIDY_GLB, ASSIMP_EXPORT, Figure::Peak, 0.2},
        {"tamrelin-convert -o .glb against assimp export, time", CONVERT_GLB, ASSIMP_EXPORT, Figure::Time, 0.1},
        {"tamrelin-convert -o .glb against assimp export, peak", CONVERT_GLB, ASSIMP_EXPORT, Figure::Peak, 0.1},
    });
    return t;
}

#ifndef _WIN32
std::vector<Target> batch_targets() {
    return {
        {"--tidy batch against a loop of assimp export, time", TIDY_BATCH, ASSIMP_LOOP, Figure::Time,
         0.25},
        {"tamrelin-convert batch against a loop of assimp export, time", CONVERT_BATCH, ASSIMP_LOOP,
         Figure::Time, 0.15},
    };
}
#endif

double median(std::vector<double> v);

#ifndef _WIN32
// Inputs that once cost the square of their size, or memory without bound;
// each is timed at a size and at four times it, and may take at most 1.5
// times four as long (the rest is starting the process).
struct Growth {
    const char* name;
    // Writes the case's input of size n into `folder`; the command to time.
    std::vector<std::string> (*make)(const Tools& t, const std::string& folder, int64_t n);
    int64_t n;
};

constexpr int64_t GROWTH = 4;
constexpr double GROWTH_SLACK = 1.5;
// Points of the compressed case at n: at 4n what it keeps comes near the
// tidy step's 1 GiB budget for a compressed file (24 million are refused).
constexpr int64_t GROWTH_MSZIP_POINTS = 5000000;

void write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string triangle_mesh_with_materials(int64_t materials, const std::string& texture_of) {
    std::string x = "xof 0302txt 0032\nMesh M {\n 3;\n 0;0;0;,\n 1;0;0;,\n 0;1;0;;\n 1;\n 3;0,1,2;;\n";
    x += " MeshMaterialList {\n  " + std::to_string(materials) + ";\n  1;\n  0;;\n";
    for (int64_t i = 0; i < materials; i++) {
        char name[32];
        std::snprintf(name, sizeof name, texture_of.c_str(), (long long)i);
        x += "  Material {\n   1;1;1;1;;\n   0;\n   0;0;0;;\n   0;0;0;;\n   TextureFilename {\n    \"";
        x += name;
        x += "\";\n   }\n  }\n";
    }
    return x + " }\n}\n";
}

// The MSZIP form of a text X file of `total` bytes, given in pieces after
// its 16-byte header and deflated 32 KiB at a time as they come: the text is
// never whole in memory, which would count in every later command's peak.
class MszipFile {
public:
    MszipFile(const char* header, uint32_t total) : out_(header, 16) {
        out_.replace(8, 4, "tzip");
        for (int k = 0; k < 4; k++) out_ += (char)((total >> (8 * k)) & 0xFF);
    }
    void add(const std::string& text) {
        pending_ += text;
        while (pending_.size() >= BLOCK) block(BLOCK);
    }
    const std::string& finish() {
        if (!pending_.empty()) block(pending_.size());
        return out_;
    }

private:
    static constexpr size_t BLOCK = 32768;
    void block(size_t n) {
        unsigned char packed[BLOCK + 1024];
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = (Bytef*)pending_.data();
        z.avail_in = (uInt)n;
        z.next_out = packed;
        z.avail_out = (uInt)sizeof packed;
        deflate(&z, Z_FINISH);
        size_t used = sizeof packed - z.avail_out;
        deflateEnd(&z);
        for (size_t v : {n, used + 2}) out_ += {(char)(v & 0xFF), (char)(v >> 8)};
        out_ += "CK";
        out_.append((const char*)packed, used);
        pending_.erase(0, n);
    }
    std::string out_, pending_;
};

// n frames, each with a mesh of one triangle and a material of its own.
void write_own_material_meshes(const std::string& path, int64_t n) {
    std::string x = "xof 0303txt 0032\n";
    for (int64_t i = 0; i < n; i++) {
        const std::string k = std::to_string(i);
        x += "Frame f" + k + " { Mesh m" + k + " { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
             " MeshMaterialList { 1; 1; 0;; Material c" + k + " { 1;0;0;1;; 1; 0;0;0;; 0;0;0;; } } } }\n";
    }
    write_text(path, x);
}

const Growth growth_cases[] = {
    // Quads that share their four points: every polygon is around every point.
    {"crowded points, --tidy -o .glb",
     [](const Tools& t, const std::string& folder, int64_t n) {
         std::string x = "xof 0302txt 0032\nMesh M {\n 4;\n 0;0;0;,\n 1;0;0;,\n 1;1;0;,\n 0;1;0;;\n " +
                         std::to_string(n) + ";\n";
         for (int64_t i = 0; i < n; i++) x += i + 1 < n ? " 4;0,1,2,3;,\n" : " 4;0,1,2,3;;\n}\n";
         write_text(folder + "/m.x", x);
         return std::vector<std::string>{t.host, "--tidy", folder + "/m.x", "-o", folder + "/m.glb"};
     },
     20000},
    // Triangles over the whole picture, one behind another.
    {"overdraw, --preview",
     [](const Tools& t, const std::string& folder, int64_t n) {
         std::string x = "xof 0302txt 0032\nMesh M {\n " + std::to_string(3 * n) + ";\n";
         for (int64_t i = 0; i < n; i++) {
             std::string z = std::to_string((double)i * 0.001);
             x += " -1;-1;" + z + ";,\n 1;-1;" + z + ";,\n 0;1;" + z + (i + 1 < n ? ";,\n" : ";;\n");
         }
         x += " " + std::to_string(n) + ";\n";
         for (int64_t i = 0; i < n; i++)
             x += " 3;" + std::to_string(3 * i) + "," + std::to_string(3 * i + 1) + "," +
                  std::to_string(3 * i + 2) + (i + 1 < n ? ";,\n" : ";;\n}\n");
         write_text(folder + "/m.x", x);
         return std::vector<std::string>{t.host, folder + "/m.x", "--preview", folder + "/m.png"};
     },
     500},
    // Textures that are not there, beside five times as many files.
    {"missing textures in a full folder",
     [](const Tools& t, const std::string& folder, int64_t n) {
         for (int64_t i = 0; i < 5 * n; i++) write_text(folder + "/file" + std::to_string(i) + ".png", "");
         write_text(folder + "/m.x", triangle_mesh_with_materials(n, "missing%05lld.png"));
         return std::vector<std::string>{t.host, folder + "/m.x"};
     },
     500},
    // Every material naming the one texture that is there.
    {"textured materials",
     [](const Tools& t, const std::string& folder, int64_t n) {
         // A 1x1 24-bit BMP.
         static const unsigned char bmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0,
                                             0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x13, 0x0B,
                                             0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0};
         write_text(folder + "/t.bmp", std::string((const char*)bmp, sizeof bmp));
         write_text(folder + "/m.x", triangle_mesh_with_materials(n, "t.bmp"));
         return std::vector<std::string>{t.host, folder + "/m.x"};
     },
     10000},
    // A frame a mesh and a material a mesh: a layer each, all on the surfaces' one list.
    {"own-material meshes, convert -o .lwo",
     [](const Tools& t, const std::string& folder, int64_t n) {
         write_own_material_meshes(folder + "/m.x", n);
         return std::vector<std::string>{t.convert, folder + "/m.x", "-o", folder + "/m.lwo"};
     },
     5000},
    // The same as a glTF mesh each, all on the materials' one list.
    {"own-material meshes, convert -o .glb",
     [](const Tools& t, const std::string& folder, int64_t n) {
         write_own_material_meshes(folder + "/m.x", n);
         return std::vector<std::string>{t.convert, folder + "/m.x", "-o", folder + "/m.glb"};
     },
     5000},
    // Every material naming a texture of its own that is there but no picture.
    {"undecodable textures",
     [](const Tools& t, const std::string& folder, int64_t n) {
         for (int64_t i = 0; i < n; i++) {
             char name[32];
             std::snprintf(name, sizeof name, "/bad%05lld.png", (long long)i);
             write_text(folder + name, "not a picture");
         }
         write_text(folder + "/m.x", triangle_mesh_with_materials(n, "bad%05lld.png"));
         return std::vector<std::string>{t.host, folder + "/m.x"};
     },
     2000},
    // A few hundred KB that inflate to points near what a compressed file may keep.
    {"compressed, near its memory budget",
     [](const Tools& t, const std::string& folder, int64_t n) {
         const std::string head = "\nMesh M {\n " + std::to_string(n) + ";\n", tail = " 1;\n 3;0,1,2;;\n}\n";
         MszipFile x("xof 0302txt 0032", (uint32_t)(16 + head.size() + 8 * n + tail.size()));
         x.add(head);
         for (int64_t i = 0; i < n; i++) x.add(i + 1 < n ? "0;0;0;,\n" : "0;0;0;;\n");
         x.add(tail);
         write_text(folder + "/m.x", x.finish());
         return std::vector<std::string>{t.tidy, folder + "/m.x", "-o", "-"};
     },
     GROWTH_MSZIP_POINTS},
    // n MiB, most of them a hole, with a second Mesh at the end: the summary's
    // "left out" line reads the whole file through the tidy step.
    {"sparse input, the left-out line",
     [](const Tools& t, const std::string& folder, int64_t n) {
         const char mesh[] = "Mesh {\n 3;\n 0;0;0;,\n 1;0;0;,\n 0;1;0;;\n 1;\n 3;0,1,2;;\n}\n";
         std::string path = folder + "/m.x";
         write_text(path, std::string("xof 0302txt 0032\n") + mesh);
         if (truncate(path.c_str(), (off_t)n << 20) != 0) std::perror(path.c_str());
         if (FILE* f = std::fopen(path.c_str(), "ab")) {
             std::fprintf(f, "\n%s", mesh);
             std::fclose(f);
         }
         return std::vector<std::string>{t.host, path};
     },
     64},
};

// Times each case at n and GROWTH * n; returns how many grew faster than allowed.
int run_growth(const Tools& t, const std::string& data, int rounds) {
    std::printf("%-40s %10s %10s %8s %8s %10s\n", "grows at most linearly", "ms at n", "ms at 4n", "ratio",
                "at most", "MiB at 4n");
    int missed = 0;
    for (const Growth& g : growth_cases) {
        double ms[2], peak = 0;
        for (int k = 0; k < 2; k++) {
            int64_t n = k == 0 ? g.n : g.n * GROWTH;
            std::string folder = (fs::path(data) / "growth" / (std::to_string(&g - growth_cases) + "-" +
                                                               std::to_string(n)))
                                     .string();
            std::error_code ec;
            fs::remove_all(folder, ec);
            fs::create_directories(folder, ec);
            std::vector<std::string> argv = g.make(t, folder, n);
            std::vector<double> v;
            for (int r = 0; r < std::min(rounds, 5); r++) {
                Sample sample = run_process(argv);
                v.push_back(sample.ms);
                peak = std::max(peak, sample.peak_mib);
            }
            ms[k] = median(v);
        }
        double ratio = ms[1] / std::max(ms[0], 1.0);
        bool met = ratio <= GROWTH * GROWTH_SLACK;
        missed += !met;
        std::printf("%-40s %10.1f %10.1f %7.2fx %8.2f %10.1f %s\n", g.name, ms[0], ms[1], ratio,
                    GROWTH * GROWTH_SLACK, peak, met ? "met" : "NOT MET");
    }
    std::printf("\n");
    return missed;
}
#endif

// Takes its own copy because it sorts. An even count averages the two middle values, so 1, 2, 4, 9
// give 3; an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Uses the largest unit that divides exactly: 1000000 gives 1M, 1500000 gives 1500k and 1234 stays
// 1234. The label is part of the grid file's name, so it must never round two counts to the same
// text.
std::string size_label(int64_t vertices) {
    if (vertices % 1000000 == 0) return std::to_string(vertices / 1000000) + "M";
    if (vertices % 1000 == 0) return std::to_string(vertices / 1000) + "k";
    return std::to_string(vertices);
}

using Samples = std::map<std::string, std::vector<Sample>>;

double med(const Samples& samples, const std::string& row, double Sample::*field) {
    std::vector<double> v;
    auto it = samples.find(row);
    if (it != samples.end())
        for (const Sample& s : it->second) v.push_back(s.*field);
    return median(v);
}

double Sample::*field_of(Figure f) {
    return f == Figure::Time ? &Sample::ms : f == Figure::Cpu ? &Sample::cpu_ms : &Sample::peak_mib;
}

// One table: the median wall time, CPU time per MB and peak of each row.
void print_rows(const char* title, const std::vector<std::string>& rows, const Samples& samples,
                double mb, bool peaks) {
    std::printf("%-46s %10s %10s %10s\n", title, "ms", "CPU ms/MB", "peak MiB");
    for (const std::string& row : rows) {
        std::printf("%-46s %10.1f %10.2f", row.c_str(), med(samples, row, &Sample::ms),
                    med(samples, row, &Sample::cpu_ms) / mb);
        if (peaks)
            std::printf(" %10.1f\n", med(samples, row, &Sample::peak_mib));
        else
            std::printf(" %10s\n", "-");
    }
}

// Prints each target whose two rows were measured; returns how many were missed.
int print_targets(std::vector<Target> targets, const std::vector<std::string>& rows,
                  const Samples& samples) {
    // Every command against itself on one thread: its CPU time may not grow
    // much for the threads it starts.
    for (const std::string& row : rows) {
        std::string twin = row + THREADS_1;
        if (samples.count(twin)) targets.push_back({"", row, twin, Figure::Cpu, 1.3});
    }
    int missed = 0;
    std::printf("%-64s %8s %8s\n", "target", "ratio", "at most");
    for (const Target& t : targets) {
        if (!samples.count(t.over) || !samples.count(t.under)) continue;
        // Each round's ratio, then their median: the two rows run in one
        // round, so a machine whose speed drifts between rounds moves both.
        const std::vector<Sample>& over = samples.at(t.over);
        const std::vector<Sample>& under = samples.at(t.under);
        double Sample::*field = field_of(t.figure);
        std::vector<double> ratios;
        for (size_t r = 0; r < over.size() && r < under.size(); r++)
            if (under[r].*field > 0) ratios.push_back(over[r].*field / under[r].*field);
        if (ratios.empty()) continue;  // no figure (peaks in this process)
        double ratio = median(ratios);
        std::string what = *t.what ? t.what : t.over + ", CPU against --threads 1";
        bool met = ratio <= t.at_most;
        missed += !met;
        std::printf("%-64s %7.2fx %8.2f %s\n", what.c_str(), ratio, t.at_most, met ? "met" : "NOT MET");
    }
    return missed;
}

std::vector<int64_t> parse_sizes(const std::string& text) {
    std::vector<int64_t> sizes;
    std::stringstream in(text);
    std::string item;
    // Empty items are skipped, so "10000,,100000" gives two sizes.
    while (std::getline(in, item, ','))
        if (!item.empty()) sizes.push_back(std::atoll(item.c_str()));
    return sizes;
}

const char usage[] =
    "usage: tamrelin-bench [options]\n"
    "  --sizes N,N,...   vertex counts of the grid files (default 10000,100000,1000000)\n"
    "  --rounds N        interleaved rounds (default 21)\n"
    "  --data DIR        where the grid files are written and kept (default bench-data)\n"
    "  --corpus DIR      real X files for the batch rows (none by default)\n"
    "  --module PATH     the module the whole import loads\n"
    "  --inprocess       measure in this process (no peak memory); the only way on Windows\n"
    "  --measure KIND FILE   one measurement, printed as one line (used by the driver)\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<int64_t> sizes = {10000, 100000, 1000000};
    // On a virtual machine whose speed swings within minutes, the medians of
    // 7 rounds put a ratio on either side of its target one run in three; 21
    // land near the middle.
    int rounds = 21;
    std::string data = "bench-data", corpus, module, measure_kind, measure_file;
    bool inprocess = false;
#ifdef _WIN32
    inprocess = true;
#endif
#ifdef TAMRELIN_BENCH_MODULE
    module = (fs::path(self_path(argv[0])).parent_path().parent_path() / TAMRELIN_BENCH_MODULE)
                 .string();
#endif
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--sizes" && has_value)
            sizes = parse_sizes(argv[++i]);
        else if (arg == "--rounds" && has_value)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--data" && has_value)
            data = argv[++i];
        else if (arg == "--corpus" && has_value)
            corpus = argv[++i];
        else if (arg == "--module" && has_value)
            module = argv[++i];
        else if (arg == "--inprocess")
            inprocess = true;
        else if (arg == "--measure" && i + 2 < argc) {
            measure_kind = argv[++i];
            measure_file = argv[++i];
        } else {
            std::fputs(usage, arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }

    if (!measure_kind.empty()) {
        Sample s = measure(measure_kind, measure_file, module);
        std::printf("%.3f %.3f %.2f %lld %d\n", s.ms, s.cpu_ms, s.peak_mib, (long long)s.status,
                    s.ok ? 1 : 0);
        return s.ok ? 0 : 1;
    }

    std::error_code ec;
    fs::create_directories(data, ec);
    const std::string self = self_path(argv[0]);
    const std::vector<Kind> kinds = available_kinds();
    bool all_ok = true;
    int missed = 0;
    auto note_failure = [&](const std::string& row, const std::string& input, const Sample& s) {
        if (s.ok) return;
        std::fprintf(stderr, "tamrelin-bench: %s on %s failed (status %lld)\n", row.c_str(),
                     input.c_str(), (long long)s.status);
        all_ok = false;
    };
#ifndef _WIN32
    Tools tools;
    const std::string bin = fs::path(self).parent_path().parent_path().string();
    tools.host = bin + "/tamrelin-host";
    tools.tidy = bin + "/tamrelin-tidy";
    tools.convert = bin + "/tamrelin-convert";
    tools.threads = !inprocess && offers(tools.host, "--threads") && offers(tools.tidy, "--threads");
    tools.assimp = !inprocess && on_path("assimp");
    const std::string out = (fs::path(data) / "out").string();
    fs::create_directories(out, ec);
#endif
    for (int64_t vertices : sizes) {
        bench::GridSize grid = bench::grid_for(vertices);
        std::string path = (fs::path(data) / ("grid-" + size_label(vertices) + ".x")).string();
        if (!fs::exists(path, ec) && !bench::write_grid_file(path, grid)) {
            std::fprintf(stderr, "tamrelin-bench: cannot write %s\n", path.c_str());
            return 2;
        }
        double mb = (double)fs::file_size(path, ec) / 1e6;
        count_lines(path);  // brings the file into the page cache
        Samples samples;
#ifndef _WIN32
        const std::vector<Command> commands =
            inprocess ? std::vector<Command>() : grid_commands(tools, path, out);
#endif
        for (int r = 0; r < rounds; r++) {
#ifndef _WIN32
            for (const Command& c : commands) {
                Sample s = run_command(c);
                note_failure(c.name, path, s);
                samples[c.name].push_back(s);
            }
#endif
            for (const Kind& k : kinds) {
                Sample s;
#ifndef _WIN32
                if (!inprocess)
                    s = measure_in_child(self, k.kind, path, module);
                else
#endif
                    s = measure(k.kind, path, module);
                note_failure(k.name, path, s);
                samples[k.name].push_back(s);
            }
        }
        std::printf("%s: %.1f MB, %lld vertices, %lld faces; medians of %d rounds\n", path.c_str(), mb,
                    (long long)grid.vertices(), (long long)grid.faces(), rounds);
        std::vector<std::string> rows;
        for (const Kind& k : kinds) rows.push_back(k.name);
        print_rows("in-process", rows, samples, mb, !inprocess);
#ifndef _WIN32
        rows.clear();
        for (const Command& c : commands) rows.push_back(c.name);
        if (!rows.empty()) print_rows("whole commands", rows, samples, mb, true);
#endif
        missed += print_targets(grid_targets(vertices), rows, samples);
        std::printf("\n");
        std::fflush(stdout);
    }
#ifndef _WIN32
    std::vector<std::string> files;
    double corpus_mb = 0;
    if (!corpus.empty() && !inprocess)
        for (const fs::directory_entry& e : fs::directory_iterator(corpus, ec))
            if (e.is_regular_file(ec) && e.path().extension() == ".x") {
                files.push_back(e.path().string());
                corpus_mb += (double)e.file_size(ec) / 1e6;
            }
    std::sort(files.begin(), files.end());
    if (!files.empty()) {
        const std::vector<Command> commands = batch_commands(tools, files, out);
        Samples samples;
        for (int r = 0; r < rounds; r++)
            for (const Command& c : commands) {
                Sample s = run_command(c);
                note_failure(c.name, corpus, s);
                samples[c.name].push_back(s);
            }
        std::printf("%s: %zu X files, %.1f MB; medians of %d rounds\n", corpus.c_str(), files.size(),
                    corpus_mb, rounds);
        std::vector<std::string> rows;
        for (const Command& c : commands) rows.push_back(c.name);
        print_rows("a batch", rows, samples, corpus_mb, true);
        missed += print_targets(batch_targets(), rows, samples);
        std::printf("\n");
    }
    if (!inprocess) missed += run_growth(tools, data, rounds);
    if (!inprocess) {
        if (!tools.threads)
            std::printf("tamrelin-host or tamrelin-tidy takes no --threads: the rows on one thread "
                        "and their targets are left out.\n");
        if (!tools.assimp)
            std::printf("assimp is not installed (Debian's assimp-utils): its rows are left out.\n");
        if (files.empty())
            std::printf("no --corpus folder of X files: the batch rows are left out.\n");
    }
#endif
    std::printf("targets missed: %d\n", missed);
    return all_ok ? 0 : 1;
}
