#include "tidy/tidy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "tidy/x_tokens.h"

using tidy::Tok;
using tidy::TidyError;
using tidy::Token;

namespace {

// Deeper nesting than this is no real file's; it would only exhaust the stack.
constexpr int MAX_DEPTH = 200;
// The module's material-body lines hold 286 characters; leave room for the
// quotes, the separator and indentation.
constexpr size_t MAX_TEXTURE_NAME = 270;
// Keeps "Material NAME {" well inside the module's 126-character lines.
constexpr size_t MAX_MATERIAL_NAME = 100;

// Names in messages are cut short: a damaged file may hold a name of any length.
std::string shorten(const std::string& name) {
    return name.size() <= 40 ? name : name.substr(0, 40) + "...";
}

// ---- the generic object tree ----------------------------------------------

struct Node {
    std::string type;  // template name; empty for a reference
    std::string name;  // object name, or the name a reference points to
    size_t where = 0;
    std::vector<double> nums;
    std::vector<std::string> strs;
    std::vector<Node> children;  // data objects and references, in file order
    bool is_reference() const { return type.empty(); }
};

class Parser {
public:
    explicit Parser(tidy::TokenSource& src) : src_(src) {}

    std::vector<Node> document() {
        std::vector<Node> top;
        for (;;) {
            const Token& t = peek(0);
            switch (t.kind) {
            case Tok::End: return top;
            case Tok::Separator: take(); break;
            case Tok::Name:
                if (t.text == "template") skip_template();
                else top.push_back(object(0));
                break;
            case Tok::OBrace: top.push_back(reference()); break;
            default: fail(t, "expected a template or a data object");
            }
        }
    }

    std::string place(size_t where) const { return src_.place(where); }

private:
    const Token& peek(size_t k) {
        while (ahead_.size() <= k) ahead_.push_back(src_.next());
        return ahead_[k];
    }
    Token take() {
        peek(0);
        Token t = std::move(ahead_.front());
        ahead_.pop_front();
        return t;
    }
    [[noreturn]] void fail(const Token& t, const std::string& what) {
        throw TidyError(src_.place(t.where) + ": " + what + ", found " + describe(t));
    }
    static std::string describe(const Token& t) {
        switch (t.kind) {
        case Tok::End: return "the end of the file";
        case Tok::Name: return "'" + shorten(t.text) + "'";
        case Tok::String: return "a string";
        case Tok::Number: return "a number";
        case Tok::Guid: return "a GUID";
        case Tok::OBrace: return "'{'";
        case Tok::CBrace: return "'}'";
        case Tok::Separator: return "a separator";
        case Tok::Other: return "punctuation";
        }
        return "?";
    }

    void skip_template() {
        Token kw = take();
        while (peek(0).kind != Tok::OBrace) {
            if (peek(0).kind == Tok::End) fail(peek(0), "template has no body");
            take();
        }
        int depth = 0;
        do {
            Token t = take();
            if (t.kind == Tok::OBrace) ++depth;
            else if (t.kind == Tok::CBrace) --depth;
            else if (t.kind == Tok::End)
                throw TidyError(src_.place(kw.where) + ": template is never closed");
        } while (depth > 0);
    }

    Node reference() {
        Token open = take();
        Node ref;
        ref.where = open.where;
        for (;;) {
            Token t = take();
            if (t.kind == Tok::CBrace) return ref;
            if (t.kind == Tok::Name && ref.name.empty()) ref.name = t.text;
            else if (t.kind != Tok::Guid && t.kind != Tok::Separator)
                fail(t, "reference holds more than a name");
        }
    }

    Node object(int depth) {
        if (depth > MAX_DEPTH) fail(peek(0), "objects nested too deeply");
        Node n;
        Token type = take();
        n.type = type.text;
        n.where = type.where;
        if (peek(0).kind == Tok::Name) n.name = take().text;
        if (peek(0).kind != Tok::OBrace) fail(peek(0), "expected '{' after " + shorten(n.type));
        take();
        for (;;) {
            const Token& t = peek(0);
            switch (t.kind) {
            case Tok::Number: n.nums.push_back(t.value); take(); break;
            case Tok::String: n.strs.push_back(t.text); take(); break;
            case Tok::Separator: case Tok::Guid: take(); break;
            case Tok::OBrace: n.children.push_back(reference()); break;
            case Tok::CBrace: take(); return n;
            case Tok::Name: {
                Tok k1 = peek(1).kind;
                if (k1 == Tok::OBrace || (k1 == Tok::Name && peek(2).kind == Tok::OBrace)) {
                    n.children.push_back(object(depth + 1));
                } else {
                    // An unquoted word where a string belongs.
                    n.strs.push_back(take().text);
                }
                break;
            }
            case Tok::End:
                throw TidyError(src_.place(n.where) + ": " + shorten(n.type) +
                                (n.name.empty() ? "" : " '" + shorten(n.name) + "'") +
                                " is never closed: the file ends inside it");
            case Tok::Other: fail(t, "unexpected token inside " + shorten(n.type));
            }
        }
    }

    tidy::TokenSource& src_;
    std::deque<Token> ahead_;
};

// ---- reading the meaning out of the tree ----------------------------------

struct Material {
    std::string name;
    float face[4] = {1, 1, 1, 1};
    float power = 0;
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    std::string texture;
    // Where an unnamed material first stood in a material list: the module
    // names such materials surf000, surf001... by that position.
    size_t list_position = SIZE_MAX;

    std::string key() const {
        std::string k = name;
        k.push_back('\0');
        k += texture;
        k.push_back('\0');
        const float* parts[] = {face, &power, specular, emissive};
        const size_t sizes[] = {4, 1, 3, 3};
        for (int i = 0; i < 4; ++i) k.append(reinterpret_cast<const char*>(parts[i]), sizes[i] * 4);
        return k;
    }
};

struct Vertex {
    float x, y, z, u, v, r, g, b, a;
};

struct Face {
    uint32_t n;
    uint32_t c[4];
    size_t material;  // index into Collector::materials_
};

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
    Collector(const std::vector<Node>& top, const Parser& parser, TidyReport& report)
        : parser_(parser), report_(report) {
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

    std::vector<Vertex> vertices;
    std::vector<Face> faces;
    std::vector<Material> materials;  // unique, in order of discovery
    bool any_uv = false, any_color = false;

private:
    std::string where(const Node& n) const { return parser_.place(n.where); }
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
        const size_t base = vertices.size();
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
            vertices.push_back({finite(tx), finite(ty), finite(tz), 0, 0, 1, 1, 1, 1});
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
            size_t mat = face_material[f] == SIZE_MAX ? default_material() : face_material[f];
            if (rf.count <= 4) {
                Face out{uint32_t(rf.count), {corner(0), corner(1), corner(2), rf.count == 4 ? corner(3) : 0}, mat};
                faces.push_back(out);
                continue;
            }
            ++report_.faces_split;
            for (size_t k = 1; k + 1 < rf.count; ++k)
                faces.push_back({3, {corner(0), corner(k), corner(k + 1), 0}, mat});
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
        std::string k = m.key();
        auto it = by_key_.find(k);
        if (it != by_key_.end()) {
            if (source && !sources_.count(source)) {
                sources_.insert(source);
                ++report_.materials_merged;
            }
            return it->second;
        }
        if (source) sources_.insert(source);
        materials.push_back(m);
        by_key_.emplace(std::move(k), materials.size() - 1);
        return materials.size() - 1;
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
            vertices[base + i].u = finite(c.nums[1 + 2 * i]);
            vertices[base + i].v = finite(c.nums[2 + 2 * i]);
        }
        any_uv = true;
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
                vertices[base + v].u = finite(as_float(dword(v, uv_at)));
                vertices[base + v].v = finite(as_float(dword(v, uv_at + 1)));
            }
            any_uv = took = true;
        }
        if (want_color && color_at != SIZE_MAX) {
            for (size_t v = 0; v < nv; ++v) {
                uint32_t argb = dword(v, color_at);
                Vertex& x = vertices[base + v];
                x.a = float((argb >> 24) & 0xff) / 255.0f;
                x.r = float((argb >> 16) & 0xff) / 255.0f;
                x.g = float((argb >> 8) & 0xff) / 255.0f;
                x.b = float(argb & 0xff) / 255.0f;
            }
            any_color = took = true;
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
            Vertex& v = vertices[base + size_t(iv)];
            v.r = finite(c.nums[2 + 5 * i]);
            v.g = finite(c.nums[3 + 5 * i]);
            v.b = finite(c.nums[4 + 5 * i]);
            v.a = finite(c.nums[5 + 5 * i]);
        }
        any_color = true;
    }

    const Parser& parser_;
    TidyReport& report_;
    std::unordered_map<std::string, std::vector<const Node*>> named_;
    std::unordered_map<std::string, size_t> by_key_;
    std::unordered_map<const Node*, size_t> material_of_;
    std::unordered_set<const Node*> sources_;
    size_t default_ = SIZE_MAX;
};

// ---- writing --------------------------------------------------------------

// Names must survive this tool's own tokenizer and the module's line reader:
// anything outside the name characters becomes '_'.
std::string sanitize_name(const std::string& in) {
    std::string out;
    for (char ch : in) {
        unsigned char u = static_cast<unsigned char>(ch);
        bool ok = u >= 0x80 || std::isalnum(u) || ch == '_' || ch == '-' || ch == '.';
        out.push_back(ok ? ch : '_');
        if (out.size() >= MAX_MATERIAL_NAME) break;
    }
    // A leading digit, sign or dot would read as a number.
    if (!out.empty() && !(std::isalpha(static_cast<unsigned char>(out[0])) || out[0] == '_' ||
                          static_cast<unsigned char>(out[0]) >= 0x80))
        out.insert(out.begin(), '_');
    return out;
}

class Writer {
public:
    void raw(const char* s) { out_ += s; }
    void num(float f) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, f);
        out_.append(buf, r.ptr);
    }
    void num(uint64_t v) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    void nums(const float* f, int n) {
        for (int i = 0; i < n; ++i) {
            num(f[i]);
            out_ += ';';
        }
    }
    std::string& str() { return out_; }

private:
    std::string out_;
};

void write_material(Writer& w, const Material& m) {
    w.raw("Material ");
    w.raw(m.name.c_str());
    w.raw(" {\n ");
    w.nums(m.face, 4);
    w.raw(";\n ");
    w.nums(&m.power, 1);
    w.raw("\n ");
    w.nums(m.specular, 3);
    w.raw(";\n ");
    w.nums(m.emissive, 3);
    w.raw(";\n");
    if (!m.texture.empty()) {
        w.raw(" TextureFilename {\n  \"");
        w.raw(m.texture.c_str());
        w.raw("\";\n }\n");
    }
    w.raw("}\n");
}

std::string write_document(const Collector& c, TidyReport& report) {
    // Materials in the order the faces first use them; unused ones go.
    std::vector<size_t> order;
    std::vector<size_t> slot(c.materials.size(), SIZE_MAX);
    for (const Face& f : c.faces)
        if (slot[f.material] == SIZE_MAX) {
            slot[f.material] = order.size();
            order.push_back(f.material);
        }
    std::vector<Material> mats;
    std::set<std::string> taken;
    for (size_t i : order) {
        mats.push_back(c.materials[i]);
        mats.back().name = sanitize_name(mats.back().name);
    }
    auto unique = [&](std::string base) {
        std::string n = base;
        for (int k = 2; taken.count(n); ++k) n = base + "_" + std::to_string(k);
        taken.insert(n);
        return n;
    };
    for (Material& m : mats)
        if (!m.name.empty()) m.name = unique(m.name);
    // Unnamed materials keep the name the module would give them read
    // directly, or the next free one of that form.
    for (size_t i = 0; i < mats.size(); ++i)
        if (mats[i].name.empty()) {
            size_t k = mats[i].list_position == SIZE_MAX ? i : mats[i].list_position;
            char buf[32];
            for (;; ++k) {
                snprintf(buf, sizeof buf, "surf%03zu", k);
                if (!taken.count(buf)) break;
            }
            mats[i].name = unique(buf);
        }

    Writer w;
    w.raw("xof 0302txt 0032\n");
    for (const Material& m : mats) write_material(w, m);

    const size_t nv = c.vertices.size(), nf = c.faces.size();
    w.raw("Mesh {\n ");
    w.num(uint64_t(nv));
    w.raw(";\n");
    for (size_t i = 0; i < nv; ++i) {
        w.raw(" ");
        w.nums(&c.vertices[i].x, 3);
        w.raw(i + 1 < nv ? ",\n" : ";\n");
    }
    w.raw(" ");
    w.num(uint64_t(nf));
    w.raw(";\n");
    for (size_t i = 0; i < nf; ++i) {
        const Face& f = c.faces[i];
        w.raw(" ");
        w.num(uint64_t(f.n));
        w.raw(";");
        for (uint32_t k = 0; k < f.n; ++k) {
            w.num(uint64_t(f.c[k]));
            w.raw(k + 1 < f.n ? "," : ";");
        }
        w.raw(i + 1 < nf ? ",\n" : ";\n");
    }

    w.raw(" MeshMaterialList {\n  ");
    w.num(uint64_t(mats.size()));
    w.raw(";\n  ");
    w.num(uint64_t(nf));
    w.raw(";\n");
    for (size_t i = 0; i < nf; ++i) {
        w.raw("  ");
        w.num(uint64_t(slot[c.faces[i].material]));
        w.raw(i + 1 < nf ? ",\n" : ";\n");
    }
    for (const Material& m : mats) {
        w.raw("  {");
        w.raw(m.name.c_str());
        w.raw("}\n");
    }
    w.raw(" }\n");

    if (c.any_uv) {
        w.raw(" MeshTextureCoords {\n  ");
        w.num(uint64_t(nv));
        w.raw(";\n");
        for (size_t i = 0; i < nv; ++i) {
            w.raw("  ");
            w.nums(&c.vertices[i].u, 2);
            w.raw(i + 1 < nv ? ",\n" : ";\n");
        }
        w.raw(" }\n");
    }
    if (c.any_color) {
        w.raw(" MeshVertexColors {\n  ");
        w.num(uint64_t(nv));
        w.raw(";\n");
        for (size_t i = 0; i < nv; ++i) {
            w.raw("  ");
            w.num(uint64_t(i));
            w.raw(";");
            w.nums(&c.vertices[i].r, 4);
            w.raw(i + 1 < nv ? ";,\n" : ";;\n");
        }
        w.raw(" }\n");
    }
    w.raw("}\n");

    report.materials = mats.size();
    report.materials_unused = c.materials.size() - mats.size();
    report.vertices = nv;
    report.faces = nf;
    report.texcoords = c.any_uv;
    report.vertex_colors = c.any_color;
    return std::move(w.str());
}

std::string run(const std::string& input, TidyReport& report) {
    tidy::XHeader h = tidy::parse_header(input);
    report.input_form = h.describe();
    std::string_view body(input);
    body.remove_prefix(h.body_offset);
    std::string inflated;
    std::unique_ptr<tidy::TokenSource> src;
    switch (h.format) {
    case tidy::XHeader::TEXT: src = tidy::text_tokens(body, ""); break;
    case tidy::XHeader::BINARY: src = tidy::binary_tokens(body, h.float_bits, h.body_offset, ""); break;
    case tidy::XHeader::TEXT_COMPRESSED:
        inflated = tidy::inflate_mszip(input, h.body_offset);
        src = tidy::text_tokens(inflated, " of the inflated text");
        break;
    case tidy::XHeader::BINARY_COMPRESSED:
        inflated = tidy::inflate_mszip(input, h.body_offset);
        src = tidy::binary_tokens(inflated, h.float_bits, 0, " of the inflated data");
        break;
    }
    Parser parser(*src);
    std::vector<Node> top = parser.document();
    Collector c(top, parser, report);
    if (c.vertices.empty() || c.faces.empty())
        throw TidyError(report.meshes == 0 ? "the file holds no Mesh"
                                           : "the file's meshes hold no faces of three or more corners");
    if (c.vertices.size() > 0x7fffffff || c.faces.size() > 0x7fffffff)
        throw TidyError("the merged mesh is too big for the importer");
    return write_document(c, report);
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool tidy_x(const std::string& input_bytes, std::string* output, TidyReport* report,
            std::string* error) {
    TidyReport local;
    TidyReport& r = report ? *report : local;
    r = TidyReport{};
    if (output) output->clear();
    try {
        std::string out = run(input_bytes, r);
        if (output) *output = std::move(out);
        return true;
    } catch (const TidyError& e) {
        if (error) *error = e.what();
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
    }
    return false;
}

std::string tidy_summary(const TidyReport& r) {
    std::string s = r.input_form.empty() ? "" : r.input_form + "; ";
    s += r.meshes > 1 ? plural(r.meshes, "mesh", "meshes") + " merged" : plural(r.meshes, "mesh", "meshes");
    s += ", " + plural(r.vertices, "vertex", "vertices");
    s += ", " + plural(r.faces, "face", "faces");
    if (r.faces_split) s += " (" + plural(r.faces_split, "face", "faces") + " split into fans)";
    if (r.faces_dropped) s += ", " + plural(r.faces_dropped, "face", "faces") + " of under 3 corners dropped";
    s += ", " + plural(r.materials, "material", "materials");
    if (r.materials_merged) s += " (" + std::to_string(r.materials_merged) + " identical merged)";
    if (r.materials_unused) s += ", " + plural(r.materials_unused, "unused material", "unused materials") + " left out";
    if (r.default_material) s += ", default material added";
    if (r.lists_padded) s += ", " + plural(r.lists_padded, "material list", "material lists") + " padded";
    if (r.texcoords) s += ", UVs";
    if (r.vertex_colors) s += ", vertex colours";
    if (!r.dropped.empty()) {
        s += "; dropped:";
        for (size_t i = 0; i < r.dropped.size(); ++i) s += (i ? ", " : " ") + r.dropped[i];
    }
    for (const std::string& w : r.warnings) s += "; " + w;
    return s;
}
