// Cooked glyph pages on a real device: page 0 is loaded without text and never retired, a
// glyph whose page is still loading draws U+FFFD from page 0, pages over the budget retire least
// recently used first with their textures destroyed three frames later, each page counted at its
// own size, a page blob of the wrong size is refused, and a run past the staging ceiling draws in
// two batches.
#include "gpu/gpu_fixture.h"
#include "support/log_watch.h"
#include "ui/ui_font_fixture.h"

#include <math.h>

class UIFontPagesTest : public GpuTest {
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        static bool started = false;
        if (!started) {
            os_init();
            jx_register_engine_types();
            type_table_finalize();
            started = true;
        }
        ASSERT_TRUE(font_files_install());
        ui_window_fake() = UIWindowFake{};
        init_headless();
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    }
    void TearDown() override
    {
        ui_destroy(ui);
        if (assets) asset_system_destroy(assets);
        ASSERT_EQ(chdir(old_cwd_), 0);
        layout_set_current_context(nullptr);
        GpuTest::TearDown();
    }
    // Four 64 x 64 pages: 'A' and U+FFFD on page 0, 'B' on 1, 'C' on 2, 'D' on 3.
    static FixtureFont four_pages()
    {
        FixtureFont f;
        f.glyphs = {{'A', 0.5f, 1, 0}, {'B', 0.5f, 1, 1}, {'C', 0.5f, 1, 2}, {'D', 0.5f, 1, 3}, {0xFFFD, 0.5f, 1, 0}};
        f.pages = 4;
        return f;
    }
    // index_bytes: the index file as written instead of the fixture's own.
    void make(const FixtureFont &f, u32 budget, u32 max_glyphs = 0, const std::string &index_bytes = "")
    {
        fixture_write_font(f);
        if (!index_bytes.empty()) fixture_put(f.name + ".jxa", index_bytes);
        AssetSystemCreateDesc ad{};
        ad.skip_builtin_types = 1;
        assets = asset_system_create(&ad);
        UIInitDesc d{};
        d.font_path = "fonts/test.jxa";
        d.font_cache_dir = "";
        d.font_page_budget = budget;
        d.max_glyphs = max_glyphs;
        ui = ui_create(&d, assets);
        slot = ui_font_slot_get(ui, ui->default_font);
        ASSERT_NE(slot, nullptr);
    }
    void frame()
    {
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 1.0f / 60);
        asset_system_update(assets);
        ui_end_frame(ui);
        gpu_end_frame();
    }
    // Frames until the page's texture is resident and ready (a bounded number).
    bool settle(u32 page)
    {
        for (u32 i = 0; i < 16; i++) {
            frame();
            if (slot->pages && slot->pages[page].state == UI_PAGE_RESIDENT && gpu_texture_ready(slot->pages[page].texture))
                return true;
        }
        return false;
    }
    // Stages one text command into the current frame's glyph list.
    void draw(const std::string &text)
    {
        LayoutRenderCommand c{};
        c.command_type = LAYOUT_COMMAND_TEXT;
        c.bounding_box = {10, 20, 100, 20};
        c.transform = {1, 0, 0, 1, 0, 0};
        c.render_data.text.string_contents.length = (i32)text.size();
        c.render_data.text.string_contents.chars = text.data();
        c.render_data.text.font_size = 16;
        c.render_data.text.baseline = 12;
        UIResolvedFont font = ui_resolve_text_font(ui, (u16)handle_slot(ui->default_font), nullptr);
        UITextDraw d{};
        ui_draw_text_command(ui, &c, &font, &d);
    }
    const MsdfGlyph *glyph(u32 cp) const { return ui_font_find_glyph(slot->index, cp); }

    AssetSystem *assets = nullptr;
    UISystem *ui = nullptr;
    UIFontSlot *slot = nullptr;
    TempFolder folder_;
    char old_cwd_[4096];
};

TEST_F(UIFontPagesTest, page_zero_loads_without_text_and_a_loading_page_draws_the_replacement)
{
    make(four_pages(), 0);
    ASSERT_TRUE(settle(0));
    EXPECT_EQ(slot->pages[0].pinned, 1u);
    EXPECT_EQ(slot->pages[1].state, UI_PAGE_NOT_WANTED);
    EXPECT_EQ(ui->resident_page_bytes, 0u); // the pinned page is not counted

    // 'B' sits on page 1, not loaded yet: U+FFFD from page 0 stands in, at B's pen.
    draw("B");
    UITextState *t = ui_text_state(ui);
    ASSERT_EQ(t->glyph_count, 1u);
    EXPECT_EQ(slot->pages[1].state, UI_PAGE_WANTED);
    const MsdfGlyph *r = glyph(0xFFFD);
    EXPECT_FLOAT_EQ(t->glyphs[0].u0, r->atlas_left / 64);
    EXPECT_FLOAT_EQ(t->glyphs[0].left, 10 + r->plane_left * 16);
    ASSERT_TRUE(settle(1));
    draw("B");
    ASSERT_EQ(t->glyph_count, 1u);
    EXPECT_FLOAT_EQ(t->glyphs[0].u0, glyph('B')->atlas_left / 64);
    EXPECT_EQ(ui->resident_page_bytes, 64u * 64 * 4);
}

// The state check calls a page's texture by what it is.
TEST_F(UIFontPagesTest, the_state_check_names_a_page_a_font_page)
{
    make(four_pages(), 0);
    ASSERT_TRUE(settle(0));
    LogWatch log;
    leave_for_copying_across_a_pass(slot->pages[0].texture);
    EXPECT_EQ(log.count("image 'ui: font page' is in COPY_DEST (mip 0 layer 0) at pass 'probe'"), 1u) << log.text();
}

TEST_F(UIFontPagesTest, pages_over_the_budget_retire_least_recently_used_after_three_frames)
{
    make(four_pages(), 20000); // one unpinned 16 KiB page fits
    ASSERT_TRUE(settle(0));
    draw("B");
    ASSERT_TRUE(settle(1));
    draw("C"); // page 2 wanted while page 1 was used a few frames ago
    ASSERT_TRUE(settle(2));
    // Page 1 retires once it is older than three frames; page 2 was just used and stays.
    for (u32 i = 0; i < 6 && slot->pages[1].state == UI_PAGE_RESIDENT; i++) frame();
    EXPECT_EQ(slot->pages[1].state, UI_PAGE_NOT_WANTED);
    EXPECT_EQ(slot->pages[2].state, UI_PAGE_RESIDENT);
    EXPECT_EQ(slot->pages[0].state, UI_PAGE_RESIDENT);
    EXPECT_EQ(ui->resident_page_bytes, 64u * 64 * 4);
    UIPageRetireList *retire = (UIPageRetireList *)ui->page_retire_list;
    ASSERT_EQ(retire->count, 1u);
    u32 release = retire->items[0].release_frame;
    EXPECT_EQ(release, ui->frame + 3);
    GpuTexture gone = retire->items[0].texture;
    EXPECT_TRUE(gpu_texture_ready(gone));
    frame();
    frame();
    EXPECT_EQ(retire->count, 1u);
    frame();
    EXPECT_EQ(retire->count, 0u);
    EXPECT_FALSE(gpu_texture_ready(gone));
    // Text that needs the page again loads it anew.
    draw("B");
    EXPECT_EQ(slot->pages[1].state, UI_PAGE_WANTED);
    EXPECT_TRUE(settle(1));
}

// Taken apart with pages resident, one loading and one waiting out its retirement: every page
// texture goes and the index and page assets lose the UI's references.
TEST_F(UIFontPagesTest, a_destroyed_ui_gives_back_its_pages_and_their_assets)
{
    const std::vector<u32> before = gpu_live_objects();
    make(four_pages(), 20000);
    ASSERT_TRUE(settle(0));
    draw("B");
    ASSERT_TRUE(settle(1));
    draw("C");
    ASSERT_TRUE(settle(2));
    for (u32 i = 0; i < 6 && slot->pages[1].state == UI_PAGE_RESIDENT; i++) frame();
    ASSERT_EQ(((UIPageRetireList *)ui->page_retire_list)->count, 1u) << "page 1 waits out its retirement";
    draw("D");
    ui_update_fonts(ui); // page 3 asked for, its texture not made yet
    std::vector<AssetHandle> held = {slot->asset, slot->pages[0].asset, slot->pages[2].asset, slot->pages[3].asset,
                                     ((UIPageRetireList *)ui->page_retire_list)->items[0].asset};
    for (AssetHandle h : held) ASSERT_NE(asset_get_state(assets, h), 0u);
    EXPECT_GT(gpu_live_objects()[1], before[1]);

    LogWatch log;
    ui_destroy(ui);
    ui = nullptr;
    EXPECT_EQ(gpu_live_objects(), before) << "buffers, textures, targets, pipelines, compute, timers";
    for (AssetHandle h : held) EXPECT_EQ(asset_get_state(assets, h), 0u) << "released, so freed";
    EXPECT_EQ(log.count("invalid"), 0u) << log.text();
}

// The index's page size is a float from the file: whatever it claims, a resident page counts
// the bytes of its own texture against the budget, and no claim becomes an integer unchecked.
TEST_F(UIFontPagesTest, a_resident_page_counts_its_own_size_whatever_the_index_claims)
{
    for (f32 claimed : {64.0f, NAN, INFINITY, 1e30f, -64.0f, 8192.0f}) {
        FixtureFont f = four_pages();
        std::string index = fixture_index_blob(f);
        UIFontBlobAsset *root = (UIFontBlobAsset *)index.data();
        root->atlas[3] = root->atlas[4] = claimed;
        make(f, 20000, 0, index);
        ASSERT_TRUE(settle(0)) << claimed;
        draw("B");
        ASSERT_TRUE(settle(1)) << claimed;
        EXPECT_EQ(ui->resident_page_bytes, 64u * 64 * 4) << claimed;
        // Within the budget: the page stays however long it goes unused.
        for (u32 i = 0; i < 6; i++) frame();
        EXPECT_EQ(slot->pages[1].state, UI_PAGE_RESIDENT) << claimed;
        ui_destroy(ui);
        ui = nullptr;
        asset_system_destroy(assets);
        assets = nullptr;
    }
}

TEST_F(UIFontPagesTest, a_page_whose_pixels_are_not_its_size_is_refused)
{
    FixtureFont f = four_pages();
    f.name = "cooked/fonts/test";
    make(f, 0);
    fixture_put("cooked/fonts/test.p1.jxa", fixture_page_blob(1, 64, 64 * 64 * 4 - 4));
    ASSERT_TRUE(settle(0));
    LogWatch log;
    draw("B");
    for (u32 i = 0; i < 6 && slot->pages[1].state != UI_PAGE_RESIDENT; i++) frame();
    EXPECT_EQ(log.count("ui: font page 64 x 64 has 16380 bytes of pixels, not width x height x 4; it is not drawn"), 1u)
        << log.text();
    EXPECT_FALSE(gpu_handle_generation(slot->pages[1].texture.id));
    draw("B"); // still the stand-in, never the refused page
    UITextState *t = ui_text_state(ui);
    ASSERT_EQ(t->glyph_count, 1u);
    EXPECT_FLOAT_EQ(t->glyphs[0].u0, glyph(0xFFFD)->atlas_left / 64);
}

TEST_F(UIFontPagesTest, a_run_past_the_staging_ceiling_draws_in_batches)
{
    make(four_pages(), 0, 32768);
    ASSERT_TRUE(settle(0));
    LogWatch log;
    draw(std::string(40000, 'A'));
    UITextState *t = ui_text_state(ui);
    EXPECT_EQ(log.count("ui glyph staging: a text run past the 32768 glyph ceiling (UIInitDesc.max_glyphs) draws in batches"),
              1u);
    EXPECT_EQ(t->batch_count, 2u);
    ASSERT_EQ(t->glyph_count, 40000u);
    EXPECT_EQ(t->batches[1].first, 32768u);
    EXPECT_FLOAT_EQ(t->glyphs[39999].left - t->glyphs[0].left, 39999 * 8.0f);
}
