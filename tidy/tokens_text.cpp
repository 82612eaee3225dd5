// The text form's tokens: words, numbers, strings, GUIDs and punctuation, with
// the line each starts on.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include "tidy/tokens.h"

namespace tidy {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) { return name_start(c) || is_digit(char(c)) || c == '-' || c == '.'; }
bool number_char(char c) {
    return is_digit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

class TextTokens : public TokenSource {
public:
    TextTokens(std::string_view body, std::string suffix) : s_(body), suffix_(std::move(suffix)) {}

    std::string place(size_t where) const override {
        return "line " + std::to_string(where) + suffix_;
    }

    Token next() override {
        skip_space_and_comments();
        Token t;
        t.where = line_;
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
        if (s_.substr(pos_, 3) == "...") {  // an open template's member list
            pos_ += 3;
            t.kind = Tok::Other;
            return t;
        }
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
        size_t start = ++pos_;
        size_t end = s_.find('"', start);
        if (end == std::string_view::npos)
            throw TidyError(place(line_) + ": string has no closing quote");
        for (size_t i = start; i < end; ++i)
            if (s_[i] == '\n') ++line_;
        t.kind = Tok::String;
        t.text.assign(s_.substr(start, end - start));
        pos_ = end + 1;
        return t;
    }

    Token guid_token(Token& t) {
        size_t end = s_.find('>', pos_);
        if (end == std::string_view::npos || end - pos_ > 64)
            throw TidyError(place(line_) + ": '<' opens no GUID");
        pos_ = end + 1;
        t.kind = Tok::Guid;
        return t;
    }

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
            t.value = std::numeric_limits<double>::quiet_NaN();
            return t;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        if (first < last && *first == '+') ++first;
        double v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc::result_out_of_range) {
            throw TidyError(place(line_) + ": number out of range");
        }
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

}  // namespace

std::unique_ptr<TokenSource> text_tokens(std::string_view body, std::string suffix) {
    return std::make_unique<TextTokens>(body, std::move(suffix));
}

}  // namespace tidy
