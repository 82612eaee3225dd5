// The reader on arbitrary bytes, read as the command reads the X file.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // fmemopen refuses an empty buffer; an empty file is /dev/null.
    TextFile* file =
        platform_text_from_stream(size ? fmemopen((void*)data, size, "r") : fopen("/dev/null", "r"));
    if (!file) return 0;
    ImportContext ctx;
    init_context(&ctx, nullptr);
    int32_t status = read_x_document(file, &ctx);
    platform_close_text(file);
    if (const char* problem = fuzz_input::check_read(status, ctx)) {
        fprintf(stderr, "fuzz-reader: %s (status %d)\n", problem, status);
        abort();
    }
    release_context(&ctx);
    return 0;
}
