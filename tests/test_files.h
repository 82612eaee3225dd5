// Fixture files written by the tests, and an import context that releases
// itself, so every test ends with release_context.
#ifndef TAMRELIN_TEST_FILES_H
#define TAMRELIN_TEST_FILES_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/import_context.h"

// A temporary file holding exactly the given bytes, removed when it goes.
class TempFile {
public:
    explicit TempFile(const std::string& bytes, const std::string& suffix = ".x");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Zeroed as an activation zeroes it, released when the test ends.
struct ContextGuard {
    ImportContext ctx;
    ContextGuard();
    ~ContextGuard();
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;
    ImportContext* operator->() { return &ctx; }
};

// Writes bytes to a temporary file, opens it as the command does and reads it.
int32_t read_document(const std::string& bytes, ImportContext* ctx);

// The same text with every line feed written as carriage return, line feed.
std::string with_crlf(const std::string& text);

#endif
