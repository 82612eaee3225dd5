// Every allocation of an import made to fail in turn, N = 1, 2, 3 ... until an
// import runs with nothing left to fail, for every input of the sweep. Each run
// must end with the command's status for lack of memory (0) or a successful
// import, and leave no block, no double release, no open file and no more of
// an object than the import without failures makes.
#include <gtest/gtest.h>

#include "tests/reliability_support.h"

namespace {

using reliability::Outcome;

Outcome import_failing_at(const std::string& file, uint64_t fail_at) {
    return reliability::run_isolated(reliability::counted_import(file, fail_at));
}

class AllocFail : public ::testing::TestWithParam<std::string> {};

TEST_P(AllocFail, EachAllocationFailingInTurnEndsCleanly) {
    if (!reliability::counted_module())
        GTEST_SKIP() << "no allocation-counting build of the module here";
    const std::string& file = GetParam();

    const Outcome whole = import_failing_at(file, 0);
    ASSERT_TRUE(whole.finished) << file << ": " << whole.failure;
    EXPECT_EQ(whole.alloc.outstanding, 0u) << file;
    EXPECT_EQ(whole.alloc.bad_frees, 0u) << file;
    EXPECT_EQ(whole.open_files, 0) << file;

    uint64_t imports = 1, points = 0, leaks = 0, bad_frees = 0, crashes = 0;
    for (uint64_t n = 1;; n++) {
        const Outcome run = import_failing_at(file, n);
        imports++;
        const std::string at = file + ", allocation " + std::to_string(n) + " failing";
        if (!run.finished) {
            crashes++;
            ADD_FAILURE() << at << ": " << run.failure;
            if (n > whole.alloc.allocations) break;
            continue;
        }
        if (run.alloc.injected == 0) {
            EXPECT_EQ(run.alloc.allocations, whole.alloc.allocations) << at;
            break;
        }
        points++;
        EXPECT_EQ(run.status, 0) << at;
        if (run.alloc.outstanding) leaks++;
        if (run.alloc.bad_frees) bad_frees++;
        EXPECT_EQ(run.alloc.outstanding, 0u) << at << ": blocks left";
        EXPECT_EQ(run.alloc.bad_frees, 0u) << at << ": released twice or not ours";
        EXPECT_EQ(run.open_files, 0) << at;
        EXPECT_EQ(run.host_problems, 0) << at << ": host left inconsistent";
        // A failure ends the import part way: never more than the whole import.
        EXPECT_LE(run.objects, whole.objects) << at;
        EXPECT_LE(run.points, whole.points) << at;
        EXPECT_LE(run.polygons, whole.polygons) << at;
        EXPECT_LE(run.surfaces, whole.surfaces) << at;
        // Silent, but for the open: a stream that cannot get its memory is a
        // file that does not open, as with the runtime's own fopen.
        EXPECT_LE(run.messages - (run.open_error && !whole.open_error ? 1 : 0), whole.messages)
            << at << ": lack of memory is silent";
        if (n > whole.alloc.allocations) {
            ADD_FAILURE() << at << ": more allocations than the import without failures made";
            break;
        }
    }
    reliability::add_figures("alloc-fail", reliability::input_name(file),
                             {{"imports", imports},
                              {"failure_points", points},
                              {"leaks", leaks},
                              {"bad_frees", bad_frees},
                              {"crashes", crashes}});
}

INSTANTIATE_TEST_SUITE_P(Inputs, AllocFail, ::testing::ValuesIn(reliability::sweep_inputs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return reliability::input_name(info.param);
                         });

// The sweep is only as good as its reach: the module's blocks must pass
// through the counting build, and a failure must land where it is injected.
TEST(AllocFailBuild, CountsTheModulesBlocksAndFailsTheOneAskedFor) {
    if (!reliability::counted_module())
        GTEST_SKIP() << "no allocation-counting build of the module here";
    const std::string file = std::string(TAMRELIN_TEST_SOURCE) + "/examples/cube.x";
    const Outcome whole = import_failing_at(file, 0);
    ASSERT_TRUE(whole.finished) << whole.failure;
    EXPECT_EQ(whole.objects, 1);
    EXPECT_GE(whole.alloc.allocations, 2u) << "vertices and faces at least";
    EXPECT_EQ(whole.alloc.injected, 0u);

    const Outcome first = import_failing_at(file, 1);
    ASSERT_TRUE(first.finished) << first.failure;
    EXPECT_EQ(first.alloc.injected, 1u);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.objects, 0) << "the reader's first block failing ends the read";
}

}  // namespace
