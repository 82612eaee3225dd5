// glTF 2.0 through tinygltf. The object is left-handed with clockwise front
// faces; glTF is right-handed with counter-clockwise ones, so z is mirrored
// and the corner order kept, which turns the faces the right way round too.
// Normals come from the surfaces' smoothing angles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>

#include <tiny_gltf.h>

#include "files/files.h"
#include "host/image/image.h"
#include "host/writers/gltf_document.h"
#include "host/writers/prepare.h"
#include "host/writers/writers.h"

namespace standin {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t TXUV = ID_TXUV, RGBA = ID_RGBA;

using Indices = std::vector<uint32_t, Unfilled<uint32_t>>;

// llround's value, inline: the vertex keys take three a corner.
inline long long rounded(double x) {
    if (!(std::fabs(x) < 4e15)) return std::llround(x);
    long long whole = (long long)x;  // towards zero
    double rest = x - (double)whole;  // exact
    return whole + (rest >= 0.5) - (rest <= -0.5);
}

// Polygons a part of the numbering of vertices takes at least, and the most
// parts: each part looks its vertices up in every earlier one.
constexpr size_t POLYGONS_A_PART = 1 << 14, MOST_PARTS = 12;

// A normal as rounded for comparing, in millionths: a unit normal's parts
// are at most 1, so each fits 32 bits.
using Key = std::array<int32_t, 3>;

// Compared part by part: std::array's == goes through a memcmp call, and
// every corner of the mesh asks.
inline bool same_key(const Key& a, const Key& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// A run of polygons numbered on one thread: its own vertices, each a point
// and a normal, in the order it first names them and chained from their
// point; its triangles per look in those numbers and later in the whole's.
struct VertexPart {
    size_t begin = 0, end = 0;
    uint32_t low = 0;  // the least point it names: first[p - low] is point p's
    Indices first;     // each point's last vertex made, UINT32_MAX for none
    Indices point, next;
    std::vector<Key, Unfilled<Key>> key;
    Floats normal;  // three a vertex, as written
    std::vector<Indices> triangles;
    // Each vertex's number in the whole; UINT32_MAX, until the join, for one
    // an earlier part made, which `known` names as (vertex, part, its vertex).
    Indices global;
    std::vector<std::array<uint32_t, 3>> known;
    size_t fresh = 0;  // vertices no earlier part made

    uint32_t find(uint32_t p, const Key& k) const {
        if (p < low || p - low >= first.size()) return UINT32_MAX;
        for (uint32_t v = first[p - low]; v != UINT32_MAX; v = next[v])
            if (same_key(key[v], k)) return v;
        return UINT32_MAX;
    }
    uint32_t add(uint32_t p, const Key& k, const float* n) {
        uint32_t v = (uint32_t)point.size();
        point.push_back(p);
        key.push_back(k);
        normal.insert(normal.end(), n, n + 3);
        next.push_back(first[p - low]);
        first[p - low] = v;
        return v;
    }
};

// Whether the triangles (0, 1, 2) and (0, 2, 3) of a quad face opposite ways.
bool concave_at_odd_corner(const Layer& layer, const Corners& c) {
    auto at = [&](size_t k) {
        const Point& p = layer.points[c[k]];
        return std::array<double, 3>{p.x, p.y, p.z};
    };
    auto normal = [&](size_t a, size_t b, size_t d) {
        std::array<double, 3> p = at(a), q = at(b), r = at(d);
        double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        return std::array<double, 3>{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                     u[0] * w[1] - u[1] * w[0]};
    };
    std::array<double, 3> n1 = normal(0, 1, 2), n2 = normal(0, 2, 3);
    return n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2] < 0;
}

void number_part(const Layer& layer, const Looks& looks, const CornerNormals& normals,
                 VertexPart* part) {
    // Room for the most the part can make, so nothing is copied as it grows.
    const size_t points = layer.points.size();
    uint32_t low = UINT32_MAX, high = 0;
    size_t corners = 0;
    std::vector<size_t> triangle_count(looks.looks.size(), 0);
    for (size_t i = part->begin; i < part->end; i++) {
        const Corners& c = layer.polygons[i].points;
        if (c.size() < 3) continue;
        for (uint32_t q : c)
            if (q < points) {
                low = std::min(low, q);
                high = std::max(high, q);
            }
        corners += c.size();
        triangle_count[looks.polygon_look[i]] += 3 * (c.size() - 2);
    }
    part->triangles.resize(looks.looks.size());
    if (corners == 0) return;
    part->low = low;
    part->first.assign((size_t)high - low + 1, UINT32_MAX);
    part->point.reserve(corners);
    part->next.reserve(corners);
    part->key.reserve(corners);
    part->normal.reserve(3 * corners);
    for (size_t l = 0; l < looks.looks.size(); l++) part->triangles[l].reserve(triangle_count[l]);

    std::vector<Normal> mine;
    std::vector<uint32_t> v;
    for (size_t i = part->begin; i < part->end; i++) {
        normals.of(i, &mine);
        if (mine.empty()) continue;  // fewer than three corners, or a bad one
        const Corners& c = layer.polygons[i].points;
        v.clear();
        for (size_t k = 0; k < c.size(); k++) {
            const Normal& n = mine[k];
            Key key = {(int32_t)rounded(n[0] * 1e6), (int32_t)rounded(n[1] * 1e6),
                       (int32_t)rounded(n[2] * 1e6)};
            uint32_t found = part->find(c[k], key);
            if (found == UINT32_MAX) {
                // In the right-handed frame, as the positions.
                const float written[3] = {(float)n[0], (float)n[1], -(float)n[2]};
                found = part->add(c[k], key, written);
            }
            v.push_back(found);
        }
        // A quad concave at its second or fourth corner is split on the
        // other diagonal, which keeps both triangles inside it.
        size_t first = v.size() == 4 && concave_at_odd_corner(layer, c) ? 1 : 0;
        Indices& out = part->triangles[looks.polygon_look[i]];
        for (size_t k = 1; k + 1 < v.size(); k++) {
            out.push_back(v[first]);
            out.push_back(v[(first + k) % v.size()]);
            out.push_back(v[(first + k + 1) % v.size()]);
        }
    }
}

// Which of part k's vertices an earlier part made already; a point no
// earlier part names needs no look.
void find_known(std::vector<VertexPart>& parts, size_t k) {
    VertexPart& part = parts[k];
    part.global.assign(part.point.size(), 0);
    for (uint32_t lv = 0; lv < part.point.size(); lv++) {
        for (size_t j = 0; j < k; j++) {
            uint32_t there = parts[j].find(part.point[lv], part.key[lv]);
            if (there == UINT32_MAX) continue;
            part.known.push_back({lv, (uint32_t)j, there});
            part.global[lv] = UINT32_MAX;
            break;
        }
    }
    part.fresh = part.point.size() - part.known.size();
}

class Builder {
public:
    Builder(const Object& object, bool binary, const std::string& output_path,
            std::vector<std::string>* warnings)
        : object_(object), binary_(binary), doc_(binary, output_path, warnings, "tamrelin-host"),
          model_(doc_.model()) {}

    // The model and, for a .glb, its binary pieces; then the file's text
    // (a .gltf whole, a .glb's JSON chunk). Nothing is written yet.
    bool build(std::string* error) {
        static const Layer empty_layer;
        const Layer& layer = object_.layers.empty() ? empty_layer : object_.layer();
        Looks looks = surface_looks(object_);
        for (std::string& w : alpha_warnings(object_, looks)) doc_.warnings().push_back(std::move(w));

        // One vertex per point and normal; a point on a hard edge becomes
        // one vertex per side, numbered in the order the polygons first name
        // them. Parts of the polygons are numbered on their own threads, then
        // joined in order: a part's vertex that no earlier part made takes
        // the next number after theirs, and one that an earlier part made
        // takes that one's number, which is the order one thread going
        // through all the polygons would give.
        std::unique_ptr<CornerNormals> normals = std::make_unique<CornerNormals>(layer, looks);
        const size_t polygon_count = layer.polygons.size();
        std::vector<VertexPart>& parts = parts_;
        parts.resize(std::min<size_t>(MOST_PARTS, polygon_count / POLYGONS_A_PART + 1));
        for (size_t k = 0; k < parts.size(); k++) {
            parts[k].begin = polygon_count * k / parts.size();
            parts[k].end = polygon_count * (k + 1) / parts.size();
        }
        auto each_part = [&](const std::function<void(size_t)>& work) {
            parallel::for_ranges(parts.size(), 1, [&](size_t, size_t begin, size_t end) {
                for (size_t k = begin; k < end; k++) work(k);
            });
        };
        each_part([&](size_t k) { number_part(layer, looks, *normals, &parts[k]); });
        // The normals' tables are tens of MB on a large mesh: they are let go
        // beside the joining of the parts.
        parallel::Beside let_go([&normals] { normals.reset(); });
        each_part([&](size_t k) { find_known(parts, k); });
        std::vector<size_t> base(parts.size() + 1, 0);
        for (size_t k = 0; k < parts.size(); k++) base[k + 1] = base[k] + parts[k].fresh;
        vertex_point_.resize(base.back());
        vertex_normal_.resize(3 * base.back());
        each_part([&](size_t k) {
            VertexPart& part = parts[k];
            uint32_t g = (uint32_t)base[k];
            for (size_t lv = 0; lv < part.point.size(); lv++) {
                if (part.global[lv] == UINT32_MAX) continue;
                part.global[lv] = g;
                vertex_point_[g] = part.point[lv];
                const float* n = &part.normal[3 * lv];
                std::copy(n, n + 3, &vertex_normal_[3 * (size_t)g]);
                g++;
            }
            // No part looks in the chains again: each lets its go here, on
            // its own thread.
            part.first = Indices();
            part.point = Indices();
            part.next = Indices();
            part.key = std::vector<Key, Unfilled<Key>>();
            part.normal = Floats();
        });
        // A known vertex's number is its maker's, which made it afresh. Then
        // each part's triangles go into the whole's numbers, and only they
        // are kept.
        each_part([&](size_t k) {
            VertexPart& part = parts[k];
            for (const auto& [lv, j, there] : part.known) part.global[lv] = parts[j].global[there];
            for (Indices& t : part.triangles)
                for (uint32_t& lv : t) lv = part.global[lv];
        });
        for (VertexPart& part : parts) {
            part.global = Indices();
            part.known = {};
        }
        std::vector<size_t> look_triangles(looks.looks.size(), 0);
        for (const VertexPart& part : parts)
            for (size_t l = 0; l < looks.looks.size(); l++)
                look_triangles[l] += part.triangles[l].size();
        // A .gltf copies its binary buffer whole into the model: room for it
        // at once (positions, normals, two map values and the indices, each
        // padded to four bytes). A .glb writes the pieces from where they are.
        if (!binary_) {
            size_t expected = vertex_point_.size() * (12 + 12 + 8 + 16) + 64;
            for (size_t t : look_triangles) expected += t * 4 + 4;
            model_.buffers[0].data.reserve(expected);
        }

        for (const SurfaceLook& look : looks.looks) model_.materials.push_back(
                doc_.material(look, look.image >= 0 ? object_.images[(size_t)look.image].path : ""));

        tinygltf::Mesh mesh;
        mesh.name = to_utf8(object_.name);
        for (size_t i = 0; i < looks.looks.size(); i++) {
            if (look_triangles[i] == 0) continue;
            const SurfaceLook& look = looks.looks[i];
            tinygltf::Primitive prim;
            prim.mode = TINYGLTF_MODE_TRIANGLES;
            prim.material = (int)i;
            prim.attributes["POSITION"] = positions(layer);
            prim.attributes["NORMAL"] = normal_accessor();
            // Every primitive carries the object's maps: a surface without an
            // image or a binding still has UVs and colours on its points.
            const VertexMap* uv = find_vmap(layer, TXUV, look.uv_map);
            if (!uv) uv = first_map(layer, TXUV);
            if (uv) prim.attributes["TEXCOORD_0"] = uvs(layer, uv);
            const VertexMap* rgba = find_vmap(layer, RGBA, look.color_map);
            if (!rgba) rgba = first_map(layer, RGBA);
            if (rgba) prim.attributes["COLOR_0"] = colors(layer, rgba);
            prim.indices = indices(i, look_triangles[i]);
            mesh.primitives.push_back(prim);
        }

        tinygltf::Node node;
        node.name = to_utf8(object_.name);
        if (!mesh.primitives.empty()) {
            model_.meshes.push_back(mesh);
            node.mesh = 0;
        }
        model_.nodes.push_back(node);
        tinygltf::Scene scene;
        scene.nodes.push_back(0);
        model_.scenes.push_back(scene);
        model_.defaultScene = 0;
        return doc_.finish(error);
    }

    bool emit(const PutBytes& put) const { return doc_.emit(put); }

private:
    static const VertexMap* first_map(const Layer& layer, uint32_t type) {
        for (const VertexMap& m : layer.vmaps)
            if (m.type == type) return &m;
        return nullptr;
    }

    // The map's values laid out per vertex (`fallback` where a point has
    // none; a point's last value where it has several), each as
    // `change(component, value)` makes it.
    template <typename F>
    Floats per_vertex(const VertexMap* map, size_t point_count, size_t dim,
                      const std::array<float, 4>& fallback, F change) const {
        std::vector<uint32_t> value_of_point = value_of_points(map, point_count, (int)dim);
        Floats out(vertex_point_.size() * dim);
        parallel::for_ranges(vertex_point_.size(), RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
            for (size_t v = begin; v < end; v++) {
                uint32_t at = value_of_point[vertex_point_[v]];
                const float* from = at == UINT32_MAX
                                         ? fallback.data()
                                         : map->values.data() + (size_t)at * (size_t)map->dimension;
                for (size_t k = 0; k < dim; k++) out[v * dim + k] = change(k, from[k]);
            }
        });
        return out;
    }

    int positions(const Layer& layer) {
        if (position_accessor_ >= 0) return position_accessor_;
        Floats v(vertex_point_.size() * 3);
        parallel::for_ranges(vertex_point_.size(), RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; i++) {
                const Point& p = layer.points[vertex_point_[i]];
                v[i * 3] = (float)p.x;
                v[i * 3 + 1] = (float)p.y;
                v[i * 3 + 2] = -(float)p.z;
            }
        });
        return position_accessor_ = doc_.float_accessor(std::move(v), 3, TINYGLTF_TYPE_VEC3, true);
    }

    int normal_accessor() {
        if (normal_accessor_ < 0)
            normal_accessor_ =
                doc_.float_accessor(std::move(vertex_normal_), 3, TINYGLTF_TYPE_VEC3, false);
        return normal_accessor_;
    }

    int uvs(const Layer& layer, const VertexMap* map) {
        auto it = uv_accessors_.find(map);
        if (it != uv_accessors_.end()) return it->second;
        // The object's V runs up the image, glTF's down.
        Floats v = per_vertex(map, layer.points.size(), 2, {0, 0, 0, 0},
                              [](size_t k, float x) { return k == 1 ? 1.0f - x : x; });
        return uv_accessors_[map] = doc_.float_accessor(std::move(v), 2, TINYGLTF_TYPE_VEC2, false);
    }

    int colors(const Layer& layer, const VertexMap* map) {
        auto it = color_accessors_.find(map);
        if (it != color_accessors_.end()) return it->second;
        Floats v = per_vertex(map, layer.points.size(), 4, {1, 1, 1, 1},
                              [](size_t, float c) { return std::min(1.0f, std::max(0.0f, c)); });
        return color_accessors_[map] = doc_.float_accessor(std::move(v), 4, TINYGLTF_TYPE_VEC4, false);
    }

    // Look l's triangles: each part's after the part's before it.
    int indices(size_t l, size_t count) {
        std::vector<GltfDocument::Span> spans;
        for (const VertexPart& part : parts_)
            spans.push_back({part.triangles[l].data(), part.triangles[l].size() * sizeof(uint32_t)});
        tinygltf::Accessor a;
        a.bufferView = doc_.view(spans, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        a.count = count;
        a.type = TINYGLTF_TYPE_SCALAR;
        model_.accessors.push_back(a);
        return (int)model_.accessors.size() - 1;
    }

    const Object& object_;
    bool binary_;
    GltfDocument doc_;
    tinygltf::Model& model_;
    Indices vertex_point_;                // the point of each vertex
    Floats vertex_normal_;                // three per vertex
    int position_accessor_ = -1, normal_accessor_ = -1;
    std::map<const VertexMap*, int> uv_accessors_, color_accessors_;
    std::vector<VertexPart> parts_;  // after the join, only their triangles
};

}  // namespace

bool encode_gltf(const Object& object, bool binary, const std::string& output_path,
                 std::string* bytes, std::string* error, std::vector<std::string>* warnings) {
    Builder builder(object, binary, output_path, warnings);
    if (!builder.build(error)) return false;
    return pieces_to_string([&](const PutBytes& put) { return builder.emit(put); }, bytes);
}

bool write_gltf(const Object& object, bool binary, const std::string& path, std::string* error,
                std::vector<std::string>* warnings) {
    Builder builder(object, binary, path, warnings);
    if (!builder.build(error)) return false;
    return pieces_to_file(path, [&](const PutBytes& put) { return builder.emit(put); }, error);
}

}  // namespace standin
