// What the host keeps while a command runs, by service. Internal to host/.
#ifndef TAMRELIN_HOST_STATE_H
#define TAMRELIN_HOST_STATE_H

#include <string>

#include "host/standin_host.h"

namespace standin {

struct Host::State {
    ModelerCommand command{};
    std::string object_name;  // stable storage for StateQuery.object()
    int32_t next_object_number = 1;

    // File requester: what the module handed in, for tests.
    int32_t requester_calls = 0;

    // Options panel.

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

}  // namespace standin

#endif
