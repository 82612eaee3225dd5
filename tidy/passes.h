// Passes over the merged model between reading and writing that repair what
// exporters commonly get wrong.
#ifndef TAMRELIN_TIDY_PASSES_H
#define TAMRELIN_TIDY_PASSES_H

#include <string>
#include <vector>

#include "tidy/model.h"
#include "tidy/tidy.h"

namespace tidy {

// A texture name that does not resolve as the importer resolves it (beside
// the X file, then in the images folder; a drive path as written) is looked
// for by its last path component in those two folders, in any letter case,
// and replaced by the file's own name. Names that resolve, or that nothing
// matches, stay as they are. Without a folder of the X file nothing changes.
void repair_texture_names(Model& model, const TidyOptions& options, TidyReport& report);
void repair_texture_names(std::vector<Material>& materials, const TidyOptions& options,
                          TidyReport& report);
// The same for materials of several lists at once, every folder listed once
// for them all; with `files`, each one's texture file after, as
// resolve_texture finds it ("" for none).
void repair_texture_names(const std::vector<Material*>& materials, const TidyOptions& options,
                          TidyReport& report, std::vector<std::string>* files);

// The file the importer opens for texture `name` (beside the X file, then in
// the images folder, a drive path as written, in the letter case found); ""
// when it finds none.
std::string resolve_texture(const std::string& name, const TidyOptions& options);

// Exporters that leave alpha unused write 0 for every material, which makes
// the whole object invisible: when every material the faces use has alpha 0,
// they are made opaque. A file where only some have alpha 0 keeps its values.
void opaque_when_all_transparent(Model& model, TidyReport& report);
// The same for the materials some faces use, each named once (a whole
// scene's): the warning it gives, "" when nothing changed. Alpha at or below
// 0 counts as 0.
std::string opaque_when_all_transparent(const std::vector<Material*>& used);

// Exporters without vertex colours may write (0, 0, 0, 0) for every vertex,
// which makes the mesh black and invisible: such a mesh's colour set counts as
// none (its vertices white, as those of a mesh without colours).
void no_colors_when_all_zero(Model& model, TidyReport& report);
// The same rule for a whole scene's meshes: whether a mesh's `count`
// colours, colour(i) each as four floats, are such a set, and the warning
// when `cleared` of the `sets` meshes with colours were ("" for none).
template <typename Colour>
bool colors_all_zero(size_t count, Colour colour) {
    if (count == 0) return false;
    for (size_t i = 0; i < count; i++) {
        const auto [r, g, b, a] = colour(i);
        if (!(r == 0 && g == 0 && b == 0 && a == 0)) return false;
    }
    return true;
}
std::string colors_all_zero_warning(size_t cleared, size_t sets);

// Colours and alpha outside [0, 1] (an exporter's -0.74) mean nothing to the
// importer's outputs: taken into the range, with a warning.
void clamp_material_values(Model& model, TidyReport& report);

}  // namespace tidy

#endif
