// Reads written files back with assimp and describes them, and the host's
// object, in one comparable form: per material, its values and the corners
// of its faces with position, UV and colour.
#ifndef TAMRELIN_TEST_OUTPUT_READBACK_H
#define TAMRELIN_TEST_OUTPUT_READBACK_H

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/services/object_model.h"

struct aiMesh;

namespace testing_support {

// Rounded so that float round trips compare equal.
using CornerKey = std::array<long, 9>;  // x, y, z, u, v, r, g, b, a

struct MaterialView {
    std::array<double, 3> color{};
    double opacity = 1;
    std::string texture;   // as the file names it; "" for none
    std::string embedded;  // the image file's bytes when the texture is inside
    size_t faces = 0, corners = 0;
    std::set<CornerKey> distinct_corners;
};
using ObjectView = std::map<std::string, MaterialView>;  // by material name

// The host's object as a file of it should read: z mirrored into the
// right-handed frame both readers use. For glTF: polygons split into
// triangles, colours clamped to 0..1. Every face carries the object's UVs
// and colours, whatever its surface.
ObjectView expected_view(const standin::Object& object, bool gltf);

#ifdef TAMRELIN_HAVE_ASSIMP
// Empty with `error` set when assimp cannot read the file.
ObjectView assimp_view(const std::string& path, std::string* error);
// Each face's (b - a) x (c - a), along its front and twice its area; none
// at all when a face is not a triangle.
std::vector<std::array<double, 3>> triangle_normals(const aiMesh& mesh);
#endif

}  // namespace testing_support

#endif
