// tamrelin-convert as a user runs it: outputs, batches, exit statuses and
// the JSON records.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const char SKINNED_TRIANGLE[] =
    "xof 0303txt 0032\n"
    "Frame Root { Frame Bone { }\n"
    "  Mesh tri { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
    "    SkinWeights { \"Bone\"; 3; 0,1,2; 1,1,1; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } } }\n"
    "AnimationSet { Animation { {Bone} AnimationKey { 2; 2; 0; 3; 0,0,0;;, 10; 3; 1,0,0;;; } } }\n";

TEST(ConvertCli, EveryFormOfTheCommandLine) {
    TempDir dir;
    dir.write("a.x", SKINNED_TRIANGLE);
    dir.write("one/s.x", SKINNED_TRIANGLE);
    dir.write("two/s.x", SKINNED_TRIANGLE);
    dir.write("broken.x", "xof 0303txt 0032\nMesh { 3; 0;0;0;; }\n");
    // A compressed file whose blocks are damaged.
    std::string damaged = compress(SKINNED_TRIANGLE, 4096);
    for (size_t i = 26; i < damaged.size(); ++i) damaged[i] = char(0xff);
    dir.write("damaged.x", damaged);
    dir.write("packed.x", compress(SKINNED_TRIANGLE, 64));
    fs::create_directories(dir.path() / "folder.x");
    const CommandCase cases[] = {
        {"", 2, {"no X file given"}},
        {"a.x", 2, {"-o needs a value"}},
        {"--frobnicate a.x -o a.glb", 2, {"unknown option --frobnicate"}},
        {"a.x -o a.glb", 0, {"a.x: 2 frames, 1 meshes, 1 bones, 1 animations, wrote a.glb"}, {"a.glb"}},
        {"packed.x -o p.gltf --threads 2", 0, {"wrote p.gltf"}, {"p.gltf"}},
        {"a.x -o a.lwo", 0, {"a.x: 2 frames, 1 meshes, 1 bones, 1 animations, wrote a.lwo"}, {"a.lwo"}},
        {"a.x packed.x -o lwo/ --format lwo", 0, {"wrote lwo/a.lwo", "wrote lwo/packed.lwo", "2 converted"},
         {"lwo/a.lwo", "lwo/packed.lwo"}},
        {"a.x -o a.obj", 2, {"use a .gltf, .glb or .lwo name"}},
        {"a.x -o out/ --format obj", 2, {"--format"}, {}, {"out"}},
        {"a.x packed.x -o one.glb", 2, {"name a folder (end it with /)"}, {}, {"one.glb"}},
        {"a.x -o a.glb --format gltf", 2, {"--format is the format of files written into a folder"}},
        {"one/s.x two/s.x -o out/", 2, {"two/s.x and one/s.x would both write"}, {}, {"out"}},
        {"a.x broken.x damaged.x folder.x missing.x -o out/ --format gltf", 1,
         {"[1/5] a.x: 2 frames", "wrote out/a.gltf", "[2/5] broken.x: not read: line 2",
          "[3/5] damaged.x: not read: ", "[4/5] folder.x: not read: folder.x is a folder",
          "[5/5] missing.x: not read: cannot open missing.x",
          "1 converted, 4 not read, 0 not written"},
         {"out/a.gltf"}, {"out/broken.gltf", "out/damaged.gltf"}},
        {"a.x -o /proc/a.glb", 3, {"cannot write /proc/a.glb"}, {}, {}, {".tmp"}},
        {"--json a.x broken.x -o j/", 1,
         {"\"file\":\"a.x\"", "\"bones\":1", "\"animations\":1", "\"output\":\"j/a.glb\"",
          "\"file\":\"broken.x\"", "\"read\":false"}},
        {"--help", 0, {"usage: tamrelin-convert", "Exit status:"}},
    };
    for (const CommandCase& c : cases) expect_command("tamrelin-convert", dir.path(), c);
}

}  // namespace

#endif
