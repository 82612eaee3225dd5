// What the reading stages make of a file and the writer writes: one merged
// mesh with its frames applied, and the materials its faces use. Passes that
// change the mesh before it is written work on this.
#ifndef TAMRELIN_TIDY_MODEL_H
#define TAMRELIN_TIDY_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tidy {

struct Material {
    std::string name;  // as the file gives it; the writer makes it safe and unique
    float face[4] = {1, 1, 1, 1};
    float power = 0;
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    std::string texture;
    // Where an unnamed material first stood in a material list: the module
    // names such materials surf000, surf001... by that position.
    size_t list_position = SIZE_MAX;
};

struct Vertex {
    float x, y, z, u, v, r, g, b, a;
};

struct Face {
    uint32_t n;  // 3 or 4
    uint32_t c[4];
    uint32_t material;  // index into Model::materials
};

// The vertices one mesh's colour set covers: first up to first + count.
struct ColorSet {
    size_t first, count;
};

struct Model {
    std::vector<Vertex> vertices;
    std::vector<Face> faces;
    std::vector<Material> materials;  // unique, in order of discovery; unused ones too
    bool any_uv = false, any_color = false;
    std::vector<ColorSet> color_sets;  // one a mesh that has colours; the others' are white
};

}  // namespace tidy

#endif
