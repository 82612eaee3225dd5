// The whole command through the stand-in host, on the loaded module; the
// input's trailer picks the options and the host's answers (fuzz_input.h).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "fuzz/fuzz_input.h"

namespace {

namespace fs = std::filesystem;

// Runs the command once per fuzz input against a module loaded a single time. libFuzzer calls the
// initializer first, which sets the module, the folder and the input path that later runs share.
// Each run decodes its input, overwrites the same file, and gives a new host the script to answer
// from.
std::unique_ptr<standin::Module> g_module;
fs::path g_dir;
std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* module_path = getenv("TAMRELIN_FUZZ_MODULE");
    std::string error;
    g_module = standin::Module::load(module_path ? module_path : TAMRELIN_FUZZ_MODULE, &error);
    if (!g_module) {
        fprintf(stderr, "fuzz-command: %s\n", error.c_str());
        exit(1);
    }
    g_dir = fuzz_folder::make_run_folder("tamrelin-fuzz", TAMRELIN_FUZZ_IMAGE);
    g_path = (g_dir / "input.x").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input::CommandInput in = fuzz_input::decode_command(data, size);
    FILE* out = fopen(g_path.c_str(), "wb");
    if (!out) return 0;
    // Only the first file_size bytes become the file, so file_size must not exceed size.
    fwrite(data, 1, in.file_size, out);
    fclose(out);
    in.script.file = g_path;
    in.script.images_dir = (g_dir / "Images").string();
    standin::Host host(in.script);
    int32_t status = host.run_command(*g_module);
    if (const char* problem = fuzz_input::check_command(in, status, host)) {
        fprintf(stderr, "fuzz-command: %s (status %d)\n", problem, status);
        // An abort makes libFuzzer report the input as a crash; returning would pass it.
        abort();
    }
    return 0;
}
