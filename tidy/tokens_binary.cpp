// The binary form's tokens: WORD codes, counted names and strings, and lists
// of DWORDs or floats, each with the byte offset it starts at.
#include <cstring>

#include "tidy/tokens.h"

namespace tidy {

namespace {

// The underlying type matches what le16 returns. T_FIRST_TYPE and T_LAST_TYPE bound a range:
// token() turns codes 40 to 52, like 12 to 18, into Tok::Other, and throws on a code it does not
// know, such as 4 or 21.
enum : uint16_t {
    T_NAME = 1, T_STRING = 2, T_INTEGER = 3, T_GUID = 5, T_INTEGER_LIST = 6, T_FLOAT_LIST = 7,
    T_OBRACE = 10, T_CBRACE = 11, T_OPAREN = 12, T_CPAREN = 13, T_OBRACKET = 14,
    T_CBRACKET = 15, T_OANGLE = 16, T_CANGLE = 17, T_DOT = 18, T_COMMA = 19,
    T_SEMICOLON = 20, T_TEMPLATE = 31, T_FIRST_TYPE = 40, T_LAST_TYPE = 52,
};

// A list is one code and a count followed by bare values, yet callers get a Number for each value.
// What is left of the list is kept between calls, so next() and numbers() can be mixed in the
// middle of one.
class BinaryTokens : public TokenSource {
public:
    // Any width other than 64 is read as 4-byte floats.
    BinaryTokens(Input& in, int float_bits, std::string suffix)
        : in_(in), float_bytes_(float_bits == 64 ? 8 : 4), suffix_(std::move(suffix)) {}

    std::string place(size_t where) const override {
        return "byte offset " + std::to_string(where) + suffix_;
    }

    Token next() override {
        for (;;) {
            Token t;
            // Inside a list the next bytes are a value and not a code, so this has to come before
            // token().
            if (list_left_ > 0) {
                t.where = size_t(in_.offset());
                t.kind = Tok::Number;
                t.value = list_item();
                return t;
            }
            // An empty list makes no token, and the loop goes on to the code after it.
            if (token(t)) return t;
        }
    }

    // Finishes a list that next() began, then takes further numbers and lists. A code is only
    // looked at until it proves to be one of these, so the first other token is still whole for
    // next().
    void numbers(Numbers* out) override {
        for (;;) {
            while (list_left_ > 0) list_items(out);
            // Too few bytes for a code: next() deals with what is left and reports the end.
            if (in_.remaining() < 2) return;
            const size_t where = size_t(in_.offset());
            need(2, where);
            const uint16_t code = le16(bytes());
            if (code == T_COMMA || code == T_SEMICOLON) {
                in_.consume(2);
            } else if (code == T_INTEGER) {
                in_.consume(2);
                uint32_t v = take32(where);
                if (out) out->push_whole(v);
            } else if (code == T_INTEGER_LIST || code == T_FLOAT_LIST) {
                in_.consume(2);
                // The result can be ignored, since an empty list leaves list_left_ at 0 and the
                // loop reads the next code.
                start_list(code, where);
            } else {
                return;
            }
        }
    }

private:
    // Unsigned, so that bytes from 0x80 up are not sign-extended when le16 and le32 join them.
    // Callers fetch the pointer anew after each need().
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(in_.data()); }

    // Reads one token into t; false for an empty list, which makes none.
    bool token(Token& t) {
        t.where = size_t(in_.offset());
        // A fresh Token has the kind End, so returning it untouched reports the end.
        if (in_.remaining() == 0) return true;
        // Padding at the very end is common in files written in blocks.
        if (in_.remaining() < 2) {
            in_.want(1);
            in_.consume(in_.available());
            return true;
        }
        need(2, t.where);
        uint16_t code = le16(bytes());
        in_.consume(2);
        switch (code) {
        case T_NAME:
        case T_STRING: {
            uint32_t n = take32(t.where);
            need(n, t.where);
            t.kind = code == T_NAME ? Tok::Name : Tok::String;
            t.text.assign(in_.data(), n);
            in_.consume(n);
            if (code == T_STRING) skip_string_terminator();
            return true;
        }
        case T_INTEGER:
            t.kind = Tok::Number;
            t.value = take32(t.where);
            return true;
        case T_GUID:
            need(16, t.where);
            // The sixteen bytes are passed over and their value is not kept.
            in_.consume(16);
            t.kind = Tok::Guid;
            return true;
        case T_INTEGER_LIST:
        case T_FLOAT_LIST:
            if (!start_list(code, t.where)) return false;
            // Moves the place from the list's code to its first value, past the 2-byte code and
            // 4-byte count: a list at offset 100 has its first value at 106, and a second 4-byte
            // one at 110.
            t.where = size_t(in_.offset());
            t.kind = Tok::Number;
            t.value = list_item();
            return true;
        case T_OBRACE: t.kind = Tok::OBrace; return true;
        case T_CBRACE: t.kind = Tok::CBrace; return true;
        case T_COMMA: case T_SEMICOLON: t.kind = Tok::Separator; return true;
        case T_TEMPLATE:
            // Given as a name because the text form reads this word as one, so the parser sees the
            // same token from both.
            t.kind = Tok::Name;
            t.text = "template";
            return true;
        default:
            if ((code >= T_OPAREN && code <= T_DOT) || (code >= T_FIRST_TYPE && code <= T_LAST_TYPE)) {
                t.kind = Tok::Other;
                return true;
            }
            throw TidyError(place(t.where) + ": unknown binary token " + std::to_string(code));
        }
    }

    // n more bytes at hand, or the token starting at `where` is cut short.
    void need(size_t n, size_t where) {
        // The count is held against the bytes left before in_ is asked for them, so a damaged
        // length such as 4294967295 in a short file fails without any attempt to gather that much.
        if (n > in_.remaining() || !in_.want(n))
            throw TidyError(place(where) + ": token runs past the end of the file");
    }
    uint32_t take32(size_t where) {
        need(4, where);
        uint32_t v = le32(bytes());
        in_.consume(4);
        return v;
    }
    void skip_string_terminator() {
        // Written as a WORD token by some writers and as a DWORD by others.
        if (in_.remaining() >= 2 && in_.want(2)) {
            uint16_t w = le16(bytes());
            if (w == T_SEMICOLON || w == T_COMMA) {
                in_.consume(2);
                // The upper half of a DWORD terminator: 14 00 00 00 is the semicolon code 20 and
                // then a zero word. Zero is no token code here, so no token is lost by passing
                // over it.
                if (in_.remaining() >= 2 && in_.want(2) && le16(bytes()) == 0) in_.consume(2);
            }
        }
    }
    // After a list's code: its count; false when it is empty.
    bool start_list(uint16_t code, size_t where) {
        uint32_t n = take32(where);
        size_t item = code == T_INTEGER_LIST ? 4 : float_bytes_;
        // Dividing avoids n * item, which could overflow a 32-bit size_t. With 100 bytes left, 25
        // four-byte values pass and 26 throw.
        if (n > in_.remaining() / item)
            throw TidyError(place(where) + ": list of " + std::to_string(n) +
                            " values runs past the end of the file");
        list_left_ = n;
        list_item_ = item;
        list_floats_ = code == T_FLOAT_LIST;
        list_where_ = where;
        return n > 0;
    }
    // p needs list_item_ bytes. The bits are put together from single bytes and then copied, so
    // neither alignment nor the machine's byte order matters: 00 00 80 3F becomes 0x3F800000,
    // which is 1.0.
    double item_at(const unsigned char* p) const {
        if (!list_floats_) return le32(p);
        if (list_item_ == 4) {
            uint32_t bits = le32(p);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        uint64_t bits = uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    // Call only while list_left_ is above 0, as the unsigned count would wrap.
    double list_item() {
        need(list_item_, list_where_);
        double v = item_at(bytes());
        in_.consume(list_item_);
        --list_left_;
        return v;
    }
    // As many of the list's items as are at hand, at least one.
    void list_items(Numbers* out) {
        need(list_item_, list_where_);
        // At least 1 after need(), so the loop in numbers() always moves on. With 10 bytes at hand
        // and five 4-byte values left, two are taken and the 2 odd bytes wait for the next round.
        size_t n = in_.available() / list_item_;
        // The bytes at hand may reach past the list into the tokens after it.
        if (n > list_left_) n = list_left_;
        const unsigned char* p = bytes();
        if (out) {
            if (!list_floats_) {
                for (size_t i = 0; i < n; ++i) out->push_whole(le32(p + 4 * i));
            } else {
                for (size_t i = 0; i < n; ++i) out->push(item_at(p + i * list_item_));
            }
        }
        // Done for a null out as well, so skipped values are passed over just like stored ones.
        in_.consume(n * list_item_);
        list_left_ -= uint32_t(n);
    }

    Input& in_;
    size_t float_bytes_;
    std::string suffix_;
    // Above 0 means in_ stands at a list value. The three fields after it describe that list, and
    // start_list() sets all four together.
    uint32_t list_left_ = 0;
    size_t list_item_ = 4;
    size_t list_where_ = 0;
    bool list_floats_ = false;
};

}  // namespace

std::unique_ptr<TokenSource> binary_tokens(Input& in, int float_bits, std::string suffix) {
    return std::make_unique<BinaryTokens>(in, float_bits, std::move(suffix));
}

}  // namespace tidy
