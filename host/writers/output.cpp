// Choosing the format by name and writing the object out.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "files/files.h"
#include "host/writers/prepare.h"
#include "host/writers/writers.h"

namespace standin {

// Maps a path's extension to an output format and back, and writes an object in a given format.
// write_object goes by the format it is passed and doesn't check it against the path's extension.
// The two pieces functions drain an emitter, which hands its bytes to a callback chunk by chunk,
// into a string or a file. Nothing is kept between calls.
OutputFormat output_format_of(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: in "out.v2/model" the dot is at 3 and
    // the slash at 6, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return OutputFormat::None;
    std::string ext = path.substr(dot);
    // tolower is undefined for negative values, which a plain char of a non-ASCII name can hold.
    for (char& c : ext) c = (char)tolower((unsigned char)c);
    if (ext == ".lwo") return OutputFormat::Lwo;
    if (ext == ".gltf") return OutputFormat::Gltf;
    if (ext == ".glb") return OutputFormat::Glb;
    if (ext == ".png") return OutputFormat::Png;
    return OutputFormat::None;
}

const char* output_extension(OutputFormat format) {
    switch (format) {
        case OutputFormat::Lwo: return ".lwo";
        case OutputFormat::Gltf: return ".gltf";
        case OutputFormat::Glb: return ".glb";
        case OutputFormat::Png: return ".png";
        default: return "";
    }
}

bool pieces_to_string(const EmitPieces& emit, std::string* bytes) {
    bytes->clear();
    return emit([&](const void* data, size_t size) {
        bytes->append((const char*)data, size);
        return true;
    });
}

bool pieces_to_file(const std::string& path, const EmitPieces& emit, std::string* error) {
    // The pieces are only pointed to: measuring them first costs nothing.
    size_t total = 0;
    // emit runs twice, here to measure and below to write, so it must give the same pieces both
    // times or total is wrong.
    emit([&](const void*, size_t size) {
        total += size;
        return true;
    });
    return tool_files::replace_file(
        path,
        [&](FILE* file) {
            return emit([&](const void* data, size_t size) {
                return size == 0 || fwrite(data, 1, size, file) == size;
            });
        },
        error, total);
}

bool write_object(const Object& object, const std::string& path, OutputFormat format,
                  const PreviewOptions& preview, std::string* error,
                  std::vector<std::string>* warnings) {
    std::string bytes;
    switch (format) {
        case OutputFormat::Lwo:
            return write_lwo(object, path, error);
        case OutputFormat::Gltf:
        case OutputFormat::Glb:
            return write_gltf(object, format == OutputFormat::Glb, path, error, warnings);
        case OutputFormat::Png:
            // Only PNG goes through bytes and the replace_file below; a failed encode returns
            // before the file is touched.
            if (!encode_preview(object, preview, &bytes, error, warnings)) return false;
            break;
        default:
            *error = "cannot write " + path + ": unknown format (use .lwo, .gltf, .glb or .png)";
            return false;
    }
    return tool_files::replace_file(path, bytes, error);
}

}  // namespace standin
