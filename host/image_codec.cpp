// Image decoding and PNG encoding through stb, kept private to this file so
// other users of stb in the host link without clashes.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
// Optimised builds see through stb's inlined reader and warn about state it
// sets before use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <climits>

#include "host/output.h"

namespace standin {

bool decode_image(const std::string& bytes, Pixels* out) {
    if (bytes.empty() || bytes.size() > (size_t)INT_MAX) return false;
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(),
                                                &w, &h, &n, 4);
    if (!data) return false;
    out->width = w;
    out->channels = 4;
    out->height = h;
    out->rgba.assign(data, data + (size_t)w * (size_t)h * 4);
    stbi_image_free(data);
    return true;
}

namespace {
void append_to(void* context, void* data, int size) {
    ((std::string*)context)->append((const char*)data, (size_t)size);
}
}  // namespace

std::string encode_png(const Pixels& pixels) {
    std::string out;
    stbi_write_png_to_func(append_to, &out, pixels.width, pixels.height, pixels.channels,
                           pixels.rgba.data(), pixels.width * pixels.channels);
    return out;
}

}  // namespace standin
