// The glTF writer: both forms read back with assimp, the materials read from
// the JSON itself, and every file put through the Khronos validator.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#ifdef TAMRELIN_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

#include "host/image/image.h"
#include "host/writers/testing.h"
#include "host/writers/writers.h"
#include "scene/scene.h"
#include "tests/output_fixture.h"
#include "tests/output_readback.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The JSON part of a .gltf or .glb.
nlohmann::json gltf_json(const std::string& bytes) {
    if (bytes.compare(0, 4, "glTF") != 0) return nlohmann::json::parse(bytes);
    uint32_t length;
    memcpy(&length, bytes.data() + 12, 4);
    return nlohmann::json::parse(bytes.substr(20, length));
}

#ifndef _WIN32
// The validator's verdict; empty when it found no error. Skips the calling
// test when the validator is not installed.
bool validator_installed() {
    std::error_code ec;
    return fs::is_directory(fs::path(TAMRELIN_TEST_VALIDATOR) / "node_modules" / "gltf-validator", ec);
}

std::string validator_errors(const std::string& path) {
    std::string command = "node '" + std::string(TAMRELIN_TEST_VALIDATOR) + "/validate.js' '" +
                          path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot run node";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    int status = pclose(pipe);
    return status == 0 ? "" : "validator: " + out;
}
#define SKIP_WITHOUT_VALIDATOR()                                                      \
    if (!validator_installed())                                                       \
    GTEST_SKIP() << "gltf-validator is not installed: run `npm ci` in "               \
                 << TAMRELIN_TEST_VALIDATOR
#endif

struct Written {
    std::string path, bytes, error;
    std::vector<std::string> warnings;
    bool ok = false;
};

Written write(const standin::Object& object, const std::string& path) {
    Written w;
    w.path = path;
    standin::OutputFormat format = standin::output_format_of(path);
    w.ok = standin::write_object(object, path, format, {}, &w.error, &w.warnings);
    if (w.ok) w.bytes = read_file(path);
    return w;
}

enum class Picture { Png, Bmp, Unreadable, None };

struct Case {
    const char* name;
    const char* output;  // relative to the test folder
    Picture picture;
    const char* texture;  // what the file names: a URI, "*0" when inside, "" for none
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GltfWriter : public ::testing::TestWithParam<Case> {};

TEST_P(GltfWriter, ReadsBackAsTheObject) {
    const Case& c = GetParam();
    TempDir dir;
    std::string image;
    switch (c.picture) {
        case Picture::Png: image = dir.write("brick.png", sample_png()); break;
        case Picture::Bmp: image = dir.write("brick.bmp", sample_bmp()); break;
        case Picture::Unreadable: image = dir.write("brick.dds", "DDS not really"); break;
        case Picture::None: break;
    }
    standin::Object object = sample_object(image);
    fs::create_directories(dir.path() / "out");
    Written w = write(object, (dir.path() / c.output).string());
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.warnings.size(), c.picture == Picture::Unreadable ? 1u : 0u);

    // The materials as written: base colour with alpha from transparency,
    // roughness from glossiness, one for the default surface.
    nlohmann::json j = gltf_json(w.bytes);
    ASSERT_EQ(j["materials"].size(), 3u);
    struct Material {
        const char* name;
        std::vector<double> factor;
        const char* alpha_mode;
        double roughness;
    } materials[] = {{"Brick", {0.8, 0.4, 0.2, 1.0}, "OPAQUE", 0.5},
                     {"Glass", {0.2, 0.6, 0.9, 0.25}, "BLEND", 0.0},
                     {"Default", {200 / 255.0, 200 / 255.0, 200 / 255.0, 1.0}, "OPAQUE", 0.6}};
    for (size_t i = 0; i < 3; i++) {
        const nlohmann::json& m = j["materials"][i];
        const Material& want = materials[i];
        EXPECT_EQ(m["name"], want.name);
        std::vector<double> factor = m["pbrMetallicRoughness"]["baseColorFactor"];
        ASSERT_EQ(factor.size(), 4u);
        for (int k = 0; k < 4; k++) EXPECT_NEAR(factor[k], want.factor[k], 1e-9) << want.name;
        EXPECT_EQ(m.value("alphaMode", "OPAQUE"), want.alpha_mode) << want.name;
        EXPECT_NEAR(m["pbrMetallicRoughness"].value("roughnessFactor", 1.0), want.roughness, 1e-9);
        EXPECT_EQ(m["pbrMetallicRoughness"].value("metallicFactor", 1.0), 0.0);
    }
    bool textured = c.texture[0] != 0;
    EXPECT_EQ(j["materials"][0]["pbrMetallicRoughness"].contains("baseColorTexture"), textured);

#ifdef TAMRELIN_HAVE_ASSIMP
    std::string error;
    ObjectView got = assimp_view(w.path, &error);
    ASSERT_FALSE(got.empty()) << error;
    if (!textured) object.surfaces[0].textures.clear();
    ObjectView want = expected_view(object, true);
    for (const auto& [name, m] : want) {
        ASSERT_TRUE(got.count(name)) << name;
        const MaterialView& g = got[name];
        EXPECT_EQ(g.faces, m.faces) << name;
        EXPECT_EQ(g.corners, m.corners) << name;
        EXPECT_EQ(g.distinct_corners, m.distinct_corners) << name;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(g.color[k], m.color[k], 1e-6) << name;
        EXPECT_NEAR(g.opacity, m.opacity, 1e-6) << name;
    }
    EXPECT_EQ(got["Brick"].texture, c.texture);
    if (std::string(c.texture) == "*0") {
        // The picture inside is the image itself, as PNG when it was not.
        standin::Pixels px;
        ASSERT_TRUE(standin::decode_image(got["Brick"].embedded, &px));
        ASSERT_EQ(px.width, 4);
        ASSERT_EQ(px.height, 2);
        EXPECT_EQ(px.rgba[0], 255);             // left: red
        EXPECT_EQ(px.rgba[3 * 4 + 2], 255);     // right: blue
    }
#endif

#ifndef _WIN32
    SKIP_WITHOUT_VALIDATOR();
    EXPECT_EQ(validator_errors(w.path), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GltfWriter,
    ::testing::Values(Case{"GltfRefersToPng", "box.gltf", Picture::Png, "brick.png"},
                      Case{"GltfInSubfolder", "out/box.gltf", Picture::Png, "../brick.png"},
                      Case{"GltfCarriesBmpAsPng", "box.gltf", Picture::Bmp, "*0"},
                      Case{"GlbHoldsPng", "box.glb", Picture::Png, "*0"},
                      Case{"GlbHoldsBmpAsPng", "box.glb", Picture::Bmp, "*0"},
                      Case{"UnreadableImage", "box.glb", Picture::Unreadable, ""},
                      Case{"NoImage", "box.gltf", Picture::None, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Names come in the host's code page; glTF wants UTF-8. Corners beyond 0..1
// colours and a polygon without three corners must not make an invalid file.
TEST(GltfWriterEdges, ForeignNamesOddColoursAndDegeneratePolygons) {
    TempDir dir;
    standin::Object object = sample_object("");
    object.surfaces[1].name = "\x83\x65\x83\x58\x83\x67";  // Shift-JIS
    for (standin::Polygon& p : object.layer().polygons)
        if (p.surface == "Glass") p.surface = object.surfaces[1].name;
    standin::Polygon line;
    line.points = {0, 1};
    line.surface = "Brick";
    object.layer().polygons.push_back(line);
    object.layer().vmaps[1].values[0] = 3.0f;  // colour above 1
    Written w = write(object, (dir.path() / "odd.gltf").string());
    ASSERT_TRUE(w.ok) << w.error;
    nlohmann::json j = gltf_json(w.bytes);
    EXPECT_EQ(j["materials"][1]["name"], "\xC2\x83" "e" "\xC2\x83" "X" "\xC2\x83" "g");
    size_t triangles = 0;
    for (const auto& prim : j["meshes"][0]["primitives"])
        triangles += j["accessors"][prim["indices"].get<int>()]["count"].get<size_t>() / 3;
    EXPECT_EQ(triangles, 13u) << "the two-corner polygon is left out";
#ifndef _WIN32
    SKIP_WITHOUT_VALIDATOR();
    EXPECT_EQ(validator_errors(w.path), "");
#endif
}

// The reader's number scanning takes "nan" and "inf"; glTF has no room for them.
TEST(GltfWriterEdges, NumbersThatAreNotFiniteBecomeZero) {
    TempDir dir;
    standin::Object object = sample_object("");
    object.layer().points[8].x = std::nan("");
    object.layer().points[9].y = 1e300;  // beyond a float
    Written w = write(object, (dir.path() / "odd.glb").string());
    ASSERT_TRUE(w.ok) << w.error;
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_NE(w.warnings[0].find("written as 0"), std::string::npos) << w.warnings[0];
    nlohmann::json j = gltf_json(w.bytes);
    for (const auto& a : j["accessors"]) {
        if (!a.contains("max")) continue;
        for (const auto& v : a["max"]) EXPECT_TRUE(v.is_number()) << a.dump();
        for (const auto& v : a["min"]) EXPECT_TRUE(v.is_number()) << a.dump();
    }
#ifndef _WIN32
    SKIP_WITHOUT_VALIDATOR();
    EXPECT_EQ(validator_errors(w.path), "");
#endif
}

// A .glb's lengths are 32 bits: a file larger than they can say is refused
// with its size, and nothing is written, rather than wrapped; the object's
// writer and the scene's alike. The limit is lowered to the sample's size,
// so that no test makes 4 GiB.
TEST(GltfWriterEdges, AGlbTooLargeForItsLengthsIsRefused) {
    const standin::Object object = sample_object("");
    scene::Scene s;
    std::string error;
    ASSERT_TRUE(scene::read_scene_bytes("xof 0302txt 0032\nMesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n",
                                        &s, &error))
        << error;
    TempDir dir;
    const std::string path = (dir.path() / "big.glb").string();
    using Write = std::function<bool(std::string*, std::string*)>;  // to bytes, to the file
    const struct {
        const char* writer;
        Write write;
    } writers[] = {
        {"object", [&](std::string* bytes, std::string* error) {
             std::vector<std::string> warnings;
             if (bytes) return standin::encode_gltf(object, true, path, bytes, error, &warnings);
             return standin::write_gltf(object, true, path, error, &warnings);
         }},
        {"scene", [&](std::string* bytes, std::string* error) {
             std::vector<std::string> warnings;
             if (bytes) return standin::encode_scene_gltf(s, true, path, bytes, error, &warnings);
             return standin::write_scene_gltf(s, true, path, error, &warnings);
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.writer);
        std::string whole;
        ASSERT_TRUE(w.write(&whole, &error)) << error;
        for (uint64_t most : {(uint64_t)whole.size(), (uint64_t)whole.size() - 1}) {
            const bool fits = most == whole.size();
            uint64_t before = standin::glb_most_bytes(most);
            std::string bytes, encode_error, write_error;
            bool encoded = w.write(&bytes, &encode_error);
            bool written = w.write(nullptr, &write_error);
            standin::glb_most_bytes(before);
            EXPECT_EQ(encoded, fits) << most << ": " << encode_error;
            EXPECT_EQ(written, fits) << most << ": " << write_error;
            EXPECT_EQ(fs::exists(path), fits);
            if (fits) {
                EXPECT_EQ(bytes, whole);
            } else {
                EXPECT_EQ(encode_error, "cannot write " + path + ": .glb lengths are 32 bits, so a file holds at most " +
                                            std::to_string(most) + " bytes, and this one would be " +
                                            std::to_string(whole.size()));
                EXPECT_EQ(write_error, encode_error);
            }
            fs::remove(path);
        }
    }
}

TEST(GltfWriterEdges, ObjectWithoutPolygonsIsStillAValidFile) {
    TempDir dir;
    standin::Object object;
    object.name = "Empty";
    object.layers.emplace_back();
    for (const char* name : {"empty.gltf", "empty.glb"}) {
        Written w = write(object, (dir.path() / name).string());
        ASSERT_TRUE(w.ok) << w.error;
        nlohmann::json j = gltf_json(w.bytes);
        EXPECT_EQ(j["asset"]["version"], "2.0");
        EXPECT_FALSE(j.contains("meshes"));
#ifndef _WIN32
        if (validator_installed()) {
            EXPECT_EQ(validator_errors(w.path), "") << name;
        }
#endif
    }
}

// An accessor's floats, read from a .glb's binary chunk.
std::vector<float> glb_floats(const std::string& bytes, const nlohmann::json& j, int accessor) {
    uint32_t json_length;
    memcpy(&json_length, bytes.data() + 12, 4);
    const size_t bin = 20 + json_length + 8;
    const auto& a = j["accessors"][accessor];
    const auto& view = j["bufferViews"][a["bufferView"].get<int>()];
    size_t components = a["type"] == "VEC2" ? 2 : a["type"] == "VEC3" ? 3 : 4;
    std::vector<float> out(a["count"].get<size_t>() * components);
    memcpy(out.data(), bytes.data() + bin + view.value("byteOffset", size_t(0)), out.size() * 4);
    return out;
}

// A sheet big enough that its attributes are made on several threads: the
// positions' bounds are the least and greatest values, the first of equal
// ones where zero's sign differs, and a point given a UV twice takes the
// last one it was given.
TEST(GltfWriterEdges, LargeMeshBoundsAndMapValues) {
    const uint32_t side = 400;
    standin::Object o;
    o.name = "Sheet";
    o.layers.emplace_back();
    standin::Layer& layer = o.layer();
    standin::VertexMap uv;
    uv.type = TXUV_ID;
    uv.name = "Texture";
    uv.dimension = 2;
    for (uint32_t z = 0; z < side; z++)
        for (uint32_t x = 0; x < side; x++) {
            // The first point's height is -0, every other's +0.
            layer.points.push_back({x * 10.0 - 7, z == 0 && x == 0 ? -0.0 : 0.0,
                                    z * 10.0 + ((x * 7 + z * 3) % 101) * 0.01});
            uv.point_of_value.push_back(z * side + x);
            uv.values.insert(uv.values.end(), {x / float(side), z / float(side)});
        }
    const uint32_t twice = 5 * side + 9;
    const standin::Point& marked = layer.points[twice];
    uv.point_of_value.push_back(twice);
    uv.values.insert(uv.values.end(), {0.25f, 0.75f});
    layer.vmaps.push_back(uv);
    for (uint32_t z = 0; z + 1 < side; z++)
        for (uint32_t x = 0; x + 1 < side; x++) {
            standin::Polygon p;
            p.points = {z * side + x, (z + 1) * side + x, (z + 1) * side + x + 1, z * side + x + 1};
            p.surface = "Skin";
            layer.polygons.push_back(p);
        }
    standin::Surface skin;
    skin.name = "Skin";
    skin.floats["SmoothingAngle"] = {3.14};  // a vertex a point
    o.surfaces = {skin};
    TempDir dir;
    Written w = write(o, (dir.path() / "sheet.glb").string());
    ASSERT_TRUE(w.ok) << w.error;
    nlohmann::json j = gltf_json(w.bytes);
    const auto& prim = j["meshes"][0]["primitives"][0];
    const int position = prim["attributes"]["POSITION"].get<int>();
    const std::vector<float> p = glb_floats(w.bytes, j, position);
    ASSERT_GT(p.size() / 3, size_t(1) << 17);
    std::vector<double> least(3), most(3);
    for (size_t v = 0; v < p.size() / 3; v++)
        for (size_t k = 0; k < 3; k++) {
            if (v == 0 || p[v * 3 + k] < least[k]) least[k] = p[v * 3 + k];
            if (v == 0 || p[v * 3 + k] > most[k]) most[k] = p[v * 3 + k];
        }
    const auto& a = j["accessors"][position];
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(a["min"][k].get<double>(), least[k]);
        EXPECT_EQ(a["max"][k].get<double>(), most[k]);
        EXPECT_EQ(std::signbit(a["min"][k].get<double>()), std::signbit(least[k]));
        EXPECT_EQ(std::signbit(a["max"][k].get<double>()), std::signbit(most[k]));
    }
    EXPECT_TRUE(std::signbit(a["min"][1].get<double>())) << "the first vertex's -0";

    const std::vector<float> t =
        glb_floats(w.bytes, j, prim["attributes"]["TEXCOORD_0"].get<int>());
    ASSERT_EQ(t.size() / 2, p.size() / 3);
    size_t found = 0;
    for (size_t v = 0; v < p.size() / 3; v++)
        if (p[v * 3] == (float)marked.x && p[v * 3 + 2] == -(float)marked.z) {
            found++;
            EXPECT_EQ(t[v * 2], 0.25f);
            EXPECT_EQ(t[v * 2 + 1], 1 - 0.75f);
        }
    EXPECT_EQ(found, 1u);
}

}  // namespace

#ifdef TAMRELIN_HAVE_ASSIMP
namespace {

// Two quads sharing an edge, the second bent down by `bend` degrees.
standin::Object bent_pair(double bend_degrees, const std::vector<double>& smoothing) {
    double t = bend_degrees * 3.14159265358979323846 / 180, c = std::cos(t), s = std::sin(t);
    standin::Object o;
    o.name = "Bent";
    o.layers.emplace_back();
    o.layer().points = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {1 + c, -s, 1}, {1 + c, -s, 0}};
    standin::Polygon a, b;
    a.points = {0, 1, 2, 3};
    b.points = {3, 2, 4, 5};
    a.surface = b.surface = "Skin";
    o.layer().polygons = {a, b};
    standin::Surface skin;
    skin.name = "Skin";
    skin.floats["BaseColor"] = {1, 1, 1};
    if (!smoothing.empty()) skin.floats["SmoothingAngle"] = smoothing;
    o.surfaces = {skin};
    return o;
}

TEST(GltfWriterNormals, SharedEdgesSmoothWithinTheSmoothingAngle) {
    struct Case {
        double bend;
        std::vector<double> smoothing;
        bool smooth;
    } cases[] = {
        {20, {1.5625932793105233}, true},
        {100, {1.5625932793105233}, false},
        {20, {0.1}, false},
        {20, {}, false},  // no angle set: flat
    };
    for (const Case& c : cases) {
        TempDir dir;
        standin::Object o = bent_pair(c.bend, c.smoothing);
        Written w = write(o, (dir.path() / "bent.glb").string());
        ASSERT_TRUE(w.ok) << w.error;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(w.path, 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        // The normals met at each corner on the shared edge.
        std::set<std::array<long, 3>> at_edge;
        size_t corners = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; m++) {
            const aiMesh* mesh = scene->mMeshes[m];
            ASSERT_TRUE(mesh->HasNormals());
            for (unsigned f = 0; f < mesh->mNumFaces; f++)
                for (unsigned k = 0; k < mesh->mFaces[f].mNumIndices; k++) {
                    unsigned v = mesh->mFaces[f].mIndices[k];
                    const aiVector3D &p = mesh->mVertices[v], &n = mesh->mNormals[v];
                    EXPECT_NEAR(n.Length(), 1, 1e-5);
                    corners++;
                    if (std::fabs(p.x - 1) < 1e-6 && std::fabs(p.y) < 1e-6)
                        at_edge.insert({std::lround(n.x * 1e4), std::lround(n.y * 1e4),
                                        std::lround(n.z * 1e4)});
                }
        }
        EXPECT_EQ(corners, 12u);
        double t = c.bend * 3.14159265358979323846 / 180;
        std::set<std::array<long, 3>> want;
        auto add = [&](double x, double y) {
            double l = std::sqrt(x * x + y * y);
            want.insert({std::lround(x / l * 1e4), std::lround(y / l * 1e4), 0});
        };
        if (c.smooth) {
            add(std::sin(t), 1 + std::cos(t));
        } else {
            add(0, 1);
            add(std::sin(t), std::cos(t));
        }
        EXPECT_EQ(at_edge, want) << "bend " << c.bend;
    }
}

// An arrowhead quad, concave at its second corner: split from its first
// corner, one triangle would lie outside it. Both ways round.
TEST(GltfWriterEdges, ConcaveQuadSplitInsideIt) {
    TempDir dir;
    const std::vector<std::vector<uint32_t>> orders = {{0, 1, 2, 3}, {1, 2, 3, 0}};
    for (const std::vector<uint32_t>& order : orders) {
        standin::Object o;
        o.name = "Dart";
        o.layers.emplace_back();
        o.layer().points = {{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {2, 3, 0}};
        standin::Polygon p;
        p.points = order;
        p.surface = "Default";
        p.default_surface = true;
        o.layer().polygons.push_back(p);
        Written w = write(o, (dir.path() / "dart.glb").string());
        ASSERT_TRUE(w.ok) << w.error;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(w.path, 0);
        ASSERT_TRUE(scene && scene->mNumMeshes == 1) << importer.GetErrorString();
        double area = 0;
        for (const auto& n : triangle_normals(*scene->mMeshes[0]))
            area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        EXPECT_NEAR(area, 4.0, 1e-9) << "the quad's own area, not 8";
    }
}

// A polygon that names a point twice is around that point once: a bent
// triangle on the edge of a many-cornered one shares one normal with it at
// each shared point, so each point makes one vertex. Both ways of finding a
// polygon's points once are taken (up to eight corners, and more).
TEST(GltfWriterNormals, APointNamedTwiceCountsOnce) {
    for (uint32_t ring : {5u, 11u}) {
        SCOPED_TRACE(ring);
        standin::Object o;
        o.name = "Fan";
        o.layers.emplace_back();
        standin::Layer& layer = o.layer();
        const double pi = 3.14159265358979323846;
        for (uint32_t k = 0; k < ring; k++)
            layer.points.push_back({std::cos(2 * pi * k / ring), 0, std::sin(2 * pi * k / ring)});
        // Out past the edge from point 0 to point 1, bent down.
        const standin::Point &p0 = layer.points[0], &p1 = layer.points[1];
        layer.points.push_back({0.8 * (p0.x + p1.x), -0.3, 0.8 * (p0.z + p1.z)});
        standin::Polygon fan, bent;
        std::vector<uint32_t> corners;
        for (uint32_t k = 0; k < ring; k++) corners.push_back(k);
        corners.push_back(0);  // the first point again
        fan.points = corners;
        bent.points = {1, 0, ring};
        fan.surface = bent.surface = "Skin";
        layer.polygons = {fan, bent};
        standin::Surface skin;
        skin.name = "Skin";
        skin.floats["SmoothingAngle"] = {1.5};
        o.surfaces = {skin};
        TempDir dir;
        Written w = write(o, (dir.path() / "fan.glb").string());
        ASSERT_TRUE(w.ok) << w.error;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(w.path, 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        ASSERT_EQ(scene->mNumMeshes, 1u);
        EXPECT_EQ(scene->mMeshes[0]->mNumVertices, layer.points.size());
    }
}

// A layer's own normals (a NORM map of corners, as a scene's object has)
// are written rather than worked out, at unit length: a polygon's values in
// any order, a corner without one facing +z, and a point with two values
// two vertices.
TEST(GltfWriterNormals, TheLayersOwnCornerNormalsAreWritten) {
    standin::Object o;
    o.name = "Own";
    o.layers.emplace_back();
    standin::Layer& layer = o.layer();
    layer.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (std::vector<uint32_t> corners : {std::vector<uint32_t>{0, 1, 2}, {1, 3, 2}}) {
        standin::Polygon p;
        p.points = corners;
        p.default_surface = true;
        layer.polygons.push_back(p);
    }
    standin::VertexMap norm;
    norm.type = standin::ID_NORM;
    norm.name = "vert_normals";
    norm.dimension = 3;
    // (polygon, point, normal); point 1 has none in polygon 0.
    const std::vector<std::tuple<uint32_t, uint32_t, std::array<float, 3>>> given = {
        {0, 2, {0, 2, 0}}, {0, 0, {1, 0, 0}}, {1, 1, {0, 0, -3}}, {1, 3, {0, 0, -1}}, {1, 2, {0, 0, -1}}};
    for (const auto& [polygon, point, n] : given) {
        norm.polygon_of_value.push_back(polygon);
        norm.point_of_value.push_back(point);
        norm.values.insert(norm.values.end(), n.begin(), n.end());
    }
    layer.vmaps.push_back(norm);
    TempDir dir;
    Written w = write(o, (dir.path() / "own.glb").string());
    ASSERT_TRUE(w.ok) << w.error;
    nlohmann::json j = gltf_json(w.bytes);
    const auto& attributes = j["meshes"][0]["primitives"][0]["attributes"];
    const std::vector<float> p = glb_floats(w.bytes, j, attributes["POSITION"].get<int>());
    const std::vector<float> n = glb_floats(w.bytes, j, attributes["NORMAL"].get<int>());
    ASSERT_EQ(p.size(), n.size());
    // Mirrored in z, as the positions.
    std::set<std::array<float, 6>> got, want = {{0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, -1}, {0, 1, 0, 0, 1, 0},
                                              {1, 0, 0, 0, 0, 1},  {1, 1, 0, 0, 0, 1},  {0, 1, 0, 0, 0, 1}};
    for (size_t v = 0; v < p.size() / 3; v++)
        got.insert({p[v * 3], p[v * 3 + 1], -p[v * 3 + 2], n[v * 3], n[v * 3 + 1], n[v * 3 + 2]});
    EXPECT_EQ(got, want);
    EXPECT_EQ(p.size() / 3, want.size());
}

// A large sheet folded sharply along one line: its vertices are numbered in
// parts on several threads and the parts then joined. Each point makes one
// vertex, and each point on the fold one for either side, numbered in the
// order the polygons first name them, with .glb and .gltf alike.
TEST(GltfWriterNormals, LargeMeshNumbersVerticesInPolygonOrder) {
    const uint32_t side = 514;  // 513 x 513 quads, two triangles each
    const uint32_t fold = side / 2;
    standin::Object o;
    o.name = "Sheet";
    o.layers.emplace_back();
    standin::Layer& layer = o.layer();
    // Points laid out column by column, polygons row by row, so the order
    // polygons name the points differs from the points' own order. Past the
    // fold the sheet rises as a wall leaning back over the floor.
    for (uint32_t x = 0; x < side; x++)
        for (uint32_t z = 0; z < side; z++) {
            double rise = x > fold ? x - fold : 0;
            layer.points.push_back({(double)(x > fold ? fold - 0.2 * rise : x), rise, (double)z});
        }
    auto at = [&](uint32_t x, uint32_t z) { return x * side + z; };
    // A vertex is its point and, on the fold, the side of the polygon.
    std::vector<std::pair<uint32_t, bool>> first_named;
    std::set<std::pair<uint32_t, bool>> named;
    for (uint32_t z = 0; z + 1 < side; z++)
        for (uint32_t x = 0; x + 1 < side; x++) {
            bool wall = x >= fold;
            for (const std::vector<uint32_t>& c :
                 {std::vector<uint32_t>{at(x, z), at(x, z + 1), at(x + 1, z + 1)},
                  std::vector<uint32_t>{at(x, z), at(x + 1, z + 1), at(x + 1, z)}}) {
                standin::Polygon p;
                p.points = c;
                p.surface = "Skin";
                layer.polygons.push_back(p);
                for (uint32_t q : c) {
                    std::pair<uint32_t, bool> vertex{q, q / side == fold && wall};
                    if (named.insert(vertex).second) first_named.push_back(vertex);
                }
            }
        }
    standin::Surface skin;
    skin.name = "Skin";
    skin.floats["SmoothingAngle"] = {1.5};
    o.surfaces = {skin};
    for (const char* name : {"sheet.glb", "sheet.gltf"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        Written w = write(o, (dir.path() / name).string());
        ASSERT_TRUE(w.ok) << w.error;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(w.path, 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        ASSERT_EQ(scene->mNumMeshes, 1u);
        const aiMesh* mesh = scene->mMeshes[0];
        ASSERT_EQ(mesh->mNumVertices, first_named.size());
        ASSERT_TRUE(mesh->HasNormals());
        size_t wrong = 0;
        for (unsigned v = 0; v < mesh->mNumVertices; v++) {
            auto [q, on_wall] = first_named[v];
            const standin::Point& p = layer.points[q];
            const aiVector3D &got = mesh->mVertices[v], &n = mesh->mNormals[v];
            bool floor = q / side < fold || (q / side == fold && !on_wall);
            if (got.x != (float)p.x || got.y != (float)p.y || got.z != -(float)p.z ||
                (floor && std::fabs(std::fabs(n.y) - 1) > 1e-6) || (!floor && std::fabs(n.y) > 0.5))
                wrong++;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(mesh->mNumFaces, layer.polygons.size());
    }
}

}  // namespace
#endif
