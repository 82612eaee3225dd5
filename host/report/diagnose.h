// What the file held against what arrived: the module stays silent for most
// reader failures and about faces it leaves out, so the host runs the same
// reader on the same file to say why.
#ifndef TAMRELIN_HOST_DIAGNOSE_H
#define TAMRELIN_HOST_DIAGNOSE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "parallel/parallel.h"

namespace standin {

struct ReaderCheck {
    bool opened = false;
    int32_t status = 0;
    int32_t vertex_count = 0, face_count = 0, material_count = 0, top_material_count = 0;
    uint32_t flags = 0;
    bool texcoords = false, vertex_colors = false;  // what the flags say the file holds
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

// What the reader finds in the file, read no further than its face count's line.
struct FaceCount {
    bool ok = false;  // false when the file cannot be opened or the reader stops before the count
    int32_t count = 0;
    // As ReaderCheck has it, when the file's material table is its top-level
    // materials: the reader takes those only before the first Mesh, so this
    // reading has them all. Unset when the table is the Mesh's material list.
    std::optional<std::map<std::string, std::string>> texture_of_material;
};
FaceCount file_face_count(const std::string& path);
// The same, read beside the caller from now on (on the caller, at get(), when
// no worker is free), so that the reading goes on beside the import.
class FaceCountAhead {
public:
    explicit FaceCountAhead(const std::string& path);
    const FaceCount& get() const;  // once the reading has ended

private:
    // A smaller file is counted on the caller: a thread costs more.
    static constexpr size_t FEWEST_BYTES_BESIDE = size_t(1) << 20;
    std::string path_;
    FaceCount count_;
    mutable parallel::Beside reading_;  // last: ends before the others go
};

class Host;
struct Layer;

// What became of the file's faces in the last import into `layer`.
struct FaceFacts {
    bool known = false;      // the file's faces could be counted
    int64_t in_file = 0;
    int64_t added = 0;       // polygons the object holds
    bool no_mesh_edit = false;  // the host gave the module no mesh edit
    // Faces not added, by reason; the file is read whole for these only
    // when some are missing.
    int64_t over_four_corners = 0;  // skipped by the module
    int64_t bad_corner_index = 0;   // a corner not below the vertex count: skipped by the module
    int64_t no_corners = 0;         // refused by the host
    int64_t refused_by_host = 0;    // for any other reason
    int64_t not_added() const { return in_file > added ? in_file - added : 0; }
};
// `ahead`, when given, has the file's face count.
FaceFacts face_facts(const Host& host, const Layer& layer, const FaceCountAhead* ahead = nullptr);

// "bad structure" for -6, and so on.
const char* reader_status_name(int32_t status);

}  // namespace standin

#endif
