/*
 * Gives reader tests temporary files and a context that is released at the end of its scope.
 * read_document joins the pieces: it writes the bytes, opens and reads them into the caller's
 * context, and has removed the file by the time it returns the reader's status.
 */
#include "test_files.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/platform.h"
#include "xreader/xreader.h"

namespace {

std::string unique_name(const std::string& suffix) {
    // The seed tells processes apart, the counter the files within one.
    static std::atomic<unsigned> counter{0};
    static const unsigned long long seed =
        std::random_device{}() ^
        (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count();
    return "tamrelin-" + std::to_string(seed) + "-" + std::to_string(counter++) + suffix;
}

}  // namespace

TempFile::TempFile(const std::string& bytes, const std::string& suffix)
    : path_(std::filesystem::temp_directory_path() / unique_name(suffix)) {
    std::ofstream out(path_, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    if (!out) throw std::runtime_error("cannot write " + path_.string());
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

ContextGuard::ContextGuard() {
    std::memset(&ctx, 0, sizeof ctx);
    // Has to follow the zeroing, which would wipe it out.
    ctx.top_material_capacity = TOP_MATERIAL_START_CAPACITY;
}

ContextGuard::~ContextGuard() { release_context(&ctx); }

int32_t read_document(const std::string& bytes, ImportContext* ctx) {
    TempFile file(bytes);
    FILE* stream = platform_open_text(file.path().c_str());
    if (!stream) throw std::runtime_error("cannot open " + file.path());
    int32_t status = read_x_document(stream, ctx);
    std::fclose(stream);
    return status;
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Existing carriage returns are kept, so text already ending its lines in both gets a
        // second one.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
