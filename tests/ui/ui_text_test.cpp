// Text runs without a device: index queries, measuring with kerning, spacing, padding and line
// heights, the fallback chain over the pinned system fonts, font-id resolution and the grouping
// of staged glyphs by page.
#include "ui/ui_font_fixture.h"

#include <math.h>

// 'A' (slot 0, row 1) and 'V' (slot 1, column 1), an 'o' with no kerning, 0xFFFD on page 0.
static FixtureFont latin_font()
{
    FixtureFont f;
    // Each advance is 0.5 em, so at size 10 a glyph is 5 wide. The last two numbers of a full
    // entry are its left class (matrix row) and right class (matrix column); its position in the
    // list is the slot that exceptions refer to.
    f.glyphs = {{0x41, 0.5f, 1, 0, 1, 0}, {0x56, 0.5f, 1, 0, 0, 1}, {0x6F, 0.5f, 1, 0, 2, 2}, {0xFFFD, 0.5f}};
    // Kerning is in thousandths of an em: -100 between slots 0 and 1 is -0.1 em, or 1 less width
    // at size 10.
    f.exceptions = {{0, 1, -100}};
    f.class1_count = 3;
    // Row r runs from row_offset[r] up to row_offset[r + 1], so class1_count + 1 offsets are
    // needed. Rows 0 and 1 are empty (0 to 0); row 2 owns the one entry, column 2 with -50.
    f.row_offset = {0, 0, 0, 1};
    f.matrix = {{2, -50}};
    return f;
}

// Tests that measure text call make() first, because until then ui has no font slot to measure
// with and slot is 0. The blob is kept in a member so that its bytes exist as long as the fixture
// object.
class UITextTest : public UIFontTest {
  protected:
    // A UI whose default font is a cooked path that is never there: no platform face is opened
    // until the fallback chain asks for one.
    void make(const FixtureFont &f = latin_font())
    {
        assets = make_assets();
        UIInitDesc d{};
        d.font_path = "fonts/none.jxa";
        make_ui(assets, d);
        index = fixture_index_blob(f);
        slot = fixture_slot(ui, index);
    }
    // A plain id is the slot part of the handle. Its top bit has to be clear, since 0x8000 marks
    // an id made of family and weight.
    u16 id() const { return (u16)handle_slot(slot); }

    AssetSystem *assets = nullptr;
    std::string index;
    u64 slot = 0;
};

TEST_F(UITextTest, kerning_takes_exceptions_then_the_class_matrix)
{
    FixtureFont f = latin_font();
    std::string bytes = fixture_index_blob(f);
    // ix is a view into bytes, so the string must stay alive and unchanged while ix is in use.
    const UIFontBlobAsset *ix = (const UIFontBlobAsset *)bytes.data();
    const MsdfGlyph *a = ui_font_find_glyph(ix, 'A'), *v = ui_font_find_glyph(ix, 'V'), *o = ui_font_find_glyph(ix, 'o');
    ASSERT_TRUE(a && v && o);
    EXPECT_EQ(ui_font_find_glyph(ix, 'B'), nullptr);
    EXPECT_EQ(ui_font_find_glyph(ix, MSDF_SENTINEL_CODEPOINT)->advance, 0.6f);
    struct Case {
        const char *what;
        const MsdfGlyph *left, *right;
        f32 em;
    } cases[] = {
        {"exception A V", a, v, -0.1f},
        {"matrix row 2 column 2", o, o, -0.05f},
        {"no pair", v, a, 0.0f},
        {"row without the column", a, o, 0.0f},
    };
    // A V finds its exception: -100 / 1000 = -0.1. o o has none, so row 2, column 2 answers -50 /
    // 1000 = -0.05. V A shows that the order of a pair counts, and A o that an empty row gives 0.
    for (const Case &c : cases) EXPECT_FLOAT_EQ(ui_font_kerning(ix, c.left, c.right), c.em) << c.what;

    // A left class at or past the row count is no row.
    f.class1_count = 2;
    // Row 1 now owns the entry, but 'o' still has left class 2. Its row would end at
    // row_offset[3], past these three offsets, so the lookup has to stop at the row count.
    f.row_offset = {0, 0, 1};
    std::string small = fixture_index_blob(f);
    const UIFontBlobAsset *sx = (const UIFontBlobAsset *)small.data();
    EXPECT_EQ(ui_font_kerning(sx, ui_font_find_glyph(sx, 'o'), ui_font_find_glyph(sx, 'o')), 0.0f);
}

TEST_F(UITextTest, line_metrics_round_each_part_half_away_from_zero)
{
    FixtureFont f;
    // These fractions are exact in binary, so size 10 gives true ties; rounding half to even would
    // turn 2.5 into 2. The gap is what the line height leaves over: 1.25 - 0.75 - 0.25 = 0.25 em.
    f.ascender = 0.75f, f.descender = -0.25f, f.line_height = 1.25f;
    std::string bytes = fixture_index_blob(f);
    f32 baseline = 0, below = 0;
    // size 10: ascent round(7.5) = 8, gap round(2.5) = 3, descent round(2.5) = 3.
    EXPECT_EQ(ui_font_line_metrics((const UIFontBlobAsset *)bytes.data(), 10, &baseline, &below), 14.0f);
    // The rounded gap is split evenly: 8 + 1.5 = 9.5 above the baseline and 3 + 1.5 = 4.5 below,
    // which add up to 14.
    EXPECT_EQ(baseline, 9.5f);
    EXPECT_EQ(below, 4.5f);
}

TEST_F(UITextTest, default_ignorable_set_edges)
{
    struct Case {
        u32 cp;
        bool ignorable;
    } cases[] = {{0xAD, true},     {0xAC, false},     {0x200B, true},   {0x2010, false}, {0x2060, true},
                 {0x206F, true},   {0xFEFF, true},    {0xFFF8, true},   {0xFFF9, false}, {0x1BCA3, true},
                 {0xE0FFF, true},  {0xE1000, false},  {'A', false},     {0x7, false}};
    // The bell, 0x7, is not in this set although it measures 0 wide, so control characters are
    // dropped by a separate rule.
    for (const Case &c : cases) EXPECT_EQ(ui_is_default_ignorable(c.cp), c.ignorable) << std::hex << c.cp;
}

TEST_F(UITextTest, measures_kerning_spacing_padding_and_invisible_code_points)
{
    make();
    // Widths at size 10: AV is 5 + 5 - 1 = 9. ooo is 15 less two kerns of 0.5, plus spacing after
    // each of the three glyphs, the last included: 14 + 6 = 20.
    struct Case {
        const char *what;
        std::string text;
        f32 spacing;
        u16 pad;
        f32 width;
    } cases[] = {
        {"A then V kerns", "AV", 0, 0, 9.0f},
        {"V then A does not", "VA", 0, 0, 10.0f},
        {"a zero-width space breaks kerning", "A" + utf8(0x200B) + "V", 0, 0, 10.0f},
        {"only a zero-width space", utf8(0x200B), 0, 0, 0.0f},
        {"soft hyphen", utf8(0xAD), 0, 0, 0.0f},
        {"bell", "\a", 0, 0, 0.0f},
        {"an invalid byte breaks kerning", "o\xFFo", 0, 0, 10.0f},
        {"o o kerns by the matrix", "oo", 0, 0, 9.5f},
        {"spacing 2 on three glyphs adds 6", "ooo", 2, 0, 14.0f + 6.0f},
        {"pad 4 adds 8", "o", 0, 4, 13.0f},
    };
    f32 line = 0;
    {
        LayoutDimensions d = measure("o", id(), 10);
        line = d.height;
        EXPECT_EQ(d.baseline, 8.0f + 1.0f); // ascent 8, gap 2 halved
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LayoutDimensions d = measure(c.text, id(), 10, c.spacing, 0, c.pad);
        EXPECT_FLOAT_EQ(d.width, c.width);
        if (c.pad) {
            EXPECT_EQ(d.height, line + 8);
            EXPECT_EQ(d.baseline, 9.0f + 4);
        }
    }
}

TEST_F(UITextTest, a_code_point_no_face_has_takes_the_primary_placeholder)
{
    make();
    LogWatch log;
    // 6.0 is the sentinel's 0.6 em at size 10; the glyphs listed in latin_font would give 5. The
    // repeat checks that an earlier miss does not change the answer.
    EXPECT_FLOAT_EQ(measure(utf8(0x4E00), id(), 10).width, 6.0f);
    EXPECT_FLOAT_EQ(measure(utf8(0x4E00), id(), 10).width, 6.0f);
    // The platform is asked once for the code point, and has nothing.
    EXPECT_EQ(log.count("opened the platform's face for U+4E00"), 0u);
}

TEST_F(UITextTest, a_missing_code_point_opens_the_platform_face_once_and_never_kerns_across_faces)
{
    make();
    LogWatch log;
    UIResolvedFont font = ui_resolve_text_font(ui, id(), nullptr);
    ASSERT_TRUE(font.slot && font.style);
    f32 first = measure("A" + utf8(0xE9), id(), 10).width;
    f32 again = measure("A" + utf8(0xE9), id(), 10).width;
    // Two measures but one log line: the opened face is kept and found again by the second.
    EXPECT_EQ(log.count("opened the platform's face for U+00E9"), 1u) << log.text();
    EXPECT_EQ(first, again);
    UIFontSlot *face = nullptr;
    // face receives the slot that owns the glyph. The advance has to be read from that face, since
    // the primary has no U+00E9.
    const MsdfGlyph *e = ui_text_glyph(ui, &font, 0xE9, &face);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(face, font.slot);
    EXPECT_FLOAT_EQ(first, 5.0f + e->advance * 10);

    // 'V' from the other face: no kerning after the primary's 'A'.
    const MsdfGlyph *v_other = ui_font_find_glyph(face->index, 'V');
    ASSERT_NE(v_other, nullptr);
    FixtureFont no_v = latin_font();
    // Erasing 'V' moves 'o' into slot 1, so the exception for slots 0 and 1 has to go too, or it
    // would kern A with o.
    no_v.glyphs.erase(no_v.glyphs.begin() + 1);
    no_v.exceptions.clear();
    std::string no_v_index = fixture_index_blob(no_v);
    u64 other = fixture_slot(ui, no_v_index);
    EXPECT_FLOAT_EQ(measure("AV", (u16)handle_slot(other), 10).width, 5.0f + v_other->advance * 10);
}

TEST_F(UITextTest, line_height_zero_grows_with_a_taller_fallback_an_explicit_one_does_not)
{
    FixtureFont f = latin_font();
    // Deliberately low metrics: at size 20 the primary's line is only 6 + 2 = 8 high, so an
    // ordinary system face is taller.
    f.ascender = 0.3f, f.descender = -0.1f, f.line_height = 0.4f;
    make(f);
    LayoutDimensions plain = measure("A", id(), 20);
    LayoutDimensions grown = measure("A" + utf8(0xE9), id(), 20);
    EXPECT_GT(grown.height, plain.height);
    EXPECT_GT(grown.baseline, plain.baseline);
    // The explicit 24 is not itself the measured height. It only keeps the fallback from growing
    // the line, so the result stays at the primary's own metrics.
    LayoutDimensions fixed = measure("A" + utf8(0xE9), id(), 20, 0, 24);
    EXPECT_EQ(fixed.height, plain.height);
    EXPECT_EQ(fixed.baseline, plain.baseline);
}

TEST_F(UITextTest, the_ninth_fallback_is_never_opened_and_warned_once)
{
    make();
    // The family and style pointers reach the live state, so what is written through them below
    // affects the measures that follow.
    UIResolvedFont font = ui_resolve_text_font(ui, id(), nullptr);
    ASSERT_TRUE(font.style && font.family);
    // Eight open fallbacks already, and one fallback family still in the order.
    u64 extra = ui_family_create_os(ui, "Inter", nullptr);
    font.family->fallback_families[0] = extra;
    font.family->fallback_family_count = 1;
    // Every entry points at the style's own font, which lacks both code points used below. The
    // search therefore runs through the full list without a hit and turns to the next candidate.
    for (u32 i = 0; i < UI_FAMILY_MAX_FALLBACKS; i++) font.style->fallbacks[i] = UIFallbackEntry{font.style->font, 0, {}};
    font.style->fallback_count = UI_FAMILY_MAX_FALLBACKS;
    LogWatch log;
    measure(utf8(0x4E00), id(), 10);
    // A different code point makes this a fresh miss, so the single warning is not just a
    // remembered answer for U+4E00.
    measure(utf8(0x4E01), id(), 10);
    EXPECT_EQ(log.count("keeps 8 fallback fonts at most"), 1u);
    EXPECT_EQ(log.count("opened fallback"), 0u);
    EXPECT_EQ(font.style->next_candidate, 2);
    EXPECT_EQ(font.style->fallback_count, UI_FAMILY_MAX_FALLBACKS);
}

TEST_F(UITextTest, fallback_families_open_in_order_and_skip_the_same_face)
{
    make();
    UIResolvedFont font = ui_resolve_text_font(ui, id(), nullptr);
    ASSERT_TRUE(font.style);
    // The first fallback family opens the primary's own face again: skipped; Inter follows.
    font.family->fallback_families[0] = ui_family_create_os(ui, "DejaVu Sans", nullptr);
    font.family->fallback_families[1] = ui_family_create_os(ui, "Inter", nullptr);
    font.family->fallback_family_count = 2;
    LogWatch log;
    UIFontSlot *face = nullptr;
    // Called directly, so the primary font is not searched first.
    const MsdfGlyph *g = ui_font_fallback_glyph(ui, &font, 0xE9, &face);
    ASSERT_NE(g, nullptr);
    // The 1 is Inter's index in fallback_families. The skipped entry 0 uses up an index but no
    // place in the style's list, hence a fallback_count of 1. The platform's own choice is not
    // needed once a family has the glyph.
    EXPECT_EQ(log.count("opened fallback 1 (candidate 0)"), 1u) << log.text();
    EXPECT_EQ(font.style->fallback_count, 1u);
    EXPECT_EQ(log.count("platform's face"), 0u);
}

TEST_F(UITextTest, font_ids_resolve_to_family_styles_and_plain_slots)
{
    make();
    u32 index = 99;
    // A plain id gets the default family's regular style, which the slot remembers.
    UIResolvedFont plain = ui_resolve_text_font(ui, id(), &index);
    EXPECT_EQ(index, id());
    ASSERT_TRUE(plain.slot && plain.family && plain.style);
    EXPECT_STREQ(plain.family->name.value, "os-system");
    EXPECT_EQ(plain.style->weight, 400);
    // Family 63, weight 7: the current family's bold style, and that slot remembers it.
    u16 bold = (u16)(0x8000 | 63 << 9 | 7);
    UIResolvedFont b = ui_resolve_text_font(ui, bold, &index);
    ASSERT_TRUE(b.slot && b.style);
    EXPECT_EQ(b.style->weight, 700);
    EXPECT_EQ(index, handle_slot(b.style->font));
    EXPECT_EQ(b.slot->family, b.family_handle);
    EXPECT_EQ(b.slot->family_style, ui_style_word(700, 0, 0));
    // A family slot past the pool resolves to nothing.
    UIResolvedFont none = ui_resolve_text_font(ui, (u16)(0x8000 | 40 << 9), &index);
    EXPECT_EQ(none.slot, nullptr);
    // Measuring with an unresolvable id gives an empty box instead of failing.
    LayoutDimensions d = measure("A", (u16)(0x8000 | 40 << 9), 10);
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.height, 0);
}

TEST_F(UITextTest, staged_glyphs_are_grouped_by_page_in_first_seen_order)
{
    make();
    ui_begin_frame(ui, nullptr, 1.0f / 60);
    UIGlyphInstance *staged = (UIGlyphInstance *)ui->glyph_staging;
    const u32 keys[] = {5, 7, 5, 9, 7, 5};
    // left serves as a tag holding the staging position, so the order after grouping can be read
    // back.
    for (u32 i = 0; i < 6; i++) staged[i] = UIGlyphInstance{.left = (f32)i};
    ui_submit_glyphs(ui, 6, keys, nullptr);
    // An empty submit must add neither glyphs nor a batch.
    ui_submit_glyphs(ui, 0, keys, nullptr);
    UITextState *t = ui_text_state(ui);
    ASSERT_EQ(t->glyph_count, 6u);
    ASSERT_EQ(t->batch_count, 1u);
    // Key 5 was staged at 0, 2 and 5, key 7 at 1 and 4, key 9 at 3. Order within a key is kept,
    // and the three keys still share one batch.
    const f32 order[] = {0, 2, 5, 1, 4, 3};
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(t->glyphs[i].left, order[i]) << i;
    // A new frame starts an empty list.
    ui_end_frame(ui);
    ui_begin_frame(ui, nullptr, 1.0f / 60);
    EXPECT_EQ(t->glyph_count, 0u);
}
