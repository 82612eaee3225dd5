#include "tidy/meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "model/text_limits.h"

namespace tidy {

namespace {

// Within a line of the module's material body; leave room for the quotes,
// the separator and indentation.
constexpr size_t MAX_TEXTURE_NAME = (MATERIAL_READ_SIZE - 1) - 16;
constexpr uint32_t NO_MATERIAL = UINT32_MAX;

// Room for n more without giving up the doubling that keeps appends cheap.
template <typename T>
void make_room(std::vector<T>& v, size_t n) {
    if (v.capacity() - v.size() < n) v.reserve(std::max(v.size() + n, 2 * v.capacity()));
}

// What makes two materials the same one.
std::string material_key(const Material& m) {
    std::string k = m.name;
    k.push_back('\0');
    k += m.texture;
    k.push_back('\0');
    const float* parts[] = {m.face, &m.power, m.specular, m.emissive};
    const size_t sizes[] = {4, 1, 3, 3};
    for (int i = 0; i < 4; ++i) k.append(reinterpret_cast<const char*>(parts[i]), sizes[i] * 4);
    return k;
}

const char* dropped_label(const std::string& type) {
    if (same_type(type, "MeshNormals")) return "normals";
    if (same_type(type, "SkinWeights") || same_type(type, "XSkinMeshHeader")) return "skin weights";
    if (same_type(type, "AnimationSet") || same_type(type, "Animation") ||
        same_type(type, "AnimTicksPerSecond") || same_type(type, "AnimationKey"))
        return "animation";
    return nullptr;
}

}  // namespace

NamedObjects::NamedObjects(const std::vector<Node>& top) {
    for (const Node& n : top) index(n);
}

void NamedObjects::index(const Node& n) {
    if (!n.is_reference() && !n.name.empty()) named_[n.name].push_back(&n);
    for (const Node& c : n.children) index(c);
}

const Node* NamedObjects::find(const std::string& name, const char* type) const {
    auto it = named_.find(name);
    if (it == named_.end()) return nullptr;
    for (const Node* n : it->second)
        if (same_type(n->type, type)) return n;
    return nullptr;
}

std::unordered_set<const Node*> NamedObjects::instanced_meshes(const std::vector<Node>& top) const {
    std::unordered_set<const Node*> out;
    std::function<void(const Node&)> visit = [&](const Node& n) {
        if (!same_type(n.type, "Frame")) return;
        for (const Node& c : n.children) {
            if (c.is_reference()) {
                if (const Node* m = find(c.name, "Mesh")) out.insert(m);
            } else {
                visit(c);
            }
        }
    };
    for (const Node& n : top) visit(n);
    return out;
}

Matrix identity() {
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    return r;
}

bool mirrors(const Matrix& m) {
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
               m[2] * (m[4] * m[9] - m[5] * m[8]) <
           0;
}

size_t check_faces(const Node& n, size_t at, size_t nf, size_t nv, const TokenSource& tokens) {
    auto label = [&] { return tidy::label(n); };
    for (size_t f = 0; f < nf; ++f) {
        if (at >= n.nums.size())
            throw TidyError(tokens.place(n.where) + ": " + label() + " ends in face " + std::to_string(f));
        if (!n.nums.whole(at) || n.nums.count(at) > n.nums.size() - at - 1)
            throw TidyError(tokens.place(n.where) + ": " + label() + " face " + std::to_string(f) +
                            " announces more corners than the mesh holds");
        size_t cc = n.nums.count(at);
        for (size_t k = at + 1; k < at + 1 + cc; ++k) {
            if (!n.nums.whole(k) || n.nums.count(k) >= nv)
                throw TidyError(tokens.place(n.where) + ": " + label() + " face " + std::to_string(f) +
                                " names vertex " + std::to_string(n.nums.value(k)) + " of " +
                                std::to_string(nv));
        }
        at += 1 + cc;
    }
    return at;
}

size_t face_material_index(const Node& list, size_t f, size_t nidx, const TokenSource& tokens) {
    if (nidx == 0) return 0;
    // Checked before it is taken: a float such as -1e30 has no size_t.
    const size_t k = 2 + std::min(f, nidx - 1);
    if (!list.nums.whole(k))
        throw TidyError(tokens.place(list.where) + ": material index of face " + std::to_string(f) +
                        " is not an index");
    return list.nums.count(k);
}

size_t checked_count(const Node& n, size_t at, size_t per_item, const char* what, const char* whats,
                     const TokenSource& tokens) {
    auto label = [&] { return tidy::label(n); };
    if (at >= n.nums.size())
        throw TidyError(tokens.place(n.where) + ": " + label() + " ends before its " + what + " count");
    if (!n.nums.whole(at))
        throw TidyError(tokens.place(n.where) + ": " + label() + " has a " + what +
                        " count that is not a count");
    size_t c = n.nums.count(at);
    if (per_item && c > (n.nums.size() - at - 1) / per_item)
        throw TidyError(tokens.place(n.where) + ": " + label() + " announces " + std::to_string(c) +
                        " " + whats + " but holds fewer");
    return c;
}

const std::string& not_finite_word() {
    static const std::string word = "a number that is not finite was written as 0";
    return word;
}

Material read_material(const Node& n, const TokenSource& tokens,
                       const std::function<void(const std::string&)>& warn) {
    if (n.nums.size() < 11)
        throw TidyError(tokens.place(n.where) + ": " + shorten(n.type) +
                        (n.name.empty() ? "" : " '" + shorten(n.name) + "'") + " holds " +
                        std::to_string(n.nums.size()) + " numbers; a material needs 11");
    auto finite = [&](double v) { return finite_float(v, warn); };
    Material m;
    m.name = n.name;
    for (int i = 0; i < 4; ++i) m.face[i] = finite(n.nums.value(i));
    m.power = finite(n.nums.value(4));
    for (int i = 0; i < 3; ++i) m.specular[i] = finite(n.nums.value(5 + i));
    for (int i = 0; i < 3; ++i) m.emissive[i] = finite(n.nums.value(8 + i));
    for (const Node& c : n.children) {
        if (same_type(c.type, "TextureFilename") && !c.strs.empty()) {
            std::string t;
            // Bytes the module's text lines cannot carry: a Ctrl-Z would end its file.
            for (char ch : c.strs.front())
                if (ch != '"' && ch != '\n' && ch != '\r' && ch != '\0' && ch != '\x1a')
                    t.push_back(ch);
            if (t.size() > MAX_TEXTURE_NAME)
                warn("texture name longer than " + std::to_string(MAX_TEXTURE_NAME) +
                     " bytes dropped");
            else
                m.texture = t;
        }
    }
    return m;
}

namespace {

class Collector {
public:
    Collector(const std::vector<Node>& top, const TokenSource& tokens, TidyReport& report,
              KeptBudget* budget)
        : tokens_(tokens), report_(report), budget_(budget), named_(top) {
        const std::unordered_set<const Node*> instanced = named_.instanced_meshes(top);
        Matrix id = identity();
        for (const Node& n : top) {
            if (n.is_reference()) continue;
            if (same_type(n.type, "Mesh") && instanced.count(&n)) continue;
            visit(n, id);
        }
    }

    Model take() { return std::move(model_); }

private:
    std::string where(const Node& n) const { return tokens_.place(n.where); }
    static std::string label(const Node& n) { return tidy::label(n); }

    void drop(const std::string& what) {
        auto& d = report_.dropped;
        if (std::find(d.begin(), d.end(), what) != d.end()) return;
        if (d.size() < 12) d.push_back(what);
        else if (d.back() != "more") d.push_back("more");
    }
    void warn(const std::string& what) {
        if (std::find(report_.warnings.begin(), report_.warnings.end(), what) == report_.warnings.end())
            report_.warnings.push_back(what);
    }

    const Node* find_named(const std::string& name, const char* type) const { return named_.find(name, type); }

    void visit(const Node& n, const Matrix& world) {
        if (same_type(n.type, "Frame")) {
            Matrix local = identity();
            for (const Node& c : n.children)
                if (same_type(c.type, "FrameTransformMatrix")) {
                    if (c.nums.size() < 16)
                        throw TidyError(where(c) + ": FrameTransformMatrix holds " +
                                        std::to_string(c.nums.size()) + " numbers, not 16");
                    for (size_t i = 0; i < 16; ++i) local[i] = c.nums.value(i);
                    break;
                }
            Matrix m = multiply(local, world);
            for (const Node& c : n.children) {
                if (c.is_reference()) {
                    if (const Node* target = find_named(c.name, "Mesh")) mesh(*target, m);
                } else if (!same_type(c.type, "FrameTransformMatrix")) {
                    visit(c, m);
                }
            }
        } else if (same_type(n.type, "Mesh")) {
            mesh(n, world);
        } else if (const char* d = dropped_label(n.type)) {
            drop(d);
        } else if (!same_type(n.type, "Material") && !same_type(n.type, "Header") &&
                   !n.is_reference()) {
            drop(shorten(n.type));
        }
    }

    size_t count_at(const Node& n, size_t at, size_t per_item, const char* what,
                    const char* whats) const {
        return checked_count(n, at, per_item, what, whats, tokens_);
    }

    float finite(double v) {
        return finite_float(v, [this](const std::string& w) { warn(w); });
    }

    void mesh(const Node& n, const Matrix& m) {
        ++report_.meshes;
        const size_t nv = count_at(n, 0, 3, "vertex", "vertices");
        size_t at = 1;
        const size_t base = model_.vertices.size();
        grown(model_.vertices, nv);
        // Through the identity every point comes out as it went in, cleaned.
        const bool moved = m != identity();
        for (size_t i = 0; i < nv && !moved; ++i, at += 3)
            model_.vertices.push_back({finite(n.nums.value(at)), finite(n.nums.value(at + 1)),
                                       finite(n.nums.value(at + 2)), 0, 0, 1, 1, 1, 1});
        for (size_t i = 0; i < nv && moved; ++i, at += 3) {
            // Cleaned first: one NaN would spread to all three through the matrix.
            double x = finite(n.nums.value(at)), y = finite(n.nums.value(at + 1)),
                   z = finite(n.nums.value(at + 2));
            double tx = x * m[0] + y * m[4] + z * m[8] + m[12];
            double ty = x * m[1] + y * m[5] + z * m[9] + m[13];
            double tz = x * m[2] + y * m[6] + z * m[10] + m[14];
            double w = x * m[3] + y * m[7] + z * m[11] + m[15];
            if (w != 1 && w != 0) {
                tx /= w;
                ty /= w;
                tz /= w;
            }
            model_.vertices.push_back({finite(tx), finite(ty), finite(tz), 0, 0, 1, 1, 1, 1});
        }
        const size_t nf = count_at(n, at, 1, "face", "faces");
        ++at;
        // Checked here, taken below once the material lists are read.
        const size_t faces_at = at;
        at = check_faces(n, at, nf, nv, tokens_);

        std::vector<uint32_t> face_material(nf, NO_MATERIAL);
        bool have_list = false, have_uv = false, have_color = false;
        const Node* decl = nullptr;
        for (const Node& c : n.children) {
            if (c.is_reference()) continue;
            if (same_type(c.type, "MeshMaterialList")) {
                if (!have_list) material_list(c, nf, face_material);
                have_list = true;
            } else if (same_type(c.type, "MeshTextureCoords")) {
                texcoords(c, base, nv);
                have_uv = true;
            } else if (same_type(c.type, "MeshVertexColors")) {
                colors(c, base, nv);
                have_color = true;
            } else if (same_type(c.type, "DeclData")) {
                if (!decl) decl = &c;
            } else if (const char* d = dropped_label(c.type)) {
                drop(d);
            } else if (!same_type(c.type, "VertexDuplicationIndices")) {
                drop(shorten(c.type));
            }
        }
        if (decl && !decl_data(*decl, base, nv, !have_uv, !have_color)) drop("DeclData");

        // Reversed corners keep each face winding the way it did before the bake.
        const bool mirrored = mirrors(m);
        grown(model_.faces, nf);
        at = faces_at;
        for (size_t f = 0; f < nf; ++f) {
            const size_t count = n.nums.count(at), first = at + 1;
            at = first + count;
            auto corner = [&](size_t k) { return uint32_t(base + n.nums.count(first + k)); };
            if (count < 3) {
                ++report_.faces_dropped;
                continue;
            }
            const uint32_t mat = face_material[f] == NO_MATERIAL ? default_material() : face_material[f];
            if (count <= 4) {
                Face out{uint32_t(count), {corner(0), corner(1), corner(2), count == 4 ? corner(3) : 0}, mat};
                if (mirrored) std::reverse(out.c, out.c + count);
                model_.faces.push_back(out);
                continue;
            }
            ++report_.faces_split;
            grown(model_.faces, count - 2);
            for (size_t k = 1; k + 1 < count; ++k)
                model_.faces.push_back(mirrored ? Face{3, {corner(k + 1), corner(k), corner(0), 0}, mat}
                                                : Face{3, {corner(0), corner(k), corner(k + 1), 0}, mat});
        }
    }

    void material_list(const Node& l, size_t nf, std::vector<uint32_t>& face_material) {
        const size_t nmat = count_at(l, 0, 0, "material", "materials");
        const size_t nidx = count_at(l, 1, 1, "face index", "face indices");
        std::vector<uint32_t> entries;
        for (const Node& c : l.children) {
            if (c.is_reference()) {
                if (const Node* target = find_named(c.name, "Material")) {
                    entries.push_back(material(*target));
                } else {
                    warn("material reference '" + shorten(c.name) + "' names no material; the default is used");
                    entries.push_back(default_material());
                }
            } else if (same_type(c.type, "Material")) {
                entries.push_back(material(c, entries.size()));
            }
        }
        if (entries.size() > nmat) entries.resize(nmat);
        if (nidx < nf) ++report_.lists_padded;
        bool unserved = false;
        for (size_t f = 0; f < nf; ++f) {
            size_t i = face_material_index(l, f, nidx, tokens_);
            if (i < entries.size()) {
                face_material[f] = entries[i];
            } else {
                unserved = true;
            }
        }
        if (unserved) warn("faces whose material index names no material got the default material");
    }

    uint32_t add_material(const Material& m, const Node* source) {
        std::string k = material_key(m);
        auto it = by_key_.find(k);
        if (it != by_key_.end()) {
            if (source && !sources_.count(source)) {
                sources_.insert(source);
                ++report_.materials_merged;
            }
            return it->second;
        }
        if (source) sources_.insert(source);
        if (model_.materials.size() >= NO_MATERIAL) throw TidyError("the file holds too many materials");
        const uint32_t index = uint32_t(model_.materials.size());
        model_.materials.push_back(m);
        by_key_.emplace(std::move(k), index);
        return index;
    }

    uint32_t default_material() {
        if (default_ == NO_MATERIAL) {
            Material m;
            m.name = "Default";
            default_ = add_material(m, nullptr);
        }
        report_.default_material = true;
        return default_;
    }

    uint32_t material(const Node& n, size_t list_position = SIZE_MAX) {
        auto cached = material_of_.find(&n);
        if (cached != material_of_.end()) return cached->second;
        Material m = read_material(n, tokens_, [this](const std::string& w) { warn(w); });
        m.list_position = list_position;
        uint32_t idx = add_material(m, &n);
        material_of_.emplace(&n, idx);
        return idx;
    }

    void texcoords(const Node& c, size_t base, size_t nv) {
        size_t count = count_at(c, 0, 2, "texture coordinate", "texture coordinates");
        if (count != nv)
            warn("a MeshTextureCoords count differs from its vertex count; missing pairs are 0,0");
        size_t use = std::min(count, nv);
        for (size_t i = 0; i < use; ++i) {
            model_.vertices[base + i].u = finite(c.nums.value(1 + 2 * i));
            model_.vertices[base + i].v = finite(c.nums.value(2 + 2 * i));
        }
        model_.any_uv = true;
    }

    // Vertex declarations some writers use in place of MeshTextureCoords and
    // MeshVertexColors: elements of (type, method, usage, usage index), then
    // the vertices packed as DWORDs. Returns whether anything was taken.
    bool decl_data(const Node& d, size_t base, size_t nv, bool want_uv, bool want_color) {
        enum { FLOAT2 = 1, D3DCOLOR = 4, TEXCOORD = 5, COLOR = 10 };
        static const uint8_t dwords_of_type[] = {1, 2, 3, 4, 1, 1, 1, 2, 1, 1, 2, 1, 2, 1, 1, 1, 2};
        const size_t ne = count_at(d, 0, 4, "declaration element", "declaration elements");
        size_t stride = 0, uv_at = SIZE_MAX, color_at = SIZE_MAX;
        for (size_t e = 0; e < ne; ++e) {
            const size_t type_at = 1 + 4 * e, usage_at = 3 + 4 * e, index_at = 4 + 4 * e;
            if (!d.nums.whole(type_at) || d.nums.count(type_at) >= sizeof dwords_of_type) return false;
            const uint32_t type = d.nums.count(type_at);
            auto is = [&](size_t k, uint32_t v) { return d.nums.whole(k) && d.nums.count(k) == v; };
            const bool first = is(index_at, 0);
            if (is(usage_at, TEXCOORD) && first && type == FLOAT2 && uv_at == SIZE_MAX) uv_at = stride;
            if (is(usage_at, COLOR) && first && type == D3DCOLOR && color_at == SIZE_MAX) color_at = stride;
            stride += dwords_of_type[type];
        }
        const size_t at = 1 + 4 * ne;
        const size_t nd = count_at(d, at, 1, "declaration DWORD", "declaration DWORDs");
        if (stride == 0 || nd != stride * nv) return false;
        auto dword = [&](size_t v, size_t k) {
            const size_t i = at + 1 + v * stride + k;
            return d.nums.whole(i) ? d.nums.count(i) : 0u;
        };
        auto as_float = [](uint32_t bits) {
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        };
        bool took = false;
        if (want_uv && uv_at != SIZE_MAX) {
            for (size_t v = 0; v < nv; ++v) {
                model_.vertices[base + v].u = finite(as_float(dword(v, uv_at)));
                model_.vertices[base + v].v = finite(as_float(dword(v, uv_at + 1)));
            }
            model_.any_uv = took = true;
        }
        if (want_color && color_at != SIZE_MAX) {
            for (size_t v = 0; v < nv; ++v) {
                uint32_t argb = dword(v, color_at);
                Vertex& x = model_.vertices[base + v];
                x.a = float((argb >> 24) & 0xff) / 255.0f;
                x.r = float((argb >> 16) & 0xff) / 255.0f;
                x.g = float((argb >> 8) & 0xff) / 255.0f;
                x.b = float(argb & 0xff) / 255.0f;
            }
            model_.any_color = took = true;
            model_.color_sets.push_back({base, nv});
        }
        return took;
    }

    void colors(const Node& c, size_t base, size_t nv) {
        size_t count = count_at(c, 0, 5, "vertex colour", "vertex colours");
        for (size_t i = 0; i < count; ++i) {
            const size_t index_at = 1 + 5 * i;
            if (!c.nums.whole(index_at) || c.nums.count(index_at) >= nv) {
                warn("a vertex colour for a vertex the mesh does not have was passed over");
                continue;
            }
            Vertex& v = model_.vertices[base + c.nums.count(index_at)];
            v.r = finite(c.nums.value(2 + 5 * i));
            v.g = finite(c.nums.value(3 + 5 * i));
            v.b = finite(c.nums.value(4 + 5 * i));
            v.a = finite(c.nums.value(5 + 5 * i));
        }
        model_.any_color = true;
        model_.color_sets.push_back({base, nv});
    }

    // Room for n more, what it takes out of the budget taken first.
    template <typename T>
    void grown(std::vector<T>& v, size_t n) {
        const size_t before = v.capacity();
        if (budget_ && before - v.size() < n)
            budget_->take(uint64_t(std::max(v.size() + n, 2 * before) - before) * sizeof(T));
        make_room(v, n);
    }

    const TokenSource& tokens_;
    Model model_;
    TidyReport& report_;
    KeptBudget* budget_;
    NamedObjects named_;
    std::unordered_map<std::string, uint32_t> by_key_;
    std::unordered_map<const Node*, uint32_t> material_of_;
    std::unordered_set<const Node*> sources_;
    uint32_t default_ = NO_MATERIAL;
};

}  // namespace

Model merge_meshes(const std::vector<Node>& top, const TokenSource& tokens, TidyReport& report,
                   KeptBudget* budget) {
    return Collector(top, tokens, report, budget).take();
}

}  // namespace tidy
