#include "model/import_context.h"

#include <stdlib.h>

void release_context(ImportContext* ctx) {
    free(ctx->surface_ids);
    if (ctx->top_materials) {
        for (int32_t i = 0; i < ctx->top_material_count; i++) {
            XMaterial* m = ctx->top_materials[i];
            if (!m) continue;
            free(m->name);
            free(m->texture_file);
            free(m);
        }
    }
    free(ctx->top_materials);
    const char* pool = ctx->surface_name_pool;
    const char* pool_end = pool ? pool + (size_t)ctx->material_count * 10 : nullptr;
    if (ctx->list_materials) {
        for (int32_t i = 0; i < ctx->material_count; i++) {
            char* name = ctx->list_materials[i].name;
            if (pool && name >= pool && name < pool_end) continue;
            free(name);
        }
    }
    free(ctx->surface_name_pool);
    if (ctx->list_materials) {
        for (int32_t i = 0; i < ctx->material_count; i++) free(ctx->list_materials[i].texture_file);
    }
    free(ctx->list_materials);
    free(ctx->faces);
    free(ctx->vertices);
}
