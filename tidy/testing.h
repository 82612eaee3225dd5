// What the tests may set of the tidy reader, and nothing else of it.
#ifndef TAMRELIN_TIDY_TESTING_H
#define TAMRELIN_TIDY_TESTING_H

#include <cstddef>

namespace tidy {

// The block a file is read in (file_block()), set lower so that a test's
// file crosses several blocks without being tens of MB; gives the value before.
size_t file_block_bytes(size_t bytes);
// The fewest records of a list the writer gives a formatting thread, set
// lower so that a test's lists are spread without being hundreds of
// thousands of records; gives the value before.
size_t formatter_records(size_t records);

}  // namespace tidy

#endif
