#include "tests/reader_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tests/test_support.h"
#include "xreader/xreader.h"

ContextGuard::ContextGuard() {
    init_context(&ctx, nullptr);
}

ContextGuard::~ContextGuard() { release_context(&ctx); }

int32_t read_path(const std::string& path, ImportContext* ctx) {
    TextFile* stream = platform_open_text(path.c_str());
    EXPECT_NE(stream, nullptr) << path;
    if (!stream) return -100;
    int32_t status = read_x_document(stream, ctx);
    platform_close_text(stream);
    return status;
}

int32_t read_document(const std::string& bytes, ImportContext* ctx) {
    testing_support::TempFile file(bytes);
    return read_path(file.path(), ctx);
}

void expect_counts_agree(const std::string& path, int32_t status, const ImportContext& whole) {
    TextFile* stream = platform_open_text(path.c_str());
    ASSERT_NE(stream, nullptr) << path;
    ContextGuard guard;
    int32_t counts_status = read_mesh_counts(stream, &guard.ctx);
    platform_close_text(stream);
    if (status == XREAD_OK) {
        EXPECT_EQ(counts_status, XREAD_OK);
    }
    if (counts_status != XREAD_OK) {
        EXPECT_EQ(counts_status, status);
        return;
    }
    EXPECT_EQ(guard->vertex_count, whole.vertex_count);
    EXPECT_EQ(guard->face_count, whole.face_count);
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
