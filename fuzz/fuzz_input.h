// What a fuzz input means and what its run must satisfy, shared by the fuzz
// targets and by the regression test that replays every input that once failed.
#ifndef TAMRELIN_FUZZ_INPUT_H
#define TAMRELIN_FUZZ_INPUT_H

#include <stdint.h>
#include <string.h>

#include <string>

#include "host/services/host_state.h"
#include "host/services/standin_host.h"
#include "xreader/xreader.h"

namespace fuzz_input {

// ---- the reader ------------------------------------------------------------

inline bool known_reader_status(int32_t status) {
    switch (status) {
        case XREAD_OK:
        case XREAD_EOF_IN_BLOCK:
        case XREAD_NO_MEMORY:
        case XREAD_BAD_STRUCTURE:
        case XREAD_NO_FACE_COUNT:
        case XREAD_NO_VERTEX_COUNT:
        case XREAD_BAD_HEADER:
            return true;
    }
    return false;
}

inline void touch_text(const char* text, volatile size_t* sink) {
    if (text) *sink += strlen(text);
}

// A read that says it succeeded must leave what the builders walk: every array
// at its count and every name a whole text. Reading them all lets the
// sanitizer see a short array or an unterminated name. Gives the problem, or
// none.
inline const char* check_read(int32_t status, const ImportContext& ctx) {
    if (!known_reader_status(status)) return "status outside the reader's list";
    if (status != XREAD_OK) return nullptr;
    volatile size_t sink = 0;
    if (ctx.vertex_count < 0 || ctx.face_count < 0) return "negative count after success";
    if (ctx.vertex_count > 0 && !ctx.vertices) return "vertex count without vertices";
    if (ctx.face_count > 0 && !ctx.faces) return "face count without faces";
    for (int32_t i = 0; i < ctx.vertex_count; i++) {
        uint32_t bits;
        memcpy(&bits, &ctx.vertices[i].a, sizeof bits);
        sink += bits;
    }
    for (int32_t i = 0; i < ctx.face_count; i++) sink += ctx.faces[i].material_index;
    if (ctx.top_material_count > ctx.top_material_capacity) return "top materials past capacity";
    for (int32_t i = 0; i < ctx.top_material_count; i++) {
        const XMaterial* m = ctx.top_materials[i];
        if (!m || !m->name) return "top material without a name";
        touch_text(m->name, &sink);
        touch_text(m->texture_file, &sink);
    }
    if (ctx.material_count < 0) return "negative material count after success";
    if (ctx.list_materials) {
        for (int32_t i = 0; i < ctx.material_count; i++) {
            const XMaterial& m = ctx.list_materials[i];
            if (ctx.top_material_count == 0 && !m.name) return "list material unnamed";
            touch_text(m.name, &sink);
            touch_text(m.texture_file, &sink);
        }
    }
    return nullptr;
}

// ---- the whole command -----------------------------------------------------
//
// The input is the X file with a trailer that picks the panel's options and
// the host's answers:
//   last byte without its top bit: the options byte, the file is the rest;
//   last byte with its top bit:    the options byte, two bytes of host faults,
//                                  then that last byte, whose low seven bits are
//                                  more faults; the file is what precedes.
// A seed's final line feed reads as the options byte of the defaults.

enum : uint32_t {
    FAULT_CANCEL_REQUESTER = 1u << 0,
    FAULT_REFUSE_NEW = 1u << 1,
    FAULT_NO_FIRST_EDIT = 1u << 2,
    FAULT_NO_SECOND_EDIT = 1u << 3,
    // Bits 4 to 7: 1 to 9 leaves out that service of `services` below.
    FAULT_SERVICE_SHIFT = 4,
    FAULT_CANCEL_PANEL = 1u << 8,
    FAULT_REFUSE_PANEL = 1u << 9,
    FAULT_REFUSE_CONTROL = 1u << 10,
    // Bits 11 to 13: which add_control gives none (0 the first, modulo six).
    FAULT_CONTROL_SHIFT = 11,
    // From the trailer's last byte.
    FAULT_NO_SURFACE = 1u << 16,
    FAULT_NO_TEXTURE = 1u << 17,
    FAULT_TEXTURE_ALWAYS = 1u << 18,  // a texture on every channel, set or not
    FAULT_NO_LAYER = 1u << 19,
    FAULT_NO_IMAGE = 1u << 20,
    FAULT_NO_IMAGES_DIR = 1u << 21,
    FAULT_NO_UV_MAP = 1u << 22,
};

enum : uint8_t {
    OPTION_SHIFT_JIS = 1u << 0,  // the "Product Info" word of an old host
    OPTION_CODEPAGE_932 = 1u << 1,
    OPTION_NO_FLIP_V = 1u << 2,
    OPTION_NO_VCOL = 1u << 3,
    OPTION_EMPTY_UV_NAME = 1u << 4,
    OPTION_EMPTY_VCOL_NAME = 1u << 5,
    OPTION_LONGEST_NAMES = 1u << 6,  // both names at the 63 bytes the panel reads
    OPTION_SAME_NAMES = 1u << 7,     // the colour map under the UV map's name
};

const char* const services[] = {
    "Texture Functions 3", "Surface Functions 2", "LW Image List 3",
    "Directory Info",      "LWM: State Query 3",  "Info Messages 2",
    "File Request",        "Product Info",        "LWPanelServices",
};
const unsigned required_service_count = 7;

struct CommandInput {
    size_t file_size = 0;  // the first file_size bytes of the input are the X file
    standin::Script script;
    bool required_service_missing = false;
};

inline CommandInput decode_command(const uint8_t* data, size_t size) {
    CommandInput in;
    uint8_t options = 0;
    uint32_t faults = 0;
    in.file_size = size;
    if (size >= 4 && (data[size - 1] & 0x80)) {
        options = data[size - 4];
        faults = (uint32_t)data[size - 3] | (uint32_t)data[size - 2] << 8 |
                 (uint32_t)(data[size - 1] & 0x7F) << 16;
        in.file_size = size - 4;
    } else if (size >= 1) {
        options = (uint8_t)(data[size - 1] ^ '\n');
        in.file_size = size - 1;
    }
    standin::Script& s = in.script;
    s.record_trace = false;
    s.product_info = (options & OPTION_SHIFT_JIS) ? 0x6030 : 0x7000;
    s.codepage = (options & OPTION_CODEPAGE_932) ? "932" : "1252";
    if (options & OPTION_NO_FLIP_V) s.flip_v = 0;
    if (options & OPTION_NO_VCOL) s.use_vcol = 0;
    if (options & OPTION_LONGEST_NAMES) {
        s.uv_map = std::string(63, 'U');
        s.vcol_map = std::string(63, 'C');
    }
    if (options & OPTION_SAME_NAMES) s.vcol_map = s.uv_map ? *s.uv_map : std::string("Texture");
    if (options & OPTION_EMPTY_UV_NAME) s.uv_map = std::string();
    if (options & OPTION_EMPTY_VCOL_NAME) s.vcol_map = std::string();

    s.cancel_requester = faults & FAULT_CANCEL_REQUESTER;
    s.refuse_new = faults & FAULT_REFUSE_NEW;
    s.refuse_first_edit = faults & FAULT_NO_FIRST_EDIT;
    s.refuse_second_edit = faults & FAULT_NO_SECOND_EDIT;
    s.cancel_panel = faults & FAULT_CANCEL_PANEL;
    s.refuse_panel = faults & FAULT_REFUSE_PANEL;
    s.no_surface = faults & FAULT_NO_SURFACE;
    if (faults & FAULT_TEXTURE_ALWAYS) s.texture_answer = standin::Script::TextureAnswer::Always;
    if (faults & FAULT_NO_TEXTURE) s.texture_answer = standin::Script::TextureAnswer::Never;
    s.no_layer = faults & FAULT_NO_LAYER;
    s.no_image = faults & FAULT_NO_IMAGE;
    s.no_images_dir = faults & FAULT_NO_IMAGES_DIR;
    s.no_uv_map_found = faults & FAULT_NO_UV_MAP;
    // One of the six controls; an index past them would refuse nothing.
    if (faults & FAULT_REFUSE_CONTROL)
        s.refuse_control_at = (int32_t)(((faults >> FAULT_CONTROL_SHIFT) & 7) % 6);
    unsigned missing = (faults >> FAULT_SERVICE_SHIFT) & 0xF;
    if (missing >= 1 && missing <= sizeof services / sizeof services[0]) {
        s.missing_services.insert(services[missing - 1]);
        in.required_service_missing = missing <= required_service_count;
    }
    return in;
}

// Answers that end the command before the file is read.
inline bool ends_before_the_file(const CommandInput& in) {
    const standin::Script& s = in.script;
    return in.required_service_missing || s.cancel_requester || s.cancel_panel || s.refuse_panel ||
           s.refuse_control_at >= 0 || s.missing_services.count("LWPanelServices");
}

// What the command's run must satisfy for these answers; gives the problem, or none.
inline const char* check_command(const CommandInput& in, int32_t status, const standin::Host& host) {
    if (status != 0 && status != 2) return "status other than 0 and 2";
    if (in.required_service_missing && status != 2) return "a required service missing but not 2";
    if (status == 2 && !in.required_service_missing && !in.script.refuse_first_edit)
        return "2 without its cause";
    if (ends_before_the_file(in) && host.objects_made_by_last_run != 0)
        return "an object made after the command should have ended";
    if (host.objects_made_by_last_run > 1) return "more than one object";
    if (host.state->panel.live) return "the panel left undestroyed";
    if (host.state->edit_open) return "a mesh edit left open";
    if (!host.state->panel.problems.empty()) return "a panel call the host refused";
    return nullptr;
}

}  // namespace fuzz_input

#endif
