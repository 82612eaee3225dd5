// The command's spine: service lookups, the order of its phases, its statuses
// and messages, and the release of what it owns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "plugin/plugin.h"
#include "tests/test_support.h"
#include "xreader/xreader.h"

namespace {

using testing_support::run_import;
using testing_support::TempFile;

const char* const required_services[] = {
    "Texture Functions 3", "Surface Functions 2", "LW Image List 3", "Directory Info",
    "LWM: State Query 3",  "Info Messages 2",     "File Request",
};

std::vector<std::string> lookups_of(const standin::Host& host) {
    std::vector<std::string> out;
    for (const std::string& line : host.trace)
        if (line.rfind("GlobalLookup(", 0) == 0) out.push_back(line);
    return out;
}

TEST(ImportCommand, LooksUpTheSevenServicesInOrderWithUseModeZero) {
    TempFile file("xof 0302txt 0032\n");
    standin::Host host;
    ASSERT_EQ(run_import(host, file.path()), 0);
    std::vector<std::string> lookups = lookups_of(host);
    ASSERT_GE(lookups.size(), 7u);
    for (size_t i = 0; i < 7; i++)
        EXPECT_EQ(lookups[i], "GlobalLookup(" + standin::quote(required_services[i]) + ", 0)");
}

TEST(ImportCommand, AnyMissingServiceGivesTwoAfterAllSevenLookupsAndNothingElse) {
    TempFile file("xof 0302txt 0032\n");
    for (const char* missing : required_services) {
        standin::Host host;
        host.script.missing_services = {missing};
        EXPECT_EQ(run_import(host, file.path()), 2) << missing;
        ASSERT_EQ(host.trace.size(), 7u) << missing;
        for (size_t i = 0; i < 7; i++)
            EXPECT_EQ(host.trace[i], "GlobalLookup(" + standin::quote(required_services[i]) + ", 0)");
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(host.objects_made_by_last_run, 0);
    }
}

TEST(ImportCommand, HeaderOnlyFileMakesAnEmptyObject) {
    TempFile file("xof 0302txt 0064\n");
    standin::Host host;
    EXPECT_EQ(run_import(host, file.path()), 0);
    ASSERT_EQ(host.objects_made_by_last_run, 1);
    EXPECT_TRUE(host.current_object()->layer().points.empty());
    EXPECT_TRUE(host.messages.empty());
    // "NEW" is looked up and run with no arguments, layer mode 1 and no result.
    bool saw_new = false;
    for (size_t i = 0; i + 1 < host.trace.size(); i++) {
        if (host.trace[i] == "lookup(data, \"NEW\")") {
            EXPECT_EQ(host.trace[i + 1], "execute(data, 1, 0, null, 1, null)");
            EXPECT_EQ(host.trace[i + 2], "StateQuery.object()");
            saw_new = true;
        }
    }
    EXPECT_TRUE(saw_new);
}

// Every way the command ends: what is arranged, the status, the one message,
// whether an object was made and whether the command got as far as "NEW".
struct EndCase {
    const char* what;
    const char* text;  // the X file's bytes
    void (*arrange)(standin::Script&, const std::string& file);
    int32_t status;
    const char* message_kind;  // "" for none
    const char* message;
    bool object;
    bool reached_new;
};

const char HEADER_ONLY[] = "xof 0302txt 0032\n";
void as_chosen(standin::Script&, const std::string&) {}

const EndCase end_cases[] = {
    {"requester cancelled", HEADER_ONLY,
     [](standin::Script& s, const std::string&) { s.cancel_requester = true; }, 0, "", "", false,
     false},
    {"not a .x name", HEADER_ONLY, [](standin::Script& s, const std::string& f) { s.file = f + "t"; },
     0, "warning", "Mismatch .Ext", false, false},
    {"file does not open", HEADER_ONLY,
     [](standin::Script& s, const std::string& f) { s.file = f.substr(0, f.size() - 2) + "_gone.x"; },
     0, "error", "file open err", false, false},
    // The reader's status decides: only a refused header has a message.
    {"0303 header", "xof 0303txt 0032\n", as_chosen, 0, "warning", "unsupported file ver", false,
     false},
    {"empty file", "", as_chosen, 0, "warning", "unsupported file ver", false, false},
    {"Mesh brace on the next line", "xof 0302txt 0032\nMesh m\n{\n", as_chosen, 0, "", "", false,
     false},
    {"no vertex count", "xof 0302txt 0032\nMesh m {\n", as_chosen, 0, "", "", false, false},
    {"ends inside the vertex list", "xof 0302txt 0032\nMesh m {\n3;\n0;0;0;,\n", as_chosen, 0, "",
     "", false, false},
    {"NEW refused", HEADER_ONLY, [](standin::Script& s, const std::string&) { s.refuse_new = true; },
     0, "", "", false, true},
    {"imported", HEADER_ONLY, as_chosen, 0, "", "", true, true},
};

TEST(ImportCommand, EachEndGivesItsStatusAndMessage) {
    for (const EndCase& c : end_cases) {
        SCOPED_TRACE(c.what);
        TempFile file(c.text);
        standin::Host host;
        host.script.file = file.path();
        c.arrange(host.script, file.path());
        EXPECT_EQ(host.run_command(testing_support::module_under_test()), c.status);
        if (c.message_kind[0]) {
            ASSERT_EQ(host.messages.size(), 1u);
            EXPECT_EQ(host.messages[0].kind, c.message_kind);
            EXPECT_EQ(host.messages[0].text, c.message);
            EXPECT_TRUE(host.messages[0].second_text_null);
        } else {
            EXPECT_TRUE(host.messages.empty());
        }
        EXPECT_EQ(host.objects_made_by_last_run, c.object ? 1 : 0);
        bool reached_new = false;
        for (const std::string& line : host.trace)
            if (line == "lookup(data, \"NEW\")") reached_new = true;
        EXPECT_EQ(reached_new, c.reached_new);
    }
}

TEST(ImportCommand, RequesterCancelEndsBeforeAnyPanelOrFile) {
    standin::Host host;
    host.script.cancel_requester = true;
    EXPECT_EQ(run_import(host, "never-opened.x"), 0);
    for (const std::string& line : host.trace) {
        EXPECT_EQ(line.find("LWPanelServices"), std::string::npos) << line;
        EXPECT_EQ(line.find("lookup("), std::string::npos) << line;
    }
}

}  // namespace
