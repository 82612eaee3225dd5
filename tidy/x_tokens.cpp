/*
 * Turns the bytes of an X file into a stream of tokens that looks much the same for the text and
 * the binary form. parse_header() reads the fixed header and tells where the body starts and in
 * which form it is; inflate_mszip() unpacks a compressed body into one string; text_tokens() or
 * binary_tokens() then wraps the body in a TokenSource that is drained through next(). The sources
 * keep a view of the body and do not copy it, so those bytes must outlive them. Malformed input
 * ends in a TidyError that names the place.
 */
#include "tidy/x_tokens.h"

#include <zlib.h>

#include <cctype>
#include <charconv>
#include <limits>
#include <cstring>

namespace tidy {

namespace {

// A tidy run holds the whole inflated file in memory; beyond this a file is
// taken for damaged or hostile rather than big.
constexpr size_t MAX_INFLATED = size_t(1) << 30;
// Deflate can refer back at most this far, so this much earlier output is all a block can need.
constexpr size_t MSZIP_WINDOW = 32768;

// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters:
// 0x43 0x4B gives 0x4B43.
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Takes an unsigned char because a plain char may be signed, and bytes from 0x80 up would then be
// negative and fail the last test.
bool name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) { return name_start(c) || is_digit(char(c)) || c == '-' || c == '.'; }
// Only gathers a candidate run of characters; whether the run is a well-formed number is left to
// from_chars in number_or_name().
bool number_char(char c) {
    return is_digit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

class TextTokens : public TokenSource {
public:
    TextTokens(std::string_view body, std::string suffix) : s_(body), suffix_(std::move(suffix)) {}

    // What `where` counts depends on the source, lines here and bytes in BinaryTokens, so a
    // token's `where` should go back to the source that made it.
    std::string place(size_t where) const override {
        return "line " + std::to_string(where) + suffix_;
    }

    Token next() override {
        skip_space_and_comments();
        Token t;
        // Taken after the blanks are skipped and before the token is read, so a string that spans
        // lines is placed at its opening quote.
        t.where = line_;
        // The end of input is a Token left as it was constructed.
        if (pos_ >= s_.size()) return t;
        char c = s_[pos_];
        switch (c) {
        case '{': ++pos_; t.kind = Tok::OBrace; return t;
        case '}': ++pos_; t.kind = Tok::CBrace; return t;
        case ',': case ';': ++pos_; t.kind = Tok::Separator; return t;
        case '[': case ']': case '(': case ')': ++pos_; t.kind = Tok::Other; return t;
        case '"': return string_token(t);
        case '<': return guid_token(t);
        default: break;
        }
        // Must come before the number test: a dot is a number character, and "..." would be
        // refused there as a malformed number.
        if (s_.substr(pos_, 3) == "...") {  // an open template's member list
            pos_ += 3;
            t.kind = Tok::Other;
            return t;
        }
        // A leading 'e' goes to the name branch; as a number, a name that is just "e" would be
        // malformed.
        if (number_char(c) && c != 'e' && c != 'E') return number_or_name(t);
        if (name_start(static_cast<unsigned char>(c))) {
            size_t start = pos_;
            while (pos_ < s_.size() && name_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            t.kind = Tok::Name;
            t.text.assign(s_.substr(start, pos_ - start));
            return t;
        }
        throw TidyError(place(line_) + ": unexpected character " + printable(c));
    }

private:
    static std::string printable(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x21 && u < 0x7f) return std::string("'") + c + "'";
        char buf[16];
        snprintf(buf, sizeof buf, "byte 0x%02X", u);
        return buf;
    }

    void skip_space_and_comments() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            // The comment loop below stops in front of the newline, so this branch counts that
            // line too.
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\0' ||
                       c == '\x1a') {
                ++pos_;
            } else if (c == '#' || (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/')) {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    Token string_token(Token& t) {
        // The text is taken as it stands up to the next quote; there are no escapes, so
        // backslashes in a path stay single characters.
        size_t start = ++pos_;
        size_t end = s_.find('"', start);
        if (end == std::string_view::npos)
            throw TidyError(place(line_) + ": string has no closing quote");
        // Counted only once the closing quote is found, so the error above still names the line of
        // the opening one.
        for (size_t i = start; i < end; ++i)
            if (s_[i] == '\n') ++line_;
        t.kind = Tok::String;
        t.text.assign(s_.substr(start, end - start));
        pos_ = end + 1;
        return t;
    }

    Token guid_token(Token& t) {
        // The limit of 64 keeps a stray '<' from swallowing everything up to some distant '>'. The
        // GUID's text is dropped; only its kind is passed on.
        size_t end = s_.find('>', pos_);
        if (end == std::string_view::npos || end - pos_ > 64)
            throw TidyError(place(line_) + ": '<' opens no GUID");
        pos_ = end + 1;
        t.kind = Tok::Guid;
        return t;
    }

    // Reads the longest run of number characters, then looks at what stopped it. In "12door" the
    // run is "12" and the 'd' makes the whole word a name; in "1.5;" the separator stops it and
    // 1.5 is converted.
    Token number_or_name(Token& t) {
        size_t start = pos_;
        while (pos_ < s_.size() && number_char(s_[pos_])) ++pos_;
        // Frame and material names may start with a digit.
        if (pos_ < s_.size() && name_start(static_cast<unsigned char>(s_[pos_]))) {
            while (pos_ < s_.size() && name_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            t.kind = Tok::Name;
            t.text.assign(s_.substr(start, pos_ - start));
            return t;
        }
        // Some runtimes print a NaN or an infinity as "1.#QNAN0" or "-1.#INF00";
        // '#' would otherwise start a comment and swallow the rest of the line.
        if (pos_ + 1 < s_.size() && s_[pos_] == '#' && std::isupper(static_cast<unsigned char>(s_[pos_ + 1]))) {
            ++pos_;
            while (pos_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            t.kind = Tok::Number;
            // Infinities become NaN as well, and the sign is dropped.
            t.value = std::numeric_limits<double>::quiet_NaN();
            return t;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        // from_chars accepts a leading minus but not a plus.
        if (first < last && *first == '+') ++first;
        double v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc::result_out_of_range) {
            throw TidyError(place(line_) + ": number out of range");
        }
        // The end pointer matters as much as the error code: for "1.2.3" from_chars succeeds with
        // 1.2 and stops at the second dot.
        if (r.ec != std::errc() || r.ptr != last)
            throw TidyError(place(line_) + ": malformed number '" +
                            std::string(s_.substr(start, pos_ - start)) + "'");
        t.kind = Tok::Number;
        t.value = v;
        return t;
    }

    std::string_view s_;
    std::string suffix_;
    size_t pos_ = 0;
    size_t line_ = 1;
};

// The numeric order counts: next_or_empty_list() tests T_OPAREN to T_DOT and T_FIRST_TYPE to
// T_LAST_TYPE as ranges.
enum : uint16_t {
    T_NAME = 1, T_STRING = 2, T_INTEGER = 3, T_GUID = 5, T_INTEGER_LIST = 6, T_FLOAT_LIST = 7,
    T_OBRACE = 10, T_CBRACE = 11, T_OPAREN = 12, T_CPAREN = 13, T_OBRACKET = 14,
    T_CBRACKET = 15, T_OANGLE = 16, T_CANGLE = 17, T_DOT = 18, T_COMMA = 19,
    T_SEMICOLON = 20, T_TEMPLATE = 31, T_FIRST_TYPE = 40, T_LAST_TYPE = 52,
};

// Reads two-byte token codes and the data behind them. A list is not one token: its header sets
// the list fields, and its values are then handed out one per call, as the text form would give
// them. Throughout, pos_ stays at or below size_, which the unsigned subtractions rely on.
class BinaryTokens : public TokenSource {
public:
    // `base` is added to every reported position, so that a body starting partway into a file can
    // be placed by the file's own offsets.
    BinaryTokens(std::string_view body, int float_bits, size_t base, std::string suffix)
        : p_(reinterpret_cast<const unsigned char*>(body.data())),
          size_(body.size()),
          float_bytes_(float_bits == 64 ? 8 : 4),
          base_(base),
          suffix_(std::move(suffix)) {}

    std::string place(size_t where) const override {
        return "byte offset " + std::to_string(where) + suffix_;
    }

    Token next() override {
        for (;;) {
            Token t = next_or_empty_list();
            // An empty list yields no token; returning the blank one would look like the end of
            // input.
            if (!empty_list_) return t;
        }
    }

private:
    Token next_or_empty_list() {
        Token t;
        empty_list_ = false;
        // While a list is open the bytes at pos_ are bare values, and reading a token code there
        // would misread them.
        if (list_left_ > 0) return list_item(t);
        t.where = base_ + pos_;
        if (pos_ >= size_) return t;
        // Padding at the very end is common in files written in blocks.
        if (size_ - pos_ < 2) {
            pos_ = size_;
            return t;
        }
        uint16_t code = le16(p_ + pos_);
        pos_ += 2;
        switch (code) {
        case T_NAME:
        case T_STRING: {
            uint32_t n = take32(t.where);
            // The length comes from the file, so it is checked before any text is copied.
            need(n, t.where);
            t.kind = code == T_NAME ? Tok::Name : Tok::String;
            t.text.assign(reinterpret_cast<const char*>(p_ + pos_), n);
            pos_ += n;
            if (code == T_STRING) skip_string_terminator();
            return t;
        }
        case T_INTEGER:
            t.kind = Tok::Number;
            t.value = take32(t.where);
            return t;
        case T_GUID:
            need(16, t.where);
            pos_ += 16;
            t.kind = Tok::Guid;
            return t;
        case T_INTEGER_LIST:
        case T_FLOAT_LIST: {
            uint32_t n = take32(t.where);
            size_t item = code == T_INTEGER_LIST ? 4 : float_bytes_;
            // Dividing the bytes left, rather than multiplying n, cannot overflow. With 10 bytes
            // left and items of 4, a list of 2 passes and one of 3 is refused. list_item() makes
            // no bounds check of its own and depends on this one.
            if (n > (size_ - pos_) / item)
                throw TidyError(place(t.where) + ": list of " + std::to_string(n) +
                                " values runs past the end of the file");
            list_left_ = n;
            list_item_ = item;
            list_floats_ = code == T_FLOAT_LIST;
            if (n == 0) {
                empty_list_ = true;
                return t;
            }
            return list_item(t);
        }
        case T_OBRACE: t.kind = Tok::OBrace; return t;
        case T_CBRACE: t.kind = Tok::CBrace; return t;
        case T_COMMA: case T_SEMICOLON: t.kind = Tok::Separator; return t;
        case T_TEMPLATE:
            t.kind = Tok::Name;
            // The text form spells this keyword out as a name, so both sources deliver the same
            // token.
            t.text = "template";
            return t;
        default:
            if ((code >= T_OPAREN && code <= T_DOT) || (code >= T_FIRST_TYPE && code <= T_LAST_TYPE)) {
                t.kind = Tok::Other;
                return t;
            }
            throw TidyError(place(t.where) + ": unknown binary token " + std::to_string(code));
        }
    }

    void need(size_t n, size_t where) const {
        if (n > size_ - pos_)
            throw TidyError(place(where) + ": token runs past the end of the file");
    }
    uint32_t take32(size_t where) {
        need(4, where);
        uint32_t v = le32(p_ + pos_);
        pos_ += 4;
        return v;
    }
    void skip_string_terminator() {
        // Written as a WORD token by some writers and as a DWORD by others.
        if (size_ - pos_ >= 2) {
            uint16_t w = le16(p_ + pos_);
            if (w == T_SEMICOLON || w == T_COMMA) {
                pos_ += 2;
                // A DWORD terminator is 14 00 00 00: the first WORD is the semicolon and the zero
                // WORD is its upper half. Zero is no token code, so skipping it cannot lose a
                // token.
                if (size_ - pos_ >= 2 && le16(p_ + pos_) == 0) pos_ += 2;
            }
        }
    }
    Token list_item(Token& t) {
        // Each value carries its own offset rather than that of the list's header.
        t.where = base_ + pos_;
        t.kind = Tok::Number;
        if (!list_floats_) {
            t.value = le32(p_ + pos_);
        } else if (list_item_ == 4) {
            uint32_t bits = le32(p_ + pos_);
            float f;
            std::memcpy(&f, &bits, 4);
            t.value = f;
        } else {
            uint64_t bits = uint64_t(le32(p_ + pos_)) | (uint64_t(le32(p_ + pos_ + 4)) << 32);
            double d;
            std::memcpy(&d, &bits, 8);
            t.value = d;
        }
        pos_ += list_item_;
        --list_left_;
        return t;
    }

    const unsigned char* p_;
    size_t size_;
    size_t float_bytes_;
    size_t base_;
    std::string suffix_;
    size_t pos_ = 0;
    // Values of the open list still to be handed out; 0 means that a token code comes next.
    uint32_t list_left_ = 0;
    size_t list_item_ = 4;
    bool list_floats_ = false;
    bool empty_list_ = false;
};

}  // namespace

std::string XHeader::describe() const {
    std::string s;
    switch (format) {
    case TEXT: s = "text"; break;
    case BINARY: s = "binary"; break;
    case TEXT_COMPRESSED: s = "compressed text"; break;
    case BINARY_COMPRESSED: s = "compressed binary"; break;
    }
    char buf[48];
    // Version 3.2 in text form with 32-bit floats reads "text 0302, 32-bit floats".
    snprintf(buf, sizeof buf, " %02d%02d, %d-bit floats", major, minor, float_bits);
    return s + buf;
}

// The header is 16 characters: "xof ", two digits each for major and minor, four for the format
// and four for the float size. "xof 0302txt 0032" gives 3, 2, TEXT and 32, with the body at offset
// 16.
XHeader parse_header(std::string_view f) {
    XHeader h;
    size_t o = 0;
    // A UTF-8 byte order mark is stepped over; o is added to later offsets so that they still
    // count from the file's first byte, and the body then starts at 19.
    if (f.size() >= 3 && f.substr(0, 3) == "\xEF\xBB\xBF") o = 3;
    std::string_view s = f.substr(o);
    if (s.size() < 16 || s.substr(0, 4) != "xof ")
        throw TidyError("byte offset 0: not an X file (no \"xof \" header)");
    // The size check above covers all 16 characters, so these fixed positions need no test of
    // their own.
    auto digits = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (!is_digit(s[i]))
                throw TidyError("byte offset " + std::to_string(o + i) + ": malformed X header");
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    h.major = digits(4, 2);
    h.minor = digits(6, 2);
    std::string_view fmt = s.substr(8, 4);
    if (fmt == "txt ") h.format = XHeader::TEXT;
    else if (fmt == "bin ") h.format = XHeader::BINARY;
    else if (fmt == "tzip") h.format = XHeader::TEXT_COMPRESSED;
    else if (fmt == "bzip") h.format = XHeader::BINARY_COMPRESSED;
    else
        throw TidyError("byte offset " + std::to_string(o + 8) + ": unknown X format '" +
                        std::string(fmt) + "'");
    h.float_bits = digits(12, 4);
    if (h.float_bits != 32 && h.float_bits != 64)
        throw TidyError("byte offset " + std::to_string(o + 12) + ": float size " +
                        std::to_string(h.float_bits) + " is neither 32 nor 64");
    h.body_offset = o + 16;
    return h;
}

// Unpacks a chain of blocks, each made of two WORDs (the second is the stated compressed size),
// the letters CK and a raw deflate stream. `offset` must not exceed the file's size, since the
// bytes left are found by unsigned subtraction.
std::string inflate_mszip(std::string_view file, size_t offset) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data());
    const size_t size = file.size();
    // The blocks follow a DWORD of the whole file's size, which they do not
    // need; accept files written without it too.
    auto signature_at = [&](size_t at) {
        return size - offset >= at + 2 && p[offset + at] == 'C' && p[offset + at + 1] == 'K';
    };
    // Behind the file-size DWORD and the first block's two WORDs, CK stands at 8; without the
    // DWORD it stands at 4.
    if (signature_at(8)) offset += 4;
    else if (!signature_at(4))
        throw TidyError("byte offset " + std::to_string(offset) +
                        ": compressed data does not start with an MSZIP block");

    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data, with no zlib header or checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw TidyError("cannot start zlib");
    // Releases zlib's state on each way out, the throws in the loop included.
    struct Guard {
        z_stream* z;
        ~Guard() { inflateEnd(z); }
    } guard{&z};

    std::string out;
    unsigned char block[65536];
    // One to three bytes left over cannot hold a block's two sizes and are ignored.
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
            // inflateReset() has dropped the history, so it is given back here: the last 32768
            // bytes, or all the output while there is less.
            size_t n = out.size() < MSZIP_WINDOW ? out.size() : MSZIP_WINDOW;
            inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(out.data() + out.size() - n),
                                 uInt(n));
        }
        z.next_in = const_cast<Bytef*>(p + offset);
        // Offers all the rest of the file, not the stated size; the deflate stream marks its own
        // end, and avail_in then shows how much was used.
        z.avail_in = uInt(size - offset);
        z.next_out = block;
        z.avail_out = sizeof block;
        int rc = inflate(&z, Z_FINISH);
        // With Z_FINISH a whole block must come out in this one call. If it does not and the data
        // is not damaged, a full output buffer means the block is too big, and room left over
        // means the input ran out.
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
        // With start 20 and a stated size of 100 the block should end at 124. If the data ended at
        // 120, the next block is sought at 124; a stated size of 50 would give 74, inside the used
        // data, so 120 is taken. Either way offset moves forward, which ends the loop.
        offset = (stated_end > used_end && stated_end <= size) ? stated_end : used_end;
    }
    return out;
}

std::unique_ptr<TokenSource> text_tokens(std::string_view body, std::string suffix) {
    return std::make_unique<TextTokens>(body, std::move(suffix));
}

// A float_bits other than 64 is read as 32; parse_header() lets only these two through.
std::unique_ptr<TokenSource> binary_tokens(std::string_view body, int float_bits, size_t base,
                                           std::string suffix) {
    return std::make_unique<BinaryTokens>(body, float_bits, base, std::move(suffix));
}

}  // namespace tidy
