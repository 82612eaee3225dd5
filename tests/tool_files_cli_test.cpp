// Both tools against a file system others share: what is planted at the
// names the tools' temporaries take.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/test_support.h"

#ifndef _WIN32

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const char CUBE[] =
    "xof 0302txt 0032\n"
    "Mesh {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n}\n";

// `plant` is a shell line run just before the tool takes its place (exec
// keeps the process id, so $$ is the tool's own): the names its first
// temporaries would take on main are known to whoever plants them.
TEST(ToolFilesCli, PlantedLinksAreNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::string plant;
        std::string program, args;
        std::string output;  // made, a file of its own
        size_t folders_planted = 0;
    } cases[] = {
        {"the host's output temporary",
         "for n in 0 1 2 3; do ln -s \"$VICTIM\" .out.glb.$$-$n.tmp; done", "tamrelin-host",
         "cube.x -o out.glb", "out.glb"},
        {"the tidy tool's output temporary",
         "for n in 0 1 2 3; do ln -s \"$VICTIM\" .cube-tidy.x.$$-$n.tmp; done", "tamrelin-tidy", "cube.x",
         "cube-tidy.x"},
        {"a tidy folder made ahead for the host's --tidy",
         "for n in 0 1 2 3; do d=\"$TMPDIR/tamrelin-tidy-$$-$n\"; mkdir \"$d\"; ln -s \"$VICTIM\" \"$d/cube.x\"; "
         "for m in 0 1 2 3; do ln -s \"$VICTIM\" \"$d/.cube.x.$$-$m.tmp\"; done; done",
         "tamrelin-host", "--tidy cube.x -o out.glb", "out.glb", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, elsewhere, tmp;
        dir.write("cube.x", CUBE);
        const std::string victim = elsewhere.write("victim.txt", "victim");
        ProgramRun run = run_program("cd '" + dir.path().string() + "' && export VICTIM='" + victim +
                                     "' TMPDIR='" + tmp.path().string() + "' && " + c.plant + " && exec '" +
                                     TAMRELIN_TEST_BINARY + "/" + c.program + "' " + c.args + " 2>&1");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(read_file(victim), "victim");
        EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"victim.txt"});
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / c.output))) << run.output;
        // What was planted is left as it was, and nothing else.
        std::vector<std::string> left = names_in(tmp.path());
        EXPECT_EQ(left.size(), c.folders_planted);
        for (const std::string& folder : left) EXPECT_EQ(names_in(tmp.path() / folder).size(), 5u) << folder;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().extension() == ".tmp") {
                EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << e.path();
            }
        }
    }
}

}  // namespace

#endif
