// The font cook: the cooked fallback Inter keeps U+FFFD in cell 0 of page 0, cooks to the same
// bytes every time, places each glyph exactly as a runtime font places it, and refuses bytes
// that are not a font.
#include "cook_font.h"
#include "engine/font/font_cells.h"
#include "engine/font/font_runtime.h"
#include "lib/thread_context.h"
#include "os/os_font.h"
#include "support/font_files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

// Cooks one font file in memory and compares the resulting index and page blobs with fixed
// expectations, with a second cook and with a live font runtime. SetUp binds a thread context,
// builds an output arena and loads the font bytes, which the tests pass to cook(). The cooked
// blobs hold relative offsets instead of pointers, so find() and page_pixels() resolve these
// before a test looks at glyphs or texels.
class FontCookTest : public testing::Test {
  protected:
    void SetUp() override
    {
        tctx_create(&ctx_, 0, 1, nullptr, nullptr, JX_MB(256), JX_KB(64));
        tctx_bind(&ctx_);
        out_arena_ = arena_create(JX_GB(1), JX_MB(1), __FILE__, __LINE__);
        arena_allocator(&out_, out_arena_);
        inter_ = read_text_file(FONT_FILES_INTER_PATH);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a missing
        // or stub font file.
        ASSERT_GT(inter_.size(), 1000u);
    }
    void TearDown() override
    {
        arena_destroy(out_arena_);
        tctx_bind(nullptr);
    }
    bool cook(CookedFont *font, char *problem, u32 cap, const std::string &bytes)
    {
        // The size comes from the string and not from a terminator, so zero bytes inside the font
        // are passed through.
        return cook_font_face((const u8 *)bytes.data(), (u32)bytes.size(), "engine/fonts/inter/Inter-Regular", &out_,
                              font, problem, cap);
    }
    static const MsdfGlyph *find(const CookedFont &f, u32 cp)
    {
        const UIFontBlobAsset *ix = (const UIFontBlobAsset *)f.index;
        // The offset counts from the glyphs field itself, not from the start of the blob: a field
        // at byte 40 with offset 100 puts the first glyph at byte 140.
        const MsdfGlyph *g = (const MsdfGlyph *)((const u8 *)&ix->glyphs + ix->glyphs.offset);
        // The size is in bytes, hence the division. A codepoint without an entry gives null, which
        // the tests use to tell absent glyphs from those without a cell.
        for (u32 i = 0; i < ix->glyphs.size / sizeof(MsdfGlyph); i++)
            if (g[i].codepoint == cp) return &g[i];
        return nullptr;
    }
    static const u8 *page_pixels(const CookedFont &f, u32 page)
    {
        const UIFontPageBlobAsset *p = (const UIFontPageBlobAsset *)f.pages[page];
        return (const u8 *)&p->pixels + p->pixels.offset;
    }

    ThreadContext ctx_{};
    Arena *out_arena_ = nullptr;
    Allocator out_{};
    std::string inter_;
};

TEST_F(FontCookTest, inter_cooks_a_latin_subset_with_the_replacement_in_cell_zero)
{
    CookedFont f{};
    char problem[256] = "";
    ASSERT_TRUE(cook(&f, problem, sizeof problem, inter_)) << problem;
    const UIFontBlobAsset *ix = (const UIFontBlobAsset *)f.index;
    EXPECT_EQ(ix->header.asset_size, f.index_size);
    // Rounds up at 256 cells to a page: 256 cells give 511 / 256 = 1 page, 257 give 512 / 256 = 2.
    EXPECT_EQ(f.page_count, (f.cell_count + 255) / 256);
    EXPECT_EQ(ix->page_paths.size / sizeof(StringBlob), f.page_count);
    const StringBlob *names = (const StringBlob *)((const u8 *)&ix->page_paths + ix->page_paths.offset);
    // A second relative step: the characters lie at an offset from their own StringBlob entry, not
    // from the array or the blob.
    EXPECT_STREQ((const char *)&names[0] + names[0].offset, "engine/fonts/inter/Inter-Regular.p0.jxa");
    EXPECT_STREQ(f.page_bases[1], "engine/fonts/inter/Inter-Regular.p1");

    // Inter has no U+FFFD: its missing-glyph shape stands in, in cell 0 (top-left of page 0).
    const MsdfGlyph *r = find(f, 0xFFFD);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->has_cell, 1u);
    EXPECT_EQ(r->page, 0u);
    EXPECT_LT(r->atlas_left, 64.0f);
    // Atlas y grows upward, so the top row of 64-texel cells in a 1024-texel page starts at 960.
    EXPECT_GT(r->atlas_bottom, 960.0f);
    const MsdfGlyph *placeholder = find(f, MSDF_SENTINEL_CODEPOINT);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->has_cell, 1u);
    struct Case {
        u32 cp;
        bool present, cell;
    } cases[] = {{' ', true, false}, {'A', true, true}, {0x17F, true, true}, {0x2192, true, true},
                 {0x2260, true, true}, {0x4E00, false, false}, {0x0400, false, false}};
    // Space must have an entry but no cell, while codepoints outside the subset must have no entry
    // at all; for those the cell flag is not checked.
    for (const Case &c : cases) {
        const MsdfGlyph *g = find(f, c.cp);
        EXPECT_EQ(g != nullptr, c.present) << std::hex << c.cp;
        if (g) {
            EXPECT_EQ(g->has_cell, c.cell ? 1u : 0u) << std::hex << c.cp;
        }
    }
    // The two sizes are summed because kerning in either form is enough.
    EXPECT_GT(ix->kern_exceptions.size + ix->kern_matrix.size, 0u);
}

TEST_F(FontCookTest, the_same_font_cooks_to_the_same_bytes)
{
    CookedFont a{}, b{};
    char problem[256] = "";
    ASSERT_TRUE(cook(&a, problem, sizeof problem, inter_));
    ASSERT_TRUE(cook(&b, problem, sizeof problem, inter_));
    // Sizes must match before memcmp, which would otherwise read past the shorter blob.
    ASSERT_EQ(a.index_size, b.index_size);
    EXPECT_EQ(memcmp(a.index, b.index, a.index_size), 0);
    ASSERT_EQ(a.page_count, b.page_count);
    for (u32 p = 0; p < a.page_count; p++) {
        ASSERT_EQ(a.page_sizes[p], b.page_sizes[p]);
        EXPECT_EQ(memcmp(a.pages[p], b.pages[p], a.page_sizes[p]), 0) << p;
    }
}

TEST_F(FontCookTest, cooked_cells_match_the_runtime_fonts_cells)
{
    CookedFont f{};
    char problem[256] = "";
    ASSERT_TRUE(cook(&f, problem, sizeof problem, inter_));
    OsFont *font = font_files_open("Inter", false);
    ASSERT_NE(font, nullptr);
    FontRuntime *rt = font_runtime_create_os(font, nullptr, nullptr, 0);
    ASSERT_NE(rt, nullptr);
    const u32 cps[] = {'A', 'g', 0x2192};
    for (u32 cp : cps) {
        u32 slot = 0;
        while (slot < rt->glyph_count && rt->glyphs[slot].codepoint != cp) slot++;
        ASSERT_LT(slot, rt->glyph_count);
        font_runtime_request_glyph(rt, slot);
        u32 n = font_runtime_take_pending(rt);
        // Exactly one glyph per pass makes batch[0] the slot just requested.
        ASSERT_EQ(n, 1u);
        font_runtime_rasterize_glyph(rt, 0);
        const FontGlyphJob *job = &rt->batch[0];
        ASSERT_EQ(job->has_cell, 1);
        u8 cell[FONT_CELL_SIZE * FONT_CELL_SIZE * 4];
        // Builds the expected cell from the job's texels while the batch still holds them, before
        // the upload.
        font_cell_fill(&job->raster, job->texels, cell);
        // The glyph was rasterised by a direct call, so the test marks the batch ready itself
        // before uploading it.
        rt->batch_ready = 1;
        font_runtime_upload_glyphs(rt);
        const MsdfGlyph *runtime = &rt->glyphs[slot];
        const MsdfGlyph *cooked = find(f, cp);
        ASSERT_NE(cooked, nullptr);
        SCOPED_TRACE(cp);
        EXPECT_EQ(cooked->advance, runtime->advance);
        EXPECT_EQ(cooked->plane_left, runtime->plane_left);
        EXPECT_EQ(cooked->plane_top, runtime->plane_top);
        // Only widths are compared, since the two atlases may put the same glyph in different
        // cells.
        EXPECT_EQ(cooked->atlas_right - cooked->atlas_left, runtime->atlas_right - runtime->atlas_left);
        // The cooked page holds the runtime's texels at the cooked cell.
        u32 x = (u32)cooked->atlas_left / 64 * 64, y = (u32)cooked->atlas_bottom / 64 * 64;
        // Dividing and multiplying by 64 snaps the glyph's corner to its cell's origin: left 130.5
        // and bottom 970 give x 128 and y 960.
        const u8 *page = page_pixels(f, cooked->page);
        for (u32 row = 0; row < FONT_CELL_SIZE; row++)
            ASSERT_EQ(memcmp(page + (u64)(y + row) * FONT_PAGE_ROW_BYTES + x * 4, cell + row * FONT_CELL_SIZE * 4,
                             FONT_CELL_SIZE * 4),
                      0)
                << "row " << row;
    }
    font_runtime_destroy(rt);
}

TEST_F(FontCookTest, bytes_that_are_no_font_are_refused)
{
    struct Case {
        const char *what;
        std::string bytes;
        const char *problem;
    } cases[] = {
        {"text", std::string(4096, 'x'), "not an sfnt font (or a table lies past the end)"},
        {"a truncated font", inter_.substr(0, 2000), "not an sfnt font (or a table lies past the end)"},
    };
    for (const Case &c : cases) {
        CookedFont f{};
        // Cleared for each case, so a message left by an earlier one cannot satisfy the
        // comparison.
        char problem[256] = "";
        EXPECT_FALSE(cook(&f, problem, sizeof problem, c.bytes)) << c.what;
        EXPECT_STREQ(problem, c.problem) << c.what;
    }
}
