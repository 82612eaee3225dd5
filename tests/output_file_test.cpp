// Choosing the output format, the looks the writers give the polygons, the
// ranges their threads take, and what an object that cannot be written leaves.
#include <gtest/gtest.h>

#include <filesystem>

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

// The writers' threads: each range's result comes back in order, the ranges
// meet end to begin from 0 up to n, and none is empty unless n is.
TEST(OutputRanges, RangesCoverAllInOrder) {
    struct Case {
        size_t n, alone;
    } cases[] = {{0, 1}, {1, 1}, {3, 1}, {9, 1}, {13, 1}, {65535, 1 << 16}, {200000, 1 << 16},
                 {1 << 20, 1 << 16}, {1000003, 1000}};
    for (const Case& c : cases) {
        auto got = standin::each_range<std::pair<size_t, size_t>>(
            c.n, [](size_t begin, size_t end) { return std::make_pair(begin, end); }, c.alone);
        ASSERT_EQ(got.size(), standin::range_count(c.n, c.alone)) << c.n;
        size_t at = 0;
        for (const auto& [begin, end] : got) {
            EXPECT_EQ(begin, at) << c.n;
            EXPECT_TRUE(end > begin || c.n == 0) << c.n;
            at = end;
        }
        EXPECT_EQ(at, c.n);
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
