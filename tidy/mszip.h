// The compressed forms of X files: MSZIP blocks of deflate data after the
// header, each block free to refer back into the ones before it.
#ifndef TAMRELIN_TIDY_MSZIP_H
#define TAMRELIN_TIDY_MSZIP_H

#include <cstdint>
#include <memory>

#include "tidy/input.h"

namespace tidy {

// The inflated bytes of the blocks that `compressed` holds from where it
// stands, block by block. Throws TidyError for a damaged block when reading
// reaches it.
class MszipSource : public ByteSource {
public:
    explicit MszipSource(Input& compressed);
    ~MszipSource() override;
    size_t read(char* to, size_t n) override;

private:
    bool next_block();

    struct State;
    std::unique_ptr<State> state_;
};

// Inflates every block to check them and count the bytes they make: a
// damaged file is refused before anything of it is read.
uint64_t mszip_size(Input& compressed);

}  // namespace tidy

#endif
