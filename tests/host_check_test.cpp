// tamrelin-host --check: the reader's verdict and counts, with nothing built.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_support.h"

#ifndef _WIN32

namespace {

using testing_support::TempFile;

using testing_support::run_tamrelin_host;

const char TRIANGLE[] =
    "xof 0302txt 0032\n"
    "Mesh {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n"
    " MeshTextureCoords {\n  3;\n  0.0;0.0;,\n  1.0;0.0;,\n  0.0;1.0;;\n }\n"
    " MeshMaterialList {\n  1;\n  1;\n  0;;\n  Material {\n   1.0;0.0;0.0;1.0;;\n   5.0;\n"
    "   0.0;0.0;0.0;;\n   0.0;0.0;0.0;;\n  }\n }\n}\n";

TEST(HostCheck, PrintsTheReadersStatusAndCounts) {
    TempFile triangle(TRIANGLE);
    TempFile bad_normals("xof 0302txt 0032\nMesh {\n 1;\n 0;0;0;;\n 1;\n 3;0,0,0;;\n"
                         " MeshNormals {\n  2;\n }\n}\n");
    TempFile bad_header("xof 0303txt 0032\n");
    // Not an .x name: the command would refuse it, the reader reads it all the same.
    TempFile other_name(TRIANGLE, ".txt");
    struct Case {
        std::string args;
        int status;
        std::vector<const char*> says;
    } cases[] = {
        {"--check '" + triangle.path() + "'", 0,
         {"status: 0 (read whole)", "vertices: 3", "faces: 1",
          "materials: 1 in the list, 0 top-level", "flags: 0x2 texture-coordinates"}},
        {"--check '" + other_name.path() + "'", 0, {"status: 0", "vertices: 3"}},
        {"--check '" + bad_normals.path() + "'", 1,
         {"status: -6 (bad structure)", "vertices: 1", "faces: 1", "flags: 0x0 none"}},
        {"--check '" + bad_header.path() + "'", 1, {"status: -9", "vertices: 0"}},
        {"--check /nonexistent/dir/file.x", 1, {"cannot open"}},
        // No module is loaded for a check: naming one is a mistake worth saying.
        {"--module /nonexistent/tamrelin.so --check '" + triangle.path() + "'", 2,
         {"--module has no use with --check"}},
        {"--check", 2, {"no X file given"}},
        // Several files: each under its name; the worst outcome is the status.
        {"--check '" + triangle.path() + "' '" + bad_header.path() + "'", 1,
         {"status: 0", "status: -9", ".x:\nstatus: -9"}},
    };
    for (const Case& c : cases) {
        testing_support::ProgramRun run = run_tamrelin_host(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        for (const char* text : c.says)
            EXPECT_NE(run.output.find(text), std::string::npos) << c.args << "\n" << run.output;
        EXPECT_EQ(run.output.find("object"), std::string::npos) << c.args << "\n" << run.output;
    }
}

}  // namespace
#endif
