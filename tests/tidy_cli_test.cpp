// tamrelin-tidy as a user runs it: outputs, batches, failures and exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/test_support.h"
#include "tidy/tidy.h"
#include "tamrelin_version.h"

#ifndef _WIN32

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

const std::string TRIANGLE =
    "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";

testing_support::ProgramRun run_tidy(const std::string& args) {
    return testing_support::run_program(std::string(TAMRELIN_TEST_BINARY) + "/tamrelin-tidy " + args +
                                        " 2>&1");
}

std::string shell_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(TidyCli, UsageErrorsAndHelp) {
    TempDir dir;
    std::string a = dir.write("a.x", TRIANGLE), b = dir.write("b.x", TRIANGLE);
    fs::create_directories(dir.path() / "empty");
    const struct {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"--help", 0, "usage: tamrelin-tidy"},
        {"--version", 0, "tamrelin-tidy " TAMRELIN_VERSION "\n"},
        {"", 2, "usage:"},
        {shell_quoted(a), 2, "usage:"},
        {shell_quoted(a) + " -o", 2, "-o needs a path"},
        {"--frobnicate " + shell_quoted(a) + " -o x.x", 2, "unknown option"},
        {shell_quoted(a) + " " + shell_quoted(b) + " -o " + shell_quoted(dir.path() / "one.x"), 2, "-o DIR/"},
        {shell_quoted(dir.path() / "empty") + " -o " + shell_quoted(dir.path() / "out" / ""), 1, "no .x files"},
    };
    for (const auto& c : cases) {
        testing_support::ProgramRun run = run_tidy(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}

TEST(TidyCli, OneFileIsWrittenWithALineOfWhatWasDone) {
    TempDir dir;
    std::string in = dir.write("in.x", TRIANGLE);
    fs::path out = dir.path() / "out.x";
    testing_support::ProgramRun run = run_tidy(shell_quoted(in) + " -o " + shell_quoted(out));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("1 mesh, 3 vertices, 1 face, 1 material, default material added"),
              std::string::npos)
        << run.output;
    std::string expected;
    ASSERT_TRUE(tidy_x(TRIANGLE, &expected, nullptr, nullptr));
    EXPECT_EQ(testing_support::read_file(out.string()), expected);
}

TEST(TidyCli, BatchIntoAFolderWritesWhatItCanAndNothingElse) {
    TempDir dir;
    dir.write("in/good.x", TRIANGLE);
    dir.write("in/bad.x", "xof 0302txt 0032\nMesh { 3; 0;0;0;\n");
    dir.write("in/notes.txt", "not an X file");
    fs::path out = dir.path() / "made" / "";
    testing_support::ProgramRun run = run_tidy(shell_quoted(dir.path() / "in") + " -o " + shell_quoted(out));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("bad.x: error: line 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("good.x -> "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 converted, 1 failed"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(out / "good.x"));
    EXPECT_FALSE(fs::exists(out / "notes.txt"));
    // A failure leaves neither the output nor its temporary file behind.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(out)) entries += e.path().filename() != "good.x";
    EXPECT_EQ(entries, 0u);
}

TEST(TidyCli, FailureKeepsAnEarlierOutputIntact) {
    TempDir dir;
    std::string bad = dir.write("bad.x", "xof 0302bin 0032\x07\x00");
    std::string out = dir.write("out.x", "earlier");
    testing_support::ProgramRun run = run_tidy(shell_quoted(bad) + " -o " + shell_quoted(out));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(testing_support::read_file(out), "earlier");
}

}  // namespace
#endif
