#include "xreader/numbers.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

int32_t scan_int(const char* line) {
    long long value = strtoll(line, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return (int32_t)value;
}

float scan_number(const char* line) {
    double value = strtod(line, nullptr);
    // A finite value beyond float's range has no float conversion.
    if (value > FLT_MAX) return HUGE_VALF;
    if (value < -FLT_MAX) return -HUGE_VALF;
    return (float)value;
}

void scan_position(const char* line, XVertex* vertex) {
    sscanf(line, "%f;%f;%f", &vertex->x, &vertex->y, &vertex->z);
}

void scan_uv(const char* line, XVertex* vertex) { sscanf(line, "%f;%f", &vertex->u, &vertex->v); }

void scan_rgba(const char* line, float rgba[4]) {
    sscanf(line, "%f;%f;%f;%f", &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
}

void scan_face(const char* line, XFace* face) {
    sscanf(line, "%u;%u,%u,%u,%u", &face->corner_count, &face->corners[0], &face->corners[1],
           &face->corners[2], &face->corners[3]);
}

int32_t scan_vertex_colour(const char* line, uint32_t* index, float rgba[4]) {
    int filled = sscanf(line, "%u;%f;%f;%f;%f", index, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
    return filled > 1 ? (int32_t)(filled - 1) : 0;
}
