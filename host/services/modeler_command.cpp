// Modeler commands by name: "NEW" makes the object the import fills; the
// Surf_Set* commands set values on the surface Surf_SetSurf made current.
#include <cstring>
#include <initializer_list>

#include "host/services/host_state.h"

namespace standin {

namespace {

enum CommandCode : int32_t {
    CODE_UNKNOWN = 0,
    CODE_NEW = 1,
    CODE_SURF_SET_SURF,
    CODE_SURF_SET_INT,
    CODE_SURF_SET_COLOR,
    CODE_SURF_SET_FLOAT,
};

struct CommandName {
    const char* name;
    int32_t code;
};
const CommandName command_names[] = {
    {"NEW", CODE_NEW},
    {"Surf_SetSurf", CODE_SURF_SET_SURF},
    {"Surf_SetInt", CODE_SURF_SET_INT},
    {"Surf_SetColor", CODE_SURF_SET_COLOR},
    {"Surf_SetFloat", CODE_SURF_SET_FLOAT},
};

int32_t command_lookup(void* data, const char* name) {
    Host* host = Host::active();
    if (!host) return CODE_UNKNOWN;
    host->record(std::string("lookup(") + (data == host->state->command.data ? "data" : "other") +
                 ", " + quote(name) + ")");
    if (!name) return CODE_UNKNOWN;
    for (const CommandName& c : command_names)
        if (strcmp(c.name, name) == 0) return c.code;
    return CODE_UNKNOWN;
}

int32_t run_new(Host& host) {
    if (host.script.refuse_new) return 1;
    Object object;
    object.name = "Unnamed" + std::to_string(host.state->next_object_number++);
    object.layers.emplace_back();
    host.objects.push_back(std::move(object));
    return 0;
}

// The argument list as the trace shows it: texts quoted, int:N, float:X.
std::string args_text(int32_t argc, const CommandArg* argv) {
    if (!argv) return "null";
    std::string out = "{";
    for (int32_t i = 0; i < argc; i++) {
        if (i) out += ", ";
        const CommandArg& a = argv[i];
        switch (a.type) {
            case ARG_TEXT: out += quote(a.text); break;
            case ARG_INTEGER: out += "int:" + std::to_string(a.integer); break;
            case ARG_FLOAT: out += "float:" + number(a.number); break;
            default: out += "type" + std::to_string(a.type); break;
        }
    }
    return out + "}";
}

bool args_are(int32_t argc, const CommandArg* argv, std::initializer_list<int32_t> types) {
    if (!argv || argc != (int32_t)types.size()) return false;
    int32_t i = 0;
    for (int32_t t : types) {
        if (argv[i].type != t || (t == ARG_TEXT && !argv[i].text)) return false;
        i++;
    }
    return true;
}

Surface* current_surface(Host& host) {
    const std::optional<Host::State::SurfaceRef>& ref = host.state->current_surface;
    if (!ref || ref->object >= host.objects.size()) return nullptr;
    Object& object = host.objects[ref->object];
    return ref->surface < object.surfaces.size() ? &object.surfaces[ref->surface] : nullptr;
}

// Surf_SetSurf {surface name, object name}: only a surface that exists can
// become current; otherwise none is, and the value commands fail.
int32_t run_set_surf(Host& host, int32_t argc, const CommandArg* argv) {
    host.state->current_surface.reset();
    if (!args_are(argc, argv, {ARG_TEXT, ARG_TEXT})) return 1;
    for (size_t o = host.objects.size(); o-- > 0;) {
        if (host.objects[o].name != argv[1].text) continue;
        if (!argv[0].text) return 1;
        const auto& by_name = host.state->surface_handle_by_name;
        auto known = by_name.find({o, argv[0].text});
        if (known == by_name.end()) return 1;
        host.state->current_surface = host.state->surface_handles[known->second];
        return 0;
    }
    return 1;
}

int32_t run_set_value(Host& host, int32_t code, int32_t argc, const CommandArg* argv) {
    Surface* surface = current_surface(host);
    if (!surface) return 1;
    switch (code) {
        case CODE_SURF_SET_INT:
            if (!args_are(argc, argv, {ARG_TEXT, ARG_INTEGER})) return 1;
            surface->ints[argv[0].text] = argv[1].integer;
            return 0;
        case CODE_SURF_SET_COLOR:
            if (!args_are(argc, argv, {ARG_TEXT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT})) return 1;
            surface->floats[argv[0].text] = {argv[1].number, argv[2].number, argv[3].number};
            return 0;
        case CODE_SURF_SET_FLOAT:
            if (!args_are(argc, argv, {ARG_TEXT, ARG_FLOAT})) return 1;
            surface->floats[argv[0].text] = {argv[1].number};
            return 0;
        default:
            return 1;
    }
}

int32_t command_execute(void* data, int32_t code, int32_t argc, const CommandArg* argv,
                        int32_t op_select, CommandArg* result) {
    Host* host = Host::active();
    if (!host) return 1;
    host->record(std::string("execute(") + (data == host->state->command.data ? "data" : "other") +
                 ", " + std::to_string(code) + ", " + std::to_string(argc) + ", " +
                 args_text(argc, argv) + ", " + std::to_string(op_select) + ", " +
                 std::string(result ? "result" : "null") + ")");
    switch (code) {
        case CODE_NEW:
            return run_new(*host);
        case CODE_SURF_SET_SURF:
            return run_set_surf(*host, argc, argv);
        case CODE_SURF_SET_INT:
        case CODE_SURF_SET_COLOR:
        case CODE_SURF_SET_FLOAT:
            return run_set_value(*host, code, argc, argv);
        default:
            return 1;
    }
}

MeshEdit* edit_begin(int32_t point_buffer, int32_t polygon_buffer, int32_t op_select) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("edit_begin(" + std::to_string(point_buffer) + ", " +
                 std::to_string(polygon_buffer) + ", " + std::to_string(op_select) + ")");
    return begin_mesh_edit(*host);
}

}  // namespace

void fill_modeler_command(ModelerCommand* command) {
    command->data = make_handle(HandleKind::EditState, 0);
    command->argument = nullptr;
    command->lookup = command_lookup;
    command->execute = command_execute;
    command->edit_begin = edit_begin;
}

void begin_run(Host& host) {
    Host::State& s = *host.state;
    s.edits_begun = 0;
    s.edits_given = 0;
    s.edit_open = false;
    s.vmap_touch.clear();
    s.current_surface.reset();
    s.folder_lists.reset();  // a run's folders may have changed since the last
}

}  // namespace standin
