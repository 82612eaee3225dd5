// release_context against the counting heap: every block the context owns is
// given back through the allocation entry point, each exactly once.
#include <gtest/gtest.h>

#include <cstring>

#include "model/import_context.h"
#include "platform/platform.h"
#include "tests/alloc_fail/alloc_counting.h"

extern "C" {
void tamrelin_alloc_reset(uint64_t fail_at);
void tamrelin_alloc_stats(AllocStats* out);
}

namespace {

char* copy(const char* text) {
    char* p = (char*)platform_malloc(std::strlen(text) + 1);
    std::strcpy(p, text);
    return p;
}

uint64_t outstanding() {
    AllocStats stats;
    tamrelin_alloc_stats(&stats);
    EXPECT_EQ(stats.bad_frees, 0u) << "a block released twice or not the module's";
    return stats.outstanding;
}

// Every kind of owned block, as a read that stopped part way leaves them.
ImportContext partly_read() {
    ImportContext ctx;
    init_context(&ctx, nullptr);
    ctx.surface_ids = (void**)platform_calloc(2, sizeof(void*));
    ctx.top_materials =
        (XMaterial**)platform_calloc((size_t)ctx.top_material_capacity, sizeof(XMaterial*));
    for (int i = 0; i < 2; i++) {
        XMaterial* m = (XMaterial*)platform_calloc(1, sizeof(XMaterial));
        m->name = copy("red");
        if (i == 0) m->texture_file = copy("red.bmp");
        ctx.top_materials[ctx.top_material_count++] = m;
    }
    ctx.material_count = 3;
    ctx.list_materials = (XMaterial*)platform_calloc(3, sizeof(XMaterial));
    ctx.list_materials[0].name = copy("ref");
    ctx.list_materials[1].texture_file = copy("a.bmp");
    ctx.vertices = (XVertex*)platform_calloc(4, sizeof(XVertex));
    ctx.faces = (XFace*)platform_calloc(2, sizeof(XFace));
    return ctx;
}

// Names pointing into the pool are released with the pool, not one by one.
ImportContext pooled_names() {
    ImportContext ctx;
    init_context(&ctx, nullptr);
    ctx.material_count = 2;
    ctx.list_materials = (XMaterial*)platform_calloc(2, sizeof(XMaterial));
    ctx.surface_name_pool = (char*)platform_calloc(2, SURFACE_NAME_SLOT);
    ctx.list_materials[0].name = ctx.surface_name_pool;
    ctx.list_materials[1].name = ctx.surface_name_pool + SURFACE_NAME_SLOT;
    ctx.list_names_pooled = 1;
    return ctx;
}

// A count read before its array was made releases nothing for it.
ImportContext counts_only() {
    ImportContext ctx;
    init_context(&ctx, nullptr);
    ctx.material_count = 5;
    ctx.vertex_count = 7;
    return ctx;
}

TEST(ReleaseContext, FreesEveryOwnedBlockOnceWhateverWasFilled) {
    const struct {
        const char* what;
        ImportContext (*make)();
        uint64_t blocks;
    } cases[] = {
        {"partly read", partly_read, 12},
        {"pooled names", pooled_names, 2},
        {"counts only", counts_only, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tamrelin_alloc_reset(0);
        uint64_t before = outstanding();
        ImportContext ctx = c.make();
        EXPECT_EQ(outstanding() - before, c.blocks);
        release_context(&ctx);
        EXPECT_EQ(outstanding(), before);
    }
}

}  // namespace
