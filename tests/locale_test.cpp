// The import must not depend on the locale the host process has set: a host or
// another plug-in that sets a comma-decimal locale must not cost the
// coordinates their fractions.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "host/services/standin_host.h"
#include "tests/reader_fixtures.h"
#include "tests/test_support.h"
#include "xreader/xreader.h"

namespace {

const char FIXTURE[] =
    "xof 0302txt 0032\n"
    "Material red {\n 0.75;0.5;0.25;1.0;;\n 12.5;\n 0.0;0.0;0.0;;\n 0.0;0.0;0.0;;\n}\n"
    "Mesh {\n 4;\n 0.5;-1.25;2.125;,\n 1.5e1;0.0625;-0.5;,\n -3.75;4.5;0.25;,\n 1.0;1.0;1.0;;\n"
    " 2;\n 3;0,1,2;,\n 3;0,2,3;;\n"
    " MeshTextureCoords {\n  4;\n  0.25;0.75;,\n  0.5;0.5;,\n  1.0;0.125;,\n  0.0;1.0;;\n }\n"
    " MeshVertexColors {\n  4;\n  0;0.5;0.25;0.125;1.0;,\n  1;1.0;0.5;0.0;0.5;,\n"
    "  2;0.0;0.0;0.0;0.0;,\n  3;0.75;0.75;0.75;0.75;;\n }\n"
    " MeshMaterialList {\n  1;\n  2;\n  0,\n  0;;\n  { red }\n }\n}\n";

// Switches the process to a comma-decimal locale for one test.
class CommaLocale {
public:
    CommaLocale() {
        const char* saved = std::setlocale(LC_ALL, nullptr);
        saved_ = saved ? saved : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "de-DE"}) {
            if (std::setlocale(LC_ALL, name)) {
                active_ = true;
                break;
            }
        }
    }
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

struct Snapshot {
    int32_t status = 0;
    std::vector<float> numbers;  // every coordinate, uv, colour and material value
};

Snapshot read_fixture() {
    ContextGuard guard;
    Snapshot s;
    s.status = read_document(FIXTURE, &guard.ctx);
    for (int32_t i = 0; i < guard->vertex_count; i++) {
        const XVertex& v = guard->vertices[i];
        s.numbers.insert(s.numbers.end(), {v.x, v.y, v.z, v.u, v.v, v.r, v.g, v.b, v.a});
    }
    for (int32_t i = 0; i < guard->top_material_count; i++) {
        const XMaterial* m = guard->top_materials[i];
        s.numbers.insert(s.numbers.end(), m->face_color, m->face_color + 4);
        s.numbers.push_back(m->power);
    }
    return s;
}

// What the host's object holds that came from numbers in the file.
std::vector<double> imported_numbers(standin::Host& host) {
    std::vector<double> out;
    const standin::Object* object = host.current_object();
    if (!object) return out;
    for (const standin::Layer& layer : object->layers) {
        for (const standin::Point& p : layer.points) out.insert(out.end(), {p.x, p.y, p.z});
        for (const standin::VertexMap& vmap : layer.vmaps)
            out.insert(out.end(), vmap.values.begin(), vmap.values.end());
    }
    for (const standin::Surface& surface : object->surfaces)
        for (const auto& entry : surface.floats)
            out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

TEST(Locale, CommaDecimalLocaleChangesNothing) {
    Snapshot in_c = read_fixture();
    ASSERT_EQ(in_c.status, XREAD_OK);
    ASSERT_EQ(in_c.numbers[0], 0.5f);
    ASSERT_EQ(in_c.numbers[2], 2.125f);

    testing_support::TempFile file(FIXTURE);
    standin::Host c_host;
    ASSERT_EQ(testing_support::run_import(c_host, file.path()), 0);
    std::vector<double> c_import = imported_numbers(c_host);

    CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no comma-decimal locale on this machine";
    // The locale is in force: the C library's own scanning stops at the point.
    float probe = 0;
    std::sscanf("0.5", "%f", &probe);
    ASSERT_EQ(probe, 0.0f);

    Snapshot in_comma = read_fixture();
    EXPECT_EQ(in_comma.status, in_c.status);
    EXPECT_EQ(in_comma.numbers, in_c.numbers);

    standin::Host comma_host;
    ASSERT_EQ(testing_support::run_import(comma_host, file.path()), 0);
    EXPECT_EQ(imported_numbers(comma_host), c_import);
}

}  // namespace
