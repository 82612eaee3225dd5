// Loads a module file and checks its record before calling anything in it.
#include <cstring>

#include "host/services/standin_host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {

namespace {
bool text_is(const char* text, const char* expected) {
    return text && strcmp(text, expected) == 0;
}

void unload(void* library) {
#ifdef _WIN32
    FreeLibrary((HMODULE)library);
#else
    dlclose(library);
#endif
}

std::string last_load_error() {
#ifdef _WIN32
    return "Windows error " + std::to_string(GetLastError());
#else
    const char* e = dlerror();
    return e ? e : "unknown error";
#endif
}
}  // namespace

std::string check_module_record(const ModuleHeader* header) {
    char buf[96];
    if (!header) return "no module record";
    if (header->sync_word != MODULE_SYNC_WORD) {
        snprintf(buf, sizeof buf, "bad sync word 0x%08X", header->sync_word);
        return buf;
    }
    if (header->interface_version != MODULE_INTERFACE_VERSION) {
        snprintf(buf, sizeof buf, "unsupported interface version %u", header->interface_version);
        return buf;
    }
    if (header->machine_code != MODULE_MACHINE_CODE) {
        snprintf(buf, sizeof buf, "wrong machine code 0x%X", header->machine_code);
        return buf;
    }
    if (!header->startup || !header->shutdown) return "no startup or shutdown function";
    if (!header->commands) return "no command list";
    for (const CommandEntry* e = header->commands; e->class_name || e->name; e++) {
        if (text_is(e->class_name, "CommandSequence") && text_is(e->name, "Orvy_Tamrelin")) {
            if (!e->activate) return "the command \"Orvy_Tamrelin\" has no activation function";
            return "";
        }
    }
    return "no \"CommandSequence\" command named \"Orvy_Tamrelin\"";
}

std::unique_ptr<Module> Module::load(const std::string& path, std::string* error) {
#ifdef _WIN32
    void* library = (void*)LoadLibraryA(path.c_str());
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!library) {
        *error = "cannot load " + path + ": " + last_load_error();
        return nullptr;
    }
#ifdef _WIN32
    void* symbol = (void*)GetProcAddress((HMODULE)library, "_mod_descrip");
#else
    void* symbol = dlsym(library, "_mod_descrip");
#endif
    if (!symbol) {
        unload(library);
        *error = path + " is not a module: it exports no _mod_descrip";
        return nullptr;
    }
    const ModuleHeader* header = (const ModuleHeader*)symbol;
    std::string problem = check_module_record(header);
    if (!problem.empty()) {
        unload(library);
        *error = path + " is not a usable module: " + problem;
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module);
    module->library_ = library;
    module->header_ = header;
    for (const CommandEntry* e = header->commands; e->class_name || e->name; e++)
        if (text_is(e->class_name, "CommandSequence") && text_is(e->name, "Orvy_Tamrelin"))
            module->activate_ = e->activate;
    module->startup_value_ = header->startup();
    return module;
}

Module::~Module() {
    if (header_) header_->shutdown(startup_value_);
    if (library_) unload(library_);
}

}  // namespace standin
