// Every corpus file converted whole and read back by assimp beside assimp's
// reading of the original: frames, meshes, bones, animations and the
// skinned, animated pose at five moments of the first animation; and as
// LWO2, a layer a mesh placed as the frames place it at rest.
#ifdef TAMRELIN_HAVE_ASSIMP

#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <filesystem>

#include "host/writers/writers.h"
#include "scene/scene.h"
#include "tests/lwo_chunks.h"
#include "tests/scene_pose.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// assimp makes a node of every layer and one above it for its pivot, named
// "Pivot-" and the layer's name, and a root where there are several.
size_t layer_nodes(const aiNode& n) {
    const std::string name = n.mName.C_Str();
    size_t count = name.rfind("Pivot-", 0) == 0 || name == "<LWORoot>" ? 0 : 1;
    for (unsigned c = 0; c < n.mNumChildren; c++) count += layer_nodes(*n.mChildren[c]);
    return count;
}

// Points at rest: together the layers hold the points of the one layer the
// host writes for the file through the tidy tool, which bakes the frames.
std::vector<std::vector<float>> all_points(const std::string& lwo) {
    std::vector<std::vector<float>> points;
    for (const LwoLayer& l : layers_of(lwo)) points.insert(points.end(), l.points.begin(), l.points.end());
    std::sort(points.begin(), points.end());
    return points;
}

// The scene as LWO2: a layer a mesh, as assimp reads it, placed at rest as
// the host places the file's points.
void check_lwo(const scene::Scene& s, const std::string& path, const fs::path& out) {
    const std::string target = (out / (fs::u8path(path).stem().u8string() + ".lwo")).u8string();
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(standin::write_scene_lwo(s, target, &error, &warnings)) << error;
    Assimp::Importer reader;
    const aiScene* read = reader.ReadFile(target, 0);
    ASSERT_TRUE(read && read->mRootNode) << reader.GetErrorString();
    EXPECT_EQ(layer_nodes(*read->mRootNode), s.meshes.size());

    const std::string host = (out / (fs::u8path(path).stem().u8string() + ".host.lwo")).u8string();
    ProgramRun run = run_tamrelin_host("--tidy '" + path + "' -o '" + host + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(all_points(read_file(target)) == all_points(read_file(host)));
}

TEST(SceneCorpus, ConvertedScenePosesAsTheOriginal) {
    const std::vector<std::string> files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAMRELIN_TEST_CORPUS;
    TempDir out;
    std::vector<std::string> written;
    size_t compared = 0, posed = 0;
    for (const std::string& path : files) {
        const std::string file = fs::u8path(path).filename().u8string();
        SCOPED_TRACE(file);
        scene::Scene s;
        std::string error;
        ASSERT_TRUE(scene::read_scene(fs::u8path(path), &s, &error)) << error;
        const std::string target = (out.path() / (fs::u8path(path).stem().u8string() + ".glb")).u8string();
        std::vector<std::string> warnings;
        ASSERT_TRUE(standin::write_scene_gltf(s, true, target, &error, &warnings)) << error;
        written.push_back(target);
        if (!s.animations.empty()) {
            // The text form too, where the most goes into it.
            const std::string text = (out.path() / (fs::u8path(path).stem().u8string() + ".gltf")).u8string();
            ASSERT_TRUE(standin::write_scene_gltf(s, false, text, &error, &warnings)) << error;
            written.push_back(text);
        }
        check_lwo(s, path, out.path());

        Assimp::Importer original_reader, converted_reader;
        const aiScene* original = original_reader.ReadFile(path, aiProcess_Triangulate);
        if (!original || !original->mRootNode) continue;  // nothing to compare with
        const aiScene* converted = converted_reader.ReadFile(target, aiProcess_Triangulate);
        ASSERT_TRUE(converted && converted->mRootNode) << converted_reader.GetErrorString();

        const std::set<std::string> nodes = node_names(*converted);
        for (const std::string& name : node_names(*original)) {
            if (!name.empty() && name[0] != '$' && name.find("Unnamed") == std::string::npos) {
                EXPECT_TRUE(nodes.count(name)) << "frame " << name;
            }
        }
        EXPECT_EQ(converted->mNumMeshes, original->mNumMeshes);
        const std::set<std::string> bones = bone_names(*converted);
        for (const std::string& name : bone_names(*original)) EXPECT_TRUE(bones.count(name)) << "bone " << name;
        EXPECT_EQ(converted->mNumAnimations, original->mNumAnimations);
        for (unsigned a = 0; a < std::min(original->mNumAnimations, converted->mNumAnimations); a++)
            EXPECT_GE(converted->mAnimations[a]->mNumChannels, original->mAnimations[a]->mNumChannels);

        const int animation = original->mNumAnimations > 0 ? 0 : -1;
        for (double fraction : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            SCOPED_TRACE("at " + std::to_string(fraction));
            PoseSpan want = span_of(posed_points(*original, animation, fraction));
            PoseSpan got = span_of(posed_points(*converted, animation, fraction));
            const double tolerance = 1e-3 * std::max(want.diagonal(), 1e-6);
            for (int a = 0; a < 3; a++) {
                EXPECT_NEAR(got.lo[a], want.lo[a], tolerance) << "axis " << a;
                EXPECT_NEAR(got.hi[a], want.hi[a], tolerance) << "axis " << a;
                EXPECT_NEAR(got.centroid[a], want.centroid[a], tolerance) << "axis " << a;
            }
            EXPECT_NEAR(got.spread, want.spread, tolerance) << got.points << " points for " << want.points;
            if (animation < 0) break;
        }
        compared++;
        if (animation >= 0) posed++;
    }
    std::printf("  %zu corpus scenes compared, %zu of them animated\n", compared, posed);

    // Every file written passes the Khronos validator: one run for them all.
    std::error_code ec;
    if (!fs::is_directory(fs::path(TAMRELIN_TEST_VALIDATOR) / "node_modules" / "gltf-validator", ec)) {
        std::printf("  gltf-validator is not installed: run `npm ci` in %s\n", TAMRELIN_TEST_VALIDATOR);
        return;
    }
    std::string command = "node '" + std::string(TAMRELIN_TEST_VALIDATOR) + "/validate.js'";
    for (const std::string& w : written) command += " '" + w + "'";
    ProgramRun run = run_program(command + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace

#endif
