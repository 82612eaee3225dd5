// Mesh edits on the first layer of the current object. Points, polygons and
// map values go straight into the object model; nothing is allocated per point
// beyond the growth of the layer's own arrays.
#include <algorithm>
#include <cstring>

#include "host/services/host_state.h"

namespace standin {

namespace {

constexpr size_t RESERVE_AT_BEGIN = 1024;

Host* host_of(void* state) {
    Host* host = Host::active();
    if (!host || !host->state->edit_open || state != host->state->edit.state) return nullptr;
    return host;
}

Layer& edit_layer(Host& host) { return host.objects[host.state->edit_object].layer(); }

bool point_of(Host& host, const void* handle, uint32_t* index) {
    size_t i = 0;
    if (!handle_index(handle, HandleKind::Point, &i) || i >= edit_layer(host).points.size())
        return false;
    *index = (uint32_t)i;
    return true;
}

void* add_point(void* state, double* position) {
    Host* host = Host::active();
    if (!host) return nullptr;
    if (host->script.record_trace)
        host->record("MeshEdit.add_point(" + handle_text(state) + ", " +
                     (position ? number(position[0]) + ", " + number(position[1]) + ", " +
                                     number(position[2])
                               : std::string("null")) +
                     ")");
    if (!host_of(state) || !position) return nullptr;
    std::vector<Point>& points = edit_layer(*host).points;
    // The count is not known ahead. Past a few thousand points the list
    // grows fourfold rather than twofold, so a million points are moved
    // about a third as often; room never written costs no memory.
    if (points.size() == points.capacity() && points.size() >= 4096)
        points.reserve(4 * points.size());
    points.push_back({position[0], position[1], position[2]});
    return make_handle(HandleKind::Point, points.size() - 1);
}

void* add_face(void* state, const char* surface, int32_t count, void* const* corners) {
    Host* host = Host::active();
    if (!host) return nullptr;
    if (host->script.record_trace) {
        std::string line = "MeshEdit.add_face(" + handle_text(state) + ", " + quote(surface) + ", " +
                           std::to_string(count);
        for (int32_t k = 0; corners && k < count; k++) line += ", " + handle_text(corners[k]);
        host->record(line + ")");
    }
    // A polygon needs a corner; one with none is refused, as a modeller would.
    if (!host_of(state) || count < 1 || !corners) return nullptr;
    uint32_t indices[4];
    std::vector<uint32_t> many;
    uint32_t* index = indices;
    if (count > 4) {
        many.resize((size_t)count);
        index = many.data();
    }
    for (int32_t k = 0; k < count; k++)
        if (!point_of(*host, corners[k], &index[k])) return nullptr;
    Layer& layer = edit_layer(*host);
    std::vector<Polygon>& polygons = layer.polygons;
    // Room for the edit's polygons at its first one, so the list is not moved
    // again and again as it grows: a triangle mesh has about two for each of
    // its points. Pages never written cost no memory.
    Host::State& s = *host->state;
    if (polygons.size() == s.polygons_before) {
        size_t expected = 2 * (layer.points.size() - s.points_before);
        polygons.reserve(polygons.size() + expected);
    }
    Polygon& polygon = polygons.emplace_back();
    polygon.points.assign(index, index + count);
    polygon.default_surface = surface == nullptr;
    polygon.surface = Name(surface ? surface : "Default");
    return make_handle(HandleKind::Polygon, polygons.size() - 1);
}

int32_t pol_tag(void* state, void* polygon, uint32_t tag_type, const char* text) {
    Host* host = Host::active();
    if (!host) return 0;
    if (host->script.record_trace)
        host->record("MeshEdit.pol_tag(" + handle_text(state) + ", " + handle_text(polygon) + ", " +
                     id_text(tag_type) + ", " + quote(text) + ")");
    size_t index = 0;
    if (!host_of(state) || !handle_index(polygon, HandleKind::Polygon, &index) ||
        index >= edit_layer(*host).polygons.size())
        return 0;
    // The next polygon given the same tag as the last, in this edit, joins
    // its run.
    std::vector<PolygonTag>& tags = edit_layer(*host).polygon_tags;
    const char* given = text ? text : "";
    if (tags.size() > host->state->polygon_tags_before) {
        PolygonTag& last = tags.back();
        if (last.type == tag_type && index == (size_t)last.polygon + last.count &&
            last.text == given) {
            last.count++;
            return 1;
        }
    }
    tags.push_back({(uint32_t)index, tag_type, Name(given)});
    return 1;
}

// Marks a map as written by this edit: where to go back to, and which of its
// points already hold a value.
Host::State::VmapTouch& touch(Host& host, size_t vmap_index) {
    Host::State& s = *host.state;
    if (s.vmap_touch.size() <= vmap_index) s.vmap_touch.resize(vmap_index + 1);
    Host::State::VmapTouch& t = s.vmap_touch[vmap_index];
    if (!t.touched) {
        VertexMap& vmap = edit_layer(host).vmaps[vmap_index];
        t.touched = true;
        t.values_before = vmap.values.size();
        t.points_before = vmap.point_of_value.size();
        for (uint32_t q : vmap.point_of_value) t.points_below = std::max<size_t>(t.points_below, (size_t)q + 1);
        // A map holds at most one value for each point there is.
        size_t points = edit_layer(host).points.size();
        vmap.point_of_value.reserve(vmap.point_of_value.size() + points);
        vmap.values.reserve(vmap.values.size() + points * (size_t)vmap.dimension);
    }
    return t;
}

// The slot of each point's value in the map, from here on kept up to date.
// Never empty once built: there is a point asking.
void build_slots(const Layer& layer, const VertexMap& vmap, Host::State::VmapTouch& t) {
    t.slot_of_point.assign(layer.points.capacity(), -1);
    for (size_t v = 0; v < vmap.point_of_value.size(); v++)
        t.slot_of_point[vmap.point_of_value[v]] = (int32_t)v;
}

int32_t pnt_vmap(void* state, void* point, uint32_t map_type, const char* map_name, int32_t dimension,
                 float* values) {
    Host* host = Host::active();
    if (!host) return 0;
    if (host->script.record_trace) {
        std::string line = "MeshEdit.pnt_vmap(" + handle_text(state) + ", " + handle_text(point) + ", " +
                           id_text(map_type) + ", " + quote(map_name) + ", " + std::to_string(dimension);
        for (int32_t k = 0; values && k < dimension; k++) line += ", " + number((double)values[k]);
        host->record(line + ")");
    }
    uint32_t point_index = 0;
    if (!host_of(state) || !map_name || !values || dimension < 1 || dimension > 4 ||
        !point_of(*host, point, &point_index))
        return 0;
    Layer& layer = edit_layer(*host);
    Host::State& s = *host->state;
    // Values come map by map: the last map is tried before the search.
    size_t vmap_index = s.last_vmap;
    if (vmap_index >= layer.vmaps.size() || layer.vmaps[vmap_index].type != map_type ||
        !same_text(layer.vmaps[vmap_index].name, map_name))
        vmap_index = standin::vmap_index(layer, map_type, map_name);
    if (vmap_index == layer.vmaps.size()) {
        VertexMap vmap;
        vmap.type = map_type;
        vmap.name = map_name;
        vmap.dimension = dimension;
        layer.vmaps.push_back(std::move(vmap));
    }
    if (layer.vmaps[vmap_index].dimension != dimension) return 0;
    s.last_vmap = vmap_index;
    Host::State::VmapTouch& t = touch(*host, vmap_index);
    VertexMap& vmap = layer.vmaps[vmap_index];
    if (t.slot_of_point.empty() && point_index < t.points_below) build_slots(layer, vmap, t);
    if (!t.slot_of_point.empty()) {
        if (t.slot_of_point.size() < layer.points.size())
            t.slot_of_point.resize(layer.points.capacity(), -1);
        int32_t slot = t.slot_of_point[point_index];
        if (slot >= 0) {
            // A second value for a point replaces the first.
            memcpy(&vmap.values[(size_t)slot * (size_t)dimension], values,
                   sizeof(float) * (size_t)dimension);
            return 1;
        }
        t.slot_of_point[point_index] = (int32_t)vmap.point_of_value.size();
    }
    t.points_below = std::max<size_t>(t.points_below, (size_t)point_index + 1);
    vmap.point_of_value.push_back(point_index);
    vmap.values.insert(vmap.values.end(), values, values + dimension);
    return 1;
}

void* point_vset(void* state, void* vmap, uint32_t map_type, const char* map_name) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("MeshEdit.point_vset(" + handle_text(state) + ", " + handle_text(vmap) + ", " +
                 id_text(map_type) + ", " + quote(map_name) + ")");
    if (!host_of(state) || host->script.no_uv_map_found) return nullptr;
    if (vmap) return vmap_of_handle(*host, vmap) ? vmap : nullptr;
    if (!map_name) return nullptr;
    const Layer& layer = edit_layer(*host);
    size_t index = vmap_index(layer, map_type, map_name);
    if (index == layer.vmaps.size()) return nullptr;
    return vmap_handle(*host, host->state->edit_object, 0, index);
}

void done(void* state, int32_t error_code, int32_t select_mode) {
    Host* host = Host::active();
    if (!host) return;
    host->record("MeshEdit.done(" + handle_text(state) + ", " + std::to_string(error_code) + ", " +
                 std::to_string(select_mode) + ")");
    if (!host_of(state)) return;
    Host::State& s = *host->state;
    if (error_code != 0) {
        // An aborted edit leaves the layer as it found it; values it replaced
        // in older maps are not brought back.
        Layer& layer = edit_layer(*host);
        layer.points.resize(s.points_before);
        layer.polygons.resize(s.polygons_before);
        layer.polygon_tags.resize(s.polygon_tags_before);
        layer.vmaps.resize(s.vmaps_before);
        for (size_t i = 0; i < layer.vmaps.size() && i < s.vmap_touch.size(); i++) {
            if (!s.vmap_touch[i].touched) continue;
            layer.vmaps[i].values.resize(s.vmap_touch[i].values_before);
            layer.vmaps[i].point_of_value.resize(s.vmap_touch[i].points_before);
        }
    }
    s.edit_open = false;
    s.vmap_touch.clear();
}

}  // namespace

MeshEdit* begin_mesh_edit(Host& host) {
    Host::State& s = *host.state;
    int32_t number_of_edit = ++s.edits_begun;
    if (number_of_edit == 1 && host.script.refuse_first_edit) return nullptr;
    if (number_of_edit == 2 && host.script.refuse_second_edit) return nullptr;
    if (s.edit_open || host.objects.empty()) return nullptr;
    s.edits_given++;
    s.edit = MeshEdit{};
    s.edit.state = make_handle(HandleKind::EditState, (size_t)number_of_edit);
    s.edit.layer = 1;
    s.edit.done = done;
    s.edit.add_point = add_point;
    s.edit.add_face = add_face;
    s.edit.pol_tag = pol_tag;
    s.edit.pnt_vmap = pnt_vmap;
    s.edit.point_vset = point_vset;
    s.edit_open = true;
    s.edit_object = host.objects.size() - 1;
    Layer& layer = host.objects.back().layer();
    s.points_before = layer.points.size();
    s.polygons_before = layer.polygons.size();
    s.polygon_tags_before = layer.polygon_tags.size();
    s.vmaps_before = layer.vmaps.size();
    s.vmap_touch.clear();
    s.last_vmap = SIZE_MAX;
    layer.points.reserve(layer.points.size() + RESERVE_AT_BEGIN);
    layer.polygons.reserve(layer.polygons.size() + RESERVE_AT_BEGIN);
    return &s.edit;
}

std::string id_text(uint32_t id) { return "'" + id_chars(id) + "'"; }

void* vmap_handle(Host& host, size_t object, size_t layer, size_t vmap) {
    std::vector<Host::State::VmapRef>& refs = host.state->vmap_handles;
    for (size_t h = 0; h < refs.size(); h++)
        if (refs[h].object == object && refs[h].layer == layer && refs[h].vmap == vmap)
            return make_handle(HandleKind::VertexMap, h);
    refs.push_back({object, layer, vmap});
    return make_handle(HandleKind::VertexMap, refs.size() - 1);
}

const VertexMap* vmap_of_handle(Host& host, const void* handle) {
    size_t index = 0;
    if (!handle_index(handle, HandleKind::VertexMap, &index) || index >= host.state->vmap_handles.size())
        return nullptr;
    const Host::State::VmapRef& ref = host.state->vmap_handles[index];
    if (ref.object >= host.objects.size()) return nullptr;
    const Object& object = host.objects[ref.object];
    if (ref.layer >= object.layers.size() || ref.vmap >= object.layers[ref.layer].vmaps.size())
        return nullptr;
    return &object.layers[ref.layer].vmaps[ref.vmap];
}

}  // namespace standin
