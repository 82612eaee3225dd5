// What the host keeps while a command runs, by service. Internal to host/.
#ifndef TAMRELIN_HOST_STATE_H
#define TAMRELIN_HOST_STATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/services/panel_service.h"
#include "host/services/standin_host.h"
#include "platform/platform.h"

namespace standin {

struct Host::State {
    ModelerCommand command{};
    std::string object_name;  // stable storage for StateQuery.object()
    int32_t next_object_number = 1;

    // File requester: what the module handed in, for tests.
    int32_t requester_calls = 0;

    // Options panel: the service record the module writes into, and the last
    // panel made (kept after it is destroyed, for tests).
    PanelService panel_service{};
    RecordedPanel panel;
    size_t panels_created = 0;

    // Surfaces, textures, images. Handles index these tables; the object model
    // holds the values.
    struct SurfaceRef {
        size_t object, surface;
    };
    struct TextureRef {
        size_t object, surface, texture;
    };
    struct LayerRef {
        size_t object, surface, texture, layer;
    };
    struct ImageRef {
        size_t object, image;
    };
    std::vector<SurfaceRef> surface_handles;
    // The handle of each (object, surface name): a file may name 100000
    // materials, and a search per call would take minutes over them.
    std::map<std::pair<size_t, std::string>, size_t> surface_handle_by_name;
    std::vector<TextureRef> texture_handles;
    std::vector<LayerRef> layer_handles;
    std::vector<ImageRef> image_handles;
    // Likewise the handle of each (object, surface, texture), of the first
    // layer of each, and of each (object, image path) loaded.
    std::map<std::array<size_t, 3>, size_t> texture_handle_of, first_layer_handle_of;
    std::map<std::pair<size_t, std::string>, size_t> image_handle_of;
    // The folders listed to find images, for this run.
    std::unique_ptr<FolderLists, void (*)(FolderLists*)> folder_lists{nullptr,
                                                                     platform_folder_lists_free};
    std::optional<SurfaceRef> current_surface;  // chosen by Surf_SetSurf
    std::string images_dir_text;                // stable storage for DirInfo

    // Mesh edits. One edit at a time, on the first layer of the current object;
    // what it added is kept on done(0) and dropped on any other error code.
    struct VmapRef {
        size_t object, layer, vmap;
    };
    std::vector<VmapRef> vmap_handles;
    int32_t edits_begun = 0;  // this run: the first is the geometry edit
    int32_t edits_given = 0;  // this run: edit_begin calls that gave an edit
    MeshEdit edit{};
    bool edit_open = false;
    size_t edit_object = 0;
    size_t points_before = 0, polygons_before = 0, polygon_tags_before = 0, vmaps_before = 0;
    // Per map of the edit's layer, from when the edit first writes to it: the
    // sizes to go back to, and which points hold a value. While values come
    // for points in rising order, each is a point's first and no table is
    // needed; the first that does not builds the value slot of each point
    // (-1 for none), empty until then.
    struct VmapTouch {
        bool touched = false;
        size_t values_before = 0, points_before = 0;
        size_t points_below = 0;  // every point with a value is below this
        std::vector<int32_t> slot_of_point;
    };
    std::vector<VmapTouch> vmap_touch;
    size_t last_vmap = SIZE_MAX;  // the map the edit last wrote, as a guess
};

// Service tables, each in its own file.
MessageService* message_service();
StateQueryService* state_query_service();
FileRequestFunc file_request_function();
void fill_modeler_command(ModelerCommand* command);
SurfaceService* surface_service();
TextureService* texture_service();
ImageListService* image_list_service();
DirInfoFunc dir_info_function();
MeshEdit* begin_mesh_edit(Host& host);
// Each run starts with no edit begun and no surface current.
void begin_run(Host& host);

// A four-character identifier as 'TXUV' for the trace.
std::string id_text(uint32_t id);
// The vertex map a handle names, or null.
const VertexMap* vmap_of_handle(Host& host, const void* handle);
void* vmap_handle(Host& host, size_t object, size_t layer, size_t vmap);
PanelService* panel_service(Host& host);

}  // namespace standin

#endif
