// The mesh into the current object in one edit: points, the UV and colour
// maps, then the polygons on their materials' surfaces.
#include "builder/builder.h"
#include "model/material_table.h"
#include "model/records.h"
#include "platform/platform.h"

BuildResult build_geometry(ModelerCommand* command, ImportContext* ctx) {
    int32_t vertex_count = ctx->vertex_count > 0 ? ctx->vertex_count : 0;
    void** points = (void**)alloc_records(vertex_count, sizeof(void*));
    if (!points) return BUILD_NO_MEMORY;

    MeshEdit* edit = command->edit_begin(0, 0, 1);
    if (!edit) {
        platform_free(points);
        return BUILD_NO_MESH_EDIT;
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

    if ((ctx->flags & FLAGS_COLORS_WANTED) == FLAGS_COLORS_WANTED) {
        for (int32_t i = 0; i < vertex_count; i++)
            edit->pnt_vmap(state, points[i], ID_RGBA, ctx->vcol_map_name, 4, &vertices[i].r);
    }

    int32_t face_count = ctx->faces && ctx->face_count > 0 ? ctx->face_count : 0;
    for (int32_t j = 0; j < face_count; j++) {
        const XFace* face = &ctx->faces[j];
        if (face_fault(face, vertex_count) != FACE_SOUND) continue;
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
    return BUILD_OK;
}
