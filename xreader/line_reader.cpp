#include <string.h>

#include "platform/platform.h"
#include "xreader/xreader.h"

int32_t read_line(FILE* file, char* buffer, int32_t size) {
    // The platform gives text-mode lines everywhere, so CRLF files read alike.
    // 0 is a line that begins with a zero byte, not the end of the file.
    int32_t stored = platform_read_text_line(file, buffer, size);
    if (stored < 0) return -1;
    if (stored > 0 && buffer[stored - 1] == '\n') buffer[--stored] = '\0';
    const char* zero = platform_find_byte(buffer, (size_t)stored, '\0');
    return zero ? (int32_t)(zero - buffer) : stored;
}

struct Keyword {
    const char* word;
    int32_t kind;
};

static const Keyword KEYWORDS[] = {
    {"Mesh", BLOCK_MESH},
    {"Material", BLOCK_MATERIAL},
    {"MeshNormals", BLOCK_MESH_NORMALS},
    {"MeshTextureCoords", BLOCK_MESH_TEXTURE_COORDS},
    {"MeshMaterialList", BLOCK_MESH_MATERIAL_LIST},
    {"MeshVertexColors", BLOCK_MESH_VERTEX_COLORS},
    {"Header", BLOCK_SKIPPED},
    {"template", BLOCK_SKIPPED},
};

int32_t classify_line(const char* line) {
    char copy[LINE_BUFFER_SIZE];
    strncpy(copy, line, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';

    // Only the space byte counts: a tab-indented line holds no keyword.
    const char* word = copy;
    while (*word == ' ') word++;
    const char* space = strchr(word, ' ');
    if (!space) return BLOCK_NONE;
    size_t length = (size_t)(space - word);

    for (const Keyword& keyword : KEYWORDS) {
        if (strlen(keyword.word) != length || memcmp(keyword.word, word, length) != 0) continue;
        if (keyword.kind == BLOCK_MATERIAL && space[1] == '{') return BLOCK_MATERIAL_UNNAMED;
        return keyword.kind;
    }
    return BLOCK_NONE;
}
