// The tools against files made to break them: counts that lie, files that
// are no files. Each run has a time limit, so that a hang fails the test
// rather than blocking the suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/test_support.h"

#ifndef _WIN32

namespace {

using testing_support::TempDir;

// Long enough for a loaded machine, far short of what a hang or a loop to
// a lying count takes.
const char TIME_LIMIT[] = "3";

// A built program run in `dir` under the time limit; status 137 when it was killed.
testing_support::SplitRun run_limited(const std::string& program, const std::string& args,
                                      const std::string& dir) {
    return testing_support::run_built_program(
        program, args, dir, std::string("timeout -s KILL ") + TIME_LIMIT + " ");
}

const char MESH3[] = "xof 0302txt 0032\nMesh {\n 3;\n 0;0;0;,\n 1;0;0;,\n 0;1;0;;\n";

// The file with one list announcing `count` records and holding one.
std::string short_list(const std::string& list, const std::string& count) {
    std::string mesh = MESH3, face = " 1;\n 3;0,1,2;;\n";
    if (list == "vertices") return "xof 0302txt 0032\nMesh {\n " + count + ";\n 0;0;0;,\n}\n";
    if (list == "faces") return mesh + " " + count + ";\n 3;0,1,2;;\n}\n";
    if (list == "material indices")
        return mesh + face + " MeshMaterialList {\n  1;\n  " + count + ";\n  0;;\n }\n}\n";
    if (list == "texture coordinates")
        return mesh + face + " MeshTextureCoords {\n  " + count + ";\n  0;0;;\n }\n}\n";
    return mesh + face + " MeshVertexColors {\n  " + count + ";\n  0;1;1;1;1;;\n }\n}\n";
}

// After the reader stops early the host looks no further than what it made.
TEST(HostileInput, ShortListsEndWithStatusOneInEveryMode) {
    TempDir dir;
    for (const char* count : {"1025", "2000", "2147483647", "4000000000"}) {
        for (const char* list :
             {"faces", "vertices", "material indices", "texture coordinates", "colours"}) {
            dir.write("short.x", short_list(list, count));
            for (const char* mode : {"", "--json", "--check", "-o out.glb"}) {
                testing_support::SplitRun run =
                    run_limited("tamrelin-host", std::string(mode) + " short.x", dir.path());
                EXPECT_EQ(run.status, 1) << list << " " << count << " [" << mode << "]\n" << run.err;
            }
        }
    }
}

// A material count of 4e9 in a file of some 150 bytes: nothing walks to it.
TEST(HostileInput, HugeMaterialCountEndsAtOnce) {
    TempDir dir;
    dir.write("m.x", std::string(MESH3) +
                         " 1;\n 3;0,1,2;;\n MeshMaterialList {\n  4000000000;\n  1;\n  0;;\n }\n}\n");
    for (const char* mode : {"", "--json", "--check"}) {
        testing_support::SplitRun run = run_limited("tamrelin-host", std::string(mode) + " m.x", dir.path());
        EXPECT_EQ(run.status, 1) << mode << "\n" << run.err;
        EXPECT_NE((run.out + run.err).find("bad structure"), std::string::npos) << mode << "\n" << run.err;
    }
}

// One triangle whose material names `texture`.
std::string textured(const std::string& texture) {
    return std::string(MESH3) +
           " 1;\n 3;0,1,2;;\n MeshTextureCoords {\n  3;\n  0;0;,\n  1;0;,\n  0;1;;\n }\n"
           " MeshMaterialList {\n  1;\n  1;\n  0;;\n  Material {\n   1;1;1;1;;\n   5;\n"
           "   0;0;0;;\n   0;0;0;;\n   TextureFilename {\n    \"" +
           texture + "\";\n   }\n  }\n }\n}\n";
}

// A pipe with no writer, a device that never ends, standard input (here
// /dev/zero): as an input each is refused at once, as a texture it is left
// unread. Only regular files are opened.
TEST(HostileInput, SpecialFilesAreRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path() / "fifo.x").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.x");
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.png");
    std::filesystem::create_symlink("/dev/stdin", dir.path() / "stdin.png");
    struct Special {
        const char* what;
        std::string input, texture;
    } specials[] = {
        {"FIFO", "fifo.x", "fifo.png"},
        {"/dev/zero", "zero.x", "zero.png"},
        {"/dev/stdin", "/dev/stdin", "stdin.png"},
    };
    for (const Special& s : specials) {
        dir.write("textured.x", textured(s.texture));
        for (const char* tool : {"tamrelin-host", "tamrelin-host --tidy", "tamrelin-tidy"}) {
            std::string program = tool, options;
            if (size_t space = program.find(' '); space != std::string::npos) {
                options = program.substr(space);
                program.resize(space);
            }
            bool host = program == "tamrelin-host";
            std::string context = std::string(tool) + " with " + s.what + " as ";
            testing_support::SplitRun input =
                run_limited(program, options + " '" + s.input + "' </dev/zero", dir.path());
            EXPECT_EQ(input.status, 1) << context << "input\n" << input.err;
            EXPECT_NE(input.err.find("not a regular file"), std::string::npos) << context << "input\n" << input.err;
            testing_support::SplitRun texture =
                run_limited(program, options + " textured.x </dev/zero", dir.path());
            EXPECT_EQ(texture.status, 0) << context << "texture\n" << texture.err;
            if (host) {
                EXPECT_NE(texture.out.find("image not loaded"), std::string::npos)
                    << context << "texture\n" << texture.out;
            }
        }
    }
}

// The program run in `dir` with its standard output the write end of a pipe
// whose reader is gone, and SIGPIPE ignored, as some parents start a tool: the
// write fails with EPIPE rather than ending the program. Its exit status (-1
// when it did not exit); what it said on standard error goes to `err_path`.
int run_into_broken_pipe(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const std::string& err_path) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_IGN);
        alarm(3);  // a hang fails rather than blocks
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || chdir(dir.c_str()) != 0 || dup2(ends[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
        std::string path = std::string(TAMRELIN_TEST_BINARY) + "/" + program;
        std::vector<char*> argv = {const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(ends[1]);
    int raw = 0;
    if (child < 0 || waitpid(child, &raw, 0) != child) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Standard output that cannot take the run's lines fails the run as an output
// not written does (3 for the host, 1 for the tidy tool), saying so; a reader
// gone ends it without a word.
TEST(StandardOutput, AFailedWriteFailsTheRun) {
    TempDir dir;
    dir.write("cube.x", std::string(MESH3) + " 1;\n 3;0,1,2;;\n}\n");
    struct Mode {
        const char* program;
        std::vector<std::string> args;
        int status;
    } modes[] = {
        {"tamrelin-host", {"cube.x"}, 3},
        {"tamrelin-host", {"--json", "cube.x"}, 3},
        {"tamrelin-host", {"--check", "cube.x"}, 3},
        {"tamrelin-tidy", {"cube.x", "-o", "-"}, 1},
        {"tamrelin-tidy", {"cube.x", "-o", "out/"}, 1},
        {"tamrelin-convert", {"--json", "cube.x", "-o", "cube.glb"}, 3},
    };
    for (const Mode& m : modes) {
        std::string args;
        for (const std::string& a : m.args) args += " " + a;
        std::string context = std::string(m.program) + args;
        for (const char* into : {">/dev/full", ">&-"}) {
            testing_support::SplitRun run = run_limited(m.program, args + " " + into, dir.path());
            EXPECT_EQ(run.status, m.status) << context << " " << into << "\n" << run.err;
            EXPECT_NE(run.err.find("cannot write"), std::string::npos) << context << " " << into << "\n" << run.err;
        }
        testing_support::TempFile err("", ".stderr");
        EXPECT_EQ(run_into_broken_pipe(m.program, m.args, dir.path().string(), err.path()), m.status)
            << context << " into a broken pipe\n" << testing_support::read_file(err.path());
        EXPECT_EQ(testing_support::read_file(err.path()).find("standard output"), std::string::npos)
            << context << " into a broken pipe\n" << testing_support::read_file(err.path());
    }
}

// An image named out of the X file's folder is still read, and the summary
// and the JSON say where it came from.
TEST(HostileInput, ImagesFromOutsideTheFoldersAreNamed) {
    TempDir dir;
    const std::string image = testing_support::read_file(TAMRELIN_TEST_SOURCE "/examples/checker.bmp");
    dir.write("secret.bmp", image);
    dir.write("x/beside.bmp", image);
    for (const auto& [texture, outside] :
         std::vector<std::pair<std::string, bool>>{{"..\\secret.bmp", true}, {"beside.bmp", false}}) {
        dir.write("x/in.x", textured(texture));
        testing_support::SplitRun text = run_limited("tamrelin-host", "x/in.x", dir.path());
        EXPECT_EQ(text.status, 0) << texture << "\n" << text.err;
        EXPECT_NE(text.out.find("bmp (64x64)"), std::string::npos) << texture << "\n" << text.out;
        EXPECT_EQ(text.out.find("from outside the X file's folder and the images directory") != std::string::npos,
                  outside)
            << texture << "\n" << text.out;
        testing_support::SplitRun json = run_limited("tamrelin-host", "--json x/in.x", dir.path());
        EXPECT_NE(json.out.find(std::string("\"from_outside\":") + (outside ? "true" : "false")),
                  std::string::npos)
            << texture << "\n" << json.out;
    }
}

}  // namespace

#endif
