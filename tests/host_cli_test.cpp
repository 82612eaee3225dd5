// tamrelin-host as a user runs it: its exit statuses and what it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/test_support.h"
#include "tamrelin_version.h"

#ifndef _WIN32

namespace {

using testing_support::TempFile;

using testing_support::run_tamrelin_host;

TEST(HostCli, ExitStatusSaysWhetherAnObjectWasMade) {
    TempFile header_only("xof 0302txt 0032\n");
    TempFile wrong_name("xof 0302txt 0032\n", ".txt");
    struct Case {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"'" + header_only.path() + "'", 0, "object"},
        {"'" + wrong_name.path() + "'", 1, "warning: Mismatch .Ext"},
        {"/nonexistent/dir/file.x", 1, "error: file open err"},
        {"", 2, "no X file given"},
        {"--frobnicate a.x", 2, "unknown option"},
        {"--module /nonexistent/tamrelin.so a.x", 2, "cannot load"},
        {"--module '" + header_only.path() + "' a.x", 2, "cannot load"},
        {"--help", 0, "usage: tamrelin-host"},
        {"--version", 0, "tamrelin-host " TAMRELIN_VERSION "\n"},
    };
    for (const Case& c : cases) {
        testing_support::ProgramRun run = run_tamrelin_host(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}

}  // namespace
#endif
