#include <string.h>

#include "xreader/numbers.h"
#include "model/records.h"
#include "xreader/xreader.h"

// A list's copy buffer, for a line that cannot be taken in place: padded
// and zeroed as the padded scanners need.
#define LIST_BUFFER_SIZE (LINE_BUFFER_SIZE + TEXT_LINE_PAD)

// Vertex and face lists start at this many records and double as their lines
// arrive, so a huge count in a short file never allocates past what it holds.
#define LIST_FIRST_BLOCK 1024

static int32_t next_capacity(int32_t capacity, int32_t count) {
    if (capacity < LIST_FIRST_BLOCK) return count < LIST_FIRST_BLOCK ? count : LIST_FIRST_BLOCK;
    if (capacity > count / 2) return count;
    return capacity * 2;
}

// The block with room for record index, or none when it cannot grow (the old
// block then stays the caller's).
static void* make_room(void* block, int32_t* capacity, int32_t index, int32_t count,
                       size_t size) {
    if (index < *capacity) return block;
    int32_t grown = next_capacity(*capacity, count);
    void* bigger = grow_records(block, *capacity, grown, size);
    if (bigger) *capacity = grown;
    return bigger;
}

// The first line after the current one with a non-zero leading integer.
static XReadResult find_count(TextFile* file, int32_t* count) {
    char line[LINE_BUFFER_SIZE];
    for (;;) {
        int32_t length = read_line(file, line, LINE_READ_SIZE);
        if (length < 0) return XREAD_EOF_IN_BLOCK;
        if (length <= 1) continue;
        int32_t value = scan_int(line);
        if (value == 0) continue;
        *count = value;
        return XREAD_OK;
    }
}

// With counts_only the lines are passed over, neither scanned nor kept.
static XReadResult read_vertices(TextFile* file, ImportContext* ctx, int32_t counts_only) {
    if (find_count(file, &ctx->vertex_count) != XREAD_OK) return XREAD_NO_VERTEX_COUNT;
    if (ctx->vertex_count < 0) return XREAD_NO_MEMORY;
    char line[LIST_BUFFER_SIZE] = {0};
    if (counts_only) {
        for (int32_t i = 0; i < ctx->vertex_count; i++)
            if (!read_line_in_place(file, line, LINE_READ_SIZE)) return XREAD_EOF_IN_BLOCK;
        return XREAD_OK;
    }
    int32_t capacity = 0;
    for (int32_t i = 0; i < ctx->vertex_count; i++) {
        XVertex* block = (XVertex*)make_room(ctx->vertices, &capacity, i, ctx->vertex_count,
                                             sizeof(XVertex));
        if (!block) return XREAD_NO_MEMORY;
        ctx->vertices = block;
        // A truncated list is refused rather than filled from a repeated line.
        const char* text = read_line_in_place(file, line, LINE_READ_SIZE);
        if (!text) return XREAD_EOF_IN_BLOCK;
        scan_position_padded(text, &ctx->vertices[i]);
    }
    return XREAD_OK;
}

static XReadResult read_faces(TextFile* file, ImportContext* ctx) {
    if (find_count(file, &ctx->face_count) != XREAD_OK) return XREAD_NO_FACE_COUNT;
    if (ctx->face_count < 0) return XREAD_NO_MEMORY;
    char line[LIST_BUFFER_SIZE] = {0};
    int32_t capacity = 0;
    for (int32_t i = 0; i < ctx->face_count; i++) {
        XFace* block =
            (XFace*)make_room(ctx->faces, &capacity, i, ctx->face_count, sizeof(XFace));
        if (!block) return XREAD_NO_MEMORY;
        ctx->faces = block;
        const char* text = read_line_in_place(file, line, LINE_READ_SIZE);
        if (!text) return XREAD_EOF_IN_BLOCK;
        scan_face_padded(text, &ctx->faces[i]);
    }
    return XREAD_OK;
}

// The line is padded as scan_vertex_color_padded needs.
static void read_color_line(ImportContext* ctx, const char* line) {
    uint32_t index = UINT32_MAX;
    float rgba[4];
    int32_t filled = scan_vertex_color_padded(line, &index, rgba);
    // A line naming no vertex of the list is ignored.
    if (index >= (uint32_t)ctx->vertex_count) return;
    XVertex* vertex = &ctx->vertices[index];
    float* color[4] = {&vertex->r, &vertex->g, &vertex->b, &vertex->a};
    for (int32_t k = 0; k < filled; k++) *color[k] = rgba[k];
}

// MeshNormals, MeshTextureCoords or MeshVertexColors after its keyword line:
// one line per vertex, then the block's closing line.
static XReadResult read_sub_block(TextFile* file, ImportContext* ctx, int32_t kind) {
    char line[LIST_BUFFER_SIZE] = {0};
    if (read_line(file, line, LINE_READ_SIZE) < 0) return XREAD_EOF_IN_BLOCK;
    if (scan_int(line) != ctx->vertex_count) return XREAD_BAD_STRUCTURE;
    if (kind == BLOCK_MESH_TEXTURE_COORDS) ctx->flags |= FLAG_TEXCOORDS;
    if (kind == BLOCK_MESH_VERTEX_COLORS) ctx->flags |= FLAG_VERTEX_COLORS;
    for (int32_t i = 0; i < ctx->vertex_count; i++) {
        const char* text = read_line_in_place(file, line, LINE_READ_SIZE);
        if (!text) return XREAD_EOF_IN_BLOCK;
        if (kind == BLOCK_MESH_TEXTURE_COORDS) scan_uv_padded(text, &ctx->vertices[i]);
        if (kind == BLOCK_MESH_VERTEX_COLORS) read_color_line(ctx, text);
    }
    for (;;) {
        int32_t length = read_line(file, line, LINE_READ_SIZE);
        if (length < 0) return XREAD_EOF_IN_BLOCK;
        if (length > 0 && line[length - 1] == '}') return XREAD_OK;
    }
}

// After the face list the whole rest of the file is searched for the first
// Mesh's sub-blocks, whatever block they stand in.
static XReadResult scan_sub_blocks(TextFile* file, ImportContext* ctx) {
    char line[LINE_BUFFER_SIZE];
    for (;;) {
        int32_t length = read_line(file, line, LINE_READ_SIZE);
        if (length < 0) return XREAD_OK;
        if (length <= 1) continue;
        int32_t kind = classify_line(line);
        XReadResult status = XREAD_OK;
        if (kind == BLOCK_MESH_NORMALS || kind == BLOCK_MESH_TEXTURE_COORDS ||
            kind == BLOCK_MESH_VERTEX_COLORS)
            status = read_sub_block(file, ctx, kind);
        else if (kind == BLOCK_MESH_MATERIAL_LIST)
            status = read_material_list(file, ctx);
        if (status != XREAD_OK) return status;
    }
}

static XReadResult read_mesh(TextFile* file, ImportContext* ctx, const char* line, int32_t counts_only) {
    const char* keyword = line;
    while (*keyword == ' ') keyword++;
    if (!strchr(keyword + strlen("Mesh"), '{')) return XREAD_BAD_STRUCTURE;
    XReadResult status = read_vertices(file, ctx, counts_only);
    if (status != XREAD_OK) return status;
    if (counts_only)
        return find_count(file, &ctx->face_count) == XREAD_OK ? XREAD_OK : XREAD_NO_FACE_COUNT;
    status = read_faces(file, ctx);
    if (status != XREAD_OK) return status;
    return scan_sub_blocks(file, ctx);
}

// Header and template blocks end at the first line that starts with '}'.
static XReadResult skip_block(TextFile* file) {
    char line[LINE_BUFFER_SIZE];
    for (;;) {
        if (read_line(file, line, LINE_READ_SIZE) < 0) return XREAD_EOF_IN_BLOCK;
        if (line[0] == '}') return XREAD_OK;
    }
}

static XReadResult scan_top_level(TextFile* file, ImportContext* ctx, int32_t counts_only) {
    char line[LINE_BUFFER_SIZE];
    for (;;) {
        int32_t length = read_line(file, line, LINE_READ_SIZE);
        if (length < 0) return XREAD_OK;
        if (length <= 2) continue;
        int32_t kind = classify_line(line);
        XReadResult status = XREAD_OK;
        if (kind == BLOCK_MESH) return read_mesh(file, ctx, line, counts_only);
        if (kind == BLOCK_MATERIAL) status = read_top_level_material(file, ctx, line);
        if (kind == BLOCK_SKIPPED) status = skip_block(file);
        if (status != XREAD_OK) return status;
    }
}

static XReadResult read_header(TextFile* file) {
    char header[LINE_BUFFER_SIZE];
    if (read_line(file, header, HEADER_READ_SIZE) <= 0) return XREAD_BAD_HEADER;
    if (strncmp(header, "xof 0302txt", 11) != 0) return XREAD_BAD_HEADER;
    return XREAD_OK;
}

XReadResult read_mesh_counts(TextFile* file, ImportContext* ctx) {
    XReadResult status = read_header(file);
    if (status != XREAD_OK) return status;
    return scan_top_level(file, ctx, 1);
}

XReadResult read_x_document(TextFile* file, ImportContext* ctx) {
    XReadResult status = read_header(file);
    if (status != XREAD_OK) return status;
    status = scan_top_level(file, ctx, 0);
    if (status != XREAD_OK) return status;
    status = make_surface_names(ctx);
    if (status == XREAD_BAD_STRUCTURE) return status;
    return status == XREAD_OK ? XREAD_OK : XREAD_NO_MEMORY;
}
