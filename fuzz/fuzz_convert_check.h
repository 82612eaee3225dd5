// What tamrelin-convert's reading and writing of any bytes must satisfy,
// shared by fuzz-convert and by the regression test that replays every input
// that once failed it.
#ifndef TAMRELIN_FUZZ_CONVERT_CHECK_H
#define TAMRELIN_FUZZ_CONVERT_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "host/writers/writers.h"
#include "scene/scene.h"

namespace fuzz_convert {

// Whether one form came out as it must: a message for a failure without a
// reason, or for bytes that do not start as the form does.
inline const char* written(bool ok, const std::string& bytes, const std::string& error, const char* start) {
    if (!ok) return error.empty() ? "a writer failed without a message" : nullptr;
    if (bytes.compare(0, std::char_traits<char>::length(start), start) != 0) return "an output of the wrong form";
    return nullptr;
}

// The scene reader ends in a scene or a message; a scene is written as a
// .glb, a .gltf and an LWO2 file (each whole or with a message), and the .glb
// and LWO2 the converter writes from a scene it spends (the .glb into
// `folder`) have the same bytes. Gives the problem, or none.
inline const char* check_convert(const uint8_t* data, size_t size, const std::string& folder) {
    scene::Scene s;
    std::string error;
    const bool read = scene::read_scene_bytes(std::string_view(reinterpret_cast<const char*>(data), size), &s, &error);
    if (!read) return error.empty() ? "not read, without a message" : nullptr;
    std::vector<std::string> warnings;
    std::string bytes;
    error.clear();
    const bool glb_ok = standin::encode_scene_gltf(s, true, "fuzz.glb", &bytes, &error, &warnings);
    if (const char* p = written(glb_ok, bytes, error, "glTF")) return p;
    {
        const std::string path = folder + "/spent.glb";
        std::remove(path.c_str());
        scene::Scene copy = s;
        error.clear();
        const bool spent_ok = standin::write_scene_gltf(std::move(copy), true, path, &error, &warnings);
        std::string spent_glb;
        tool_files::read_whole_file(path, &spent_glb);
        if (spent_ok != glb_ok || (glb_ok && spent_glb != bytes)) return "a spent scene writes other .glb bytes";
    }
    bytes.clear();
    error.clear();
    if (const char* p = written(standin::encode_scene_gltf(s, false, "fuzz.gltf", &bytes, &error, &warnings),
                                bytes, error, "{"))
        return p;
    std::string lwo;
    error.clear();
    const bool lwo_ok = standin::encode_scene_lwo(s, "fuzz.lwo", &lwo, &error, &warnings);
    if (const char* p = written(lwo_ok, lwo, error, "FORM")) return p;
    std::string spent_lwo;
    error.clear();
    const bool spent_ok =
        standin::encode_lwo(standin::scene_object(s, true, &warnings, &s), "fuzz.lwo", &spent_lwo, &error);
    if (spent_ok != lwo_ok || spent_lwo != lwo) return "a spent scene writes other LWO2 bytes";
    return nullptr;
}

}  // namespace fuzz_convert

#endif
