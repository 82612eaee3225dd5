// Writes a Model in the one text layout the module reads whole, in pieces
// to a Sink, so that no copy of the whole text is ever held.
#ifndef TAMRELIN_TIDY_WRITER_H
#define TAMRELIN_TIDY_WRITER_H

#include <cstddef>

#include "tidy/model.h"
#include "tidy/tidy.h"

namespace tidy {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const char* data, size_t size) = 0;
};

// Names the materials the faces use (safe, unique, in the order of first use;
// unused ones go) and writes the file, its big lists formatted on the pool's threads.
// Fills the report's written counts.
void write_model(const Model& model, Sink& out, TidyReport& report);

// About how many bytes write_model writes, to set room aside ahead: a guess
// that takes each number as eight characters.
size_t estimated_size(const Model& model);

}  // namespace tidy

#endif
