// The generic object tree of an X file: every data object with its numbers,
// strings, child objects and references, templates left out. What the
// objects mean is the next stage's business (meshes.h).
#ifndef TAMRELIN_TIDY_OBJECTS_H
#define TAMRELIN_TIDY_OBJECTS_H

#include <string>
#include <vector>

#include "tidy/numbers.h"
#include "tidy/tokens.h"

namespace tidy {

struct Node {
    std::string type;  // template name; empty for a reference
    std::string name;  // object name, or the name a reference points to
    size_t where = 0;
    Numbers nums;  // only for the types the meshes stage reads (keeps_numbers)
    bool keeps_numbers = false;
    std::vector<std::string> strs;
    std::vector<Node> children;  // data objects and references, in file order
    bool is_reference() const { return type.empty(); }
};

// Every top-level data object and reference, in file order; what they keep
// is taken from `budget` when one is given.
std::vector<Node> parse_objects(TokenSource& tokens, KeptBudget* budget = nullptr);

// Template names compare without regard to letter case.
bool same_type(const std::string& a, const char* b);

// Names in messages are cut short: a damaged file may hold a name of any length.
std::string shorten(const std::string& name);

}  // namespace tidy

#endif
