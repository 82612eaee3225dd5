// The panel service: records what the module builds, runs the panel as a host
// would (placing it, then the scripted keys) and answers from the script.
#include <algorithm>
#include <cstring>

#include "host/services/host_state.h"

namespace standin {

namespace {

// Plays the host's side of an options panel: the functions here go into a table the module calls
// through, and each call leaves a line in the trace and changes the one RecordedPanel in the
// host's state. A module creates a panel, adds controls, sets tags and callbacks, then opens it.
// Opening does the user's part at once: the place callback, the scripted field edits, then the
// scripted keys. Calls on a wrong or destroyed panel or control are noted in its problems list
// instead of stopping the run.
Host* g_direct = nullptr;

// The active host wins; g_direct answers only while no host is active. With neither, the panel
// calls return null or 0, or do nothing, and leave no trace.
Host* panel_host() {
    Host* host = Host::active();
    return host ? host : g_direct;
}

// A plain function, since a GlobalLookup carries no host of its own. It asks g_direct alone, so it
// gives null once the scope that set it has ended.
void* direct_lookup(const char* name, int32_t use_mode) {
    return g_direct ? g_direct->global_lookup(name, use_mode) : nullptr;
}

// The service table's address differs from run to run, so it is shown by a fixed word that traces
// can be compared on.
std::string user_data_text(Host& host, const void* value) {
    if (value == &host.state->panel_service) return "service";
    return handle_text(value);
}

std::string control_name(const RecordedControl& control) {
    return "Control[" + std::to_string(control.index) + "]";
}

// A value handed to a control's set, as the trace shows it.
std::string value_text(const PanelValue* value) {
    // Null is shown first because the switch reads the type through the pointer.
    if (!value) return "null";
    std::string out;
    switch (value->type) {
        case ARG_TEXT:
            out = "text " + quote(value->text);
            // A text is handed over with its pointer alone.
            if (value->length != 0) out += " length " + std::to_string(value->length);
            return out;
        case ARG_INTEGER:
            return "int " + std::to_string(value->integer);
        default:
            return "type " + std::to_string(value->type);
    }
}

// The handle must be that of the current panel, and that panel not yet destroyed. A null handle is
// refused even before the first create, when p.handle is null too.
bool panel_is_live(Host& host, void* panel, const char* call) {
    RecordedPanel& p = host.state->panel;
    if (panel && panel == p.handle && p.live) return true;
    p.problems.push_back(std::string(call) + " on " + handle_text(panel) +
                         ", which is not a live panel");
    return false;
}

// Controls are known by the address of their table, which is compared and not read, so an unknown
// pointer does no harm here. A control of a destroyed panel is noted as a problem but still
// returned, so the call takes effect; only an unknown one gives null.
RecordedControl* find_control(Host& host, PanelControl* control, const char* call) {
    RecordedPanel& p = host.state->panel;
    for (const std::unique_ptr<RecordedControl>& c : p.controls) {
        if (&c->table != control) continue;
        if (!p.live) p.problems.push_back(std::string(call) + " on a control of a destroyed panel");
        return c.get();
    }
    p.problems.push_back(std::string(call) + " on an unknown control");
    return nullptr;
}

void* panel_create(const char* title, void* reserved) {
    Host* host = panel_host();
    if (!host) return nullptr;
    host->record("Panel.create(" + quote(title) + ", " + handle_text(reserved) + ")");
    // Refused after the trace line but before the reset, so the record of an earlier panel stays
    // as it was.
    if (host->script.refuse_panel) return nullptr;
    RecordedPanel& p = host->state->panel;
    // One record serves for all panels: a new one clears the controls, tags, counts and problems
    // of the one before, and frees the control tables the module was given for it.
    p = RecordedPanel();
    // The count goes up with each panel made, so a handle kept from an earlier panel no longer
    // equals p.handle and fails the live check.
    p.handle = make_handle(HandleKind::Panel, host->state->panels_created++);
    p.title = title ? title : "";
    p.reserved_null = reserved == nullptr;
    p.live = true;
    return p.handle;
}

void panel_destroy(void* panel) {
    Host* host = panel_host();
    if (!host) return;
    host->record("Panel.destroy(" + handle_text(panel) + ")");
    if (!panel_is_live(*host, panel, "destroy")) return;
    // Only the flag changes. The controls and tags stay to be looked at after the run, until
    // another create clears them.
    host->state->panel.live = false;
    host->state->panel.destroy_calls++;
}

// The scripted user edits the fields as they would by hand while it is open.
void apply_user_edits(Host& host) {
    const Script& s = host.script;
    // Fields are found by their exact label, and a setting the script leaves unset changes
    // nothing. An empty text is a set value and empties the field. The edits go straight into the
    // control, so they show neither in the trace nor in its list of sets; the module sees them
    // through get.
    for (const std::unique_ptr<RecordedControl>& c : host.state->panel.controls) {
        if (c->label == "UV Map" && s.uv_map) c->text = *s.uv_map;
        if (c->label == "VertCol Map" && s.vcol_map) c->text = *s.vcol_map;
        if (c->label == "Flip V(uv)" && s.flip_v) c->integer = *s.flip_v;
        if (c->label == "use VCol" && s.use_vcol) c->integer = *s.use_vcol;
    }
}

int32_t panel_open(void* panel, int32_t flags) {
    Host* host = panel_host();
    if (!host) return 0;
    host->record("Panel.open(" + handle_text(panel) + ", " + std::to_string(flags) + ")");
    if (!panel_is_live(*host, panel, "open")) return 0;
    RecordedPanel& p = host->state->panel;
    p.open_calls++;
    p.open_flags = flags;
    // close_calls adds up over the panel's life, so the key loop compares with the count at the
    // start. Had the panel been closed once before, a test for non-zero would send no key on the
    // second open.
    int32_t closes_before = p.close_calls;

    // Copies: the callbacks may set tags again while they run.
    void* user_data = p.user_data;
    PanelPlaceFunc place = p.place;
    PanelKeyFunc key = p.key;
    // Placing comes before the edits and keys, so values the place callback sets are overwritten
    // by what the user typed.
    if (place) {
        host->record("callback place(" + handle_text(panel) + ", " +
                     user_data_text(*host, user_data) + ")");
        place(panel, user_data);
    }
    apply_user_edits(*host);
    if (key) {
        // A close asked for by the callback takes effect before the next key: with three keys
        // scripted and a close during the first, one key is sent and key_results holds one entry.
        // A close during placing sends none.
        for (int32_t code : host->script.panel_keys) {
            if (p.close_calls != closes_before) break;
            host->record("callback key(" + handle_text(panel) + ", " +
                         user_data_text(*host, user_data) + ", " + std::to_string(code) + ")");
            p.key_results.push_back(key(panel, user_data, code));
        }
    }
    // The script alone decides between confirm and cancel; what the key callback returned is
    // recorded but not weighed.
    return host->script.cancel_panel ? 0 : 1;
}

void panel_close(void* panel) {
    Host* host = panel_host();
    if (!host) return;
    host->record("Panel.close(" + handle_text(panel) + ")");
    if (!panel_is_live(*host, panel, "close")) return;
    // Only counts. The loop in panel_open sees the change and stops sending keys; the panel stays
    // live until it is destroyed.
    host->state->panel.close_calls++;
}

// Copies the bytes, so the address need not be aligned for an int32_t. It must be non-null with
// four readable bytes; panel_set checks for null first.
int32_t read_int(const void* value) {
    int32_t n = 0;
    memcpy(&n, value, sizeof n);
    return n;
}

void panel_set(void* panel, int32_t tag, void* value) {
    Host* host = panel_host();
    if (!host) return;
    RecordedPanel& p = host->state->panel;
    std::string shown;
    // The tag decides what the pointer means: for 0 to 3 the address of an integer, for 9 and 13
    // the callback itself, for 12 a pointer kept as it is and handed back to the callbacks.
    switch (tag) {
        case 0:
        case 1:
        case 2:
        case 3: {
            shown = value ? std::to_string(read_int(value)) : "null";
            int32_t n = value ? read_int(value) : 0;
            // In tag order, so the tag is the index: tag 2 pointing at 255 sets the width to 255.
            // Null sets 0.
            int32_t* field[] = {&p.x, &p.y, &p.width, &p.height};
            *field[tag] = n;
            break;
        }
        case 9:
            shown = value ? "function" : "null";
            p.place = reinterpret_cast<PanelPlaceFunc>(value);
            break;
        case 13:
            shown = value ? "function" : "null";
            p.key = reinterpret_cast<PanelKeyFunc>(value);
            break;
        case 12:
            shown = user_data_text(*host, value);
            p.user_data = value;
            break;
        default:
            shown = handle_text(value);
            break;
    }
    host->record("Panel.set(" + handle_text(panel) + ", " + std::to_string(tag) + ", " + shown +
                 ")");
    if (!panel_is_live(*host, panel, "set")) return;
    // Kept as the trace text, so reading the list later follows no pointer of the module's.
    p.tags.push_back({tag, shown});
}

// Declared ahead because panel_add_control puts their addresses into each new control's table.
void control_get(PanelControl* control, int32_t tag, PanelValue* value);
void control_set(PanelControl* control, int32_t tag, PanelValue* value);

PanelControl* panel_add_control(void* panel, const char* type_name, ControlDesc* desc,
                                const char* label) {
    Host* host = panel_host();
    if (!host) return nullptr;
    // Built before the live check, so the trace shows the description of a refused call too.
    std::string desc_text = desc ? "{" + std::to_string(desc->type) + ", " +
                                       std::to_string(desc->width) + ", " +
                                       std::to_string(desc->third) + "}"
                                 : "null";
    host->record("Panel.add_control(" + handle_text(panel) + ", " + quote(type_name) + ", " +
                 desc_text + ", " + quote(label) + ")");
    if (!panel_is_live(*host, panel, "add_control")) return nullptr;
    RecordedPanel& p = host->state->panel;
    // Counts refused calls too, from 0. With refuse_control_at at 2 the third call gives null and
    // the fourth succeeds, taking index 2, since the index counts only controls that were added.
    // The default of -1 matches no call.
    if (p.add_control_calls++ == host->script.refuse_control_at) return nullptr;
    size_t index = p.controls.size();
    // Allocated on its own so that its table keeps its address while the vector grows; the module
    // holds that address as its control.
    auto c = std::make_unique<RecordedControl>();
    c->table.get = control_get;
    c->table.set = control_set;
    c->index = index;
    c->type_name = type_name ? type_name : "";
    c->desc_null = desc == nullptr;
    if (desc) c->desc = *desc;
    c->label = label ? label : "";
    // Decides what get answers: a copy of the text for these two types, the integer for any other.
    c->is_text = c->type_name == "EditControl" || c->type_name == "InfoControl";
    p.controls.push_back(std::move(c));
    return &p.controls.back()->table;
}

void control_set(PanelControl* control, int32_t tag, PanelValue* value) {
    Host* host = panel_host();
    if (!host) return;
    RecordedControl* c = find_control(*host, control, "set");
    host->record((c ? control_name(*c) : std::string("Control[?]")) + ".set(" +
                 std::to_string(tag) + ", " + value_text(value) + ")");
    // A null value or unknown control is traced but changes nothing.
    if (!c || !value) return;
    c->sets.push_back({tag, value_text(value)});
    if (tag == 0 && value->type == ARG_INTEGER) c->x = value->integer;
    if (tag == 1 && value->type == ARG_INTEGER) c->y = value->integer;
    // The value's own type picks the field written, not is_text, so a control can hold both; get
    // then gives the one is_text names.
    if (tag == 4 && value->type == ARG_TEXT) c->text = value->text ? value->text : "";
    if (tag == 4 && value->type == ARG_INTEGER) c->integer = value->integer;
}

void control_get(PanelControl* control, int32_t tag, PanelValue* value) {
    Host* host = panel_host();
    if (!host) return;
    RecordedControl* c = find_control(*host, control, "get");
    std::string line = (c ? control_name(*c) : std::string("Control[?]")) + ".get(" +
                       std::to_string(tag) + ", ";
    if (!value) {
        host->record(line + "null)");
        return;
    }
    // What the module asked with, noted before the answer is written over it; for a text this is
    // the size of its buffer.
    line += value->type == ARG_TEXT ? "text " + std::to_string(value->length)
                                    : "type " + std::to_string(value->type);
    line += ")";
    // Only tag 4, the control's content, is answered. Other tags are traced and leave the value
    // untouched.
    if (!c || tag != 4) {
        host->record(line);
        return;
    }
    if (c->is_text) {
        // At most `length` bytes with the terminator, as a host that owns the
        // text would copy it.
        if (value->type != ARG_TEXT || !value->buffer || value->length <= 0) {
            host->record(line);
            return;
        }
        // One byte is kept for the terminator: a text of 9 bytes and a length of 8 copy 7 bytes
        // and put the zero at buffer[7]. A length of 1 gives an empty text.
        size_t n = std::min(c->text.size(), (size_t)value->length - 1);
        memcpy(value->buffer, c->text.data(), n);
        value->buffer[n] = '\0';
        host->record(line + " = " + quote(std::string(value->buffer, n).c_str()));
    } else {
        // The type is set here, so the caller need not prepare it for an integer.
        value->type = ARG_INTEGER;
        value->integer = c->integer;
        host->record(line + " = " + std::to_string(c->integer));
    }
}

}  // namespace

// The table lives in the host's state, so its address stands for this host, and user_data_text
// knows it by that. The functions themselves find their host through panel_host. Filling it again
// on each call writes the same entries.
PanelService* panel_service(Host& host) {
    PanelService& s = host.state->panel_service;
    s.create = panel_create;
    s.destroy = panel_destroy;
    s.open = panel_open;
    s.close = panel_close;
    s.set = panel_set;
    s.add_control = panel_add_control;
    return &s;
}

// One scope at a time: the pointer is replaced here and set to null at the end, with no earlier
// host put back. The host must outlive the scope.
DirectPanelScope::DirectPanelScope(Host& host) { g_direct = &host; }
DirectPanelScope::~DirectPanelScope() { g_direct = nullptr; }
GlobalLookup DirectPanelScope::lookup() const { return direct_lookup; }

}  // namespace standin
