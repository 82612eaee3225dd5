// A whole scene as the host's object, so that the object's writers write it:
// a layer a mesh, with the surfaces, maps and tags the module would give a
// mesh of its own, and what only a scene has (frames, the file's normals,
// bone weights) in the object's own records. Left-handed as the scene is,
// which is the object's frame too: nothing is mirrored here. Names keep the
// file's bytes, as the module's do.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>

#include "builder/builder.h"
#include "host/writers/writers.h"
#include "model/text_limits.h"
#include "scene/scene.h"

namespace standin {

namespace {

using scene::Matrix;
using scene::NONE;

// As the module names its maps when the panel is left as it opens.
const char UV_MAP[] = "Texture";
const char COLOR_MAP[] = "VertexColor";

Point placed(const Matrix& m, const std::array<float, 3>& p) {
    const double x = p[0], y = p[1], z = p[2];
    Point out{x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
              x * m[2] + y * m[6] + z * m[10] + m[14]};
    // As the tidy tool places a frame's points.
    const double w = x * m[3] + y * m[7] + z * m[11] + m[15];
    if (w != 1 && w != 0) {
        out.x /= w;
        out.y /= w;
        out.z /= w;
    }
    return out;
}

// The cofactors of m's upper 3x3, row by row.
std::array<double, 9> cofactors(const Matrix& m) {
    auto a = [&](int i, int j) { return m[(size_t)(i * 4 + j)]; };
    std::array<double, 9> c;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c[(size_t)(i * 3 + j)] = a(i1, j1) * a(i2, j2) - a(i1, j2) * a(i2, j1);
        }
    return c;
}

// What turns a normal as m turns points (row vectors): the inverse's
// transpose, up to a positive factor, which the unit length takes out.
std::array<double, 9> normal_matrix(const Matrix& m) {
    std::array<double, 9> c = cofactors(m);
    if (tidy::mirrors(m))
        for (double& v : c) v = -v;
    return c;
}

std::array<float, 3> turned(const std::array<double, 9>& c, const std::array<float, 3>& n) {
    double v[3];
    for (int j = 0; j < 3; ++j) v[j] = n[0] * c[(size_t)j] + n[1] * c[(size_t)(3 + j)] + n[2] * c[(size_t)(6 + j)];
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(len > 0) || !std::isfinite(len)) return n;
    return {(float)(v[0] / len), (float)(v[1] / len), (float)(v[2] / len)};
}

// The surfaces of every mesh, one a distinct look: materials of one name
// and the same values share a surface; of one name and other values, the
// later ones take the next free name of the form name_2.
class Surfaces {
public:
    Surfaces(Object& object, std::vector<std::string>* warnings) : object_(object), warnings_(warnings) {}

    // Mesh m's material i as a surface name.
    std::string of(const scene::Mesh& m, size_t i) {
        const tidy::Material& x = m.materials[i];
        std::string base = x.name;
        if (base.empty()) {
            // The name the module gives an unnamed material.
            char buf[32];
            snprintf(buf, sizeof buf, SURFACE_NAME_FORMAT,
                     (int)(x.list_position == SIZE_MAX ? i : x.list_position));
            base = buf;
        }
        Surface s;
        s.object = object_.name;
        s.floats["BaseColor"] = {(double)x.face[0], (double)x.face[1], (double)x.face[2]};
        // In 32-bit floating point, as the module works them out.
        s.floats["Transparency"] = {(double)(1.0f - x.face[3])};
        s.floats["Glossiness"] = {(double)(x.power * GLOSSINESS_PER_POWER)};
        s.floats["SmoothingAngle"] = {SMOOTHING_ANGLE_RADIANS};
        const std::string& file = i < m.texture_files.size() ? m.texture_files[i] : std::string();
        if (!file.empty()) {
            Texture t;
            t.channel = "BaseColor";
            TextureLayer l;
            l.int_params[TEXTURE_PARAM_PROJECTION] = TEXTURE_PROJECTION_UV;
            l.image = image(file, x.texture);
            l.image_param_set = true;
            if (!m.uv_sets.empty()) {
                l.uv_map = UV_MAP;
                l.vmap_param_set = true;
            }
            t.layers.push_back(l);
            s.textures.push_back(t);
        } else if (!x.texture.empty() && missing_.insert(x.texture).second) {
            // Told once, however many materials name it.
            warnings_->push_back("texture " + x.texture + " is not found; its material has no texture");
        }
        if (!m.colors.empty()) {
            s.color_vmap = COLOR_MAP;
            s.color_vmap_type = ID_RGBA;
        }
        for (int k = 1;; ++k) {
            s.name = k == 1 ? base : base + "_" + std::to_string(k);
            auto it = by_name_.find(s.name);
            if (it == by_name_.end()) break;
            if (same(object_.surfaces[it->second], s)) return s.name;
        }
        by_name_[s.name] = object_.surfaces.size();
        object_.surfaces.push_back(std::move(s));
        return object_.surfaces.back().name;
    }

private:
    static bool same(const Surface& a, const Surface& b) {
        auto image_of = [](const Surface& s) {
            return s.textures.empty() ? std::make_tuple(-1, std::string())
                                      : std::make_tuple(s.textures[0].layers[0].image, s.textures[0].layers[0].uv_map);
        };
        return a.floats == b.floats && image_of(a) == image_of(b) && a.color_vmap == b.color_vmap;
    }

    int32_t image(const std::string& file, const std::string& requested) {
        auto [it, fresh] = image_of_.emplace(file, (int32_t)object_.images.size());
        if (fresh) {
            Image im;
            im.path = file;
            im.requested = requested;
            object_.images.push_back(im);
        }
        return it->second;
    }

    Object& object_;
    std::vector<std::string>* warnings_;
    std::map<std::string, size_t> by_name_;
    std::map<std::string, int32_t> image_of_;
    std::set<std::string> missing_;  // textures told as not found
};

// Calls f(face, corners, count) for each polygon of the mesh's faces, its
// corners indices into Mesh::corners: a face as it is, or past the 1023
// corners an LWO2 polygon holds, as a fan of triangles; each polygon's
// corners in the other order when `reversed`.
constexpr uint32_t MOST_CORNERS = 1023;
template <typename F>
void each_polygon(const scene::Mesh& m, bool reversed, F f) {
    std::vector<uint32_t> corners;
    auto polygon = [&](size_t face) {
        if (reversed) std::reverse(corners.begin(), corners.end());
        f(face, corners.data(), corners.size());
    };
    for (size_t face = 0; face < m.face_count(); ++face) {
        const uint32_t b = m.face_start[face], e = m.face_start[face + 1];
        if (e - b <= MOST_CORNERS) {
            corners.resize(e - b);
            for (uint32_t c = b; c < e; ++c) corners[c - b] = c;
            polygon(face);
            continue;
        }
        for (uint32_t k = b + 1; k + 1 < e; ++k) {
            corners.assign({b, k, k + 1});
            polygon(face);
        }
    }
}

// What a mesh's layer holds, once it holds it; the mesh is left with no faces.
void let_go(scene::Mesh& m) {
    auto go = [](auto& v) { v = std::remove_reference_t<decltype(v)>(); };  // moved over: the storage goes
    go(m.positions);
    go(m.corners);
    m.face_start = std::vector<uint32_t>{0};  // a new vector: assigning {0} keeps the storage
    go(m.face_material);
    go(m.normals);
    go(m.corner_normal);
    go(m.uv_sets);
    go(m.colors);
    for (scene::Bone& b : m.bones) {
        go(b.vertices);
        go(b.weights);
    }
}

}  // namespace

Object scene_object(const scene::Scene& s, bool at_rest, std::vector<std::string>* warnings,
                    scene::Scene* spend) {
    Object object;
    // Each frame's place in the scene at rest: parents come before their children.
    std::vector<Matrix> global(s.nodes.size(), scene::identity());
    for (size_t i = 0; i < s.nodes.size(); ++i) {
        const scene::Node& n = s.nodes[i];
        global[i] = n.parent == NONE ? n.local : scene::multiply(n.local, global[n.parent]);
    }
    // The layer of each frame's first mesh, which the frame's other meshes
    // and the meshes of the frames below hang from.
    std::vector<int32_t> layer_of(s.nodes.size(), -1);
    for (size_t i = 0; i < s.nodes.size(); ++i)
        if (!s.nodes[i].meshes.empty()) layer_of[i] = (int32_t)s.nodes[i].meshes.front();
    Surfaces surfaces(object, warnings);
    object.layers.resize(s.meshes.size());
    for (size_t k = 0; k < s.meshes.size(); ++k) {
        const scene::Mesh& m = s.meshes[k];
        Layer& layer = object.layers[k];
        layer.number = (int32_t)k;
        const bool framed = m.node < s.nodes.size();
        const Matrix place = framed ? global[m.node] : scene::identity();
        if (framed) {
            const scene::Node& n = s.nodes[m.node];
            size_t nth = 0;
            while (nth < n.meshes.size() && n.meshes[nth] != k) ++nth;
            layer.name = n.name + (nth > 0 ? "_mesh" + std::to_string(nth + 1) : "");
            if (nth > 0) {
                layer.parent = layer_of[m.node];
            } else {
                for (uint32_t up = n.parent; up != NONE && layer.parent < 0; up = s.nodes[up].parent)
                    layer.parent = layer_of[up];
            }
        }
        layer.pivot = {place[12], place[13], place[14]};
        const bool reversed = at_rest && tidy::mirrors(place);

        const size_t points = m.positions.size();
        layer.points.reserve(points);
        for (const auto& p : m.positions)
            layer.points.push_back(at_rest ? placed(place, p) : Point{p[0], p[1], p[2]});
        std::vector<Name> surface_of;
        for (size_t i = 0; i < m.materials.size(); ++i) surface_of.push_back(surfaces.of(m, i));
        layer.polygons.reserve(m.face_count());
        std::vector<uint32_t> points_of;
        each_polygon(m, reversed, [&](size_t face, const uint32_t* corners, size_t count) {
            points_of.resize(count);
            for (size_t k = 0; k < count; ++k) points_of[k] = m.corners[corners[k]];
            layer.polygons.emplace_back();
            Polygon& p = layer.polygons.back();
            p.points.assign(points_of.begin(), points_of.end());
            p.surface = surface_of[m.face_material[face]];
        });
        if (framed && !layer.polygons.empty()) {
            PolygonTag part;
            part.type = ID_PART;
            part.text = s.nodes[m.node].name;
            part.count = (uint32_t)layer.polygons.size();
            layer.polygon_tags.push_back(part);
        }

        auto point_map = [&](uint32_t type, std::string name, int32_t dimension) -> VertexMap& {
            VertexMap map;
            map.type = type;
            map.name = std::move(name);
            map.dimension = dimension;
            layer.vmaps.push_back(std::move(map));
            return layer.vmaps.back();
        };
        for (size_t set = 0; set < m.uv_sets.size(); ++set) {
            VertexMap& uv = point_map(ID_TXUV, set == 0 ? UV_MAP : UV_MAP + std::to_string(set), 2);
            const size_t n = std::min(points, m.uv_sets[set].size());
            uv.point_of_value.resize(n);
            uv.values.resize(2 * n);
            for (size_t q = 0; q < n; ++q) {
                uv.point_of_value[q] = (uint32_t)q;
                // V runs up, as the module turns it when the panel is left as it opens.
                uv.values[2 * q] = m.uv_sets[set][q][0];
                uv.values[2 * q + 1] = 1.0f - m.uv_sets[set][q][1];
            }
        }
        if (!m.colors.empty()) {
            VertexMap& rgba = point_map(ID_RGBA, COLOR_MAP, 4);
            const size_t n = std::min(points, m.colors.size());
            rgba.point_of_value.resize(n);
            rgba.values.resize(4 * n);
            for (size_t q = 0; q < n; ++q) {
                rgba.point_of_value[q] = (uint32_t)q;
                std::copy(m.colors[q].begin(), m.colors[q].end(), &rgba.values[4 * q]);
            }
        }
        std::set<std::string> weighted;
        for (const scene::Bone& b : m.bones) {
            // A bone named twice keeps its first weights.
            if (!weighted.insert(b.frame).second) continue;
            // A point listed twice keeps its last weight, as a map holds one.
            std::map<uint32_t, float> weight_of;
            for (size_t i = 0; i < b.vertices.size() && i < b.weights.size(); ++i)
                if (b.vertices[i] < points) weight_of[b.vertices[i]] = b.weights[i];
            VertexMap& w = point_map(ID_WGHT, b.frame, 1);
            for (const auto& [q, v] : weight_of) {
                w.point_of_value.push_back(q);
                w.values.push_back(v);
            }
        }
        if (!m.corner_normal.empty()) {
            // Named as the readers that take normals from this format look for them.
            VertexMap& normals = point_map(ID_NORM, "vert_normals", 3);
            const std::array<double, 9> turn = normal_matrix(place);
            normals.point_of_value.reserve(m.corners.size());
            normals.polygon_of_value.reserve(m.corners.size());
            normals.values.reserve(3 * m.corners.size());
            uint32_t polygon = 0;
            each_polygon(m, reversed, [&](size_t, const uint32_t* corners, size_t count) {
                for (size_t k = 0; k < count; ++k) {
                    const std::array<float, 3>& n = m.normals[m.corner_normal[corners[k]]];
                    const std::array<float, 3> v = at_rest ? turned(turn, n) : n;
                    normals.point_of_value.push_back(m.corners[corners[k]]);
                    normals.polygon_of_value.push_back(polygon);
                    normals.values.insert(normals.values.end(), v.begin(), v.end());
                }
                ++polygon;
            });
        }
        if (spend) let_go(spend->meshes[k]);
    }
    return object;
}

bool encode_scene_lwo(const scene::Scene& s, const std::string& output_path, std::string* bytes,
                      std::string* error, std::vector<std::string>* warnings) {
    return encode_lwo(scene_object(s, true, warnings), output_path, bytes, error);
}

bool write_scene_lwo(const scene::Scene& s, const std::string& path, std::string* error,
                     std::vector<std::string>* warnings) {
    return write_lwo(scene_object(s, true, warnings), path, error);
}

bool write_scene_lwo(scene::Scene&& s, const std::string& path, std::string* error,
                     std::vector<std::string>* warnings) {
    return write_lwo(scene_object(s, true, warnings, &s), path, error);
}

}  // namespace standin
