// The narrow text layout the module reads: how much of a line it takes, how
// many list materials it names, and the names it makes for them. The tidy
// tool writes to these same figures, so the two cannot drift apart.
#ifndef TAMRELIN_TEXT_LIMITS_H
#define TAMRELIN_TEXT_LIMITS_H

// Read sizes as fgets takes them: a line holds one byte less.
#define HEADER_READ_SIZE 31
#define LINE_READ_SIZE 127
#define MATERIAL_READ_SIZE 287
#define LINE_BUFFER_SIZE 128
#define MATERIAL_BUFFER_SIZE 288

// Unnamed list materials are named by their position; the largest count
// whose last name, "surf99999", fits a slot of SURFACE_NAME_SLOT bytes.
#define SURFACE_NAME_FORMAT "surf%03d"
#define SURFACE_NAME_SLOT 10
#define MAX_LIST_MATERIALS 100000

#endif
