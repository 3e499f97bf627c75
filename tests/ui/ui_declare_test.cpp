// Element and text descriptions to the layout engine's records: when an extension is made,
// what it carries, the background rule, transforms, clip shapes and the packed font id.
#include "support/log_watch.h"
#include "ui/ui_fixture.h"

#include <math.h>

#include <set>
#include <tuple>


// Each test starts inside an open UI frame, because the descriptions are converted and the text
// elements added between begin() and ui_end_frame(). A test that ends the frame itself, to read
// the layout's commands, has to call begin() again before it returns.
class UIDeclareTest : public UITest {
  protected:
    void SetUp() override
    {
        UITest::SetUp();
        create();
        begin();
    }
    // Closes the frame that SetUp or the test left open, before the base fixture takes the system
    // apart.
    void TearDown() override
    {
        ui_end_frame(ui);
        UITest::TearDown();
    }
    // The smallest useful description: an id and a size, with every other field zero. A test then
    // sets only the feature it checks, so whatever else turns up in the declaration comes from
    // that feature.
    static UIElementDesc sized()
    {
        return UIElementDesc{.id = id("panel"),
                             .width = {120, 0, LAYOUT_SIZING_FIXED},
                             .height = {40, 0, LAYOUT_SIZING_FIT}};
    }
    // user_data is an untyped pointer, so the tag is checked before a test reads fields through
    // the cast. Null passes through, since having no extension is a valid result that the caller
    // must test for.
    static const UIElementExt *ext(const LayoutElementDeclaration &d)
    {
        const UIElementExt *x = (const UIElementExt *)d.user_data;
        if (x) {
            EXPECT_EQ(x->tag, UI_ELEMENT_EXT_TAG);
        }
        return x;
    }
};

// The alpha of 128 is what makes this a shadow: a slot whose colour has alpha 0 counts as empty.
static const UIShadow k_shadow{{0, 0, 0, 128}, 0, 4, 8, 0, 0};

TEST_F(UIDeclareTest, extension_and_background_by_feature)
{
    UIPaintLayerList layers{.count = 2};
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas below can't capture anything; the layer list
        // reaches them as the second argument instead.
        void (*edit)(UIElementDesc &, const UIPaintLayerList *);
        // Whether user_data must point to an extension. A description with only an id and sizing
        // must leave it null.
        bool extension;
        f32 alpha;  // the declaration's background alpha
        // Set where the description gives nothing to fill the box with. A lone shadow needs it:
        // its declaration carries background alpha 1 although the given background is empty, and
        // the flag tells the two apart.
        u32 no_fill;
    } cases[] = {
        {"id and sizing only", [](UIElementDesc &, const UIPaintLayerList *) {}, false, 0, 0},
        {"shadow only", [](UIElementDesc &d, const UIPaintLayerList *) { d.shadow = k_shadow; }, true, 1, 1},
        {"second shadow only", [](UIElementDesc &d, const UIPaintLayerList *) { d.shadows[0] = k_shadow; }, true, 1, 1},
        {"gradient", [](UIElementDesc &d, const UIPaintLayerList *) { d.gradient.kind = 1; }, true, 1, 0},
        {"paint layers", [](UIElementDesc &d, const UIPaintLayerList *l) { d.paint_layers = l; }, true, 1, 0},
        {"backdrop blur", [](UIElementDesc &d, const UIPaintLayerList *) { d.backdrop_blur = 6; }, true, 1, 0},
        {"backdrop opacity", [](UIElementDesc &d, const UIPaintLayerList *) { d.backdrop_opacity_enabled = 1; }, true, 1, 0},
        {"corner shape alone", [](UIElementDesc &d, const UIPaintLayerList *) { d.corner_shape = 0.6f; }, true, 0, 1},
        {"border style alone", [](UIElementDesc &d, const UIPaintLayerList *) { d.border_style = 2; }, true, 0, 1},
        {"visible background is kept",
         [](UIElementDesc &d, const UIPaintLayerList *) {
             // With alpha 200 the background is already visible, so the declaration keeps 200
             // rather than 1 and the box is filled: no_fill stays 0.
             d.background = {10, 20, 30, 200};
             d.shadow = k_shadow;
         },
         true, 200, 0},
        {"custom pipeline", [](UIElementDesc &d, const UIPaintLayerList *) { d.custom_paint.pipeline.id = 1ull << 32 | 5; }, true, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UIElementDesc desc = sized();
        c.edit(desc, &layers);
        LayoutElementDeclaration d;
        ui_declaration_from_desc(&d, &desc);
        EXPECT_EQ(d.background_color.a, c.alpha);
        const UIElementExt *x = ext(d);
        // Checks both directions: an extension that is missing where wanted, and one made where
        // none is needed.
        ASSERT_EQ(x != nullptr, c.extension);
        EXPECT_EQ(d.clip_shape, nullptr);
        EXPECT_EQ(d.transform_enabled, 0);
        // With the transform off the matrix stays all zero, not identity, so a reader has to look
        // at transform_enabled before using it.
        EXPECT_EQ(d.matrix.a, 0.0f);
        if (!x) continue;
        EXPECT_EQ(x->no_fill, c.no_fill);
        EXPECT_EQ(x->background.a, desc.background.a) << "the extension keeps the given background";
        // -1 stands for "none yet" in both indices, as 0 would be a valid index.
        EXPECT_EQ(x->command_index, -1);
        EXPECT_EQ(x->backdrop_job, -1);
    }
}

TEST_F(UIDeclareTest, shadows_stop_at_the_first_empty_slot_and_at_four)
{
    UIElementDesc desc = sized();
    // The single shadow field comes first in the extension's list and the shadows array follows
    // it. That is why the blur of 1 set on shadows[0] is expected in x->shadows[1] below.
    desc.shadow = k_shadow;
    for (UIShadow &s : desc.shadows) s = k_shadow;
    desc.shadows[0].blur = 1;
    LayoutElementDeclaration d;
    const UIElementExt *x = ext(*ui_declaration_from_desc(&d, &desc));
    ASSERT_NE(x, nullptr);
    // The single shadow and the full array make more than four together, and the list is cut at
    // four.
    EXPECT_EQ(x->shadow_count, 4u);
    EXPECT_EQ(x->shadows[1].blur, 1.0f);

    desc.shadows[1].color.a = 0; // ends the list even with later slots set
    x = ext(*ui_declaration_from_desc(&d, &desc));
    // The single shadow and shadows[0] remain: 1 + 1 = 2. The slots after the empty one are still
    // filled but are not reached.
    EXPECT_EQ(x->shadow_count, 2u);
}

TEST_F(UIDeclareTest, copies_live_in_the_frame)
{
    // A count of 9 is more than the copy may carry, so this checks the clamp to 4 as well as the
    // copy.
    UIPaintLayerList layers{.count = 9};
    layers.layers[3].tile_width = 7;
    u32 uniforms[4] = {1, 2, 3, 4};
    UIElementDesc desc = sized();
    desc.paint_layers = &layers;
    desc.custom_paint = UICustomPaint{.pipeline = {1ull << 32 | 1}, .uniforms = uniforms, .uniform_size = sizeof uniforms};
    LayoutElementDeclaration d;
    const UIElementExt *x = ext(*ui_declaration_from_desc(&d, &desc));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->paint_layers, nullptr);
    EXPECT_NE(x->paint_layers, &layers);
    EXPECT_EQ(x->paint_layers->count, 4u) << "only four layers are used";
    EXPECT_EQ(x->paint_layers->layers[3].tile_width, 7.0f);
    EXPECT_NE(x->custom_paint.uniforms, (const void *)uniforms);
    // Changes the caller's array after the conversion. The extension must still read 3, so the
    // caller may reuse or free its uniforms once the call returns.
    uniforms[2] = 99;
    EXPECT_EQ(((const u32 *)x->custom_paint.uniforms)[2], 3u);

    // A size without bytes copies nothing rather than reading address 0.
    desc.custom_paint.uniforms = nullptr;
    x = ext(*ui_declaration_from_desc(&d, &desc));
    EXPECT_EQ(x->custom_paint.uniforms, nullptr);
    EXPECT_EQ(x->custom_paint.uniform_size, 0u);
}

TEST_F(UIDeclareTest, backdrop_values)
{
    struct Case {
        f32 blur;
        u32 enabled;
        f32 opacity;
        f32 want_blur, want_opacity;
        u32 want_flag;
    } cases[] = {
        {8, 0, 0.3f, 8, 1, 1},   // opacity given but not enabled: 1
        {0, 1, 0.25f, 0, 0.25f, 1},
        {0, 1, -2, 0, 0, 1},     // negative opacity: 0
        {-3, 0, 0, 0, 1, 0},     // negative blur alone builds nothing
    };
    for (const Case &c : cases) {
        UIElementDesc desc = sized();
        desc.backdrop_blur = c.blur;
        desc.backdrop_opacity_enabled = c.enabled;
        desc.backdrop_opacity = c.opacity;
        // Without this the last case would have no extension at all, because a negative blur alone
        // doesn't ask for one.
        desc.border_style = 1; // always an extension, to read the values
        LayoutElementDeclaration d;
        const UIElementExt *x = ext(*ui_declaration_from_desc(&d, &desc));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->backdrop_blur, c.want_blur);
        EXPECT_EQ(x->backdrop_opacity, c.want_opacity);
        // The flag is set by a positive blur or by an enabled opacity, even one that ends up as 0:
        // {0, 1, -2} gives blur 0, opacity 0 and flag 1.
        EXPECT_EQ(x->backdrop, c.want_flag);
    }
}

TEST_F(UIDeclareTest, layout_fields_are_converted)
{
    struct Case {
        f32 margin;
        // Converting a float outside the u16 range is undefined in C++, so the value must be
        // limited before the cast: 2.9 is cut to 2, -4 and NaN give 0, and 70000 stops at 65535.
        u16 want;
    } margins[] = {{2.9f, 2}, {-4, 0}, {70000, 65535}, {NAN, 0}, {65535, 65535}};
    for (const Case &c : margins) {
        UIElementDesc desc = sized();
        desc.margin[0] = desc.margin[3] = c.margin;
        LayoutElementDeclaration d;
        ui_declaration_from_desc(&d, &desc);
        EXPECT_EQ(d.layout.margin.left, c.want) << c.margin;
        EXPECT_EQ(d.layout.margin.bottom, c.want) << c.margin;
    }

    UIElementDesc desc = sized();
    desc.width = {0.5f, 300, LAYOUT_SIZING_PERCENT};
    desc.height = {10, 300, LAYOUT_SIZING_GROW};
    // The clip switches are taken as yes or no: 7 must arrive as 1 and not as 7.
    desc.clip = UIClip{.horizontal = 7, .no_scroll_vertical = 1, .child_offset_y = -30};
    // The texture id travels inside the image_data pointer. This id needs more than 32 bits, so a
    // conversion that lost the upper half would show.
    desc.image.id = 0x500000002ull;
    LayoutElementDeclaration d;
    ui_declaration_from_desc(&d, &desc);
    EXPECT_EQ(d.layout.sizing.width.max, 0.0f) << "percent clears the second float";
    EXPECT_EQ(d.layout.sizing.height.max, 300.0f);
    EXPECT_EQ(d.clip.horizontal, 1);
    EXPECT_EQ(d.clip.vertical, 0);
    EXPECT_EQ(d.clip.no_scroll_vertical, 1);
    EXPECT_EQ(d.clip.child_offset.y, -30.0f);
    EXPECT_EQ((u64)(uintptr_t)d.image_data, 0x500000002ull);
    EXPECT_EQ(d.floating.expand.baseline, 0.0f);
}

TEST_F(UIDeclareTest, transform_matrix)
{
    struct Case {
        const char *what;
        UITransform t;
        // The matrix entries expected for each case. Rotation by 90 degrees gives a = cos = 0, b =
        // sin = 1, c = -sin = -1 and d = cos = 0; a skew on x lands in c and a skew on y in b.
        f32 a, b, c, d;
        // Set only when an angle had to be cut back. Exactly 89.9 is allowed and leaves it 0, and
        // a disabled transform leaves it 0 even with a skew of 120.
        u8 clamped;
    } cases[] = {
        {"rotation 90", {.enabled = 1, .rotation = 90}, 0, 1, -1, 0, 0},
        {"skew 120 uses 89.9", {.enabled = 1, .skew_x = 120}, 1, 0, tanf(89.9f * 0.01745329f), 1, 1},
        {"skew -120 on y", {.enabled = 1, .skew_y = -120}, 1, -tanf(89.9f * 0.01745329f), 0, 1, 1},
        {"skew 89.9 is not clamped", {.enabled = 1, .skew_x = 89.9f}, 1, 0, tanf(89.9f * 0.01745329f), 1, 0},
        {"disabled is all zero", {.enabled = 0, .rotation = 30, .skew_x = 120}, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UIElementDesc desc = sized();
        desc.transform = c.t;
        LayoutElementDeclaration d;
        ui_declaration_from_desc(&d, &desc);
        // The tolerance grows with the value: tan(89.9 degrees) is about 573, which allows an
        // error of about 0.0057, while entries near 0 are held to 0.00001.
        EXPECT_NEAR(d.matrix.a, c.a, 1e-5 * (1 + fabsf(c.a)));
        EXPECT_NEAR(d.matrix.b, c.b, 1e-5 * (1 + fabsf(c.b)));
        EXPECT_NEAR(d.matrix.c, c.c, 1e-5 * (1 + fabsf(c.c)));
        EXPECT_NEAR(d.matrix.d, c.d, 1e-5 * (1 + fabsf(c.d)));
        EXPECT_EQ(d.skew_clamped, c.clamped);
        EXPECT_EQ(d.scale.x, 1.0f) << "scale 0 means 1";
    }
}

TEST_F(UIDeclareTest, clip_shape_record)
{
    UIElementDesc desc = sized();
    // Two points enclose no area, so on their own they make no clip shape.
    desc.clip_shape.count = 2;
    LayoutElementDeclaration d;
    EXPECT_EQ(ui_declaration_from_desc(&d, &desc)->clip_shape, nullptr) << "two points and no radius";

    desc.clip_shape.radii[2] = 4;
    ASSERT_NE(ui_declaration_from_desc(&d, &desc)->clip_shape, nullptr) << "a radius alone makes one";
    EXPECT_EQ(d.clip_shape->point_count, 2u);
    EXPECT_EQ(d.clip_shape->radii[2], 4.0f);

    // Only eight points are kept. Points 0 to 7 get x = i / 8 and an x offset of i, so a point or
    // offset that lands in the wrong slot shows up as a wrong number.
    desc.clip_shape.count = 12;
    for (u32 i = 0; i < 8; i++) desc.clip_shape.points[i] = {(f32)i / 8, 1, (f32)i, -1};
    ui_declaration_from_desc(&d, &desc);
    EXPECT_EQ(d.clip_shape->point_count, 8u);
    EXPECT_EQ(d.clip_shape->points[7].x, 7.0f / 8);
    EXPECT_EQ(d.clip_shape->point_offsets[5].x, 5.0f);
}

TEST_F(UIDeclareTest, text_font_id)
{
    struct Case {
        const char *what;
        UITextDesc desc;
        // A plain slot is passed through as it is. Any style field sets the top bit and packs
        // family from bit 9, stretch from bit 5, italic at bit 4 and weight in the low bits.
        // Family 63 means none was set, and weight is in hundreds: 650 becomes 7, so the first
        // styled case is 0xFE07.
        u16 id;
    } cases[] = {
        {"plain slot", {.font = 5}, 5},
        {"weight 650, no family", {.font = 5, .weight = 650}, (u16)(0x8000 | 63 << 9 | 7)},
        {"family 2 italic", {.family = 2, .family_set = 1, .italic = 1}, (u16)(0x8000 | 2 << 9 | 1 << 4)},
        {"stretch keeps its low bits", {.stretch = 0x13}, (u16)(0x8000 | 63 << 9 | 3 << 5)},
        {"family 0 when set", {.family = 0, .family_set = 1, .weight = 400}, (u16)(0x8000 | 4)},
    };
    for (const Case &c : cases) EXPECT_EQ(ui_text_font_id(&c.desc), c.id) << c.what;
}

TEST_F(UIDeclareTest, text_extension_and_config)
{
    UITextDesc plain{.size = 12, .color = {1, 2, 3, 4}, .outline_color = {5, 6, 7, 8}, .pad = 2};
    UITextDesc gradient = plain;
    gradient.gradient.kind = 2;
    UITextDesc shadowed = plain;
    for (UITextShadow &s : shadowed.shadows) s = UITextShadow{{0, 0, 0, 90}, 1, 1, 2};
    // The first three slots stay filled, so the count must be 3.
    shadowed.shadows[3].color.a = 0;
    UITextDesc hidden_shadow = plain;
    hidden_shadow.shadows[1] = UITextShadow{{0, 0, 0, 90}, 1, 1, 2}; // first empty: no list

    UIElementDesc panel = sized();
    // The element must be open before it is configured, and the texts become its children only if
    // they are added before the close.
    layout_open_element();
    ui_configure_element(&panel);
    ui_text_element(String{"a", 1}, &plain);
    ui_text_element(String{"b", 1}, &gradient);
    ui_text_element(String{"c", 1}, &shadowed);
    ui_text_element(String{"d", 1}, &hidden_shadow);
    layout_close_element();
    // Ending the frame runs the layout, and only then are there text commands to read. They come
    // back in the order the texts were added.
    ui_end_frame(ui);

    std::vector<LayoutRenderCommand> texts = commands(LAYOUT_COMMAND_TEXT);
    ASSERT_EQ(texts.size(), 4u);
    const UITextExt *x[4];
    for (u32 i = 0; i < 4; i++) x[i] = (const UITextExt *)texts[i].user_data;
    // Plain text needs no extension: size, colours and padding all fit in the command itself, as
    // checked below.
    EXPECT_EQ(x[0], nullptr);
    ASSERT_NE(x[1], nullptr);
    EXPECT_EQ(x[1]->tag, UI_TEXT_EXT_TAG);
    EXPECT_EQ(x[1]->shadow_count, 0u);
    EXPECT_EQ(x[1]->gradient.kind, 2u);
    ASSERT_NE(x[2], nullptr);
    EXPECT_EQ(x[2]->shadow_count, 3u);
    EXPECT_EQ(x[3], nullptr);

    const LayoutTextRenderData &t = texts[0].render_data.text;
    EXPECT_EQ(t.font_size, 12.0f);
    // Colours reach the command as floats on the same 0 to 255 scale, so blue 3 is 3.0 and not
    // 3/255.
    EXPECT_EQ(t.text_color.b, 3.0f);
    EXPECT_EQ(t.text_padding, 2);
    f32 outline[4];
    // The outline colour is carried as four floats in the text_style bytes; memcpy reads them
    // without relying on the alignment of that field.
    memcpy(outline, t.text_style, sizeof outline);
    EXPECT_EQ(outline[0], 5.0f);
    EXPECT_EQ(outline[3], 8.0f);
    begin(); // TearDown ends a frame
}

// A text size from a caller's arithmetic (x / 0) must not freeze the layout: a size, spacing
// or line height that is infinite, NaN or negative is taken as 0, the declaration's default,
// and said once for the UI however many texts carry one. A huge finite size is kept.
TEST_F(UIDeclareTest, text_sizes_that_are_not_sizes_take_the_default)
{
    const f32 inf = INFINITY;
    struct Case {
        f32 size, spacing, line;
        f32 want_size, want_spacing, want_line;
    } cases[] = {
        {inf, 0, 0, 0, 0, 0},
        {-inf, 0, 0, 0, 0, 0},
        {NAN, 0, 0, 0, 0, 0},
        {-3, 0, 0, 0, 0, 0},
        {1e38f, 0, 0, 1e38f, 0, 0},
        {12, inf, NAN, 12, 0, 0},
        {12, -2, -1, 12, 0, 0},
        {12, 1.5f, 20, 12, 1.5f, 20},
    };
    // Opened before the first frame, so the count at the end covers both frames.
    LogWatch log;
    for (u32 frame = 0; frame < 2; frame++) {
        // Each text in a row narrower than it, so the layout has to shrink it.
        UIElementDesc column = {.id = id("column"), .direction = LAYOUT_TOP_TO_BOTTOM};
        layout_open_element();
        ui_configure_element(&column);
        for (const Case &c : cases) {
            UIElementDesc row = {.width = {50, 50, LAYOUT_SIZING_FIXED}, .height = {20, 20, LAYOUT_SIZING_FIXED}};
            layout_open_element();
            ui_configure_element(&row);
            UITextDesc t{.size = c.size, .letter_spacing = c.spacing, .line_height = c.line};
            ui_text_element(String{"sized text", 10}, &t);
            layout_close_element();
        }
        layout_close_element();
        ui_end_frame(ui);
        // A wrapped text gives a command a line: compare the sizes the commands carry.
        std::set<std::tuple<f32, f32, f32>> want, got;
        // Equal results collapse in the set: the eight cases leave four distinct triples, (0, 0,
        // 0), (1e38, 0, 0), (12, 0, 0) and (12, 1.5, 20).
        for (const Case &c : cases) want.insert({c.want_size, c.want_spacing, c.want_line});
        for (const LayoutRenderCommand &t : commands(LAYOUT_COMMAND_TEXT))
            got.insert({t.render_data.text.font_size, t.render_data.text.letter_spacing, t.render_data.text.line_height});
        EXPECT_EQ(got, want) << frame;
        // Opens the frame that the next pass of the loop declares into, or after the last pass the
        // one that TearDown ends.
        begin();
    }
    // Six of the eight texts carry a bad value and each is declared in two frames, yet the message
    // must appear once.
    EXPECT_EQ(log.count("is not a size; its default is used"), 1u);
}
