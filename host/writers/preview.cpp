// A small software renderer for --preview: perspective from a three-quarter
// view, z-buffered, two-sided Lambert light shaded across each face from its
// corners' normals, textures and vertex colours,
// transparent faces blended back to front, 2x2 supersampled.
#include <algorithm>
#include <cmath>
#include <map>

#include "files/files.h"
#include "host/image/image.h"
#include "host/writers/prepare.h"
#include "host/writers/writers.h"

namespace standin {

namespace {

constexpr uint32_t TXUV = ID_TXUV, RGBA = ID_RGBA;
constexpr int SUPERSAMPLE = 2;
// The most a band of the supersampled picture takes while it is drawn.
constexpr size_t BAND_BYTES = size_t(64) << 20;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 normalize(V3 a) {
    double l = std::sqrt(dot(a, a));
    return l > 0 ? a * (1 / l) : V3{0, 0, 0};
}

struct Corner {
    double sx, sy, inv_z;  // screen position, 1 / depth
    float u, v;
    float color[4];
    float shade;  // light at the corner
};

struct Triangle {
    Corner c[3];
    float base[3];        // surface colour
    float alpha;
    const Pixels* image;  // null: the surface colour alone
    double depth;         // of the centroid, for the blended pass
};

float clamp01(double v) { return (float)std::min(1.0, std::max(0.0, v)); }

void sample(const Pixels& img, float u, float v, float out[3]) {
    // Bilinear, repeating; V runs up the image.
    double x = (u - std::floor(u)) * img.width - 0.5;
    double y = (1.0 - (v - std::floor(v))) * img.height - 0.5;
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    double fx = x - x0, fy = y - y0;
    auto texel = [&](int tx, int ty, int k) {
        tx = ((tx % img.width) + img.width) % img.width;
        ty = ((ty % img.height) + img.height) % img.height;
        return img.rgba[((size_t)ty * img.width + tx) * 4 + k] / 255.0;
    };
    for (int k = 0; k < 3; k++)
        out[k] = (float)((texel(x0, y0, k) * (1 - fx) + texel(x0 + 1, y0, k) * fx) * (1 - fy) +
                         (texel(x0, y0 + 1, k) * (1 - fx) + texel(x0 + 1, y0 + 1, k) * fx) * fy);
}

// Rows first up to first + rows of a w x h picture: drawn a band at a time,
// a large picture takes the memory of one band.
class Canvas {
public:
    Canvas(int w, int h, int first, int rows)
        : w_(w), h_(h), first_(first), rows_(rows), color_((size_t)w * rows * 3), depth_((size_t)w * rows, 0) {
        for (int y = first; y < first + rows; y++) {
            double t = (double)y / std::max(1, h - 1);
            float top[3] = {0.84f, 0.86f, 0.90f}, bottom[3] = {0.58f, 0.61f, 0.66f};
            for (int x = 0; x < w; x++)
                for (int k = 0; k < 3; k++)
                    color_[((size_t)(y - first) * w + x) * 3 + k] = (float)(top[k] * (1 - t) + bottom[k] * t);
        }
    }

    void draw(const Triangle& t, bool blend) {
        const Corner &a = t.c[0], &b = t.c[1], &c = t.c[2];
        double area = (b.sx - a.sx) * (c.sy - a.sy) - (b.sy - a.sy) * (c.sx - a.sx);
        if (!(std::fabs(area) >= 1e-12) || !std::isfinite(area)) return;
        // Clamped while still floating point: far-off corners must not overflow an int.
        auto span = [](double lo, double hi, int from, int size, int* first, int* last) {
            lo = std::max((double)from, std::floor(lo));
            hi = std::min(from + size - 1.0, std::ceil(hi));
            if (!(lo <= hi)) return false;
            *first = (int)lo;
            *last = (int)hi;
            return true;
        };
        int x0, x1, y0, y1;
        if (!span(std::min({a.sx, b.sx, c.sx}), std::max({a.sx, b.sx, c.sx}), 0, w_, &x0, &x1) ||
            !span(std::min({a.sy, b.sy, c.sy}), std::max({a.sy, b.sy, c.sy}), first_, rows_, &y0, &y1))
            return;
        for (int y = y0; y <= y1; y++) {
            double py = y + 0.5;
            for (int x = x0; x <= x1; x++) {
                double px = x + 0.5;
                double w0 = ((b.sx - px) * (c.sy - py) - (b.sy - py) * (c.sx - px)) / area;
                double w1 = ((c.sx - px) * (a.sy - py) - (c.sy - py) * (a.sx - px)) / area;
                double w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                double inv_z = w0 * a.inv_z + w1 * b.inv_z + w2 * c.inv_z;
                size_t i = (size_t)(y - first_) * w_ + x;
                if (inv_z <= depth_[i]) continue;
                // Perspective-correct weights.
                double p0 = w0 * a.inv_z / inv_z, p1 = w1 * b.inv_z / inv_z, p2 = 1 - p0 - p1;
                float rgb[3] = {t.base[0], t.base[1], t.base[2]};
                if (t.image)
                    sample(*t.image, (float)(p0 * a.u + p1 * b.u + p2 * c.u),
                           (float)(p0 * a.v + p1 * b.v + p2 * c.v), rgb);
                double alpha = t.alpha;
                double vc[4];
                for (int k = 0; k < 4; k++)
                    vc[k] = p0 * a.color[k] + p1 * b.color[k] + p2 * c.color[k];
                double shade = p0 * a.shade + p1 * b.shade + p2 * c.shade;
                alpha *= vc[3];
                if (!blend) alpha = 1;
                if (!blend) depth_[i] = inv_z;
                for (int k = 0; k < 3; k++) {
                    double lit = rgb[k] * vc[k] * shade;
                    float& dst = color_[i * 3 + k];
                    dst = (float)(lit * alpha + dst * (1 - alpha));
                }
            }
        }
    }

    // Into the rows of `out` (w / factor x h / factor) that the band covers.
    void downsample(int factor, Pixels* out) const {
        for (int y = first_ / factor; y < (first_ + rows_) / factor; y++)
            for (int x = 0; x < out->width; x++)
                for (int k = 0; k < 3; k++) {
                    double sum = 0;
                    for (int dy = 0; dy < factor; dy++)
                        for (int dx = 0; dx < factor; dx++)
                            sum += color_[(((size_t)y * factor + dy - first_) * w_ + x * factor + dx) * 3 + k];
                    double v = sum / (factor * factor);
                    out->rgba[((size_t)y * out->width + x) * 3 + k] =
                        (uint8_t)std::lround(clamp01(v) * 255);
                }
    }

private:
    int w_, h_, first_, rows_;
    std::vector<float> color_;
    std::vector<double> depth_;  // 1 / depth; 0 is the far background
};

// A sound triangle of the object, with its corners' normals and its look.
struct Tri {
    uint32_t p[3];
    Normal n[3];
    size_t look;
};

// Every polygon with normals as a fan of triangles; polygons with a corner
// that is not a finite number are left out and counted in a warning.
std::vector<Tri> collect_triangles(const Layer& layer, const Looks& looks,
                                   std::vector<std::string>* warnings) {
    CornerNormals normals(layer, looks);
    std::vector<Normal> n;
    std::vector<Tri> tris;
    size_t not_finite = 0;
    for (size_t i = 0; i < layer.polygons.size(); i++) {
        const Corners& c = layer.polygons[i].points;
        normals.of(i, &n);
        if (n.empty()) continue;  // nothing to draw
        bool finite = true;
        for (uint32_t q : c) {
            const Point& p = layer.points[q];
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        }
        if (!finite) {
            not_finite++;
            continue;
        }
        for (size_t k = 1; k + 1 < c.size(); k++)
            tris.push_back({{c[0], c[k], c[k + 1]}, {n[0], n[k], n[k + 1]}, looks.polygon_look[i]});
    }
    if (not_finite)
        warnings->push_back(std::to_string(not_finite) +
                            " polygons with a corner that is not a finite number are not drawn");
    if (tris.empty()) warnings->push_back("the object has no polygons to draw");
    return tris;
}

struct Camera {
    V3 eye, forward, right, up, light;
    double radius = 1;
};

// Frames what is drawn, the bounding box of the points the triangles use,
// from above, to the right and in front (the object's +Z points away).
Camera frame(const Layer& layer, const std::vector<Tri>& tris) {
    V3 lo{0, 0, 0}, hi{0, 0, 0};
    bool first = true;
    for (const Tri& t : tris)
        for (uint32_t q : t.p) {
            const Point& p = layer.points[q];
            if (first) {
                lo = hi = {p.x, p.y, p.z};
                first = false;
            }
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    V3 center = (lo + hi) * 0.5;
    Camera cam;
    cam.radius = std::sqrt(dot(hi - lo, hi - lo)) * 0.5;
    if (!(cam.radius > 0) || !std::isfinite(cam.radius)) cam.radius = 1;

    const double pi = 3.14159265358979323846;
    double yaw = pi / 4, pitch = pi / 6;
    V3 toward_eye{std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
    double fov = 30 * pi / 180;
    cam.eye = center + toward_eye * (cam.radius / std::sin(fov / 2) * 1.1);
    cam.forward = normalize(center - cam.eye);
    cam.right = normalize(cross(V3{0, 1, 0}, cam.forward));
    cam.up = cross(cam.forward, cam.right);
    cam.light = normalize(cam.right * -0.5 + cam.up * 0.8 + cam.forward * -1.0);
    return cam;
}

// The points the triangles use in the camera's view, and the scale and
// middle that make the projection fill 90% of a W x H picture.
struct Projection {
    std::vector<V3> view;  // by point: x / z, y / z, z
    double scale = 1, mid_x = 0, mid_y = 0;
};

Projection project(const Layer& layer, const std::vector<Tri>& tris, const Camera& cam, int W,
                   int H) {
    Projection out;
    out.view.resize(layer.points.size());
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    bool first = true;
    for (const Tri& t : tris)
        for (uint32_t q : t.p) {
            const Point& p = layer.points[q];
            V3 d = V3{p.x, p.y, p.z} - cam.eye;
            double z = std::max(dot(d, cam.forward), cam.radius * 1e-6);
            V3 v{dot(d, cam.right) / z, dot(d, cam.up) / z, z};
            out.view[q] = v;
            if (first) {
                min_x = max_x = v.x;
                min_y = max_y = v.y;
                first = false;
            }
            min_x = std::min(min_x, v.x);
            max_x = std::max(max_x, v.x);
            min_y = std::min(min_y, v.y);
            max_y = std::max(max_y, v.y);
        }
    double span = std::max((max_x - min_x) / W, (max_y - min_y) / H);
    out.scale = span > 0 ? 0.9 / span : 1;
    out.mid_x = (min_x + max_x) / 2;
    out.mid_y = (min_y + max_y) / 2;
    return out;
}

// Per look: its image, decoded once, and its maps by point.
struct LookInputs {
    std::map<int32_t, Pixels> decoded;
    std::vector<const Pixels*> image_of;
    std::vector<std::vector<float>> uv_of, rgba_of;
};

void gather_look_inputs(const Object& object, const Layer& layer, const Looks& looks,
                        LookInputs* in, std::vector<std::string>* warnings) {
    in->image_of.assign(looks.looks.size(), nullptr);
    in->uv_of.assign(looks.looks.size(), {});
    in->rgba_of.assign(looks.looks.size(), {});
    for (size_t i = 0; i < looks.looks.size(); i++) {
        const SurfaceLook& look = looks.looks[i];
        const VertexMap* rgba = find_vmap(layer, RGBA, look.color_map);
        if (!rgba && look.is_default)
            for (const VertexMap& m : layer.vmaps)
                if (m.type == RGBA && !rgba) rgba = &m;
        in->rgba_of[i] = values_per_point(rgba, layer.points.size(), 4, {1, 1, 1, 1});
        const VertexMap* uv = find_vmap(layer, TXUV, look.uv_map);
        if (look.image < 0 || !uv) continue;
        in->uv_of[i] = values_per_point(uv, layer.points.size(), 2, {0, 0});
        if (!in->decoded.count(look.image)) {
            const std::string& path = object.images[(size_t)look.image].path;
            std::string file;
            Pixels px;
            if (!tool_files::read_whole_file(path, &file) || !decode_image(file, &px)) {
                warnings->push_back("image " + path + " cannot be decoded; drawn without it");
                px = Pixels();
            }
            in->decoded[look.image] = px;
        }
        if (in->decoded[look.image].width > 0) in->image_of[i] = &in->decoded[look.image];
    }
}

// Opaque triangles as they come, then the translucent ones back to front.
void draw(const std::vector<Tri>& tris, const Looks& looks, const LookInputs& in,
          const Camera& cam, const Projection& proj, int W, int H, Canvas* canvas) {
    std::vector<Triangle> blended;
    for (const Tri& t : tris) {
        const SurfaceLook& look = looks.looks[t.look];
        Triangle out;
        for (int k = 0; k < 3; k++) {
            uint32_t q = t.p[k];
            const V3& v = proj.view[q];
            Corner& c = out.c[k];
            c.sx = W / 2.0 + (v.x - proj.mid_x) * proj.scale;
            c.sy = H / 2.0 - (v.y - proj.mid_y) * proj.scale;
            c.inv_z = 1 / v.z;
            c.u = in.uv_of[t.look].empty() ? 0 : in.uv_of[t.look][q * 2];
            c.v = in.uv_of[t.look].empty() ? 0 : in.uv_of[t.look][q * 2 + 1];
            for (int j = 0; j < 4; j++) c.color[j] = clamp01(in.rgba_of[t.look][q * 4 + j]);
            // Lit from both sides: a file's faces do not always face out.
            V3 n{t.n[k][0], t.n[k][1], t.n[k][2]};
            c.shade = (float)(0.3 + 0.7 * std::fabs(dot(n, cam.light)));
        }
        for (int k = 0; k < 3; k++) out.base[k] = clamp01(look.color[k]);
        out.alpha = clamp01(1 - look.transparency);
        out.image = in.image_of[t.look];
        out.depth = 3 / (out.c[0].inv_z + out.c[1].inv_z + out.c[2].inv_z);
        bool translucent = out.alpha < 0.999f;
        for (int k = 0; k < 3; k++) translucent = translucent || out.c[k].color[3] < 0.999f;
        if (translucent)
            blended.push_back(out);
        else
            canvas->draw(out, false);
    }
    std::sort(blended.begin(), blended.end(),
              [](const Triangle& x, const Triangle& y) { return x.depth > y.depth; });
    for (const Triangle& t : blended) canvas->draw(t, true);
}

}  // namespace

bool encode_preview(const Object& object, const PreviewOptions& options, std::string* bytes,
                    std::string* error, std::vector<std::string>* warnings) {
    if (options.width < 1 || options.height < 1 || options.width > 8192 || options.height > 8192) {
        *error = "the preview size must be between 1x1 and 8192x8192";
        return false;
    }
    static const Layer empty_layer;
    const Layer& layer = object.layers.empty() ? empty_layer : object.layer();
    Looks looks = surface_looks(object);
    for (std::string& w : alpha_warnings(object, looks)) warnings->push_back(std::move(w));
    int W = options.width * SUPERSAMPLE, H = options.height * SUPERSAMPLE;

    std::vector<Tri> tris = collect_triangles(layer, looks, warnings);
    Camera cam = frame(layer, tris);
    Projection proj = project(layer, tris, cam, W, H);
    LookInputs inputs;
    gather_look_inputs(object, layer, looks, &inputs, warnings);
    Pixels picture;
    picture.width = options.width;
    picture.height = options.height;
    picture.channels = 3;
    picture.rgba.resize((size_t)picture.width * picture.height * 3);
    // Bands of whole output rows, each within BAND_BYTES; every pixel sees
    // the triangles in the same order as on one canvas, so the picture is the same.
    const size_t per_row = (size_t)W * (3 * sizeof(float) + sizeof(double));
    int rows = (int)std::max<size_t>(1, BAND_BYTES / per_row / SUPERSAMPLE) * SUPERSAMPLE;
    for (int first = 0; first < H; first += rows) {
        Canvas canvas(W, H, first, std::min(rows, H - first));
        draw(tris, looks, inputs, cam, proj, W, H, &canvas);
        canvas.downsample(SUPERSAMPLE, &picture);
    }

    *bytes = encode_png(picture);
    if (bytes->empty()) {
        *error = "the PNG encoder failed";
        return false;
    }
    return true;
}

}  // namespace standin
