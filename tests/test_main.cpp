// The suite's main: GoogleTest's, but for a child of the reliability sweeps,
// which makes its one run and ends (tests/reliability_support.h).
#include <gtest/gtest.h>

#include <cstring>

#include "tests/reliability_support.h"

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], reliability::child_flag) == 0)
        return reliability::run_child(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
