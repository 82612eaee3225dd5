// One whole import, from the host's call to its return.
#include <stdio.h>

#include "builder/builder.h"
#include "platform/platform.h"
#include "plugin/plugin.h"
#include "xreader/xreader.h"

// Carries an import through its stages: fetch the host's services, pick a file, ask for options,
// read the document into an ImportContext, then build surfaces, geometry and vertex maps from it.
// The context links the stages, so their order matters, and a failed stage skips the ones after
// it. The returned status singles out a missing service or mesh edit; other ends count as handled.
// last_directory outlives the call, so the next file request starts from the folder left here.
char last_directory[FILE_BUFFER_LENGTH];

extern "C" int32_t activate_import(int32_t version, GlobalLookup global, void* local,
                                   void* server_data) {
    (void)version;
    (void)server_data;
    ModelerCommand* command = (ModelerCommand*)local;
    ImportContext ctx;
    init_context(&ctx, last_directory);

    // All seven lookups are made before any is tested.
    ctx.texture_funcs = (TextureService*)global(SERVICE_TEXTURE, 0);
    ctx.surface_funcs = (SurfaceService*)global(SERVICE_SURFACE, 0);
    ctx.image_list = (ImageListService*)global(SERVICE_IMAGE_LIST, 0);
    ctx.dir_info = (DirInfoFunc)global(SERVICE_DIR_INFO, 0);
    StateQueryService* state_query = (StateQueryService*)global(SERVICE_STATE_QUERY, 0);
    MessageService* messages = (MessageService*)global(SERVICE_MESSAGES, 0);
    FileRequestFunc request = (FileRequestFunc)global(SERVICE_FILE_REQUEST, 0);
    if (!ctx.texture_funcs || !ctx.surface_funcs || !ctx.image_list || !ctx.dir_info ||
        !state_query || !messages || !request)
        return STATUS_NO_SERVICE;

    char x_file_name[FILE_BUFFER_LENGTH];
    char x_file_path[FILE_BUFFER_LENGTH];
    if (select_x_file(global, request, messages, x_file_name, x_file_path) != 0)
        return STATUS_HANDLED;
    // Fills the map names and flags in the context, so it has to come before reading and building.
    if (run_options_panel(global, &ctx, x_file_name, last_directory) != 0) return STATUS_HANDLED;

    // From here on every end releases the context.
    TextFile* file = platform_open_text(x_file_path);
    if (!file) {
        messages->error("file open err", nullptr);
        release_context(&ctx);
        return STATUS_HANDLED;
    }
    XReadResult read = read_x_document(file, &ctx);
    // Closed before the result is tested, so success and failure share this one call.
    platform_close_text(file);
    if (read == XREAD_BAD_HEADER) messages->warning("unsupported file ver", nullptr);
    if (read != XREAD_OK) {
        release_context(&ctx);
        return STATUS_HANDLED;
    }

    CommandStatus status = STATUS_HANDLED;
    int32_t new_code = command->lookup(command->data, "NEW");
    // Anything but 0 means there is no new object, and building is skipped.
    if (command->execute(command->data, new_code, 0, nullptr, 1, nullptr) == 0) {
        // Asked for after NEW has run, so the name is that of the new object.
        const char* object_name = state_query->object();
        if (build_surfaces(command, &ctx, object_name) == BUILD_OK) {
            BuildResult geometry = build_geometry(command, &ctx);
            if (geometry == BUILD_OK)
                bind_vertex_maps(command, &ctx);
            else if (geometry == BUILD_NO_MESH_EDIT)
                status = STATUS_NO_SERVICE;
        }
    }
    release_context(&ctx);
    return status;
}
