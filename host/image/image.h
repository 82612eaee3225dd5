// Pictures the host reads and writes: decoding any texture the module names,
// and PNG for the glTF writer and the preview.
#ifndef TAMRELIN_HOST_IMAGE_H
#define TAMRELIN_HOST_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// Decoded 8-bit pixels, top row first: RGBA as decoded, RGB for the preview.
struct Pixels {
    int width = 0, height = 0, channels = 4;
    std::vector<uint8_t> rgba;
};
// JPEG, DDS (first mip level) and what stb reads; `why` says why not.
bool decode_image(const std::string& bytes, Pixels* out, std::string* why = nullptr);
std::string encode_png(const Pixels& pixels);
bool is_png_or_jpeg(const std::string& bytes, std::string* mime_type);

}  // namespace standin

#endif
