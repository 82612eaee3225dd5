// The module's rule for a material's texture file name, before any file is
// looked for: the host's summaries and the tidy tool judge names by it too.
#ifndef TAMRELIN_TEXTURE_NAME_H
#define TAMRELIN_TEXTURE_NAME_H

#include <stdint.h>

// Refused: a forward slash or one of <>|*? (searched by characters of the
// current code page, so a double-byte name's trail byte is no '|'), or no '.'.
#define TEXTURE_NAME_REFUSED 0
// Looked for beside the X file, then in the host's images directory.
#define TEXTURE_NAME_RELATIVE 1
// A drive path ("C:..."): tried as written and nowhere else.
#define TEXTURE_NAME_DRIVE 2

int32_t texture_name_form(const char* texture_file);

#endif
