// The tidy rewrite: every form of X file the tokenizer accepts, what the
// rewrite does to meshes and materials, hostile inputs, and the corpus, with
// each output read back by the module's own reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/reader_fixtures.h"
#include "tests/test_support.h"
#include "tidy/numbers.h"
#include "tidy/testing.h"
#include "tidy/tidy.h"
#include "tidy/writer.h"
#include "xreader/xreader.h"

namespace {

using testing_support::compress;

// ---- fixtures -------------------------------------------------------------

// A textured quad and triangle over five vertices, with a top-level material
// that the list references: the layout most exporters write.
const std::string BOX =
    "xof 0302txt 0032\n"
    "Material red {\n"
    " 1.000000;0.000000;0.000000;1.000000;;\n"
    " 10.000000;\n"
    " 0.500000;0.500000;0.500000;;\n"
    " 0.000000;0.000000;0.000000;;\n"
    " TextureFilename {\n"
    "  \"tex\\\\red.bmp\";\n"
    " }\n"
    "}\n"
    "Mesh box {\n"
    " 5;\n"
    " 0.0;0.0;0.0;,\n"
    " 1.0;0.0;0.0;,\n"
    " 1.0;1.0;0.0;,\n"
    " 0.0;1.0;0.0;,\n"
    " 2.0;2.0;-2.5;;\n"
    " 2;\n"
    " 4;0,1,2,3;,\n"
    " 3;1,4,2;;\n"
    " MeshMaterialList {\n"
    "  1;\n"
    "  2;\n"
    "  0,\n"
    "  0;\n"
    "  {red}\n"
    " }\n"
    " MeshTextureCoords {\n"
    "  5;\n"
    "  0.0;0.0;,\n"
    "  1.0;0.0;,\n"
    "  1.0;1.0;,\n"
    "  0.0;1.0;,\n"
    "  0.5;0.25;;\n"
    " }\n"
    "}\n";

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string header_body(const std::string& text) { return text.substr(17); }

// The binary form of BOX, token by token.
class Binary {
public:
    explicit Binary(int float_bits = 32) : float_bits_(float_bits) {
        s_ = float_bits == 64 ? "xof 0302bin 0064" : "xof 0302bin 0032";
    }
    Binary& word(uint16_t v) {
        s_.push_back(char(v & 0xff));
        s_.push_back(char(v >> 8));
        return *this;
    }
    Binary& dword(uint32_t v) {
        for (int i = 0; i < 4; ++i) s_.push_back(char((v >> (8 * i)) & 0xff));
        return *this;
    }
    Binary& name(const std::string& n) {
        word(1).dword(uint32_t(n.size()));
        s_ += n;
        return *this;
    }
    Binary& string(const std::string& n) {
        word(2).dword(uint32_t(n.size()));
        s_ += n;
        return word(20);
    }
    Binary& ints(const std::vector<uint32_t>& v) {
        word(6).dword(uint32_t(v.size()));
        for (uint32_t x : v) dword(x);
        return *this;
    }
    Binary& floats(const std::vector<double>& v) {
        word(7).dword(uint32_t(v.size()));
        for (double d : v) {
            if (float_bits_ == 64) {
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                dword(uint32_t(bits)).dword(uint32_t(bits >> 32));
            } else {
                float f = float(d);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                dword(bits);
            }
        }
        return *this;
    }
    Binary& open() { return word(10); }
    Binary& close() { return word(11); }
    Binary& guid() {
        word(5);
        s_.append(16, '\x42');
        return *this;
    }
    const std::string& bytes() const { return s_; }

private:
    int float_bits_;
    std::string s_;
};

std::string box_binary(int float_bits = 32) {
    Binary b(float_bits);
    // A template, as binary writers emit them.
    b.word(31).name("Dummy").open().guid().word(41).name("n").word(20).close();
    b.name("Material").name("red").open().floats({1, 0, 0, 1, 10, 0.5, 0.5, 0.5, 0, 0, 0});
    b.name("TextureFilename").open().string("tex\\\\red.bmp").close().close();
    b.name("Mesh").name("box").open().ints({5});
    b.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, -2.5});
    b.ints({2, 4, 0, 1, 2, 3, 3, 1, 4, 2});
    b.name("MeshMaterialList").open().ints({1, 2, 0, 0}).open().name("red").close().close();
    b.name("MeshTextureCoords").open().ints({5}).floats({0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0.25}).close();
    b.close();
    return b.bytes();
}

// ---- helpers --------------------------------------------------------------

std::string tidy_or_fail(const std::string& in, TidyReport* report = nullptr) {
    std::string out, error;
    TidyReport local;
    EXPECT_TRUE(tidy_x(in, &out, report ? report : &local, &error)) << error;
    return out;
}

// The module's own reader takes the output whole, with the tool's counts.
void expect_module_reads(const std::string& out, const TidyReport& r, ContextGuard& g) {
    ASSERT_EQ(read_document(out, &g.ctx), XREAD_OK);
    EXPECT_EQ(size_t(g->vertex_count), r.vertices);
    EXPECT_EQ(size_t(g->face_count), r.faces);
    EXPECT_EQ(size_t(g->top_material_count), r.materials);
    EXPECT_EQ(size_t(g->material_count), r.materials);
    for (int32_t f = 0; f < g->face_count; ++f) {
        EXPECT_GE(g->faces[f].corner_count, 3u);
        EXPECT_LE(g->faces[f].corner_count, 4u);
        EXPECT_LT(g->faces[f].material_index, uint32_t(g->top_material_count));
        for (uint32_t k = 0; k < g->faces[f].corner_count; ++k)
            EXPECT_LT(g->faces[f].corners[k], uint32_t(g->vertex_count));
    }
}

void expect_idempotent(const std::string& out) {
    std::string again = tidy_or_fail(out);
    EXPECT_EQ(again, out);
}

// ---- the tokenizer: every form means the same file ------------------------

// The block walks give what the lookups give, across the blocks' edges, in
// both kinds of storage; a taking walk leaves the numbers after it readable.
TEST(TidyNumbers, WalksGiveWhatTheLookupsGiveAcrossBlocks) {
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "exact" : "packed");
        tidy::Numbers n(exact);
        const size_t count = 3 * 65536 + 77;
        for (size_t i = 0; i < count; ++i) n.push(i % 3 == 0 ? double(i) : double(i) / 7 - 1000);
        std::vector<float> want, got;
        for (size_t i = 5; i < count - 5; ++i) want.push_back(float(n.value(i)));
        n.each_float(5, count - 5, [&](float v) { got.push_back(v); });
        EXPECT_EQ(got, want);
        std::vector<uint32_t> counts;
        n.each_count(65530, 65540, [&](uint32_t c) { counts.push_back(c); });
        EXPECT_EQ(counts[1], n.count(65531));
        got.clear();
        n.take_floats(5, count - 5, [&](float v) { got.push_back(v); });
        EXPECT_EQ(got, want);
        EXPECT_EQ(n.value(count - 5), double(count - 5));
    }
}

TEST(TidyTokenizer, EveryFormOfTheBoxGivesTheSameOutput) {
    const std::string body = header_body(BOX);
    const std::string one_line = replace_all(BOX, "\n", " ");
    const struct {
        const char* name;
        std::string text;
    } forms[] = {
        {"comments",
         "xof 0302txt 0032\n// written by hand\n# and annotated\n" +
             replace_all(replace_all(body, " 5;\n", " 5; // five vertices\n"), " 2;\n",
                         " 2; # two faces\n")},
        {"commas as separators", "xof 0302txt 0032\n" + replace_all(body, ";", ",")},
        {"semicolons as separators", "xof 0302txt 0032\n" + replace_all(body, ",", ";")},
        {"several records per line",
         "xof 0302txt 0032\n" +
             replace_all(replace_all(body, ",\n ", ", "), "\n  0,\n  0;\n", " 0, 0;\n")},
        {"whole file on one line", one_line},
        {"tabs", "xof 0302txt 0032\n" + replace_all(body, " ", "\t")},
        {"CRLF line ends", replace_all(BOX, "\n", "\r\n")},
        {"braces anywhere",
         "xof 0302txt 0032\n" +
             replace_all(replace_all(replace_all(body, "Mesh box {", "Mesh box\n{"),
                                     "MeshMaterialList {", "MeshMaterialList{"),
                         "{red}", "{\n red\n }")},
        {"reference with a GUID", replace_all(BOX, "{red}", "{ red <10203040-5060-7080-90A0-B0C0D0E0F000> }")},
        {"templates and Header",
         "xof 0302txt 0032\n"
         "template Mesh {\n <3D82AB44-62DA-11cf-AB39-0020AF71E433>\n DWORD nVertices;\n"
         " array Vector vertices[nVertices];\n [...]\n}\n"
         "template MeshMaterialList {\n <F6F23F42-7686-11cf-8F52-0040333594A3>\n"
         " DWORD nMaterials;\n [Material <3D82AB4D-62DA-11cf-AB39-0020AF71E433>]\n}\n"
         "Header {\n 1;\n 0;\n 1;\n}\n" + body},
        {"0303 header", "xof 0303txt 0032\n" + body},
        {"64-bit float size", "xof 0302txt 0064\n" + body},
        {"in a Frame with no transform", "xof 0302txt 0032\n" +
             replace_all(body, "Mesh box {", "Frame root {\n FrameTransformMatrix {\n"
                                              "  1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;;\n }\nMesh box {") +
             "}\n"},
        {"inline named material", "xof 0302txt 0032\n" +
             replace_all(body.substr(body.find("Mesh box")), "  {red}\n",
                         body.substr(0, body.find("Mesh box")))},
        {"exponent floats", replace_all(BOX, "10.000000;", "1.00E+01;")},
        {"byte-order mark", "\xEF\xBB\xBF" + BOX},
        {"binary", box_binary()},
        {"binary with 64-bit floats", box_binary(64)},
        {"compressed text", compress(BOX, 64)},
        {"compressed binary", compress(box_binary(), 40)},
        {"compressed without the size field", compress(BOX, 64).erase(16, 4)},
    };
    TidyReport r;
    const std::string expected = tidy_or_fail(BOX, &r);
    EXPECT_EQ(r.vertices, 5u);
    EXPECT_EQ(r.faces, 2u);
    EXPECT_EQ(r.materials, 1u);
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(tidy_or_fail(f.text), expected);
        // Read as a file is, in pieces small enough that every token straddles some.
        for (size_t piece : {1, 2, 5}) {
            std::string out, error;
            EXPECT_TRUE(tidy_x_in_pieces(f.text, piece, &out, nullptr, &error)) << piece << ": " << error;
            EXPECT_EQ(out, expected) << piece;
        }
    }
}

TEST(TidyTokenizer, NamesAndNumbersThatLookAlike) {
    // Frame names that start with a digit, and an unsigned sign on a number.
    std::string text = replace_all(BOX, "Mesh box {", "Frame 3ds_root {\nMesh 01box {") + "}\n";
    text = replace_all(text, " 2.0;2.0;-2.5;;", " +2.0;2.0;-2.5;;");
    EXPECT_EQ(tidy_or_fail(text), tidy_or_fail(BOX));
}

TEST(TidyTokenizer, NotANumberAsSomeRuntimesPrintItBecomesZero) {
    // '#' starts a comment elsewhere; here it must not swallow the line.
    const std::string text =
        "xof 0302txt 0032\nMesh { 3; 1.#QNAN0;2;3;, -1.#INF00;4;5;, 0;1;0;; 1; 3;0,1,2;; }\n";
    TidyReport r;
    std::string out = tidy_or_fail(text, &r);
    ContextGuard g;
    expect_module_reads(out, r, g);
    EXPECT_EQ(g->vertices[0].x, 0.0f);
    EXPECT_EQ(g->vertices[0].y, 2.0f);
    EXPECT_EQ(g->vertices[1].z, 5.0f);
    EXPECT_FALSE(r.warnings.empty());
}

// Plain decimals far from the end of the bytes at hand take a quick path; a
// vertical tab before a number sends it through the careful one. Both give
// the same value and the same answer to whether it is a whole index.
TEST(TidyTokenizer, EveryNumberFormReadsAlikeOnBothPaths) {
    auto mesh = [](const std::string& x, const std::string& corner, const std::string& before) {
        return "xof 0302txt 0032\nMesh {\n 3;\n " + before + x + ";0;0;,\n 1;0;0;,\n 0;1;0;;\n 1;\n 3;0," +
               before + corner + ",2;;\n}\n" + std::string(100, ' ') + "\n";
    };
    const char* coordinates[] = {"0.1", "-0.000000", "0.30000000000000004", "123456789012345678",
                                 "9007199254740993", "4294967296", "-4294967295", "1e5", "+3",
                                 "1.5E-3", "0.000001", "99999999999999999999", "3.4028235e38",
                                 "1e39", "1.#QNAN0", "-12.5", "7.", ".5", "-", "1.2.3",
                                 // digit runs around eight at a time and the 18 taken quickly
                                 "12345678", "123456789", "0.12345678", "99999999.99999999",
                                 "1.23456789012345678", "1.234567890123456789", "000000000000000000001"};
    const char* corners[] = {"1", "1.000000", "-0.0", "-0", "1.0000001", "2.5", "3", "01", "-1",
                             "00000001", "000000001.00000000", "4294967296"};
    auto same = [&](const std::string& quick, const std::string& careful) {
        std::string a, b, ea, eb;
        TidyReport ra, rb;
        bool oka = tidy_x(quick, &a, &ra, &ea), okb = tidy_x(careful, &b, &rb, &eb);
        EXPECT_EQ(oka, okb);
        EXPECT_EQ(a, b);
        EXPECT_EQ(ea, eb);
    };
    for (const char* x : coordinates) {
        SCOPED_TRACE(x);
        same(mesh(x, "1", ""), mesh(x, "1", "\v"));
    }
    for (const char* corner : corners) {
        SCOPED_TRACE(corner);
        same(mesh("0", corner, ""), mesh("0", corner, "\v"));
    }
}

// ---- the rewrite ------------------------------------------------------------

TEST(TidyRewrite, OutputIsTheLayoutTheModuleReads) {
    TidyReport r;
    std::string out = tidy_or_fail(BOX, &r);
    EXPECT_EQ(out.compare(0, 17, "xof 0302txt 0032\n"), 0);
    ContextGuard g;
    expect_module_reads(out, r, g);
    ASSERT_EQ(g->top_material_count, 1);
    EXPECT_STREQ(g->top_materials[0]->name, "red");
    EXPECT_STREQ(g->top_materials[0]->texture_file, "tex\\\\red.bmp");
    EXPECT_EQ(g->top_materials[0]->face_color[0], 1.0f);
    EXPECT_EQ(g->top_materials[0]->power, 10.0f);
    EXPECT_TRUE(g->flags & FLAG_TEXCOORDS);
    EXPECT_FALSE(g->flags & FLAG_VERTEX_COLORS);
    EXPECT_EQ(g->vertices[4].z, -2.5f);
    EXPECT_EQ(g->vertices[4].u, 0.5f);
    EXPECT_EQ(g->vertices[4].v, 0.25f);
    EXPECT_EQ(g->faces[0].corner_count, 4u);
    EXPECT_EQ(g->faces[1].corners[1], 4u);
    expect_idempotent(out);
}

TEST(TidyRewrite, FileTheModuleReadsWholeKeepsItsObject) {
    ContextGuard direct;
    ASSERT_EQ(read_document(BOX, &direct.ctx), XREAD_OK);
    TidyReport r;
    ContextGuard tidied;
    expect_module_reads(tidy_or_fail(BOX, &r), r, tidied);
    ASSERT_EQ(direct->vertex_count, tidied->vertex_count);
    ASSERT_EQ(direct->face_count, tidied->face_count);
    EXPECT_EQ(std::memcmp(direct->vertices, tidied->vertices, sizeof(XVertex) * size_t(direct->vertex_count)), 0);
    EXPECT_EQ(std::memcmp(direct->faces, tidied->faces, sizeof(XFace) * size_t(direct->face_count)), 0);
    ASSERT_EQ(direct->top_material_count, tidied->top_material_count);
    EXPECT_STREQ(direct->top_materials[0]->name, tidied->top_materials[0]->name);
    EXPECT_STREQ(direct->top_materials[0]->texture_file, tidied->top_materials[0]->texture_file);
    EXPECT_EQ(std::memcmp(direct->top_materials[0]->face_color, tidied->top_materials[0]->face_color,
                          sizeof(float) * 4), 0);
}

TEST(TidyRewrite, FramesAreBakedChildBeforeParent) {
    // The child scales by 2, its parent moves by 10 along x: (1,0,0) lands on
    // (12,0,0); parent before child would give (22,0,0).
    const std::string text =
        "xof 0303txt 0032\n"
        "Frame parent {\n"
        " FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 10,0,0,1;; }\n"
        " Frame child {\n"
        "  FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1;; }\n"
        "  Mesh { 3; 1;0;0;, 0;1;0;, 0;0;1;; 1; 3;0,1,2;; }\n"
        " }\n"
        "}\n"
        // Rotated 90 degrees about z (row vectors: x goes to y).
        "Frame turned {\n"
        " FrameTransformMatrix { 0,1,0,0, -1,0,0,0, 0,0,1,0, 0,0,0,1;; }\n"
        " Mesh { 3; 1;0;0;, 0;1;0;, 0;0;1;; 1; 3;2,1,0;; }\n"
        "}\n";
    TidyReport r;
    std::string out = tidy_or_fail(text, &r);
    EXPECT_EQ(r.meshes, 2u);
    ContextGuard g;
    expect_module_reads(out, r, g);
    ASSERT_EQ(g->vertex_count, 6);
    const float expected[6][3] = {{12, 0, 0}, {10, 2, 0}, {10, 0, 2}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(g->vertices[i].x, expected[i][0]) << i;
        EXPECT_EQ(g->vertices[i].y, expected[i][1]) << i;
        EXPECT_EQ(g->vertices[i].z, expected[i][2]) << i;
    }
    // The second mesh's corners follow the first mesh's vertices; order kept.
    EXPECT_EQ(g->faces[1].corners[0], 5u);
    EXPECT_EQ(g->faces[1].corners[2], 3u);
}

// Under a mirroring frame the corners are reversed so each face still winds
// about its own normal; mirrored twice, nothing mirrors and the order stays.
TEST(TidyRewrite, MirroringFramesReverseTheCorners) {
    const std::string mirror_x = "FrameTransformMatrix { -1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }";
    const std::string mirror_y = "FrameTransformMatrix { 1,0,0,0, 0,-1,0,0, 0,0,1,0, 0,0,0,1;; }";
    const std::string plain = "FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1;; }";
    // A triangle and a pentagon (split into a fan), both facing +z.
    const std::string mesh =
        "Mesh { 5; 0;0;0;, 1;0;0;, 1;1;0;, 0.5;1.5;0;, 0;1;0;;\n"
        " 2; 3;0,1,2;, 5;0,1,2,3,4;; }\n";
    struct Case {
        const char* name;
        std::string frames;
        std::vector<std::array<uint32_t, 3>> corners;
        float normal_z;  // the source's +z normal taken through the frames
    };
    const std::vector<Case> cases = {
        {"mirrored", "Frame a {\n" + mirror_x + "\n" + mesh + "}\n",
         {{2, 1, 0}, {2, 1, 0}, {3, 2, 0}, {4, 3, 0}}, 1},
        {"mirrored twice", "Frame a {\n" + mirror_x + "\nFrame b {\n" + mirror_y + "\n" + mesh + "}\n}\n",
         {{0, 1, 2}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, 1},
        {"mirrored in z", "Frame a {\nFrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,-1,0, 0,0,0,1;; }\n" +
                              mesh + "}\n",
         {{2, 1, 0}, {2, 1, 0}, {3, 2, 0}, {4, 3, 0}}, -1},
        {"plain", "Frame a {\n" + plain + "\n" + mesh + "}\n",
         {{0, 1, 2}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TidyReport r;
        std::string out = tidy_or_fail("xof 0303txt 0032\n" + c.frames, &r);
        ContextGuard g;
        expect_module_reads(out, r, g);
        ASSERT_EQ(g->face_count, int32_t(c.corners.size()));
        for (int32_t f = 0; f < g->face_count; ++f) {
            const XFace& face = g->faces[f];
            ASSERT_EQ(face.corner_count, 3) << f;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(face.corners[k], c.corners[f][k]) << f << " " << k;
            const XVertex& a = g->vertices[face.corners[0]];
            const XVertex& b = g->vertices[face.corners[1]];
            const XVertex& d = g->vertices[face.corners[2]];
            const float wound_z = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
            EXPECT_GT(wound_z * c.normal_z, 0) << f;
        }
    }
}

TEST(TidyRewrite, MeshesMergeWithTheirMaterialsUvsAndColours) {
    // The first mesh has UVs and no colours, the second colours and no UVs;
    // both use an identical unnamed material, which is written once.
    const std::string mat = "Material { 0.5;0.5;0.5;1;; 0; 0;0;0;; 0;0;0;; }";
    const std::string text =
        "xof 0302txt 0032\n"
        "Mesh a { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
        " MeshMaterialList { 1; 1; 0;; " + mat + " }\n"
        " MeshTextureCoords { 3; 0.25;0.5;, 1;0;, 0;1;; } }\n"
        "Mesh b { 3; 0;0;1;, 1;0;1;, 0;1;1;; 1; 3;0,1,2;;\n"
        " MeshMaterialList { 1; 1; 0;; " + mat + " }\n"
        " MeshVertexColors { 2; 2;0;0;1;0.5;;, 0;1;0;0;1;;; } }\n";
    TidyReport r;
    std::string out = tidy_or_fail(text, &r);
    EXPECT_EQ(r.meshes, 2u);
    EXPECT_EQ(r.materials, 1u);
    EXPECT_EQ(r.materials_merged, 1u);
    EXPECT_TRUE(r.texcoords);
    EXPECT_TRUE(r.vertex_colors);
    ContextGuard g;
    expect_module_reads(out, r, g);
    ASSERT_EQ(g->vertex_count, 6);
    EXPECT_STREQ(g->top_materials[0]->name, "surf000");
    EXPECT_EQ(g->vertices[0].u, 0.25f);
    EXPECT_EQ(g->vertices[3].u, 0.0f);  // no UVs: 0,0
    EXPECT_EQ(g->vertices[0].r, 1.0f);  // no colours: white
    EXPECT_EQ(g->vertices[0].a, 1.0f);
    EXPECT_EQ(g->vertices[3].r, 1.0f);  // colour line 0;1;0;0;1
    EXPECT_EQ(g->vertices[3].g, 0.0f);
    EXPECT_EQ(g->vertices[5].b, 1.0f);  // colour line 2;0;0;1;0.5
    EXPECT_EQ(g->vertices[5].a, 0.5f);
    EXPECT_EQ(g->vertices[4].g, 1.0f);  // not named by a line: white
    EXPECT_EQ(g->faces[1].corners[0], 3u);
    expect_idempotent(out);
}

TEST(TidyRewrite, MaterialNamesAreSurfacesInTheOrderFacesUseThem) {
    // Declared A, B, C; the list references C then A, and face 0 uses C.
    // B is never used and goes. A second material called A with other
    // colours keeps its own surface under a new name.
    const std::string body = " 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }\n";
    const std::string text =
        "xof 0302txt 0032\n"
        "Material A {" + body + "Material B {" + body + "Material C {" + body +
        "Mesh { 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;; 3; 3;0,1,2;, 3;1,3,2;, 3;0,2,3;;\n"
        " MeshMaterialList { 3; 3; 0, 1, 2;; {C} {A}\n"
        "  Material A { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; } } }\n";
    TidyReport r;
    std::string out = tidy_or_fail(text, &r);
    ContextGuard g;
    expect_module_reads(out, r, g);
    ASSERT_EQ(g->top_material_count, 3);
    EXPECT_STREQ(g->top_materials[0]->name, "C");
    EXPECT_STREQ(g->top_materials[1]->name, "A");
    EXPECT_STREQ(g->top_materials[2]->name, "A_2");
    EXPECT_EQ(g->top_materials[2]->face_color[1], 1.0f);
    EXPECT_EQ(g->top_materials[2]->face_color[0], 0.0f);
    EXPECT_EQ(g->faces[0].material_index, 0u);
    EXPECT_EQ(g->faces[1].material_index, 1u);
    EXPECT_EQ(g->faces[2].material_index, 2u);
    expect_idempotent(out);
}

TEST(TidyRewrite, MaterialNamesAreMadeSafeForBothReaders) {
    // Binary names may hold any byte; spaces, comment marks and braces would
    // break the module's lines or this tool's second reading.
    const std::string odd[] = {"my mat(1)", "a//b#c", "{x}", "9lives", "\"q\"", ""};
    Binary b;
    for (const std::string& n : odd) {
        b.name("Material");
        if (!n.empty()) b.name(n);
        b.open().floats({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}).close();
    }
    b.name("Mesh").open().ints({3}).floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    b.ints({6, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2});
    b.name("MeshMaterialList").open().ints({6, 6, 0, 1, 2, 3, 4, 5});
    for (const std::string& n : odd)
        if (!n.empty()) b.open().name(n).close();
    b.open().name("unresolved").close().close().close();
    TidyReport r;
    std::string out = tidy_or_fail(b.bytes(), &r);
    ContextGuard g;
    expect_module_reads(out, r, g);
    const char* expected[] = {"my_mat_1_", "a__b_c", "_x_", "_9lives", "_q_", "Default"};
    ASSERT_EQ(g->top_material_count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(g->top_materials[i]->name, expected[i]);
    expect_idempotent(out);
}

TEST(TidyRewrite, UnnamedMaterialsKeepTheNamesTheModuleGivesThem) {
    // Faces use only the second of two unnamed list materials: read directly
    // it is surf001, and so it stays.
    const std::string material = " 0;0;0;;\n 0;0;0;;\n}\n";
    const std::string one =
        "xof 0302txt 0032\n"
        "Mesh {\n3;\n0;0;0;,\n1;0;0;,\n0;1;0;;\n1;\n3;0,1,2;;\n"
        "MeshMaterialList {\n2;\n1;\n1;\n"
        "Material {\n 1;0;0;1;;\n 0;\n" + material +
        "Material {\n 0;1;0;1;;\n 0;\n" + material + "}\n}\n";
    ContextGuard direct;
    ASSERT_EQ(read_document(one, &direct.ctx), XREAD_OK);
    EXPECT_STREQ(direct->list_materials[direct->faces[0].material_index].name, "surf001");
    {
        TidyReport r;
        ContextGuard g;
        expect_module_reads(tidy_or_fail(one, &r), r, g);
        EXPECT_STREQ(g->top_materials[0]->name, "surf001");
    }
    // A merged mesh whose first material would be surf001 too takes the
    // next name not in use.
    const std::string two = one +
        "Mesh { 3; 0;0;1;, 1;0;1;, 0;1;1;; 1; 3;0,1,2;;\n"
        " MeshMaterialList { 2; 1; 1;; Material { 0;0;1;1;; 0; 0;0;0;; 0;0;0;; }\n"
        "  Material { 1;1;0;1;; 0; 0;0;0;; 0;0;0;; } } }\n";
    TidyReport r;
    std::string out = tidy_or_fail(two, &r);
    ContextGuard g;
    expect_module_reads(out, r, g);
    ASSERT_EQ(g->top_material_count, 2);
    EXPECT_STREQ(g->top_materials[0]->name, "surf001");
    EXPECT_STREQ(g->top_materials[1]->name, "surf002");
    EXPECT_EQ(g->top_materials[1]->face_color[1], 1.0f);
    expect_idempotent(out);
}

TEST(TidyRewrite, MaterialListsArePaddedAndGapsGetTheDefault) {
    const std::string mesh4 =
        "Mesh { 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;; 4; 3;0,1,2;, 3;1,3,2;, 3;0,2,3;, 3;0,1,3;;\n";
    const std::string red = "Material red { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }";
    const std::string blue = "Material blue { 0;0;1;1;; 0; 0;0;0;; 0;0;0;; }";
    const struct {
        const char* name;
        std::string list;
        std::vector<std::string> face_surfaces;
        bool padded, default_added;
    } cases[] = {
        {"one index for all faces", "MeshMaterialList { 1; 1; 0;; " + red + " }",
         {"red", "red", "red", "red"}, true, false},
        {"last index repeats", "MeshMaterialList { 2; 2; 0, 1;; " + red + blue + " }",
         {"red", "blue", "blue", "blue"}, true, false},
        {"full list", "MeshMaterialList { 2; 4; 1, 0, 1, 0;; " + red + blue + " }",
         {"blue", "red", "blue", "red"}, false, false},
        {"no list", "", {"Default", "Default", "Default", "Default"}, false, true},
        {"index past the materials", "MeshMaterialList { 2; 4; 0, 1, 0, 0;; " + red + " }",
         {"red", "Default", "red", "red"}, false, true},
        {"reference to nothing", "MeshMaterialList { 1; 4; 0, 0, 0, 0;; {nowhere} }",
         {"Default", "Default", "Default", "Default"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TidyReport r;
        std::string out = tidy_or_fail("xof 0302txt 0032\n" + mesh4 + c.list + "}\n", &r);
        EXPECT_EQ(r.lists_padded != 0, c.padded);
        EXPECT_EQ(r.default_material, c.default_added);
        ContextGuard g;
        expect_module_reads(out, r, g);
        ASSERT_EQ(g->face_count, 4);
        for (int f = 0; f < 4; ++f)
            EXPECT_STREQ(g->top_materials[g->faces[f].material_index]->name, c.face_surfaces[f].c_str()) << f;
        expect_idempotent(out);
    }
}

TEST(TidyRewrite, LargeFacesBecomeFansAndDegenerateOnesGo) {
    const std::string text =
        "xof 0302txt 0032\n"
        "Mesh { 6; 0;0;0;, 1;0;0;, 2;1;0;, 1;2;0;, 0;2;0;, -1;1;0;;\n"
        " 3; 6;0,1,2,3,4,5;, 2;0,1;, 4;0,1,2,3;; }\n";
    TidyReport r;
    std::string out = tidy_or_fail(text, &r);
    EXPECT_EQ(r.faces_split, 1u);
    EXPECT_EQ(r.faces_dropped, 1u);
    ContextGuard g;
    expect_module_reads(out, r, g);
    ASSERT_EQ(g->face_count, 5);
    const uint32_t fan[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}};
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(g->faces[f].corner_count, 3u);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(g->faces[f].corners[k], fan[f][k]) << f;
    }
    EXPECT_EQ(g->faces[4].corner_count, 4u);
}

TEST(TidyRewrite, NormalsAnimationAndSkinsAreDroppedAndSaidSo) {
    const std::string text =
        "xof 0303txt 0032\n"
        "Frame f { FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n"
        "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
        " MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; }\n"
        " XSkinMeshHeader { 1; 1; 1; }\n"
        " SkinWeights { \"f\"; 1; 0; 1.0; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } } }\n"
        "AnimationSet run { Animation { {f} AnimationKey { 0; 1; 0; 4; 1,0,0,0;;; } } }\n";
    TidyReport r;
    std::string out = tidy_or_fail(text, &r);
    for (const char* d : {"normals", "skin weights", "animation"}) {
        EXPECT_NE(std::find(r.dropped.begin(), r.dropped.end(), d), r.dropped.end()) << d;
        EXPECT_NE(tidy_summary(r).find(d), std::string::npos) << d;
    }
    EXPECT_EQ(out.find("Normals"), std::string::npos);
    ContextGuard g;
    expect_module_reads(out, r, g);
}

TEST(TidyRewrite, UvsAndColoursFromAVertexDeclaration) {
    // TEXCOORD0 as FLOAT2 after a NORMAL FLOAT3, then COLOR0 as D3DCOLOR:
    // six DWORDs a vertex, floats written as their bit patterns.
    auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return std::to_string(b);
    };
    std::string data;
    const float uv[3][2] = {{0.25f, 0.5f}, {1, 0}, {0, 1}};
    for (int v = 0; v < 3; ++v)
        data += "0,0," + bits(1) + "," + bits(uv[v][0]) + "," + bits(uv[v][1]) + "," +
                std::to_string(0x80FF4000u) + (v < 2 ? "," : ";");
    const std::string text =
        "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
        " DeclData { 3; 2;0;3;0;, 1;0;5;0;, 4;0;10;0;; 18; " + data + " } }\n";
    TidyReport r;
    std::string out = tidy_or_fail(text, &r);
    EXPECT_TRUE(r.texcoords);
    EXPECT_TRUE(r.vertex_colors);
    EXPECT_EQ(std::find(r.dropped.begin(), r.dropped.end(), "DeclData"), r.dropped.end());
    ContextGuard g;
    expect_module_reads(out, r, g);
    EXPECT_EQ(g->vertices[0].u, 0.25f);
    EXPECT_EQ(g->vertices[0].v, 0.5f);
    EXPECT_EQ(g->vertices[2].v, 1.0f);
    EXPECT_EQ(g->vertices[1].r, 1.0f);
    EXPECT_EQ(g->vertices[1].g, float(0x40) / 255.0f);
    EXPECT_EQ(g->vertices[1].b, 0.0f);
    EXPECT_EQ(g->vertices[1].a, float(0x80) / 255.0f);
    expect_idempotent(out);
}

TEST(TidyRewrite, FloatsRoundTrip) {
    const float values[] = {0.1f, 1e-7f, 123456.789f, -3.4028235e38f, 1.17549435e-38f, 0.333333343f, 7.0f};
    std::string text = "xof 0302txt 0064\nMesh { 7;\n";
    char buf[64];
    for (float v : values) {
        snprintf(buf, sizeof buf, " %.17g;%.9g;0;,\n", double(v), double(-v));
        text += buf;
    }
    text += " 1; 3;0,1,2;; }\n";
    TidyReport r;
    std::string out = tidy_or_fail(text, &r);
    ContextGuard g;
    expect_module_reads(out, r, g);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(g->vertices[i].x, values[i]) << i;
        EXPECT_EQ(g->vertices[i].y, -values[i]) << i;
    }
    expect_idempotent(out);
}

TEST(TidyRewrite, MeshReferencedFromAFrameIsPlacedByThatFrame) {
    // Frame, mesh and material share one name, as many exporters write them.
    const std::string text =
        "xof 0302txt 0032\n"
        "Frame shared { }\n"
        "Material shared { 0;0;1;1;; 0; 0;0;0;; 0;0;0;; }\n"
        "Mesh shared { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
        " MeshMaterialList { 1; 1; 0;; { shared } } }\n"
        "Frame moved { FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,0,0,5,1;; } { shared } }\n";
    TidyReport r;
    std::string out = tidy_or_fail(text, &r);
    EXPECT_EQ(r.meshes, 1u);
    ContextGuard g;
    expect_module_reads(out, r, g);
    EXPECT_EQ(g->vertices[0].z, 5.0f);
    EXPECT_STREQ(g->top_materials[0]->name, "shared");
    EXPECT_EQ(g->top_materials[0]->face_color[2], 1.0f);
}

// ---- what cannot be tidied ----------------------------------------------------

// A compressed file's objects and merged mesh are held to a memory budget,
// as its inflated size is to 1 GiB: a few MB may inflate to numbers that take
// gigabytes. A plain file is held by its own size.
TEST(TidyErrors, CompressedFileKeepsNoMoreThanItsBudget) {
    std::string mesh = "xof 0302txt 0032\nMesh {\n 100000;\n";
    for (int i = 0; i < 100000; ++i) mesh += "0;0;0;,\n";
    mesh.replace(mesh.size() - 2, 1, ";");
    mesh += " 1;\n 3;0,1,2;;\n}\n";
    const struct {
        const char* name;
        bool compressed;
        uint64_t budget;
        bool ok;
    } cases[] = {
        {"compressed over its budget", true, uint64_t(1) << 20, false},
        {"compressed within the default", true, TidyOptions().compressed_memory, true},
        {"plain with the same budget", false, uint64_t(1) << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TidyOptions options;
        options.compressed_memory = c.budget;
        std::string out, error;
        TidyReport report;
        bool ok = tidy_x(c.compressed ? compress(mesh, 32768) : mesh, &out, &report, &error, options);
        EXPECT_EQ(ok, c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find("needs more than 1 MiB of memory"), std::string::npos) << error;
        }
    }
}

TEST(TidyErrors, HostileInputsEndInAnErrorNamingThePlace) {
    std::string deep = "xof 0302txt 0032\n";
    for (int i = 0; i < 100000; ++i) deep += "A {";
    std::string binary_huge_list = Binary().name("Mesh").open().bytes();
    binary_huge_list += std::string("\x06\x00\xff\xff\xff\x7f", 6);
    std::string binary_huge_name = Binary().bytes() + std::string("\x01\x00\xff\xff\xff\xff" "abc", 9);
    std::string no_ck = compress(BOX, 64);
    no_ck[no_ck.find("CK", 30)] = 'X';
    std::string no_block = compress(BOX, 64);
    no_block[24] = 'X';
    std::string damaged = compress(BOX, 4096);
    for (size_t i = 26; i < damaged.size(); ++i) damaged[i] = char(0xff);
    const std::string truncated_zip = compress(BOX, 4096).substr(0, 60);
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"empty file", "", "not an X file"},
        {"not an X file", "Mesh { 3; }", "not an X file"},
        {"unknown format", "xof 0302abc 0032 Mesh {}", "unknown X format"},
        {"odd float size", "xof 0302txt 0016", "float size"},
        {"no mesh", "xof 0302txt 0032\nFrame f { }\n", "no Mesh"},
        {"mesh without faces", "xof 0302txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 0;; }\n",
         "no faces"},
        {"huge vertex count", "xof 0302txt 0032\nMesh {\n4000000000;\n0;0;0;; 1; 3;0,0,0;; }\n",
         "line 2"},
        {"huge corner count", "xof 0302txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;;\n 1;\n 99999;0,1,2;; }\n",
         "face 0"},
        {"corner past the vertices", "xof 0302txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,3;; }\n",
         "names vertex 3"},
        {"fractional count", "xof 0302txt 0032\nMesh { 2.5; 0;0;0;, 1;0;0;; }\n", "count"},
        {"truncated mesh", BOX.substr(0, BOX.find(" 2;\n")), "never closed"},
        {"unterminated string", "xof 0302txt 0032\nMaterial m { 1;1;1;1;; 0; 0;0;0;; 0;0;0;;\n"
                                "TextureFilename { \"abc; } }", "line 3"},
        {"garbage character", "xof 0302txt 0032\nMesh { 3; @@@ }", "line 2: unexpected character '@'"},
        {"garbage bytes", std::string("xof 0302txt 0032\n\x01\x02\x03", 20), "byte 0x01"},
        {"malformed number", "xof 0302txt 0032\nMesh { 3; 1.2.3.4e; }", "malformed number"},
        {"brace missing", "xof 0302txt 0032\nMesh box 3;", "expected '{'"},
        {"material index no size_t holds",
         "xof 0302txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;"
         " MeshMaterialList { 1; 1; -1e30;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }",
         "material index of face 0 is not an index"},
        {"material too short", "xof 0302txt 0032\nMaterial m { 1;1;1; }\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;"
                               " MeshMaterialList { 1; 1; 0;; {m} } }", "needs 11"},
        {"nesting too deep", deep, "nested too deeply"},
        {"binary list past the end", binary_huge_list, "byte offset 28"},
        {"binary name past the end", binary_huge_name, "byte offset 16"},
        {"unknown binary token", Binary().word(99).bytes(), "unknown binary token 99"},
        {"binary truncated", box_binary().substr(0, 200), "the end of the file"},
        {"compressed block without signature", no_ck, "compressed block has no CK signature"},
        {"compressed data without a first block", no_block, "byte offset 16: compressed data does not start"},
        {"compressed block damaged", damaged, "byte offset 20: compressed block is damaged"},
        {"compressed block truncated", truncated_zip, "truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "untouched", error;
        TidyReport r;
        EXPECT_FALSE(tidy_x(c.bytes, &out, &r, &error));
        EXPECT_TRUE(out.empty());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Every prefix and many random damages of each form: an error or a tidy file,
// never a crash or a hang; whatever is tidied is tidied for good.
TEST(TidyErrors, DamagedAndTruncatedInputsNeverCrash) {
    const std::string forms[] = {BOX, box_binary(), box_binary(64), compress(BOX, 64),
                                 compress(box_binary(), 50)};
    std::mt19937 rng(20261222);
    for (const std::string& form : forms) {
        for (size_t n = 0; n < form.size(); ++n) {
            std::string out, error;
            if (!tidy_x(form.substr(0, n), &out, nullptr, &error)) {
                EXPECT_FALSE(error.empty());
            }
        }
        for (int round = 0; round < 400; ++round) {
            std::string bad = form;
            int hits = 1 + int(rng() % 4);
            for (int h = 0; h < hits; ++h) bad[16 + rng() % (bad.size() - 16)] = char(rng());
            std::string out, error;
            if (tidy_x(bad, &out, nullptr, &error)) {
                expect_idempotent(out);
            } else {
                EXPECT_FALSE(error.empty());
            }
            // The same, read in pieces, ends the same way.
            std::string piece_out, piece_error;
            EXPECT_EQ(tidy_x_in_pieces(bad, 3, &piece_out, nullptr, &piece_error), error.empty());
            EXPECT_EQ(piece_out, out);
            EXPECT_EQ(piece_error, error);
        }
    }
}

// ---- files read in blocks ------------------------------------------------------

// One of the reader's or writer's sizes set lower while it lasts, so that a
// file of a few MB crosses several blocks and its lists spread over threads.
class Lowered {
public:
    Lowered(size_t (*set)(size_t), size_t value) : set_(set), before_(set(value)) {}
    ~Lowered() { set_(before_); }
    Lowered(const Lowered&) = delete;
    Lowered& operator=(const Lowered&) = delete;

private:
    size_t (*set_)(size_t);
    size_t before_;
};
const size_t SMALL_BLOCK = size_t(1) << 20, FEW_RECORDS = size_t(1) << 14;

// A file is read a block at a time: tokens, lists and strings that straddle
// the blocks, and a string longer than one, must read as they do whole.
TEST(TidyFile, BigFilesReadInBlocksAsTheyReadWhole) {
    Lowered blocks(tidy::file_block_bytes, SMALL_BLOCK);
    std::string text = "xof 0302txt 0032\r\n// numbers of every form, CRLF lines\r\nMesh big {\r\n 90000;\r\n";
    char buf[96];
    for (int i = 0; i < 90000; ++i) {
        const char* form = i % 7 == 0 ? "%.6e;%d;%.3f;%s" : i % 5 == 0 ? "%.9g;%d;%.1f;%s" : "%.6f;%d;%.6f;%s";
        snprintf(buf, sizeof buf, form, i * 0.001, i % 1000, -i * 0.25, i + 1 < 90000 ? ",\r\n" : ";\r\n");
        text += buf;
        if (i % 1000 == 999) text += "# a comment between the lines\r\n";
    }
    text += " 2;\r\n 3;0,1,2;,\r\n 4;89996,89997,89998,89999;;\r\n";
    // Longer than a block, and random enough that it stays so compressed.
    std::string long_name(1600000, 'x');
    std::mt19937 rng(15);
    for (char& ch : long_name) ch = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[rng() % 62];
    text += " MeshMaterialList { 1; 1; 0;; Material m_1 { 1;1;1;1;; 0; 0;0;0;; 0;0;0;;\r\n"
            "  TextureFilename { \"" + long_name + "\"; } } }\r\n}\r\n";
    Binary b;
    b.name("Mesh").open().ints({200000});
    std::vector<double> points;
    for (int i = 0; i < 600000; ++i) points.push_back(i * 0.5);
    b.floats(points).ints({1, 3, 0, 199998, 199999}).close();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text", text},
        {"binary", b.bytes()},
        {"compressed text", compress(text, 60000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), size_t(1) << 20);
        TidyReport whole_report, file_report;
        const std::string whole = tidy_or_fail(c.bytes, &whole_report);
        testing_support::TempDir dir;
        const std::string in = dir.write("in.x", c.bytes);
        const std::filesystem::path out = dir.path() / "out.x";
        std::string error;
        ASSERT_TRUE(tidy_file(std::filesystem::u8path(in), out, &file_report, &error)) << error;
        EXPECT_TRUE(testing_support::read_file(out.u8string()) == whole);
        EXPECT_EQ(tidy_summary(file_report), tidy_summary(whole_report));
    }
}

// A grid of rows x 400 vertices, quads, UVs, colours and normals (read and
// dropped), every line ending in `eol`, `between` after each 1000th vertex
// line, and, with `other_forms`, some numbers in forms the quick path leaves
// to the careful one.
std::string big_grid(int rows, const std::string& eol, const std::string& between, bool other_forms) {
    const int cols = 400, nv = rows * cols, nf = (rows - 1) * (cols - 1);
    std::string t = "xof 0302txt 0032" + eol + "Mesh grid {" + eol + " " + std::to_string(nv) + ";" + eol;
    char buf[128];
    auto list_end = [&](int i, int n) { return std::string(i + 1 < n ? "," : ";") + eol; };
    for (int i = 0; i < nv; ++i) {
        const double x = (i % cols) * 0.01, y = (i / cols) * 0.02, z = std::sin(i * 0.001);
        const char* form = !other_forms ? " %.6f;%.6f;%.6f;" : i % 7 == 0 ? " %.4e;%.6f;%+.3f;"
                                                              : i % 11 == 0 ? " %.0f;%.9g;%.6f;"
                                                                            : " %.6f;%.6f;%.6f;";
        snprintf(buf, sizeof buf, form, x, y, z);
        t += buf + list_end(i, nv);
        if (i % 1000 == 999) t += between;
    }
    std::string faces = " " + std::to_string(nf) + ";" + eol;
    for (int r = 0, f = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c, ++f) {
            const int a = r * cols + c;
            snprintf(buf, sizeof buf, " 4;%d,%d,%d,%d;", a, a + 1, a + cols + 1, a + cols);
            faces += buf + list_end(f, nf);
        }
    t += faces;
    t += " MeshMaterialList {" + eol + " 2; " + std::to_string(nf) + ";" + eol;
    for (int f = 0; f < nf; ++f) t += (f % 3 ? " 0" : " 1") + list_end(f, nf);
    t += " Material { 1;0;0;1;; 5; 0;0;0;; 0;0;0;; }" + eol + " Material { 0;1;0;1;; 5; 0;0;0;; 0;0;0;; }" + eol;
    t += " }" + eol + " MeshNormals {" + eol + " " + std::to_string(nv) + ";" + eol;
    for (int i = 0; i < nv; ++i) t += " 0.000000;0.000000;1.000000;" + list_end(i, nv);
    t += faces + " }" + eol + " MeshTextureCoords {" + eol + " " + std::to_string(nv) + ";" + eol;
    for (int i = 0; i < nv; ++i) {
        snprintf(buf, sizeof buf, " %.6f;%.6f;", (i % cols) / 399.0, (i / cols) / double(rows - 1));
        t += buf + list_end(i, nv);
    }
    t += " }" + eol + " MeshVertexColors {" + eol + " " + std::to_string(nv) + ";" + eol;
    for (int i = 0; i < nv; ++i) {
        snprintf(buf, sizeof buf, " %d;%.3f;%.3f;%.3f;1.000000;;", i, (i % 256) / 255.0, 0.5, (i % 7) / 7.0);
        t += buf + list_end(i, nv);
    }
    return t + " }" + eol + "}" + eol;
}

// The size guessed before writing, which lays the file out ahead, is near
// what is written for a large mesh: well over it would read pages ahead for
// nothing, well under would leave most of the file to be laid out as written.
TEST(TidyWriter, SizeGuessIsNearWhatIsWritten) {
    struct StringSink : tidy::Sink {
        std::string text;
        void write(const char* data, size_t size) override { text.append(data, size); }
    };
    struct Case {
        const char* name;
        bool uv, color;
        uint32_t corners;
    } cases[] = {{"positions", false, false, 3}, {"with maps", true, true, 3}, {"quads", true, false, 4}};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f), unit(0.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tidy::Model model;
        model.any_uv = c.uv;
        model.any_color = c.color;
        model.materials.resize(2);
        model.materials[0].name = "first";
        model.materials[1].name = "second";
        const uint32_t vertices = 20000;
        for (uint32_t i = 0; i < vertices; i++)
            model.vertices.push_back({value(random), value(random), value(random), unit(random),
                                      unit(random), unit(random), unit(random), unit(random), 1});
        for (uint32_t i = 0; i + 4 <= vertices; i += 2)
            model.faces.push_back({c.corners, {i, i + 1, i + 2, i + 3}, i % 4 == 0 ? 0u : 1u});
        StringSink sink;
        TidyReport report;
        testing_support::Threads two(2);
        tidy::write_model(model, sink, report);
        double guess = (double)tidy::estimated_size(model), written = (double)sink.text.size();
        EXPECT_GT(guess, 0.8 * written);
        EXPECT_LT(guess, 1.5 * written);
    }
}

// Long runs of numbers are read in pieces on several threads and the big
// lists written in chunks on them; what comes out (or the message) must be
// what one thread makes, also where the quick reading stops inside a piece.
TEST(TidyFile, ThreadsGiveTheSameBytesAsOne) {
    // 50,000 vertices: lists the writer gives three threads and two rounds
    // of chunks, and a file of several 1 MB blocks, each read in pieces on
    // every thread; no larger, as valgrind runs it too.
    Lowered blocks(tidy::file_block_bytes, SMALL_BLOCK);
    Lowered shares(tidy::formatter_records, FEW_RECORDS);
    const std::string plain = big_grid(125, "\n", "", false);
    const std::string odd = big_grid(125, "\r\n", "# a comment between the lines\r\n // and another\r\n", true);
    ASSERT_GT(plain.size(), size_t(3) << 20);
    std::string malformed = plain;
    malformed.replace(malformed.find("\n", malformed.size() / 3) + 1, 2, "1.0.");
    std::string out_of_range = plain;
    out_of_range.replace(out_of_range.find("\n", out_of_range.size() / 2) + 1, 1, "1e999;");
    std::string word = plain;  // an unquoted word where numbers were
    word.insert(word.find("\n", word.size() / 4) + 1, " 3ds_max;\n");
    const struct {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"plain", plain, true},
        {"CRLF, comments and other number forms", odd, true},
        {"compressed", compress(odd, 60000), true},
        {"malformed number in a run", malformed, false},
        {"number out of range in a run", out_of_range, false},
        {"word in a run", word, true},
    };
    testing_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string alone, alone_error;
        TidyReport alone_report;
        {
            testing_support::Threads one(1);
            ASSERT_EQ(tidy_x(c.bytes, &alone, &alone_report, &alone_error), c.ok) << alone_error;
        }
        const std::string in = dir.write("in.x", c.bytes);
        for (unsigned threads : {2u, 3u, 4u}) {
            SCOPED_TRACE(threads);
            testing_support::Threads many(threads);
            std::string out, error;
            TidyReport report;
            EXPECT_EQ(tidy_x(c.bytes, &out, &report, &error), c.ok);
            EXPECT_TRUE(out == alone);
            EXPECT_EQ(error, alone_error);
            EXPECT_EQ(tidy_summary(report), tidy_summary(alone_report));
            // From a file the text is at hand a block at a time.
            const std::filesystem::path target = dir.path() / "out.x";
            std::filesystem::remove(target);
            error.clear();
            EXPECT_EQ(tidy_file(std::filesystem::u8path(in), target, &report, &error), c.ok);
            EXPECT_EQ(error, alone_error);
            if (c.ok) {
                EXPECT_TRUE(testing_support::read_file(target.u8string()) == alone);
            }
        }
    }
}

// ---- the corpus -----------------------------------------------------------------

TEST(TidyCorpus, EveryFileTidiesAndTheModuleReadsItWhole) {
    std::vector<std::string> files = testing_support::corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAMRELIN_TEST_CORPUS;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::string out, error;
        TidyReport r;
        ASSERT_TRUE(tidy_x(testing_support::read_file(path), &out, &r, &error)) << error;
        EXPECT_GT(r.faces, 0u);
        ContextGuard g;
        expect_module_reads(out, r, g);
        expect_idempotent(out);
    }
}

}  // namespace

namespace {

bool is_generated_name(const char* name) {
    if (std::strncmp(name, "surf", 4) != 0 || !name[4]) return false;
    for (const char* c = name + 4; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    return true;
}

// Whether some FrameTransformMatrix of a text file is not the identity; the
// module ignores frames, so only then may the points differ.
bool has_moving_frame(const std::string& text) {
    for (size_t at = text.find("FrameTransformMatrix"); at != std::string::npos;
         at = text.find("FrameTransformMatrix", at + 1)) {
        size_t open = text.find('{', at);
        size_t p = text.find_first_not_of(" \t\r\n", open + 1);
        if (open == std::string::npos || p == std::string::npos || text[p] == '<') continue;
        const char* c = text.c_str() + p;
        for (int i = 0; i < 16; ++i) {
            while (*c == ',' || *c == ';' || std::isspace(static_cast<unsigned char>(*c))) ++c;
            char* end;
            double v = std::strtod(c, &end);
            if (end == c || v != (i % 5 == 0 ? 1.0 : 0.0)) return true;
            c = end;
        }
    }
    return false;
}

// A file the module already reads whole makes the same object tidied or not:
// same points (where no frame moves them), corners, UVs and surface colours.
TEST(TidyCorpus, FilesTheModuleReadsWholeKeepTheirObject) {
    std::vector<std::string> files = testing_support::corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAMRELIN_TEST_CORPUS;
    int compared = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::string bytes = testing_support::read_file(path);
        ContextGuard direct;
        if (read_document(bytes, &direct.ctx) != XREAD_OK || direct->face_count == 0) continue;
        TidyReport r;
        std::string out = tidy_or_fail(bytes, &r);
        if (r.meshes != 1 || r.faces_split || r.faces_dropped) continue;
        ContextGuard tidied;
        expect_module_reads(out, r, tidied);
        ASSERT_EQ(direct->vertex_count, tidied->vertex_count);
        ASSERT_EQ(direct->face_count, tidied->face_count);
        ++compared;
        const bool moved = has_moving_frame(bytes);
        for (int32_t i = 0; i < direct->vertex_count; ++i) {
            const XVertex& a = direct->vertices[i];
            const XVertex& b = tidied->vertices[i];
            if (!moved) {
                EXPECT_EQ(a.x, b.x) << i;
                EXPECT_EQ(a.y, b.y) << i;
                EXPECT_EQ(a.z, b.z) << i;
            }
            if (direct->flags & FLAG_TEXCOORDS) {
                EXPECT_EQ(a.u, b.u) << i;
                EXPECT_EQ(a.v, b.v) << i;
            }
        }
        const XMaterial* direct_table =
            direct->top_material_count ? nullptr : direct->list_materials;
        for (int32_t f = 0; f < direct->face_count; ++f) {
            EXPECT_EQ(direct->faces[f].corner_count, tidied->faces[f].corner_count) << f;
            EXPECT_EQ(std::memcmp(direct->faces[f].corners, tidied->faces[f].corners,
                                  sizeof direct->faces[f].corners), 0) << f;
            uint32_t di = direct->faces[f].material_index;
            const XMaterial* dm = direct_table && di < uint32_t(direct->material_count)
                                      ? &direct_table[di]
                                      : (!direct_table && di < uint32_t(direct->top_material_count)
                                             ? direct->top_materials[di]
                                             : nullptr);
            if (!dm) continue;
            const XMaterial* tm = tidied->top_materials[tidied->faces[f].material_index];
            // Names the file gives are kept; generated ones agree unless
            // identical materials were folded into one.
            if (direct->top_material_count ||
                (is_generated_name(tm->name) && r.materials_merged == 0)) {
                EXPECT_STREQ(dm->name, tm->name) << f;
            }
            EXPECT_EQ(std::memcmp(dm->face_color, tm->face_color, sizeof dm->face_color), 0) << f;
            EXPECT_EQ(dm->power, tm->power) << f;
        }
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
