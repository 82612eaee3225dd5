// What the reliability tests share: the allocation-counting build of the
// module, one import run in a child process so that a crash is counted rather
// than ending the suite (forked where fork exists, the test program started
// again elsewhere), the inputs every sweep covers, and the figures file.
#ifndef TAMRELIN_RELIABILITY_SUPPORT_H
#define TAMRELIN_RELIABILITY_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/services/standin_host.h"
#include "tests/alloc_fail/alloc_counting.h"

namespace reliability {

// tamrelin_allocfail (.so or .dll), loaded once; null where there is no such build.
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

// One run of a sweep as plain data, so that a child process can make it again:
// `kind` names a body registered by the test file that owns it, `args` are
// that body's.
struct Run {
    std::string kind;
    std::vector<std::string> args;
};
using RunBody = void (*)(const std::vector<std::string>& args, Outcome* out);
// For a static initializer of the owning file; gives true.
bool register_run(const char* kind, RunBody body);

// An import of `file` on the counting module, the fail_at-th allocation made
// to fail (0: none), "NEW" refused when asked.
Run counted_import(const std::string& file, uint64_t fail_at, bool refuse_new = false);

// Makes the run in a child process: forked where fork exists; on Windows the
// test program again, started with child_flag (see run_child). The body fills
// everything but `finished`.
Outcome run_isolated(const Run& run);

// The test program's main hands its arguments here when the first is
// child_flag: makes the one run they name, gives the exit status.
extern const char child_flag[];
int run_child(int argc, char** argv);

// Files this process holds open (-1 where that cannot be seen): descriptors
// on Linux, the C runtime's file numbers on Windows.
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
