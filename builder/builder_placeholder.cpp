// Placeholder until the builders land: nothing is built, everything succeeds.
#include "builder/builder.h"

int32_t build_surfaces(ModelerCommand* command, ImportContext* ctx, const char* object_name) {
    (void)command;
    (void)ctx;
    (void)object_name;
    return 0;
}

int32_t build_geometry(ModelerCommand* command, ImportContext* ctx) {
    (void)command;
    (void)ctx;
    return 0;
}

void bind_vertex_maps(ModelerCommand* command, ImportContext* ctx) {
    (void)command;
    (void)ctx;
}
