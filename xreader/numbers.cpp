#include "xreader/numbers.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <limits>

// These scanners give what glibc's sscanf with the reader's formats and its
// strtod/strtoll give under the "C" locale, whatever locale the host has set:
// the same characters are taken into a field, std::from_chars (correctly
// rounded, locale-free) turns them into the value.

static inline int is_digit(char c) { return (unsigned char)(c - '0') < 10; }
static inline int is_xdigit(char c) {
    return is_digit(c) || (unsigned char)((c | 0x20) - 'a') < 6;
}
static inline char lower(char c) { return (char)(c | 0x20); }

// The run of decimal digits at p taken into *value as more of its digits
// (wrapping past 64 bits); returns where the run ends.
static inline const char* take_digits(const char* p, uint64_t* value) {
    uint64_t v = *value;
    for (;; p++) {
        uint32_t d = (uint32_t)(unsigned char)*p - '0';
        if (d > 9) break;
        v = v * 10 + d;
    }
    *value = v;
    return p;
}

static const uint64_t POWERS_OF_TEN_64[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The same where the text is followed by TEXT_LINE_PAD readable bytes past
// its zero: a run of fewer than eight digits, the usual one, is taken from
// one eight-byte load that never reaches past them.
static inline const char* take_digits_padded(const char* p, uint64_t* value) {
    uint64_t w;
    memcpy(&w, p, 8);
    uint64_t t = w - 0x3030303030303030ull;
    // A byte below '0' sets its top bit in t, one above '9' in w + 0x46; the
    // lowest flag is exact, as every byte under it is a digit.
    uint64_t flags = (t | (w + 0x4646464646464646ull)) & 0x8080808080808080ull;
    if (!flags) return take_digits(p, value);
    int n = __builtin_ctzll(flags) >> 3;
    if (n == 0) return p;
    // The n digits moved to the top, zero digits under them; then joined in
    // pairs, fours and the eight, the first byte the highest digit.
    uint64_t d = t << (64 - 8 * n);
    d = d * 10 + (d >> 8);
    d = ((d & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
         ((d >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
        32;
    *value = *value * POWERS_OF_TEN_64[n] + d;
    return p + n;
}

// The decimal digits at p, with a point among them or not: as one integer
// in *mantissa (wrapping when there are too many to matter), how many digits
// in all and how many follow the point; returns where they end.
template <bool PADDED>
static inline const char* take_decimal(const char* p, uint64_t* mantissa, int32_t* digit_count,
                                       int32_t* fraction_digits) {
    const char* whole = p;
    p = take_digits(p, mantissa);
    *digit_count = (int32_t)(p - whole);
    *fraction_digits = 0;
    if (*p == '.') {
        const char* fraction = ++p;
        p = PADDED ? take_digits_padded(p, mantissa) : take_digits(p, mantissa);
        *fraction_digits = (int32_t)(p - fraction);
        *digit_count += *fraction_digits;
    }
    return p;
}

static inline const char* skip_space(const char* p) {
    while (is_c_space(*p)) p++;
    return p;
}

// Case-insensitive match of a lower-case word at p.
static int matches_word(const char* p, const char* word) {
    for (; *word; p++, word++)
        if (lower(*p) != *word) return 0;
    return 1;
}

// A value that from_chars refused as out of range is zero or infinite: which
// one follows from the position of the first significant digit. digits runs
// from the first mantissa character to mant_end; bits is 1 for decimal, 4 for
// hex digits; exponent is the already saturated exponent field.
static int overflows(const char* digits, const char* mant_end, long exponent, int hex) {
    long position = 0;
    int seen_point = 0, significant = 0;
    for (const char* p = digits; p < mant_end; p++) {
        if (*p == '.') {
            seen_point = 1;
            continue;
        }
        if (!significant && *p != '0') significant = 1;
        if (significant && !seen_point) position++;
        if (!significant && seen_point) position--;
    }
    long scale = hex ? 4 : 1;
    if (position > 1000000 || position < -1000000) return position > 0;
    return position * scale + exponent > 0;
}

// Exponent digits at p, saturated far beyond any float's range.
static long read_exponent(const char* p, const char* end) {
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long value = 0;
    for (; p < end; p++)
        if (value < 100000000) value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

template <typename T>
static T convert(const char* digits, const char* mant_end, const char* end, int hex,
                 const char* exp_start, int negative) {
    T value = 0;
    std::chars_format format = hex ? std::chars_format::hex : std::chars_format::general;
    std::from_chars_result result = std::from_chars(digits, end, value, format);
    if (result.ec == std::errc::result_out_of_range) {
        long exponent = exp_start ? read_exponent(exp_start, end) : 0;
        value = overflows(digits, mant_end, exponent, hex) ? std::numeric_limits<T>::infinity()
                                                             : (T)0;
    }
    return negative ? -value : value;
}

// Integers up to 2^24 and powers of ten up to 10^10 are exact in a float.
#define FLOAT_EXACT_INTEGER 16777216u
static const float POWERS_OF_TEN[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                      1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// One "%f" field as glibc's scanf takes it: the characters it accepts are
// consumed even when the conversion uses fewer of them ("1e" gives 1 and
// eats the 'e'). Returns 0 when the field fails, which ends the scan.
// Kept out of line: scan_float_field takes the usual fields itself.
__attribute__((noinline)) static int scan_float_any(const char** cursor, float* out) {
    const char* p = skip_space(*cursor);
    if (!*p) return 0;
    int negative = 0;
    if (*p == '+' || *p == '-') {
        negative = *p++ == '-';
        if (!*p) return 0;
    }
    if (lower(*p) == 'n') {
        if (!matches_word(p, "nan")) return 0;
        *out = copysignf(std::numeric_limits<float>::quiet_NaN(), negative ? -1.0f : 1.0f);
        *cursor = p + 3;
        return 1;
    }
    if (lower(*p) == 'i') {
        if (!matches_word(p, "inf")) return 0;
        p += 3;
        // Once "infi" is read, the rest of "infinity" must follow.
        if (lower(*p) == 'i') {
            if (!matches_word(p, "inity")) return 0;
            p += 5;
        }
        *out = negative ? -std::numeric_limits<float>::infinity()
                        : std::numeric_limits<float>::infinity();
        *cursor = p;
        return 1;
    }
    int hex = 0;
    if (p[0] == '0' && lower(p[1]) == 'x') {
        hex = 1;
        p += 2;
    }
    const char* digits = p;
    int got_digit = 0;
    // The decimal digits as an integer and how many follow the point, for the
    // exact short cut below; it wraps when there are too many to matter.
    uint64_t mantissa = 0;
    int32_t digit_count = 0, fraction_digits = 0;
    if (hex) {
        int got_dot = 0;
        for (;; p++) {
            if (is_xdigit(*p))
                got_digit = 1;
            else if (*p == '.' && !got_dot)
                got_dot = 1;
            else
                break;
        }
    } else {
        p = take_decimal<false>(p, &mantissa, &digit_count, &fraction_digits);
        got_digit = digit_count > 0;
    }
    const char* mant_end = p;
    const char* exp_start = nullptr;
    const char* end = p;
    if (got_digit && lower(*p) == (hex ? 'p' : 'e')) {
        p++;
        const char* e = p;
        if (*p == '+' || *p == '-') p++;
        const char* first = p;
        while (is_digit(*p)) p++;
        // An exponent without digits is taken in but not converted.
        if (p > first) {
            exp_start = e;
            end = p;
        }
    }
    if (!got_digit) {
        // "." or "0x" alone: nothing a conversion accepts; "0x." converts
        // its leading "0".
        if (!hex || p == digits) return 0;
        *out = negative ? -0.0f : 0.0f;
        *cursor = p;
        return 1;
    }
    if (!hex && !exp_start && digit_count <= 19 && mantissa <= FLOAT_EXACT_INTEGER &&
        fraction_digits <= 10) {
        // Both operands are exact floats, so one rounding gives the correctly
        // rounded value, the one the full conversion would give.
        float value = (float)mantissa / POWERS_OF_TEN[fraction_digits];
        *out = negative ? -value : value;
    } else {
        *out = convert<float>(digits, mant_end, end, hex, exp_start, negative);
    }
    *cursor = p;
    return 1;
}

// The same. Most fields are short decimals with no exponent, which are
// finished here with the exact short cut; anything else, or anything this
// is unsure of, starts again in scan_float_any.
template <bool PADDED>
static inline int scan_float_field(const char** cursor, float* out) {
    const char* p = skip_space(*cursor);
    int negative = *p == '-';
    if (*p == '+' || *p == '-') p++;
    uint64_t mantissa = 0;
    int32_t digit_count, fraction_digits;
    p = take_decimal<PADDED>(p, &mantissa, &digit_count, &fraction_digits);
    // 'e' starts an exponent and 'x' may make "0x" hex.
    char next = lower(*p);
    if (digit_count == 0 || digit_count > 19 || next == 'e' || next == 'x' ||
        mantissa > FLOAT_EXACT_INTEGER || fraction_digits > 10)
        return scan_float_any(cursor, out);
    float value = (float)mantissa / POWERS_OF_TEN[fraction_digits];
    *out = negative ? -value : value;
    *cursor = p;
    return 1;
}

// The value of the digits from first to end, more than 19 of them, negated
// when asked; all ones when beyond 64 bits, negated or not.
__attribute__((noinline)) static uint64_t long_unsigned(const char* first, const char* end,
                                                        int negative) {
    uint64_t value = 0;
    for (const char* q = first; q < end; q++) {
        uint64_t digit = (uint64_t)(*q - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return negative ? 0 - value : value;
}

// One "%u" field: a sign is allowed and a negative value wraps; values beyond
// 64 bits give all ones, others keep their low 32 bits (glibc's strtoul).
template <bool PADDED>
static inline int scan_unsigned_field(const char** cursor, uint32_t* out) {
    const char* p = skip_space(*cursor);
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char* first = p;
    uint64_t value = 0;
    p = PADDED ? take_digits_padded(p, &value) : take_digits(p, &value);
    if (p == first) return 0;
    // Up to 19 digits always fit; longer runs are counted again with care.
    if (p - first > 19)
        value = long_unsigned(first, p, negative);
    else if (negative)
        value = 0 - value;
    *out = (uint32_t)value;
    *cursor = p;
    return 1;
}

static inline int literal(const char** cursor, char c) {
    if (**cursor != c) return 0;
    (*cursor)++;
    return 1;
}

int32_t scan_int(const char* line) {
    const char* p = skip_space(line);
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Saturate well past 32 bits; the result is clamped anyway.
    int64_t magnitude = 0;
    for (; is_digit(*p); p++)
        if (magnitude <= INT64_C(0x100000000)) magnitude = magnitude * 10 + (*p - '0');
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return (int32_t)value;
}

// The payload form "nan(...)" is the one text left to the runtime: the
// conforming mingw-w64 conversion on Windows, not msvcrt's.
static double runtime_strtod(const char* text) {
#ifdef _WIN32
    return __mingw_strtod(text, nullptr);
#else
    return strtod(text, nullptr);
#endif
}

// strtod's longest number at the start of the line, as a double.
static double leading_double(const char* line) {
    const char* p = skip_space(line);
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (matches_word(p, "inf")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (matches_word(p, "nan")) {
        const char* q = p + 3;
        if (*q == '(') {
            q++;
            while (is_digit(*q) || (unsigned char)(lower(*q) - 'a') < 26 || *q == '_') q++;
            if (*q == ')') return runtime_strtod(line);
        }
        return copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    }
    int hex = 0;
    if (p[0] == '0' && lower(p[1]) == 'x' &&
        (is_xdigit(p[2]) || (p[2] == '.' && is_xdigit(p[3])))) {
        hex = 1;
        p += 2;
    }
    const char* digits = p;
    int got_digit = 0;
    while (hex ? is_xdigit(*p) : is_digit(*p)) p++, got_digit = 1;
    if (*p == '.') {
        p++;
        while (hex ? is_xdigit(*p) : is_digit(*p)) p++, got_digit = 1;
    }
    if (!got_digit) return 0.0;  // no number at all, not a negative zero
    const char* mant_end = p;
    const char* exp_start = nullptr;
    if (lower(*p) == (hex ? 'p' : 'e')) {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') q++;
        if (is_digit(*q)) {
            exp_start = p + 1;
            while (is_digit(*q)) q++;
            p = q;
        }
    }
    return convert<double>(digits, mant_end, p, hex, exp_start, negative);
}

float scan_number(const char* line) {
    double value = leading_double(line);
    // A finite value beyond float's range has no float conversion.
    if (value > FLT_MAX) return HUGE_VALF;
    if (value < -FLT_MAX) return -HUGE_VALF;
    return (float)value;
}

template <bool PADDED>
static void position_from(const char* line, XVertex* vertex) {
    const char* p = line;
    if (!scan_float_field<PADDED>(&p, &vertex->x) || !literal(&p, ';')) return;
    if (!scan_float_field<PADDED>(&p, &vertex->y) || !literal(&p, ';')) return;
    scan_float_field<PADDED>(&p, &vertex->z);
}

template <bool PADDED>
static void uv_from(const char* line, XVertex* vertex) {
    const char* p = line;
    if (!scan_float_field<PADDED>(&p, &vertex->u) || !literal(&p, ';')) return;
    scan_float_field<PADDED>(&p, &vertex->v);
}

template <bool PADDED>
static void face_from(const char* line, XFace* face) {
    const char* p = line;
    if (!scan_unsigned_field<PADDED>(&p, &face->corner_count) || !literal(&p, ';')) return;
    for (int k = 0; k < 4; k++) {
        if (k > 0 && !literal(&p, ',')) return;
        if (!scan_unsigned_field<PADDED>(&p, &face->corners[k])) return;
    }
}

template <bool PADDED>
static int32_t vertex_color_from(const char* line, uint32_t* index, float rgba[4]) {
    const char* p = line;
    if (!scan_unsigned_field<PADDED>(&p, index)) return 0;
    int32_t filled = 0;
    while (filled < 4 && literal(&p, ';') && scan_float_field<PADDED>(&p, &rgba[filled]))
        filled++;
    return filled;
}

void scan_rgba(const char* line, float rgba[4]) {
    const char* p = line;
    for (int k = 0; k < 4; k++) {
        if (k > 0 && !literal(&p, ';')) return;
        if (!scan_float_field<false>(&p, &rgba[k])) return;
    }
}

void scan_position(const char* line, XVertex* vertex) { position_from<false>(line, vertex); }
void scan_uv(const char* line, XVertex* vertex) { uv_from<false>(line, vertex); }
void scan_face(const char* line, XFace* face) { face_from<false>(line, face); }
int32_t scan_vertex_color(const char* line, uint32_t* index, float rgba[4]) {
    return vertex_color_from<false>(line, index, rgba);
}

void scan_position_padded(const char* line, XVertex* vertex) { position_from<true>(line, vertex); }
void scan_uv_padded(const char* line, XVertex* vertex) { uv_from<true>(line, vertex); }
void scan_face_padded(const char* line, XFace* face) { face_from<true>(line, face); }
int32_t scan_vertex_color_padded(const char* line, uint32_t* index, float rgba[4]) {
    return vertex_color_from<true>(line, index, rgba);
}
