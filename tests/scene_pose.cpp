#include "tests/scene_pose.h"

#ifdef TAMRELIN_HAVE_ASSIMP

#include <assimp/scene.h>

#include <cmath>
#include <functional>
#include <map>

namespace testing_support {

namespace {

template <typename K>
size_t before(const K* keys, unsigned count, double t) {
    size_t i = 0;
    while (i + 1 < count && keys[i + 1].mTime <= t) i++;
    return i;
}

aiVector3D vector_at(const aiVectorKey* keys, unsigned count, double t) {
    size_t i = before(keys, count, t);
    if (i + 1 >= count || t <= keys[i].mTime) return keys[i].mValue;
    double f = (t - keys[i].mTime) / (keys[i + 1].mTime - keys[i].mTime);
    return keys[i].mValue + (keys[i + 1].mValue - keys[i].mValue) * (ai_real)f;
}

aiQuaternion rotation_at(const aiQuatKey* keys, unsigned count, double t) {
    size_t i = before(keys, count, t);
    if (i + 1 >= count || t <= keys[i].mTime) return keys[i].mValue;
    double f = (t - keys[i].mTime) / (keys[i + 1].mTime - keys[i].mTime);
    aiQuaternion out;
    aiQuaternion::Interpolate(out, keys[i].mValue, keys[i + 1].mValue, (ai_real)f);
    return out.Normalize();
}

// The node's transform at time t (in the animation's ticks): what the
// channel keys, the rest pose's part where it keys none.
aiMatrix4x4 local_at(const aiNode* node, const aiAnimation* anim, double t) {
    const aiNodeAnim* ch = nullptr;
    for (unsigned c = 0; anim && c < anim->mNumChannels; c++)
        if (anim->mChannels[c]->mNodeName == node->mName) ch = anim->mChannels[c];
    if (!ch) return node->mTransformation;
    aiVector3D scale, position;
    aiQuaternion rotation;
    node->mTransformation.Decompose(scale, rotation, position);
    if (ch->mNumPositionKeys) position = vector_at(ch->mPositionKeys, ch->mNumPositionKeys, t);
    if (ch->mNumRotationKeys) rotation = rotation_at(ch->mRotationKeys, ch->mNumRotationKeys, t);
    if (ch->mNumScalingKeys) scale = vector_at(ch->mScalingKeys, ch->mNumScalingKeys, t);
    return aiMatrix4x4(scale, rotation, position);
}

void walk(const aiNode* node, const std::function<void(const aiNode*)>& f) {
    f(node);
    for (unsigned i = 0; i < node->mNumChildren; i++) walk(node->mChildren[i], f);
}

}  // namespace

double PoseSpan::diagonal() const {
    double d = 0;
    for (int a = 0; a < 3; a++) d += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    return std::sqrt(d);
}

std::vector<std::array<double, 3>> posed_points(const aiScene& scene, int animation, double fraction) {
    const aiAnimation* anim =
        animation >= 0 && (unsigned)animation < scene.mNumAnimations ? scene.mAnimations[animation] : nullptr;
    const double t = anim ? fraction * anim->mDuration : 0;
    std::map<std::string, aiMatrix4x4> global;
    std::map<const aiNode*, aiMatrix4x4> global_of;
    std::function<void(const aiNode*, const aiMatrix4x4&)> place = [&](const aiNode* n, const aiMatrix4x4& parent) {
        aiMatrix4x4 g = parent * local_at(n, anim, t);
        global_of[n] = g;
        global.emplace(n->mName.C_Str(), g);
        for (unsigned i = 0; i < n->mNumChildren; i++) place(n->mChildren[i], g);
    };
    place(scene.mRootNode, aiMatrix4x4());
    std::vector<std::array<double, 3>> out;
    walk(scene.mRootNode, [&](const aiNode* node) {
        for (unsigned k = 0; k < node->mNumMeshes; k++) {
            const aiMesh* mesh = scene.mMeshes[node->mMeshes[k]];
            std::vector<aiVector3D> sum(mesh->mNumVertices, aiVector3D(0, 0, 0));
            std::vector<double> weight(mesh->mNumVertices, 0);
            for (unsigned b = 0; b < mesh->mNumBones; b++) {
                const aiBone* bone = mesh->mBones[b];
                auto it = global.find(bone->mName.C_Str());
                if (it == global.end()) continue;
                aiMatrix4x4 m = it->second * bone->mOffsetMatrix;
                for (unsigned w = 0; w < bone->mNumWeights; w++) {
                    const aiVertexWeight& vw = bone->mWeights[w];
                    if (vw.mVertexId >= mesh->mNumVertices || vw.mWeight <= 0) continue;
                    sum[vw.mVertexId] += (m * mesh->mVertices[vw.mVertexId]) * vw.mWeight;
                    weight[vw.mVertexId] += vw.mWeight;
                }
            }
            // Distinct points at rest that faces use, so that a reader's
            // split vertices count once, and vertices it shares between
            // meshes count where they are used.
            std::vector<bool> used(mesh->mNumVertices, false);
            for (unsigned f = 0; f < mesh->mNumFaces; f++)
                for (unsigned c = 0; c < mesh->mFaces[f].mNumIndices; c++)
                    if (mesh->mFaces[f].mIndices[c] < mesh->mNumVertices) used[mesh->mFaces[f].mIndices[c]] = true;
            std::set<std::array<float, 3>> seen;
            for (unsigned v = 0; v < mesh->mNumVertices; v++) {
                if (!used[v]) continue;
                const aiVector3D& p = mesh->mVertices[v];
                if (!seen.insert({p.x, p.y, p.z}).second) continue;
                aiVector3D placed = weight[v] > 0 ? sum[v] / (ai_real)weight[v] : global_of[node] * p;
                out.push_back({placed.x, placed.y, placed.z});
            }
        }
    });
    return out;
}

PoseSpan span_of(const std::vector<std::array<double, 3>>& points) {
    PoseSpan s;
    s.points = points.size();
    if (points.empty()) return s;
    s.lo = s.hi = points[0];
    for (const auto& p : points)
        for (int a = 0; a < 3; a++) {
            s.lo[a] = std::min(s.lo[a], p[a]);
            s.hi[a] = std::max(s.hi[a], p[a]);
            s.centroid[a] += p[a] / (double)points.size();
        }
    double sq = 0;
    for (const auto& p : points)
        for (int a = 0; a < 3; a++) sq += (p[a] - s.centroid[a]) * (p[a] - s.centroid[a]);
    s.spread = std::sqrt(sq / (double)points.size());
    return s;
}

std::set<std::string> node_names(const aiScene& scene) {
    std::set<std::string> out;
    walk(scene.mRootNode, [&](const aiNode* n) { out.insert(n->mName.C_Str()); });
    return out;
}

std::set<std::string> bone_names(const aiScene& scene) {
    std::set<std::string> out;
    for (unsigned m = 0; m < scene.mNumMeshes; m++)
        for (unsigned b = 0; b < scene.mMeshes[m]->mNumBones; b++) out.insert(scene.mMeshes[m]->mBones[b]->mName.C_Str());
    return out;
}

}  // namespace testing_support

#endif
