/*
 * Builds the data the writer tests compare against: one object in memory, and one small picture as
 * PNG and as BMP bytes. The object has a closed box and a loose triangle, with texture coordinates
 * and colours on its points. Both encoders take their colours from the same function, so the two
 * pictures hold the same pixels. A lookup gives back a point's values from a vertex map.
 */
#include "tests/output_fixture.h"

#include "host/image/image.h"
#include "host/writers/writers.h"

namespace testing_support {

using namespace standin;

namespace {
// The colour map named here has to match the RGBA map sample_object puts in the layer, by name and
// type.
Surface surface(const std::string& name, double r, double g, double b, double transparency,
                double glossiness) {
    Surface s;
    s.object = "Unnamed1";
    s.name = name;
    s.floats["BaseColor"] = {r, g, b};
    s.floats["Transparency"] = {transparency};
    s.floats["Glossiness"] = {glossiness};
    s.floats["SmoothingAngle"] = {1.5625932793105233};
    s.color_vmap = "VCol";
    s.color_vmap_type = RGBA_ID;
    return s;
}
}  // namespace

Object sample_object(const std::string& image_path) {
    Object o;
    o.name = "Unnamed1";
    o.layers.emplace_back();
    Layer& l = o.layer();
    // Off the origin and longer in z, so that a swapped or mirrored axis shows.
    for (int i = 0; i < 8; i++)
        l.points.push_back({(i & 1) ? 2.0 : 0.0, (i & 2) ? 1.0 : -1.0, (i & 4) ? 4.0 : 1.0});
    l.points.push_back({3, 0, 0});
    l.points.push_back({4, 0, 0});
    l.points.push_back({3, 1, 0.5});

    // Bits 0, 1 and 2 of a box point's index pick its x, y and z, so point 5 is (2, -1, 4). Box
    // corners run counterclockwise seen from outside. The null surface marks the triangle on the
    // default surface.
    struct Face {
        std::vector<uint32_t> corners;
        const char* surface;
    } faces[] = {
        {{0, 2, 3, 1}, "Brick"}, {{4, 5, 7, 6}, "Brick"}, {{0, 1, 5, 4}, "Brick"},
        {{2, 6, 7, 3}, "Brick"}, {{0, 4, 6, 2}, "Glass"}, {{1, 3, 7, 5}, "Glass"},
        {{8, 10, 9}, nullptr},
    };
    for (const Face& f : faces) {
        Polygon p;
        p.points = f.corners;
        p.default_surface = f.surface == nullptr;
        p.surface = f.surface ? f.surface : "Default";
        // The tag takes the index its polygon is about to get, so it must be added before the
        // polygon.
        l.polygon_tags.push_back({(uint32_t)l.polygons.size(), 0x434F4C52u /* COLR */, ""});
        l.polygons.push_back(p);
    }

    VertexMap uv, rgba;
    uv.type = TXUV_ID;
    uv.name = "UVTex";
    uv.dimension = 2;
    rgba.type = RGBA_ID;
    rgba.name = "VCol";
    rgba.dimension = 4;
    // No two points share values: point 3 gets UV (0.35, 0.75), and point 10 has u just past 1, at
    // 1.05.
    for (uint32_t p = 0; p < l.points.size(); p++) {
        uv.point_of_value.push_back(p);
        uv.values.push_back(0.05f + 0.1f * (float)p);
        uv.values.push_back(0.9f - 0.05f * (float)p);
        rgba.point_of_value.push_back(p);
        rgba.values.insert(rgba.values.end(),
                           {1.0f - 0.05f * (float)p, 0.5f, 0.05f * (float)p, 1.0f});
    }
    l.vmaps.push_back(uv);
    l.vmaps.push_back(rgba);

    Surface brick = surface("Brick", 0.8, 0.4, 0.2, 0.0, 0.5);
    Surface glass = surface("Glass", 0.2, 0.6, 0.9, 0.75, 2.0);
    Texture t;
    t.channel = "BaseColor";
    TextureLayer layer;
    layer.int_params[4] = 5;
    // With an empty path the object has no images, but the texture layer and its UV map stay.
    if (!image_path.empty()) {
        layer.image = 0;
        layer.image_param_set = true;
        Image im;
        im.path = image_path;
        im.width = 4;
        im.height = 2;
        o.images.push_back(im);
    }
    layer.uv_map = "UVTex";
    layer.vmap_param_set = true;
    t.layers.push_back(layer);
    brick.textures.push_back(t);
    brick.ints["BaseColor"] = 2;
    o.surfaces.push_back(brick);
    o.surfaces.push_back(glass);
    return o;
}

namespace {
// Row 0 is the top: red in the left half, blue in the right. The bottom row is all green.
void pixel(int x, int y, uint8_t out[3]) {
    bool left = x < 2, top = y == 0;
    out[0] = top && left ? 255 : 0;
    out[1] = top ? 0 : 255;
    out[2] = top && !left ? 255 : 0;
}
}  // namespace

std::string sample_png() {
    Pixels p;
    p.width = 4;
    p.height = 2;
    p.channels = 3;
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) {
            uint8_t c[3];
            pixel(x, y, c);
            p.rgba.insert(p.rgba.end(), c, c + 3);
        }
    return encode_png(p);
}

std::string sample_bmp() {
    // Appends the low n bytes of v, lowest first: 78 in 4 bytes becomes 4E 00 00 00.
    auto le = [](std::string& s, uint32_t v, int n) {
        for (int i = 0; i < n; i++) s += (char)((v >> (8 * i)) & 0xFF);
    };
    const int w = 4, h = 2, row = 12;  // 4 pixels of 3 bytes: already a multiple of 4
    std::string s = "BM";
    // Pixels start after 14 + 40 header bytes, so the whole file is 54 + 12 * 2 = 78 bytes.
    le(s, 54 + row * h, 4);
    le(s, 0, 4);
    le(s, 54, 4);
    le(s, 40, 4);
    le(s, w, 4);
    le(s, h, 4);
    le(s, 1, 2);
    le(s, 24, 2);
    le(s, 0, 4);
    le(s, row * h, 4);
    le(s, 2835, 4);
    le(s, 2835, 4);
    le(s, 0, 4);
    le(s, 0, 4);
    for (int y = h - 1; y >= 0; y--)  // bottom row first
        for (int x = 0; x < w; x++) {
            uint8_t c[3];
            pixel(x, y, c);
            // BMP stores blue, green, red.
            s += (char)c[2];
            s += (char)c[1];
            s += (char)c[0];
        }
    return s;
}

// Returns a pointer into the map's own values, good only while they stay in place, or null when
// the point has none. The first match wins.
const float* vmap_value(const VertexMap& map, uint32_t p) {
    for (size_t i = 0; i < map.point_of_value.size(); i++)
        if (map.point_of_value[i] == p) return &map.values[i * (size_t)map.dimension];
    return nullptr;
}

}  // namespace testing_support
