#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <mbstring.h>
#include <windows.h>
#endif

FILE* platform_open_text(const char* path) { return fopen(path, "r"); }

#ifdef _WIN32

int32_t platform_read_text_line(FILE* file, char* buffer, int32_t size) {
    if (!fgets(buffer, size, file)) return -1;
    return (int32_t)strlen(buffer);
}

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

// Gives what Windows text mode gives: "\r\n" arrives as "\n", the size limit
// counts bytes after that translation, and a Ctrl-Z ends the file.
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
