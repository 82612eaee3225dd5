// The record the host reads in place when it loads the module.
#include "plugin/plugin.h"

#ifdef _WIN32
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

static const CommandTag command_tags[] = {
    {"Vuzoreruv", COMMAND_TAG_VALUE, 0},
    {nullptr, 0, 0},
};

static const CommandEntry command_list[] = {
    {"CommandSequence", "Orvy_Tamrelin", activate_import, command_tags},
    {nullptr, nullptr, nullptr, nullptr},
};

extern "C" {
MODULE_EXPORT extern const ModuleHeader _mod_descrip;
const ModuleHeader _mod_descrip = {
    MODULE_SYNC_WORD, MODULE_INTERFACE_VERSION, MODULE_MACHINE_CODE, 0,
    module_startup,   module_shutdown,          command_list,
};

// Any value but none tells the host the module started; it keeps no state.
#define MODULE_STARTED ((void*)(uintptr_t)4)

void* module_startup(void) { return MODULE_STARTED; }

void module_shutdown(void* startup_value) { (void)startup_value; }
}
