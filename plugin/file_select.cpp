// The host's file requester and the ".x" test.
#include <string.h>

#include "plugin/plugin.h"

// "Tamrelin:" and "specify the file" in Japanese, in the two encodings hosts use.
const char TITLE_UTF8[] =
    "Tamrelin:\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE6\x8C\x87\xE5\xAE"
    "\x9A";
const char TITLE_SHIFT_JIS[] = "Tamrelin:\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x8E\x77\x92\xE8";

static_assert(sizeof(TITLE_UTF8) == 31 && sizeof(TITLE_SHIFT_JIS) == 24, "title lengths");

int32_t check_x_extension(const char* path) {
    if (!path) return -1;
    int32_t n = (int32_t)strlen(path);
    if (n <= 2) return -1;
    if (path[n - 2] != '.') return -1;
    return (path[n - 1] == 'X' || path[n - 1] == 'x') ? 0 : -1;
}

int32_t select_x_file(GlobalLookup global, FileRequestFunc request, MessageService* messages,
                      char* x_file_name, char* x_file_path) {
    // Not a handle: the lookup's value carries the product word.
    uint32_t product = (uint32_t)(uintptr_t)global(SERVICE_PRODUCT_INFO, 0);
    const char* title = (product & 0xFFF0u) <= 0x6030u ? TITLE_SHIFT_JIS : TITLE_UTF8;

    memcpy(x_file_name, "<*.x", 5);
    x_file_path[0] = '\0';
    if (request(title, x_file_name, last_directory, x_file_path, FILE_BUFFER_LENGTH) == 0) return 1;
    // The host writes within the buffers; the last byte is ours to keep a
    // terminator. The directory is read as text later, by the panel and the
    // texture lookup.
    x_file_path[FILE_BUFFER_LENGTH - 1] = '\0';
    x_file_name[FILE_BUFFER_LENGTH - 1] = '\0';
    last_directory[FILE_BUFFER_LENGTH - 1] = '\0';
    if (check_x_extension(x_file_path) != 0) {
        messages->warning("Mismatch .Ext", nullptr);
        return 1;
    }
    return 0;
}
