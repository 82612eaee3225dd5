// The scene reader on small files of its own, hostile ones among them; the
// glTF a skinned, animated one becomes, posed against values worked by hand;
// the LWO2 layers of scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#ifdef TAMRELIN_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "tests/scene_pose.h"
#endif

#include <nlohmann/json.hpp>

#include "host/writers/writers.h"
#include "scene/scene.h"
#include "tests/lwo_chunks.h"
#include "tests/output_fixture.h"
#include "tests/output_readback.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Feeds small text files to the scene reader, checks the scene that comes back, and then checks
// what the glTF and LWO2 writers make of such scenes. Typically a body goes through read_ok, which
// puts this header in front of it; the scene then goes to a writer, and the output is read back
// with assimp, a JSON parser or the tests' own chunk walker. The tests share constant inputs and
// helpers but no changing state, so they can run in any order. The posing and assimp checks are
// built only where TAMRELIN_HAVE_ASSIMP is defined.
const char HEAD[] = "xof 0303txt 0032\n";

// Returns a value, so it can't use gtest's ASSERT macros, which need a void function. A refused
// body is recorded as a failure but the test goes on with whatever is in the scene, which is why
// callers assert sizes before they index.
scene::Scene read_ok(const std::string& body) {
    scene::Scene s;
    std::string error;
    EXPECT_TRUE(scene::read_scene_bytes(HEAD + body, &s, &error)) << error;
    return s;
}

// Two triangles that share the diagonal from vertex 0 to vertex 2, with no normals, maps or
// materials, so the reader's defaults show.
const std::string QUAD_MESH =
    "Mesh quad { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,3;; }\n";

// Nodes come in the order the file opens its frames, parents before children: frame1 is 0, the two
// nested unnamed frames are 1 and 2, and the frame called named is 3. The indices below rest on
// that order.
TEST(SceneReader, FramesKeepNamesMatricesAndMeshesUnmerged) {
    scene::Scene s = read_ok(
        "Frame frame1 { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1;; }\n"
        "  Frame { Frame { " + QUAD_MESH + " } }\n"
        "  Frame named { Mesh second { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }\n"
        "}\n");
    ASSERT_EQ(s.nodes.size(), 4u);
    EXPECT_EQ(s.nodes[0].name, "frame1");
    // The matrix keeps the file's order of sixteen numbers, rows for row vectors, so the
    // translation 5,6,7 is the last row and lands at indices 12 to 14.
    EXPECT_EQ(s.nodes[0].local[12], 5);
    EXPECT_EQ(s.nodes[0].local[14], 7);
    // Unnamed frames are named by their place, clear of the file's own names.
    EXPECT_EQ(s.nodes[1].name, "frame2");
    EXPECT_EQ(s.nodes[2].name, "frame3");
    EXPECT_FALSE(s.nodes[1].named);
    // Parents and mesh owners are indices into nodes, not names, so a change to the node order
    // moves these numbers too.
    EXPECT_EQ(s.nodes[2].parent, 1u);
    ASSERT_EQ(s.meshes.size(), 2u);
    // The first mesh belongs to the innermost unnamed frame and not to frame1: empty frames
    // between them are kept as nodes, and the two meshes stay separate.
    EXPECT_EQ(s.meshes[0].node, 2u);
    EXPECT_EQ(s.meshes[1].node, 3u);
    EXPECT_EQ(s.meshes[0].face_count(), 2u);
    // No material list: one default material for the faces.
    ASSERT_EQ(s.meshes[0].materials.size(), 1u);
    EXPECT_EQ(s.meshes[0].face_material, (std::vector<uint32_t>{0, 0}));
}

// One mesh with each optional block once, and texture coordinates twice. Its materials come in
// both ways the format allows: {red} refers to one declared at the top of the file, the other is
// written in the list itself.
TEST(SceneReader, ReadsNormalsUvSetsColoursAndMaterials) {
    scene::Scene s = read_ok(
        "Material red { 1;0;0;1;; 10; 0;0;0;; 0;0;0;; TextureFilename { \"red.png\"; } }\n"
        "Mesh m { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,3;;\n"
        "  MeshNormals { 2; 0;0;-1;, 0;0;1;; 2; 3;0,0,0;, 3;1,1,1;; }\n"
        "  MeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;1;; }\n"
        "  MeshTextureCoords { 4; 0.5;0.5;, 0.5;0.5;, 0.5;0.5;, 0.5;0.5;; }\n"
        "  MeshVertexColors { 1; 2; 0;1;0;1;;; }\n"
        "  MeshMaterialList { 2; 2; 1, 0;; {red} Material { 0;0;1;1;; 0; 0;0;0;; 0;0;0;; } }\n"
        "}\n");
    ASSERT_EQ(s.meshes.size(), 1u);
    const scene::Mesh& m = s.meshes[0];
    ASSERT_EQ(m.normals.size(), 2u);
    // There is one normal index for each face corner, not for each vertex. Face 0 uses normal 0
    // three times and face 1 uses normal 1, so vertices 0 and 2, which both faces share, have a
    // different normal in each.
    EXPECT_EQ(m.corner_normal, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1}));
    ASSERT_EQ(m.uv_sets.size(), 2u);
    // Sets are indexed by set, then vertex, then axis: vertex 2 of the first set is 1;1. The
    // second block has to become a second set and not replace the first.
    EXPECT_EQ(m.uv_sets[0][2][0], 1.0f);
    EXPECT_EQ(m.uv_sets[1][3][1], 0.5f);
    // The file lists a colour for vertex 2 alone, yet the array has an entry for each of the four
    // vertices, so it can be indexed by vertex without a lookup.
    ASSERT_EQ(m.colors.size(), 4u);
    EXPECT_EQ(m.colors[2][1], 1.0f);
    EXPECT_EQ(m.colors[0][0], 1.0f);  // white where the file gives none
    ASSERT_EQ(m.materials.size(), 2u);
    EXPECT_EQ(m.materials[0].texture, "red.png");
    // The indices are into the mesh's own list in its written order: {red} is 0 and the inline
    // material 1. Face 0 therefore takes the inline one and face 1 the textured red one.
    EXPECT_EQ(m.face_material, (std::vector<uint32_t>{1, 0}));
}

TEST(SceneReader, FacesOfUnderThreeCornersAreLeftOutAndWhatFollowsStaysAligned) {
    // Faces 1 (two corners) and 2 (none) are left out; the normals and
    // material indices of the faces after them still go to those faces.
    scene::Scene s = read_ok(
        "Mesh m { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 4; 3;0,1,2;, 2;0,1;, 0;;, 4;0,1,2,3;;\n"
        "  MeshNormals { 3; 0;0;1;, 0;1;0;, 1;0;0;; 4; 3;0,0,0;, 2;1,1;, 0;;, 4;2,2,1,1;; }\n"
        "  MeshMaterialList { 2; 4; 1, 0, 0, 0;;\n"
        "    Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; } }\n"
        "}\n");
    ASSERT_EQ(s.meshes.size(), 1u);
    const scene::Mesh& m = s.meshes[0];
    // Holds one entry more than there are faces: the corners of face f run from face_start[f] up
    // to, not including, face_start[f + 1]. The kept triangle has 0 to 2 and the kept quad 3 to 6,
    // so the last entry is the corner count.
    EXPECT_EQ(m.face_start, (std::vector<uint32_t>{0, 3, 7}));
    EXPECT_EQ(m.corners, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 3}));
    // The normals block repeats the dropped faces as 2;1,1; and 0;;. Those entries have to be read
    // and thrown away with their faces; otherwise the two 1s would land on the quad's first
    // corners, where 2,2 belong.
    EXPECT_EQ(m.corner_normal, (std::vector<uint32_t>{0, 0, 0, 2, 2, 1, 1}));
    // Of the four indices 1, 0, 0, 0 the first and the last survive, as those of the triangle and
    // the quad.
    EXPECT_EQ(m.face_material, (std::vector<uint32_t>{1, 0}));
}

// The normals' only face has four corners where the mesh's has three, so they can't be matched
// corner to corner. The file is still accepted, with a warning instead of an error.
TEST(SceneReader, NormalsThatDoNotFitTheFacesAreWorkedOutInstead) {
    scene::Scene s = read_ok(
        "Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
        "  MeshNormals { 1; 0;0;1;; 1; 4;0,0,0,0;; } }\n");
    // An empty corner_normal is how a mesh says that it has no usable normals from the file; the
    // concave quad test below relies on the same sign.
    EXPECT_TRUE(s.meshes[0].corner_normal.empty());
    ASSERT_FALSE(s.warnings.empty());
    EXPECT_NE(s.warnings[0].find("normals are worked out"), std::string::npos) << s.warnings[0];
}

TEST(SceneReader, DeclDataGivesNormalsAndEveryTexcoordSet) {
    // Per vertex: NORMAL FLOAT3, TEXCOORD 0 and 1 FLOAT2; floats as DWORDs.
    auto bits = [](float f) {
        // Copies the bits of the float into an integer of the same size and prints that as a
        // decimal number, so 1.0f becomes 1065353216. A plain cast would give 1 and lose the bit
        // pattern the block stores.
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return std::to_string(u);
    };
    std::string data;
    for (int v = 0; v < 3; v++) {
        // Seven values a vertex: three for the normal, two for each texture set. Three vertices
        // make the 21 announced in the block below, and the count must be changed along with this
        // list. The first set's u grows with the vertex, so vertex 2 has 0.25 * 2 = 0.5.
        for (float f : {0.0f, 0.0f, 1.0f, 0.25f * (float)v, 0.5f, 0.75f, 1.0f}) data += bits(f) + ",";
    }
    // The loop leaves a comma after the last number; the list has to end with a semicolon instead.
    data.back() = ';';
    scene::Scene s = read_ok("Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
                             "  DeclData { 3; 2;0;3;0;, 1;0;5;0;, 1;0;5;1;; 21; " + data + " } }\n");
    const scene::Mesh& m = s.meshes[0];
    ASSERT_EQ(m.normals.size(), 3u);
    EXPECT_EQ(m.normals[1][2], 1.0f);
    // Normals from this block belong to vertices, so a corner's normal index is simply its vertex
    // index, unlike MeshNormals, which has its own index list.
    EXPECT_EQ(m.corner_normal, (std::vector<uint32_t>{0, 1, 2}));
    ASSERT_EQ(m.uv_sets.size(), 2u);
    EXPECT_EQ(m.uv_sets[0][2][0], 0.5f);
    EXPECT_EQ(m.uv_sets[1][1][1], 1.0f);
}

TEST(SceneReader, RefusesCountsTheFileDoesNotHold) {
    // `body` goes after the header, `what` labels the case in a failure, and `says` is a part of
    // the message wanted, so the text around it may change freely. Each case but the last two puts
    // a bad count or index, or a short block, into an otherwise complete mesh or its animation.
    struct Case {
        const char* what;
        std::string body;
        const char* says;
    } const cases[] = {
        {"vertices", "Mesh m { 1000; 0;0;0;; 0;; }", "announces 1000 vertices but holds fewer"},
        {"a face corner", "Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,7;; }", "names vertex 7"},
        {"weights", "Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
                    "  SkinWeights { \"b\"; 50; 0,1; 1,1; } }",
         "announces 50 weights but holds fewer"},
        {"an offset matrix", "Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
                             "  SkinWeights { \"b\"; 1; 0; 1; 1,0,0,0; } }",
         "ends before its offset matrix"},
        {"keys", "Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n"
                 "AnimationSet { Animation { {m} AnimationKey { 2; 9; 0; 3; 0,0,0;; } } }",
         "announces 9 keys but holds fewer"},
        {"key values", "Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n"
                       "AnimationSet { Animation { {m} AnimationKey { 2; 1; 0; 3000; 0,0,0;; } } }",
         "announces more values than it holds"},
        {"a frame matrix", "Frame f { FrameTransformMatrix { 1,0,0; } }", "holds 3 numbers, not 16"},
        {"any mesh", "Frame f { }", "the file holds no Mesh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene::Scene s;
        std::string error;
        // The return value, the message and the scene are checked together: a refusal has to give
        // its reason and leave no meshes behind, even where, as in the keys cases, a whole mesh
        // came before the bad part.
        EXPECT_FALSE(scene::read_scene_bytes(HEAD + c.body, &s, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_TRUE(s.meshes.empty());
    }
}

// Three things here lead nowhere: a bone called nobody with no such frame, an animation of a
// missing ghost, and a rotation key with three values where a quaternion has four. They are
// dropped with warnings while the rest of the file is read as usual.
TEST(SceneReader, PassesOverWhatNamesNothing) {
    scene::Scene s = read_ok(
        "Frame f { Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
        "  SkinWeights { \"nobody\"; 1; 0; 1; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } } }\n"
        "AnimationSet walk { Animation { {ghost} AnimationKey { 2; 1; 0; 3; 0,0,0;;; } }\n"
        "  Animation { {f} AnimationKey { 2; 1; 0; 3; 1,2,3;;; } AnimationKey { 0; 1; 0; 3; 1,2,3;;; }\n"
        "    AnimationOptions { 1; 1; } } }\n");
    EXPECT_TRUE(s.meshes[0].bones.empty());
    ASSERT_EQ(s.animations.size(), 1u);
    // The channel for ghost leaves no empty place: the one for f moves up to index 0 and points at
    // node 0.
    ASSERT_EQ(s.animations[0].channels.size(), 1u);
    const scene::Channel& c = s.animations[0].channels[0];
    EXPECT_EQ(c.node, 0u);
    EXPECT_EQ(c.position.size(), 1u);
    EXPECT_TRUE(c.rotation.empty());  // three values for a rotation: passed over
    // The block's two options are both 1, which leaves both flags off.
    EXPECT_FALSE(s.animations[0].closed);
    EXPECT_FALSE(s.animations[0].spline);
    // The body has no AnimTicksPerSecond, so the default of 4800 ticks a second applies. SKINNED
    // below sets its own.
    EXPECT_EQ(s.seconds_per_tick(), 1.0 / 4800);
    EXPECT_GE(s.warnings.size(), 3u);
}

// Two bones: Arm at the root, Hand two up it. The quad's lower edge follows
// Arm, its upper edge Hand; every key type moves them.
const char SKINNED[] =
    "AnimTicksPerSecond { 100; }\n"
    "Frame Root {\n"
    "  Frame Arm { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
    "    Frame Hand { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,2,0,1;; } } }\n"
    "  Frame Body {\n"
    "    Mesh skin { 4; 0;0;1;, 1;0;1;, 0;3;1;, 1;3;1;; 2; 3;0,2,3;, 3;0,3,1;;\n"
    "      MeshNormals { 1; 0;0;-1;; 2; 3;0,0,0;, 3;0,0,0;; }\n"
    "      SkinWeights { \"Arm\"; 2; 0,1; 1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
    "      SkinWeights { \"Hand\"; 2; 2,3; 1,1; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,-2,0,1;; } } } }\n"
    "AnimationSet Pose {\n"
    "  Animation { {Arm}\n"
    "    AnimationKey { 0; 2; 0; 4; 1,0,0,0;;, 100; 4; 0.70710678,0,0,0.70710678;;; }\n"
    "    AnimationKey { 1; 2; 0; 3; 1,1,1;;, 100; 3; 2,2,2;;; }\n"
    "    AnimationKey { 2; 2; 0; 3; 0,0,0;;, 100; 3; 5,0,0;;; } }\n"
    "  Animation { {Hand}\n"
    "    AnimationKey { 4; 2; 0; 16; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,2,0,1;;,\n"
    "                         100; 16; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,2,3,1;;; } } }\n";

// Reads the skinned file that the writer tests use too, so a fault in reading shows here before it
// shows as a wrong pose there.
TEST(SceneReader, ReadsBonesAndEveryKeyType) {
    scene::Scene s = read_ok(SKINNED);
    ASSERT_EQ(s.meshes.size(), 1u);
    ASSERT_EQ(s.meshes[0].bones.size(), 2u);
    // A bone keeps the index of its node, not the name in the file, so the name is reached through
    // nodes.
    EXPECT_EQ(s.nodes[s.meshes[0].bones[1].node].name, "Hand");
    // The offset takes Hand's rest height of 2 back off the vertices: -2 here and +2 in the frame
    // cancel, which is why the mesh at rest stays where it was modelled.
    EXPECT_EQ(s.meshes[0].bones[1].offset[13], -2);
    ASSERT_EQ(s.animations.size(), 1u);
    ASSERT_EQ(s.animations[0].channels.size(), 2u);
    const scene::Channel& arm = s.animations[0].channels[0];
    // The key types go to separate lists of one channel, each with its own times. Arm has types 0,
    // 1 and 2, and Hand's whole matrices of type 4 go to `matrix` and not into those three.
    EXPECT_EQ(arm.rotation.size(), 2u);
    EXPECT_EQ(arm.scale.size(), 2u);
    EXPECT_EQ(arm.position.size(), 2u);
    EXPECT_EQ(s.animations[0].channels[1].matrix.size(), 2u);
    EXPECT_EQ(s.seconds_per_tick(), 0.01);
}

// A writer that spends the scene writes what one that keeps it writes, and
// leaves the meshes' big arrays behind it; a mesh with the file's normals and
// one without, maps and two materials among them.
TEST(SceneWriters, ASpentSceneWritesTheSameBytes) {
    // Adds a second mesh that differs from the skinned one in each optional part: no normals, but
    // a texture set, colours and two materials. Both ways through a writer are then covered in one
    // file.
    const std::string file = std::string(SKINNED) +
        "Frame Other { Mesh plain { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,3;;\n"
        "  MeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;1;; }\n"
        "  MeshVertexColors { 1; 2; 0;1;0;1;;; }\n"
        "  MeshMaterialList { 2; 2; 1, 0;;\n"
        "    Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; } } } }\n";
    TempDir dir;
    for (const char* form : {"glb", "gltf", "lwo"}) {
        SCOPED_TRACE(form);
        // Read anew for each form, because the second write below empties the scene's meshes.
        scene::Scene s = read_ok(file);
        ASSERT_EQ(s.meshes.size(), 2u);
        const std::string kept = (dir.path() / ("kept." + std::string(form))).string();
        const std::string spent = (dir.path() / ("spent." + std::string(form))).string();
        const bool lwo = std::string(form) == "lwo", binary = std::string(form) == "glb";
        std::string error;
        std::vector<std::string> warnings;
        // Passing `s` by name keeps it whole, so this write has to come first; after the move
        // there would be nothing left to compare with.
        ASSERT_TRUE(lwo ? standin::write_scene_lwo(s, kept, &error, &warnings)
                        : standin::write_scene_gltf(s, binary, kept, &error, &warnings))
            << error;
        ASSERT_TRUE(lwo ? standin::write_scene_lwo(std::move(s), spent, &error, &warnings)
                        : standin::write_scene_gltf(std::move(s), binary, spent, &error, &warnings))
            << error;
        EXPECT_EQ(read_file(spent), read_file(kept));
        // Uses `s` after std::move on purpose: the mesh entries are looked at for arrays the
        // writer should have released.
        for (const scene::Mesh& m : s.meshes) {
            EXPECT_TRUE(m.positions.empty());
            EXPECT_TRUE(m.corners.empty());
            EXPECT_TRUE(m.colors.empty());
        }
    }
}

TEST(SceneReader, CompressedFormReadsAsTheTextAndDamageIsRefused) {
    const std::string text = HEAD + std::string(SKINNED);
    scene::Scene plain = read_ok(SKINNED), inflated;
    std::string error;
    // `plain` and `inflated` come from the same text, so their node counts have to agree; the
    // remaining checks go to the parts deepest in the file, the bones and the keys.
    ASSERT_TRUE(scene::read_scene_bytes(compress(text, 64), &inflated, &error)) << error;
    EXPECT_EQ(inflated.input_form.find("compressed") != std::string::npos, true) << inflated.input_form;
    EXPECT_EQ(inflated.nodes.size(), plain.nodes.size());
    ASSERT_EQ(inflated.meshes.size(), 1u);
    EXPECT_EQ(inflated.meshes[0].bones.size(), 2u);
    // The last row of Hand's second matrix key is 0,2,3,1, so its z is 3. It is nearly the last
    // number in the text, so it is right only if the data was unpacked to the end.
    EXPECT_EQ(inflated.animations[0].channels[1].matrix[1].m[14], 3);

    std::string damaged = compress(text, 4096);
    // The first 26 bytes stay as they were and the rest is overwritten, so the file still starts
    // like a compressed one and the reader has to notice the damage further in.
    for (size_t i = 26; i < damaged.size(); ++i) damaged[i] = char(0xff);
    // `inflated` still holds the scene from the good read when it goes in again. The empty meshes
    // below show that a refused read clears the old contents and doesn't leave them to be taken
    // for new ones.
    EXPECT_FALSE(scene::read_scene_bytes(damaged, &inflated, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(inflated.meshes.empty());
}

// A material at alpha 0 hides what it covers: when every material the
// scene's faces use is at 0, they are made opaque, as the object's reading
// makes them; any other mix keeps its values.
TEST(SceneReader, AlphaZeroOnEveryUsedMaterialIsMadeOpaque) {
    // Alpha goes in as text, so a case can give values such as -0.5 exactly as a file would. The
    // second case uses that: a negative alpha counts as invisible and becomes 1 just as 0 does.
    auto material = [](const char* alpha) {
        return std::string("Material { 1;0;0;") + alpha + ";; 0; 0;0;0;; 0;0;0;; }";
    };
    // One triangle, so the single index in the material list decides which material is used and
    // which is merely declared.
    auto mesh = [](const char* name, const std::string& list) {
        return std::string("Mesh ") + name + " { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; " + list + " }\n";
    };
    // The decision is made over the whole scene and over used materials only. In the third case a
    // material at 0.5 in another mesh is enough to keep the 0; in the fourth the face uses
    // material 1, so the 0 of the unused material 0 is left alone.
    const struct Case {
        const char* name;
        std::string body;
        std::vector<float> alphas;  // every mesh's materials in order, after reading
        const char* warning;        // "" for none
    } cases[] = {
        {"a lone material", mesh("m", "MeshMaterialList { 1; 1; 0;; " + material("0") + " }"), {1},
         "the material had alpha 0 (invisible): written opaque"},
        {"one in each of two meshes",
         mesh("a", "MeshMaterialList { 1; 1; 0;; " + material("0") + " }") +
             mesh("b", "MeshMaterialList { 1; 1; 0;; " + material("-0.5") + " }"),
         {1, 1}, "every material had alpha 0 (invisible): written opaque"},
        {"another mesh's material is seen",
         mesh("a", "MeshMaterialList { 1; 1; 0;; " + material("0") + " }") +
             mesh("b", "MeshMaterialList { 1; 1; 0;; " + material("0.5") + " }"),
         {0, 0.5f}, ""},
        {"the unused material alone at 0",
         mesh("m", "MeshMaterialList { 2; 1; 1;; " + material("0") + " " + material("1") + " }"), {0, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s = read_ok(c.body);
        std::vector<float> alphas;
        for (const scene::Mesh& m : s.meshes)
            for (const tidy::Material& x : m.materials) alphas.push_back(x.face[3]);
        EXPECT_EQ(alphas, c.alphas);
        // The warning must match in full, so its wording for one material and for several is fixed
        // by these cases.
        const bool warned = std::find(s.warnings.begin(), s.warnings.end(), c.warning) != s.warnings.end();
        EXPECT_EQ(warned, *c.warning != 0);
        if (!*c.warning) {
            // Where no warning is wanted, looking for the exact text would prove nothing, so no
            // warning may mention alpha at all.
            for (const std::string& w : s.warnings) EXPECT_EQ(w.find("alpha"), std::string::npos) << w;
        }
    }
}

// As the tidy tool reads them: colours of (0, 0, 0, 0) on every vertex of a
// mesh are none, and its object has no colour map for that mesh.
TEST(SceneReader, ColoursAllZeroOnAMeshAreNone) {
    // One triangle with the given colour block. An entry is a vertex index and then four
    // components, and vertices without an entry are filled in with white.
    auto mesh = [](const char* name, const char* colours) {
        return std::string("Mesh ") + name + " { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshVertexColors { " +
               colours + " } }\n";
    };
    const char* zero = "3; 0;0;0;0;0;;, 1;0;0;0;0;;, 2;0;0;0;0;;;";
    // The rule is applied mesh by mesh, unlike the alpha rule above. One component above zero on
    // one vertex keeps the colours, and so does a vertex the file doesn't list: in the last case
    // vertex 1 is white, so the mesh isn't zero throughout.
    const struct Case {
        const char* name;
        std::string body;
        std::vector<bool> colours;  // each mesh keeps its colours
        const char* warning;        // "" for none
    } cases[] = {
        {"the only mesh", mesh("m", zero), {false},
         "the vertex colours were (0, 0, 0, 0) on every vertex (invisible): written as none"},
        {"one of two", mesh("a", zero) + mesh("b", "3; 0;1;0;0;1;;, 1;0;1;0;1;;, 2;0;0;1;1;;;"), {false, true},
         "1 meshes' vertex colours were (0, 0, 0, 0) on every vertex (invisible): written white"},
        {"one vertex not zero", mesh("m", "3; 0;0;0;0;0;;, 1;0;0;0;0.5;;, 2;0;0;0;0;;;"), {true}, ""},
        {"one vertex not listed, so white", mesh("m", "2; 0;0;0;0;0;;, 2;0;0;0;0;;;"), {true}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s = read_ok(c.body);
        ASSERT_EQ(s.meshes.size(), c.colours.size());
        std::vector<std::string> warnings;
        // The object has one layer for each mesh in the same order, which lets `k` index both
        // below. The colours have to be gone from the mesh and from the layer's maps alike.
        const standin::Object o = standin::scene_object(s, true, &warnings);
        for (size_t k = 0; k < c.colours.size(); k++) {
            EXPECT_EQ(!s.meshes[k].colors.empty(), c.colours[k]) << k;
            EXPECT_EQ(standin::find_vmap(o.layers[k], ID_RGBA, "VertexColor") != nullptr, c.colours[k]) << k;
        }
        const bool warned = std::find(s.warnings.begin(), s.warnings.end(), c.warning) != s.warnings.end();
        EXPECT_EQ(warned, *c.warning != 0);
        if (!*c.warning) {
            for (const std::string& w : s.warnings) EXPECT_EQ(w.find("colours"), std::string::npos) << w;
        }
    }
}

#ifdef TAMRELIN_HAVE_ASSIMP
using Points = std::vector<std::array<double, 3>>;

// Takes a copy and sorts by x, then y, then z, so the caller's points keep their order.
Points sorted(Points p) {
    std::sort(p.begin(), p.end());
    return p;
}

// Compares two sets of points whatever order a reader returns them in. The size check comes first
// because the loop indexes both lists; when it fails it leaves this helper, not the calling test.
void expect_points(const Points& got, const Points& want) {
    ASSERT_EQ(got.size(), want.size());
    Points g = sorted(got), w = sorted(want);
    for (size_t i = 0; i < g.size(); i++)
        for (int a = 0; a < 3; a++) EXPECT_NEAR(g[i][a], w[i][a], 1e-4) << "point " << i << " axis " << a;
}

TEST(SceneGltf, SkinnedFixturePosesAsWorkedByHand) {
    scene::Scene s = read_ok(SKINNED);
    TempDir dir;
    for (const char* name : {"skin.glb", "skin.gltf"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir.path() / name).string();
        std::string error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(standin::write_scene_gltf(s, std::string(name).find(".glb") != std::string::npos, path,
                                              &error, &warnings))
            << error;
        // The importer owns the scene it returns, so `reader` has to live as long as `got` is
        // used.
        Assimp::Importer reader;
        const aiScene* got = reader.ReadFile(path, aiProcess_Triangulate);
        ASSERT_TRUE(got && got->mRootNode) << reader.GetErrorString();
        ASSERT_EQ(got->mNumAnimations, 1u);
        // Compares seconds and not ticks, since a reader may count time in its own unit.
        EXPECT_NEAR(got->mAnimations[0]->mDuration / got->mAnimations[0]->mTicksPerSecond, 1.0, 1e-6)
            << "100 ticks at 100 a second";
        EXPECT_EQ(bone_names(*got), (std::set<std::string>{"Arm", "Hand"}));
        // In glTF's frame: z mirrored. The file's rotation key turns its row
        // vectors a quarter about z; as a column-vector turn that is
        // (x, y) to (y, -x), and mirroring z leaves a turn about z as it is.
        // Arm scales, then turns, then moves; Hand moves within Arm.
        expect_points(posed_points(*got, 0, 0.0), {{0, 0, -1}, {1, 0, -1}, {0, 3, -1}, {1, 3, -1}});
        // The vertex at 0,3,1 follows Hand: its offset gives 0,1,1, Hand's last key 0,3,4, the
        // scale of 2 gives 0,6,8, the quarter turn 6,0,8 and the move 11,0,8, which mirrors to
        // 11,0,-8. A vertex on Arm, 1,0,1, goes by 2,0,2 and 0,-2,2 to 5,-2,2.
        expect_points(posed_points(*got, 0, 1.0), {{5, 0, -2}, {5, -2, -2}, {11, 0, -8}, {11, -2, -8}});
        // Halfway: scale 1.5, an eighth turn, Arm 2.5 along x, Hand 1.5 up z.
        expect_points(posed_points(*got, 0, 0.5), {{2.5, 0, -1.5},
                                                   {3.560660, -1.060660, -1.5},
                                                   {5.681981, 3.181981, -3.75},
                                                   {6.742641, 2.121320, -3.75}});
    }
}

// glTF holds four influences in one joints and weights attribute, so the six on vertex 0 need a
// second pair. The file's weights 1 to 6 add up to 21, not 1, and have to be divided by that sum.
TEST(SceneGltf, MoreThanFourBonesASecondSetOfJointsAndWeightsNormalised) {
    std::string body = "Frame Root { Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n";
    std::string frames;
    // The mesh comes before the frames its weights name, so bone names can be matched only once
    // the whole file has been read.
    for (int b = 1; b <= 6; b++) {
        body += "  SkinWeights { \"b" + std::to_string(b) + "\"; 1; 0; " + std::to_string(b) +
                "; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n";
        frames += " Frame b" + std::to_string(b) + " { }";
    }
    body += " }" + frames + " }\n";
    scene::Scene s = read_ok(body);
    TempDir dir;
    const std::string path = (dir.path() / "six.glb").string();
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(standin::write_scene_gltf(s, true, path, &error, &warnings)) << error;
    std::string bytes = read_file(path);
    // The attribute names can be looked for in the raw bytes because the JSON part of a .glb is
    // plain text.
    EXPECT_NE(bytes.find("\"JOINTS_1\""), std::string::npos);
    EXPECT_NE(bytes.find("\"WEIGHTS_1\""), std::string::npos);
    Assimp::Importer reader;
    const aiScene* got = reader.ReadFile(path, 0);
    ASSERT_TRUE(got && got->mNumMeshes == 1) << reader.GetErrorString();
    const aiMesh* mesh = got->mMeshes[0];
    double total = 0;
    for (unsigned b = 0; b < mesh->mNumBones; b++) {
        const aiBone* bone = mesh->mBones[b];
        if (bone->mName.C_Str()[0] != 'b') continue;  // the mesh's own node, for the vertices no bone moves
        // The number in the name is the weight the file gave that bone: b3 is expected at 3/21.
        const int index = std::stoi(std::string(bone->mName.C_Str()).substr(1));
        for (unsigned w = 0; w < bone->mNumWeights; w++) {
            // Keeps to vertex 0, the only one at the origin. It is found by position and not by
            // index because a reader may renumber vertices.
            if (mesh->mVertices[bone->mWeights[w].mVertexId].x != 0 ||
                mesh->mVertices[bone->mWeights[w].mVertexId].y != 0)
                continue;
            EXPECT_NEAR(bone->mWeights[w].mWeight, index / 21.0, 1e-6) << bone->mName.C_Str();
            total += bone->mWeights[w].mWeight;
        }
    }
    // The loop checks just the influences it meets, so the sum is what shows that all six arrived:
    // without b6 it would be 15/21.
    EXPECT_NEAR(total, 1.0, 1e-6);
}
// An arrowhead quad, concave at its second corner, in a scene: split from
// its first corner, one triangle would lie outside it and face the other
// way. Both ways round, with the file's normals and without.
TEST(SceneGltf, ConcaveQuadSplitInsideIt) {
    // The corners are 0,0, 2,1, 4,0 and 2,3, with the dent at 2,1. The right cut runs from there
    // to 2,3 and gives two triangles of area 2; the wrong one from 0,0 to 4,0 gives areas 6 and 2,
    // the latter facing backwards.
    TempDir dir;
    // The first order starts at an outer corner, where a plain fan goes wrong; the second starts
    // at the dent, where a fan happens to be right and a fix that always shifts the cut would
    // break it.
    for (const char* order : {"0,1,2,3", "1,2,3,0"})
        for (bool file_normals : {false, true}) {
            SCOPED_TRACE(std::string(order) + (file_normals ? ", the file's normals" : ""));
            std::string body = std::string("Frame F { Mesh dart { 4; 0;0;0;, 2;1;0;, 4;0;0;, 2;3;0;; 1; 4;") + order +
                               ";;";
            if (file_normals) body += " MeshNormals { 1; 0;0;-1;; 1; 4;0,0,0,0;; }";
            body += " } }\n";
            scene::Scene s = read_ok(body);
            ASSERT_EQ(s.meshes.size(), 1u);
            // Makes sure the two variants really take different ways: given normals have to be
            // accepted, and left-out ones have to be absent.
            ASSERT_EQ(s.meshes[0].corner_normal.empty(), !file_normals);
            const std::string path = (dir.path() / "dart.glb").string();
            std::string error;
            std::vector<std::string> warnings;
            ASSERT_TRUE(standin::write_scene_gltf(s, true, path, &error, &warnings)) << error;
            Assimp::Importer importer;
            const aiScene* got = importer.ReadFile(path, 0);
            ASSERT_TRUE(got && got->mNumMeshes == 1) << importer.GetErrorString();
            const std::vector<std::array<double, 3>> normals = triangle_normals(*got->mMeshes[0]);
            ASSERT_EQ(normals.size(), 2u);
            double area = 0;
            for (size_t f = 0; f < normals.size(); f++) {
                const auto& n = normals[f];
                // The normals aren't of unit length: they are twice as long as their triangle's
                // area, so half the length is the area.
                area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                // Clockwise in the file's frame faces -z there, +z mirrored.
                EXPECT_GT(n[2], 0) << "triangle " << f << " faces the wrong way";
            }
            // The sum counts sizes without sign, so a backward triangle adds to it instead of
            // cancelling: the wrong cut would give 6 + 2 = 8.
            EXPECT_NEAR(area, 4.0, 1e-9) << "the quad's own area, not 8";
        }
}
#endif

// Two frames, the inner one turned a quarter about z and moved, three
// meshes: the outer frame's with two UV sets, the inner frame's two, one
// with its own normals and colours. All three name a material Red; the
// second's differs from the others'.
const char FRAMED[] =
    "Material Red { 1;0;0;1;; 10; 0;0;0;; 0;0;0;; }\n"
    "Frame Outer { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 10,0,0,1;; }\n"
    "  Mesh box { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
    "    MeshMaterialList { 1; 1; 0;; {Red} }\n"
    "    MeshTextureCoords { 3; 0;0;, 1;0;, 0;1;; }\n"
    "    MeshTextureCoords { 3; 0.5;0.25;, 0.5;0.25;, 0.5;0.25;; } }\n"
    "  Frame Inner { FrameTransformMatrix { 0,1,0,0, -1,0,0,0, 0,0,1,0, 0,5,0,1;; }\n"
    "    Mesh tri { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
    "      MeshMaterialList { 1; 1; 0;; Material Red { 0;0;1;1;; 10; 0;0;0;; 0;0;0;; } }\n"
    "      MeshNormals { 1; 1;0;0;; 1; 3;0,0,0;; }\n"
    "      MeshVertexColors { 3; 0;1;0;0;1;;, 1;0;1;0;1;;, 2;0;0;1;1;;; } }\n"
    "    Mesh tri2 { 3; 0;0;0;, 0;0;1;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; {Red} } } } }\n";

using Floats = std::vector<std::vector<float>>;
using Values = std::vector<MapValue>;

// What one layer should hold. `parent` is the index of another layer, or -1 at the top. `maps` is
// keyed by the map's type and name together, such as "WGHT Arm", and is compared as a whole, so a
// map too many fails as surely as one missing.
struct WantLayer {
    const char* name;
    int parent;
    std::vector<float> pivot;
    Floats points;  // placed as the frames place them at rest
    // The frame's name, which can differ from the layer's: a frame's second mesh gets a layer name
    // of its own, Inner_mesh2, but keeps the part Inner.
    const char* part;
    const char* surface;
    std::map<std::string, Values> maps;
};

// What a scene's .lwo holds, read with the tests' own chunk walker, and
// what assimp makes of it: a node a layer, a mesh a layer's surface, and
// the points where they are, mirrored in z as assimp reads LWO2.
TEST(SceneLwo, LayersOfFramedAndSkinnedScenes) {
    // UINT32_MAX in the polygon's place marks a value that belongs to the point itself and not to
    // its corner in one polygon.
    auto weights = [](std::vector<uint32_t> points) {
        Values v;
        for (uint32_t p : points) v.push_back({p, UINT32_MAX, {1}});
        return v;
    };
    // Takes pairs of polygon and point, but a MapValue has the point first, so the two change
    // places here. The pairs have to be in the order of the polygons' corners, since the lists are
    // compared in order.
    auto corners = [](std::vector<std::pair<uint32_t, uint32_t>> polygon_point, std::vector<float> normal) {
        Values v;
        for (auto [polygon, point] : polygon_point) v.push_back({point, polygon, normal});
        return v;
    };
    // For tri, the point 1,0,0 turns to 0,1,0, moves by Inner's 0,5,0 and Outer's 10,0,0, and ends
    // at 10,6,0; its normal 1,0,0 turns to 0,1,0 without moving. Texture v is counted from the
    // other end, so 0.25 becomes 0.75. In the skinned scene only Body has a mesh, so Arm and Hand
    // appear as weight maps and not as layers.
    const struct {
        const char* name;
        const char* x;
        std::vector<WantLayer> layers;
    } cases[] = {
        {"framed", FRAMED,
         {{"Outer", -1, {10, 0, 0}, {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}}, "Outer", "Red",
           {{"TXUV Texture", {{0, UINT32_MAX, {0, 1}}, {1, UINT32_MAX, {1, 1}}, {2, UINT32_MAX, {0, 0}}}},
            {"TXUV Texture1", {{0, UINT32_MAX, {0.5f, 0.75f}}, {1, UINT32_MAX, {0.5f, 0.75f}},
                               {2, UINT32_MAX, {0.5f, 0.75f}}}}}},
          {"Inner", 0, {10, 5, 0}, {{10, 5, 0}, {10, 6, 0}, {9, 5, 0}}, "Inner", "Red_2",
           {{"NORM vert_normals", corners({{0, 0}, {0, 1}, {0, 2}}, {0, 1, 0})},
            {"RGBA VertexColor", {{0, UINT32_MAX, {1, 0, 0, 1}}, {1, UINT32_MAX, {0, 1, 0, 1}},
                                  {2, UINT32_MAX, {0, 0, 1, 1}}}}}},
          {"Inner_mesh2", 1, {10, 5, 0}, {{10, 5, 0}, {10, 5, 1}, {9, 5, 0}}, "Inner", "Red", {}}}},
        {"skinned", SKINNED,
         {{"Body", -1, {0, 0, 0}, {{0, 0, 1}, {1, 0, 1}, {0, 3, 1}, {1, 3, 1}}, "Body", "Default",
           {{"NORM vert_normals", corners({{0, 0}, {0, 2}, {0, 3}, {1, 0}, {1, 3}, {1, 1}}, {0, 0, -1})},
            {"WGHT Arm", weights({0, 1})},
            {"WGHT Hand", weights({2, 3})}}}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s = read_ok(c.x);
        std::vector<std::string> warnings;
        const std::string path = (dir.path() / (std::string(c.name) + ".lwo")).string();
        std::string error;
        ASSERT_TRUE(standin::write_scene_lwo(s, path, &error, &warnings)) << error;
        const std::string file = read_file(path);
        std::vector<LwoLayer> got = layers_of(file);
        ASSERT_EQ(got.size(), c.layers.size());
        std::set<std::string> surfaces;
        for (size_t l = 0; l < got.size(); l++) {
            const WantLayer& w = c.layers[l];
            SCOPED_TRACE(w.name);
            EXPECT_EQ(got[l].number, l);
            EXPECT_EQ(got[l].name, w.name);
            EXPECT_EQ(got[l].parent, w.parent);
            EXPECT_EQ(got[l].pivot, w.pivot);
            EXPECT_EQ(got[l].points, w.points);
            // Part and surface are tagged polygon by polygon, so the wanted lists repeat one name
            // as often as the layer has polygons.
            const size_t polygons = got[l].polygons.size();
            EXPECT_EQ(got[l].tags["PART"], std::vector<std::string>(polygons, w.part));
            EXPECT_EQ(got[l].tags["SURF"], std::vector<std::string>(polygons, w.surface));
            // Collects the distinct names over the layers. The framed scene has three layers but
            // two surfaces, Red and Red_2, and the file has to define exactly those two.
            surfaces.insert(w.surface);
            EXPECT_EQ(got[l].maps, w.maps);
        }
        size_t surfs = 0;
        for (const Chunk& chunk : chunks_of(file)) surfs += chunk.id == "SURF";
        EXPECT_EQ(surfs, surfaces.size()) << "one SURF a surface, shared by the layers";

#ifdef TAMRELIN_HAVE_ASSIMP
        Assimp::Importer reader;
        const aiScene* read = reader.ReadFile(path, 0);
        ASSERT_TRUE(read && read->mRootNode) << reader.GetErrorString();
        // Holds because each layer here uses a single surface; a layer with two would come back as
        // two meshes.
        EXPECT_EQ(read->mNumMeshes, c.layers.size());
        Points want;
        for (const WantLayer& w : c.layers) {
            EXPECT_TRUE(node_names(*read).count(w.name)) << w.name;
            for (const auto& p : w.points) want.push_back({p[0], p[1], -p[2]});
        }
        // An animation of -1 asks for the rest pose. The points of all layers are compared in one
        // list, so it doesn't matter in which order the reader puts the meshes.
        expect_points(posed_points(*read, -1, 0), want);
#endif
    }
}

// Out of the frames, for a writer that places meshes by their nodes: the
// points and normals as the mesh holds them.
TEST(SceneLwo, AnObjectInTheMeshesOwnFrames) {
    scene::Scene s = read_ok(FRAMED);
    std::vector<std::string> warnings;
    // With false the points stay as the mesh has them; the layers, their order and their pivots
    // are the same as for a placed object.
    standin::Object o = standin::scene_object(s, false, &warnings);
    ASSERT_EQ(o.layers.size(), 3u);
    // Layer 1 is tri, whose frame both turns and moves, so any placing would show: its point 1,0,0
    // would otherwise be 10,6,0.
    const standin::Layer& tri = o.layers[1];
    ASSERT_EQ(tri.points.size(), 3u);
    EXPECT_EQ(tri.points[1].x, 1);
    EXPECT_EQ(tri.points[1].y, 0);
    EXPECT_EQ(tri.pivot.y, 5) << "the frame's origin all the same";
    const standin::VertexMap* normals = standin::find_vmap(tri, standin::ID_NORM, "vert_normals");
    ASSERT_NE(normals, nullptr);
    // Values lie flat, three floats to a corner, with the polygon of each corner in a list beside
    // them. The normal is still 1,0,0 where the placed layer has 0,1,0.
    EXPECT_EQ(normals->values, (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(normals->polygon_of_value, (std::vector<uint32_t>{0, 0, 0}));
}

// LWO2 polygons hold at most 1023 corners: a larger face goes in as a fan
// of triangles rather than not at all, each with its corners' normals.
TEST(SceneLwo, AFaceOfMoreCornersThanAPolygonHoldsIsAFan) {
    // 1023 is the largest face that goes in whole, so the two sizes take the two ways. 1100
    // corners become 1100 - 2 = 1098 triangles.
    for (size_t n : {1023u, 1100u}) {
        SCOPED_TRACE(n);
        std::string x = "Frame Disc { Mesh disc { " + std::to_string(n) + ";";
        for (size_t i = 0; i < n; i++) {
            // Puts the corners on a unit circle. Even at six decimals neighbours stay apart, being
            // about 0.0057 from each other with 1100 corners, so no two points fall together.
            const double a = 6.283185307179586 * (double)i / (double)n;
            x += " " + std::to_string(std::cos(a)) + ";" + std::to_string(std::sin(a)) + ";0;" + (i + 1 < n ? "," : ";");
        }
        x += " 1; " + std::to_string(n) + ";";
        for (size_t i = 0; i < n; i++) x += std::to_string(i) + (i + 1 < n ? "," : ";;");
        x += " MeshNormals { 1; 0;0;-1;; 1; " + std::to_string(n) + ";";
        // All corners use the one normal, so a wrong value after splitting can't come from the
        // input.
        for (size_t i = 0; i < n; i++) x += std::string("0") + (i + 1 < n ? "," : ";;");
        x += " } } }\n";
        std::string bytes, error;
        std::vector<std::string> warnings;
        // Encodes into a string, so no file is written; the scene is a temporary handed straight
        // to the encoder.
        ASSERT_TRUE(standin::encode_scene_lwo(read_ok(x), "disc.lwo", &bytes, &error, &warnings)) << error;
        const std::vector<LwoLayer> layers = layers_of(bytes);
        ASSERT_EQ(layers.size(), 1u);
        const LwoLayer& l = layers[0];
        // Decides the wanted count for the rest of the loop: one polygon, or a triangle for each
        // corner after the first two.
        const size_t polygons = n <= 1023 ? 1 : n - 2;
        ASSERT_EQ(l.polygons.size(), polygons);
        if (n > 1023) {
            // The fan turns about corner 0: the first triangle is 0,1,2 and the last 0,1098,1099.
            // Both ends are checked so that a fan that starts late or stops early is seen.
            EXPECT_EQ(l.polygons[0], (std::vector<uint32_t>{0, 1, 2}));
            EXPECT_EQ(l.polygons.back(), (std::vector<uint32_t>{0, (uint32_t)n - 2, (uint32_t)n - 1}));
        }
        EXPECT_EQ(l.tags.at("PART"), std::vector<std::string>(polygons, "Disc"));
        const Values& normals = l.maps.at("NORM vert_normals");
        // Each triangle needs normals for its own three corners, so the 1100 of the file become 3
        // * 1098 = 3294, and the last of them has to name the last triangle.
        ASSERT_EQ(normals.size(), n <= 1023 ? n : 3 * polygons);
        EXPECT_EQ(normals.back().polygon, polygons - 1);
        EXPECT_EQ(normals.back().values, (std::vector<float>{0, 0, -1}));
    }
}

// Points placed at rest by a frame that mirrors them would turn the faces
// inside out: the corners go the other way round, and each corner keeps its
// normal. The quad's corners wind towards +z, where the file's normals lean.
TEST(SceneLwo, AMirroringFrameKeepsTheFacesFacingOut) {
    using Scale = std::array<double, 3>;
    // Whether the corners are reversed depends on the two frames together: they mirror when the
    // product of all six factors is negative. A stretch of 3 and a -1 give -3, so the order turns;
    // -1 and -2 give 2, so it stays.
    const struct {
        const char* name;
        Scale outer, inner;
        bool reversed;
    } cases[] = {
        {"not mirrored", {2, 1, 1}, {1, 1, 1}, false},
        {"-1 in x", {-1, 1, 1}, {1, 1, 1}, true},
        {"-1 in z below a stretch", {1, 3, 1}, {1, 1, -1}, true},
        {"mirrored twice", {-1, 1, 1}, {1, -2, 1}, false},
    };
    // The normals are of unit length, and three of them lean sideways, each differently. One given
    // to the wrong corner, or scaled like a point, would therefore come out with the wrong values.
    const std::vector<std::array<double, 3>> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                             normals = {{0, 0, 1}, {0.6, 0, 0.8}, {0, 0.6, 0.8}, {-0.6, 0, 0.8}};
    auto matrix = [](const Scale& s) {
        return std::to_string(s[0]) + ",0,0,0, 0," + std::to_string(s[1]) + ",0,0, 0,0," +
               std::to_string(s[2]) + ",0, 0,0,0,1;;";
    };
    auto sub = [](const std::vector<float>& a, const std::vector<float>& b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string x = "Frame Outer { FrameTransformMatrix { " + matrix(c.outer) +
                        " }\n Frame Inner { FrameTransformMatrix { " + matrix(c.inner) + " }\n Mesh quad { 4;";
        for (const auto& p : corners)
            x += " " + std::to_string(p[0]) + ";" + std::to_string(p[1]) + ";" + std::to_string(p[2]) + ";,";
        // The loop ends each entry with a comma; the last one has to close the list, so it is
        // overwritten with a semicolon. The normals below are closed in the same way.
        x.back() = ';';
        x += " 1; 4;0,1,2,3;; MeshNormals { 4;";
        for (const auto& n : normals)
            x += " " + std::to_string(n[0]) + ";" + std::to_string(n[1]) + ";" + std::to_string(n[2]) + ";,";
        x.back() = ';';
        x += " 1; 4;0,1,2,3;; } } } }\n";
        std::string bytes, error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(standin::encode_scene_lwo(read_ok(x), "quad.lwo", &bytes, &error, &warnings)) << error;
        const std::vector<LwoLayer> layers = layers_of(bytes);
        ASSERT_EQ(layers.size(), 1u);
        const LwoLayer& l = layers[0];
        ASSERT_EQ(l.polygons.size(), 1u);
        const std::vector<uint32_t>& polygon = l.polygons[0];
        // Reversing changes the order of the corners, not the points' numbers, so polygon[k] still
        // names the file's vertex and can be used to look up its normal below.
        EXPECT_EQ(polygon, c.reversed ? (std::vector<uint32_t>{3, 2, 1, 0}) : (std::vector<uint32_t>{0, 1, 2, 3}));
        ASSERT_EQ(l.points.size(), 4u);
        for (size_t k = 0; k < polygon.size(); ++k) {
            // Every corner turns the same way round: its edges' cross product
            // faces where the mirrored normal of its corner does.
            const std::vector<float>& at = l.points[polygon[k]];
            // The edge into the corner and the edge out of it. Adding 3 and taking the remainder
            // by 4 steps back one corner without going below zero at the first.
            const auto in = sub(at, l.points[polygon[(k + 3) % 4]]), out = sub(l.points[polygon[(k + 1) % 4]], at);
            const std::array<double, 3> winding = {in[1] * out[2] - in[2] * out[1], in[2] * out[0] - in[0] * out[2],
                                                   in[0] * out[1] - in[1] * out[0]};
            bool found = false;
            for (const MapValue& v : l.maps.at("NORM vert_normals")) {
                // A corner's normal is stored under its polygon and point together, so both have
                // to match.
                if (v.polygon != 0 || v.point != polygon[k]) continue;
                found = true;
                // As a normal turns: divided by the scale, then of unit length.
                const std::array<double, 3>& n = normals[polygon[k]];
                std::array<double, 3> want;
                double length = 0;
                for (int a = 0; a < 3; ++a) {
                    // Dividing keeps a normal square to a stretched surface, where multiplying
                    // would tilt it. Under a stretch of 3 in y and a -1 in z, 0,0.6,0.8 becomes
                    // 0,0.2,-0.8, and at unit length about 0,0.2425,-0.9701. The sign of the
                    // factor carries the mirroring with it.
                    want[(size_t)a] = n[(size_t)a] / (c.outer[(size_t)a] * c.inner[(size_t)a]);
                    length += want[(size_t)a] * want[(size_t)a];
                }
                double facing = 0;
                for (int a = 0; a < 3; ++a) {
                    EXPECT_NEAR(v.values[(size_t)a], want[(size_t)a] / std::sqrt(length), 1e-5);
                    facing += winding[(size_t)a] * v.values[(size_t)a];
                }
                EXPECT_GT(facing, 0) << "corner " << k;
            }
            // Without this, a corner with no normal at all would pass, as the checks above run
            // only for a match.
            EXPECT_TRUE(found) << "corner " << k;
        }
    }
}

#ifndef _WIN32
// A material as the host writes it: the scene's .lwo holds the same SURF and
// CLIP as the host's of the file through the tidy tool, texture, UV and
// colour maps bound, and the same points.
TEST(SceneLwo, SurfacesAndClipsAsTheHostWritesThem) {
    TempDir dir;
    // Lies in the same folder as the .x file, which names it without a path. It has to exist, or
    // the texture would be dropped with a warning.
    dir.write("brick.png", sample_png());
    const std::string x = dir.write(
        "box.x", std::string(HEAD) +
                     "Mesh box { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,3;;\n"
                     "  MeshMaterialList { 2; 2; 0, 1;;\n"
                     "    Material Brick { 0.8;0.4;0.2;1;; 20; 0;0;0;; 0;0;0;; TextureFilename { \"brick.png\"; } }\n"
                     "    Material Glass { 0.2;0.6;0.9;0.25;; 5; 0;0;0;; 0;0;0;; } }\n"
                     "  MeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;1;; }\n"
                     "  MeshVertexColors { 4; 0;1;0;0;1;;, 1;0;1;0;1;;, 2;0;0;1;1;;, 3;1;1;1;1;;; } }\n");
    scene::Scene s;
    std::string error;
    ASSERT_TRUE(scene::read_scene(fs::path(x), &s, &error)) << error;
    const std::string mine = (dir.path() / "scene.lwo").string(), host = (dir.path() / "host.lwo").string();
    std::vector<std::string> warnings;
    ASSERT_TRUE(standin::write_scene_lwo(s, mine, &error, &warnings)) << error;
    // The same .x file goes through the host program, so the two outputs differ only in the way
    // they took. The paths are in single quotes for the shell.
    ProgramRun run = run_tamrelin_host("--tidy '" + x + "' -o '" + host + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string a = read_file(mine), b = read_file(host);
    // Cuts out the contents of the chunks of one kind in file order, so two files can be compared
    // there even if they differ in other chunks.
    auto bodies = [](const std::string& file, const char* id) {
        std::vector<std::string> out;
        for (const Chunk& c : chunks_of(file))
            if (c.id == id) out.push_back(file.substr(c.body.pos, c.body.end - c.body.pos));
        return out;
    };
    for (const char* id : {"SURF", "CLIP", "PNTS"}) {
        EXPECT_EQ(bodies(a, id), bodies(b, id)) << id;
        // Two files that both lack a chunk would compare equal, so it has to be there as well.
        EXPECT_FALSE(bodies(a, id).empty()) << id;
    }
    // A copy, since the list of layers is a temporary that is gone after this line. If there is no
    // layer, at() throws and the test fails instead of reading past the end.
    const LwoLayer layer = layers_of(a).at(0);
    EXPECT_EQ(layer.maps.count("TXUV Texture"), 1u);
    EXPECT_EQ(layer.maps.count("RGBA VertexColor"), 1u);
}
#endif

// A texture that is not found is told once, however many materials of
// however many meshes name it, in the order they first do.
TEST(SceneWriters, AMissingTextureIsToldOnce) {
    TempDir dir;
    auto material = [](const char* name, const char* texture) {
        return std::string("Material ") + name + " { 1;1;1;1;; 20; 0;0;0;; 0;0;0;; TextureFilename { \"" +
               texture + "\"; } }\n";
    };
    const std::string mesh = "4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 2; 3;0,1,2;, 3;0,2,3;;\n";
    // Neither image is put into the folder. The four materials name egg, rice, rice and egg: the
    // second mesh turns the order round, so the result shows both that repeats are dropped and
    // that the first mention sets the order.
    const std::string x = dir.write(
        "two.x", std::string(HEAD) + "Frame a { Mesh first { " + mesh + "  MeshMaterialList { 2; 2; 0, 1;;\n" +
                     material("Egg", "egg.png") + material("Rice", "rice.jpg") + "} } }\n" +
                     "Frame b { Mesh second { " + mesh + "  MeshMaterialList { 2; 2; 0, 1;;\n" +
                     material("Nori", "rice.jpg") + material("Egg2", "egg.png") + "} } }\n");
    for (const char* ext : {".glb", ".lwo"}) {
        SCOPED_TRACE(ext);
        scene::Scene s;
        std::string error;
        ASSERT_TRUE(scene::read_scene(fs::path(x), &s, &error)) << error;
        const std::string out = (dir.path() / (std::string("two") + ext)).string();
        std::vector<std::string> warnings;
        ASSERT_TRUE(std::strcmp(ext, ".lwo") == 0 ? standin::write_scene_lwo(s, out, &error, &warnings)
                                                  : standin::write_scene_gltf(s, true, out, &error, &warnings))
            << error;
        std::vector<std::string> missing;
        // Other warnings may come along; just those about missing textures are compared, in the
        // order given.
        for (const std::string& w : warnings)
            if (w.find("is not found") != std::string::npos) missing.push_back(w);
        EXPECT_EQ(missing, (std::vector<std::string>{
                               "texture egg.png is not found; its material has no texture",
                               "texture rice.jpg is not found; its material has no texture"}));
    }
}

// The .gltf of a scene read from `body`, parsed; null when it is not written.
nlohmann::json scene_gltf(const std::string& body) {
    scene::Scene s = read_ok(body);
    TempDir dir;
    const std::string path = (dir.path() / "scene.gltf").string();
    std::string error;
    std::vector<std::string> warnings;
    // This function returns a value, so it records the failure itself and hands back a null
    // document. Callers check for null before they look inside.
    if (!standin::write_scene_gltf(s, false, path, &error, &warnings)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    // Parsed while `dir` is still in scope, since the file lies in that folder.
    return nlohmann::json::parse(read_file(path));
}

// The scene's glTF takes its materials from the scene's object, as the
// object's glTF does: meshes whose materials agree in name and values share
// one, and a material of the same name with other values is another.
TEST(SceneGltf, MeshesShareTheObjectsSurfacesAsMaterials) {
    const nlohmann::json doc = scene_gltf(FRAMED);
    ASSERT_FALSE(doc.is_null());
    std::map<std::string, std::vector<double>> colour_of;  // by material name
    for (const auto& m : doc.at("materials"))
        colour_of[m.at("name")] = m.at("pbrMetallicRoughness").at("baseColorFactor").get<std::vector<double>>();
    // Three meshes name a Red, but the file gives two sets of values. The blue one, met second,
    // gets the name Red_2, the same name the surfaces of the .lwo have.
    EXPECT_EQ(colour_of, (std::map<std::string, std::vector<double>>{{"Red", {1, 0, 0, 1}}, {"Red_2", {0, 0, 1, 1}}}));
    std::map<std::string, std::string> material_of;  // by mesh name
    // Follows the mesh's first primitive to its material by index, which is enough because these
    // meshes have one material each. tri2 comes after tri, yet has to go back to the first Red.
    for (const auto& m : doc.at("meshes"))
        material_of[m.at("name")] = doc.at("materials").at(m.at("primitives").at(0).at("material").get<size_t>()).at("name");
    EXPECT_EQ(material_of, (std::map<std::string, std::string>{{"box", "Red"}, {"tri", "Red_2"}, {"tri2", "Red"}}));
}

// Meshes of a few materials each out of many: each mesh's primitives, in
// the order of the scene's materials, name the materials of its own faces.
TEST(SceneGltf, EachMeshsPrimitivesNameItsOwnMaterials) {
    auto material = [](const char* name, int red) {
        return std::string("Material ") + name + " { " + std::to_string(red) + ";0;0;1;; 1; 0;0;0;; 0;0;0;; }\n";
    };
    // A mesh's indices count within its own list, not within the four materials of the file: in
    // mesh one, 1 means B and 0 means D. An index carried over unchanged would point at A or B in
    // the whole list.
    const std::string body = material("A", 1) + material("B", 0) + material("C", 1) + material("D", 0) +
                             "Frame F { Mesh one { 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;; 2; 3;0,1,2;, 3;1,3,2;;\n"
                             "  MeshMaterialList { 2; 2; 1, 0;; {D} {B} } }\n"
                             "  Mesh two { 4; 0;0;1;, 1;0;1;, 0;1;1;, 1;1;1;; 3; 3;0,1,2;, 3;1,3,2;, 3;0,2,3;;\n"
                             "  MeshMaterialList { 2; 3; 0, 1, 1;; {C} {A} } } }\n";
    const nlohmann::json doc = scene_gltf(body);
    ASSERT_FALSE(doc.is_null());
    // Each mesh's primitives as (material, triangles).
    std::map<std::string, std::vector<std::pair<std::string, size_t>>> got;
    // A primitive's index accessor counts corners, so a third of it is the number of triangles.
    for (const auto& m : doc.at("meshes"))
        for (const auto& p : m.at("primitives"))
            got[m.at("name")].push_back(
                {doc.at("materials").at(p.at("material").get<size_t>()).at("name"),
                 doc.at("accessors").at(p.at("indices").get<size_t>()).at("count").get<size_t>() / 3});
    // Mesh one's primitives are wanted as D, then B, the order of its list, although its first
    // face uses B and the file declares B before D. Mesh two has one face of C and two of A, so
    // the counts also show which faces went where.
    const std::map<std::string, std::vector<std::pair<std::string, size_t>>> want = {
        {"one", {{"D", 1}, {"B", 1}}}, {"two", {{"C", 1}, {"A", 2}}}};
    EXPECT_EQ(got, want);
}

}  // namespace
