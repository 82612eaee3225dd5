// The sixteen bytes that open every X file: version, form and float size.
#include <cstdio>

#include "tidy/tokens.h"

namespace tidy {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    // Version 3.2 in text form with 32-bit floats comes out as "text 0302, 32-bit floats".
    snprintf(buf, sizeof buf, " %02d%02d, %d-bit floats", major, minor, float_bits);
    return s + buf;
}

XHeader parse_header(std::string_view f) {
    XHeader h;
    size_t o = 0;
    // A UTF-8 byte order mark is stepped over, and its length stays in o so that error offsets
    // still count from the start of f.
    if (f.size() >= 3 && f.substr(0, 3) == "\xEF\xBB\xBF") o = 3;
    std::string_view s = f.substr(o);
    if (s.size() < 16 || s.substr(0, 4) != "xof ")
        throw TidyError("byte offset 0: not an X file (no \"xof \" header)");
    // Takes n decimal digits at a position within s and throws at the first character that is not
    // a digit, so signs and blanks are refused. The characters "0302" give major 3 and minor 2.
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
    // Counted from the start of f, mark included: 16 for a plain file, 19 for one with a byte
    // order mark.
    h.body_offset = o + 16;
    return h;
}

}  // namespace tidy
