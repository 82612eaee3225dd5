// Every corpus file through `tamrelin-host --tidy` to .glb and .lwo, read back
// by assimp and set beside assimp's own reading of the original X file: the
// same triangles, box and area, UVs and colours where the original has them,
// and as many textured materials as have their image in the corpus.
#include <gtest/gtest.h>

#ifdef TAMRELIN_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <set>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

struct Reading {
    bool ok = false;
    std::string error;
    size_t triangles = 0;
    double area = 0;
    std::array<double, 3> lo{}, hi{};
    bool all_uvs = true, any_uvs = false;        // over the meshes with triangles
    bool all_colours = true, any_colours = false;
    std::set<std::string> textures;              // every material's image, as named
    std::set<std::string> used_textures;         // those of the materials meshes use
    std::set<unsigned> used_materials;
};

std::string lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// assimp turns both the X file's and LWO2's left-handed frame into its own
// right-handed one, as the glTF writer does: the three compare as read.
Reading read(const std::string& path) {
    Reading r;
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_PreTransformVertices | aiProcess_Triangulate);
    if (!scene) {
        r.error = importer.GetErrorString();
        return r;
    }
    r.ok = true;
    bool first = true;
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
        const aiMesh* mesh = scene->mMeshes[i];
        size_t before = r.triangles;
        for (unsigned f = 0; f < mesh->mNumFaces; f++) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;
            r.triangles++;
            aiVector3D p[3];
            for (int k = 0; k < 3; k++) {
                p[k] = mesh->mVertices[face.mIndices[k]];
                double c[3] = {p[k].x, p[k].y, p[k].z};
                for (int a = 0; a < 3; a++) {
                    if (first || c[a] < r.lo[a]) r.lo[a] = c[a];
                    if (first || c[a] > r.hi[a]) r.hi[a] = c[a];
                }
                first = false;
            }
            r.area += 0.5 * ((p[1] - p[0]) ^ (p[2] - p[0])).Length();
        }
        if (r.triangles == before) continue;
        r.used_materials.insert(mesh->mMaterialIndex);
        r.all_uvs = r.all_uvs && mesh->HasTextureCoords(0);
        r.any_uvs = r.any_uvs || mesh->HasTextureCoords(0);
        r.all_colours = r.all_colours && mesh->HasVertexColors(0);
        r.any_colours = r.any_colours || mesh->HasVertexColors(0);
    }
    // Every material as well: assimp's X reader puts all faces of some files
    // on the first one.
    for (unsigned m = 0; m < scene->mNumMaterials; m++) {
        aiString texture;
        if (scene->mMaterials[m]->GetTexture(aiTextureType_DIFFUSE, 0, &texture) != AI_SUCCESS)
            continue;
        r.textures.insert(texture.C_Str());
        if (r.used_materials.count(m)) r.used_textures.insert(texture.C_Str());
    }
    return r;
}

// The images the original names that lie in the corpus, by their last path
// component in any letter case.
size_t images_in_corpus(const Reading& original, const fs::path& folder) {
    std::set<std::string> present, named;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
        present.insert(lower(e.path().filename().u8string()));
    // A material no face uses is left out by the tidy step; where assimp put
    // every face on one material, it cannot tell which those are.
    const std::set<std::string>& textures =
        original.used_materials.size() > 1 ? original.used_textures : original.textures;
    for (const std::string& t : textures) {
        std::string name = lower(t.substr(t.find_last_of("/\\") + 1));
        if (present.count(name)) named.insert(name);
    }
    return named.size();
}

// What a peer reader cannot see in a file that holds it, by file and format.
struct Known {
    const char* file;
    const char* format;
    const char* what;
} const known[] = {
    // Every UV of the file is (0, 1), (0, 0) once V is flipped; assimp's LWO
    // reader keeps no UV channel whose values on a mesh are all (0, 0).
    {"bve-kobe__chijoshi.x", ".lwo", "uvs"},
    // rocky03.bmp holds nothing but zero bytes: there is no picture to carry.
    {"repton__0.x", ".glb", "textures"},
    {"repton__0.x", ".lwo", "textures"},
    // Every vertex colour is (0, 0, 0, 0), which hides the quad: written as none.
    {"dxsdk__quadlow.x", ".glb", "colours"},
    {"dxsdk__quadlow.x", ".lwo", "colours"},
};

bool is_known(const std::string& file, const std::string& format, const std::string& what) {
    for (const Known& k : known)
        if (file == k.file && format == k.format && what == k.what) return true;
    return false;
}

TEST(CorpusConvert, PeerReaderSeesWhatTheOriginalHolds) {
    const std::vector<std::string> files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAMRELIN_TEST_CORPUS;
    TempDir out;
    size_t compared = 0;
    for (const std::string& path : files) {
        const std::string file = fs::u8path(path).filename().u8string();
        SCOPED_TRACE(file);
        Reading original = read(path);
        if (!original.ok || original.triangles == 0) continue;
        fs::path images = fs::u8path(corpus_dir()) / "textures" / fs::u8path(path).stem();
        std::error_code ec;
        bool have_images = fs::is_directory(images, ec);
        for (const char* format : {".glb", ".lwo"}) {
            SCOPED_TRACE(format);
            std::string target = (out.path() / (fs::u8path(path).stem().u8string() + format)).u8string();
            std::string args = "--tidy '" + path + "' -o '" + target + "'";
            if (have_images) args += " --images-dir '" + images.u8string() + "'";
            ProgramRun run = run_tamrelin_host(args);
            ASSERT_EQ(run.status, 0) << run.output;
            Reading got = read(target);
            ASSERT_TRUE(got.ok) << got.error;
            // A quad may be split on the other diagonal; the count stays.
            EXPECT_EQ(got.triangles, original.triangles);
            for (int a = 0; a < 3; a++) {
                double tolerance = 1e-4 * std::max(1.0, original.hi[a] - original.lo[a]);
                EXPECT_NEAR(got.lo[a], original.lo[a], tolerance) << "axis " << a;
                EXPECT_NEAR(got.hi[a], original.hi[a], tolerance) << "axis " << a;
            }
            EXPECT_NEAR(got.area, original.area, 0.002 * original.area);
            if (original.all_uvs && !is_known(file, format, "uvs")) {
                EXPECT_TRUE(got.all_uvs) << "the original has UVs on every mesh";
            }
            if (original.all_colours && !is_known(file, format, "colours")) {
                EXPECT_TRUE(got.all_colours) << "the original has colours on every mesh";
            }
            if (have_images && !is_known(file, format, "textures")) {
                EXPECT_EQ(got.textures.size(), images_in_corpus(original, images))
                    << "distinct images on the materials";
            }
        }
        compared++;
    }
    std::printf("  %zu corpus files converted and compared\n", compared);
    EXPECT_GT(compared, 0u);
}

}  // namespace
#endif
