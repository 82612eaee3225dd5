// What a fuzz input means and what its run must satisfy, shared by the fuzz
// targets and by the regression test that replays every input that once failed.
#ifndef TAMRELIN_FUZZ_INPUT_H
#define TAMRELIN_FUZZ_INPUT_H

#include <stdint.h>
#include <string.h>

#include <string>

#include "host/standin_host.h"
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
//   last byte with its top bit:    options, then two bytes of host faults, then
//                                  that last byte; the file is what precedes.
// A seed's final line feed reads as the options byte of the defaults.

enum : uint16_t {
    FAULT_CANCEL_REQUESTER = 1u << 0,
    FAULT_REFUSE_NEW = 1u << 1,
    FAULT_NO_FIRST_EDIT = 1u << 2,
    FAULT_NO_SECOND_EDIT = 1u << 3,
    // Bits 4 to 7: 1 to 9 leaves out that service of `services` below.
    FAULT_SERVICE_SHIFT = 4,
};

enum : uint8_t {
    OPTION_SHIFT_JIS = 1u << 0,  // the "Product Info" word of an old host
    OPTION_CODEPAGE_932 = 1u << 1,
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
    uint16_t faults = 0;
    in.file_size = size;
    if (size >= 4 && (data[size - 1] & 0x80)) {
        options = data[size - 4];
        faults = (uint16_t)(data[size - 3] | data[size - 2] << 8);
        in.file_size = size - 4;
    } else if (size >= 1) {
        options = (uint8_t)(data[size - 1] ^ '\n');
        in.file_size = size - 1;
    }
    standin::Script& s = in.script;
    s.record_trace = false;
    s.product_info = (options & OPTION_SHIFT_JIS) ? 0x6030 : 0x7000;
    s.codepage = (options & OPTION_CODEPAGE_932) ? "932" : "1252";
    s.cancel_requester = faults & FAULT_CANCEL_REQUESTER;
    s.refuse_new = faults & FAULT_REFUSE_NEW;
    s.refuse_first_edit = faults & FAULT_NO_FIRST_EDIT;
    s.refuse_second_edit = faults & FAULT_NO_SECOND_EDIT;
    unsigned missing = (faults >> FAULT_SERVICE_SHIFT) & 0xF;
    if (missing >= 1 && missing <= sizeof services / sizeof services[0]) {
        s.missing_services.insert(services[missing - 1]);
        in.required_service_missing = missing <= required_service_count;
    }
    return in;
}

// What the command's run must satisfy for these answers; gives the problem, or none.
inline const char* check_command(const CommandInput& in, int32_t status, const standin::Host& host) {
    if (status != 0 && status != 2) return "status other than 0 and 2";
    if (in.required_service_missing && status != 2) return "a required service missing but not 2";
    if (status == 2 && !in.required_service_missing && !in.script.refuse_first_edit)
        return "2 without its cause";
    if (in.required_service_missing && host.objects_made_by_last_run != 0)
        return "an object made without the services";
    if (host.objects_made_by_last_run > 1) return "more than one object";
    return nullptr;
}

}  // namespace fuzz_input

#endif
