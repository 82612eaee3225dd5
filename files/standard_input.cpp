// Standard input as a file, for tools that read their inputs by name.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "files/files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace tool_files {

namespace fs = std::filesystem;

// Copies standard input into a named file in a fresh temporary folder, so that it can be opened by
// path. The folder is registered for removal on a signal, then the file, then the bytes are copied
// in pieces. path_ is set only once the copy and the close succeed; after a failure the destructor
// still removes what was made.
bool StandardInputCopy::make(const std::string& name, std::string* error) {
    std::string why;
    {
        SignalsHeld held;
        folder_ = make_temporary_folder("tamrelin-stdin-", &why);
        if (!folder_.empty()) folder_on_signal_.emplace(folder_, Temporary::Kind::Folder);
    }
    if (folder_.empty()) {
        *error = "cannot read standard input: " + why;
        return false;
    }
    std::string path = (fs::path(folder_) / name).string();
    // Registered before the file exists, so no signal can fall between making and naming it;
    // unlinking a missing file does no harm.
    file_on_signal_.emplace(path, Temporary::Kind::File);
    // The folder is new and the run's own: nothing else is in it.
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) {
        *error = "cannot read standard input into " + path + ": " + strerror(errno);
        return false;
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);  // byte for byte, as a file is read
#endif
    char buffer[65536];
    uint64_t total = 0;
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        total += n;
        if (total > MAX_WHOLE_FILE) {
            *error = "cannot read standard input: more than " + std::to_string(MAX_WHOLE_FILE >> 30) +
                     " GiB, the most it is read to";
            ok = false;
        } else if (fwrite(buffer, 1, n, out) != n) {
            *error = "cannot read standard input into " + path + ": " + strerror(errno);
            ok = false;
        }
    }
    if (ok && ferror(stdin)) {
        *error = "cannot read standard input: " + std::string(strerror(errno));
        ok = false;
    }
    // Buffered bytes may first fail to be written here. Testing ok second closes the file either
    // way and keeps the earlier error.
    if (fclose(out) != 0 && ok) {
        *error = "cannot read standard input into " + path + ": " + strerror(errno);
        ok = false;
    }
    if (ok) path_ = path;
    return ok;
}

StandardInputCopy::~StandardInputCopy() {
    std::error_code ec;
    // Members outlive this body, so both names stay registered until the removal is done.
    if (!folder_.empty()) fs::remove_all(fs::path(folder_), ec);
}

}  // namespace tool_files
