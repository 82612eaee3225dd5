// A small object built by hand for the writer tests: a box of six quads on two
// surfaces (one textured, one transparent) and a triangle on the default
// surface, with a UV map and a colour map on every point.
#ifndef TAMRELIN_TEST_OUTPUT_FIXTURE_H
#define TAMRELIN_TEST_OUTPUT_FIXTURE_H

#include <string>

#include "host/services/object_model.h"

namespace testing_support {

constexpr uint32_t TXUV_ID = 0x54585556u, RGBA_ID = 0x52474241u;

// `image_path` is the box texture; empty leaves the textured surface without
// an image.
standin::Object sample_object(const std::string& image_path);

// A 4x2 picture, top row red then blue, bottom row green, as PNG or as a
// 24-bit BMP.
std::string sample_png();
std::string sample_bmp();

// The value of `map` at point `p`, or null.
const float* vmap_value(const standin::VertexMap& map, uint32_t p);

}  // namespace testing_support

#endif
