// Images are decoded whole, as the Modeler would load them, so a file that only
// looks like an image is refused.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

#include "host/host_state.h"

namespace standin {

bool decode_image(const std::string& path, int32_t* width, int32_t* height) {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &channels, 0);
    if (!pixels) return false;
    stbi_image_free(pixels);
    *width = w;
    *height = h;
    return true;
}

}  // namespace standin
