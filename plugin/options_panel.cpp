// The options panel: the two map names and the two switches, near the middle
// of the desktop.
#include <string.h>

#include "platform/platform.h"
#include "plugin/plugin.h"

enum {
    CONTROL_UV_MAP,
    CONTROL_VCOL_MAP,
    CONTROL_FILE,
    CONTROL_PATH,
    CONTROL_FLIP_V,
    CONTROL_USE_VCOL,
    CONTROL_COUNT
};

enum {
    TAG_X = 0,
    TAG_Y = 1,
    TAG_WIDTH = 2,
    TAG_HEIGHT = 3,
    TAG_VALUE = 4,
    TAG_PLACE_CALLBACK = 9,
    TAG_USER_DATA = 12,
    TAG_KEY_CALLBACK = 13,
    // What the host makes of it is its business; tab clears it on the UV Map field.
    TAG_TAB_RESET = 21,
};

enum { KEY_TAB = 9, KEY_RETURN = 13, KEY_D = 100 };

#define PANEL_WIDTH 255
#define PANEL_HEIGHT 100
#define PANEL_OPEN_FLAGS 3
// The centring is done for this area, not for the panel's own size.
#define CENTRE_AREA_WIDTH 320
#define CENTRE_AREA_HEIGHT 250

struct ControlSpec {
    const char* label;
    const char* type_name;
    ControlDesc desc;
    int32_t x;
};

static const ControlSpec control_specs[CONTROL_COUNT] = {
    {"UV Map", "EditControl", {1, 21, 0}, 27},
    {"VertCol Map", "EditControl", {1, 21, 0}, 4},
    {"File", "InfoControl", {1, 42, 0}, 2},
    {"Path", "InfoControl", {1, 42, 0}, -2},
    {"Flip V(uv)", "BoolButtonControl", {19, 60, 0}, 187},
    {"use VCol", "BoolButtonControl", {19, 60, 0}, 187},
};

// Rows top to bottom: file and path, then each map name beside its switch.
static const struct {
    int32_t control;
    int32_t y;
} control_rows[CONTROL_COUNT] = {
    {CONTROL_FILE, 0},    {CONTROL_PATH, 22},    {CONTROL_UV_MAP, 44},
    {CONTROL_FLIP_V, 44}, {CONTROL_VCOL_MAP, 66}, {CONTROL_USE_VCOL, 66},
};

static const char DEFAULT_UV_MAP[] = "Texture";
static const char DEFAULT_VCOL_MAP[] = "VertexColor";

static_assert(MAP_NAME_SIZE > PANEL_READ_LENGTH, "room for the terminator");
static_assert((-21 >> 1) == -11, "the centring relies on an arithmetic right shift");

static void set_text(PanelControl* control, int32_t tag, const char* text) {
    PanelValue value;
    memset(&value, 0, sizeof value);
    value.type = ARG_TEXT;
    value.text = text;
    control->set(control, tag, &value);
}

static void set_integer(PanelControl* control, int32_t tag, int32_t number) {
    PanelValue value;
    memset(&value, 0, sizeof value);
    value.type = ARG_INTEGER;
    value.integer = number;
    control->set(control, tag, &value);
}

// The field keeps its last byte for the terminator whatever the host writes
// within the length it was given.
static void get_text(PanelControl* control, char* field, const char* fallback) {
    PanelValue value;
    memset(&value, 0, sizeof value);
    value.type = ARG_TEXT;
    value.buffer = field;
    value.length = PANEL_READ_LENGTH;
    field[PANEL_READ_LENGTH] = '\0';
    control->get(control, TAG_VALUE, &value);
    if (field[0] == '\0') memcpy(field, fallback, strlen(fallback) + 1);
}

static int get_switch(PanelControl* control) {
    PanelValue value;
    memset(&value, 0, sizeof value);
    value.type = ARG_INTEGER;
    control->get(control, TAG_VALUE, &value);
    // Any state but off counts as on, so that only the switch's own bit is touched.
    return value.integer != 0;
}

void desktop_centre(int32_t* centre) {
    int32_t width = 0, height = 0;
    platform_desktop_size(&width, &height);
    // Rounds toward minus infinity, so a narrow desktop gives a negative position.
    centre[0] = (width - CENTRE_AREA_WIDTH) >> 1;
    centre[1] = (height - CENTRE_AREA_HEIGHT) >> 1;
}

void on_panel_place(void* panel, void* user_data) {
    PanelService* panels = (PanelService*)user_data;
    PanelUserData* data = (PanelUserData*)panels->user_data;
    int32_t x = data->centre_x;
    panels->set(panel, TAG_X, &x);
}

int32_t on_panel_key(void* panel, void* user_data, int32_t key_code) {
    PanelService* panels = (PanelService*)user_data;
    switch (key_code & 0xFFFF) {
        case KEY_RETURN:
        case KEY_D:
            panels->close(panel);
            return 1;
        case KEY_TAB: {
            PanelUserData* data = (PanelUserData*)panels->user_data;
            if (!data->controls) return 0;
            PanelControl* uv_map = data->controls[CONTROL_UV_MAP];
            set_integer(uv_map, TAG_TAB_RESET, 0);
            return 1;
        }
        default:
            return 0;
    }
}

int32_t run_options_panel(GlobalLookup global, ImportContext* ctx, const char* x_file_name,
                          const char* directory) {
    PanelService* panels = (PanelService*)global(SERVICE_PANELS, 0);
    if (!panels) return 1;
    void* panel = panels->create("Tamrelin", nullptr);
    if (!panel) return 1;

    PanelControl* controls[CONTROL_COUNT];
    PanelUserData data;
    memset(controls, 0, sizeof controls);
    memset(&data, 0, sizeof data);
    panels->global_lookup = global;
    panels->user_data = &data;
    data.controls = controls;
    int32_t centre[2];
    desktop_centre(centre);
    data.centre_x = centre[0];
    data.centre_y = centre[1];

    for (int32_t i = 0; i < CONTROL_COUNT; i++) {
        ControlDesc desc = control_specs[i].desc;
        controls[i] =
            panels->add_control(panel, control_specs[i].type_name, &desc, control_specs[i].label);
        // A panel missing a control cannot be shown as it should be.
        if (!controls[i]) {
            panels->destroy(panel);
            return 1;
        }
    }

    set_text(controls[CONTROL_UV_MAP], TAG_VALUE, DEFAULT_UV_MAP);
    set_text(controls[CONTROL_VCOL_MAP], TAG_VALUE, DEFAULT_VCOL_MAP);
    set_text(controls[CONTROL_FILE], TAG_VALUE, x_file_name);
    set_text(controls[CONTROL_PATH], TAG_VALUE, directory);
    set_integer(controls[CONTROL_FLIP_V], TAG_VALUE, 1);
    set_integer(controls[CONTROL_USE_VCOL], TAG_VALUE, 1);
    for (int32_t i = 0; i < CONTROL_COUNT; i++) set_integer(controls[i], TAG_X, control_specs[i].x);
    for (int32_t i = 0; i < CONTROL_COUNT; i++)
        set_integer(controls[control_rows[i].control], TAG_Y, control_rows[i].y);

    int32_t width = PANEL_WIDTH, height = PANEL_HEIGHT;
    panels->set(panel, TAG_USER_DATA, panels);
    panels->set(panel, TAG_KEY_CALLBACK, (void*)on_panel_key);
    panels->set(panel, TAG_PLACE_CALLBACK, (void*)on_panel_place);
    panels->set(panel, TAG_WIDTH, &width);
    panels->set(panel, TAG_HEIGHT, &height);
    // The x is set by on_panel_place once the host places the panel.
    panels->set(panel, TAG_Y, &data.centre_y);

    if (panels->open(panel, PANEL_OPEN_FLAGS) == 0) {
        panels->destroy(panel);
        return 1;
    }
    get_text(controls[CONTROL_UV_MAP], ctx->uv_map_name, DEFAULT_UV_MAP);
    get_text(controls[CONTROL_VCOL_MAP], ctx->vcol_map_name, DEFAULT_VCOL_MAP);
    if (get_switch(controls[CONTROL_FLIP_V])) ctx->flags |= FLAG_FLIP_V;
    if (get_switch(controls[CONTROL_USE_VCOL])) ctx->flags |= FLAG_USE_VCOL;
    panels->destroy(panel);
    return 0;
}
