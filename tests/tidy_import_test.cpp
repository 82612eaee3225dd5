// Tidied files imported through the stand-in host: every corpus file, text,
// binary or compressed, becomes an object with all the faces the tool wrote.
#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "tidy/tidy.h"

namespace {

using testing_support::TempFile;

TEST(TidyImport, EveryCorpusFileImportsWithTheFacesTheToolWrote) {
    std::vector<std::string> files = testing_support::corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAMRELIN_TEST_CORPUS;
    for (const std::string& path : files) {
        std::string tidied, error;
        TidyReport report;
        ASSERT_TRUE(tidy_x(testing_support::read_file(path), &tidied, &report, &error))
            << path << ": " << error;
        TempFile file(tidied);
        standin::Host host;
        host.script.record_trace = false;
        ASSERT_EQ(testing_support::run_import(host, file.path()), 0) << path;
        ASSERT_EQ(host.objects_made_by_last_run, 1) << path;
        const standin::Layer& layer = host.current_object()->layer();
        EXPECT_GT(layer.polygons.size(), 0u) << path;
        EXPECT_EQ(layer.polygons.size(), report.faces) << path;
        EXPECT_EQ(layer.points.size(), report.vertices) << path;
    }
}

#ifndef _WIN32
TEST(TidyImport, HostTidiesBeforeTheImportAndFindsTexturesBesideTheOriginal) {
    testing_support::TempDir dir;
    // Tab indentation and the material list shorthand: refused as it stands.
    std::string x =
        "xof 0303txt 0032\n"
        "Mesh quad {\n\t4;\n\t0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;;\n\t1;\n\t4;0,1,2,3;;\n"
        "\tMeshMaterialList { 1; 1; 0;;\n"
        "\t\tMaterial { 1;0;0;1;; 8; 0;0;0;; 0;0;0;; TextureFilename { \"t.bmp\"; } }\n\t}\n"
        "\tMeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;1;; }\n}\n";
    std::string path = dir.write("quad.x", x);
    // A 1x1 24-bit BMP.
    const unsigned char bmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0,
                                 1,   0,   0,  0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0,  0, 0, 0, 0, 0, 0,
                                 0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};
    dir.write("t.bmp", std::string((const char*)bmp, sizeof bmp));
    std::string command = std::string(TAMRELIN_TEST_BINARY) + "/tamrelin-host '" + path + "' 2>&1";
    testing_support::ProgramRun plain = testing_support::run_program(command);
    EXPECT_NE(plain.status, 0) << plain.output;
    command.insert(command.find(" '"), " --tidy");
    testing_support::ProgramRun run = testing_support::run_program(command);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string& tidied = run.output;
    EXPECT_NE(tidied.find("tidied "), std::string::npos) << tidied;
    EXPECT_NE(tidied.find("4 points, 1 polygons"), std::string::npos) << tidied;
    EXPECT_NE(tidied.find("t.bmp (1x1)"), std::string::npos) << tidied;
}
#endif

}  // namespace
