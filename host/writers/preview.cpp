// A small software renderer for --preview: perspective from a three-quarter
// view, z-buffered, two-sided Lambert light shaded across each face from its
// corners' normals, textures and vertex colours,
// transparent faces blended back to front, 2x2 supersampled.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>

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
//
// A triangle's work is bounded: small ones test each pixel of their box;
// larger ones go by blocks of TILE x TILE pixels in groups of GROUP x GROUP
// blocks, and skip a block or group that lies beside the triangle or behind
// what is drawn there (each block keeps a floor under its depths, raised when
// an opaque triangle covers it whole), and in a block test only the pixels
// between the triangle's edges on each row. Every skip leaves out only pixels
// the per-pixel test would leave, with a margin over its rounding, so the
// picture is the same. What is left, faces drawn over one another, is held to
// OVERDRAW times the pixels: past that the canvas stops drawing.
class Canvas {
public:
    static constexpr int TILE = 8, GROUP = 8;
    static constexpr int SMALL_BOX = 256;  // pixels of a box tested whole
    static constexpr uint64_t OVERDRAW = 32;

    Canvas(int w, int h, int first, int rows, size_t triangles)
        : w_(w), h_(h), first_(first), rows_(rows), color_((size_t)w * rows * 3), depth_((size_t)w * rows, 0),
          tiles_x_((w + TILE - 1) / TILE), tiles_y_((rows + TILE - 1) / TILE),
          groups_x_((tiles_x_ + GROUP - 1) / GROUP), floor_((size_t)tiles_x_ * tiles_y_, 0),
          group_floor_((size_t)groups_x_ * ((tiles_y_ + GROUP - 1) / GROUP), 0),
          budget_(OVERDRAW * ((uint64_t)w * rows + triangles)) {
        for (int y = first; y < first + rows; y++) {
            double t = (double)y / std::max(1, h - 1);
            float top[3] = {0.84f, 0.86f, 0.90f}, bottom[3] = {0.58f, 0.61f, 0.66f};
            for (int x = 0; x < w; x++)
                for (int k = 0; k < 3; k++)
                    color_[((size_t)(y - first) * w + x) * 3 + k] = (float)(top[k] * (1 - t) + bottom[k] * t);
        }
    }

    // Whether every triangle so far was drawn within the work allowed.
    bool within_budget() const { return work_ <= budget_; }

    void draw(const Triangle& t, bool blend) {
        if (work_ > budget_) return;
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
        Box box{x0, x1, y0, y1};
        Plane plane{t, area, 0, 0, nullptr};
        const uint64_t box_pixels = (uint64_t)(x1 - x0 + 1) * (uint64_t)(y1 - y0 + 1);
        // How far a computed weight may lie from the true one anywhere in the
        // box: the differences the weights are made of are exact to a
        // rounding, so it depends on the triangle's shape alone.
        auto length2 = [](const Corner& p, const Corner& q) {
            return (p.sx - q.sx) * (p.sx - q.sx) + (p.sy - q.sy) * (p.sy - q.sy);
        };
        double kappa = box_pixels <= (uint64_t)SMALL_BOX
                           ? INFINITY
                           : std::max({length2(a, b), length2(b, c), length2(c, a)}) / std::fabs(area);
        if (!(kappa <= 1e5)) {
            work_ += box_pixels;
            for (int y = y0; y <= y1; y++) pixels(t, plane, y, x0, x1, blend);
            return;
        }
        // A copy of an opaque triangle drawn before, corner for corner, finds
        // every pixel at least as near as itself.
        const Drawn key = {a.sx, a.sy, a.inv_z, b.sx, b.sy, b.inv_z, c.sx, c.sy, c.inv_z};
        if (drawn_.count(key)) return;
        if (!blend) drawn_.insert(key);
        const double eps = std::numeric_limits<double>::epsilon();
        double err = 32 * eps * kappa * (1 + kappa) + 1e-15;
        plane.margin = 8 * err;
        double nearest = std::max({a.inv_z, b.inv_z, c.inv_z});
        plane.depth_margin = (20 * err + 8 * eps * (3 * kappa + 2)) * nearest;
        plane.box = &box;
        for (int gy = (y0 - first_) / (TILE * GROUP); gy <= (y1 - first_) / (TILE * GROUP); gy++)
            for (int gx = x0 / (TILE * GROUP); gx <= x1 / (TILE * GROUP); gx++) {
                Box g = box.within(gx * TILE * GROUP, first_ + gy * TILE * GROUP, TILE * GROUP);
                work_++;
                if (g.empty() || !plane.may_draw(g, group_floor_[(size_t)gy * groups_x_ + gx])) continue;
                for (int ty = (g.y0 - first_) / TILE; ty <= (g.y1 - first_) / TILE; ty++)
                    for (int tx = g.x0 / TILE; tx <= g.x1 / TILE; tx++)
                        tile(t, plane, tx, ty, blend);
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
    // Pixels x0..x1, y0..y1, inclusive.
    struct Box {
        int x0, x1, y0, y1;
        bool empty() const { return x0 > x1 || y0 > y1; }
        Box within(int x, int y, int size) const {
            return {std::max(x0, x), std::min(x1, x + size - 1), std::max(y0, y), std::min(y1, y + size - 1)};
        }
    };

    // The triangle's weights and depth at a pixel, computed as the pixel
    // test computes them, and the margins over their rounding.
    struct Plane {
        const Triangle& t;
        double area;
        double margin;        // over any weight
        double depth_margin;  // over any depth
        const Box* box;

        void weights(int x, int y, double w[3]) const {
            const Corner &a = t.c[0], &b = t.c[1], &c = t.c[2];
            double px = x + 0.5, py = y + 0.5;
            w[0] = ((b.sx - px) * (c.sy - py) - (b.sy - py) * (c.sx - px)) / area;
            w[1] = ((c.sx - px) * (a.sy - py) - (c.sy - py) * (a.sx - px)) / area;
            w[2] = 1 - w[0] - w[1];
        }
        double depth(const double w[3]) const {
            return w[0] * t.c[0].inv_z + w[1] * t.c[1].inv_z + w[2] * t.c[2].inv_z;
        }
        // The weights and depths at the corners of `r`.
        struct Corners {
            double w[4][3], lo, hi;
        };
        Corners at(const Box& r) const {
            Corners out;
            const int xs[2] = {r.x0, r.x1}, ys[2] = {r.y0, r.y1};
            out.lo = INFINITY;
            out.hi = -INFINITY;
            for (int k = 0; k < 4; k++) {
                weights(xs[k & 1], ys[k >> 1], out.w[k]);
                double d = depth(out.w[k]);
                out.lo = std::min(out.lo, d);
                out.hi = std::max(out.hi, d);
            }
            return out;
        }
        // False when no pixel of `r` can pass the pixel test: all of it
        // beyond one edge, or behind `floor`.
        bool may_draw(const Box& r, double floor) const {
            Corners k = at(r);
            for (int e = 0; e < 3; e++)
                if (k.w[0][e] < -margin && k.w[1][e] < -margin && k.w[2][e] < -margin && k.w[3][e] < -margin)
                    return false;
            return !(k.hi + depth_margin < floor);
        }
        // Whether every pixel of `r` passes the edge tests.
        bool covers(const Corners& k) const {
            for (int i = 0; i < 4; i++)
                for (int e = 0; e < 3; e++)
                    if (!(k.w[i][e] >= margin)) return false;
            return true;
        }
        // The pixels of row y between x0 and x1 that may lie in the triangle.
        bool row(int y, int x0, int x1, int* from, int* to) const {
            double lo[3], hi[3];
            weights(box->x0, y, lo);
            weights(box->x1, y, hi);
            double s0 = 0, s1 = 1;  // of the box's row, from its first pixel to its last
            for (int e = 0; e < 3; e++) {
                double d = hi[e] - lo[e];
                if (!std::isfinite(lo[e]) || !std::isfinite(d)) return *from = x0, *to = x1, true;
                if (d == 0) {
                    if (lo[e] < -margin) return false;
                    continue;
                }
                double s = (-margin - lo[e]) / d;
                if (d > 0)
                    s0 = std::max(s0, s);
                else
                    s1 = std::min(s1, s);
            }
            if (s0 > s1) return false;
            double n = box->x1 - box->x0;
            double first = std::floor(box->x0 + s0 * n) - 1, last = std::ceil(box->x0 + s1 * n) + 1;
            *from = (int)std::max((double)x0, first);
            *to = (int)std::min((double)x1, last);
            return *from <= *to;
        }
    };

    void tile(const Triangle& t, const Plane& plane, int tx, int ty, bool blend) {
        Box whole{tx * TILE, std::min(w_, tx * TILE + TILE) - 1, first_ + ty * TILE,
                  std::min(first_ + rows_, first_ + ty * TILE + TILE) - 1};
        Box r = plane.box->within(whole.x0, whole.y0, TILE);
        size_t at = (size_t)ty * tiles_x_ + tx;
        work_++;
        if (r.empty() || !plane.may_draw(r, floor_[at])) return;
        for (int y = r.y0; y <= r.y1; y++) {
            int from, to;
            work_++;
            if (!plane.row(y, r.x0, r.x1, &from, &to)) continue;
            work_ += (uint64_t)(to - from + 1);
            pixels(t, plane, y, from, to, blend);
        }
        // Covered whole by an opaque triangle, the block lies at least as
        // near as the triangle's farthest corner there.
        if (blend || r.x0 != whole.x0 || r.x1 != whole.x1 || r.y0 != whole.y0 || r.y1 != whole.y1) return;
        Plane::Corners k = plane.at(r);
        if (!plane.covers(k)) return;
        double raised = k.lo - plane.depth_margin;
        if (!(raised > floor_[at])) return;
        floor_[at] = raised;
        int gx = tx / GROUP, gy = ty / GROUP;
        double lowest = INFINITY;
        for (int y = gy * GROUP; y < std::min(tiles_y_, gy * GROUP + GROUP); y++)
            for (int x = gx * GROUP; x < std::min(tiles_x_, gx * GROUP + GROUP); x++)
                lowest = std::min(lowest, floor_[(size_t)y * tiles_x_ + x]);
        group_floor_[(size_t)gy * groups_x_ + gx] = lowest;
    }

    void pixels(const Triangle& t, const Plane& plane, int y, int x0, int x1, bool blend) {
        const Corner &a = t.c[0], &b = t.c[1], &c = t.c[2];
        const double area = plane.area;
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

    int w_, h_, first_, rows_;
    std::vector<float> color_;
    std::vector<double> depth_;  // 1 / depth; 0 is the far background
    int tiles_x_, tiles_y_, groups_x_;
    // Below every depth of a block, of a group of blocks.
    std::vector<double> floor_, group_floor_;
    // The corners of the larger opaque triangles drawn.
    using Drawn = std::array<double, 9>;
    std::set<Drawn> drawn_;
    uint64_t work_ = 0, budget_;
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
    CornerNormals::Recent recent = normals.recent();
    NormalList n;
    std::vector<Tri> tris;
    size_t not_finite = 0;
    for (size_t i = 0; i < layer.polygons.size(); i++) {
        const Corners& c = layer.polygons[i].points;
        normals.of(i, &n, &recent);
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
        Canvas canvas(W, H, first, std::min(rows, H - first), tris.size());
        draw(tris, looks, inputs, cam, proj, W, H, &canvas);
        if (!canvas.within_budget()) {
            *error = "the preview is not drawn: its " + std::to_string(tris.size()) +
                     " triangles lie over one another more than " + std::to_string(Canvas::OVERDRAW) +
                     " deep";
            return false;
        }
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
