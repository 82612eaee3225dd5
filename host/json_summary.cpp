// tamrelin-host --json: what a run made, as one JSON object on one line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "host/host_state.h"
#include "host/image_facts.h"
#include "host/output.h"

namespace standin {

namespace {

std::string fourcc(uint32_t id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = (char)((id >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

class Json {
public:
    std::string out;
    void str(const std::string& s) {
        comma();
        raw(s);
    }
    void null() {
        comma();
        out += "null";
    }
    void num(double v) {
        if (!std::isfinite(v)) return null();
        comma();
        char buf[32];
        snprintf(buf, sizeof buf, "%.17g", v);
        out += buf;
    }
    void integer(long long v) {
        comma();
        out += std::to_string(v);
    }
    void boolean(bool v) {
        comma();
        out += v ? "true" : "false";
    }
    void key(const std::string& k) {
        comma();
        raw(k);
        out += ':';
        fresh_ = true;
    }
    void open(char c) {
        comma();
        out += c;
        fresh_ = true;
    }
    void close(char c) {
        out += c;
        fresh_ = false;
    }

private:
    void raw(const std::string& s) {
        out += '"';
        for (unsigned char c : to_utf8(s)) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += (char)c;
            } else if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += (char)c;
            }
        }
        out += '"';
    }
    // Every value but the first of an object or array follows a comma.
    void comma() {
        if (!fresh_) out += ',';
        fresh_ = false;
    }
    bool fresh_ = true;
};

void floats(Json& j, const Surface& s, const char* name, size_t count) {
    j.key(name);
    auto it = s.floats.find(name);
    if (it == s.floats.end() || it->second.size() < count) {
        j.null();
        return;
    }
    const std::vector<double>& v = it->second;
    if (count == 1) {
        j.num(v.back());
        return;
    }
    j.open('[');
    for (size_t k = v.size() - count; k < v.size(); k++) {
        j.num(v[k]);
    }
    j.close(']');
}

void surface(Json& j, const Object& o, const Surface& s,
             const std::map<std::string, ImageFacts>& missing) {
    j.open('{');
    j.key("name");
    j.str(s.name);
    floats(j, s, "BaseColor", 3);
    floats(j, s, "Transparency", 1);
    floats(j, s, "Glossiness", 1);
    floats(j, s, "SmoothingAngle", 1);
    j.key("textures");
    j.open('[');
    for (const Texture& t : s.textures) {
        for (const TextureLayer& l : t.layers) {
            j.open('{');
            j.key("channel");
            j.str(t.channel);
            j.key("image");
            if (l.image >= 0 && (size_t)l.image < o.images.size()) {
                j.str(o.images[(size_t)l.image].path);
            } else {
                j.null();
                auto m = missing.find(s.name);
                if (m != missing.end()) {
                    j.key("looked_for");
                    j.str(m->second.looked_for);
                    j.key("not_loaded");
                    j.str(m->second.why);
                }
            }
            j.key("uv_map");
            j.str(l.uv_map);
            j.close('}');
        }
    }
    j.close(']');
    j.key("color_map");
    j.str(s.color_vmap);
    j.close('}');
}

}  // namespace

std::string json_summary(const Host& host, const RunReport& report) {
    Json j;
    j.open('{');
    j.key("file");
    j.str(report.file);
    j.key("status");
    j.integer(report.status);
    j.key("object_made");
    j.boolean(report.made);
    j.key("messages");
    j.open('[');
    for (const Message& m : host.messages) {
        j.open('{');
        j.key("kind");
        j.str(m.kind);
        j.key("text");
        j.str(m.text);
        j.close('}');
    }
    j.close(']');
    if (report.reader_checked) {
        j.key("reader");
        j.open('{');
        j.key("opened");
        j.boolean(report.reader.opened);
        j.key("status");
        j.integer(report.reader.status);
        j.key("meaning");
        j.str(reader_status_name(report.reader.status));
        j.key("vertices");
        j.integer(report.reader.vertex_count);
        j.key("faces");
        j.integer(report.reader.face_count);
        j.key("materials");
        j.integer(report.reader.material_count);
        j.close('}');
    }
    const Object* o = report.made && !host.objects.empty() ? &host.objects.back() : nullptr;
    if (o && !o->layers.empty()) {
        const Layer& layer = o->layer();
        j.key("object");
        j.open('{');
        j.key("name");
        j.str(o->name);
        j.key("points");
        j.integer((long long)layer.points.size());
        j.key("polygons");
        j.integer((long long)layer.polygons.size());
        std::map<std::string, size_t> by_surface;
        size_t on_default = 0;
        for (const Polygon& p : layer.polygons) {
            by_surface[p.surface]++;
            if (p.default_surface) on_default++;
        }
        j.key("polygons_by_surface");
        j.open('{');
        for (const auto& e : by_surface) {
            j.key(e.first);
            j.integer((long long)e.second);
        }
        j.close('}');
        j.key("polygons_on_default_surface");
        j.integer((long long)on_default);
        j.key("surfaces");
        j.open('[');
        std::map<std::string, ImageFacts> missing = missing_images(host, *o);
        for (const Surface& s : o->surfaces) surface(j, *o, s, missing);
        j.close(']');
        j.key("vertex_maps");
        j.open('[');
        for (const VertexMap& m : layer.vmaps) {
            j.open('{');
            j.key("type");
            j.str(fourcc(m.type));
            j.key("name");
            j.str(m.name);
            j.key("dimension");
            j.integer(m.dimension);
            j.key("values");
            j.integer((long long)m.point_of_value.size());
            j.close('}');
        }
        j.close(']');
        j.key("images");
        j.open('[');
        for (const Image& im : o->images) {
            j.open('{');
            j.key("path");
            j.str(im.path);
            j.key("width");
            j.integer(im.width);
            j.key("height");
            j.integer(im.height);
            j.close('}');
        }
        j.close(']');
        j.close('}');
    }
    if (o && !o->layers.empty() && report.reader_checked && report.reader.opened &&
        report.reader.status == 0) {
        // What the file held against what arrived, as the text summary counts it.
        const ReaderCheck& r = report.reader;
        long long added = (long long)o->layer().polygons.size();
        long long missing = std::max(0LL, (long long)r.face_count - added);
        long long explained = 0;
        j.key("faces");
        j.open('{');
        j.key("in_file");
        j.integer(r.face_count);
        j.key("added");
        j.integer(added);
        j.key("not_added");
        j.integer(missing);
        j.key("not_added_why");
        j.open('{');
        if (host.state->edits_given == 0 && missing > 0) {
            j.key("no_mesh_edit");
            j.integer(missing);
            explained = missing;
        } else {
            auto reason = [&](const char* why, long long count) {
                if (count <= 0) return;
                j.key(why);
                j.integer(count);
                explained += count;
            };
            reason("more_than_four_corners", r.faces_over_four_corners);
            reason("corner_index_out_of_range", r.faces_bad_corner_index);
            reason("no_corners", r.faces_no_corners);
        }
        if (missing > explained) {
            j.key("refused_by_host");
            j.integer(missing - explained);
        }
        j.close('}');
        j.key("added_without_material");
        j.integer(r.faces_without_material);
        j.close('}');
    }
    j.key("outputs");
    j.open('[');
    for (const std::string& path : report.outputs) j.str(path);
    j.close(']');
    j.key("notes");
    j.open('[');
    for (const std::string& note : report.notes) j.str(note);
    j.close(']');
    j.close('}');
    return j.out + "\n";
}

}  // namespace standin
