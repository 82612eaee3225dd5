// The panel service as the stand-in host keeps it: every control, value and
// tag the module set, and what the scripted user did while the panel was open.
#ifndef TAMRELIN_HOST_PANEL_SERVICE_H
#define TAMRELIN_HOST_PANEL_SERVICE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/abi/host_abi.h"

namespace standin {

class Host;

struct PanelTagSet {
    int32_t tag = 0;
    std::string value;  // as in the trace: "255", "service", "function", ...
};

struct RecordedControl {
    PanelControl table{};  // what the module calls through; its address is the handle
    size_t index = 0;
    std::string type_name;
    ControlDesc desc{};
    bool desc_null = false;
    std::string label;

    bool is_text = false;  // holds text (edit and information fields) or an integer
    std::string text;
    int32_t integer = 0;
    int32_t x = 0, y = 0;
    std::vector<PanelTagSet> sets;  // every set, in order
};

struct RecordedPanel {
    void* handle = nullptr;
    std::string title;
    bool reserved_null = true;
    bool live = false;  // created and not yet destroyed
    int32_t destroy_calls = 0;
    int32_t open_calls = 0;
    int32_t open_flags = 0;
    int32_t close_calls = 0;
    int32_t add_control_calls = 0;
    std::vector<std::unique_ptr<RecordedControl>> controls;  // in the order added
    std::vector<PanelTagSet> tags;                           // panel tags, in order set

    // Tag values the host uses.
    int32_t x = 0, y = 0, width = 0, height = 0;
    void* user_data = nullptr;
    PanelPlaceFunc place = nullptr;
    PanelKeyFunc key = nullptr;

    std::vector<int32_t> key_results;  // what the key callback gave, per key sent
    std::vector<std::string> problems;  // calls on a panel or control that is gone, and so on
};

// Lets a test call the panel code linked into the test binary against this
// host's panel service, outside a command; the lookup answers from `host`.
class DirectPanelScope {
public:
    explicit DirectPanelScope(Host& host);
    ~DirectPanelScope();
    DirectPanelScope(const DirectPanelScope&) = delete;
    DirectPanelScope& operator=(const DirectPanelScope&) = delete;
    GlobalLookup lookup() const;
};

}  // namespace standin

#endif
