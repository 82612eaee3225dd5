// Choosing the output format, the looks the writers give the polygons, and
// what an object that cannot be written leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "host/writers/prepare.h"
#include "host/writers/writers.h"
#include "tests/output_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using standin::OutputFormat;

TEST(OutputFile, FormatFollowsTheExtensionInEitherCase) {
    struct Case {
        const char* path;
        OutputFormat format;
    } cases[] = {
        {"a.lwo", OutputFormat::Lwo},      {"dir/A.LWO", OutputFormat::Lwo},
        {"a.gltf", OutputFormat::Gltf},    {"a.GLB", OutputFormat::Glb},
        {"shot.png", OutputFormat::Png},   {"a.obj", OutputFormat::None},
        {"lwo", OutputFormat::None},       {"dir.lwo/file", OutputFormat::None},
        {"dir.glb\\file", OutputFormat::None}, {"a.lwo.bak", OutputFormat::None},
    };
    for (const Case& c : cases) EXPECT_EQ(standin::output_format_of(c.path), c.format) << c.path;
}

// Surfaces the module made come first, in their order, used or not; then
// each name no surface was made for and the host's default surface (named
// after its first polygon), in the order the polygons first name them. The
// mesh is large enough to be gone through in several ranges at once.
TEST(OutputLooks, NewLooksFollowThePolygonsFirstNamingThem) {
    standin::Object o;
    o.layers.emplace_back();
    for (const char* name : {"Wood", "Stone"}) {
        standin::Surface s;
        s.name = name;
        o.surfaces.push_back(s);
    }
    std::vector<standin::Polygon>& polygons = o.layer().polygons;
    polygons.resize(400000);
    for (standin::Polygon& p : polygons) p.surface = "Wood";
    struct Odd {
        size_t polygon;
        const char* surface;
        bool on_default;
        uint32_t look;
    } odd[] = {
        {390000, "Clay", false, 2}, {10, "Clay", false, 2},      {100000, "Moss", false, 3},
        {300000, "", true, 4},      {250000, "Iron", true, 4},   {250001, "Stone", false, 1},
        {399999, "Wood", true, 4},
    };
    for (const Odd& c : odd) {
        polygons[c.polygon].surface = c.surface;
        polygons[c.polygon].default_surface = c.on_default;
    }
    standin::Looks looks = standin::surface_looks(o);
    std::vector<std::pair<std::string, bool>> got, want = {
        {"Wood", false}, {"Stone", false}, {"Clay", false}, {"Moss", false}, {"Iron", true}};
    for (const standin::SurfaceLook& l : looks.looks) got.push_back({l.name, l.is_default});
    EXPECT_EQ(got, want);
    ASSERT_EQ(looks.polygon_look.size(), polygons.size());
    std::vector<uint32_t> expected(polygons.size(), 0);
    for (const Odd& c : odd) expected[c.polygon] = c.look;
    size_t wrong = 0;
    for (size_t i = 0; i < polygons.size(); i++) wrong += looks.polygon_look[i] != expected[i];
    EXPECT_EQ(wrong, 0u);
}

// A point with hundreds of polygons around it has them grouped by normal
// rather than each compared with each: the corners there still get the
// average of the unit normals within the smoothing angle, as the polygons
// one by one give it (coarsely where the normals are all different).
TEST(OutputNormals, CrowdedPointsSmoothAsEachWithEach) {
    const double pi = 3.14159265358979323846, smoothing = 30 * pi / 180;
    struct Case {
        const char* name;
        std::vector<standin::Point> points;
        std::vector<std::vector<uint32_t>> polygons;
        double tolerance;
    };
    std::vector<Case> cases;
    {
        // Quads on the same four points, half of them the other way round.
        Case c{"coincident quads", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {}, 1e-12};
        for (int k = 0; k < 600; k++)
            c.polygons.push_back(k % 2 ? std::vector<uint32_t>{3, 2, 1, 0}
                                       : std::vector<uint32_t>{0, 1, 2, 3});
        cases.push_back(c);
    }
    {
        // Fans in three planes through point 0: 20 degrees apart (smoothed)
        // and 100 (not).
        Case c{"three planes", {{0, 0, 0}}, {}, 1e-12};
        for (double tilt : {0.0, 20.0, 120.0})
            for (int k = 0; k < 200; k++) {
                double a = 2 * pi * k / 200, t = tilt * pi / 180;
                uint32_t first = (uint32_t)c.points.size();
                for (double b : {a, a + 0.01})
                    c.points.push_back({std::cos(b), std::sin(b) * std::cos(t), std::sin(b) * std::sin(t)});
                c.polygons.push_back({0, first, first + 1});
            }
        cases.push_back(c);
    }
    {
        // A cone: every polygon at its tip faces its own way, and those
        // across it are outside the smoothing angle.
        Case c{"cone", {{0, 1, 0}}, {}, 0.05};
        const uint32_t ring = 1000;
        for (uint32_t k = 0; k < ring; k++)
            c.points.push_back({std::cos(2 * pi * k / ring), 0, std::sin(2 * pi * k / ring)});
        for (uint32_t k = 0; k < ring; k++) c.polygons.push_back({0, 1 + k, 1 + (k + 1) % ring});
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin::Object o;
        o.layers.emplace_back();
        standin::Layer& layer = o.layer();
        layer.points = c.points;
        for (const std::vector<uint32_t>& corners : c.polygons) {
            standin::Polygon p;
            p.points = corners;
            p.surface = "Skin";
            layer.polygons.push_back(p);
        }
        standin::Surface skin;
        skin.name = "Skin";
        skin.floats["SmoothingAngle"] = {smoothing};
        o.surfaces = {skin};
        standin::Looks looks = standin::surface_looks(o);
        standin::CornerNormals normals(layer, looks);
        std::vector<standin::Normal> face;
        for (const standin::Polygon& p : layer.polygons) {
            standin::Normal n = {0, 0, 0};
            for (size_t k = 0; k < p.points.size(); k++) {
                const standin::Point& a = layer.points[p.points[k]];
                const standin::Point& b = layer.points[p.points[(k + 1) % p.points.size()]];
                n[0] += (a.y - b.y) * (a.z + b.z);
                n[1] += (a.z - b.z) * (a.x + b.x);
                n[2] += (a.x - b.x) * (a.y + b.y);
            }
            double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double& v : n) v /= l;
            face.push_back(n);
        }
        double worst = 0;
        standin::NormalList got;
        standin::CornerNormals::Recent recent = normals.recent();
        for (size_t i = 0; i < layer.polygons.size(); i++) {
            normals.of(i, &got, &recent);
            ASSERT_EQ(got.size(), layer.polygons[i].points.size());
            for (size_t k = 0; k < got.size(); k++) {
                uint32_t q = layer.polygons[i].points[k];
                standin::Normal want = {0, 0, 0};
                for (size_t j = 0; j < layer.polygons.size(); j++) {
                    const standin::Corners& around = layer.polygons[j].points;
                    const standin::Normal &f = face[i], &g = face[j];
                    if (std::find(around.begin(), around.end(), q) == around.end() ||
                        f[0] * g[0] + f[1] * g[1] + f[2] * g[2] < std::cos(smoothing))
                        continue;
                    for (int m = 0; m < 3; m++) want[m] += g[m];
                }
                double l = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
                for (int m = 0; m < 3; m++) worst = std::max(worst, std::fabs(got[k][m] - want[m] / l));
            }
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// Two polygons folded 10 degrees along their shared edge, 65536 polygons
// apart in the layer, which a power of two of recent normals up to that
// keeps in one slot: the corners on the edge take the average of both,
// whichever of the two is asked for first.
TEST(OutputNormals, NeighboursFarApartSmoothAsNear) {
    const double pi = 3.14159265358979323846;
    standin::Object o;
    o.layers.emplace_back();
    standin::Layer& layer = o.layer();
    const double h = std::tan(10 * pi / 180);
    layer.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -1, h}};
    auto add = [&](std::vector<uint32_t> corners) {
        standin::Polygon p;
        p.points = corners;
        p.surface = "Skin";
        layer.polygons.push_back(p);
    };
    add({0, 1, 2});
    for (uint32_t k = 1; k < (1u << 16); k++) {
        // Each apart from the others, facing away from the two.
        const uint32_t first = (uint32_t)layer.points.size();
        const double x = 10.0 + k;
        layer.points.push_back({x, 0, 0});
        layer.points.push_back({x, 0, 1});
        layer.points.push_back({x, 1, 0});
        add({first, first + 1, first + 2});
    }
    add({1, 0, 3});
    const size_t last = layer.polygons.size() - 1;
    standin::Surface skin;
    skin.name = "Skin";
    skin.floats["SmoothingAngle"] = {30 * pi / 180};
    o.surfaces = {skin};
    const standin::Looks looks = standin::surface_looks(o);
    const standin::CornerNormals normals(layer, looks);

    auto unit = [](standin::Normal n) {
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        return standin::Normal{n[0] / l, n[1] / l, n[2] / l};
    };
    const standin::Normal first = {0, 0, 1}, second = unit({0, h, 1});
    const standin::Normal edge = unit({first[0] + second[0], first[1] + second[1], first[2] + second[2]});
    const std::vector<standin::Normal> want_first = {edge, edge, first}, want_second = {edge, edge, second};
    for (bool first_asked_first : {true, false}) {
        SCOPED_TRACE(first_asked_first ? "the first first" : "the last first");
        standin::CornerNormals::Recent recent = normals.recent();
        standin::NormalList got_first, got_second;
        for (size_t i : first_asked_first ? std::vector<size_t>{0, last} : std::vector<size_t>{last, 0})
            normals.of(i, i == 0 ? &got_first : &got_second, &recent);
        ASSERT_EQ(got_first.size(), 3u);
        ASSERT_EQ(got_second.size(), 3u);
        for (size_t k = 0; k < 3; k++)
            for (size_t m = 0; m < 3; m++) {
                EXPECT_NEAR(got_first[k][m], want_first[k][m], 1e-12) << k << " " << m;
                EXPECT_NEAR(got_second[k][m], want_second[k][m], 1e-12) << k << " " << m;
            }
    }
}

// A thread's scratch normals start on a cache line of their own, however
// small and whatever was allocated just before them, so that writing them
// never takes a line from the threads reading the tables next to them.
TEST(OutputNormals, ScratchNormalsTakeLinesOfTheirOwn) {
    std::vector<std::unique_ptr<char[]>> before;
    for (size_t n : {1, 2, 3, 5, 40}) {
        before.emplace_back(new char[n * 8 + 1]);
        standin::NormalList scratch(n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch.data()) % 64, 0u) << n;
        std::vector<uint32_t, standin::OwnLines<uint32_t>> corners(n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(corners.data()) % 64, 0u) << n;
    }
}

// An object that cannot be encoded leaves the old file as it was, and
// nothing beside it.
TEST(OutputFile, AnObjectNotEncodedLeavesTheOldFile) {
    TempDir dir;
    std::string keep = dir.write("keep.lwo", "old");
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(standin::write_object(sample_object(""), keep, OutputFormat::None, {}, &error,
                                       &warnings));
    EXPECT_NE(error.find("cannot write " + keep + ": unknown format"), std::string::npos) << error;
    EXPECT_EQ(read_file(keep), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.lwo"});
}

}  // namespace
