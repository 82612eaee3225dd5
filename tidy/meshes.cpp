#include "tidy/meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace tidy {

namespace {

// The module's material-body lines hold 286 characters; leave room for the
// quotes, the separator and indentation.
constexpr size_t MAX_TEXTURE_NAME = 270;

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

using Matrix = std::array<double, 16>;

Matrix identity() {
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

// Row vectors: a point is transformed by a first, then by b.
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

bool same_type(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const char* dropped_label(const std::string& type) {
    if (same_type(type, "MeshNormals")) return "normals";
    if (same_type(type, "SkinWeights") || same_type(type, "XSkinMeshHeader")) return "skin weights";
    if (same_type(type, "AnimationSet") || same_type(type, "Animation") ||
        same_type(type, "AnimTicksPerSecond") || same_type(type, "AnimationKey"))
        return "animation";
    return nullptr;
}

class Collector {
public:
    Collector(const std::vector<Node>& top, const TokenSource& tokens, TidyReport& report)
        : tokens_(tokens), report_(report) {
        for (const Node& n : top) index_names(n);
        std::unordered_set<const Node*> instanced;
        for (const Node& n : top) find_instanced(n, instanced);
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
    std::string label(const Node& n) const {
        return shorten(n.type) + (n.name.empty() ? "" : " '" + shorten(n.name) + "'");
    }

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

    void index_names(const Node& n) {
        if (!n.is_reference() && !n.name.empty()) named_[n.name].push_back(&n);
        for (const Node& c : n.children) index_names(c);
    }

    // Frames and meshes often share their materials' names: a reference
    // means the first object of the kind wanted.
    const Node* find_named(const std::string& name, const char* type) const {
        auto it = named_.find(name);
        if (it == named_.end()) return nullptr;
        for (const Node* n : it->second)
            if (same_type(n->type, type)) return n;
        return nullptr;
    }

    void find_instanced(const Node& n, std::unordered_set<const Node*>& out) {
        if (!same_type(n.type, "Frame")) return;
        for (const Node& c : n.children) {
            if (c.is_reference()) {
                if (const Node* m = find_named(c.name, "Mesh")) out.insert(m);
            } else {
                find_instanced(c, out);
            }
        }
    }

    void visit(const Node& n, const Matrix& world) {
        if (same_type(n.type, "Frame")) {
            Matrix local = identity();
            for (const Node& c : n.children)
                if (same_type(c.type, "FrameTransformMatrix")) {
                    if (c.nums.size() < 16)
                        throw TidyError(where(c) + ": FrameTransformMatrix holds " +
                                        std::to_string(c.nums.size()) + " numbers, not 16");
                    std::copy(c.nums.begin(), c.nums.begin() + 16, local.begin());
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

    static bool whole(double v) { return v >= 0 && v <= 4294967295.0 && v == std::floor(v); }

    size_t count_at(const Node& n, size_t at, size_t per_item, const char* what,
                    const char* whats) const {
        if (at >= n.nums.size())
            throw TidyError(where(n) + ": " + label(n) + " ends before its " + what + " count");
        double v = n.nums[at];
        if (!whole(v))
            throw TidyError(where(n) + ": " + label(n) + " has a " + what + " count that is not a count");
        size_t c = size_t(v);
        if (per_item && c > (n.nums.size() - at - 1) / per_item)
            throw TidyError(where(n) + ": " + label(n) + " announces " + std::to_string(c) + " " +
                            whats + " but holds fewer");
        return c;
    }

    float finite(double v) {
        float f = float(v);
        if (!std::isfinite(f)) {
            warn("a number that is not finite was written as 0");
            return 0;
        }
        return f == 0 ? 0.0f : f;  // no negative zero
    }

    void mesh(const Node& n, const Matrix& m) {
        ++report_.meshes;
        const size_t nv = count_at(n, 0, 3, "vertex", "vertices");
        size_t at = 1;
        const size_t base = model_.vertices.size();
        for (size_t i = 0; i < nv; ++i, at += 3) {
            // Cleaned first: one NaN would spread to all three through the matrix.
            double x = finite(n.nums[at]), y = finite(n.nums[at + 1]), z = finite(n.nums[at + 2]);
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
        struct RawFace {
            size_t first, count;
        };
        std::vector<RawFace> raw;
        raw.reserve(nf);
        for (size_t f = 0; f < nf; ++f) {
            if (at >= n.nums.size())
                throw TidyError(where(n) + ": " + label(n) + " ends in face " + std::to_string(f));
            double cv = n.nums[at];
            if (!whole(cv) || cv > double(n.nums.size() - at - 1))
                throw TidyError(where(n) + ": " + label(n) + " face " + std::to_string(f) +
                                " announces more corners than the mesh holds");
            size_t cc = size_t(cv);
            for (size_t k = 0; k < cc; ++k) {
                double iv = n.nums[at + 1 + k];
                if (!whole(iv) || iv >= double(nv))
                    throw TidyError(where(n) + ": " + label(n) + " face " + std::to_string(f) +
                                    " names vertex " + std::to_string(iv) + " of " + std::to_string(nv));
            }
            raw.push_back({at + 1, cc});
            at += 1 + cc;
        }

        std::vector<size_t> face_material(nf, SIZE_MAX);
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

        for (size_t f = 0; f < nf; ++f) {
            const RawFace& rf = raw[f];
            auto corner = [&](size_t k) { return uint32_t(base + size_t(n.nums[rf.first + k])); };
            if (rf.count < 3) {
                ++report_.faces_dropped;
                continue;
            }
            const uint32_t mat = uint32_t(face_material[f] == SIZE_MAX ? default_material() : face_material[f]);
            if (rf.count <= 4) {
                Face out{uint32_t(rf.count), {corner(0), corner(1), corner(2), rf.count == 4 ? corner(3) : 0}, mat};
                model_.faces.push_back(out);
                continue;
            }
            ++report_.faces_split;
            for (size_t k = 1; k + 1 < rf.count; ++k)
                model_.faces.push_back({3, {corner(0), corner(k), corner(k + 1), 0}, mat});
        }
    }

    void material_list(const Node& l, size_t nf, std::vector<size_t>& face_material) {
        const size_t nmat = count_at(l, 0, 0, "material", "materials");
        const size_t nidx = count_at(l, 1, 1, "face index", "face indices");
        std::vector<size_t> entries;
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
            size_t i = nidx == 0 ? 0 : size_t(l.nums[2 + std::min(f, nidx - 1)]);
            if (nidx > 0 && !whole(l.nums[2 + std::min(f, nidx - 1)]))
                throw TidyError(where(l) + ": material index of face " + std::to_string(f) +
                                " is not an index");
            if (i < entries.size()) {
                face_material[f] = entries[i];
            } else {
                unserved = true;
            }
        }
        if (unserved) warn("faces whose material index names no material got the default material");
    }

    size_t add_material(const Material& m, const Node* source) {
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
        if (model_.materials.size() >= UINT32_MAX) throw TidyError("the file holds too many materials");
        model_.materials.push_back(m);
        by_key_.emplace(std::move(k), model_.materials.size() - 1);
        return model_.materials.size() - 1;
    }

    size_t default_material() {
        if (default_ == SIZE_MAX) {
            Material m;
            m.name = "Default";
            default_ = add_material(m, nullptr);
        }
        report_.default_material = true;
        return default_;
    }

    size_t material(const Node& n, size_t list_position = SIZE_MAX) {
        auto cached = material_of_.find(&n);
        if (cached != material_of_.end()) return cached->second;
        if (n.nums.size() < 11)
            throw TidyError(where(n) + ": " + label(n) + " holds " + std::to_string(n.nums.size()) +
                            " numbers; a material needs 11");
        Material m;
        m.name = n.name;
        m.list_position = list_position;
        for (int i = 0; i < 4; ++i) m.face[i] = finite(n.nums[i]);
        m.power = finite(n.nums[4]);
        for (int i = 0; i < 3; ++i) m.specular[i] = finite(n.nums[5 + i]);
        for (int i = 0; i < 3; ++i) m.emissive[i] = finite(n.nums[8 + i]);
        for (const Node& c : n.children) {
            if (same_type(c.type, "TextureFilename") && !c.strs.empty()) {
                std::string t;
                for (char ch : c.strs.front())
                    if (ch != '"' && ch != '\n' && ch != '\r' && ch != '\0') t.push_back(ch);
                if (t.size() > MAX_TEXTURE_NAME)
                    warn("texture name longer than " + std::to_string(MAX_TEXTURE_NAME) +
                         " bytes dropped");
                else
                    m.texture = t;
            }
        }
        size_t idx = add_material(m, &n);
        material_of_.emplace(&n, idx);
        return idx;
    }

    void texcoords(const Node& c, size_t base, size_t nv) {
        size_t count = count_at(c, 0, 2, "texture coordinate", "texture coordinates");
        if (count != nv)
            warn("a MeshTextureCoords count differs from its vertex count; missing pairs are 0,0");
        size_t use = std::min(count, nv);
        for (size_t i = 0; i < use; ++i) {
            model_.vertices[base + i].u = finite(c.nums[1 + 2 * i]);
            model_.vertices[base + i].v = finite(c.nums[2 + 2 * i]);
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
            double type = d.nums[1 + 4 * e], usage = d.nums[3 + 4 * e], index = d.nums[4 + 4 * e];
            if (!whole(type) || type >= double(sizeof dwords_of_type)) return false;
            if (usage == TEXCOORD && index == 0 && type == FLOAT2 && uv_at == SIZE_MAX) uv_at = stride;
            if (usage == COLOR && index == 0 && type == D3DCOLOR && color_at == SIZE_MAX) color_at = stride;
            stride += dwords_of_type[size_t(type)];
        }
        const size_t at = 1 + 4 * ne;
        const size_t nd = count_at(d, at, 1, "declaration DWORD", "declaration DWORDs");
        if (stride == 0 || nd != stride * nv) return false;
        auto dword = [&](size_t v, size_t k) {
            double x = d.nums[at + 1 + v * stride + k];
            return whole(x) ? uint32_t(x) : 0u;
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
        }
        return took;
    }

    void colors(const Node& c, size_t base, size_t nv) {
        size_t count = count_at(c, 0, 5, "vertex colour", "vertex colours");
        for (size_t i = 0; i < count; ++i) {
            double iv = c.nums[1 + 5 * i];
            if (!whole(iv) || iv >= double(nv)) {
                warn("a vertex colour for a vertex the mesh does not have was passed over");
                continue;
            }
            Vertex& v = model_.vertices[base + size_t(iv)];
            v.r = finite(c.nums[2 + 5 * i]);
            v.g = finite(c.nums[3 + 5 * i]);
            v.b = finite(c.nums[4 + 5 * i]);
            v.a = finite(c.nums[5 + 5 * i]);
        }
        model_.any_color = true;
    }

    const TokenSource& tokens_;
    Model model_;
    TidyReport& report_;
    std::unordered_map<std::string, std::vector<const Node*>> named_;
    std::unordered_map<std::string, size_t> by_key_;
    std::unordered_map<const Node*, size_t> material_of_;
    std::unordered_set<const Node*> sources_;
    size_t default_ = SIZE_MAX;
};

}  // namespace

Model merge_meshes(const std::vector<Node>& top, const TokenSource& tokens, TidyReport& report) {
    return Collector(top, tokens, report).take();
}

}  // namespace tidy
