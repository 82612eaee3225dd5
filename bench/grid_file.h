// The benchmark's input: a grid mesh in the layout the reader reads, with
// texture coordinates, vertex colours and a material list of inline materials.
#ifndef TAMRELIN_BENCH_GRID_FILE_H
#define TAMRELIN_BENCH_GRID_FILE_H

#include <cstdint>
#include <string>

namespace bench {

struct GridSize {
    int64_t rows = 0, cols = 0;
    int64_t vertices() const { return rows * cols; }
    int64_t faces() const { return 2 * (rows - 1) * (cols - 1); }
};

GridSize grid_for(int64_t vertices);
bool write_grid_file(const std::string& path, GridSize grid);

}  // namespace bench

#endif
