// Choosing the output format, and what an object that cannot be written
// leaves.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/output.h"
#include "tests/output_fixture.h"
#include "tests/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using standin::OutputFormat;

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

// An object that cannot be encoded leaves the old file as it was, and
// nothing beside it.
TEST(OutputFile, AnObjectNotEncodedLeavesTheOldFile) {
    TempDir dir;
    std::string keep = dir.write("keep.lwo", "old");
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(standin::write_object(sample_object(""), keep, OutputFormat::None, {}, &error,
                                       &warnings));
    EXPECT_NE(error.find("cannot write " + keep + ": unknown format"), std::string::npos) << error;
    EXPECT_EQ(read_file(keep), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.lwo"});
}

}  // namespace
