// Placeholder until the reader lands: any file reads as an empty document.
#include "xreader/xreader.h"

int32_t read_x_document(FILE* file, ImportContext* ctx) {
    (void)file;
    (void)ctx;
    return XREAD_OK;
}
