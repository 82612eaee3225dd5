// The surface builder against the stand-in host: the calls of each material in
// order, the values they carry, and the table of materials they come from.
#include <gtest/gtest.h>

#include <cstring>

#include "builder/builder.h"
#include "platform/platform.h"
#include "tests/builder_fixtures.h"
#include "tests/test_support.h"

namespace {

using standin::Script;
using Answer = standin::Script::TextureAnswer;

const std::vector<std::string> four_lookups = {
    "lookup(data, \"Surf_SetSurf\")",
    "lookup(data, \"Surf_SetInt\")",
    "lookup(data, \"Surf_SetColor\")",
    "lookup(data, \"Surf_SetFloat\")",
};

// The rows every material gets, up to and including get_texture.
std::vector<std::string> material_rows(const std::string& object, bool with_set_int) {
    std::vector<std::string> rows = {
        "Surface.create(\"" + object + "\", \"wood\")",
        "execute(data, 2, 2, {\"wood\", \"" + object + "\"}, 1, null)",
    };
    if (with_set_int) rows.push_back("execute(data, 3, 2, {\"BaseColor\", int:2}, 1, null)");
    rows.push_back("execute(data, 4, 4, {\"BaseColor\", float:1, float:0.5, float:0.25}, 1, null)");
    rows.push_back("execute(data, 5, 2, {\"Transparency\", float:0.75}, 1, null)");
    rows.push_back("execute(data, 5, 2, {\"Glossiness\", float:0.5}, 1, null)");
    rows.push_back("execute(data, 5, 2, {\"SmoothingAngle\", float:1.5625932793105233}, 1, null)");
    rows.push_back("Surface.get_texture(surface#0, \"BaseColor\")");
    return rows;
}

TEST(BuildSurfaces, PerMaterialCallSequence) {
    testing_support::TempDir beside;
    std::string image_path = beside.write("wood.bmp", bmp_bytes(4, 2));
    struct Case {
        const char* what;
        const char* texture_file;
        bool file_on_disk;
        Answer answer;
        std::vector<std::string> texture_rows;  // after get_texture
    } cases[] = {
        {"no texture file, host gives no texture", nullptr, false, Answer::WhenChannelSet, {}},
        {"no texture file, host gives a texture anyway", nullptr, false, Answer::Always,
         {"Texture.add_layer(texture#0, 0)", "Texture.set_param(layer#0, 4, 5)"}},
        {"texture file found beside the X file", "wood.bmp", true, Answer::WhenChannelSet,
         {"Texture.add_layer(texture#0, 0)", "Texture.set_param(layer#0, 4, 5)",
          "ImageList.load(" + standin::quote(image_path.c_str()) + ")",
          "Texture.set_param(layer#0, 9, image#0)"}},
        {"texture file nowhere", "gone.bmp", false, Answer::WhenChannelSet,
         {"Texture.add_layer(texture#0, 0)", "Texture.set_param(layer#0, 4, 5)",
          "DirInfo(\"Images\")"}},
        {"texture file, host gives no texture", "wood.bmp", true, Answer::Never, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.texture_answer = c.answer;
        script.no_images_dir = true;
        BuildRig rig(script);
        rig.start();
        rig.in_directory(beside.path().u8string() + PLATFORM_SEPARATOR);
        rig.list_materials({{"wood", c.texture_file, 1.0f, 0.5f, 0.25f, 0.25f, 64.0f}});
        ASSERT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);

        std::vector<std::string> expected = four_lookups;
        for (const std::string& row : material_rows(rig.object_name, c.texture_file != nullptr))
            expected.push_back(row);
        for (const std::string& row : c.texture_rows) expected.push_back(row);
        EXPECT_EQ(rig.host.trace, expected);
        ASSERT_NE(rig.ctx.surface_ids, nullptr);
        EXPECT_EQ(rig.ctx.surface_ids[0], standin::make_handle(standin::HandleKind::Surface, 0));
    }
}

TEST(BuildSurfaces, ValuesReachTheSurfaceComputedInSinglePrecision) {
    BuildRig rig;
    rig.start();
    rig.list_materials({
        {"a", nullptr, 1.0f, 0.5f, 0.25f, 0.25f, 64.0f},
        {"b", nullptr, 0.2f, 0.0f, 0.0f, 1.0f, 256.0f},
        // 1 - 0.1 in single precision is not 1 - 0.1 in double.
        {"c", nullptr, 0.0f, 0.0f, 0.0f, 0.1f, 10.0f},
        {"d", nullptr, 0.0f, 0.0f, 0.0f, 1.5f, -128.0f},  // no clamping
    });
    ASSERT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);
    struct Expect {
        const char* name;
        std::vector<double> color;
        double transparency, glossiness;
    } expect[] = {
        {"a", {1.0, 0.5, 0.25}, 0.75, 0.5},
        {"b", {(double)0.2f, 0.0, 0.0}, 0.0, 2.0},
        {"c", {0, 0, 0}, (double)(1.0f - 0.1f), (double)(10.0f * 0.0078125f)},
        {"d", {0, 0, 0}, -0.5, -1.0},
    };
    ASSERT_EQ(rig.object().surfaces.size(), 4u);
    for (const Expect& e : expect) {
        SCOPED_TRACE(e.name);
        const standin::Surface* s = rig.object().find_surface(e.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->floats.at("BaseColor"), e.color);
        EXPECT_EQ(s->floats.at("Transparency"), std::vector<double>{e.transparency});
        EXPECT_EQ(s->floats.at("Glossiness"), std::vector<double>{e.glossiness});
        double angle = s->floats.at("SmoothingAngle").at(0);
        uint64_t bits = 0;
        std::memcpy(&bits, &angle, sizeof bits);
        EXPECT_EQ(bits, 0x3FF90061CF7968D2ull);
        EXPECT_TRUE(s->ints.empty());
    }
    EXPECT_NE((double)(1.0f - 0.1f), 1.0 - (double)0.1f) << "the case must tell the precisions apart";
}

TEST(BuildSurfaces, NoMaterialsStillLooksUpTheFourCommands) {
    BuildRig rig;
    rig.start();
    EXPECT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);
    EXPECT_EQ(rig.host.trace, four_lookups);
    EXPECT_TRUE(rig.object().surfaces.empty());
}

// Surface i carries the name of the i-th top-level material, whatever the list
// says; a material count above the top-level materials names empty slots,
// which get no surface instead of a read through a null record.
TEST(BuildSurfaces, TopLevelMaterialsNameTheSurfaces) {
    BuildRig rig;
    rig.start();
    rig.top_materials({{"Red", nullptr, 1, 0, 0, 1, 0}, {"Blue", nullptr, 0, 0, 1, 1, 0}});
    rig.list_materials({{"Blue", nullptr, 0, 0, 0, 1, 0},
                        {"Red", nullptr, 0, 0, 0, 1, 0},
                        {"Green", nullptr, 0, 0, 0, 1, 0}});
    ASSERT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);
    std::vector<std::string> creates = calls(rig.host, "Surface.create(");
    EXPECT_EQ(creates, (std::vector<std::string>{"Surface.create(\"Unnamed1\", \"Red\")",
                                                 "Surface.create(\"Unnamed1\", \"Blue\")"}));
    EXPECT_EQ(rig.object().find_surface("Red")->floats.at("BaseColor"), (std::vector<double>{1, 0, 0}));
    EXPECT_NE(rig.ctx.surface_ids[1], nullptr);
    EXPECT_EQ(rig.ctx.surface_ids[2], nullptr);
}

TEST(BuildSurfaces, ListMaterialsKeepTheirOrder) {
    BuildRig rig;
    rig.start();
    rig.list_materials({{"surf000", nullptr, 0, 0, 0, 1, 0}, {"surf001", nullptr, 0, 0, 0, 1, 0}});
    ASSERT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);
    ASSERT_EQ(rig.object().surfaces.size(), 2u);
    EXPECT_EQ(rig.object().surfaces[0].name, "surf000");
    EXPECT_EQ(rig.object().surfaces[1].name, "surf001");
    EXPECT_EQ(rig.ctx.surface_ids[1], standin::make_handle(standin::HandleKind::Surface, 1));
}

// No host result changes the flow: without a surface every row still follows.
TEST(BuildSurfaces, HostWithoutSurfacesGetsEveryCallAnyway) {
    Script script;
    script.no_surface = true;
    BuildRig rig(script);
    rig.start();
    rig.list_materials({{"wood", "wood.bmp", 1.0f, 0.5f, 0.25f, 0.25f, 64.0f}});
    ASSERT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);
    std::vector<std::string> expected = four_lookups;
    for (std::string row : material_rows(rig.object_name, true)) {
        if (row.rfind("Surface.get_texture", 0) == 0) row = "Surface.get_texture(null, \"BaseColor\")";
        expected.push_back(row);
    }
    EXPECT_EQ(rig.host.trace, expected);
    EXPECT_EQ(rig.ctx.surface_ids[0], nullptr);
}

// Without a layer from the host the texture rows still follow, on none.
TEST(BuildSurfaces, HostWithoutLayersGetsTheTextureRowsAnyway) {
    testing_support::TempDir beside;
    std::string image_path = beside.write("wood.bmp", bmp_bytes(2, 2));
    Script script;
    script.no_layer = true;
    BuildRig rig(script);
    rig.start();
    rig.in_directory(beside.path().u8string() + PLATFORM_SEPARATOR);
    rig.list_materials({{"wood", "wood.bmp", 1, 1, 1, 1, 0}});
    ASSERT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);
    std::vector<std::string> tail(rig.host.trace.end() - 4, rig.host.trace.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Texture.add_layer(texture#0, 0)",
                                              "Texture.set_param(null, 4, 5)",
                                              "ImageList.load(" + standin::quote(image_path.c_str()) + ")",
                                              "Texture.set_param(null, 9, image#0)"}));
}

// The layer is there before the image is looked for, so a texture that is not
// found leaves a layer with its projection and no image.
TEST(BuildSurfaces, UnresolvedTextureLeavesALayerWithoutImage) {
    Script script;
    script.no_images_dir = true;
    BuildRig rig(script);
    rig.start();
    rig.in_directory("");
    rig.list_materials({{"wood", "not-there-anywhere.bmp", 1, 1, 1, 1, 0}});
    ASSERT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);
    const standin::Surface* s = rig.object().find_surface("wood");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->textures.size(), 1u);
    ASSERT_EQ(s->textures[0].layers.size(), 1u);
    const standin::TextureLayer& layer = s->textures[0].layers[0];
    EXPECT_EQ(layer.int_params.at(4), 5);
    EXPECT_FALSE(layer.image_param_set);
    EXPECT_EQ(layer.image, -1);
}

}  // namespace
