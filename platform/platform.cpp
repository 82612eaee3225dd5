#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

#ifndef _WIN32
#include <dirent.h>
#endif

#if defined(__GLIBC__)
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <mbstring.h>
#include <windows.h>
#endif

// The stream reads the file in blocks of this size rather than the usual
// 4 KiB: at this size the system calls no longer show in the reading.
#define TEXT_BUFFER_SIZE (1 << 16)

#if defined(_WIN32)

// msvcrt allocates a buffer of the size asked for and frees it in fclose.
FILE* platform_open_text(const char* path) {
    FILE* file = fopen(path, "r");
    if (file) setvbuf(file, NULL, _IOFBF, TEXT_BUFFER_SIZE);
    return file;
}

#elif defined(__GLIBC__)

// glibc ignores the size unless it is given the buffer, and never frees one
// it was given: the buffer comes with the file's cookie, freed when fclose
// closes the file.
struct TextFile {
    int fd;
    char buffer[TEXT_BUFFER_SIZE];
};

static ssize_t text_file_read(void* cookie, char* data, size_t size) {
    TextFile* text = (TextFile*)cookie;
    for (;;) {
        ssize_t n = read(text->fd, data, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

static int text_file_close(void* cookie) {
    TextFile* text = (TextFile*)cookie;
    int status = close(text->fd);
    platform_free(text);
    return status;
}

FILE* platform_open_text(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NULL;
    TextFile* text = (TextFile*)platform_malloc(sizeof(TextFile));
    if (!text) {
        close(fd);
        return NULL;
    }
    text->fd = fd;
    cookie_io_functions_t io;
    memset(&io, 0, sizeof io);
    io.read = text_file_read;
    io.close = text_file_close;
    FILE* file = fopencookie(text, "r", io);
    if (!file) {
        close(fd);
        platform_free(text);
        return NULL;
    }
    setvbuf(file, text->buffer, _IOFBF, sizeof text->buffer);
    return file;
}

#else

FILE* platform_open_text(const char* path) { return fopen(path, "r"); }

#endif

// Where a line's bytes stop among the n at p: the index of its line feed, or
// of a Ctrl-Z where text mode is emulated here, or n. The first zero byte
// before that goes to *zero. Eight bytes at a time (lines are short, and
// msvcrt's memchr goes byte by byte); words may be loaded up to readable,
// which is at least n.
static size_t line_stop(const char* p, size_t n, size_t readable, int ctrl_z, size_t* zero) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t feeds = ones * '\n', subs = ctrl_z ? ones * 0x1A : feeds;
    size_t i = 0;
    for (; i < n && i + 8 <= readable; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        uint64_t f = w ^ feeds, z = w ^ subs;
        uint64_t found = (((f - ones) & ~f) | ((z - ones) & ~z) | ((w - ones) & ~w)) & highs;
        if (!found) continue;
        // The lowest flag is exact: a false one only ever sits above a true one.
        size_t at = i + (size_t)(__builtin_ctzll(found) >> 3);
        if (at >= n) return n;
        if (p[at] != '\0') return at;
        if (*zero == (size_t)-1) *zero = at;
        break;
    }
    for (; i < n; i++) {
        if (p[i] == '\n' || (ctrl_z && p[i] == 0x1A)) return i;
        if (p[i] == '\0' && *zero == (size_t)-1) *zero = i;
    }
    return n;
}

#if defined(_WIN32) && !defined(_UCRT)

// msvcrt's stream buffer is public (its getc macro reads it) and already holds
// text-mode bytes: each line is found in it and copied once, where fgets
// takes a call per byte.
int32_t platform_read_text_line_length(FILE* file, char* buffer, int32_t size,
                                       int32_t* text_length) {
    int32_t n = 0;
    int32_t limit = size - 1;
    size_t zero = (size_t)-1;
    if (limit < 0) return -1;
    while (n < limit) {
        if (file->_cnt <= 0) {
            int c = _filbuf(file);
            if (c == EOF) break;
            ungetc(c, file);
        }
        size_t avail = (size_t)(file->_cnt < limit - n ? file->_cnt : limit - n);
        size_t zero_here = (size_t)-1;
        size_t stop = line_stop(file->_ptr, avail, (size_t)file->_cnt, 0, &zero_here);
        if (zero == (size_t)-1 && zero_here != (size_t)-1) zero = (size_t)n + zero_here;
        size_t take = stop < avail ? stop + 1 : avail;
        memcpy(buffer + n, file->_ptr, take);
        file->_ptr += take;
        file->_cnt -= (int)take;
        n += (int32_t)take;
        if (stop < avail) break;
    }
    if (n == 0) return -1;
    buffer[n] = '\0';
    *text_length = zero == (size_t)-1 ? n : (int32_t)zero;
    return n;
}

#elif defined(__GLIBC__)

// The next byte without taking it; EOF at the end.
static int peek_byte(FILE* file) {
    if (file->_IO_read_ptr < file->_IO_read_end) return (unsigned char)*file->_IO_read_ptr;
    int c = __uflow(file);
    if (c != EOF) ungetc(c, file);
    return c;
}

// Gives what Windows text mode gives: "\r\n" arrives as "\n", the size limit
// counts bytes after that translation, and a Ctrl-Z ends the file. glibc's
// stream buffer is public (getc_unlocked reads it): each line is found in it
// and copied once. Like getc_unlocked, this takes no lock: the reader's
// stream is used by one thread only.
int32_t platform_read_text_line_length(FILE* file, char* buffer, int32_t size,
                                       int32_t* text_length) {
    int32_t n = 0;
    int32_t limit = size - 1;
    size_t zero = (size_t)-1;
    if (limit < 0) return -1;
    while (n < limit) {
        if (file->_IO_read_ptr >= file->_IO_read_end && peek_byte(file) == EOF) break;
        const char* start = file->_IO_read_ptr;
        size_t avail = (size_t)(file->_IO_read_end - start);
        if (avail > (size_t)(limit - n)) avail = (size_t)(limit - n);
        size_t zero_here = (size_t)-1;
        size_t stop =
            line_stop(start, avail, (size_t)(file->_IO_read_end - start), 1, &zero_here);
        if (zero == (size_t)-1 && zero_here != (size_t)-1) zero = (size_t)n + zero_here;
        // A Ctrl-Z stays unread, so the file stays ended.
        int ended = stop < avail && start[stop] == 0x1A;
        size_t take = stop < avail && !ended ? stop + 1 : stop;
        memcpy(buffer + n, start, take);
        file->_IO_read_ptr += take;
        n += (int32_t)take;
        if (ended) break;
        if (stop < avail) {
            if (n >= 2 && buffer[n - 2] == '\r') {
                buffer[n - 2] = '\n';
                n--;
            }
            break;
        }
    }
    // A piece that ends in a carriage return whose line feed comes next: in
    // text mode the pair is one line feed, and it fits.
    if (n == limit && n > 0 && buffer[n - 1] == '\r' && peek_byte(file) == '\n') {
        file->_IO_read_ptr++;
        buffer[n - 1] = '\n';
    }
    if (n == 0) return -1;
    buffer[n] = '\0';
    *text_length = zero == (size_t)-1 ? n : (int32_t)zero;
    return n;
}

#elif defined(_WIN32)

int32_t platform_read_text_line_length(FILE* file, char* buffer, int32_t size,
                                       int32_t* text_length) {
    if (!fgets(buffer, size, file)) return -1;
    *text_length = (int32_t)strlen(buffer);
    return *text_length;
}

#else

// Windows text mode, byte by byte, where the stream's buffer is not public.
int32_t platform_read_text_line_length(FILE* file, char* buffer, int32_t size,
                                       int32_t* text_length) {
    int32_t n = 0;
    int32_t limit = size - 1;
    if (limit < 0) return -1;
    while (n < limit) {
        int c = getc(file);
        if (c == EOF) break;
        if (c == 0x1A) {
            ungetc(c, file);
            break;
        }
        if (c == '\r') {
            int next = getc(file);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                ungetc(next, file);
            }
        }
        buffer[n++] = (char)c;
        if (c == '\n') break;
    }
    if (n == 0) return -1;
    buffer[n] = '\0';
    *text_length = (int32_t)strlen(buffer);
    return n;
}

#endif

int32_t platform_read_text_line(FILE* file, char* buffer, int32_t size) {
    int32_t text_length = 0;
    return platform_read_text_line_length(file, buffer, size, &text_length);
}

#ifdef _WIN32

void platform_desktop_size(int32_t* width, int32_t* height) {
    RECT rect;
    rect.right = 0;
    rect.bottom = 0;
    GetClientRect(GetDesktopWindow(), &rect);
    *width = (int32_t)rect.right;
    *height = (int32_t)rect.bottom;
}

const char* platform_mbspbrk(const char* text, const char* set) {
    return (const char*)_mbspbrk((const unsigned char*)text, (const unsigned char*)set);
}

const char* platform_mbschr(const char* text, int c) {
    return (const char*)_mbschr((const unsigned char*)text, (unsigned int)c);
}

#else

void platform_desktop_size(int32_t* width, int32_t* height) {
    int32_t w = 1024, h = 768;
    const char* text = getenv("TAMRELIN_DESKTOP");
    if (text) {
        char* end = NULL;
        long pw = strtol(text, &end, 10);
        if (end != text && *end == 'x') {
            const char* rest = end + 1;
            long ph = strtol(rest, &end, 10);
            if (end != rest && *end == '\0' && pw >= 0 && ph >= 0 && pw <= 1000000 &&
                ph <= 1000000) {
                w = (int32_t)pw;
                h = (int32_t)ph;
            }
        }
    }
    *width = w;
    *height = h;
}

static int is_lead_byte(unsigned char c) {
    const char* cp = getenv("TAMRELIN_CODEPAGE");
    if (!cp || strcmp(cp, "932") != 0) return 0;
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Steps by characters: a lead byte and the byte after it are one character, so
// a trail byte is never matched.
const char* platform_mbspbrk(const char* text, const char* set) {
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        if (is_lead_byte(*p)) {
            if (p[1] == '\0') break;
            p += 2;
            continue;
        }
        if (strchr(set, *p)) return (const char*)p;
        p++;
    }
    return NULL;
}

const char* platform_mbschr(const char* text, int c) {
    const unsigned char* p = (const unsigned char*)text;
    for (;;) {
        if (is_lead_byte(*p) && p[1] != '\0') {
            p += 2;
            continue;
        }
        if (*p == (unsigned char)c) return (const char*)p;
        if (*p == '\0') return NULL;
        p++;
    }
}

#endif

// ---- finding a file as Windows would ---------------------------------------

static int32_t file_opens(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return 0;
    fclose(file);
    return 1;
}

#ifdef _WIN32

int32_t platform_find_file(const char* path, char* found, int32_t size) {
    size_t n = strlen(path);
    if (size <= 0 || n >= (size_t)size || !file_opens(path)) return 0;
    memmove(found, path, n + 1);
    return 1;
}

#else

static int ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Letters fold as Windows folds them in a file name; the bytes of a
// double-byte character compare as they are.
static int same_name_any_case(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (is_lead_byte(x) && i + 1 < n) {
            if (x != y || a[i + 1] != b[i + 1]) return 0;
            i++;
            continue;
        }
        if (ascii_lower(x) != ascii_lower(y)) return 0;
    }
    return 1;
}

// Replaces the part found[start, end) by the entry of `folder` that matches
// it in any letter case, the first byte by byte of several.
static int32_t match_part(const char* folder, char* found, size_t start, size_t end) {
    DIR* dir = opendir(folder);
    if (!dir) return 0;
    size_t n = end - start;
    char best[256];
    int32_t have = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        const char* name = entry->d_name;
        if (strlen(name) != n || n >= sizeof best) continue;
        if (!same_name_any_case(name, found + start, n)) continue;
        if (!have || memcmp(name, best, n) < 0) {
            memcpy(best, name, n);
            have = 1;
        }
    }
    closedir(dir);
    if (have) memcpy(found + start, best, n);
    return have;
}

int32_t platform_find_file(const char* path, char* found, int32_t size) {
    size_t n = strlen(path);
    if (size <= 0 || n >= (size_t)size) return 0;
    if (file_opens(path)) {
        memmove(found, path, n + 1);
        return 1;
    }
    memmove(found, path, n + 1);
    // A backslash is a separator unless it is a double-byte character's trail byte.
    for (size_t i = 0; i < n; i++) {
        if (is_lead_byte((unsigned char)found[i]) && i + 1 < n) {
            i++;
            continue;
        }
        if (found[i] == '\\') found[i] = '/';
    }
    size_t start = found[0] == '/' ? 1 : 0;
    while (start < n) {
        size_t end = start;
        while (end < n && found[end] != '/') end++;
        size_t len = end - start;
        int dots = (len == 1 && found[start] == '.') ||
                   (len == 2 && found[start] == '.' && found[start + 1] == '.');
        if (len > 0 && !dots) {
            int32_t matched;
            if (start == 0) {
                matched = match_part(".", found, start, end);
            } else if (start == 1) {
                matched = match_part("/", found, start, end);
            } else {
                // The folder so far, ended for the moment at its separator.
                found[start - 1] = '\0';
                matched = match_part(found, found, start, end);
                found[start - 1] = '/';
            }
            if (!matched) return 0;
        }
        start = end + 1;
    }
    return file_opens(found);
}

#endif
