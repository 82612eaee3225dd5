// tamrelin-host as a user runs it: its exit statuses and what it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/builder_fixtures.h"
#include "tests/test_support.h"
#include "tamrelin_version.h"

#ifndef _WIN32

namespace {

using testing_support::TempFile;

using testing_support::run_tamrelin_host;
using testing_support::CommandCase;
using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(HostCli, ExitStatusSaysWhetherAnObjectWasMade) {
    TempFile header_only("xof 0302txt 0032\n");
    TempFile wrong_name("xof 0302txt 0032\n", ".txt");
    struct Case {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"'" + header_only.path() + "'", 0, "object"},
        {"'" + wrong_name.path() + "'", 1, "warning: Mismatch .Ext"},
        {"/nonexistent/dir/file.x", 1, "error: file open err"},
        {"", 2, "no X file given"},
        {"--frobnicate a.x", 2, "unknown option"},
        {"--module /nonexistent/tamrelin.so a.x", 2, "cannot load"},
        {"--module '" + header_only.path() + "' a.x", 2, "cannot load"},
        {"--help", 0, "usage: tamrelin-host"},
        {"--version", 0, "tamrelin-host " TAMRELIN_VERSION "\n"},
    };
    for (const Case& c : cases) {
        testing_support::ProgramRun run = run_tamrelin_host(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}


// Small inputs of every kind a user meets: one the module reads whole, one in
// a text version only the tidy step reads, one that is broken for both, one
// with a name the module refuses, and folders, one of them named like a file.
const char GOOD[] =
    "xof 0302txt 0032\n"
    "Mesh {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n"
    " MeshMaterialList {\n  1;\n  1;\n  0;;\n  Material {\n   0.85;0.15;0.1;1.0;;\n   5.0;\n"
    "   0.0;0.0;0.0;;\n   0.0;0.0;0.0;;\n  }\n }\n}\n";
const char TEXT_0303[] = "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";
const char BROKEN[] = "xof 0302txt 0032\nMesh { 3; 0;0;0;\n";

// GOOD with a texture that is nowhere.
const char MISSING_TEXTURE[] =
    "xof 0302txt 0032\n"
    "Mesh {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n"
    " MeshMaterialList {\n  1;\n  1;\n  0;;\n  Material {\n   0.85;0.15;0.1;1.0;;\n   5.0;\n"
    "   0.0;0.0;0.0;;\n   0.0;0.0;0.0;;\n   TextureFilename {\n    \"screen.bmp\";\n   }\n  }\n }\n"
    " MeshTextureCoords {\n  3;\n  0.0;0.0;,\n  1.0;0.0;,\n  0.0;1.0;;\n }\n}\n";

// GOOD with a texture named by a path of the exporter's machine, whose file
// lies beside it.
const char AWAY_TEXTURE[] =
    "xof 0302txt 0032\n"
    "Mesh {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n"
    " MeshMaterialList {\n  1;\n  1;\n  0;;\n  Material {\n   0.85;0.15;0.1;1.0;;\n   5.0;\n"
    "   0.0;0.0;0.0;;\n   0.0;0.0;0.0;;\n   TextureFilename {\n    \"C:\\art\\away.bmp\";\n   }\n  }\n }\n"
    " MeshTextureCoords {\n  3;\n  0.0;0.0;,\n  1.0;0.0;,\n  0.0;1.0;;\n }\n}\n";

void write_inputs(const TempDir& dir) {
    dir.write("good.x", GOOD);
    dir.write("textured.x", MISSING_TEXTURE);
    dir.write("away.x", AWAY_TEXTURE);
    dir.write("away.bmp", bmp_bytes(2, 2));
    dir.write("more/good.x", GOOD);
    dir.write("v0303.x", TEXT_0303);
    dir.write("broken.x", BROKEN);
    dir.write("notes.txt", GOOD);
    fs::create_directories(dir.path() / "dir.x");
}

TEST(HostCli, EveryInputAndOptionMixSaysWhatHappened) {
    TempDir dir;
    write_inputs(dir);
    const CommandCase cases[] = {
        // No input crashes the host; each says what it is and why nothing came of it.
        {"dir.x", 1, {"no object: dir.x is a folder, not an X file"}},
        {"--tidy dir.x", 1, {"dir.x is a folder"}, {}, {}, {"terminate", "Aborted"}},
        {"missing.x", 1, {"error: file open err", "cannot open missing.x: No such file or directory"}},
        {"v0303.x", 1, {"warning: unsupported file ver", "no object: the reader stopped with -9"}},
        {"notes.txt", 1, {"warning: Mismatch .Ext", "no object: the module takes only file names that end in .x"}},
        // The tidied copy gets a name the module takes.
        {"--tidy notes.txt -o n.lwo", 0, {"tidied notes.txt", "wrote n.lwo"}, {"n.lwo"}, {}, {"Mismatch"}},
        // Under --tidy the folder named is the file's own, never the copy's.
        {"--tidy textured.x", 0, {"screen.bmp not found beside the X file (" + dir.path().string() + ")"},
         {}, {}, {"tamrelin-tidy-", "images directory"}},
        {"textured.x", 0, {"screen.bmp not found beside the X file (" + dir.path().string() + ") or in the images"}},
        {"--tidy v0303.x -o v.lwo", 0, {"tidied v0303.x: ", "wrote v.lwo"}, {"v.lwo"}},
        // Tidy folders are taken again once their copy is gone; copies of one name never meet.
        {"--tidy good.x more/good.x --check", 0, {"tidied good.x", "tidied more/good.x", "2 read whole"}},
        {"--tidy good.x broken.x more/good.x good.x", 1, {"tidied more/good.x", "3 imported, 1 without an object"}},
        {"--tidy broken.x -o b.lwo", 1, {"no object: not tidied: ", "line 2"}, {}, {"b.lwo"}},
        {"good.x -o g.glb", 0, {"wrote g.glb", "object "}, {"g.glb"}},
        {"good.x more/good.x -o out/", 2, {"more/good.x and good.x would both write out/good.lwo"}, {}, {"out"}},
        {"good.x -o nowhere/g.lwo", 3, {"cannot write nowhere/g.lwo"}, {}, {"nowhere"}},
        // Options that would otherwise be ignored in silence.
        {"--check good.x -o c.lwo", 2, {"-o has no use with --check"}, {}, {"c.lwo"}},
        {"--check good.x --preview c.png", 2, {"--preview has no use with --check"}, {}, {"c.png"}},
        {"--check good.x --no-vcol", 2, {"--no-vcol has no use with --check"}},
        {"--check v0303.x", 1, {"status: -9"}},
        {"--check --tidy v0303.x", 0, {"tidied v0303.x", "status: 0 (read whole)", "faces: 1"}},
        {"--check --tidy broken.x", 1, {"not tidied: ", "line 2"}},
        {"good.x -o f.glb --format lwo", 2, {"--format", "f.glb is written as its name says"}, {}, {"f.glb"}},
        {"good.x --format glb", 2, {"--format", "no -o is given"}},
        {"good.x --preview-size 32x24", 2, {"--preview-size has no use without --preview"}},
        {"good.x --images-dir nowhere", 2, {"--images-dir nowhere is no folder"}},
        {"good.x --format obj -o out/", 2, {"use lwo, gltf or glb"}, {}, {"out"}},
        {"good.x --uv-map", 2, {"--uv-map needs NAME"}},
        {"good.x --threads 0", 2, {"--threads needs a number from 1 to 1024"}},
        {"good.x --threads 2x", 2, {"--threads needs a number from 1 to 1024"}},
        {"good.x -o t.lwo --threads 1025", 2, {"--threads needs a number from 1 to 1024"}, {}, {"t.lwo"}},
        {"good.x -o t.lwo --threads 3", 0, {"wrote t.lwo"}, {"t.lwo"}},
        {"good.x --frobnicate", 2, {"unknown option --frobnicate"}},
        // A second value would replace the first in silence.
        {"good.x -o a.lwo -o b.lwo", 2, {"-o is given more than once: give it once"}, {}, {"a.lwo", "b.lwo"}},
        {"good.x --uv-map a --uv-map b", 2, {"--uv-map is given more than once"}},
        {"good.x --json --json", 0, {"\"file\":\"good.x\""}},
        // Standard input, read as a file.
        {"- < good.x", 0, {"object "}},
        {"- -o s.glb < good.x", 0, {"wrote s.glb"}, {"s.glb"}},
        {"--tidy - -o t.lwo < v0303.x", 0, {"tidied -: ", "wrote t.lwo"}, {"t.lwo"}},
        {"--check - < v0303.x", 1, {"status: -9"}},
        // Its texture names resolve in the current folder, as a file's there would.
        {"--tidy - < away.x", 0, {"texture names rewritten: C:\\art\\away.bmp as away.bmp", "away.bmp (2x2"},
         {}, {}, {"not found"}},
        {"--check --tidy - < away.x", 0, {"texture names rewritten: C:\\art\\away.bmp as away.bmp"}},
        {"- good.x -o out/ < good.x", 2, {"- (standard input) has no name to name a file in a folder by"}, {}, {"out"}},
        {"--help", 0, {"usage: tamrelin-host", "Exit status:", "3  some output could not be written"}},
    };
    for (const CommandCase& c : cases) testing_support::expect_command("tamrelin-host", dir.path(), c);
}

// A batch goes on past every kind of failure, says each once, and ends with a
// tally; the exit status tells a missing object from an output not written.
TEST(HostCli, BatchGoesOnAndEndsWithATally) {
    TempDir dir;
    write_inputs(dir);
    testing_support::SplitRun run =
        testing_support::run_built_program("tamrelin-host", "good.x dir.x missing.x v0303.x -o out/", dir.path());
    EXPECT_EQ(run.status, 1) << run.err;
    for (const char* line :
         {"[1/4] good.x: made 3 points, 1 polygons, wrote out/good.lwo\n",
          "[2/4] dir.x: no object: dir.x is a folder, not an X file\n",
          "[3/4] missing.x: no object: cannot open missing.x: No such file or directory\n",
          "[4/4] v0303.x: no object: the reader stopped with -9",
          "1 imported, 3 without an object, 0 not written\n"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    size_t no_object_lines = 0;
    for (size_t at = run.err.find("no object"); at != std::string::npos; at = run.err.find("no object", at + 1))
        no_object_lines++;
    EXPECT_EQ(no_object_lines, 3u) << "each reason once, on its progress line\n" << run.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "good.lwo"));

    // An output that cannot be written outranks an input without an object.
    fs::create_directories(dir.path() / "shots" / "good.png");
    run = testing_support::run_built_program("tamrelin-host", "good.x v0303.x -o objects/ --preview shots/",
                                             dir.path());
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("1 imported, 1 without an object, 1 not written"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "objects" / "good.lwo")) << "the other output is written";
}

std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    return records;
}

// Every key of the record in one style; the keys of polygons_by_surface are
// surface names, which are the file's.
void expect_snake_case_keys(const nlohmann::json& j, const std::string& where) {
    static const std::regex snake("[a-z][a-z0-9_]*");
    if (j.is_array())
        for (const nlohmann::json& item : j) expect_snake_case_keys(item, where);
    if (!j.is_object()) return;
    for (const auto& item : j.items()) {
        EXPECT_TRUE(std::regex_match(item.key(), snake)) << where << ": " << item.key();
        if (item.key() != "polygons_by_surface") expect_snake_case_keys(item.value(), where + "." + item.key());
    }
}

TEST(HostCli, JsonGivesARecordForEveryKindOfInput) {
    TempDir dir;
    write_inputs(dir);
    testing_support::SplitRun run =
        testing_support::run_built_program("tamrelin-host", "--json good.x v0303.x missing.x dir.x", dir.path());
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<nlohmann::json> r = json_lines(run.out);
    ASSERT_EQ(r.size(), 4u) << run.out;
    for (const nlohmann::json& record : r) expect_snake_case_keys(record, record["file"]);

    EXPECT_EQ(r[0]["file"], "good.x");
    EXPECT_EQ(r[0]["object_made"], true);
    EXPECT_EQ(r[0]["command_status"], 0);
    EXPECT_FALSE(r[0].contains("problem"));
    EXPECT_EQ(r[0]["object"]["points"], 3);
    EXPECT_EQ(r[0]["faces"]["in_file"], 1);
    const nlohmann::json& surface = r[0]["object"]["surfaces"][0];
    EXPECT_EQ(surface["base_color"], (nlohmann::json{0.85, 0.15, 0.1}));
    EXPECT_NE(run.out.find("[0.85,0.15,0.1]"), std::string::npos) << "the float's shortest form";
    ASSERT_TRUE(surface["smoothing_angle_degrees"].is_number()) << surface;
    EXPECT_NEAR(surface["smoothing_angle_degrees"].get<double>(), 89.53, 0.01);
    EXPECT_TRUE(surface["color_map"].is_null()) << "no colour map is null, not an empty name";

    EXPECT_EQ(r[1]["object_made"], false);
    EXPECT_EQ(r[1]["command_status"], 0);
    EXPECT_EQ(r[1]["reader"]["status"], -9);
    EXPECT_EQ(r[1]["messages"][0]["text"], "unsupported file ver");
    EXPECT_EQ(r[1]["problem"], "the reader stopped with -9 (not an \"xof 0302txt\" header)");
    EXPECT_FALSE(r[1].contains("object"));

    // What did not open has no reader verdict to give.
    EXPECT_EQ(r[2]["problem"], "cannot open missing.x: No such file or directory");
    EXPECT_EQ(r[2]["messages"][0]["kind"], "error");
    EXPECT_FALSE(r[2].contains("reader"));
    EXPECT_EQ(r[3]["problem"], "dir.x is a folder, not an X file");
    EXPECT_FALSE(r[3].contains("command_status")) << "the command did not run on a folder";
    EXPECT_FALSE(r[3].contains("reader"));

    // With --tidy the tidy step is part of the record, also when it failed.
    run = testing_support::run_built_program("tamrelin-host", "--json --tidy v0303.x broken.x", dir.path());
    r = json_lines(run.out);
    ASSERT_EQ(r.size(), 2u) << run.out << run.err;
    EXPECT_EQ(r[0]["object_made"], true);
    EXPECT_EQ(r[0]["tidy"]["meshes_merged"], 1);
    EXPECT_EQ(r[0]["tidy"]["input_form"], "text 0303, 32-bit floats");
    EXPECT_EQ(r[1]["object_made"], false);
    EXPECT_NE(r[1]["tidy"]["error"].get<std::string>().find("line 2"), std::string::npos) << r[1];
    EXPECT_FALSE(r[1].contains("command_status"));

    run = testing_support::run_built_program("tamrelin-host", "--check --json good.x v0303.x missing.x", dir.path());
    r = json_lines(run.out);
    ASSERT_EQ(r.size(), 3u) << run.out << run.err;
    EXPECT_EQ(r[0]["reads_whole"], true);
    EXPECT_EQ(r[0]["reader"]["faces"], 1);
    EXPECT_EQ(r[1]["reads_whole"], false);
    EXPECT_EQ(r[1]["reader"]["status"], -9);
    EXPECT_FALSE(r[2].contains("reader"));
    EXPECT_EQ(r[2]["problem"], "cannot open missing.x: No such file or directory");
}

// A Mesh of `n` points in a row and n - 2 triangles, in the module's layout.
std::string strip_mesh(const char* name, int n) {
    std::string x = std::string("Mesh ") + name + " {\n " + std::to_string(n) + ";\n";
    for (int i = 0; i < n; i++)
        x += " " + std::to_string(i) + ".0;" + std::to_string(i % 2) + ".0;0.0;" + (i + 1 < n ? ",\n" : ";\n");
    x += " " + std::to_string(n - 2) + ";\n";
    for (int i = 0; i + 2 < n; i++)
        x += " 3;" + std::to_string(i) + "," + std::to_string(i + 1) + "," + std::to_string(i + 2) + ";" +
             (i + 3 < n ? ",\n" : ";\n");
    return x + "}\n";
}

// When the module leaves out part of the file, the host says what and what
// --tidy would import; when it reads all there is, it says nothing of it.
TEST(HostCli, SaysWhatTheModuleLeftOut) {
    TempDir dir;
    write_inputs(dir);
    const std::string header = "xof 0302txt 0032\n";
    dir.write("two.x", header + strip_mesh("first", 3) + strip_mesh("second", 4));
    dir.write("tabbed.x", header + "Frame f {\n\tMesh m {\n\t3;\n\t0;0;0;,\n\t1;0;0;,\n\t0;1;0;;\n\t1;\n\t3;0,1,2;;\n\t}\n}\n");
    dir.write("pentagon.x", header +
                                "Mesh p {\n 5;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 1.0;1.0;0.0;,\n 0.5;1.5;0.0;,\n"
                                " 0.0;1.0;0.0;;\n 2;\n 3;0,1,2;,\n 5;0,1,2,3,4;;\n}\n");
    dir.write("header.x", header);
    // Past the 64 KiB the host looks at for a later Mesh: found at the end,
    // and a large single Mesh gives no false sign.
    dir.write("big-two.x", header + strip_mesh("big", 4000) + strip_mesh("small", 3));
    dir.write("big-one.x", header + strip_mesh("big", 4000));
    const char* said = "left out: ";
    const CommandCase cases[] = {
        {"two.x", 0,
         {"left out: the file holds 2 Meshes; the module reads the first (3 points, 1 polygon); "
          "with --tidy: 7 points, 3 polygons"}},
        {"tabbed.x", 0,
         {"object Unnamed1: 0 points", "left out: the file holds 1 Mesh; the module reads none of it; "
                                       "with --tidy: 3 points, 1 polygon"}},
        {"v0303.x", 1,
         {"no object: the reader stopped with -9 (not an \"xof 0302txt\" header); the file holds 1 Mesh; "
          "the module reads none of it; with --tidy: 3 points, 1 polygon"}},
        {"pentagon.x", 0,
         {"faces not added: 1 of 2", "left out: the file holds 1 Mesh; the module reads it (5 points, "
                                     "1 polygon), leaving out 1 face; with --tidy: 5 points, 4 polygons"}},
        {"broken.x", 1, {"no object: the reader stopped with -8", "the tidy step cannot read it either: line 2"}},
        {"big-two.x", 0, {"the file holds 2 Meshes; the module reads the first (4000 points"}},
        {"big-one.x", 0, {"faces: 3998 in the file, all added"}, {}, {}, {said}},
        {"good.x", 0, {"faces: 1 in the file, all added"}, {}, {}, {said}},
        {"header.x", 0, {"object Unnamed1: 0 points"}, {}, {}, {said, "Mesh"}},
        {"--tidy two.x", 0, {"object Unnamed1: 7 points, 3 polygons"}, {}, {}, {said}},
        // In a batch the progress line says it, once.
        {"two.x good.x", 0, {"[1/2] two.x: made 3 points, 1 polygons; the file holds 2 Meshes"}},
    };
    for (const CommandCase& c : cases) testing_support::expect_command("tamrelin-host", dir.path(), c);

    testing_support::SplitRun run =
        testing_support::run_built_program("tamrelin-host", "--json two.x v0303.x good.x", dir.path());
    std::vector<nlohmann::json> r = json_lines(run.out);
    ASSERT_EQ(r.size(), 3u) << run.out << run.err;
    EXPECT_EQ(r[0]["left_out"]["meshes_in_file"], 2);
    EXPECT_EQ(r[0]["left_out"]["module_points"], 3);
    EXPECT_EQ(r[0]["left_out"]["with_tidy"], (nlohmann::json{{"points", 7}, {"polygons", 3}}));
    EXPECT_EQ(r[1]["left_out"]["module_points"], 0);
    EXPECT_EQ(r[1]["left_out"]["with_tidy"]["polygons"], 1);
    EXPECT_FALSE(r[2].contains("left_out"));
}

}  // namespace
#endif
