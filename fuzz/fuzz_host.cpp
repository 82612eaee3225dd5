// tamrelin-host's whole run, its command line and all, on the input as the
// X file: the summary, the JSON, the reader's check and what the host reads
// again to explain them. The input's last byte picks the options (host_modes
// in fuzz_host.h). The host prints as it always does; run.sh closes the
// target's standard output and error.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_folder.h"
#include "fuzz/fuzz_host.h"
#include "host/services/standin_host.h"

int tamrelin_host_main(int argc, char** argv);

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_module;
// Held for the whole run: the host's own load and unload then leave the
// module's coverage counters mapped.
std::unique_ptr<standin::Module> g_held;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* module_path = getenv("TAMRELIN_FUZZ_MODULE");
    g_module = module_path ? module_path : TAMRELIN_FUZZ_MODULE;
    std::string error;
    g_held = standin::Module::load(g_module, &error);
    if (!g_held) {
        fprintf(stderr, "fuzz-host: %s\n", error.c_str());
        exit(1);
    }
    g_dir = fuzz_folder::make_run_folder("tamrelin-fuzz-host", TAMRELIN_FUZZ_IMAGE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input = (g_dir / "input.x").string();
    FILE* out = fopen(input.c_str(), "wb");
    if (!out) return 0;
    fwrite(data, 1, size, out);
    fclose(out);
    std::vector<std::string> args = {"tamrelin-host"};
    std::istringstream mode(fuzz_host::host_mode(data, size));
    for (std::string word; mode >> word;)
        args.push_back(word == "OUT" ? (g_dir / "out.glb").string() : word);
    if (args.size() == 1 || args[1] != "--check") {
        args.push_back("--module");
        args.push_back(g_module);
        args.push_back("--images-dir");
        args.push_back((g_dir / "Images").string());
    }
    args.push_back(input);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int status = tamrelin_host_main((int)args.size(), argv.data());
    // Every status the host documents; a crash, a hang or a leak is the
    // sanitizers' and libFuzzer's to catch.
    if (status < 0 || status > 3) {
        fprintf(stderr, "fuzz-host: exit status %d\n", status);
        abort();
    }
    return 0;
}
