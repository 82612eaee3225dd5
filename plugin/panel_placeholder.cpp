// Placeholder until the options panel lands: the defaults, confirmed.
#include <string.h>

#include "plugin/plugin.h"

int32_t run_options_panel(GlobalLookup global, ImportContext* ctx, const char* x_file_name,
                          const char* directory) {
    (void)global;
    (void)x_file_name;
    (void)directory;
    strcpy(ctx->uv_map_name, "Texture");
    strcpy(ctx->vcol_map_name, "VertexColor");
    ctx->flags |= FLAG_FLIP_V | FLAG_USE_VCOL;
    return 0;
}
