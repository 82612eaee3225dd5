/*
 * Sets up what the tests run against and judges the built programs. Temporary files and folders
 * take their paths from unique_name and, like the code page setting, are undone by destructors, so
 * each lasts as long as its object. The module is loaded on first use and shared by the whole
 * process; run_import drives a host against it. Off Windows, expect_command judges what
 * run_built_program returns, which in turn builds a shell line for run_program and catches
 * standard error in a TempFile. compress stands apart and builds compressed input in memory.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <zlib.h>

#ifdef _WIN32
#include <mbctype.h>
#else
#include <sys/wait.h>
#endif

#include "files/files.h"

namespace testing_support {

namespace fs = std::filesystem;

// The setting belongs to the whole process, so objects that overlap must end in reverse order for
// the first value to come back.
CodePage932::CodePage932() {
#ifdef _WIN32
    previous_ = _getmbcp();
    _setmbcp(932);
#else
    const char* old = std::getenv("TAMRELIN_CODEPAGE");
    // had_ keeps an unset variable apart from an empty one, so the destructor knows whether to set
    // it again or remove it. The value is copied because setenv may invalidate what getenv
    // returned.
    had_ = old != nullptr;
    if (had_) previous_ = old;
    setenv("TAMRELIN_CODEPAGE", "932", 1);
#endif
}

CodePage932::~CodePage932() {
#ifdef _WIN32
    _setmbcp(previous_);
#else
    if (had_)
        setenv("TAMRELIN_CODEPAGE", previous_.c_str(), 1);
    else
        unsetenv("TAMRELIN_CODEPAGE");
#endif
}

namespace {
std::string unique_name(const std::string& suffix) {
    // Null when no test is running, as in SetUpTestSuite; the base name is then "tamrelin".
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string base = info ? std::string(info->name()) : std::string("tamrelin");
    // A parameterised test's name holds a slash, which would split the path: "Reads/0" becomes
    // "Reads_0". The cast keeps negative chars out of isalnum, where they are undefined.
    for (char& c : base)
        if (!isalnum((unsigned char)c)) c = '_';
    // The process id keeps suites that run at once (other trees, other
    // checkouts on the machine) out of each other's files.
    return "tamrelin_" + base + "_" + tool_files::unique_suffix() + suffix;
}
}  // namespace

TempFile::TempFile(const std::string& bytes, const std::string& suffix) {
    path_ = (fs::temp_directory_path() / unique_name(suffix)).u8string();
    // The stream closes as the constructor ends, so the bytes are on disk before the test uses the
    // path.
    std::ofstream out(fs::u8path(path_), std::ios::binary);
    out << bytes;
}

TempFile::~TempFile() {
    // The error_code overload keeps a file that is already gone or still held from throwing out of
    // a destructor.
    std::error_code ec;
    fs::remove(fs::u8path(path_), ec);
}

TempDir::TempDir() {
    path_ = fs::temp_directory_path() / unique_name("");
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    fs::path p = path_ / fs::u8path(name);
    // Lets name hold folders: "a/b.x" makes "a" first.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p.u8string();
}

// TAMRELIN_TEST_MODULE in the environment runs the suite against another
// build of the module, such as the one a release archive holds.
std::string module_path() {
    const char* other = std::getenv("TAMRELIN_TEST_MODULE");
    return other && *other ? other : TAMRELIN_TEST_MODULE;
}

standin::Module& module_under_test() {
    static std::unique_ptr<standin::Module> module;
    if (!module) {
        std::string error;
        module = standin::Module::load(module_path(), &error);
        if (!module) {
            // The caller gets a reference, so there is no way to hand back a failed load; the
            // whole run ends here.
            fprintf(stderr, "cannot load the module under test: %s\n", error.c_str());
            abort();
        }
    }
    return *module;
}

int32_t run_import(standin::Host& host, const std::string& x_file) {
    host.script.file = x_file;
    return host.run_command(module_under_test());
}

std::string corpus_dir() {
    std::error_code ec;
    return fs::is_directory(fs::u8path(TAMRELIN_TEST_CORPUS), ec) ? TAMRELIN_TEST_CORPUS : "";
}

std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    std::string dir = corpus_dir();
    if (dir.empty()) return files;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::u8path(dir)))
        if (e.is_regular_file() && e.path().extension() == ".x") files.push_back(e.path().u8string());
    // Directory iteration has no set order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#ifndef _WIN32
ProgramRun run_program(const std::string& command_line) {
    ProgramRun run;
    FILE* pipe = popen(command_line.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
    int raw = pclose(pipe);
    // pclose gives a wait status, not an exit code: an exit with 3 arrives as 768 on Linux and is
    // unpacked to 3.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

ProgramRun run_tamrelin_host(const std::string& args) {
    return run_program(std::string(TAMRELIN_TEST_BINARY) + "/tamrelin-host " + args + " 2>&1");
}

SplitRun run_built_program(const std::string& program, const std::string& args,
                           const fs::path& dir, const std::string& wrapper) {
    TempFile err("", ".stderr");
    // The redirection covers the program alone, and a failed cd skips it, leaving err empty.
    // wrapper is pasted in unquoted and must end in a space.
    ProgramRun program_run = run_program("cd '" + dir.string() + "' && " + wrapper + "'" + TAMRELIN_TEST_BINARY +
                                         "/" + program + "' " + args + " 2>'" + err.path() + "'");
    SplitRun run;
    run.status = program_run.status;
    run.out = program_run.output;
    run.err = read_file(err.path());
    return run;
}

void expect_command(const std::string& program, const fs::path& dir, const CommandCase& c) {
    SplitRun run = run_built_program(program, c.args, dir);
    std::string both = run.out + run.err;
    std::string context = program + " " + c.args + "\n--- stdout:\n" + run.out + "--- stderr:\n" + run.err;
    EXPECT_EQ(run.status, c.status) << context;
    for (const std::string& text : c.says)
        EXPECT_NE(both.find(text), std::string::npos) << "should say: " << text << "\n" << context;
    for (const std::string& text : c.never_says)
        EXPECT_EQ(both.find(text), std::string::npos) << "should not say: " << text << "\n" << context;
    for (const std::string& path : c.made)
        EXPECT_TRUE(fs::exists(dir / path)) << "should exist: " << path << "\n" << context;
    for (const std::string& path : c.not_made)
        EXPECT_FALSE(fs::exists(dir / path)) << "should not exist: " << path << "\n" << context;
}
#endif

// The compressed form: MSZIP blocks of at most `block` bytes, each allowed to
// refer back into the ones before it.
std::string compress(const std::string& plain, size_t block) {
    std::string out = plain.substr(0, 16);
    out.replace(8, 4, plain.compare(8, 3, "txt") == 0 ? "tzip" : "bzip");
    auto put16 = [&](size_t v) {
        out.push_back(char(v & 0xff));
        out.push_back(char((v >> 8) & 0xff));
    };
    // The total counts the 16 header bytes too, low byte first: 40016 is written as 50 9C 00 00.
    uint32_t total = uint32_t(plain.size());
    for (int i = 0; i < 4; ++i) out.push_back(char((total >> (8 * i)) & 0xff));
    for (size_t at = 16; at < plain.size(); at += block) {
        size_t n = std::min(block, plain.size() - at);
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // Deflate reaches back at most 32768 bytes, and the header is never part of the history.
        // With 40016 bytes and a block of 32768, the first block starts at 16 with no history; the
        // second starts at 32784, holds 7232 bytes and has 32768 behind it.
        size_t history = std::min<size_t>(at - 16, 32768);
        if (history)
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(plain.data() + at - history),
                                 uInt(history));
        // Room for the worst case, so that one deflate call with Z_FINISH can end the stream.
        std::vector<unsigned char> buf(deflateBound(&z, uLong(n)) + 16);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data() + at));
        z.avail_in = uInt(n);
        z.next_out = buf.data();
        z.avail_out = uInt(buf.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        size_t used = buf.size() - z.avail_out;
        deflateEnd(&z);
        put16(n);
        // The stored size includes the two bytes of "CK": 100 deflated bytes are recorded as 102.
        // Both sizes have 16 bits, so block must stay below 65536.
        put16(used + 2);
        out += "CK";
        out.append(reinterpret_cast<const char*>(buf.data()), used);
    }
    return out;
}

}  // namespace testing_support
