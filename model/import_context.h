// One import: the host services the builders need, the mesh as read, the
// materials, the panel's options. Every heap block hangs from here and is freed
// by release_context.
#ifndef TAMRELIN_IMPORT_CONTEXT_H
#define TAMRELIN_IMPORT_CONTEXT_H

#include <stdint.h>

#include "plugin/host_abi.h"

enum {
    FLAG_TEXCOORDS = 0x2,
    FLAG_VERTEX_COLORS = 0x4,
    FLAG_FLIP_V = 0x8,
    FLAG_USE_VCOL = 0x10,
};
#define FLAGS_COLOURS_WANTED (FLAG_VERTEX_COLORS | FLAG_USE_VCOL)

#define MAP_NAME_SIZE 64
#define TOP_MATERIAL_START_CAPACITY 10

struct XVertex {
    float x, y, z;
    float u, v;
    float r, g, b, a;
};

struct XFace {
    uint32_t corners[4];
    uint32_t corner_count;
    uint32_t material_index;
};

struct XMaterial {
    char* name;
    char* texture_file;
    float face_color[4];
    float power;
};

struct ImportContext {
    TextureService* texture_funcs;
    SurfaceService* surface_funcs;
    ImageListService* image_list;
    DirInfoFunc dir_info;
    void** surface_ids;
    void* uv_vmap;
    XMaterial** top_materials;
    XMaterial* list_materials;
    XVertex* vertices;
    XFace* faces;
    char* surface_name_pool;
    char uv_map_name[MAP_NAME_SIZE];
    char vcol_map_name[MAP_NAME_SIZE];
    int32_t vertex_count;
    int32_t face_count;
    int32_t material_count;
    int32_t top_material_count;
    int32_t top_material_capacity;
    uint32_t flags;
};

static_assert(sizeof(XVertex) == 36 && sizeof(XFace) == 24, "mesh records");

// Releases every block the context owns; host handles are never released.
void release_context(ImportContext* ctx);

#endif
