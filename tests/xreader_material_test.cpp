// Top-level materials, material bodies, the material list and generated names.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/reader_fixtures.h"
#include "xreader/xreader.h"

namespace {

const std::string HEADER = "xof 0302txt 0032\n";

// Two triangles over three vertices.
const std::string MESH = "Mesh {\n3;\n0;0;0;,\n1;0;0;,\n0;1;0;;\n2;\n3;0,1,2;,\n3;2,1,0;;\n";

// The four number lines of a material without its closing brace, so a caller can add sub-blocks
// first. The colour is passed without a line feed. Its default has to agree with
// DEFAULT_BODY_COLOR, and 12.5 is the power the tests expect.
std::string body(const std::string& color = "0.8;0.1;0.2;0.5;;") {
    return color + "\n12.5;\n0.1;0.1;0.1;;\n0;0;0;;\n";
}

// inner goes between the number lines and the brace, so it has to end in its own line feed or the
// brace would join its last line.
std::string top_material(const std::string& name, const std::string& inner = "") {
    return "Material " + name + " {\n" + body() + inner + "}\n";
}

// The line is inserted as it stands: the caller supplies quotes and semicolon, or leaves some out
// to test a malformed name.
std::string texture(const std::string& line) { return "TextureFilename {\n" + line + "\n}\n"; }

// The two indices, 0 and 1, match the two triangles of MESH. The count is written whatever the
// entries hold: one reference with materials = 3 promises three and supplies one, which is how
// missing and surplus entries are tested.
std::string list(const std::string& entries, int materials = 2) {
    return "MeshMaterialList {\n" + std::to_string(materials) + ";\n2;\n0;\n1;;\n" + entries +
           "}\n";
}

TEST(TopLevelMaterial, NameColoursPowerAndTexture) {
    for (const std::string indent : {"", "   "}) {
        SCOPED_TRACE("indent '" + indent + "'");
        ContextGuard guard;
        std::string text = HEADER + indent + "Material red {\n" + body() +
                           texture("\"red.bmp\";") + indent + "}\n";
        ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
        ASSERT_EQ(guard->top_material_count, 1);
        const XMaterial* m = guard->top_materials[0];
        EXPECT_STREQ(m->name, "red");
        EXPECT_STREQ(m->texture_file, "red.bmp");
        EXPECT_FLOAT_EQ(m->face_color[0], 0.8f);
        EXPECT_FLOAT_EQ(m->face_color[3], 0.5f);
        EXPECT_FLOAT_EQ(m->power, 12.5f);
        // Generated names belong to a material list, and this file has none, so there is no pool.
        EXPECT_EQ(guard->surface_name_pool, nullptr);
    }
}

TEST(TopLevelMaterial, Statuses) {
    const struct {
        const char* name;
        std::string bytes;
        int32_t status;
        // Records counted at the end, failed ones included: a material counts even if its body
        // then fails, so an error in the first gives 1 and in the second 2. Blocks that are not
        // taken as materials give 0.
        int32_t stored;
    } cases[] = {
        {"brace glued to the name", HEADER + "Material red{\n" + body() + "}\n",
         XREAD_BAD_STRUCTURE, 1},
        {"unnamed is passed over", HEADER + "Material {\n" + body() + "}\n", XREAD_OK, 0},
        {"tab-indented is passed over", HEADER + "\tMaterial red {\n" + body() + "}\n", XREAD_OK,
         0},
        {"after the mesh is not read", HEADER + MESH + "}\n" + top_material("late"), XREAD_OK, 0},
        {"file ends in the colour lines", HEADER + "Material red {\n1;1;1;1;;\n",
         XREAD_EOF_IN_BLOCK, 1},
        {"file ends before the close", HEADER + "Material red {\n" + body(), XREAD_EOF_IN_BLOCK, 1},
        {"file ends in the texture block",
         HEADER + "Material red {\n" + body() + "TextureFilename {\n\"a.bmp\";\n",
         XREAD_EOF_IN_BLOCK, 1},
        // The second failing after the first was stored: both are released.
        {"second fails", HEADER + top_material("a", texture("\"a.bmp\";")) + "Material b {\n",
         XREAD_EOF_IN_BLOCK, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextGuard guard;
        EXPECT_EQ(read_document(c.bytes, &guard.ctx), c.status);
        EXPECT_EQ(guard->top_material_count, c.stored);
    }
}

TEST(TopLevelMaterial, ArrayGrowsByTenSlots) {
    const struct {
        int materials;
        // Slots come ten at a time and only once the array is full: the 10th material still fits
        // in 10, the 11th brings 20 and the 21st brings 30.
        int32_t capacity;
    } cases[] = {{10, 10}, {11, 20}, {20, 20}, {21, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.materials);
        std::string text = HEADER;
        for (int i = 0; i < c.materials; i++) text += top_material("m" + std::to_string(i));
        ContextGuard guard;
        ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
        // Keeps the loop below in range; going through all the names then shows that growing kept
        // the earlier entries in order.
        ASSERT_EQ(guard->top_material_count, c.materials);
        EXPECT_EQ(guard->top_material_capacity, c.capacity);
        for (int i = 0; i < c.materials; i++)
            EXPECT_EQ(guard->top_materials[i]->name, "m" + std::to_string(i));
    }
}

// Each block sits in an otherwise valid material, so the status is XREAD_OK even where no name is
// taken. A name needs two quotes with text between them, and a line that ends in a brace closes
// the block without giving its name. Backslashes doubled in the file stay doubled.
TEST(MaterialBody, TextureBlockForms) {
    const struct {
        const char* name;
        std::string inner;
        const char* texture;  // nullptr: none
    } cases[] = {
        {"plain", texture("\"a.bmp\";"), "a.bmp"},
        {"backslashes kept", texture("\"C:\\\\maps\\\\a.tga\";"), "C:\\\\maps\\\\a.tga"},
        {"empty quotes", texture("\"\";"), nullptr},
        {"one quote", texture("\"a.bmp;"), nullptr},
        {"last name wins", "TextureFilename {\n\"a.bmp\";\n\"b.bmp\";\n}\n", "b.bmp"},
        {"two blocks, last wins", texture("\"a.bmp\";") + texture("\"c.bmp\";"), "c.bmp"},
        {"other spelling is not read", "TextureFileName {\n\"a.bmp\";\n}\n", nullptr},
        {"name line ending in brace", "TextureFilename {\n\"a.bmp\"; }\n", nullptr},
        {"tab before the name", "TextureFilename {\n\t\"a.bmp\";\n}\n", "a.bmp"},
        {"indented keyword", "  TextureFilename {\n\"a.bmp\";\n}\n", "a.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextGuard guard;
        ASSERT_EQ(read_document(HEADER + top_material("m", c.inner), &guard.ctx), XREAD_OK);
        ASSERT_EQ(guard->top_material_count, 1);
        if (c.texture)
            EXPECT_STREQ(guard->top_materials[0]->texture_file, c.texture);
        else
            EXPECT_EQ(guard->top_materials[0]->texture_file, nullptr);
    }
}

TEST(MaterialBody, WhereTheBodyCloses) {
    // A one-line texture block ends the body itself; its name is not taken and
    // the material's own brace is then an ordinary top-level line.
    {
        ContextGuard guard;
        std::string text = HEADER + "Material a {\n" + body() +
                           "TextureFilename { \"a.bmp\"; }\n}\n" + top_material("b");
        ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
        // Finding b as well shows that the leftover brace did not upset the scan.
        ASSERT_EQ(guard->top_material_count, 2);
        EXPECT_EQ(guard->top_materials[0]->texture_file, nullptr);
        EXPECT_STREQ(guard->top_materials[1]->name, "b");
    }
    // A brace at the end of the emissive line, or followed by spaces, does
    // not close: the body runs on to the next line that ends with '}'.
    for (const std::string close : {"0;0;0;;}", "1;1;1;;\n}  "}) {
        ContextGuard guard;
        // close supplies the fourth number line, either with a brace stuck to it or followed by a
        // brace with trailing spaces. Had either ended the body, the texture block would fall
        // outside the material and late.bmp would not be stored.
        std::string text = HEADER + "Material a {\n1;1;1;1;;\n5;\n0;0;0;;\n" + close + "\n" +
                           texture("\"late.bmp\";") + "}\n";
        ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
        EXPECT_STREQ(guard->top_materials[0]->texture_file, "late.bmp");
    }
}

// List text in, the table the reader leaves out: names, textures, powers,
// face colours and each face's material index. An empty column is not checked.
struct ListCase {
    const char* what;
    std::string text;  // after the header
    // Its size is also the expected material_count, so this column has to be filled in. Only
    // textures, powers and colors may be left empty to skip their checks.
    std::vector<const char*> names;
    std::vector<const char*> textures;  // null for none
    std::vector<float> powers;
    std::vector<std::array<float, 4>> colors;
    std::vector<uint32_t> face_materials;
    bool pooled;                      // names generated into the pool
    // Empty is a check too: it means that no top-level material was stored.
    std::vector<const char*> tops;    // the top-level materials' names
    uint32_t flags = 0;
};

// Matches the default argument of body(); the two have to change together.
const std::array<float, 4> DEFAULT_BODY_COLOR = {0.8f, 0.1f, 0.2f, 0.5f};
// What a reference or an unfilled slot holds, since no colour is read for it.
const std::array<float, 4> NO_COLOR = {0, 0, 0, 0};

// Without top-level materials every record gets a generated name, even in place of a given one: {
// red } becomes surf000 and "Material named" surf001. One top-level material is enough to keep the
// list's own names, with {} giving an empty one. Face indices are stored as written, so a list of
// one material still leaves face 1 with index 1. A later list starts afresh, its indices 0, 0
// replacing the earlier 0, 1.
TEST(MaterialList, ListTextGivesNamesAndTextures) {
    const ListCase cases[] = {
        {"references get generated names", MESH + list("{ red }\n{blue}\n"),
         {"surf000", "surf001"}, {nullptr, nullptr}, {0, 0}, {NO_COLOR, NO_COLOR}, {0, 1}, true,
         {}},
        {"reference names stay with top-level materials",
         top_material("a") + top_material("b") + top_material("c") + MESH +
             "MeshMaterialList {\n3;\n2;\n0;\n2;;\n{ c }\n{b}\n{}\n}\n",
         // The index still selects the top-level material in file order.
         {"c", "b", ""}, {}, {}, {}, {0, 2}, false, {"a", "b", "c"}},
        {"inline materials are read",
         MESH + list("Material {\n" + body() + texture("\"one.png\";") + "}\n" +
                     "  Material named {\n" + body("0;1;0;1;;") + "  }\n"),
         {"surf000", "surf001"}, {"one.png", nullptr}, {12.5f, 12.5f},
         {DEFAULT_BODY_COLOR, {0, 1, 0, 1}}, {0, 1}, true, {}},
        // One slot: the extra reference is dropped and the extra inline block
        // is read through, so the list still closes where it should.
        {"extra entries are ignored",
         MESH + list("{ a }\n{ b }\nMaterial {\n" + body() + texture("\"x.bmp\";") + "}\n", 1) +
             "MeshTextureCoords {\n3;\n1;1;,\n1;1;,\n1;1;;\n}\n",
         {"surf000"}, {nullptr}, {0}, {NO_COLOR}, {0, 1}, true, {}, FLAG_TEXCOORDS},
        {"fewer entries leave zero records", MESH + list("{ a }\n", 3),
         {"surf000", "surf001", "surf002"}, {nullptr, nullptr, nullptr}, {0, 0, 0},
         {NO_COLOR, NO_COLOR, NO_COLOR}, {0, 1}, true, {}},
        {"a later list replaces an earlier one",
         top_material("top") + MESH +
             list("{ a }\nMaterial {\n" + body() + texture("\"t.bmp\";") + "}\n") +
             "MeshMaterialList {\n1;\n2;\n0;\n0;;\n{ z }\n}\n",
         {"z"}, {nullptr}, {0}, {NO_COLOR}, {0, 0}, false, {"top"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        ContextGuard guard;
        ASSERT_EQ(read_document(HEADER + c.text, &guard.ctx), XREAD_OK);
        // Ends the test on a mismatch, because the loop below indexes list_materials by the size
        // of names.
        ASSERT_EQ(guard->material_count, (int32_t)c.names.size());
        EXPECT_EQ(guard->surface_name_pool != nullptr, c.pooled);
        for (size_t i = 0; i < c.names.size(); i++) {
            SCOPED_TRACE(i);
            const XMaterial& m = guard->list_materials[i];
            EXPECT_STREQ(m.name, c.names[i]);
            if (!c.textures.empty()) {
                EXPECT_STREQ(m.texture_file, c.textures[i]);
            }
            if (!c.powers.empty()) {
                EXPECT_FLOAT_EQ(m.power, c.powers[i]);
            }
            for (size_t k = 0; !c.colors.empty() && k < 4; k++)
                EXPECT_FLOAT_EQ(m.face_color[k], c.colors[i][k]) << k;
        }
        ASSERT_EQ(guard->face_count, (int32_t)c.face_materials.size());
        for (size_t j = 0; j < c.face_materials.size(); j++)
            EXPECT_EQ(guard->faces[j].material_index, c.face_materials[j]) << j;
        ASSERT_EQ(guard->top_material_count, (int32_t)c.tops.size());
        for (size_t i = 0; i < c.tops.size(); i++)
            EXPECT_STREQ(guard->top_materials[i]->name, c.tops[i]);
        EXPECT_EQ(guard->flags, c.flags);
    }
}

// Unlike a vertex count, a material count of zero is not searched past: 0 and a line without a
// number are both refused. A negative count gives XREAD_NO_MEMORY instead. One index is too few
// for the two faces of MESH, so that list is refused as well.
TEST(MaterialList, Statuses) {
    const struct {
        const char* name;
        std::string entries;
        int32_t status;
    } cases[] = {
        {"count reads 0", "MeshMaterialList {\n0;\n2;\n0;\n0;;\n}\n", XREAD_BAD_STRUCTURE},
        {"count has no number", "MeshMaterialList {\n;\n2;\n0;\n0;;\n}\n", XREAD_BAD_STRUCTURE},
        {"fewer indices than faces", "MeshMaterialList {\n1;\n1;\n0;;\n{ a }\n}\n",
         XREAD_BAD_STRUCTURE},
        {"indices on one line", "MeshMaterialList {\n1;\n2;\n0,0;;\n{ a }\n}\n", XREAD_OK},
        {"negative count", "MeshMaterialList {\n-1;\n2;\n0;\n0;;\n}\n", XREAD_NO_MEMORY},
        {"file ends after the index count", "MeshMaterialList {\n1;\n2;\n", XREAD_EOF_IN_BLOCK},
        {"file ends in the indices", "MeshMaterialList {\n1;\n2;\n0;\n", XREAD_EOF_IN_BLOCK},
        {"file ends in the entries", "MeshMaterialList {\n1;\n2;\n0;\n0;;\n{ a }\n",
         XREAD_EOF_IN_BLOCK},
        {"file ends in an inline body", "MeshMaterialList {\n1;\n2;\n0;\n0;;\nMaterial {\n1;\n",
         XREAD_EOF_IN_BLOCK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextGuard guard;
        EXPECT_EQ(read_document(HEADER + MESH + c.entries, &guard.ctx), c.status);
    }
}

// The most materials a list may name: every generated name up to five digits
// fits its slot, and one more is refused.
TEST(MaterialList, CountLimitOfTheGeneratedNames) {
    const struct {
        int32_t count;
        int32_t status;
    } cases[] = {{100000, XREAD_OK}, {100001, XREAD_BAD_STRUCTURE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        ContextGuard guard;
        // No entries are supplied, so the records hold nothing but their generated names. The
        // second index, 99999, is the last valid one for a count of 100000.
        std::string text = HEADER + MESH + "MeshMaterialList {\n" + std::to_string(c.count) +
                           ";\n2;\n0;\n99999;;\n}\n";
        ASSERT_EQ(read_document(text, &guard.ctx), c.status);
        if (c.status != XREAD_OK) continue;
        ASSERT_EQ(guard->material_count, c.count);
        // Numbers are padded to three digits and widen beyond that, so a name first grows between
        // 999 and 1000. The longest, surf99999, takes nine characters and a terminating zero.
        EXPECT_STREQ(guard->list_materials[999].name, "surf999");
        EXPECT_STREQ(guard->list_materials[1000].name, "surf1000");
        EXPECT_STREQ(guard->list_materials[99999].name, "surf99999");
        EXPECT_EQ(guard->faces[1].material_index, 99999u);
    }
    // Stops the build if the limit moves, since the counts and names above are written out as
    // numbers.
    static_assert(MAX_LIST_MATERIALS == 100000, "the limit the table is written for");
}

}  // namespace
