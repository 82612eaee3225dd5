// The object tree of tidy's reading stages, given a scene's meaning.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "scene/scene.h"
#include "tidy/meshes.h"
#include "tidy/passes.h"
#include "tidy/read.h"

namespace scene {

namespace {

using tidy::Node;
using tidy::same_type;
using tidy::shorten;
using tidy::TidyError;

// The faces of a Mesh left out for fewer than three corners, in file order:
// each one's place and corner count. Any other face f is the scene mesh's
// face f less the left-out faces before it.
using LeftOut = std::vector<std::pair<size_t, uint32_t>>;

class Reader {
public:
    // The tree is the reader's to spend: the numbers of what it has read are
    // let go, so that a big mesh is not held twice.
    Reader(std::vector<Node>& top, const tidy::TokenSource& tokens, Scene& scene)
        : tokens_(tokens), scene_(scene), named_(top), instanced_(named_.instanced_meshes(top)) {
        for (const Node& n : top) {
            if (n.is_reference()) continue;
            if (same_type(n.type, "Frame")) {
                frame(n, NONE);
            } else if (same_type(n.type, "Mesh")) {
                if (instanced_.count(&n)) continue;
                uint32_t node = add_node(n.name, NONE);
                place_mesh(n, node);
            } else if (same_type(n.type, "AnimationSet")) {
                animation_set(n);
            } else if (same_type(n.type, "Animation")) {
                loose_.push_back(&n);
            } else if (same_type(n.type, "AnimTicksPerSecond")) {
                if (n.nums.size() >= 1 && n.nums.value(0) > 0 && n.nums.value(0) < 1e9)
                    scene_.ticks_per_second = n.nums.value(0);
                else
                    warn("AnimTicksPerSecond holds no usable rate; the default is used");
            }
        }
        if (!loose_.empty()) {
            Animation a;
            for (const Node* n : loose_) animation(*n, a);
            scene_.animations.push_back(std::move(a));
        }
        name_unnamed();
        resolve();
    }

private:
    std::string where(const Node& n) const { return tokens_.place(n.where); }
    static std::string label(const Node& n) { return tidy::label(n); }
    void warn(const std::string& what) {
        auto& w = scene_.warnings;
        if (std::find(w.begin(), w.end(), what) == w.end()) w.push_back(what);
    }
    float finite(double v) {
        return tidy::finite_float(v, [this](const std::string& w) { warn(w); });
    }
    // Lookups give const nodes of the tree, which is the reader's own.
    static tidy::Numbers& spent(const Node& n) { return const_cast<Node&>(n).nums; }
    static void let_go(const Node& n) { spent(n) = tidy::Numbers(); }

    // `count` groups of N numbers from n.nums[first] on into `values`, each
    // cleaned as finite() cleans it; those before the last are let go.
    template <size_t N>
    void take_floats(const Node& n, size_t first, size_t count, std::vector<std::array<float, N>>& values) {
        size_t i = 0, k = 0;
        spent(n).take_floats(first, first + N * count, [&](float v) {
            values[i][k] = finite(v);
            if (++k == N) k = 0, ++i;
        });
    }
    size_t count_at(const Node& n, size_t at, size_t per_item, const char* what, const char* whats) {
        return tidy::checked_count(n, at, per_item, what, whats, tokens_);
    }

    const Node* find_named(const std::string& name, const char* type) const { return named_.find(name, type); }

    uint32_t add_node(const std::string& name, uint32_t parent) {
        if (scene_.nodes.size() >= NONE - 1) throw TidyError("the file holds too many frames");
        scene::Node node;
        node.name = name;
        node.named = !name.empty();
        node.parent = parent;
        const uint32_t index = uint32_t(scene_.nodes.size());
        scene_.nodes.push_back(std::move(node));
        if (parent == NONE)
            scene_.roots.push_back(index);
        else
            scene_.nodes[parent].children.push_back(index);
        return index;
    }

    void frame(const Node& n, uint32_t parent) {
        const uint32_t me = add_node(n.name, parent);
        bool have_matrix = false;
        for (const Node& c : n.children) {
            if (c.is_reference()) {
                if (const Node* m = find_named(c.name, "Mesh")) place_mesh(*m, me);
                else warn("a frame's reference '" + shorten(c.name) + "' names no mesh");
            } else if (same_type(c.type, "FrameTransformMatrix")) {
                if (have_matrix) continue;
                if (c.nums.size() < 16)
                    throw TidyError(where(c) + ": FrameTransformMatrix holds " +
                                    std::to_string(c.nums.size()) + " numbers, not 16");
                for (size_t i = 0; i < 16; ++i) scene_.nodes[me].local[i] = c.nums.value(i);
                have_matrix = true;
            } else if (same_type(c.type, "Frame")) {
                frame(c, me);
            } else if (same_type(c.type, "Mesh")) {
                place_mesh(c, me);
            }
        }
    }

    // A mesh referenced by several frames is read once.
    void place_mesh(const Node& n, uint32_t node) {
        auto it = mesh_of_.find(&n);
        uint32_t index;
        if (it != mesh_of_.end()) {
            index = it->second;
        } else {
            index = uint32_t(scene_.meshes.size());
            scene_.meshes.push_back(mesh(n));
            scene_.meshes.back().node = node;
            mesh_of_.emplace(&n, index);
        }
        scene_.nodes[node].meshes.push_back(index);
    }

    Mesh mesh(const Node& n) {
        Mesh m;
        m.name = n.name;
        const size_t nv = count_at(n, 0, 3, "vertex", "vertices");
        m.positions.resize(nv);
        take_floats(n, 1, nv, m.positions);
        size_t at = 1 + 3 * nv;
        const size_t nf = count_at(n, at, 1, "face", "faces");
        ++at;
        // Every face's count and corners are there, whole numbers: room for
        // them at once, and they are taken as they stand.
        const size_t faces_end = tidy::check_faces(n, at, nf, nv, tokens_);
        const size_t all_corners = faces_end - at - nf;
        if (all_corners > NONE / 2) throw TidyError(where(n) + ": " + label(n) + " is too big");
        m.corners.reserve(all_corners);
        m.face_start.reserve(nf + 1);
        LeftOut left_out;
        size_t f = 0, to_come = 0;  // the face being read, and its corners still to come
        bool kept = false;
        spent(n).take_counts(at, faces_end, [&](uint32_t c) {
            if (to_come == 0) {  // a face's corner count
                to_come = c;
                kept = c >= 3;
                if (!kept) left_out.push_back({f, c});
                if (c == 0) ++f;
                return;
            }
            if (kept) m.corners.push_back(c);
            if (--to_come == 0) {
                if (kept) m.face_start.push_back(uint32_t(m.corners.size()));
                ++f;
            }
        });
        let_go(n);
        m.face_material.assign(m.face_count(), NONE);

        bool have_list = false, have_normals = false, have_colors = false;
        std::vector<const Node*> decls;
        for (const Node& c : n.children) {
            if (c.is_reference()) continue;
            if (same_type(c.type, "MeshMaterialList")) {
                if (!have_list) material_list(c, nf, left_out, m);
                have_list = true;
            } else if (same_type(c.type, "MeshNormals")) {
                if (!have_normals) have_normals = normals(c, nf, left_out, m);
            } else if (same_type(c.type, "MeshTextureCoords")) {
                texcoords(c, m);
            } else if (same_type(c.type, "MeshVertexColors")) {
                if (!have_colors) colors(c, m);
                have_colors = true;
            } else if (same_type(c.type, "DeclData") || same_type(c.type, "FVFData")) {
                decls.push_back(&c);
                continue;
            } else if (same_type(c.type, "SkinWeights")) {
                bone(c, m);
            } else {
                continue;
            }
            let_go(c);
        }
        for (const Node* d : decls) {
            if (same_type(d->type, "DeclData")) decl_data(*d, m);
            else fvf_data(*d, m);
            let_go(*d);
        }
        // Faces no material reaches get one of their own.
        uint32_t fallback = NONE;
        for (uint32_t& fm : m.face_material) {
            if (fm != NONE) continue;
            if (fallback == NONE) {
                tidy::Material d;
                d.name = "Default";
                fallback = uint32_t(m.materials.size());
                m.materials.push_back(d);
            }
            fm = fallback;
        }
        return m;
    }

    void material_list(const Node& l, size_t nf, const LeftOut& left_out, Mesh& m) {
        const size_t nmat = count_at(l, 0, 0, "material", "materials");
        const size_t nidx = count_at(l, 1, 1, "face index", "face indices");
        for (const Node& c : l.children) {
            if (m.materials.size() >= nmat) break;
            const Node* source = nullptr;
            if (c.is_reference()) {
                source = find_named(c.name, "Material");
                if (!source) {
                    warn("material reference '" + shorten(c.name) + "' names no material; the default is used");
                    tidy::Material d;
                    d.name = "Default";
                    m.materials.push_back(d);
                    continue;
                }
            } else if (same_type(c.type, "Material")) {
                source = &c;
            } else {
                continue;
            }
            m.materials.push_back(tidy::read_material(*source, tokens_, [this](const std::string& w) { warn(w); }));
        }
        bool unserved = false;
        size_t d = 0;  // left-out faces passed
        for (size_t f = 0; f < nf; ++f) {
            const size_t i = tidy::face_material_index(l, f, nidx, tokens_);
            if (d < left_out.size() && left_out[d].first == f) {
                ++d;
                continue;
            }
            if (i < m.materials.size()) m.face_material[f - d] = uint32_t(i);
            else unserved = true;
        }
        if (unserved) warn("faces whose material index names no material got the default material");
    }

    // False, with a warning, when they do not fit the faces: the normals are
    // then worked out.
    bool normals(const Node& c, size_t nf, const LeftOut& left_out, Mesh& m) {
        const size_t nn = count_at(c, 0, 3, "normal", "normals");
        size_t at = 1 + 3 * nn;
        const size_t nfn = count_at(c, at, 1, "face", "faces");
        ++at;
        auto refuse = [&](const std::string& why) {
            warn(label(c) + " " + why + "; normals are worked out instead");
            return false;
        };
        if (nfn != nf) return refuse("has " + std::to_string(nfn) + " faces for " + std::to_string(nf));
        std::vector<uint32_t> corner_normal(m.corners.size());
        size_t d = 0;  // left-out faces passed
        for (size_t f = 0; f < nf; ++f) {
            const bool kept = !(d < left_out.size() && left_out[d].first == f);
            const size_t first = kept ? m.face_start[f - d] : 0;
            const size_t corners = kept ? m.face_start[f - d + 1] - first : left_out[d].second;
            if (at >= c.nums.size() || !c.nums.whole(at) || c.nums.count(at) != corners ||
                c.nums.count(at) > c.nums.size() - at - 1)
                return refuse("face " + std::to_string(f) + " differs from the mesh's");
            for (size_t k = 0; k < corners; ++k) {
                const size_t i = at + 1 + k;
                if (!c.nums.whole(i) || c.nums.count(i) >= nn)
                    return refuse("face " + std::to_string(f) + " names a normal it does not hold");
                if (kept) corner_normal[first + k] = c.nums.count(i);
            }
            if (!kept) ++d;
            at += 1 + corners;
        }
        m.normals.resize(nn);
        take_floats(c, 1, nn, m.normals);
        m.corner_normal = std::move(corner_normal);
        return true;
    }

    void texcoords(const Node& c, Mesh& m) {
        const size_t nv = m.positions.size();
        const size_t count = count_at(c, 0, 2, "texture coordinate", "texture coordinates");
        if (count != nv)
            warn("a MeshTextureCoords count differs from its vertex count; missing pairs are 0,0");
        std::vector<std::array<float, 2>> set(nv, {0, 0});
        take_floats(c, 1, std::min(count, nv), set);
        m.uv_sets.push_back(std::move(set));
    }

    void colors(const Node& c, Mesh& m) {
        const size_t nv = m.positions.size();
        const size_t count = count_at(c, 0, 5, "vertex colour", "vertex colours");
        m.colors.assign(nv, {1, 1, 1, 1});
        for (size_t i = 0; i < count; ++i) {
            const size_t index_at = 1 + 5 * i;
            if (!c.nums.whole(index_at) || c.nums.count(index_at) >= nv) {
                warn("a vertex colour for a vertex the mesh does not have was passed over");
                continue;
            }
            auto& v = m.colors[c.nums.count(index_at)];
            for (int k = 0; k < 4; ++k) v[k] = finite(c.nums.value(2 + 5 * i + k));
        }
    }

    // Per-vertex values packed as DWORDs, from a vertex declaration or an
    // FVF code: what the mesh has not already got from its own objects.
    struct Element {
        enum Kind { NORMAL, TEXCOORD, COLOR } kind;
        uint32_t index;   // usage index: which UV set
        size_t offset;    // in DWORDs within the vertex
    };
    void packed_vertices(const Node& d, size_t at, size_t stride, const std::vector<Element>& elements,
                         Mesh& m) {
        const size_t nv = m.positions.size();
        const size_t nd = count_at(d, at, 1, "DWORD", "DWORDs");
        if (stride == 0 || nd != stride * nv) {
            warn(label(d) + " does not hold a whole vertex for each vertex; it is passed over");
            return;
        }
        auto dword = [&](size_t v, size_t k) {
            const size_t i = at + 1 + v * stride + k;
            return d.nums.whole(i) ? d.nums.count(i) : 0u;
        };
        auto as_float = [&](uint32_t bits) {
            float f;
            std::memcpy(&f, &bits, 4);
            return finite(f);
        };
        const size_t first_uv_sets = m.uv_sets.size();
        for (const Element& e : elements) {
            if (e.kind == Element::NORMAL && m.corner_normal.empty()) {
                m.normals.resize(nv);
                for (size_t v = 0; v < nv; ++v)
                    for (size_t k = 0; k < 3; ++k) m.normals[v][k] = as_float(dword(v, e.offset + k));
                m.corner_normal = m.corners;  // a normal a vertex
            } else if (e.kind == Element::TEXCOORD && e.index >= first_uv_sets && e.index < 8) {
                if (m.uv_sets.size() <= e.index) m.uv_sets.resize(e.index + 1, std::vector<std::array<float, 2>>(nv, {0, 0}));
                for (size_t v = 0; v < nv; ++v)
                    m.uv_sets[e.index][v] = {as_float(dword(v, e.offset)), as_float(dword(v, e.offset + 1))};
            } else if (e.kind == Element::COLOR && m.colors.empty()) {
                m.colors.resize(nv);
                for (size_t v = 0; v < nv; ++v) {
                    uint32_t argb = dword(v, e.offset);
                    m.colors[v] = {float((argb >> 16) & 0xff) / 255.0f, float((argb >> 8) & 0xff) / 255.0f,
                                   float(argb & 0xff) / 255.0f, float((argb >> 24) & 0xff) / 255.0f};
                }
            }
        }
    }

    // Elements of (type, method, usage, usage index), then the DWORDs.
    void decl_data(const Node& d, Mesh& m) {
        enum { FLOAT2 = 1, FLOAT3 = 2, D3DCOLOR = 4, NORMAL = 3, TEXCOORD = 5, COLOR = 10 };
        static const uint8_t dwords_of_type[] = {1, 2, 3, 4, 1, 1, 1, 2, 1, 1, 2, 1, 2, 1, 1, 1, 2};
        const size_t ne = count_at(d, 0, 4, "declaration element", "declaration elements");
        size_t stride = 0;
        std::vector<Element> elements;
        for (size_t e = 0; e < ne; ++e) {
            auto word = [&](size_t k) { return d.nums.whole(k) ? d.nums.count(k) : NONE; };
            const uint32_t type = word(1 + 4 * e), usage = word(3 + 4 * e), index = word(4 + 4 * e);
            if (type >= sizeof dwords_of_type) {
                warn(label(d) + " has an element of an unknown type; it is passed over");
                return;
            }
            if (usage == NORMAL && type == FLOAT3 && index == 0) elements.push_back({Element::NORMAL, 0, stride});
            if (usage == TEXCOORD && type == FLOAT2) elements.push_back({Element::TEXCOORD, index, stride});
            if (usage == COLOR && type == D3DCOLOR && index == 0) elements.push_back({Element::COLOR, 0, stride});
            stride += dwords_of_type[type];
        }
        packed_vertices(d, 1 + 4 * ne, stride, elements, m);
    }

    // An FVF code, then the DWORDs; the positions are the mesh's own, so
    // the vertices are taken with them or without.
    void fvf_data(const Node& d, Mesh& m) {
        if (d.nums.size() < 1 || !d.nums.whole(0)) return;
        const uint32_t fvf = d.nums.count(0);
        size_t position = 0;
        switch (fvf & 0x400E) {
        case 0x002: position = 3; break;
        case 0x004: case 0x006: case 0x4002: position = 4; break;
        case 0x008: position = 5; break;
        case 0x00A: position = 6; break;
        case 0x00C: position = 7; break;
        case 0x00E: position = 8; break;
        default: break;
        }
        std::vector<Element> elements;
        size_t stride = position;
        if (fvf & 0x010) {
            elements.push_back({Element::NORMAL, 0, stride});
            stride += 3;
        }
        if (fvf & 0x020) stride += 1;  // point size
        if (fvf & 0x040) {
            elements.push_back({Element::COLOR, 0, stride});
            stride += 1;
        }
        if (fvf & 0x080) stride += 1;  // specular colour
        const uint32_t sets = (fvf >> 8) & 0xF;
        for (uint32_t s = 0; s < sets && s < 8; ++s) {
            static const size_t size_of_format[] = {2, 3, 4, 1};
            const size_t size = size_of_format[(fvf >> (16 + 2 * s)) & 3];
            if (size == 2) elements.push_back({Element::TEXCOORD, s, stride});
            stride += size;
        }
        const size_t nv = m.positions.size();
        if (d.nums.size() >= 2 && d.nums.whole(1) && position && d.nums.count(1) != stride * nv &&
            d.nums.count(1) == (stride - position) * nv) {
            for (Element& e : elements) e.offset -= position;
            stride -= position;
        }
        packed_vertices(d, 1, stride, elements, m);
    }

    void bone(const Node& c, Mesh& m) {
        if (c.strs.empty()) {
            warn("SkinWeights without a frame name passed over");
            return;
        }
        const size_t n = count_at(c, 0, 2, "weight", "weights");
        if (c.nums.size() < 1 + 2 * n + 16)
            throw TidyError(where(c) + ": " + label(c) + " ends before its offset matrix");
        Bone b;
        b.frame = c.strs.front();
        bool outside = false;
        for (size_t i = 0; i < n; ++i) {
            if (!c.nums.whole(1 + i) || c.nums.count(1 + i) >= m.positions.size()) {
                outside = true;
                continue;
            }
            b.vertices.push_back(c.nums.count(1 + i));
            b.weights.push_back(finite(c.nums.value(1 + n + i)));
        }
        if (outside) warn("skin weights for vertices the mesh does not have were passed over");
        for (size_t k = 0; k < 16; ++k) b.offset[k] = finite(c.nums.value(1 + 2 * n + k));
        m.bones.push_back(std::move(b));
    }

    void animation_set(const Node& n) {
        Animation a;
        a.name = n.name;
        for (const Node& c : n.children)
            if (same_type(c.type, "Animation")) animation(c, a);
        scene_.animations.push_back(std::move(a));
    }

    void animation(const Node& n, Animation& set) {
        Channel ch;
        for (const Node& c : n.children) {
            if (c.is_reference()) {
                if (ch.target.empty()) ch.target = c.name;
            } else if (same_type(c.type, "Frame")) {
                if (ch.target.empty()) ch.target = c.name;
            } else if (same_type(c.type, "AnimationKey")) {
                key(c, ch);
            } else if (same_type(c.type, "AnimationOptions")) {
                if (c.nums.size() >= 2) {
                    set.has_options = true;
                    set.closed = c.nums.value(0) == 0;
                    set.spline = c.nums.value(1) == 0;
                }
            }
        }
        if (ch.target.empty()) {
            warn("an Animation that names no frame was passed over");
            return;
        }
        set.channels.push_back(std::move(ch));
    }

    void key(const Node& k, Channel& ch) {
        const size_t type = k.nums.size() >= 1 && k.nums.whole(0) ? k.nums.count(0) : SIZE_MAX;
        const size_t want = type == 0 ? 4 : type == 1 || type == 2 ? 3 : type == 4 ? 16 : 0;
        if (want == 0) {
            warn(label(k) + " of an unknown type passed over");
            return;
        }
        const size_t nkeys = count_at(k, 1, 2, "key", "keys");
        size_t at = 2;
        bool bad = false;
        for (size_t i = 0; i < nkeys; ++i) {
            if (at + 1 >= k.nums.size())
                throw TidyError(where(k) + ": " + label(k) + " ends in key " + std::to_string(i));
            const double time = k.nums.value(at);
            if (!k.nums.whole(at + 1) || k.nums.count(at + 1) > k.nums.size() - at - 2)
                throw TidyError(where(k) + ": " + label(k) + " key " + std::to_string(i) +
                                " announces more values than it holds");
            const size_t nvalues = k.nums.count(at + 1);
            const size_t v = at + 2;
            at = v + nvalues;
            if (nvalues != want || !std::isfinite(time)) {
                bad = true;
                continue;
            }
            auto value = [&](size_t j) { return double(finite(k.nums.value(v + j))); };
            if (type == 0) ch.rotation.push_back({time, {value(0), value(1), value(2), value(3)}});
            else if (type == 1) ch.scale.push_back({time, {value(0), value(1), value(2)}});
            else if (type == 2) ch.position.push_back({time, {value(0), value(1), value(2)}});
            else {
                KeyMatrix km{time, {}};
                for (size_t j = 0; j < 16; ++j) km.m[j] = value(j);
                ch.matrix.push_back(km);
            }
        }
        if (bad) warn("animation keys of the wrong size for their type were passed over");
    }

    // Stable names for unnamed frames: by their place in the file, clear of
    // every name the file gives.
    void name_unnamed() {
        std::unordered_set<std::string> taken;
        for (const scene::Node& n : scene_.nodes)
            if (n.named) taken.insert(n.name);
        size_t k = 0;
        for (scene::Node& n : scene_.nodes) {
            if (n.named) continue;
            std::string name;
            do name = "frame" + std::to_string(++k);
            while (taken.count(name));
            taken.insert(name);
            n.name = name;
        }
    }

    // Bones and channels name frames: the first node of that name.
    void resolve() {
        std::unordered_map<std::string, uint32_t> node_of;
        for (uint32_t i = 0; i < scene_.nodes.size(); ++i)
            if (scene_.nodes[i].named) node_of.emplace(scene_.nodes[i].name, i);
        for (Mesh& m : scene_.meshes) {
            std::vector<Bone> kept;
            for (Bone& b : m.bones) {
                auto it = node_of.find(b.frame);
                if (it == node_of.end()) {
                    warn("skin weights of '" + shorten(b.frame) + "', which names no frame, were passed over");
                    continue;
                }
                b.node = it->second;
                kept.push_back(std::move(b));
            }
            m.bones = std::move(kept);
        }
        for (Animation& a : scene_.animations) {
            std::vector<Channel> kept;
            for (Channel& c : a.channels) {
                auto it = node_of.find(c.target);
                if (it == node_of.end()) {
                    warn("the animation of '" + shorten(c.target) + "', which names no frame, was passed over");
                    continue;
                }
                c.node = it->second;
                kept.push_back(std::move(c));
            }
            a.channels = std::move(kept);
        }
    }

    const tidy::TokenSource& tokens_;
    Scene& scene_;
    tidy::NamedObjects named_;
    std::unordered_set<const Node*> instanced_;
    std::unordered_map<const Node*, uint32_t> mesh_of_;
    std::vector<const Node*> loose_;
};

// As the object's reading repairs it: every material the scene's faces use
// at alpha 0 would hide it all.
void opaque_when_all_transparent(Scene& scene) {
    std::vector<tidy::Material*> used;
    for (Mesh& m : scene.meshes) {
        std::vector<bool> of_faces(m.materials.size(), false);
        for (uint32_t f : m.face_material)
            if (f < of_faces.size()) of_faces[f] = true;
        for (size_t i = 0; i < m.materials.size(); i++)
            if (of_faces[i]) used.push_back(&m.materials[i]);
    }
    std::string warning = tidy::opaque_when_all_transparent(used);
    if (!warning.empty()) scene.warnings.push_back(warning);
}

// As the object's reading repairs them: colours of (0, 0, 0, 0) on every
// vertex would write a mesh black and invisible, so the mesh has none.
void no_colors_when_all_zero(Scene& scene) {
    size_t sets = 0, cleared = 0;
    for (Mesh& m : scene.meshes) {
        if (m.colors.empty()) continue;
        sets++;
        if (!tidy::colors_all_zero(m.colors.size(), [&](size_t i) { return m.colors[i]; })) continue;
        m.colors.clear();
        cleared++;
    }
    std::string warning = tidy::colors_all_zero_warning(cleared, sets);
    if (!warning.empty()) scene.warnings.push_back(warning);
}

template <typename Read>
bool read_with(Scene* out, std::string* error, Read read) {
    *out = Scene{};
    try {
        read([&](std::vector<Node>& top, const tidy::TokenSource& tokens, tidy::KeptBudget*) {
            Reader reader(top, tokens, *out);
        });
        if (out->meshes.empty()) throw TidyError("the file holds no Mesh");
        opaque_when_all_transparent(*out);
        no_colors_when_all_zero(*out);
        return true;
    } catch (const TidyError& e) {
        if (error) *error = e.what();
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
    }
    *out = Scene{};
    return false;
}

}  // namespace

bool read_scene(const std::filesystem::path& path, Scene* out, std::string* error,
                const TidyOptions& options) {
    if (!read_with(out, error, [&](const tidy::ObjectsUse& use) {
            tidy::read_objects(path, tidy::Keep::Scene, options.compressed_memory, &out->input_form, use);
        }))
        return false;
    TidyOptions o = options;
    if (o.x_folder.empty()) {
        std::error_code ec;
        o.x_folder = std::filesystem::absolute(path, ec).parent_path();
    }
    TidyReport report;
    // Every mesh's materials in one pass: the folders are listed once for the
    // file, not once a mesh and again a texture (a corpus batch in 79 ms, not
    // 92, with the input's first block no bigger than the file; 2026-12-31).
    std::vector<tidy::Material*> all;
    for (Mesh& m : out->meshes)
        for (tidy::Material& t : m.materials) all.push_back(&t);
    std::vector<std::string> files;
    tidy::repair_texture_names(all, o, report, &files);
    size_t at = 0;
    for (Mesh& m : out->meshes) {
        m.texture_files.assign(files.begin() + long(at), files.begin() + long(at + m.materials.size()));
        at += m.materials.size();
    }
    for (const std::string& r : report.textures_renamed)
        if (std::find(out->textures_renamed.begin(), out->textures_renamed.end(), r) ==
            out->textures_renamed.end())
            out->textures_renamed.push_back(r);
    return true;
}

bool read_scene_bytes(std::string_view bytes, Scene* out, std::string* error) {
    if (!read_with(out, error, [&](const tidy::ObjectsUse& use) {
            tidy::read_objects(bytes, tidy::Keep::Scene, TidyOptions().compressed_memory, &out->input_form, use);
        }))
        return false;
    for (Mesh& m : out->meshes) m.texture_files.assign(m.materials.size(), "");
    return true;
}

}  // namespace scene
