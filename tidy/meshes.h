// The meaning of the object tree: every mesh a frame places or the file
// holds at its top, merged into one Model with the frame matrices applied,
// faces of more than four corners split into fans, material lists resolved.
#ifndef TAMRELIN_TIDY_MESHES_H
#define TAMRELIN_TIDY_MESHES_H

#include <vector>

#include "tidy/model.h"
#include "tidy/objects.h"
#include "tidy/tidy.h"

namespace tidy {

// Throws TidyError, naming the place through `tokens`, for what cannot be
// merged, and when the merged mesh takes more than is left in `budget`.
Model merge_meshes(const std::vector<Node>& top, const TokenSource& tokens, TidyReport& report,
                   KeptBudget* budget = nullptr);

}  // namespace tidy

#endif
