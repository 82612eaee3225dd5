// The object a command builds, as the stand-in host keeps it.
#ifndef TAMRELIN_HOST_OBJECT_MODEL_H
#define TAMRELIN_HOST_OBJECT_MODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace standin {

struct Point {
    double x = 0, y = 0, z = 0;
};

struct Polygon {
    std::string surface;           // "Default" when the module gave no surface name
    bool default_surface = false;  // the module passed a null surface name
    std::vector<uint32_t> points;  // indices into Layer::points
    std::vector<std::pair<uint32_t, std::string>> tags;  // tag type, text ("" for none)
};

struct VertexMap {
    uint32_t type = 0;  // 'TXUV', 'RGBA', ...
    std::string name;
    int32_t dimension = 0;
    // One value per point that has one: point index, then `dimension` floats.
    std::vector<uint32_t> point_of_value;
    std::vector<float> values;
};

struct Layer {
    int32_t number = 1;
    std::vector<Point> points;
    std::vector<Polygon> polygons;
    std::vector<VertexMap> vmaps;
};

struct TextureLayer {
    int32_t kind = 0;
    // Parameters as the module set them: integers by tag, the image and vmap by index.
    std::map<int32_t, int32_t> int_params;
    int32_t image = -1;              // index into Object::images, -1 for none
    bool image_param_set = false;    // parameter 9 seen, even with a null image
    std::string uv_map;              // name of the vertex map bound by parameter 10
    bool vmap_param_set = false;
};

struct Texture {
    std::string channel;
    std::vector<TextureLayer> layers;
};

struct Surface {
    std::string object;
    std::string name;
    // Values set through the Surf_Set* commands while this surface was current,
    // by parameter name ("BaseColor", "Transparency", ...), in the order sent.
    std::map<std::string, std::vector<double>> floats;
    std::map<std::string, int32_t> ints;
    std::vector<Texture> textures;  // one per channel asked for with get_texture
    std::string color_vmap;
    uint32_t color_vmap_type = 0;
};

struct Image {
    std::string path;
    int32_t width = 0, height = 0;
};

struct Object {
    std::string name;
    std::vector<Layer> layers;
    std::vector<Surface> surfaces;
    std::vector<Image> images;

    Layer& layer() { return layers.front(); }
    const Layer& layer() const { return layers.front(); }
    const Surface* find_surface(const std::string& name) const;
};

}  // namespace standin

#endif
