#include "tidy/mszip.h"

#include <zlib.h>

#include <cstdint>

#include "tidy/tokens.h"

namespace tidy {

namespace {

// A tidy run holds the whole inflated file in memory; beyond this a file is
// taken for damaged or hostile rather than big.
constexpr size_t MAX_INFLATED = size_t(1) << 30;
constexpr size_t MSZIP_WINDOW = 32768;

}  // namespace

std::string inflate_mszip(std::string_view file, size_t offset) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data());
    const size_t size = file.size();
    // The blocks follow a DWORD of the whole file's size, which they do not
    // need; accept files written without it too.
    auto signature_at = [&](size_t at) {
        return size - offset >= at + 2 && p[offset + at] == 'C' && p[offset + at + 1] == 'K';
    };
    if (signature_at(8)) offset += 4;
    else if (!signature_at(4))
        throw TidyError("byte offset " + std::to_string(offset) +
                        ": compressed data does not start with an MSZIP block");

    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw TidyError("cannot start zlib");
    struct Guard {
        z_stream* z;
        ~Guard() { inflateEnd(z); }
    } guard{&z};

    std::string out;
    unsigned char block[65536];
    while (size - offset >= 4) {
        const size_t start = offset;
        const unsigned stated_in = le16(p + offset + 2);
        offset += 4;
        if (size - offset < 2 || p[offset] != 'C' || p[offset + 1] != 'K')
            throw TidyError("byte offset " + std::to_string(start) +
                            ": compressed block has no CK signature");
        offset += 2;
        if (inflateReset(&z) != Z_OK) throw TidyError("zlib reset failed");
        // Each block may refer back into the output of the ones before it.
        if (!out.empty()) {
            size_t n = out.size() < MSZIP_WINDOW ? out.size() : MSZIP_WINDOW;
            inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(out.data() + out.size() - n),
                                 uInt(n));
        }
        z.next_in = const_cast<Bytef*>(p + offset);
        z.avail_in = uInt(size - offset);
        z.next_out = block;
        z.avail_out = sizeof block;
        int rc = inflate(&z, Z_FINISH);
        if (rc != Z_STREAM_END) {
            if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
                throw TidyError("byte offset " + std::to_string(start) +
                                ": compressed block is damaged" + (z.msg ? std::string(" (") + z.msg + ")" : ""));
            if (z.avail_out == 0)
                throw TidyError("byte offset " + std::to_string(start) +
                                ": compressed block inflates beyond 64 KiB");
            throw TidyError("byte offset " + std::to_string(start) + ": compressed block is truncated");
        }
        size_t produced = sizeof block - z.avail_out;
        if (out.size() + produced > MAX_INFLATED)
            throw TidyError("byte offset " + std::to_string(start) + ": inflated file exceeds 1 GiB");
        out.append(reinterpret_cast<const char*>(block), produced);
        size_t used_end = offset + (size - offset - z.avail_in);
        // The stated size counts the signature with the deflate data; trust it
        // when it does not point back into the data just used.
        size_t stated_end = start + 4 + stated_in;
        offset = (stated_end > used_end && stated_end <= size) ? stated_end : used_end;
    }
    return out;
}

}  // namespace tidy
