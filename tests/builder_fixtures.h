// What the builder tests share: a stand-in host made active for direct calls
// with a new object already made, an import context filled by hand, and small
// X and image files written in the test.
#ifndef TAMRELIN_BUILDER_FIXTURES_H
#define TAMRELIN_BUILDER_FIXTURES_H

#include <memory>
#include <string>
#include <vector>

#include "host/services/standin_host.h"
#include "tests/reader_fixtures.h"

struct MaterialRow {
    const char* name;
    const char* texture_file;  // null for none
    float r, g, b, a, power;
};

struct BuildRig {
    standin::Host host;
    ContextGuard guard;
    ImportContext& ctx = guard.ctx;
    ModelerCommand* command = nullptr;
    std::string object_name;

    explicit BuildRig(standin::Script script = standin::Script());
    ~BuildRig();
    // Makes the host active, runs "NEW", fills the context's four services and
    // the default map names, and clears the trace. Call once the script is set.
    void start();

    // The requester's directory the texture lookup tries first (ctx.directory).
    void in_directory(const std::string& text);

    void list_materials(const std::vector<MaterialRow>& rows);  // with material_count
    void top_materials(const std::vector<MaterialRow>& rows);   // leaves material_count
    void vertices(const std::vector<XVertex>& vertices);
    void faces(const std::vector<XFace>& faces);

    standin::Object& object() { return *host.current_object(); }

private:
    std::unique_ptr<standin::Host::Activation> active_;
    std::string directory_;
};

XFace face(std::vector<uint32_t> corners, uint32_t material = 0);
XFace face_of_count(uint32_t count, uint32_t material = 0);  // corners all 0

// An X file of one triangle on one white material: naming `texture` as its
// texture file when that is not empty, with texture coordinates when
// `texcoords`.
std::string one_triangle_x(const std::string& texture, bool texcoords);

// A w x h 24-bit BMP and an uncompressed w x h TGA.
std::string bmp_bytes(int w, int h);
std::string tga_bytes(int w, int h);

// The trace lines of the host that begin with `prefix`.
std::vector<std::string> calls(const standin::Host& host, const std::string& prefix);

#endif
