// Choosing the output format and replacing files without a reader ever seeing
// half of one.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/output.h"
#include "tests/output_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using standin::OutputFormat;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFile, FormatFollowsTheExtensionInEitherCase) {
    struct Case {
        const char* path;
        OutputFormat format;
    } cases[] = {
        {"a.lwo", OutputFormat::Lwo},      {"dir/A.LWO", OutputFormat::Lwo},
        {"a.gltf", OutputFormat::Gltf},    {"a.GLB", OutputFormat::Glb},
        {"shot.png", OutputFormat::Png},   {"a.obj", OutputFormat::None},
        {"lwo", OutputFormat::None},       {"dir.lwo/file", OutputFormat::None},
        {"dir.glb\\file", OutputFormat::None}, {"a.lwo.bak", OutputFormat::None},
    };
    for (const Case& c : cases) EXPECT_EQ(standin::output_format_of(c.path), c.format) << c.path;
}

TEST(OutputFile, ReplacesWholeAndLeavesNothingElse) {
    TempDir dir;
    std::string path = dir.write("out.lwo", std::string(5000, 'x'));
    std::string error;
    ASSERT_TRUE(standin::write_file_replacing(path, "short", &error)) << error;
    EXPECT_EQ(read_file(path), "short");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.lwo"});
}

TEST(OutputFile, UnwritableTargetsFailCleanly) {
    TempDir dir;
    fs::create_directories(dir.path() / "taken.lwo");
    std::string keep = dir.write("keep.lwo", "old");
    struct Case {
        std::string path;
        const char* says;
    } cases[] = {
        {(dir.path() / "missing" / "out.lwo").string(), "cannot write"},
        {(dir.path() / "taken.lwo").string(), "is a directory"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(standin::write_file_replacing(c.path, "bytes", &error)) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // An object that cannot be encoded leaves the old file as it was.
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(standin::write_object(sample_object(""), keep, OutputFormat::None, {}, &error,
                                       &warnings));
    EXPECT_EQ(read_file(keep), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"keep.lwo", "taken.lwo"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "taken.lwo"));
}

}  // namespace
