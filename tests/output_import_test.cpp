// From X file to written file: the module imports through the stand-in host,
// the host writes LWO2, glTF and a preview, and assimp reads them back to the
// object the host holds.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "host/writers/writers.h"
#include "tests/output_fixture.h"
#include "tests/output_readback.h"
#include "tests/test_support.h"

#ifndef _WIN32
#endif

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Two materials, one textured and one three-quarters transparent; a face with
// five corners (left out), one naming no material (default surface), vertex
// colours, UVs.
const char fixture_x[] =
    "xof 0302txt 0032\n"
    "Mesh {\n"
    " 9;\n"
    " 0.000000;0.000000;0.000000;,\n"
    " 0.000000;1.000000;0.000000;,\n"
    " 1.000000;1.000000;0.000000;,\n"
    " 1.000000;0.000000;0.000000;,\n"
    " 0.000000;0.000000;1.000000;,\n"
    " 0.000000;1.000000;1.000000;,\n"
    " 1.000000;1.000000;1.000000;,\n"
    " 1.000000;0.000000;1.000000;,\n"
    " 2.000000;0.500000;0.500000;;\n"
    " \n"
    " 4;\n"
    " 4;0,1,2,3;,\n"
    " 4;7,6,5,4;,\n"
    " 3;3,2,8;,\n"
    " 5;0,1,2,3,8;;\n"
    " MeshMaterialList {\n"
    "  2;\n"
    "  4;\n"
    "  0,\n"
    "  1,\n"
    "  7,\n"
    "  0;;\n"
    "  Material {\n"
    "   1.000000;0.500000;0.250000;1.000000;;\n"
    "   64.000000;\n"
    "   0.000000;0.000000;0.000000;;\n"
    "   0.000000;0.000000;0.000000;;\n"
    "   TextureFilename {\n"
    "    \"brick.png\";\n"
    "   }\n"
    "  }\n"
    "  Material {\n"
    "   0.000000;0.000000;1.000000;0.250000;;\n"
    "   256.000000;\n"
    "   0.000000;0.000000;0.000000;;\n"
    "   0.000000;0.000000;0.000000;;\n"
    "  }\n"
    " }\n"
    " MeshTextureCoords {\n"
    "  9;\n"
    "  0.000000;1.000000;,\n"
    "  0.000000;0.000000;,\n"
    "  1.000000;0.000000;,\n"
    "  1.000000;1.000000;,\n"
    "  0.250000;0.750000;,\n"
    "  0.250000;0.250000;,\n"
    "  0.750000;0.250000;,\n"
    "  0.750000;0.750000;,\n"
    "  0.500000;0.500000;;\n"
    " }\n"
    " MeshVertexColors {\n"
    "  9;\n"
    "  0;1.000000;0.000000;0.000000;1.000000;,\n"
    "  1;0.000000;1.000000;0.000000;1.000000;,\n"
    "  2;0.000000;0.000000;1.000000;1.000000;,\n"
    "  3;1.000000;1.000000;0.000000;1.000000;,\n"
    "  4;0.000000;1.000000;1.000000;1.000000;,\n"
    "  5;1.000000;0.000000;1.000000;1.000000;,\n"
    "  6;0.500000;0.500000;0.500000;1.000000;,\n"
    "  7;0.250000;0.250000;0.250000;1.000000;,\n"
    "  8;1.000000;1.000000;1.000000;0.500000;;\n"
    " }\n"
    "}\n";

struct Imported {
    std::unique_ptr<standin::Host> host;
    int32_t status = -1;
    const standin::Object* object() const {
        return host && host->objects_made_by_last_run > 0 && status == 0 ? &host->objects.back()
                                                                          : nullptr;
    }
};

Imported import(const std::string& x_file, const std::string& images_dir) {
    standin::Script script;
    script.record_trace = false;
    script.images_dir = images_dir;
    Imported out;
    out.host = std::make_unique<standin::Host>(script);
    out.status = run_import(*out.host, x_file);
    return out;
}

#ifndef _WIN32
std::string validate(const std::string& path) {
    std::string command = "node '" + std::string(TAMRELIN_TEST_VALIDATOR) + "/validate.js' '" +
                          path + "' 2>&1";
    ProgramRun run = run_program(command);
    return run.status == 0 ? "" : run.output;
}
bool have_validator() {
    std::error_code ec;
    return fs::is_directory(fs::path(TAMRELIN_TEST_VALIDATOR) / "node_modules" / "gltf-validator",
                            ec);
}
#endif

// Writes the three object formats and checks each against the host's object.
void write_and_compare(const standin::Object& object, const fs::path& dir, const std::string& stem) {
    for (const char* ext : {".lwo", ".gltf", ".glb"}) {
        std::string path = (dir / (stem + ext)).string(), error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(standin::write_object(object, path, standin::output_format_of(path), {}, &error,
                                          &warnings))
            << path << ": " << error;
#ifndef _WIN32
        if (std::string(ext) != ".lwo" && have_validator()) {
            EXPECT_EQ(validate(path), "") << path;
        }
#endif
#ifdef TAMRELIN_HAVE_ASSIMP
        bool gltf = std::string(ext) != ".lwo";
        // assimp refuses a file without faces; there is nothing to compare.
        if (object.layer().polygons.empty()) continue;
        ObjectView got = assimp_view(path, &error);
        ASSERT_FALSE(got.empty()) << path << ": " << error;
        standin::Object seen = object;
        if (gltf) {
            // An image the writer said it could not carry leaves its surface
            // untextured, UVs and all.
            for (standin::Surface& s : seen.surfaces)
                for (standin::Texture& t : s.textures)
                    for (standin::TextureLayer& l : t.layers) {
                        if (l.image < 0) continue;
                        const std::string& image = object.images[(size_t)l.image].path;
                        for (const std::string& w : warnings)
                            if (w.find(image) != std::string::npos) l.image = -1;
                    }
        }
        ObjectView want = expected_view(seen, gltf);
        // assimp leaves out materials no face uses.
        for (auto it = want.begin(); it != want.end();)
            it = it->second.faces == 0 ? want.erase(it) : std::next(it);
        for (const auto& [name, w] : want) {
            ASSERT_TRUE(got.count(name)) << path << ": no material " << name;
            const MaterialView& g = got[name];
            EXPECT_EQ(g.faces, w.faces) << path << " " << name;
            EXPECT_EQ(g.corners, w.corners) << path << " " << name;
            EXPECT_EQ(g.distinct_corners, w.distinct_corners) << path << " " << name;
            for (int k = 0; k < 3; k++) EXPECT_NEAR(g.color[k], w.color[k], 1e-6) << path << " " << name;
            EXPECT_NEAR(g.opacity, w.opacity, 1e-6) << path << " " << name;
        }
#endif
    }
}

TEST(ImportAndWrite, SmallFixtureKeepsEverythingTheModuleMade) {
    TempDir dir;
    dir.write("brick.png", sample_png());
    std::string x = dir.write("fixture.x", fixture_x);
    Imported imported = import(x, dir.path().string());
    const standin::Object* object = imported.object();
    ASSERT_NE(object, nullptr) << "the fixture imports";
    const standin::Layer& layer = object->layer();
    ASSERT_EQ(layer.points.size(), 9u);
    ASSERT_EQ(layer.polygons.size(), 3u) << "the five-corner face is left out";
    EXPECT_TRUE(layer.polygons[2].default_surface);
    ASSERT_EQ(object->images.size(), 1u);

    write_and_compare(*object, dir.path(), "fixture");

    // The surface values travel: transparency and glossiness from the file's
    // alpha 0.25 and power 256.
    std::string lwo = read_file((dir.path() / "fixture.lwo").string());
    EXPECT_NE(lwo.find(std::string("TRAN\0\x06\x3f\x40\x00\x00", 10)), std::string::npos)
        << "Transparency 0.75";
    EXPECT_NE(lwo.find(std::string("GLOS\0\x06\x40\x00\x00\x00", 10)), std::string::npos)
        << "Glossiness 2";
    nlohmann::json gltf = nlohmann::json::parse(read_file((dir.path() / "fixture.gltf").string()));
    EXPECT_EQ(gltf["images"][0]["uri"], "brick.png");
    EXPECT_EQ(gltf["materials"][1]["alphaMode"], "BLEND");
    EXPECT_EQ(gltf["materials"][2]["name"], "Default");
}

#ifndef _WIN32
// The same file through tamrelin-host: --json counts what was left out.
TEST(ImportAndWrite, JsonSummaryOfTheFixture) {
    TempDir dir;
    dir.write("brick.png", sample_png());
    dir.write("fixture.x", fixture_x);
    std::string command = "cd '" + dir.path().string() + "' && '" + TAMRELIN_TEST_BINARY +
                          "/tamrelin-host' fixture.x --images-dir . -o out.glb --preview out.png "
                          "--preview-size 64x48 --json 2>/dev/null";
    ProgramRun run = run_program(command);
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 0) << out;
    nlohmann::json j = nlohmann::json::parse(out);
    EXPECT_EQ(j["object"]["points"], 9);
    EXPECT_EQ(j["object"]["polygons"], 3);
    EXPECT_EQ(j["object"]["polygons_on_default_surface"], 1);
    EXPECT_EQ(j["faces"]["in_file"], 4);
    EXPECT_EQ(j["faces"]["not_added"], 1);
    EXPECT_EQ(j["faces"]["not_added_why"], (nlohmann::json{{"more_than_four_corners", 1}}));
    const nlohmann::json& glass = j["object"]["surfaces"][1];
    EXPECT_DOUBLE_EQ(glass["transparency"].get<double>(), 0.75);
    EXPECT_DOUBLE_EQ(glass["glossiness"].get<double>(), 2.0);
    EXPECT_EQ(j["object"]["surfaces"][0]["textures"][0]["uv_map"], "Texture");
    EXPECT_EQ(j["object"]["images"][0]["width_px"], 4);
    EXPECT_EQ(j["outputs"], (nlohmann::json{"out.glb", "out.png"}));
}
#endif

#ifndef _WIN32
// Files of exporters whose values would hide the object or leave the range:
// each writer carries the same value, and those that show alpha say so when
// it hides the object.
TEST(ImportAndWrite, ValuesOutOfRangeAgreeAndAHiddenObjectIsSaid) {
    struct Case {
        const char* fixture;
        std::vector<double> color, gltf_factor;
        double transparency;
        std::string lwo_tran;  // TRAN's four bytes
        const char* note;      // said for the glTF and the picture
    } cases[] = {
        {"zero-vertex-colours.x", {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 1}, 0, std::string(4, '\0'),
         "vertex colour map VertexColor is (0, 0, 0, 0) on every point"},
        {"out-of-range-material.x", {1, 0, 0.5}, {1, 0, 0.5, 0}, 1, std::string("\x3f\x80\x00\x00", 4),
         "fully transparent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        std::string x = dir.write(
            "in.x", read_file(std::string(TAMRELIN_TEST_SOURCE "/tests/fixtures/exporters/") + c.fixture));
        std::string command = "cd '" + dir.path().string() + "' && '" + TAMRELIN_TEST_BINARY +
                              "/tamrelin-host' in.x -o out.gltf --preview out.png --preview-size 32x24 --json "
                              "2>/dev/null && '" + TAMRELIN_TEST_BINARY + "/tamrelin-host' in.x -o out.lwo "
                              ">/dev/null 2>&1";
        ProgramRun run = run_program(command);
        ASSERT_EQ(run.status, 0) << run.output;
        nlohmann::json j = nlohmann::json::parse(run.output);
        const nlohmann::json& surface = j["object"]["surfaces"][0];
        EXPECT_EQ(surface["base_color"], nlohmann::json(c.color));
        EXPECT_EQ(surface["transparency"], c.transparency);
        size_t said = 0;
        for (const nlohmann::json& note : j["notes"])
            if (note.get<std::string>().find(c.note) != std::string::npos) said++;
        EXPECT_EQ(said, 2u) << j["notes"];
        nlohmann::json gltf = nlohmann::json::parse(read_file((dir.path() / "out.gltf").string()));
        EXPECT_EQ(gltf["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"], nlohmann::json(c.gltf_factor));
        std::string lwo = read_file((dir.path() / "out.lwo").string());
        EXPECT_NE(lwo.find(std::string("TRAN\0\x06", 6) + c.lwo_tran), std::string::npos);
    }
}
#endif

// Every corpus file the module imports, written and read back.
TEST(ImportAndWrite, CorpusFilesReadBack) {
    std::vector<std::string> files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAMRELIN_TEST_CORPUS;
    TempDir dir;
    int imported_count = 0;
    for (const std::string& file : files) {
        std::string stem = fs::u8path(file).stem().u8string();
        std::string images = (fs::u8path(corpus_dir()) / "textures" / stem).u8string();
        Imported imported = import(file, images);
        const standin::Object* object = imported.object();
        if (!object) continue;  // the reader's refusals are tested elsewhere
        imported_count++;
        SCOPED_TRACE(stem);
        write_and_compare(*object, dir.path(), stem);
    }
    EXPECT_GT(imported_count, 0);
}

}  // namespace
