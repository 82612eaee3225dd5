/*
 * Allocates, grows and copies the import's heap blocks, returning null when a size is invalid or
 * memory runs out.
 */
#include "model/records.h"

#include <stdint.h>
#include <string.h>

#include "platform/platform.h"

void* alloc_records(int32_t count, size_t size) {
    if (count < 0 || size == 0) return nullptr;
    if ((size_t)count > SIZE_MAX / size) return nullptr;
    // calloc(0) may give none; a list of no records still needs a block.
    return platform_calloc(count > 0 ? (size_t)count : 1, size);
}

void* grow_records(void* block, int32_t old_count, int32_t new_count, size_t size) {
    if (old_count < 0 || new_count < old_count || size == 0) return nullptr;
    if ((size_t)new_count > SIZE_MAX / size) return nullptr;
    size_t bytes = (size_t)new_count * size;
    // Asks for at least one byte, since a resize to zero may free the block and return null.
    void* grown = platform_realloc(block, bytes > 0 ? bytes : 1);
    if (!grown) return nullptr;
    size_t kept = (size_t)old_count * size;
    // Growing 4 records of 24 bytes to 6 keeps 96 bytes and zeroes 48.
    memset((char*)grown + kept, 0, bytes - kept);
    return grown;
}

char* copy_text(const char* text, size_t length) {
    // Adding one for the ending zero would wrap this length to 0.
    if (length == SIZE_MAX) return nullptr;
    char* copy = (char*)platform_malloc(length + 1);
    if (!copy) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}
