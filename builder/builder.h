// Turns a filled ImportContext into host surfaces, texture layers, geometry and
// vertex maps on the current object.
#ifndef TAMRELIN_BUILDER_H
#define TAMRELIN_BUILDER_H

#include <stdint.h>

#include "model/import_context.h"
#include "platform/platform.h"

// What a builder gives back to the command.
enum BuildResult : int32_t {
    BUILD_OK = 0,
    BUILD_NO_MEMORY = -2,
    BUILD_NO_MESH_EDIT = 2,
};

#define CANDIDATE_BUFFER_SIZE 288

// Every surface's smoothing angle: 89.53 degrees, in radians.
#define SMOOTHING_ANGLE_RADIANS 1.5625932793105233
// Glossiness is the material's power over 128.
#define GLOSSINESS_PER_POWER 0.0078125f

BuildResult build_surfaces(ModelerCommand* command, ImportContext* ctx, const char* object_name);
// Tried in directory (the requester's, ending in its separator), then in the
// host's images directory; the folders listed to find it are kept in
// `folders` (none when NULL).
void* resolve_texture_image(ImageListService* image_list, DirInfoFunc dir_info,
                            FolderLists* folders, const char* directory, const char* texture_file);
BuildResult build_geometry(ModelerCommand* command, ImportContext* ctx);
void bind_vertex_maps(ModelerCommand* command, ImportContext* ctx);

#endif
