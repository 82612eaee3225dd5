/*
 * Turns material blocks into XMaterial records that hang on the ImportContext, from two sources:
 * blocks at the top level and the material list of a mesh. Both paths hand the inside of a block
 * to read_material_body, which passes a texture block on to read_texture_block; on success each
 * reader has consumed its own closing line, so the next read starts after the block. The list
 * needs the mesh's faces in the context first, since it writes an index into each.
 * make_surface_names works on a finished list and moves its names into one shared pool.
 */
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"
#include "xreader/numbers.h"
#include "model/records.h"
#include "xreader/xreader.h"

// The brace must be the very last character. A one-line reference such as "{ Red }" passes too, so
// a caller that accepts references has to look for '{' as well.
static int32_t closes_block(const char* line, int32_t length) {
    return length > 0 && line[length - 1] == '}';
}

static int32_t first_word_is(const char* line, const char* word, size_t word_length) {
    while (is_c_space(*line)) line++;
    // A match proves the line has at least word_length characters, so the next byte can be read;
    // it must be white space or the end, which keeps a longer word from matching.
    if (strncmp(line, word, word_length) != 0) return 0;
    return !line[word_length] || is_c_space(line[word_length]);
}

// The last quoted, non-empty name of the block wins.
static XReadResult read_texture_block(TextFile* file, XMaterial* material) {
    char line[MATERIAL_BUFFER_SIZE];
    for (;;) {
        int32_t length = read_line(file, line, MATERIAL_READ_SIZE);
        if (length < 0) return XREAD_EOF_IN_BLOCK;
        if (length == 0) continue;
        if (closes_block(line, length)) return XREAD_OK;
        const char* open = strchr(line, '"');
        if (!open) continue;
        const char* close = strchr(open + 1, '"');
        // An empty pair of quotes has nothing between open and close, and skipping it keeps a name
        // found earlier.
        if (!close || close == open + 1) continue;
        char* name = copy_text(open + 1, (size_t)(close - open - 1));
        if (!name) return XREAD_NO_MEMORY;
        // The old name goes only after the copy has succeeded, so the material holds a valid name
        // or none at every return.
        platform_free(material->texture_file);
        material->texture_file = name;
    }
}

XReadResult read_material_body(TextFile* file, XMaterial* material) {
    char line[MATERIAL_BUFFER_SIZE];
    // Face colour, power, specular and emissive colour: one line each, taken
    // as they come. The file ending here ends the body like any later line.
    if (read_line(file, line, MATERIAL_READ_SIZE) < 0) return XREAD_EOF_IN_BLOCK;
    // A channel the line does not supply keeps the value it had.
    scan_rgba(line, material->face_color);
    if (read_line(file, line, MATERIAL_READ_SIZE) < 0) return XREAD_EOF_IN_BLOCK;
    material->power = scan_number(line);
    for (int32_t k = 0; k < 2; k++)
        if (read_line(file, line, MATERIAL_READ_SIZE) < 0) return XREAD_EOF_IN_BLOCK;

    for (;;) {
        int32_t length = read_line(file, line, MATERIAL_READ_SIZE);
        if (length < 0) return XREAD_EOF_IN_BLOCK;
        if (length == 0) continue;
        // read_texture_block takes the closing line of its own block, so that line never ends the
        // material here.
        if (closes_block(line, length)) return XREAD_OK;
        if (!first_word_is(line, "TextureFilename", strlen("TextureFilename"))) continue;
        XReadResult status = read_texture_block(file, material);
        if (status != XREAD_OK) return status;
    }
}

XReadResult read_top_level_material(TextFile* file, ImportContext* ctx, const char* line) {
    if (!ctx->top_materials) {
        ctx->top_materials =
            (XMaterial**)alloc_records(ctx->top_material_capacity, sizeof(XMaterial*));
        if (!ctx->top_materials) return XREAD_NO_MEMORY;
    }
    if (ctx->top_material_count >= ctx->top_material_capacity) {
        // Tested before the addition, which could otherwise overflow a signed integer.
        if (ctx->top_material_capacity > INT32_MAX - TOP_MATERIAL_GROWTH) return XREAD_NO_MEMORY;
        int32_t capacity = ctx->top_material_capacity + TOP_MATERIAL_GROWTH;
        XMaterial** grown = (XMaterial**)grow_records(
            ctx->top_materials, ctx->top_material_capacity, capacity, sizeof(XMaterial*));
        if (!grown) return XREAD_NO_MEMORY;
        ctx->top_materials = grown;
        ctx->top_material_capacity = capacity;
    }
    // Zeroed memory leaves both text pointers null until they are set, so a half-read record can
    // be told from a full one.
    XMaterial* material = (XMaterial*)platform_calloc(1, sizeof(XMaterial));
    if (!material) return XREAD_NO_MEMORY;
    // Counted at once, so the clean-up releases it whatever happens next.
    ctx->top_materials[ctx->top_material_count++] = material;

    const char* keyword = line;
    while (*keyword == ' ') keyword++;
    if (strncmp(keyword, "Material ", 9) != 0) return XREAD_BAD_STRUCTURE;
    // For "Material Red {" the name starts at offset 9 and the next space is at 12, giving three
    // characters. A name with no space after it is refused.
    const char* name = keyword + 9;
    const char* end = strchr(name, ' ');
    if (!end) return XREAD_BAD_STRUCTURE;
    material->name = copy_text(name, (size_t)(end - name));
    if (!material->name) return XREAD_NO_MEMORY;
    return read_material_body(file, material);
}

static void release_list(ImportContext* ctx) {
    if (!ctx->list_materials) return;
    for (int32_t i = 0; i < ctx->material_count; i++) {
        platform_free(ctx->list_materials[i].name);
        platform_free(ctx->list_materials[i].texture_file);
    }
    platform_free(ctx->list_materials);
    // With the pointer null and the count zero, a second call does nothing. The names must still
    // be separate allocations here, not slots of the pool.
    ctx->list_materials = nullptr;
    ctx->material_count = 0;
}

// "{ name }" or "{name}": the name runs to the next space or the closing brace.
static char* copy_reference(const char* line, int32_t length) {
    // The caller has checked that the line holds '{' and ends in '}'. In "{Red}" no space follows
    // the name, so the end is offset 4, the brace, and three characters are copied.
    const char* name = strchr(line, '{') + 1;
    while (*name == ' ') name++;
    const char* end = strchr(name, ' ');
    if (!end) end = line + length - 1;
    return copy_text(name, (size_t)(end - name));
}

// An entry beyond material_count has no slot: a reference is dropped, an
// inline block is read through and dropped.
static XReadResult read_inline_material(TextFile* file, ImportContext* ctx, int32_t slot) {
    if (slot < ctx->material_count) return read_material_body(file, &ctx->list_materials[slot]);
    XMaterial extra;
    memset(&extra, 0, sizeof extra);
    XReadResult status = read_material_body(file, &extra);
    // The body reader sets no name, so the texture name is the only allocation to release, also
    // after a failed read.
    platform_free(extra.texture_file);
    return status;
}

XReadResult read_material_list(TextFile* file, ImportContext* ctx) {
    // A later list replaces an earlier one.
    release_list(ctx);
    char line[LINE_BUFFER_SIZE];
    if (read_line(file, line, LINE_READ_SIZE) < 0) return XREAD_EOF_IN_BLOCK;
    ctx->material_count = scan_int(line);
    if (ctx->material_count == 0) return XREAD_BAD_STRUCTURE;
    if (ctx->material_count > MAX_LIST_MATERIALS) return XREAD_BAD_STRUCTURE;
    if (read_line(file, line, LINE_READ_SIZE) < 0) return XREAD_EOF_IN_BLOCK;
    // The equal counts keep the loop below inside the faces array.
    if (scan_int(line) != ctx->face_count) return XREAD_BAD_STRUCTURE;
    for (int32_t i = 0; i < ctx->face_count; i++) {
        const char* text = read_line_in_place(file, line, LINE_READ_SIZE);
        if (!text) return XREAD_EOF_IN_BLOCK;
        ctx->faces[i].material_index = (uint32_t)scan_int(text);
    }
    ctx->list_materials = (XMaterial*)alloc_records(ctx->material_count, sizeof(XMaterial));
    if (!ctx->list_materials) return XREAD_NO_MEMORY;

    int32_t slot = 0;
    for (;;) {
        int32_t length = read_line(file, line, LINE_READ_SIZE);
        if (length < 0) return XREAD_EOF_IN_BLOCK;
        if (length == 0) continue;
        // Both braces on one line make a reference, '{' alone opens an inline block, and '}' alone
        // ends the list.
        int32_t closes = closes_block(line, length);
        if (!strchr(line, '{')) {
            if (closes) return XREAD_OK;
            continue;
        }
        if (closes) {
            if (slot < ctx->material_count) {
                ctx->list_materials[slot].name = copy_reference(line, length);
                if (!ctx->list_materials[slot].name) return XREAD_NO_MEMORY;
            }
        } else {
            XReadResult status = read_inline_material(file, ctx, slot);
            if (status != XREAD_OK) return status;
        }
        // The slot stops at material_count: with a count of 2, the third and later entries all see
        // slot 2 and store nothing.
        if (slot < ctx->material_count) slot++;
    }
}

XReadResult make_surface_names(ImportContext* ctx) {
    if (ctx->top_material_count != 0) return XREAD_OK;
    if (ctx->material_count <= 0 || !ctx->list_materials) return XREAD_OK;
    if (ctx->material_count > MAX_LIST_MATERIALS) return XREAD_BAD_STRUCTURE;
    char* pool = (char*)alloc_records(ctx->material_count, SURFACE_NAME_SLOT);
    if (!pool) return XREAD_NO_MEMORY;
    ctx->surface_name_pool = pool;
    for (int32_t i = 0; i < ctx->material_count; i++) {
        // Slots have a fixed size, so name i starts at i times that size; widening i first keeps
        // the product out of 32-bit arithmetic.
        char* slot = pool + (size_t)i * SURFACE_NAME_SLOT;
        // At most "surf99999": the count was checked above.
        char name[16];
        int length = snprintf(name, sizeof name, SURFACE_NAME_FORMAT, (int)i);
        memcpy(slot, name, (size_t)length + 1);
        // The pool owns every name from here on.
        platform_free(ctx->list_materials[i].name);
        ctx->list_materials[i].name = slot;
    }
    // Set once every name points into the pool. From then on the names are released with the pool,
    // not one by one.
    ctx->list_names_pooled = 1;
    return XREAD_OK;
}
