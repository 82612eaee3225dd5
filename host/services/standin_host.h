// The stand-in host: loads a module file, answers every host service the module
// asks for, records each call, and keeps the object the command builds.
#ifndef TAMRELIN_STANDIN_HOST_H
#define TAMRELIN_STANDIN_HOST_H

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "host/services/object_model.h"
#include "plugin/abi/host_abi.h"

namespace standin {

// How the host answers. The defaults are a well-behaved host.
struct Script {
    std::set<std::string> missing_services;  // global names answered with none

    // File requester.
    std::string file;               // the path the user picks
    std::string tidied_from;        // when `file` is a copy (tidied, of standard input): the name the user gave
    bool cancel_requester = false;
    uint32_t product_info = 0x7000; // the lookup's value; 0 answers none

    // Options panel. Unset values leave what the module set: the user confirms.
    bool refuse_panel = false;             // create gives none
    int32_t refuse_control_at = -1;        // add_control gives none at this call (0 = first)
    bool cancel_panel = false;             // open gives 0
    std::optional<std::string> uv_map;     // typed into "UV Map"; "" empties the field
    std::optional<std::string> vcol_map;   // typed into "VertCol Map"
    std::optional<int32_t> flip_v;         // "Flip V(uv)" as the user leaves it
    std::optional<int32_t> use_vcol;       // "use VCol"
    std::vector<int32_t> panel_keys;       // sent after placing, until the panel closes

    // Surfaces, textures, images and the images directory.
    // get_texture: by default a channel has a texture once Surf_SetInt set a
    // non-zero integer on it for the surface; tests can force either answer.
    enum class TextureAnswer { WhenChannelSet, Always, Never };
    TextureAnswer texture_answer = TextureAnswer::WhenChannelSet;
    bool no_surface = false;      // SurfaceService.create gives none
    bool no_layer = false;        // add_layer (and so first_layer) gives none
    bool no_image = false;        // ImageList.load gives none, whatever the file
    std::string images_dir;       // DirInfo("Images"); empty: the host's own folder
    bool no_images_dir = false;   // DirInfo("Images") gives none
    bool no_uv_map_found = false; // point_vset gives none, also for a map that exists

    // Modeler commands and mesh edits.
    bool refuse_new = false;
    bool refuse_first_edit = false;   // edit_begin gives none for the geometry edit
    bool refuse_second_edit = false;  // ... for the map lookup edit

    // Settings the Linux module reads from the environment, set for the
    // command and restored when it ends; empty leaves it alone.
    std::string desktop;   // "WIDTHxHEIGHT"
    std::string codepage;  // "932" for Shift-JIS

    bool record_trace = true;
};

struct Message {
    std::string kind;  // "error", "warning"
    std::string text;
    bool second_text_null = true;
};

class Module;

class Host {
public:
    explicit Host(Script script = Script());
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Runs the module's command once; gives the status it returned.
    int32_t run_command(Module& module);

    Script script;
    std::vector<std::string> trace;  // every host call of the last run, in order
    std::vector<Message> messages;   // of the last run
    std::vector<Object> objects;     // every object made by "NEW", oldest first
    int32_t objects_made_by_last_run = 0;

    Object* current_object() { return objects.empty() ? nullptr : &objects.back(); }

    // Internal: used by the service tables.
    static Host* active();
    void record(std::string line);
    void* global_lookup(const char* name, int32_t use_mode);

    struct State;
    std::unique_ptr<State> state;

    // The script's settings in the environment while it lives, the values
    // before them (or none) again after.
    class Settings {
    public:
        explicit Settings(const Script& script);
        ~Settings();
        Settings(const Settings&) = delete;
        Settings& operator=(const Settings&) = delete;

    private:
        std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    };

    // For tests that call the module's operations directly: while it lives the
    // service tables answer this host, and command() is the host's
    // ModelerCommand, as during run_command.
    class Activation {
    public:
        explicit Activation(Host& host);
        ~Activation();
        Activation(const Activation&) = delete;
        Activation& operator=(const Activation&) = delete;
        ModelerCommand* command();

    private:
        Host& host_;
        Host* previous_;
        Settings settings_;
    };
};

// The folder DirInfo("Images") answers when the script names none: "Images" in
// the current directory, the host's content directory.
std::string default_images_dir();

// Trace formatting: texts quoted with non-printing bytes as \xNN, null as null.
std::string quote(const char* text);
std::string number(double value);

// Opaque handles: a kind and an index, never dereferenced by the module.
enum class HandleKind : uint8_t { Point = 1, Polygon, Surface, Texture, Layer, Image, VertexMap, EditState, Panel };
// Inline: every point, polygon and map value of a mesh passes through them.
inline void* make_handle(HandleKind kind, size_t index) {
    return (void*)(((uintptr_t)kind << 56) | (uintptr_t)(index + 1));
}
inline bool handle_index(const void* handle, HandleKind kind, size_t* index) {
    uintptr_t v = (uintptr_t)handle;
    if ((v >> 56) != (uintptr_t)kind) return false;
    uintptr_t low = v & (((uintptr_t)1 << 56) - 1);
    if (low == 0) return false;
    *index = (size_t)(low - 1);
    return true;
}
std::string handle_text(const void* handle);

// A loaded module file, checked before anything is called; unloads on destruction
// after module_shutdown.
class Module {
public:
    static std::unique_ptr<Module> load(const std::string& path, std::string* error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const ModuleHeader* header() const { return header_; }
    ActivateFunc activate() const { return activate_; }

private:
    Module() = default;
    void* library_ = nullptr;
    const ModuleHeader* header_ = nullptr;
    ActivateFunc activate_ = nullptr;
    void* startup_value_ = nullptr;
};

// Checks a module record as a host would; empty when it is sound.
std::string check_module_record(const ModuleHeader* header);

// A one-screen account of what the last run made, for people.
std::string summary(const Host& host);

}  // namespace standin

#endif
