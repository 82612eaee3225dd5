#include "host/report/image_facts.h"

#include <filesystem>
#include <set>
#include <unordered_map>

#include "builder/texture_name.h"
#include "host/report/diagnose.h"
#include "host/services/standin_host.h"

namespace standin {

namespace {

bool lacks_image(const Surface& s) {
    for (const Texture& t : s.textures)
        for (const TextureLayer& l : t.layers)
            if (l.image < 0) return true;
    return false;
}

}  // namespace

std::map<std::string, ImageFacts> missing_images(const Host& host, const Object& object,
                                                 const FaceCountAhead* ahead) {
    std::map<std::string, ImageFacts> out;
    bool any = false;
    for (const Surface& s : object.surfaces) any = any || lacks_image(s);
    if (!any || host.script.file.empty()) return out;
    ReaderCheck read_again;
    const std::map<std::string, std::string>* texture_of_material = nullptr;
    if (ahead && ahead->get().texture_of_material) {
        texture_of_material = &*ahead->get().texture_of_material;
    } else {
        read_again = check_with_reader(host.script.file);
        texture_of_material = &read_again.texture_of_material;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // A tidied copy lies alone in a temporary folder: what counts is the
    // folder of the file the user named, which then stands in as "Images".
    const std::string& named_file = host.script.tidied_from.empty() ? host.script.file
                                                                    : host.script.tidied_from;
    std::string beside = fs::absolute(fs::u8path(named_file), ec).parent_path().u8string();
    std::string images = host.script.no_images_dir ? std::string()
                         : host.script.images_dir.empty() ? default_images_dir()
                                                          : host.script.images_dir;
    std::string not_found;
    if (host.script.tidied_from.empty())
        not_found = "not found beside the X file (" + beside + ") or in the images directory (" +
                    (images.empty() ? std::string("none given") : images) + ")";
    else if (images == beside)
        not_found = "not found beside the X file (" + beside + ")";
    else
        not_found = "not found in the images directory (" +
                    (images.empty() ? std::string("none given") : images) +
                    "; with --tidy and --images-dir the X file's own folder is not searched)";
    // The module asked for it: the host found no file or could not decode it.
    // For each name the surfaces give, the last unloaded image whose request
    // ends in it, found through the names' lengths rather than name by image.
    std::unordered_map<std::string, const Image*> last_request;
    std::set<size_t> lengths;
    for (const Surface& s : object.surfaces) {
        if (!lacks_image(s)) continue;
        auto named = texture_of_material->find(s.name);
        if (named == texture_of_material->end()) continue;
        last_request.emplace(named->second, nullptr);
        lengths.insert(named->second.size());
    }
    for (const Image& im : object.unloaded_images)
        for (size_t n : lengths) {
            if (n > im.requested.size()) break;
            auto at = last_request.find(im.requested.substr(im.requested.size() - n));
            if (at != last_request.end()) at->second = &im;
        }
    for (const Surface& s : object.surfaces) {
        if (!lacks_image(s)) continue;
        auto named = texture_of_material->find(s.name);
        if (named == texture_of_material->end()) continue;
        ImageFacts facts;
        facts.looked_for = named->second;
        if (const Image* im = last_request[named->second]) {
            facts.looked_for = im->path;
            facts.why = im->not_loaded;
        }
        if (facts.why.empty()) {
            // The module's rule under the code page the module ran with.
            Host::Settings settings(host.script);
            int32_t form = texture_name_form(named->second.c_str());
            if (form == TEXTURE_NAME_REFUSED)
                facts.why = "not looked for: the module takes no name with a forward slash, "
                            "one of <>|*? or no '.'";
            else if (form == TEXTURE_NAME_DRIVE)
                facts.why = "not found as written (a drive path is looked for nowhere else)";
            else
                facts.why = not_found;
        }
        out[s.name] = facts;
    }
    return out;
}

}  // namespace standin
