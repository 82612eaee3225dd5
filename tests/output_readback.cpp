#include "tests/output_readback.h"

#include <algorithm>
#include <cmath>

#include "tests/output_fixture.h"

#ifdef TAMRELIN_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#endif

namespace testing_support {

namespace {
long key(double v) { return std::lround(v * 1e4); }

CornerKey corner(double x, double y, double z, const float* uv, const float* c) {
    return {key(x), key(y), key(z), key(uv ? uv[0] : 0), key(uv ? uv[1] : 0),
            key(c ? c[0] : 1), key(c ? c[1] : 1), key(c ? c[2] : 1), key(c ? c[3] : 1)};
}
}  // namespace

ObjectView expected_view(const standin::Object& object, bool gltf) {
    bool triangles = gltf, clamp = gltf;
    ObjectView view;
    const standin::Layer& layer = object.layer();
    const standin::VertexMap *uv = nullptr, *rgba = nullptr;
    for (const standin::VertexMap& m : layer.vmaps) {
        if (m.type == TXUV_ID && !uv) uv = &m;
        if (m.type == RGBA_ID && !rgba) rgba = &m;
    }
    for (const standin::Surface& s : object.surfaces) {
        MaterialView& m = view[s.name];
        const std::vector<double>& c = s.floats.at("BaseColor");
        m.color = {c[0], c[1], c[2]};
        m.opacity = 1 - s.floats.at("Transparency").back();
    }
    for (const standin::Polygon& p : layer.polygons) {
        MaterialView& m = view[p.surface];
        if (p.default_surface) m.color = {200 / 255.0, 200 / 255.0, 200 / 255.0};
        size_t n = p.points.size();
        m.faces += triangles ? n - 2 : 1;
        m.corners += triangles ? (n - 2) * 3 : n;
        for (uint32_t q : p.points) {
            const standin::Point& pt = layer.points[q];
            float color[4] = {1, 1, 1, 1};
            if (const float* v = rgba ? vmap_value(*rgba, q) : nullptr)
                for (int k = 0; k < 4; k++) color[k] = clamp ? std::clamp(v[k], 0.0f, 1.0f) : v[k];
            m.distinct_corners.insert(
                corner(pt.x, pt.y, -pt.z, uv ? vmap_value(*uv, q) : nullptr, color));
        }
    }
    return view;
}

#ifdef TAMRELIN_HAVE_ASSIMP
ObjectView assimp_view(const std::string& path, std::string* error) {
    ObjectView view;
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene) {
        *error = importer.GetErrorString();
        return view;
    }
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
        const aiMesh* mesh = scene->mMeshes[i];
        const aiMaterial* mat = scene->mMaterials[mesh->mMaterialIndex];
        aiString name;
        mat->Get(AI_MATKEY_NAME, name);
        MaterialView& m = view[name.C_Str()];
        aiColor3D c;
        mat->Get(AI_MATKEY_COLOR_DIFFUSE, c);
        m.color = {c.r, c.g, c.b};
        float opacity = 1;
        mat->Get(AI_MATKEY_OPACITY, opacity);
        m.opacity = opacity;
        aiString texture;
        if (mat->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS)
            m.texture = texture.C_Str();
        if (const aiTexture* t = scene->GetEmbeddedTexture(m.texture.c_str()))
            if (t->mHeight == 0) m.embedded.assign((const char*)t->pcData, t->mWidth);
        for (unsigned f = 0; f < mesh->mNumFaces; f++) {
            m.faces++;
            for (unsigned k = 0; k < mesh->mFaces[f].mNumIndices; k++) {
                unsigned v = mesh->mFaces[f].mIndices[k];
                const aiVector3D& p = mesh->mVertices[v];
                float uv[2] = {0, 0}, color[4] = {1, 1, 1, 1};
                if (mesh->HasTextureCoords(0)) {
                    uv[0] = mesh->mTextureCoords[0][v].x;
                    uv[1] = mesh->mTextureCoords[0][v].y;
                }
                if (mesh->HasVertexColors(0)) {
                    const aiColor4D& vc = mesh->mColors[0][v];
                    color[0] = vc.r;
                    color[1] = vc.g;
                    color[2] = vc.b;
                    color[3] = vc.a;
                }
                m.corners++;
                m.distinct_corners.insert(
                    corner(p.x, p.y, p.z, mesh->HasTextureCoords(0) ? uv : nullptr, color));
            }
        }
    }
    return view;
}

std::vector<std::array<double, 3>> triangle_normals(const aiMesh& mesh) {
    std::vector<std::array<double, 3>> out;
    for (unsigned f = 0; f < mesh.mNumFaces; f++) {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices != 3) return {};
        aiVector3D a = mesh.mVertices[face.mIndices[0]], b = mesh.mVertices[face.mIndices[1]],
                   c = mesh.mVertices[face.mIndices[2]];
        aiVector3D n = (b - a) ^ (c - a);
        out.push_back({n.x, n.y, n.z});
    }
    return out;
}
#endif

}  // namespace testing_support
