// LWO2: an IFF FORM of big-endian chunks. A layer for each of the object's,
// each with its points, vertex maps and FACE polygons tagged with their
// surfaces and parts; then a clip per image and one SURF per surface.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "host/image/image.h"
#include "host/writers/prepare.h"
#include "host/writers/testing.h"
#include "host/writers/writers.h"

namespace standin {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t id4(const char (&s)[5]) {
    return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 |
           (uint32_t)(uint8_t)s[2] << 8 | (uint32_t)(uint8_t)s[3];
}

class Bytes {
public:
    std::string data;
    void u1(uint8_t v) { data += (char)v; }
    void u2(uint32_t v) {
        char b[2] = {(char)(v >> 8), (char)v};
        data.append(b, 2);
    }
    void u4(uint32_t v) {
        char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
        data.append(b, 4);
    }
    void id(uint32_t v) { u4(v); }
    void f4(double v) {
        float f = (float)v;
        uint32_t bits;
        memcpy(&bits, &f, 4);
        u4(bits);
    }
    void vec12(double x, double y, double z) {
        float f[3] = {(float)x, (float)y, (float)z};
        uint32_t bits[3];
        memcpy(bits, f, sizeof bits);
        char b[12];
        for (int k = 0; k < 3; k++) {
            b[4 * k] = (char)(bits[k] >> 24);
            b[4 * k + 1] = (char)(bits[k] >> 16);
            b[4 * k + 2] = (char)(bits[k] >> 8);
            b[4 * k + 3] = (char)bits[k];
        }
        data.append(b, 12);
    }
    // Indices below 0xFF00 take two bytes, the rest four with a 0xFF lead.
    void vx(uint32_t v) {
        if (v < 0xFF00)
            u2(v);
        else
            u4(v | 0xFF000000u);
    }
    // Zero-terminated, padded to an even length.
    void s0(const std::string& s) {
        data.append(s.c_str());  // stops at an embedded zero, as a reader would
        u1(0);
        if (strlen(s.c_str()) % 2 == 0) u1(0);
    }
    void append(const Bytes& other) { data += other.data; }
};

// Big-endian numbers written at a cursor, for the large runs of numbers.
struct Cursor {
    char* p;
    void u2(uint32_t v) {
        p[0] = (char)(v >> 8);
        p[1] = (char)v;
        p += 2;
    }
    void u4(uint32_t v) {
        u2(v >> 16);
        u2(v & 0xFFFF);
    }
    void f4(double v) {
        float f = (float)v;
        uint32_t bits;
        memcpy(&bits, &f, 4);
        u4(bits);
    }
    void vx(uint32_t v) {
        if (v < 0xFF00)
            u2(v);
        else
            u4(v | 0xFF000000u);
    }
};

constexpr size_t vx_size(uint32_t v) { return v < 0xFF00 ? 2 : 4; }

using Block = std::vector<char, Unfilled<char>>;

// A chunk body of items 0 to n, made on several threads: the items `keep`
// takes, each `size(i, kept)` bytes written by `put(i, kept, cursor)`, where
// `kept` is how many items before it were taken. Ranges of items are
// counted, then sized, then each written at its place. The .lwo of the 1M
// grid is 1.13x faster than on one thread.
template <typename Keep, typename Size, typename Put>
Block fill_block(size_t n, Keep keep, Size size, Put put) {
    struct Range {
        size_t kept = 0, bytes = 0;  // before the range, once all are counted
    };
    auto ranges = parallel::each_range<Range>(n, RANGE_FEWEST, [&](size_t begin, size_t end) {
        Range r;
        for (size_t i = begin; i < end; i++) r.kept += keep(i) ? 1 : 0;
        return r;
    });
    size_t kept = 0;
    for (Range& r : ranges) kept += std::exchange(r.kept, kept);
    parallel::for_ranges(n, RANGE_FEWEST, [&](size_t k, size_t begin, size_t end) {
        // Summed here and stored once: the ranges share cache lines.
        size_t taken = ranges[k].kept, bytes = 0;
        for (size_t i = begin; i < end; i++)
            if (keep(i)) bytes += size(i, taken++);
        ranges[k].bytes = bytes;
    });
    size_t bytes = 0;
    for (Range& r : ranges) bytes += std::exchange(r.bytes, bytes);
    Block block(bytes);
    parallel::for_ranges(n, RANGE_FEWEST, [&](size_t k, size_t begin, size_t end) {
        Cursor w{block.data() + ranges[k].bytes};
        size_t taken = ranges[k].kept;
        for (size_t i = begin; i < end; i++)
            if (keep(i)) put(i, taken++, w);
    });
    return block;
}

// A chunk: ID4, U4 size, body, pad byte when odd.
void chunk(Bytes& out, uint32_t id, const Bytes& body) {
    out.id(id);
    out.u4((uint32_t)body.data.size());
    out.append(body);
    if (body.data.size() % 2) out.u1(0);
}

// The file in order: the small chunks in strings, the bodies of the large
// ones in blocks of their own, so nothing large is copied before it goes
// out. The FORM header comes first and gets its size at the end.
struct LwoFile {
    std::deque<std::string> texts;
    std::deque<Block> blocks;
    std::vector<std::pair<const char*, size_t>> pieces;
    size_t size = 0;
    Bytes open;  // what follows the last piece, not yet one itself

    void end_text() {
        if (open.data.empty()) return;
        texts.push_back(std::move(open.data));
        open = Bytes();
        pieces.push_back({texts.back().data(), texts.back().size()});
        size += texts.back().size();
    }
    // A chunk whose body is `head` and then `body`.
    void chunk(uint32_t id, const Bytes& head, Block body) {
        size_t length = head.data.size() + body.size();
        open.id(id);
        open.u4((uint32_t)length);
        open.append(head);
        end_text();
        blocks.push_back(std::move(body));
        pieces.push_back({blocks.back().data(), blocks.back().size()});
        size += blocks.back().size();
        if (length % 2) open.u1(0);
    }
    void chunk(uint32_t id, const Bytes& body) { standin::chunk(open, id, body); }
    bool emit(const PutBytes& put) const {
        for (const auto& [data, n] : pieces)
            if (!put(data, n)) return false;
        return true;
    }
};

// A sub-chunk inside SURF, BLOK and CLIP: ID4, U2 size.
void sub(Bytes& out, uint32_t id, const Bytes& body) {
    out.id(id);
    out.u2((uint32_t)body.data.size());
    out.append(body);
    if (body.data.size() % 2) out.u1(0);
}

Bytes texture_block(const SurfaceLook& look) {
    Bytes header, b;
    header.s0("\x80");
    Bytes chan;
    chan.id(id4("COLR"));
    sub(header, id4("CHAN"), chan);
    Bytes enab;
    enab.u2(1);
    sub(header, id4("ENAB"), enab);
    Bytes opac;
    opac.u2(0);  // normal blending
    opac.f4(1.0);
    opac.vx(0);
    sub(header, id4("OPAC"), opac);
    sub(b, id4("IMAP"), header);

    Bytes tmap, v;
    v.vec12(0, 0, 0);
    v.vx(0);
    sub(tmap, id4("CNTR"), v);
    v = Bytes();
    v.vec12(1, 1, 1);
    v.vx(0);
    sub(tmap, id4("SIZE"), v);
    v = Bytes();
    v.vec12(0, 0, 0);
    v.vx(0);
    sub(tmap, id4("ROTA"), v);
    v = Bytes();
    v.u2(0);  // object coordinates
    sub(tmap, id4("CSYS"), v);
    sub(b, id4("TMAP"), tmap);

    v = Bytes();
    v.u2(5);  // UV projection
    sub(b, id4("PROJ"), v);
    v = Bytes();
    v.u2(2);  // Z; unused by UV projection but expected before IMAG
    sub(b, id4("AXIS"), v);
    v = Bytes();
    v.vx((uint32_t)look.image + 1);
    sub(b, id4("IMAG"), v);
    v = Bytes();
    v.u2(1);  // repeat in width
    v.u2(1);  // and in height
    sub(b, id4("WRAP"), v);
    v = Bytes();
    v.s0(look.uv_map);
    sub(b, id4("VMAP"), v);
    return b;
}

Bytes surface_chunk(const SurfaceLook& look) {
    Bytes s, v;
    s.s0(look.name);
    s.s0("");  // no parent surface
    v.vec12(look.color[0], look.color[1], look.color[2]);
    v.vx(0);
    sub(s, id4("COLR"), v);
    v = Bytes();
    v.f4(1.0);
    v.vx(0);
    sub(s, id4("DIFF"), v);
    if (look.is_default) return s;
    v = Bytes();
    v.f4(look.transparency);
    v.vx(0);
    sub(s, id4("TRAN"), v);
    v = Bytes();
    v.f4(look.glossiness);
    v.vx(0);
    sub(s, id4("GLOS"), v);
    if (look.has_smoothing) {
        v = Bytes();
        v.f4(look.smoothing_angle);
        sub(s, id4("SMAN"), v);
    }
    if (!look.color_map.empty()) {
        v = Bytes();
        v.f4(1.0);
        v.vx(0);
        v.id(ID_RGBA);
        v.s0(look.color_map);
        sub(s, id4("VCOL"), v);
    }
    if (look.image >= 0 && !look.uv_map.empty()) sub(s, id4("BLOK"), texture_block(look));
    return s;
}

// Clip names in the platform-neutral form: forward slashes, a drive as
// "C:/". Relative to the .lwo's folder when the image lies in or below it,
// so the object finds its images again when it moves with them.
std::string clip_name(const std::string& image_path, const std::string& output_path) {
    std::string neutral = image_path;
    for (char& c : neutral)
        if (c == '\\') c = '/';
    bool drive = neutral.size() >= 3 && isalpha((unsigned char)neutral[0]) && neutral[1] == ':' &&
                 neutral[2] == '/';
#ifndef _WIN32
    // A drive path only names a file on Windows: kept as written.
    if (drive) return neutral;
#endif
    (void)drive;
    if (output_path.empty()) return neutral;
    std::error_code ec;
    fs::path base = fs::absolute(fs::path(output_path), ec).parent_path().lexically_normal();
    if (ec) return neutral;
    fs::path image = fs::absolute(fs::path(neutral), ec).lexically_normal();
    if (ec) return neutral;
    fs::path rel = image.lexically_relative(base);
    if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
    return image.generic_string();
}

// Which polygons of a layer go into the file, and the surface tag of each
// look they use.
struct LayerPlan {
    std::vector<uint8_t, Unfilled<uint8_t>> sound;  // by polygon, 1 where it goes in
    const uint32_t* polygon_look = nullptr;  // the layer's own in Looks::polygon_look
    // Each polygon's number among those that go in, by which maps of
    // corners and part tags name it; made only for a layer that has them.
    std::vector<uint32_t> written;
};

// The tags are every surface polygons use, by name (a module surface named
// like the default one shares its tag, as it would in the Modeler), then
// the parts not named like one of them.
struct LwoPlan {
    std::vector<LayerPlan> layers;
    std::vector<std::string> tags;
    std::vector<size_t> look_of_tag;    // for the surfaces' tags, which come first
    std::vector<uint32_t> tag_of_look;  // for the looks polygons use
    std::map<std::string, uint32_t> tag_of;
};

// Marks the looks the layer's polygons that go in use in `look_used`.
void plan_layer(const Layer& layer, const Looks& looks, size_t first, LayerPlan* plan,
                std::vector<bool>* look_used) {
    // A polygon without corners, or with a corner that names no point, has
    // no place in the file.
    plan->sound.resize(layer.polygons.size());
    plan->polygon_look = looks.polygon_look.data() + first;
    const uint32_t* polygon_look = plan->polygon_look;
    // The looks each range's polygons use, joined after: listed rather than
    // marked in a table of every look, which many small layers would each
    // fill and go through.
    auto used_in = parallel::each_range<std::vector<uint32_t>>(
        layer.polygons.size(), RANGE_FEWEST, [&](size_t begin, size_t end) {
            std::vector<uint32_t> used;
            for (size_t i = begin; i < end; i++) {
                const Polygon& p = layer.polygons[i];
                bool ok = !p.points.empty() && p.points.size() <= 1023;
                for (uint32_t q : p.points) ok = ok && q < layer.points.size();
                plan->sound[i] = ok;
                if (ok && (used.empty() || used.back() != polygon_look[i])) used.push_back(polygon_look[i]);
            }
            std::sort(used.begin(), used.end());
            used.erase(std::unique(used.begin(), used.end()), used.end());
            return used;
        });
    for (const std::vector<uint32_t>& used : used_in)
        for (uint32_t l : used) (*look_used)[l] = true;
    bool numbered = false;
    for (const VertexMap& m : layer.vmaps) numbered = numbered || m.per_corner();
    for (const PolygonTag& t : layer.polygon_tags) numbered = numbered || t.type == ID_PART;
    if (!numbered) return;
    plan->written.resize(layer.polygons.size());
    uint32_t n = 0;
    for (size_t i = 0; i < layer.polygons.size(); i++) {
        plan->written[i] = n;
        n += plan->sound[i];
    }
}

bool plan_lwo(const std::vector<const Layer*>& layers, const Looks& looks, const std::string& output_path,
              LwoPlan* plan, std::string* error) {
    // A layer's number and its parent's take two bytes, and 0xFFFF is none.
    if (layers.size() > 0xFFFF) {
        *error = "cannot write " + output_path + ": LWO2 numbers at most 65535 layers, and this object has " +
                 std::to_string(layers.size());
        return false;
    }
    plan->layers.resize(layers.size());
    std::vector<bool> look_used(looks.looks.size(), false);
    for (size_t l = 0; l < layers.size(); l++)
        plan_layer(*layers[l], looks, l < looks.first_polygon.size() ? looks.first_polygon[l] : 0,
                   &plan->layers[l], &look_used);
    auto tag = [&](const std::string& name) {
        auto [it, fresh] = plan->tag_of.emplace(name, (uint32_t)plan->tags.size());
        if (fresh) plan->tags.push_back(name);
        return fresh;
    };
    for (size_t i = 0; i < looks.looks.size(); i++)
        if (look_used[i] && tag(looks.looks[i].name)) plan->look_of_tag.push_back(i);
    const size_t surfaces = plan->tags.size();
    for (const Layer* layer : layers)
        for (const PolygonTag& t : layer->polygon_tags)
            if (t.type == ID_PART && !t.text.empty()) tag(t.text);
    // A polygon's tag takes two bytes.
    if (plan->tags.size() > 65536) {
        *error = "cannot write " + output_path + ": LWO2 numbers at most 65536 surfaces" +
                 (plan->tags.size() > surfaces ? " and parts" : "") +
                 " on polygons, and this object's polygons use " + std::to_string(plan->tags.size());
        return false;
    }
    // Each look's tag, looked up once rather than for every polygon.
    plan->tag_of_look.assign(looks.looks.size(), 0);
    for (size_t i = 0; i < looks.looks.size(); i++)
        if (look_used[i]) plan->tag_of_look[i] = plan->tag_of[looks.looks[i].name];
    return true;
}

// PNTS and the BBOX of its points, whose least and greatest values are
// found a range at a time and the ranges' then taken in order.
void write_points(LwoFile& file, const Layer& layer) {
    const std::vector<Point>& points = layer.points;
    Block block(12 * points.size());
    auto ranges = parallel::each_range<Bounds>(points.size(), RANGE_FEWEST, [&](size_t begin, size_t end) {
        Cursor w{block.data() + 12 * begin};
        Bounds b;
        b.dim = 3;
        for (size_t i = begin; i < end; i++) {
            const Point& p = points[i];
            w.f4(p.x);
            w.f4(p.y);
            w.f4(p.z);
            double c[3] = {p.x, p.y, p.z};
            b.take(c);
        }
        return b;
    });
    Bounds all;
    for (const Bounds& b : ranges) all.join(b);
    file.chunk(id4("PNTS"), Bytes(), std::move(block));
    Bytes b;
    b.vec12(all.lo[0], all.lo[1], all.lo[2]);
    b.vec12(all.hi[0], all.hi[1], all.hi[2]);
    file.chunk(id4("BBOX"), b);
}

Bytes map_head(const VertexMap& m) {
    Bytes head;
    head.id(m.type);
    head.u2((uint32_t)m.dimension);
    head.s0(m.name);
    return head;
}

// The maps of points as VMAP.
void write_vmaps(LwoFile& file, const Layer& layer) {
    for (const VertexMap& m : layer.vmaps) {
        if (m.dimension < 0 || m.per_corner()) continue;
        size_t dim = (size_t)m.dimension;
        // Only values the map holds whole, on points that exist.
        size_t n = dim ? std::min(m.point_of_value.size(), m.values.size() / dim)
                       : m.point_of_value.size();
        size_t points = layer.points.size();
        Block body = fill_block(
            n, [&](size_t i) { return m.point_of_value[i] < points; },
            [&](size_t i, size_t) { return vx_size(m.point_of_value[i]) + 4 * dim; },
            [&](size_t i, size_t, Cursor& w) {
                w.vx(m.point_of_value[i]);
                for (size_t k = 0; k < dim; k++) w.f4(m.values[i * dim + k]);
            });
        file.chunk(id4("VMAP"), map_head(m), std::move(body));
    }
}

// The maps of corners as VMAD, after the polygons they name: only values
// the map holds whole, on a corner of a polygon that goes in.
void write_vmads(LwoFile& file, const Layer& layer, const LayerPlan& plan) {
    for (const VertexMap& m : layer.vmaps) {
        if (m.dimension < 0 || !m.per_corner()) continue;
        size_t dim = (size_t)m.dimension;
        size_t n = std::min(m.point_of_value.size(), m.polygon_of_value.size());
        if (dim) n = std::min(n, m.values.size() / dim);
        auto keep = [&](size_t i) {
            uint32_t polygon = m.polygon_of_value[i];
            if (polygon >= layer.polygons.size() || !plan.sound[polygon]) return false;
            const Corners& c = layer.polygons[polygon].points;
            return std::find(c.begin(), c.end(), m.point_of_value[i]) != c.end();
        };
        Block body = fill_block(
            n, keep,
            [&](size_t i, size_t) {
                return vx_size(m.point_of_value[i]) + vx_size(plan.written[m.polygon_of_value[i]]) + 4 * dim;
            },
            [&](size_t i, size_t, Cursor& w) {
                w.vx(m.point_of_value[i]);
                w.vx(plan.written[m.polygon_of_value[i]]);
                for (size_t k = 0; k < dim; k++) w.f4(m.values[i * dim + k]);
            });
        file.chunk(id4("VMAD"), map_head(m), std::move(body));
    }
}

// POLS of the sound polygons and the PTAG of their surfaces, which numbers
// each sound polygon by its place among them, as POLS does; then the PTAG
// of their parts, where they have one (the last given).
void write_polygons(LwoFile& file, const Layer& layer, const LwoPlan& lwo, const LayerPlan& plan) {
    const std::vector<Polygon>& polygons = layer.polygons;
    auto sound = [&](size_t i) { return (bool)plan.sound[i]; };
    Block pols = fill_block(
        polygons.size(), sound,
        [&](size_t i, size_t) {
            size_t bytes = 2;
            for (uint32_t q : polygons[i].points) bytes += vx_size(q);
            return bytes;
        },
        [&](size_t i, size_t, Cursor& w) {
            const Polygon& p = polygons[i];
            w.u2((uint32_t)p.points.size());
            for (uint32_t q : p.points) w.vx(q);
        });
    Bytes face;
    face.id(id4("FACE"));
    file.chunk(id4("POLS"), face, std::move(pols));
    Block tags = fill_block(
        polygons.size(), sound,
        [&](size_t, size_t written) { return vx_size((uint32_t)written) + 2; },
        [&](size_t i, size_t written, Cursor& w) {
            w.vx((uint32_t)written);
            w.u2(lwo.tag_of_look[plan.polygon_look[i]]);
        });
    Bytes surf;
    surf.id(id4("SURF"));
    file.chunk(id4("PTAG"), surf, std::move(tags));

    constexpr uint32_t NO_PART = UINT32_MAX;
    std::vector<uint32_t> part;
    for (const PolygonTag& t : layer.polygon_tags) {
        if (t.type != ID_PART) continue;
        if (part.empty()) part.assign(polygons.size(), NO_PART);
        const uint32_t tag = t.text.empty() ? NO_PART : lwo.tag_of.at(t.text);
        for (size_t i = t.polygon; i < polygons.size() && i - t.polygon < t.count; i++) part[i] = tag;
    }
    if (part.empty()) return;
    Block parts = fill_block(
        polygons.size(), [&](size_t i) { return plan.sound[i] && part[i] != NO_PART; },
        [&](size_t i, size_t) { return vx_size(plan.written[i]) + 2; },
        [&](size_t i, size_t, Cursor& w) {
            w.vx(plan.written[i]);
            w.u2(part[i]);
        });
    Bytes kind;
    kind.id(ID_PART);
    file.chunk(id4("PTAG"), kind, std::move(parts));
}

uint64_t most_form_bytes = 0xFFFFFFFF;

bool build_lwo(const Object& object, const std::string& output_path, LwoFile* file,
               std::string* error) {
    static const Layer empty_layer;
    std::vector<const Layer*> layers;
    for (const Layer& l : object.layers) layers.push_back(&l);
    if (layers.empty()) layers.push_back(&empty_layer);
    Looks looks = surface_looks(object);
    LwoPlan plan;
    if (!plan_lwo(layers, looks, output_path, &plan, error)) return false;

    file->open.id(id4("FORM"));
    file->open.u4(0);  // the size, once it is known
    file->open.id(id4("LWO2"));

    Bytes b;
    for (const std::string& t : plan.tags) b.s0(t);
    file->chunk(id4("TAGS"), b);

    for (size_t l = 0; l < layers.size(); l++) {
        const Layer& layer = *layers[l];
        b = Bytes();
        b.u2((uint32_t)layer.number);
        b.u2(0);  // flags
        b.vec12(layer.pivot.x, layer.pivot.y, layer.pivot.z);
        b.s0(layer.name);
        if (layer.parent >= 0) b.u2((uint32_t)layer.parent);
        file->chunk(id4("LAYR"), b);

        write_points(*file, layer);
        write_vmaps(*file, layer);
        write_polygons(*file, layer, plan, plan.layers[l]);
        write_vmads(*file, layer, plan.layers[l]);
    }

    for (size_t i = 0; i < object.images.size(); i++) {
        b = Bytes();
        b.u4((uint32_t)i + 1);
        Bytes stil;
        stil.s0(clip_name(object.images[i].path, output_path));
        sub(b, id4("STIL"), stil);
        file->chunk(id4("CLIP"), b);
    }

    for (size_t look : plan.look_of_tag) file->chunk(id4("SURF"), surface_chunk(looks.looks[look]));
    file->end_text();

    // Every size in the file is 32 bits, and the FORM's holds all the others.
    size_t size = file->size - 8;
    if ((uint64_t)size > most_form_bytes) {
        *error = "cannot write " + output_path + ": LWO2 sizes are 32 bits, so a file holds at most " +
                 std::to_string(most_form_bytes + 8) + " bytes, and this object's would be " +
                 std::to_string(file->size);
        return false;
    }
    std::string& form = file->texts.front();  // begins with the FORM header
    for (int k = 0; k < 4; k++) form[4 + (size_t)k] = (char)(size >> (24 - 8 * k));
    return true;
}

}  // namespace

uint64_t lwo_most_form_bytes(uint64_t most) {
    uint64_t before = most_form_bytes;
    most_form_bytes = most;
    return before;
}

bool encode_lwo(const Object& object, const std::string& output_path, std::string* bytes,
                std::string* error) {
    LwoFile file;
    if (!build_lwo(object, output_path, &file, error)) return false;
    bytes->reserve(file.size);
    return pieces_to_string([&](const PutBytes& put) { return file.emit(put); }, bytes);
}

bool write_lwo(const Object& object, const std::string& path, std::string* error) {
    LwoFile file;
    if (!build_lwo(object, path, &file, error)) return false;
    return pieces_to_file(path, [&](const PutBytes& put) { return file.emit(put); }, error);
}

}  // namespace standin
