/*
 * Chooses the shape of a grid with a given number of vertices and writes it as a text X file. The
 * writer walks the same grid several times, for positions, triangles, texture coordinates, colours
 * and material indices, so all sections must agree on row-by-row vertex order. Text collects in a
 * buffer that has to be flushed before the file is checked and closed.
 */
#include "bench/grid_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace bench {

namespace {

// Lines go through one large buffer: millions of small fwrite calls would
// make generating the big file slower than reading it.
class Writer {
public:
    explicit Writer(FILE* file) : file_(file), buffer_(new char[SIZE]) {}
    // Flushes but does not close: the file belongs to the caller and must still be open here.
    ~Writer() { flush(); }
    template <typename... Args>
    void line(const char* format, Args... args) {
        // Every formatted line must stay below 256 bytes. snprintf returns the full length even
        // when it cuts the text, so a longer line near the end could move used_ past the buffer.
        if (used_ + 256 > SIZE) flush();
        int n = std::snprintf(buffer_.get() + used_, SIZE - used_, format, args...);
        if (n > 0) used_ += (size_t)n;
    }
    void text(const char* s) { line("%s", s); }
    void flush() {
        if (used_) std::fwrite(buffer_.get(), 1, used_, file_);
        used_ = 0;
    }

private:
    static constexpr size_t SIZE = 1 << 20;
    FILE* file_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
};

}  // namespace

GridSize grid_for(int64_t vertices) {
    // Near-square grids: 100x100, 250x400, 1000x1000 for the usual sizes.
    int64_t rows = (int64_t)std::sqrt((double)vertices);
    while (rows > 1 && vertices % rows != 0) rows--;
    GridSize g;
    g.rows = rows;
    g.cols = vertices / rows;
    return g;
}

bool write_grid_file(const std::string& path, GridSize g) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const int64_t vertices = g.vertices(), faces = g.faces();
    {
        // Lives in an inner scope so that its last flush happens before ferror and fclose below.
        Writer w(file);
        w.text("xof 0302txt 0032\n");
        w.text("Header {\n 1;\n 0;\n 1;\n}\n\n");
        w.text("Mesh grid {\n");
        w.line(" %lld;\n", (long long)vertices);
        for (int64_t r = 0; r < g.rows; r++) {
            for (int64_t c = 0; c < g.cols; c++) {
                double x = (double)c * 0.01, y = (double)r * 0.01;
                double z = 0.25 * std::sin(x * 3.0) * std::cos(y * 2.0);
                bool last = r == g.rows - 1 && c == g.cols - 1;
                w.line(" %.6f;%.6f;%.6f;%s\n", x, y, z, last ? ";" : ",");
            }
        }
        w.line(" %lld;\n", (long long)faces);
        int64_t written = 0;
        for (int64_t r = 0; r + 1 < g.rows; r++) {
            for (int64_t c = 0; c + 1 < g.cols; c++) {
                // With 100 columns, row 1 and column 2 give a=102, b=103, d=202, e=203. The
                // triangles 102,103,203 and 102,203,202 share the diagonal and wind the same way.
                long long a = (long long)(r * g.cols + c), b = a + 1;
                long long d = a + (long long)g.cols, e = d + 1;
                written += 2;
                w.line(" 3;%lld,%lld,%lld;,\n", a, b, e);
                w.line(" 3;%lld,%lld,%lld;%s\n", a, e, d, written == faces ? ";" : ",");
            }
        }
        w.text("\n MeshTextureCoords {\n");
        w.line("  %lld;\n", (long long)vertices);
        for (int64_t r = 0; r < g.rows; r++)
            for (int64_t c = 0; c < g.cols; c++) {
                bool last = r == g.rows - 1 && c == g.cols - 1;
                w.line("  %.6f;%.6f;%s\n", (double)c / (double)(g.cols - 1),
                       (double)r / (double)(g.rows - 1), last ? ";" : ",");
            }
        w.text(" }\n\n MeshVertexColors {\n");
        w.line("  %lld;\n", (long long)vertices);
        for (int64_t i = 0; i < vertices; i++) {
            // Ramps from 0 to 1 over 1000 vertices, then starts again at 0.
            double t = (double)(i % 1000) / 999.0;
            w.line("  %lld;%.6f;%.6f;%.6f;1.000000;%s\n", (long long)i, t, 1.0 - t, 0.5,
                   i + 1 == vertices ? ";" : ",");
        }
        w.text(" }\n\n MeshMaterialList {\n  2;\n");
        w.line("  %lld;\n", (long long)faces);
        for (int64_t f = 0; f < faces; f++)
            w.line("  %d%s\n", (int)((f / 2) % 2), f + 1 == faces ? ";" : ",");
        const char* colors[] = {"0.800000;0.200000;0.200000;1.000000;;",
                                 "0.200000;0.400000;0.800000;0.500000;;"};
        for (const char* color : colors) {
            w.text("  Material {\n");
            w.line("   %s\n", color);
            w.text("   20.000000;\n   0.000000;0.000000;0.000000;;\n"
                   "   0.000000;0.000000;0.000000;;\n  }\n");
        }
        w.text(" }\n}\n");
    }
    bool ok = std::ferror(file) == 0;
    // fclose comes first in the condition so the file is closed even after a write error.
    return std::fclose(file) == 0 && ok;
}

}  // namespace bench
