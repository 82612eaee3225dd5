// The record the host reads in place, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/plugin.h"
#include "tests/test_support.h"

namespace {

template <typename T>
T field(const void* base, size_t offset) {
    T value;
    memcpy(&value, (const unsigned char*)base + offset, sizeof value);
    return value;
}

TEST(ModuleRecord, LoadedModuleRecordHasItsFixedBytes) {
    const ModuleHeader* header = testing_support::module_under_test().header();
    EXPECT_EQ(field<uint32_t>(header, 0), 0x04121994u);
    EXPECT_EQ(field<uint32_t>(header, 4), 3u);
    EXPECT_EQ(field<uint32_t>(header, 8), 0x300u);
    EXPECT_EQ(field<uint32_t>(header, 12), 0u);

    const void* commands = field<const void*>(header, 32);
    ASSERT_NE(commands, nullptr);
    EXPECT_STREQ(field<const char*>(commands, 0), "CommandSequence");
    EXPECT_STREQ(field<const char*>(commands, 8), "Orvy_Tamrelin");
    EXPECT_NE(field<const void*>(commands, 16), nullptr);
    const void* tags = field<const void*>(commands, 24);
    ASSERT_NE(tags, nullptr);
    const unsigned char zero32[32] = {};
    EXPECT_EQ(memcmp((const unsigned char*)commands + 32, zero32, 32), 0) << "end record";

    EXPECT_STREQ(field<const char*>(tags, 0), "Vuzoreruv");
    EXPECT_EQ(field<uint32_t>(tags, 8), 0x20000u);
    EXPECT_EQ(field<uint32_t>(tags, 12), 0u);
    EXPECT_EQ(memcmp((const unsigned char*)tags + 16, zero32, 16), 0) << "end record";
}

// Startup gives 4, pointer-sized; shutdown keeps no state, whatever it is
// handed: a later startup gives 4 again and the command still imports.
TEST(ModuleRecord, StartupGivesFourAndShutdownLeavesNothingBehind) {
    const ModuleHeader* header = testing_support::module_under_test().header();
    void* started = header->startup();
    EXPECT_EQ((uintptr_t)started, 4u);
    header->shutdown(started);
    header->shutdown(nullptr);
    header->shutdown((void*)(uintptr_t)0x1234);
    EXPECT_EQ((uintptr_t)header->startup(), 4u);

    testing_support::TempFile file("xof 0302txt 0032\n");
    standin::Host host;
    EXPECT_EQ(testing_support::run_import(host, file.path()), 0);
    EXPECT_EQ(host.objects_made_by_last_run, 1);
}

TEST(ModuleRecord, HostRefusesBrokenRecords) {
    static const CommandTag tags[] = {{"Vuzoreruv", 0x20000, 0}, {nullptr, 0, 0}};
    static const CommandEntry good[] = {{"CommandSequence", "Orvy_Tamrelin", activate_import, tags},
                                        {nullptr, nullptr, nullptr, nullptr}};
    static const CommandEntry other[] = {{"CommandSequence", "Another", activate_import, tags},
                                         {nullptr, nullptr, nullptr, nullptr}};
    static const CommandEntry wrong_class[] = {{"MeshDataEdit", "Orvy_Tamrelin", activate_import, tags},
                                               {nullptr, nullptr, nullptr, nullptr}};
    struct Case {
        const char* what;
        ModuleHeader header;
        const char* complaint;
    } cases[] = {
        {"sound", {0x04121994, 3, 0x300, 0, module_startup, module_shutdown, good}, ""},
        {"sync", {0x12345678, 3, 0x300, 0, module_startup, module_shutdown, good}, "sync word"},
        {"version", {0x04121994, 2, 0x300, 0, module_startup, module_shutdown, good}, "interface version"},
        {"machine", {0x04121994, 3, 0x14c, 0, module_startup, module_shutdown, good}, "machine code"},
        {"no list", {0x04121994, 3, 0x300, 0, module_startup, module_shutdown, nullptr}, "no command list"},
        {"other name", {0x04121994, 3, 0x300, 0, module_startup, module_shutdown, other}, "Orvy_Tamrelin"},
        {"other class", {0x04121994, 3, 0x300, 0, module_startup, module_shutdown, wrong_class}, "CommandSequence"},
    };
    for (const Case& c : cases) {
        std::string problem = standin::check_module_record(&c.header);
        if (c.complaint[0] == '\0')
            EXPECT_EQ(problem, "") << c.what;
        else
            EXPECT_NE(problem.find(c.complaint), std::string::npos) << c.what << ": " << problem;
    }
}

TEST(ModuleRecord, FileThatIsNoModuleGivesAnErrorNamingIt) {
    testing_support::TempFile not_a_library("this is text, not a library\n", ".so");
    std::string error;
    EXPECT_EQ(standin::Module::load(not_a_library.path(), &error), nullptr);
    EXPECT_NE(error.find(not_a_library.path()), std::string::npos) << error;

    error.clear();
    EXPECT_EQ(standin::Module::load(not_a_library.path() + ".missing", &error), nullptr);
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
}

}  // namespace
