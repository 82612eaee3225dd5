// read_x_document: header, the first Mesh, its sub-blocks and every status.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/reader_fixtures.h"
#include "tests/test_support.h"
#include "model/records.h"
#include "xreader/xreader.h"

namespace {

// The line feed is part of the constant so that whatever a test appends starts on its own line.
// MESH has no closing brace, so sub-blocks can follow it directly.
const std::string HEADER = "xof 0302txt 0032\n";

// A quad and a triangle over four vertices, with a five-corner face after.
const std::string MESH =
    "Mesh box {\n"
    "4;\n"
    "0.5;1.0;-2.0;,\n"
    "1.0;0.0;0.0;,\n"
    "0.0;1.0;0.0;,\n"
    "3.25;-1.5;2.0;;\n"
    "3;\n"
    "4;0,1,2,3;,\n"
    "3;3,2,1;,\n"
    "5;0,1,2,3,0;;\n";

// bytes is a std::string because a file may hold zero bytes: the binary header row gives its
// length, 16 characters plus three more making 19, where a plain literal would stop at the zero.
struct StatusCase {
    const char* name;
    std::string bytes;
    int32_t status;
};

// Several rows turn on when a line counts as a keyword. A glued brace or a leading tab hides Mesh,
// so the file passes as one without a mesh, while "Mesh box" with its brace on the next line is
// taken as a mesh and refused.
TEST(ReadXDocument, StatusOfEachFixture) {
    // Complete up to the vertex list, so a row appends only its face part. An empty line and "0;"
    // are both passed over in the search for the count, which then runs out of file:
    // XREAD_NO_FACE_COUNT, not XREAD_EOF_IN_BLOCK.
    const std::string four_vertices = "Mesh {\n4;\n0;0;0;,\n1;0;0;,\n0;1;0;,\n1;1;0;;\n";
    // Zero is searched past, but a negative count is taken and has to end in XREAD_NO_MEMORY, in
    // line with alloc_records returning null for it. A file may end right after the faces, yet not
    // after a sub-block's keyword.
    const StatusCase cases[] = {
        {"empty file", "", XREAD_BAD_HEADER},
        {"empty first line", "\nxof 0302txt 0032\n", XREAD_BAD_HEADER},
        {"0303 header", "xof 0303txt 0032\n" + MESH, XREAD_BAD_HEADER},
        {"binary header", std::string("xof 0302bin 0032\0\x01\x02", 19), XREAD_BAD_HEADER},
        {"short header", "xof 0302tx\n", XREAD_BAD_HEADER},
        {"indented header", " xof 0302txt 0032\n", XREAD_BAD_HEADER},
        {"header only", HEADER, XREAD_OK},
        {"header without line feed", "xof 0302txt 0064", XREAD_OK},
        {"no mesh", HEADER + "Frame f {\n}\n", XREAD_OK},
        {"brace glued to Mesh", HEADER + "Mesh{\n4;\n", XREAD_OK},
        {"tab before Mesh", HEADER + "\tMesh {\n4;\n", XREAD_OK},
        {"Mesh without brace", HEADER + "Mesh box\n{\n4;\n", XREAD_BAD_STRUCTURE},
        {"no vertex count", HEADER + "Mesh {\n0;\n\n", XREAD_NO_VERTEX_COUNT},
        {"vertex list cut short", HEADER + "Mesh {\n4;\n0;0;0;,\n", XREAD_EOF_IN_BLOCK},
        {"no face count", HEADER + four_vertices + "\n0;\n", XREAD_NO_FACE_COUNT},
        {"face list cut short", HEADER + four_vertices + "2;\n3;0,1,2;,\n", XREAD_EOF_IN_BLOCK},
        {"negative vertex count", HEADER + "Mesh {\n-4;\n", XREAD_NO_MEMORY},
        {"negative face count", HEADER + four_vertices + "-1;\n", XREAD_NO_MEMORY},
        {"template never closed", HEADER + "template Mesh {\n <3D82AB44>\n", XREAD_EOF_IN_BLOCK},
        {"indented template close is not a close", HEADER + "template T {\n  }\n",
         XREAD_EOF_IN_BLOCK},
        {"template then mesh", HEADER + "template T {\n DWORD n;\n}\n" + MESH, XREAD_OK},
        {"normals keyword at end", HEADER + MESH + "MeshNormals {\n", XREAD_EOF_IN_BLOCK},
        {"texcoords keyword at end", HEADER + MESH + "MeshTextureCoords {\n",
         XREAD_EOF_IN_BLOCK},
        {"colours keyword at end", HEADER + MESH + "MeshVertexColors {\n", XREAD_EOF_IN_BLOCK},
        {"material list keyword at end", HEADER + MESH + "MeshMaterialList {\n",
         XREAD_EOF_IN_BLOCK},
        {"material list after its count", HEADER + MESH + "MeshMaterialList {\n1;\n",
         XREAD_EOF_IN_BLOCK},
        {"normals count differs", HEADER + MESH + "MeshNormals {\n3;\n", XREAD_BAD_STRUCTURE},
        {"texcoords count on a later line", HEADER + MESH + "MeshTextureCoords {\n\n4;\n",
         XREAD_BAD_STRUCTURE},
        {"normals without close",
         HEADER + MESH + "MeshNormals {\n4;\n0;0;1;,\n0;0;1;,\n0;0;1;,\n0;0;1;;\n",
         XREAD_EOF_IN_BLOCK},
        {"normals cut short", HEADER + MESH + "MeshNormals {\n4;\n0;0;1;,\n", XREAD_EOF_IN_BLOCK},
        {"normals closed",
         HEADER + MESH + "MeshNormals {\n4;\n0;0;1;,\n0;0;1;,\n0;0;1;,\n0;0;1;;\n1;\n3;0,1,2;;\n}\n",
         XREAD_OK},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFile file(c.bytes);
        ContextGuard guard;
        int32_t status = read_path(file.path(), &guard.ctx);
        EXPECT_EQ(status, c.status);
        expect_counts_agree(file.path(), status, guard.ctx);
    }
}

// The status has to come from the file running out, not from a refused allocation: 2147483647 is
// the largest int32_t, yet a single vertex line follows it. An empty line counts as a vertex, so
// the last row supplies 5000 of the 2000000000 asked for.
TEST(ReadXDocument, HugeCountsInATinyFileEndQuickly) {
    const StatusCase cases[] = {
        {"vertices", HEADER + "Mesh {\n2147483647;\n0;0;0;,\n", XREAD_EOF_IN_BLOCK},
        {"vertex count beyond 32 bits", HEADER + "Mesh {\n99999999999;\n0;0;0;,\n",
         XREAD_EOF_IN_BLOCK},
        {"faces", HEADER + "Mesh {\n1;\n0;0;0;;\n2147483647;\n3;0,0,0;,\n", XREAD_EOF_IN_BLOCK},
        {"empty vertex lines", HEADER + "Mesh {\n2000000000;\n" + std::string(5000, '\n'),
         XREAD_EOF_IN_BLOCK},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        ContextGuard guard;
        EXPECT_EQ(read_document(c.bytes, &guard.ctx), c.status);
    }
}

// INT32_MAX times SIZE_MAX / 2 does not fit in size_t, and a wrapped product would give too small
// a block. grow_records takes the block, old count, new count and record size; going from 4
// records down to 2 is refused.
TEST(ReaderMemory, CountTimesSizeIsChecked) {
    EXPECT_EQ(alloc_records(-1, 4), nullptr);
    EXPECT_EQ(alloc_records(INT32_MAX, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(grow_records(nullptr, 0, INT32_MAX, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(grow_records(nullptr, 4, 2, 8), nullptr);
    void* block = grow_records(nullptr, 0, 2, 8);
    ASSERT_NE(block, nullptr);
    // Two records of 8 bytes are filled with 0xff to tell kept bytes from added ones: after
    // growing to four records, bytes 0 to 15 are old and 16 to 31 have to be zero.
    std::memset(block, 0xff, 16);
    void* grown = grow_records(block, 2, 4, 8);
    ASSERT_NE(grown, nullptr);
    const unsigned char* bytes = (const unsigned char*)grown;
    EXPECT_EQ(bytes[15], 0xff);
    for (int i = 16; i < 32; i++) EXPECT_EQ(bytes[i], 0) << i;
    // The grown block has taken over the old one, so only this pointer is freed.
    std::free(grown);
}

TEST(ReadXDocument, MeshVerticesAndFaces) {
    ContextGuard guard;
    ASSERT_EQ(read_document(HEADER + "Frame f {\n" + MESH + "}\n", &guard.ctx), XREAD_OK);
    ASSERT_EQ(guard->vertex_count, 4);
    ASSERT_EQ(guard->face_count, 3);
    const XVertex& v0 = guard->vertices[0];
    EXPECT_FLOAT_EQ(v0.x, 0.5f);
    EXPECT_FLOAT_EQ(v0.y, 1.0f);
    EXPECT_FLOAT_EQ(v0.z, -2.0f);
    EXPECT_FLOAT_EQ(guard->vertices[3].x, 3.25f);
    EXPECT_FLOAT_EQ(guard->vertices[3].y, -1.5f);
    EXPECT_EQ(guard->vertices[3].u, 0.0f);

    const XFace& quad = guard->faces[0];
    EXPECT_EQ(quad.corner_count, 4u);
    EXPECT_EQ(quad.corners[3], 3u);
    // Written as "3;3,2,1;,", so the unused fourth corner has to stay zero.
    const XFace& triangle = guard->faces[1];
    EXPECT_EQ(triangle.corner_count, 3u);
    EXPECT_EQ(triangle.corners[0], 3u);
    EXPECT_EQ(triangle.corners[2], 1u);
    EXPECT_EQ(triangle.corners[3], 0u);
    EXPECT_EQ(guard->faces[2].corner_count, 5u);
    EXPECT_EQ(guard->faces[2].corners[3], 3u);
    EXPECT_EQ(guard->flags, 0u);
    EXPECT_EQ(guard->material_count, 0);
}

TEST(ReadXDocument, CountSearchPassesOverShortAndZeroLines) {
    ContextGuard guard;
    // The count search and the list treat lines differently. The empty line, ";" and "0;" are
    // passed over until "  2; // vertices" gives 2; from then on each line fills a vertex, so an
    // empty one becomes vertex 1. The face count search then passes over "x" and "0;" and takes 1.
    const std::string text = HEADER + "Mesh {\n\n;\n0;\n  2; // vertices\n"
                                      "1;2;3;,\n"
                                      "\n"  // an empty line is a vertex at the origin
                                      "x\n0;\n1;\n3;0,1,1;;\n";
    ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
    ASSERT_EQ(guard->vertex_count, 2);
    EXPECT_FLOAT_EQ(guard->vertices[0].z, 3.0f);
    EXPECT_EQ(guard->vertices[1].x, 0.0f);
    ASSERT_EQ(guard->face_count, 1);
    EXPECT_EQ(guard->faces[0].corners[1], 1u);
}

TEST(ReadXDocument, OnlyTheFirstMeshIsRead) {
    ContextGuard guard;
    // Its counts, 1 and 1, differ from the first mesh's 4 and 3, so reading it by mistake would
    // show in both checks.
    const std::string second = "Mesh other {\n1;\n9;9;9;;\n1;\n3;0,0,0;;\n}\n";
    ASSERT_EQ(read_document(HEADER + MESH + "}\n" + second, &guard.ctx), XREAD_OK);
    EXPECT_EQ(guard->vertex_count, 4);
    EXPECT_EQ(guard->face_count, 3);
}

TEST(ReadXDocument, TextureCoordinatesAndVertexColours) {
    ContextGuard guard;
    // Texture coordinates go to vertices in line order, but a colour line starts with the index of
    // its vertex, so the first one fills vertex 3. The line for vertex 7 uses up one of the four,
    // which leaves vertex 2 without a colour.
    const std::string text = HEADER + MESH +
                             "MeshTextureCoords {\n4;\n0.25;0.75;,\n1;0;,\n0;1;,\n0.5;;\n}\n"
                             "MeshVertexColors {\n4;\n"
                             "3;0.1;0.2;0.3;0.4;,\n"
                             "0;1;0;0;1;,\n"
                             "7;1;1;1;1;,\n"  // no vertex 7: ignored
                             "1;0.5;;\n"      // colour cut short after red
                             "}\n";
    ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
    EXPECT_EQ(guard->flags, (uint32_t)(FLAG_TEXCOORDS | FLAG_VERTEX_COLORS));
    EXPECT_FLOAT_EQ(guard->vertices[0].u, 0.25f);
    EXPECT_FLOAT_EQ(guard->vertices[0].v, 0.75f);
    EXPECT_FLOAT_EQ(guard->vertices[3].u, 0.5f);
    EXPECT_EQ(guard->vertices[3].v, 0.0f);
    EXPECT_FLOAT_EQ(guard->vertices[3].r, 0.1f);
    EXPECT_FLOAT_EQ(guard->vertices[3].a, 0.4f);
    EXPECT_FLOAT_EQ(guard->vertices[0].r, 1.0f);
    EXPECT_FLOAT_EQ(guard->vertices[0].a, 1.0f);
    EXPECT_FLOAT_EQ(guard->vertices[1].r, 0.5f);
    EXPECT_EQ(guard->vertices[1].g, 0.0f);
    EXPECT_EQ(guard->vertices[2].r, 0.0f);
}

TEST(ReadXDocument, SubBlocksAreFoundAnywhereAfterTheFaces) {
    ContextGuard guard;
    // Normals with face normals after the vertex ones, then UVs in a later block.
    const std::string text = HEADER + MESH +
                             "  MeshNormals {\n  4;\n0;0;1;,\n0;0;1;,\n0;0;1;,\n0;0;1;;\n"
                             "  3;\n  4;0,1,2,3;,\n  3;3,2,1;,\n  5;0,1,2,3,0;;\n  }\n"
                             "}\n"
                             "Frame other {\n MeshTextureCoords {\n4;\n1;1;,\n1;1;,\n1;1;,\n1;1;;\n }\n}\n";
    ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
    // Normals are read through without setting a flag. The texture coordinates lie in another
    // Frame after the mesh has closed, and still apply to the one mesh that was read.
    EXPECT_EQ(guard->flags, (uint32_t)FLAG_TEXCOORDS);
    EXPECT_FLOAT_EQ(guard->vertices[2].u, 1.0f);
}

TEST(ReadXDocument, LongHeaderContinuesAsAnOrdinaryLine) {
    ContextGuard guard;
    // The header's second piece holds "Mesh {" and is scanned like any line.
    const std::string text =
        "xof 0302txt 0032" + std::string(14, ' ') + "Mesh {\n1;\n1;2;3;;\n1;\n3;0,0,0;;\n";
    // Sixteen header characters and fourteen spaces make 30, the longest piece a header read
    // returns, so the next piece starts exactly at the M. With one space fewer, the M would fall
    // into the header piece.
    ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
    EXPECT_EQ(guard->vertex_count, 1);
}

// Long lists whose lines end at every offset against the reader's blocks, so
// some line's numbers end right at a block's last byte, and a last line with
// no line feed at the end of the file: every value as the text says.
TEST(ReadXDocument, ListsReadAlikeWhereverTheirLinesEnd) {
    const int count = 6000;
    std::string body = "Mesh grid {\n" + std::to_string(count) + ";\n";
    std::vector<XVertex> want(count);
    for (int i = 0; i < count; i++) {
        char line[64];
        // For i = 1 this gives "1.007919;-1;1.5;,". The product stays within int, as 5999 * 7919
        // is about 47.5 million, and the longest line is 23 bytes with its line feed.
        std::snprintf(line, sizeof line, "%d.%06d;-%d;%d.5;%s\n", i % 97, i * 7919 % 1000000,
                      i, i % 13, i + 1 < count ? "," : ";");
        body += line;
        // strtof stops at the first semicolon, so x is converted from the very digits the reader
        // will see and can be compared exactly.
        want[i].x = std::strtof(line, nullptr);
        want[i].y = (float)-i;
        want[i].z = (float)(i % 13) + 0.5f;
    }
    body += std::to_string(count - 2) + ";\n";
    // A strip of 5998 triangles, face i using vertices i, i + 1 and i + 2. The last one, 5997,
    // 5998, 5999, ends in ";;" without a line feed.
    for (int i = 0; i + 2 < count; i++)
        body += "3;" + std::to_string(i) + "," + std::to_string(i + 1) + "," +
                std::to_string(i + 2) + (i + 3 < count ? ";,\n" : ";;");
    // Each pass puts one more empty line before the mesh, moving all that follows by one byte. The
    // 32 passes go beyond the longest line of 23 bytes, so the shifts cover a full line length.
    for (int shift = 0; shift < 32; shift++) {
        SCOPED_TRACE(shift);
        ContextGuard guard;
        ASSERT_EQ(read_document(HEADER + std::string(shift, '\n') + body, &guard.ctx), XREAD_OK);
        ASSERT_EQ(guard->vertex_count, count);
        ASSERT_EQ(guard->face_count, count - 2);
        // Mismatches are summed so that a bad shift reports one failure instead of thousands.
        int wrong = 0;
        for (int i = 0; i < count; i++) {
            const XVertex& v = guard->vertices[i];
            wrong += v.x != want[i].x || v.y != want[i].y || v.z != want[i].z;
        }
        for (int i = 0; i + 2 < count; i++) {
            const XFace& f = guard->faces[i];
            wrong += f.corner_count != 3 || f.corners[0] != (uint32_t)i ||
                     f.corners[2] != (uint32_t)i + 2;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ReadXDocument, CrlfAndLfReadAlike) {
    const std::string text = HEADER + "template Vector {\n FLOAT x;\n}\n" + MESH +
                             "MeshTextureCoords {\n4;\n0.25;0.75;,\n1;0;,\n0;1;,\n0.5;;\n}\n"
                             "MeshMaterialList {\n2;\n3;\n0;\n1;\n1;;\n"
                             "Material {\n1;0;0;1;;\n5;\n0;0;0;;\n0;0;0;;\n"
                             "TextureFilename {\n\"red.bmp\";\n}\n}\n{ blue }\n}\n";
    ContextGuard lf, crlf;
    ASSERT_EQ(read_document(text, &lf.ctx), XREAD_OK);
    ASSERT_EQ(read_document(with_crlf(text), &crlf.ctx), XREAD_OK);
    // The counts have to agree before memcmp over 4 vertices and 3 faces, the numbers in MESH,
    // means anything. Two materials are required because entries 0 and 1 are read below.
    ASSERT_EQ(lf->vertex_count, crlf->vertex_count);
    ASSERT_EQ(lf->face_count, crlf->face_count);
    ASSERT_EQ(lf->material_count, 2);
    ASSERT_EQ(crlf->material_count, 2);
    EXPECT_EQ(std::memcmp(lf->vertices, crlf->vertices, sizeof(XVertex) * 4), 0);
    EXPECT_EQ(std::memcmp(lf->faces, crlf->faces, sizeof(XFace) * 3), 0);
    EXPECT_EQ(lf->flags, crlf->flags);
    EXPECT_STREQ(crlf->list_materials[0].texture_file, "red.bmp");
    EXPECT_STREQ(lf->list_materials[0].texture_file, "red.bmp");
    EXPECT_FLOAT_EQ(crlf->list_materials[0].power, 5.0f);
    // The reference says blue, but without top-level materials the names in a list are generated,
    // so entry 1 becomes surf001.
    EXPECT_STREQ(crlf->list_materials[1].name, "surf001");
    EXPECT_EQ(crlf->faces[2].material_index, 1u);
}

}  // namespace
