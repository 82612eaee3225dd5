// The bytes the token sources read: a window over a string held elsewhere, a
// file read in blocks, or another layer's output (the MSZIP blocks), so that
// a file is never held whole.
#ifndef TAMRELIN_TIDY_INPUT_H
#define TAMRELIN_TIDY_INPUT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

namespace tidy {

// A stream of bytes read in pieces; read returns 0 at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t read(char* to, size_t n) = 0;
};

// The block a file, or a layer's output, is read in: 4 MB, which holds a
// piece of text for each thread that reads numbers. In blocks of 1 MB four
// did, and the 1M grid was read in 495 ms, not 370 (tamrelin-convert of it
// 0.79x the time; 4, 8 and 16 MB alike).
size_t file_block();

class Input {
public:
    // Over bytes that outlive the Input.
    explicit Input(std::string_view bytes);
    // Over `size` bytes from `source`, which outlives the Input, read in
    // blocks of `block` bytes (more for a longer token).
    Input(ByteSource& source, uint64_t size, size_t block = file_block());

    // The bytes at hand: data()[0, available()), starting at stream offset offset().
    const char* data() const { return buf_ + begin_; }
    size_t available() const { return end_ - begin_; }
    uint64_t offset() const { return base_ + begin_; }
    // The whole stream's size, and what is left of it from offset().
    uint64_t size() const { return size_; }
    uint64_t remaining() const { return size_ - offset(); }

    void consume(size_t n) { begin_ += n; }
    // Reads on until at least n bytes are at hand; false when the stream ends
    // first. data() may move.
    bool want(size_t n) { return available() >= n || fill(n); }

private:
    bool fill(size_t n);

    ByteSource* source_ = nullptr;
    size_t block_size_ = 0;
    std::vector<char> block_;
    const char* buf_ = nullptr;
    size_t begin_ = 0, end_ = 0;  // within buf_
    uint64_t base_ = 0;           // stream offset of buf_[0]
    uint64_t size_ = 0;
    uint64_t read_ = 0;  // bytes taken from source_
};

// A file's bytes, read in blocks.
class FileSource : public ByteSource {
public:
    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;
    // False (and *error set, naming the file) when it cannot be opened.
    bool open(const std::filesystem::path& path, std::string* error);
    uint64_t size() const { return size_; }
    // Throws TidyError when the file cannot be read.
    size_t read(char* to, size_t n) override;

private:
    std::FILE* file_ = nullptr;
    std::string name_;
    uint64_t size_ = 0;
};

}  // namespace tidy

#endif
