/*
 * Turns the facts of a finished import into indented plain text for people to read. The host is
 * first reduced to a small run report, from which the facts are gathered; the text is then built
 * from the object's counts, its surfaces with their textures, its vertex maps, the faces that did
 * not arrive and what was left out. The helpers return finished pieces of text and keep no state,
 * so the order of the output is the order in which they are appended. The host's run must be over
 * first, as its count of objects made decides what the report says.
 */
#include <cstdio>
#include <map>

#include "host/report/facts.h"
#include "host/services/host_state.h"

namespace standin {

namespace {

// Six significant digits, trailing zeros dropped: a float 0.1 held as 0.10000000149011612 prints
// as 0.1, and 1234567 as 1.23457e+06.
std::string number_text(double v) {
    char buf[40];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string values_text(const std::vector<double>& values) {
    if (values.empty()) return "not set";
    std::string out;
    // The separator depends on whether anything was written yet, so {0.5, 0.25, 1} gives "0.5 0.25
    // 1" with no space at either end.
    for (double v : values) out += (out.empty() ? "" : " ") + number_text(v);
    return out;
}

std::string value_text(const std::optional<double>& value) {
    return value ? number_text(*value) : "not set";
}

// Texture lines begin with their own line break and the last break is added at the return, so
// everything before the first texture, and the "no texture" note, stays on the surface's line.
std::string surface_text(const ObjectFacts& object, const SurfaceFacts& s) {
    std::string out = "  surface " + s.name + ": colour " + values_text(s.color) + ", transparency " +
                      value_text(s.transparency) + ", glossiness " + value_text(s.glossiness) +
                      ", smoothing angle ";
    char buf[64];
    if (s.smoothing_angle_degrees) {
        snprintf(buf, sizeof buf, "%.2f degrees", *s.smoothing_angle_degrees);
        out += buf;
    } else {
        out += "not set";
    }
    if (!s.color_map.empty()) out += ", colour map " + s.color_map;
    if (!s.out_of_range.empty()) {
        out += " (taken into [0, 1]:";
        for (const auto& [what, value] : s.out_of_range) out += " " + what + " " + number_text(value);
        out += ")";
    }
    for (const TextureFacts& t : s.textures) {
        out += "\n    " + t.channel + " texture: image ";
        // Three outcomes, tried in order: an index of 0 or more names a loaded image, a recorded
        // reason tells what was looked for, and otherwise just "not found" is printed.
        if (t.image >= 0) {
            const Image& image = object.images[(size_t)t.image];
            // Only the size goes through the fixed buffer; the path is appended as a string, so
            // its length is not bound by it.
            snprintf(buf, sizeof buf, " (%dx%d)", (int)image.width, (int)image.height);
            out += image.path + buf;
            if (object.image_from_outside[(size_t)t.image])
                out += ", from outside the X file's folder and the images directory";
        } else if (!t.not_loaded.empty()) {
            out += "not loaded: " + t.looked_for + " " + t.not_loaded;
        } else {
            out += "not found";
        }
        out += t.uv_map.empty() ? ", no UV map" : ", UV map " + t.uv_map;
    }
    if (s.textures.empty()) out += ", no texture";
    return out + "\n";
}

const char* map_type_name(uint32_t type) {
    switch (type) {
        case ID_TXUV: return "UV";
        case ID_RGBA: return "colour";
        default: return "other";
    }
}

std::string faces_text(const FaceFacts& facts) {
    if (!facts.known) return "";
    char line[256];
    // Without a mesh edit none of the per-face reasons apply, so this one line stands for them
    // all.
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
    // With 12 faces in the file and 2 refused for having five corners, the heading reads "2 of 12"
    // and one reason line follows; reasons with a count of 0 print nothing. The buffer is shared
    // with the heading, so each line is appended before the next is formatted.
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

std::string summary_text(const ImportFacts& facts) {
    // With no object the text ends here, and facts about faces or left-out parts are not printed.
    if (!facts.object) return "no object was made\n";
    const ObjectFacts& object = *facts.object;
    std::string out;
    char line[256];
    snprintf(line, sizeof line, "object %s: %zu points, %zu polygons, %zu surfaces\n",
             object.name.c_str(), object.points, object.polygons, object.surfaces.size());
    out += line;
    for (const auto& entry : object.polygons_by_surface) {
        snprintf(line, sizeof line, "  polygons on %s: %zu\n", entry.first.c_str(), entry.second);
        out += line;
    }
    if (object.polygons_on_default > 0) {
        snprintf(line, sizeof line, "  polygons on Default (no material of the file): %zu\n",
                 object.polygons_on_default);
        out += line;
    }
    for (const SurfaceFacts& s : object.surfaces) out += surface_text(object, s);
    for (const MapFacts& m : object.maps) {
        snprintf(line, sizeof line, "  %s map %s: %zu values of %d\n", map_type_name(m.type),
                 m.name.c_str(), m.values, (int)m.dimension);
        out += line;
    }
    out += faces_text(facts.faces);
    if (facts.left_out) out += "  left out: " + facts.left_out->text() + "\n";
    return out;
}

std::string summary(const Host& host) {
    // A host run directly has no report of its own, so one is filled with the fields the host can
    // answer for.
    RunReport run;
    run.file = host.script.file;
    run.command_ran = true;
    run.made = host.objects_made_by_last_run > 0;
    return summary_text(gather_facts(host, run, false));
}

}  // namespace standin
