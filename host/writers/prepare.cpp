// What the writers share: surfaces' looks, vertex maps by point, the ranges
// of the large loops and the corners' normals.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "host/writers/prepare.h"

namespace standin {

std::vector<uint32_t> value_of_points(const VertexMap* map, size_t point_count, int dimension) {
    std::vector<uint32_t> value(point_count, UINT32_MAX);
    if (!map || map->dimension < dimension) return value;
    size_t dim = (size_t)map->dimension;
    for (size_t i = 0; i < map->point_of_value.size() && (i + 1) * dim <= map->values.size(); i++)
        if (map->point_of_value[i] < point_count) value[map->point_of_value[i]] = (uint32_t)i;
    return value;
}

std::vector<float> values_per_point(const VertexMap* map, size_t point_count, int dimension,
                                    const std::vector<float>& fallback) {
    std::vector<uint32_t> value = value_of_points(map, point_count, dimension);
    std::vector<float> out(point_count * (size_t)dimension);
    for (size_t p = 0; p < point_count; p++) {
        const float* from = value[p] == UINT32_MAX
                                ? fallback.data()
                                : map->values.data() + (size_t)value[p] * (size_t)map->dimension;
        for (int k = 0; k < dimension; k++) out[p * dimension + k] = from[k];
    }
    return out;
}

namespace {

// The last value sent wins, as it would on a real surface.
bool last_values(const Surface& s, const char* name, size_t count, double* out) {
    auto it = s.floats.find(name);
    if (it == s.floats.end() || it->second.size() < count) return false;
    for (size_t k = 0; k < count; k++) out[k] = it->second[it->second.size() - count + k];
    return true;
}

SurfaceLook look_of(const Object& object, const Surface& s) {
    SurfaceLook look;
    look.name = s.name;
    last_values(s, "BaseColor", 3, look.color);
    last_values(s, "Transparency", 1, &look.transparency);
    last_values(s, "Glossiness", 1, &look.glossiness);
    for (double& v : look.color) v = unit_value(v);
    look.transparency = unit_value(look.transparency);
    look.has_smoothing = last_values(s, "SmoothingAngle", 1, &look.smoothing_angle);
    look.color_map = s.color_vmap;
    for (const Texture& t : s.textures) {
        if (t.channel != "BaseColor") continue;
        for (const TextureLayer& l : t.layers) {
            if (l.image < 0 || (size_t)l.image >= object.images.size()) continue;
            look.image = l.image;
            look.uv_map = l.uv_map;
            break;
        }
        if (look.image >= 0) break;
    }
    if (look.image >= 0 && look.uv_map.empty() && !object.layers.empty()) {
        // Unbound: the object's UV map is the only one the image can mean.
        for (const VertexMap& m : object.layer().vmaps)
            if (m.type == ID_TXUV) {
                look.uv_map = m.name;
                break;
            }
    }
    return look;
}

}  // namespace

Looks surface_looks(const Object& object) {
    Looks out;
    std::map<std::string, size_t> named;  // surfaces the module made, by name
    for (const Surface& s : object.surfaces) {
        if (named.count(s.name)) continue;
        named[s.name] = out.looks.size();
        out.looks.push_back(look_of(object, s));
    }
    // Each layer's polygons are gone through in ranges on several threads,
    // twice: first for the names no surface was made for, and the default
    // surface, which take new looks in the order the polygons first name
    // them; then for each polygon's look. Each name has one copy, so a
    // thread looks a name up once by its address; nullptr stands for the
    // default surface.
    auto key_of = [](const Polygon& p) { return p.default_surface ? nullptr : &p.surface.str(); };
    static const std::string none;  // no name's copy
    struct Fresh {
        const std::string* key;
        std::string name;
    };
    std::unordered_map<const std::string*, size_t> look_of_key;
    for (const Layer& layer : object.layers) {
        const std::vector<Polygon>& polygons = layer.polygons;
        out.first_polygon.push_back(out.first_polygon.back() + polygons.size());
        auto fresh_in = parallel::each_range<std::vector<Fresh>>(
            polygons.size(), RANGE_FEWEST, [&](size_t begin, size_t end) {
            std::vector<Fresh> fresh;
            std::unordered_set<const std::string*> seen;
            const std::string* last = &none;
            for (size_t i = begin; i < end; i++) {
                const std::string* key = key_of(polygons[i]);
                if (key == last) continue;
                last = key;
                if (!seen.insert(key).second) continue;
                if (!key)
                    fresh.push_back({key, polygons[i].surface.empty() ? "Default" : polygons[i].surface.str()});
                else if (!named.count(*key))
                    fresh.push_back({key, *key});
            }
            return fresh;
        });
        for (const std::vector<Fresh>& fresh : fresh_in)
            for (const Fresh& f : fresh) {
                if (!look_of_key.try_emplace(f.key, out.looks.size()).second) continue;
                // A name no surface was made for: the host shows it with fresh values.
                SurfaceLook look;
                look.name = f.name;
                look.is_default = f.key == nullptr;
                out.looks.push_back(look);
            }
    }
    out.polygon_look.resize(out.first_polygon.back());
    for (size_t l = 0; l < object.layers.size(); l++) {
        const std::vector<Polygon>& polygons = object.layers[l].polygons;
        uint32_t* layer_look = out.polygon_look.data() + out.first_polygon[l];
        parallel::for_ranges(polygons.size(), RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
            std::unordered_map<const std::string*, uint32_t> mine;
            const std::string* last = &none;
            uint32_t look = 0;
            for (size_t i = begin; i < end; i++) {
                const std::string* key = key_of(polygons[i]);
                if (key != last) {
                    auto [at, fresh] = mine.try_emplace(key, 0);
                    if (fresh) {
                        auto f = look_of_key.find(key);
                        at->second = (uint32_t)(f != look_of_key.end() ? f->second : named.at(*key));
                    }
                    look = at->second;
                    last = key;
                }
                layer_look[i] = look;
            }
        });
    }
    return out;
}

namespace {

// More polygons around a point than this are not each compared with each.
constexpr size_t CROWDED = 256;

// Calls f once for each point the corners name: a point named twice has the
// polygon around it once.
template <typename F>
void each_point_once(const Corners& c, F f) {
    if (c.size() <= 8) {
        for (size_t k = 0; k < c.size(); k++)
            if (std::find(c.begin(), c.begin() + k, c[k]) == c.begin() + k) f(c[k]);
        return;
    }
    std::vector<uint32_t> once(c.begin(), c.end());
    std::sort(once.begin(), once.end());
    once.erase(std::unique(once.begin(), once.end()), once.end());
    for (uint32_t q : once) f(q);
}

}  // namespace

CornerNormals::CornerNormals(const Layer& layer, const Looks& looks)
    : layer_(layer), looks_(looks) {
    size_t n = layer.polygons.size(), points = layer.points.size();
    drawn_.reset(new uint8_t[n]);
    start_.assign(points + 1, 0);
    parallel::for_ranges(n, RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            const Corners& c = layer.polygons[i].points;
            bool sound = c.size() >= 3;
            for (uint32_t q : c) sound = sound && q < points;
            drawn_[i] = sound;
        }
    });
    // The drawn polygons around each point, counted and placed on several
    // threads, then each point's list put in polygon order.
    std::vector<std::atomic<uint32_t>> slots(points);
    for (std::atomic<uint32_t>& slot : slots) slot.store(0, std::memory_order_relaxed);
    parallel::for_ranges(n, RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            if (drawn_[i])
                each_point_once(layer.polygons[i].points, [&](uint32_t q) {
                    slots[q].fetch_add(1, std::memory_order_relaxed);
                });
    });
    for (size_t q = 0; q < points; q++) {
        start_[q + 1] = start_[q] + slots[q].load(std::memory_order_relaxed);
        slots[q].store(0, std::memory_order_relaxed);
    }
    around_.reset(new uint32_t[start_[points]]);  // every slot is placed below
    parallel::for_ranges(n, RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            if (drawn_[i])
                each_point_once(layer.polygons[i].points, [&](uint32_t q) {
                    around_[start_[q] + slots[q].fetch_add(1, std::memory_order_relaxed)] =
                        (uint32_t)i;
                });
    });
    parallel::for_ranges(points, RANGE_FEWEST, [&](size_t, size_t begin, size_t end) {
        for (size_t q = begin; q < end; q++)
            std::sort(around_.get() + start_[q], around_.get() + start_[q + 1]);
    });
    for (const SurfaceLook& look : looks.looks)
        limit_.push_back(look.has_smoothing ? std::cos(look.smoothing_angle) : 2);
    std::vector<std::pair<uint32_t, Crowded*>> crowded;
    for (size_t q = 0; q < points; q++)
        if (start_[q + 1] - start_[q] > CROWDED) {
            Crowded& c = crowded_[(uint32_t)q];
            c.first_slot = crowded_slot_.size();
            crowded_slot_.resize(crowded_slot_.size() + (start_[q + 1] - start_[q]));
            crowded.push_back({(uint32_t)q, &c});
        }
    parallel::for_ranges(crowded.size(), 1, [&](size_t, size_t begin, size_t end) {
        for (size_t k = begin; k < end; k++) smooth_crowded(crowded[k].first, crowded[k].second);
    });
}

// Newell's normal: right for non-planar quads too. Clockwise corners in
// this left-handed frame make it point out of the front. Worked out when
// asked rather than kept in a table of 24 bytes a polygon: on the 1M grid
// the converter's peak is 249 MiB rather than 267 in the same time, and the
// host's .glb 243 MiB rather than 266 for 1.03x-1.09x its CPU time. Asked
// through the caller's recent ones, each polygon's is worked out once for
// its 16 asks there; worked out at every ask, the conversion took 1.19x
// the time and 1.47x the CPU.
Normal CornerNormals::face(size_t i) const {
    Normal f = {0, 0, 0};
    if (!drawn_[i]) return f;
    const Corners& c = layer_.polygons[i].points;
    const uint32_t* at = c.data();
    const size_t n = c.size();
    for (size_t k = 0; k < n; k++) {
        const Point& a = layer_.points[at[k]];
        const Point& b = layer_.points[at[k + 1 == n ? 0 : k + 1]];
        f[0] += (a.y - b.y) * (a.z + b.z);
        f[1] += (a.z - b.z) * (a.x + b.x);
        f[2] += (a.x - b.x) * (a.y + b.y);
    }
    double len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    if (len > 0)
        for (double& v : f) v /= len;
    return f;
}

const Normal& CornerNormals::face(size_t i, Recent* recent) const {
    Recent::Slot& slot = recent->slots_[i & recent->mask_];
    if (slot.polygon != i) {
        slot.polygon = i;
        slot.normal = face(i);
    }
    return slot.normal;
}

namespace {

Normal finished(Normal sum) {
    double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (len > 0)
        for (double& v : sum) v /= len;
    else
        sum = {0, 1, 0};  // a polygon of no area faces nowhere in particular
    return sum;
}

double dot(const Normal& f, const Normal& g) { return f[0] * g[0] + f[1] * g[1] + f[2] * g[2]; }

}  // namespace

// The polygons around the point in groups of like normals, in the order they
// first come: of one normal while the groups are few, else of normals in one
// cell of a grid coarsened until they are. A polygon takes in the groups whose
// first normal is within its smoothing angle, and its own; the polygons of a
// group with one smoothing angle share the sum. The work is the polygons
// around the point times CROWDED at most.
void CornerNormals::smooth_crowded(uint32_t point, Crowded* crowded) {
    uint32_t* slot = &crowded_slot_[crowded->first_slot];
    std::vector<Normal>* normals = &crowded->normals;
    const uint32_t* around = around_.get() + start_[point];
    size_t count = start_[point + 1] - start_[point];
    struct Group {
        Normal first, sum;
    };
    // Worked out once: the grid below may be coarsened several times.
    std::vector<Normal> faces(count);
    for (size_t a = 0; a < count; a++) faces[a] = face(around[a]);
    std::vector<Group> groups;
    std::vector<uint32_t> group_of(count);
    std::map<std::array<uint64_t, 3>, uint32_t> by_key;
    for (double cell = 0;; cell = cell == 0 ? 1.0 / 1024 : cell * 2) {
        groups.clear();
        by_key.clear();
        for (size_t a = 0; a < count; a++) {
            const Normal& g = faces[a];
            std::array<uint64_t, 3> key;
            for (int k = 0; k < 3; k++)
                if (cell == 0)
                    std::memcpy(&key[k], &g[k], sizeof g[k]);
                else
                    key[k] = std::isfinite(g[k]) ? (uint64_t)(int64_t)std::floor(g[k] / cell) : 0;
            auto [at, fresh] = by_key.try_emplace(key, (uint32_t)groups.size());
            if (fresh) groups.push_back({g, {0, 0, 0}});
            for (int k = 0; k < 3; k++) groups[at->second].sum[k] += g[k];
            group_of[a] = at->second;
        }
        if (groups.size() <= CROWDED) break;
    }
    std::map<std::pair<uint32_t, double>, size_t> done;  // (group, limit): the slot that has it
    for (size_t a = 0; a < count; a++) {
        size_t i = around[a];
        const Normal& f = faces[a];
        size_t look = looks_.polygon_look[i];
        if ((f[0] == 0 && f[1] == 0 && f[2] == 0) || !looks_.looks[look].has_smoothing) {
            slot[a] = (uint32_t)normals->size();
            normals->push_back(finished(f));
            continue;
        }
        double limit = limit_[look];
        auto [at, fresh] = done.try_emplace({group_of[a], limit}, a);
        if (!fresh) {
            slot[a] = slot[at->second];
            continue;
        }
        Normal sum = {0, 0, 0};
        for (size_t g = 0; g < groups.size(); g++)
            if (g == group_of[a] || dot(f, groups[g].first) >= limit)
                for (int k = 0; k < 3; k++) sum[k] += groups[g].sum[k];
        slot[a] = (uint32_t)normals->size();
        normals->push_back(finished(sum));
    }
}

void CornerNormals::of(size_t i, NormalList* out, Recent* recent) const {
    out->clear();
    if (!drawn_[i]) return;
    const Normal f = face(i, recent);
    bool degenerate = f[0] == 0 && f[1] == 0 && f[2] == 0;
    size_t look = looks_.polygon_look[i];
    bool smooth = looks_.looks[look].has_smoothing;
    double limit = limit_[look];
    for (uint32_t q : layer_.polygons[i].points) {
        if (start_[q + 1] - start_[q] > CROWDED) {
            const uint32_t* first = around_.get() + start_[q];
            const uint32_t* last = around_.get() + start_[q + 1];
            size_t slot = (size_t)(std::lower_bound(first, last, (uint32_t)i) - first);
            const Crowded& c = crowded_.at(q);
            out->push_back(c.normals[crowded_slot_[c.first_slot + slot]]);
            continue;
        }
        // Summed in the polygons' order, so the bytes written never change.
        Normal sum = f;
        if (!degenerate && smooth)
            for (size_t a = start_[q]; a < start_[q + 1]; a++) {
                size_t j = around_[a];
                if (j == i) continue;
                const Normal& g = face(j, recent);
                if (dot(f, g) < limit) continue;
                for (int k = 0; k < 3; k++) sum[k] += g[k];
            }
        out->push_back(finished(sum));
    }
}

std::vector<std::string> alpha_warnings(const Object& object, const Looks& looks) {
    std::vector<std::string> out;
    if (object.layers.empty()) return out;
    const Layer& layer = object.layer();
    std::vector<bool> used(looks.looks.size(), false);
    for (size_t i = 0; i < layer.polygons.size() && i < looks.polygon_look.size(); i++)
        used[looks.polygon_look[i]] = true;
    bool any = false, all_clear = true;
    for (size_t i = 0; i < used.size(); i++) {
        if (!used[i]) continue;
        any = true;
        all_clear = all_clear && looks.looks[i].transparency >= 1;
    }
    if (any && all_clear)
        out.push_back("every surface the polygons use is fully transparent (transparency 1): "
                      "nothing of the object is seen");
    for (const VertexMap& m : layer.vmaps) {
        if (m.type != ID_RGBA || m.dimension != 4 || m.values.empty()) continue;
        if (std::all_of(m.values.begin(), m.values.end(), [](float v) { return v == 0; }))
            out.push_back("vertex colour map " + m.name +
                          " is (0, 0, 0, 0) on every point: the object is drawn black or not at all");
    }
    return out;
}

}  // namespace standin
