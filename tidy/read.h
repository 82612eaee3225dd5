// The reading stages as one call: a file's header, its tokens in whichever
// form it is (text, binary, compressed) and its object tree, for any stage
// that gives the objects a meaning (the merged mesh, a whole scene).
#ifndef TAMRELIN_TIDY_READ_H
#define TAMRELIN_TIDY_READ_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tidy/objects.h"
#include "tidy/tokens.h"

namespace tidy {

class KeptBudget;

// Takes the tree, which is its own to change or spend, the tokens that name
// places in it for messages, and what is left of a compressed file's memory
// budget (null for none).
using ObjectsUse = std::function<void(std::vector<Node>&, const TokenSource&, KeptBudget*)>;

// Reads the file (or the bytes) and hands its tree to `use`; *form, unless
// null, says which form it was ("binary 0302, 32-bit floats"). Throws
// TidyError naming the place for what cannot be read.
void read_objects(const std::filesystem::path& path, Keep keep, uint64_t compressed_memory, std::string* form,
                  const ObjectsUse& use);
void read_objects(std::string_view bytes, Keep keep, uint64_t compressed_memory, std::string* form,
                  const ObjectsUse& use);

}  // namespace tidy

#endif
