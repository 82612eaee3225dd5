// tamrelin-host --json: what a run made, as one JSON object on one line.
// Keys are snake_case; a quantity with a unit names it (smoothing_angle_degrees);
// a field that does not apply to an input is left out.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "host/report/facts.h"
#include "host/services/object_model.h"

namespace standin {

namespace {

using Json = nlohmann::ordered_json;

Json text(const std::string& s) { return to_utf8(s); }
// An empty string becomes null, so the key stays in the record and an absent name can be told from
// a text.
Json text_or_null(const std::string& s) { return s.empty() ? Json() : text(s); }

// The module's values are floats: the shortest text that reads back as the
// same float, not the digits of its double.
double float_value(double v) {
    // The float's shortest digits are printed, then parsed again as a double. For example 0.1f
    // widened is 0.10000000149011612; its shortest text is "0.1", and the double read from that
    // prints as 0.1 in the JSON.
    float f = (float)v;
    // A NaN or an infinity goes back as it came; the JSON library writes such a number as null.
    if (!std::isfinite(f)) return v;
    char buf[32];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, f);
    // std::to_chars writes no terminating zero, so r.ptr marks where the digits end. Starting from
    // v keeps the input as the answer should the parse fail.
    double shortest = v;
    std::from_chars(buf, r.ptr, shortest);
    return shortest;
}

Json floats(const std::vector<double>& values) {
    // No values gives null rather than [], the same mark one_float uses for a value that is not
    // set.
    if (values.empty()) return nullptr;
    Json out = Json::array();
    for (double v : values) out.push_back(float_value(v));
    return out;
}

Json one_float(const std::optional<double>& value) {
    return value ? Json(float_value(*value)) : Json();
}

// Takes the object as well as the surface, because a texture layer holds an index into the
// object's images and the record gives the path instead. The key taken_into_range comes into being
// with its first push_back, so a surface with nothing out of range has no such key.
Json surface(const ObjectFacts& o, const SurfaceFacts& s) {
    Json textures = Json::array();
    for (const TextureFacts& t : s.textures) {
        Json layer = {
            {"channel", text(t.channel)},
            {"image", t.image >= 0 ? text(o.images[(size_t)t.image].path) : Json()},
            {"uv_map", text_or_null(t.uv_map)},
        };
        // These two keys come as a pair, and only with a reason recorded. A layer whose image is
        // null and which lacks them has no recorded reason.
        if (!t.not_loaded.empty()) {
            layer["looked_for"] = text(t.looked_for);
            layer["not_loaded"] = text(t.not_loaded);
        }
        textures.push_back(layer);
    }
    Json record = {
        {"name", text(s.name)},
        {"base_color", floats(s.color)},
        {"transparency", one_float(s.transparency)},
        {"glossiness", one_float(s.glossiness)},
        {"smoothing_angle_degrees", one_float(s.smoothing_angle_degrees)},
        {"textures", textures},
        {"color_map", text_or_null(s.color_map)},
    };
    // What the module set outside [0, 1], where it did.
    for (const auto& [what, value] : s.out_of_range)
        record["taken_into_range"].push_back({{"field", what}, {"as_set", float_value(value)}});
    return record;
}

Json object_record(const ObjectFacts& o) {
    // Made as an object up front, because a default Json is null: with no entries the key still
    // holds {}.
    Json per_surface = Json::object();
    for (const auto& e : o.polygons_by_surface) per_surface[to_utf8(e.first)] = e.second;
    Json surfaces = Json::array();
    for (const SurfaceFacts& s : o.surfaces) surfaces.push_back(surface(o, s));
    Json maps = Json::array();
    for (const MapFacts& m : o.maps)
        maps.push_back({{"type", id_chars(m.type)},
                        {"name", text(m.name)},
                        {"dimension", m.dimension},
                        {"values", m.values}});
    Json images = Json::array();
    // image_from_outside runs parallel to images, so one index reads both; the cast makes the flag
    // a JSON true or false.
    for (size_t i = 0; i < o.images.size(); i++) {
        const Image& im = o.images[i];
        images.push_back({{"path", text(im.path)},
                          {"width_px", im.width},
                          {"height_px", im.height},
                          {"from_outside", (bool)o.image_from_outside[i]}});
    }
    return {
        {"name", text(o.name)},
        {"points", o.points},
        {"polygons", o.polygons},
        {"polygons_by_surface", per_surface},
        {"polygons_on_default_surface", o.polygons_on_default},
        {"surfaces", surfaces},
        {"vertex_maps", maps},
        {"images", images},
    };
}

// tidy_reads_it chooses between two shapes: with it the record has meshes_in_file and the
// with_tidy counts, without it tidy_error takes their place.
Json left_out_record(const LeftOut& left) {
    Json j;
    j["message"] = text(left.text());
    if (left.tidy_reads_it) j["meshes_in_file"] = left.meshes_in_file;
    j["module_points"] = left.module_points;
    j["module_polygons"] = left.module_polygons;
    j["faces_not_added"] = left.faces_not_added;
    if (left.tidy_reads_it)
        j["with_tidy"] = {{"points", left.tidy_points}, {"polygons", left.tidy_polygons}};
    else
        j["tidy_error"] = text(left.tidy_error);
    return j;
}

Json tidy_record(const RunReport& report) {
    // After a failed tidy the error is the sole key, so no counts are given that the failed step
    // might not have filled in.
    if (!report.tidy_error.empty()) return {{"error", text(report.tidy_error)}};
    const TidyReport& t = report.tidy;
    Json dropped = Json::array(), warnings = Json::array();
    for (const std::string& d : t.dropped) dropped.push_back(text(d));
    for (const std::string& w : t.warnings) warnings.push_back(text(w));
    return {
        {"summary", text(tidy_summary(t))},
        {"input_form", text(t.input_form)},
        {"meshes_merged", t.meshes},
        {"vertices", t.vertices},
        {"faces", t.faces},
        {"faces_split", t.faces_split},
        {"faces_dropped", t.faces_dropped},
        {"materials", t.materials},
        {"materials_merged", t.materials_merged},
        {"materials_unused", t.materials_unused},
        {"material_lists_padded", t.lists_padded},
        {"default_material_added", t.default_material},
        {"dropped", dropped},
        {"warnings", warnings},
    };
}

Json reader_record(const ReaderCheck& r) {
    return {
        {"status", r.status},
        {"meaning", reader_status_name(r.status)},
        {"vertices", r.vertex_count},
        {"faces", r.face_count},
        {"materials_in_list", r.material_count},
        {"materials_top_level", r.top_material_count},
        {"texture_coordinates", r.texcoords},
        {"vertex_colors", r.vertex_colors},
    };
}

// What the file held against what arrived, as the text summary counts it.
Json faces_record(const FaceFacts& f) {
    // Starts as {} so that not_added_why is an object even when no face was lost. Without a mesh
    // edit the whole not_added() count goes under no_mesh_edit.
    Json why = Json::object();
    if (f.no_mesh_edit) why["no_mesh_edit"] = f.not_added();
    // Zero counts leave no key: 3 faces with five corners and nothing else wrong give
    // {"more_than_four_corners": 3}.
    auto reason = [&](const char* key, int64_t count) {
        if (count > 0) why[key] = count;
    };
    reason("more_than_four_corners", f.over_four_corners);
    reason("corner_index_out_of_range", f.bad_corner_index);
    reason("no_corners", f.no_corners);
    reason("refused_by_host", f.refused_by_host);
    return {
        {"in_file", f.in_file},
        {"added", f.added},
        {"not_added", f.not_added()},
        {"not_added_why", why},
    };
}

std::string line(const Json& j) {
    // An indent of -1 keeps the JSON on one line, as line breaks inside strings are escaped. The
    // replace handler puts U+FFFD for bytes that are not valid UTF-8, where the default handler
    // would throw and lose the whole summary.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string json_summary(const ImportFacts& facts) {
    const RunReport& report = facts.run;
    // Starts as null and turns into an object at the first key. The JSON type is the ordered one,
    // so keys are printed in the order they are assigned below.
    Json j;
    j["file"] = text(report.file);
    if (!report.problem.empty()) j["problem"] = text(report.problem);
    if (report.tidied) j["tidy"] = tidy_record(report);
    if (report.command_ran) j["command_status"] = report.status;
    // Written for both outcomes, so a consumer can test this flag before looking for the "object"
    // key, which exists only when it is true.
    j["object_made"] = facts.object.has_value();
    Json messages = Json::array();
    for (const Message& m : facts.messages)
        messages.push_back({{"kind", text(m.kind)}, {"text", text(m.text)}});
    j["messages"] = messages;
    if (report.reader_checked && report.reader.opened) j["reader"] = reader_record(report.reader);
    if (facts.object) j["object"] = object_record(*facts.object);
    if (facts.faces.known) j["faces"] = faces_record(facts.faces);
    if (facts.left_out) j["left_out"] = left_out_record(*facts.left_out);
    Json outputs = Json::array(), failed = Json::array(), notes = Json::array();
    for (const std::string& path : report.outputs) outputs.push_back(text(path));
    for (const RunReport::Failure& f : report.not_written)
        failed.push_back({{"path", text(f.path)}, {"error", text(f.error)}});
    for (const std::string& note : report.notes) notes.push_back(text(note));
    j["outputs"] = outputs;
    // Left out when nothing failed, unlike outputs and notes, which are written even as empty
    // arrays.
    if (!failed.empty()) j["not_written"] = failed;
    j["notes"] = notes;
    return line(j);
}

std::string json_check(const RunReport& report) {
    Json j;
    j["file"] = text(report.file);
    if (!report.problem.empty()) j["problem"] = text(report.problem);
    if (report.tidied) j["tidy"] = tidy_record(report);
    // The reader's status counts only if the check ran and the file opened. A file that opened
    // with a status other than 0 still gets its reader record, but reads_whole is false.
    bool read = report.reader_checked && report.reader.opened;
    if (read) j["reader"] = reader_record(report.reader);
    j["reads_whole"] = read && report.reader.status == 0;
    return line(j);
}

}  // namespace standin
