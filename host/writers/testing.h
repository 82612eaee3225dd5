// What the tests may set of the writers, and nothing else of them.
#ifndef TAMRELIN_HOST_WRITERS_TESTING_H
#define TAMRELIN_HOST_WRITERS_TESTING_H

#include <cstdint>

namespace standin {

// The most an LWO2 file's FORM may hold (0xFFFFFFFF: its size is 32 bits),
// set lower so that a test of the limit need not make 4 GiB; gives the
// value before.
uint64_t lwo_most_form_bytes(uint64_t most);

// The most a .glb file may hold (0xFFFFFFFF: its lengths are 32 bits), set
// lower for the same reason; gives the value before.
uint64_t glb_most_bytes(uint64_t most);

}  // namespace standin

#endif
