// Why an import made nothing: the module stays silent for most reader
// failures, so the host runs the same reader on the same file to say why.
#ifndef TAMRELIN_HOST_DIAGNOSE_H
#define TAMRELIN_HOST_DIAGNOSE_H

#include <cstdint>
#include <map>
#include <string>

namespace standin {

struct ReaderCheck {
    bool opened = false;
    int32_t status = 0;
    int32_t vertex_count = 0, face_count = 0, material_count = 0, top_material_count = 0;
    uint32_t flags = 0;
    // Faces the object builder leaves out, by reason, and faces that name no
    // material the table holds (they lie on the default surface).
    int32_t faces_over_four_corners = 0;
    int32_t faces_bad_corner_index = 0;  // a corner not below the vertex count
    int32_t faces_no_corners = 0;        // reach the host with no corner
    int32_t faces_without_material = 0;
    // The texture file each material names, by the material's (the surface's) name.
    std::map<std::string, std::string> texture_of_material;
};

// Reads the file with the module's own reader, as the command would.
ReaderCheck check_with_reader(const std::string& path);

// "bad structure" for -6, and so on.
const char* reader_status_name(int32_t status);

}  // namespace standin

#endif
