// The geometry edit: its calls in order with their values, the flags that
// steer the two maps, the faces that cannot become polygons, and the surfaces
// the polygons land on.
#include <gtest/gtest.h>

#include "builder/builder.h"
#include "tests/builder_fixtures.h"

namespace {

// The defaults let a test that cares only about positions leave out coordinates and colours.
XVertex vertex(float x, float y, float z, float u = 0, float v = 0, float r = 0, float g = 0,
               float b = 0, float a = 0) {
    return XVertex{x, y, z, u, v, r, g, b, a};
}

// Compares the entire trace, so a missing, extra or reordered call fails. The expected order is
// all points, all UV values, all colours, then the face with its tag, and done at the end.
TEST(BuildGeometry, OneEditInOrderWithEveryValue) {
    BuildRig rig;
    rig.start();
    rig.list_materials({{"surf000", nullptr, 1, 1, 1, 1, 0}});
    rig.vertices({vertex(1, 2, 3, 0.5f, 0.25f, 1, 0, 0, 1), vertex(-1, 0.5f, 0, 0, 1, 0, 1, 0, 0.5f),
                  vertex(0, 0, -2, 1, 0, 0, 0, 1, 0)});
    // The corners run backwards so that a builder that sorted them, or ignored the indices and
    // counted up, would be noticed.
    rig.faces({face({2, 1, 0}, 0)});
    // With the flip on, each v becomes 1 - v: 0.25 gives 0.75, 1 gives 0 and 0 gives 1.
    rig.ctx.flags = FLAG_TEXCOORDS | FLAG_FLIP_V | FLAG_VERTEX_COLORS | FLAG_USE_VCOL;
    ASSERT_EQ(build_geometry(rig.command, &rig.ctx), 0);
    std::vector<std::string> expected = {
        "edit_begin(0, 0, 1)",
        "MeshEdit.add_point(edit#1, 1, 2, 3)",
        "MeshEdit.add_point(edit#1, -1, 0.5, 0)",
        "MeshEdit.add_point(edit#1, 0, 0, -2)",
        "MeshEdit.pnt_vmap(edit#1, point#0, 'TXUV', \"Texture\", 2, 0.5, 0.75)",
        "MeshEdit.pnt_vmap(edit#1, point#1, 'TXUV', \"Texture\", 2, 0, 0)",
        "MeshEdit.pnt_vmap(edit#1, point#2, 'TXUV', \"Texture\", 2, 1, 1)",
        "MeshEdit.pnt_vmap(edit#1, point#0, 'RGBA', \"VertexColor\", 4, 1, 0, 0, 1)",
        "MeshEdit.pnt_vmap(edit#1, point#1, 'RGBA', \"VertexColor\", 4, 0, 1, 0, 0.5)",
        "MeshEdit.pnt_vmap(edit#1, point#2, 'RGBA', \"VertexColor\", 4, 0, 0, 1, 0)",
        "MeshEdit.add_face(edit#1, \"surf000\", 3, point#2, point#1, point#0)",
        "MeshEdit.pol_tag(edit#1, polygon#0, 'COLR', null)",
        "MeshEdit.done(edit#1, 0, 0)",
    };
    EXPECT_EQ(rig.host.trace, expected);
    // The flipped values stay in the vertex array.
    EXPECT_EQ(rig.ctx.vertices[0].v, 0.75f);
    EXPECT_EQ(rig.ctx.vertices[2].v, 1.0f);

    // The trace shows what the builder asked for; the layer shows what the host kept of it after
    // done.
    const standin::Layer& layer = rig.object().layer();
    ASSERT_EQ(layer.points.size(), 3u);
    EXPECT_EQ(layer.points[1].y, 0.5);
    ASSERT_EQ(layer.polygons.size(), 1u);
    EXPECT_EQ(layer.polygons[0].points, (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_EQ(layer.polygons[0].surface, "surf000");
    ASSERT_EQ(layer.vmaps.size(), 2u);
    // The UV map comes first because its values were given before the colours. It holds two
    // numbers a point, in point order, with v already flipped.
    EXPECT_EQ(layer.vmaps[0].values, (std::vector<float>{0.5f, 0.75f, 0, 0, 1, 1}));
}

TEST(BuildGeometry, FlagsDecideTheMapsAndTheFlip) {
    struct Case {
        const char* what;
        uint32_t flags;
        size_t uv_values, color_values;
        float v_after;
    } cases[] = {
        {"nothing", 0, 0, 0, 0.25f},
        {"flip without coordinates", FLAG_FLIP_V, 0, 0, 0.25f},
        {"coordinates unflipped", FLAG_TEXCOORDS, 2, 0, 0.25f},
        {"coordinates flipped", FLAG_TEXCOORDS | FLAG_FLIP_V, 2, 0, 0.75f},
        {"colours read, not wanted", FLAG_VERTEX_COLORS, 0, 0, 0.25f},
        {"colours wanted, none read", FLAG_USE_VCOL, 0, 0, 0.25f},
        {"colours read and wanted", FLAG_VERTEX_COLORS | FLAG_USE_VCOL, 0, 2, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own rig, since the flip changes the vertex array in place and the
        // trace would otherwise add up over the cases.
        BuildRig rig;
        rig.start();
        // Both vertices carry the same v, so a flip that stopped after the first one would show in
        // the second check of v_after.
        rig.vertices({vertex(0, 0, 0, 0.5f, 0.25f), vertex(1, 0, 0, 0.5f, 0.25f)});
        rig.ctx.flags = c.flags;
        ASSERT_EQ(build_geometry(rig.command, &rig.ctx), 0);
        // The map's type stands after the point in a trace line, and calls() matches only
        // beginnings, so the two points are counted by separate prefixes and added.
        EXPECT_EQ(calls(rig.host, "MeshEdit.pnt_vmap(edit#1, point#0, 'TXUV'").size() +
                      calls(rig.host, "MeshEdit.pnt_vmap(edit#1, point#1, 'TXUV'").size(),
                  c.uv_values);
        EXPECT_EQ(calls(rig.host, "MeshEdit.pnt_vmap(edit#1, point#0, 'RGBA'").size() +
                      calls(rig.host, "MeshEdit.pnt_vmap(edit#1, point#1, 'RGBA'").size(),
                  c.color_values);
        EXPECT_EQ(rig.ctx.vertices[0].v, c.v_after);
        EXPECT_EQ(rig.ctx.vertices[1].v, c.v_after);
    }
}

TEST(BuildGeometry, EmptyMeshesStillMakeAndEndTheEdit) {
    {
        SCOPED_TRACE("zero vertices");
        BuildRig rig;
        rig.start();
        // Every map is asked for, yet with no vertices there is no value to give, and the trace
        // must hold just the begin and the done.
        rig.ctx.flags = FLAG_TEXCOORDS | FLAG_VERTEX_COLORS | FLAG_USE_VCOL;
        ASSERT_EQ(build_geometry(rig.command, &rig.ctx), 0);
        EXPECT_EQ(rig.host.trace,
                  (std::vector<std::string>{"edit_begin(0, 0, 1)", "MeshEdit.done(edit#1, 0, 0)"}));
    }
    {
        SCOPED_TRACE("zero faces");
        BuildRig rig;
        rig.start();
        // No faces are given here: the points must still be added and the edit ended normally.
        rig.vertices({vertex(0, 0, 0), vertex(1, 1, 1)});
        ASSERT_EQ(build_geometry(rig.command, &rig.ctx), 0);
        EXPECT_EQ(calls(rig.host, "MeshEdit.add_point").size(), 2u);
        EXPECT_TRUE(calls(rig.host, "MeshEdit.add_face").empty());
        EXPECT_EQ(rig.host.trace.back(), "MeshEdit.done(edit#1, 0, 0)");
    }
}

// Faces that name no vertex, or hold more corners than a face record has,
// are left out; every other face still is added, a face of no corners too.
TEST(BuildGeometry, FacesThatCannotBePolygonsAreSkipped) {
    BuildRig rig;
    rig.start();
    rig.list_materials({{"m", nullptr, 0, 0, 0, 1, 0}});
    // Four vertices make 0 to 3 the valid indices, so the 4 used below is the lowest one out of
    // range.
    rig.vertices({vertex(0, 0, 0), vertex(1, 0, 0), vertex(1, 1, 0), vertex(0, 1, 0)});
    rig.faces({
        face({0, 1, 2}),               // added
        face({0, 1, 4}),               // index == vertex count
        face_of_count(5),              // five corners
        face({0, 0xFFFFFFFFu, 2}),     // index read as -1
        face({0, 1, 2, 3}),            // added
        face_of_count(0),              // added, with no corners
        face({3, 2, 1}),               // added
    });
    // Skipped faces are no error: the result is still 0 and the faces after them are built.
    ASSERT_EQ(build_geometry(rig.command, &rig.ctx), 0);
    EXPECT_EQ(calls(rig.host, "MeshEdit.add_face"),
              (std::vector<std::string>{
                  "MeshEdit.add_face(edit#1, \"m\", 3, point#0, point#1, point#2)",
                  "MeshEdit.add_face(edit#1, \"m\", 4, point#0, point#1, point#2, point#3)",
                  "MeshEdit.add_face(edit#1, \"m\", 0)",
                  "MeshEdit.add_face(edit#1, \"m\", 3, point#3, point#2, point#1)",
              }));
    // The empty face is tagged like any other; the host made no polygon of it.
    EXPECT_EQ(calls(rig.host, "MeshEdit.pol_tag"),
              (std::vector<std::string>{"MeshEdit.pol_tag(edit#1, polygon#0, 'COLR', null)",
                                        "MeshEdit.pol_tag(edit#1, polygon#1, 'COLR', null)",
                                        "MeshEdit.pol_tag(edit#1, null, 'COLR', null)",
                                        "MeshEdit.pol_tag(edit#1, polygon#2, 'COLR', null)"}));
    // Four faces were handed to the host but the one without corners got no polygon, which is why
    // the last tag above names polygon#2 and not polygon#3.
    EXPECT_EQ(rig.object().layer().polygons.size(), 3u);
}

// Top-level materials, when there are some, give the names and the mesh's own list is not
// consulted. An index past the end gives a null name: with Red and Blue, the indices 1, 0, 2 yield
// "Blue", "Red" and null.
TEST(BuildGeometry, MaterialIndexPicksTheSurfaceName) {
    struct Case {
        const char* what;
        bool top, list;
        std::vector<uint32_t> indices;
        // Written as the trace prints them: a name carries its own quotes and null has none, so
        // the text can be put straight into the expected line.
        std::vector<std::string> surfaces;  // "null" for the default surface
    } cases[] = {
        {"top-level materials, no list", true, false, {0, 0}, {"\"Red\"", "\"Red\""}},
        {"top-level materials win over the list", true, true, {1, 0, 2}, {"\"Blue\"", "\"Red\"", "null"}},
        {"list materials", false, true, {1, 0, 2}, {"\"surf001\"", "\"surf000\"", "null"}},
        {"no materials at all", false, false, {0, 3}, {"null", "null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildRig rig;
        rig.start();
        // This leaves material_count alone, so the first case also shows that top-level names are
        // found without a material list.
        if (c.top) rig.top_materials({{"Red", nullptr, 1, 0, 0, 1, 0}, {"Blue", nullptr, 0, 0, 1, 1, 0}});
        if (c.list) rig.list_materials({{"surf000", nullptr, 0, 0, 0, 1, 0}, {"surf001", nullptr, 0, 0, 0, 1, 0}});
        rig.vertices({vertex(0, 0, 0), vertex(1, 0, 0), vertex(1, 1, 0)});
        std::vector<XFace> faces;
        // The corners are the same for every face, leaving the material index as the one thing
        // that can change the surface.
        for (uint32_t index : c.indices) faces.push_back(face({0, 1, 2}, index));
        rig.faces(faces);
        ASSERT_EQ(build_geometry(rig.command, &rig.ctx), 0);
        std::vector<std::string> expected;
        for (const std::string& s : c.surfaces)
            expected.push_back("MeshEdit.add_face(edit#1, " + s + ", 3, point#0, point#1, point#2)");
        EXPECT_EQ(calls(rig.host, "MeshEdit.add_face"), expected);
        // A null name lies on the host's surface "Default".
        for (size_t j = 0; j < c.surfaces.size(); j++) {
            // Every face here has three valid corners, so none is dropped and polygon j comes from
            // face j.
            const standin::Polygon& p = rig.object().layer().polygons.at(j);
            EXPECT_EQ(p.default_surface, c.surfaces[j] == "null");
            // Cuts off the quotes for the comparison: "Blue" with its quotes is 6 characters, and
            // substr(1, 4) leaves the bare name.
            EXPECT_EQ(p.surface, c.surfaces[j] == "null" ? std::string("Default") : c.surfaces[j].substr(1, c.surfaces[j].size() - 2));
        }
    }
}

// The edit has to be obtained before the vertices are changed. A refused edit returns 2, and v
// keeps its 0.25 although the flags ask for the flip.
TEST(BuildGeometry, NoEditGivesTwoAndTouchesNothing) {
    standin::Script script;
    // Set before the rig is built, because the constructor takes the script over into its host.
    script.refuse_first_edit = true;
    BuildRig rig(script);
    rig.start();
    rig.vertices({vertex(0, 0, 0, 0, 0.25f)});
    rig.ctx.flags = FLAG_TEXCOORDS | FLAG_FLIP_V;
    EXPECT_EQ(build_geometry(rig.command, &rig.ctx), 2);
    // Only the refused request is recorded; done must not be called on an edit that was never
    // given.
    EXPECT_EQ(rig.host.trace, std::vector<std::string>{"edit_begin(0, 0, 1)"});
    EXPECT_EQ(rig.ctx.vertices[0].v, 0.25f);
}

}  // namespace
