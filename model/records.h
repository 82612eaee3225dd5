// Record blocks of an import, for the reader and the builders alike: count
// times size is checked before every allocation.
#ifndef TAMRELIN_MODEL_RECORDS_H
#define TAMRELIN_MODEL_RECORDS_H

#include <stddef.h>
#include <stdint.h>

// count zeroed records of size bytes; none for a negative count or a product
// that does not fit.
void* alloc_records(int32_t count, size_t size);

// Resizes a block of old_count records to new_count, zeroing the added ones.
// On failure returns none and the old block stays as it was.
void* grow_records(void* block, int32_t old_count, int32_t new_count, size_t size);

// An owned, zero-terminated copy of length bytes from text.
char* copy_text(const char* text, size_t length);

#endif
