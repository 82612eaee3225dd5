// Every corpus file converted whole and read back by assimp beside assimp's
// reading of the original: frames, meshes, bones, animations and the
// skinned, animated pose at five moments of the first animation.
#ifdef TAMRELIN_HAVE_ASSIMP

#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <filesystem>

#include "host/writers/writers.h"
#include "scene/scene.h"
#include "tests/scene_pose.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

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
