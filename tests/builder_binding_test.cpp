// The map binding after the geometry edit, on objects built by the other
// builders, and the whole command when the host gives fewer edits.
#include <gtest/gtest.h>

#include "builder/builder.h"
#include "tests/builder_fixtures.h"
#include "tests/test_support.h"

namespace {

using standin::Script;

// Runs the two builders that must come before bind_vertex_maps, on three materials of which only
// the middle one names no texture, with one face for each. An ASSERT in here leaves only this
// helper, so a calling test still goes on after the failure.
void build_three_surfaces(BuildRig& rig, uint32_t flags) {
    rig.list_materials({{"surf000", "a.bmp", 1, 1, 1, 1, 0},
                        {"surf001", nullptr, 1, 1, 1, 1, 0},
                        {"surf002", "b.bmp", 1, 1, 1, 1, 0}});
    rig.vertices({XVertex{0, 0, 0, 0.5f, 0.5f, 1, 1, 1, 1}, XVertex{1, 0, 0, 0, 0, 1, 1, 1, 1},
                  XVertex{0, 1, 0, 1, 1, 1, 1, 1, 1}});
    rig.faces({face({0, 1, 2}, 0), face({0, 1, 2}, 1), face({0, 1, 2}, 2)});
    rig.ctx.flags = flags;
    ASSERT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);
    ASSERT_EQ(build_geometry(rig.command, &rig.ctx), 0);
    // Only the record is emptied. The handle numbers go on counting, which is why the lookup's
    // edit shows up as edit#2 in the traces below.
    rig.host.trace.clear();
}

// Pins the whole order of calls: first the lookup in an edit of its own, then the textures surface
// by surface, then the colours in a second pass over the surfaces.
TEST(BindVertexMaps, TexturedSurfacesGetTheUvMapAndEverySurfaceTheColours) {
    Script script;
    script.no_images_dir = true;
    BuildRig rig(script);
    rig.start();
    build_three_surfaces(rig, FLAG_TEXCOORDS | FLAG_VERTEX_COLORS | FLAG_USE_VCOL);
    // A copy, not a reference: a reference would show the layer as it is after the binding, and
    // the size checks at the end would compare it with itself.
    const standin::Layer before = rig.object().layer();
    bind_vertex_maps(rig.command, &rig.ctx);
    // Surface 1 is asked for its texture and has none, so no layer call follows it, and the second
    // texture and layer, numbered 1, belong to surface 2.
    std::vector<std::string> expected = {
        "edit_begin(0, 0, 1)",
        "MeshEdit.point_vset(edit#2, null, 'TXUV', \"Texture\")",
        "MeshEdit.done(edit#2, 4, 0)",
        "Surface.get_texture(surface#0, \"BaseColor\")",
        "Texture.first_layer(texture#0)",
        "Texture.set_param(layer#0, 10, vmap#0)",
        "Surface.get_texture(surface#1, \"BaseColor\")",
        "Surface.get_texture(surface#2, \"BaseColor\")",
        "Texture.first_layer(texture#1)",
        "Texture.set_param(layer#1, 10, vmap#0)",
        "Surface.set_color_vmap(surface#0, \"VertexColor\", 'RGBA')",
        "Surface.set_color_vmap(surface#1, \"VertexColor\", 'RGBA')",
        "Surface.set_color_vmap(surface#2, \"VertexColor\", 'RGBA')",
    };
    EXPECT_EQ(rig.host.trace, expected);
    // The handle found in the lookup stays in the context after that edit is done, since the
    // layers are bound from it later.
    EXPECT_EQ(rig.ctx.uv_vmap, standin::make_handle(standin::HandleKind::VertexMap, 0));

    const standin::Object& object = rig.object();
    EXPECT_EQ(object.find_surface("surf000")->textures.at(0).layers.at(0).uv_map, "Texture");
    EXPECT_EQ(object.find_surface("surf002")->textures.at(0).layers.at(0).uv_map, "Texture");
    // The binding makes no texture where there was none, yet the same surface still gets the
    // colour map.
    EXPECT_TRUE(object.find_surface("surf001")->textures.empty());
    EXPECT_EQ(object.find_surface("surf001")->color_vmap, "VertexColor");
    EXPECT_EQ(object.find_surface("surf001")->color_vmap_type, ID_RGBA);
    // The lookup edit is aborted and adds nothing.
    EXPECT_EQ(object.layer().points.size(), before.points.size());
    EXPECT_EQ(object.layer().polygons.size(), before.polygons.size());
    EXPECT_EQ(object.layer().vmaps.size(), before.vmaps.size());
}

// Texture calls follow from what the lookup found, one for each of the three surfaces or none.
// Colour calls need both FLAG_VERTEX_COLORS and FLAG_USE_VCOL; either bit alone gives 0.
TEST(BindVertexMaps, WhatIsBoundDependsOnTheMapAndTheColourBits) {
    struct Case {
        const char* what;
        uint32_t flags;
        bool uv_map_found;
        size_t textures_asked, color_maps_set;
        bool host_finds_no_map = false;
    } cases[] = {
        {"UV map written, host finds none", FLAG_TEXCOORDS | FLAG_VERTEX_COLORS | FLAG_USE_VCOL, false, 0, 3,
         true},
        {"no texture coordinates, colours wanted", FLAG_VERTEX_COLORS | FLAG_USE_VCOL, false, 0, 3},
        {"UV map, colours read but not wanted", FLAG_TEXCOORDS | FLAG_VERTEX_COLORS, true, 3, 0},
        {"UV map, colours wanted but none read", FLAG_TEXCOORDS | FLAG_USE_VCOL, true, 3, 0},
        {"nothing", 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        // With the map written but not found, the first case shows that the binding goes by the
        // lookup's result and not by FLAG_TEXCOORDS.
        script.no_uv_map_found = c.host_finds_no_map;
        BuildRig rig(script);
        rig.start();
        build_three_surfaces(rig, c.flags);
        bind_vertex_maps(rig.command, &rig.ctx);
        ASSERT_EQ(calls(rig.host, "MeshEdit.point_vset").size(), 1u) << "the lookup is always made";
        EXPECT_EQ(rig.ctx.uv_vmap != nullptr, c.uv_map_found);
        EXPECT_EQ(calls(rig.host, "Surface.get_texture").size(), c.textures_asked);
        EXPECT_EQ(calls(rig.host, "Surface.set_color_vmap").size(), c.color_maps_set);
    }
}

// With no surfaces both passes have nothing to visit, so the trace holds the three calls of the
// lookup alone. The handle is still set, as the single vertex has its UV.
TEST(BindVertexMaps, NoMaterialsStillMakesTheLookup) {
    BuildRig rig;
    rig.start();
    rig.vertices({XVertex{0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0}});
    rig.ctx.flags = FLAG_TEXCOORDS | FLAG_VERTEX_COLORS | FLAG_USE_VCOL;
    ASSERT_EQ(build_surfaces(rig.command, &rig.ctx, rig.object_name.c_str()), 0);
    ASSERT_EQ(build_geometry(rig.command, &rig.ctx), 0);
    rig.host.trace.clear();
    bind_vertex_maps(rig.command, &rig.ctx);
    EXPECT_EQ(rig.host.trace, (std::vector<std::string>{"edit_begin(0, 0, 1)",
                                                        "MeshEdit.point_vset(edit#2, null, 'TXUV', \"Texture\")",
                                                        "MeshEdit.done(edit#2, 4, 0)"}));
    EXPECT_NE(rig.ctx.uv_vmap, nullptr);
}

// Every layer is handed the location of the context's one handle.
const void* g_seen_value[8];
int g_seen = 0;
int32_t (*g_forward)(void*, int32_t, void*) = nullptr;
// A plain function pointer carries no state, so the record and the real function sit in globals.
// Each call is passed on, so the host still does the binding; values past the eighth are not
// recorded.
int32_t recording_set_param(void* layer, int32_t tag, void* value) {
    if (tag == 10 && g_seen < 8) g_seen_value[g_seen++] = value;
    return g_forward(layer, tag, value);
}

TEST(BindVertexMaps, EveryLayerGetsTheLocationOfTheOneHandle) {
    BuildRig rig;
    rig.start();
    build_three_surfaces(rig, FLAG_TEXCOORDS);
    // A copy of the service table, so that only this context sees the replaced entry. It has to
    // stay alive while the context points to it.
    TextureService recording = *rig.ctx.texture_funcs;
    // Saved before the entry is replaced; the other way round the recorder would forward to itself
    // without end.
    g_forward = recording.set_param;
    recording.set_param = recording_set_param;
    g_seen = 0;
    rig.ctx.texture_funcs = &recording;
    bind_vertex_maps(rig.command, &rig.ctx);
    // Two, because only surf000 and surf002 have a texture layer.
    ASSERT_EQ(g_seen, 2);
    // The address of the context's field is compared, not the handle stored in it.
    EXPECT_EQ(g_seen_value[0], (const void*)&rig.ctx.uv_vmap);
    EXPECT_EQ(g_seen_value[1], (const void*)&rig.ctx.uv_vmap);
}

// When the host gives no edit for the lookup the binding is skipped, and the
// object keeps what the geometry edit made; without the first edit the
// command ends with 2 and the object keeps its surfaces.
TEST(BindVertexMaps, CommandEndsWhenTheHostGivesFewerEdits) {
    testing_support::TempFile file(one_triangle_x("", true));
    // Only a missing first edit changes the status and costs the polygon; a missing second one
    // leaves both as in a full run.
    struct Case {
        const char* what;
        bool refuse_first, refuse_second;
        int32_t status;
        size_t polygons;
        bool looked_up;
    } cases[] = {
        {"both edits", false, false, 0, 1, true},
        {"no lookup edit", false, true, 0, 1, false},
        {"no geometry edit", true, false, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin::Host host;
        host.script.refuse_first_edit = c.refuse_first;
        host.script.refuse_second_edit = c.refuse_second;
        EXPECT_EQ(testing_support::run_import(host, file.path()), c.status);
        ASSERT_EQ(host.objects_made_by_last_run, 1);
        const standin::Object& object = *host.current_object();
        EXPECT_EQ(object.layer().polygons.size(), c.polygons);
        // The surface is there even when the geometry edit is refused, so it does not depend on
        // that edit.
        EXPECT_EQ(object.surfaces.size(), 1u);
        EXPECT_EQ(calls(host, "MeshEdit.point_vset").empty(), !c.looked_up);
        // A refused request is counted too: with only the second edit refused there are still two
        // calls, while a refused first edit ends the command after one.
        EXPECT_EQ(calls(host, "edit_begin").size(), c.refuse_first ? 1u : 2u);
    }
}

}  // namespace
