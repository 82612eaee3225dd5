// A whole scene as glTF 2.0: a node a frame, a mesh an X mesh with a
// primitive a material, skins and animations. The scene is left-handed with
// row vectors; every value is mirrored in z once, as the object's writer
// mirrors its points, and the corner order kept, which turns the faces the
// right way round too. A row-vector matrix's sixteen numbers in file order
// are the column-vector matrix in glTF's column-major order.
#include <algorithm>
#include <cmath>
#include <map>

#include "host/writers/gltf_document.h"
#include "host/writers/gltf_mesh.h"
#include "host/writers/prepare.h"
#include "host/writers/writers.h"
#include "scene/scene.h"

namespace standin {

namespace {

using scene::Matrix;
using scene::NONE;

// The mirror S M S of a matrix in glTF's order: numbers of one row or
// column z, but not both, change sign.
std::array<double, 16> mirrored(const Matrix& m) {
    std::array<double, 16> g;
    for (int k = 0; k < 16; ++k) g[k] = ((k / 4 == 2) != (k % 4 == 2)) ? -m[k] : m[k];
    return g;
}

bool is_identity(const std::array<double, 16>& g) {
    for (int k = 0; k < 16; ++k)
        if (g[k] != (k % 5 == 0 ? 1.0 : 0.0)) return false;
    return true;
}

struct Trs {
    std::array<double, 3> t{0, 0, 0}, s{1, 1, 1};
    std::array<double, 4> r{0, 0, 0, 1};  // x, y, z, w
};

std::array<double, 4> unit_quaternion(std::array<double, 4> q) {
    double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(n > 1e-12) || !std::isfinite(n)) return {0, 0, 0, 1};
    for (double& v : q) v /= n;
    return q;
}

// A column-major glTF matrix as translation, rotation and scale; a shear
// the three cannot hold is lost.
Trs decompose(const std::array<double, 16>& g) {
    Trs out;
    out.t = {g[12], g[13], g[14]};
    double c[3][3];
    for (int j = 0; j < 3; ++j) {
        double len = std::sqrt(g[j * 4] * g[j * 4] + g[j * 4 + 1] * g[j * 4 + 1] + g[j * 4 + 2] * g[j * 4 + 2]);
        out.s[j] = len;
        for (int i = 0; i < 3; ++i) c[j][i] = len > 0 ? g[j * 4 + i] / len : (i == j ? 1 : 0);
    }
    double det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                 c[1][0] * (c[0][1] * c[2][2] - c[0][2] * c[2][1]) +
                 c[2][0] * (c[0][1] * c[1][2] - c[0][2] * c[1][1]);
    if (det < 0) {
        out.s[0] = -out.s[0];
        for (int i = 0; i < 3; ++i) c[0][i] = -c[0][i];
    }
    // R[i][j] = c[j][i]: column j holds axis j.
    auto R = [&](int i, int j) { return c[j][i]; };
    double trace = R(0, 0) + R(1, 1) + R(2, 2);
    std::array<double, 4> q;
    if (trace > 0) {
        double s = 0.5 / std::sqrt(trace + 1.0);
        q = {(R(2, 1) - R(1, 2)) * s, (R(0, 2) - R(2, 0)) * s, (R(1, 0) - R(0, 1)) * s, 0.25 / s};
    } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
        double s = 2.0 * std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2));
        q = {0.25 * s, (R(0, 1) + R(1, 0)) / s, (R(0, 2) + R(2, 0)) / s, (R(2, 1) - R(1, 2)) / s};
    } else if (R(1, 1) > R(2, 2)) {
        double s = 2.0 * std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2));
        q = {(R(0, 1) + R(1, 0)) / s, 0.25 * s, (R(1, 2) + R(2, 1)) / s, (R(0, 2) - R(2, 0)) / s};
    } else {
        double s = 2.0 * std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1));
        q = {(R(0, 2) + R(2, 0)) / s, (R(1, 2) + R(2, 1)) / s, 0.25 * s, (R(1, 0) - R(0, 1)) / s};
    }
    out.r = unit_quaternion(q);
    return out;
}

// A rotation key (w, x, y, z as the file writes it) as glTF's (x, y, z, w).
// The file's quaternion turns row vectors, so the column-vector rotation is
// its conjugate; mirrored in z, x and y change sign again.
std::array<double, 4> rotation_key(const std::array<double, 4>& wxyz) {
    return unit_quaternion({wxyz[1], wxyz[2], -wxyz[3], wxyz[0]});
}

class SceneBuilder {
public:
    // With `spend`, s itself, spent as scene_object spends it.
    SceneBuilder(const scene::Scene& s, bool binary, const std::string& path,
                 std::vector<std::string>* warnings, scene::Scene* spend = nullptr)
        : scene_(s), spend_(spend), doc_(binary, path, warnings, "tamrelin-convert"), model_(doc_.model()) {}

    bool build(std::string* error) {
        // Each mesh a layer of the scene's object, as the object's writers
        // take it, in the mesh's own frame: the nodes place it.
        object_ = scene_object(scene_, false, &doc_.warnings(), spend_);
        looks_ = surface_looks(object_);
        add_materials(doc_, object_, looks_);
        std::vector<bool> animated(scene_.nodes.size(), false);
        for (const scene::Animation& a : scene_.animations)
            for (const scene::Channel& c : a.channels) animated[c.node] = true;
        for (size_t i = 0; i < scene_.nodes.size(); ++i) {
            const scene::Node& n = scene_.nodes[i];
            tinygltf::Node node;
            node.name = to_utf8(n.name);
            std::array<double, 16> g = mirrored(n.local);
            if (animated[i]) {
                // An animated node moves by its parts, which keep its rest pose.
                Trs trs = decompose(g);
                if (trs.t != std::array<double, 3>{0, 0, 0}) node.translation.assign(trs.t.begin(), trs.t.end());
                if (trs.r != std::array<double, 4>{0, 0, 0, 1}) node.rotation.assign(trs.r.begin(), trs.r.end());
                if (trs.s != std::array<double, 3>{1, 1, 1}) node.scale.assign(trs.s.begin(), trs.s.end());
            } else if (!is_identity(g)) {
                node.matrix.assign(g.begin(), g.end());
            }
            for (uint32_t c : n.children) node.children.push_back((int)c);
            model_.nodes.push_back(node);
        }
        for (size_t m = 0; m < scene_.meshes.size(); ++m) mesh(m);
        // A node holds one mesh: the others of its frame go on nodes of their own under it.
        for (size_t i = 0; i < scene_.nodes.size(); ++i) {
            const scene::Node& n = scene_.nodes[i];
            for (size_t k = 0; k < n.meshes.size(); ++k) {
                int at = (int)i;
                if (k > 0) {
                    tinygltf::Node extra;
                    extra.name = to_utf8(n.name) + "_mesh" + std::to_string(k + 1);
                    model_.nodes.push_back(extra);
                    at = (int)model_.nodes.size() - 1;
                    model_.nodes[i].children.push_back(at);
                }
                model_.nodes[(size_t)at].mesh = mesh_index_[n.meshes[k]];
                if (skin_of_[n.meshes[k]] >= 0) model_.nodes[(size_t)at].skin = skin(n.meshes[k], at);
            }
        }
        for (const scene::Animation& a : scene_.animations) animation(a);
        tinygltf::Scene sc;
        if (scene_.roots.size() == 1) {
            sc.nodes.push_back((int)scene_.roots[0]);
        } else {
            // One root, so that every skin's joints have one in common.
            tinygltf::Node root;
            root.name = "scene_root";
            for (uint32_t r : scene_.roots) root.children.push_back((int)r);
            model_.nodes.push_back(root);
            sc.nodes.push_back((int)model_.nodes.size() - 1);
        }
        model_.scenes.push_back(sc);
        model_.defaultScene = 0;
        return doc_.finish(error);
    }

    bool emit(const PutBytes& put) const { return doc_.emit(put); }

private:
    // Mesh k is layer k of the scene's object.
    void mesh(size_t k) {
        // The object is this writer's own, and nothing after the mesh needs
        // its polygons: the 1M grid's conversion peaks at 227 MiB rather than 249.
        const LayerMesh layer =
            add_layer_mesh(doc_, object_, looks_, k, scene_.meshes[k].name, &object_.layers[k].polygons);
        mesh_index_.push_back(layer.mesh);
        skin_of_.push_back(layer.joints.empty() ? -1 : layer.unweighted ? 1 : 0);
        // Each weight map is the first bone of its frame's name.
        const scene::Mesh& m = scene_.meshes[k];
        skin_bones_.emplace_back();
        for (const std::string& joint : layer.joints) {
            size_t b = 0;
            while (b < m.bones.size() && m.bones[b].frame != joint) ++b;
            skin_bones_.back().push_back(b);
        }
    }

    // The skin of mesh m placed by node `at`: its bones' nodes, and `at`
    // itself last where a vertex has no bone.
    int skin(uint32_t m, int at) {
        const scene::Mesh& mesh = scene_.meshes[m];
        tinygltf::Skin s;
        Floats ibm;
        for (size_t b : skin_bones_[m]) {
            // The weight maps come from the bones: each names one.
            const bool bone = b < mesh.bones.size();
            s.joints.push_back(bone ? (int)mesh.bones[b].node : at);
            std::array<double, 16> g = mirrored(bone ? mesh.bones[b].offset : scene::identity());
            ibm.insert(ibm.end(), g.begin(), g.end());
        }
        if (skin_of_[m] == 1) {
            s.joints.push_back(at);
            std::array<double, 16> id = mirrored(scene::identity());
            ibm.insert(ibm.end(), id.begin(), id.end());
        }
        s.name = to_utf8(mesh.name);
        s.inverseBindMatrices = doc_.float_accessor(std::move(ibm), 16, TINYGLTF_TYPE_MAT4, false, 0);
        model_.skins.push_back(s);
        return (int)model_.skins.size() - 1;
    }

    // Keys in time order, one a time, in seconds from zero on.
    template <typename K>
    std::vector<K> ordered(std::vector<K> keys) {
        std::stable_sort(keys.begin(), keys.end(), [](const K& a, const K& b) { return a.time < b.time; });
        std::vector<K> out;
        bool negative = false;
        for (const K& k : keys) {
            if (k.time < 0) {
                negative = true;
                continue;
            }
            if (!out.empty() && out.back().time == k.time) continue;
            out.push_back(k);
        }
        if (negative) doc_.warnings().push_back("animation keys before time 0 were passed over");
        return out;
    }

    // Times in ticks, values of `dim` numbers each.
    void sampler(tinygltf::Animation& a, int node, const char* path, const std::vector<double>& ticks,
                 const std::vector<std::array<double, 4>>& values, int dim) {
        if (ticks.empty()) return;
        Floats times, out;
        for (size_t i = 0; i < ticks.size(); ++i) {
            // Keys apart in ticks but not in float seconds: the later goes.
            const float t = (float)(ticks[i] * scene_.seconds_per_tick());
            if (!times.empty() && t <= times.back()) continue;
            times.push_back(t);
            for (int d = 0; d < dim; ++d) out.push_back((float)values[i][(size_t)d]);
        }
        tinygltf::AnimationSampler s;
        s.input = doc_.float_accessor(std::move(times), 1, TINYGLTF_TYPE_SCALAR, true, 0);
        s.output = doc_.float_accessor(std::move(out), dim, dim == 4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3,
                                       false, 0);
        s.interpolation = "LINEAR";
        a.samplers.push_back(s);
        tinygltf::AnimationChannel c;
        c.sampler = (int)a.samplers.size() - 1;
        c.target_node = node;
        c.target_path = path;
        a.channels.push_back(c);
    }

    template <typename K>
    static std::vector<double> times_of(const std::vector<K>& keys) {
        std::vector<double> t;
        for (const K& k : keys) t.push_back(k.time);
        return t;
    }

    // Each quaternion the nearer of its two signs to the one before, so a
    // slerp between them takes the short way.
    static void continuous(std::vector<std::array<double, 4>>& r) {
        for (size_t i = 1; i < r.size(); ++i) {
            double dot = 0;
            for (int d = 0; d < 4; ++d) dot += r[i][(size_t)d] * r[i - 1][(size_t)d];
            if (dot < 0)
                for (double& v : r[i]) v = -v;
        }
    }

    void animation(const scene::Animation& x) {
        tinygltf::Animation a;
        a.name = to_utf8(x.name);
        for (const scene::Channel& c : x.channels) {
            const int node = (int)c.node;
            std::vector<std::array<double, 4>> t, r, sc;
            if (!c.matrix.empty()) {
                std::vector<scene::KeyMatrix> keys = ordered(c.matrix);
                for (const auto& k : keys) {
                    Trs p = decompose(mirrored(k.m));
                    t.push_back({p.t[0], p.t[1], p.t[2], 0});
                    r.push_back(p.r);
                    sc.push_back({p.s[0], p.s[1], p.s[2], 0});
                }
                continuous(r);
                const std::vector<double> ticks = times_of(keys);
                sampler(a, node, "translation", ticks, t, 3);
                sampler(a, node, "rotation", ticks, r, 4);
                sampler(a, node, "scale", ticks, sc, 3);
                continue;
            }
            const auto rotation = ordered(c.rotation);
            for (const auto& k : rotation) r.push_back(rotation_key(k.v));
            continuous(r);
            sampler(a, node, "rotation", times_of(rotation), r, 4);
            const auto position = ordered(c.position);
            for (const auto& k : position) t.push_back({k.v[0], k.v[1], -k.v[2], 0});
            sampler(a, node, "translation", times_of(position), t, 3);
            const auto scale = ordered(c.scale);
            for (const auto& k : scale) sc.push_back({k.v[0], k.v[1], k.v[2], 0});
            sampler(a, node, "scale", times_of(scale), sc, 3);
        }
        if (a.channels.empty()) return;
        if (x.has_options) {
            // glTF has no word for either: kept for whoever reads extras.
            tinygltf::Value::Object o;
            o["closed"] = tinygltf::Value(x.closed);
            o["spline"] = tinygltf::Value(x.spline);
            a.extras = tinygltf::Value(o);
        }
        model_.animations.push_back(a);
    }

    const scene::Scene& scene_;
    scene::Scene* spend_;
    GltfDocument doc_;
    tinygltf::Model& model_;
    std::vector<int> mesh_index_;  // each scene mesh's glTF mesh, -1 for none
    std::vector<int> skin_of_;     // -1 no skin, 0 bones only, 1 and the mesh's node
    std::vector<std::vector<size_t>> skin_bones_;  // each mesh's joints as its bones
    Object object_;
    Looks looks_;
};

}  // namespace

bool encode_scene_gltf(const scene::Scene& s, bool binary, const std::string& output_path,
                       std::string* bytes, std::string* error, std::vector<std::string>* warnings) {
    SceneBuilder builder(s, binary, output_path, warnings);
    if (!builder.build(error)) return false;
    return pieces_to_string([&](const PutBytes& p) { return builder.emit(p); }, bytes);
}

bool write_scene_gltf(const scene::Scene& s, bool binary, const std::string& path, std::string* error,
                      std::vector<std::string>* warnings) {
    SceneBuilder builder(s, binary, path, warnings);
    if (!builder.build(error)) return false;
    return pieces_to_file(path, [&](const PutBytes& p) { return builder.emit(p); }, error);
}

bool write_scene_gltf(scene::Scene&& s, bool binary, const std::string& path, std::string* error,
                      std::vector<std::string>* warnings) {
    SceneBuilder builder(s, binary, path, warnings, &s);
    if (!builder.build(error)) return false;
    return pieces_to_file(path, [&](const PutBytes& p) { return builder.emit(p); }, error);
}

}  // namespace standin
