// The tidy passes that repair what exporters get wrong: texture names of the
// exporter's machine, and materials all left at alpha 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tidy/tidy.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// A quad over two triangles, one material each, with these alphas and
// texture names ("" for none).
std::string two_materials(const std::string& tex0, const std::string& tex1, float alpha0 = 1,
                          float alpha1 = 1) {
    auto material = [](const char* name, float alpha, const std::string& tex) {
        std::string m = std::string(" Material ") + name + " {\n  0.5;0.5;0.5;" +
                        std::to_string(alpha) + ";;\n  0.0;\n  0.0;0.0;0.0;;\n  0.0;0.0;0.0;;\n";
        if (!tex.empty()) m += "  TextureFilename {\n   \"" + tex + "\";\n  }\n";
        return m + " }\n";
    };
    return "xof 0302txt 0032\n"
           "Mesh quad {\n 4;\n 0;0;0;,\n 1;0;0;,\n 1;1;0;,\n 0;1;0;;\n"
           " 2;\n 3;0,1,2;,\n 3;0,2,3;;\n"
           " MeshMaterialList {\n  2;\n  2;\n  0,\n  1;;\n" +
           material("first", alpha0, tex0) + material("second", alpha1, tex1) + " }\n}\n";
}

// The texture names of a tidied file, in order.
std::vector<std::string> texture_names(const std::string& text) {
    std::vector<std::string> names;
    const std::string key = "TextureFilename {\n  \"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t begin = at + key.size();
        names.push_back(text.substr(begin, text.find('"', begin) - begin));
    }
    return names;
}

struct Tidied {
    bool ok = false;
    std::string text, error;
    TidyReport report;
};

Tidied tidy_in(const TempDir& dir, const std::string& x, const TidyOptions& options = {}) {
    Tidied t;
    std::string in = dir.write("in.x", x);
    fs::path out = dir.path() / "out" / "in.x";
    fs::create_directories(out.parent_path());
    t.ok = tidy_file(in, out, &t.report, &t.error, options);
    if (t.ok) t.text = testing_support::read_file(out.string());
    return t;
}

TEST(TidyTextureNames, RepairedWhereTheLastPartLiesBesideOrInTheImagesFolder) {
    struct Case {
        const char* name;
        std::string texture, want;
        bool renamed;
        bool code_page_932 = false;
    } cases[] = {
        {"exporter's drive path", "C:\\code\\data\\bottom.tga", "Bottom.TGA", true},
        {"exporter's forward slashes", "/home/me/maps/bottom.tga", "Bottom.TGA", true},
        {"only in the images folder", "D:\\art\\wall.png", "wall.png", true},
        {"resolves as written", "Bottom.TGA", "Bottom.TGA", false},
        {"resolves in another letter case", "bottom.tga", "bottom.tga", false},
        {"resolves below the X file", "maps\\stone.bmp", "maps\\stone.bmp", false},
        {"matches nothing", "C:\\code\\gone.tga", "C:\\code\\gone.tga", false},
        // Judged by the module's own rule: the trail byte is no '|'.
        {"double-byte name under 932", "D:\\art\\\x83\x7C.png", "\x83\x7C.png", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Paths there are wide: these bytes name no file.
        if (c.code_page_932) continue;
#endif
        TempDir dir, images;
        dir.write("Bottom.TGA", "t");
        fs::create_directories(dir.path() / "maps");
        dir.write("maps/stone.bmp", "s");
        images.write("wall.png", "w");
        std::optional<testing_support::CodePage932> code_page;
        if (c.code_page_932) {
            code_page.emplace();
            images.write("\x83\x7C.png", "p");
        }
        TidyOptions options;
        options.images_dir = images.path();
        Tidied t = tidy_in(dir, two_materials(c.texture, ""), options);
        ASSERT_TRUE(t.ok) << t.error;
        // The X text escapes nothing: a backslash is written as it was read.
        const std::string &texture = c.texture, &want = c.want;
        ASSERT_EQ(texture_names(t.text), std::vector<std::string>{want});
        if (c.renamed) {
            ASSERT_EQ(t.report.textures_renamed.size(), 1u);
            EXPECT_EQ(t.report.textures_renamed[0], texture + " as " + want);
            EXPECT_NE(tidy_summary(t.report).find("texture names rewritten: " + texture + " as " + want),
                      std::string::npos);
        } else {
            EXPECT_TRUE(t.report.textures_renamed.empty());
        }
    }
}

// The folders are listed once for all the materials: each still finds its own.
TEST(TidyTextureNames, MaterialsOfOneFileEachRepairedFromTheSameFolders) {
    TempDir dir, images;
    dir.write("Bottom.TGA", "t");
    dir.write("top.tga", "t");
    images.write("wall.png", "w");
    TidyOptions options;
    options.images_dir = images.path();
    Tidied t = tidy_in(dir, two_materials("C:\\code\\BOTTOM.tga", "D:\\art\\Wall.PNG"), options);
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(texture_names(t.text), (std::vector<std::string>{"Bottom.TGA", "wall.png"}));
    t = tidy_in(dir, two_materials("TOP.TGA", "C:\\code\\Top.tga"), options);
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(texture_names(t.text), (std::vector<std::string>{"TOP.TGA", "top.tga"}));
}

TEST(TidyTextureNames, BytesAloneHaveNoFolderAndStayAsTheyAre) {
    std::string out, error;
    TidyReport report;
    ASSERT_TRUE(tidy_x(two_materials("C:\\code\\bottom.tga", ""), &out, &report, &error)) << error;
    EXPECT_EQ(texture_names(out), std::vector<std::string>{"C:\\code\\bottom.tga"});
    EXPECT_TRUE(report.textures_renamed.empty());
}

TEST(TidyAlpha, AllMaterialsAtZeroAreMadeOpaque) {
    struct Case {
        const char* name;
        float alpha0, alpha1;
        const char* want0;
        const char* want1;
        bool told;
    } cases[] = {
        {"every material at 0", 0, 0, "0.5;0.5;0.5;1;;", "0.5;0.5;0.5;1;;", true},
        {"only one at 0", 0, 0.5f, "0.5;0.5;0.5;0;;", "0.5;0.5;0.5;0.5;;", false},
        {"none at 0", 1, 0.25f, "0.5;0.5;0.5;1;;", "0.5;0.5;0.5;0.25;;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Tidied t = tidy_in(dir, two_materials("", "", c.alpha0, c.alpha1));
        ASSERT_TRUE(t.ok) << t.error;
        size_t first = t.text.find(c.want0);
        ASSERT_NE(first, std::string::npos) << t.text;
        EXPECT_NE(t.text.find(c.want1, first + 1), std::string::npos) << t.text;
        bool told = tidy_summary(t.report).find("alpha 0") != std::string::npos;
        EXPECT_EQ(told, c.told) << tidy_summary(t.report);
    }
}

std::string fixture(const char* name) {
    return testing_support::read_file(std::string(TAMRELIN_TEST_SOURCE "/tests/fixtures/exporters/") + name);
}

// A mesh of one triangle whose vertex colours are all (r, g, b, a).
std::string coloured_triangle(const char* name, const char* rgba) {
    std::string colour = std::string(rgba) + ";;";
    return std::string("Mesh ") + name + " {\n 3;\n 0;0;0;,\n 1;0;0;,\n 0;1;0;;\n 1;\n 3;0,1,2;;\n" +
           " MeshVertexColors {\n  3;\n  0;" + colour + ",\n  1;" + colour + ",\n  2;" + colour + ";\n }\n}\n";
}

TEST(TidyColours, AllZeroColoursAndValuesOutOfRange) {
    const std::string header = "xof 0302txt 0032\n";
    struct Case {
        const char* name;
        std::string x;
        std::vector<std::string> in_text, not_in_text;
        const char* said;  // in the summary; "" for nothing said
    } cases[] = {
        {"every vertex (0, 0, 0, 0)", fixture("zero-vertex-colours.x"), {}, {"MeshVertexColors"},
         "the vertex colours were (0, 0, 0, 0) on every vertex (invisible): written as none"},
        {"one mesh of two (0, 0, 0, 0)", header + coloured_triangle("a", "0;0;0;0") +
                                             coloured_triangle("b", "0.5;0.25;1;1"),
         {"MeshVertexColors", "1;1;1;1;;", "0.5;0.25;1;1;;"}, {"0;0;0;0;;"},
         "1 meshes' vertex colours were (0, 0, 0, 0) on every vertex (invisible): written white"},
        {"black but opaque stays", header + coloured_triangle("a", "0;0;0;1"), {"0;0;0;1;;"}, {}, ""},
        {"clear but coloured stays", header + coloured_triangle("a", "1;0;0;0"), {"1;0;0;0;;"}, {}, ""},
        // Alpha -0.7436 becomes 0, the only material's: the alpha repair then makes it opaque.
        {"values out of range", fixture("out-of-range-material.x"),
         {"1;0;0.5;1;;\n 8;\n 1;0;0;;\n 0;0;0;;"}, {"1.25", "-0.1", "-0.7436", "1.5", "-2"},
         "colours or alpha outside [0, 1] taken into it"},
        {"values in range stay", two_materials("", "", 0.25f, 1), {"0.5;0.5;0.5;0.25;;"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, error;
        TidyReport report;
        ASSERT_TRUE(tidy_x(c.x, &out, &report, &error)) << error;
        for (const std::string& t : c.in_text) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
        for (const std::string& t : c.not_in_text) EXPECT_EQ(out.find(t), std::string::npos) << t << "\n" << out;
        std::string summary = tidy_summary(report);
        if (c.said[0])
            EXPECT_NE(summary.find(c.said), std::string::npos) << summary;
        else
            EXPECT_EQ(summary.find("(0, 0, 0, 0)"), std::string::npos) << summary;
    }
}

}  // namespace
