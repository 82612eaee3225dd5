#include <cstdio>
#include <map>

#include "host/diagnose.h"
#include "host/host_state.h"

namespace standin {

namespace {

std::string values_text(const Surface& s, const char* name) {
    auto it = s.floats.find(name);
    if (it == s.floats.end()) return "not set";
    std::string out;
    char buf[40];
    for (double v : it->second) {
        snprintf(buf, sizeof buf, "%s%g", out.empty() ? "" : " ", v);
        out += buf;
    }
    return out;
}

std::string surface_text(const Object& object, const Surface& s) {
    std::string out = "  surface " + s.name + ": colour " + values_text(s, "BaseColor") +
                      ", transparency " + values_text(s, "Transparency") + ", glossiness " +
                      values_text(s, "Glossiness") + ", smoothing angle ";
    auto angle = s.floats.find("SmoothingAngle");
    char buf[64];
    if (angle != s.floats.end() && angle->second.size() == 1) {
        snprintf(buf, sizeof buf, "%.2f degrees", angle->second[0] * 180.0 / 3.14159265358979323846);
        out += buf;
    } else {
        out += "not set";
    }
    if (!s.color_vmap.empty()) out += ", colour map " + s.color_vmap;
    bool any_layer = false;
    for (const Texture& t : s.textures) {
        for (const TextureLayer& layer : t.layers) {
            any_layer = true;
            out += "\n    " + t.channel + " texture: image ";
            if (layer.image >= 0 && (size_t)layer.image < object.images.size()) {
                const Image& image = object.images[(size_t)layer.image];
                snprintf(buf, sizeof buf, " (%dx%d)", (int)image.width, (int)image.height);
                out += image.path + buf;
            } else {
                out += "not found";
            }
            out += layer.vmap_param_set && !layer.uv_map.empty() ? ", UV map " + layer.uv_map
                                                                 : ", no UV map";
        }
    }
    if (!any_layer) out += ", no texture";
    return out + "\n";
}

const char* map_type_name(uint32_t type) {
    switch (type) {
        case ID_TXUV: return "UV";
        case ID_RGBA: return "colour";
        default: return "other";
    }
}

std::string faces_text(const Host& host, const Layer& layer) {
    FaceFacts facts = face_facts(host, layer);
    if (!facts.known) return "";
    char line[256];
    if (facts.no_mesh_edit) {
        snprintf(line, sizeof line, "  faces: %lld in the file, none added: the host gave no mesh edit\n",
                 (long long)facts.in_file);
        return line;
    }
    if (facts.not_added() == 0) {
        snprintf(line, sizeof line, "  faces: %lld in the file, all added\n", (long long)facts.in_file);
        return line;
    }
    std::string out;
    snprintf(line, sizeof line, "  faces not added: %lld of %lld\n", (long long)facts.not_added(),
             (long long)facts.in_file);
    out += line;
    auto reason = [&](int64_t count, const char* why) {
        if (count <= 0) return;
        snprintf(line, sizeof line, "    %lld %s\n", (long long)count, why);
        out += line;
    };
    reason(facts.over_four_corners, "with more than four corners (skipped by the module)");
    reason(facts.bad_corner_index,
           "with a corner index not below the vertex count (skipped by the module)");
    reason(facts.no_corners, "with no corners (refused by the host)");
    reason(facts.refused_by_host, "refused by the host");
    return out;
}

}  // namespace

std::string summary(const Host& host) {
    std::string out;
    char line[256];
    const Object* object = host.objects.empty() ? nullptr : &host.objects.back();
    if (!object || host.objects_made_by_last_run == 0) return "no object was made\n";
    const Layer& layer = object->layer();
    snprintf(line, sizeof line, "object %s: %zu points, %zu polygons, %zu surfaces\n",
             object->name.c_str(), layer.points.size(), layer.polygons.size(),
             object->surfaces.size());
    out += line;
    std::map<std::string, size_t> by_surface;
    size_t on_default = 0;
    for (const Polygon& p : layer.polygons) {
        if (p.default_surface)
            on_default++;
        else
            by_surface[p.surface]++;
    }
    for (const auto& entry : by_surface) {
        snprintf(line, sizeof line, "  polygons on %s: %zu\n", entry.first.c_str(), entry.second);
        out += line;
    }
    if (on_default > 0) {
        snprintf(line, sizeof line, "  polygons on Default (no material of the file): %zu\n", on_default);
        out += line;
    }
    for (const Surface& s : object->surfaces) out += surface_text(*object, s);
    for (const VertexMap& m : layer.vmaps) {
        snprintf(line, sizeof line, "  %s map %s: %zu values of %d\n", map_type_name(m.type),
                 m.name.c_str(), m.point_of_value.size(), (int)m.dimension);
        out += line;
    }
    out += faces_text(host, layer);
    return out;
}

}  // namespace standin
