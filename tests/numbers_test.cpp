// The reader's number scanners against the C library's own scanning with the
// same formats: every field filled alike, to the bit, and every field the
// library leaves alone left alone; the padded ones against the others. On
// Windows the reference is mingw-w64's conforming scanner, which is what both
// builds must agree with.
#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "xreader/numbers.h"

namespace {

#ifdef _WIN32
#define REFERENCE_SSCANF __mingw_sscanf
double reference_strtod(const char* text) { return __mingw_strtod(text, nullptr); }
// Where mingw-w64 departs from glibc, whose results the module gives on both
// builds: "%u" saturates at 32 bits (a negative value to 1), a sign without
// digits converts to -0, and
// "0x" without hex digits is scanned further. Those differences are let
// through; everything else must match.
const bool GLIBC_REFERENCE = false;
#else
#define REFERENCE_SSCANF std::sscanf
double reference_strtod(const char* text) { return std::strtod(text, nullptr); }
const bool GLIBC_REFERENCE = true;
#endif

bool mingw_saturated(uint32_t value) { return value == UINT32_MAX || value == 1; }

bool hex_prefix_without_digits(const std::string& line) {
    for (size_t i = 0; i + 1 < line.size(); i++) {
        if (line[i] != '0' || (line[i + 1] | 0x20) != 'x') continue;
        char next = i + 2 < line.size() ? line[i + 2] : '\0';
        char after = i + 3 < line.size() ? line[i + 3] : '\0';
        if ((next | 0x20) == 'p' || (next == '.' && !std::isxdigit((unsigned char)after)))
            return true;
    }
    return false;
}

// A bit pattern no scan produces, so an untouched field is told apart from
// one that was filled.
const uint32_t UNTOUCHED = 0x7fa5a5a5u;

float untouched_float() {
    float f;
    std::memcpy(&f, &UNTOUCHED, sizeof f);
    return f;
}

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

std::string show(const std::string& text) {
    std::ostringstream s;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f)
            s << c;
        else
            s << "\\x" << std::hex << (int)c << std::dec;
    }
    return "\"" + s.str() + "\"";
}

// Compares every scanner on one line with the library; returns a description
// of the first difference, empty when there is none.
std::string compare_line(const std::string& line) {
    const char* text = line.c_str();
    std::ostringstream diff;
    if (!GLIBC_REFERENCE && hex_prefix_without_digits(line)) return "";

    {
        float ref[3], got[3];
        for (int k = 0; k < 3; k++) ref[k] = got[k] = untouched_float();
        REFERENCE_SSCANF(text, "%f;%f;%f", &ref[0], &ref[1], &ref[2]);
        XVertex v;
        std::memset(&v, 0, sizeof v);
        v.x = v.y = v.z = untouched_float();
        scan_position(text, &v);
        got[0] = v.x, got[1] = v.y, got[2] = v.z;
        for (int k = 0; k < 3; k++)
            if (bits(ref[k]) != bits(got[k]))
                diff << "position field " << k << ": " << std::hex << bits(got[k]) << " vs "
                     << bits(ref[k]) << std::dec << "; ";
    }
    {
        float ref[2], got[2];
        for (int k = 0; k < 2; k++) ref[k] = untouched_float();
        REFERENCE_SSCANF(text, "%f;%f", &ref[0], &ref[1]);
        XVertex v;
        std::memset(&v, 0, sizeof v);
        v.u = v.v = untouched_float();
        scan_uv(text, &v);
        got[0] = v.u, got[1] = v.v;
        for (int k = 0; k < 2; k++)
            if (bits(ref[k]) != bits(got[k]))
                diff << "uv field " << k << ": " << std::hex << bits(got[k]) << " vs "
                     << bits(ref[k]) << std::dec << "; ";
    }
    {
        float ref[4], got[4];
        for (int k = 0; k < 4; k++) ref[k] = got[k] = untouched_float();
        REFERENCE_SSCANF(text, "%f;%f;%f;%f", &ref[0], &ref[1], &ref[2], &ref[3]);
        scan_rgba(text, got);
        for (int k = 0; k < 4; k++)
            if (bits(ref[k]) != bits(got[k]))
                diff << "rgba field " << k << ": " << std::hex << bits(got[k]) << " vs "
                     << bits(ref[k]) << std::dec << "; ";
    }
    {
        uint32_t ref[5], got[5];
        for (int k = 0; k < 5; k++) ref[k] = UNTOUCHED;
        REFERENCE_SSCANF(text, "%u;%u,%u,%u,%u", &ref[0], &ref[1], &ref[2], &ref[3], &ref[4]);
        XFace f;
        f.corner_count = UNTOUCHED;
        for (uint32_t& c : f.corners) c = UNTOUCHED;
        f.material_index = 7;
        scan_face(text, &f);
        got[0] = f.corner_count;
        for (int k = 0; k < 4; k++) got[k + 1] = f.corners[k];
        for (int k = 0; k < 5; k++)
            if (ref[k] != got[k] && (GLIBC_REFERENCE || !mingw_saturated(ref[k])))
                diff << "face field " << k << ": " << got[k] << " vs " << ref[k] << "; ";
        if (f.material_index != 7) diff << "face material index written; ";
    }
    {
        uint32_t ref_index = UNTOUCHED, got_index = UNTOUCHED;
        float ref[4], got[4];
        for (int k = 0; k < 4; k++) ref[k] = got[k] = untouched_float();
        int n = REFERENCE_SSCANF(text, "%u;%f;%f;%f;%f", &ref_index, &ref[0], &ref[1], &ref[2],
                                 &ref[3]);
        int32_t filled = scan_vertex_color(text, &got_index, got);
        if (ref_index != got_index && (GLIBC_REFERENCE || !mingw_saturated(ref_index))) diff << "colour index: " << got_index << " vs " << ref_index << "; ";
        for (int k = 0; k < 4; k++)
            if (bits(ref[k]) != bits(got[k]))
                diff << "colour field " << k << ": " << std::hex << bits(got[k]) << " vs "
                     << bits(ref[k]) << std::dec << "; ";
        int32_t expected_filled = n > 1 ? n - 1 : 0;
        if (filled != expected_filled)
            diff << "colour fields filled: " << filled << " vs " << expected_filled << "; ";
    }
    {
        // The padded scanners on the same text with digits after its zero,
        // which they must not take: the same fields, to the bit.
        std::vector<char> padded(line.size() + 1 + TEXT_LINE_PAD, '7');
        std::memcpy(padded.data(), line.c_str(), line.size() + 1);
        const char* p = padded.data();
        XVertex a, b;
        std::memset(&a, 0, sizeof a);
        a.x = a.y = a.z = a.u = a.v = untouched_float();
        b = a;
        scan_position(text, &a);
        scan_position_padded(p, &b);
        scan_uv(text, &a);
        scan_uv_padded(p, &b);
        if (std::memcmp(&a, &b, sizeof a) != 0) diff << "padded position or uv differs; ";
        XFace f, g;
        std::memset(&f, 0, sizeof f);
        f.corner_count = UNTOUCHED;
        for (uint32_t& c : f.corners) c = UNTOUCHED;
        g = f;
        scan_face(text, &f);
        scan_face_padded(p, &g);
        if (std::memcmp(&f, &g, sizeof f) != 0) diff << "padded face differs; ";
        uint32_t index[2] = {UNTOUCHED, UNTOUCHED};
        float rgba[2][4];
        for (auto& c : rgba)
            for (float& x : c) x = untouched_float();
        int32_t filled[2] = {scan_vertex_color(text, &index[0], rgba[0]),
                             scan_vertex_color_padded(p, &index[1], rgba[1])};
        if (filled[0] != filled[1] || index[0] != index[1] ||
            std::memcmp(rgba[0], rgba[1], sizeof rgba[0]) != 0)
            diff << "padded colour differs; ";
    }
    {
        // Counts: strtoll clamped to 32 bits, which is atoi wherever atoi's
        // result is defined.
        long long wide = std::strtoll(text, nullptr, 10);
        int32_t ref = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : (int32_t)wide;
        int32_t got = scan_int(text);
        if (got != ref) diff << "int: " << got << " vs " << ref << "; ";
        if (wide >= INT32_MIN && wide <= INT32_MAX && got != std::atoi(text))
            diff << "int: " << got << " vs atoi " << std::atoi(text) << "; ";
    }
    {
        double wide = reference_strtod(text);
        float ref = wide > FLT_MAX ? HUGE_VALF : wide < -FLT_MAX ? -HUGE_VALF : (float)wide;
        float got = scan_number(text);
        bool mingw_zero = !GLIBC_REFERENCE && bits(ref) == 0x80000000u && bits(got) == 0;
        if (bits(ref) != bits(got) && !mingw_zero)
            diff << "number: " << std::hex << bits(got) << " vs " << bits(ref) << std::dec << "; ";
    }
    return diff.str();
}

// Reports at most a few lines, so one fault does not flood the log.
struct Checker {
    int failures = 0;
    size_t lines = 0;
    void check(const std::string& line, const std::string& where) {
        lines++;
        std::string d = compare_line(line);
        if (d.empty()) return;
        if (++failures <= 20) ADD_FAILURE() << where << " " << show(line) << ": " << d;
    }
};

TEST(Numbers, HandPickedTextsScanAsTheLibraryDoes) {
    const char* texts[] = {
        // The layouts the reader meets.
        "1.000000;-2.500000;3.250000;,", "  0.5;0.25;", "3;0,1,2,", "4;0,1,2,3;,",
        "12;0.1;0.2;0.3;1.0;,", "1.0;1.0;1.0;1.0;;", "20.000000;", "0.000000;0.000000;0.000000;;",
        // White space, signs, missing fields.
        "", " ", "\t\v\f\r 1;2;3", "+1;-2;+-3", "-;1;2", "1 ;2;3", "1; 2; 3", "1,2,3", ";1;2",
        "1;;2", "1;2", "1", "-", "+", ".", "-.", ".5;-.5;+.5e1", "5.;5.e2;5e", "1e;2e+;3e-;4",
        "1e+5;1E-5;1e5e5", "1.2.3;4", "0;-0;+0", "00012;-000;0000.0000",
        // inf, nan and their near misses.
        "inf;-INF;Infinity", "infinity;infinit;1", "infx;2;3", "in;1", "nan;-NaN;NAN",
        "nan(123);1", "na;1", "-inf;+nan;-infinityx", "nan(;1", "nan()",
        // Hexadecimal.
        "0x1.8p3;-0X.8P-1;0x10", "0x;1;2", "0x.;1", "0x.p1;2", "0xp1", "0x1p;2", "0x1p+;3",
        "0xg;1", "0x1.fffffep127;0x1.ffffffp127", "0x1p-149;0x1p-150;0x1.8p-150",
        "0x123456789abcdef0123456789p-10", "-0x0;0x0p0",
        // Range edges and rounding.
        "3.4028235e38;3.40282357e38;3.4028236e38", "1e39;-1e39;1e-39", "1e-45;7e-46;1e-46",
        "1e-400;-1e-400;1e400", "1e99999999999999999999;1e-99999999999999999999",
        "0e99999999999;0.0e-999999999", "1.00000005960464477539062500000000001",
        "1.000000059604644775390625;1.0000000596046447753906249999",
        "0.000000000000000000000000000000000000000000001401298464324817070923729583289916131280",
        "123456789012345678901234567890123456789", "1.7976931348623157e308;1.8e308;4.9e-324;2e-324",
        "2.4703282292062327e-324;2.4703282292062328e-324",
        // Either side of where the exact short cut stops.
        "16777216;16777217;1677721.7", "0.1677721;0.16777217;-16777217.0",
        "1.0000000001;1.00000000001;0.0000000001;0.00000000001",
        "1234567890123456789;12345678901234567890;0.1234567890123456789", "0x1;00x1;0X2;1x",
        // Unsigned fields.
        "4294967295;4294967296,4294967297,18446744073709551615,18446744073709551616",
        "-1;-4294967295,-4294967296,-18446744073709551615,-18446744073709551616",
        "99999999999999999999999;1,2,3,4", "+5;+6,-7,+8,9", " 3; 1, 2, 3",
        "3 ;1,2,3", "3;1 ,2,3", "3;1,2,3,4,5,6", "3;a,b,c",
        // Counts.
        "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999",
        "  42abc", "\t-7", "+", "- 5", "0x10",
    };
    Checker checker;
    for (const char* t : texts) checker.check(t, "text");
    EXPECT_EQ(checker.failures, 0);
}

// Out of range without an exponent, and past a million digits, where the
// result follows from the digits' position alone.
TEST(Numbers, OutOfRangeByTheDigitsAloneScansAsTheLibraryDoes) {
    const std::string million(1000001, '0');
    const std::string texts[] = {
        "1234567890123456789012345678901234567890;-1234567890123456789012345678901234567890",
        "0.00000000000000000000000000000000000000000000000001;1",
        "1" + million + ";2",
        "-1" + million + ".5;2",
        "0." + million + "1;2",
        "0x1" + million + ";2",
        "0x0." + million + "1;2",
    };
    Checker checker;
    for (const std::string& t : texts) checker.check(t, "text");
    EXPECT_EQ(checker.failures, 0);
}

// Where the Windows runtime's scanners differ from glibc, the module still
// gives glibc's results, so both builds make the same object.
TEST(Numbers, GlibcResultsOnEveryBuild) {
    struct FaceCase {
        const char* text;
        uint32_t fields[5];
    };
    const FaceCase faces[] = {
        {"4294967296;4294967297,18446744073709551615,18446744073709551616,-1",
         {0, 1, UINT32_MAX, UINT32_MAX, UINT32_MAX}},
        {"-4294967295;-4294967296,-18446744073709551615,-18446744073709551616,-2",
         {1, 0, 1, UINT32_MAX, UINT32_MAX - 1}},
    };
    for (const FaceCase& c : faces) {
        SCOPED_TRACE(c.text);
        XFace f{};
        scan_face(c.text, &f);
        EXPECT_EQ(f.corner_count, c.fields[0]);
        for (int k = 0; k < 4; k++) EXPECT_EQ(f.corners[k], c.fields[k + 1]);
    }
    EXPECT_EQ(bits(scan_number("-")), 0u);
    EXPECT_EQ(bits(scan_number("- 5")), 0u);
    XVertex v{};
    v.y = untouched_float();
    scan_position("0x.p1;2;3", &v);
    EXPECT_EQ(bits(v.x), 0u);
    EXPECT_EQ(bits(v.y), UNTOUCHED);
    v = XVertex{};
    v.x = untouched_float();
    scan_position("0xp1;2;3", &v);
    EXPECT_EQ(bits(v.x), UNTOUCHED);
}

// Number text of every odd kind, put together at random: blanks, signs,
// digit runs of any length with or without a point, exponents of any size,
// inf/nan spellings, hexadecimal forms, and broken or missing separators.
class OddText {
public:
    explicit OddText(uint32_t seed) : rng_(seed) {}

    std::string line() {
        std::string s;
        int fields = pick(7);
        for (int i = 0; i < fields; i++) {
            if (i > 0) s += separator();
            s += field();
        }
        if (pick(4) == 0) s += separator();
        return s;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string digits(int max) {
        int n = pick(4) == 0 ? pick(60) : pick(max + 1);
        std::string s;
        for (int i = 0; i < n; i++) s += (char)('0' + (pick(3) == 0 ? 0 : pick(10)));
        return s;
    }

    std::string hexdigits(int max) {
        static const char hex[] = "0123456789abcdefABCDEF";
        int n = pick(max + 1);
        std::string s;
        for (int i = 0; i < n; i++) s += hex[pick(22)];
        return s;
    }

    std::string blanks() {
        static const char* options[] = {"", "", "", " ", "  ", "\t", "\v", "\f", "\r", " \t "};
        return options[pick(10)];
    }

    std::string sign() {
        static const char* options[] = {"", "", "", "-", "+", "+-", "--"};
        return options[pick(7)];
    }

    std::string exponent(char e) {
        if (pick(3) != 0) return "";
        std::string s(1, pick(2) ? e : (char)(e - 32));
        static const char* signs[] = {"", "+", "-"};
        s += signs[pick(3)];
        switch (pick(5)) {
            case 0: break;  // no digits
            case 1: s += std::to_string(pick(50)); break;
            case 2: s += std::to_string(30 + pick(20)); break;
            case 3: s += std::to_string(300 + pick(30)); break;
            default: s += digits(25); break;
        }
        return s;
    }

    std::string decimal() {
        std::string s = digits(9);
        if (pick(3) != 0) s += "." + digits(9);
        return s + exponent('e');
    }

    std::string special() {
        static const char* options[] = {"inf",  "INF",      "Inf",  "infinity", "INFINITY",
                                        "infin", "infinit", "infx", "in",       "i",
                                        "nan",  "NaN",      "nan(1)", "nan(abc_9)", "na",
                                        "nanx", "n",        "nan("};
        return options[pick(18)];
    }

    std::string hexadecimal() {
        std::string s = pick(2) ? "0x" : "0X";
        s += hexdigits(12);
        if (pick(2)) s += "." + hexdigits(6);
        return s + exponent('p');
    }

    std::string unsigned_text() {
        static const char* options[] = {"4294967295", "4294967296", "18446744073709551615",
                                        "18446744073709551616", "99999999999999999999999"};
        return pick(3) ? std::to_string(pick(100000)) : options[pick(5)];
    }

    std::string field() {
        std::string s = blanks() + sign();
        switch (pick(9)) {
            case 0: return s + special();
            case 1: return s + hexadecimal();
            case 2: return s + unsigned_text();
            case 3: return s;  // missing
            case 4: return s + "x" + decimal();
            default: return s + decimal();
        }
    }

    std::string separator() {
        static const char* options[] = {";", ";", ";", ",", ",", " ;", "; ", ";;", ".", ""};
        return options[pick(10)];
    }

    std::mt19937 rng_;
};

TEST(Numbers, OddNumberTextScansAsTheLibraryDoes) {
    Checker checker;
    OddText gen(20261222);
    for (int i = 0; i < 200000 && checker.failures < 20; i++) checker.check(gen.line(), "generated");
    EXPECT_EQ(checker.failures, 0) << "of " << checker.lines << " lines";
}

// Values on and next to float's rounding points, written with many digits:
// the cases where a conversion that is merely close goes wrong.
TEST(Numbers, RoundingPointsScanAsTheLibraryDoes) {
    Checker checker;
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        uint32_t b = (uint32_t)rng() & 0x7fffffffu;
        if ((b >> 23) == 0xff) continue;
        float f;
        std::memcpy(&f, &b, sizeof f);
        float next = std::nextafter(f, HUGE_VALF);
        if (std::isinf(next)) continue;
        double mid = ((double)f + (double)next) / 2;
        char text[128];
        for (double value : {mid, std::nextafter(mid, 0.0), std::nextafter(mid, 1e300)}) {
            std::snprintf(text, sizeof text, "%.40g;%.9g;%.17g", value, value, value);
            checker.check(text, "rounding");
        }
    }
    EXPECT_EQ(checker.failures, 0) << "of " << checker.lines << " lines";
}

// Every line of the real files and of the examples, as the reader gets them.
TEST(Numbers, CorpusAndExampleLinesScanAsTheLibraryDoes) {
    std::vector<std::string> files = testing_support::corpus_files();
    files.push_back(std::string(TAMRELIN_TEST_SOURCE) + "/examples/cube.x");
    Checker checker;
    for (const std::string& path : files) {
        std::string bytes = testing_support::read_file(path);
        std::istringstream in(bytes);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > 286) line.resize(286);
            checker.check(line, path);
        }
    }
    EXPECT_GT(checker.lines, 0u);
    EXPECT_EQ(checker.failures, 0) << "of " << checker.lines << " lines";
}

// The test suite's fixture texts, taken from its sources: every source line,
// and every piece between written-out line feeds.
TEST(Numbers, FixtureLinesScanAsTheLibraryDoes) {
    namespace fs = std::filesystem;
    Checker checker;
    fs::path dir = fs::u8path(std::string(TAMRELIN_TEST_SOURCE) + "/tests");
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".cpp") continue;
        std::istringstream in(testing_support::read_file(e.path().u8string()));
        std::string line;
        while (std::getline(in, line)) {
            checker.check(line, e.path().filename().u8string());
            size_t start = 0;
            for (size_t at; (at = line.find("\\n", start)) != std::string::npos; start = at + 2)
                checker.check(line.substr(start, at - start), e.path().filename().u8string());
            checker.check(line.substr(start), e.path().filename().u8string());
        }
    }
    EXPECT_GT(checker.lines, 1000u);
    EXPECT_EQ(checker.failures, 0) << "of " << checker.lines << " lines";
}

}  // namespace
