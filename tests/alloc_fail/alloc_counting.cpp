// The module's heap in its allocation-failure test build, linked in place of
// platform/allocation.cpp: every block the module takes is kept in a table, so
// a leak, a double release or the release of a block from elsewhere shows up
// after the command, and the Nth request can be made to fail.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "platform/platform.h"
#include "tests/alloc_fail/alloc_counting.h"

#ifdef _WIN32
#define CONTROL_EXPORT __declspec(dllexport)
#else
#define CONTROL_EXPORT __attribute__((visibility("default")))
#endif

namespace {

AllocStats g_stats;
uint64_t g_fail_at;

// Open addressing on the block's address; 0 is an empty slot, 1 a removed one.
const uintptr_t EMPTY = 0, REMOVED = 1;
uintptr_t* g_slots;
size_t g_capacity;  // a power of two
size_t g_filled;    // live and removed slots

size_t slot_of(uintptr_t key) { return (size_t)((key >> 4) * 0x9E3779B97F4A7C15ull) & (g_capacity - 1); }

bool rehash(size_t capacity) {
    uintptr_t* slots = (uintptr_t*)calloc(capacity, sizeof(uintptr_t));
    if (!slots) return false;
    uintptr_t* old = g_slots;
    size_t old_capacity = g_capacity;
    g_slots = slots;
    g_capacity = capacity;
    g_filled = 0;
    for (size_t i = 0; i < old_capacity; i++) {
        if (old[i] == EMPTY || old[i] == REMOVED) continue;
        size_t s = slot_of(old[i]);
        while (g_slots[s] != EMPTY) s = (s + 1) & (g_capacity - 1);
        g_slots[s] = old[i];
        g_filled++;
    }
    free(old);
    return true;
}

// False only when the table itself cannot grow.
bool hold(void* block) {
    if ((g_filled + 1) * 2 > g_capacity) {
        size_t capacity = g_capacity ? g_capacity : 1024;
        while ((g_stats.outstanding + 1) * 4 > capacity) capacity *= 2;
        if (!rehash(capacity)) return false;
    }
    uintptr_t key = (uintptr_t)block;
    size_t s = slot_of(key);
    while (g_slots[s] != EMPTY && g_slots[s] != REMOVED) s = (s + 1) & (g_capacity - 1);
    if (g_slots[s] == EMPTY) g_filled++;
    g_slots[s] = key;
    g_stats.outstanding++;
    return true;
}

// By the block's address alone: a resized block's old address is no pointer anymore.
bool release(uintptr_t key) {
    if (!g_capacity) return false;
    for (size_t s = slot_of(key);; s = (s + 1) & (g_capacity - 1)) {
        if (g_slots[s] == EMPTY) return false;
        if (g_slots[s] == key) {
            g_slots[s] = REMOVED;
            g_stats.outstanding--;
            return true;
        }
    }
}

bool held(void* block) {
    if (!g_capacity) return false;
    uintptr_t key = (uintptr_t)block;
    for (size_t s = slot_of(key);; s = (s + 1) & (g_capacity - 1)) {
        if (g_slots[s] == EMPTY) return false;
        if (g_slots[s] == key) return true;
    }
}

bool fail_now(size_t bytes) {
    g_stats.allocations++;
    if (bytes > g_stats.largest) g_stats.largest = bytes;
    if (g_fail_at == 0 || g_stats.allocations != g_fail_at) return false;
    g_stats.injected++;
    return true;
}

void* held_or_none(void* block) {
    if (block && !hold(block)) {
        free(block);
        return nullptr;
    }
    return block;
}

}  // namespace

void* platform_malloc(size_t size) {
    if (fail_now(size)) return nullptr;
    return held_or_none(malloc(size));
}

void* platform_calloc(size_t count, size_t size) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) bytes = SIZE_MAX;
    if (fail_now(bytes)) return nullptr;
    return held_or_none(calloc(count, size));
}

void* platform_realloc(void* block, size_t size) {
    if (block && !held(block)) {
        // Not ours to resize: counted, and left alone rather than corrupted.
        g_stats.bad_frees++;
        return nullptr;
    }
    if (fail_now(size)) return nullptr;  // the old block stays the caller's
    const uintptr_t old_key = (uintptr_t)block;
    void* grown = realloc(block, size);
    if (!grown) {
        if (old_key && size == 0) release(old_key);  // freed by a zero-size resize
        return nullptr;
    }
    if (old_key) release(old_key);
    if (!hold(grown)) {
        // Cannot happen without the table running out of memory.
        g_stats.bad_frees++;
    }
    return grown;
}

void platform_free(void* block) {
    if (!block) return;
    if (!release((uintptr_t)block)) {
        // Passing it on would abort the whole run; the count fails the test.
        g_stats.bad_frees++;
        return;
    }
    free(block);
}

extern "C" {

CONTROL_EXPORT void tamrelin_alloc_reset(uint64_t fail_at) {
    uint64_t outstanding = g_stats.outstanding;
    g_stats = AllocStats();
    g_stats.outstanding = outstanding;
    g_fail_at = fail_at;
}

CONTROL_EXPORT void tamrelin_alloc_stats(AllocStats* out) { *out = g_stats; }
}
