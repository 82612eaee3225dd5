// The layer is left-handed with clockwise front faces; glTF is right-handed
// with counter-clockwise ones, so z is mirrored and the corner order kept,
// which turns the faces the right way round too.
#include "host/writers/gltf_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

namespace standin {

namespace {

// llround's value, inline: the vertex keys take three a corner.
inline long long rounded(double x) {
    if (!(std::fabs(x) < 4e15)) return std::llround(x);
    long long whole = (long long)x;  // towards zero
    double rest = x - (double)whole;  // exact
    return whole + (rest >= 0.5) - (rest <= -0.5);
}

// Polygons a part of the numbering of vertices takes at least, and the most
// parts: each part looks its vertices up in every earlier one (on one
// thread, 1, 2, 4 or 12 parts of the 1M grid cost the same CPU time). A part
// a thread: the .glb of the 1M grid is 1.44x faster than on one thread. At
// 16384 polygons a part, the 100k grid's 200k polygons made 12 parts, and
// its conversion took 1.2x the CPU it takes now for 0.86x the time (106 ms).
constexpr size_t POLYGONS_A_PART = 1 << 16, MOST_PARTS = 12;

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
// Its thread grows its vectors: on lines no other part's fields share.
struct alignas(OwnLines<char>::LINE) VertexPart {
    size_t begin = 0, end = 0;
    uint32_t low = 0;  // the least point it names: first[p - low] is point p's
    Indices first;     // each point's last vertex made, UINT32_MAX for none
    Indices point, next;
    std::vector<Key, Unfilled<Key>> key;
    Floats normal;  // three a vertex, as written
    std::vector<Indices, OwnLines<Indices>> triangles;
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

// A layer's own corner normals, asked for as CornerNormals are: unit
// length, and facing +z where one has no length or the map none for a corner.
class MapNormals {
public:
    MapNormals(const Layer& layer, const VertexMap& map) : layer_(layer), map_(map) {
        const size_t count = std::min(map.point_of_value.size(), map.polygon_of_value.size());
        values_ = map.dimension >= 3 ? std::min(count, map.values.size() / (size_t)map.dimension) : 0;
        first_.assign(layer.polygons.size(), UINT32_MAX);
        for (size_t v = values_; v-- > 0;)
            if (map.polygon_of_value[v] < first_.size()) first_[map.polygon_of_value[v]] = (uint32_t)v;
    }
    struct Recent {};
    Recent recent() const { return {}; }
    void of(size_t polygon, NormalList* out, Recent*) const {
        out->clear();
        const Corners& c = layer_.polygons[polygon].points;
        if (c.size() < 3) return;
        for (uint32_t q : c)
            if (q >= layer_.points.size()) return;
        for (size_t k = 0; k < c.size(); k++) {
            std::array<float, 3> n = {0, 0, 0};
            const uint32_t at = value_of(polygon, k, c[k]);
            if (at != UINT32_MAX) {
                const float* v = &map_.values[(size_t)at * (size_t)map_.dimension];
                n = {v[0], v[1], v[2]};
            }
            float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (!(len > 1e-20f) || !std::isfinite(len)) n = {0, 0, 1}, len = 1;
            out->push_back({n[0] / len, n[1] / len, n[2] / len});
        }
    }

private:
    // Corner k's value: the polygon's values come corner by corner, or
    // else the first of the polygon's for the corner's point.
    uint32_t value_of(size_t polygon, size_t k, uint32_t point) const {
        const uint32_t first = first_[polygon];
        if (first == UINT32_MAX) return UINT32_MAX;
        const size_t at = first + k;
        if (at < values_ && map_.polygon_of_value[at] == polygon && map_.point_of_value[at] == point)
            return (uint32_t)at;
        for (size_t v = first; v < values_ && map_.polygon_of_value[v] == polygon; v++)
            if (map_.point_of_value[v] == point) return (uint32_t)v;
        return UINT32_MAX;
    }

    const Layer& layer_;
    const VertexMap& map_;
    size_t values_ = 0;            // whole values the map holds
    std::vector<uint32_t> first_;  // each polygon's first value, UINT32_MAX for none
};

const VertexMap* first_map(const Layer& layer, uint32_t type, bool per_corner = false) {
    for (const VertexMap& m : layer.vmaps)
        if (m.type == type && m.per_corner() == per_corner) return &m;
    return nullptr;
}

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

template <typename Normals>
void number_part(const Layer& layer, const Looks& looks, const Normals& normals, VertexPart* part) {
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

    NormalList mine;
    auto recent = normals.recent();
    std::vector<uint32_t, OwnLines<uint32_t>> v;
    for (size_t i = part->begin; i < part->end; i++) {
        normals.of(i, &mine, &recent);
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

// One vertex per point and normal; a point on a hard edge becomes one
// vertex per side, numbered in the order the polygons first name them.
// Parts of the polygons are numbered on their own threads, then joined in
// order: a part's vertex that no earlier part made takes the next number
// after theirs, and one that an earlier part made takes that one's number,
// which is the order one thread going through all the polygons would give.
template <typename Normals>
std::vector<VertexPart> number(const Layer& layer, const Looks& looks, std::unique_ptr<Normals> normals,
                               Indices* vertex_point, Floats* vertex_normal) {
    const size_t polygon_count = layer.polygons.size();
    std::vector<VertexPart> parts(
        std::min<size_t>(MOST_PARTS, parallel::threads_for(polygon_count, POLYGONS_A_PART)));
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
    parallel::Beside let_go(polygon_count, RANGE_FEWEST, [&normals] { normals.reset(); });
    each_part([&](size_t k) { find_known(parts, k); });
    std::vector<size_t> base(parts.size() + 1, 0);
    for (size_t k = 0; k < parts.size(); k++) base[k + 1] = base[k] + parts[k].fresh;
    vertex_point->resize(base.back());
    vertex_normal->resize(3 * base.back());
    each_part([&](size_t k) {
        VertexPart& part = parts[k];
        uint32_t g = (uint32_t)base[k];
        for (size_t lv = 0; lv < part.point.size(); lv++) {
            if (part.global[lv] == UINT32_MAX) continue;
            part.global[lv] = g;
            (*vertex_point)[g] = part.point[lv];
            const float* n = &part.normal[3 * lv];
            std::copy(n, n + 3, &(*vertex_normal)[3 * (size_t)g]);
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
    return parts;
}

}  // namespace

void add_materials(GltfDocument& doc, const Object& object, const Looks& looks) {
    for (const SurfaceLook& look : looks.looks)
        doc.model().materials.push_back(
            doc.material(look, look.image >= 0 ? object.images[(size_t)look.image].path : ""));
}

LayerMesh add_layer_mesh(GltfDocument& doc, const Object& object, const Looks& looks, size_t l,
                         const std::string& name, std::vector<Polygon>* spent) {
    LayerMesh out;
    if (l >= object.layers.size()) return out;
    const bool whole = l + 1 >= looks.first_polygon.size() ||
                       (looks.first_polygon[l] == 0 && looks.first_polygon[l + 1] == looks.polygon_look.size());
    // Otherwise the layer's own looks, those its polygons use, in the
    // whole's order, and its polygons' from 0: a scene of many meshes, each
    // with materials of its own, took time by meshes times materials (20000
    // of each, 45 s) while each layer carried them all.
    Looks own;
    std::vector<uint32_t> used;  // own look i is the whole's used[i]
    if (!whole) {
        const size_t first = looks.first_polygon[l], end = looks.first_polygon[l + 1];
        // A run of polygons of one look is looked up once.
        std::unordered_set<uint32_t> seen;
        uint32_t last = UINT32_MAX;
        for (size_t p = first; p < end; p++)
            if (const uint32_t k = looks.polygon_look[p]; k != last && seen.insert(last = k).second) used.push_back(k);
        std::sort(used.begin(), used.end());
        for (uint32_t k : used) own.looks.push_back(looks.looks[k]);
        own.polygon_look.resize(end - first);
        last = UINT32_MAX;
        uint32_t local = 0;
        for (size_t p = first; p < end; p++) {
            if (const uint32_t k = looks.polygon_look[p]; k != last)
                local = (uint32_t)(std::lower_bound(used.begin(), used.end(), last = k) - used.begin());
            own.polygon_look[p - first] = local;
        }
    }
    const Looks& mine = whole ? looks : own;
    GltfMesh stage(doc, object.layers[l], mine);
    if (spent) *spent = std::vector<Polygon>();
    if (stage.triangle_count() == 0) return out;
    for (const VertexMap* w : stage.weight_maps()) out.joints.push_back(w->name);
    out.unweighted = stage.any_point_unweighted();
    doc.model().meshes.push_back(
        stage.mesh(name, [&](size_t i) { return stage.attributes(mine.looks[i]); },
                   [&](size_t i) { return (int)(whole ? i : used[i]); }));
    out.mesh = (int)doc.model().meshes.size() - 1;
    return out;
}

GltfMesh::GltfMesh(GltfDocument& doc, const Layer& layer, const Looks& looks)
    : doc_(doc), layer_(layer), looks_(looks) {
    const VertexMap* own = first_map(layer, ID_NORM, true);
    std::vector<VertexPart> parts =
        own ? number(layer, looks, std::make_unique<MapNormals>(layer, *own), &vertex_point_, &vertex_normal_)
            : number(layer, looks, std::make_unique<CornerNormals>(layer, looks), &vertex_point_,
                     &vertex_normal_);
    for (const VertexMap& m : layer.vmaps)
        if (m.type == ID_WGHT && !m.per_corner()) weight_maps_.push_back(&m);
    if (!weight_maps_.empty()) {
        influences_.resize(layer.points.size());
        for (size_t j = 0; j < weight_maps_.size(); j++) {
            const std::vector<uint32_t> at = value_of_points(weight_maps_[j], layer.points.size(), 1);
            const size_t dim = (size_t)weight_maps_[j]->dimension;
            for (size_t q = 0; q < at.size(); q++)
                if (at[q] != UINT32_MAX && weight_maps_[j]->values[at[q] * dim] > 0)
                    influences_[q].push_back({weight_maps_[j]->values[at[q] * dim], (uint32_t)j});
        }
        bool cut = false;
        for (auto& list : influences_) {
            std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            if (list.size() > 8) {
                list.resize(8);
                cut = true;
            }
            if (list.empty()) any_unweighted_ = true;
            if (list.size() > 4) skin_sets_ = 2;
        }
        if (cut) doc_.warnings().push_back("vertices moved by more than eight bones keep the eight heaviest");
    }
    look_indices_.assign(looks.looks.size(), 0);
    for (VertexPart& part : parts) {
        for (size_t l = 0; l < looks.looks.size(); l++) look_indices_[l] += part.triangles[l].size();
        part_triangles_.push_back(std::move(part.triangles));
    }
    // A .gltf copies its binary buffer whole into the model: room for it
    // at once (positions, normals, two map values and the indices, each
    // padded to four bytes). A .glb writes the pieces from where they are.
    if (!doc_.binary()) {
        size_t expected = vertex_point_.size() * (12 + 12 + 8 + 16) + 64;
        for (size_t t : look_indices_) expected += t * 4 + 4;
        std::vector<unsigned char>& data = doc_.model().buffers[0].data;
        if (data.capacity() < data.size() + expected)
            data.reserve(std::max(data.size() + expected, 2 * data.capacity()));
    }
}

size_t GltfMesh::triangle_count() const {
    size_t n = 0;
    for (size_t t : look_indices_) n += t / 3;
    return n;
}

// The map's values laid out per vertex (`fallback` where a point has none;
// a point's last value where it has several), each as `change(component,
// value)` makes it.
template <typename F>
Floats GltfMesh::per_vertex(const VertexMap* map, size_t dim, const std::array<float, 4>& fallback,
                            F change) const {
    std::vector<uint32_t> value_of_point = value_of_points(map, layer_.points.size(), (int)dim);
    Floats out(vertex_point_.size() * dim);
    parallel::for_ranges(vertex_point_.size(), RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
        for (size_t v = begin; v < end; v++) {
            uint32_t at = value_of_point[vertex_point_[v]];
            const float* from = at == UINT32_MAX ? fallback.data()
                                                 : map->values.data() + (size_t)at * (size_t)map->dimension;
            for (size_t k = 0; k < dim; k++) out[v * dim + k] = change(k, from[k]);
        }
    });
    return out;
}

int GltfMesh::positions() {
    if (position_accessor_ >= 0) return position_accessor_;
    Floats v(vertex_point_.size() * 3);
    parallel::for_ranges(vertex_point_.size(), RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            const Point& p = layer_.points[vertex_point_[i]];
            v[i * 3] = (float)p.x;
            v[i * 3 + 1] = (float)p.y;
            v[i * 3 + 2] = -(float)p.z;
        }
    });
    return position_accessor_ = doc_.float_accessor(std::move(v), 3, TINYGLTF_TYPE_VEC3, true);
}

int GltfMesh::normals() {
    if (normal_accessor_ < 0)
        normal_accessor_ = doc_.float_accessor(std::move(vertex_normal_), 3, TINYGLTF_TYPE_VEC3, false);
    return normal_accessor_;
}

int GltfMesh::uvs(const VertexMap* map) {
    auto it = uv_accessors_.find(map);
    if (it != uv_accessors_.end()) return it->second;
    // The layer's V runs up the image, glTF's down.
    Floats v = per_vertex(map, 2, {0, 0, 0, 0}, [](size_t k, float x) { return k == 1 ? 1.0f - x : x; });
    return uv_accessors_[map] = doc_.float_accessor(std::move(v), 2, TINYGLTF_TYPE_VEC2, false);
}

int GltfMesh::colors(const VertexMap* map) {
    auto it = color_accessors_.find(map);
    if (it != color_accessors_.end()) return it->second;
    Floats v = per_vertex(map, 4, {1, 1, 1, 1},
                          [](size_t, float c) { return std::min(1.0f, std::max(0.0f, c)); });
    return color_accessors_[map] = doc_.float_accessor(std::move(v), 4, TINYGLTF_TYPE_VEC4, false);
}

void GltfMesh::skin(std::map<std::string, int>* attributes) {
    if (skin_accessors_.empty()) {
        const size_t nv = vertex_point_.size();
        const uint16_t alone = (uint16_t)weight_maps_.size();
        for (size_t set = 0; set < skin_sets_; ++set) {
            std::string joints(nv * 4 * sizeof(uint16_t), '\0');
            Floats w(nv * 4, 0.0f);
            for (size_t v = 0; v < nv; ++v) {
                const auto& list = influences_[vertex_point_[v]];
                float sum = 0;
                for (const auto& e : list) sum += e.first;
                for (size_t k = 0; k < 4; ++k) {
                    const size_t at = set * 4 + k;
                    uint16_t joint = 0;
                    if (list.empty() && at == 0) {
                        joint = alone;
                        w[v * 4 + k] = 1;
                    } else if (at < list.size()) {
                        joint = (uint16_t)list[at].second;
                        w[v * 4 + k] = list[at].first / sum;
                    }
                    std::memcpy(&joints[(v * 4 + k) * sizeof joint], &joint, sizeof joint);
                }
            }
            const std::string n = std::to_string(set);
            skin_accessors_.push_back(
                {"JOINTS_" + n, doc_.bytes_accessor(std::move(joints), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, nv,
                                                    TINYGLTF_TYPE_VEC4, TINYGLTF_TARGET_ARRAY_BUFFER)});
            skin_accessors_.push_back(
                {"WEIGHTS_" + n, doc_.float_accessor(std::move(w), 4, TINYGLTF_TYPE_VEC4, false)});
        }
        influences_ = {};
    }
    for (const auto& [name, accessor] : skin_accessors_) (*attributes)[name] = accessor;
}

std::map<std::string, int> GltfMesh::attributes(const SurfaceLook& look) {
    std::map<std::string, int> out;
    out["POSITION"] = positions();
    out["NORMAL"] = normals();
    // Every primitive carries the layer's maps: a look without an image or
    // a binding still has UVs and colours on its points.
    const VertexMap* uv = find_vmap(layer_, ID_TXUV, look.uv_map);
    if (!uv || uv->per_corner()) uv = first_map(layer_, ID_TXUV);
    if (uv) {
        out["TEXCOORD_0"] = uvs(uv);
        int n = 1;
        for (const VertexMap& m : layer_.vmaps)
            if (m.type == ID_TXUV && !m.per_corner() && &m != uv) out["TEXCOORD_" + std::to_string(n++)] = uvs(&m);
    }
    const VertexMap* rgba = find_vmap(layer_, ID_RGBA, look.color_map);
    if (!rgba || rgba->per_corner()) rgba = first_map(layer_, ID_RGBA);
    if (rgba) out["COLOR_0"] = colors(rgba);
    if (!weight_maps_.empty()) skin(&out);
    return out;
}

// Look l's triangles: each part's after the part's before it.
int GltfMesh::indices(size_t l) {
    std::vector<Indices> runs;
    for (auto& part : part_triangles_) runs.push_back(std::move(part[l]));
    return doc_.index_accessor(std::move(runs));
}

tinygltf::Mesh GltfMesh::mesh(const std::string& name,
                              const std::function<std::map<std::string, int>(size_t)>& attributes,
                              const std::function<int(size_t)>& material) {
    tinygltf::Mesh out;
    out.name = to_utf8(name);
    for (size_t l = 0; l < looks_.looks.size(); l++) {
        if (look_indices_[l] == 0) continue;
        tinygltf::Primitive prim;
        prim.mode = TINYGLTF_MODE_TRIANGLES;
        prim.attributes = attributes(l);
        prim.material = material(l);
        prim.indices = indices(l);
        out.primitives.push_back(prim);
    }
    return out;
}

}  // namespace standin
