// The control of the module's allocation-counting test build (tamrelin_allocfail).
#ifndef TAMRELIN_ALLOC_COUNTING_H
#define TAMRELIN_ALLOC_COUNTING_H

#include <stdint.h>

extern "C" {

struct AllocStats {
    uint64_t allocations;  // malloc, calloc and realloc calls since the reset
    uint64_t injected;     // of those, made to fail
    uint64_t outstanding;  // blocks the module holds now
    uint64_t bad_frees;    // releases of a block it does not hold: double or foreign
    uint64_t largest;      // bytes of the largest single request
};

// Starts counting afresh; the fail_at-th allocation from here fails (0: none).
typedef void (*AllocResetFunc)(uint64_t fail_at);
typedef void (*AllocStatsFunc)(AllocStats* out);

#define ALLOC_RESET_SYMBOL "tamrelin_alloc_reset"
#define ALLOC_STATS_SYMBOL "tamrelin_alloc_stats"
}

#endif
