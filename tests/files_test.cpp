// The file helpers both tools use: a file replaced whole or not at all, a
// file read whole, and a path that stands for a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "files/files.h"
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

// A large file, its pages brought in while it is written, holds every byte
// written and no more, whatever room was set aside, over a small earlier
// file or a large one (held open across the rename and let go after).
TEST(ToolFiles, ReplaceFileWritesALargeFileWhole) {
    std::string big(size_t{24} << 20, 'a');
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = (char)(i % 251);
    const std::string earlier_files[] = {"earlier", std::string(size_t{8} << 20, 'e')};
    for (size_t room : {size_t{0}, big.size(), big.size() / 2, big.size() * 2}) {
        for (const std::string& earlier : earlier_files) {
            SCOPED_TRACE("room " + std::to_string(room) + ", earlier " + std::to_string(earlier.size()));
            TempDir dir;
            const std::string path = dir.write("out.bin", earlier);
            std::string error;
            EXPECT_TRUE(tool_files::replace_file(
                path,
                [&](FILE* f) {
                    const size_t step = size_t{1} << 20;
                    for (size_t at = 0; at < big.size(); at += step)
                        if (fwrite(big.data() + at, 1, std::min(step, big.size() - at), f) == 0) return false;
                    return true;
                },
                &error, room))
                << error;
            EXPECT_EQ(fs::file_size(path), big.size());
            EXPECT_TRUE(testing_support::read_file(path) == big);
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
        }
    }
}

#ifndef _WIN32
// A link at the target is replaced by the file, as rename does; the large
// file it named is neither opened for the rename nor changed.
TEST(ToolFiles, ReplaceFileOverALinkLeavesTheFileItNamed) {
    TempDir dir;
    const std::string named(size_t{8} << 20, 'n');
    const std::string named_path = dir.write("named.bin", named);
    const fs::path link = dir.path() / "out.bin";
    fs::create_symlink(named_path, link);
    std::string error;
    EXPECT_TRUE(tool_files::replace_file(link.string(), "new", &error)) << error;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(testing_support::read_file(link.string()), "new");
    EXPECT_TRUE(testing_support::read_file(named_path) == named);
}
#endif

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
