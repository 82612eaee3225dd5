// Top-level materials, material bodies, the material list and generated names.
#include <gtest/gtest.h>

#include <string>

#include "tests/reader_fixtures.h"
#include "xreader/xreader.h"

namespace {

const std::string HEADER = "xof 0302txt 0032\n";

// Two triangles over three vertices.
const std::string MESH = "Mesh {\n3;\n0;0;0;,\n1;0;0;,\n0;1;0;;\n2;\n3;0,1,2;,\n3;2,1,0;;\n";

std::string body(const std::string& colour = "0.8;0.1;0.2;0.5;;") {
    return colour + "\n12.5;\n0.1;0.1;0.1;;\n0;0;0;;\n";
}

std::string top_material(const std::string& name, const std::string& inner = "") {
    return "Material " + name + " {\n" + body() + inner + "}\n";
}

std::string texture(const std::string& line) { return "TextureFilename {\n" + line + "\n}\n"; }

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
        EXPECT_EQ(guard->surface_name_pool, nullptr);
    }
}

TEST(TopLevelMaterial, Statuses) {
    const struct {
        const char* name;
        std::string bytes;
        int32_t status;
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
        int32_t capacity;
    } cases[] = {{10, 10}, {11, 20}, {20, 20}, {21, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.materials);
        std::string text = HEADER;
        for (int i = 0; i < c.materials; i++) text += top_material("m" + std::to_string(i));
        ContextGuard guard;
        ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
        ASSERT_EQ(guard->top_material_count, c.materials);
        EXPECT_EQ(guard->top_material_capacity, c.capacity);
        for (int i = 0; i < c.materials; i++)
            EXPECT_EQ(guard->top_materials[i]->name, "m" + std::to_string(i));
    }
}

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
        ASSERT_EQ(guard->top_material_count, 2);
        EXPECT_EQ(guard->top_materials[0]->texture_file, nullptr);
        EXPECT_STREQ(guard->top_materials[1]->name, "b");
    }
    // A brace at the end of the emissive line, or followed by spaces, does
    // not close: the body runs on to the next line that ends with '}'.
    for (const std::string close : {"0;0;0;;}", "1;1;1;;\n}  "}) {
        ContextGuard guard;
        std::string text = HEADER + "Material a {\n1;1;1;1;;\n5;\n0;0;0;;\n" + close + "\n" +
                           texture("\"late.bmp\";") + "}\n";
        ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
        EXPECT_STREQ(guard->top_materials[0]->texture_file, "late.bmp");
    }
}

TEST(MaterialList, ReferencesGetGeneratedNames) {
    ContextGuard guard;
    ASSERT_EQ(read_document(HEADER + MESH + list("{ red }\n{blue}\n"), &guard.ctx), XREAD_OK);
    ASSERT_EQ(guard->material_count, 2);
    ASSERT_NE(guard->surface_name_pool, nullptr);
    EXPECT_STREQ(guard->list_materials[0].name, "surf000");
    EXPECT_STREQ(guard->list_materials[1].name, "surf001");
    for (int i = 0; i < 2; i++) {
        const XMaterial& m = guard->list_materials[i];
        EXPECT_EQ(m.texture_file, nullptr);
        EXPECT_EQ(m.face_color[0], 0.0f);
        EXPECT_EQ(m.power, 0.0f);
    }
    EXPECT_EQ(guard->faces[0].material_index, 0u);
    EXPECT_EQ(guard->faces[1].material_index, 1u);
}

TEST(MaterialList, ReferenceNamesStayWithTopLevelMaterials) {
    ContextGuard guard;
    std::string text = HEADER + top_material("a") + top_material("b") + top_material("c") + MESH +
                       "MeshMaterialList {\n3;\n2;\n0;\n2;;\n{ c }\n{b}\n{}\n}\n";
    ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
    EXPECT_EQ(guard->surface_name_pool, nullptr);
    EXPECT_STREQ(guard->list_materials[0].name, "c");
    EXPECT_STREQ(guard->list_materials[1].name, "b");
    EXPECT_STREQ(guard->list_materials[2].name, "");
    // The index still selects the top-level material in file order.
    EXPECT_EQ(guard->faces[0].material_index, 0u);
    EXPECT_STREQ(guard->top_materials[0]->name, "a");
}

TEST(MaterialList, InlineMaterialsAreRead) {
    ContextGuard guard;
    std::string entries = "Material {\n" + body() + texture("\"one.png\";") + "}\n" +
                          "  Material named {\n" + body("0;1;0;1;;") + "  }\n";
    ASSERT_EQ(read_document(HEADER + MESH + list(entries), &guard.ctx), XREAD_OK);
    EXPECT_STREQ(guard->list_materials[0].texture_file, "one.png");
    EXPECT_FLOAT_EQ(guard->list_materials[0].power, 12.5f);
    EXPECT_FLOAT_EQ(guard->list_materials[1].face_color[1], 1.0f);
    EXPECT_STREQ(guard->list_materials[1].name, "surf001");
}

TEST(MaterialList, ExtraEntriesAreIgnored) {
    ContextGuard guard;
    // One slot: the extra reference is dropped and the extra inline block is
    // read through, so the list still closes where it should.
    std::string entries = "{ a }\n{ b }\nMaterial {\n" + body() + texture("\"x.bmp\";") + "}\n";
    std::string text = HEADER + MESH + list(entries, 1) +
                       "MeshTextureCoords {\n3;\n1;1;,\n1;1;,\n1;1;;\n}\n";
    ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
    ASSERT_EQ(guard->material_count, 1);
    EXPECT_STREQ(guard->list_materials[0].name, "surf000");
    EXPECT_EQ(guard->list_materials[0].texture_file, nullptr);
    EXPECT_EQ(guard->flags, (uint32_t)FLAG_TEXCOORDS);
}

TEST(MaterialList, FewerEntriesLeaveZeroRecords) {
    ContextGuard guard;
    ASSERT_EQ(read_document(HEADER + MESH + list("{ a }\n", 3), &guard.ctx), XREAD_OK);
    ASSERT_EQ(guard->material_count, 3);
    EXPECT_STREQ(guard->list_materials[2].name, "surf002");
    EXPECT_EQ(guard->list_materials[2].texture_file, nullptr);
}

TEST(MaterialList, LaterListReplacesEarlier) {
    ContextGuard guard;
    std::string first = list("{ a }\nMaterial {\n" + body() + texture("\"t.bmp\";") + "}\n");
    std::string second = "MeshMaterialList {\n1;\n2;\n0;\n0;;\n{ z }\n}\n";
    std::string text = HEADER + top_material("top") + MESH + first + second;
    ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
    ASSERT_EQ(guard->material_count, 1);
    EXPECT_STREQ(guard->list_materials[0].name, "z");
    EXPECT_EQ(guard->list_materials[0].texture_file, nullptr);
    EXPECT_EQ(guard->faces[1].material_index, 0u);
}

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
        {"names would not fit", "MeshMaterialList {\n100001;\n2;\n0;\n0;;\n}\n",
         XREAD_BAD_STRUCTURE},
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

TEST(MaterialList, ManyMaterialsNamedUpToFiveDigits) {
    ContextGuard guard;
    std::string text = HEADER + MESH + "MeshMaterialList {\n100000;\n2;\n0;\n99999;;\n}\n";
    ASSERT_EQ(read_document(text, &guard.ctx), XREAD_OK);
    ASSERT_EQ(guard->material_count, 100000);
    EXPECT_STREQ(guard->list_materials[999].name, "surf999");
    EXPECT_STREQ(guard->list_materials[1000].name, "surf1000");
    EXPECT_STREQ(guard->list_materials[99999].name, "surf99999");
    EXPECT_EQ(guard->faces[1].material_index, 99999u);
}

}  // namespace
