// glTF 2.0 through tinygltf. The object is left-handed with clockwise front
// faces; glTF is right-handed with counter-clockwise ones, so z is mirrored
// and the corner order kept, which turns the faces the right way round too.
// Normals come from the surfaces' smoothing angles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include <tiny_gltf.h>

#include "host/output.h"

namespace standin {

namespace {

namespace fs = std::filesystem;

// Turns an Object into the bytes of a glTF file, text or binary. encode_gltf makes a Builder for a
// single build call, which merges polygon corners into one vertex list, gathers triangles per
// surface look, makes the materials and textures, and then lays out one primitive per look that
// has triangles. Vertex data, indices and embedded images all go through view() into buffer 0.
// Accessors and textures are cached, so the vertex list must be complete before the first accessor
// is made. Materials keep the order of the looks, which lets a primitive use its look's index as
// its material index.
constexpr uint32_t TXUV = 0x54585556u, RGBA = 0x52474241u;

// Each three bytes become four digits of six bits, and a short last group is padded with '='. The
// single byte 0x4D gives the indices 19 and 16, hence "TQ==".
std::string base64(const std::string& in) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    for (size_t i = 0; i < in.size(); i += 3) {
        // The cast through uint8_t matters where char is signed: a byte of 0x80 or more would
        // otherwise sign-extend and set bits that belong to other digits.
        uint32_t n = (uint32_t)(uint8_t)in[i] << 16;
        if (i + 1 < in.size()) n |= (uint32_t)(uint8_t)in[i + 1] << 8;
        if (i + 2 < in.size()) n |= (uint8_t)in[i + 2];
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < in.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Printable ASCII paths only, percent-encoded; anything else is embedded.
bool relative_uri(const std::string& image_path, const std::string& output_path,
                  std::string* uri) {
    std::error_code ec;
    fs::path base = fs::absolute(fs::path(output_path), ec).parent_path();
    fs::path image = fs::absolute(fs::path(image_path), ec);
    if (ec) return false;
    // Works on the text of the paths alone, without resolving links. The result is empty when no
    // relative path exists, for instance between two different roots, and the caller then embeds
    // the image.
    fs::path rel = image.lexically_relative(base);
    if (rel.empty()) return false;
    std::string text = rel.generic_string();
    uri->clear();
    // On a false return uri may hold part of the path; texture() overwrites it with a data URI in
    // that case.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) return false;
        // strchr also matches the terminating zero, so this test relies on control characters
        // having been turned away above.
        if (isalnum(c) || strchr("-._~/", c)) {
            *uri += (char)c;
        } else {
            // Room for the percent sign, two hex digits and the terminator; a space becomes %20.
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02X", c);
            *uri += buf;
        }
    }
    return true;
}

// Good for one build: the model, the vertex lists and the caches only grow and are not reset. The
// object and the warnings vector are held by reference and pointer, so both must outlive the
// builder.
class Builder {
public:
    Builder(const Object& object, bool binary, const std::string& output_path,
            std::vector<std::string>* warnings)
        : object_(object), binary_(binary), output_path_(output_path), warnings_(warnings) {
        model_.asset.version = "2.0";
        model_.asset.generator = "tamrelin-host";
        model_.buffers.emplace_back();
    }

    // On failure error is set and bytes is left as it was. Image and number problems do not fail
    // the build; they add warnings and the output goes on without the affected data.
    bool build(std::string* bytes, std::string* error) {
        // Static so that the reference below stays valid for an object without layers, which ends
        // up as a node with no mesh.
        static const Layer empty_layer;
        const Layer& layer = object_.layers.empty() ? empty_layer : object_.layer();
        Looks looks = surface_looks(object_);

        // One vertex per point and normal; a point on a hard edge becomes
        // one vertex per side.
        std::vector<std::vector<Normal>> normals = corner_normals(layer, looks);
        std::map<std::array<long long, 4>, uint32_t> vertex_of;
        auto vertex = [&](uint32_t point, const Normal& n) {
            // Normals are compared in steps of a millionth, so tiny rounding differences do not
            // split a vertex: 0.7071068 and 0.7071070 both give 707107.
            std::array<long long, 4> key = {point, std::llround(n[0] * 1e6),
                                            std::llround(n[1] * 1e6), std::llround(n[2] * 1e6)};
            auto it = vertex_of.find(key);
            if (it != vertex_of.end()) return it->second;
            // vertex_point_ and vertex_normal_ grow together here, so one index addresses both
            // lists.
            uint32_t index = (uint32_t)vertex_point_.size();
            vertex_point_.push_back(point);
            // Into the right-handed frame, as the positions.
            vertex_normal_.insert(vertex_normal_.end(), {(float)n[0], (float)n[1], -(float)n[2]});
            return vertex_of[key] = index;
        };

        // Triangles per look, quads split from their first corner.
        std::vector<std::vector<uint32_t>> triangles(looks.looks.size());
        for (size_t i = 0; i < layer.polygons.size(); i++) {
            if (normals[i].empty()) continue;  // fewer than three corners, or a bad one
            const Corners& c = layer.polygons[i].points;
            std::vector<uint32_t> v;
            // Vertices are shared across polygons and looks alike, so all primitives use the same
            // vertex list and differ in their indices.
            for (size_t k = 0; k < c.size(); k++) v.push_back(vertex(c[k], normals[i][k]));
            std::vector<uint32_t>& out = triangles[looks.polygon_look[i]];
            // A quad concave at its second or fourth corner is split on the
            // other diagonal, which keeps both triangles inside it.
            size_t first = v.size() == 4 && concave_at_odd_corner(layer, c) ? 1 : 0;
            // A fan of n - 2 triangles. A quad gives (0, 1, 2) and (0, 2, 3), or with first at 1,
            // (1, 2, 3) and (1, 3, 0); the modulo wraps that last corner.
            for (size_t k = 1; k + 1 < v.size(); k++) {
                out.push_back(v[first]);
                out.push_back(v[(first + k) % v.size()]);
                out.push_back(v[(first + k + 1) % v.size()]);
            }
        }

        // Looks without triangles get a material too, otherwise the indices used for prim.material
        // would shift.
        for (const SurfaceLook& look : looks.looks) model_.materials.push_back(material(look));

        tinygltf::Mesh mesh;
        mesh.name = to_utf8(object_.name);
        for (size_t i = 0; i < looks.looks.size(); i++) {
            // Skipped because a primitive without indices would need an accessor of count 0, which
            // glTF does not allow.
            if (triangles[i].empty()) continue;
            const SurfaceLook& look = looks.looks[i];
            tinygltf::Primitive prim;
            prim.mode = TINYGLTF_MODE_TRIANGLES;
            prim.material = (int)i;
            prim.attributes["POSITION"] = positions(layer);
            prim.attributes["NORMAL"] = normal_accessor();
            // Every primitive carries the object's maps: a surface without an
            // image or a binding still has UVs and colours on its points.
            const VertexMap* uv = find_vmap(layer, TXUV, look.uv_map);
            // The map the look names wins, then the first one of that type; with neither, the
            // attribute is left out.
            if (!uv) uv = first_map(layer, TXUV);
            if (uv) prim.attributes["TEXCOORD_0"] = uvs(layer, uv);
            const VertexMap* rgba = find_vmap(layer, RGBA, look.color_map);
            if (!rgba) rgba = first_map(layer, RGBA);
            if (rgba) prim.attributes["COLOR_0"] = colors(layer, rgba);
            prim.indices = indices(triangles[i]);
            mesh.primitives.push_back(prim);
        }

        tinygltf::Node node;
        node.name = to_utf8(object_.name);
        // A glTF mesh must have at least one primitive, so an object without triangles is written
        // as a bare node.
        if (!mesh.primitives.empty()) {
            model_.meshes.push_back(mesh);
            node.mesh = 0;
        }
        model_.nodes.push_back(node);
        tinygltf::Scene scene;
        scene.nodes.push_back(0);
        model_.scenes.push_back(scene);
        model_.defaultScene = 0;
        // glTF does not allow a buffer of zero length, so the one made in the constructor goes if
        // nothing was put in it.
        if (model_.buffers[0].data.empty()) model_.buffers.clear();

        tinygltf::TinyGLTF writer;
        // texture() has already given each image a URI or a buffer view, so the library needs no
        // writer to store image data.
        writer.SetImageWriter(nullptr, nullptr);
        std::ostringstream stream;
        try {
            if (!writer.WriteGltfSceneToStream(&model_, stream, true, binary_)) {
                *error = "the glTF library could not serialise the object";
                return false;
            }
        } catch (const std::exception& e) {
            *error = std::string("the glTF library failed: ") + e.what();
            return false;
        }
        *bytes = stream.str();
        return true;
    }

private:
    // Whether the triangles (0, 1, 2) and (0, 2, 3) of a quad face opposite ways.
    static bool concave_at_odd_corner(const Layer& layer, const Corners& c) {
        auto at = [&](size_t k) {
            const Point& p = layer.points[c[k]];
            return std::array<double, 3>{p.x, p.y, p.z};
        };
        auto normal = [&](size_t a, size_t b, size_t d) {
            std::array<double, 3> p = at(a), q = at(b), r = at(d);
            double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
            double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
            return std::array<double, 3>{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                         u[0] * w[1] - u[1] * w[0]};
        };
        std::array<double, 3> n1 = normal(0, 1, 2), n2 = normal(0, 2, 3);
        // Opposite normals have a negative dot product. For corners (0,0), (2,1), (4,0), (2,3) in
        // a plane the cross products are -4 and 12, so the quad is split from its second corner. A
        // triangle without area gives 0 and keeps the usual split.
        return n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2] < 0;
    }

    // The pointer leads into the layer itself and serves as a cache key in uvs() and colors().
    static const VertexMap* first_map(const Layer& layer, uint32_t type) {
        for (const VertexMap& m : layer.vmaps)
            if (m.type == type) return &m;
        return nullptr;
    }

    // Appends the data to buffer 0 and returns the index of its new view. Padding comes first
    // because floats and 32-bit indices must start at a multiple of four: after 10 bytes of image
    // data the next view starts at 12. A target of 0 leaves the target unset, as images need.
    int view(const void* data, size_t size, int target) {
        std::vector<unsigned char>& buf = model_.buffers[0].data;
        while (buf.size() % 4) buf.push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = buf.size();
        v.byteLength = size;
        v.target = target;
        const unsigned char* p = (const unsigned char*)data;
        buf.insert(buf.end(), p, p + size);
        model_.bufferViews.push_back(v);
        return (int)model_.bufferViews.size() - 1;
    }

    // Takes its values by copy, since it replaces the non-finite ones before storing them. The
    // warning gives one total per accessor.
    int float_accessor(std::vector<float> values, int components, int type, bool bounds) {
        // glTF has no place for NaN or infinity.
        size_t replaced = 0;
        for (float& v : values)
            if (!std::isfinite(v)) {
                v = 0;
                replaced++;
            }
        if (replaced)
            warnings_->push_back(std::to_string(replaced) +
                                 " values that are not finite numbers are written as 0");
        tinygltf::Accessor a;
        a.bufferView = view(values.data(), values.size() * sizeof(float),
                            TINYGLTF_TARGET_ARRAY_BUFFER);
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.count = values.size() / (size_t)components;
        a.type = type;
        // glTF requires minimum and maximum for positions. They are taken from the floats as
        // stored, after replacement, so they match the buffer exactly; the first element seeds
        // both.
        if (bounds && a.count > 0) {
            a.minValues.assign((size_t)components, 0);
            a.maxValues.assign((size_t)components, 0);
            for (size_t i = 0; i < a.count; i++)
                for (int k = 0; k < components; k++) {
                    double v = values[i * components + k];
                    if (i == 0 || v < a.minValues[k]) a.minValues[k] = v;
                    if (i == 0 || v > a.maxValues[k]) a.maxValues[k] = v;
                }
        }
        model_.accessors.push_back(a);
        return (int)model_.accessors.size() - 1;
    }

    // Per-point values laid out per vertex.
    std::vector<float> per_vertex(const std::vector<float>& per_point, size_t dim) const {
        std::vector<float> out;
        out.reserve(vertex_point_.size() * dim);
        // With dim 2, a vertex on point 3 copies floats 6 and 7. per_point must therefore hold dim
        // values for each point of the layer.
        for (uint32_t p : vertex_point_)
            out.insert(out.end(), per_point.begin() + p * dim, per_point.begin() + (p + 1) * dim);
        return out;
    }

    int positions(const Layer& layer) {
        // Made on the first call and then shared by the other primitives, so no vertex may be
        // added after that.
        if (position_accessor_ >= 0) return position_accessor_;
        std::vector<float> v;
        v.reserve(vertex_point_.size() * 3);
        for (uint32_t p : vertex_point_) {
            v.push_back((float)layer.points[p].x);
            v.push_back((float)layer.points[p].y);
            v.push_back(-(float)layer.points[p].z);
        }
        return position_accessor_ = float_accessor(v, 3, TINYGLTF_TYPE_VEC3, true);
    }

    int normal_accessor() {
        if (normal_accessor_ < 0)
            normal_accessor_ = float_accessor(vertex_normal_, 3, TINYGLTF_TYPE_VEC3, false);
        return normal_accessor_;
    }

    int uvs(const Layer& layer, const VertexMap* map) {
        // Looks that use the same map share one accessor.
        auto it = uv_accessors_.find(map);
        if (it != uv_accessors_.end()) return it->second;
        std::vector<float> v = per_vertex(values_per_point(map, layer.points.size(), 2, {0, 0}), 2);
        // The object's V runs up the image, glTF's down.
        for (size_t i = 1; i < v.size(); i += 2) v[i] = 1.0f - v[i];
        return uv_accessors_[map] = float_accessor(v, 2, TINYGLTF_TYPE_VEC2, false);
    }

    int colors(const Layer& layer, const VertexMap* map) {
        auto it = color_accessors_.find(map);
        if (it != color_accessors_.end()) return it->second;
        std::vector<float> v =
            per_vertex(values_per_point(map, layer.points.size(), 4, {1, 1, 1, 1}), 4);
        // With the arguments in this order a NaN compares false and becomes 0, and infinity
        // becomes 1, so colours reach float_accessor already finite.
        for (float& c : v) c = std::min(1.0f, std::max(0.0f, c));
        return color_accessors_[map] = float_accessor(v, 4, TINYGLTF_TYPE_VEC4, false);
    }

    // Not cached, as each primitive has its own triangles. The indices count into the shared
    // vertex list.
    int indices(const std::vector<uint32_t>& tri) {
        tinygltf::Accessor a;
        a.bufferView = view(tri.data(), tri.size() * sizeof(uint32_t),
                            TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        a.count = tri.size();
        a.type = TINYGLTF_TYPE_SCALAR;
        model_.accessors.push_back(a);
        return (int)model_.accessors.size() - 1;
    }

    // Clamps to 0 to 1; a NaN comes out as 0.
    static double unit(double v) { return std::min(1.0, std::max(0.0, v)); }

    tinygltf::Material material(const SurfaceLook& look) {
        tinygltf::Material m;
        m.name = to_utf8(look.name);
        double alpha = unit(1.0 - look.transparency);
        m.pbrMetallicRoughness.baseColorFactor = {unit(look.color[0]), unit(look.color[1]),
                                                  unit(look.color[2]), alpha};
        // Must be set, because glTF takes a missing metallic factor as 1, fully metal.
        m.pbrMetallicRoughness.metallicFactor = 0.0;
        m.pbrMetallicRoughness.roughnessFactor = unit(1.0 - look.glossiness);
        // In glTF's default opaque mode alpha is ignored, so a transparency of 0.25, alpha 0.75,
        // would not show without this.
        if (alpha < 1.0) m.alphaMode = "BLEND";
        if (look.image >= 0) {
            int t = texture(look.image);
            if (t >= 0) m.pbrMetallicRoughness.baseColorTexture.index = t;
        }
        return m;
    }

    // The texture for an image of the object, made once; -1 when the image
    // cannot be carried.
    int texture(int32_t image) {
        auto it = textures_.find(image);
        // Failures are cached as -1 too, so an image used by several looks is read, and warned
        // about, once.
        if (it != textures_.end()) return it->second;
        int result = -1;
        const std::string& path = object_.images[(size_t)image].path;
        std::string bytes, mime;
        if (!read_whole_file(path, &bytes)) {
            warnings_->push_back("image " + path + " cannot be read; its material has no texture");
        } else {
            tinygltf::Image img;
            img.name = to_utf8(fs::path(path).filename().string());
            bool direct = is_png_or_jpeg(bytes, &mime);
            if (!direct) {
                // glTF carries PNG and JPEG only.
                Pixels pixels;
                if (decode_image(bytes, &pixels)) {
                    // From here bytes no longer match the file on disk, so direct stays false and
                    // the text form embeds them instead of linking to the path.
                    bytes = encode_png(pixels);
                    mime = "image/png";
                } else {
                    bytes.clear();
                    warnings_->push_back("image " + path +
                                         " is in a format glTF cannot carry; its material has "
                                         "no texture");
                }
            }
            std::string uri;
            // Nothing to carry: no image or texture is added and the result stays -1.
            if (bytes.empty()) {
            } else if (binary_) {
                img.bufferView = view(bytes.data(), bytes.size(), 0);
                // An image in a buffer view has no file name or data URI to tell its type, so glTF
                // requires the MIME type here.
                img.mimeType = mime;
            } else if (direct && relative_uri(path, output_path_, &uri)) {
                img.uri = uri;
            } else {
                img.uri = "data:" + mime + ";base64," + base64(bytes);
            }
            if (!bytes.empty()) {
                model_.images.push_back(img);
                // One sampler, at index 0, serves every texture.
                if (model_.samplers.empty()) {
                    tinygltf::Sampler s;
                    s.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
                    s.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
                    s.wrapS = s.wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
                    model_.samplers.push_back(s);
                }
                tinygltf::Texture t;
                t.source = (int)model_.images.size() - 1;
                t.sampler = 0;
                model_.textures.push_back(t);
                result = (int)model_.textures.size() - 1;
            }
        }
        textures_[image] = result;
        return result;
    }

    const Object& object_;
    bool binary_;
    std::string output_path_;
    std::vector<std::string>* warnings_;
    tinygltf::Model model_;
    std::vector<uint32_t> vertex_point_;  // the point of each vertex
    std::vector<float> vertex_normal_;    // three per vertex
    int position_accessor_ = -1, normal_accessor_ = -1;
    // Keyed by the address of the map, which holds as long as the object's layers are not changed
    // during the build.
    std::map<const VertexMap*, int> uv_accessors_, color_accessors_;
    std::map<int32_t, int> textures_;
};

}  // namespace

// Writes no file itself: output_path only serves to express image paths relative to the place
// where the caller will put the bytes.
bool encode_gltf(const Object& object, bool binary, const std::string& output_path,
                 std::string* bytes, std::string* error, std::vector<std::string>* warnings) {
    return Builder(object, binary, output_path, warnings).build(bytes, error);
}

}  // namespace standin
