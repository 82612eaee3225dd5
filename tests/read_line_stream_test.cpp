// read_line and read_line_in_place over whole files against a model of
// text-mode reading: lines that cross the block's refills, CR-LF pairs split
// by a refill or by the size limit, zero bytes and Ctrl-Z anywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/reader_fixtures.h"
#include "tests/test_support.h"
#include "xreader/xreader.h"

namespace {

// What text mode delivers: CR-LF as LF, nothing from a Ctrl-Z on; then pieces
// of at most size - 1 bytes, each up to and including a line feed.
std::vector<TextLine> model(const std::string& bytes, int32_t size) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == '\x1a') break;
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    std::vector<TextLine> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t take = 0;
        while (at + take < text.size() && take < (size_t)(size - 1)) {
            take++;
            if (text[at + take - 1] == '\n') break;
        }
        std::string piece = text.substr(at, take);
        at += take;
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        std::string visible = piece.substr(0, piece.find('\0'));
        lines.push_back({(int32_t)visible.size(), visible});
    }
    return lines;
}

void expect_as_text_mode(const std::string& bytes, const std::string& what) {
    for (int32_t size : {HEADER_READ_SIZE, LINE_READ_SIZE, MATERIAL_READ_SIZE}) {
        std::vector<TextLine> expected = model(bytes, size);
        std::vector<TextLine> got = read_lines(bytes, size);
        ASSERT_EQ(got.size(), expected.size()) << what << ", size " << size;
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], expected[i]) << what << ", size " << size << ", line " << i;
        std::vector<std::string> in_place = read_lines_in_place(bytes, size, 7);
        ASSERT_EQ(in_place.size(), expected.size()) << what << ", size " << size << ", in place";
        for (size_t i = 0; i < in_place.size(); i++)
            ASSERT_EQ(in_place[i], expected[i].text)
                << what << ", size " << size << ", line " << i << ", in place";
    }
}

// Full pieces ending in CR, with their LF next, at every offset against the
// stream buffer's refills.
TEST(ReadLineStream, CrLfAtTheSizeLimitAcrossRefills) {
    for (int pad = 0; pad < 130; pad += 3) {
        std::string bytes(pad, 'p');
        bytes += "\n";
        // For each read size, lines whose CR is the last byte of a full
        // piece (size - 2 characters) and lines that fill the piece (size - 1).
        const int lengths[] = {29, 30, 125, 126, 285, 286};
        for (int i = 0; i < 60; i++)
            bytes += std::string(lengths[i % 6], (char)('a' + i % 26)) + "\r\n";
        expect_as_text_mode(bytes, "pad " + std::to_string(pad));
    }
}

TEST(ReadLineStream, RandomTextAsTextModeGivesIt) {
    std::mt19937 rng(4242);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (int file = 0; file < 40; file++) {
        std::string bytes;
        // A few past the 64 KiB block, so lines cross its refills.
        size_t target = file % 10 == 9 ? 150000 : 2000 + (size_t)pick(20000);
        while (bytes.size() < target) {
            int length = pick(8) == 0 ? pick(400) : pick(40);
            for (int i = 0; i < length; i++) {
                int kind = pick(200);
                if (kind == 0)
                    bytes += '\r';
                else if (kind == 1)
                    bytes += '\0';
                else
                    bytes += (char)('0' + pick(60));
            }
            bytes += pick(2) ? "\r\n" : "\n";
        }
        if (file % 4 == 0) bytes.insert(bytes.size() * 3 / 4, 1, '\x1a');
        if (file % 5 == 0) bytes.pop_back();  // no line feed at the end
        expect_as_text_mode(bytes, "file " + std::to_string(file));
    }
}

}  // namespace
