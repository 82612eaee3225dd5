// Choosing the X file: the requester's title, the ".x" test, and the ends of a
// command that never reaches the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "host/services/testing.h"
#include "plugin/plugin.h"
#include "tests/test_support.h"

namespace {

using testing_support::run_import;
using testing_support::TempDir;

const std::string sjis_title =
    "Tamrelin:\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x8E\x77\x92\xE8";
const std::string utf8_title =
    "Tamrelin:\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x82\x92\xE6\x8C\x87\xE5\xAE\x9A";

bool has_line(const std::vector<std::string>& trace, const std::string& line) {
    return std::find(trace.begin(), trace.end(), line) != trace.end();
}

const std::string panel_lookup = "GlobalLookup(\"LWPanelServices\", 0)";

std::string dir_with_separator(const std::filesystem::path& dir) {
    return dir.u8string() + (char)std::filesystem::path::preferred_separator;
}

// The requester line of the last run, or "" when there was none.
std::string requester_line(const standin::Host& host) {
    for (const std::string& line : host.trace)
        if (line.rfind("FileRequest(", 0) == 0) return line;
    return "";
}

TEST(ExtensionCheck, OnlyTheLastTwoBytesDecide) {
    struct Case {
        const char* path;
        int32_t expected;
    } cases[] = {
        {"C:\\models\\a.x", 0},  {"/models/A.X", 0}, {"a.x", 0},        {"a.X", 0},
        {"..x", 0},              {"/a.x.x", 0},      {"a.xx", -1},      {"a.x ", -1},
        {"ax", -1},              {"a.y", -1},        {"a,x", -1},       {"a.x\\", -1},
        {"/models.x/a", -1},     {".x", -1},         {"x", -1},         {"", -1},
        {nullptr, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_x_extension(c.path), c.expected) << (c.path ? c.path : "null");
}

TEST(FileSelection, RefusedNameWarnsOnceAndEndsBeforeThePanel) {
    TempDir dir;
    struct Case {
        const char* leaf;
        bool accepted;
    } cases[] = {
        {"a.x", true}, {"A.X", true}, {"a.xx", false}, {"a.x ", false}, {"ax", false},
        {"a.txt", false},
    };
    for (const Case& c : cases) {
        standin::Host host;
        // Never written: an accepted name that were opened would say "file open err".
        std::string path = (dir.path() / c.leaf).u8string();
        EXPECT_EQ(run_import(host, path), 0) << c.leaf;
        if (c.accepted) {
            EXPECT_TRUE(has_line(host.trace, panel_lookup)) << c.leaf;
            continue;
        }
        ASSERT_EQ(host.messages.size(), 1u) << c.leaf;
        EXPECT_EQ(host.messages[0].kind, "warning");
        EXPECT_EQ(host.messages[0].text, "Mismatch .Ext");
        EXPECT_TRUE(host.messages[0].second_text_null);
        EXPECT_EQ(host.trace.back(), "warning(\"Mismatch .Ext\", null)") << c.leaf;
        EXPECT_FALSE(has_line(host.trace, panel_lookup)) << c.leaf;
    }
}

TEST(FileSelection, ProductWordPicksTheTitleEncoding) {
    struct Case {
        uint32_t word;  // 0 answers none
        bool missing;
        const std::string* title;
    } cases[] = {
        {0x6030, false, &sjis_title},     {0x603F, false, &sjis_title},
        {0x6020, false, &sjis_title},     {0x000F, false, &sjis_title},
        {0x12346035, false, &sjis_title}, {0x6040, false, &utf8_title},
        {0x6041, false, &utf8_title},     {0xFFF0, false, &utf8_title},
        {0x0000, false, &sjis_title},     {0x7000, true, &sjis_title},
    };
    for (const Case& c : cases) {
        standin::Host host;
        host.script.product_info = c.word;
        if (c.missing) host.script.missing_services = {"Product Info"};
        host.script.cancel_requester = true;
        EXPECT_EQ(run_import(host, "unused.x"), 0);
        ASSERT_EQ(host.trace.size(), 9u) << std::hex << c.word;
        EXPECT_EQ(host.trace[7], "GlobalLookup(\"Product Info\", 0)");
        std::string line = host.trace[8];
        std::string start = "FileRequest(" + standin::quote(c.title->c_str()) + ", \"<*.x\", ";
        EXPECT_EQ(line.substr(0, start.size()), start) << std::hex << c.word;
        EXPECT_EQ(line.substr(line.size() - 10), ", \"\", 264)") << line;
    }
}

TEST(FileSelection, CancelledRequesterEndsQuietly) {
    standin::Host host;
    host.script.cancel_requester = true;
    EXPECT_EQ(run_import(host, "never-opened.x"), 0);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.trace.back().rfind("FileRequest(", 0), 0u) << host.trace.back();
    EXPECT_EQ(standin::requester_calls(host), 1);
}

TEST(FileSelection, NextRequesterStartsWhereTheLastLeft) {
    TempDir first, second;
    std::string first_file = first.write("one.x", "xof 0302txt 0032\n");
    std::string second_file = second.write("two.x", "xof 0302txt 0032\n");
    standin::Host host;
    host.script.desktop = "1024x768";

    ASSERT_EQ(run_import(host, first_file), 0);
    ASSERT_EQ(run_import(host, second_file), 0);
    std::string line = requester_line(host);
    EXPECT_NE(line.find(", " + standin::quote(dir_with_separator(first.path()).c_str()) + ", "),
              std::string::npos)
        << line;
    // The panel shows the directory the requester has just written.
    EXPECT_TRUE(has_line(host.trace, "Control[3].set(4, text " +
                                         standin::quote(dir_with_separator(second.path()).c_str()) +
                                         ")"));

    // A cancelled requester writes nothing, so the one after it still starts there.
    host.script.cancel_requester = true;
    ASSERT_EQ(run_import(host, second_file), 0);
    ASSERT_EQ(run_import(host, second_file), 0);
    line = requester_line(host);
    EXPECT_NE(line.find(", " + standin::quote(dir_with_separator(second.path()).c_str()) + ", "),
              std::string::npos)
        << line;
}

// A host whose requester writes every byte of the three buffers: its texts,
// then no terminator but '#' to the end. The module keeps the last byte of
// each for its terminator, so the path still opens, and the panel and the
// texture lookup read the directory no further than its buffer.
int32_t filling_request(const char* title, char* name, char* directory, char* full_path,
                        int32_t length) {
    FileRequestFunc host_request =
        (FileRequestFunc)standin::Host::active()->global_lookup(SERVICE_FILE_REQUEST, 0);
    int32_t picked = host_request(title, name, directory, full_path, length);
    for (char* buffer : {name, directory, full_path}) {
        size_t n = strnlen(buffer, (size_t)length);
        memset(buffer + n, '#', (size_t)length - n);
    }
    return picked;
}

void* filling_lookup(const char* name, int32_t use_mode) {
    if (strcmp(name, SERVICE_FILE_REQUEST) == 0) return (void*)filling_request;
    return standin::Host::active()->global_lookup(name, use_mode);
}

TEST(FileSelection, RequesterFillingEveryByteOfTheBuffers) {
    const size_t last = FILE_BUFFER_LENGTH - 1;
    TempDir base;
    const std::string source = TAMRELIN_TEST_SOURCE;
    const std::string image = testing_support::read_file(source + "/examples/checker.bmp");
    base.write("Images/checker.bmp", image);
    base.write("Images/sky.bmp", image);
    // A path of exactly the 263 bytes that leave room for the terminator.
    const size_t room = last - dir_with_separator(base.path()).size() - std::strlen("/a.x");
    ASSERT_LT(room, 256u);
    const std::string folder(room, 'd');
    const std::string file = base.write(folder + "/a.x", testing_support::read_file(
                                                              source + "/fuzz/seeds/textured.x"));
    ASSERT_EQ(file.size(), last);

    standin::Host host;
    host.script.file = file;
    host.script.images_dir = (base.path() / "Images").u8string();
    host.script.desktop = "1024x768";
    standin::Host::Activation active(host);
    EXPECT_EQ(activate_import(1, filling_lookup, active.command(), nullptr), 0);
    ASSERT_EQ(host.objects.size(), 1u) << "the path, cut at its last byte, opens";
    EXPECT_EQ(host.objects[0].surfaces.size(), 3u);

    ASSERT_EQ(last_directory[last], '\0');
    const std::string directory = dir_with_separator(base.path() / folder);
    EXPECT_EQ(std::string(last_directory), directory + std::string(last - directory.size(), '#'));
    const std::string name = "a.x" + std::string(last - 3, '#');
    EXPECT_TRUE(has_line(host.trace, "Control[2].set(4, text " + standin::quote(name.c_str()) + ")"));
    EXPECT_TRUE(has_line(host.trace,
                         "Control[3].set(4, text " + standin::quote(last_directory) + ")"));
    last_directory[0] = '\0';
}

}  // namespace
