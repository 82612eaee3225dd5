// Turns a filled ImportContext into host surfaces, texture layers, geometry and
// vertex maps on the current object.
#ifndef TAMRELIN_BUILDER_H
#define TAMRELIN_BUILDER_H

#include <stdint.h>

#include "model/import_context.h"

#define CANDIDATE_BUFFER_SIZE 288
#define SMOOTHING_ANGLE 1.5625932793105233

int32_t build_surfaces(ModelerCommand* command, ImportContext* ctx, const char* object_name);
void* resolve_texture_image(ImageListService* image_list, DirInfoFunc dir_info,
                            const char* texture_file);
int32_t build_geometry(ModelerCommand* command, ImportContext* ctx);
void bind_vertex_maps(ModelerCommand* command, ImportContext* ctx);

#endif
