// Files the stand-in host writes from the object a command built: LWO2, glTF
// (.gltf, .glb) and a PNG preview, and the JSON summary.
#ifndef TAMRELIN_HOST_WRITERS_H
#define TAMRELIN_HOST_WRITERS_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/services/object_model.h"

namespace scene {
struct Scene;
}

namespace standin {

class Host;

enum class OutputFormat { None, Lwo, Gltf, Glb, Png };

// By extension, either case; None for anything else.
OutputFormat output_format_of(const std::string& path);
const char* output_extension(OutputFormat format);  // ".lwo", ...

// A file made in pieces: `emit` hands each to `put` in order and stops at the
// first it refuses. The pieces as one string, or written to `path` as
// tool_files::replace_file does.
using PutBytes = std::function<bool(const void*, size_t)>;
using EmitPieces = std::function<bool(const PutBytes& put)>;
bool pieces_to_string(const EmitPieces& emit, std::string* bytes);
bool pieces_to_file(const std::string& path, const EmitPieces& emit, std::string* error);

// The object as an LWO2 file image; clip names relative to `output_path`'s
// folder where they can be. Fails when the polygons use more surfaces than a
// polygon tag can number.
bool encode_lwo(const Object& object, const std::string& output_path, std::string* bytes,
                std::string* error);
// The same bytes written to `path` as tool_files::replace_file does, the
// large chunks going out from where they were made.
bool write_lwo(const Object& object, const std::string& path, std::string* error);

// The object as glTF 2.0. `binary` gives a .glb with its images inside; a
// .gltf refers to PNG and JPEG images by a path relative to `output_path`
// and carries other images as PNG data. Images that cannot be read are left
// out, each with a line in `warnings`.
bool encode_gltf(const Object& object, bool binary, const std::string& output_path,
                 std::string* bytes, std::string* error, std::vector<std::string>* warnings);
// The same bytes written to `path` as tool_files::replace_file does, a .glb's
// buffer going out from where its pieces were made.
bool write_gltf(const Object& object, bool binary, const std::string& path, std::string* error,
                std::vector<std::string>* warnings);

// A whole scene as glTF 2.0: its frames as nodes, each mesh its own with a
// primitive a material, the file's normals, every UV set, skins and
// animations, mirrored in z as the object is. Otherwise as encode_gltf and
// write_gltf.
bool encode_scene_gltf(const scene::Scene& s, bool binary, const std::string& output_path,
                       std::string* bytes, std::string* error, std::vector<std::string>* warnings);
bool write_scene_gltf(const scene::Scene& s, bool binary, const std::string& path, std::string* error,
                      std::vector<std::string>* warnings);
// The same, spending the scene as scene_object does with `spend`.
bool write_scene_gltf(scene::Scene&& s, bool binary, const std::string& path, std::string* error,
                      std::vector<std::string>* warnings);

// A whole scene as an object for the writers above: layer i is mesh i,
// numbered i, named after its frame (a frame's second mesh and on after it,
// "_mesh2" ...), its parent the layer of the frame's first mesh or else of
// the nearest frame above with a mesh, its pivot the frame's origin in the
// scene, its polygons tagged as parts with the frame's name (a face of more
// corners than an LWO2 polygon's 1023 as a fan of triangles). Each mesh's
// UV sets ("Texture", "Texture1" ... with V up), colours ("VertexColor"),
// each bone's weights as a WGHT map named after its frame, the file's own
// normals as a NORM map of corners (polygon by polygon, a value a corner);
// a surface a material, as the module makes them, shared by meshes where
// name and values agree and renamed name_2 ... where they do not. With
// `at_rest`, points and normals are placed as the frames place them at rest;
// otherwise they stay in their mesh's own frame. With `spend` (s itself),
// each mesh's points, faces, maps, normals and weights go once its layer
// holds them, so a big mesh is not held twice: s keeps its frames, mesh
// names, materials, bones' frames and offsets, and animations.
Object scene_object(const scene::Scene& s, bool at_rest, std::vector<std::string>* warnings,
                    scene::Scene* spend = nullptr);
// The scene's object at rest as LWO2, as encode_lwo and write_lwo write an
// object: a layer a mesh.
bool encode_scene_lwo(const scene::Scene& s, const std::string& output_path, std::string* bytes,
                      std::string* error, std::vector<std::string>* warnings);
bool write_scene_lwo(const scene::Scene& s, const std::string& path, std::string* error,
                     std::vector<std::string>* warnings);
bool write_scene_lwo(scene::Scene&& s, const std::string& path, std::string* error,
                     std::vector<std::string>* warnings);

struct PreviewOptions {
    int width = 640, height = 480;
};
// A lit, depth-tested picture of the object from a three-quarter view,
// as PNG file bytes.
bool encode_preview(const Object& object, const PreviewOptions& options, std::string* bytes,
                    std::string* error, std::vector<std::string>* warnings);

// Encodes for the format of `path` and writes it. Every failure is in `error`.
bool write_object(const Object& object, const std::string& path, OutputFormat format,
                  const PreviewOptions& preview, std::string* error,
                  std::vector<std::string>* warnings);

}  // namespace standin

#endif
