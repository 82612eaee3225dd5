// tamrelin-host as a user runs it: its exit statuses and what it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/test_support.h"

#ifndef _WIN32
#include <sys/wait.h>

namespace {

using testing_support::TempFile;

struct HostRun {
    int status = -1;
    std::string output;  // standard output and error together
};

HostRun run_host(const std::string& args) {
    std::string command = std::string(TAMRELIN_TEST_BINARY) + "/tamrelin-host " + args + " 2>&1";
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
    int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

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
    };
    for (const Case& c : cases) {
        HostRun run = run_host(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
}

}  // namespace
#endif
