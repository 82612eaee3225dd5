// One import: the host services the builders need, the mesh as read, the
// materials, the panel's options. Every heap block hangs from here and is freed
// by release_context.
#ifndef TAMRELIN_IMPORT_CONTEXT_H
#define TAMRELIN_IMPORT_CONTEXT_H

#include <stdint.h>

#include "model/text_limits.h"
#include "plugin/abi/host_abi.h"

enum {
    FLAG_TEXCOORDS = 0x2,
    FLAG_VERTEX_COLORS = 0x4,
    FLAG_FLIP_V = 0x8,
    FLAG_USE_VCOL = 0x10,
};
#define FLAGS_COLORS_WANTED (FLAG_VERTEX_COLORS | FLAG_USE_VCOL)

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
    // The file requester's directory text, where textures are looked for
    // first; not owned (it outlives the import).
    const char* directory;
    void** surface_ids;
    void* uv_vmap;
    XMaterial** top_materials;
    XMaterial* list_materials;
    XVertex* vertices;
    XFace* faces;
    char* surface_name_pool;
    // Non-zero once the pool owns every list material's name.
    int32_t list_names_pooled;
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

// A zeroed context, ready for the reader; directory may be none.
void init_context(ImportContext* ctx, const char* directory);

// Why a face makes no polygon: a corner that names no vertex, or more corners
// than a face record holds.
enum FaceFault : int32_t {
    FACE_SOUND = 0,
    FACE_OVER_FOUR_CORNERS = 1,
    FACE_BAD_CORNER = 2,
};
FaceFault face_fault(const XFace* face, int32_t vertex_count);

// Releases every block the context owns; host handles are never released.
void release_context(ImportContext* ctx);

#endif
