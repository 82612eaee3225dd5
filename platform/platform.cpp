#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <mbstring.h>
#include <windows.h>
#endif

// The file is read in blocks of this size: at this size the system calls no
// longer show in the reading.
#define TEXT_BLOCK_SIZE (1 << 16)

struct TextFile {
    FILE* stream;
    char* block;   // TEXT_BLOCK_SIZE bytes and TEXT_LINE_PAD more
    size_t next;   // the first byte not yet taken
    size_t end;    // the end of the bytes read into the block
    int ended;     // the stream gave no more, or a Ctrl-Z was reached
};

TextFile* platform_text_from_stream(FILE* stream) {
    if (!stream) return NULL;
    TextFile* file = (TextFile*)platform_malloc(sizeof(TextFile));
    char* block = (char*)platform_malloc(TEXT_BLOCK_SIZE + TEXT_LINE_PAD);
    if (!file || !block) {
        platform_free(file);
        platform_free(block);
        fclose(stream);
        return NULL;
    }
    file->stream = stream;
    file->block = block;
    file->next = 0;
    file->end = 0;
    file->ended = 0;
    return file;
}

#ifdef _WIN32
static FILE* open_regular(const char* path) { return fopen(path, "rb"); }
#else
// Only a regular file is opened: the open of a FIFO would wait for a writer,
// a device would never end. The open itself does not wait.
static FILE* open_regular(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NULL;
    struct stat st;
    int flags = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (flags = fcntl(fd, F_GETFL)) == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return NULL;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}
#endif

// Binary mode: the text-mode rules are kept here alike on every build.
TextFile* platform_open_text(const char* path) { return platform_text_from_stream(open_regular(path)); }

void platform_close_text(TextFile* file) {
    if (!file) return;
    fclose(file->stream);
    platform_free(file->block);
    platform_free(file);
}

// Whether unread bytes are in the block, reading the next ones when none are.
static int fill(TextFile* file) {
    if (file->next < file->end) return 1;
    if (file->ended) return 0;
    file->next = 0;
    file->end = fread(file->block, 1, TEXT_BLOCK_SIZE, file->stream);
    // Zeros past the bytes read: what a scanner looks at beyond a line's end
    // is never unset.
    memset(file->block + file->end, 0, TEXT_LINE_PAD);
    if (file->end == 0) file->ended = 1;
    return file->end > 0;
}

#ifdef __SSE2__
// The bytes among the sixteen at p that can stop a line (line feed, Ctrl-Z,
// zero), a bit each.
static inline unsigned stops16(const char* p) {
    const __m128i w = _mm_loadu_si128((const __m128i*)p);
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('\n')),
                               _mm_cmpeq_epi8(w, _mm_set1_epi8(0x1A)));
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(hit, _mm_cmpeq_epi8(w, _mm_setzero_si128())));
}
#endif

// Where a line's bytes stop among the n at p: the index of its line feed or
// Ctrl-Z, or n. The first zero byte before that goes to *zero. Thirty-two,
// sixteen or eight bytes at a time (lines are short, and msvcrt's memchr goes
// byte by byte); words are loaded up to readable, which is at least n.
static size_t line_stop(const char* p, size_t n, size_t readable, size_t* zero) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uint64_t feeds = ones * '\n', subs = ones * 0x1A;
    size_t i = 0;
#ifdef __SSE2__
    // Where the machine has the instructions. Most lines end within 32
    // bytes, so they take one step and no mispredicted loop exit. A zero
    // byte is left to the loops after these.
    for (; i < n && i + 32 <= readable; i += 32) {
        unsigned found = stops16(p + i) | stops16(p + i + 16) << 16;
        if (!found) continue;
        size_t at = i + (size_t)__builtin_ctz(found);
        if (at >= n) return n;
        if (p[at] != '\0') return at;
        break;
    }
    for (; i < n && i + 16 <= readable; i += 16) {
        unsigned found = stops16(p + i);
        if (!found) continue;
        size_t at = i + (size_t)__builtin_ctz(found);
        if (at >= n) return n;
        if (p[at] != '\0') return at;
        break;
    }
#endif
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
        if (p[i] == '\n' || p[i] == 0x1A) return i;
        if (p[i] == '\0' && *zero == (size_t)-1) *zero = i;
    }
    return n;
}

// The unread bytes of the block, at most `room` of them taken as the line's:
// where it stops among those (line_stop) and its first zero byte. Refills
// the block when it is used up; 0 at the end of the file.
typedef struct {
    char* start;
    size_t readable, avail, stop, zero;
} BlockScan;

static int scan_block(TextFile* file, size_t room, BlockScan* s) {
    if (!fill(file)) return 0;
    s->start = file->block + file->next;
    s->readable = file->end - file->next;
    s->avail = s->readable < room ? s->readable : room;
    s->zero = (size_t)-1;
    s->stop = line_stop(s->start, s->avail, s->readable, &s->zero);
    return 1;
}

// Each line is found in the block and copied once. "\r\n" arrives as "\n",
// the size limit counts bytes after that, and a Ctrl-Z ends the file.
int32_t platform_read_text_line_length(TextFile* file, char* buffer, int32_t size,
                                       int32_t* text_length) {
    int32_t n = 0;
    int32_t limit = size - 1;
    size_t zero = (size_t)-1;
    if (limit < 0) return -1;
    while (n < limit) {
        BlockScan scan;
        if (!scan_block(file, (size_t)(limit - n), &scan)) break;
        const char* start = scan.start;
        size_t avail = scan.avail, stop = scan.stop;
        if (zero == (size_t)-1 && scan.zero != (size_t)-1) zero = (size_t)n + scan.zero;
        // A Ctrl-Z ends the file where it stands.
        int sub = stop < avail && start[stop] == 0x1A;
        size_t take = stop < avail && !sub ? stop + 1 : stop;
        memcpy(buffer + n, start, take);
        file->next += take;
        n += (int32_t)take;
        if (sub) {
            file->ended = 1;
            file->next = file->end;
            break;
        }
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
    if (n == limit && n > 0 && buffer[n - 1] == '\r' && fill(file) &&
        file->block[file->next] == '\n') {
        file->next++;
        buffer[n - 1] = '\n';
    }
    if (n == 0) return -1;
    buffer[n] = '\0';
    *text_length = zero == (size_t)-1 ? n : (int32_t)zero;
    return n;
}

// Takes the line at start whose line feed is at start[stop]: the line feed,
// or the carriage return before it, ends the string.
static char* take_in_place(TextFile* file, char* start, size_t stop) {
    start[stop > 0 && start[stop - 1] == '\r' ? stop - 1 : stop] = '\0';
    file->next += stop + 1;
    return start;
}

// Any line: at the end of the block, long, or with a zero byte or Ctrl-Z.
__attribute__((noinline)) static char* line_in_place(TextFile* file, int32_t size) {
    BlockScan scan;  // a zero byte ends the string early, as in a copy
    if (size < 2 || !scan_block(file, (size_t)(size - 1), &scan)) return NULL;
    if (scan.stop >= scan.avail || scan.start[scan.stop] != '\n') return NULL;
    return take_in_place(file, scan.start, scan.stop);
}

char* platform_text_line_in_place(TextFile* file, int32_t size) {
#ifdef __SSE2__
    // Most lines end with a line feed within 64 bytes, with no zero byte or
    // Ctrl-Z before it: a look at 32 bytes, or two, takes them.
    if (file->end - file->next >= 64 && size > 65) {
        char* start = file->block + file->next;
        uint64_t found = stops16(start) | stops16(start + 16) << 16;
        if (!found)
            found = (uint64_t)(stops16(start + 32) | stops16(start + 48) << 16) << 32;
        size_t stop = found ? (size_t)__builtin_ctzll(found) : 64;
        if (stop < 64 && start[stop] == '\n') return take_in_place(file, start, stop);
    }
#endif
    return line_in_place(file, size);
}

int32_t platform_read_text_line(TextFile* file, char* buffer, int32_t size) {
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

// Read once a call, not once a byte: getenv walks the whole environment.
static int double_byte_code_page(void) {
    const char* cp = getenv("TAMRELIN_CODEPAGE");
    return cp && strcmp(cp, "932") == 0;
}

static int is_lead_byte(int double_byte, unsigned char c) {
    return double_byte && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}

// Steps by characters: a lead byte and the byte after it are one character, so
// a trail byte is never matched.
const char* platform_mbspbrk(const char* text, const char* set) {
    const int double_byte = double_byte_code_page();
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        if (is_lead_byte(double_byte, *p)) {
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
    const int double_byte = double_byte_code_page();
    const unsigned char* p = (const unsigned char*)text;
    for (;;) {
        if (is_lead_byte(double_byte, *p) && p[1] != '\0') {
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
    FILE* file = open_regular(path);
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

struct FolderLists {
    int32_t unused;
};

FolderLists* platform_folder_lists_new(void) {
    return (FolderLists*)platform_calloc(1, sizeof(FolderLists));
}

void platform_folder_lists_free(FolderLists* lists) { platform_free(lists); }

int32_t platform_find_file_listed(FolderLists* lists, const char* path, char* found, int32_t size) {
    (void)lists;
    return platform_find_file(path, found, size);
}

#else

static int ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Letters fold as Windows folds them in a file name; the bytes of a
// double-byte character compare as they are.
static int same_name_any_case(const char* a, const char* b, size_t n) {
    const int double_byte = double_byte_code_page();
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (is_lead_byte(double_byte, x) && i + 1 < n) {
            if (x != y || a[i + 1] != b[i + 1]) return 0;
            i++;
            continue;
        }
        if (ascii_lower(x) != ascii_lower(y)) return 0;
    }
    return 1;
}

// A name as same_name_any_case compares it: its letters folded, the bytes
// of a double-byte character as they are.
static void fold_name(const char* name, size_t n, char* out) {
    const int double_byte = double_byte_code_page();
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        if (is_lead_byte(double_byte, c) && i + 1 < n) {
            out[i] = name[i];
            out[i + 1] = name[i + 1];
            i++;
            continue;
        }
        out[i] = (char)ascii_lower(c);
    }
}

// One folder's entries, each its folded name and then its name (both ended
// by a zero), in `text`; `entry` in the order of the folded names, then of
// the names byte by byte, so the first of several that match comes first.
// A folder that does not open is kept with no entries.
typedef struct ListedFolder {
    char* folder;
    char* text;
    const char** entry;
    size_t count;
    struct ListedFolder* next;  // in its bucket
} ListedFolder;

struct FolderLists {
    ListedFolder** buckets;
    size_t bucket_count, count;
};

FolderLists* platform_folder_lists_new(void) {
    FolderLists* lists = (FolderLists*)platform_calloc(1, sizeof(FolderLists));
    if (!lists) return NULL;
    lists->bucket_count = 64;
    lists->buckets = (ListedFolder**)platform_calloc(lists->bucket_count, sizeof(ListedFolder*));
    if (!lists->buckets) {
        platform_free(lists);
        return NULL;
    }
    return lists;
}

static void free_listed(ListedFolder* listed) {
    platform_free(listed->folder);
    platform_free(listed->text);
    platform_free((void*)listed->entry);
    platform_free(listed);
}

void platform_folder_lists_free(FolderLists* lists) {
    if (!lists) return;
    for (size_t b = 0; b < lists->bucket_count; b++)
        for (ListedFolder* f = lists->buckets[b]; f;) {
            ListedFolder* next = f->next;
            free_listed(f);
            f = next;
        }
    platform_free(lists->buckets);
    platform_free(lists);
}

static size_t hash_text(const char* text) {
    size_t h = 14695981039346656037ull & (size_t)-1;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) h = (h ^ *p) * 1099511628211ull;
    return h;
}

static int compare_entries(const void* a, const void* b) {
    const char* x = *(const char* const*)a;
    const char* y = *(const char* const*)b;
    int order = strcmp(x, y);
    if (order) return order;
    return strcmp(x + strlen(x) + 1, y + strlen(y) + 1);
}

// The folder's entries read into `listed`; 0 when there is no memory for them.
static int32_t read_listing(const char* folder, ListedFolder* listed) {
    DIR* dir = opendir(folder);
    if (!dir) return 1;
    size_t used = 0, room = 0, offsets_room = 0;
    size_t* offsets = NULL;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        size_t n = strlen(entry->d_name);
        if (used + 2 * (n + 1) > room) {
            size_t grown = room ? room * 2 : 4096;
            while (used + 2 * (n + 1) > grown) grown *= 2;
            char* text = (char*)platform_realloc(listed->text, grown);
            if (!text) break;
            listed->text = text;
            room = grown;
        }
        if (listed->count == offsets_room) {
            size_t grown = offsets_room ? offsets_room * 2 : 64;
            size_t* more = (size_t*)platform_realloc(offsets, grown * sizeof(size_t));
            if (!more) break;
            offsets = more;
            offsets_room = grown;
        }
        offsets[listed->count++] = used;
        fold_name(entry->d_name, n, listed->text + used);
        listed->text[used + n] = '\0';
        memcpy(listed->text + used + n + 1, entry->d_name, n + 1);
        used += 2 * (n + 1);
    }
    int32_t whole = entry == NULL;
    closedir(dir);
    if (whole && listed->count) {
        listed->entry = (const char**)platform_malloc(listed->count * sizeof(const char*));
        if (listed->entry)
            for (size_t k = 0; k < listed->count; k++) listed->entry[k] = listed->text + offsets[k];
    }
    platform_free(offsets);
    if (!whole || (listed->count && !listed->entry)) return 0;
    if (listed->count) qsort(listed->entry, listed->count, sizeof(const char*), compare_entries);
    return 1;
}

// The folder as listed before, or now; NULL when there is no memory for it.
static ListedFolder* listed_folder(FolderLists* lists, const char* folder) {
    size_t h = hash_text(folder);
    for (ListedFolder* f = lists->buckets[h % lists->bucket_count]; f; f = f->next)
        if (strcmp(f->folder, folder) == 0) return f;
    if (lists->count >= lists->bucket_count) {
        size_t grown = lists->bucket_count * 2;
        ListedFolder** buckets = (ListedFolder**)platform_calloc(grown, sizeof(ListedFolder*));
        if (!buckets) return NULL;
        for (size_t b = 0; b < lists->bucket_count; b++)
            for (ListedFolder* f = lists->buckets[b]; f;) {
                ListedFolder* next = f->next;
                size_t to = hash_text(f->folder) % grown;
                f->next = buckets[to];
                buckets[to] = f;
                f = next;
            }
        platform_free(lists->buckets);
        lists->buckets = buckets;
        lists->bucket_count = grown;
    }
    ListedFolder* listed = (ListedFolder*)platform_calloc(1, sizeof(ListedFolder));
    size_t n = strlen(folder);
    if (listed) listed->folder = (char*)platform_malloc(n + 1);
    if (!listed || !listed->folder || !read_listing(folder, listed)) {
        if (listed) free_listed(listed);
        return NULL;
    }
    memcpy(listed->folder, folder, n + 1);
    size_t b = h % lists->bucket_count;
    listed->next = lists->buckets[b];
    lists->buckets[b] = listed;
    lists->count++;
    return listed;
}

// Replaces the part found[start, end) by the entry of `folder` that matches
// it in any letter case, the first byte by byte of several.
static int32_t match_part(FolderLists* lists, const char* folder, char* found, size_t start,
                          size_t end) {
    size_t n = end - start;
    ListedFolder* listed = lists && n < 256 ? listed_folder(lists, folder) : NULL;
    if (listed) {
        char key[256];
        fold_name(found + start, n, key);
        key[n] = '\0';
        size_t lo = 0, hi = listed->count;
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (strcmp(listed->entry[mid], key) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == listed->count || strcmp(listed->entry[lo], key) != 0) return 0;
        memcpy(found + start, listed->entry[lo] + n + 1, n);
        return 1;
    }
    DIR* dir = opendir(folder);
    if (!dir) return 0;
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
    return platform_find_file_listed(NULL, path, found, size);
}

int32_t platform_find_file_listed(FolderLists* lists, const char* path, char* found, int32_t size) {
    size_t n = strlen(path);
    if (size <= 0 || n >= (size_t)size) return 0;
    if (file_opens(path)) {
        memmove(found, path, n + 1);
        return 1;
    }
    memmove(found, path, n + 1);
    // A backslash is a separator unless it is a double-byte character's trail byte.
    const int double_byte = double_byte_code_page();
    for (size_t i = 0; i < n; i++) {
        if (is_lead_byte(double_byte, (unsigned char)found[i]) && i + 1 < n) {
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
                matched = match_part(lists, ".", found, start, end);
            } else if (start == 1) {
                matched = match_part(lists, "/", found, start, end);
            } else {
                // The folder so far, ended for the moment at its separator.
                found[start - 1] = '\0';
                matched = match_part(lists, found, found, start, end);
                found[start - 1] = '/';
            }
            if (!matched) return 0;
        }
        start = end + 1;
    }
    return file_opens(found);
}

#endif
