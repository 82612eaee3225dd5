// A walker over LWO2 files of the tests' own: chunks, sub-chunks and the
// numbers and names inside them, every size checked against its parent.
#ifndef TAMRELIN_TEST_LWO_CHUNKS_H
#define TAMRELIN_TEST_LWO_CHUNKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A big-endian reader over one chunk's body.
struct Reader {
    const std::string* data;
    size_t pos, end;
    bool ok = true;

    bool more() const { return pos < end; }
    uint32_t take(size_t n) {
        if (pos + n > end) {
            ok = false;
            pos = end;
            return 0;
        }
        uint32_t v = 0;
        for (size_t i = 0; i < n; i++) v = v << 8 | (uint8_t)(*data)[pos++];
        return v;
    }
    uint32_t u2() { return take(2); }
    uint32_t u4() { return take(4); }
    std::string id() {
        uint32_t v = u4();
        return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    }
    float f4() {
        uint32_t v = u4();
        float f;
        memcpy(&f, &v, 4);
        return f;
    }
    uint32_t vx() {
        if (pos < end && (uint8_t)(*data)[pos] == 0xFF) return u4() & 0x00FFFFFF;
        return u2();
    }
    std::string s0() {
        size_t zero = data->find('\0', pos);
        if (zero == std::string::npos || zero >= end) {
            ok = false;
            pos = end;
            return "";
        }
        std::string s = data->substr(pos, zero - pos);
        pos = zero + 1;
        if ((s.size() + 1) % 2) pos++;  // padded to even
        ok = ok && pos <= end;
        return s;
    }
    // The next chunk (4-byte size) or sub-chunk (2-byte size), padded to even.
    Reader child(std::string* name, bool sub) {
        *name = id();
        size_t size = sub ? u2() : u4();
        Reader r{data, pos, pos + size};
        if (pos + size > end) ok = r.ok = false;
        pos = std::min(end, pos + size + (size % 2));
        return r;
    }
};

struct Chunk {
    std::string id;
    Reader body;
};

// The chunks of the FORM, after checking its header and that they fill it.
// They point into `file`, which must outlive them.
inline std::vector<Chunk> chunks_of(const std::string& file) {
    std::vector<Chunk> out;
    Reader top{&file, 0, file.size()};
    std::string form;
    Reader body = top.child(&form, false);
    EXPECT_EQ(form, "FORM");
    EXPECT_TRUE(body.ok);
    EXPECT_EQ(body.end, file.size()) << "the FORM covers the whole file";
    EXPECT_EQ(body.id(), "LWO2");
    while (body.more()) {
        Chunk c;
        c.body = body.child(&c.id, false);
        EXPECT_TRUE(c.body.ok) << c.id << " overruns the FORM";
        out.push_back(c);
    }
    return out;
}

inline std::vector<Chunk> subs_of(Reader r) {
    std::vector<Chunk> out;
    while (r.more()) {
        Chunk c;
        c.body = r.child(&c.id, true);
        EXPECT_TRUE(c.body.ok) << c.id << " overruns its parent";
        out.push_back(c);
    }
    return out;
}

inline const Chunk* find(const std::vector<Chunk>& list, const std::string& id, size_t nth = 0) {
    for (const Chunk& c : list)
        if (c.id == id && nth-- == 0) return &c;
    return nullptr;
}

// A copy of the body of the nth `id` chunk, to read from.
inline Reader at(const std::vector<Chunk>& list, const std::string& id, size_t nth = 0) {
    const Chunk* c = find(list, id, nth);
    if (!c) {
        ADD_FAILURE() << "no " << id;
        static const std::string none;
        return Reader{&none, 0, 0, false};
    }
    return c->body;
}

// One value of a vertex map: its point, its polygon for a map of corners
// (VMAD), its numbers.
struct MapValue {
    uint32_t point = 0, polygon = UINT32_MAX;
    std::vector<float> values;
    bool operator==(const MapValue& o) const {
        return point == o.point && polygon == o.polygon && values == o.values;
    }
};

// A layer as the file holds it, its tags by name.
struct LwoLayer {
    uint32_t number = 0;
    std::string name;
    int parent = -1;  // -1 where LAYR names none
    std::vector<float> pivot;
    std::vector<std::vector<float>> points;
    std::vector<std::vector<uint32_t>> polygons;
    std::map<std::string, std::vector<MapValue>> maps;  // by "TYPE name": "WGHT Arm", "NORM vert_normals"
    std::map<std::string, std::vector<std::string>> tags;  // by PTAG kind: each polygon's tag text
};

inline std::vector<LwoLayer> layers_of(const std::string& file) {
    std::vector<LwoLayer> out;
    std::vector<std::string> tags;
    for (Chunk c : chunks_of(file)) {
        Reader& r = c.body;
        if (c.id == "TAGS") {
            while (r.more()) tags.push_back(r.s0());
        } else if (c.id == "LAYR") {
            LwoLayer l;
            l.number = r.u2();
            r.u2();
            for (int k = 0; k < 3; k++) l.pivot.push_back(r.f4());
            l.name = r.s0();
            if (r.more()) l.parent = (int)r.u2();
            out.push_back(l);
        } else if (out.empty()) {
            continue;
        } else if (c.id == "PNTS") {
            while (r.more() && r.ok) out.back().points.push_back({r.f4(), r.f4(), r.f4()});
        } else if (c.id == "POLS") {
            EXPECT_EQ(r.id(), "FACE");
            while (r.more() && r.ok) {
                std::vector<uint32_t> p(r.u2() & 0x3FF);
                for (uint32_t& q : p) q = r.vx();
                out.back().polygons.push_back(p);
            }
        } else if (c.id == "PTAG") {
            std::vector<std::string>& list = out.back().tags[r.id()];
            list.assign(out.back().polygons.size(), "");
            while (r.more() && r.ok) {
                uint32_t polygon = r.vx(), tag = r.u2();
                EXPECT_LT(polygon, list.size());
                EXPECT_LT(tag, tags.size());
                if (polygon < list.size() && tag < tags.size()) list[polygon] = tags[tag];
            }
        } else if (c.id == "VMAP" || c.id == "VMAD") {
            std::string type = r.id();
            uint32_t dim = r.u2();
            std::vector<MapValue>& values = out.back().maps[type + " " + r.s0()];
            while (r.more() && r.ok) {
                MapValue v;
                v.point = r.vx();
                if (c.id == "VMAD") v.polygon = r.vx();
                for (uint32_t k = 0; k < dim; k++) v.values.push_back(r.f4());
                values.push_back(v);
            }
        }
    }
    return out;
}

}  // namespace testing_support

#endif
