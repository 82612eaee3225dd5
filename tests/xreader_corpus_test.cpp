// Every real X file of the corpus folder: none may crash, a file that reads
// must give the counts that a plain tokenizer finds, and the known files end
// with the status worked out for each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/reader_fixtures.h"
#include "tests/test_support.h"
#include "xreader/xreader.h"

namespace {

namespace fs = std::filesystem;

enum class Reach { NO_MESH, COUNTS };

struct Expected {
    int32_t status;
    Reach reach;  // whether the reader got as far as the first Mesh's counts
};

// Why each ends as it does: 0303 and binary headers are refused; tab-indented
// keywords are not keywords; a normals or texture-coordinate count other than
// the vertex count, a Mesh whose brace is on the next line and a material list
// with fewer indices than faces are malformed for this reader.
const std::map<std::string, Expected> KNOWN = {
    {"assimp-kwxport__kwxport_test_cubewithvcolors.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"assimp-maya__test.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"assimp-milkshape__dwarf.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"atball__Box.x", {XREAD_OK, Reach::COUNTS}},
    {"blitz3d__Eye.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},         // 0302bin
    {"blitz3d__camel.x", {XREAD_OK, Reach::NO_MESH}},               // tabs before Mesh
    {"blitz3d__level.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},     // 36 normals, 32 vertices
    {"blitz3d__maincent.x", {XREAD_OK, Reach::COUNTS}},
    {"blitz3d__mak_robotic.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},  // 96 normals
    {"blitz3d__ship.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},         // 212 normals
    {"bve-gsr__Sig_Pole.x", {XREAD_OK, Reach::COUNTS}},
    {"bve-gsr__wall_houseL32_5m.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"bve-kobe__True.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},      // one normal per face
    {"bve-kobe__chijoshi.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},  // one normal per face
    {"d3dx-hover__Planet.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"dxsdk__Cube.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"dxsdk__bigship1.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},  // 0303bin
    {"dxsdk__lobby_skybox.x", {XREAD_OK, Reach::COUNTS}},
    {"dxsdk__mslogo.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},  // 0302bin
    {"dxsdk__quadlow.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"dxsdk__seafloor.x", {XREAD_BAD_STRUCTURE, Reach::NO_MESH}},  // Mesh brace on next line
    {"dxsdk__tiger.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},      // 1 index for 599 faces
    {"dxsdk__tiny.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"gecchi__car.x", {XREAD_OK, Reach::COUNTS}},
    {"gecchi__tamago.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},          // 52 normals
    {"irrlicht__earth.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"minigame__RockIce_giga.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},  // 51 normals
    {"minigame__boss_Left_arm.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},  // 178 normals
    {"polytrans__Barrier.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"polytrans__Checkpoint.x", {XREAD_BAD_HEADER, Reach::NO_MESH}},
    {"repton__0.x", {XREAD_BAD_STRUCTURE, Reach::COUNTS}},  // 150 normals
};

// What a plain tokenizer finds in the first Mesh: comments dropped, tokens
// split at white space, ';' and ','.
struct TokenCount {
    bool found = false;
    long vertices = 0;
    long faces = 0;
    long materials = 0;  // the first MeshMaterialList after the Mesh, 0 when none
    bool texcoords = false;
};

std::vector<std::string> tokens_of(const std::string& text) {
    std::vector<std::string> tokens;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t comment = std::min(line.find("//"), line.find('#'));
        if (comment != std::string::npos) line.erase(comment);
        std::string token;
        for (char c : line + " ") {
            bool separator = c == ' ' || c == '\t' || c == '\r' || c == ';' || c == ',';
            if (c == '{' || c == '}' || separator) {
                if (!token.empty()) tokens.push_back(token);
                token.clear();
                if (!separator) tokens.push_back(std::string(1, c));
            } else {
                token += c;
            }
        }
    }
    return tokens;
}

bool whole_number(const std::string& token, long* value) {
    char* end = nullptr;
    *value = std::strtol(token.c_str(), &end, 10);
    return !token.empty() && *end == '\0';
}

TokenCount count_first_mesh(const std::string& text) {
    TokenCount count;
    std::vector<std::string> t = tokens_of(text);
    size_t i = 0;
    while (i < t.size() && !(t[i] == "Mesh" && (i == 0 || t[i - 1] != "template"))) i++;
    while (i < t.size() && t[i] != "{") i++;
    if (i + 1 >= t.size() || !whole_number(t[++i], &count.vertices)) return count;
    i += 1 + 3 * (size_t)count.vertices;
    if (i >= t.size() || !whole_number(t[i], &count.faces)) return count;
    count.found = true;
    for (size_t k = i; k + 1 < t.size(); k++) {
        if (t[k] == "MeshTextureCoords") count.texcoords = true;
        if (t[k] == "MeshMaterialList" && count.materials == 0) {
            size_t n = k + 1;
            if (n < t.size() && t[n] == "{") n++;
            if (n < t.size()) whole_number(t[n], &count.materials);
        }
    }
    return count;
}

TEST(Corpus, EveryFileEndsAsExpected) {
    const std::vector<std::string> files = testing_support::corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << TAMRELIN_TEST_CORPUS;

    for (const std::string& path : files) {
        const std::string name = fs::u8path(path).filename().u8string();
        SCOPED_TRACE(name);
        ContextGuard guard;
        int32_t status = read_path(path, &guard.ctx);
        std::printf("  %-48s %3d  %d vertices, %d faces, %d materials\n", name.c_str(),
                    (int)status, (int)guard->vertex_count, (int)guard->face_count,
                    (int)guard->material_count);

        expect_counts_agree(path, status, guard.ctx);
        auto known = KNOWN.find(name);
        if (known != KNOWN.end()) {
            EXPECT_EQ(status, known->second.status);
            if (known->second.reach == Reach::NO_MESH) {
                EXPECT_EQ(guard->vertex_count, 0);
            }
        }
        if (guard->face_count <= 0) continue;
        TokenCount count = count_first_mesh(testing_support::read_file(path));
        ASSERT_TRUE(count.found);
        EXPECT_EQ(guard->vertex_count, count.vertices);
        EXPECT_EQ(guard->face_count, count.faces);
        if (status != XREAD_OK) continue;
        EXPECT_EQ(guard->material_count, count.materials);
        EXPECT_EQ((guard->flags & FLAG_TEXCOORDS) != 0, count.texcoords);
    }
}

}  // namespace
