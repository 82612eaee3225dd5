#include "tests/reliability_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "host/services/testing.h"
#include "tests/test_support.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace reliability {

namespace fs = std::filesystem;

namespace {

// The module's function `name`, looked up through a second open of the loaded
// file (which gives the loader's handle again).
void* loaded_function(const std::string& path, const char* name) {
#ifdef _WIN32
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library) return nullptr;
    void* function = (void*)GetProcAddress(library, name);
    FreeLibrary(library);
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    void* function = dlsym(library, name);
    dlclose(library);
#endif
    return function;
}

}  // namespace

const CountedModule* counted_module() {
    static CountedModule counted;
    static bool tried = false;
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
        counted.reset = (AllocResetFunc)loaded_function(path, ALLOC_RESET_SYMBOL);
        counted.stats = (AllocStatsFunc)loaded_function(path, ALLOC_STATS_SYMBOL);
        if (!counted.reset || !counted.stats) {
            ADD_FAILURE() << path << " lacks its allocation control";
            return nullptr;
        }
        counted.module = module.get();
    }
    return counted.module ? &counted : nullptr;
}

void count_object(const standin::Host& host, Outcome* out) {
    out->objects = host.objects_made_by_last_run;
    out->messages = (int32_t)host.messages.size();
    for (const standin::Message& m : host.messages)
        if (m.text == "file open err") out->open_error = true;
    out->host_problems = (int32_t)standin::recorded_panel(host).problems.size() +
                         (standin::recorded_panel(host).live ? 1 : 0) + (standin::edit_open(host) ? 1 : 0);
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
#elif defined(_WIN32)
    // The module's fopen takes a file number of the runtime both share.
    int32_t n = 0;
    for (int fd = 0; fd < 2048; fd++)
        if (_get_osfhandle(fd) != -1) n++;
    return n;
#else
    return -1;
#endif
}

namespace {

std::map<std::string, RunBody>& run_bodies() {
    static std::map<std::string, RunBody> bodies;
    return bodies;
}

// The body's outcome, or a failure when no file registered the kind.
Outcome make_run(const std::string& kind, const std::vector<std::string>& args) {
    Outcome result;
    auto found = run_bodies().find(kind);
    if (found == run_bodies().end())
        snprintf(result.failure, sizeof result.failure, "no run of kind %s", kind.c_str());
    else
        found->second(args, &result);
    return result;
}

#ifdef _WIN32
std::wstring wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n);
    return out;
}

std::string narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr,
                                nullptr);
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n, nullptr, nullptr);
    return out;
}

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote doubled.
std::wstring command_line_arg(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// A crash in the child ends it at once with the exception's code, rather than
// in a debugger or a dialog.
LONG WINAPI end_on_exception(EXCEPTION_POINTERS* info) {
    TerminateProcess(GetCurrentProcess(), (UINT)info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

}  // namespace

bool register_run(const char* kind, RunBody body) {
    run_bodies()[kind] = body;
    return true;
}

Run counted_import(const std::string& file, uint64_t fail_at, bool refuse_new) {
    return {"counted-import", {file, std::to_string(fail_at), refuse_new ? "refuse-new" : ""}};
}

namespace {

void counted_import_body(const std::vector<std::string>& args, Outcome* out) {
    const CountedModule* counted = counted_module();
    if (!counted || args.size() != 3) {
        snprintf(out->failure, sizeof out->failure, "no counting module or bad arguments");
        return;
    }
    standin::Script script;
    script.file = args[0];
    script.record_trace = false;
    script.refuse_new = args[2] == "refuse-new";
    standin::Host host(script);
    int32_t descriptors = open_descriptor_count();
    counted->reset(std::stoull(args[1]));
    out->status = host.run_command(*counted->module);
    counted->stats(&out->alloc);
    out->open_files = open_descriptor_count() - descriptors;
    count_object(host, out);
}

const bool counted_import_registered = register_run("counted-import", counted_import_body);

}  // namespace

const char child_flag[] = "--reliability-run";

#ifdef _WIN32

// The child's arguments: the inherited pipe's handle, the kind, the body's.
Outcome run_isolated(const Run& run) {
    Outcome outcome;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        snprintf(outcome.failure, sizeof outcome.failure, "pipe failed");
        return outcome;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, &self[0], (DWORD)self.size()));
    std::wstring line = command_line_arg(self) + L" " + wide(child_flag) + L" " +
                        std::to_wstring((uintptr_t)write_end) + L" " + command_line_arg(wide(run.kind));
    for (const std::string& arg : run.args) line += L" " + command_line_arg(wide(arg));
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    fflush(nullptr);
    // Under a heavily loaded wine a start now and then fails with an internal
    // error: that is no outcome of the run, so it is tried again.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 5 && !started; attempt++) {
        if (attempt) Sleep(200 * attempt);
        started = CreateProcessW(self.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &child);
    }
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        snprintf(outcome.failure, sizeof outcome.failure, "CreateProcess failed (%lu)",
                 (unsigned long)GetLastError());
        return outcome;
    }
    Outcome received;
    size_t got = 0;
    DWORD n = 0;
    while (got < sizeof received &&
           ReadFile(read_end, (char*)&received + got, (DWORD)(sizeof received - got), &n, nullptr) &&
           n > 0)
        got += n;
    CloseHandle(read_end);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    if (got == sizeof received && code == 0) return received;
    snprintf(outcome.failure, sizeof outcome.failure, "exited with 0x%lX", (unsigned long)code);
    return outcome;
}

int run_child(int, char**) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_on_exception);
    // The arguments again, as UTF-8 rather than in the ANSI code page.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 4) return 2;
    HANDLE pipe = (HANDLE)(uintptr_t)std::wcstoull(argv[2], nullptr, 10);
    std::vector<std::string> args;
    for (int i = 4; i < argc; i++) args.push_back(narrow(argv[i]));
    Outcome result = make_run(narrow(argv[3]), args);
    LocalFree(argv);
    result.finished = true;
    DWORD written = 0;
    BOOL ok = WriteFile(pipe, &result, sizeof result, &written, nullptr);
    fflush(nullptr);
    _exit(ok && written == sizeof result ? 0 : 3);
}

#else

Outcome run_isolated(const Run& run) {
    Outcome outcome;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        snprintf(outcome.failure, sizeof outcome.failure, "pipe failed");
        return outcome;
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        Outcome result = make_run(run.kind, run.args);
        result.finished = true;
        ssize_t written = write(pipe_ends[1], &result, sizeof result);
        int code = written == (ssize_t)sizeof result ? 0 : 3;
#ifdef TAMRELIN_TEST_COVERAGE
        // The coverage profiles of the program and the module are written at exit.
        exit(code);
#else
        // _exit: no leak check or other exit work of the parent's copy.
        _exit(code);
#endif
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
}

// Children are forked; nothing starts the program again.
int run_child(int, char**) { return 2; }

#endif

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
