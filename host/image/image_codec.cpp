// Image decoding and PNG encoding. JPEG goes through libjpeg(-turbo) where the
// build has it: it decodes the damaged progressive files that image viewers
// show, with a warning, where stb refuses them. DDS (DXT1/3/5 blocks through
// libsquish, and uncompressed) takes its first mip level. stb reads the rest
// and writes PNG; it stays private to this file so other users of stb in the
// host link without clashes.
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
#include <csetjmp>
#include <cstdio>
#include <cstring>

#ifdef TAMRELIN_HAVE_LIBJPEG
#include <jpeglib.h>
#endif
#ifdef TAMRELIN_HAVE_SQUISH
#include <squish.h>
#endif

#include "host/image/image.h"

namespace standin {

namespace {

// Every decoder asks this of the size its header gives, before it decodes.
bool size_fits(uint64_t width, uint64_t height, uint64_t max_pixels, std::string* why) {
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
        *why = "image size " + size + " out of range";
        return false;
    }
    if (width * height > max_pixels) {
        *why = "image size " + size + " is over the " + std::to_string(max_pixels) +
               " pixels a picture may have";
        return false;
    }
    return true;
}

#ifdef TAMRELIN_HAVE_LIBJPEG
struct JpegErrors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    JpegErrors* e = (JpegErrors*)info->err;
    e->mgr.format_message(info, e->message);
    longjmp(e->jump, 1);
}

// Warnings (a short last scan, extra bytes) leave a usable picture, as
// image viewers show it.
void jpeg_quiet(j_common_ptr, int) {}

// Kept out of the frame that calls setjmp, so nothing there changes after it.
struct JpegState {
    jpeg_decompress_struct info;
    JpegErrors errors;
    Pixels* out;
    std::string* why;
    uint64_t max_pixels;
};

bool decode_jpeg_with(JpegState* s, const std::string& bytes) {
    s->info.err = jpeg_std_error(&s->errors.mgr);
    s->errors.mgr.error_exit = jpeg_fail;
    s->errors.mgr.emit_message = jpeg_quiet;
    if (setjmp(s->errors.jump)) {
        *s->why = s->errors.message;
        jpeg_destroy_decompress(&s->info);
        return false;
    }
    jpeg_create_decompress(&s->info);
    jpeg_mem_src(&s->info, (const unsigned char*)bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&s->info, TRUE);
    // Before the start: a progressive file's buffers there are as large as the picture.
    if (!size_fits(s->info.image_width, s->info.image_height, s->max_pixels, s->why)) {
        jpeg_destroy_decompress(&s->info);
        return false;
    }
    s->info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&s->info);
    s->out->width = (int)s->info.output_width;
    s->out->height = (int)s->info.output_height;
    s->out->channels = 4;
    s->out->rgba.assign((size_t)s->out->width * (size_t)s->out->height * 4, 0);
    while (s->info.output_scanline < s->info.output_height) {
        JSAMPROW row = s->out->rgba.data() + (size_t)s->info.output_scanline * s->out->width * 4;
        jpeg_read_scanlines(&s->info, &row, 1);
    }
    jpeg_finish_decompress(&s->info);
    jpeg_destroy_decompress(&s->info);
    return true;
}

bool decode_jpeg(const std::string& bytes, Pixels* out, std::string* why, uint64_t max_pixels) {
    JpegState state;
    memset(&state.info, 0, sizeof state.info);
    state.out = out;
    state.why = why;
    state.max_pixels = max_pixels;
    return decode_jpeg_with(&state, bytes);
}
#endif

uint32_t le32(const std::string& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
           (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// One channel of an uncompressed pixel, scaled to 8 bits; `fallback` when the
// format has no such channel.
uint8_t channel(uint32_t pixel, uint32_t mask, uint8_t fallback) {
    if (!mask) return fallback;
    int shift = 0;
    while (!(mask >> shift & 1)) shift++;
    uint32_t max = mask >> shift;
    return (uint8_t)(((pixel & mask) >> shift) * 255u / max);
}

// The first mip level of a DDS file.
bool decode_dds(const std::string& bytes, Pixels* out, std::string* why, uint64_t max_pixels) {
    if (bytes.size() < 128 || le32(bytes, 4) != 124) {
        *why = "DDS header truncated";
        return false;
    }
    uint32_t height = le32(bytes, 12), width = le32(bytes, 16);
    uint32_t format_flags = le32(bytes, 80), four_cc = le32(bytes, 84);
    uint32_t bits = le32(bytes, 88);
    uint32_t masks[4] = {le32(bytes, 92), le32(bytes, 96), le32(bytes, 100), le32(bytes, 104)};
    if (!size_fits(width, height, max_pixels, why)) return false;
    const size_t data = 128;
    size_t available = bytes.size() - data;
    out->width = (int)width;
    out->height = (int)height;
    out->channels = 4;
    if (format_flags & 0x4) {  // a four-character code: compressed
        char code[5] = {(char)four_cc, (char)(four_cc >> 8), (char)(four_cc >> 16),
                        (char)(four_cc >> 24), 0};
        int kind = 0;
        if (!strcmp(code, "DXT1")) kind = 1;
        if (!strcmp(code, "DXT2") || !strcmp(code, "DXT3")) kind = 3;
        if (!strcmp(code, "DXT4") || !strcmp(code, "DXT5")) kind = 5;
        if (!kind) {
            *why = std::string("DDS compression ") + code + " is not supported";
            return false;
        }
        size_t blocks = (size_t)((width + 3) / 4) * ((height + 3) / 4) * (kind == 1 ? 8 : 16);
        if (available < blocks) {
            *why = "DDS data truncated";
            return false;
        }
#ifdef TAMRELIN_HAVE_SQUISH
        out->rgba.assign((size_t)width * height * 4, 0);
        int flags = kind == 1 ? squish::kDxt1 : kind == 3 ? squish::kDxt3 : squish::kDxt5;
        squish::DecompressImage(out->rgba.data(), (int)width, (int)height, bytes.data() + data,
                                flags);
        return true;
#else
        *why = "DXT-compressed DDS is not decoded by this build";
        return false;
#endif
    }
    if (!(format_flags & (0x40 | 0x20000)) || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        *why = "DDS pixel format not supported";
        return false;
    }
    size_t step = bits / 8;
    if (available / step / width < height) {
        *why = "DDS data truncated";
        return false;
    }
    bool has_alpha = format_flags & 0x1;
    bool luminance = format_flags & 0x20000;
    out->rgba.resize((size_t)width * height * 4);
    for (size_t i = 0; i < (size_t)width * height; i++) {
        uint32_t pixel = 0;
        for (size_t k = 0; k < step; k++)
            pixel |= (uint32_t)(uint8_t)bytes[data + i * step + k] << (8 * k);
        uint8_t* p = &out->rgba[i * 4];
        if (luminance) {
            p[0] = p[1] = p[2] = channel(pixel, masks[0], 0);
        } else {
            p[0] = channel(pixel, masks[0], 0);
            p[1] = channel(pixel, masks[1], 0);
            p[2] = channel(pixel, masks[2], 0);
        }
        p[3] = has_alpha ? channel(pixel, masks[3], 255) : 255;
    }
    return true;
}

}  // namespace

bool decode_image(const std::string& bytes, Pixels* out, std::string* why, uint64_t max_pixels) {
    std::string reason;
    if (!why) why = &reason;
    if (bytes.empty() || bytes.size() > (size_t)INT_MAX) {
        *why = bytes.empty() ? "empty file" : "file too large";
        return false;
    }
    if (bytes.compare(0, 4, "DDS ") == 0) return decode_dds(bytes, out, why, max_pixels);
#ifdef TAMRELIN_HAVE_LIBJPEG
    if (bytes.size() >= 3 && memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0)
        return decode_jpeg(bytes, out, why, max_pixels);
#endif
    int w = 0, h = 0, n = 0;
    // A header stb cannot read is left to the load, which says why.
    if (stbi_info_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(), &w, &h, &n) &&
        !size_fits((uint64_t)w, (uint64_t)h, max_pixels, why))
        return false;
    unsigned char* data = stbi_load_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(),
                                                &w, &h, &n, 4);
    if (!data) {
        const char* failure = stbi_failure_reason();
        *why = failure ? failure : "not a picture format this host reads";
        return false;
    }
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

bool is_png_or_jpeg(const std::string& bytes, std::string* mime_type) {
    if (bytes.size() >= 8 && memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        *mime_type = "image/png";
        return true;
    }
    if (bytes.size() >= 3 && memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0) {
        *mime_type = "image/jpeg";
        return true;
    }
    return false;
}


}  // namespace standin
