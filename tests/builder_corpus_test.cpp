// Every real X file of the corpus that the module's reader reads whole,
// imported through the stand-in host and compared with the file itself, as a
// small parser of this test reads it: points, polygon corners, UVs, colours
// and surfaces.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/report/diagnose.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// Both defaults carry meaning: the texture stays empty when the material has no TextureFilename
// block, and the comparison then expects a surface without textures.
struct FileMaterial {
    float color[4] = {0, 0, 0, 0};
    std::string texture;
};

// What the parser gathers from one Mesh. The lists need not agree in length: material_of_face may
// be shorter than faces, and colors holds only the vertices the file names.
struct FileMesh {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<std::vector<long>> faces;
    std::vector<float> uvs;        // u, v per vertex, empty when none
    std::map<long, std::vector<float>> colors;  // by vertex index
    std::vector<long> material_of_face;
    std::vector<FileMaterial> materials;
};

// Comments dropped; tokens split at white space, ';' and ','; braces and
// quoted texts are tokens of their own.
std::vector<std::string> tokens_of(const std::string& text) {
    std::vector<std::string> out;
    std::string token;
    // Ends the token being gathered. An empty one is not pushed, so a run of separators adds
    // nothing: "1.0;0.0;;," gives just "1.0" and "0.0".
    auto flush = [&] {
        if (!token.empty()) out.push_back(token);
        token.clear();
    };
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') i++;
            flush();
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') i++;
            flush();
        } else if (c == '"') {
            flush();
            // The token keeps its quotes, so a quoted text can't be taken for a brace or a block
            // name, and separators inside it stay. Without a closing quote it runs to the end of
            // the text, where substr clamps the length.
            size_t end = text.find('"', i + 1);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(i, end - i + 1));
            i = end;
        } else if (c == '{' || c == '}') {
            flush();
            out.push_back(std::string(1, c));
        } else if (std::isspace((unsigned char)c) || c == ';' || c == ',') {
            flush();
        } else {
            token += c;
        }
    }
    // The text may end without a separator, which would otherwise lose its last token.
    flush();
    return out;
}

// A cursor over the tokens. Only integer() and real() clear ok, when they are asked for a number
// past the last token; nothing sets it again. A token that is no number is still consumed and
// reads as 0, as strtol and strtof give it.
struct Parser {
    std::vector<std::string> t;
    size_t i = 0;
    bool ok = true;

    long integer() {
        // The comma expression clears ok and returns 0, so callers can go on reading and look at
        // ok once at the end.
        if (i >= t.size()) return ok = false, 0;
        return std::strtol(t[i++].c_str(), nullptr, 10);
    }
    float real() {
        if (i >= t.size()) return ok = false, 0.0f;
        return std::strtof(t[i++].c_str(), nullptr);
    }
    bool at(const char* s) const { return i < t.size() && t[i] == s; }
    // Past the block whose '{' is the next brace.
    void skip_block() {
        while (i < t.size() && t[i] != "{") i++;
        // For "Name a { B { } }" the depth goes 1, 2, 1, 0, and the cursor stops after the brace
        // that brought it back to 0. The name tokens before the first brace are passed over.
        int depth = 0;
        for (; i < t.size(); i++) {
            if (t[i] == "{") depth++;
            if (t[i] == "}" && --depth == 0) {
                i++;
                return;
            }
        }
    }
    void open() {
        while (i < t.size() && t[i] != "{") i++;
        // With no brace left this puts the cursor one past the token count, so readers compare i
        // with t.size() by order, not by equality.
        i++;
    }

    // Expects the cursor on the word Material and leaves it after the block's closing brace, which
    // lets mesh() call it repeatedly within the material list.
    FileMaterial material() {
        FileMaterial m;
        open();
        for (float& c : m.color) c = real();
        real();  // power
        // The specular and emissive colours, three numbers each, are read only to bring the cursor
        // to the nested blocks.
        for (int k = 0; k < 6; k++) real();
        while (i < t.size() && t[i] != "}") {
            if (t[i] == "TextureFilename") {
                open();
                // Cuts the quotes off: "wood.bmp" is 10 characters with them, and the 8 from index
                // 1 are the name.
                if (i < t.size() && t[i].size() >= 2 && t[i][0] == '"') m.texture = t[i].substr(1, t[i].size() - 2);
                while (i < t.size() && t[i] != "}") i++;
                // Steps over the closing brace of TextureFilename; left there, it would end the
                // loop as if it closed the material.
                i++;
            } else if (t[i] == "{") {
                skip_block();
            } else {
                i++;
            }
        }
        i++;
        return m;
    }

    // Appends to an empty FileMesh from the first Mesh that is data, since "template Mesh" only
    // declares the type. False when there is none or when the numbers ran out. The tokens
    // themselves stay unchanged, so the test can count the Meshes afterwards.
    bool mesh(FileMesh* mesh) {
        while (i < t.size() && !(t[i] == "Mesh" && (i == 0 || t[i - 1] != "template"))) i++;
        if (i >= t.size()) return false;
        open();
        long nv = integer();
        for (long v = 0; v < nv * 3; v++) mesh->positions.push_back(real());
        long nf = integer();
        for (long f = 0; f < nf; f++) {
            long n = integer();
            std::vector<long> corners;
            for (long k = 0; k < n; k++) corners.push_back(integer());
            mesh->faces.push_back(corners);
        }
        while (ok && i < t.size() && t[i] != "}") {
            if (at("MeshTextureCoords")) {
                open();
                long n = integer();
                for (long k = 0; k < n * 2; k++) mesh->uvs.push_back(real());
                i++;  // '}'
                // A coordinate list that doesn't have one entry per vertex is dropped whole, and
                // the test then expects the import to make no UV map.
                if (n != nv) mesh->uvs.clear();
            } else if (at("MeshVertexColors")) {
                open();
                long n = integer();
                for (long k = 0; k < n; k++) {
                    long index = integer();
                    std::vector<float> c;
                    for (int j = 0; j < 4; j++) c.push_back(real());
                    // Indices outside the mesh are ignored, and a vertex listed twice keeps its
                    // last colour.
                    if (index >= 0 && index < nv) mesh->colors[index] = c;
                }
                i++;
            } else if (at("MeshMaterialList")) {
                open();
                long nm = integer();
                long ni = integer();
                for (long k = 0; k < ni; k++) mesh->material_of_face.push_back(integer());
                // Only materials written out here are gathered. A reference in braces is skipped
                // and adds none.
                while (i < t.size() && t[i] != "}") {
                    if (at("Material"))
                        mesh->materials.push_back(material());
                    else if (at("{"))
                        skip_block();
                    else
                        i++;
                }
                i++;
                // Blocks beyond the declared count are dropped: a count of 1 followed by two
                // Material blocks leaves one.
                if ((long)mesh->materials.size() > nm) mesh->materials.resize((size_t)nm);
            } else if (at("{")) {
                skip_block();
            } else if (i + 1 < t.size() && std::isalpha((unsigned char)t[i][0]) &&
                       (t[i + 1] == "{" || (i + 2 < t.size() && t[i + 2] == "{"))) {
                // Any other block, with or without an instance name, as in "MeshNormals {" or
                // "MeshNormals n {". It must go as a whole, or its closing brace would end the
                // loop as the Mesh's own.
                skip_block();
            } else {
                i++;
            }
        }
        return ok;
    }
};

// The first map of the type, whatever its name; null when the layer has none. The pointer goes
// into the layer's own vector.
const standin::VertexMap* map_of(const standin::Layer& layer, uint32_t type) {
    for (const standin::VertexMap& m : layer.vmaps)
        if (m.type == type) return &m;
    return nullptr;
}

// Judges by the extension alone, without opening the file. DDS counts only in builds that have
// squish.
bool decodable_name(const std::string& name) {
    std::string ext = fs::u8path(name).extension().u8string();
    for (char& c : ext) c = (char)std::tolower((unsigned char)c);
#ifdef TAMRELIN_HAVE_SQUISH
    if (ext == ".dds") return true;
#endif
    return ext == ".bmp" || ext == ".png" || ext == ".jpg" || ext == ".tga";
}

std::string lower(std::string text) {
    // The cast matters: tolower is undefined for negative values, which bytes of UTF-8 names are
    // where char is signed.
    for (char& c : text) c = (char)std::tolower((unsigned char)c);
    return text;
}

// A name in the textures folder, in any letter case, as Windows finds it.
bool present_any_case(const fs::path& folder, const std::string& name) {
    // With the error code a missing folder gives an empty iteration, and so false, instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
        if (lower(e.path().filename().u8string()) == lower(name)) return true;
    return false;
}

TEST(BuilderCorpus, ImportedObjectMatchesTheFile) {
    const std::vector<std::string> files = testing_support::corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAMRELIN_TEST_CORPUS;
    int compared = 0;
    for (const std::string& path : files) {
        const std::string name = fs::u8path(path).filename().u8string();
        standin::ReaderCheck check = standin::check_with_reader(path);
        // Only what the reader reads whole and where it reached the Mesh.
        if (check.status != 0 || check.vertex_count == 0 || check.top_material_count != 0) continue;
        SCOPED_TRACE(name);
        FileMesh mesh;
        Parser parser;
        parser.t = tokens_of(testing_support::read_file(path));
        ASSERT_TRUE(parser.mesh(&mesh));
        // The reader takes the sub-blocks that follow the first Mesh wherever
        // they stand, so with more Meshes only its points and faces are its own.
        size_t meshes = 0;
        for (size_t k = 0; k < parser.t.size(); k++)
            if (parser.t[k] == "Mesh" && (k == 0 || parser.t[k - 1] != "template")) meshes++;
        const bool sub_blocks_its_own = meshes == 1;

        standin::Host host;
        host.script.record_trace = false;
        // Each X file has its own folder of textures, named by its stem: a.x looks in textures/a.
        fs::path textures = fs::u8path(testing_support::corpus_dir()) / "textures" / fs::u8path(path).stem();
        host.script.images_dir = textures.u8string();
        ASSERT_EQ(testing_support::run_import(host, path), 0);
        ASSERT_EQ(host.objects_made_by_last_run, 1);
        const standin::Object& object = *host.current_object();
        const standin::Layer& layer = object.layer();
        compared++;

        // Points.
        ASSERT_EQ(layer.points.size() * 3, mesh.positions.size());
        for (size_t v = 0; v < layer.points.size(); v++) {
            // Points are narrowed to float before the exact comparison, because the parser reads
            // the file's numbers as floats.
            EXPECT_EQ((float)layer.points[v].x, mesh.positions[v * 3]) << "vertex " << v;
            EXPECT_EQ((float)layer.points[v].y, mesh.positions[v * 3 + 1]) << "vertex " << v;
            EXPECT_EQ((float)layer.points[v].z, mesh.positions[v * 3 + 2]) << "vertex " << v;
        }

        // Polygons: every face that names its vertices, in order, on the
        // surface of its material.
        size_t p = 0;
        // f walks the file's faces and p the polygons made; p moves only for a face that should
        // arrive. With the second of three faces left out, the third is compared with polygon 1.
        for (size_t f = 0; f < mesh.faces.size(); f++) {
            const std::vector<long>& corners = mesh.faces[f];
            // A face should arrive when it has one to four corners, each index below the point
            // count.
            bool sound = corners.size() <= 4 && !corners.empty();
            for (long c : corners) sound = sound && c >= 0 && c < (long)layer.points.size();
            if (!sound) continue;
            ASSERT_LT(p, layer.polygons.size());
            const standin::Polygon& polygon = layer.polygons[p++];
            EXPECT_EQ(std::vector<long>(polygon.points.begin(), polygon.points.end()), corners) << "face " << f;
            // A face past the end of the material list belongs to material 0.
            long m = f < mesh.material_of_face.size() ? mesh.material_of_face[f] : 0;
            char expected[32];
            std::snprintf(expected, sizeof expected, "surf%03d", (int)m);
            // The corners were compared and p was moved on above, so a file with several Meshes
            // skips only the surface names.
            if (!sub_blocks_its_own) continue;
            if (m >= 0 && m < (long)mesh.materials.size())
                EXPECT_EQ(polygon.surface, expected) << "face " << f;
            else
                EXPECT_EQ(polygon.surface, "Default") << "face " << f;
        }
        EXPECT_EQ(p, layer.polygons.size());
        if (!sub_blocks_its_own) continue;

        // UVs, flipped in v or not, the same way for every vertex.
        const standin::VertexMap* uv = map_of(layer, ID_TXUV);
        ASSERT_EQ(uv != nullptr, !mesh.uvs.empty());
        if (uv) {
            ASSERT_EQ(uv->values.size(), mesh.uvs.size());
            bool flipped = false, straight = true;
            // One differing v decides that the whole map is flipped, and the loop below then holds
            // every vertex to it, so a map flipped in part fails. When all v are 0.5, both
            // readings agree.
            for (size_t k = 0; k < mesh.uvs.size(); k += 2) straight = straight && uv->values[k + 1] == mesh.uvs[k + 1];
            flipped = !straight;
            for (size_t k = 0; k < mesh.uvs.size(); k += 2) {
                // Value k / 2 must belong to point k / 2: one value per vertex, in the file's
                // order.
                EXPECT_EQ(uv->point_of_value[k / 2], k / 2);
                EXPECT_EQ(uv->values[k], mesh.uvs[k]);
                EXPECT_EQ(uv->values[k + 1], flipped ? 1.0f - mesh.uvs[k + 1] : mesh.uvs[k + 1]) << "vertex " << k / 2;
            }
        }

        // Colours, when the options brought them in: every vertex has one,
        // zero where the file gave none.
        if (const standin::VertexMap* rgba = map_of(layer, ID_RGBA)) {
            ASSERT_FALSE(mesh.colors.empty());
            ASSERT_EQ(rgba->values.size(), layer.points.size() * 4);
            for (size_t v = 0; v < layer.points.size(); v++) {
                auto it = mesh.colors.find((long)v);
                for (size_t c = 0; c < 4; c++)
                    EXPECT_EQ(rgba->values[v * 4 + c], it == mesh.colors.end() ? 0.0f : it->second[c]) << "vertex " << v;
            }
        }

        // Surfaces: one per material, its colour and its texture.
        ASSERT_EQ(object.surfaces.size(), mesh.materials.size());
        for (size_t m = 0; m < mesh.materials.size(); m++) {
            const FileMaterial& fm = mesh.materials[m];
            const standin::Surface& s = object.surfaces[m];
            char expected[32];
            std::snprintf(expected, sizeof expected, "surf%03d", (int)m);
            EXPECT_EQ(s.name, expected);
            EXPECT_EQ(s.floats.at("BaseColor"),
                      (std::vector<double>{(double)fm.color[0], (double)fm.color[1], (double)fm.color[2]}));
            // The subtraction is done in float and widened afterwards; done in double it could
            // differ in the last bits and fail the exact comparison. An alpha of 0.25 gives 0.75.
            EXPECT_EQ(s.floats.at("Transparency"), std::vector<double>{(double)(1.0f - fm.color[3])});
            EXPECT_EQ(s.textures.empty(), fm.texture.empty()) << s.name;
            if (fm.texture.empty() || s.textures.empty()) continue;
            const standin::TextureLayer& texture_layer = s.textures[0].layers.at(0);
            // An image is due only if the file is there and its format can be decoded; otherwise
            // the texture layer must exist without one.
            bool expect_image = present_any_case(textures, fm.texture) && decodable_name(fm.texture);
            EXPECT_EQ(texture_layer.image >= 0, expect_image) << fm.texture;
            if (texture_layer.image >= 0) {
                EXPECT_GT(object.images.at((size_t)texture_layer.image).width, 0);
            }
            EXPECT_EQ(texture_layer.uv_map, uv ? "Texture" : "");
        }
    }
    std::printf("  %d corpus files compared whole\n", compared);
    // Files the reader doesn't read whole are skipped silently, so a run that skipped all of them
    // has to fail here.
    EXPECT_GT(compared, 0);
}

}  // namespace
