// Text passes without a device: the narrow/wide shadow rule, the pass order and uniforms read
// from the recorded layer items, gradient fills, the wide-shadow plan with its limits, and a
// wide shadow drawn without its prepass.
#include "engine/ui/ui_declare.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_paint.h"
#include "ui/ui_commands.h"
#include "ui/ui_font_fixture.h"

#include <math.h>

namespace {

// 'A' and 'B' with cells on page 0; the fixture's index has a 12-texel range over 32 texels an
// em, so a 32-unit text at ratio 1 has a half range of 6 pixels.
FixtureFont two_glyphs()
{
    FixtureFont f;
    f.glyphs = {{'A', 0.5f}, {'B', 0.5f}};
    return f;
}

} // namespace

// The tests build text commands by hand, then either plan their wide shadows with
// ui_text_shadow_prepass_plan or record their passes with draw_text, and read the resulting jobs
// or layer items back from ui. Expected positions rest on the defaults here: a box at 20,30, 100
// wide and 1.2 times the font size high, at pixel ratio 1.
class UITextPassesTest : public UIFontTest {
  protected:
    void SetUp() override
    {
        UIFontTest::SetUp();
        AssetSystemCreateDesc d{};
        d.skip_builtin_types = 1;
        assets = asset_system_create(&d);
        UIInitDesc desc{};
        desc.font_path = "fonts/none.jxa";
        make_ui(assets, desc);
        ui->width = 640;
        ui->height = 480;
        ui->pixel_ratio = 1.0f;
        index = fixture_index_blob(two_glyphs());
        u64 handle = fixture_slot(ui, index);
        // Commands name their font by a 16-bit slot number, so the handle is cut down to its slot
        // for text() to use.
        font = (u16)handle_slot(handle);
        // Page 0 resident with a texture handle the passes can record (never drawn here).
        UIFontSlot *slot = ui_font_slot_get(ui, handle);
        // The texture id only has to be recognisable: the tests compare it with the one each
        // recorded glyph item carries.
        page = UIFontPage{GpuTexture{(u64)7 << 32 | 3}, {}, UI_PAGE_RESIDENT, 0, 1};
        slot->pages = &page;
        slot->page_count = 1;
        slot->pages_ready = 1;
        // The frame is opened here, so every test starts inside one and can plan or draw at once.
        ui_begin_frame(ui, nullptr, 1.0f / 60);
    }

    LayoutRenderCommand text(f32 size, UITextExt *ext = nullptr, u16 pad = 0, f32 x = 20, f32 y = 30)
    {
        LayoutRenderCommand c = ui_test_command(LAYOUT_COMMAND_TEXT, x, y, 100, size * 1.2f);
        LayoutTextRenderData &t = c.render_data.text;
        t.string_contents = LayoutStringSlice{2, "AB", "AB"};
        t.text_color = LayoutColor{255, 128, 0, 255};
        t.font_id = font;
        t.font_size = size;
        t.text_padding = pad;
        const UIColor outline{0, 0, 255, 255};
        // The outline colour travels as raw bytes in text_style. The copy is sized by the
        // destination, so text_style must not grow larger than a UIColor.
        memcpy(t.text_style, &outline, sizeof t.text_style);
        t.element_box = c.bounding_box;
        // Only the pointer is stored, so the caller's UITextExt has to outlive the command.
        c.user_data = ext;
        return c;
    }
    static UITextExt shadows(std::initializer_list<UITextShadow> list)
    {
        UITextExt x{};
        x.tag = UI_TEXT_EXT_TAG;
        // shadow_count is both the next index and the final count, which keeps the list's order.
        // Nothing checks the bound, so a list must fit the shadows array.
        for (const UITextShadow &s : list) x.shadows[x.shadow_count++] = s;
        return x;
    }
    // A deferred walk of cmds (for its lists), then the passes of command 0's two glyphs on
    // page 0, recorded as items.
    UIDrawFrame *draw_text(std::vector<LayoutRenderCommand> &cmds)
    {
        LayoutRenderCommandArray a{(i32)cmds.size(), (i32)cmds.size(), cmds.data()};
        ui->commands = a;
        ui_render_commands(ui, &a, true);
        UIGlyphInstance glyphs[2] = {{10, 10, 8, 12}, {20, 10, 8, 12}};
        // A diagonal of 1 leaves the boxes unscaled: together they cover x 10 to 28 and y 10 to
        // 22, the numbers the bounds checks start from.
        for (UIGlyphInstance &g : glyphs) g.matrix[0] = g.matrix[3] = 1.0f;
        u32 first = ui_append_glyphs(ui, glyphs, 2);
        UIResolvedFont f = ui_resolve_text_font(ui, font, nullptr);
        UITextDraw d = ui_text_draw_context(ui, &cmds[0], 0, f.slot, nullptr);
        // The group key holds the font's slot index in the upper 16 bits and the page in the lower
        // 16, which stay 0 for page 0. One group covers both glyphs.
        const u32 key = ui_font_slot_index(ui, f.slot) << 16, start = 0, count = 2;
        ui_draw_glyph_groups(ui, &d, first, &key, &start, &count, 1);
        return ui->draw;
    }
    // Valid for glyph items (kind 1) only; the quad of a wide shadow (kind 2) holds plain floats
    // in another layout.
    static const UITextUniforms &uniforms(const UILayerItem &item) { return *(const UITextUniforms *)item.data; }
    // The pass's offset lies 192 bytes into the item's data, x then y. The number is fixed by
    // hand, so a change to that layout has to be followed here.
    static const f32 *offset(const UILayerItem &item) { return (const f32 *)((const u8 *)item.data + 192); }

    AssetSystem *assets = nullptr;
    std::string index;
    u16 font = 0;
    // The font slot points at this page instead of owning a copy, so it is a member and not a
    // local of SetUp.
    UIFontPage page{};
};

TEST_F(UITextPassesTest, a_shadow_is_wide_once_its_blur_outgrows_the_distance_field)
{
    struct Case {
        const char *what;
        f32 blur, scale, outline, half_range;
        bool wide;
    } cases[] = {
        {"blur 4: 1.5 x 4 is not above 6", 4.0f, 1.0f, 0.0f, 6.0f, false},
        {"blur 4.1", 4.1f, 1.0f, 0.0f, 6.0f, true},
        {"blur 0 is a hard copy", 0.0f, 1.0f, 10.0f, 6.0f, false},
        {"the outline takes room", 2.0f, 1.0f, 3.5f, 6.0f, true},
        {"scale 2 doubles the blur", 2.1f, 2.0f, 0.0f, 6.0f, true},
        {"a bigger text holds more", 8.0f, 1.0f, 0.0f, 12.0f, false},
    };
    for (const Case &c : cases) EXPECT_EQ(ui_text_shadow_is_wide(c.blur, c.scale, c.outline, c.half_range), c.wide) << c.what;

    // Ties the half range of 6 passed by hand above to the one the draw context works out for a
    // 32-unit text.
    std::vector<LayoutRenderCommand> cmds = {text(32)};
    UIResolvedFont f = ui_resolve_text_font(ui, font, nullptr);
    EXPECT_FLOAT_EQ(ui_text_draw_context(ui, &cmds[0], 0, f.slot, nullptr).half_range, 6.0f);
}

TEST_F(UITextPassesTest, shadows_last_first_then_outline_then_fill)
{
    // The pass numbers are those in params[1]: 2 for a shadow, 1 for the outline, 0 for the fill.
    // The padding doubles as the outline width, so 0 drops that pass.
    struct Case {
        const char *what;
        u16 pad;
        std::vector<u32> passes;
    } cases[] = {
        {"two narrow shadows and an outline", 2, {2, 2, 1, 0}},
        {"outline 0 draws no outline pass", 0, {2, 2, 0}},
    };
    for (const Case &c : cases) {
        // The second shadow has no blur: a narrow, hard offset copy whatever its offset.
        UITextExt x = shadows({{{0, 0, 0, 128}, 1, 1, 2}, {{255, 255, 255, 255}, 30, -5, 0}});
        std::vector<LayoutRenderCommand> cmds = {text(32, &x, c.pad)};
        cmds[0].opacity = 0.5f;
        UIDrawFrame *f = draw_text(cmds);
        ASSERT_EQ(f->item_count, c.passes.size()) << c.what;
        for (u32 i = 0; i < f->item_count; i++) {
            const UILayerItem &item = f->items[i];
            EXPECT_EQ(item.kind, 1u) << c.what;
            EXPECT_EQ(item.count, 2u);
            EXPECT_EQ(item.texture.id, page.texture.id);
            EXPECT_EQ(uniforms(item).params[1], (f32)c.passes[i]) << c.what << ", item " << i;
            EXPECT_EQ(uniforms(item).params[0], (f32)c.pad);
        }
        // Items run back to front, so item 0 is the second shadow of the list and item 1 the
        // first.
        const UILayerItem &second = f->items[0], &first = f->items[1];
        EXPECT_EQ(offset(second)[0], 30.0f) << "the last shadow comes first";
        EXPECT_EQ(offset(second)[1], -5.0f);
        EXPECT_EQ(uniforms(second).params[2], 0.0f);
        EXPECT_EQ(uniforms(second).color[3], 0.5f) << "alpha times opacity";
        EXPECT_EQ(offset(first)[0], 1.0f);
        EXPECT_EQ(uniforms(first).params[2], 1.0f) << "softness is half the blur";
        EXPECT_NEAR(uniforms(first).color[3], 128.0f / 255.0f * 0.5f, 1e-6f);
        // The fill: the text colour in linear light; the outline colour rides along.
        const UITextUniforms &fill = uniforms(f->items[f->item_count - 1]);
        EXPECT_FLOAT_EQ(fill.color[0], 1.0f);
        EXPECT_NEAR(fill.color[1], ui_srgb_to_linear(128), 1e-6f);
        EXPECT_EQ(fill.color[2], 0.0f);
        EXPECT_EQ(fill.outline_color[2], 1.0f);
        EXPECT_EQ(fill.outline_color[3], 0.5f);
        // Bounds: the glyph boxes, shifted by the shadow's offset.
        EXPECT_EQ(second.bounds.x0, 40.0f);
        // The boxes start at 10,10, so the offset 30,-5 moves them to 40,5.
        EXPECT_EQ(second.bounds.y0, 5.0f);
        // The fill has no offset: the second glyph ends at 20 + 8 = 28, and an outline of 2 does
        // not widen the bounds.
        EXPECT_EQ(f->items[f->item_count - 1].bounds.x1, 28.0f);
        EXPECT_EQ(f->hash_count, c.passes.size()) << "one content hash per item";
    }
}

TEST_F(UITextPassesTest, a_gradient_paints_the_fill_only)
{
    // Blur 1 with outline 1 needs 1.5 + 1 = 2.5 of the half range of 6, so the shadow stays narrow
    // and is recorded as a glyph pass.
    UITextExt x = shadows({{{0, 0, 0, 200}, 2, 2, 1}});
    x.gradient.kind = 1;
    x.gradient.angle = 90;
    x.gradient.stop_count = 2;
    x.gradient.stops[0] = {0, {255, 0, 0, 255}};
    x.gradient.stops[1] = {1, {0, 0, 255, 255}};
    std::vector<LayoutRenderCommand> cmds = {text(32, &x, 1)};
    cmds[0].opacity = 0.75f;
    UIDrawFrame *f = draw_text(cmds);
    ASSERT_EQ(f->item_count, 3u);
    const UITextUniforms &fill = uniforms(f->items[2]);
    EXPECT_EQ(fill.params[1], 0.0f);
    EXPECT_EQ(fill.color[3], 0.75f) << "the opacity is the fill's alpha";
    const f32 box[4] = {20, 30, 100, 32 * 1.2f};
    for (u32 i = 0; i < 4; i++) EXPECT_FLOAT_EQ(fill.box[i], box[i]);
    // The gradient is built from half the box's size: 50 is half of 100, and 32 x 0.6 is half of
    // the height 32 x 1.2.
    UIPaintRecord want = ui_paint_from_gradient(&x.gradient, 1.0f, 50.0f, 32 * 0.6f);
    EXPECT_EQ(memcmp(fill.paint, &want, sizeof fill.paint), 0);
    EXPECT_EQ(fill.paint[5][0], 1.0f) << "90 degrees runs along x";
    // Shadow and outline must leave box and paint at zero, so that the gradient reaches the fill
    // alone.
    for (u32 i = 0; i < 2; i++) {
        const UITextUniforms &u = uniforms(f->items[i]);
        EXPECT_EQ(u.params[1], i == 0 ? 2.0f : 1.0f);
        for (f32 v : u.box) EXPECT_EQ(v, 0.0f);
        for (const auto &row : u.paint)
            for (f32 v : row) EXPECT_EQ(v, 0.0f);
    }
    EXPECT_NEAR(uniforms(f->items[0]).color[3], 200.0f / 255.0f * 0.75f, 1e-6f);
}

TEST_F(UITextPassesTest, a_wide_shadow_is_planned_with_its_factor_sigma_and_margin)
{
    UITextExt x = shadows({{{0, 0, 0, 255}, 0, 0, 40}, {{0, 0, 0, 255}, 0, 0, 4}, {{0, 0, 0, 255}, 0, 0, 6}});
    std::vector<LayoutRenderCommand> cmds = {text(32, &x, 2)};
    ui->commands = LayoutRenderCommandArray{1, 1, cmds.data()};
    ui_text_shadow_prepass_plan(ui);
    // Blur 4 with outline 2: 3 x 2 + 2 = 8 > 6, wide; blur 6: m = 3, factor 1.
    ASSERT_EQ(ui->text_shadow_job_count, 3u);
    const UITextShadowJob &j = ui->text_shadow_jobs[0];
    EXPECT_EQ(j.command, 0u);
    EXPECT_EQ(j.shadow, 0u);
    EXPECT_EQ(j.inv_scale, 1.0f / 8.0f) << "m = 20: factor 8";
    // Sigma is half the blur, counted in atlas texels: 20 pixels at factor 8 make 2.5.
    EXPECT_EQ(j.sigma, 2.5f);
    // The margin is three sigmas (60), the outline (2), 2 spare pixels and 0.3 of the font size
    // (9.6), 73.6 in all. The width is then 247.2 pixels, or 31 texels at factor 8.
    f32 v = 60 + 2 + 2 + 32 * 0.3f;
    EXPECT_FLOAT_EQ(j.region_x, 20 - v);
    EXPECT_FLOAT_EQ(j.region_y, 30 - v);
    EXPECT_EQ(j.atlas_width, (u32)ceilf((2 * v + 100) / 8));
    EXPECT_EQ(j.atlas_height, (u32)ceilf((2 * v + 32 * 1.2f) / 8));
    // The region is widened to whole texels: 31 x 8 = 248 pixels for the 247.2 needed.
    EXPECT_EQ(j.region_width, j.atlas_width * 8.0f);
    EXPECT_EQ(j.atlas_x, 0u);
    EXPECT_EQ(ui->text_shadow_jobs[1].atlas_x, j.atlas_width + 1) << "one free texel between rectangles";
    EXPECT_EQ(ui->text_shadow_jobs[1].inv_scale, 1.0f);
    EXPECT_EQ(ui->text_shadow_jobs[2].sigma, 3.0f);
    EXPECT_EQ(ui->text_shadow_needed_height, ui->text_shadow_jobs[2].atlas_height + 1) << "the tallest of the shelf";
}

TEST_F(UITextPassesTest, the_plan_stops_at_256_and_skips_what_the_atlas_cannot_hold)
{
    UITextExt x = shadows({{{0, 0, 0, 255}, 0, 0, 8}, {{0, 0, 0, 255}, 0, 0, 8}, {{0, 0, 0, 255}, 0, 0, 8},
                           {{0, 0, 0, 255}, 0, 0, 8}});
    std::vector<LayoutRenderCommand> cmds(70, text(16, &x));
    // A text wider than the atlas: skipped, and the next one still gets its shadows.
    cmds[1].bounding_box.width = 2100;
    ui->commands = LayoutRenderCommandArray{70, 70, cmds.data()};
    LogWatch log;
    ui_text_shadow_prepass_plan(ui);
    // At factor 2 this text needs (2100 + 2 x 18.8) / 2, rounded up to 1069 texels, more than the
    // atlas's 1024. Each of its four shadows warns separately.
    EXPECT_EQ(log.count("ui: text-shadow atlas full, a shadow is skipped"), 4u);
    EXPECT_EQ(log.count("ui: more than 256 wide text-shadows this frame, the rest are skipped"), 1u);
    ASSERT_EQ(ui->text_shadow_job_count, 256u);
    EXPECT_EQ(ui->text_shadow_jobs[4].command, 2u);
    // Command 1 takes no job, so commands 0 and 2 to 64 fill the list: 64 texts x 4 shadows = 256.
    // Command 65 is the first one turned away.
    EXPECT_EQ(ui->text_shadow_jobs[255].command, 64u) << "no later text gets wide shadows";

    // 469 x 1019 texels each: two a shelf, four shelves fit in 4096 rows; the rest are skipped.
    std::vector<LayoutRenderCommand> tall(8, text(16, &x));
    for (LayoutRenderCommand &c : tall) c.bounding_box = LayoutBoundingBox{20, 30, 900, 2000};
    ui->commands = LayoutRenderCommandArray{8, 8, tall.data()};
    LogWatch full;
    ui_text_shadow_prepass_plan(ui);
    // A new plan replaces the 256 jobs of the one before. Of 8 x 4 = 32 shadows, 8 fit and the
    // other 24 each log a skip.
    ASSERT_EQ(ui->text_shadow_job_count, 8u);
    EXPECT_EQ(ui->text_shadow_jobs[7].atlas_y, 3u * 1020u);
    EXPECT_EQ(full.count("atlas full"), 24u);
    // Four shelves of 1019 rows plus one free row each; a fifth would end at 5100, beyond 4096.
    EXPECT_EQ(ui->text_shadow_needed_height, 4080u);
}

TEST_F(UITextPassesTest, a_wide_shadow_without_its_prepass_is_skipped_with_one_warning)
{
    UITextExt x = shadows({{{0, 0, 0, 255}, 3, 4, 12}});
    std::vector<LayoutRenderCommand> cmds = {text(32, &x)};
    ui->commands = LayoutRenderCommandArray{1, 1, cmds.data()};
    ui_text_shadow_prepass_plan(ui);
    ASSERT_EQ(ui->text_shadow_job_count, 1u);
    LogWatch log;
    // Each draw_text starts its item list afresh, so the count stays 1 on both rounds, while the
    // warning must not come a second time.
    for (int i = 0; i < 2; i++) {
        UIDrawFrame *f = draw_text(cmds);
        ASSERT_EQ(f->item_count, 1u);
        EXPECT_EQ(f->items[0].kind, 1u) << "only the fill";
    }
    EXPECT_EQ(log.count("ui: a wide text-shadow was drawn without its prepass (ui_render outside ui_end_frame or "
                        "the renderer feature); it is skipped"),
              1u);

    // Rendered: one tinted quad over the job's region, moved by the offset.
    ui->text_shadow_rendered = UI_TEXT_SHADOW_RENDERED;
    ui->text_shadow_atlas_height = 256;
    UIDrawFrame *f = draw_text(cmds);
    ASSERT_EQ(f->item_count, 2u);
    ASSERT_EQ(f->items[0].kind, 2u);
    const f32 *quad = (const f32 *)f->items[0].data;
    const UITextShadowJob &j = ui->text_shadow_jobs[0];
    EXPECT_EQ(quad[4], j.region_x + 3);
    EXPECT_EQ(quad[5], j.region_y + 4);
    EXPECT_EQ(quad[6], j.region_width);
    // The only job sits at the atlas's origin, so its far corner is simply its size divided by the
    // atlas's 1024 x 256.
    EXPECT_EQ(quad[10], (f32)j.atlas_width / 1024.0f);
    EXPECT_EQ(quad[11], (f32)j.atlas_height / 256.0f);
    // The tint starts at float 16; its alpha is 1 because the shadow is opaque.
    EXPECT_EQ(quad[16 + 3], 1.0f);
    EXPECT_EQ(log.count("without its prepass"), 1u);
}
