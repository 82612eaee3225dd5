// What differs between the Windows module and the stand-in build elsewhere.
#ifndef TAMRELIN_PLATFORM_H
#define TAMRELIN_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef _WIN32
#define PLATFORM_SEPARATOR "\\"
#else
#define PLATFORM_SEPARATOR "/"
#endif

// The module's one way to the heap: every block it takes and gives back goes
// through these (platform/allocation.cpp: the C library's functions), so that
// a test build can link a variant that counts the blocks and fails the Nth
// request.
void* platform_malloc(size_t size);
void* platform_calloc(size_t count, size_t size);
void* platform_realloc(void* block, size_t size);
void platform_free(void* block);

// The X file as the reader reads it: the C library's stream, read by fread in
// large blocks into a block of the module's own and split into lines there,
// with Windows text mode's rules on every build.
typedef struct TextFile TextFile;

// Opens the file; NULL when it cannot be opened or its block allocated.
TextFile* platform_open_text(const char* path);
// The same over a stream already open for reading; it is closed with the
// TextFile (and at once when NULL is returned).
TextFile* platform_text_from_stream(FILE* stream);
void platform_close_text(TextFile* file);

// Text-mode fgets: at most size - 1 bytes, a carriage return directly before a
// line feed dropped, a lone one kept, a Ctrl-Z the end of the file. Returns the
// bytes stored, -1 when none.
int32_t platform_read_text_line(TextFile* file, char* buffer, int32_t size);

// The same, and the length of the text up to its first zero byte (all the
// bytes stored when there is none) in *text_length.
int32_t platform_read_text_line_length(TextFile* file, char* buffer, int32_t size,
                                       int32_t* text_length);

// A line taken without a copy where it can be: when all of it, line feed
// included, lies in the file's block and fits size - 1 bytes, with no Ctrl-Z,
// its line feed (or the carriage return before it) becomes the end of the
// string in the block itself, which is returned; it lasts until the next
// read. NULL, with nothing taken, for any other line. At least TEXT_LINE_PAD
// bytes that may be read follow the string's end, so a scanner may look at
// several bytes at once before it knows where the string ends.
#define TEXT_LINE_PAD 16
char* platform_text_line_in_place(TextFile* file, int32_t size);

// Client rectangle of the desktop window.
void platform_desktop_size(int32_t* width, int32_t* height);

// Multibyte-aware searches of the current code page.
const char* platform_mbspbrk(const char* text, const char* set);
const char* platform_mbschr(const char* text, int c);

// Whether a file opens for reading as Windows would find it. Windows opens a
// name in any letter case and takes a backslash as a separator; elsewhere,
// when `path` does not open as written, its backslashes count as separators
// and each part is matched in its folder in any letter case (the name that
// sorts first byte by byte when several match). The path that opens, of the
// same length as `path`, goes to `found` (`size` bytes; it may be `path`
// itself). Returns 1 when one opens, 0 otherwise.
int32_t platform_find_file(const char* path, char* found, int32_t size);

// The folders that finding files has listed, kept for the next lookups so a
// folder is listed once however many names are looked for in it: for a
// stretch of lookups in which the folders do not change (an import). Nothing
// is kept on Windows, whose system finds names itself. NULL when there is no
// memory for it; a lookup with NULL, or whose folder there is no memory to
// keep, lists the folder as platform_find_file does.
typedef struct FolderLists FolderLists;
FolderLists* platform_folder_lists_new(void);
void platform_folder_lists_free(FolderLists* lists);
int32_t platform_find_file_listed(FolderLists* lists, const char* path, char* found, int32_t size);

#endif
