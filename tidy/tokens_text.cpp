// The text form's tokens: words, numbers, strings, GUIDs and punctuation, with
// the line each starts on.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "tidy/tokens.h"
#include "parallel/parallel.h"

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

// Digits with an optional minus and fraction, the form nearly every number
// takes, rounded as from_chars rounds them: a mantissa below 2^53 divided by
// an exact power of ten is correctly rounded. False for every other form.
bool plain_decimal(const char* p, const char* end, double* out) {
    static const double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18};
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    uint64_t m = 0;
    int digits = 0, fraction = 0;
    const char* q = p;
    for (; q < end && is_digit(*q); ++q, ++digits) m = m * 10 + uint64_t(*q - '0');
    if (digits == 0) return false;
    if (q < end && *q == '.') {
        const char* f = ++q;
        for (; q < end && is_digit(*q); ++q, ++digits) m = m * 10 + uint64_t(*q - '0');
        fraction = int(q - f);
        if (fraction == 0) return false;
    }
    if (q != end || digits > 18 || m > (uint64_t(1) << 53)) return false;
    double v = double(m) / tens[fraction];
    *out = negative ? -v : v;
    return true;
}

class TextTokens : public TokenSource {
public:
    TextTokens(Input& in, std::string suffix) : in_(in), suffix_(std::move(suffix)) {
        reload();
    }

    std::string place(size_t where) const override {
        return "line " + std::to_string(where) + suffix_;
    }

    Token next() override {
        skip_space_and_comments();
        Token t;
        t.where = line_;
        if (!has(1)) return t;
        start_ = pos_;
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
        if (has(3) && std::memcmp(s_ + pos_, "...", 3) == 0) {  // an open template's member list
            pos_ += 3;
            t.kind = Tok::Other;
            return t;
        }
        if (number_char(c) && c != 'e' && c != 'E') {
            if (number(&t.value)) {
                t.kind = Tok::Number;
            } else {
                t.kind = Tok::Name;
                t.text.assign(s_ + start_, pos_ - start_);
            }
            return t;
        }
        if (name_start(static_cast<unsigned char>(c))) {
            while (has(1) && name_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            t.kind = Tok::Name;
            t.text.assign(s_ + start_, pos_ - start_);
            return t;
        }
        throw TidyError(place(line_) + ": unexpected character " + printable(c));
    }

    void numbers(Numbers* out) override {
        for (;;) {
            quick_numbers(out);
            skip_space_and_comments();
            if (!has(1)) return;
            start_ = pos_;
            char c = s_[pos_];
            if (c == ',' || c == ';') {
                ++pos_;
                continue;
            }
            if (!number_char(c) || c == 'e' || c == 'E') return;
            if (has(3) && std::memcmp(s_ + pos_, "...", 3) == 0) return;
            double v;
            if (!number(&v)) {
                pos_ = start_;  // a name: the next token
                return;
            }
            if (out) out->push(v);
        }
    }

private:
    static std::string printable(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x21 && u < 0x7f) return std::string("'") + c + "'";
        char buf[16];
        snprintf(buf, sizeof buf, "byte 0x%02X", u);
        return buf;
    }

    // Nearly every number of a big file in a tight loop: plain decimals
    // between separators, spaces and line ends, far enough from the end of
    // the bytes at hand that no token can run past it. Stops at anything
    // else, which the careful path takes.
    void quick_numbers(Numbers* out) {
        const bool split = parallel::thread_count() > 1 && !(out && out->exact());
        for (;;) {
            if (size_ - pos_ <= MARGIN) {
                start_ = pos_;
                if (!has(MARGIN + 1)) return;
            }
            const char* p = s_ + pos_;
            const char* const stop = s_ + size_ - MARGIN;
            // A run is read a little on this thread first: where the quick
            // path stops every few numbers, handing out pieces costs more
            // than it saves.
            Scan scan = quick_scan(p, split && size_t(stop - p) > PROBE ? p + PROBE : stop, out);
            const size_t left = scan.end < stop ? size_t(stop - scan.end) : 0;
            // At most a thread a block of the whole input, too: each block is
            // cut alike, but a small file gives a thread too few pieces to be
            // worth waking it. Tidy of the 100k grid (15 MB, 4 MB blocks):
            // 0.90x the CPU for 1.10x the time (89 ms); the 1M grid is cut as
            // before.
            const size_t pieces = split && !scan.stopped
                                      ? std::min<size_t>({parallel::threads_for(left, PIECE_FEWEST), MOST_PIECES,
                                                          parallel::threads_for(size_t(in_.size()), file_block())})
                                      : 1;
            if (pieces > 1) {
                const size_t most = pieces * PIECE_MOST;
                const Scan rest = scan_in_pieces(scan.end, left > most ? scan.end + most : stop, pieces, out);
                scan = {rest.end, scan.lines + rest.lines, rest.stopped};
            }
            line_ += scan.lines;
            pos_ = size_t(scan.end - s_);
            if (scan.stopped) return;
        }
    }

    static constexpr size_t MARGIN = 64;  // more than any number taken here
    static constexpr size_t PROBE = size_t(1) << 15;
    // A piece holds at least PIECE_FEWEST bytes, fewer cost more to hand
    // out than they save, and at most PIECE_MOST, so that the pieces'
    // numbers stay few; a run is cut into a piece a thread, at most
    // MOST_PIECES (each holds a few MB of numbers).
    static constexpr size_t PIECE_FEWEST = size_t(1) << 18, PIECE_MOST = size_t(1) << 20, MOST_PIECES = 16;

    struct Scan {
        const char* end;  // where the scan stands
        size_t lines;     // line ends passed
        bool stopped;     // at something the quick path does not take
    };

    // The quick loop from p on, with at least MARGIN bytes at hand past stop.
    template <typename Out>
    static Scan quick_scan(const char* p, const char* stop, Out* out) {
        size_t lines = 0;
        while (p < stop) {
            const char c = *p;
            if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r') {
                ++p;
            } else if (c == '\n') {
                ++lines;
                ++p;
            } else {
                const char* end = quick_number(p, out);
                if (!end) return {p, lines, true};
                p = end;
            }
        }
        return {p, lines, false};
    }

    // A piece's numbers, kept apart until the pieces before it are taken.
    // A cache line each: a piece's count changes with every number.
    struct alignas(64) Piece {
        std::unique_ptr<uint32_t[]> cells;
        std::unique_ptr<uint64_t[]> whole;
        size_t capacity = 0, size = 0;
        const char *begin = nullptr, *end = nullptr;
        Scan scan{};

        bool exact() const { return false; }
        void push(double) {}  // never called: exact() is false
        void push_cell(uint32_t c, bool is_whole) {
            cells[size] = c;
            uint64_t& w = whole[size >> 6];
            if ((size & 63) == 0) w = 0;
            w |= uint64_t(is_whole) << (size & 63);
            ++size;
        }
    };

    // The quick loop over [p, stop) cut at line ends into pieces read at
    // once on the pool's threads, then taken in order up to the first that
    // stops early: no token crosses a line end, so each piece starts where
    // the loop over the whole would stand, and the result is the same. With
    // the writer's chunks, tidy of the 1M grid is 1.83x faster than on one
    // thread.
    Scan scan_in_pieces(const char* p, const char* stop, size_t want, Numbers* out) {
        if (pieces_.size() < want) pieces_.resize(want);
        const size_t length = size_t(stop - p);
        size_t count = 0;
        const char* begin = p;
        for (size_t k = 0; k < want && begin < stop; ++k) {
            const char* end = stop;
            if (k + 1 < want) {
                const char* at = p + length / want * (k + 1);
                if (at < begin) at = begin;
                const void* nl = at < stop ? std::memchr(at, '\n', size_t(stop - at)) : nullptr;
                if (nl) end = static_cast<const char*>(nl) + 1;
            }
            Piece& piece = pieces_[count++];
            piece.begin = begin;
            piece.end = end;
            // A number takes at least two bytes with the separator after it.
            const size_t most = size_t(end - begin) / 2 + 2;
            if (out && piece.capacity < most) {
                // Room to spare: the next blocks' pieces may be a little longer.
                piece.capacity = most + most / 4;
                piece.cells.reset(new uint32_t[piece.capacity]);
                piece.whole.reset(new uint64_t[piece.capacity / 64 + 1]);
            }
            begin = end;
        }
        parallel::for_ranges(count, 1, [&](size_t, size_t first, size_t last) {
            for (size_t k = first; k < last; ++k) {
                Piece& piece = pieces_[k];
                piece.size = 0;
                piece.scan = quick_scan(piece.begin, piece.end, out ? &piece : nullptr);
            }
        });
        Scan all{p, 0, false};
        for (size_t k = 0; k < count; ++k) {
            const Piece& piece = pieces_[k];
            if (out) out->append(piece.cells.get(), piece.whole.get(), piece.size);
            all.end = piece.scan.end;
            all.lines += piece.scan.lines;
            if (piece.scan.stopped) {
                all.stopped = true;
                break;
            }
        }
        return all;
    }

    // A plain decimal at p, with at least 64 bytes at hand, into *out (unless
    // null), and where it ends; null for anything else. Its value is the one
    // number() gives it, and so is whether it is whole: a nonzero fraction
    // digit makes it not whole, as a mantissa below 2^53 over 10^k cannot
    // round to a whole double.
    template <typename Out>
    static const char* quick_number(const char* p, Out* out) {
        static const double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18};
        const bool negative = *p == '-';
        const char* q = p + negative;
        uint64_t m = 0;
        int digits = 0, fraction = 0;
        if (!run_of_digits(q, &m, &digits)) return nullptr;
        if (digits == 0) return nullptr;
        const uint64_t whole_part = m;
        uint64_t nonzero_fraction = 0;
        if (*q == '.') {
            const char* f = ++q;
            const uint64_t before = m;
            if (!run_of_digits(q, &m, &digits)) return nullptr;
            fraction = int(q - f);
            if (fraction == 0) return nullptr;
            nonzero_fraction = m - before * POW10[fraction];
        }
        const char c = *q;
        if (number_char(c) || name_start(static_cast<unsigned char>(c)) || c == '#' ||
            m > (uint64_t(1) << 53))
            return nullptr;
        if (!out) return q;
        // Whole-looking numbers (counts, indices, "1.000000") need no division.
        const double magnitude = nonzero_fraction ? double(m) / tens[fraction] : double(whole_part);
        const double v = negative ? -magnitude : magnitude;
        if (out->exact()) {
            out->push(v);
            return q;
        }
        const bool whole = !nonzero_fraction && (!negative || m == 0) && whole_part <= 0xffffffffu;
        const float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        out->push_cell(whole ? uint32_t(whole_part) : bits, whole);
        return q;
    }

    static constexpr uint64_t POW10[] = {1,         10,         100,         1000,       10000,
                                          100000,    1000000,    10000000,    100000000,  1000000000,
                                          10000000000, 100000000000, 1000000000000, 10000000000000,
                                          100000000000000, 1000000000000000, 10000000000000000,
                                          100000000000000000, 1000000000000000000};

    // The digits at q, eight at a time, onto *m; false past 18 digits in all,
    // which the careful path takes. q ends past them.
    static bool run_of_digits(const char*& q, uint64_t* m, int* digits) {
        for (;;) {
            uint32_t part;
            const int n = eight_digits(q, &part);
            if (*digits + n > 18) return false;
            *m = *m * POW10[n] + part;
            *digits += n;
            q += n;
            if (n < 8) return true;
        }
    }

    // How many of the eight bytes at q are digits before the first that is
    // not, and their value.
    static int eight_digits(const char* q, uint32_t* value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        uint64_t x;
        std::memcpy(&x, q, 8);
        x ^= 0x3030303030303030u;  // a digit byte becomes its value
        // Per byte, no carries between them: a high nibble, or a low one of 10 or more.
        const uint64_t other = (x & 0xF0F0F0F0F0F0F0F0u) |
                               (((x & 0x0F0F0F0F0F0F0F0Fu) + 0x0606060606060606u) & 0x1010101010101010u);
        const int n = other ? __builtin_ctzll(other) >> 3 : 8;
        if (n == 0) {
            *value = 0;
            return 0;
        }
        x <<= 8 * (8 - n);  // leading zeros in place of what follows the digits
        x = x * 10 + (x >> 8);
        x = (((x & 0x000000FF000000FFu) * 0x000F424000000064u) +
             (((x >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >> 32;
        *value = uint32_t(x);
        return n;
#else
        uint32_t v = 0;
        int n = 0;
        for (; n < 8 && is_digit(q[n]); ++n) v = v * 10 + uint32_t(q[n] - '0');
        *value = v;
        return n;
#endif
    }

    void reload() {
        s_ = in_.data();
        size_ = in_.available();
    }
    // Whether n bytes from pos_ on are at hand, reading on if need be; the
    // bytes from start_ on are kept.
    bool has(size_t n) {
        if (pos_ + n <= size_) return true;
        in_.consume(start_);
        pos_ -= start_;
        start_ = 0;
        bool ok = in_.want(pos_ + n);
        reload();
        return ok;
    }

    void skip_space_and_comments() {
        for (;;) {
            if (pos_ >= size_) {
                start_ = pos_;
                if (!has(1)) return;
            }
            char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\0' ||
                       c == '\x1a') {
                ++pos_;
            } else if (c == '#' || (c == '/' && has(2) && s_[pos_ + 1] == '/')) {
                for (;;) {
                    if (pos_ >= size_) {
                        start_ = pos_;
                        if (!has(1)) return;
                    }
                    if (s_[pos_] == '\n') break;
                    ++pos_;
                }
            } else {
                return;
            }
        }
    }

    Token string_token(Token& t) {
        const size_t first_line = line_;
        ++pos_;
        size_t lines = 0;
        for (;;) {
            if (!has(1)) throw TidyError(place(first_line) + ": string has no closing quote");
            char c = s_[pos_];
            if (c == '"') break;
            if (c == '\n') ++lines;
            ++pos_;
        }
        line_ += lines;
        t.kind = Tok::String;
        t.text.assign(s_ + start_ + 1, pos_ - start_ - 1);
        ++pos_;
        return t;
    }

    Token guid_token(Token& t) {
        for (;;) {
            if (!has(1) || pos_ - start_ > 64) throw TidyError(place(line_) + ": '<' opens no GUID");
            if (s_[pos_] == '>') break;
            ++pos_;
        }
        ++pos_;
        t.kind = Tok::Guid;
        return t;
    }

    // From start_: a number into *v, or false when the characters turn out
    // to make a name (pos_ then stands at its end).
    bool number(double* v) {
        while (has(1) && number_char(s_[pos_])) ++pos_;
        // Frame and material names may start with a digit.
        if (has(1) && name_start(static_cast<unsigned char>(s_[pos_]))) {
            while (has(1) && name_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            return false;
        }
        // Some runtimes print a NaN or an infinity as "1.#QNAN0" or "-1.#INF00";
        // '#' would otherwise start a comment and swallow the rest of the line.
        if (has(2) && s_[pos_] == '#' && std::isupper(static_cast<unsigned char>(s_[pos_ + 1]))) {
            ++pos_;
            while (has(1) && std::isalnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            *v = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        const char* first = s_ + start_;
        const char* last = s_ + pos_;
        if (first < last && *first == '+') ++first;
        if (plain_decimal(first, last, v)) return true;
        auto r = std::from_chars(first, last, *v);
        if (r.ec == std::errc::result_out_of_range) {
            throw TidyError(place(line_) + ": number out of range");
        }
        if (r.ec != std::errc() || r.ptr != last)
            throw TidyError(place(line_) + ": malformed number '" +
                            std::string(s_ + start_, pos_ - start_) + "'");
        return true;
    }

    Input& in_;
    std::string suffix_;
    std::vector<Piece> pieces_;
    const char* s_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    size_t start_ = 0;  // where the token being read starts: kept when reading on
    size_t line_ = 1;
};

}  // namespace

std::unique_ptr<TokenSource> text_tokens(Input& in, std::string suffix) {
    return std::make_unique<TextTokens>(in, std::move(suffix));
}

}  // namespace tidy
