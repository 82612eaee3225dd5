#include <cstdio>
#include <map>

#include "host/standin_host.h"

namespace standin {

std::string summary(const Host& host) {
    std::string out;
    char line[256];
    const Object* object = host.objects.empty() ? nullptr : &host.objects.back();
    if (!object || host.objects_made_by_last_run == 0) return "no object was made\n";
    const Layer& layer = object->layer();
    snprintf(line, sizeof line, "object %s: %zu points, %zu polygons, %zu surfaces\n",
             object->name.c_str(), layer.points.size(), layer.polygons.size(),
             object->surfaces.size());
    out += line;
    std::map<std::string, size_t> by_surface;
    for (const Polygon& p : layer.polygons) by_surface[p.surface]++;
    for (const auto& entry : by_surface) {
        snprintf(line, sizeof line, "  polygons on %s: %zu\n", entry.first.c_str(), entry.second);
        out += line;
    }
    return out;
}

}  // namespace standin
