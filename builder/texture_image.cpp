// A material's texture file name turned into an image the host loaded: tried
// beside the X file, then in the host's images directory.
#include <stdio.h>

#include "builder/builder.h"
#include "builder/texture_name.h"
#include "platform/platform.h"

namespace {

int32_t file_opens(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return 0;
    fclose(file);
    return 1;
}

// A candidate that does not fit the buffer counts as not found. It is found
// as Windows would find it; the host gets the name as joined, and finds the
// file the same way.
int32_t joined_opens(FolderLists* folders, char* buffer, const char* first, const char* separator,
                     const char* second) {
    int n = snprintf(buffer, CANDIDATE_BUFFER_SIZE, "%s%s%s", first, separator, second);
    if (n < 0 || n >= CANDIDATE_BUFFER_SIZE) return 0;
    char found[CANDIDATE_BUFFER_SIZE];
    return platform_find_file_listed(folders, buffer, found, CANDIDATE_BUFFER_SIZE);
}

}  // namespace

int32_t texture_name_form(const char* texture_file) {
    if (!texture_file) return TEXTURE_NAME_REFUSED;
    if (platform_mbspbrk(texture_file, "<>|*?/")) return TEXTURE_NAME_REFUSED;
    if (!platform_mbschr(texture_file, '.')) return TEXTURE_NAME_REFUSED;
    // A '.' was found, so the second byte is at most the terminator.
    return texture_file[1] == ':' ? TEXTURE_NAME_DRIVE : TEXTURE_NAME_RELATIVE;
}

void* resolve_texture_image(ImageListService* image_list, DirInfoFunc dir_info,
                            FolderLists* folders, const char* directory, const char* texture_file) {
    int32_t form = texture_name_form(texture_file);
    if (form == TEXTURE_NAME_REFUSED) return NULL;
    if (form == TEXTURE_NAME_DRIVE) {
        if (!file_opens(texture_file)) return NULL;
        return image_list->load(texture_file);
    }

    char candidate[CANDIDATE_BUFFER_SIZE];
    // No separator: the requester's directory text ends with one.
    if (joined_opens(folders, candidate, directory, "", texture_file))
        return image_list->load(candidate);
    const char* images = dir_info("Images");
    if (!images) return NULL;
    if (joined_opens(folders, candidate, images, PLATFORM_SEPARATOR, texture_file))
        return image_list->load(candidate);
    return NULL;
}
