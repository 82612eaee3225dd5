// The compressed forms of X files: MSZIP blocks of deflate data after the header.
#ifndef TAMRELIN_TIDY_MSZIP_H
#define TAMRELIN_TIDY_MSZIP_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tidy {

// Inflates the MSZIP blocks that follow a compressed file's header.
std::string inflate_mszip(std::string_view file, size_t offset);

}  // namespace tidy

#endif
