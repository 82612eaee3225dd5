#include "tidy/input.h"

#include <cstring>
#include <string>

#include "tidy/tokens.h"

namespace tidy {

Input::Input(std::string_view bytes)
    : buf_(bytes.data()), end_(bytes.size()), size_(bytes.size()), read_(bytes.size()) {}

Input::Input(ByteSource& source, uint64_t size, size_t block)
    : source_(&source), block_size_(block ? block : 1), size_(size) {}

bool Input::fill(size_t n) {
    if (!source_ || read_ >= size_) return false;
    // Keep what is at hand at the front, in a block big enough for n.
    const size_t kept = end_ - begin_;
    size_t capacity = block_.empty() ? block_size_ : block_.size();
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

bool FileSource::open(const std::filesystem::path& path, std::string* error) {
    in_.open(path, std::ios::binary);
    if (in_) {
        in_.seekg(0, std::ios::end);
        std::streamoff end = in_.tellg();
        in_.seekg(0, std::ios::beg);
        if (in_ && end >= 0) {
            size_ = uint64_t(end);
            return true;
        }
    }
    *error = "cannot open for reading";
    return false;
}

size_t FileSource::read(char* to, size_t n) {
    std::streamsize got = in_.rdbuf()->sgetn(to, std::streamsize(n));
    if (got < 0) got = 0;
    if (got == 0 && size_t(n) > 0 && in_.rdbuf()->sgetc() == std::char_traits<char>::eof()) {
        // The end, or a read that failed: the size said there was more.
        throw TidyError("read error");
    }
    return size_t(got);
}

}  // namespace tidy
