// A whole X file as a plain scene: the frame tree, each mesh under its frame
// with the file's own normals, UV sets, colours and skin, and the animation
// sets. Values are as the file gives them, left-handed with row vectors (a
// point is transformed as p * M); a writer converts them once.
#ifndef TAMRELIN_SCENE_H
#define TAMRELIN_SCENE_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tidy/meshes.h"
#include "tidy/model.h"
#include "tidy/tidy.h"

namespace scene {

// Sixteen numbers in the file's order: rows, translation in [12..14].
using tidy::Matrix;
using tidy::identity;
using tidy::multiply;

constexpr uint32_t NONE = UINT32_MAX;

struct Node {
    std::string name;  // the file's, or one made up for an unnamed frame clear of the others
    bool named = true; // the file gave the name
    uint32_t parent = NONE;
    std::vector<uint32_t> children;
    Matrix local = identity();
    std::vector<uint32_t> meshes;  // indices into Scene::meshes
};

struct Bone {
    std::string frame;     // as SkinWeights names it
    uint32_t node = NONE;  // the frame's node
    std::vector<uint32_t> vertices;
    std::vector<float> weights;
    Matrix offset = identity();  // mesh space to the bone's space at rest
};

struct Mesh {
    std::string name;
    uint32_t node = NONE;  // the node that places it
    std::vector<std::array<float, 3>> positions;
    // Faces: corners[face_start[f] .. face_start[f + 1]) index positions;
    // faces of fewer than three corners are left out.
    std::vector<uint32_t> corners, face_start{0}, face_material;
    // The file's normals, and each corner's index into them; both empty
    // when the file has none.
    std::vector<std::array<float, 3>> normals;
    std::vector<uint32_t> corner_normal;
    std::vector<std::vector<std::array<float, 2>>> uv_sets;  // each a value a vertex
    std::vector<std::array<float, 4>> colors;                // RGBA a vertex, or none
    std::vector<tidy::Material> materials;                   // what face_material indexes
    std::vector<std::string> texture_files;  // each material's texture as found; "" for none
    std::vector<Bone> bones;

    size_t face_count() const { return face_start.size() - 1; }
};

// Keys of one frame. Rotation as the file writes it (w, x, y, z).
struct Key3 {
    double time;
    std::array<double, 3> v;
};
struct Key4 {
    double time;
    std::array<double, 4> v;
};
struct KeyMatrix {
    double time;
    Matrix m;
};
struct Channel {
    std::string target;
    uint32_t node = NONE;
    std::vector<Key4> rotation;
    std::vector<Key3> scale, position;
    std::vector<KeyMatrix> matrix;
};

struct Animation {
    std::string name;
    std::vector<Channel> channels;
    bool closed = true;         // AnimationOptions openclosed 0
    bool spline = false;        // positionquality 0
    bool has_options = false;
};

struct Scene {
    std::vector<Node> nodes;  // parents before their children
    std::vector<uint32_t> roots;
    std::vector<Mesh> meshes;
    std::vector<Animation> animations;
    double ticks_per_second = 0;  // 0 where the file gives none
    std::string input_form;
    std::vector<std::string> warnings;
    std::vector<std::string> textures_renamed;

    // What a key's time means when the file does not say.
    static constexpr double DEFAULT_TICKS_PER_SECOND = 4800;
    double seconds_per_tick() const {
        return 1.0 / (ticks_per_second > 0 ? ticks_per_second : DEFAULT_TICKS_PER_SECOND);
    }
};

// Reads a file of any form into *out; texture names are repaired against its
// folder and options.images_dir as the tidy tool repairs them. False with
// *error naming the place on failure.
bool read_scene(const std::filesystem::path& path, Scene* out, std::string* error,
                const TidyOptions& options = {});
// The same for bytes in memory; texture names stay as written.
bool read_scene_bytes(std::string_view bytes, Scene* out, std::string* error);

}  // namespace scene

#endif
