#include "files/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define process_id _getpid
#else
#include <fcntl.h>
#include <sys/stat.h>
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

#ifdef __linux__
namespace {
// A large new file's pages brought into the page cache on a thread of its
// own, a step ahead of the writes, over blocks already laid out (so they
// read as zeros, with no disk read). A write then copies into pages that
// are there; making each afresh under the file's lock is what costs, most of
// all on a virtual machine. It goes to `size` whatever the writes do (asking
// the file's offset would wait for each write to end), so room should not be
// much more than comes. The stop waits for the thread: the file must not
// close under it.
class CacheAhead {
public:
    CacheAhead(int fd, size_t size) {
        try {
            thread_ = std::thread([this, fd, size] {
                const size_t step = 2u << 20;
                for (size_t at = 0; at < size && !stop_; at += step)
                    (void)posix_fadvise(fd, (off_t)at, (off_t)std::min(step, size - at), POSIX_FADV_WILLNEED);
            });
        } catch (const std::system_error&) {
            // The writes make the pages themselves.
        }
    }
    CacheAhead(const CacheAhead&) = delete;
    CacheAhead& operator=(const CacheAhead&) = delete;
    ~CacheAhead() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
}  // namespace
#endif

#ifndef _WIN32
namespace {
// A large earlier file at `path`, held open across the rename that drops its
// name. Freeing its cached pages (tens of milliseconds for a hundred MB)
// falls to whoever closes it last, which is then a thread of its own rather
// than the rename. Only regular files are opened: a device or a pipe could
// answer an open.
int hold_earlier(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (size_t)st.st_size < LARGE_FILE)
        return -1;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void let_go_earlier(int fd) {
    if (fd < 0) return;
    try {
        std::thread([fd] { close(fd); }).detach();
    } catch (const std::system_error&) {
        close(fd);
    }
}
}  // namespace
#endif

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
    // renaming over an earlier file then has none left to lay out. Only room:
    // a file given its size ahead is cut to what was written, and a file
    // system without it just writes as usual.
    std::unique_ptr<CacheAhead> ahead;
    if (room >= LARGE_FILE && fallocate(fileno(file), 0, 0, (off_t)room) == 0)
        ahead = std::make_unique<CacheAhead>(fileno(file), room);
    else if (room > 0)
        (void)fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, 0, (off_t)room);
#else
    (void)room;
#endif
    errno = 0;
    bool ok = false;
    try {
        ok = write(file);
    } catch (...) {
#ifdef __linux__
        ahead.reset();
#endif
        fclose(file);
        remove(temp.c_str());
        throw;
    }
    int saved = errno ? errno : EIO;
#ifdef __linux__
    if (ahead) {
        ahead->stop();
        off_t written = 0;
        if (ok && (fflush(file) != 0 || (written = ftello(file)) < 0 ||
                   ((size_t)written != room && ftruncate(fileno(file), written) != 0))) {
            ok = false;
            saved = errno ? errno : EIO;
        }
    }
#endif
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
        int earlier = hold_earlier(path);
        if (rename(temp.c_str(), path.c_str()) != 0) {
            ok = false;
            saved = errno;
        }
        let_go_earlier(earlier);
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
