// Every host answer that can be none or a refusal, alone and in the
// combinations that matter, on whole imports: the command must end with its
// status for that answer, make no more than the answer allows, and leave no
// block, no open file and no crash behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/reliability_support.h"
#include "tests/test_support.h"

namespace {

using reliability::Outcome;

// Where a fault acts: before the file is read, the import ends there whatever
// the file holds; after the read, only a file that imports reaches it; nowhere,
// the import goes on as without it.
enum Stage { BEFORE_READ, AFTER_READ, NOWHERE };
// What the object holds, against the import without faults.
enum Geometry { NO_POINTS, SURFACES_ONLY, ALL_POINTS };

// One row of the table. The fields are filled by position, so their order here is the order in
// each row. The last three are compared only when the fault is reached, and geometry only when an
// object is expected as well. NO_POINTS therefore checks nothing in a row whose object is false.
struct FaultCase {
    const char* name;
    void (*arrange)(standin::Script&);
    Stage stage;
    int32_t status;     // when the fault is reached
    bool object;        // an object is made when the fault is reached
    Geometry geometry;  // of that object, against the import without faults
};

// Adds to what is already missing, so a row can call it several times to take away several
// services.
void missing(standin::Script& s, const char* service) { s.missing_services.insert(service); }

// A row's index is its identity: the parent sends the index as text and the child looks up the
// same row. The lambdas capture nothing, which is what lets them convert to the plain function
// pointer in arrange.
const FaultCase fault_cases[] = {
    {"no Texture Functions", [](standin::Script& s) { missing(s, "Texture Functions 3"); },
     BEFORE_READ, 2, false, NO_POINTS},
    {"no Surface Functions", [](standin::Script& s) { missing(s, "Surface Functions 2"); },
     BEFORE_READ, 2, false, NO_POINTS},
    {"no Image List", [](standin::Script& s) { missing(s, "LW Image List 3"); }, BEFORE_READ, 2,
     false, NO_POINTS},
    {"no Directory Info", [](standin::Script& s) { missing(s, "Directory Info"); }, BEFORE_READ, 2,
     false, NO_POINTS},
    {"no State Query", [](standin::Script& s) { missing(s, "LWM: State Query 3"); }, BEFORE_READ, 2,
     false, NO_POINTS},
    {"no Info Messages", [](standin::Script& s) { missing(s, "Info Messages 2"); }, BEFORE_READ, 2,
     false, NO_POINTS},
    {"no File Request", [](standin::Script& s) { missing(s, "File Request"); }, BEFORE_READ, 2, false,
     NO_POINTS},
    {"all services missing",
     [](standin::Script& s) {
         // The list mixes services whose absence alone gives 2 with LWPanelServices, which alone
         // gives 0, and Product Info, which alone changes nothing. The row expects 2, so a missing
         // required service has to decide the status ahead of the panel.
         for (const char* name : {"Texture Functions 3", "Surface Functions 2", "LW Image List 3",
                                  "Directory Info", "LWM: State Query 3", "Info Messages 2",
                                  "File Request", "Product Info", "LWPanelServices"})
             missing(s, name);
     },
     BEFORE_READ, 2, false, NO_POINTS},
    {"requester cancelled", [](standin::Script& s) { s.cancel_requester = true; }, BEFORE_READ, 0,
     false, NO_POINTS},
    {"no Product Info", [](standin::Script& s) { missing(s, "Product Info"); }, NOWHERE, 0, true,
     ALL_POINTS},
    {"no Product Info, requester cancelled",
     [](standin::Script& s) {
         // Without Product Info alone the import goes on, so the cancelled requester must still be
         // what ends this one, with 0 and no object.
         missing(s, "Product Info");
         s.cancel_requester = true;
     },
     BEFORE_READ, 0, false, NO_POINTS},
    {"no panel service", [](standin::Script& s) { missing(s, "LWPanelServices"); }, BEFORE_READ, 0,
     false, NO_POINTS},
    {"no panel", [](standin::Script& s) { s.refuse_panel = true; }, BEFORE_READ, 0, false, NO_POINTS},
    {"no first control", [](standin::Script& s) { s.refuse_control_at = 0; }, BEFORE_READ, 0, false,
     NO_POINTS},
    {"no last control", [](standin::Script& s) { s.refuse_control_at = 5; }, BEFORE_READ, 0, false,
     NO_POINTS},
    {"panel cancelled", [](standin::Script& s) { s.cancel_panel = true; }, BEFORE_READ, 0, false,
     NO_POINTS},
    {"panel cancelled, no Product Info",
     [](standin::Script& s) {
         s.cancel_panel = true;
         missing(s, "Product Info");
     },
     BEFORE_READ, 0, false, NO_POINTS},
    {"both map names emptied, switches off",
     [](standin::Script& s) {
         s.uv_map = std::string();
         s.vcol_map = std::string();
         s.flip_v = 0;
         s.use_vcol = 0;
     },
     NOWHERE, 0, true, ALL_POINTS},
    {"NEW refused", [](standin::Script& s) { s.refuse_new = true; }, AFTER_READ, 0, false, NO_POINTS},
    {"NEW refused, no mesh edits",
     [](standin::Script& s) {
         // A refused first edit alone gives 2 and leaves an object. Here NEW is refused before it,
         // so the expected result is that of NEW alone: 0 and no object.
         s.refuse_new = true;
         s.refuse_first_edit = true;
         s.refuse_second_edit = true;
     },
     AFTER_READ, 0, false, NO_POINTS},
    {"no first mesh edit", [](standin::Script& s) { s.refuse_first_edit = true; }, AFTER_READ, 2,
     true, SURFACES_ONLY},
    {"no second mesh edit", [](standin::Script& s) { s.refuse_second_edit = true; }, AFTER_READ, 0,
     true, ALL_POINTS},
    {"no surface", [](standin::Script& s) { s.no_surface = true; }, AFTER_READ, 0, true, ALL_POINTS},
    {"no texture on any channel",
     [](standin::Script& s) { s.texture_answer = standin::Script::TextureAnswer::Never; }, AFTER_READ,
     0, true, ALL_POINTS},
    {"a texture on every channel, textured or not",
     [](standin::Script& s) { s.texture_answer = standin::Script::TextureAnswer::Always; },
     AFTER_READ, 0, true, ALL_POINTS},
    {"no layer", [](standin::Script& s) { s.no_layer = true; }, AFTER_READ, 0, true, ALL_POINTS},
    {"no layer, a texture on every channel",
     [](standin::Script& s) {
         // The textures are granted but there is no layer to go with them; the geometry must still
         // come out whole.
         s.no_layer = true;
         s.texture_answer = standin::Script::TextureAnswer::Always;
     },
     AFTER_READ, 0, true, ALL_POINTS},
    {"no image", [](standin::Script& s) { s.no_image = true; }, AFTER_READ, 0, true, ALL_POINTS},
    {"no images directory", [](standin::Script& s) { s.no_images_dir = true; }, AFTER_READ, 0, true,
     ALL_POINTS},
    {"no image, no images directory",
     [](standin::Script& s) {
         s.no_image = true;
         s.no_images_dir = true;
     },
     AFTER_READ, 0, true, ALL_POINTS},
    {"no UV map found", [](standin::Script& s) { s.no_uv_map_found = true; }, AFTER_READ, 0, true,
     ALL_POINTS},
    {"no UV map found, colours off",
     [](standin::Script& s) {
         s.no_uv_map_found = true;
         s.use_vcol = 0;
     },
     AFTER_READ, 0, true, ALL_POINTS},
    {"no surface, a texture on every channel",
     [](standin::Script& s) {
         s.no_surface = true;
         s.texture_answer = standin::Script::TextureAnswer::Always;
     },
     AFTER_READ, 0, true, ALL_POINTS},
    {"no surface, no second mesh edit",
     [](standin::Script& s) {
         s.no_surface = true;
         s.refuse_second_edit = true;
     },
     AFTER_READ, 0, true, ALL_POINTS},
    {"every answer after NEW none",
     [](standin::Script& s) {
         // The first mesh edit is deliberately left granted. Refusing it would turn the
         // expectation into status 2 with surfaces only, as in the next row.
         s.no_surface = true;
         s.texture_answer = standin::Script::TextureAnswer::Never;
         s.no_layer = true;
         s.no_image = true;
         s.no_images_dir = true;
         s.no_uv_map_found = true;
         s.refuse_second_edit = true;
     },
     AFTER_READ, 0, true, ALL_POINTS},
    {"no mesh edit at all",
     [](standin::Script& s) {
         // Same expectation as refusing the first edit alone: the second refusal must not change
         // the status or what stays.
         s.refuse_first_edit = true;
         s.refuse_second_edit = true;
     },
     AFTER_READ, 2, true, SURFACES_ONLY},
};

// Also serves as the index that means "no fault", being the first one past the table.
const size_t case_count = sizeof fault_cases / sizeof fault_cases[0];

// In the child: the file, the images folder, the case (none past the table).
void import_in_child(const std::vector<std::string>& args, Outcome* out) {
    if (args.size() != 3) {
        snprintf(out->failure, sizeof out->failure, "bad arguments");
        return;
    }
    // May be null when there is no counting build. The ordinary module then runs and out->alloc is
    // left as it came.
    const reliability::CountedModule* counted = reliability::counted_module();
    standin::Script script;
    script.file = args[0];
    script.record_trace = false;
    script.images_dir = args[1];
    const size_t index = std::stoul(args[2]);
    // An index equal to case_count arranges nothing, which gives the import without faults that
    // the others are measured against.
    if (index < case_count) fault_cases[index].arrange(script);
    standin::Host host(script);
    // Taken after the host is built, so descriptors it already holds are not charged to the
    // command. With 5 open before and 6 after, open_files is 1.
    int32_t descriptors = reliability::open_descriptor_count();
    // Reset directly before the command and read directly after it, so that the figures cover this
    // command alone.
    if (counted) counted->reset(0);
    out->status = host.run_command(counted ? *counted->module : testing_support::module_under_test());
    if (counted) counted->stats(&out->alloc);
    out->open_files = reliability::open_descriptor_count() - descriptors;
    // Comes last, so that examining the host cannot disturb the allocation and descriptor figures
    // already taken.
    reliability::count_object(host, out);
}

// Registers the child's entry during static initialisation. The name must stay the same as the one
// import_with sends.
const bool registered = reliability::register_run("host-fault", import_in_child);

// The three strings must keep the order import_in_child reads them in: file, images folder, index.
// Passing case_count asks for the import without faults.
Outcome import_with(const std::string& file, size_t case_index, const std::string& images_dir) {
    return reliability::run_isolated(
        {"host-fault", {file, images_dir, std::to_string(case_index)}});
}

// Runs the file once without faults, then once per row, each in its own child, and compares every
// run with that first one. Returns void because the ASSERT macros leave the function with a plain
// return.
void run_fault_table(const std::string& file, const std::string& figures_name,
                     const std::string& images_dir = std::string()) {
    ASSERT_TRUE(registered);
    // Only has to finish. Its status and object count may be those of a file that does not import,
    // and then they become the expectation for the faults that are not reached.
    const Outcome whole = import_with(file, case_count, images_dir);
    ASSERT_TRUE(whole.finished) << file << ": " << whole.failure;
    uint64_t cases = 0, crashes = 0, leaks = 0;
    for (size_t i = 0; i < case_count; i++) {
        const FaultCase& c = fault_cases[i];
        const std::string at = file + ", " + c.name;
        const Outcome run = import_with(file, i, images_dir);
        cases++;
        // The outcome of an unfinished run is not worth comparing, so the row is reported and
        // skipped, and the remaining rows still run.
        if (!run.finished) {
            crashes++;
            ADD_FAILURE() << at << ": " << run.failure;
            continue;
        }
        // For a file that makes no object, "no panel" is still reached and must give its own
        // status, while "no surface" is not and must match the run without faults. NOWHERE rows
        // always take the else branch, so the status in their row is not consulted.
        const bool reached = c.stage == BEFORE_READ || (c.stage == AFTER_READ && whole.objects == 1);
        if (reached) {
            EXPECT_EQ(run.status, c.status) << at;
            EXPECT_EQ(run.objects, c.object ? 1 : 0) << at;
            if (c.object && c.geometry != ALL_POINTS) {
                EXPECT_EQ(run.points, 0) << at;
            }
            if (c.object && c.geometry == SURFACES_ONLY) {
                EXPECT_EQ(run.surfaces, whole.surfaces) << at << ": the surfaces made stay";
            }
            // Surfaces are not compared here, because rows such as "no surface" share this
            // geometry.
            if (c.object && c.geometry == ALL_POINTS) {
                EXPECT_EQ(run.points, whole.points) << at;
                EXPECT_EQ(run.polygons, whole.polygons) << at;
            }
        } else {
            // The file itself ends the import before the fault can act.
            EXPECT_EQ(run.status, whole.status) << at;
            EXPECT_EQ(run.objects, whole.objects) << at;
            EXPECT_EQ(run.points, whole.points) << at;
        }
        // Counts rows, not blocks: three blocks left and one bad free in the same run add 1.
        if (run.alloc.outstanding || run.alloc.bad_frees) leaks++;
        EXPECT_EQ(run.alloc.outstanding, 0u) << at << ": blocks left";
        EXPECT_EQ(run.alloc.bad_frees, 0u) << at << ": released twice or not ours";
        EXPECT_EQ(run.open_files, 0) << at;
        EXPECT_EQ(run.host_problems, 0) << at << ": host left inconsistent";
    }
    // Reached even when expectations above failed, since EXPECT does not stop the function. A
    // crashed row is in both cases and crashes.
    reliability::add_figures("host-fault", figures_name,
                             {{"cases", cases}, {"crashes", crashes}, {"leaks", leaks}});
}

class HostFault : public ::testing::TestWithParam<std::string> {};

TEST_P(HostFault, EachAnswerEndsWithItsStatus) {
    run_fault_table(GetParam(), reliability::input_name(GetParam()));
}

// The input's name becomes part of the test name, so it must be unique among the inputs and hold
// only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Inputs, HostFault, ::testing::ValuesIn(reliability::sweep_inputs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return reliability::input_name(info.param);
                         });

// The seed with every feature, one texture beside it and one only in the
// images folder, so that the texture, layer, image, folder and map answers are
// all reached.
TEST(HostFaultFullImport, EachAnswerEndsWithItsStatus) {
    // Lives to the end of the test, because each child opens these files by path.
    testing_support::TempDir dir;
    const std::string source = TAMRELIN_TEST_SOURCE;
    const std::string image = testing_support::read_file(source + "/examples/checker.bmp");
    dir.write("checker.bmp", image);
    dir.write("Images/sky.bmp", image);
    const std::string file =
        dir.write("textured.x", testing_support::read_file(source + "/fuzz/seeds/textured.x"));
    const std::string images = (dir.path() / "Images").u8string();
    // Proves the fixture before the table is run. If the file stopped importing, whole.objects
    // would be 0 and all the AFTER_READ rows would only be compared with that failed import,
    // passing without testing their answers.
    const Outcome whole = import_with(file, case_count, images);
    ASSERT_TRUE(whole.finished) << whole.failure;
    ASSERT_EQ(whole.objects, 1);
    ASSERT_EQ(whole.surfaces, 3);
    run_fault_table(file, "full_import", images);
}

}  // namespace
