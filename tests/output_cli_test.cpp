// tamrelin-host -o, --preview, --json and batches, as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/test_support.h"

#ifndef _WIN32

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

using HostRun = SplitRun;

// Relative names in args are looked up in dir, so the tests can write a file there and name it
// bare.
HostRun run_host(const std::string& args, const TempDir& dir) {
    return run_built_program("tamrelin-host", args, dir.path());
}

// An empty part is found at position 0 of every text, so an expectation left empty would pass
// without checking anything.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A header with nothing after it still makes an object, one without polygons, as the batch test's
// note in reports[0] shows.
const char header_only[] = "xof 0302txt 0032\n";

TEST(HostOutputCli, RefusesWhatItCannotWrite) {
    TempDir dir;
    dir.write("a.x", header_only);
    dir.write("b.x", header_only);
    fs::create_directories(dir.path() / "sub");
    // A second a.x gives two inputs that would share the name out/a.lwo, which the clash case
    // needs.
    dir.write("sub/a.x", header_only);
    // Status 2 goes with arguments refused as given, and 3 with an output place that cannot be
    // written.
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"a.x -o missing/a.lwo", 3, "cannot write missing/a.lwo"},
        {"a.x -o a.obj", 2, "use a .lwo, .gltf or .glb name"},
        {"a.x --preview a.jpg", 2, "the picture is written as .png"},
        {"a.x b.x -o out.lwo", 2, "with several X files, name a folder"},
        {"a.x b.x --preview shot.png", 2, "with several X files, name a folder"},
        {"a.x -o out/ --format obj", 2, "use lwo, gltf or glb"},
        {"a.x --preview-size 0x10 --preview p.png", 2, "--preview-size needs"},
        {"a.x --preview-size 64 --preview p.png", 2, "--preview-size needs"},
        {"a.x -o", 2, "-o needs"},
        {"a.x sub/a.x -o out/", 2, "sub/a.x and a.x would both write out/a.lwo"},
        {"a.x -o b.x/", 3, "cannot write into b.x/"},
    };
    // The cases share one folder, so a file left there by one of them shows in the listing below.
    for (const Case& c : cases) {
        HostRun run = run_host(c.args, dir);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_TRUE(has(run.err, c.says)) << c.args << "\n" << run.err;
    }
    // sub/a.x exists but is not expected here, so the listing covers the top level only.
    EXPECT_EQ(testing_support::names_in(dir.path()), (std::vector<std::string>{"a.x", "b.x", "sub"}))
        << "nothing written, no temporaries";
}

TEST(HostOutputCli, WritesEachFormatByExtension) {
    TempDir dir;
    dir.write("a.x", header_only);
    for (const char* out : {"a.lwo", "a.gltf", "a.glb"}) {
        HostRun run = run_host(std::string("a.x -o ") + out + " --preview a.png", dir);
        EXPECT_EQ(run.status, 0) << out << "\n" << run.err;
        EXPECT_TRUE(fs::is_regular_file(dir.path() / out)) << out;
        EXPECT_TRUE(has(run.out, "object ")) << "the summary still goes to standard output";
    }
    // An LWO file opens with FORM and a four-byte size, so its type sits at offset 8; a PNG's
    // first byte is 0x89, so its letters start at 1.
    EXPECT_EQ(read_file((dir.path() / "a.lwo").string()).substr(8, 4), "LWO2");
    EXPECT_EQ(read_file((dir.path() / "a.glb").string()).substr(0, 4), "glTF");
    EXPECT_EQ(read_file((dir.path() / "a.png").string()).substr(1, 3), "PNG");
}

// A batch goes on past a file that makes nothing, says how each went, and
// exits with the worst result; --json gives one object per line.
TEST(HostOutputCli, BatchIntoFoldersWithJson) {
    TempDir dir;
    dir.write("one.x", header_only);
    dir.write("two.txt", header_only);
    dir.write("three.x", header_only);
    HostRun run = run_host("one.x two.txt missing.x three.x -o objects/ --format glb "
                           "--preview shots/ --preview-size 32x24 --json",
                           dir);
    // The last input, three.x, succeeds, so a status taken from the last file alone would be 0,
    // not 1.
    EXPECT_EQ(run.status, 1) << run.err;
    for (const char* line : {"[1/4] one.x: made", "[2/4] two.txt: no object",
                             "[3/4] missing.x: no object", "[4/4] three.x: made"})
        EXPECT_TRUE(has(run.err, line)) << line << "\n" << run.err;
    EXPECT_TRUE(has(run.err, "warning: Mismatch .Ext"));
    EXPECT_TRUE(has(run.err, "error: file open err"));
    for (const char* f : {"objects/one.glb", "objects/three.glb", "shots/one.png", "shots/three.png"})
        EXPECT_TRUE(fs::is_regular_file(dir.path() / f)) << f;
    EXPECT_FALSE(fs::exists(dir.path() / "objects" / "two.glb"));

    std::istringstream lines(run.out);
    std::vector<nlohmann::json> reports;
    // parse throws on a line that is not JSON, so progress text straying onto standard output
    // fails the test.
    for (std::string line; std::getline(lines, line);) reports.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(reports.size(), 4u) << run.out;
    EXPECT_EQ(reports[0]["file"], "one.x");
    EXPECT_EQ(reports[0]["object_made"], true);
    // A braced list of plain strings becomes a JSON array, so order counts: the object first, then
    // the picture.
    EXPECT_EQ(reports[0]["outputs"], (nlohmann::json{"objects/one.glb", "shots/one.png"}));
    EXPECT_TRUE(reports[0]["object"].contains("points"));
    EXPECT_EQ(reports[0]["notes"], (nlohmann::json{"the object has no polygons to draw"}));
    EXPECT_EQ(reports[1]["object_made"], false);
    EXPECT_EQ(reports[1]["messages"][0]["text"], "Mismatch .Ext");
    EXPECT_EQ(reports[2]["problem"], "cannot open missing.x: No such file or directory");
    EXPECT_EQ(reports[2]["messages"][0]["kind"], "error");
    // contains leaves the report unchanged, whereas operator[] on a non-const object would insert
    // a null for a missing key.
    EXPECT_FALSE(reports[2].contains("object"));
}

}  // namespace
#endif
