// The shipped module's heap: the C library's, unchanged. The allocation-failure
// test build links tests/alloc_fail/alloc_counting.cpp in place of this file.
#include <stdlib.h>

#include "platform/platform.h"

void* platform_malloc(size_t size) { return malloc(size); }
void* platform_calloc(size_t count, size_t size) { return calloc(count, size); }
void* platform_realloc(void* block, size_t size) { return realloc(block, size); }
void platform_free(void* block) { free(block); }
