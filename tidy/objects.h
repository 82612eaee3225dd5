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
    Numbers nums;  // only for the types the reading stage asked for (keeps_numbers)
    bool keeps_numbers = false;
    std::vector<std::string> strs;
    std::vector<Node> children;  // data objects and references, in file order
    bool is_reference() const { return type.empty(); }
};

// Whose numbers are kept: the meshes stage's types only, or also those a
// whole scene reads (normals, skins, animation).
enum class Keep { Meshes, Scene };

// Every top-level data object and reference, in file order.
// What they keep is taken from `budget` when one is given.
std::vector<Node> parse_objects(TokenSource& tokens, Keep keep = Keep::Meshes,
                                KeptBudget* budget = nullptr);

// Template names compare without regard to letter case.
bool same_type(const std::string& a, const char* b);

// Names in messages are cut short: a damaged file may hold a name of any length.
std::string shorten(const std::string& name);

// An object as messages name it: its type, and its name when it has one.
std::string label(const Node& n);

}  // namespace tidy

#endif
