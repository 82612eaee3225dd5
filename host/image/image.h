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
// The most pixels a picture may have: a larger one is refused from its
// header, before anything is decoded.
constexpr uint64_t MAX_IMAGE_PIXELS = uint64_t{1} << 28;

// JPEG, DDS (first mip level) and what stb reads; `why` says why not.
bool decode_image(const std::string& bytes, Pixels* out, std::string* why = nullptr,
                  uint64_t max_pixels = MAX_IMAGE_PIXELS);
std::string encode_png(const Pixels& pixels);
bool is_png_or_jpeg(const std::string& bytes, std::string* mime_type);

}  // namespace standin

#endif
