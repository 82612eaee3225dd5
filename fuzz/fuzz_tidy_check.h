// What a run of the tidy rewrite must satisfy, shared by fuzz-tidy and by the
// regression test that replays every input that once failed it.
#ifndef TAMRELIN_FUZZ_TIDY_CHECK_H
#define TAMRELIN_FUZZ_TIDY_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tidy/tidy.h"
#include "xreader/xreader.h"

namespace fuzz_tidy {

struct Run {
    bool ok = false;
    std::string output;
    TidyReport report;
};

// The rewrite of any bytes ends in a file or in a message; read as a file is,
// in pieces of 1 to 8 bytes (the input's last byte picks), it ends the same
// way; and what it writes tidies to itself. Gives the problem, or none.
inline const char* check_tidy(const uint8_t* data, size_t size, Run* run) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string error;
    run->ok = tidy_x(input, &run->output, &run->report, &error);
    if (run->ok && !error.empty()) return "success with a message";
    if (!run->ok && error.empty()) return "failure without a message";
    if (!run->ok && !run->output.empty()) return "failure with an output";
    const size_t piece = 1 + (size ? data[size - 1] % 8 : 0);
    std::string piece_output, piece_error;
    const bool piece_ok = tidy_x_in_pieces(input, piece, &piece_output, nullptr, &piece_error);
    if (piece_ok != run->ok || piece_output != run->output || piece_error != error)
        return "read in pieces it ends otherwise";
    if (!run->ok) return nullptr;
    std::string again;
    if (!tidy_x(run->output, &again, nullptr, &error)) return "the output does not tidy";
    if (again != run->output) return "the output does not tidy to itself";
    return nullptr;
}

// The module's reader on `file`, the rewrite's output opened as the caller
// can (closed here), reads it whole with the counts it wrote.
inline const char* check_module_read(TextFile* file, const Run& run) {
    ImportContext ctx;
    init_context(&ctx, nullptr);
    const int32_t status = read_x_document(file, &ctx);
    platform_close_text(file);
    const char* problem = nullptr;
    if (status != XREAD_OK)
        problem = "the module does not read the output";
    else if (size_t(ctx.vertex_count) != run.report.vertices || size_t(ctx.face_count) != run.report.faces ||
             size_t(ctx.top_material_count) != run.report.materials)
        problem = "the module reads other counts than were written";
    release_context(&ctx);
    return problem;
}

}  // namespace fuzz_tidy

#endif
