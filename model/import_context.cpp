#include "model/import_context.h"

#include <string.h>

#include "platform/platform.h"

void init_context(ImportContext* ctx, const char* directory) {
    memset(ctx, 0, sizeof *ctx);
    ctx->directory = directory ? directory : "";
    ctx->top_material_capacity = TOP_MATERIAL_START_CAPACITY;
}

FaceFault face_fault(const XFace* face, int32_t vertex_count) {
    if (face->corner_count > 4) return FACE_OVER_FOUR_CORNERS;
    for (uint32_t k = 0; k < face->corner_count; k++) {
        int32_t index = (int32_t)face->corners[k];
        if (index < 0 || index >= vertex_count) return FACE_BAD_CORNER;
    }
    return FACE_SOUND;
}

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
    if (ctx->list_materials && !ctx->list_names_pooled) {
        for (int32_t i = 0; i < ctx->material_count; i++) platform_free(ctx->list_materials[i].name);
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
