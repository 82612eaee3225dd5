// Shared pieces of the test suite: temporary files, the module under test, the corpus.
#ifndef TAMRELIN_TEST_SUPPORT_H
#define TAMRELIN_TEST_SUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

#include "host/services/standin_host.h"
#include "parallel/parallel.h"

namespace testing_support {

// A file written byte for byte (binary mode) and removed at the end of the test.
class TempFile {
public:
    explicit TempFile(const std::string& bytes, const std::string& suffix = ".x");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A fresh empty folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// An X file's compressed form: MSZIP blocks of at most `block` bytes of
// `plain` (past its header), each allowed to refer back into the ones before.
std::string compress(const std::string& plain, size_t block);

// The built module (tamrelin.so, or tamrelin.p under wine), loaded once.
standin::Module& module_under_test();
std::string module_path();

// Runs one command with the requester answering `x_file`.
int32_t run_import(standin::Host& host, const std::string& x_file);

// The folder of real X files; empty when it is not there.
std::string corpus_dir();
std::vector<std::string> corpus_files();  // every *.x in it, sorted
std::string read_file(const std::string& path);
// The names of what a folder holds, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Code page 932 for the module's multibyte searches while it lives. "\x83\x7C"
// is one Shift-JIS character whose trail byte is the byte of '|': under 932
// the searches step over it; elsewhere it is a '|'.
class CodePage932 {
public:
    CodePage932();
    ~CodePage932();
    CodePage932(const CodePage932&) = delete;
    CodePage932& operator=(const CodePage932&) = delete;

private:
#ifdef _WIN32
    int previous_ = 0;
#else
    bool had_ = false;
    std::string previous_;
#endif
};

// The pool spreads work over `n` threads (0: as many as the CPUs) while this lives.
struct Threads {
    explicit Threads(unsigned n) { parallel::set_most_threads(n); }
    ~Threads() { parallel::set_most_threads(0); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
};

#ifndef _WIN32
// Runs a shell command line; gives its exit status (-1 when it did not exit)
// and what it wrote to standard output.
struct ProgramRun {
    int status = -1;
    std::string output;
};
ProgramRun run_program(const std::string& command_line);
// tamrelin-host with these arguments, standard error joined to the output.
ProgramRun run_tamrelin_host(const std::string& args);

// One of the built programs ("tamrelin-host", "tamrelin-tidy") run in `dir`
// with these arguments (a shell line), its two outputs apart; `wrapper`
// goes before the program ("timeout 3 ").
struct SplitRun {
    int status = -1;
    std::string out, err;
};
SplitRun run_built_program(const std::string& program, const std::string& args,
                           const std::filesystem::path& dir, const std::string& wrapper = "");

// A command line as a user types it in a folder, and what must come of it.
struct CommandCase {
    std::string args;
    int status;
    std::vector<std::string> says;        // in standard output or error
    std::vector<std::string> made = {};   // paths in the folder that must exist afterwards
    std::vector<std::string> not_made = {};
    std::vector<std::string> never_says = {};
};
// Runs the case in `dir` and reports every way it differs.
void expect_command(const std::string& program, const std::filesystem::path& dir,
                    const CommandCase& c);
#endif

}  // namespace testing_support

#endif
