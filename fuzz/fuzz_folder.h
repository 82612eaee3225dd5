// The folder a fuzz target of the whole command runs in, removed at exit: the
// X file goes in it, beside the texture the seeds name and an images folder
// with the one they name there.
#ifndef TAMRELIN_FUZZ_FOLDER_H
#define TAMRELIN_FUZZ_FOLDER_H

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace fuzz_folder {

inline std::filesystem::path& run_folder() {
    static std::filesystem::path folder;
    return folder;
}

inline void remove_run_folder() {
    std::error_code ec;
    if (!run_folder().empty()) std::filesystem::remove_all(run_folder(), ec);
}

// Exits after saying why when no folder can be made.
inline const std::filesystem::path& make_run_folder(const char* target, const char* image) {
    std::string pattern = std::string("/tmp/") + target + "-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        perror(target);
        exit(1);
    }
    namespace fs = std::filesystem;
    fs::path& folder = run_folder();
    folder = pattern;
    atexit(remove_run_folder);
    std::error_code ec;
    fs::create_directories(folder / "Images", ec);
    fs::copy_file(image, folder / "checker.bmp", ec);
    fs::copy_file(image, folder / "Images" / "sky.bmp", ec);
    return folder;
}

}  // namespace fuzz_folder

#endif
