#include "tidy/passes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "builder/texture_name.h"
#include "platform/platform.h"

namespace tidy {

namespace {

namespace fs = std::filesystem;

bool importer_takes(const std::string& name) { return texture_name_form(name.c_str()) != TEXTURE_NAME_REFUSED; }

// The file found, "" for none; through the folders' lists where given.
std::string found_as_windows_would(FolderLists* folders, const std::string& path) {
    std::vector<char> found(path.size() + 1);
    const int32_t ok = folders ? platform_find_file_listed(folders, path.c_str(), found.data(), (int32_t)found.size())
                               : platform_find_file(path.c_str(), found.data(), (int32_t)found.size());
    return ok ? std::string(found.data()) : std::string();
}

std::string resolved(FolderLists* folders, const std::string& name, const TidyOptions& options) {
    int32_t form = texture_name_form(name.c_str());
    if (form == TEXTURE_NAME_REFUSED) return "";
    if (form == TEXTURE_NAME_DRIVE) return found_as_windows_would(folders, name);
    for (const fs::path& folder : {options.x_folder, options.images_dir}) {
        if (folder.empty()) continue;
        std::string joined = folder.string();
        if (!joined.empty() && joined.back() != '/' && joined.back() != '\\') joined += PLATFORM_SEPARATOR;
        std::string found = found_as_windows_would(folders, joined + name);
        if (!found.empty()) return found;
    }
    return "";
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

std::string lowered(std::string text) {
    for (char& c : text) c = lower(c);
    return text;
}

// The regular files of each folder asked about, listed once: by the name in
// lower case, the first byte by byte of those named so in any case.
class FilesAnyCase {
public:
    // The entry of `folder` named `name` in any letter case; "" for none.
    std::string entry(const fs::path& folder, const std::string& name) {
        auto [at, fresh] = listed_.try_emplace(folder.string());
        if (fresh) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                std::string entry = it->path().filename().string();
                if (!it->is_regular_file(ec)) continue;
                std::string& best = at->second[lowered(entry)];
                if (best.empty() || entry < best) best = entry;
            }
        }
        auto found = at->second.find(lowered(name));
        return found == at->second.end() ? std::string() : found->second;
    }

private:
    std::map<std::string, std::unordered_map<std::string, std::string>> listed_;
};

void repair(Material& m, FolderLists* folders, FilesAnyCase& files, const TidyOptions& options,
            TidyReport& report) {
    if (m.texture.empty() || !resolved(folders, m.texture, options).empty()) return;
    std::string last = m.texture.substr(m.texture.find_last_of("/\\:") + 1);
    if (last.empty()) return;
    // Beside the X file the bare name resolves; in the images folder too,
    // which the importer tries second.
    std::string found;
    for (const fs::path& folder : {options.x_folder, options.images_dir}) {
        if (folder.empty() || !found.empty()) continue;
        found = files.entry(folder, last);
    }
    if (found.empty() || !importer_takes(found)) return;
    report.textures_renamed.push_back(m.texture + " as " + found);
    m.texture = found;
}

}  // namespace

std::string resolve_texture(const std::string& name, const TidyOptions& options) {
    return resolved(nullptr, name, options);
}

void repair_texture_names(Model& model, const TidyOptions& options, TidyReport& report) {
    repair_texture_names(model.materials, options, report);
}

void repair_texture_names(std::vector<Material>& materials, const TidyOptions& options,
                          TidyReport& report) {
    std::vector<Material*> all;
    for (Material& m : materials) all.push_back(&m);
    repair_texture_names(all, options, report, nullptr);
}

void repair_texture_names(const std::vector<Material*>& materials, const TidyOptions& options,
                          TidyReport& report, std::vector<std::string>* files) {
    // Many materials name textures in the same two folders: each is listed once.
    std::unique_ptr<FolderLists, void (*)(FolderLists*)> folders(platform_folder_lists_new(),
                                                                 platform_folder_lists_free);
    FilesAnyCase any_case;
    if (files) files->clear();
    for (Material* m : materials) {
        if (!options.x_folder.empty()) repair(*m, folders.get(), any_case, options, report);
        if (files) files->push_back(m->texture.empty() ? "" : resolved(folders.get(), m->texture, options));
    }
}

std::string opaque_when_all_transparent(const std::vector<Material*>& used) {
    if (used.empty()) return "";
    for (const Material* m : used)
        if (m->face[3] > 0) return "";
    for (Material* m : used) m->face[3] = 1;
    return used.size() == 1 ? "the material had alpha 0 (invisible): written opaque"
                            : "every material had alpha 0 (invisible): written opaque";
}

void opaque_when_all_transparent(Model& model, TidyReport& report) {
    std::vector<bool> used(model.materials.size(), false);
    for (const Face& f : model.faces)
        if (f.material < used.size()) used[f.material] = true;
    std::vector<Material*> of_faces;
    for (size_t i = 0; i < model.materials.size(); i++)
        if (used[i]) of_faces.push_back(&model.materials[i]);
    std::string warning = opaque_when_all_transparent(of_faces);
    if (!warning.empty()) report.warnings.push_back(warning);
}

std::string colors_all_zero_warning(size_t cleared, size_t sets) {
    if (cleared == 0) return "";
    return cleared == sets ? "the vertex colours were (0, 0, 0, 0) on every vertex (invisible): written as none"
                           : std::to_string(cleared) + " meshes' vertex colours were (0, 0, 0, 0) on every vertex "
                                                       "(invisible): written white";
}

void no_colors_when_all_zero(Model& model, TidyReport& report) {
    size_t cleared = 0;
    for (const ColorSet& set : model.color_sets) {
        const bool all_zero = colors_all_zero(set.count, [&](size_t i) {
            const Vertex& v = model.vertices[set.first + i];
            return std::array<float, 4>{v.r, v.g, v.b, v.a};
        });
        if (!all_zero) continue;
        for (size_t i = set.first; i < set.first + set.count; i++) {
            Vertex& v = model.vertices[i];
            v.r = v.g = v.b = v.a = 1;
        }
        cleared++;
    }
    if (cleared == model.color_sets.size() && cleared > 0) model.any_color = false;
    std::string warning = colors_all_zero_warning(cleared, model.color_sets.size());
    if (!warning.empty()) report.warnings.push_back(warning);
}

void clamp_material_values(Model& model, TidyReport& report) {
    std::vector<std::string> names;
    for (Material& m : model.materials) {
        bool changed = false;
        auto into_range = [&](float& v) {
            float c = std::min(1.0f, std::max(0.0f, v));
            if (c != v) changed = true;
            v = c;
        };
        for (float& v : m.face) into_range(v);
        for (float& v : m.specular) into_range(v);
        for (float& v : m.emissive) into_range(v);
        if (changed) names.push_back(m.name.empty() ? "(unnamed)" : m.name);
    }
    if (names.empty()) return;
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    report.warnings.push_back("colours or alpha outside [0, 1] taken into it: " + list);
}

}  // namespace tidy
