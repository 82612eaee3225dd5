// The options panel: what the module builds, what it reads back, where it goes
// on the desktop, and its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "host/services/testing.h"
#include "plugin/plugin.h"
#include "tests/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#endif

namespace {

using standin::Host;
using standin::Script;
using testing_support::run_import;
using testing_support::TempDir;

// The trace line the host writes when the module asks for the panel service. Tests use it both as
// the first expected line and as the mark where the panel's part of the trace begins.
const std::string panel_lookup = "GlobalLookup(\"LWPanelServices\", 0)";

// The trace from `first` on; empty when `first` is not there.
std::vector<std::string> trace_from(const Host& host, const std::string& first) {
    // The whole line has to match. When it is absent, find returns the end, and the range built
    // from it is empty instead of failing.
    auto start = std::find(host.trace.begin(), host.trace.end(), first);
    return std::vector<std::string>(start, host.trace.end());
}

int32_t count_prefix(const std::vector<std::string>& trace, const std::string& prefix) {
    // rfind with position 0 can match only at the very start, so a line that merely contains the
    // prefix further on is not counted.
    return (int32_t)std::count_if(trace.begin(), trace.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0;
    });
}

std::string dir_with_separator(const std::filesystem::path& dir) {
    // The Path control shows the directory with its closing separator, so the expected text needs
    // the one this platform prefers.
    return dir.u8string() + (char)std::filesystem::path::preferred_separator;
}

// The six controls as the panel defines them: in the order they are made,
// the value each is given, and where each stands.
struct PanelControlRow {
    const char* type;
    const char* desc;
    const char* label;
    // Written just as the trace prints it, with the kind first, such as int 1, because it is
    // pasted unchanged into the expected set(4, ...) line.
    std::string value;
    int32_t x, y;
};

std::vector<PanelControlRow> panel_controls(const std::string& file_name,
                                            const std::string& directory) {
    // A row's position is also its control number in the trace: 0 and 1 are the map names, 4 and 5
    // the switches read back after the panel closes. Reordering the rows would break those fixed
    // numbers in the tests.
    return {
        {"EditControl", "{1, 21, 0}", "UV Map", "text \"Texture\"", 27, 44},
        {"EditControl", "{1, 21, 0}", "VertCol Map", "text \"VertexColor\"", 4, 66},
        {"InfoControl", "{1, 42, 0}", "File", "text " + standin::quote(file_name.c_str()), 2, 0},
        {"InfoControl", "{1, 42, 0}", "Path", "text " + standin::quote(directory.c_str()), -2, 22},
        {"BoolButtonControl", "{19, 60, 0}", "Flip V(uv)", "int 1", 187, 44},
        {"BoolButtonControl", "{19, 60, 0}", "use VCol", "int 1", 187, 66},
    };
}

// Builds the full list of expected host calls and compares it with the trace from the service
// lookup on, so an extra, missing or swapped call fails. The recorded panel is then checked for
// what the trace lines don't show.
TEST(OptionsPanel, CallSequenceOfAConfirmedPanel) {
    TempDir dir;
    std::string file = dir.write("scene.x", "xof 0302txt 0032\n");
    Host host;
    host.script.desktop = "800x600";
    ASSERT_EQ(run_import(host, file), 0);
    // The 320 x 250 centring area on an 800 x 600 desktop.
    int32_t cx = 240, cy = 175;
#ifdef _WIN32
    // The desktop is the system's own, whose centre DesktopCentre checks.
    int32_t centre[2] = {0, 0};
    // The expected position comes from the module's own function here, so on Windows this test
    // shows only that the panel is given that result, not that the result is right.
    desktop_centre(centre);
    cx = centre[0];
    cy = centre[1];
#endif

    const std::vector<PanelControlRow> rows = panel_controls("scene.x", dir_with_separator(dir.path()));
    std::vector<std::string> expected = {panel_lookup, "Panel.create(\"Tamrelin\", null)"};
    for (const PanelControlRow& r : rows)
        expected.push_back(std::string("Panel.add_control(panel#0, \"") + r.type + "\", " + r.desc +
                           ", \"" + r.label + "\")");
    // The calls are grouped by step and not by control: all six are made first, then all get their
    // values, then all their x, then all their y.
    for (size_t i = 0; i < rows.size(); i++)
        expected.push_back("Control[" + std::to_string(i) + "].set(4, " + rows[i].value + ")");
    for (size_t i = 0; i < rows.size(); i++)
        expected.push_back("Control[" + std::to_string(i) + "].set(0, int " +
                           std::to_string(rows[i].x) + ")");
    // The rows top to bottom, each from left to right.
    std::vector<size_t> by_row = {0, 1, 2, 3, 4, 5};
    // The y values 44, 66, 0, 22, 44, 66 give the order 2, 3, 0, 4, 1, 5. The sort must be stable:
    // controls 0 and 4 share y 44, and 1 and 5 share y 66, and only their original order keeps the
    // left one first.
    std::stable_sort(by_row.begin(), by_row.end(),
                     [&](size_t a, size_t b) { return rows[a].y < rows[b].y; });
    for (size_t i : by_row)
        expected.push_back("Control[" + std::to_string(i) + "].set(1, int " +
                           std::to_string(rows[i].y) + ")");
    // The panel's y (tag 1) is set before it opens, but its x (tag 0) only from the place
    // callback, which the host runs during open. The switches and names are read after that and
    // before destroy, while the controls still exist.
    for (const std::string& line : std::vector<std::string>{
             "Panel.set(panel#0, 12, service)",
             "Panel.set(panel#0, 13, function)",
             "Panel.set(panel#0, 9, function)",
             "Panel.set(panel#0, 2, 255)",
             "Panel.set(panel#0, 3, 100)",
             "Panel.set(panel#0, 1, " + std::to_string(cy) + ")",
             "Panel.open(panel#0, 3)",
             "callback place(panel#0, service)",
             "Panel.set(panel#0, 0, " + std::to_string(cx) + ")",
             "Control[0].get(4, text 63) = \"Texture\"",
             "Control[1].get(4, text 63) = \"VertexColor\"",
             "Control[4].get(4, type 2) = 1",
             "Control[5].get(4, type 2) = 1",
             "Panel.destroy(panel#0)",
             // The file is read only after the panel is gone.
             "lookup(data, \"NEW\")",
         })
        expected.push_back(line);
    std::vector<std::string> actual = trace_from(host, panel_lookup);
    // Drops what the import itself traced after the panel. Taking the smaller size matters:
    // resizing a short trace up would fill it with blank lines, while this way it stays short and
    // the comparison shows where it stopped.
    actual.resize(std::min(actual.size(), expected.size()));
    EXPECT_EQ(actual, expected);

    const standin::RecordedPanel& panel = standin::recorded_panel(host);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(panel.problems.empty()) << panel.problems.front();
    EXPECT_EQ(panel.destroy_calls, 1);
    EXPECT_EQ(panel.x, cx);
    EXPECT_EQ(panel.y, cy);
    // The key callback finds the panel's controls through user_data, so the module must have
    // filled it in the service record.
    EXPECT_NE(standin::panel_service_record(host).global_lookup, nullptr);
    EXPECT_NE(standin::panel_service_record(host).user_data, nullptr);
    EXPECT_TRUE(host.messages.empty());
}

// The options land in the context as the user left them.
TEST(OptionsPanel, OptionsReadBackIntoTheContext) {
    // Longer than the field can return. The module asks for text with a size of 63, which leaves
    // 62 characters and the closing zero, hence the 62 expected below.
    const std::string long_name(100, 'u');
    struct Case {
        const char* what;
        // Changes the script before the panel runs, standing for what the user or a refusing host
        // does.
        std::function<void(Script&)> user;
        uint32_t flags_before;
        int32_t result;  // 0 goes on, 1 ends the command
        std::string uv, vcol;
        // Flip V is 0x8 and the vertex colours 0x10. With both on, 0x6 becomes 0x6 | 0x18 = 0x1E;
        // with both off it stays 0x6, so the panel may touch no bits but its own two.
        uint32_t flags;
    } cases[] = {
        {"confirmed as shown", [](Script&) {}, 0, 0, "Texture", "VertexColor", 0x18},
        {"reader bits kept", [](Script&) {}, 0x6, 0, "Texture", "VertexColor", 0x1E},
        {"both boxes off",
         [](Script& s) { s.flip_v = 0; s.use_vcol = 0; }, 0x6, 0, "Texture", "VertexColor", 0x6},
        {"flip off", [](Script& s) { s.flip_v = 0; }, 0, 0, "Texture", "VertexColor", 0x10},
        {"colours off", [](Script& s) { s.use_vcol = 0; }, 0, 0, "Texture", "VertexColor", 0x8},
        // Only the switches' own bits, whatever the host answers for "on".
        {"odd box states",
         [](Script& s) { s.flip_v = 2; s.use_vcol = -1; }, 0, 0, "Texture", "VertexColor", 0x18},
        {"fields emptied",
         [](Script& s) { s.uv_map = ""; s.vcol_map = ""; }, 0, 0, "Texture", "VertexColor", 0x18},
        {"blanks kept",
         [](Script& s) { s.uv_map = "   "; s.vcol_map = " "; }, 0, 0, "   ", " ", 0x18},
        {"names typed",
         [](Script& s) { s.uv_map = "UVs"; s.vcol_map = "Colours"; }, 0, 0, "UVs", "Colours", 0x18},
        {"long name cut at the length given",
         [&](Script& s) { s.uv_map = long_name; }, 0, 0, std::string(62, 'u'), "VertexColor", 0x18},
        {"cancelled", [](Script& s) { s.cancel_panel = true; }, 0x6, 1, "", "", 0x6},
        {"no panel", [](Script& s) { s.refuse_panel = true; }, 0x6, 1, "", "", 0x6},
        {"no control", [](Script& s) { s.refuse_control_at = 4; }, 0x6, 1, "", "", 0x6},
        {"no service",
         [](Script& s) { s.missing_services = {"LWPanelServices"}; }, 0x6, 1, "", "", 0x6},
    };
    for (const Case& c : cases) {
        Host host;
        host.script.desktop = "1024x768";
        c.user(host.script);
        standin::DirectPanelScope scope(host);
        ImportContext ctx;
        // Starting from zeros lets the cases that end with 1 show that nothing was stored: both
        // names must still be empty and the flags as they were before. The flags are set
        // afterwards because this would wipe them.
        memset(&ctx, 0, sizeof ctx);
        ctx.flags = c.flags_before;
        EXPECT_EQ(run_options_panel(scope.lookup(), &ctx, "scene.x", "/models/"), c.result)
            << c.what;
        EXPECT_EQ(std::string(ctx.uv_map_name), c.uv) << c.what;
        EXPECT_EQ(std::string(ctx.vcol_map_name), c.vcol) << c.what;
        EXPECT_EQ(ctx.flags, c.flags) << c.what;
        EXPECT_TRUE(standin::recorded_panel(host).problems.empty()) << c.what;
        // Checked for the early ends too: once a panel has been made, a refused control or a
        // cancel must still lead to its destruction.
        EXPECT_FALSE(standin::recorded_panel(host).live) << c.what << ": the panel outlived the call";
    }
}

// Every end before the file: status 0, no message, the file never opened
// (opening the missing file would say "file open err"), the panel destroyed
// when one was made.
TEST(OptionsPanel, EndsBeforeTheFileIsOpened) {
    struct Case {
        const char* what;
        std::function<void(Script&)> user;
        // Counts the refused request as well: refusing control 0 gives 1, refusing control 5 gives
        // 6.
        int32_t controls_asked;
        // Compared with the very end of the trace, so the command must make no further host call
        // after these, such as the data lookup that starts an import.
        std::vector<std::string> last_lines;
    } cases[] = {
        {"no service", [](Script& s) { s.missing_services = {"LWPanelServices"}; }, 0,
         {panel_lookup}},
        {"no panel", [](Script& s) { s.refuse_panel = true; }, 0,
         {panel_lookup, "Panel.create(\"Tamrelin\", null)"}},
        {"first control refused", [](Script& s) { s.refuse_control_at = 0; }, 1,
         {"Panel.add_control(panel#0, \"EditControl\", {1, 21, 0}, \"UV Map\")",
          "Panel.destroy(panel#0)"}},
        {"last control refused", [](Script& s) { s.refuse_control_at = 5; }, 6,
         {"Panel.add_control(panel#0, \"BoolButtonControl\", {19, 60, 0}, \"use VCol\")",
          "Panel.destroy(panel#0)"}},
        {"cancelled", [](Script& s) { s.cancel_panel = true; }, 6,
         {"Panel.open(panel#0, 3)", "callback place(panel#0, service)",
          "Panel.set(panel#0, 0, 352)", "Panel.destroy(panel#0)"}},
    };
    for (const Case& c : cases) {
        Host host;
        // Gives the x that the cancelled case expects: (1024 - 320) / 2 = 352.
        host.script.desktop = "1024x768";
        c.user(host.script);
        TempDir dir;
        EXPECT_EQ(run_import(host, (dir.path() / "missing.x").u8string()), 0) << c.what;
        EXPECT_TRUE(host.messages.empty()) << c.what;
        std::vector<std::string> panel_part = trace_from(host, panel_lookup);
        EXPECT_EQ(count_prefix(panel_part, "Panel.add_control("), c.controls_asked) << c.what;
        // Controls are only asked for once a panel exists, so a count of zero also means there is
        // nothing to destroy. Otherwise there must be exactly one destroy, however many controls
        // were made.
        EXPECT_EQ(count_prefix(panel_part, "Panel.destroy("), c.controls_asked ? 1 : 0) << c.what;
        // Must stop the test here, since stepping back further than the trace is long would give
        // an iterator before its beginning.
        ASSERT_GE(host.trace.size(), c.last_lines.size()) << c.what;
        std::vector<std::string> tail(host.trace.end() - (long)c.last_lines.size(),
                                      host.trace.end());
#ifdef _WIN32
        // The place callback's x comes from wine's desktop.
        for (std::string& line : tail)
            if (line.rfind("Panel.set(panel#0, 0, ", 0) == 0) line = "Panel.set(panel#0, 0, 352)";
#endif
        EXPECT_EQ(tail, c.last_lines) << c.what;
        EXPECT_TRUE(standin::recorded_panel(host).problems.empty()) << c.what;
    }
}

TEST(OptionsPanel, DesktopCentreUsesAnArithmeticShift) {
#ifdef _WIN32
    // The system's desktop: the 320 x 250 area stands in its middle, rounded
    // toward minus infinity.
    RECT rect{};
    // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
    GetClientRect(GetDesktopWindow(), &rect);
    int32_t centre[2] = {0, 0};
    desktop_centre(centre);
    const int32_t sizes[2] = {(int32_t)rect.right, (int32_t)rect.bottom};
    const int32_t area[2] = {320, 250};
    for (int k = 0; k < 2; k++) {
        int32_t spare = sizes[k] - area[k];
        // Accepts only the half rounded down. A spare of 481 needs 240 (480 is 481 - 1), and -19
        // needs -10 (-20 is -19 - 1), where plain division would give -9. For an even spare the
        // second test can't hold, because twice a whole number is never odd.
        EXPECT_TRUE(2 * centre[k] == spare || 2 * centre[k] == spare - 1) << k << ": " << centre[k];
    }
#else
    // The case 301x231 tells a shift from a division: 301 - 320 = -19, which shifts to -10 but
    // divides to -9. A side of 1000000 is still taken, (1000000 - 320) / 2 = 499840, while 1000001
    // falls back to 1024x768, whose centre is 352, 259.
    struct Case {
        const char* desktop;
        int32_t x, y;
    } cases[] = {
        {"800x600", 240, 175},
        {"801x601", 240, 175},
        {"301x231", -10, -10},
        {"0x0", -160, -125},
        {"junk", 352, 259},  // 1024x768
        // Sizes out of range or not whole are the default, 1024x768.
        {"-5x600", 352, 259},
        {"800x-1", 352, 259},
        {"1000001x600", 352, 259},
        {"800x1000001", 352, 259},
        {"99999999999999999999x600", 352, 259},
        {"800x600 ", 352, 259},
        {"800", 352, 259},
        {"x600", 352, 259},
        {"1000000x1000000", 499840, 499875},
    };
    for (const Case& c : cases) {
        Host host;
        host.script.desktop = c.desktop;
        int32_t centre[2] = {0, 0};
        {
            // The linked-in module, told the size by the host as during a command.
            Host::Activation active(host);
            // The size reaches the module through the environment, which the activation fills and
            // puts back, so this call has to stay inside its scope.
            desktop_centre(centre);
        }
        EXPECT_EQ(centre[0], c.x) << c.desktop;
        EXPECT_EQ(centre[1], c.y) << c.desktop;

        // The loaded module.
        host.script.cancel_panel = true;
        // The file is never written. The cancelled panel ends the command before a file is needed,
        // yet it has been opened and placed by then, so both coordinates are in the trace.
        TempDir dir;
        run_import(host, (dir.path() / "a.x").u8string());
        std::vector<std::string> t = host.trace;
        EXPECT_NE(std::find(t.begin(), t.end(), "Panel.set(panel#0, 1, " + std::to_string(c.y) + ")"),
                  t.end())
            << c.desktop;
        EXPECT_NE(std::find(t.begin(), t.end(), "Panel.set(panel#0, 0, " + std::to_string(c.x) + ")"),
                  t.end())
            << c.desktop;
    }
#endif
}

// The host's settings last one command: what the environment held before, a
// value or nothing, is there again when the command or activation ends.
std::optional<std::string> env_value(const char* name) {
    // A null pointer means the variable is not set, which must stay distinct from a set but empty
    // one. The text is copied because a later change to the environment may invalidate the
    // pointer.
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A null value removes the variable, so a name that was unset before a test can be put back that
// way.
void set_env_value(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

TEST(HostSettings, RestoredWhenTheCommandEnds) {
    const char* const names[] = {"TAMRELIN_DESKTOP", "TAMRELIN_CODEPAGE"};
    // The values from before the test, put back by the last loop so that later tests in this
    // process see their own environment. The checks in between don't leave the test early, so that
    // loop is reached.
    std::vector<std::optional<std::string>> outside;
    for (const char* name : names) outside.push_back(env_value(name));
    // Each is given to both variables. The text need not make sense as a code page; it only has to
    // differ from the host's settings, so that a value left behind is noticed.
    const char* const befores[] = {nullptr, "640x480"};
    for (const char* before : befores) {
        for (const char* name : names) set_env_value(name, before);
        const std::optional<std::string> expected =
            before ? std::optional<std::string>(before) : std::nullopt;
        Host host;
        host.script.desktop = "800x600";
        host.script.codepage = "932";
        // Cancelling the requester keeps the command short, as only the environment around it
        // matters here.
        host.script.cancel_requester = true;
        EXPECT_EQ(run_import(host, "unused.x"), 0);
        for (const char* name : names) {
            EXPECT_EQ(env_value(name), expected) << name << " after the command";
        }
        {
            // The braces end the activation before the loop that follows, which checks what its
            // end put back.
            Host::Activation active(host);
            EXPECT_EQ(env_value("TAMRELIN_DESKTOP"), std::optional<std::string>("800x600"));
            EXPECT_EQ(env_value("TAMRELIN_CODEPAGE"), std::optional<std::string>("932"));
        }
        for (const char* name : names) {
            EXPECT_EQ(env_value(name), expected) << name << " after the activation";
        }
        // An empty setting leaves what is there.
        Host quiet;
        quiet.script.cancel_requester = true;
        EXPECT_EQ(run_import(quiet, "unused.x"), 0);
        EXPECT_EQ(env_value("TAMRELIN_DESKTOP"), expected) << "after a host without settings";
    }
    for (size_t i = 0; i < outside.size(); i++)
        set_env_value(names[i], outside[i] ? outside[i]->c_str() : nullptr);
}

// A panel service and one control of the test's own, to see exactly what the
// key callback does.
struct KeyFixture {
    // The callbacks below are plain function pointers and can't capture the fixture, so they reach
    // it through this pointer. Only one fixture may be alive at a time: a second would take over
    // the callbacks, and its end would leave the pointer null for the first.
    static KeyFixture* current;
    PanelService service{};
    PanelControl uv_map{};
    // Room for all six controls, but only the first is filled. The others stay null, since the
    // keys concern the UV field alone.
    PanelControl* controls[6] = {};
    PanelUserData data{};
    void* closed = nullptr;
    int32_t closes = 0;
    // Holds copies of the values, because the pointer handed to set need not stay valid after the
    // call.
    std::vector<std::pair<int32_t, PanelValue>> sets;

    explicit KeyFixture(bool with_controls) {
        current = this;
        service.close = [](void* panel) {
            current->closed = panel;
            current->closes++;
        };
        uv_map.set = [](PanelControl* control, int32_t tag, PanelValue* value) {
            EXPECT_EQ(control, &current->uv_map);
            current->sets.push_back({tag, *value});
        };
        controls[0] = &uv_map;
        // Without controls the array pointer is null, as the last check of the key test needs.
        data.controls = with_controls ? controls : nullptr;
        service.user_data = &data;
    }
    ~KeyFixture() { current = nullptr; }
};
KeyFixture* KeyFixture::current = nullptr;

TEST(OptionsPanel, KeysCloseOrResetTheUvField) {
    // A made-up handle, used only to see that the same pointer is passed on to close.
    void* const panel = (void*)(uintptr_t)0x5A;
    struct Case {
        // Only the low 16 bits decide: 0x1000D acts as 13, 0xFFFF0009 as 9, and 0x10041 is ignored
        // as 65 is. The result is 1 for a key the module handled and 0 for one it left alone.
        int32_t key;
        int32_t result;
        bool closes;
        bool resets_uv_field;
    } cases[] = {
        {13, 1, true, false},          {100, 1, true, false},  {9, 1, false, true},
        {65, 0, false, false},         {0, 0, false, false},   {0x1000D, 1, true, false},
        {(int32_t)0xFFFF0009, 1, false, true}, {0x10041, 0, false, false},
    };
    for (const Case& c : cases) {
        KeyFixture f(true);
        EXPECT_EQ(on_panel_key(panel, &f.service, c.key), c.result) << c.key;
        EXPECT_EQ(f.closes, c.closes ? 1 : 0) << c.key;
        if (c.closes) {
            EXPECT_EQ(f.closed, panel);
        }
        // Stops the test on a wrong count, so that the first entry is not read from an empty list.
        ASSERT_EQ(f.sets.size(), c.resets_uv_field ? 1u : 0u) << c.key;
        if (c.resets_uv_field) {
            EXPECT_EQ(f.sets[0].first, 21);
            EXPECT_EQ(f.sets[0].second.type, 2);
            EXPECT_EQ(f.sets[0].second.integer, 0);
        }
    }

    KeyFixture without(false);
    // With no controls there is no field to reset, so the key counts as not handled and returns 0
    // instead of 1.
    EXPECT_EQ(on_panel_key(panel, &without.service, 9), 0);
    EXPECT_TRUE(without.sets.empty());
}

TEST(OptionsPanel, KeysSentWhileOpenReachTheModule) {
    TempDir dir;
    std::string file = dir.write("scene.x", "xof 0302txt 0032\n");
    Host host;
    host.script.desktop = "1024x768";
    // One ignored key, one that resets the UV field, one that closes, and one too many. The host
    // stops sending once the panel is closed, which leaves three results: 0, 1, 1.
    host.script.panel_keys = {65, 9, 100, 13};
    ASSERT_EQ(run_import(host, file), 0);
    std::vector<std::string> t = trace_from(host, "Panel.open(panel#0, 3)");
    // The third line is copied from the trace itself and so matches whatever x was set. The size
    // is tested first because a panel that failed early leaves a shorter trace.
    std::vector<std::string> expected = {
        "Panel.open(panel#0, 3)",
        "callback place(panel#0, service)",
        t.size() > 2 ? t[2] : "",  // the x, from whatever desktop this is
        "callback key(panel#0, service, 65)",
        "callback key(panel#0, service, 9)",
        "Control[0].set(21, int 0)",
        "callback key(panel#0, service, 100)",
        "Panel.close(panel#0)",
        // Closed: the 13 is never sent.
        "Control[0].get(4, text 63) = \"Texture\"",
    };
    t.resize(std::min(t.size(), expected.size()));
    EXPECT_EQ(t, expected);
    EXPECT_EQ(standin::recorded_panel(host).key_results, (std::vector<int32_t>{0, 1, 1}));
    EXPECT_TRUE(standin::recorded_panel(host).problems.empty());
}

#ifndef _WIN32
// The host's panel and desktop options, as a user types them: the map names
// reach the object.
TEST(OptionsPanel, HostCommandLineTakesThePanelOptions) {
    // One triangle with a texture coordinate pair and a four-part colour for each of its three
    // corners, hence 3 values of 2 and 3 values of 4 in the summary.
    testing_support::TempFile mapped(
        "xof 0302txt 0032\nMesh {\n 3;\n 0;0;0;,\n 1;0;0;,\n 0;1;0;;\n 1;\n 3;0,1,2;;\n"
        " MeshTextureCoords {\n  3;\n  0;0;,\n  1;0;,\n  0;1;;\n }\n"
        " MeshVertexColors {\n  3;\n  0;1;0;0;1;,\n  1;0;1;0;1;,\n  2;0;0;1;1;;\n }\n}\n");
    // Quoted because the command goes through a shell, where a blank in the path would split it.
    std::string file = "'" + mapped.path() + "'";
    struct Case {
        std::string args;
        // Status 2 marks arguments that are refused: a size that isn't two whole numbers, a
        // product number that is negative or past 32 bits (0x100000000), or an option whose value
        // is missing. In the case with only --product-info, the file's path is taken as the
        // number.
        int status;
        std::vector<std::string> shown;  // lines of the summary
        // Looked for anywhere in the output, while a shown line must be followed by its line feed,
        // so extra text after it fails.
        std::vector<std::string> absent;
    } cases[] = {
        {"--uv-map UVs --vcol-map Cols --no-flip-v --no-vcol " + file, 0,
         {"  UV map UVs: 3 values of 2"}, {"colour map"}},
        {"--uv-map UVs --vcol-map Cols " + file, 0,
         {"  UV map UVs: 3 values of 2", "  colour map Cols: 3 values of 4"}, {}},
        {"--product-info 0x6030 --desktop 301x231 " + file, 0,
         {"  UV map Texture: 3 values of 2", "  colour map VertexColor: 3 values of 4"}, {}},
        {"--product-info 24640 " + file, 0, {}, {}},
        {"--desktop 800 " + file, 2, {}, {}},
        {"--desktop x600 " + file, 2, {}, {}},
        {"--desktop 800x600x " + file, 2, {}, {}},
        {"--product-info 0x100000000 " + file, 2, {}, {}},
        {"--product-info -1 " + file, 2, {}, {}},
        {"--product-info " + file, 2, {}, {}},
        {"--uv-map", 2, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Error text is thrown away, so the checks below see only the summary on standard output.
        std::string command =
            std::string(TAMRELIN_TEST_BINARY) + "/tamrelin-host " + c.args + " 2>/dev/null";
        testing_support::ProgramRun run = testing_support::run_program(command);
        EXPECT_EQ(run.status, c.status);
        for (const std::string& line : c.shown)
            EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line << "\n" << run.output;
        for (const std::string& text : c.absent)
            EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
}
#endif

}  // namespace
