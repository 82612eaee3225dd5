// A small pose evaluator over assimp's scenes: every vertex placed by its
// bones' global transforms at a moment of an animation times their offsets
// (or by its node where no bone moves it), and what the placed points span.
#ifndef TAMRELIN_TEST_SCENE_POSE_H
#define TAMRELIN_TEST_SCENE_POSE_H

#ifdef TAMRELIN_HAVE_ASSIMP

#include <array>
#include <set>
#include <string>
#include <vector>

struct aiScene;

namespace testing_support {

struct PoseSpan {
    size_t points = 0;
    std::array<double, 3> lo{}, hi{}, centroid{};
    double spread = 0;  // root mean square distance from the centroid
    double diagonal() const;
};

// The placed points of every mesh at `fraction` (0 to 1) of animation
// `animation`'s duration; the rest pose without one (animation < 0).
// Points are the distinct ones of each mesh at rest, however a reader
// splits vertices.
std::vector<std::array<double, 3>> posed_points(const aiScene& scene, int animation, double fraction);
PoseSpan span_of(const std::vector<std::array<double, 3>>& points);

// Every node's name, and every bone's.
std::set<std::string> node_names(const aiScene& scene);
std::set<std::string> bone_names(const aiScene& scene);

}  // namespace testing_support

#endif
#endif
