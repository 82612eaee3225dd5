// What one run of the command made of one input, gathered once after the
// run: the text summary and the JSON print this one record, so they never
// disagree and nothing is counted twice.
#ifndef TAMRELIN_HOST_FACTS_H
#define TAMRELIN_HOST_FACTS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/report/diagnose.h"
#include "host/services/object_model.h"
#include "host/services/standin_host.h"
#include "tidy/tidy.h"

namespace standin {

// How the run went, as the program that ran it knows it.
struct RunReport {
    std::string file;
    std::string problem;            // why there was nothing to import, or ""
    bool tidied = false;            // --tidy: `tidy` or `tidy_error` says how it went
    TidyReport tidy;
    std::string tidy_error;
    bool command_ran = false;
    int32_t status = 0;             // the command's, when it ran
    bool made = false;              // an object came out of the run
    bool reader_checked = false;    // `reader` holds what the module's reader made of the file
    ReaderCheck reader;
    std::vector<std::string> outputs;  // files written for this run
    struct Failure {
        std::string path, error;
    };
    std::vector<Failure> not_written;
    std::vector<std::string> notes;    // what the writers left out, and why
    // The file's face count read beside the import; not owned, may be null.
    const FaceCountAhead* face_count = nullptr;
};

struct TextureFacts {
    std::string channel;
    int32_t image = -1;  // index into ObjectFacts::images, -1 when none was found
    std::string uv_map;  // "" for none
    // Without an image, where the file's material names one: the name or
    // the file looked for, and why it did not load.
    std::string looked_for, not_loaded;
};

struct SurfaceFacts {
    std::string name;
    std::vector<double> color;  // three values, none when the module set none
    std::optional<double> transparency, glossiness, smoothing_angle_degrees;
    std::vector<TextureFacts> textures;
    std::string color_map;  // "" for none
    // Values the module set outside [0, 1], by what they are ("transparency"):
    // the fields above hold them taken into the range, as the outputs do.
    std::vector<std::pair<std::string, double>> out_of_range;
};

struct MapFacts {
    uint32_t type = 0;
    std::string name;
    int32_t dimension = 0;
    size_t values = 0;
};

struct ObjectFacts {
    std::string name;
    size_t points = 0, polygons = 0;
    std::map<std::string, size_t> polygons_by_surface;  // on a named surface
    size_t polygons_on_default = 0;  // on the host's default surface: no material of the file
    std::vector<SurfaceFacts> surfaces;
    std::vector<MapFacts> maps;
    std::vector<Image> images;
    // By image: read from neither the X file's folder nor the images
    // directory (a name such as "..\\secret.png" reaches out of them).
    std::vector<bool> image_from_outside;
};

// What of the file the module leaves out, and what the tidy step would
// import instead.
struct LeftOut {
    int64_t meshes_in_file = 0;  // as the tidy step counts them
    bool module_object = false;  // the module made an object at all
    size_t module_points = 0, module_polygons = 0;
    int64_t faces_not_added = 0;
    bool tidy_reads_it = false;
    size_t tidy_points = 0, tidy_polygons = 0;
    std::string tidy_error;  // when the tidy step cannot read the file either
    // "the file holds 6 Meshes; the module reads the first (4 points,
    // 1 polygon); with --tidy: 24 points, 6 polygons"
    std::string text() const;
};

struct ImportFacts {
    RunReport run;
    std::vector<Message> messages;
    std::optional<ObjectFacts> object;
    FaceFacts faces;
    std::optional<LeftOut> left_out;
};

// Gathers the record of the host's last run. With `look_for_left_out`, and
// only where the run shows a sign of it (no object, no polygons, faces not
// added, more than one Mesh near the file's end), the file is read again
// and tidied in memory to say what the module left out.
ImportFacts gather_facts(const Host& host, RunReport run, bool look_for_left_out);

// The summary for people: the object, its surfaces and maps, the faces, and
// what was left out. "no object was made" without an object.
std::string summary_text(const ImportFacts& facts);

// One JSON object on one line, ending with a newline.
std::string json_summary(const ImportFacts& facts);
// --check --json: what the reader made of one input, as one line.
std::string json_check(const RunReport& report);

}  // namespace standin

#endif
