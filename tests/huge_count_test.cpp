// Huge counts in tiny files: each ends with a status after reading what the
// file holds, and no allocation grows with the count rather than the file.
#include <gtest/gtest.h>

#include "tests/reader_fixtures.h"
#include "tests/reliability_support.h"
#include "tests/test_support.h"
#include "xreader/xreader.h"

namespace {

const char mesh3[] =
    "xof 0302txt 0032\n"
    "Mesh {\n"
    " 3;\n"
    " 0;0;0;,\n"
    " 1;0;0;,\n"
    " 0;1;0;;\n"
    " 1;\n";

struct HugeCase {
    const char* what;
    std::string file;
    int32_t read_status;
    bool object;
    // The most list materials as surfaces cost the host, under valgrind, most of a minute; the
    // module's part is the read, so that case stops at "NEW".
    bool build = true;
};

const HugeCase huge_cases[] = {
    {"vertex count at the top of int32",
     "xof 0302txt 0032\nMesh {\n 2147483647;\n 0;0;0;,\n}\n", XREAD_EOF_IN_BLOCK, false},
    {"vertex count past int32", "xof 0302txt 0032\nMesh {\n 99999999999999999999;\n 0;0;0;;\n",
     XREAD_EOF_IN_BLOCK, false},
    {"negative vertex count", "xof 0302txt 0032\nMesh {\n -5;\n 0;0;0;;\n", XREAD_NO_MEMORY, false},
    {"face count at the top of int32",
     "xof 0302txt 0032\nMesh {\n 3;\n 0;0;0;,\n 1;0;0;,\n 0;1;0;;\n 2147483647;\n 3;0,1,2;;\n}\n",
     XREAD_EOF_IN_BLOCK, false},
    {"material count at the top of int32",
     std::string(mesh3) + " 3;0,1,2;;\n MeshMaterialList {\n  2147483647;\n  1;\n  0;;\n }\n}\n",
     XREAD_BAD_STRUCTURE, false},
    {"the most materials a list may name, none given",
     std::string(mesh3) + " 3;0,1,2;;\n MeshMaterialList {\n  " + std::to_string(MAX_LIST_MATERIALS) +
         ";\n  1;\n  " + std::to_string(MAX_LIST_MATERIALS - 1) + ";;\n }\n}\n",
     XREAD_OK, false, false},
    {"normals count at the top of int32",
     std::string(mesh3) + " 3;0,1,2;;\n MeshNormals {\n  2147483647;\n  0;0;1;;\n }\n}\n",
     XREAD_BAD_STRUCTURE, false},
    {"corner count at the top of uint32", std::string(mesh3) + " 4294967295;0,1,2;;\n}\n", XREAD_OK,
     true},
    {"colour of vertex 4294967295",
     std::string(mesh3) +
         " 3;0,1,2;;\n MeshVertexColors {\n  3;\n  4294967295;1;1;1;1;,\n  0;1;0;0;1;,\n"
         "  1;0;1;0;1;;\n }\n}\n",
     XREAD_OK, true},
};

TEST(HugeCounts, ReaderEndsWithItsStatus) {
    for (const HugeCase& c : huge_cases) {
        ContextGuard ctx;
        EXPECT_EQ(read_document(c.file, &ctx.ctx), c.read_status) << c.what;
    }
}

TEST(HugeCounts, CommandEndsWithoutAllocatingForTheCount) {
    if (!reliability::counted_module())
        GTEST_SKIP() << "no allocation-counting build of the module here";
    for (const HugeCase& c : huge_cases) {
        testing_support::TempFile file(c.file);
        reliability::Outcome run =
            reliability::run_isolated(reliability::counted_import(file.path(), 0, !c.build));
        ASSERT_TRUE(run.finished) << c.what << ": " << run.failure;
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.objects, c.object ? 1 : 0) << c.what;
        EXPECT_EQ(run.alloc.outstanding, 0u) << c.what;
        // The most list materials are the most a file can make the module hold.
        EXPECT_LE(run.alloc.largest, 8u << 20) << c.what;
    }
}

}  // namespace
