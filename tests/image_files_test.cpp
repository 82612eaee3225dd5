// Texture files found as Windows finds them (any letter case, backslash
// separators), and pictures decoded that stb alone would refuse: a damaged
// progressive JPEG and DDS.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/report/diagnose.h"
#include "host/report/facts.h"
#include "host/report/image_facts.h"
#include "host/image/image.h"
#include "host/writers/writers.h"
#include "platform/platform.h"
#include "tests/builder_fixtures.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::string find(const std::string& path, int32_t size = 4096, FolderLists* lists = nullptr) {
    std::vector<char> found((size_t)std::max(size, 1));
    if (!(lists ? platform_find_file_listed(lists, path.c_str(), found.data(), size)
                : platform_find_file(path.c_str(), found.data(), size)))
        return "(none)";
    return found.data();
}

// Each folder listed once for all the lookups of a test, or listed for each.
struct Listing {
    const char* name;
    std::unique_ptr<FolderLists, void (*)(FolderLists*)> lists;
};
std::vector<Listing> listings() {
    std::vector<Listing> out;
    out.push_back({"each lookup lists", {nullptr, platform_folder_lists_free}});
    out.push_back({"folders listed once", {platform_folder_lists_new(), platform_folder_lists_free}});
    return out;
}

TEST(PlatformFindFile, AnyLetterCaseAndBackslashes) {
    TempDir dir;
    fs::create_directories(dir.path() / "Textures" / "Sub");
    dir.write("Textures/Sub/Wood.BMP", "w");
    dir.write("lobbyxpos.JPG", "l");
    const std::string d = dir.path().u8string() + "/";
    struct Case {
        const char* name;
        std::string query, found;  // as found elsewhere; Windows gives the query
    } cases[] = {
        {"as written", d + "lobbyxpos.JPG", d + "lobbyxpos.JPG"},
        {"other case", d + "LobbyXPos.jpg", d + "lobbyxpos.JPG"},
        {"backslashes", d + "textures\\sub\\wood.bmp", d + "Textures/Sub/Wood.BMP"},
        {"folders in other case", d + "TEXTURES/sub/WOOD.bmp", d + "Textures/Sub/Wood.BMP"},
        {"dot folders kept", d + "Textures/../LOBBYXPOS.jpg", d + "Textures/../lobbyxpos.JPG"},
        {"missing", d + "lobbyxneg.jpg", "(none)"},
        {"missing folder", d + "Maps\\wood.bmp", "(none)"},
    };
    for (const Listing& l : listings()) {
        SCOPED_TRACE(l.name);
        // Twice, so the second round finds the folders as listed.
        for (int round = 0; round < 2; round++)
            for (const Case& c : cases) {
#ifdef _WIN32
                EXPECT_EQ(find(c.query, 4096, l.lists.get()) != "(none)", c.found != "(none)") << c.name;
#else
                EXPECT_EQ(find(c.query, 4096, l.lists.get()), c.found) << c.name;
#endif
            }
        // The answer has the query's length, so a buffer that holds the query holds it.
        std::string query = d + "LobbyXPos.jpg";
        EXPECT_NE(find(query, (int32_t)query.size() + 1, l.lists.get()), "(none)");
        EXPECT_EQ(find(query, (int32_t)query.size(), l.lists.get()), "(none)");
    }
}

#ifndef _WIN32
// Names that differ only in case cannot be made on Windows; elsewhere the
// one that sorts first byte by byte is taken, whatever the folder's order.
TEST(PlatformFindFile, SeveralCasesTakeTheFirstByteByByte) {
    TempDir dir;
    for (const char* name : {"dup.bmp", "Dup.bmp", "DUP.bmp", "dUP.bmp", "dupe.bmp", "du.bmp"})
        dir.write(name, name);
    const std::string d = dir.path().u8string() + "/";
    for (const Listing& l : listings()) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(find(d + "dUp.BMP", 4096, l.lists.get()), d + "DUP.bmp");
        EXPECT_EQ(find(d + "Dup.bmp", 4096, l.lists.get()), d + "Dup.bmp") << "as written opens first";
        EXPECT_EQ(find(d + "DUPE.BMP", 4096, l.lists.get()), d + "dupe.bmp");
        EXPECT_EQ(find(d + "dupes.bmp", 4096, l.lists.get()), "(none)");
    }
}
#endif

// The whole command: the module's existence test and the host's loading
// find the same file, in both builds.
TEST(TextureLookup, ImportFindsTheFileWindowsWouldFind) {
    struct Case {
        const char* name;
        const char* texture;  // as the X file names it
        const char* file;     // what lies beside it; "" for none
        bool images_dir;      // the file lies in the images directory instead
        const char* why;      // the summary's reason when nothing loads
        bool code_page_932 = false;
    } cases[] = {
        {"letter case", "LobbyXPos.jpg", "lobbyxpos.JPG", false, ""},
        {"backslash folder", "Tex\\Wood.bmp", "tex/wood.BMP", false, ""},
        {"images directory", "TILE.bmp", "tile.bmp", true, ""},
        {"not there", "gone.bmp", "", false, "not found beside the X file"},
        {"not a picture", "text.bmp", "text.bmp", false, "found but could not be decoded"},
        // The module's rule judges the name: its trail byte is no '|'.
        {"double-byte name under 932", "\x83\x7C.bmp", "", false, "not found beside the X file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // There the code page is the process's, not the script's.
        if (c.code_page_932) continue;
#endif
        TempDir dir, images;
        std::string x = dir.write("model.x", one_triangle_x(c.texture, false));
        std::string picture = std::string(c.name) == "not a picture" ? "not an image\n" : bmp_bytes(2, 2);
        if (c.file[0]) {
            const TempDir& where = c.images_dir ? images : dir;
            fs::create_directories((where.path() / c.file).parent_path());
            where.write(c.file, picture);
        }
        standin::Host host;
        host.script.record_trace = false;
        host.script.images_dir = images.path().u8string();
        if (c.code_page_932) host.script.codepage = "932";
        ASSERT_EQ(testing_support::run_import(host, x), 0);
        const standin::Object& object = *host.current_object();
        if (!c.why[0]) {
            ASSERT_EQ(object.images.size(), 1u);
            // Windows gives the name as asked for; elsewhere the file's own.
            std::string got = fs::path(object.images[0].path).filename().u8string();
            std::string want = fs::path(c.file).filename().u8string();
#ifdef _WIN32
            for (std::string* t : {&got, &want})
                for (char& ch : *t) ch = (char)tolower((unsigned char)ch);
#endif
            EXPECT_EQ(got, want);
            EXPECT_EQ(object.images[0].width, 2);
            continue;
        }
        EXPECT_TRUE(object.images.empty());
        std::map<std::string, standin::ImageFacts> missing = standin::missing_images(host, object);
        ASSERT_EQ(missing.count("surf000"), 1u);
        EXPECT_NE(missing["surf000"].why.find(c.why), std::string::npos) << missing["surf000"].why;
        EXPECT_NE(standin::summary(host).find(c.why), std::string::npos);
        standin::RunReport report;
        report.file = x;
        report.command_ran = true;
        report.made = true;
        nlohmann::json j =
            nlohmann::json::parse(standin::json_summary(standin::gather_facts(host, report, false)));
        const nlohmann::json& layer = j["object"]["surfaces"][0]["textures"][0];
        EXPECT_TRUE(layer["image"].is_null());
        EXPECT_NE(layer.value("looked_for", "").find(c.texture), std::string::npos) << layer;
        EXPECT_NE(layer.value("not_loaded", "").find(c.why), std::string::npos) << layer;
    }
}

// What a texture without an image looked for comes from the reading of the
// file beside the import when its materials are top-level (a tidied file's
// are); a table from the Mesh's material list needs the file read again.
TEST(TextureLookup, MissingImageFactsFromTheFirstRead) {
    const std::string top_level =
        "xof 0302txt 0032\n"
        "Material Gone {\n 1.0;1.0;1.0;1.0;;\n 0.0;\n 0.0;0.0;0.0;;\n 0.0;0.0;0.0;;\n"
        " TextureFilename {\n  \"gone.bmp\";\n }\n}\n"
        "Material Bad {\n 1.0;0.5;0.5;1.0;;\n 0.0;\n 0.0;0.0;0.0;;\n 0.0;0.0;0.0;;\n"
        " TextureFilename {\n  \"bad.bmp\";\n }\n}\n"
        "Mesh {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n"
        " 2;\n 3;0,1,2;,\n 3;0,2,1;;\n"
        " MeshMaterialList {\n  2;\n  2;\n  0,\n  1;;\n  {Gone}\n  {Bad}\n }\n}\n";
    struct Case {
        const char* name;
        std::string x;
        std::map<std::string, std::string> looked_for;  // by surface: the end of what was looked for
        bool read_again;                                // the facts need the file itself
    } cases[] = {
        {"top-level materials", top_level, {{"Gone", "gone.bmp"}, {"Bad", PLATFORM_SEPARATOR "bad.bmp"}}, false},
        {"material in the list", one_triangle_x("gone.bmp", false), {{"surf000", "gone.bmp"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string x = dir.write("model.x", c.x);
        dir.write("bad.bmp", "not an image\n");
        standin::Host host;
        host.script.record_trace = false;
        host.script.no_images_dir = true;
        host.script.file = x;
        standin::FaceCountAhead ahead(x);
        ASSERT_EQ(testing_support::run_import(host, x), 0);
        const standin::Object& object = *host.current_object();
        std::map<std::string, standin::ImageFacts> read_again = standin::missing_images(host, object);
        ASSERT_EQ(read_again.size(), c.looked_for.size());
        for (const auto& [surface, end] : c.looked_for) {
            const std::string& looked_for = read_again[surface].looked_for;
            ASSERT_GE(looked_for.size(), end.size()) << surface;
            EXPECT_EQ(looked_for.substr(looked_for.size() - end.size()), end) << surface;
        }
        std::map<std::string, standin::ImageFacts> first = standin::missing_images(host, object, &ahead);
        auto same = [](const std::map<std::string, standin::ImageFacts>& a,
                       const std::map<std::string, standin::ImageFacts>& b) {
            return a.size() == b.size() &&
                   std::equal(a.begin(), a.end(), b.begin(), [](const auto& p, const auto& q) {
                       return p.first == q.first && p.second.looked_for == q.second.looked_for &&
                              p.second.why == q.second.why;
                   });
        };
        EXPECT_TRUE(same(first, read_again));
        // With the file gone, only facts kept from the first reading remain.
        fs::remove(fs::u8path(x));
        std::map<std::string, standin::ImageFacts> gone = standin::missing_images(host, object, &ahead);
        if (c.read_again)
            EXPECT_TRUE(gone.empty());
        else
            EXPECT_TRUE(same(gone, read_again));
    }
}

// ---- decoding ---------------------------------------------------------------

void put32(std::string& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) b[at + k] = (char)(v >> (8 * k));
}

// A DDS header for `width` x `height`: a four-character code, or an
// uncompressed format of `bits` with masks.
std::string dds_header(uint32_t width, uint32_t height, const char* four_cc, uint32_t bits = 0,
                       std::array<uint32_t, 4> masks = {}) {
    std::string b(128, '\0');
    memcpy(&b[0], "DDS ", 4);
    put32(b, 4, 124);
    put32(b, 8, 0x1007);  // caps, height, width, pixel format
    put32(b, 12, height);
    put32(b, 16, width);
    put32(b, 76, 32);
    if (four_cc) {
        put32(b, 80, 0x4);
        memcpy(&b[84], four_cc, 4);
    } else {
        put32(b, 80, 0x40 | (masks[3] ? 0x1 : 0));
        put32(b, 88, bits);
        for (int k = 0; k < 4; k++) put32(b, 92 + 4 * k, masks[k]);
    }
    return b;
}

// Two DXT1 blocks side by side: the left one all red, the right all blue.
std::string dxt1_red_blue() {
    std::string b = dds_header(8, 4, "DXT1");
    const unsigned char red[8] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};            // index 0
    const unsigned char blue[8] = {0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55};  // index 1
    b.append((const char*)red, 8);
    b.append((const char*)blue, 8);
    return b;
}

// 2x1 uncompressed, 32 bits in BGRA order: red, then half-transparent blue.
std::string bgra_red_blue() {
    std::string b = dds_header(2, 1, nullptr, 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
    const unsigned char px[8] = {0, 0, 255, 255, 255, 0, 0, 128};
    b.append((const char*)px, 8);
    return b;
}

TEST(DecodeImage, JpegAndDds) {
    struct Case {
        const char* name;
        std::string bytes;
        bool libraries;  // needs the decoders the Linux host links
        int width, height;
        std::array<uint8_t, 4> first, last;
        const char* why;  // when it must not decode
    } cases[] = {
        // Made with libjpeg's simple progression, its last scan cut to a third
        // and the file ended there, as the dwarf model's axe.jpg and dwarf.jpg
        // end; stb refuses such a file.
        {"progressive JPEG with a short last scan",
         testing_support::read_file(std::string(TAMRELIN_TEST_SOURCE) +
                                    "/tests/fixtures/images/progressive-short-scan.jpg"),
         true, 16, 16, {255, 0, 0, 255}, {0, 0, 255, 255}, ""},
        {"DXT1", dxt1_red_blue(), true, 8, 4, {255, 0, 0, 255}, {0, 0, 255, 255}, ""},
        {"uncompressed BGRA", bgra_red_blue(), false, 2, 1, {255, 0, 0, 255}, {0, 0, 255, 128}, ""},
        {"DXT1 truncated", dxt1_red_blue().substr(0, 140), false, 0, 0, {}, {}, "truncated"},
        {"DDS header truncated", dxt1_red_blue().substr(0, 100), false, 0, 0, {}, {}, "truncated"},
        {"unknown DDS compression", dds_header(4, 4, "ATI2") + std::string(16, '\0'), false, 0, 0,
         {}, {}, "ATI2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef TAMRELIN_HAVE_SQUISH
        if (c.libraries) continue;  // this build decodes them with stb or not at all
#endif
        standin::Pixels px;
        std::string why;
        bool ok = standin::decode_image(c.bytes, &px, &why);
        if (c.why[0]) {
            EXPECT_FALSE(ok);
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(ok) << why;
        ASSERT_EQ(px.width, c.width);
        ASSERT_EQ(px.height, c.height);
        ASSERT_EQ(px.rgba.size(), (size_t)c.width * c.height * 4);
        const uint8_t* last = &px.rgba[px.rgba.size() - 4];
        for (int k = 0; k < 4; k++) {
            // JPEG is lossy: near is enough there.
            EXPECT_NEAR(px.rgba[k], c.first[k], 24) << "first pixel, channel " << k;
            EXPECT_NEAR(last[k], c.last[k], 24) << "last pixel, channel " << k;
        }
    }
}

void put16(std::string& b, size_t at, uint32_t v) {
    b[at] = (char)v;
    b[at + 1] = (char)(v >> 8);
}

void put32_big(std::string& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) b[at + k] = (char)(v >> (24 - 8 * k));
}

// Each format's header claiming `width` x `height`, and for a small real
// picture of `pixels` bytes (rows as the format lays them) what follows it.
std::string png_header(uint32_t width, uint32_t height) {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    b.resize(33, '\0');
    put32_big(b, 16, width);
    put32_big(b, 20, height);
    b[24] = 8;  // bits per channel
    b[25] = 0;  // grey: stb's own limit is on bytes, and this stays under it
    return b;
}

std::string bmp(uint32_t width, uint32_t height, const std::string& pixels = "") {
    std::string b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, (uint32_t)(54 + pixels.size()));
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, width);
    put32(b, 22, height);
    put16(b, 26, 1);
    put16(b, 28, 24);
    return b + pixels;
}

std::string tga(uint32_t width, uint32_t height, const std::string& pixels = "") {
    std::string b(18, '\0');
    b[2] = 2;  // uncompressed true colour
    put16(b, 12, width);
    put16(b, 14, height);
    b[16] = 24;
    return b + pixels;
}

// A baseline frame and the start of its scan, and no more: the header libjpeg
// and stb read before any pixel.
std::string jpeg_header(uint32_t width, uint32_t height) {
    std::string b("\xFF\xD8\xFF\xC0\x00\x11\x08\0\0\0\0\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
                  "\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00",
                  35);
    b[7] = (char)(height >> 8);
    b[8] = (char)height;
    b[9] = (char)(width >> 8);
    b[10] = (char)width;
    return b;
}

// One cap for every decoder, asked of the header before anything is decoded:
// a picture of exactly the cap decodes, one pixel fewer allowed refuses it and
// names its size; files that only claim a size one row over the real cap are
// refused for it at once. (Some decoders fill a short file's missing pixels,
// so a file claiming the real cap itself would be decoded whole.)
TEST(DecodeImage, OneCapForEveryFormat) {
    standin::Pixels four_by_three;
    four_by_three.width = 4;
    four_by_three.height = 3;
    four_by_three.rgba.assign(4 * 3 * 4, 200);
    const std::string rows(4 * 3 * 3, '\x40');
    const uint32_t side = 1u << 14;
    static_assert(standin::MAX_IMAGE_PIXELS == uint64_t{1} << 28, "the sizes below are the cap's");
    struct Format {
        const char* name;
        std::string real;
        uint64_t real_pixels;
        std::function<std::string(uint32_t, uint32_t)> header;
        bool needs_libjpeg;
    } formats[] = {
        {"PNG", standin::encode_png(four_by_three), 12, png_header, false},
        {"BMP", bmp(4, 3, rows), 12, [](uint32_t w, uint32_t h) { return bmp(w, h); }, false},
        {"TGA", tga(4, 3, rows), 12, [](uint32_t w, uint32_t h) { return tga(w, h); }, false},
        {"JPEG",
         testing_support::read_file(std::string(TAMRELIN_TEST_SOURCE) +
                                    "/tests/fixtures/images/progressive-short-scan.jpg"),
         256, jpeg_header, true},
        {"DDS", bgra_red_blue(), 2,
         [](uint32_t w, uint32_t h) { return dds_header(w, h, "DXT1"); }, false},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
#ifndef TAMRELIN_HAVE_LIBJPEG
        if (f.needs_libjpeg) continue;  // stb refuses this JPEG for its short scan
#endif
        standin::Pixels px;
        std::string why;
        EXPECT_TRUE(standin::decode_image(f.real, &px, &why, f.real_pixels)) << why;
        EXPECT_EQ((uint64_t)px.width * (uint64_t)px.height, f.real_pixels);
        EXPECT_FALSE(standin::decode_image(f.real, &px, &why, f.real_pixels - 1));
        std::string size = std::to_string(px.width) + "x" + std::to_string(px.height);
        EXPECT_NE(why.find("image size " + size + " is over the " +
                           std::to_string(f.real_pixels - 1) + " pixels"),
                  std::string::npos)
            << why;

        EXPECT_FALSE(standin::decode_image(f.header(side, side + 1), &px, &why));
        EXPECT_NE(why.find("image size 16384x16385 is over the 268435456 pixels"), std::string::npos)
            << why;
    }
}

}  // namespace
