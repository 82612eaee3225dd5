// Surfaces, textures, images and the images directory.
#include "host/host_state.h"

namespace standin {

namespace {
SurfaceService g_surfaces = {};
TextureService g_textures = {};
ImageListService g_images = {};

const char* dir_info(const char* kind) {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("DirInfo(" + quote(kind) + ")");
    return nullptr;
}
}  // namespace

SurfaceService* surface_service() { return &g_surfaces; }
TextureService* texture_service() { return &g_textures; }
ImageListService* image_list_service() { return &g_images; }
DirInfoFunc dir_info_function() { return dir_info; }

}  // namespace standin
