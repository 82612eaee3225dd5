#include "tidy/mszip.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tidy/tokens.h"

namespace tidy {

namespace {

// Beyond this an inflated file is taken for damaged or hostile rather than big.
constexpr uint64_t MAX_INFLATED = uint64_t(1) << 30;
constexpr size_t MSZIP_WINDOW = 32768;
constexpr size_t MSZIP_BLOCK = 65536;

std::string at(uint64_t offset) { return "byte offset " + std::to_string(offset); }

}  // namespace

struct MszipSource::State {
    Input& in;
    z_stream z{};
    std::vector<unsigned char> block = std::vector<unsigned char>(MSZIP_BLOCK);
    size_t block_used = 0, block_size = 0;
    std::vector<unsigned char> history;  // the last MSZIP_WINDOW bytes inflated
    uint64_t total = 0;

    explicit State(Input& compressed) : in(compressed) {}
    ~State() { inflateEnd(&z); }
};

MszipSource::MszipSource(Input& compressed) : state_(std::make_unique<State>(compressed)) {
    Input& in = compressed;
    const uint64_t offset = in.offset();
    // The blocks follow a DWORD of the whole file's size, which they do not
    // need; accept files written without it too.
    in.want(10);
    auto signature_at = [&](size_t k) {
        return in.available() >= k + 2 && in.data()[k] == 'C' && in.data()[k + 1] == 'K';
    };
    if (signature_at(8)) in.consume(4);
    else if (!signature_at(4))
        throw TidyError(at(offset) + ": compressed data does not start with an MSZIP block");
    if (inflateInit2(&state_->z, -MAX_WBITS) != Z_OK) throw TidyError("cannot start zlib");
}

MszipSource::~MszipSource() = default;

size_t MszipSource::read(char* to, size_t n) {
    State& s = *state_;
    size_t done = 0;
    while (done < n) {
        if (s.block_used == s.block_size && !next_block()) break;
        size_t k = s.block_size - s.block_used;
        if (k > n - done) k = n - done;
        std::memcpy(to + done, s.block.data() + s.block_used, k);
        s.block_used += k;
        done += k;
    }
    return done;
}

bool MszipSource::next_block() {
    State& s = *state_;
    Input& in = s.in;
    z_stream& z = s.z;
    if (in.remaining() < 4) return false;
    const uint64_t start = in.offset();
    in.want(4);
    const unsigned stated_in = le16(reinterpret_cast<const unsigned char*>(in.data()) + 2);
    in.consume(4);
    if (in.remaining() < 2 || !in.want(2) || in.data()[0] != 'C' || in.data()[1] != 'K')
        throw TidyError(at(start) + ": compressed block has no CK signature");
    in.consume(2);
    if (inflateReset(&z) != Z_OK) throw TidyError("zlib reset failed");
    if (!s.history.empty())
        inflateSetDictionary(&z, s.history.data(), uInt(s.history.size()));
    z.next_out = s.block.data();
    z.avail_out = uInt(s.block.size());
    int rc;
    for (;;) {
        in.want(1);
        const size_t given = in.available() < (size_t(1) << 30) ? in.available() : size_t(1) << 30;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = uInt(given);
        rc = inflate(&z, Z_NO_FLUSH);
        in.consume(given - z.avail_in);
        if (rc == Z_STREAM_END || rc == Z_DATA_ERROR || rc == Z_NEED_DICT) break;
        if (z.avail_in == 0 && in.remaining() > 0) continue;
        break;
    }
    if (rc != Z_STREAM_END) {
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
            throw TidyError(at(start) + ": compressed block is damaged" +
                            (z.msg ? std::string(" (") + z.msg + ")" : ""));
        if (z.avail_out == 0) throw TidyError(at(start) + ": compressed block inflates beyond 64 KiB");
        throw TidyError(at(start) + ": compressed block is truncated");
    }
    const size_t produced = s.block.size() - z.avail_out;
    if (s.total + produced > MAX_INFLATED) throw TidyError(at(start) + ": inflated file exceeds 1 GiB");
    s.total += produced;
    s.block_used = 0;
    s.block_size = produced;
    // Each block may refer back into the output of the ones before it.
    if (produced >= MSZIP_WINDOW) {
        s.history.assign(s.block.data() + produced - MSZIP_WINDOW, s.block.data() + produced);
    } else {
        s.history.insert(s.history.end(), s.block.data(), s.block.data() + produced);
        if (s.history.size() > MSZIP_WINDOW)
            s.history.erase(s.history.begin(), s.history.end() - MSZIP_WINDOW);
    }
    // The stated size counts the signature with the deflate data; trust it
    // when it does not point back into the data just used.
    const uint64_t used_end = in.offset();
    const uint64_t stated_end = start + 4 + stated_in;
    if (stated_end > used_end && stated_end <= in.size()) {
        for (uint64_t left = stated_end - used_end; left > 0;) {
            in.want(1);
            size_t k = in.available() < left ? in.available() : size_t(left);
            if (k == 0) break;
            in.consume(k);
            left -= k;
        }
    }
    return true;
}

uint64_t mszip_size(Input& compressed) {
    MszipSource source(compressed);
    std::vector<char> sink(MSZIP_BLOCK);
    uint64_t total = 0;
    while (size_t got = source.read(sink.data(), sink.size())) total += got;
    return total;
}

}  // namespace tidy
