// The binary form's tokens: WORD codes, counted names and strings, and lists
// of DWORDs or floats, each with the byte offset it starts at.
#include <cstring>

#include "tidy/tokens.h"

namespace tidy {

namespace {

enum : uint16_t {
    T_NAME = 1, T_STRING = 2, T_INTEGER = 3, T_GUID = 5, T_INTEGER_LIST = 6, T_FLOAT_LIST = 7,
    T_OBRACE = 10, T_CBRACE = 11, T_OPAREN = 12, T_CPAREN = 13, T_OBRACKET = 14,
    T_CBRACKET = 15, T_OANGLE = 16, T_CANGLE = 17, T_DOT = 18, T_COMMA = 19,
    T_SEMICOLON = 20, T_TEMPLATE = 31, T_FIRST_TYPE = 40, T_LAST_TYPE = 52,
};

class BinaryTokens : public TokenSource {
public:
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
            if (!empty_list_) return t;
        }
    }

private:
    Token next_or_empty_list() {
        Token t;
        empty_list_ = false;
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
                if (size_ - pos_ >= 2 && le16(p_ + pos_) == 0) pos_ += 2;
            }
        }
    }
    Token list_item(Token& t) {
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
    uint32_t list_left_ = 0;
    size_t list_item_ = 4;
    bool list_floats_ = false;
    bool empty_list_ = false;
};

}  // namespace

std::unique_ptr<TokenSource> binary_tokens(std::string_view body, int float_bits, size_t base,
                                           std::string suffix) {
    return std::make_unique<BinaryTokens>(body, float_bits, base, std::move(suffix));
}

}  // namespace tidy
