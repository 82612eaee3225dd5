#include "tidy/input.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "files/files.h"
#include "tidy/testing.h"
#include "tidy/tokens.h"

namespace tidy {

namespace {
std::atomic<size_t> block_bytes{size_t(1) << 22};
}  // namespace

size_t file_block() { return block_bytes.load(std::memory_order_relaxed); }

size_t file_block_bytes(size_t bytes) { return block_bytes.exchange(bytes ? bytes : 1); }

Input::Input(std::string_view bytes)
    : buf_(bytes.data()), end_(bytes.size()), size_(bytes.size()), read_(bytes.size()) {}

Input::Input(ByteSource& source, uint64_t size, size_t block)
    : source_(&source), block_size_(block ? block : 1), size_(size) {}

bool Input::fill(size_t n) {
    if (!source_ || read_ >= size_) return false;
    // Keep what is at hand at the front, in a block big enough for n.
    const size_t kept = end_ - begin_;
    // A small file's first block is no bigger than the file: a batch of
    // them would otherwise clear a whole block each.
    size_t capacity = block_.empty() ? size_t(std::min<uint64_t>(block_size_, kept + (size_ - read_)))
                                     : block_.size();
    if (capacity == 0) capacity = 1;
    while (capacity < n) capacity *= 2;
    if (capacity != block_.size()) {
        std::vector<char> bigger(capacity);
        if (kept) std::memcpy(bigger.data(), buf_ + begin_, kept);
        block_.swap(bigger);
    } else if (begin_ && kept) {
        std::memmove(block_.data(), buf_ + begin_, kept);
    }
    base_ += begin_;
    buf_ = block_.data();
    begin_ = 0;
    end_ = kept;
    while (end_ < n && read_ < size_) {
        uint64_t left = size_ - read_;
        size_t ask = block_.size() - end_;
        if (ask > left) ask = size_t(left);
        size_t got = source_->read(block_.data() + end_, ask);
        // A file cut short while it is read ends here.
        if (got == 0) {
            size_ = read_;
            break;
        }
        end_ += got;
        read_ += got;
    }
    return end_ >= n;
}

FileSource::~FileSource() {
    if (file_) std::fclose(file_);
}

bool FileSource::open(const std::filesystem::path& path, std::string* error) {
    name_ = path.string();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        *error = "cannot read " + name_ + ": it is a folder";
        return false;
    }
    file_ = tool_files::open_regular_file(name_, error);
    if (!file_) return false;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        *error = "cannot read " + name_ + ": " + ec.message();
        return false;
    }
    size_ = uint64_t(size);
    return true;
}

size_t FileSource::read(char* to, size_t n) {
    size_t got = std::fread(to, 1, n, file_);
    if (got < n && std::ferror(file_))
        throw TidyError("cannot read " + name_ + ": " + std::strerror(errno));
    return got;
}

}  // namespace tidy
