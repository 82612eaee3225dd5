// One surface per material of the table in force, set up by Modeler commands,
// with an image texture layer where the base colour has a texture.
#include <string.h>

#include "builder/builder.h"
#include "model/material_table.h"
#include "model/records.h"

namespace {

struct SurfaceCommands {
    int32_t set_surf;
    int32_t set_int;
    int32_t set_color;
    int32_t set_float;
};

void text_arg(CommandArg* arg, const char* text) {
    memset(arg, 0, sizeof *arg);
    arg->type = ARG_TEXT;
    arg->text = text;
}

void integer_arg(CommandArg* arg, int32_t value) {
    memset(arg, 0, sizeof *arg);
    arg->type = ARG_INTEGER;
    arg->integer = value;
}

void float_arg(CommandArg* arg, double value) {
    memset(arg, 0, sizeof *arg);
    arg->type = ARG_FLOAT;
    arg->number = value;
}

void run(ModelerCommand* command, int32_t code, int32_t argc, const CommandArg* argv) {
    // The host's verdict changes nothing: the next command follows regardless.
    (void)command->execute(command->data, code, argc, argv, 1, NULL);
}

void set_float(ModelerCommand* command, int32_t code, const char* name, double value) {
    CommandArg args[2];
    text_arg(&args[0], name);
    float_arg(&args[1], value);
    run(command, code, 2, args);
}

void build_one(ModelerCommand* command, const SurfaceCommands* codes, ImportContext* ctx,
               FolderLists* folders,
               const char* object_name, const XMaterial* m, int32_t i) {
    void* surface = ctx->surface_funcs->create(object_name, m->name);
    ctx->surface_ids[i] = surface;

    CommandArg args[4];
    text_arg(&args[0], m->name);
    text_arg(&args[1], object_name);
    run(command, codes->set_surf, 2, args);

    if (m->texture_file) {
        text_arg(&args[0], "BaseColor");
        integer_arg(&args[1], 2);
        run(command, codes->set_int, 2, args);
    }

    text_arg(&args[0], "BaseColor");
    float_arg(&args[1], (double)m->face_color[0]);
    float_arg(&args[2], (double)m->face_color[1]);
    float_arg(&args[3], (double)m->face_color[2]);
    run(command, codes->set_color, 4, args);

    // Both in 32-bit floating point, as the values are stored, then widened.
    float transparency = 1.0f - m->face_color[3];
    float glossiness = m->power * GLOSSINESS_PER_POWER;
    set_float(command, codes->set_float, "Transparency", (double)transparency);
    set_float(command, codes->set_float, "Glossiness", (double)glossiness);
    set_float(command, codes->set_float, "SmoothingAngle", SMOOTHING_ANGLE_RADIANS);

    // Whether a layer is made depends on the host's channel, not on the file.
    void* texture = ctx->surface_funcs->get_texture(surface, "BaseColor");
    if (!texture) return;
    void* layer = ctx->texture_funcs->add_layer(texture, 0);
    int32_t projection = TEXTURE_PROJECTION_UV;
    ctx->texture_funcs->set_param(layer, TEXTURE_PARAM_PROJECTION, &projection);
    void* image =
        resolve_texture_image(ctx->image_list, ctx->dir_info, folders, ctx->directory, m->texture_file);
    if (image) ctx->texture_funcs->set_param(layer, TEXTURE_PARAM_IMAGE, &image);
}

}  // namespace

BuildResult build_surfaces(ModelerCommand* command, ImportContext* ctx, const char* object_name) {
    ctx->surface_ids = (void**)alloc_records(ctx->material_count > 0 ? ctx->material_count : 0,
                                             sizeof(void*));
    if (!ctx->surface_ids) return BUILD_NO_MEMORY;

    SurfaceCommands codes;
    codes.set_surf = command->lookup(command->data, "Surf_SetSurf");
    codes.set_int = command->lookup(command->data, "Surf_SetInt");
    codes.set_color = command->lookup(command->data, "Surf_SetColor");
    codes.set_float = command->lookup(command->data, "Surf_SetFloat");
    if (ctx->material_count <= 0) return BUILD_OK;

    // The texture files are looked for in the same few folders: each is listed once.
    FolderLists* folders = platform_folder_lists_new();
    for (int32_t i = 0; i < ctx->material_count; i++) {
        // A count above the top-level materials names slots that hold no
        // material: they get no surface and stay none.
        const XMaterial* m = material_entry(ctx, i);
        if (m) build_one(command, &codes, ctx, folders, object_name, m, i);
    }
    platform_folder_lists_free(folders);
    return BUILD_OK;
}
