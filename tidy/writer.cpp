#include "tidy/writer.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace tidy {

namespace {

// Keeps "Material NAME {" well inside the module's 126-character lines.
constexpr size_t MAX_MATERIAL_NAME = 100;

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

// Text gathered in a block and handed on to the sink whole blocks at a time.
class Writer {
public:
    explicit Writer(Sink& sink) : sink_(sink) {}
    ~Writer() = default;

    void raw(const char* s) {
        size_t n = std::strlen(s);
        if (n > room()) {
            flush();
            if (n > sizeof buf_) return sink_.write(s, n);
        }
        std::memcpy(buf_ + used_, s, n);
        used_ += n;
    }
    void num(float f) {
        if (room() < 32) flush();
        used_ = size_t(std::to_chars(buf_ + used_, buf_ + sizeof buf_, f).ptr - buf_);
    }
    void num(uint64_t v) {
        if (room() < 24) flush();
        used_ = size_t(std::to_chars(buf_ + used_, buf_ + sizeof buf_, v).ptr - buf_);
    }
    void nums(const float* f, int n) {
        for (int i = 0; i < n; ++i) {
            num(f[i]);
            raw(";");
        }
    }
    void flush() {
        if (used_) sink_.write(buf_, used_);
        used_ = 0;
    }

private:
    size_t room() const { return sizeof buf_ - used_; }

    Sink& sink_;
    char buf_[1 << 16];
    size_t used_ = 0;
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

void write_document(const Model& c, Sink& sink, TidyReport& report) {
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

    Writer w(sink);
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
    w.flush();
}

}  // namespace

void write_model(const Model& model, Sink& out, TidyReport& report) {
    write_document(model, out, report);
}

}  // namespace tidy
