// The X text reader: line by line, into an ImportContext.
#ifndef TAMRELIN_XREADER_H
#define TAMRELIN_XREADER_H

#include <stdint.h>
#include <stdio.h>

#include "model/import_context.h"
#include "platform/platform.h"

// What the reader gives back; anything but XREAD_OK means no object.
enum XReadResult : int32_t {
    XREAD_OK = 0,
    XREAD_EOF_IN_BLOCK = -1,
    XREAD_NO_MEMORY = -2,
    XREAD_BAD_STRUCTURE = -6,
    XREAD_NO_FACE_COUNT = -7,
    XREAD_NO_VERTEX_COUNT = -8,
    XREAD_BAD_HEADER = -9,
};

enum BlockKind {
    BLOCK_NONE = 0,
    BLOCK_MESH = 1,
    BLOCK_MATERIAL = 2,
    BLOCK_MESH_NORMALS = 3,
    BLOCK_MESH_TEXTURE_COORDS = 4,
    BLOCK_MESH_MATERIAL_LIST = 5,
    BLOCK_MATERIAL_UNNAMED = 6,
    BLOCK_MESH_VERTEX_COLORS = 7,
    BLOCK_SKIPPED = 8,
};

#define TOP_MATERIAL_GROWTH 10

int32_t read_line(TextFile* file, char* buffer, int32_t size);
// The same line, in the file's own block where it can be (no copy), else in
// buffer; NULL at the end of the file. It lasts until the next read.
// Inline: the lists take every line through here.
inline const char* read_line_in_place(TextFile* file, char* buffer, int32_t size) {
    const char* line = platform_text_line_in_place(file, size);
    if (line) return line;
    return read_line(file, buffer, size) < 0 ? nullptr : buffer;
}
int32_t classify_line(const char* line);

XReadResult read_x_document(TextFile* file, ImportContext* ctx);
// The first Mesh's vertex and face counts as read_x_document finds them,
// reading no further than the face count's line. XREAD_OK with no counts
// when the file holds no Mesh.
XReadResult read_mesh_counts(TextFile* file, ImportContext* ctx);
XReadResult read_top_level_material(TextFile* file, ImportContext* ctx, const char* line);
XReadResult read_material_list(TextFile* file, ImportContext* ctx);
XReadResult read_material_body(TextFile* file, XMaterial* material);
XReadResult make_surface_names(ImportContext* ctx);

#endif
