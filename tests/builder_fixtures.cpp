/*
 * Prepares hand-made input for the builder tests and filters what the host recorded. A rig is
 * started first, which makes an object and clears the trace; a test then fills the context's
 * arrays, calls the builder and reads the trace or the layer. The arrays and strings put into the
 * context are separate heap copies, so a test may pass temporaries. The X, BMP and TGA makers need
 * no rig and return the file's whole contents as a string.
 */
#include "tests/builder_fixtures.h"

#include <cstdlib>
#include <cstring>

namespace {
// Null stays null, which keeps "no texture" distinct from an empty name. The extra byte holds the
// terminator: "surf000" takes 8 bytes.
char* owned(const char* text) {
    if (!text) return nullptr;
    char* p = (char*)std::malloc(std::strlen(text) + 1);
    std::strcpy(p, text);
    return p;
}

// Sets just these fields, so the record must arrive zeroed; both callers get theirs from calloc.
void fill(XMaterial* m, const MaterialRow& s) {
    m->name = owned(s.name);
    m->texture_file = owned(s.texture_file);
    m->face_color[0] = s.r;
    m->face_color[1] = s.g;
    m->face_color[2] = s.b;
    m->face_color[3] = s.a;
    m->power = s.power;
}

// Writes the low byte first whatever the machine's own byte order: 0x1234 becomes 34 12.
void put16(std::string& s, unsigned v) {
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}
void put32(std::string& s, unsigned v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
}  // namespace

BuildRig::BuildRig(standin::Script script) : host(std::move(script)) {}

BuildRig::~BuildRig() = default;

void BuildRig::start() {
    active_ = std::make_unique<standin::Host::Activation>(host);
    // The order matters: the command comes from the activation, and the object whose name is read
    // below exists once "NEW" has run.
    command = active_->command();
    command->execute(command->data, command->lookup(command->data, "NEW"), 0, nullptr, 1, nullptr);
    object_name = host.current_object()->name;
    ctx.texture_funcs = (TextureService*)host.global_lookup(SERVICE_TEXTURE, 0);
    ctx.surface_funcs = (SurfaceService*)host.global_lookup(SERVICE_SURFACE, 0);
    ctx.image_list = (ImageListService*)host.global_lookup(SERVICE_IMAGE_LIST, 0);
    ctx.dir_info = (DirInfoFunc)host.global_lookup(SERVICE_DIR_INFO, 0);
    std::strcpy(ctx.uv_map_name, "Texture");
    std::strcpy(ctx.vcol_map_name, "VertexColor");
    // Cleared last, so that a test can compare the whole trace with its own calls alone.
    host.trace.clear();
}

void BuildRig::in_directory(const std::string& text) {
    // The context holds a bare pointer, so the text is kept in the rig; another call replaces it.
    directory_ = text;
    ctx.directory = directory_.c_str();
}

void BuildRig::list_materials(const std::vector<MaterialRow>& rows) {
    ctx.material_count = (int32_t)rows.size();
    // One record more than needed keeps the request above zero bytes for an empty list.
    ctx.list_materials = (XMaterial*)std::calloc(rows.size() + 1, sizeof(XMaterial));
    for (size_t i = 0; i < rows.size(); i++) fill(&ctx.list_materials[i], rows[i]);
}

void BuildRig::top_materials(const std::vector<MaterialRow>& rows) {
    ctx.top_material_capacity = (int32_t)rows.size() + 10;
    ctx.top_materials = (XMaterial**)std::calloc((size_t)ctx.top_material_capacity, sizeof(XMaterial*));
    for (const MaterialRow& s : rows) {
        XMaterial* m = (XMaterial*)std::calloc(1, sizeof(XMaterial));
        fill(m, s);
        // Appends at the context's current count, so the count must still be zero when this is
        // called.
        ctx.top_materials[ctx.top_material_count++] = m;
    }
}

void BuildRig::vertices(const std::vector<XVertex>& list) {
    ctx.vertex_count = (int32_t)list.size();
    ctx.vertices = (XVertex*)std::calloc(list.size() + 1, sizeof(XVertex));
    // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
    if (!list.empty()) std::memcpy(ctx.vertices, list.data(), list.size() * sizeof(XVertex));
}

void BuildRig::faces(const std::vector<XFace>& list) {
    ctx.face_count = (int32_t)list.size();
    ctx.faces = (XFace*)std::calloc(list.size() + 1, sizeof(XFace));
    if (!list.empty()) std::memcpy(ctx.faces, list.data(), list.size() * sizeof(XFace));
}

XFace face(std::vector<uint32_t> corners, uint32_t material) {
    XFace f{};
    f.corner_count = (uint32_t)corners.size();
    // Stores at most four corners while corner_count keeps the full number: five corners give a
    // count of 5 and the first four indices.
    for (size_t k = 0; k < corners.size() && k < 4; k++) f.corners[k] = corners[k];
    f.material_index = material;
    return f;
}

XFace face_of_count(uint32_t count, uint32_t material) {
    XFace f{};
    f.corner_count = count;
    f.material_index = material;
    return f;
}

std::string one_triangle_x(const std::string& texture, bool texcoords) {
    std::string x =
        "xof 0302txt 0032\n"
        "Mesh tri {\n"
        " 3;\n"
        " 0.0;0.0;0.0;,\n"
        " 1.0;0.0;0.0;,\n"
        " 0.0;1.0;0.0;;\n"
        " 1;\n"
        " 3;0,1,2;;\n"
        " MeshMaterialList {\n"
        "  1;\n"
        "  1;\n"
        "  0;;\n"
        "  Material {\n"
        "   1.0;1.0;1.0;1.0;;\n"
        "   0.0;\n"
        "   0.0;0.0;0.0;;\n"
        "   0.0;0.0;0.0;;\n";
    // Added while the Material block is still open, so the name belongs to that material.
    if (!texture.empty()) x += "   TextureFilename {\n    \"" + texture + "\";\n   }\n";
    x += "  }\n"
         " }\n";
    if (texcoords)
        x += " MeshTextureCoords {\n"
             "  3;\n"
             "  0.0;0.0;,\n"
             "  1.0;0.0;,\n"
             "  0.0;1.0;;\n"
             " }\n";
    return x + "}\n";
}

std::string bmp_bytes(int w, int h) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes 16.
    int row = (w * 3 + 3) & ~3;
    std::string s = "BM";
    // The pixels follow a 14-byte file header and a 40-byte info header; a 5 x 3 image gives 54 +
    // 48 = 102 bytes.
    put32(s, (unsigned)(54 + row * h));
    put32(s, 0);
    put32(s, 54);
    put32(s, 40);
    put32(s, (unsigned)w);
    put32(s, (unsigned)h);
    put16(s, 1);
    put16(s, 24);
    put32(s, 0);
    put32(s, (unsigned)(row * h));
    put32(s, 2835);
    put32(s, 2835);
    put32(s, 0);
    put32(s, 0);
    s.append((size_t)(row * h), '\x40');
    return s;
}

std::string tga_bytes(int w, int h) {
    std::string s;
    s += '\0';  // no id
    s += '\0';  // no colour map
    s += '\x02';  // uncompressed true colour
    s.append(5, '\0');
    put16(s, 0);
    put16(s, 0);
    put16(s, (unsigned)w);
    put16(s, (unsigned)h);
    s += '\x18';
    s += '\0';
    // TGA rows have no padding: 2 x 7 pixels take 42 bytes after the 18-byte header.
    s.append((size_t)(w * h * 3), '\x7F');
    return s;
}

// Matches at the start of a line only and keeps the trace's order, so tests can check sequence as
// well as number.
std::vector<std::string> calls(const standin::Host& host, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : host.trace)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}
