// The stand-in host's side of the builders: its texture answer, images decoded
// for real, the images directory, mesh edits, and the summary of an import.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "host/services/standin_host.h"
#include "tests/builder_fixtures.h"
#include "tests/test_support.h"

namespace {

using standin::Script;
using Answer = standin::Script::TextureAnswer;

// Looks the command up by name and runs it with the given arguments. The tests read 0 as success
// and anything else as refusal. The list is taken by value, so a braced list can be passed and
// data() is writable.
int32_t execute(ModelerCommand* c, const char* name, std::vector<CommandArg> args) {
    return c->execute(c->data, c->lookup(c->data, name), (int32_t)args.size(), args.data(), 1, nullptr);
}
// Holds only the pointer, so the string must live until the command has run; literals and the
// rig's object_name do.
CommandArg text(const char* t) {
    CommandArg a{};
    a.type = ARG_TEXT;
    a.text = t;
    return a;
}
CommandArg integer(int32_t v) {
    CommandArg a{};
    a.type = ARG_INTEGER;
    a.integer = v;
    return a;
}

// Shows that the answer for a channel's texture depends on the script's setting and, under
// WhenChannelSet, on the value given to Surf_SetInt before.
TEST(StandinSurfaces, TextureAnswerIsExplicit) {
    // Under WhenChannelSet a value of 0 counts like no call at all, and 2 brings the texture.
    // Always gives one without any call, and Never withholds it even after a 2.
    struct Case {
        Answer answer;
        int set_int;  // -1 for no Surf_SetInt
        bool texture;
    } cases[] = {
        {Answer::WhenChannelSet, -1, false}, {Answer::WhenChannelSet, 0, false},
        {Answer::WhenChannelSet, 2, true},   {Answer::Always, -1, true},
        {Answer::Never, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string((int)c.answer) + " " + std::to_string(c.set_int));
        Script script;
        script.texture_answer = c.answer;
        BuildRig rig(script);
        rig.start();
        void* surface = rig.ctx.surface_funcs->create(rig.object_name.c_str(), "s");
        ASSERT_NE(surface, nullptr);
        // Surf_SetInt names no surface, so the one it should write to has to be made current
        // first.
        EXPECT_EQ(execute(rig.command, "Surf_SetSurf", {text("s"), text(rig.object_name.c_str())}), 0);
        if (c.set_int >= 0) {
            EXPECT_EQ(execute(rig.command, "Surf_SetInt", {text("BaseColor"), integer(c.set_int)}), 0);
        }
        void* texture = rig.ctx.surface_funcs->get_texture(surface, "BaseColor");
        EXPECT_EQ(texture != nullptr, c.texture);
        // Another channel is not switched on by this one.
        if (c.answer == Answer::WhenChannelSet) {
            EXPECT_EQ(rig.ctx.surface_funcs->get_texture(surface, "Luminosity"), nullptr);
        }
        if (texture) {
            // Asking again returns the same handle, not a second texture.
            EXPECT_EQ(rig.ctx.surface_funcs->get_texture(surface, "BaseColor"), texture);
        }
    }
}

// Covers the rules the builders lean on: creating a name twice returns the first surface, an
// unknown object gives null, and value commands depend on a current surface.
TEST(StandinSurfaces, OneSurfacePerObjectAndNameAndCommandsNeedOne) {
    BuildRig rig;
    rig.start();
    void* first = rig.ctx.surface_funcs->create(rig.object_name.c_str(), "s");
    EXPECT_EQ(rig.ctx.surface_funcs->create(rig.object_name.c_str(), "s"), first);
    EXPECT_EQ(rig.object().surfaces.size(), 1u);
    EXPECT_EQ(rig.ctx.surface_funcs->create("no such object", "s"), nullptr);
    // Without a current surface the value commands fail and go nowhere.
    EXPECT_NE(execute(rig.command, "Surf_SetSurf", {text("other"), text(rig.object_name.c_str())}), 0);
    // The failed Surf_SetSurf just above left no surface current, so this must fail too, although
    // "s" exists; the empty ints show that nothing reached it.
    EXPECT_NE(execute(rig.command, "Surf_SetInt", {text("BaseColor"), integer(2)}), 0);
    EXPECT_TRUE(rig.object().surfaces[0].ints.empty());
    // Wrong argument types are refused.
    EXPECT_EQ(execute(rig.command, "Surf_SetSurf", {text("s"), text(rig.object_name.c_str())}), 0);
    // This time a surface is current, so the refusal can only come from the argument's type: an
    // integer where Surf_SetFloat takes a float.
    EXPECT_NE(execute(rig.command, "Surf_SetFloat", {text("Glossiness"), integer(2)}), 0);
    EXPECT_TRUE(rig.object().surfaces[0].floats.empty());
}

// Loads real bytes, so width and height come from the decoded file. A BMP cut at 30 bytes and a
// text named .png must both be refused.
TEST(StandinImages, LoadDecodesTheFileAndKeepsItsSize) {
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        int32_t width, height;
    } cases[] = {
        {"a.bmp", bmp_bytes(5, 3), true, 5, 3},
        {"b.tga", tga_bytes(2, 7), true, 2, 7},
        {"header cut short.bmp", bmp_bytes(8, 8).substr(0, 30), false, 0, 0},
        {"text.png", "not a picture at all", false, 0, 0},
    };
    BuildRig rig;
    rig.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write(c.name, c.bytes);
        void* image = rig.ctx.image_list->load(path.c_str());
        EXPECT_EQ(image != nullptr, c.loads);
        if (!image) continue;
        // A newly loaded image is appended to the object's list, so the last entry is the one just
        // asked for.
        const standin::Image& kept = rig.object().images.back();
        EXPECT_EQ(kept.path, path);
        EXPECT_EQ(kept.width, c.width);
        EXPECT_EQ(kept.height, c.height);
        // The second load of the same path must find the kept image and return its handle.
        EXPECT_EQ(rig.ctx.image_list->load(path.c_str()), image) << "the same file is the same image";
    }
    // Two of the four files load, each asked for twice, and the two refused ones leave no entry.
    EXPECT_EQ(rig.object().images.size(), 2u) << "each file kept once";
    EXPECT_EQ(rig.ctx.image_list->load((dir.path() / "missing.bmp").u8string().c_str()), nullptr);

    // With no_image set, even a.bmp, which loaded above, is refused.
    Script refusing;
    refusing.no_image = true;
    BuildRig no_images(refusing);
    no_images.start();
    EXPECT_EQ(no_images.ctx.image_list->load((dir.path() / "a.bmp").u8string().c_str()), nullptr);
}

// The script can name a directory, leave it empty to get the host's default, or refuse with
// no_images_dir. An empty text alone therefore doesn't mean that there is none.
TEST(StandinImages, ImagesDirectoryAnswer) {
    struct Case {
        const char* what;
        std::string images_dir;
        bool none;
        std::string expected;
    } cases[] = {
        {"given", "/some/where/Images", false, "/some/where/Images"},
        {"the host's own", "", false, standin::default_images_dir()},
        {"none", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.images_dir = c.images_dir;
        script.no_images_dir = c.none;
        BuildRig rig(script);
        rig.start();
        const char* answer = rig.ctx.dir_info("Images");
        // Null is the answer for no directory, so it is tested before a std::string is built from
        // it.
        if (c.none) {
            EXPECT_EQ(answer, nullptr);
        } else {
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(std::string(answer), c.expected);
        }
        // A key other than "Images" gives null in each of the three cases.
        EXPECT_EQ(rig.ctx.dir_info("Content"), nullptr);
    }
    EXPECT_EQ(std::filesystem::u8path(standin::default_images_dir()).filename().u8string(), "Images");
}

// Runs one edit that is kept and one that is aborted on the same layer. The second argument of
// done decides: 0 keeps the edit, 4 takes back its points, polygon, map value and new map.
TEST(StandinMeshEdit, EditsWriteTheLayerAndAnAbortedOneLeavesNoTrace) {
    BuildRig rig;
    rig.start();
    MeshEdit* edit = rig.command->edit_begin(0, 0, 1);
    ASSERT_NE(edit, nullptr);
    // The first edit is still open, so a second one must be refused until done is called.
    EXPECT_EQ(rig.command->edit_begin(0, 0, 1), nullptr) << "one edit at a time";
    double p0[3] = {1, 2, 3}, p1[3] = {4, 5, 6};
    void* a = edit->add_point(edit->state, p0);
    void* b = edit->add_point(edit->state, p1);
    // uv has three elements, so the call below that passes dimension 3 has that many values to
    // read; the map itself takes two.
    float uv[3] = {0.25f, 0.5f, 0}, uv2[2] = {1, 1};
    EXPECT_NE(edit->pnt_vmap(edit->state, a, ID_TXUV, "Texture", 2, uv), 0);
    EXPECT_NE(edit->pnt_vmap(edit->state, a, ID_TXUV, "Texture", 2, uv2), 0);  // replaces
    // The map was made with two components by the first write, so three are refused with 0 and
    // point b stays without a value.
    EXPECT_EQ(edit->pnt_vmap(edit->state, b, ID_TXUV, "Texture", 3, uv), 0) << "dimension differs";
    void* corners[2] = {a, b};
    void* polygon = edit->add_face(edit->state, nullptr, 2, corners);
    ASSERT_NE(polygon, nullptr);
    EXPECT_NE(edit->pol_tag(edit->state, polygon, ID_COLR, nullptr), 0);
    // The texture map is the first of the layer, hence index 0 in the expected handle. A name no
    // value was written to gives null, and asking doesn't create the map.
    EXPECT_EQ(edit->point_vset(edit->state, nullptr, ID_TXUV, "Texture"),
              standin::make_handle(standin::HandleKind::VertexMap, 0));
    EXPECT_EQ(edit->point_vset(edit->state, nullptr, ID_TXUV, "Other"), nullptr);
    edit->done(edit->state, 0, 0);

    // A reference to the host's own layer, so the checks after the aborted edit read the current
    // state through it.
    const standin::Layer& layer = rig.object().layer();
    ASSERT_EQ(layer.polygons.size(), 1u);
    // The face was added with a null surface name, which becomes "Default" and sets
    // default_surface.
    EXPECT_EQ(layer.polygons[0].surface, "Default");
    EXPECT_TRUE(layer.polygons[0].default_surface);
    ASSERT_EQ(layer.polygon_tags.size(), 1u);
    EXPECT_EQ(layer.polygon_tags[0].polygon, 0u);
    EXPECT_EQ(layer.polygon_tags[0].type, ID_COLR);
    // A null tag text is kept as an empty one.
    EXPECT_EQ(layer.polygon_tags[0].text, "");
    ASSERT_EQ(layer.vmaps.size(), 1u);
    // One value for point 0 alone: the second write replaced (0.25, 0.5) by (1, 1) and the refused
    // one for b left nothing.
    EXPECT_EQ(layer.vmaps[0].point_of_value, std::vector<uint32_t>{0});
    EXPECT_EQ(layer.vmaps[0].values, (std::vector<float>{1, 1}));

    MeshEdit* aborted = rig.command->edit_begin(0, 0, 1);
    ASSERT_NE(aborted, nullptr);
    void* c = aborted->add_point(aborted->state, p0);
    aborted->pnt_vmap(aborted->state, c, ID_TXUV, "Texture", 2, uv);
    // Makes a second map within the edit. The abort has to remove the map itself, not just its
    // value, which the count of one map below checks.
    aborted->pnt_vmap(aborted->state, c, ID_RGBA, "Colour", 2, uv);
    // Points a and b come from the earlier edit; their handles are used again in this one,
    // together with the new point c.
    void* tri[3] = {a, b, c};
    aborted->add_face(aborted->state, "s", 3, tri);
    aborted->done(aborted->state, 4, 0);
    // Two points, one polygon and one map with one value, just as after the first edit.
    EXPECT_EQ(layer.points.size(), 2u);
    EXPECT_EQ(layer.polygons.size(), 1u);
    ASSERT_EQ(layer.vmaps.size(), 1u);
    EXPECT_EQ(layer.vmaps[0].point_of_value.size(), 1u);
    // After done the edit's operations do nothing.
    EXPECT_EQ(aborted->add_point(aborted->state, p0), nullptr);
}

// A map holds one value a point, the last given, in the order the points
// first got one: whatever order the values come in, over one edit or two,
// with other maps written between.
TEST(StandinMeshEdit, MapValuesKeepOneValueAPoint) {
    // One write, carried out during the edit it names. Within an edit the writes go in the order
    // of the list.
    struct Value {
        int edit;  // 0 or 1
        uint32_t point;
        char map;  // 'u' for the UV map, 'c' for the colour map
        float value;
    };
    // Expected points stand in the order of their first value. In the fifth case points 2 and 3
    // get 1 and 2, then the second edit gives point 0 an 8 and point 3 a 9: the points are 2, 3, 0
    // and the values 1, 9, 8.
    struct Case {
        const char* what;
        std::vector<Value> values;
        std::vector<uint32_t> uv_points;
        std::vector<float> uv_values;  // first component of each
    } cases[] = {
        {"rising, each once", {{0, 0, 'u', 1}, {0, 1, 'u', 2}, {0, 3, 'u', 3}}, {0, 1, 3}, {1, 2, 3}},
        {"a point again replaces its value",
         {{0, 0, 'u', 1}, {0, 2, 'u', 2}, {0, 0, 'u', 5}, {0, 2, 'u', 6}, {0, 1, 'u', 7}},
         {0, 2, 1},
         {5, 6, 7}},
        {"falling, each once", {{0, 3, 'u', 1}, {0, 1, 'u', 2}, {0, 0, 'u', 3}}, {3, 1, 0}, {1, 2, 3}},
        {"a later edit replaces an earlier one's value",
         {{0, 0, 'u', 1}, {0, 1, 'u', 2}, {1, 1, 'u', 8}, {1, 4, 'u', 9}},
         {0, 1, 4},
         {1, 8, 9}},
        {"a later edit's first value below the earlier ones'",
         {{0, 2, 'u', 1}, {0, 3, 'u', 2}, {1, 0, 'u', 8}, {1, 3, 'u', 9}},
         {2, 3, 0},
         {1, 9, 8}},
        {"the colour map between",
         {{0, 0, 'u', 1}, {0, 0, 'c', 4}, {0, 1, 'c', 5}, {0, 1, 'u', 2}, {0, 0, 'u', 3}},
         {0, 1},
         {3, 2}},
        {"points added after the first repeat",
         {{0, 1, 'u', 1}, {0, 1, 'u', 2}, {1, 5, 'u', 3}, {1, 6, 'u', 4}, {1, 5, 'u', 6}},
         {1, 5, 6},
         {2, 6, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuildRig rig;
        rig.start();
        // Handles gathered over both edits, so a point number in the table is the index here and
        // in the layer.
        std::vector<void*> points;
        for (int e = 0; e < 2; e++) {
            MeshEdit* edit = rig.command->edit_begin(0, 0, 1);
            ASSERT_NE(edit, nullptr);
            // Four points an edit: the second edit's are 4 to 7.
            double p[3] = {0, 0, 0};
            for (int k = 0; k < 4; k++) points.push_back(edit->add_point(edit->state, p));
            for (const Value& v : c.values) {
                if (v.edit != e) continue;
                // Only the first component carries the table's number; the others are constants
                // and are not compared.
                float uv[2] = {v.value, 0}, rgba[4] = {v.value, 0, 0, 1};
                int32_t kept = v.map == 'u'
                                   ? edit->pnt_vmap(edit->state, points[v.point], ID_TXUV, "Texture", 2, uv)
                                   : edit->pnt_vmap(edit->state, points[v.point], ID_RGBA, "Colour", 4, rgba);
                // A write that replaces a value returns 1 just like one that adds it.
                EXPECT_EQ(kept, 1);
            }
            edit->done(edit->state, 0, 0);
        }
        // Looked up by type and name, so the colour map written between doesn't get into the
        // comparison.
        const standin::VertexMap* uv = standin::find_vmap(rig.object().layer(), ID_TXUV, "Texture");
        ASSERT_NE(uv, nullptr);
        EXPECT_EQ(uv->point_of_value, c.uv_points);
        std::vector<float> firsts;
        // A UV map holds two floats a point; every second one, from index 0, is the table's value.
        for (size_t k = 0; k < uv->values.size(); k += 2) firsts.push_back(uv->values[k]);
        EXPECT_EQ(firsts, c.uv_values);
    }
}

// Polygons given the same tag one after another share one entry; a gap, a
// change of type or text, or a new edit starts the next, and an aborted
// edit takes its entries back.
TEST(StandinMeshEdit, TagsOnPolygonsInARowShareAnEntry) {
    const uint32_t ID_SURF = HOST_ID('S', 'U', 'R', 'F');
    BuildRig rig;
    rig.start();
    const standin::Layer& layer = rig.object().layer();
    // Grows over the edits, six from the first and one from the second, so an index here is also
    // the polygon's index in the layer.
    std::vector<void*> polygons;
    // Opens an edit, adds three points and tri_count triangles that share them, and lets the
    // callback tag before done closes it. The callback gets the open edit because tags can only be
    // given within one.
    auto edit_with = [&](int tri_count, auto tag) {
        MeshEdit* edit = rig.command->edit_begin(0, 0, 1);
        EXPECT_NE(edit, nullptr);
        if (!edit) return;
        double p[3] = {0, 0, 0};
        void* corners[3];
        for (void*& c : corners) c = edit->add_point(edit->state, p);
        for (int i = 0; i < tri_count; i++) polygons.push_back(edit->add_face(edit->state, "s", 3, corners));
        tag(edit);
        edit->done(edit->state, 0, 0);
    };
    // Polygons 0, 1 and 2 share an entry of count 3. Only the entry made last can grow: 4 would
    // follow 3 with the same text, but 5 was tagged in between, so 3, 5 and 4 each get their own.
    // The last call differs from the first tag of 5 in type.
    edit_with(6, [&](MeshEdit* e) {
        for (int i : {0, 1, 2}) e->pol_tag(e->state, polygons[i], ID_COLR, nullptr);
        e->pol_tag(e->state, polygons[3], ID_COLR, "red");  // another text
        e->pol_tag(e->state, polygons[5], ID_COLR, "red");  // a gap
        e->pol_tag(e->state, polygons[4], ID_COLR, "red");  // going back
        e->pol_tag(e->state, polygons[5], ID_SURF, "red");  // another type
    });
    // Polygon 6 follows 5 with the same type and text, so only the new edit keeps it from joining
    // that entry.
    edit_with(1, [&](MeshEdit* e) { e->pol_tag(e->state, polygons[6], ID_SURF, "red"); });
    // A tag entry as plain values: the first polygon, the type, the text and how many polygons in
    // a row it covers.
    struct Entry {
        uint32_t polygon, type;
        std::string text;
        uint32_t count;
        bool operator==(const Entry& o) const {
            return polygon == o.polygon && type == o.type && text == o.text && count == o.count;
        }
    };
    // Copies the layer's entries at the moment of the call, so it can be used again after the
    // aborted edit.
    auto entries = [&] {
        std::vector<Entry> out;
        for (const standin::PolygonTag& t : layer.polygon_tags)
            out.push_back({t.polygon, t.type, t.text, t.count});
        return out;
    };
    const std::vector<Entry> want = {{0, ID_COLR, "", 3},   {3, ID_COLR, "red", 1},
                                     {5, ID_COLR, "red", 1}, {4, ID_COLR, "red", 1},
                                     {5, ID_SURF, "red", 1}, {6, ID_SURF, "red", 1}};
    EXPECT_TRUE(entries() == want);

    MeshEdit* aborted = rig.command->edit_begin(0, 0, 1);
    ASSERT_NE(aborted, nullptr);
    // Would add an entry for polygon 0; after the abort the list must equal the one before.
    aborted->pol_tag(aborted->state, polygons[0], ID_COLR, nullptr);
    aborted->done(aborted->state, 4, 0);
    EXPECT_TRUE(entries() == want);
}

// record_trace only governs the log of calls: the point must arrive in the layer although the
// trace stays empty.
TEST(StandinMeshEdit, TraceOnlyWhenAsked) {
    Script script;
    script.record_trace = false;
    BuildRig rig(script);
    rig.start();
    MeshEdit* edit = rig.command->edit_begin(0, 0, 1);
    ASSERT_NE(edit, nullptr);
    double p[3] = {0, 0, 0};
    edit->add_point(edit->state, p);
    edit->done(edit->state, 0, 0);
    EXPECT_TRUE(rig.host.trace.empty());
    EXPECT_EQ(rig.object().layer().points.size(), 1u);
}

// A fixture with a textured material, a material beyond the list, and faces
// the builder leaves out; the summary tells all of it.
const char* const summary_x =
    "xof 0302txt 0032\n"
    "Mesh quad {\n"
    " 4;\n"
    " 0.0;0.0;0.0;,\n"
    " 1.0;0.0;0.0;,\n"
    " 1.0;1.0;0.0;,\n"
    " 0.0;1.0;0.0;;\n"
    " 5;\n"
    " 4;0,1,2,3;,\n"
    " 3;0,1,9;,\n"
    " 5;0,1,2,3,0;,\n"
    " 3;0,2,3;,\n"
    " 3;1,2,3;;\n"
    " MeshMaterialList {\n"
    "  2;\n"
    "  5;\n"
    "  0,\n"
    "  0,\n"
    "  0,\n"
    "  1,\n"
    "  7;;\n"
    "  Material {\n"
    "   1.0;0.5;0.25;0.25;;\n"
    "   64.0;\n"
    "   0.0;0.0;0.0;;\n"
    "   0.0;0.0;0.0;;\n"
    "   TextureFilename {\n"
    "    \"wood.bmp\";\n"
    "   }\n"
    "  }\n"
    "  Material {\n"
    "   0.0;0.0;1.0;1.0;;\n"
    "   0.0;\n"
    "   0.0;0.0;0.0;;\n"
    "   0.0;0.0;0.0;;\n"
    "   TextureFilename {\n"
    "    \"gone.bmp\";\n"
    "   }\n"
    "  }\n"
    " }\n"
    " MeshTextureCoords {\n"
    "  4;\n"
    "  0.0;0.0;,\n"
    "  1.0;0.0;,\n"
    "  1.0;1.0;,\n"
    "  0.0;1.0;;\n"
    " }\n"
    "}\n";

// Imports summary_x and looks for each expected line. Of its five faces the second names corner 9
// of 4 vertices and the third has five corners, so three arrive: one on material 0, one on
// material 1, and one on Default, because its material 7 is beyond the list.
TEST(StandinSummary, TellsWhatArrivedAndWhichFacesWereLeftOut) {
    testing_support::TempDir dir;
    std::string x = dir.write("quad.x", summary_x);
    // Only wood.bmp is written beside the X file. gone.bmp, which the second material names, stays
    // missing and brings the line that says where it was looked for.
    std::string image = dir.write("wood.bmp", bmp_bytes(4, 2));
    standin::Host host;
    // Leaves the folder of the X file as the place to search, and makes the summary say "none
    // given" for the images directory.
    host.script.no_images_dir = true;
    ASSERT_EQ(testing_support::run_import(host, x), 0);
    std::string text = standin::summary(host);
    // Each line is searched for by itself, so their order in the summary is not checked. The
    // file's alpha of 0.25 is told as transparency 0.75 and its power of 64 as glossiness 0.5.
    for (const std::string& line : {
             std::string("object Unnamed1: 4 points, 3 polygons, 2 surfaces\n"),
             std::string("  polygons on surf000: 1\n"),
             std::string("  polygons on surf001: 1\n"),
             std::string("  polygons on Default (no material of the file): 1\n"),
             std::string("  surface surf000: colour 1 0.5 0.25, transparency 0.75, glossiness 0.5, "
                         "smoothing angle 89.53 degrees"),
             std::string("    BaseColor texture: image " + image + " (4x2), UV map Texture\n"),
             std::string("    BaseColor texture: image not loaded: gone.bmp not found beside the X "
                         "file (" + dir.path().u8string() +
                         ") or in the images directory (none given), UV map Texture\n"),
             std::string("  UV map Texture: 4 values of 2\n"),
             std::string("  faces not added: 2 of 5\n"),
             std::string("    1 with more than four corners (skipped by the module)\n"),
             std::string("    1 with a corner index not below the vertex count (skipped by the module)\n"),
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

// The faces line: from the face count alone when nothing is missing, from a
// whole read of the file when something is.
TEST(StandinSummary, FacesLineForWhatArrived) {
    // Three vertices and two triangles over them in opposite winding, so no face has a reason to
    // be left out.
    const std::string sound =
        "xof 0302txt 0032\n"
        "Mesh tri {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n"
        " 2;\n 3;0,1,2;,\n 3;2,1,0;;\n}\n";
    // Each case checks one wording of the faces line. The file without corners declares one face
    // and then closes the Mesh, so that face counts as one with none.
    struct Case {
        const char* name;
        std::string x;
        bool refuse_edit;  // the command then ends with 2, the object made
        std::string line;
    } cases[] = {
        {"every face arrives", sound, false, "  faces: 2 in the file, all added\n"},
        {"no mesh edit", sound, true, "  faces: 2 in the file, none added: the host gave no mesh edit\n"},
        {"a face line with no corners", "xof 0302txt 0032\nMesh e {\n 1;\n 0.0;0.0;0.0;;\n 1;\n}\n",
         false, "  faces not added: 1 of 1\n    1 with no corners (refused by the host)\n"},
        {"faces left out", summary_x, false, "  faces not added: 2 of 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        standin::Host host;
        host.script.no_images_dir = true;
        // Refuses the first mesh edit, so the object is made but gets no geometry; the summary
        // must then blame the host and not the file.
        host.script.refuse_first_edit = c.refuse_edit;
        // A refused edit has to end the command with 2; the other cases end with 0 even where
        // faces are left out.
        ASSERT_EQ(testing_support::run_import(host, dir.write("f.x", c.x)), c.refuse_edit ? 2 : 0);
        std::string text = standin::summary(host);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

#ifndef _WIN32
// Runs the host program itself to show that --images-dir reaches the texture lookup.
TEST(StandinSummary, CommandLineImagesDirectory) {
    testing_support::TempDir dir, images;
    std::string x = dir.write("quad.x", summary_x);
    // The image lies in another folder than the X file, so it can only be found through the
    // option.
    std::string image = images.write("wood.bmp", bmp_bytes(3, 3));
    // The single quotes keep a path with spaces together as one argument of the shell.
    testing_support::ProgramRun run = testing_support::run_tamrelin_host(
        "--images-dir '" + images.path().u8string() + "' '" + x + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    // The full path shows which folder the image came from, and 3x3 that the file was decoded. The
    // missing gone.bmp of the fixture doesn't change the status of 0.
    EXPECT_NE(run.output.find("image " + image + " (3x3)"), std::string::npos) << run.output;
}
#endif

}  // namespace
