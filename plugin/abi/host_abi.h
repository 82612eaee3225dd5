// The C form of every host record and call the module uses. Each service is a
// record of 8-byte slots; slots the module never touches are kept as padding so
// that every field sits at its fixed offset.
#ifndef TAMRELIN_HOST_ABI_H
#define TAMRELIN_HOST_ABI_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Gives the calls and data exchanged with the host their exact binary shape. Activation hands the
// module a GlobalLookup, which returns an untyped pointer for a service name; the caller casts it
// to the matching record or function type below. Work then goes through the function pointers in
// those records, and the handles they return stay opaque. Mesh changes take one more step, since
// their record comes from ModelerCommand's edit_begin. The static_asserts at the end pin the
// fields in use to their slots, so a padding array of the wrong length fails the build instead of
// calling the wrong function.
typedef void* (*GlobalLookup)(const char* service_name, int32_t use_mode);

// Four-character identifiers, first character in the top byte.
#define HOST_ID(a, b, c, d) \
    ((uint32_t)(a) << 24 | (uint32_t)(b) << 16 | (uint32_t)(c) << 8 | (uint32_t)(d))
// Built from character codes, so this is 0x54585556: 0x54 for T in the top byte down to 0x56 for
// V.
#define ID_TXUV HOST_ID('T', 'X', 'U', 'V')
#define ID_RGBA HOST_ID('R', 'G', 'B', 'A')
#define ID_COLR HOST_ID('C', 'O', 'L', 'R')

// ---- module record -------------------------------------------------------

typedef void* (*ModuleStartupFunc)(void);
typedef void (*ModuleShutdownFunc)(void* startup_value);
// `local` depends on the kind of command; activate_import casts it to ModelerCommand.
typedef int32_t (*ActivateFunc)(int32_t version, GlobalLookup global, void* local,
                                void* server_data);

// Tags form an array closed by an entry with null text. The padding word brings 12 bytes up to the
// 16-byte stride.
struct CommandTag {
    const char* text;
    uint32_t tag;
    uint32_t padding;
};

// Entries form an array closed by an all-null one, so a new command goes before that entry.
struct CommandEntry {
    const char* class_name;
    const char* name;
    ActivateFunc activate;
    const CommandTag* tags;
};

// Four 32-bit words fill the first 16 bytes, which puts the first pointer at offset 16 with no
// hidden gap.
struct ModuleHeader {
    uint32_t sync_word;
    uint32_t interface_version;
    uint32_t machine_code;
    uint32_t padding;
    ModuleStartupFunc startup;
    ModuleShutdownFunc shutdown;
    const CommandEntry* commands;
};

#define MODULE_SYNC_WORD 0x04121994u
#define MODULE_INTERFACE_VERSION 3u
#define MODULE_MACHINE_CODE 0x300u
#define COMMAND_TAG_VALUE 0x20000u

// ---- Modeler command and mesh edit ---------------------------------------

enum { ARG_TEXT = 1, ARG_INTEGER = 2, ARG_FLOAT = 3 };

// 40-byte tagged value; CommandArg and PanelValue share the layout.
struct TaggedValue {
    // Selects the live member: ARG_INTEGER goes with `integer`, which lies outside the union, and
    // ARG_TEXT with the pointer inside it.
    int32_t type;
    int32_t integer;
    union {
        const char* text;
        // The same pointer as `text`, but writable: used when the host is to fill the caller's
        // memory.
        char* buffer;
        double number;
    };
    // For a text read, the caller puts the room in `buffer` here before the call; get_text passes
    // PANEL_READ_LENGTH.
    int32_t length;
    // Fills the record to 40 bytes (4 + 4 + 8 + 4 + 20), the step between elements of an argv
    // array.
    int32_t unused[5];
};
typedef TaggedValue CommandArg;
typedef TaggedValue PanelValue;

// Every function here takes `state` from this same record as its first argument.
struct MeshEdit {
    void* state;
    // Shares slot 2 with the padding after it, which keeps `done` in slot 3.
    int32_t layer;
    int32_t layer_padding;
    void (*done)(void* state, int32_t error_code, int32_t select_mode);
    void* slots_4_to_10[7];
    void* (*add_point)(void* state, double* position);
    // `count` is the number of point handles in `points`.
    void* (*add_face)(void* state, const char* surface, int32_t count, void* const* points);
    void* slots_13_to_22[10];
    int32_t (*pol_tag)(void* state, void* polygon, uint32_t tag_type, const char* text);
    int32_t (*pnt_vmap)(void* state, void* point, uint32_t map_type, const char* map_name,
                        int32_t dimension, float* values);
    void* slots_25_to_27[3];
    void* (*point_vset)(void* state, void* vmap, uint32_t map_type, const char* map_name);
};

// Running a command takes two steps: `lookup` turns its name into a code, then `execute` takes
// that code. Both need `data` as first argument; edit_begin does not.
struct ModelerCommand {
    void* data;
    const char* argument;
    int32_t (*lookup)(void* data, const char* command_name);
    // activate_import takes 0 as success, and passes null for `argv` and `result` when a command
    // has no arguments and its result is not wanted.
    int32_t (*execute)(void* data, int32_t code, int32_t argc, const CommandArg* argv,
                       int32_t op_select, CommandArg* result);
    MeshEdit* (*edit_begin)(int32_t point_buffer, int32_t polygon_buffer, int32_t op_select);
};

// ---- services fetched with GlobalLookup(name, 0) -------------------------

#define SERVICE_TEXTURE "Texture Functions 3"
#define SERVICE_SURFACE "Surface Functions 2"
#define SERVICE_IMAGE_LIST "LW Image List 3"
#define SERVICE_DIR_INFO "Directory Info"
#define SERVICE_STATE_QUERY "LWM: State Query 3"
#define SERVICE_MESSAGES "Info Messages 2"
#define SERVICE_FILE_REQUEST "File Request"
// The lookup for this name yields a number in pointer form, which must not be dereferenced.
#define SERVICE_PRODUCT_INFO "Product Info"
#define SERVICE_PANELS "LWPanelServices"

struct SurfaceService {
    void* (*create)(const char* object_name, const char* surface_name);
    void* slots_2_to_10[9];
    void* (*get_texture)(void* surface, const char* channel);
    void* slots_12_to_14[3];
    void (*set_color_vmap)(void* surface, const char* map_name, uint32_t map_type);
};

enum { TEXTURE_PARAM_PROJECTION = 4, TEXTURE_PARAM_IMAGE = 9, TEXTURE_PARAM_VMAP = 10 };
// The projection parameter's value for a layer mapped through a UV map.
enum { TEXTURE_PROJECTION_UV = 5 };

struct TextureService {
    void* slots_1_to_12[12];
    void* (*first_layer)(void* texture);
    void* slots_14_to_15[2];
    void* (*add_layer)(void* texture, int32_t kind);
    void* slots_17_to_20[4];
    // `value` is untyped, so its meaning follows from `tag`.
    int32_t (*set_param)(void* layer, int32_t tag, void* value);
};

struct ImageListService {
    void* slots_1_to_2[2];
    void* (*load)(const char* path);
};

// The looked-up pointer is itself the function, with no record around it; FileRequestFunc works
// the same way.
typedef const char* (*DirInfoFunc)(const char* kind);

struct StateQueryService {
    void* slots_1_to_5[5];
    const char* (*object)(void);
};

struct MessageService {
    void* slot_1;
    void (*error)(const char* text, const char* second_text);
    void (*warning)(const char* text, const char* second_text);
};

// `name` is also input: select_x_file puts the pattern "<*.x" there first. The single `length` has
// to hold for all three buffers, and a return of 0 is taken as no file chosen.
typedef int32_t (*FileRequestFunc)(const char* title, char* name, char* directory,
                                   char* full_path, int32_t length);

struct ControlDesc {
    int32_t type;
    int32_t width;
    int32_t third;
};

// Both calls take the control itself first. The value's `type` is set before `get` as well as
// before `set`.
struct PanelControl {
    void* slot_1;
    void (*get)(PanelControl* control, int32_t tag, PanelValue* value);
    void (*set)(PanelControl* control, int32_t tag, PanelValue* value);
};

typedef void (*PanelPlaceFunc)(void* panel, void* user_data);
// on_panel_key returns 1 for a key it handled and 0 for one it leaves alone.
typedef int32_t (*PanelKeyFunc)(void* panel, void* user_data, int32_t key_code);

// run_options_panel creates a panel, adds and sets its controls, opens it, reads the controls back
// and only then destroys it.
struct PanelService {
    void* (*create)(const char* title, void* reserved);
    void (*destroy)(void* panel);
    int32_t (*open)(void* panel, int32_t flags);
    void* slots_4_to_5[2];
    void (*close)(void* panel);
    void* slot_7;
    void (*set)(void* panel, int32_t tag, void* value);
    PanelControl* (*add_control)(void* panel, const char* type_name, ControlDesc* desc,
                                 const char* label);
    void* slots_10_to_11[2];
    // Written by the module, not the host: it points at a local of run_options_panel, so the
    // callbacks may use it only while that function runs.
    void* user_data;
    GlobalLookup global_lookup;
};

}  // extern "C"

// Slots count from 1: SLOT_OFFSET(11) is 80, which in MeshEdit is three 8-byte slots plus seven of
// padding.
#define SLOT_OFFSET(n) (8 * ((n) - 1))
static_assert(sizeof(void*) == 8, "the host records assume 8-byte pointers");
static_assert(sizeof(CommandTag) == 16 && sizeof(CommandEntry) == 32, "command records");
static_assert(sizeof(ModuleHeader) == 40 && offsetof(ModuleHeader, startup) == 16 &&
                  offsetof(ModuleHeader, commands) == 32,
              "module header");
static_assert(sizeof(TaggedValue) == 40 && offsetof(TaggedValue, integer) == 4 &&
                  offsetof(TaggedValue, text) == 8 && offsetof(TaggedValue, length) == 16,
              "tagged value");
static_assert(offsetof(ModelerCommand, lookup) == SLOT_OFFSET(3) &&
                  offsetof(ModelerCommand, execute) == SLOT_OFFSET(4) &&
                  offsetof(ModelerCommand, edit_begin) == SLOT_OFFSET(5),
              "ModelerCommand slots");
static_assert(offsetof(MeshEdit, done) == SLOT_OFFSET(3) &&
                  offsetof(MeshEdit, add_point) == SLOT_OFFSET(11) &&
                  offsetof(MeshEdit, add_face) == SLOT_OFFSET(12) &&
                  offsetof(MeshEdit, pol_tag) == SLOT_OFFSET(23) &&
                  offsetof(MeshEdit, pnt_vmap) == SLOT_OFFSET(24) &&
                  offsetof(MeshEdit, point_vset) == SLOT_OFFSET(28),
              "MeshEdit slots");
static_assert(offsetof(SurfaceService, get_texture) == SLOT_OFFSET(11) &&
                  offsetof(SurfaceService, set_color_vmap) == SLOT_OFFSET(15),
              "SurfaceService slots");
static_assert(offsetof(TextureService, first_layer) == SLOT_OFFSET(13) &&
                  offsetof(TextureService, add_layer) == SLOT_OFFSET(16) &&
                  offsetof(TextureService, set_param) == SLOT_OFFSET(21),
              "TextureService slots");
static_assert(offsetof(ImageListService, load) == SLOT_OFFSET(3), "ImageListService slots");
static_assert(offsetof(StateQueryService, object) == SLOT_OFFSET(6), "StateQuery slots");
static_assert(offsetof(MessageService, error) == SLOT_OFFSET(2) &&
                  offsetof(MessageService, warning) == SLOT_OFFSET(3),
              "MessageService slots");
static_assert(sizeof(ControlDesc) == 12, "ControlDesc");
static_assert(offsetof(PanelControl, get) == SLOT_OFFSET(2) &&
                  offsetof(PanelControl, set) == SLOT_OFFSET(3),
              "PanelControl slots");
static_assert(offsetof(PanelService, destroy) == SLOT_OFFSET(2) &&
                  offsetof(PanelService, open) == SLOT_OFFSET(3) &&
                  offsetof(PanelService, close) == SLOT_OFFSET(6) &&
                  offsetof(PanelService, set) == SLOT_OFFSET(8) &&
                  offsetof(PanelService, add_control) == SLOT_OFFSET(9) &&
                  offsetof(PanelService, user_data) == SLOT_OFFSET(12) &&
                  offsetof(PanelService, global_lookup) == SLOT_OFFSET(13),
              "PanelService slots");

#endif
