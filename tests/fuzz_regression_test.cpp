// Every input that once made a fuzz target fail, replayed as the target runs
// it: through the reader alone, through the whole command, through the tidy
// rewrite, through tamrelin-host, or through the converter's reading and writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz/fuzz_convert_check.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_tidy_check.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> fixtures(const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(fs::u8path(TAMRELIN_TEST_SOURCE "/tests/fixtures/fuzz"), ec), end;
         !ec && it != end; it.increment(ec))
        if (it->path().filename().u8string().rfind(prefix, 0) == 0) found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(FuzzRegression, ReaderInputsReadToAStatus) {
    std::vector<fs::path> inputs = fixtures("reader-");
    if (inputs.empty()) GTEST_SKIP() << "no reader findings kept";
    for (const fs::path& input : inputs) {
        testing_support::TempFile file(testing_support::read_file(input.u8string()));
        TextFile* stream = platform_open_text(file.path().c_str());
        ASSERT_NE(stream, nullptr);
        ImportContext ctx;
        init_context(&ctx, nullptr);
        int32_t status = read_x_document(stream, &ctx);
        platform_close_text(stream);
        const char* problem = fuzz_input::check_read(status, ctx);
        EXPECT_EQ(problem, nullptr) << input << ": " << problem << " (status " << status << ")";
        release_context(&ctx);
    }
}

TEST(FuzzRegression, CommandInputsEndWithTheirStatus) {
    std::vector<fs::path> inputs = fixtures("command-");
    if (inputs.empty()) GTEST_SKIP() << "no command findings kept";
    const std::string image =
        testing_support::read_file(TAMRELIN_TEST_SOURCE "/examples/checker.bmp");
    for (const fs::path& input : inputs) {
        const std::string bytes = testing_support::read_file(input.u8string());
        fuzz_input::CommandInput in =
            fuzz_input::decode_command((const uint8_t*)bytes.data(), bytes.size());
        // The folder the fuzz target runs in.
        testing_support::TempDir dir;
        dir.write("checker.bmp", image);
        dir.write("Images/sky.bmp", image);
        in.script.file = dir.write("input.x", bytes.substr(0, in.file_size));
        in.script.images_dir = (dir.path() / "Images").u8string();
        standin::Host host(in.script);
        int32_t status = host.run_command(testing_support::module_under_test());
        const char* problem = fuzz_input::check_command(in, status, host);
        EXPECT_EQ(problem, nullptr) << input << ": " << problem << " (status " << status << ")";
    }
}

TEST(FuzzRegression, TidyInputsEndAsTheyMust) {
    std::vector<fs::path> inputs = fixtures("tidy-");
    if (inputs.empty()) GTEST_SKIP() << "no tidy findings kept";
    for (const fs::path& input : inputs) {
        const std::string bytes = testing_support::read_file(input.u8string());
        fuzz_tidy::Run run;
        const char* problem =
            fuzz_tidy::check_tidy(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &run);
        if (!problem && run.ok) {
            testing_support::TempFile file(run.output);
            TextFile* stream = platform_open_text(file.path().c_str());
            ASSERT_NE(stream, nullptr);
            problem = fuzz_tidy::check_module_read(stream, run);
        }
        EXPECT_EQ(problem, nullptr) << input << ": " << problem;
    }
}

TEST(FuzzRegression, ConvertInputsEndAsTheyMust) {
    std::vector<fs::path> inputs = fixtures("convert-");
    if (inputs.empty()) GTEST_SKIP() << "no convert findings kept";
    for (const fs::path& input : inputs) {
        const std::string bytes = testing_support::read_file(input.u8string());
        testing_support::TempDir dir;
        const char* problem = fuzz_convert::check_convert(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                          bytes.size(), dir.path().u8string());
        EXPECT_EQ(problem, nullptr) << input << ": " << problem;
    }
}

#ifndef _WIN32
TEST(FuzzRegression, HostInputsEndWithAStatus) {
    std::vector<fs::path> inputs = fixtures("host-");
    if (inputs.empty()) GTEST_SKIP() << "no host findings kept";
    const std::string image =
        testing_support::read_file(TAMRELIN_TEST_SOURCE "/examples/checker.bmp");
    for (const fs::path& input : inputs) {
        const std::string bytes = testing_support::read_file(input.u8string());
        testing_support::TempDir dir;
        dir.write("checker.bmp", image);
        dir.write("Images/sky.bmp", image);
        dir.write("input.x", bytes);
        std::string mode =
            fuzz_host::host_mode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (size_t out = mode.find("OUT"); out != std::string::npos) mode.replace(out, 3, "out.glb");
        if (mode.rfind("--check", 0) != 0) mode += " --images-dir Images";
        testing_support::SplitRun run = testing_support::run_built_program(
            "tamrelin-host", mode + " input.x", dir.path(), "timeout -s KILL 20 ");
        EXPECT_GE(run.status, 0) << input << "\n" << run.err;
        EXPECT_LE(run.status, 3) << input << "\n" << run.err;
    }
}
#endif

}  // namespace
