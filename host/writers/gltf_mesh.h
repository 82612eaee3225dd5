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

// The looks' materials, one a look in their order, so that look i is
// material i; images are the object's.
void add_materials(GltfDocument& doc, const Object& object, const Looks& looks);

// Layer l of the object as a glTF mesh named `name` through the stage
// below, its looks those of `looks` for the whole object, their materials
// those add_materials made: what the mesh's node needs of it.
struct LayerMesh {
    int mesh = -1;                   // -1 for a layer with no triangles
    std::vector<std::string> joints;  // the weight maps' names, in the joints' order
    bool unweighted = false;          // a point none weighs, which takes the joint after them
};
// With `spent`, the layer's polygons, which a caller that needs them no
// more lets go once the vertices are numbered: the accessors are made from
// the vertices and the points.
LayerMesh add_layer_mesh(GltfDocument& doc, const Object& object, const Looks& looks, size_t l,
                         const std::string& name, std::vector<Polygon>* spent = nullptr);

class GltfMesh {
public:
    // Numbers the vertices on the pool. `looks` are the layer's own (its
    // polygons' looks from 0). Normals are the layer's map of corner
    // normals (NORM) where it has one, else from the looks' smoothing angles.
    GltfMesh(GltfDocument& doc, const Layer& layer, const Looks& looks);

    size_t vertex_count() const { return vertex_point_.size(); }
    size_t triangle_count() const;  // over every look

    // What a primitive of `look` carries, each accessor made once: the
    // positions and normals; the look's UV map (else the first) as
    // TEXCOORD_0, the layer's other UV maps after it; the look's colour map
    // (else the first) as COLOR_0; the weight maps (WGHT) as joints in
    // their order, four to a set of JOINTS_n and WEIGHTS_n, the heaviest
    // eight kept and normalised, a point that none weighs wholly on the
    // joint after them.
    std::map<std::string, int> attributes(const SurfaceLook& look);
    // The weight maps, in the joints' order, and whether a point has none.
    const std::vector<const VertexMap*>& weight_maps() const { return weight_maps_; }
    bool any_point_unweighted() const { return any_unweighted_; }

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
    int positions();
    int normals();
    int uvs(const VertexMap* map);
    int colors(const VertexMap* map);
    void skin(std::map<std::string, int>* attributes);
    int indices(size_t look);

    GltfDocument& doc_;
    const Layer& layer_;
    const Looks& looks_;
    Indices vertex_point_;  // the point of each vertex
    Floats vertex_normal_;  // three per vertex, as written
    std::vector<size_t> look_indices_;  // each look's triangles, three indices each
    int position_accessor_ = -1, normal_accessor_ = -1;
    std::map<const VertexMap*, int> uv_accessors_, color_accessors_;
    std::vector<const VertexMap*> weight_maps_;
    // Each point's (weight, joint), the heaviest first, until the skin's
    // accessors are made.
    std::vector<std::vector<std::pair<float, uint32_t>>> influences_;
    size_t skin_sets_ = 1;
    bool any_unweighted_ = false;
    std::vector<std::pair<std::string, int>> skin_accessors_;
    // Each part's triangles for each look, in the whole's vertex numbers.
    std::vector<std::vector<Indices, OwnLines<Indices>>> part_triangles_;
};

}  // namespace standin

#endif
