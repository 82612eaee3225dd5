#include "tests/reliability_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/host_state.h"
#include "tests/test_support.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace reliability {

namespace fs = std::filesystem;

const CountedModule* counted_module() {
    static CountedModule counted;
    static bool tried = false;
#ifndef _WIN32
    if (!tried) {
        tried = true;
        const std::string path = TAMRELIN_TEST_ALLOCFAIL_MODULE;
        if (path.empty()) return nullptr;
        std::string error;
        static std::unique_ptr<standin::Module> module = standin::Module::load(path, &error);
        if (!module) {
            ADD_FAILURE() << "cannot load " << path << ": " << error;
            return nullptr;
        }
        // The loader keeps its handle; a second open of the loaded file gives it again.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!library) return nullptr;
        counted.reset = (AllocResetFunc)dlsym(library, ALLOC_RESET_SYMBOL);
        counted.stats = (AllocStatsFunc)dlsym(library, ALLOC_STATS_SYMBOL);
        dlclose(library);
        if (!counted.reset || !counted.stats) {
            ADD_FAILURE() << path << " lacks its allocation control";
            return nullptr;
        }
        counted.module = module.get();
    }
#endif
    (void)tried;
    return counted.module ? &counted : nullptr;
}

void count_object(const standin::Host& host, Outcome* out) {
    out->objects = host.objects_made_by_last_run;
    out->messages = (int32_t)host.messages.size();
    for (const standin::Message& m : host.messages)
        if (m.text == "file open err") out->open_error = true;
    out->host_problems = (int32_t)host.state->panel.problems.size() +
                         (host.state->panel.live ? 1 : 0) + (host.state->edit_open ? 1 : 0);
    if (host.objects_made_by_last_run == 0 || host.objects.empty()) return;
    const standin::Object& object = host.objects.back();
    for (const standin::Layer& layer : object.layers) {
        out->points += (int32_t)layer.points.size();
        out->polygons += (int32_t)layer.polygons.size();
        for (const standin::VertexMap& map : layer.vmaps)
            out->vmap_values += (int32_t)map.point_of_value.size();
    }
    out->surfaces = (int32_t)object.surfaces.size();
}

int32_t open_descriptor_count() {
#ifdef __linux__
    std::error_code ec;
    int32_t n = 0;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) n++;
    return ec ? -1 : n;
#else
    return -1;
#endif
}

Outcome run_isolated(const std::function<void(Outcome*)>& body) {
    Outcome outcome;
#ifdef _WIN32
    body(&outcome);
    outcome.finished = true;
    return outcome;
#else
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        snprintf(outcome.failure, sizeof outcome.failure, "pipe failed");
        return outcome;
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        Outcome result;
        body(&result);
        result.finished = true;
        ssize_t written = write(pipe_ends[1], &result, sizeof result);
        // _exit: no leak check or other exit work of the parent's copy.
        _exit(written == (ssize_t)sizeof result ? 0 : 3);
    }
    close(pipe_ends[1]);
    Outcome received;
    ssize_t got = child > 0 ? read(pipe_ends[0], &received, sizeof received) : -1;
    close(pipe_ends[0]);
    int wait_status = 0;
    if (child > 0) waitpid(child, &wait_status, 0);
    if (child > 0 && got == (ssize_t)sizeof received && WIFEXITED(wait_status) &&
        WEXITSTATUS(wait_status) == 0)
        return received;
    if (child <= 0)
        snprintf(outcome.failure, sizeof outcome.failure, "fork failed");
    else if (WIFSIGNALED(wait_status))
        snprintf(outcome.failure, sizeof outcome.failure, "killed by signal %d",
                 WTERMSIG(wait_status));
    else
        snprintf(outcome.failure, sizeof outcome.failure, "exited with %d",
                 WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1);
    return outcome;
#endif
}

std::vector<std::string> sweep_inputs() {
    std::vector<std::string> files = testing_support::corpus_files();
    const std::string source = TAMRELIN_TEST_SOURCE;
    // The examples hold their texture too; seeds and findings are inputs whatever their name.
    const struct {
        const char* folder;
        bool x_files_only;
    } folders[] = {{"examples", true}, {"fuzz/seeds", false}, {"tests/fixtures/fuzz", false}};
    for (const auto& f : folders) {
        std::error_code ec;
        std::vector<std::string> found;
        for (fs::directory_iterator it(fs::u8path(source + "/" + f.folder), ec), end;
             !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (!it->is_regular_file() || p.extension() == ".md") continue;
            if (f.x_files_only && p.extension() != ".x") continue;
            // A slow input is a matter of time alone: its replay is the test.
            if (p.filename().u8string().find("-timeout-") != std::string::npos) continue;
            found.push_back(p.u8string());
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

std::string input_name(const std::string& path) {
    fs::path p = fs::u8path(path);
    std::string name = p.parent_path().filename().u8string() + "_" + p.filename().u8string();
    for (char& c : name)
        if (!isalnum((unsigned char)c)) c = '_';
    return name;
}

void add_figures(const std::string& kind, const std::string& input,
                 const std::vector<std::pair<std::string, uint64_t>>& counts) {
    // A file per input: the tests run in parallel processes.
    fs::path dir = fs::u8path(std::string(TAMRELIN_TEST_BINARY) + "/reliability/" + kind);
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(dir / (input + ".txt"));
    for (const auto& c : counts) out << c.first << " " << c.second << "\n";
}

}  // namespace reliability
