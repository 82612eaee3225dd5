// The whole command through the stand-in host. The input is the X file, with
// a trailer that picks the panel's options and the host's answers:
//   last byte without its top bit: the options byte, the file is the rest;
//   last byte with its top bit:    options, then two bytes of host faults, then
//                                  that last byte; the file is what precedes.
// A seed's final line feed reads as the options byte of the defaults.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/standin_host.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<standin::Module> g_module;
fs::path g_dir;
std::string g_path;

const char* const services[] = {
    "Texture Functions 3", "Surface Functions 2", "LW Image List 3",
    "Directory Info",      "LWM: State Query 3",  "Info Messages 2",
    "File Request",        "Product Info",        "LWPanelServices",
};
const int required_service_count = 7;

enum : uint16_t {
    FAULT_CANCEL_REQUESTER = 1u << 0,
    FAULT_REFUSE_NEW = 1u << 1,
    FAULT_NO_FIRST_EDIT = 1u << 2,
    FAULT_NO_SECOND_EDIT = 1u << 3,
    // Bits 4 to 7: 1 to 9 leaves out that service of the list above.
    FAULT_SERVICE_SHIFT = 4,
};

enum : uint8_t {
    OPTION_SHIFT_JIS = 1u << 0,  // "Product Info" word of an old host
    OPTION_CODEPAGE_932 = 1u << 1,
};

void remove_dir() {
    std::error_code ec;
    if (!g_dir.empty()) fs::remove_all(g_dir, ec);
}

void require(bool ok, const char* what, int32_t status) {
    if (ok) return;
    fprintf(stderr, "fuzz-command: %s (status %d)\n", what, status);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* module_path = getenv("TAMRELIN_FUZZ_MODULE");
    std::string error;
    g_module = standin::Module::load(module_path ? module_path : TAMRELIN_FUZZ_MODULE, &error);
    if (!g_module) {
        fprintf(stderr, "fuzz-command: %s\n", error.c_str());
        exit(1);
    }
    char pattern[] = "/tmp/tamrelin-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("fuzz-command: mkdtemp");
        exit(1);
    }
    g_dir = pattern;
    atexit(remove_dir);
    // A texture the seeds name, beside the X file and in the images folder.
    std::error_code ec;
    fs::create_directories(g_dir / "Images", ec);
    fs::copy_file(TAMRELIN_FUZZ_IMAGE, g_dir / "checker.bmp", ec);
    fs::copy_file(TAMRELIN_FUZZ_IMAGE, g_dir / "Images" / "checker.bmp", ec);
    g_path = (g_dir / "input.x").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t options = 0;
    uint16_t faults = 0;
    size_t file_size = size;
    if (size >= 4 && (data[size - 1] & 0x80)) {
        options = data[size - 4];
        faults = (uint16_t)(data[size - 3] | data[size - 2] << 8);
        file_size = size - 4;
    } else if (size >= 1) {
        options = (uint8_t)(data[size - 1] ^ '\n');
        file_size = size - 1;
    }

    FILE* out = fopen(g_path.c_str(), "wb");
    if (!out) return 0;
    fwrite(data, 1, file_size, out);
    fclose(out);

    standin::Script script;
    script.file = g_path;
    script.record_trace = false;
    script.product_info = (options & OPTION_SHIFT_JIS) ? 0x6030 : 0x7000;
    script.codepage = (options & OPTION_CODEPAGE_932) ? "932" : "1252";
    script.cancel_requester = faults & FAULT_CANCEL_REQUESTER;
    script.refuse_new = faults & FAULT_REFUSE_NEW;
    script.refuse_first_edit = faults & FAULT_NO_FIRST_EDIT;
    script.refuse_second_edit = faults & FAULT_NO_SECOND_EDIT;
    unsigned missing = (faults >> FAULT_SERVICE_SHIFT) & 0xF;
    bool required_missing = false;
    if (missing >= 1 && missing <= sizeof services / sizeof services[0]) {
        script.missing_services.insert(services[missing - 1]);
        required_missing = (int)missing <= required_service_count;
    }

    standin::Host host(script);
    int32_t status = host.run_command(*g_module);
    require(status == 0 || status == 2, "status other than 0 and 2", status);
    if (required_missing) require(status == 2, "a required service missing but not 2", status);
    if (status == 2)
        require(required_missing || script.refuse_first_edit, "2 without its cause", status);
    if (required_missing) require(host.objects_made_by_last_run == 0, "object without services", status);
    require(host.objects_made_by_last_run <= 1, "more than one object", status);
    return 0;
}
