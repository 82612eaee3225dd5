// Rewrites any X file (text, binary or compressed; any layout) into the one
// narrow text layout the import module reads whole: a single merged mesh,
// named top-level materials, one record per line.
#ifndef TAMRELIN_TIDY_H
#define TAMRELIN_TIDY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct TidyReport {
    std::string input_form;       // e.g. "binary 0302, 32-bit floats"
    size_t meshes = 0;            // meshes merged into the output
    size_t vertices = 0;          // written
    size_t faces = 0;             // written, after fans
    size_t faces_split = 0;       // input faces of more than four corners
    size_t faces_dropped = 0;     // input faces of fewer than three corners
    size_t materials = 0;         // written
    size_t materials_merged = 0;  // identical materials folded into one
    size_t materials_unused = 0;  // materials no face uses, left out
    size_t lists_padded = 0;      // material lists shorter than their face count
    bool default_material = false;
    bool texcoords = false;
    bool vertex_colors = false;
    std::vector<std::string> dropped;   // "normals", "animation", "skin weights", ...
    std::vector<std::string> warnings;  // things changed that the user should know
    std::vector<std::string> textures_renamed;  // "OLD as NEW", one per texture name repaired
};

// Where texture names resolve: the X file's folder (none: names are not
// repaired) and the images folder the importer tries second (may be empty).
struct TidyOptions {
    std::filesystem::path x_folder, images_dir;
    // A compressed file may inflate to 1 GiB, whose numbers would take several
    // times that: what its objects and merged mesh keep is held to this.
    uint64_t compressed_memory = uint64_t(1) << 30;
    // The output is a copy removed within the run, in a folder of the run's
    // own where nothing is there by its name: it is made new in place, not
    // written beside itself and renamed, and no room is laid out for it, so
    // a file gone before it is written back never takes blocks.
    bool temporary = false;
};

// Tidies the bytes of one X file. On failure returns false, leaves *output
// empty and puts a message naming the line or byte offset in *error.
// report and error may be null.
bool tidy_x(const std::string& input_bytes, std::string* output, TidyReport* report,
            std::string* error, const TidyOptions& options = {});

// tidy_x reading the bytes as it reads a file, only `piece` bytes at a time:
// for tests and fuzzing of the reading in blocks. The result is tidy_x's.
bool tidy_x_in_pieces(const std::string& input_bytes, size_t piece, std::string* output,
                      TidyReport* report, std::string* error);

// Tidies the file `input` into the file `output`, which is written beside
// itself and renamed into place (made new, with options.temporary): a
// failure leaves no half file and keeps an earlier one. On failure *error says why (the place in the input, or what
// could not be read or written). report and error may be null. Texture names
// resolve beside `input` unless options name another folder.
bool tidy_file(const std::filesystem::path& input, const std::filesystem::path& output,
               TidyReport* report, std::string* error, const TidyOptions& options = {});

// The same, written to an open stream such as standard output; what was
// written before a failure stays written.
bool tidy_to_stream(const std::filesystem::path& input, std::FILE* out, TidyReport* report,
                    std::string* error, const TidyOptions& options = {});

// Reads the file `input` as tidy_file does, a block at a time, and fills
// `report` as writing it would; nothing is written or kept.
bool tidy_report_of(const std::filesystem::path& input, TidyReport* report, std::string* error,
                    const TidyOptions& options = {});

// One line saying what tidy_x did: meshes merged, counts, what was dropped.
std::string tidy_summary(const TidyReport& report);

#endif
