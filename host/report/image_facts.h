// Why a surface's texture has no image, for the summaries: the module only
// asks the host to load a file it found, so what it looked for comes from the
// file's materials and the folders the module tries.
#ifndef TAMRELIN_HOST_IMAGE_FACTS_H
#define TAMRELIN_HOST_IMAGE_FACTS_H

#include <map>
#include <string>

#include "host/services/object_model.h"

namespace standin {

class FaceCountAhead;
class Host;

struct ImageFacts {
    std::string looked_for;  // the texture name the file gives, or the file the host tried
    std::string why;         // "not found ...", or "found but could not be decoded: ..."
};

// By surface name, for each surface whose texture has a layer without an
// image and whose material names a texture. The materials' texture names
// come from `ahead`'s reading where it has them; otherwise the file is read
// again, only when there is such a layer.
std::map<std::string, ImageFacts> missing_images(const Host& host, const Object& object,
                                                 const FaceCountAhead* ahead = nullptr);

}  // namespace standin

#endif
