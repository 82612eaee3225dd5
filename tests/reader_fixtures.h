// What the reader's tests share: an import context that releases itself, so
// every test ends with release_context, and fixture texts read as the command
// reads a file.
#ifndef TAMRELIN_READER_FIXTURES_H
#define TAMRELIN_READER_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/import_context.h"

// Zeroed as an activation zeroes it, released when the test ends.
struct ContextGuard {
    ImportContext ctx;
    ContextGuard();
    ~ContextGuard();
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;
    ImportContext* operator->() { return &ctx; }
};

// Opens the file as the command does and reads it; -100 when it cannot open.
int32_t read_path(const std::string& path, ImportContext* ctx);

// Writes bytes to a temporary file and reads it.
int32_t read_document(const std::string& bytes, ImportContext* ctx);

// The counts-only read of the same file agrees with a whole read that ended
// with `status` and left `whole`: it stops where the whole read stops before
// the face count, and finds the same counts otherwise.
void expect_counts_agree(const std::string& path, int32_t status, const ImportContext& whole);

// A line as read_line gives it: the length it returns and the text.
struct TextLine {
    int32_t length;
    std::string text;
    bool operator==(const TextLine& o) const { return length == o.length && text == o.text; }
};

// The file's lines through read_line with this size, up to the first -1;
// past the end it stays -1 and leaves the buffer as it was.
std::vector<TextLine> read_lines(const std::string& bytes, int32_t size);

// The same lines' texts through read_line_in_place, with a read_line instead
// every `copy_every`th line (0 for never), up to the first NULL; past the end
// it stays NULL.
std::vector<std::string> read_lines_in_place(const std::string& bytes, int32_t size,
                                             size_t copy_every = 0);

// The same text with every line feed written as carriage return, line feed.
std::string with_crlf(const std::string& text);

#endif
