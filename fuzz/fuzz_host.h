// What a fuzz-host input means, shared by the target and the regression test
// that replays its findings through the built tamrelin-host.
#ifndef TAMRELIN_FUZZ_HOST_H
#define TAMRELIN_FUZZ_HOST_H

#include <stddef.h>
#include <stdint.h>

namespace fuzz_host {

// The options of one run; OUT stands for an output file in the run's folder.
// A seed's final line feed picks the first, the summary alone.
const char* const host_modes[] = {
    "", "--json", "--check", "--check --json", "--tidy", "--tidy --json", "-o OUT", "--tidy -o OUT",
};
constexpr size_t HOST_MODES = sizeof host_modes / sizeof host_modes[0];

inline const char* host_mode(const uint8_t* data, size_t size) {
    if (size == 0) return host_modes[0];
    return host_modes[(size_t)(uint8_t)(data[size - 1] - '\n') % HOST_MODES];
}

}  // namespace fuzz_host

#endif
