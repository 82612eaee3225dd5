// Texture file names resolved to images: which places are tried, in which
// order, and which names are refused before the disk is touched. Natively the
// project's own multibyte searches run; under wine the runtime's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builder/builder.h"
#include "platform/platform.h"
#include "plugin/plugin.h"
#include "tests/builder_fixtures.h"
#include "tests/test_support.h"

namespace {

using testing_support::TempDir;

struct Resolved {
    void* image = nullptr;
    bool asked_images = false;
    std::vector<std::string> loads;
};

Resolved resolve(BuildRig& rig, const char* text) {
    rig.host.trace.clear();
    Resolved r;
    r.image = resolve_texture_image(rig.ctx.image_list, rig.ctx.dir_info, nullptr, rig.ctx.directory, text);
    r.asked_images = !calls(rig.host, "DirInfo(\"Images\")").empty();
    r.loads = calls(rig.host, "ImageList.load(");
    return r;
}

std::string load_of(const std::string& path) { return "ImageList.load(" + standin::quote(path.c_str()) + ")"; }

TEST(ResolveTextureImage, PlacesTriedAndNamesRefused) {
    TempDir beside, images;
    const std::string sep = PLATFORM_SEPARATOR;
    const std::string b = beside.path().u8string() + sep;
    const std::string i = images.path().u8string() + sep;
    beside.write("wood.bmp", bmp_bytes(2, 2));
    beside.write("both.bmp", bmp_bytes(2, 2));
    images.write("both.bmp", bmp_bytes(2, 2));
    images.write("only_images.bmp", bmp_bytes(3, 1));
    // Subfolders on Windows; elsewhere one file whose name holds the backslash.
    beside.write("tex\\beside.bmp", bmp_bytes(1, 1));
    images.write("tex\\inimages.bmp", bmp_bytes(1, 1));
    beside.write("tex/wood.bmp", bmp_bytes(1, 1));
    beside.write("wood", bmp_bytes(1, 1));
    beside.write("text.bmp", "this is not an image\n");
#ifndef _WIN32
    // Such names can exist outside Windows; they are refused all the same.
    for (const char* odd : {"wo?d.bmp", "wo*d.bmp", "a<b.bmp", "a>b.bmp", "a|b.bmp"})
        beside.write(odd, bmp_bytes(1, 1));
#endif

    struct Case {
        const char* text;
        const char* loaded;  // the path load was given, "" for no load
        bool asked_images;
        bool image;
    } cases[] = {
        {"wood.bmp", "B:wood.bmp", false, true},
        {"both.bmp", "B:both.bmp", false, true},
        {"only_images.bmp", "I:only_images.bmp", true, true},
        {"tex\\beside.bmp", "B:tex\\beside.bmp", false, true},
        {"tex\\inimages.bmp", "I:tex\\inimages.bmp", true, true},
        {"tex/wood.bmp", "", false, false},
        {"wood", "", false, false},
        {"C:\\maps\\wood.bmp", "", false, false},
        {"wo?d.bmp", "", false, false},
        {"wo*d.bmp", "", false, false},
        {"a<b.bmp", "", false, false},
        {"a>b.bmp", "", false, false},
        {"a|b.bmp", "", false, false},
        {"missing.bmp", "", true, false},
        {"text.bmp", "B:text.bmp", false, false},  // exists, but the host cannot decode it
    };
    standin::Script script;
    script.images_dir = images.path().u8string();
    BuildRig rig(script);
    rig.start();
    rig.in_directory(b);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Resolved r = resolve(rig, c.text);
        std::string loaded = c.loaded;
        if (loaded.rfind("B:", 0) == 0) loaded = b + loaded.substr(2);
        if (loaded.rfind("I:", 0) == 0) loaded = i + loaded.substr(2);
        EXPECT_EQ(r.loads, loaded.empty() ? std::vector<std::string>{} : std::vector<std::string>{load_of(loaded)});
        EXPECT_EQ(r.asked_images, c.asked_images);
        EXPECT_EQ(r.image != nullptr, c.image);
    }
    Resolved none = resolve(rig, nullptr);
    EXPECT_EQ(none.image, nullptr);
    EXPECT_TRUE(rig.host.trace.empty());
}

TEST(ResolveTextureImage, DrivePathIsTheWholePath) {
    TempDir beside;
    beside.write("wood.bmp", bmp_bytes(2, 2));
    BuildRig rig;
    rig.start();
    rig.in_directory(beside.path().u8string() + PLATFORM_SEPARATOR);
    // Missing: neither the X file's folder nor the images folder is tried.
    Resolved missing = resolve(rig, "C:wood.bmp");
    EXPECT_EQ(missing.image, nullptr);
    EXPECT_FALSE(missing.asked_images);
    EXPECT_TRUE(missing.loads.empty());
#ifdef _WIN32
    // Present: loaded by the text itself.
    std::string path = beside.path().u8string() + "\\wood.bmp";
    ASSERT_EQ(path[1], ':');
    Resolved present = resolve(rig, path.c_str());
    EXPECT_NE(present.image, nullptr);
    EXPECT_EQ(present.loads, std::vector<std::string>{load_of(path)});
    EXPECT_FALSE(present.asked_images);
#endif
}

TEST(ResolveTextureImage, NoImagesDirectoryGivesNone) {
    standin::Script script;
    script.no_images_dir = true;
    BuildRig rig(script);
    rig.start();
    rig.in_directory("");
    Resolved r = resolve(rig, "nowhere.bmp");
    EXPECT_EQ(r.image, nullptr);
    EXPECT_TRUE(r.asked_images);
    EXPECT_TRUE(r.loads.empty());
}

// Joined paths that do not fit the candidate buffer count as not found, even
// when the file is there; nothing is written past the buffer (the sanitizer
// build watches it).
TEST(ResolveTextureImage, CandidateTooLongForItsBufferIsNotFound) {
    standin::Script script;
    script.images_dir = std::string(CANDIDATE_BUFFER_SIZE - 2, 'i');
    BuildRig rig(script);
    rig.start();
    std::string directory(FILE_BUFFER_LENGTH - 1, 'd');
    rig.in_directory(directory);
    Resolved r = resolve(rig, "abcdefghijklmnopqrstuvwxyz0123456789.bmp");
    EXPECT_EQ(r.image, nullptr);
    EXPECT_TRUE(r.asked_images);
    EXPECT_TRUE(r.loads.empty());

#ifndef _WIN32
    // A real file whose joined path is 290 bytes long.
    TempDir beside;
    std::string folder = std::string(80, 'a') + "/" + std::string(80, 'b');
    std::string prefix = beside.path().u8string() + "/" + folder + "/";
    std::string name(CANDIDATE_BUFFER_SIZE + 2 - prefix.size(), 'n');
    name.replace(name.size() - 4, 4, ".bmp");
    std::string path = beside.write(folder + "/" + name, bmp_bytes(1, 1));
    ASSERT_EQ(path.size(), (size_t)CANDIDATE_BUFFER_SIZE + 2);
    ASSERT_LT(prefix.size(), (size_t)FILE_BUFFER_LENGTH);
    rig.in_directory(prefix);
    Resolved too_long = resolve(rig, name.c_str());
    EXPECT_TRUE(too_long.loads.empty());
    EXPECT_EQ(too_long.image, nullptr);

    // One byte shorter in the name fits the buffer's 287 bytes and is found.
    std::string fitting = name.substr(3);
    std::string fit_path = beside.write(folder + "/" + fitting, bmp_bytes(1, 1));
    ASSERT_EQ(fit_path.size(), (size_t)CANDIDATE_BUFFER_SIZE - 1);
    Resolved fits = resolve(rig, fitting.c_str());
    EXPECT_EQ(fits.loads, std::vector<std::string>{load_of(fit_path)});
#endif
}

using testing_support::CodePage932;

TEST(ResolveTextureImage, DoubleByteNameWithTrailByteOfBar) {
    const char* name = "\x83\x7C\x83\x8B.bmp";
    standin::Script script;
    script.no_images_dir = true;
    BuildRig rig(script);
    rig.start();
    rig.in_directory("");
    {
        Resolved single_byte = resolve(rig, name);
        EXPECT_FALSE(single_byte.asked_images) << "without 932 the trail byte is a '|'";
    }
    {
        CodePage932 cp;
        Resolved sjis = resolve(rig, name);
        EXPECT_TRUE(sjis.asked_images) << "under 932 the name is not refused";
        // A real '|' after the double-byte character is still refused.
        Resolved bar = resolve(rig, "\x83\x7C|.bmp");
        EXPECT_FALSE(bar.asked_images);
        // The '.' inside a double-byte character is no '.': 0x81 0x2E is not
        // valid Shift-JIS, but the lead byte still takes the next byte along.
        Resolved dot_as_trail = resolve(rig, "ab\x81.");
        EXPECT_FALSE(dot_as_trail.asked_images);
    }
}

}  // namespace
