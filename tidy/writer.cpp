#include "tidy/writer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/text_limits.h"
#include "parallel/parallel.h"
#include "tidy/testing.h"

namespace tidy {

namespace {

// Fewer records than this a formatting thread costs more to hand out than
// it saves: at 16384, tidy of the 100k grid took 1.13x the CPU it takes now
// for 0.92x the time (83 ms); the 1M grid's lists are spread alike.
std::atomic<size_t> records_a_formatter{size_t(1) << 16};

// Keeps "Material NAME {" well inside the module's lines.
constexpr size_t MAX_MATERIAL_NAME = 100;
static_assert(MAX_MATERIAL_NAME + sizeof("Material  {") < LINE_READ_SIZE, "material line");
// The longest line of the big lists: a vertex colour, index and four floats.
constexpr size_t LINE = 128;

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

// Puts numbers as text. Files repeat their values (colours, UVs, grid
// steps): the text of a recent float is copied rather than worked out again.
class Formatter {
public:
    template <size_t N>
    static char* put(char* p, const char (&s)[N]) {
        std::memcpy(p, s, N - 1);
        return p + N - 1;
    }
    static char* put(char* p, uint64_t v) { return std::to_chars(p, p + 24, v).ptr; }
    char* put(char* p, float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Recent& r = recent_[(bits * 2654435761u) >> (32 - RECENT_BITS)];
        if (r.length && r.bits == bits) {
            std::memcpy(p, r.text, sizeof r.text);
            return p + r.length;
        }
        char* end = std::to_chars(p, p + 32, f).ptr;
        r.bits = bits;
        r.length = uint8_t(end - p);
        std::memcpy(r.text, p, r.length);
        return end;
    }
    // n floats, each followed by ';'.
    char* put(char* p, const float* f, int n) {
        for (int i = 0; i < n; ++i) {
            p = put(p, f[i]);
            *p++ = ';';
        }
        return p;
    }

private:
    static constexpr int RECENT_BITS = 12;
    struct Recent {
        uint32_t bits = 0;
        uint8_t length = 0;  // 0: empty
        char text[16] = {};  // a float takes at most 15 characters
    };
    std::vector<Recent> recent_ = std::vector<Recent>(size_t(1) << RECENT_BITS);
};

// Text gathered in a block and handed on to the sink whole blocks at a time.
// The big lists are formatted in chunks on the pool's threads while the chunks
// before them are written, and reach the sink in order.
class Writer {
public:
    explicit Writer(Sink& sink) : sink_(sink) {}

    void raw(const char* s) {
        size_t n = std::strlen(s);
        if (n > room()) {
            flush();
            if (n > sizeof buf_) return sink_.write(s, n);
        }
        std::memcpy(buf_ + used_, s, n);
        used_ += n;
    }
    void num(float f) { used_ = size_t(fmt_.put(line(32), f) - buf_); }
    void num(uint64_t v) { used_ = size_t(fmt_.put(line(24), v) - buf_); }
    void nums(const float* f, int n) { used_ = size_t(fmt_.put(line(size_t(n) * 32), f, n) - buf_); }

    // Records 0 to n - 1 of a list, each of at most `most` characters, put
    // by record(Formatter&, char* at, size_t i), which returns its end.
    template <typename Record>
    void list(size_t n, size_t most, Record record) {
        // Each formatting thread has chunks of its own, which past
        // MOST_FORMATTERS cost more memory than they save time.
        const size_t fewest = records_a_formatter.load(std::memory_order_relaxed);
        const size_t threads = std::min<size_t>(parallel::threads_for(n, fewest), MOST_FORMATTERS);
        if (threads <= 1) {
            for (size_t i = 0; i < n; ++i) used_ = size_t(record(fmt_, line(most), i) - buf_);
            return;
        }
        flush();
        // Two chunks a thread each round: the thread that writes formats
        // fewer, and none waits long for the last.
        const size_t per_round = 2 * threads;
        if (chunks_.size() < 2 * per_round) {
            chunks_.resize(2 * per_round);
            formatters_.resize(per_round);
        }
        for (Chunk& c : chunks_)
            if (c.size < CHUNK * most) {
                c.text.reset(new char[CHUNK * most]);  // not cleared: only what is used is touched
                c.size = CHUNK * most;
            }
        const size_t count = (n + CHUNK - 1) / CHUNK;
        const size_t rounds = (count + per_round - 1) / per_round;
        // Round r formats its chunks into one half of chunks_ while the
        // other half, round r - 1's, is written: the first job, so that a
        // thread is on it from the start.
        for (size_t r = 0; r <= rounds; ++r) {
            Chunk* now = &chunks_[(r % 2) * per_round];
            Chunk* before = &chunks_[((r + 1) % 2) * per_round];
            auto format_or_write = [&](size_t job) {
                if (job == 0) {
                    if (r > 0)
                        for (size_t j = 0; j < per_round; ++j)
                            if (before[j].used) sink_.write(before[j].text.get(), before[j].used);
                    return;
                }
                const size_t k = job - 1;
                Chunk& c = now[k];
                c.used = 0;
                const size_t first = (r * per_round + k) * CHUNK;
                if (r == rounds || first >= n) return;
                const size_t last = std::min(n, first + CHUNK);
                char* p = c.text.get();
                for (size_t i = first; i < last; ++i) p = record(formatters_[k], p, i);
                c.used = size_t(p - c.text.get());
            };
            // A job a range, taken in turn by as many threads as have chunks.
            parallel::for_ranges(
                per_round + 1, 1,
                [&](size_t, size_t first_job, size_t end_job) {
                    for (size_t job = first_job; job < end_job; ++job) format_or_write(job);
                },
                (unsigned)threads);
        }
    }

    void flush() {
        if (used_) sink_.write(buf_, used_);
        used_ = 0;
    }

private:
    static constexpr size_t CHUNK = size_t(1) << 13;  // records
    static constexpr size_t MOST_FORMATTERS = 16;
    struct Chunk {
        std::unique_ptr<char[]> text;
        size_t size = 0, used = 0;
    };

    size_t room() const { return sizeof buf_ - used_; }
    // Room for a line of at most `most` characters.
    char* line(size_t most) {
        if (room() < most) flush();
        return buf_ + used_;
    }

    Sink& sink_;
    Formatter fmt_;
    char buf_[1 << 16];
    size_t used_ = 0;
    std::vector<Chunk> chunks_;
    std::vector<Formatter> formatters_;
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
                snprintf(buf, sizeof buf, SURFACE_NAME_FORMAT, (int)k);
                if (!taken.count(buf)) break;
            }
            mats[i].name = unique(buf);
        }

    Writer w(sink);
    w.raw("xof 0302txt 0032\n");
    for (const Material& m : mats) write_material(w, m);

    using F = Formatter;
    const size_t nv = c.vertices.size(), nf = c.faces.size();
    auto end_of = [](size_t i, size_t n, char* p, const auto& more, const auto& last) {
        return i + 1 < n ? F::put(p, more) : F::put(p, last);
    };
    w.raw("Mesh {\n ");
    w.num(uint64_t(nv));
    w.raw(";\n");
    w.list(nv, LINE, [&](F& f, char* p, size_t i) {
        p = f.put(F::put(p, " "), &c.vertices[i].x, 3);
        return end_of(i, nv, p, ",\n", ";\n");
    });
    w.raw(" ");
    w.num(uint64_t(nf));
    w.raw(";\n");
    w.list(nf, LINE, [&](F&, char* p, size_t i) {
        const Face& face = c.faces[i];
        p = F::put(F::put(p, " "), uint64_t(face.n));
        *p++ = ';';
        for (uint32_t k = 0; k < face.n; ++k) {
            p = F::put(p, uint64_t(face.c[k]));
            *p++ = k + 1 < face.n ? ',' : ';';
        }
        return end_of(i, nf, p, ",\n", ";\n");
    });

    w.raw(" MeshMaterialList {\n  ");
    w.num(uint64_t(mats.size()));
    w.raw(";\n  ");
    w.num(uint64_t(nf));
    w.raw(";\n");
    w.list(nf, LINE, [&](F&, char* p, size_t i) {
        p = F::put(F::put(p, "  "), uint64_t(slot[c.faces[i].material]));
        return end_of(i, nf, p, ",\n", ";\n");
    });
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
        w.list(nv, LINE, [&](F& f, char* p, size_t i) {
            p = f.put(F::put(p, "  "), &c.vertices[i].u, 2);
            return end_of(i, nv, p, ",\n", ";\n");
        });
        w.raw(" }\n");
    }
    if (c.any_color) {
        w.raw(" MeshVertexColors {\n  ");
        w.num(uint64_t(nv));
        w.raw(";\n");
        w.list(nv, LINE, [&](F& f, char* p, size_t i) {
            p = F::put(F::put(p, "  "), uint64_t(i));
            *p++ = ';';
            p = f.put(p, &c.vertices[i].r, 4);
            return end_of(i, nv, p, ";,\n", ";;\n");
        });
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

size_t estimated_size(const Model& model) {
    auto digits = [](size_t n) {
        size_t d = 1;
        for (; n >= 10; n /= 10) d++;
        return d;
    };
    const size_t number = 8 + 1;  // and its separator
    const size_t index = digits(model.vertices.size()) + 1;
    size_t vertex = 3 + 3 * number;
    if (model.any_uv) vertex += 4 + 2 * number;
    if (model.any_color) vertex += 6 + index + 4 * number;
    size_t corners = 0;
    for (const Face& f : model.faces) corners += f.n;
    return 4096 + 256 * model.materials.size() + vertex * model.vertices.size() +
           (9 + digits(model.materials.size())) * model.faces.size() + index * corners;
}

size_t formatter_records(size_t records) { return records_a_formatter.exchange(records ? records : 1); }

}  // namespace tidy
