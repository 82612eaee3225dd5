// Every number the reader takes from a line goes through here, so the scanning
// rules can change in one place.
#ifndef TAMRELIN_XREADER_NUMBERS_H
#define TAMRELIN_XREADER_NUMBERS_H

#include <stdint.h>

#include "model/import_context.h"
#include "platform/platform.h"

// White space as the "C" locale has it, whatever locale the host has set.
inline bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line's leading decimal integer, 0 when it has none; out-of-range values
// are clamped to 32 bits.
int32_t scan_int(const char* line);

// The line's leading decimal number, 0 when it has none.
float scan_number(const char* line);

// "%f;%f;%f" into the position of a vertex.
void scan_position(const char* line, XVertex* vertex);

// "%f;%f" into u and v of a vertex.
void scan_uv(const char* line, XVertex* vertex);

// "%f;%f;%f;%f" into a colour.
void scan_rgba(const char* line, float rgba[4]);

// "%u;%u,%u,%u,%u" into the corner count and the first four corners.
void scan_face(const char* line, XFace* face);

// "%u;%f;%f;%f;%f": a vertex index and a colour. Returns how many of the four
// colour fields were filled; *index is untouched when the line has none.
int32_t scan_vertex_color(const char* line, uint32_t* index, float rgba[4]);

// The same four for a line whose terminating zero is followed by at least
// TEXT_LINE_PAD readable bytes, as a line given in place is, or one read into
// a buffer that many bytes longer than it needs: digits are taken several at
// a time, with the same results.
void scan_position_padded(const char* line, XVertex* vertex);
void scan_uv_padded(const char* line, XVertex* vertex);
void scan_face_padded(const char* line, XFace* face);
int32_t scan_vertex_color_padded(const char* line, uint32_t* index, float rgba[4]);

#endif
