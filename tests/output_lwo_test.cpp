// The LWO2 writer: the file's structure read with a chunk walker of the
// test's own, and the whole object read back with assimp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "host/writers/testing.h"
#include "host/writers/writers.h"
#include "tests/lwo_chunks.h"
#include "tests/output_fixture.h"
#include "tests/output_readback.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

// The file for `object`, written as if to `output`.
std::string lwo_of(const standin::Object& object, const std::string& output = "box.lwo") {
    std::string bytes, error;
    EXPECT_TRUE(standin::encode_lwo(object, output, &bytes, &error)) << error;
    return bytes;
}

struct Surf {
    std::string name;
    std::vector<Chunk> subs;
};

std::vector<Surf> surfs_of(const std::vector<Chunk>& chunks) {
    std::vector<Surf> out;
    for (const Chunk& c : chunks) {
        if (c.id != "SURF") continue;
        Reader r = c.body;
        Surf s;
        s.name = r.s0();
        EXPECT_EQ(r.s0(), "") << "no parent surface";
        s.subs = subs_of(r);
        out.push_back(s);
    }
    return out;
}

TEST(LwoWriter, ChunksComeInReadingOrderAndFillTheForm) {
    // Clip paths are written in the neutral form, whatever the platform's.
    standin::Object object = sample_object("C:\\Images\\sub\\brick.png");
    std::string file = lwo_of(object);
    std::vector<Chunk> chunks = chunks_of(file);
    std::string order;
    for (const Chunk& c : chunks) order += c.id + " ";
    EXPECT_EQ(order, "TAGS LAYR PNTS BBOX VMAP VMAP POLS PTAG CLIP SURF SURF SURF ");

    Reader tags = at(chunks, "TAGS");
    std::vector<std::string> names;
    while (tags.more()) names.push_back(tags.s0());
    EXPECT_EQ(names, (std::vector<std::string>{"Brick", "Glass", "Default"}));

    Reader clip = at(chunks, "CLIP");
    EXPECT_EQ(clip.u4(), 1u);
    std::vector<Chunk> stil = subs_of(clip);
    ASSERT_EQ(stil.size(), 1u);
    EXPECT_EQ(stil[0].id, "STIL");
    EXPECT_EQ(stil[0].body.s0(), "C:/Images/sub/brick.png");
}

TEST(LwoWriter, PointsBoxMapsAndPolygonTags) {
    standin::Object object = sample_object("");
    const standin::Layer& layer = object.layer();
    std::string file = lwo_of(object);
    std::vector<Chunk> chunks = chunks_of(file);

    Reader pnts = at(chunks, "PNTS");
    for (const standin::Point& p : layer.points) {
        EXPECT_EQ(pnts.f4(), (float)p.x);
        EXPECT_EQ(pnts.f4(), (float)p.y);
        EXPECT_EQ(pnts.f4(), (float)p.z);
    }
    EXPECT_FALSE(pnts.more());

    Reader bbox = at(chunks, "BBOX");
    float box[6];
    for (float& v : box) v = bbox.f4();
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{0, -1, 0, 4, 1, 4}));

    for (size_t m = 0; m < 2; m++) {
        const standin::VertexMap& want = layer.vmaps[m];
        Reader r = at(chunks, "VMAP", m);
        EXPECT_EQ(r.u4(), want.type);
        EXPECT_EQ((int32_t)r.u2(), want.dimension);
        EXPECT_EQ(r.s0(), want.name);
        for (uint32_t p = 0; p < layer.points.size(); p++) {
            EXPECT_EQ(r.vx(), p);
            for (int k = 0; k < want.dimension; k++) EXPECT_EQ(r.f4(), vmap_value(want, p)[k]);
        }
        EXPECT_FALSE(r.more());
    }

    Reader pols = at(chunks, "POLS");
    EXPECT_EQ(pols.id(), "FACE");
    for (const standin::Polygon& p : layer.polygons) {
        EXPECT_EQ(pols.u2(), p.points.size());
        for (uint32_t q : p.points) EXPECT_EQ(pols.vx(), q) << "corners keep their order";
    }
    EXPECT_FALSE(pols.more());

    Reader ptag = at(chunks, "PTAG");
    EXPECT_EQ(ptag.id(), "SURF");
    const uint32_t want_tags[] = {0, 0, 0, 0, 1, 1, 2};
    for (uint32_t i = 0; i < 7; i++) {
        EXPECT_EQ(ptag.vx(), i);
        EXPECT_EQ(ptag.u2(), want_tags[i]);
    }
    EXPECT_FALSE(ptag.more());
    EXPECT_EQ(find(chunks, "CLIP"), nullptr) << "no image, no clip";
}

TEST(LwoWriter, SurfacesCarryTheirValuesAndTheTextureBlock) {
    TempDir dir;
    standin::Object object = sample_object(dir.write("brick.png", sample_png()));
    std::string file = lwo_of(object);
    std::vector<Surf> surfs = surfs_of(chunks_of(file));
    ASSERT_EQ(surfs.size(), 3u);

    struct Want {
        const char* name;
        float color[3], transparency, glossiness;
    } wants[] = {{"Brick", {0.8f, 0.4f, 0.2f}, 0.0f, 0.5f}, {"Glass", {0.2f, 0.6f, 0.9f}, 0.75f, 2.0f}};
    for (size_t i = 0; i < 2; i++) {
        const Surf& s = surfs[i];
        const Want& w = wants[i];
        EXPECT_EQ(s.name, w.name);
        Reader colr = at(s.subs, "COLR");
        for (float c : w.color) EXPECT_EQ(colr.f4(), c) << s.name;
        EXPECT_EQ(colr.vx(), 0u) << "no envelope";
        EXPECT_EQ(at(s.subs, "TRAN").f4(), w.transparency) << s.name;
        EXPECT_EQ(at(s.subs, "GLOS").f4(), w.glossiness) << s.name;
        EXPECT_EQ(at(s.subs, "SMAN").f4(), (float)1.5625932793105233) << s.name;
        Reader vcol = at(s.subs, "VCOL");
        EXPECT_EQ(vcol.f4(), 1.0f);
        EXPECT_EQ(vcol.vx(), 0u);
        EXPECT_EQ(vcol.id(), "RGBA");
        EXPECT_EQ(vcol.s0(), "VCol");
    }
    EXPECT_EQ(find(surfs[1].subs, "BLOK"), nullptr) << "Glass has no texture";

    const Chunk* blok = find(surfs[0].subs, "BLOK");
    ASSERT_NE(blok, nullptr);
    std::vector<Chunk> parts = subs_of(blok->body);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].id, "IMAP") << "the block header comes first";
    Reader imap = parts[0].body;
    EXPECT_EQ((uint8_t)imap.s0()[0], 0x80);
    std::vector<Chunk> header = subs_of(imap);
    EXPECT_EQ(at(header, "CHAN").id(), "COLR");
    EXPECT_EQ(at(header, "ENAB").u2(), 1u);
    EXPECT_EQ(at(parts, "PROJ").u2(), 5u) << "UV projection";
    EXPECT_EQ(at(parts, "IMAG").vx(), 1u) << "the first clip";
    EXPECT_EQ(at(parts, "VMAP").s0(), "UVTex");
    ASSERT_NE(find(parts, "TMAP"), nullptr);

    // The default surface is a fresh one: colour and diffuse only.
    EXPECT_EQ(surfs[2].name, "Default");
    std::string ids;
    for (const Chunk& c : surfs[2].subs) ids += c.id + " ";
    EXPECT_EQ(ids, "COLR DIFF ");
}

// Past 0xFF00 points, indices take four bytes; names of even length take a
// pad byte; polygons that cannot be written leave the tags aligned.
TEST(LwoWriter, WideIndicesPaddingAndUnwritablePolygons) {
    standin::Object o;
    o.name = "Big";
    o.layers.emplace_back();
    standin::Layer& l = o.layer();
    for (uint32_t i = 0; i < 70000; i++) l.points.push_back({(double)i, 0, 0});
    auto poly = [](std::vector<uint32_t> pts, const char* surface) {
        standin::Polygon p;
        p.points = pts;
        p.surface = surface;
        return p;
    };
    l.polygons.push_back(poly({}, "Tile"));                      // no corners
    l.polygons.push_back(poly({0, 65300, 69999}, "Tile"));       // wide indices
    l.polygons.push_back(poly({1, 70000, 2}, "Odd"));            // no such point
    l.polygons.push_back(poly({3, 4, 5, 6}, "Odd"));
    standin::VertexMap uv;
    uv.type = TXUV_ID;
    uv.name = "UV";
    uv.dimension = 2;
    uv.point_of_value = {65281};
    uv.values = {0.5f, 0.25f};
    l.vmaps.push_back(uv);

    std::string file = lwo_of(o);

    std::vector<Chunk> chunks = chunks_of(file);
    Reader tags = at(chunks, "TAGS");
    EXPECT_EQ(tags.s0(), "Tile");
    EXPECT_EQ(tags.s0(), "Odd");
    EXPECT_FALSE(tags.more());

    Reader vmap = at(chunks, "VMAP");
    vmap.u4();
    vmap.u2();
    EXPECT_EQ(vmap.s0(), "UV");
    EXPECT_EQ(vmap.vx(), 65281u);

    Reader pols = at(chunks, "POLS");
    EXPECT_EQ(pols.id(), "FACE");
    EXPECT_EQ(pols.u2(), 3u);
    EXPECT_EQ(pols.vx(), 0u);
    EXPECT_EQ(pols.vx(), 65300u);
    EXPECT_EQ(pols.vx(), 69999u);
    EXPECT_EQ(pols.u2(), 4u);
    for (uint32_t q = 3; q <= 6; q++) EXPECT_EQ(pols.vx(), q);
    EXPECT_FALSE(pols.more());

    Reader ptag = at(chunks, "PTAG");
    ptag.id();
    EXPECT_EQ(ptag.vx(), 0u);
    EXPECT_EQ(ptag.u2(), 0u);  // Tile
    EXPECT_EQ(ptag.vx(), 1u);
    EXPECT_EQ(ptag.u2(), 1u);  // Odd
    EXPECT_FALSE(ptag.more());
}

// An object large enough to be written in ranges on several threads: the
// polygons that go in keep their order and their numbers in PTAG run on
// across the ranges, wide from 0xFF00 on; map values on missing points are
// left out; the box holds the least and greatest values wherever they lie.
// The file written to disk is the same as the one made in memory.
TEST(LwoWriter, LargeObjectComesOutInOrderAcrossRanges) {
    standin::Object o;
    o.name = "Large";
    o.layers.emplace_back();
    standin::Layer& l = o.layer();
    const uint32_t points = 200000;
    for (uint32_t i = 0; i < points; i++)
        l.points.push_back({1.0 + i % 1000, 10.0 + i / 1000, i == 170001 ? -5.0 : 3.0});
    l.points[123456].x = 4000;
    struct Want {
        std::vector<uint32_t> corners;
        uint32_t tag;
    };
    std::vector<Want> written;
    for (uint32_t i = 0; i + 2 < points; i++) {
        bool missing = i % 997 == 5;
        std::vector<uint32_t> corners = {i, missing ? points + i : i + 1, i + 2};
        standin::Polygon p;
        p.points = corners;
        p.surface = i % 3 ? "Rock" : "Moss";
        l.polygons.push_back(p);
        if (!missing) written.push_back({corners, i % 3 ? 1u : 0u});
    }
    standin::VertexMap uv;
    uv.type = TXUV_ID;
    uv.name = "UV";
    uv.dimension = 2;
    for (uint32_t i = 0; i < points + 500; i += 7) {
        uv.point_of_value.push_back(i);
        uv.values.insert(uv.values.end(), {i * 0.5f, 1.0f});
    }
    l.vmaps.push_back(uv);

    std::string file = lwo_of(o);
    std::vector<Chunk> chunks = chunks_of(file);
    Reader tags = at(chunks, "TAGS");
    EXPECT_EQ(tags.s0(), "Moss");
    EXPECT_EQ(tags.s0(), "Rock");

    Reader bbox = at(chunks, "BBOX");
    float box[6];
    for (float& v : box) v = bbox.f4();
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{1, 10, -5, 4000, 209, 3}));

    Reader vmap = at(chunks, "VMAP");
    vmap.u4();
    vmap.u2();
    EXPECT_EQ(vmap.s0(), "UV");
    size_t wrong = 0;
    for (uint32_t i = 0; i < points; i += 7)
        wrong += vmap.vx() != i || vmap.f4() != i * 0.5f || vmap.f4() != 1.0f;
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(vmap.more());

    Reader pols = at(chunks, "POLS");
    Reader ptag = at(chunks, "PTAG");
    EXPECT_EQ(pols.id(), "FACE");
    EXPECT_EQ(ptag.id(), "SURF");
    wrong = 0;
    for (uint32_t j = 0; j < written.size(); j++) {
        const Want& w = written[j];
        wrong += pols.u2() != w.corners.size();
        for (uint32_t q : w.corners) wrong += pols.vx() != q;
        wrong += ptag.vx() != j || ptag.u2() != w.tag;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(pols.more());
    EXPECT_FALSE(ptag.more());

    TempDir dir;
    std::string path = (dir.path() / "large.lwo").string(), error;
    ASSERT_TRUE(standin::write_lwo(o, path, &error)) << error;
    EXPECT_TRUE(read_file(path) == file);
}

// Clip names travel with the .lwo: relative to its folder when the image lies
// in or below it, absolute otherwise, always with forward slashes.
TEST(LwoWriter, ClipNamesAreRelativeToTheFileWhereTheyCanBe) {
    TempDir dir;
    std::string root = dir.path().generic_string();
    struct ClipCase {
        const char* name;
        std::string image, output, want;
    } cases[] = {
        {"beside", root + "/brick.png", root + "/box.lwo", "brick.png"},
        {"below", root + "/textures/car_number.bmp", root + "/box.lwo", "textures/car_number.bmp"},
        {"below, backslashes", root + "/textures\\sub\\car.bmp", root + "/box.lwo",
         "textures/sub/car.bmp"},
        {"above", root + "/brick.png", root + "/out/box.lwo", root + "/brick.png"},
        {"beside a sibling folder", root + "/maps/brick.png", root + "/out/box.lwo",
         root + "/maps/brick.png"},
        {"drive path", "C:\\Images\\sub\\brick.png", root + "/box.lwo", "C:/Images/sub/brick.png"},
    };
    for (const ClipCase& c : cases) {
        standin::Object object = sample_object(c.image);
        std::string file = lwo_of(object, c.output);
        std::vector<Chunk> chunks = chunks_of(file);
        Reader clip = at(chunks, "CLIP");
        clip.u4();
        std::vector<Chunk> stil = subs_of(clip);
        ASSERT_EQ(stil.size(), 1u) << c.name;
        EXPECT_EQ(stil[0].body.s0(), c.want) << c.name;
    }
}

// A polygon's tag is two bytes: tags go to the surfaces polygons use, and a
// file that would need more than 65536 of them is refused, not wrapped.
TEST(LwoWriter, SurfaceTagsOnlyForUsedSurfacesUpToTheLimit) {
    auto object_with = [](size_t used, size_t unused) {
        standin::Object o;
        o.name = "Many";
        o.layers.emplace_back();
        standin::Layer& l = o.layer();
        l.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        for (size_t i = 0; i < used + unused; i++) {
            standin::Surface s;
            s.object = o.name;
            s.name = "s" + std::to_string(i);
            o.surfaces.push_back(s);
            if (i >= unused) {
                standin::Polygon p;
                p.points = {0, 1, 2};
                p.surface = s.name;
                l.polygons.push_back(p);
            }
        }
        return o;
    };
    struct LimitCase {
        size_t used, unused;
        bool ok;
    } cases[] = {{2, 70000, true}, {65536, 0, true}, {65537, 0, false}};
    for (const LimitCase& c : cases) {
        std::string bytes, error;
        bool ok = standin::encode_lwo(object_with(c.used, c.unused), "many.lwo", &bytes, &error);
        ASSERT_EQ(ok, c.ok) << c.used << " used: " << error;
        if (!ok) {
            EXPECT_NE(error.find("65536"), std::string::npos) << error;
            EXPECT_NE(error.find("65537"), std::string::npos) << error;
            continue;
        }
        std::vector<Chunk> chunks = chunks_of(bytes);
        Reader tags = at(chunks, "TAGS");
        size_t count = 0;
        while (tags.more()) {
            EXPECT_EQ(tags.s0(), "s" + std::to_string(c.unused + count));
            count++;
        }
        EXPECT_EQ(count, c.used);
        EXPECT_EQ(surfs_of(chunks).size(), c.used) << "no SURF for an unused surface";
        Reader ptag = at(chunks, "PTAG");
        ptag.id();
        uint32_t last = 0;
        while (ptag.more()) {
            ptag.vx();
            last = ptag.u2();
        }
        EXPECT_EQ(last, c.used - 1) << "the last polygon's tag is not wrapped";
    }
}

// Every layer of an object goes in, each with its number, name, pivot and
// parent; maps of corners come as VMAD after the polygons, naming them by
// their number among those that go in, and parts as a PTAG of their own
// with tags after the surfaces' (a part named like a surface shares its
// tag). Surfaces are shared across layers by name.
TEST(LwoWriter, LayersWithNamesParentsPivotsCornerMapsAndParts) {
    auto polygon = [](std::vector<uint32_t> points, const char* surface, bool default_surface = false) {
        standin::Polygon p;
        p.points = points;
        p.surface = surface;
        p.default_surface = default_surface;
        return p;
    };
    auto tag = [](uint32_t first, uint32_t count, uint32_t type, const char* text) {
        standin::PolygonTag t;
        t.polygon = first;
        t.count = count;
        t.type = type;
        t.text = text;
        return t;
    };
    standin::Object o;
    o.layers.resize(2);
    standin::Layer& outer = o.layers[0];
    outer.name = "Outer";
    outer.pivot = {1, 2, 3};
    outer.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    outer.polygons = {polygon({0, 1, 2}, "Red"), polygon({}, "Red"), polygon({0, 2, 3}, "Blue")};
    outer.polygon_tags = {tag(0, 3, standin::ID_PART, "Outer"), tag(0, 3, ID_COLR, "")};
    standin::VertexMap normals;
    normals.type = standin::ID_NORM;
    normals.name = "vert_normals";
    normals.dimension = 3;
    struct Corner {
        uint32_t polygon, point;
        bool written;
    } corners[] = {{0, 0, true},  {0, 1, true},  {0, 2, true}, {1, 0, false},  // a polygon that does not go in
                   {2, 0, true},  {2, 1, false},                              // not a corner of it
                   {2, 2, true},  {2, 3, true},  {7, 0, false}};             // no such polygon
    for (const Corner& c : corners) {
        normals.polygon_of_value.push_back(c.polygon);
        normals.point_of_value.push_back(c.point);
        normals.values.insert(normals.values.end(), {(float)c.polygon, (float)c.point, 0.5f});
    }
    outer.vmaps.push_back(normals);
    standin::Layer& inner = o.layers[1];
    inner.number = 1;
    inner.name = "Inner";
    inner.parent = 0;
    inner.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    inner.polygons = {polygon({0, 1, 2}, "Blue"), polygon({0, 2, 1}, "", true)};
    inner.polygon_tags = {tag(0, 1, standin::ID_PART, "Inner"), tag(1, 1, standin::ID_PART, "Red")};

    std::string file = lwo_of(o);
    std::vector<Chunk> chunks = chunks_of(file);
    std::string order;
    for (const Chunk& c : chunks) order += c.id + " ";
    EXPECT_EQ(order,
              "TAGS LAYR PNTS BBOX POLS PTAG PTAG VMAD LAYR PNTS BBOX POLS PTAG PTAG SURF SURF SURF ");
    Reader tags = at(chunks, "TAGS");
    std::vector<std::string> names;
    while (tags.more()) names.push_back(tags.s0());
    EXPECT_EQ(names, (std::vector<std::string>{"Red", "Blue", "Default", "Outer", "Inner"}));

    struct WantLayer {
        uint32_t number;
        float pivot[3];
        const char* name;
        int parent;  // -1: none written
    } want_layers[] = {{0, {1, 2, 3}, "Outer", -1}, {1, {0, 0, 0}, "Inner", 0}};
    for (size_t l = 0; l < 2; l++) {
        const WantLayer& w = want_layers[l];
        Reader r = at(chunks, "LAYR", l);
        EXPECT_EQ(r.u2(), w.number);
        EXPECT_EQ(r.u2(), 0u) << "flags";
        for (float v : w.pivot) EXPECT_EQ(r.f4(), v) << w.name;
        EXPECT_EQ(r.s0(), w.name);
        if (w.parent >= 0) {
            EXPECT_EQ(r.u2(), (uint32_t)w.parent) << w.name;
        }
        EXPECT_FALSE(r.more()) << w.name;
    }

    // Each layer's PTAGs: surfaces, then parts; polygon numbers, then tags.
    using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
    const struct {
        size_t nth;
        const char* kind;
        Pairs want;
    } ptags[] = {{0, "SURF", {{0, 0}, {1, 1}}}, {1, "PART", {{0, 3}, {1, 3}}},
                 {2, "SURF", {{0, 1}, {1, 2}}}, {3, "PART", {{0, 4}, {1, 0}}}};
    for (const auto& t : ptags) {
        Reader r = at(chunks, "PTAG", t.nth);
        EXPECT_EQ(r.id(), t.kind) << t.nth;
        Pairs got;
        while (r.more() && r.ok) {
            uint32_t polygon = r.vx();
            got.push_back({polygon, r.u2()});
        }
        EXPECT_EQ(got, t.want) << t.nth;
    }

    Reader vmad = at(chunks, "VMAD");
    EXPECT_EQ(vmad.id(), "NORM");
    EXPECT_EQ(vmad.u2(), 3u);
    EXPECT_EQ(vmad.s0(), "vert_normals");
    for (const Corner& c : corners) {
        if (!c.written) continue;
        EXPECT_EQ(vmad.vx(), c.point);
        EXPECT_EQ(vmad.vx(), c.polygon == 2 ? 1u : 0u) << "the polygon by its number among those written";
        EXPECT_EQ(vmad.f4(), (float)c.polygon);
        EXPECT_EQ(vmad.f4(), (float)c.point);
        EXPECT_EQ(vmad.f4(), 0.5f);
    }
    EXPECT_FALSE(vmad.more());

    std::vector<std::string> surfaces;
    for (const Surf& s : surfs_of(chunks)) surfaces.push_back(s.name);
    EXPECT_EQ(surfaces, (std::vector<std::string>{"Red", "Blue", "Default"}));
}

// A layer's number and its parent's are two bytes, with 0xFFFF for none:
// an object of more layers than that numbers is refused.
TEST(LwoWriter, LayersUpToTheLimit) {
    for (size_t count : {65535u, 65536u}) {
        standin::Object o;
        o.layers.resize(count);
        for (size_t l = 0; l < count; l++) o.layers[l].number = (int32_t)l;
        std::string bytes, error;
        const bool ok = standin::encode_lwo(o, "many.lwo", &bytes, &error);
        EXPECT_EQ(ok, count < 65536) << count;
        if (ok) {
            EXPECT_EQ(find(chunks_of(bytes), "LAYR", count - 1) != nullptr, true);
        } else {
            EXPECT_EQ(error, "cannot write many.lwo: LWO2 numbers at most 65535 layers, and this object has 65536");
        }
    }
}

#ifdef TAMRELIN_HAVE_ASSIMP
// Every size in LWO2 is 32 bits: a file larger than the FORM's size can say
// is refused with its size, and nothing is written, rather than wrapped.
// The limit is lowered to the sample's size, so that no test makes 4 GiB.
TEST(LwoWriter, AFileTooLargeForItsSizesIsRefused) {
    const standin::Object one = sample_object("brick.png");
    // The whole file counts, every layer of it.
    standin::Object two = one;
    two.layers.push_back(two.layers[0]);
    two.layers[1].number = 1;
    two.layers[1].parent = 0;
    testing_support::TempDir dir;
    const std::string path = (dir.path() / "big.lwo").string();
    const standin::Object* objects[] = {&one, &two};
    for (const standin::Object* object : objects) {
        SCOPED_TRACE(object->layers.size());
        std::string whole, error;
        ASSERT_TRUE(standin::encode_lwo(*object, path, &whole, &error)) << error;
        const struct {
            uint64_t most;
            bool ok;
        } cases[] = {{whole.size() - 8, true}, {whole.size() - 9, false}};
        for (const auto& c : cases) {
            uint64_t before = standin::lwo_most_form_bytes(c.most);
            std::string bytes, write_error;
            bool encoded = standin::encode_lwo(*object, path, &bytes, &error);
            bool written = standin::write_lwo(*object, path, &write_error);
            standin::lwo_most_form_bytes(before);
            EXPECT_EQ(encoded, c.ok) << c.most << ": " << error;
            EXPECT_EQ(written, c.ok) << c.most << ": " << write_error;
            EXPECT_EQ(std::filesystem::exists(path), c.ok);
            if (c.ok) {
                EXPECT_EQ(bytes, whole);
            } else {
                EXPECT_EQ(error, "cannot write " + path + ": LWO2 sizes are 32 bits, so a file holds at most " +
                                     std::to_string(c.most + 8) + " bytes, and this object's would be " +
                                     std::to_string(whole.size()));
                EXPECT_EQ(write_error, error);
            }
            std::filesystem::remove(path);
        }
    }
}

TEST(LwoWriter, AssimpReadsTheObjectBack) {
    TempDir dir;
    standin::Object object = sample_object(dir.write("brick.png", sample_png()));
    std::string path = (dir.path() / "box.lwo").string(), error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(standin::write_object(object, path, standin::OutputFormat::Lwo, {}, &error, &warnings))
        << error;
    ObjectView got = assimp_view(path, &error);
    ASSERT_FALSE(got.empty()) << error;
    ObjectView want = expected_view(object, false);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, w] : want) {
        ASSERT_TRUE(got.count(name)) << name;
        const MaterialView& g = got[name];
        EXPECT_EQ(g.faces, w.faces) << name;
        EXPECT_EQ(g.corners, w.corners) << name;
        EXPECT_EQ(g.distinct_corners, w.distinct_corners) << name;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(g.color[k], w.color[k], 1e-6) << name;
        EXPECT_NEAR(g.opacity, w.opacity, 1e-6) << name;
    }
    EXPECT_EQ(got["Brick"].texture, "brick.png");
    EXPECT_EQ(got["Glass"].texture, "");
}
#endif

}  // namespace
