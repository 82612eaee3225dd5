// The tidy rewrite on arbitrary bytes (text, binary or compressed), then the
// module's reader on what it wrote (fuzz_tidy_check.h).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "fuzz/fuzz_tidy_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_tidy::Run run;
    const char* problem = fuzz_tidy::check_tidy(data, size, &run);
    if (!problem && run.ok) {
        TextFile* file =
            platform_text_from_stream(fmemopen(run.output.data(), run.output.size(), "r"));
        if (!file) return 0;
        problem = fuzz_tidy::check_module_read(file, run);
    }
    if (problem) {
        fprintf(stderr, "fuzz-tidy: %s\n", problem);
        abort();
    }
    return 0;
}
