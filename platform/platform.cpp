#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <mbstring.h>
#include <windows.h>
#endif

FILE* platform_open_text(const char* path) { return fopen(path, "r"); }

#ifdef _WIN32

// msvcrt's memchr goes byte by byte; lines are searched a word at a time.
const char* platform_find_byte(const char* text, size_t length, int c) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t pattern = ones * (unsigned char)c;
    while (length >= 8) {
        uint64_t word;
        memcpy(&word, text, 8);
        uint64_t x = word ^ pattern;
        if ((x - ones) & ~x & highs) break;
        text += 8;
        length -= 8;
    }
    for (; length > 0; text++, length--)
        if (*text == (char)c) return text;
    return NULL;
}

#ifndef _UCRT
// msvcrt's stream buffer is public (its getc macro reads it) and already holds
// text-mode bytes: each line is found in it with memchr and copied once,
// where fgets takes a call per byte.
int32_t platform_read_text_line(FILE* file, char* buffer, int32_t size) {
    int32_t n = 0;
    int32_t limit = size - 1;
    if (limit < 0) return -1;
    while (n < limit) {
        if (file->_cnt <= 0) {
            int c = _filbuf(file);
            if (c == EOF) break;
            ungetc(c, file);
        }
        int32_t avail = file->_cnt < limit - n ? file->_cnt : limit - n;
        const char* feed = platform_find_byte(file->_ptr, (size_t)avail, '\n');
        int32_t take = feed ? (int32_t)(feed - file->_ptr) + 1 : avail;
        memcpy(buffer + n, file->_ptr, (size_t)take);
        file->_ptr += take;
        file->_cnt -= take;
        n += take;
        if (feed) break;
    }
    if (n == 0) return -1;
    buffer[n] = '\0';
    return n;
}
#else
int32_t platform_read_text_line(FILE* file, char* buffer, int32_t size) {
    if (!fgets(buffer, size, file)) return -1;
    return (int32_t)strlen(buffer);
}
#endif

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

const char* platform_find_byte(const char* text, size_t length, int c) {
    return (const char*)memchr(text, c, length);
}

// Gives what Windows text mode gives: "\r\n" arrives as "\n", the size limit
// counts bytes after that translation, and a Ctrl-Z ends the file.
#if defined(__GLIBC__)

// The next byte without taking it; EOF at the end.
static int peek_byte(FILE* file) {
    if (file->_IO_read_ptr < file->_IO_read_end) return (unsigned char)*file->_IO_read_ptr;
    int c = __uflow(file);
    if (c != EOF) ungetc(c, file);
    return c;
}

// glibc's stream buffer is public (getc_unlocked reads it): each line is found
// in it with memchr and copied once. Like getc_unlocked, this takes no lock:
// the reader's stream is used by one thread only.
int32_t platform_read_text_line(FILE* file, char* buffer, int32_t size) {
    int32_t n = 0;
    int32_t limit = size - 1;
    if (limit < 0) return -1;
    while (n < limit) {
        if (file->_IO_read_ptr >= file->_IO_read_end && peek_byte(file) == EOF) break;
        const char* start = file->_IO_read_ptr;
        size_t avail = (size_t)(file->_IO_read_end - start);
        if (avail > (size_t)(limit - n)) avail = (size_t)(limit - n);
        const char* feed = (const char*)memchr(start, '\n', avail);
        size_t take = feed ? (size_t)(feed - start) + 1 : avail;
        // Text mode ends the file at a Ctrl-Z, which stays unread so it stays ended.
        const char* eof_mark = (const char*)memchr(start, 0x1A, take);
        if (eof_mark) take = (size_t)(eof_mark - start);
        memcpy(buffer + n, start, take);
        file->_IO_read_ptr += take;
        n += (int32_t)take;
        if (eof_mark) break;
        if (feed) {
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
    return n;
}

#else

int32_t platform_read_text_line(FILE* file, char* buffer, int32_t size) {
    int32_t n = 0;
    int32_t limit = size - 1;
    if (limit < 0) return -1;
    while (n < limit) {
        int c = getc(file);
        if (c == EOF) break;
        // Text mode ends the file at a Ctrl-Z; put it back so it stays ended.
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
    return n;
}

#endif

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
