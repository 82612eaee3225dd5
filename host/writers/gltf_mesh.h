// One layer as a glTF mesh, for the object's file and a scene's alike: a
// vertex a point and normal, numbered in the order the polygons first name
// them; triangles per look, a quad concave at its second or fourth corner
// split on the other diagonal; the accessors of positions, normals, maps and
// skin weights, mirrored in z.
#ifndef TAMRELIN_HOST_WRITERS_GLTF_MESH_H
#define TAMRELIN_HOST_WRITERS_GLTF_MESH_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/writers/gltf_document.h"
#include "host/writers/prepare.h"

namespace standin {

// Normals a file gave, one a corner: corner k of polygon i has
// normals[corner_normal[first_corner[i] + k]].
struct GivenNormals {
    const std::vector<std::array<float, 3>>& normals;
    const std::vector<uint32_t>& corner_normal;
    const std::vector<uint32_t>& first_corner;
};

// A point's bones, the heaviest first: (weight, joint).
using Influences = std::vector<std::pair<float, uint32_t>>;

class GltfMesh {
public:
    // Numbers the vertices on the pool. Normals are `given`'s, or from the
    // looks' smoothing angles without.
    GltfMesh(GltfDocument& doc, const Layer& layer, const Looks& looks,
             const GivenNormals* given = nullptr);

    size_t vertex_count() const { return vertex_point_.size(); }
    size_t triangle_count() const;  // over every look

    // Each made once; `v_up` for a map whose V runs up the image.
    int positions();
    int normals();
    int uvs(const VertexMap* map, bool v_up);
    int colors(const VertexMap* map);
    // JOINTS_n and WEIGHTS_n, four a set, from each point's influences
    // (normalised here); a point with none goes wholly to `alone`.
    void skin(const std::vector<Influences>& of_point, size_t sets, uint16_t alone,
              std::map<std::string, int>* attributes);

    // A primitive for each look with triangles: `attributes(look)`, then
    // `material(look)`, then its indices are made, in that order. The
    // document keeps what it needs of the mesh: this may go before it is written.
    tinygltf::Mesh mesh(const std::string& name,
                        const std::function<std::map<std::string, int>(size_t)>& attributes,
                        const std::function<int(size_t)>& material);

private:
    template <typename F>
    Floats per_vertex(const VertexMap* map, size_t dim, const std::array<float, 4>& fallback,
                      F change) const;
    int indices(size_t look);

    GltfDocument& doc_;
    const Layer& layer_;
    const Looks& looks_;
    Indices vertex_point_;  // the point of each vertex
    Floats vertex_normal_;  // three per vertex, as written
    std::vector<size_t> look_indices_;  // each look's triangles, three indices each
    int position_accessor_ = -1, normal_accessor_ = -1;
    std::map<std::pair<const VertexMap*, bool>, int> uv_accessors_;
    std::map<const VertexMap*, int> color_accessors_;
    // Each part's triangles for each look, in the whole's vertex numbers.
    std::vector<std::vector<Indices>> part_triangles_;
};

}  // namespace standin

#endif
