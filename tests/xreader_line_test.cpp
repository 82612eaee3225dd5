// read_line, read_line_in_place and classify_line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/reader_fixtures.h"
#include "tests/test_support.h"
#include "xreader/xreader.h"

namespace {

// size limits one piece, not the file. expected holds the length and text of each piece in order,
// with the line feed in neither, so a line longer than the limit takes several entries.
struct ReadLineCase {
    const char* name;
    std::string bytes;
    int32_t size;
    std::vector<TextLine> expected;
};

TEST(ReadLine, LinesAsTextModeGivesThem) {
    const std::string long_line(200, 'a');
    // Exactly the longest piece that LINE_READ_SIZE allows, so the line end no longer fits with
    // it.
    const std::string exact_line(126, 'b');
    // Built by count, because adding a literal that starts with a zero byte would append nothing.
    const std::string zero(1, '\0');
    // Only a carriage return directly before a line feed is dropped, so two of them leave one. The
    // byte 0x1a ends the file even behind a zero byte, where the line's text has already stopped.
    // Its literal is split before "cd" because the hex escape would otherwise take in the c and
    // the d.
    const ReadLineCase cases[] = {
        {"empty file", "", LINE_READ_SIZE, {}},
        {"lf lines", "ab\ncd\n", LINE_READ_SIZE, {{2, "ab"}, {2, "cd"}}},
        {"crlf lines", "ab\r\ncd\r\n", LINE_READ_SIZE, {{2, "ab"}, {2, "cd"}}},
        {"empty line", "\n", LINE_READ_SIZE, {{0, ""}}},
        {"empty crlf line", "\r\n", LINE_READ_SIZE, {{0, ""}}},
        {"last line without lf", "x\n}", LINE_READ_SIZE, {{1, "x"}, {1, "}"}}},
        {"lone cr kept", "a\rb\n", LINE_READ_SIZE, {{3, "a\rb"}}},
        {"cr at the end kept", "a\r", LINE_READ_SIZE, {{2, "a\r"}}},
        {"cr before crlf kept", "\r\r\nx\n", LINE_READ_SIZE, {{1, "\r"}, {1, "x"}}},
        // The text of a line ends at a zero byte; the line does not.
        {"zero byte inside", std::string("a\0b\nc\n", 6), LINE_READ_SIZE, {{1, "a"}, {1, "c"}}},
        {"zero byte first", std::string("\0b\nc\n", 5), LINE_READ_SIZE, {{0, ""}, {1, "c"}}},
        {"ctrl-z ends the file", "ab\x1a" "cd\nef\n", LINE_READ_SIZE, {{2, "ab"}}},
        {"ctrl-z after a cr", "a\r\x1a\n", LINE_READ_SIZE, {{2, "a\r"}}},
        {"ctrl-z on its own line", "q\n\x1a", LINE_READ_SIZE, {{1, "q"}}},
        // Past the first sixteen bytes, which are looked at together.
        {"line feeds about sixteen in", std::string(15, 'p') + "\n" + std::string(16, 'q') + "\n" +
             std::string(17, 'r') + "\n", LINE_READ_SIZE,
         {{15, std::string(15, 'p')}, {16, std::string(16, 'q')}, {17, std::string(17, 'r')}}},
        {"line feeds about thirty-two in", std::string(31, 'p') + "\n" + std::string(32, 'q') + "\n" +
             std::string(33, 'r') + "\n" + std::string(47, 's') + "\n", LINE_READ_SIZE,
         {{31, std::string(31, 'p')}, {32, std::string(32, 'q')}, {33, std::string(33, 'r')},
          {47, std::string(47, 's')}}},
        {"zero byte past sixteen", std::string(25, 'z') + zero + "yy\nx\n", LINE_READ_SIZE,
         {{25, std::string(25, 'z')}, {1, "x"}}},
        {"zero byte far in", std::string(20, 's') + zero + std::string(20, 't') + "\nu\n",
         LINE_READ_SIZE, {{20, std::string(20, 's')}, {1, "u"}}},
        {"ctrl-z after a zero far in", std::string(18, 'v') + zero + "ww\x1a" + "x\ny\n",
         LINE_READ_SIZE, {{18, std::string(18, 'v')}}},
        {"long line in pieces", long_line + "\n", LINE_READ_SIZE,
         {{126, long_line.substr(0, 126)}, {74, long_line.substr(0, 74)}}},
        // The limit counts bytes after CRLF became LF: the line end is the
        // next piece, an empty line.
        {"crlf after a full piece", exact_line + "\r\nz\r\n", LINE_READ_SIZE,
         {{126, exact_line}, {0, ""}, {1, "z"}}},
        {"header size", "xof 0302txt 0032 and more text here\n", HEADER_READ_SIZE,
         {{30, "xof 0302txt 0032 and more text"}, {5, " here"}}},
        {"material size", std::string(300, 'm') + "\n", MATERIAL_READ_SIZE,
         {{286, std::string(286, 'm')}, {14, std::string(14, 'm')}}},
    };
    for (const ReadLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TextLine> lines = read_lines(c.bytes, c.size);
        // The sizes have to match before the loop indexes both vectors. An empty file expects no
        // lines at all, while a lone line feed expects one empty line.
        ASSERT_EQ(lines.size(), c.expected.size());
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_EQ(lines[i].length, c.expected[i].length) << "line " << i;
            EXPECT_EQ(lines[i].text, c.expected[i].text) << "line " << i;
        }
        // Without the copy where the line allows it, the same texts.
        std::vector<std::string> in_place = read_lines_in_place(c.bytes, c.size);
        // This variant hands back texts alone, so there is no length to compare.
        ASSERT_EQ(in_place.size(), c.expected.size());
        for (size_t i = 0; i < in_place.size(); i++)
            EXPECT_EQ(in_place[i], c.expected[i].text) << "line " << i << ", in place";
    }
}

TEST(ReadLine, EndOfFileLeavesTheBufferAsItWas) {
    testing_support::TempFile file("only\n");
    TextFile* stream = platform_open_text(file.path().c_str());
    ASSERT_NE(stream, nullptr);
    char buffer[LINE_BUFFER_SIZE];
    // Uses up the only line; 4 is its length without the line feed.
    ASSERT_EQ(read_line(stream, buffer, LINE_READ_SIZE), 4);
    // Known text in the buffer shows whether a call at the end writes to it, even just a
    // terminating zero. Repeating the call checks that the end of the file stays the end.
    std::strcpy(buffer, "sentinel");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(read_line(stream, buffer, LINE_READ_SIZE), -1);
        EXPECT_STREQ(buffer, "sentinel");
    }
    platform_close_text(stream);
}

// Leading spaces are ignored but a tab is not, case matters, and a keyword needs a space after it,
// which is why "Mesh{", "Mesh" and "Meshes {" give BLOCK_NONE. The first word decides, so
// "template Mesh {" is skipped and "Frame Mesh {" is no block. A material is unnamed only with one
// space before the brace; with two it counts as BLOCK_MATERIAL.
TEST(ClassifyLine, KeywordRules) {
    const struct {
        const char* line;
        int32_t kind;
    } cases[] = {
        {"Mesh {", BLOCK_MESH},
        {"   Mesh {", BLOCK_MESH},
        {"Mesh name {", BLOCK_MESH},
        {"Mesh{", BLOCK_NONE},
        {"Mesh", BLOCK_NONE},
        {"\tMesh {", BLOCK_NONE},
        {"mesh {", BLOCK_NONE},
        {"Meshes {", BLOCK_NONE},
        {"Material red {", BLOCK_MATERIAL},
        {"Material {", BLOCK_MATERIAL_UNNAMED},
        {"Material  {", BLOCK_MATERIAL},
        {"Material ", BLOCK_MATERIAL},
        {"MeshNormals {", BLOCK_MESH_NORMALS},
        {"MeshTextureCoords {", BLOCK_MESH_TEXTURE_COORDS},
        {"MeshMaterialList {", BLOCK_MESH_MATERIAL_LIST},
        {"MeshVertexColors {", BLOCK_MESH_VERTEX_COLORS},
        {"Header {", BLOCK_SKIPPED},
        {"Header{", BLOCK_NONE},
        {"template Mesh {", BLOCK_SKIPPED},
        {"TextureFilename {", BLOCK_NONE},
        {"Frame Mesh {", BLOCK_NONE},
        {"      ", BLOCK_NONE},
        {"", BLOCK_NONE},
    };
    // The line is quoted in the message so that leading spaces and an empty line stay visible.
    for (const auto& c : cases) EXPECT_EQ(classify_line(c.line), c.kind) << '"' << c.line << '"';
}

}  // namespace
