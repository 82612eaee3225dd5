// The file helpers both tools use: a file replaced whole or not at all, a
// file read whole, and a path that stands for a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "files/files.h"
#include "tests/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include "tests/test_support.h"

namespace {

using testing_support::names_in;
using testing_support::TempDir;
namespace fs = std::filesystem;

bool write_text(FILE* file, const std::string& text) {
    return fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Whatever happens, the folder ends with the target (or its earlier
// content) and no temporary.
TEST(ToolFiles, ReplaceFileIsWholeOrNothing) {
    struct Case {
        const char* name;
        const char* target;  // in the folder, which holds "earlier.x" ("earlier") and "taken.x/"
        std::function<bool(FILE*)> write;
        bool ok;
        const char* content;  // of the target afterwards; null when it must not exist
        const char* says;     // in the error after the path
        size_t room = 0;      // set aside ahead
    } cases[] = {
        {"over a longer file", "earlier.x", [](FILE* f) { return write_text(f, "short"); }, true,
         "short", ""},
        {"a new file", "new.x", [](FILE* f) { return write_text(f, "new"); }, true, "new", ""},
        {"an empty file", "new.x", [](FILE*) { return true; }, true, "", ""},
        {"the writer fails", "earlier.x",
         [](FILE* f) {
             write_text(f, "half");
             errno = ENOSPC;
             return false;
         },
         false, "earlier", strerror(ENOSPC)},
        {"the writer fails saying nothing", "new.x", [](FILE*) { return false; }, false, nullptr,
         strerror(EIO)},
        {"into a missing folder", "missing/new.x", [](FILE* f) { return write_text(f, "x"); },
         false, nullptr, ""},
        {"over a folder", "taken.x", [](FILE* f) { return write_text(f, "x"); }, false, nullptr,
         "it is a directory"},
        // Room is only room: the file is what was written.
        {"with room for more than comes", "earlier.x", [](FILE* f) { return write_text(f, "short"); },
         true, "short", "", 1 << 20},
        {"with room for less than comes", "new.x", [](FILE* f) { return write_text(f, "longer"); },
         true, "longer", "", 2},
        {"with room, and the writer fails", "earlier.x",
         [](FILE* f) {
             write_text(f, "half");
             errno = ENOSPC;
             return false;
         },
         false, "earlier", strerror(ENOSPC), 1 << 20},
        // Room enough to be laid out ahead, size and all.
        {"with large room for more than comes", "earlier.x",
         [](FILE* f) { return write_text(f, "short"); }, true, "short", "", 64 << 20},
        {"with large room, and the writer fails", "new.x",
         [](FILE* f) {
             write_text(f, "half");
             errno = ENOSPC;
             return false;
         },
         false, nullptr, strerror(ENOSPC), 64 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("earlier.x", "earlier");
        fs::create_directories(dir.path() / "taken.x");
        const std::string path = (dir.path() / c.target).string();
        std::string error;
        EXPECT_EQ(tool_files::replace_file(path, c.write, &error, c.room), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
        if (c.content) {
            EXPECT_EQ(testing_support::read_file(path), c.content);
            EXPECT_EQ(fs::file_size(path), strlen(c.content));
        } else {
            EXPECT_FALSE(fs::is_regular_file(path));
        }
        std::vector<std::string> expected = {"earlier.x", "taken.x"};
        if (c.ok && std::string(c.target) != "earlier.x") expected.push_back(c.target);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path()), expected);
        EXPECT_TRUE(fs::is_empty(dir.path() / "taken.x"));
    }
}

TEST(ToolFiles, ReplaceFileRemovesItsTemporaryWhenTheWriterThrows) {
    for (size_t room : {size_t{0}, size_t{64} << 20}) {
        SCOPED_TRACE(room);
        TempDir dir;
        const std::string path = dir.write("out.x", "earlier");
        std::string error;
        EXPECT_THROW(tool_files::replace_file(
                         path,
                         [](FILE* f) -> bool {
                             write_text(f, "half");
                             throw std::runtime_error("no memory");
                         },
                         &error, room),
                     std::runtime_error);
        EXPECT_EQ(testing_support::read_file(path), "earlier");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.x"});
    }
}

#ifndef _WIN32
// A link at the target is replaced by the file, as rename does; the file
// it named is not changed.
TEST(ToolFiles, ReplaceFileOverALinkLeavesTheFileItNamed) {
    TempDir dir;
    const std::string named_path = dir.write("named.bin", "named");
    const fs::path link = dir.path() / "out.bin";
    fs::create_symlink(named_path, link);
    std::string error;
    EXPECT_TRUE(tool_files::replace_file(link.string(), "new", &error)) << error;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(testing_support::read_file(link.string()), "new");
    EXPECT_EQ(testing_support::read_file(named_path), "named");
}

// What another user plants at the names the next temporaries will take (a
// link to a file of theirs, a link to where a file would be made, a file) is
// never written through nor removed: the temporary is a new file of its own.
TEST(ToolFiles, ReplaceFileNeverWritesThroughWhatIsAtTheTemporarysName) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& at, const fs::path& victim)> plant;
    } cases[] = {
        {"a link to a file", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
        {"a link to no file yet",
         [](const fs::path& at, const fs::path& victim) {
             fs::create_symlink(victim.parent_path() / ("made-" + at.filename().string()), at);
         }},
        {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "theirs"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, elsewhere;
        const fs::path victim = elsewhere.write("victim.txt", "victim");
        // The names the next few temporaries of out.glb would take.
        std::string next = tool_files::unique_suffix();
        std::string pid = next.substr(0, next.find('-'));
        unsigned n = (unsigned)std::stoul(next.substr(next.find('-') + 1));
        std::vector<std::string> planted;
        for (unsigned i = n + 1; i <= n + 3; i++) {
            planted.push_back(".out.glb." + pid + "-" + std::to_string(i) + ".tmp");
            c.plant(dir.path() / planted.back(), victim);
        }
        std::string error;
        EXPECT_TRUE(tool_files::replace_file((dir.path() / "out.glb").string(), "glTF", &error)) << error;
        EXPECT_EQ(testing_support::read_file(victim.string()), "victim");
        EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"victim.txt"});
        EXPECT_FALSE(fs::is_symlink(dir.path() / "out.glb"));
        EXPECT_EQ(testing_support::read_file((dir.path() / "out.glb").string()), "glTF");
        planted.push_back("out.glb");
        std::sort(planted.begin(), planted.end());
        EXPECT_EQ(names_in(dir.path()), planted);
    }
}
#endif

#ifdef _WIN32
// A rename Windows refuses says why in Windows' own words ("being used by
// another process"; wine's "Access denied"), not always the C library's
// "Permission denied".
TEST(ToolFiles, ReplaceFileSaysWhyWindowsRefusedTheRename) {
    TempDir dir;
    const std::string path = dir.write("held.x", "earlier");
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string error;
    EXPECT_FALSE(tool_files::replace_file(path, "new", &error));
    CloseHandle(held);
    EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find(strerror(EACCES)), std::string::npos) << error;
    EXPECT_NE(error.back(), '\n') << error;
    EXPECT_EQ(testing_support::read_file(path), "earlier");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"held.x"});
}
#endif

// Names that reach one file clash as the file system tells names apart:
// letter case counts on Linux and not on Windows.
TEST(ToolFiles, OutputClashTellsNamesApartAsTheFileSystemDoes) {
    TempDir dir;
    const std::string d = dir.path().string() + "/";
    dir.write("c/Part.x", "x");
    dir.write("d/part.x", "x");
    dir.write("a.x", "x");
#ifdef _WIN32
    const bool any_case = true;
#else
    const bool any_case = false;
#endif
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::vector<std::vector<std::string>> outputs;
        std::string clash;
    } cases[] = {
        {"names in two cases", {d + "c/Part.x", d + "d/part.x"}, {{d + "out/Part.x"}, {d + "out/part.x"}},
         any_case ? d + "d/part.x and " + d + "c/Part.x would both write " + d + "out/part.x" : ""},
        {"an output in another case than an input", {d + "a.x", d + "c/Part.x"}, {{d + "C/PART.X"}, {d + "c/Part-tidy.x"}},
         any_case ? d + "a.x would write " + d + "C/PART.X, which is the input " + d + "c/Part.x" : ""},
        {"an input in two cases", {d + "a.x", d + "A.X"}, {{d + "o1"}, {d + "o2"}},
         any_case ? d + "A.X and " + d + "a.x are the same file" : ""},
        {"one name by two roads", {d + "a.x", d + "c/../a.x"}, {{d + "o1"}, {d + "o2"}},
         d + "c/../a.x and " + d + "a.x are the same file"},
        {"written over itself", {d + "a.x"}, {{d + "./a.x"}}, ""},
        {"read twice, written nowhere", {d + "a.x", d + "a.x"}, {{}, {}}, ""},
        {"two outputs of one input", {d + "a.x"}, {{d + "a.lwo", d + "a.png"}}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_files::output_clash(c.inputs, c.outputs), c.clash) << c.name;
}

TEST(ToolFiles, TemporaryFolderIsNewAndOwn) {
    std::string error;
    std::string a = tool_files::make_temporary_folder("tamrelin-test-", &error);
    std::string b = tool_files::make_temporary_folder("tamrelin-test-", &error);
    ASSERT_FALSE(a.empty()) << error;
    ASSERT_FALSE(b.empty()) << error;
    EXPECT_NE(a, b);
    EXPECT_EQ((fs::path(a).parent_path() / "").lexically_normal(), (fs::temp_directory_path() / "").lexically_normal());
    EXPECT_EQ(fs::path(a).filename().string().rfind("tamrelin-test-", 0), 0u);
    EXPECT_TRUE(fs::is_empty(a));
#ifndef _WIN32
    EXPECT_EQ(fs::status(a).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
    fs::remove(a);
    fs::remove(b);
}

// Two writers of one target at once (two runs side by side): each writes
// its own temporary, and the one that renames last is what stays.
TEST(ToolFiles, TwoWritersOfOneTargetDoNotShareATemporary) {
    TempDir dir;
    const std::string path = (dir.path() / "out.x").string();
    std::string outer_error, inner_error;
    bool inner_ok = false;
    bool outer_ok = tool_files::replace_file(
        path,
        [&](FILE* f) {
            inner_ok = tool_files::replace_file(path, "inner", &inner_error);
            return write_text(f, "outer");
        },
        &outer_error);
    EXPECT_TRUE(inner_ok) << inner_error;
    EXPECT_TRUE(outer_ok) << outer_error;
    EXPECT_EQ(testing_support::read_file(path), "outer");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.x"});
    EXPECT_NE(tool_files::unique_suffix(), tool_files::unique_suffix());
}

TEST(ToolFiles, ReadWholeFileGivesEveryByteOrFalse) {
    TempDir dir;
    std::string big(200000, 'a');
    for (size_t i = 0; i < big.size(); i += 997) big[i] = (char)(i % 256);  // NULs, CR, Ctrl-Z
    const std::string big_path = dir.write("big.bin", big);
    const std::string empty_path = dir.write("empty.bin", "");
    fs::create_directories(dir.path() / "folder");
    struct Case {
        std::string path;
        bool ok;
        std::string bytes;
    } cases[] = {
        {big_path, true, big},
        {empty_path, true, ""},
        {(dir.path() / "missing.bin").string(), false, ""},
        {(dir.path() / "folder").string(), false, ""},
    };
    for (const Case& c : cases) {
        std::string bytes = "left from before";
        EXPECT_EQ(tool_files::read_whole_file(c.path, &bytes), c.ok) << c.path;
        if (c.ok) {
            EXPECT_TRUE(bytes == c.bytes) << c.path << ": " << bytes.size() << " bytes";
        }
    }
}

#ifndef _WIN32
// Refused at once and said why: a pipe with no writer (whose open would
// wait), a device that never ends, a file past the cap (sparse, so the test
// costs no disk).
TEST(ToolFiles, ReadWholeFileRefusesWhatIsNoRegularFileOrTooLarge) {
    TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string over = dir.write("over.bin", "");
    fs::resize_file(over, tool_files::MAX_WHOLE_FILE + 1);
    fs::create_directories(dir.path() / "folder");
    struct Case {
        std::string path, says;
    } cases[] = {
        {fifo, "it is a pipe, not a regular file"},
        {"/dev/zero", "it is a device, not a regular file"},
        {(dir.path() / "folder").string(), "it is a folder, not a regular file"},
        {over, "larger than 1 GiB, the most a whole-file read takes"},
    };
    for (const Case& c : cases) {
        std::string bytes, error;
        EXPECT_FALSE(tool_files::read_whole_file(c.path, &bytes, &error)) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_TRUE(bytes.empty()) << c.path;
    }
}
#endif

TEST(ToolFiles, NamesFolderBySeparatorOrWhatIsThere) {
    TempDir dir;
    fs::create_directories(dir.path() / "there");
    const std::string file = dir.write("file.x", "x");
    const std::string d = dir.path().string();
    const struct {
        std::string path;
        bool folder;
    } cases[] = {
        {"", false},
        {"new/", true},
        {"new\\", true},
        {d + "/there", true},
        {d + "/there/", true},
        {file, false},
        {d + "/missing", false},
        {"out.lwo", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_files::names_folder(c.path), c.folder) << c.path;
}

}  // namespace
