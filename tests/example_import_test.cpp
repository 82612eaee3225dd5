// The project's own example file, imported by the module under test: what a
// user of a fresh install tries first, so the release check runs it against
// the module of each archive.
#include <gtest/gtest.h>

#include <string>

#include "plugin/abi/host_abi.h"
#include "tests/test_support.h"

namespace {

TEST(ExampleImport, CubeMakesItsTexturedColouredObject) {
    standin::Host host;
    host.script.record_trace = false;
    ASSERT_EQ(testing_support::run_import(host, std::string(TAMRELIN_TEST_SOURCE) + "/examples/cube.x"), 0);
    ASSERT_EQ(host.objects_made_by_last_run, 1);
    const standin::Object& object = *host.current_object();
    const standin::Layer& layer = object.layer();
    EXPECT_EQ(layer.points.size(), 24u);
    ASSERT_EQ(layer.polygons.size(), 6u);
    for (const standin::Polygon& polygon : layer.polygons) EXPECT_EQ(polygon.points.size(), 4u);

    bool uv = false, colours = false;
    for (const standin::VertexMap& map : layer.vmaps) {
        uv = uv || (map.type == ID_TXUV && map.values.size() == 24 * 2);
        colours = colours || (map.type == ID_RGBA && map.values.size() == 24 * 4);
    }
    EXPECT_TRUE(uv);
    EXPECT_TRUE(colours);

    // The sides' checker texture lies beside the X file and is loaded.
    ASSERT_EQ(object.surfaces.size(), 2u);
    const standin::Surface& sides = object.surfaces[0];
    ASSERT_FALSE(sides.textures.empty());
    const standin::TextureLayer& texture = sides.textures[0].layers.at(0);
    ASSERT_GE(texture.image, 0);
    const standin::Image& image = object.images.at((size_t)texture.image);
    EXPECT_NE(image.path.find("checker.bmp"), std::string::npos) << image.path;
    EXPECT_GT(image.width, 0);
    EXPECT_TRUE(object.surfaces[1].textures.empty());
}

}  // namespace
