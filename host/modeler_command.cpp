// Modeler commands by name: "NEW" makes the object the import fills.
#include <cstring>

#include "host/host_state.h"

namespace standin {

namespace {

enum CommandCode : int32_t { CODE_UNKNOWN = 0, CODE_NEW = 1 };

struct CommandName {
    const char* name;
    int32_t code;
};
const CommandName command_names[] = {
    {"NEW", CODE_NEW},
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

int32_t command_execute(void* data, int32_t code, int32_t argc, const CommandArg* argv,
                        int32_t op_select, CommandArg* result) {
    Host* host = Host::active();
    if (!host) return 1;
    host->record(std::string("execute(") + (data == host->state->command.data ? "data" : "other") +
                 ", " + std::to_string(code) + ", " + std::to_string(argc) + ", " +
                 std::string(argv ? "args" : "null") + ", " + std::to_string(op_select) + ", " +
                 std::string(result ? "result" : "null") + ")");
    switch (code) {
        case CODE_NEW:
            return run_new(*host);
        default:
            return 1;
    }
}

MeshEdit* edit_begin(int32_t point_buffer, int32_t polygon_buffer, int32_t op_select) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("edit_begin(" + std::to_string(point_buffer) + ", " +
                 std::to_string(polygon_buffer) + ", " + std::to_string(op_select) + ")");
    return nullptr;
}

}  // namespace

void fill_modeler_command(ModelerCommand* command) {
    command->data = make_handle(HandleKind::EditState, 0);
    command->argument = nullptr;
    command->lookup = command_lookup;
    command->execute = command_execute;
    command->edit_begin = edit_begin;
}

}  // namespace standin
