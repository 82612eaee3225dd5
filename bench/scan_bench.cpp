// Per-line cost of the reader's scanners next to sscanf with the same formats.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "xreader/numbers.h"

namespace {

// The lines mix signs, digit counts and both endings, the separator and the closing semicolon, so
// no scanner is timed on a single pattern.
const char* const POSITIONS[] = {" 1.230000;-0.450000;0.000120;,", " 12.345678;9.876543;-0.250000;,",
                                 " 0.000000;0.010000;0.199987;,", " -5.500000;3.141593;2.718282;;"};
const char* const FACES[] = {" 3;0,1,1001;,", " 3;123456,123457,124457;,", " 4;10,11,12,13;,",
                             " 3;999998,999999,998999;;"};
const char* const COLORS[] = {"  17;0.017017;0.982983;0.500000;1.000000;,",
                               "  999999;1.000000;0.000000;0.500000;1.000000;;"};

template <size_t N>
const char* pick(const char* const (&lines)[N], size_t i) {
    return lines[i % N];
}

void Position_Scanner(benchmark::State& state) {
    XVertex v{};
    size_t i = 0;
    for (auto _ : state) {
        scan_position(pick(POSITIONS, i++), &v);
        // Makes the compiler treat the result as used; otherwise it could drop the work being
        // timed.
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(Position_Scanner);

// Cycles through the same lines with the same pick call as the scanner, so that overhead is equal
// on both sides.
void Position_Sscanf(benchmark::State& state) {
    XVertex v{};
    size_t i = 0;
    for (auto _ : state) {
        std::sscanf(pick(POSITIONS, i++), "%f;%f;%f", &v.x, &v.y, &v.z);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(Position_Sscanf);

void Face_Scanner(benchmark::State& state) {
    XFace f{};
    size_t i = 0;
    for (auto _ : state) {
        scan_face(pick(FACES, i++), &f);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(Face_Scanner);

// On a triangle the format stops at the semicolon after the third corner, so corners[3] keeps its
// previous value.
void Face_Sscanf(benchmark::State& state) {
    XFace f{};
    size_t i = 0;
    for (auto _ : state) {
        std::sscanf(pick(FACES, i++), "%u;%u,%u,%u,%u", &f.corner_count, &f.corners[0],
                    &f.corners[1], &f.corners[2], &f.corners[3]);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(Face_Sscanf);

// The return value is kept alive as well as the colour, in both colour benchmarks.
void Colour_Scanner(benchmark::State& state) {
    uint32_t index = 0;
    float rgba[4];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan_vertex_color(pick(COLORS, i++), &index, rgba));
        benchmark::DoNotOptimize(rgba);
    }
}
BENCHMARK(Colour_Scanner);

void Colour_Sscanf(benchmark::State& state) {
    uint32_t index = 0;
    float rgba[4];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::sscanf(pick(COLORS, i++), "%u;%f;%f;%f;%f", &index, &rgba[0],
                                             &rgba[1], &rgba[2], &rgba[3]));
        benchmark::DoNotOptimize(rgba);
    }
}
BENCHMARK(Colour_Sscanf);

void Count_Scanner(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(scan_int(pick(FACES, i++)));
}
BENCHMARK(Count_Scanner);

// atoi skips the leading blank and stops at the first semicolon, so only the corner count of each
// face line is converted.
void Count_Atoi(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(std::atoi(pick(FACES, i++)));
}
BENCHMARK(Count_Atoi);

}  // namespace

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
