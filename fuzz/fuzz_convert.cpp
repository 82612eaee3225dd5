// tamrelin-convert on arbitrary bytes (text, binary or compressed): the scene
// reader, then the glTF and LWO2 writers of the scene (fuzz_convert_check.h).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "files/files.h"
#include "fuzz/fuzz_convert_check.h"

// The folder a spent scene's .glb goes in: one for the run, removed at its end.
static const std::string& folder() {
    static std::string made;
    if (made.empty()) {
        std::string why;
        made = tool_files::make_temporary_folder("fuzz-convert-", &why);
        if (made.empty()) {
            fprintf(stderr, "fuzz-convert: %s\n", why.c_str());
            abort();
        }
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
    }
    return made;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* problem = fuzz_convert::check_convert(data, size, folder())) {
        fprintf(stderr, "fuzz-convert: %s\n", problem);
        std::error_code ec;
        std::filesystem::remove_all(folder(), ec);
        abort();
    }
    return 0;
}
