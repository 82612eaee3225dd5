// What the host keeps while a command runs, by service. Internal to host/.
#ifndef TAMRELIN_HOST_STATE_H
#define TAMRELIN_HOST_STATE_H

#include <string>

#include "host/panel_service.h"
#include "host/standin_host.h"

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

    // Surfaces, textures, images.

    // Mesh edits.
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
PanelService* panel_service(Host& host);

}  // namespace standin

#endif
