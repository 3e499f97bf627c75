// Runtime fonts on a real device (lavapipe with the validation layer): page textures made,
// filled and released without validation errors, and a second runtime served by the cache.
#include "gpu/gpu_fixture.h"
#include "gpu/texture_readback.h"

#include "engine/font/font_cells.h"
#include "engine/font/font_index.h"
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

// What the device holds of a page is what the runtime wrote: the first cells read back from the
// texture equal the page copy it keeps for the cache.
TEST_F(FontGpuTest, a_page_region_read_back_equals_its_cpu_cells)
{
    TempFolder folder;
    FontRuntime *rt = open(folder.path());
    ASSERT_NE(rt, nullptr);
    u32 asked = 0;
    for (u32 i = 0; i < rt->glyph_count && asked < 8; ++i)
        if (rt->glyphs[i].codepoint > 0x40 && rt->glyphs[i].codepoint < 0x5B) font_runtime_request_glyph(rt, i), asked++;
    ASSERT_EQ(frame(rt), asked);
    ASSERT_NE(rt->page_copies, nullptr);
    ASSERT_NE(rt->page_copies[0], nullptr);
    std::vector<u8> px = read_texture(font_runtime_page_texture(rt, 0));
    ASSERT_EQ(px.size(), (size_t)FONT_PAGE_BYTES);
    u32 inked = 0;
    for (u32 cell = 0; cell < asked; ++cell) {
        u32 x = 0, y = 0;
        font_cell_origin(cell, &x, &y);
        for (u32 row = 0; row < FONT_CELL_SIZE; ++row) {
            size_t at = ((size_t)(y + row) * FONT_PAGE_SIZE + x) * 4;
            ASSERT_EQ(memcmp(&px[at], rt->page_copies[0] + at, FONT_CELL_SIZE * 4), 0) << "cell " << cell << " row " << row;
            for (u32 k = 0; k < FONT_CELL_SIZE * 4; ++k) inked += px[at + k] != 0;
        }
    }
    EXPECT_GT(inked, 1000u); // the cells hold glyphs, not an empty page
    font_runtime_destroy(rt);
    frames(3);
}

// The state check calls a page's texture by what it is.
TEST_F(FontGpuTest, the_state_check_names_a_page_a_font_page)
{
    TempFolder folder;
    FontRuntime *rt = open(folder.path());
    ASSERT_NE(rt, nullptr);
    u32 a = 0;
    while (a < rt->glyph_count && rt->glyphs[a].codepoint != 'A') a++;
    ASSERT_LT(a, rt->glyph_count);
    font_runtime_request_glyph(rt, a);
    ASSERT_EQ(frame(rt), 1u);
    LogWatch log;
    leave_for_copying_across_a_pass(font_runtime_page_texture(rt, 0));
    EXPECT_EQ(log.count("image 'font: page' is in COPY_DEST (mip 0 layer 0) at pass 'probe'"), 1u) << log.text();
    font_runtime_destroy(rt);
    frames(3);
}

} // namespace
