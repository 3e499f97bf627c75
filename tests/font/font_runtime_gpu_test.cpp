// Runtime fonts on a real device (lavapipe with the validation layer): page textures made,
// filled and released without validation errors, and a second runtime served by the cache.
#include "gpu/gpu_fixture.h"

#include "engine/font/font_runtime.h"
#include "lib/multicore_runtime.h"
#include "os/os_font.h"
#include "support/font_files.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

namespace {

struct FontGpuTest : GpuTest {
    void SetUp() override
    {
        GpuTest::SetUp();
        ctx_.barrier = &barrier_;
        ASSERT_TRUE(font_files_install());
        init_headless();
    }
    FontRuntime *open(const std::string &folder)
    {
        OsFont *font = font_files_open("DejaVu Sans", false);
        return font ? font_runtime_create_os(font, nullptr, folder.c_str(), os_font_hash(font)) : nullptr;
    }
    u32 frame(FontRuntime *rt)
    {
        gpu_begin_frame();
        font_runtime_rasterize_pending(rt);
        u32 placed = font_runtime_upload_glyphs(rt);
        gpu_end_frame();
        return placed;
    }
    alignas(64) Barrier barrier_{};
};

TEST_F(FontGpuTest, a_second_runtime_loads_the_cache_and_rasterises_nothing)
{
    TempFolder folder;
    std::vector<u32> slots;
    FontRuntime *rt = open(folder.path());
    ASSERT_NE(rt, nullptr);
    for (u32 i = 0; i < rt->glyph_count && slots.size() < 20; ++i)
        if (rt->glyphs[i].codepoint > 0x20 && rt->glyphs[i].codepoint < 0x7F) slots.push_back(i);
    for (u32 s : slots) font_runtime_request_glyph(rt, s);
    EXPECT_EQ(frame(rt), 20u);
    EXPECT_NE(font_runtime_page_texture(rt, 0).id, 0u);
    font_runtime_destroy(rt);

    LogWatch log;
    rt = open(folder.path());
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(log.count("font runtime: loaded cache ("), 1u) << log.text();
    EXPECT_NE(font_runtime_page_texture(rt, 0).id, 0u);
    for (u32 s : slots) {
        EXPECT_EQ(rt->glyphs[s].has_cell, 1u);
        font_runtime_request_glyph(rt, s);
    }
    EXPECT_EQ(rt->queue_count, 0u);
    EXPECT_EQ(frame(rt), 0u);
    font_runtime_destroy(rt);
    frames(3);
}

} // namespace
