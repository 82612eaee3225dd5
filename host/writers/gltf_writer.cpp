// The object as glTF 2.0: one node with the mesh of its layer, as a scene's
// writer makes a mesh of each layer.
#include "host/writers/gltf_document.h"
#include "host/writers/gltf_mesh.h"
#include "host/writers/prepare.h"
#include "host/writers/writers.h"

namespace standin {

namespace {

class Builder {
public:
    Builder(const Object& object, bool binary, const std::string& output_path,
            std::vector<std::string>* warnings)
        : object_(object), doc_(binary, output_path, warnings, "tamrelin-host"), model_(doc_.model()) {}

    // The model and, for a .glb, its binary pieces; then the file's text
    // (a .gltf whole, a .glb's JSON chunk). Nothing is written yet.
    bool build(std::string* error) {
        looks_ = surface_looks(object_);
        for (std::string& w : alpha_warnings(object_, looks_)) doc_.warnings().push_back(std::move(w));
        add_materials(doc_, object_, looks_);
        tinygltf::Node node;
        node.name = to_utf8(object_.name);
        node.mesh = add_layer_mesh(doc_, object_, looks_, 0, object_.name).mesh;
        model_.nodes.push_back(node);
        tinygltf::Scene scene;
        scene.nodes.push_back(0);
        model_.scenes.push_back(scene);
        model_.defaultScene = 0;
        return doc_.finish(error);
    }

    bool emit(const PutBytes& put) const { return doc_.emit(put); }

private:
    const Object& object_;
    GltfDocument doc_;
    tinygltf::Model& model_;
    Looks looks_;
};

}  // namespace

bool encode_gltf(const Object& object, bool binary, const std::string& output_path,
                 std::string* bytes, std::string* error, std::vector<std::string>* warnings) {
    Builder builder(object, binary, output_path, warnings);
    if (!builder.build(error)) return false;
    return pieces_to_string([&](const PutBytes& put) { return builder.emit(put); }, bytes);
}

bool write_gltf(const Object& object, bool binary, const std::string& path, std::string* error,
                std::vector<std::string>* warnings) {
    Builder builder(object, binary, path, warnings);
    if (!builder.build(error)) return false;
    return pieces_to_file(path, [&](const PutBytes& put) { return builder.emit(put); }, error);
}

}  // namespace standin
