// The preview renderer, judged by the pixels of the PNG it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/image/image.h"
#include "host/writers/writers.h"
#include "tests/output_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;

struct Rgb {
    int r, g, b;
};

struct Picture {
    standin::Pixels pixels;
    std::vector<std::string> warnings;
    // Fractions run from 0 at the first column or row to 1 at the last, cut down to a whole pixel:
    // at width 160, 0.5 gives 79.5 and so column 79. Nothing checks the range, so callers must
    // stay within 0 to 1. Alpha is dropped.
    Rgb at(double fx, double fy) const {
        int x = (int)(fx * (pixels.width - 1)), y = (int)(fy * (pixels.height - 1));
        const uint8_t* p = &pixels.rgba[((size_t)y * pixels.width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

// Uses EXPECT rather than ASSERT because gtest's fatal checks need a void function. A failed
// encode is reported here, and the caller still gets a Picture back.
Picture render(const standin::Object& object, int w = 160, int h = 120) {
    Picture pic;
    std::string png, error;
    standin::PreviewOptions options;
    options.width = w;
    options.height = h;
    EXPECT_TRUE(standin::encode_preview(object, options, &png, &error, &pic.warnings)) << error;
    EXPECT_TRUE(standin::decode_image(png, &pic.pixels));
    return pic;
}

// Quads facing the front (-z), spanning x and y from -1 to 1, at the given
// depths; the view from above, right and front sees the nearer one at the
// middle of the picture.
standin::Object quads(std::vector<std::pair<double, const char*>> at_depth) {
    // Only the polygons and their surface names are made here. Each test fills o.surfaces itself,
    // with names that match those given.
    standin::Object o;
    o.name = "Quads";
    o.layers.emplace_back();
    standin::Layer& l = o.layer();
    for (const auto& [z, surface] : at_depth) {
        // Index of this quad's first corner: the first entry owns points 0 to 3, the second 4 to
        // 7. Tests below rely on this numbering to reach one quad's points.
        uint32_t first = (uint32_t)l.points.size();
        l.points.push_back({-1, -1, z});
        l.points.push_back({-1, 1, z});
        l.points.push_back({1, 1, z});
        l.points.push_back({1, -1, z});
        standin::Polygon p;
        p.points = {first, first + 1, first + 2, first + 3};
        p.surface = surface;
        l.polygons.push_back(p);
    }
    return o;
}

standin::Surface plain(const char* name, double r, double g, double b, double transparency = 0) {
    standin::Surface s;
    s.name = name;
    s.floats["BaseColor"] = {r, g, b};
    s.floats["Transparency"] = {transparency};
    return s;
}

TEST(Preview, NearerFacesHideFartherOnesWhateverTheOrder) {
    // The depths stay the same while the polygon order flips, so a renderer that simply paints
    // later faces over earlier ones fails one of the two rounds.
    for (bool near_first : {true, false}) {
        standin::Object o = near_first ? quads({{0, "Near"}, {1, "Far"}})
                                       : quads({{1, "Far"}, {0, "Near"}});
        o.surfaces = {plain("Near", 1, 0, 0), plain("Far", 0, 0, 1)};
        Picture pic = render(o);
        Rgb mid = pic.at(0.5, 0.5);
        // The red bound is loose, so the shade does not matter, but blue must be exactly 0: the
        // near surface has none, so any blue would come from the far quad.
        EXPECT_GT(mid.r, 60) << near_first;
        EXPECT_EQ(mid.b, 0) << near_first;
    }
}

TEST(Preview, FillsTheSizeAskedAndFramesTheObject) {
    standin::Object o = quads({{0, "Near"}});
    o.surfaces = {plain("Near", 1, 0, 0)};
    for (auto [w, h] : {std::pair{100, 200}, {200, 100}}) {
        Picture pic = render(o, w, h);
        ASSERT_EQ(pic.pixels.width, w);
        ASSERT_EQ(pic.pixels.height, h);
        // The background is a grey-blue; the quad is red.
        int left = w, right = -1, top = h, bottom = -1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                Rgb c = pic.at(x / (w - 1.0), y / (h - 1.0));
                // A pixel counts as quad only when red beats blue by more than 30, which the
                // grey-blue background cannot do.
                if (c.r <= c.b + 30) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        // right is still -1 if no pixel passed the colour test, and the margins below would then
        // mean nothing.
        ASSERT_GE(right, 0) << "the quad is in the picture";
        // Centred, and filling the picture along its narrower side.
        EXPECT_NEAR(left, w - 1 - right, 3) << w << "x" << h;
        // The gap below the quad is h - 1 - bottom. With h = 100, top = 5 and bottom = 94 both
        // gaps are 5; up to 3 pixels of difference are allowed.
        EXPECT_NEAR(top, h - 1 - bottom, 3) << w << "x" << h;
        bool wide = w > h;
        // The shorter side limits the size of a square object. At 200x100 the margin is taken from
        // the top against a height of 100, so it must lie between 1 and 10 pixels; at 100x200 the
        // left margin has the same bounds.
        int margin = wide ? top : left, extent = wide ? h : w;
        EXPECT_LE(margin, extent / 10) << w << "x" << h;
        EXPECT_GE(margin, 1) << w << "x" << h;
    }
}

// Each case changes one source of the front quad's colour and leaves the blue quad behind it, so
// the blue channel also tells whether the front quad hides what lies behind.
TEST(Preview, TextureVertexColoursAndTransparency) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* image;  // file of the texture, "" for none
        bool color_map;
        double transparency;
        Rgb left, right;  // what each half of the quad shows, roughly: 1 strong, 0 none
    } cases[] = {
        {"surface colour", "", false, 0, {0, 1, 0}, {0, 1, 0}},
        {"texture replaces it", "brick.png", false, 0, {1, 0, 0}, {0, 0, 1}},
        {"undecodable texture", "brick.dds", false, 0, {0, 1, 0}, {0, 1, 0}},
        {"vertex colours tint", "", true, 0, {0, 1, 1}, {0, 1, 1}},
        {"transparent over blue", "", false, 0.5, {0, 1, 1}, {0, 1, 1}},
    };
    // Both files exist on disk, so the dds case fails in decoding and not in finding the file. The
    // expected result is then the green surface colour plus one warning.
    dir.write("brick.png", sample_png());
    dir.write("brick.dds", "not an image");
    for (const Case& c : cases) {
        // The back quad lies just behind the front one, hidden unless it shows through.
        standin::Object o = quads({{0, "Front"}, {0.05, "Back"}});
        standin::Surface front = plain("Front", 0, 1, 0, c.transparency);
        standin::VertexMap uv;
        uv.type = TXUV_ID;
        uv.name = "UV";
        uv.dimension = 2;
        // Points 0 to 3 are the front quad's, since it is listed first in quads(). The back quad
        // gets no UVs.
        for (uint32_t p = 0; p < 4; p++) {
            const standin::Point& pt = o.layer().points[p];
            uv.point_of_value.push_back(p);
            // Maps x from -1..1 to u from 0..1, so the left half of the quad samples the left half
            // of the picture: x = -1 gives 0 and x = 1 gives 1.
            uv.values.push_back((float)(pt.x + 1) / 2);
            uv.values.push_back(0.75f);  // the middle of the picture's top row
        }
        o.layer().vmaps.push_back(uv);
        if (c.image[0]) {
            standin::Image im;
            im.path = (dir.path() / c.image).string();
            o.images.push_back(im);
            standin::Texture t;
            t.channel = "BaseColor";
            standin::TextureLayer layer;
            // Index into o.images, which holds only the picture pushed just above.
            layer.image = 0;
            layer.uv_map = "UV";
            t.layers.push_back(layer);
            front.textures.push_back(t);
        }
        if (c.color_map) {
            standin::VertexMap rgba;
            rgba.type = RGBA_ID;
            rgba.name = "Tint";
            rgba.dimension = 4;
            for (uint32_t p = 0; p < 4; p++) {
                rgba.point_of_value.push_back(p);
                rgba.values.insert(rgba.values.end(), {0.0f, 1.0f, 1.0f, 1.0f});
            }
            o.layer().vmaps.push_back(rgba);
            // White lets the whole tint show. The green base used by the other cases has no blue
            // for the cyan tint to keep, so the expected blue would be missing.
            front.floats["BaseColor"] = {1, 1, 1};
            front.color_vmap = "Tint";
        }
        o.surfaces = {front, plain("Back", 0, 0, 1)};
        Picture pic = render(o);
        EXPECT_EQ(pic.warnings.size(), std::string(c.image) == "brick.dds" ? 1u : 0u) << c.name;
        // Across the middle row, where it differs from the background at its start.
        Rgb bg = pic.at(0, 0.5);
        int w = pic.pixels.width, left = -1, right = -1;
        for (int x = 0; x < w; x++) {
            Rgb p = pic.at(x / (w - 1.0), 0.5);
            // The difference is summed over the three channels. The first column that differs by
            // 40 or more sets left, and the last one sets right.
            if (std::abs(p.r - bg.r) + std::abs(p.g - bg.g) + std::abs(p.b - bg.b) < 40) continue;
            if (left < 0) left = x;
            right = x;
        }
        // At width 160 the quad must span more than 32 columns. This also stops the case when no
        // column differed, since left and right are then both -1.
        ASSERT_GT(right - left, w / 5) << c.name;
        // Samples the middle of each half, clear of the outer edges and of the seam between the
        // texture's two colours. With left 40 and right 120 these are columns 60 and 100.
        for (auto [fx, want] : {std::pair{0.25, c.left}, {0.75, c.right}}) {
            Rgb got = pic.at((left + fx * (right - left)) / (w - 1.0), 0.5);
            int channels[3] = {got.r, got.g, got.b}, wants[3] = {want.r, want.g, want.b};
            for (int k = 0; k < 3; k++) {
                // The wanted values are flags, not intensities: 1 asks for more than 50 and 0 for
                // less than 25, so a value from 25 to 50 fails either way.
                if (wants[k])
                    EXPECT_GT(channels[k], 50) << c.name << " at " << fx << " channel " << k;
                else
                    EXPECT_LT(channels[k], 25) << c.name << " at " << fx << " channel " << k;
            }
        }
    }
}

TEST(Preview, CornersThatAreNotFiniteOrFarOffDoNotBreakTheFrame) {
    standin::Object o = quads({{0, "Near"}, {1, "Far"}});
    o.surfaces = {plain("Near", 1, 0, 0), plain("Far", 0, 0, 1)};
    // Point 4 is the far quad's first corner, so the near quad keeps four finite corners.
    o.layer().points[4].x = std::nan("");  // the far quad
    Picture pic = render(o);
    // Fatal, because the next line reads the first warning.
    ASSERT_EQ(pic.warnings.size(), 1u);
    EXPECT_NE(pic.warnings[0].find("not a finite number"), std::string::npos);
    EXPECT_GT(pic.at(0.5, 0.5).r, 60) << "the sound quad is framed and drawn";

    // A corner so far off that its screen position overflows an int.
    standin::Object far = quads({{0, "Near"}});
    far.surfaces = {plain("Near", 1, 0, 0)};
    // These become points 4 and 5, which the sliver joins to corner 0. 1e200 is a finite double,
    // so a check for finite numbers alone does not catch it.
    far.layer().points.push_back({1e200, 0, 0});
    far.layer().points.push_back({0, 1, 0.5});
    standin::Polygon sliver;
    sliver.points = {0, 4, 5};
    sliver.surface = "Near";
    far.layer().polygons.push_back(sliver);
    // No pixels are judged: the test asks only that the call returns and that the checks inside
    // render() hold, so the PNG must still be written and decode.
    render(far);
}

// Faces drawn over one another: copies of a face cost nothing once it is
// drawn, and the picture is that of one; faces that each come nearer than
// the last are drawn until they have covered the picture many times over,
// then the preview is refused rather than drawn without end.
TEST(Preview, FacesOverOneAnother) {
    const standin::Surface red = plain("Red", 1, 0, 0);
    standin::Object one = quads({{0, "Red"}});
    one.surfaces = {red};
    std::string alone, error;
    std::vector<std::string> warnings;
    standin::PreviewOptions options;
    options.width = 160;
    options.height = 120;
    ASSERT_TRUE(standin::encode_preview(one, options, &alone, &error, &warnings)) << error;
    const struct {
        const char* name;
        double step;  // in depth from each face to the next; below 0 nearer
        bool drawn;
    } cases[] = {
        {"copies", 0, true},
        {"each nearer", -0.001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<double, const char*>> at_depth;
        for (int i = 0; i < 2000; i++) at_depth.push_back({i * c.step, "Red"});
        standin::Object o = quads(at_depth);
        o.surfaces = {red};
        std::string png;
        error.clear();
        EXPECT_EQ(standin::encode_preview(o, options, &png, &error, &warnings), c.drawn) << error;
        if (c.drawn)
            EXPECT_EQ(png, alone);
        else
            EXPECT_EQ(error, "the preview is not drawn: its 4000 triangles lie over one another more than 32 deep");
    }
}

TEST(Preview, NothingToDrawAndBadSizes) {
    standin::Object empty;
    // The layer is there but holds no points or polygons. render() expects success, so an empty
    // object must give a picture and a warning, not an error.
    empty.layers.emplace_back();
    Picture pic = render(empty, 8, 8);
    EXPECT_EQ(pic.pixels.width, 8);
    ASSERT_EQ(pic.warnings.size(), 1u);
    EXPECT_NE(pic.warnings[0].find("no polygons"), std::string::npos);

    // Zero in either direction and a width of 9000 must be refused. The same empty object encodes
    // at 8x8 above, so the refusal comes from the size and not from the lack of polygons.
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {9000, 10}}) {
        std::string png, error;
        std::vector<std::string> warnings;
        standin::PreviewOptions options;
        options.width = w;
        options.height = h;
        EXPECT_FALSE(standin::encode_preview(empty, options, &png, &error, &warnings));
        EXPECT_NE(error.find("size"), std::string::npos);
    }
}

}  // namespace
