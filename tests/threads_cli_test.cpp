// The tools on one thread and on several: the same bytes; and a batch that
// goes on when no thread can start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/writers/prepare.h"
#include "tests/test_support.h"

#ifndef _WIN32

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;

// A sheet of rows x rows points (in a layout only the tidy step reads), bent so that its corners' normals differ,
// quads in two materials, with UVs and colours.
std::string bent_sheet(int rows) {
    const int points = rows * rows, quads = (rows - 1) * (rows - 1);
    std::string t = "xof 0302txt 0032\nMesh sheet {\n " + std::to_string(points) + ";\n";
    char line[128];
    auto end = [](int i, int n) { return i + 1 < n ? ",\n" : ";\n"; };
    for (int i = 0; i < points; i++) {
        int r = i / rows, c = i % rows;
        snprintf(line, sizeof line, " %.4f;%.4f;%.4f;%s", c * 0.01, r * 0.01,
                 std::fabs(c - rows / 2) < 3 ? 1.0 : std::sin(r * 0.05) * 0.2, end(i, points));
        t += line;
    }
    t += " " + std::to_string(quads) + ";\n";
    for (int r = 0, f = 0; r + 1 < rows; r++)
        for (int c = 0; c + 1 < rows; c++, f++) {
            int a = r * rows + c;
            snprintf(line, sizeof line, " 4;%d,%d,%d,%d;%s", a, a + 1, a + rows + 1, a + rows, end(f, quads));
            t += line;
        }
    t += " MeshMaterialList { 2; " + std::to_string(quads) + ";\n";
    for (int f = 0; f < quads; f++) t += std::string(f % 5 ? " 0" : " 1") + end(f, quads);
    t += "  Material { 1;1;1;1;; 32; 0;0;0;; 0;0;0;; }\n  Material { 1;0;0;0.5;; 8; 0;0;0;; 0;0;0;; }\n }\n";
    t += " MeshTextureCoords { " + std::to_string(points) + ";\n";
    for (int i = 0; i < points; i++) {
        snprintf(line, sizeof line, " %.4f;%.4f;%s", (i % rows) / double(rows), (i / rows) / double(rows),
                 end(i, points));
        t += line;
    }
    t += " }\n MeshVertexColors { " + std::to_string(points) + ";\n";
    for (int i = 0; i < points; i++) {
        snprintf(line, sizeof line, " %d;%.3f;0.5;%.3f;1;;%s", i, (i % 256) / 255.0, (i % 7) / 7.0, end(i, points));
        t += line;
    }
    return t + " }\n}\n";
}

const std::string TRIANGLE = "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";

std::string tool(const char* name) { return std::string(TAMRELIN_TEST_BINARY) + "/" + name; }
std::string shell_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class ThreadsCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        sheet_ = dir_->write("sheet.x", bent_sheet(ROWS));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static constexpr int ROWS = 370;  // a little over two ranges of points
    static TempDir* dir_;
    static std::string sheet_;
};
TempDir* ThreadsCli::dir_ = nullptr;
std::string ThreadsCli::sheet_;

// Every output of the sheet, made on one thread and on several (more than
// the machine may have), holds the same bytes.
TEST_F(ThreadsCli, OneThreadAndSeveralWriteTheSameBytes) {
    const size_t points = ROWS * ROWS, polygons = (ROWS - 1) * (ROWS - 1);
    ASSERT_GT(parallel::range_count(points, standin::RANGE_FEWEST), 1u);
    ASSERT_GT(parallel::range_count(polygons, standin::RANGE_FEWEST), 1u);
    const struct {
        const char* program;
        const char* out;
    } cases[] = {{"tamrelin-host --tidy", "out.glb"}, {"tamrelin-host --tidy", "out.lwo"},
                 {"tamrelin-tidy", "out.x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " -o " + c.out);
        std::string alone;
        for (const char* threads : {"1", "5"}) {
            fs::path out = dir_->path() / threads / c.out;
            fs::create_directories(out.parent_path());
            testing_support::ProgramRun run = run_program(tool(c.program) + " " + shell_quoted(sheet_) + " -o " +
                                                          shell_quoted(out) + " --threads " + threads + " 2>&1");
            ASSERT_EQ(run.status, 0) << run.output;
            std::string bytes = read_file(out.string());
            ASSERT_GT(bytes.size(), 1000000u);
            if (alone.empty())
                alone = bytes;
            else
                EXPECT_TRUE(bytes == alone) << threads << " threads";
        }
    }
}

// A batch works on two files at once (the converter converts two, the host
// tidies the next file while it imports this one): what it tells of each
// (notes, progress line, JSON record or summary) comes in the order the
// files were given, though the big first file ends after the small ones,
// and the outputs are those of one file after another.
TEST_F(ThreadsCli, ABatchTellsItsFilesInTheirOrder) {
    const std::string textured = dir_->write(
        "textured.x", "xof 0302txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
                      " MeshMaterialList { 1; 1; 0; Material { 1;1;1;1;; 1; 0;0;0;; 0;0;0;;\n"
                      "  TextureFilename { \"gone.png\"; } } } }\n");
    const std::string broken = dir_->write("broken.x", "xof 0303txt 0032\nMesh { 3; 0;0;0;; }\n");
    const std::string small = dir_->write("small.x", TRIANGLE);
    const std::string inputs = shell_quoted(sheet_) + " " + shell_quoted(textured) + " " + shell_quoted(broken) +
                               " " + shell_quoted(small);
    for (const char* program : {"tamrelin-convert", "tamrelin-host --tidy"}) {
        std::string alone, first[2];  // the outputs, and what is told in text and as JSON
        for (const char* options : {"--threads 1", "--threads 4 --json", "--threads 4", "--threads 1 --json"}) {
            SCOPED_TRACE(std::string(program) + " " + options);
            const fs::path out = dir_->path() / "batch" / program / (std::string(options) + "/");
            testing_support::ProgramRun run = run_program(tool(program) + " " + inputs + " -o " + shell_quoted(out) +
                                                          " --format glb " + options + " 2>&1");
            EXPECT_EQ(run.status, 1) << run.output;
            // The folders differ by the options alone.
            std::string told = run.output;
            for (size_t at; (at = told.find(out.string())) != std::string::npos;)
                told.replace(at, out.string().size(), "OUT/");
            const bool json = std::string(options).find("--json") != std::string::npos;
            const std::string outputs =
                read_file((out / "sheet.glb").string()) + read_file((out / "small.glb").string());
            if (alone.empty()) alone = outputs;
            EXPECT_TRUE(outputs == alone);
            std::string& same = first[json];
            if (same.empty()) {
                same = told;
                const size_t a = told.find("sheet.x"), b = told.find("gone.png"), c = told.find("broken.x"),
                             d = told.find("small.x");
                EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos) << told;
            } else {
                EXPECT_EQ(told, same);
            }
        }
    }
}

// Each thread asks for a stack as large as the stack limit, which the limit
// on the address space refuses: the pool's work, and the face count beside
// the import, are done on the one thread, and the batch goes on.
TEST_F(ThreadsCli, ABatchConvertsEveryInputWhenNoThreadCanStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
#endif
    const std::string limits = "ulimit -s 1000000000 && ulimit -v 4000000";
    if (run_program(limits + " && echo limited").output != "limited\n")
        GTEST_SKIP() << "the shell cannot set the limits";
    std::string small = dir_->write("small.x", TRIANGLE);
    fs::path folder = dir_->path() / "limited";
    testing_support::ProgramRun run =
        run_program(limits + " && exec " + tool("tamrelin-host --tidy") + " " + shell_quoted(sheet_) + " " + shell_quoted(small) +
                    " -o " + shell_quoted(folder / "") + " --format glb 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("2 imported, 0 without an object, 0 not written"), std::string::npos)
        << run.output;
    fs::path normal = dir_->path() / "normal.glb";
    ASSERT_EQ(run_program(tool("tamrelin-host --tidy") + " " + shell_quoted(sheet_) + " -o " + shell_quoted(normal) + " 2>&1").status, 0);
    EXPECT_TRUE(read_file((folder / "sheet.glb").string()) == read_file(normal.string()));
    EXPECT_TRUE(fs::exists(folder / "small.glb"));

    run = run_program(limits + " && exec " + tool("tamrelin-tidy") + " " + shell_quoted(sheet_) + " " + shell_quoted(small) +
                      " -o " + shell_quoted(dir_->path() / "tidied" / "") + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("2 converted, 0 failed"), std::string::npos) << run.output;

    run = run_program(limits + " && exec " + tool("tamrelin-convert") + " " + shell_quoted(sheet_) + " " +
                      shell_quoted(small) + " -o " + shell_quoted(dir_->path() / "converted" / "") + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("2 converted, 0 not read, 0 not written"), std::string::npos) << run.output;
}

}  // namespace

#endif
