/*
 * Compares the faces an X file holds with the polygons that reached the host's layer, and sorts
 * the missing ones by cause. A short reading up to the face count comes first, on its own or
 * beside the import through FaceCountAhead; face_facts asks for the whole file only when polygons
 * are missing. Both kinds of reading use a local ImportContext that is released before they
 * return, so whatever a result keeps is copied out first.
 */
#include "host/report/diagnose.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "model/material_table.h"
#include "host/services/host_state.h"
#include "platform/platform.h"
#include "xreader/xreader.h"

namespace standin {

namespace {
// Copies the strings, so the map stays valid after release_context. Entries without a name or a
// texture file are passed over, and of two materials with the same name the later one's texture
// stands.
std::map<std::string, std::string> texture_of_material(const ImportContext& ctx) {
    std::map<std::string, std::string> out;
    for (int32_t i = 0, made = material_entries(&ctx); i < made; i++) {
        const XMaterial* m = material_entry(&ctx, i);
        if (m && m->name && m->texture_file) out[m->name] = m->texture_file;
    }
    return out;
}
}  // namespace

// When the file cannot be opened, `status` keeps its default 0, so callers must look at `opened`
// before they trust the status.
ReaderCheck check_with_reader(const std::string& path) {
    ReaderCheck check;
    TextFile* file = platform_open_text(path.c_str());
    if (!file) return check;
    check.opened = true;
    ImportContext ctx;
    init_context(&ctx, nullptr);
    check.status = read_x_document(file, &ctx);
    platform_close_text(file);
    check.vertex_count = ctx.vertex_count;
    check.face_count = ctx.face_count;
    check.material_count = ctx.material_count;
    check.top_material_count = ctx.top_material_count;
    check.flags = ctx.flags;
    check.texcoords = (ctx.flags & FLAG_TEXCOORDS) != 0;
    check.vertex_colors = (ctx.flags & FLAG_VERTEX_COLORS) != 0;
    // After a failed read the counts are the file's, not what was made: the
    // face list may hold fewer records than its count, and the faces are
    // looked at only when the reader read them all.
    int32_t faces_made = check.status == XREAD_OK && ctx.faces ? ctx.face_count : 0;
    for (int32_t j = 0; j < faces_made; j++) {
        const XFace& face = ctx.faces[j];
        // The chain puts a face under one reason at most, so the three counts can be added up
        // without counting a face twice. A face with no corners is counted only when face_fault
        // reports neither of the other two.
        FaceFault fault = face_fault(&face, ctx.vertex_count);
        if (fault == FACE_OVER_FOUR_CORNERS)
            check.faces_over_four_corners++;
        else if (fault == FACE_BAD_CORNER)
            check.faces_bad_corner_index++;
        else if (face.corner_count == 0)
            check.faces_no_corners++;
        // Stands apart from the chain: a face may have a fault and lack a material as well.
        if (!material_entry(&ctx, (int32_t)face.material_index)) check.faces_without_material++;
    }
    check.texture_of_material = texture_of_material(ctx);
    release_context(&ctx);
    return check;
}

// `ok` must be checked before `count`, which is copied from the context even when the reader
// stopped early.
FaceCount file_face_count(const std::string& path) {
    FaceCount count;
    TextFile* file = platform_open_text(path.c_str());
    if (!file) return count;
    ImportContext ctx;
    init_context(&ctx, nullptr);
    int32_t status = read_mesh_counts(file, &ctx);
    platform_close_text(file);
    count.ok = status == XREAD_OK;
    count.count = ctx.face_count;
    if (ctx.top_material_count > 0) count.texture_of_material = texture_of_material(ctx);
    release_context(&ctx);
    return count;
}

namespace {
// An unknown size counts as 0, which is below the threshold for reading beside the caller.
uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), ec);
    return ec ? 0 : size;
}
}  // namespace

// The task holds `this` and writes count_, so the object must stay at its address until the
// reading has ended.
FaceCountAhead::FaceCountAhead(const std::string& path)
    : path_(path), reading_((size_t)size_of(path), FEWEST_BYTES_BESIDE,
                            [this] { count_ = file_face_count(path_); }) {}

// The wait must come first, since the task may still be writing count_. The reference lives as
// long as this object.
const FaceCount& FaceCountAhead::get() const {
    reading_.wait();
    return count_;
}

// The polygon count tells whether any face is missing; only then is the file
// read whole to say why, which for a large file takes as long as the import.
FaceFacts face_facts(const Host& host, const Layer& layer, const FaceCountAhead* ahead) {
    FaceFacts facts;
    if (host.script.file.empty()) return facts;
    FaceCount read_here;
    // read_here is declared outside the expression so that the reference has something to refer to
    // when no count was read ahead.
    const FaceCount& c = ahead ? ahead->get() : (read_here = file_face_count(host.script.file));
    if (!c.ok) return facts;
    int32_t in_file = c.count;
    facts.in_file = in_file;
    facts.added = (int64_t)layer.polygons.size();
    // With no edit given, the cause is already plain and the second reading is spared. A file with
    // zero faces goes on to the next test, which it passes.
    if (host.state->edits_given == 0 && in_file > 0) {
        facts.known = true;
        facts.no_mesh_edit = true;
        return facts;
    }
    if (facts.added >= in_file) {
        facts.known = true;
        return facts;
    }
    ReaderCheck check = check_with_reader(host.script.file);
    // in_file and added are already filled in here, but `known` stays false, so callers must test
    // it before using them.
    if (!check.opened || check.status != 0) return facts;
    facts.known = true;
    facts.in_file = check.face_count;
    facts.over_four_corners = check.faces_over_four_corners;
    facts.bad_corner_index = check.faces_bad_corner_index;
    facts.no_corners = check.faces_no_corners;
    // What the three reasons do not cover is put down to the host. With 10 faces in the file, 6
    // added, 1 over four corners and 2 with a bad corner, 4 are missing, 3 explained and 1 refused
    // by the host.
    int64_t explained = 0;
    for (int64_t count : {facts.over_four_corners, facts.bad_corner_index, facts.no_corners})
        if (count > 0) explained += count;
    if (facts.not_added() > explained) facts.refused_by_host = facts.not_added() - explained;
    return facts;
}

const char* reader_status_name(int32_t status) {
    switch (status) {
        case XREAD_OK: return "read whole";
        case XREAD_EOF_IN_BLOCK: return "end of file inside a block";
        case XREAD_NO_MEMORY: return "out of memory";
        case XREAD_BAD_STRUCTURE: return "bad structure";
        case XREAD_NO_FACE_COUNT: return "no face count";
        case XREAD_NO_VERTEX_COUNT: return "no vertex count";
        case XREAD_BAD_HEADER: return "not an \"xof 0302txt\" header";
        default: return "unknown status";
    }
}

}  // namespace standin
