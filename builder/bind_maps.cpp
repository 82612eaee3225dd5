// After the geometry edit: the UV map found again by name and bound to every
// textured surface, and the colour map set on every surface when wanted.
#include "builder/builder.h"
#include "model/material_table.h"

void bind_vertex_maps(ModelerCommand* command, ImportContext* ctx) {
    MeshEdit* edit = command->edit_begin(0, 0, 1);
    // Without an edit the map cannot be looked up; the object stays as built.
    if (!edit) return;
    void* vmap = edit->point_vset(edit->state, NULL, ID_TXUV, ctx->uv_map_name);
    // Error code 4: the edit only served the lookup and adds nothing.
    edit->done(edit->state, 4, 0);
    ctx->uv_vmap = vmap;

    // Only surfaces the surface builder made; a slot without a material has none.
    if (ctx->uv_vmap) {
        for (int32_t i = 0; i < ctx->material_count; i++) {
            if (!material_entry(ctx, i)) continue;
            void* texture = ctx->surface_funcs->get_texture(ctx->surface_ids[i], "BaseColor");
            if (!texture) continue;
            void* layer = ctx->texture_funcs->first_layer(texture);
            // The location of the one handle, never a copy per surface.
            ctx->texture_funcs->set_param(layer, TEXTURE_PARAM_VMAP, &ctx->uv_vmap);
        }
    }

    if ((ctx->flags & FLAGS_COLORS_WANTED) == FLAGS_COLORS_WANTED) {
        for (int32_t i = 0; i < ctx->material_count; i++) {
            if (!material_entry(ctx, i)) continue;
            ctx->surface_funcs->set_color_vmap(ctx->surface_ids[i], ctx->vcol_map_name, ID_RGBA);
        }
    }
}
