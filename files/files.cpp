#include "files/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#define process_id _getpid
#define fdopen _fdopen
#define close _close
#else
#include <poll.h>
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

namespace {
const char* kind_of(unsigned mode) {
#ifndef _WIN32
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
#else
    if (mode & _S_IFDIR) return "a folder";
    if (mode & _S_IFCHR) return "a device";
    if (mode & _S_IFIFO) return "a pipe";
#endif
    return "no regular file";
}
}  // namespace

FILE* open_regular_file(const std::string& path, std::string* error) {
    auto refuse = [&](const std::string& why) -> FILE* {
        *error = "cannot open " + path + ": " + why;
        return nullptr;
    };
#ifdef _WIN32
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return refuse(strerror(errno));
    struct _stat64 st;
    if (_fstat64(_fileno(file), &st) != 0 || !(st.st_mode & _S_IFREG)) {
        unsigned mode = (unsigned)st.st_mode;
        fclose(file);
        return refuse(std::string("it is ") + kind_of(mode) + ", not a regular file");
    }
    return file;
#else
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return refuse(std::string("it is ") + kind_of(st.st_mode) + ", not a regular file");
    }
    int flags = fcntl(fd, F_GETFL);
    FILE* file = flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ? nullptr : fdopen(fd, "rb");
    if (!file) {
        std::string why = strerror(errno);
        close(fd);
        return refuse(why);
    }
    return file;
#endif
}

bool read_whole_file(const std::string& path, std::string* bytes, std::string* error) {
    std::string unused;
    if (!error) error = &unused;
    FILE* file = open_regular_file(path, error);
    if (!file) return false;
    bytes->clear();
    auto too_large = [&] {
        *error = "cannot read " + path + ": larger than " + std::to_string(MAX_WHOLE_FILE >> 30) +
                 " GiB, the most a whole-file read takes";
        return false;
    };
    bool ok = true;
    std::error_code ec;
    uintmax_t size = fs::file_size(fs::path(path), ec);
    if (!ec && size > MAX_WHOLE_FILE) ok = too_large();
    char buffer[65536];
    size_t n;
    // The cap holds for a file that grows while it is read, too.
    while (ok && (n = fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (bytes->size() + n > MAX_WHOLE_FILE) ok = too_large();
        else bytes->append(buffer, n);
    }
    if (ok && ferror(file)) {
        *error = "cannot read " + path + ": " + strerror(errno);
        ok = false;
    }
    fclose(file);
    if (!ok) bytes->clear();
    return ok;
}

namespace {
// A pipe whose reader has gone, found after the write that met it; a tool
// started with SIGPIPE ignored sees EPIPE there rather than the signal.
bool reader_gone(FILE* stream) {
#ifdef _WIN32
    (void)stream;
    return false;
#else
    pollfd p = {fileno(stream), POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
#endif
}
}  // namespace

bool standard_output_ok(const char* program) {
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout)) return true;
    // An earlier write's reason is gone by now; this flush's is not.
    int why = errno;
    if (why == EPIPE || reader_gone(stdout)) return false;
    fprintf(stderr, "%s: cannot write standard output%s%s\n", program, why ? ": " : "",
            why ? strerror(why) : "");
    return false;
}

namespace {
// `path` made now and opened for writing: never a file that is there
// already (a planted link, a leftover), so nothing is written through a
// name another made. Null with errno set when it cannot be.
FILE* open_new(const std::string& path) {
#ifdef _WIN32
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        int saved = errno;
        close(fd);
        remove(path.c_str());
        errno = saved;
    }
    return file;
}

// A new file of its own beside `target`, opened for writing. A taken name
// is passed over for the next.
FILE* open_temporary(const fs::path& target, std::string* temp) {
    for (int tries = 0; tries < 100; tries++) {
        *temp = (target.parent_path() / ("." + target.filename().string() + "." + unique_suffix() + ".tmp"))
                    .string();
        FILE* file = open_new(*temp);
        if (!file && errno == EEXIST) continue;
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

// `write` into `file`, made at `path`, which is closed; on a failure, false
// with the reason in *saved, and removed. A throw from `write` removes it too.
bool write_and_close(FILE* file, const std::string& path, const std::function<bool(FILE*)>& write,
                     int* saved) {
    errno = 0;
    bool ok = false;
    try {
        ok = write(file);
    } catch (...) {
        fclose(file);
        remove(path.c_str());
        throw;
    }
    *saved = errno ? errno : EIO;
    if (fclose(file) != 0 && ok) {
        ok = false;
        *saved = errno ? errno : EIO;
    }
    if (!ok) remove(path.c_str());
    return ok;
}
#ifdef _WIN32
// The system's own words for a Windows error, on one line.
std::string windows_reason(DWORD code) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) n--;
    return n > 0 ? std::string(text, n) : "Windows error " + std::to_string(code);
}
#endif
}  // namespace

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
    std::string temp;
    std::optional<SignalsHeld> held(std::in_place);
    FILE* file = open_temporary(target, &temp);
    if (!file) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    Temporary removed_on_signal(temp, Temporary::Kind::File);
    held.reset();
#ifdef __linux__
    // The blocks laid out at once rather than piece by piece as the bytes
    // come (1.2-1.3x for a large .glb or .lwo). The size stays what is
    // written, and a file system without it writes as usual.
    if (room > 0) (void)fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, 0, (off_t)room);
#else
    (void)room;
#endif
    int saved = 0;
    bool ok = write_and_close(file, temp, write, &saved);
    if (ok) {
#ifdef _WIN32
        if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            remove(temp.c_str());
            *error = "cannot write " + path + ": " + windows_reason(GetLastError());
            return false;
        }
#else
        if (rename(temp.c_str(), path.c_str()) != 0) {
            ok = false;
            saved = errno;
            remove(temp.c_str());
        }
#endif
    }
    if (!ok) *error = "cannot write " + path + ": " + strerror(saved);
    return ok;
}

bool write_new_file(const std::string& path, const std::function<bool(FILE*)>& write,
                    std::string* error) {
    std::optional<SignalsHeld> held(std::in_place);
    FILE* file = open_new(path);
    if (!file) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    Temporary removed_on_signal(path, Temporary::Kind::File);
    held.reset();
    int saved = 0;
    if (write_and_close(file, path, write, &saved)) return true;
    *error = "cannot write " + path + ": " + strerror(saved);
    return false;
}

bool make_folder(const std::string& path, std::string* error) {
    std::error_code made, there;
    fs::create_directories(fs::path(path), made);
    if (fs::is_directory(fs::path(path), there)) return true;
    // The making's reason, not what looking afterwards found ("No such file").
    *error = made ? made.message() : there ? there.message() : strerror(EEXIST);
    return false;
}

std::string make_temporary_folder(const std::string& prefix, std::string* error) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        *error = "no temporary folder: " + ec.message();
        return "";
    }
#ifdef _WIN32
    // A folder that is there already is not made again: create_directory
    // says so, and another name is tried.
    for (int tries = 0; tries < 100; tries++) {
        fs::path folder = base / (prefix + unique_suffix());
        if (fs::create_directory(folder, ec)) return folder.string();
        if (ec && ec != std::errc::file_exists) break;
    }
    *error = "no temporary folder in " + base.string() + ": " + (ec ? ec.message() : strerror(EEXIST));
    return "";
#else
    std::string name = (base / (prefix + "XXXXXX")).string();
    if (!mkdtemp(name.data())) {
        *error = "no temporary folder in " + base.string() + ": " + strerror(errno);
        return "";
    }
    return name;
#endif
}

bool replace_file(const std::string& path, const std::string& bytes, std::string* error) {
    return replace_file(
        path, [&](FILE* file) { return fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); },
        error, bytes.size());
}

}  // namespace tool_files
