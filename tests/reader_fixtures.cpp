/*
 * Runs the reader on byte strings or files and hands back what it returned, for tests to compare.
 * Strings go through a temporary file, which outlives the stream opened on it. Each helper that
 * opens a stream closes it before returning its results, and the line helpers also check that
 * reading past the end keeps reporting the end.
 */
#include "tests/reader_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tests/test_support.h"
#include "xreader/xreader.h"

// Pairs with the destructor, so the context is released even when a fatal assertion leaves a test
// early.
ContextGuard::ContextGuard() {
    init_context(&ctx, nullptr);
}

ContextGuard::~ContextGuard() { release_context(&ctx); }

int32_t read_path(const std::string& path, ImportContext* ctx) {
    TextFile* stream = platform_open_text(path.c_str());
    EXPECT_NE(stream, nullptr) << path;
    // EXPECT does not leave the function, so a failed open must return here before the reader gets
    // a null stream.
    if (!stream) return -100;
    int32_t status = read_x_document(stream, ctx);
    platform_close_text(stream);
    return status;
}

int32_t read_document(const std::string& bytes, ImportContext* ctx) {
    testing_support::TempFile file(bytes);
    return read_path(file.path(), ctx);
}

// Each line but the last takes at least a byte, so a read that never ends
// stops at more lines than bytes.
std::vector<TextLine> read_lines(const std::string& bytes, int32_t size) {
    testing_support::TempFile file(bytes);
    TextFile* stream = platform_open_text(file.path().c_str());
    EXPECT_NE(stream, nullptr);
    std::vector<TextLine> lines;
    if (!stream) return lines;
    char buffer[MATERIAL_BUFFER_SIZE];
    // Gives the check after the loop a valid string when the file has no lines at all.
    buffer[0] = '\0';
    for (size_t guard = 0; guard <= bytes.size(); guard++) {
        int32_t length = read_line(stream, buffer, size);
        if (length < 0) break;
        lines.push_back({length, std::string(buffer)});
    }
    std::string last = buffer;
    // At the end, read_line must return -1 and leave the buffer's text as it was.
    EXPECT_EQ(read_line(stream, buffer, size), -1);
    EXPECT_EQ(std::string(buffer), last);
    platform_close_text(stream);
    return lines;
}

std::vector<std::string> read_lines_in_place(const std::string& bytes, int32_t size,
                                             size_t copy_every) {
    testing_support::TempFile file(bytes);
    TextFile* stream = platform_open_text(file.path().c_str());
    EXPECT_NE(stream, nullptr);
    std::vector<std::string> texts;
    if (!stream) return texts;
    char buffer[MATERIAL_BUFFER_SIZE];
    for (size_t i = 0; i <= bytes.size(); i++) {
        // Mixes read_line into the in-place reads to show that both advance the same stream
        // position. With copy_every 7, reads 3, 10, 17 and so on are copied; 0 turns this off.
        if (copy_every && i % copy_every == copy_every / 2) {
            if (read_line(stream, buffer, size) < 0) break;
            texts.push_back(buffer);
            continue;
        }
        const char* text = read_line_in_place(stream, buffer, size);
        if (!text) break;
        texts.push_back(text);
    }
    EXPECT_EQ(read_line_in_place(stream, buffer, size), nullptr);
    platform_close_text(stream);
    return texts;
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
    // Counting may succeed where the whole read failed, but if it fails it must give the same
    // status. There are then no counts to compare.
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
        // Adds a CR before each LF without looking back, so the text passed in should have bare
        // line feeds.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
