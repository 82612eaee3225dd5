// tamrelin-tidy as a user runs it: outputs, batches, failures and exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/test_support.h"
#include "tidy/tidy.h"
#include "tamrelin_version.h"

#ifndef _WIN32

#include <unistd.h>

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
        {"", 2, "no input given"},
        {shell_quoted(a) + " -o", 2, "-o needs a path"},
        {"--frobnicate " + shell_quoted(a) + " -o x.x", 2, "unknown option"},
        {shell_quoted(a) + " -o x.x -o y.x", 2, "-o given twice"},
        {shell_quoted(a) + " --images-dir", 2, "--images-dir needs a folder"},
        {shell_quoted(a) + " --threads 0", 2, "--threads needs a number from 1 to 1024"},
        {shell_quoted(a) + " --threads", 2, "--threads needs a number from 1 to 1024"},
        {shell_quoted(a) + " " + shell_quoted(b) + " -o " + shell_quoted(dir.path() / "one.x"), 2, "-o DIR/"},
        {shell_quoted(dir.path() / "empty") + " -o " + shell_quoted(dir.path() / "out" / ""), 1, "no .x files"},
    };
    for (const auto& c : cases) {
        testing_support::ProgramRun run = run_tidy(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}

// What comes of each command line, in a folder as a user has it.
TEST(TidyCli, EveryOutputFormOfTheCommandLine) {
    TempDir dir;
    dir.write("a.x", TRIANGLE);
    dir.write("away.x", "xof 0302txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
                        " MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;;\n"
                        " TextureFilename { \"C:\\art\\away.bmp\"; } } } }\n");
    dir.write("away.bmp", "b");
    dir.write("one/s.x", TRIANGLE);
    dir.write("two/s.x", TRIANGLE);
    dir.write("three/s.x", TRIANGLE);
    fs::create_directories(dir.path() / "empty");
    const testing_support::CommandCase cases[] = {
        // One input and no -o, as when a file is dropped on the program.
        {"a.x", 0, {"a.x -> a-tidy.x: text 0303"}, {"a-tidy.x"}},
        {"one/s.x two/s.x", 0, {"one/s.x -> one/s-tidy.x", "two/s.x -> two/s-tidy.x"}, {"one/s-tidy.x"}},
        {"a.x -o a.glb", 2, {"-o a.glb: the output is X text; name it .x"}, {}, {"a.glb"}},
        {"a.x -o -", 0, {"xof 0302txt", "a.x -> standard output"}},
        {"a.x one/s.x -o -", 2, {"several inputs need -o DIR/"}},
        {"empty -o x.x", 1, {"no .x files in empty"}, {}, {"x.x"}, {"several", "usage"}},
        {"empty", 1, {"no .x files in empty"}},
        {"three", 2, {"three is a folder: name an output folder with -o DIR/"}, {}, {"three/s-tidy.x"}},
        {"one/s.x two/s.x -o out/", 2, {"two/s.x and one/s.x would both write out/s.x"}, {}, {"out"}},
        {"a.x -o /proc/x.x", 1, {"a.x: error: cannot write /proc/x.x: "}, {}, {}, {".tmp", "tidy-"}},
        // Standard input, read as a file.
        {"- -o - < a.x", 0, {"xof 0302txt", "- -> standard output"}},
        {"- -o s.x < a.x", 0, {"- -> s.x: text 0303"}, {"s.x"}},
        // Its texture names resolve in the current folder, as a file's there would.
        {"- -o t.x < away.x", 0, {"- -> t.x: ", "texture names rewritten: C:\\art\\away.bmp as away.bmp"}, {"t.x"}},
        {"- < a.x", 2, {"- (standard input) has no name to name its output by"}, {}, {"--tidy.x"}},
        {"- -o out/ < a.x", 2, {"- (standard input) has no name"}, {}, {"out"}},
        {"a.x -o x.x -o y.x", 2, {"-o given twice"}, {}, {"x.x", "y.x"}},
        {"a.x --images-dir . --images-dir one -o x.x", 2, {"--images-dir given twice"}, {}, {"x.x"}},
        {"a.x --threads 1 --threads 2 -o x.x", 2, {"--threads given twice"}, {}, {"x.x"}},
        // An option's one value, then the inputs: the inputs are not the option's.
        {"--threads 1 a.x -o x.x", 0, {"a.x -> x.x"}, {"x.x"}},
        {"--images-dir . -o x.x a.x", 0, {"a.x -> x.x"}, {"x.x"}},
        {"missing.x -o m.x", 1, {"missing.x: error: cannot open missing.x: No such file or directory"}, {}, {"m.x"}},
    };
    for (const auto& c : cases) testing_support::expect_command("tamrelin-tidy", dir.path(), c);
}

// -o - gives the tidied text alone on standard output, byte for byte.
TEST(TidyCli, StandardOutputHoldsOnlyTheText) {
    TempDir dir;
    dir.write("a.x", TRIANGLE);
    testing_support::SplitRun run = testing_support::run_built_program("tamrelin-tidy", "a.x -o -", dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    std::string expected;
    ASSERT_TRUE(tidy_x(TRIANGLE, &expected, nullptr, nullptr));
    EXPECT_EQ(run.out, expected);
    EXPECT_NE(run.err.find("a.x -> standard output: "), std::string::npos) << run.err;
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

// A folder that cannot be listed says why and fails; the other inputs go on.
// Run by another user than root, for whom no folder is closed.
TEST(TidyCli, AFolderThatCannotBeListedSaysWhy) {
    std::string as_other_user;
    if (geteuid() == 0) {
        if (testing_support::run_program("command -v setpriv >/dev/null && echo yes").output != "yes\n")
            GTEST_SKIP() << "root, and no setpriv to run as another user";
        as_other_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    TempDir dir;
    dir.write("open/a.x", TRIANGLE);
    fs::create_directories(dir.path() / "locked");
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir.path() / "locked", fs::perms::none);
    testing_support::ProgramRun run = testing_support::run_program(
        "cd " + shell_quoted(dir.path()) + " && " + as_other_user + TAMRELIN_TEST_BINARY +
        "/tamrelin-tidy locked open -o out/ 2>&1");
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("tamrelin-tidy: cannot list locked: Permission denied"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("no .x files"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "a.x")) << run.output;
}

}  // namespace
#endif
