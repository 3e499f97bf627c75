// Font slots and families without a device: one slot per path, the pool ceiling, style
// normalisation and the style cache, shared runtime fonts, the page budget default, and cooked
// indexes that must be refused.
#include "support/scoped_env.h"
#include "ui/ui_font_fixture.h"

class UIFontsTest : public UIFontTest {
  protected:
    // A UI whose default font is a cooked path that never loads.
    void make(UIInitDesc d = {})
    {
        assets = make_assets();
        d.font_path = "fonts/none.jxa";
        make_ui(assets, d);
    }
    void tick(u32 n = 4)
    {
        for (u32 i = 0; i < n; i++) {
            ui_begin_frame(ui, nullptr, 1.0f / 60);
            asset_system_update(assets);
            ui_end_frame(ui);
        }
    }
    AssetSystem *assets = nullptr;
};

TEST_F(UIFontsTest, one_path_gives_one_slot_and_the_slot_keeps_its_own_copy)
{
    make();
    char first[64] = "fonts/a.jxa";
    std::string second = "fonts/a.jxa";
    u64 a = ui_load_font(ui, first);
    ASSERT_NE(handle_generation(a), 0u);
    memcpy(first, "fonts/zz.jxa", 13); // the caller's text changes after the call
    EXPECT_EQ(ui_load_font(ui, second.c_str()), a);
    UIFontSlot *s = ui_font_slot_get(ui, a);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->path, "fonts/a.jxa");
    EXPECT_NE(s->path, (const char *)first);
    EXPECT_NE(ui_load_font(ui, "fonts/b.jxa"), a);
}

TEST_F(UIFontsTest, the_pool_grows_to_1024_fonts_and_refuses_the_next)
{
    make(); // the default font's path is slot 1
    EXPECT_EQ(ui->font_slots->pool.capacity, 32u);
    u32 loaded = 1;
    for (u32 i = 0; i < 1023; i++) {
        std::string path = "fonts/f" + std::to_string(i) + ".jxa";
        loaded += handle_generation(ui_load_font(ui, path.c_str())) != 0;
    }
    EXPECT_EQ(loaded, 1024u);
    LogWatch log;
    EXPECT_EQ(ui_load_font(ui, "fonts/one-too-many.jxa"), 0u);
    EXPECT_EQ(log.count("ui: all 1024 font slots are in use; the font is not loaded"), 1u);
}

TEST_F(UIFontsTest, style_words_normalise_as_the_cache_keys_them)
{
    struct Case {
        u32 style;
        u32 weight, italic, stretch;
    } cases[] = {
        {649, 600, 0, 5},  {650, 700, 0, 5},  {50, 100, 0, 5},  {0, 400, 0, 5},
        {1000, 900, 0, 5}, {ui_style_word(400, 1, 12), 400, 1, 9}, {ui_style_word(400, 0, 3), 400, 0, 3},
    };
    for (const Case &c : cases) {
        u32 w, i, s;
        ui_style_normalise(c.style, &w, &i, &s);
        EXPECT_EQ(w, c.weight) << c.style;
        EXPECT_EQ(i, c.italic) << c.style;
        EXPECT_EQ(s, c.stretch) << c.style;
    }
}

TEST_F(UIFontsTest, family_styles_cache_sixteen_and_share_one_face)
{
    make();
    UIFontFamily *f = ui_font_family_get(ui, ui_family_create_os(ui, nullptr, nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name.value, "os-system");
    UIFamilyStyle *regular = ui_family_resolve(ui, f, 0);
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(regular->weight, 400);
    EXPECT_EQ(regular->stretch, 5);
    EXPECT_EQ(ui_family_resolve(ui, f, 400), regular);
    EXPECT_EQ(ui_family_resolve(ui, f, ui_style_word(400, 0, 5)), regular);
    // 500 opens the same regular face: one slot, one runtime.
    UIFamilyStyle *medium = ui_family_resolve(ui, f, 500);
    ASSERT_NE(medium, nullptr);
    EXPECT_NE(medium, regular);
    EXPECT_EQ(medium->font, regular->font);
    u32 runtimes = 0;
    for (u32 d = 0; d < ui->font_slots->pool.count; d++) runtimes += ui->font_slots->pool.items[d].runtime != nullptr;
    EXPECT_EQ(runtimes, 1u);
    UIFamilyStyle *stretched = ui_family_resolve(ui, f, ui_style_word(400, 0, 12));
    ASSERT_NE(stretched, nullptr);
    EXPECT_EQ(stretched->stretch, 9);

    for (u32 w = 100; f->style_count < UI_FAMILY_MAX_STYLES; w = w == 900 ? 100 : w + 100)
        ASSERT_NE(ui_family_resolve(ui, f, ui_style_word(w, f->style_count >= 8, 0)), nullptr);
    LogWatch log;
    EXPECT_EQ(ui_family_resolve(ui, f, ui_style_word(900, 1, 7)), nullptr);
    EXPECT_EQ(log.count("ui_family_resolve: os-backed family style cache full"), 1u);
    EXPECT_EQ(ui_family_resolve(ui, f, 0), regular);
}

TEST_F(UIFontsTest, a_family_that_is_not_installed_caches_no_style_and_is_said_once)
{
    make();
    UIFontFamily *f = ui_font_family_get(ui, ui_family_create_os(ui, "No Such Family", nullptr));
    ASSERT_NE(f, nullptr);
    LogWatch log;
    // Text asks every frame: the missing face is said, and asked of the system, once per style.
    for (u32 frame = 0; frame < 10; frame++) {
        EXPECT_EQ(ui_family_resolve(ui, f, 400), nullptr);
        EXPECT_EQ(ui_family_resolve(ui, f, 700), nullptr);
    }
    EXPECT_EQ(log.count("os_font_open_system failed for family No Such Family"), 2u);
    EXPECT_EQ(f->style_count, 0u);
}

TEST_F(UIFontsTest, a_zero_budget_is_24_mib)
{
    make();
    EXPECT_EQ(ui->font_page_budget, 25165824u);
}

TEST_F(UIFontsTest, cooked_indexes_are_checked_before_use)
{
    make();
    FixtureFont good;
    good.glyphs = {{'A'}};
    good.exceptions = {{0, 0, -10}};
    good.name = "cooked/fonts/good";
    fixture_write_font(good);
    FixtureFont old = good;
    old.name = "cooked/fonts/old";
    old.kern_record_size = 8;
    fixture_write_font(old);
    // An array that claims bytes past the end of the file.
    std::string outside = fixture_index_blob(good);
    UIFontBlobAsset *root = (UIFontBlobAsset *)outside.data();
    root->glyphs.size += 52 * 100;
    fixture_put("cooked/fonts/outside.jxa", outside);
    // Kerning rows that point past the matrix.
    FixtureFont rows = good;
    rows.name = "cooked/fonts/rows";
    rows.class1_count = 1;
    rows.row_offset = {0, 5};
    fixture_write_font(rows);

    LogWatch log;
    u64 g = ui_load_font(ui, "fonts/good.jxa");
    u64 o = ui_load_font(ui, "fonts/old.jxa");
    u64 x = ui_load_font(ui, "fonts/outside.jxa");
    u64 r = ui_load_font(ui, "fonts/rows.jxa");
    tick();
    EXPECT_NE(ui_font_slot_get(ui, g)->index, nullptr);
    EXPECT_EQ(log.count("Font index loaded. glyphs 2 pages 1"), 1u) << log.text();
    EXPECT_EQ(log.count("font index cooked by an older engine (kerning record 8 bytes, this engine 12); recook it"), 1u);
    // A current record size with broken arrays is damage, said with the file's name.
    EXPECT_EQ(log.count("ui: font index fonts/outside.jxa is damaged (index array bounds)"), 1u) << log.text();
    EXPECT_EQ(log.count("ui: font index fonts/rows.jxa is damaged (kerning rows)"), 1u);
    EXPECT_EQ(log.count("older engine (kerning record 12 bytes"), 0u);
    EXPECT_EQ(ui_font_slot_get(ui, o)->index, nullptr);
    EXPECT_EQ(ui_font_slot_get(ui, x)->index, nullptr);
    EXPECT_EQ(ui_font_slot_get(ui, r)->index, nullptr);
    // Text in the refused fonts measures as nothing rather than reading outside the files.
    EXPECT_EQ(measure("A", (u16)handle_slot(x), 10).width, 0);
}

// A machine without fonts, as a minimal container is: the UI draws with its cooked font and
// says so once, however many frames resolve text through the system's family.
TEST_F(UIFontsTest, with_no_platform_face_the_ui_loads_the_cooked_fallback_index_and_says_so_once)
{
    // A configuration that lists no font folder: the platform has no UI face.
    std::string conf = folder_ / "empty.conf";
    ASSERT_TRUE(write_text_file(conf, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n"));
    ScopedEnv fonts("FONTCONFIG_FILE", conf.c_str());
    // The build's own cooked Inter, index and pages.
    const std::string from = std::string(JX_TEST_COOKED_DIR) + "/engine/fonts/inter/";
    for (const char *name : {"Inter-Regular.jxa", "Inter-Regular.p0.jxa", "Inter-Regular.p1.jxa"})
        fixture_put(std::string("cooked/engine/fonts/inter/") + name, read_text_file(from + name));
    assets = make_assets();
    LogWatch log;
    make_ui(assets);
    for (u32 i = 0; i < 4 && !ui_font_slot_get(ui, ui->default_font)->index; i++) tick(1);
    UIFontSlot *s = ui_font_slot_get(ui, ui->default_font);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->path, "engine/fonts/inter/Inter-Regular.jxa");
    EXPECT_NE(s->index, nullptr);
    EXPECT_EQ(log.count("Font index loaded. glyphs"), 1u) << log.text();
    EXPECT_EQ(log.count(" pages 2"), 1u);
    LayoutDimensions d = measure("Weather", (u16)handle_slot(ui->default_font), 16);
    EXPECT_GT(d.width, 40);
    EXPECT_GT(d.height, 16);
    // Page 0 is asked for on the next frame, without any text.
    tick(2);
    EXPECT_EQ(s->pages[0].state, UI_PAGE_RESIDENT);
    // Plain text reaches the system's family for its fallbacks; family ids (the current family,
    // regular and bold) resolve through it first.
    const u16 current_family = 0x8000 | 63 << 9;
    for (u32 frame = 0; frame < 300; frame++) {
        tick(1);
        EXPECT_GT(measure("Weather", (u16)handle_slot(ui->default_font), 16).width, 40);
        EXPECT_GT(measure("Weather", current_family | 4, 16).width, 40);
        EXPECT_GT(measure("Weather", current_family | 7, 16).width, 40);
    }
    EXPECT_EQ(log.count("ui: the system has no font to give; text is drawn with the UI's own font"), 1u) << log.text();
    EXPECT_EQ(log.count("WARN"), 1u) << log.text();
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
}
