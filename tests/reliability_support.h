// What the reliability tests share: the allocation-counting build of the
// module, one import run in a child process so that a crash is counted rather
// than ending the suite, the inputs every sweep covers, and the figures file.
#ifndef TAMRELIN_RELIABILITY_SUPPORT_H
#define TAMRELIN_RELIABILITY_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/standin_host.h"
#include "tests/alloc_fail/alloc_counting.h"

namespace reliability {

// tamrelin_allocfail.so, loaded once; null where there is no such build.
struct CountedModule {
    standin::Module* module = nullptr;
    AllocResetFunc reset = nullptr;
    AllocStatsFunc stats = nullptr;
};
const CountedModule* counted_module();

// What one import left behind, as plain data so that it crosses a pipe.
struct Outcome {
    bool finished = false;   // false: the run crashed (signal, sanitizer or abort)
    int32_t status = -1;
    AllocStats alloc = {};   // zero when the run used the plain module
    int32_t objects = 0;     // made by this run
    int32_t points = 0, polygons = 0, surfaces = 0, vmap_values = 0;
    int32_t messages = 0;
    bool open_error = false;  // "file open err" among them
    int32_t open_files = 0;  // descriptors left open by the run
    int32_t host_problems = 0;  // host objects left open, calls on what is gone
    char failure[160] = {};  // what the child saw go wrong, when finished
};

// The object of the last run counted into the outcome.
void count_object(const standin::Host& host, Outcome* out);

// Runs the import in a forked child where fork exists (in-process elsewhere).
// `body` fills everything but `finished`.
Outcome run_isolated(const std::function<void(Outcome*)>& body);

// Descriptors this process holds (-1 where that cannot be seen).
int32_t open_descriptor_count();

// Every input the sweeps run: the corpus files, the examples, the fuzz seeds
// and the fuzz regression fixtures.
std::vector<std::string> sweep_inputs();
// A test name for an input: its folder and file name, letters and digits only.
std::string input_name(const std::string& path);

// Writes the counts of one input (build tree/reliability/KIND/INPUT.txt, one
// "name value" per line); test.sh sums them up.
void add_figures(const std::string& kind, const std::string& input,
                 const std::vector<std::pair<std::string, uint64_t>>& counts);

}  // namespace reliability

#endif
