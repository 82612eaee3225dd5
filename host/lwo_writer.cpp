// LWO2: an IFF FORM of big-endian chunks. One layer, the object's own vertex
// maps, FACE polygons tagged with their surfaces, a clip per image and one
// SURF per surface.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>

#include "host/output.h"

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

// The large runs of numbers, written in place into room made for at most
// `most` bytes; what is not used is given back at the end of the scope.
class InPlace {
public:
    InPlace(Bytes& out, size_t most) : out_(out) {
        size_t start = out.data.size();
        out.data.resize(start + most);
        p_ = &out.data[start];
    }
    ~InPlace() { out_.data.resize((size_t)(p_ - out_.data.data())); }
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;

    void u2(uint32_t v) {
        p_[0] = (char)(v >> 8);
        p_[1] = (char)v;
        p_ += 2;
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

private:
    Bytes& out_;
    char* p_;
};

// A chunk: ID4, U4 size, body, pad byte when odd.
void chunk(Bytes& out, uint32_t id, const Bytes& body) {
    out.id(id);
    out.u4((uint32_t)body.data.size());
    out.append(body);
    if (body.data.size() % 2) out.u1(0);
}

// The same written in place, for the large ones: the body follows the
// returned position, and close_chunk fills in its size.
size_t open_chunk(Bytes& out, uint32_t id) {
    out.id(id);
    size_t at = out.data.size();
    out.u4(0);
    return at;
}

void close_chunk(Bytes& out, size_t at) {
    size_t size = out.data.size() - at - 4;
    for (int k = 0; k < 4; k++) out.data[at + (size_t)k] = (char)(size >> (24 - 8 * k));
    if (size % 2) out.u1(0);
}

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

// Which polygons go into the file and the surface tag each look writes.
struct LwoPlan {
    std::vector<bool> sound;  // by polygon
    std::vector<std::string> tags;
    std::vector<size_t> look_of_tag;
    std::vector<uint32_t> tag_of_look;  // for the looks polygons use
};

bool plan_lwo(const Layer& layer, const Looks& looks, const std::string& output_path,
              LwoPlan* plan, std::string* error) {
    // A polygon without corners, or with a corner that names no point, has
    // no place in the file.
    plan->sound.assign(layer.polygons.size(), false);
    std::vector<bool> look_used(looks.looks.size(), false);
    for (size_t i = 0; i < layer.polygons.size(); i++) {
        const Polygon& p = layer.polygons[i];
        bool ok = !p.points.empty() && p.points.size() <= 1023;
        for (uint32_t q : p.points) ok = ok && q < layer.points.size();
        plan->sound[i] = ok;
        if (ok) look_used[looks.polygon_look[i]] = true;
    }

    // Tags for the surfaces polygons use, by name: a module surface named
    // like the default one shares its tag, as it would in the Modeler.
    std::map<std::string, uint32_t> tag_of;
    for (size_t i = 0; i < looks.looks.size(); i++) {
        const std::string& name = looks.looks[i].name;
        if (!look_used[i] || tag_of.count(name)) continue;
        tag_of[name] = (uint32_t)plan->tags.size();
        plan->tags.push_back(name);
        plan->look_of_tag.push_back(i);
    }
    // A polygon's tag takes two bytes.
    if (plan->tags.size() > 65536) {
        *error = "cannot write " + output_path +
                 ": LWO2 numbers at most 65536 surfaces on polygons, and this object's polygons "
                 "use " + std::to_string(plan->tags.size());
        return false;
    }
    // Each look's tag, looked up once rather than for every polygon.
    plan->tag_of_look.assign(looks.looks.size(), 0);
    for (size_t i = 0; i < looks.looks.size(); i++)
        if (look_used[i]) plan->tag_of_look[i] = tag_of[looks.looks[i].name];
    return true;
}

// PNTS and the BBOX of its points.
void write_points(Bytes& file, const Layer& layer) {
    size_t at = open_chunk(file, id4("PNTS"));
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    {
        InPlace w(file, 12 * layer.points.size());
        for (size_t i = 0; i < layer.points.size(); i++) {
            const Point& p = layer.points[i];
            w.f4(p.x);
            w.f4(p.y);
            w.f4(p.z);
            double c[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; k++) {
                if (i == 0 || c[k] < lo[k]) lo[k] = c[k];
                if (i == 0 || c[k] > hi[k]) hi[k] = c[k];
            }
        }
    }
    close_chunk(file, at);
    Bytes b;
    b.vec12(lo[0], lo[1], lo[2]);
    b.vec12(hi[0], hi[1], hi[2]);
    chunk(file, id4("BBOX"), b);
}

void write_vmaps(Bytes& file, const Layer& layer) {
    for (const VertexMap& m : layer.vmaps) {
        if (m.dimension < 0) continue;
        size_t at = open_chunk(file, id4("VMAP"));
        file.id(m.type);
        file.u2((uint32_t)m.dimension);
        file.s0(m.name);
        size_t dim = (size_t)m.dimension;
        {
            InPlace w(file, m.point_of_value.size() * (4 + 4 * dim));
            for (size_t i = 0; i < m.point_of_value.size() && (i + 1) * dim <= m.values.size();
                 i++) {
                if (m.point_of_value[i] >= layer.points.size()) continue;
                w.vx(m.point_of_value[i]);
                for (size_t k = 0; k < dim; k++) w.f4(m.values[i * dim + k]);
            }
        }
        close_chunk(file, at);
    }
}

// POLS of the sound polygons and the PTAG of their surfaces.
void write_polygons(Bytes& file, const Layer& layer, const Looks& looks, const LwoPlan& plan) {
    size_t at = open_chunk(file, id4("POLS"));
    file.id(id4("FACE"));
    {
        size_t most = 0;
        for (size_t i = 0; i < layer.polygons.size(); i++)
            if (plan.sound[i]) most += 2 + 4 * layer.polygons[i].points.size();
        InPlace w(file, most);
        for (size_t i = 0; i < layer.polygons.size(); i++) {
            const Polygon& p = layer.polygons[i];
            if (!plan.sound[i]) continue;
            w.u2((uint32_t)p.points.size());
            for (uint32_t q : p.points) w.vx(q);
        }
    }
    close_chunk(file, at);
    at = open_chunk(file, id4("PTAG"));
    file.id(id4("SURF"));
    {
        InPlace w(file, 6 * layer.polygons.size());
        uint32_t written = 0;
        for (size_t i = 0; i < layer.polygons.size(); i++) {
            if (!plan.sound[i]) continue;
            w.vx(written++);
            w.u2(plan.tag_of_look[looks.polygon_look[i]]);
        }
    }
    close_chunk(file, at);
}

}  // namespace

bool encode_lwo(const Object& object, const std::string& output_path, std::string* bytes,
                std::string* error) {
    static const Layer empty_layer;
    const Layer& layer = object.layers.empty() ? empty_layer : object.layer();
    Looks looks = surface_looks(object);
    LwoPlan plan;
    if (!plan_lwo(layer, looks, output_path, &plan, error)) return false;

    // The whole file in one string: room for every index at four bytes.
    size_t expected = 1024 + layer.points.size() * 12 + layer.polygons.size() * 12;
    for (const Polygon& p : layer.polygons) expected += p.points.size() * 4;
    for (const VertexMap& m : layer.vmaps)
        expected += m.point_of_value.size() * (4 + 4 * (size_t)std::max(0, (int)m.dimension));
    Bytes file;
    file.data.reserve(expected);
    size_t form = open_chunk(file, id4("FORM"));
    file.id(id4("LWO2"));

    Bytes b;
    for (const std::string& t : plan.tags) b.s0(t);
    chunk(file, id4("TAGS"), b);

    b = Bytes();
    b.u2(0);  // layer number
    b.u2(0);  // flags
    b.vec12(0, 0, 0);
    b.s0("");
    chunk(file, id4("LAYR"), b);

    write_points(file, layer);
    write_vmaps(file, layer);
    write_polygons(file, layer, looks, plan);

    for (size_t i = 0; i < object.images.size(); i++) {
        b = Bytes();
        b.u4((uint32_t)i + 1);
        Bytes stil;
        stil.s0(clip_name(object.images[i].path, output_path));
        sub(b, id4("STIL"), stil);
        chunk(file, id4("CLIP"), b);
    }

    for (size_t t = 0; t < plan.tags.size(); t++)
        chunk(file, id4("SURF"), surface_chunk(looks.looks[plan.look_of_tag[t]]));

    close_chunk(file, form);
    *bytes = std::move(file.data);
    return true;
}

}  // namespace standin
