// The mesh into the current object in one edit: points, the UV and colour
// maps, then the polygons on their materials' surfaces.
#include "builder/builder.h"
#include "builder/material_table.h"
#include "platform/platform.h"

namespace {

// A corner that names no vertex, or more corners than a face record holds,
// leaves no sound polygon to make.
int32_t face_is_sound(const XFace* face, int32_t vertex_count) {
    if (face->corner_count > 4) return 0;
    for (uint32_t k = 0; k < face->corner_count; k++) {
        int32_t index = (int32_t)face->corners[k];
        if (index < 0 || index >= vertex_count) return 0;
    }
    return 1;
}

}  // namespace

int32_t build_geometry(ModelerCommand* command, ImportContext* ctx) {
    int32_t vertex_count = ctx->vertex_count > 0 ? ctx->vertex_count : 0;
    void** points = (void**)builder_alloc(vertex_count, sizeof(void*));
    if (!points) return -2;

    MeshEdit* edit = command->edit_begin(0, 0, 1);
    if (!edit) {
        platform_free(points);
        return 2;
    }
    void* state = edit->state;
    XVertex* vertices = ctx->vertices;

    for (int32_t i = 0; i < vertex_count; i++) {
        double position[3] = {(double)vertices[i].x, (double)vertices[i].y, (double)vertices[i].z};
        points[i] = edit->add_point(state, position);
    }

    if (ctx->flags & FLAG_TEXCOORDS) {
        // Every v is flipped before the first value goes out; the vertices keep it.
        if (ctx->flags & FLAG_FLIP_V)
            for (int32_t i = 0; i < vertex_count; i++) vertices[i].v = 1.0f - vertices[i].v;
        for (int32_t i = 0; i < vertex_count; i++)
            edit->pnt_vmap(state, points[i], ID_TXUV, ctx->uv_map_name, 2, &vertices[i].u);
    }

    if ((ctx->flags & FLAGS_COLOURS_WANTED) == FLAGS_COLOURS_WANTED) {
        for (int32_t i = 0; i < vertex_count; i++)
            edit->pnt_vmap(state, points[i], ID_RGBA, ctx->vcol_map_name, 4, &vertices[i].r);
    }

    int32_t face_count = ctx->faces && ctx->face_count > 0 ? ctx->face_count : 0;
    for (int32_t j = 0; j < face_count; j++) {
        const XFace* face = &ctx->faces[j];
        if (!face_is_sound(face, vertex_count)) continue;
        void* corners[4] = {NULL, NULL, NULL, NULL};
        for (uint32_t k = 0; k < face->corner_count; k++) corners[k] = points[face->corners[k]];
        // A material the table cannot serve leaves the polygon on the
        // host's default surface.
        const XMaterial* m = material_entry(ctx, (int32_t)face->material_index);
        void* polygon =
            edit->add_face(state, m ? m->name : NULL, (int32_t)face->corner_count, corners);
        edit->pol_tag(state, polygon, ID_COLR, NULL);
    }

    edit->done(state, 0, 0);
    platform_free(points);
    return 0;
}
