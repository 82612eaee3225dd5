// tamrelin-bench: how close the reader is to the machine's limit, and the whole
// import to the reader. Generates grid X files, then times in interleaved
// rounds: a memchr line count over the file read in large blocks, the module's
// reader alone, the whole import through the stand-in host and, when built
// with it, assimp. On Linux every measurement runs in a child process of its
// own, so each peak memory figure is that measurement's alone.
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

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "host/services/standin_host.h"
#endif

#ifdef TAMRELIN_BENCH_ASSIMP
#include <assimp/cimport.h>
#include <assimp/scene.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
    double ms = 0;
    double peak_mib = 0;   // the process's peak resident memory
    double base_mib = 0;   // ... before the measured work began
    double model_mib = 0;  // what the host's object model holds after the import
    int64_t status = 0;    // lines counted, reader status, meshes imported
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

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The limit: finding every line feed of the file, read in 1 MiB blocks.
Sample count_lines(const std::string& path) {
    Sample s;
    s.base_mib = peak_mib();
    std::vector<char> block(1 << 20);
    auto start = Clock::now();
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
    s.ms = elapsed_ms(start);
    s.peak_mib = peak_mib();
    s.status = lines;
    s.ok = true;
    return s;
}

// The reader as the command runs it: open in text mode, read, release.
Sample run_reader(const std::string& path) {
    Sample s;
    s.base_mib = peak_mib();
    auto start = Clock::now();
    TextFile* file = platform_open_text(path.c_str());
    if (!file) return s;
    ImportContext ctx;
    init_context(&ctx, nullptr);
    s.status = read_x_document(file, &ctx);
    platform_close_text(file);
    release_context(&ctx);
    s.ms = elapsed_ms(start);
    s.peak_mib = peak_mib();
    s.ok = s.status == XREAD_OK;
    return s;
}

#ifndef _WIN32
// Resident memory now, heap blocks' overhead included.
double resident_mib() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    long long total = 0, resident = 0;
    int n = std::fscanf(statm, "%lld %lld", &total, &resident);
    std::fclose(statm);
    return n == 2 ? (double)resident * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0) : 0;
}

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
    s.base_mib = peak_mib();
    double resident_before = resident_mib();
    auto start = Clock::now();
    int32_t status = host.run_command(*module);
    s.ms = elapsed_ms(start);
    s.peak_mib = peak_mib();
    // The context is released by now: what stays is the object the host keeps.
    s.model_mib = resident_mib() - resident_before;
    s.status = status;
    s.ok = status == 0 && host.objects_made_by_last_run == 1;
    return s;
}
#endif

#ifdef TAMRELIN_BENCH_ASSIMP
Sample run_assimp(const std::string& path) {
    Sample s;
    s.base_mib = peak_mib();
    auto start = Clock::now();
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    s.ok = scene != nullptr;
    s.status = scene ? (int64_t)scene->mNumMeshes : -1;
    aiReleaseImport(scene);
    s.ms = elapsed_ms(start);
    s.peak_mib = peak_mib();
    return s;
}
#endif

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

std::vector<std::string> available_kinds() {
    std::vector<std::string> kinds = {"lines", "reader"};
#ifndef _WIN32
    kinds.push_back("import");
#endif
#ifdef TAMRELIN_BENCH_ASSIMP
    kinds.push_back("assimp");
#endif
    return kinds;
}

std::string self_path(const char* argv0) {
    std::error_code ec;
#ifndef _WIN32
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.string();
#endif
    return fs::absolute(argv0, ec).string();
}

#ifndef _WIN32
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
        if (std::sscanf(line, "%lf %lf %lf %lf %lld %d", &s.ms, &s.peak_mib, &s.base_mib,
                        &s.model_mib, &status, &ok) == 6) {
            s.status = status;
            s.ok = ok != 0;
        }
    }
    if (pclose(pipe) != 0) s.ok = false;
    return s;
}
#endif

#ifndef _WIN32
// A whole command as the user runs it, in a process of its own: wall time
// from start to exit and the process's peak resident memory.
struct Command {
    std::string name;  // the row's label
    std::vector<std::string> argv;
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
    s.peak_mib = (double)usage.ru_maxrss / 1024.0;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    s.ok = s.status == 0;
    return s;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// The commands of one grid file, the programs found beside this one.
std::vector<Command> commands_for(const std::string& bin, const std::string& file,
                                  const std::string& out, bool assimp) {
    const std::string host = bin + "/tamrelin-host", tidy = bin + "/tamrelin-tidy";
    std::vector<Command> c = {
        {"tamrelin-host --check", {host, "--check", file}},
        {"tamrelin-host", {host, file}},
        {"tamrelin-host -o .glb", {host, file, "-o", out + "/host.glb"}},
        {"tamrelin-host -o .lwo", {host, file, "-o", out + "/host.lwo"}},
        {"tamrelin-tidy -o .x", {tidy, file, "-o", out + "/tidy.x"}},
        {"tamrelin-host --tidy -o .glb", {host, "--tidy", file, "-o", out + "/tidy.glb"}},
    };
    if (assimp) c.push_back({"assimp export .glb", {"assimp", "export", file, out + "/assimp.glb", "-fglb2"}});
    return c;
}

// name, numerator, denominator, what is measured (time or peak), the target.
struct Target {
    const char* what;
    const char* over;
    const char* under;
    bool peak;
    double at_most;
};
const Target TARGETS[] = {
    {"import and summary against the reader", "tamrelin-host", "tamrelin-host --check", false, 2.0},
    {".glb against the import", "tamrelin-host -o .glb", "tamrelin-host", false, 1.5},
    {".lwo against the import", "tamrelin-host -o .lwo", "tamrelin-host", false, 1.5},
    {"tidy against the reader", "tamrelin-tidy -o .x", "tamrelin-host --check", false, 2.5},
    {"--tidy to .glb against assimp", "tamrelin-host --tidy -o .glb", "assimp export .glb", false, 0.4},
    {"--tidy to .glb peak against assimp's", "tamrelin-host --tidy -o .glb", "assimp export .glb", true,
     0.5},
};
#endif

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string size_label(int64_t vertices) {
    if (vertices % 1000000 == 0) return std::to_string(vertices / 1000000) + "M";
    if (vertices % 1000 == 0) return std::to_string(vertices / 1000) + "k";
    return std::to_string(vertices);
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::vector<int64_t> parse_sizes(const std::string& text) {
    std::vector<int64_t> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) sizes.push_back(std::atoll(item.c_str()));
    return sizes;
}

const char usage[] =
    "usage: tamrelin-bench [options]\n"
    "  --sizes N,N,...   vertex counts of the grid files (default 10000,100000,1000000)\n"
    "  --rounds N        interleaved rounds (default 21)\n"
    "  --data DIR        where the grid files are written and kept (default bench-data)\n"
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
    std::string data = "bench-data", module, measure_kind, measure_file;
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
        std::printf("%.3f %.2f %.2f %.2f %lld %d\n", s.ms, s.peak_mib, s.base_mib, s.model_mib,
                    (long long)s.status, s.ok ? 1 : 0);
        return s.ok ? 0 : 1;
    }

    std::error_code ec;
    fs::create_directories(data, ec);
    const std::string self = self_path(argv[0]);
    const std::vector<std::string> kinds = available_kinds();
    std::printf("%-5s %8s %7s %7s", "file", "faces", "MB", "rounds");
    for (const std::string& k : kinds) std::printf(" %10s", (k + " ms").c_str());
    std::printf(" %13s", "reader/lines");
#ifdef TAMRELIN_BENCH_ASSIMP
    std::printf(" %14s", "reader/assimp");
#endif
    if (!inprocess) std::printf(" %14s %17s %15s", "import/reader", "import peak MiB", "allowance MiB");
    std::printf("\n");

    bool all_ok = true;
#ifndef _WIN32
    const std::string bin = fs::path(self).parent_path().parent_path().string();
    const bool assimp = on_path("assimp");
    const std::string out = (fs::path(data) / "out").string();
    fs::create_directories(out, ec);
    // The whole commands of each file, printed after the table.
    std::string commands_text;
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
        std::map<std::string, std::vector<Sample>> samples;
#ifndef _WIN32
        const std::vector<Command> commands =
            inprocess ? std::vector<Command>() : commands_for(bin, path, out, assimp);
#endif
        for (int r = 0; r < rounds; r++) {
#ifndef _WIN32
            for (const Command& c : commands) {
                Sample s = run_process(c.argv);
                if (!s.ok) {
                    std::fprintf(stderr, "tamrelin-bench: %s on %s failed (status %lld)\n",
                                 c.name.c_str(), path.c_str(), (long long)s.status);
                    all_ok = false;
                }
                samples[c.name].push_back(s);
            }
#endif
            for (const std::string& kind : kinds) {
                Sample s;
#ifndef _WIN32
                if (!inprocess)
                    s = measure_in_child(self, kind, path, module);
                else
#endif
                    s = measure(kind, path, module);
                if (!s.ok) {
                    std::fprintf(stderr, "tamrelin-bench: %s on %s failed (status %lld)\n",
                                 kind.c_str(), path.c_str(), (long long)s.status);
                    all_ok = false;
                }
                samples[kind].push_back(s);
            }
        }
        auto med = [&](const std::string& kind, double Sample::*field) {
            std::vector<double> v;
            for (const Sample& s : samples[kind]) v.push_back(s.*field);
            return median(v);
        };
        std::printf("%-5s %8lld %7.1f %7d", size_label(vertices).c_str(), (long long)grid.faces(),
                    mb, rounds);
        for (const std::string& k : kinds) std::printf(" %10s", fixed(med(k, &Sample::ms), 1).c_str());
        double reader = med("reader", &Sample::ms);
        std::printf(" %13s", (fixed(reader / med("lines", &Sample::ms), 2) + "x").c_str());
#ifdef TAMRELIN_BENCH_ASSIMP
        std::printf(" %14s", (fixed(reader / med("assimp", &Sample::ms), 3) + "x").c_str());
#endif
        if (!inprocess) {
            double allowance = (36.0 * (double)grid.vertices() + 24.0 * (double)grid.faces()) /
                                   (1024.0 * 1024.0) +
                               med("import", &Sample::model_mib) + 16.0;
            std::printf(" %14s %17s %15s",
                        (fixed(med("import", &Sample::ms) / reader, 2) + "x").c_str(),
                        fixed(med("import", &Sample::peak_mib), 1).c_str(),
                        fixed(allowance, 1).c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
#ifndef _WIN32
        if (commands.empty()) continue;
        char line[256];
        std::snprintf(line, sizeof line, "\n%s, %d rounds: whole commands\n%-30s %10s %10s\n",
                      path.c_str(), rounds, "command", "ms", "peak MiB");
        commands_text += line;
        for (const Command& c : commands) {
            std::snprintf(line, sizeof line, "%-30s %10.1f %10.1f\n", c.name.c_str(),
                          med(c.name, &Sample::ms), med(c.name, &Sample::peak_mib));
            commands_text += line;
        }
        std::snprintf(line, sizeof line, "%-40s %8s %8s\n", "ratio", "", "target");
        commands_text += line;
        std::snprintf(line, sizeof line, "%-40s %7.2fx %8s %s\n", "reader against memchr lines",
                      reader / med("lines", &Sample::ms), "<= 6", reader / med("lines", &Sample::ms) <= 6 ? "met" : "NOT MET");
        commands_text += line;
        for (const Target& t : TARGETS) {
            if (!samples.count(t.over) || !samples.count(t.under)) continue;
            double Sample::*field = t.peak ? &Sample::peak_mib : &Sample::ms;
            double ratio = med(t.over, field) / med(t.under, field);
            std::snprintf(line, sizeof line, "%-40s %7.2fx %5s%.1f %s\n", t.what, ratio, "<= ",
                          t.at_most, ratio <= t.at_most ? "met" : "NOT MET");
            commands_text += line;
        }
        double tidy_peak = med("tamrelin-tidy -o .x", &Sample::peak_mib);
        std::snprintf(line, sizeof line, "%-40s %6.1f MiB %5s %s\n", "tidy peak", tidy_peak,
                      "<= 256", tidy_peak <= 256 ? "met" : "NOT MET");
        commands_text += line;
#endif
    }
    if (!inprocess)
        std::printf(
            "\nimport peak: the whole process's peak resident memory during the import;\n"
            "allowance: 36 B a vertex + 24 B a face + the host's object model (the resident\n"
            "memory the import leaves behind) + 16 MiB.\n");
#ifndef _WIN32
    std::fputs(commands_text.c_str(), stdout);
    if (!inprocess && !assimp)
        std::printf("\nassimp is not installed (Debian's assimp-utils): its rows are left out.\n");
#endif
    return all_ok ? 0 : 1;
}
