// A glTF file as the writers make one: its buffer views and accessors, its
// materials and embedded images, and the .gltf or .glb bytes, which a .glb
// writes from where its pieces were made. The object's writer and the
// scene's both fill one.
#ifndef TAMRELIN_HOST_WRITERS_GLTF_DOCUMENT_H
#define TAMRELIN_HOST_WRITERS_GLTF_DOCUMENT_H

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "host/writers/prepare.h"
#include "host/writers/writers.h"

namespace standin {

using Floats = std::vector<float, Unfilled<float>>;
using Indices = std::vector<uint32_t, Unfilled<uint32_t>>;

class GltfDocument {
public:
    // A .glb when `binary`; a .gltf's image paths are relative to `output_path`.
    GltfDocument(bool binary, const std::string& output_path, std::vector<std::string>* warnings,
                 const char* generator);

    tinygltf::Model& model() { return model_; }
    bool binary() const { return binary_; }
    std::vector<std::string>& warnings() { return *warnings_; }

    // A view of the spans' bytes, one after another; a .glb's bytes stay
    // where they are (the caller keeps them) until the file is written.
    struct Span {
        const void* data;
        size_t size;
    };
    int view(const std::vector<Span>& spans, int target);
    // Values not finite become 0 (with a warning); kept until written.
    int float_accessor(Floats values, int components, int type, bool bounds,
                       int target = TINYGLTF_TARGET_ARRAY_BUFFER);
    // Triangles' vertex numbers, the runs one after another, kept until written.
    int index_accessor(std::vector<Indices> runs);
    // An accessor over bytes laid out as the glTF types say, kept until written.
    int bytes_accessor(std::string bytes, int component_type, size_t count, int type, int target);
    // The look as a glTF material, with `image_path` (the look's image) as
    // its texture where the image can be carried.
    tinygltf::Material material(const SurfaceLook& look, const std::string& image_path);

    // The model as the file's text (a .gltf whole, a .glb's JSON chunk).
    bool finish(std::string* error);
    // The file, in order, to `put`.
    bool emit(const PutBytes& put) const;

private:
    static double unit(double v);
    int texture(int32_t image, const std::string& path);
    bool glb_json(std::string* error);
    uint64_t glb_length() const;

    bool binary_;
    std::string output_path_;
    std::vector<std::string>* warnings_;
    tinygltf::Model model_;
    std::map<int32_t, int> textures_;
    // A .glb's binary chunk: where each piece goes, and what keeps it.
    struct Piece {
        size_t offset;
        const void* data;
        size_t size;
    };
    std::vector<Piece> pieces_;
    size_t bin_size_ = 0;
    std::deque<Floats> kept_floats_;
    std::deque<std::vector<Indices>> kept_indices_;
    std::deque<std::string> kept_images_, kept_bytes_;
    std::string text_;  // a .gltf whole; a .glb's JSON chunk
};

}  // namespace standin

#endif
