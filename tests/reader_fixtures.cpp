#include "tests/reader_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tests/test_support.h"
#include "xreader/xreader.h"

ContextGuard::ContextGuard() {
    std::memset(&ctx, 0, sizeof ctx);
    ctx.top_material_capacity = TOP_MATERIAL_START_CAPACITY;
}

ContextGuard::~ContextGuard() { release_context(&ctx); }

int32_t read_path(const std::string& path, ImportContext* ctx) {
    FILE* stream = platform_open_text(path.c_str());
    EXPECT_NE(stream, nullptr) << path;
    if (!stream) return -100;
    int32_t status = read_x_document(stream, ctx);
    std::fclose(stream);
    return status;
}

int32_t read_document(const std::string& bytes, ImportContext* ctx) {
    testing_support::TempFile file(bytes);
    return read_path(file.path(), ctx);
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
