/*
 * Chooses between the context's two material arrays; material_entry takes its range from
 * material_entries, so both follow the same choice.
 */
#include "model/material_table.h"

int32_t material_entries(const ImportContext* ctx) {
    // A positive top count without its array gives 0, not the list's count.
    if (ctx->top_material_count > 0) return ctx->top_materials ? ctx->top_material_count : 0;
    return ctx->list_materials && ctx->material_count > 0 ? ctx->material_count : 0;
}

const XMaterial* material_entry(const ImportContext* ctx, int32_t index) {
    if (index < 0 || index >= material_entries(ctx)) return NULL;
    if (ctx->top_material_count > 0) return ctx->top_materials[index];
    return &ctx->list_materials[index];
}
