#include <string.h>

#include "platform/platform.h"
#include "xreader/xreader.h"

int32_t read_line(TextFile* file, char* buffer, int32_t size) {
    // The platform gives text-mode lines everywhere, so CRLF files read alike.
    // 0 is a line that begins with a zero byte, not the end of the file.
    int32_t length = 0;
    int32_t stored = platform_read_text_line_length(file, buffer, size, &length);
    if (stored < 0) return -1;
    if (buffer[stored - 1] == '\n') {
        buffer[stored - 1] = '\0';
        if (length == stored) length--;
    }
    return length;
}

struct Keyword {
    const char* word;
    size_t length;
    int32_t kind;
};

static const Keyword KEYWORDS[] = {
    {"Mesh", 4, BLOCK_MESH},
    {"Material", 8, BLOCK_MATERIAL},
    {"MeshNormals", 11, BLOCK_MESH_NORMALS},
    {"MeshTextureCoords", 17, BLOCK_MESH_TEXTURE_COORDS},
    {"MeshMaterialList", 16, BLOCK_MESH_MATERIAL_LIST},
    {"MeshVertexColors", 16, BLOCK_MESH_VERTEX_COLORS},
    {"Header", 6, BLOCK_SKIPPED},
    {"template", 8, BLOCK_SKIPPED},
};

int32_t classify_line(const char* line) {
    // Only the first LINE_BUFFER_SIZE - 1 bytes are looked at, as a copy into
    // a line buffer would keep; the line itself is only read.
    const char* end = line + (LINE_BUFFER_SIZE - 1);
    // Only the space byte counts: a tab-indented line holds no keyword.
    const char* word = line;
    while (word < end && *word == ' ') word++;
    const char* space = word;
    while (space < end && *space && *space != ' ') space++;
    if (space == end || *space != ' ') return BLOCK_NONE;
    size_t length = (size_t)(space - word);
    // Every keyword starts with one of these; most lines are numbers.
    if (*word != 'M' && *word != 'H' && *word != 't') return BLOCK_NONE;

    for (const Keyword& keyword : KEYWORDS) {
        if (keyword.length != length || memcmp(keyword.word, word, length) != 0) continue;
        if (keyword.kind == BLOCK_MATERIAL && space + 1 < end && space[1] == '{')
            return BLOCK_MATERIAL_UNNAMED;
        return keyword.kind;
    }
    return BLOCK_NONE;
}
