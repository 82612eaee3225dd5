// The meaning of the object tree: every mesh a frame places or the file
// holds at its top, merged into one Model with the frame matrices applied,
// faces of more than four corners split into fans, material lists resolved.
#ifndef TAMRELIN_TIDY_MESHES_H
#define TAMRELIN_TIDY_MESHES_H

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tidy/model.h"
#include "tidy/objects.h"
#include "tidy/tidy.h"

namespace tidy {

// Every named data object of a tree, for references to find. Frames and
// meshes often share their materials' names: a reference means the first
// object of the kind wanted.
class NamedObjects {
public:
    explicit NamedObjects(const std::vector<Node>& top);
    const Node* find(const std::string& name, const char* type) const;
    // The meshes frames reference: placed by those frames, not where they stand.
    std::unordered_set<const Node*> instanced_meshes(const std::vector<Node>& top) const;

private:
    void index(const Node& n);
    std::unordered_map<std::string, std::vector<const Node*>> named_;
};

// A frame matrix: the file's sixteen numbers, rows of row vectors.
using Matrix = std::array<double, 16>;
Matrix identity();
// A point transformed by a first, then by b.
Matrix multiply(const Matrix& a, const Matrix& b);
// Whether m turns points inside out (its 3x3 has a negative determinant): a
// face placed by it winds the other way round unless its corners are reversed.
bool mirrors(const Matrix& m);

// Checks the `nf` faces from n.nums[at] on: each a corner count the object
// holds, and corners below `nv`; gives where the faces end. Throws
// TidyError naming the place otherwise.
size_t check_faces(const Node& n, size_t at, size_t nf, size_t nv, const TokenSource& tokens);

// Which material of a MeshMaterialList of `nidx` indices face f has; a
// short list's last index serves the faces past it. Throws TidyError for an
// index that is not one.
size_t face_material_index(const Node& list, size_t f, size_t nidx, const TokenSource& tokens);

// The count at n.nums[at], checked to be one and, with `per_item` numbers
// an item, to fit in what the object holds; throws TidyError naming the
// place otherwise. `what` and `whats` name an item and several.
size_t checked_count(const Node& n, size_t at, size_t per_item, const char* what, const char* whats,
                     const TokenSource& tokens);

// v as a float; 0, with a word to `warn`, where it is not finite. Inline and
// without a std::function: the readers ask it for every number of a mesh.
const std::string& not_finite_word();
template <typename Warn>
inline float finite_float(double v, Warn&& warn) {
    const float f = float(v);
    if (std::isfinite(f)) return f == 0 ? 0.0f : f;  // no negative zero
    warn(not_finite_word());
    return 0;
}

// A Material object's values and texture name as the importer can take them
// (list_position left unset); throws TidyError when it holds too few numbers.
Material read_material(const Node& n, const TokenSource& tokens,
                       const std::function<void(const std::string&)>& warn);

// Throws TidyError, naming the place through `tokens`, for what cannot be
// merged, and when the merged mesh takes more than is left in `budget`.
Model merge_meshes(const std::vector<Node>& top, const TokenSource& tokens, TidyReport& report,
                   KeptBudget* budget = nullptr);

}  // namespace tidy

#endif
