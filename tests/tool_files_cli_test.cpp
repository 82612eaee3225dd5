// Both tools against a file system others share: what is planted at the
// names the tools' temporaries take.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"

#ifndef _WIN32

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const char CUBE[] =
    "xof 0302txt 0032\n"
    "Mesh {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n}\n";

// `plant` is a shell line run just before the tool takes its place (exec
// keeps the process id, so $$ is the tool's own): the names its first
// temporaries would take on main are known to whoever plants them.
TEST(ToolFilesCli, PlantedLinksAreNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::string plant;
        std::string program, args;
        std::string output;  // made, a file of its own
        size_t folders_planted = 0;
    } cases[] = {
        {"the host's output temporary",
         "for n in 0 1 2 3; do ln -s \"$VICTIM\" .out.glb.$$-$n.tmp; done", "tamrelin-host",
         "cube.x -o out.glb", "out.glb"},
        {"the tidy tool's output temporary",
         "for n in 0 1 2 3; do ln -s \"$VICTIM\" .cube-tidy.x.$$-$n.tmp; done", "tamrelin-tidy", "cube.x",
         "cube-tidy.x"},
        {"a tidy folder made ahead for the host's --tidy",
         "for n in 0 1 2 3; do d=\"$TMPDIR/tamrelin-tidy-$$-$n\"; mkdir \"$d\"; ln -s \"$VICTIM\" \"$d/cube.x\"; "
         "for m in 0 1 2 3; do ln -s \"$VICTIM\" \"$d/.cube.x.$$-$m.tmp\"; done; done",
         "tamrelin-host", "--tidy cube.x -o out.glb", "out.glb", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, elsewhere, tmp;
        dir.write("cube.x", CUBE);
        const std::string victim = elsewhere.write("victim.txt", "victim");
        ProgramRun run = run_program("cd '" + dir.path().string() + "' && export VICTIM='" + victim +
                                     "' TMPDIR='" + tmp.path().string() + "' && " + c.plant + " && exec '" +
                                     TAMRELIN_TEST_BINARY + "/" + c.program + "' " + c.args + " 2>&1");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(read_file(victim), "victim");
        EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"victim.txt"});
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / c.output))) << run.output;
        // What was planted is left as it was, and nothing else.
        std::vector<std::string> left = names_in(tmp.path());
        EXPECT_EQ(left.size(), c.folders_planted);
        for (const std::string& folder : left) EXPECT_EQ(names_in(tmp.path() / folder).size(), 5u) << folder;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().extension() == ".tmp") {
                EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << e.path();
            }
        }
    }
}

// Every file under `dir` with what it holds.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files[fs::relative(e.path(), dir).string()] =
            fs::is_symlink(e.symlink_status()) ? "-> " + fs::read_symlink(e.path()).string()
            : e.is_regular_file()               ? read_file(e.path().string())
                                                : "folder";
    return files;
}

// Outputs that would write over each other, or over an input not yet read,
// are refused before anything is written, naming both.
TEST(ToolFilesCli, OutputsThatClashAreRefusedBeforeAnyIsWritten) {
    TempDir dir;
    dir.write("a.x", CUBE);
    dir.write("b.x", CUBE);
    dir.write("a-tidy.x", CUBE);
    dir.write("a.lwo", CUBE);
    dir.write("sub/a.x", CUBE);
    fs::create_symlink("a.x", dir.path() / "link.x");
    fs::create_hard_link(dir.path() / "a.x", dir.path() / "hard.x");
    const struct {
        std::string program, args, says;
    } cases[] = {
        {"tamrelin-tidy", "a.x a-tidy.x", "a.x would write a-tidy.x, which is the input a-tidy.x"},
        {"tamrelin-tidy", "a.x a.x", "a.x is given twice"},
        {"tamrelin-tidy", "a.x ./a.x -o out/", "./a.x and a.x are the same file"},
        {"tamrelin-tidy", "b.x link.x a.x", "a.x and link.x are the same file"},
        {"tamrelin-tidy", "a.x hard.x -o out/", "hard.x and a.x are the same file"},
        {"tamrelin-tidy", "a.x sub/a.x -o out/", "sub/a.x and a.x would both write out/a.x"},
        {"tamrelin-host", "a.x a.x -o dup/", "a.x is given twice"},
        {"tamrelin-host", "a.x sub/../a.x --preview shots/", "sub/../a.x and a.x are the same file"},
        {"tamrelin-host", "a.x a.lwo -o ./", "a.x would write ./a.lwo, which is the input a.lwo"},
        {"tamrelin-host", "b.x sub/a.x a.x -o out/ --format glb", "a.x and sub/a.x would both write out/a.glb"},
        {"tamrelin-convert", "a.x a.x -o dup/", "a.x is given twice"},
        {"tamrelin-convert", "a.x link.x -o out/", "link.x and a.x are the same file"},
        {"tamrelin-convert", "a.x a.lwo -o ./ --format lwo", "a.x would write ./a.lwo, which is the input a.lwo"},
    };
    const std::map<std::string, std::string> before = snapshot(dir.path());
    for (const auto& c : cases) {
        SplitRun run = run_built_program(c.program, c.args, dir.path());
        EXPECT_EQ(run.status, 2) << c.program << " " << c.args << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.program << " " << c.args << "\n" << run.err;
        EXPECT_EQ(snapshot(dir.path()), before) << c.program << " " << c.args << ": nothing is written";
    }
    // Read twice and written nowhere, an input clashes with nothing; written
    // over itself, it is read whole first.
    expect_command("tamrelin-host", dir.path(), {"a.x a.x", 0, {"a.x:"}});
    expect_command("tamrelin-tidy", dir.path(), {"b.x -o b.x", 0, {"b.x -> b.x"}});
    EXPECT_NE(read_file((dir.path() / "b.x").string()), CUBE);
}

// "-" reads standard input as the file it holds: the outputs are those of
// the file named, and the copy it is read from is gone afterwards.
TEST(ToolFilesCli, StandardInputIsReadAsTheFileItHolds) {
    TempDir dir, tmp;
    dir.write("cube.x", CUBE);
    const struct {
        std::string program, from_file, from_stdin, file_output, stdin_output;
    } cases[] = {
        {"tamrelin-host", "cube.x -o f.glb", "- -o s.glb", "f.glb", "s.glb"},
        {"tamrelin-host", "--tidy cube.x -o f.lwo", "--tidy - -o s.lwo", "f.lwo", "s.lwo"},
        {"tamrelin-tidy", "cube.x -o f.x", "- -o s.x", "f.x", "s.x"},
        {"tamrelin-host", "--json cube.x", "--json -", "", ""},
        {"tamrelin-tidy", "cube.x -o -", "- -o -", "", ""},
    };
    for (const auto& c : cases) {
        const std::string run_in = "cd '" + dir.path().string() + "' && TMPDIR='" + tmp.path().string() + "' '" +
                                   TAMRELIN_TEST_BINARY + "/" + c.program + "' ";
        ProgramRun named = run_program(run_in + c.from_file + " 2>/dev/null");
        ProgramRun piped = run_program("cat '" + (dir.path() / "cube.x").string() + "' | (" + run_in +
                                       c.from_stdin + " 2>/dev/null)");
        SCOPED_TRACE(c.program + " " + c.from_stdin);
        EXPECT_EQ(named.status, 0);
        EXPECT_EQ(piped.status, 0);
        if (c.file_output.empty()) {
            std::string expected = named.output;
            size_t at = expected.find("\"file\":\"cube.x\"");
            if (at != std::string::npos) expected.replace(at, 15, "\"file\":\"-\"");
            EXPECT_EQ(piped.output, expected);
        } else {
            EXPECT_EQ(read_file((dir.path() / c.stdin_output).string()),
                      read_file((dir.path() / c.file_output).string()));
        }
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
    }
}

// A grid of rows x rows points in the layout the module reads: big enough
// that writing what is made of it takes a while.
std::string grid(int rows) {
    std::string x = "xof 0302txt 0032\nMesh {\n " + std::to_string(rows * rows) + ";\n";
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < rows; c++)
            x += " " + std::to_string(c) + ".5;" + std::to_string(r) + ".25;0.0;" +
                 (r == rows - 1 && c == rows - 1 ? ";\n" : ",\n");
    const int faces = 2 * (rows - 1) * (rows - 1);
    x += " " + std::to_string(faces) + ";\n";
    for (int r = 0; r + 1 < rows; r++)
        for (int c = 0; c + 1 < rows; c++) {
            int a = r * rows + c, b = a + 1, d = a + rows, e = d + 1;
            bool last = r == rows - 2 && c == rows - 2;
            x += " 3;" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(e) + ";,\n";
            x += " 3;" + std::to_string(a) + "," + std::to_string(e) + "," + std::to_string(d) + ";" +
                 (last ? ";\n" : ",\n");
        }
    return x + "}\n";
}

// Starts a built program in `dir` with TMPDIR set, its outputs thrown away.
pid_t start(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
            const fs::path& tmpdir) {
    std::vector<std::string> argv_text = {std::string(TAMRELIN_TEST_BINARY) + "/" + program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"TMPDIR=" + tmpdir.string()};
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "TMPDIR=", 7) != 0) env_text.push_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (chdir(dir.c_str()) != 0 || null < 0) _exit(127);
        dup2(null, 1);
        dup2(null, 2);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    return pid;
}

// Waits until a name that `wanted` takes is made in one of the folders
// watched (a folder made in one is watched too); false when `pid` ended
// first or nothing came within ten seconds.
bool wait_for(int inotify, pid_t pid, const std::function<bool(const std::string&)>& wanted,
              std::vector<std::pair<int, fs::path>>& watched) {
    char buffer[8192] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (int waited = 0; waited < 10000; waited += 20) {
        pollfd p = {inotify, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
            ssize_t n = read(inotify, buffer, sizeof buffer);
            for (char* at = buffer; n > 0 && at < buffer + n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + e->len;
                if (e->len == 0) continue;
                std::string name = e->name;
                if (wanted(name)) return true;
                for (const auto& [wd, folder] : watched)
                    if (wd == e->wd && (e->mask & IN_ISDIR)) {
                        fs::path inner = folder / name;
                        watched.push_back({inotify_add_watch(inotify, inner.c_str(), IN_CREATE), inner});
                        break;
                    }
            }
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
    }
    return false;
}

// A run stopped by SIGINT or SIGTERM while it writes leaves none of its
// temporaries (an output's, the --tidy folder and what is in it), whichever
// tool it is, and ends
// by that signal, as a shell expects.
TEST(ToolFilesCli, ASignalDuringAWriteLeavesNoTemporary) {
    TempDir dir, tmp;
    dir.write("grid.x", grid(500));
    dir.write("grid2.x", grid(500));
    fs::create_directories(dir.path() / "out");
    const auto output_temporary = [](const std::string& name) {
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
    };
    // The host's tidied copies are made in place in its tidy folders, with no temporary of their own.
    const auto tidied_copy = [](const std::string& name) { return name == "grid.x"; };
    const auto next_tidied_copy = [](const std::string& name) { return name == "grid2.x"; };
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        int sig;
        std::function<bool(const std::string&)> writing;  // a file made while the write goes on
    } cases[] = {
        {"the host writing a .glb", "tamrelin-host", {"grid.x", "-o", "out/g.glb"}, SIGTERM, output_temporary},
        {"the host writing after --tidy", "tamrelin-host", {"--tidy", "grid.x", "-o", "out/"}, SIGINT,
         output_temporary},
        {"the host's tidy step", "tamrelin-host", {"--tidy", "grid.x"}, SIGTERM, tidied_copy},
        {"the tidy tool", "tamrelin-tidy", {"grid.x", "-o", "out/"}, SIGINT, output_temporary},
        {"the converter writing a .glb", "tamrelin-convert", {"grid.x", "-o", "out/g.glb"}, SIGTERM,
         output_temporary},
        {"the converter writing an .lwo", "tamrelin-convert", {"grid.x", "-o", "out/", "--format", "lwo"}, SIGINT,
         output_temporary},
        // Two files at once: a temporary may be in the making on a worker.
        {"the converter's batch", "tamrelin-convert", {"grid.x", "grid2.x", "-o", "out/"}, SIGTERM,
         output_temporary},
        {"the host tidying the next file", "tamrelin-host", {"--tidy", "grid.x", "grid2.x", "-o", "out/"}, SIGINT,
         next_tidied_copy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A run that ends before the signal comes (a busy machine may run it
        // to its end first) proves nothing: it is run again.
        int status = 0;
        bool caught = false;
        for (int tries = 0; tries < 10; tries++) {
            int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            ASSERT_GE(inotify, 0);
            std::vector<std::pair<int, fs::path>> watched;
            for (const fs::path& folder : {dir.path() / "out", tmp.path()})
                watched.push_back({inotify_add_watch(inotify, folder.c_str(), IN_CREATE), folder});
            pid_t pid = start(c.program, c.args, dir.path(), tmp.path());
            ASSERT_GT(pid, 0);
            caught = wait_for(inotify, pid, c.writing, watched);
            close(inotify);
            if (caught) kill(pid, c.sig);
            pid_t reaped = waitpid(pid, &status, 0);
            if (!caught) continue;  // wait_for may have reaped a run that ended first
            ASSERT_EQ(reaped, pid);
            if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) break;
        }
        ASSERT_TRUE(caught) << "every run ended before a temporary was seen";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << std::hex << status;
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
        for (const std::string& name : names_in(dir.path() / "out")) EXPECT_FALSE(output_temporary(name)) << name;
        for (const std::string& name : names_in(dir.path())) EXPECT_FALSE(output_temporary(name)) << name;
    }
}

// A folder nothing may be made in, and the reason the system gives: a
// read-only mount where root may make one, a folder without write
// permission for anyone else. `reason` stays empty when neither works.
class ClosedFolder {
public:
    explicit ClosedFolder(const fs::path& path) : path_(path) {
        fs::create_directories(path);
        if (geteuid() != 0) {
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
            reason = "Permission denied";
        } else if (run_program("mount --bind '" + path.string() + "' '" + path.string() +
                               "' 2>/dev/null && mount -o remount,bind,ro '" + path.string() + "' '" +
                               path.string() + "' 2>/dev/null && echo mounted")
                       .output == "mounted\n") {
            reason = "Read-only file system";
        }
        mounted_ = geteuid() == 0 && !reason.empty();
    }
    ~ClosedFolder() {
        if (mounted_) run_program("umount '" + path_.string() + "'");
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, ec);
    }
    std::string reason;

private:
    fs::path path_;
    bool mounted_ = false;
};

// The reason a folder cannot be made is the making's own, not what a later
// look found.
TEST(ToolFilesCli, AFolderThatCannotBeMadeSaysWhy) {
    TempDir dir;
    dir.write("a.x", CUBE);
    ClosedFolder closed(dir.path() / "ro");
    if (closed.reason.empty()) GTEST_SKIP() << "no read-only mount here (root, without the right to mount)";
    const CommandCase cases[] = {
        {"a.x -o ro/sub/", 3, {"cannot write into ro/sub/: the folder cannot be made: " + closed.reason}, {}, {"ro/sub"}},
        {"a.x --preview ro/sub/ --tidy", 3, {"the folder cannot be made: " + closed.reason}},
    };
    for (const CommandCase& c : cases) expect_command("tamrelin-host", dir.path(), c);
    expect_command("tamrelin-tidy", dir.path(),
                   {"a.x -o ro/sub/", 1, {"cannot create folder ro/sub/: " + closed.reason}, {}, {"ro/sub"}});
}

}  // namespace

#endif
