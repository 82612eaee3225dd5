#include "model/import_context.h"

#include "platform/platform.h"

void release_context(ImportContext* ctx) {
    platform_free(ctx->surface_ids);
    if (ctx->top_materials) {
        for (int32_t i = 0; i < ctx->top_material_count; i++) {
            XMaterial* m = ctx->top_materials[i];
            if (!m) continue;
            platform_free(m->name);
            platform_free(m->texture_file);
            platform_free(m);
        }
    }
    platform_free(ctx->top_materials);
    const char* pool = ctx->surface_name_pool;
    const char* pool_end = pool ? pool + (size_t)ctx->material_count * 10 : nullptr;
    if (ctx->list_materials) {
        for (int32_t i = 0; i < ctx->material_count; i++) {
            char* name = ctx->list_materials[i].name;
            if (pool && name >= pool && name < pool_end) continue;
            platform_free(name);
        }
    }
    platform_free(ctx->surface_name_pool);
    if (ctx->list_materials) {
        for (int32_t i = 0; i < ctx->material_count; i++)
            platform_free(ctx->list_materials[i].texture_file);
    }
    platform_free(ctx->list_materials);
    platform_free(ctx->faces);
    platform_free(ctx->vertices);
}
