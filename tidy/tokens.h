// One token stream over every encoding of an X file: text, binary, and the
// compressed forms of both. The parser above it never sees which one it is.
#ifndef TAMRELIN_TIDY_TOKENS_H
#define TAMRELIN_TIDY_TOKENS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tidy/input.h"
#include "tidy/numbers.h"

namespace tidy {

// Thrown for anything the tool cannot make sense of; the message names the
// line or byte offset.
struct TidyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Tok {
    End,
    Name,
    String,
    Number,
    Guid,
    OBrace,
    CBrace,
    Separator,  // ',' and ';': never significant to this reader
    Other,      // punctuation and type keywords that only templates use
};

struct Token {
    Tok kind = Tok::End;
    std::string text;  // Name and String
    double value = 0;  // Number
    size_t where = 0;  // line (text) or byte offset (binary) where it starts
};

class TokenSource {
public:
    virtual ~TokenSource() = default;
    virtual Token next() = 0;
    // Reads the numbers and separators that come next, up to the first other
    // token, which stays unread; the numbers go to *out unless it is null.
    // The same as taking them one by one with next(), only faster.
    virtual void numbers(Numbers* out) = 0;
    // "line 12" or "byte offset 3400", for error messages.
    virtual std::string place(size_t where) const = 0;
};

struct XHeader {
    int major = 0, minor = 0;
    enum Format { TEXT, BINARY, TEXT_COMPRESSED, BINARY_COMPRESSED } format = TEXT;
    int float_bits = 32;
    size_t body_offset = 16;  // past the header, and past a byte-order mark
    std::string describe() const;
};

XHeader parse_header(std::string_view file);

// Token sources over the body of a file: `in` stands past the header, and
// outlives the source. Binary places are in's stream offsets. Long runs of
// text numbers are read on the pool's threads.
std::unique_ptr<TokenSource> text_tokens(Input& in, std::string place_suffix);
std::unique_ptr<TokenSource> binary_tokens(Input& in, int float_bits, std::string place_suffix);

inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}

}  // namespace tidy

#endif
