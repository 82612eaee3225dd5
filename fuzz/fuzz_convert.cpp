// tamrelin-convert on arbitrary bytes (text, binary or compressed): the scene
// reader, then the glTF and LWO2 writers of the scene (fuzz_convert_check.h).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "fuzz/fuzz_convert_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* problem = fuzz_convert::check_convert(data, size)) {
        fprintf(stderr, "fuzz-convert: %s\n", problem);
        abort();
    }
    return 0;
}
