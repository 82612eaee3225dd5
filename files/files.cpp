#include "files/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define process_id _getpid
#else
#include <fcntl.h>
#include <unistd.h>
#define process_id getpid
#endif

namespace tool_files {

namespace fs = std::filesystem;

std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(process_id()) + "-" + std::to_string(counter++);
}

bool names_folder(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return path.back() == '/' || path.back() == '\\' || fs::is_directory(fs::path(path), ec);
}

bool read_whole_file(const std::string& path, std::string* bytes) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    bytes->clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

bool replace_file(const std::string& path, const std::function<bool(FILE*)>& write,
                  std::string* error, size_t room) {
    std::error_code ec;
    fs::path target(path);
    // A folder is never replaced, and the message says so plainly.
    if (fs::is_directory(target, ec)) {
        *error = "cannot write " + path + ": it is a directory";
        return false;
    }
    // Beside the target, so the rename stays on one file system.
    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + "." + unique_suffix() + ".tmp"))
            .string();
    FILE* file = fopen(temp.c_str(), "wb");
    if (!file) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
#ifdef __linux__
    // The blocks laid out at once rather than page by page as the bytes come;
    // renaming over an earlier file then has none left to lay out. Only room,
    // the size stays what is written, and a file system without it just
    // writes as usual.
    if (room > 0) (void)fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, 0, (off_t)room);
#else
    (void)room;
#endif
    errno = 0;
    bool ok = false;
    try {
        ok = write(file);
    } catch (...) {
        fclose(file);
        remove(temp.c_str());
        throw;
    }
    int saved = errno ? errno : EIO;
    if (fclose(file) != 0 && ok) {
        ok = false;
        saved = errno ? errno : EIO;
    }
    if (ok) {
#ifdef _WIN32
        if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            ok = false;
            saved = EACCES;
        }
#else
        if (rename(temp.c_str(), path.c_str()) != 0) {
            ok = false;
            saved = errno;
        }
#endif
    }
    if (!ok) {
        remove(temp.c_str());
        *error = "cannot write " + path + ": " + strerror(saved);
    }
    return ok;
}

bool replace_file(const std::string& path, const std::string& bytes, std::string* error) {
    return replace_file(
        path, [&](FILE* file) { return fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); },
        error, bytes.size());
}

}  // namespace tool_files
