// The reader on arbitrary bytes, read as the command reads the X file.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xreader/xreader.h"

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "fuzz-reader: %s\n", what);
    abort();
}

bool known_status(int32_t status) {
    switch (status) {
        case XREAD_OK:
        case XREAD_EOF_IN_BLOCK:
        case XREAD_NO_MEMORY:
        case XREAD_BAD_STRUCTURE:
        case XREAD_NO_FACE_COUNT:
        case XREAD_NO_VERTEX_COUNT:
        case XREAD_BAD_HEADER:
            return true;
    }
    return false;
}

volatile size_t g_sink;

void touch_text(const char* text) {
    if (text) g_sink += strlen(text);
}

// A read that says it succeeded must leave what the builders walk: every array
// at its count and every name a whole text. Reading them all lets the
// sanitizer see a short array or an unterminated name.
void check_complete(const ImportContext& ctx) {
    require(ctx.vertex_count >= 0 && ctx.face_count >= 0, "negative count after success");
    require(ctx.vertex_count == 0 || ctx.vertices, "vertex count without vertices");
    require(ctx.face_count == 0 || ctx.faces, "face count without faces");
    for (int32_t i = 0; i < ctx.vertex_count; i++) {
        uint32_t bits;
        memcpy(&bits, &ctx.vertices[i].a, sizeof bits);
        g_sink += bits;
    }
    for (int32_t i = 0; i < ctx.face_count; i++) g_sink += ctx.faces[i].material_index;
    require(ctx.top_material_count <= ctx.top_material_capacity, "top materials past capacity");
    for (int32_t i = 0; i < ctx.top_material_count; i++) {
        const XMaterial* m = ctx.top_materials[i];
        require(m && m->name, "top material without a name");
        touch_text(m->name);
        touch_text(m->texture_file);
    }
    require(ctx.material_count >= 0, "negative material count after success");
    if (ctx.list_materials) {
        for (int32_t i = 0; i < ctx.material_count; i++) {
            const XMaterial& m = ctx.list_materials[i];
            if (ctx.top_material_count == 0) require(m.name != nullptr, "list material unnamed");
            touch_text(m.name);
            touch_text(m.texture_file);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // fmemopen refuses an empty buffer; an empty file is /dev/null.
    FILE* file = size ? fmemopen((void*)data, size, "r") : fopen("/dev/null", "r");
    if (!file) return 0;
    ImportContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.top_material_capacity = TOP_MATERIAL_START_CAPACITY;
    int32_t status = read_x_document(file, &ctx);
    fclose(file);
    require(known_status(status), "status outside the reader's list");
    if (status == XREAD_OK) check_complete(ctx);
    release_context(&ctx);
    return 0;
}
