/*
 * Checks the HUD's shared widgets by declaring them in a live layout and measuring what comes out.
 * A case hands build() a callback, which is wrapped in a host element, stored as the session's
 * panel builder and run for one or more frames. The results are then read from the last frame's
 * draw commands, or from element boxes looked up by id. Each build replaces the callback before,
 * while the session and its HUD state last for the whole case. Sizes, ids, colours and change
 * texts that need no layout are checked by calling their functions directly.
 */
#include "support/hud_session.h"
#include "weather/hud/qv_hud_coach.h"

#include <gtest/gtest.h>

#include <set>

// Widgets declared inside a fixed container at (100, 100) in a running shift's HUD.
class HudKit : public testing::Test {
  protected:
    void SetUp() override
    {
        s.game().paused = 1;
        s.game().phase = QV_PHASE_BOARD; // no root: the frame holds only the widgets
    }
    // The callback is copied into the session, but what it captured by reference must outlive the
    // frames run here. It has to close each element it opens, or the closing call below would end
    // the wrong one.
    void build(std::function<void(QvHudBuildContext *)> widgets, u32 frames = 1)
    {
        s.panels = [widgets](QvHudBuildContext *ctx) {
            UIElementDesc d{};
            d.id = qv_hud_id("KitHost");
            d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
            d.floating_offset[0] = 100;
            d.floating_offset[1] = 100;
            d.direction = LAYOUT_TOP_TO_BOTTOM;
            layout_open_element();
            ui_configure_element(&d);
            widgets(ctx);
            layout_close_element();
        };
        s.frame(frames);
    }
    // The commands are copied, but a text command still points at its characters, so read them
    // before the next build.
    std::vector<LayoutRenderCommand> commands(u32 type) const
    {
        std::vector<LayoutRenderCommand> out;
        for (i32 i = 0; i < s_ui()->commands.length; i++)
            if (s_ui()->commands.internal_array[i].command_type == type) out.push_back(s_ui()->commands.internal_array[i]);
        return out;
    }
    // commands() is const while the session's accessor is not, hence the cast; nothing is changed
    // through it.
    UISystem *s_ui() const { return const_cast<HudSession &>(s).ui(); }
    // Elements that drew anything: every fill, and every border without a fill of its own box
    // (a ring); the host draws nothing.
    size_t drawn_elements() const
    {
        auto rects = commands(LAYOUT_COMMAND_RECTANGLE);
        size_t n = rects.size();
        for (const LayoutRenderCommand &b : commands(LAYOUT_COMMAND_BORDER)) {
            bool filled = false;
            // The boxes are compared byte for byte, so a border is taken as part of a fill only
            // when both have exactly the same box. A filled button with a border counts once, a
            // bare ring once.
            for (const LayoutRenderCommand &r : rects)
                filled |= !memcmp(&r.bounding_box, &b.bounding_box, sizeof b.bounding_box);
            n += !filled;
        }
        return n;
    }
    HudSession s{1};
    UIColor white{255, 255, 255, 255};
};

TEST(HudKitSizes, TextFloor)
{
    struct Case {
        // The rows fit the larger of size times ui scale and 12.5 times text scale. In the first,
        // 11 x 0.85 = 9.35 gives way to 12.5 x 0.9 = 11.25; in the last, 22 beats 12.5.
        f32 ui, text, size, px;
    } cases[] = {{0.85f, 0.9f, 11, 11.25f}, {1.3f, 1.3f, 11, 16.25f}, {1.0f, 1.0f, 16, 16}, {2.0f, 1.0f, 11, 22}};
    for (const Case &c : cases) {
        QvHudBuildContext ctx{};
        ctx.ui_scale = c.ui;
        ctx.text_scale = c.text;
        EXPECT_FLOAT_EQ(qv_hud_text_px(&ctx, c.size), c.px) << c.ui << " " << c.text;
    }
}

TEST_F(HudKit, TextRunsAtTheFloorOfTheTextScale)
{
    s.resize(1280, 720);
    s.hud().text_size = 0; // 0.85 x 0.9
    build([this](QvHudBuildContext *ctx) { qv_hud_text(ctx, "Farms", 5, 11, &white, 700); });
    auto texts = commands(LAYOUT_COMMAND_TEXT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_FLOAT_EQ(texts[0].render_data.text.font_size, 11.25f);
    // The low four bits of the font id hold the weight in hundreds.
    EXPECT_EQ(texts[0].render_data.text.font_id & 15u, 7u); // weight 700
}

TEST_F(HudKit, ButtonFitsItsLabel)
{
    UIColor base{30, 58, 76, 245}, hover{60, 150, 94, 255};
    // A width of 0 asks the button to fit its label; the height is still given.
    build([&](QvHudBuildContext *ctx) { qv_hud_button(ctx, QV_BTN_START, "GO", 0, 40, &base, &hover, &white, 14); }, 2);
    QvHudRect b;
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_START), &b));
    // Two letters at 14 each make 28, and 24 of padding and 2 of border bring it to 54.
    EXPECT_FLOAT_EQ(b.width, 2 * 14 + 24 + 2); // the fixed-advance label, 12 and the border on each side
    EXPECT_FLOAT_EQ(b.height, 40);
    build([&](QvHudBuildContext *ctx) { qv_hud_button(ctx, QV_BTN_START, "GO", 150, 40, &base, &hover, &white, 14); }, 2);
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_START), &b));
    // A width above 0 is used as it is, although the label needs only 54.
    EXPECT_FLOAT_EQ(b.width, 150);
}

TEST_F(HudKit, ButtonColoursFollowTheHoverAmount)
{
    UIColor base{30, 58, 76, 245}, hover{60, 150, 94, 255};
    // The middle row is the plain average of the outer two: green goes from 58 to 150, so 104 at
    // half, and the border's red from 62 to 240, so 151.
    struct Case {
        f32 h;
        UIColor fill, border;
    } cases[] = {
        {0.0f, base, {62, 98, 118, 255}},
        {0.5f, {45, 104, 85, 250}, {151, 149, 115, 255}},
        {1.0f, hover, {240, 200, 112, 255}},
    };
    for (const Case &c : cases) {
        UIColor f = qv_hud_button_fill(&base, &hover, c.h), b = qv_hud_button_border(c.h);
        // Comparing bytes demands exact channel values, so a blend that left a fraction in a
        // channel would fail.
        EXPECT_EQ(memcmp(&f, &c.fill, sizeof f), 0) << c.h << ": " << f.r << " " << f.g << " " << f.b << " " << f.a;
        EXPECT_EQ(memcmp(&b, &c.border, sizeof b), 0) << c.h << ": " << b.r << " " << b.g << " " << b.b;
    }
    // A lerp past 255 keeps its low 8 bits.
    UIColor lo{250, 0, 0, 0}, hi{262, 0, 0, 0};
    // Halfway between 250 and 262 is 256, whose low 8 bits are 0.
    EXPECT_FLOAT_EQ(qv_hud_button_fill(&lo, &hi, 0.5f).r, 0);

    // Drawn from the previous frame's record.
    s.move(0, 0);
    build([&](QvHudBuildContext *ctx) {
        // The amount is written inside the callback, just before the button reads it. The pointer
        // at (0, 0) is off the host, so it does not hover the button.
        ctx->state->buttons[QV_BTN_PAUSE].hover = 0.5f;
        qv_hud_button(ctx, QV_BTN_PAUSE, "PAUSE", 0, 30, &base, &hover, &white, 12);
    });
    auto rects = commands(LAYOUT_COMMAND_RECTANGLE);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_FLOAT_EQ(rects[0].render_data.rectangle.background_color.g, 104);
}

TEST(HudKitIds, ButtonNames)
{
    // Numbers 40 and 1000 lie past the named buttons and share the id of button 15.
    struct Case {
        u32 button;
        const char *name;
    } cases[] = {{0, "QvStartBtn"},          {15, "QvNewConditionsBtn"}, {16, "QvConfirmBtn"},
                 {23, "QvSettingsBtn"},      {38, "QvClearViewBtn"},     {39, "QvAdvanceBtn"},
                 {40, "QvNewConditionsBtn"}, {1000, "QvNewConditionsBtn"}};
    for (const Case &c : cases) EXPECT_EQ(qv_hud_button_id(c.button).id, qv_hud_id(c.name).id) << c.button;
    std::set<u32> ids;
    for (u32 i = 0; i < QV_HUD_BUTTON_COUNT; i++) ids.insert(qv_hud_button_id(i).id);
    // The set drops duplicates, so its size matches the count only if no two buttons share an id.
    // A shared id would mix up their boxes.
    EXPECT_EQ(ids.size(), (size_t)QV_HUD_BUTTON_COUNT);
}

TEST(HudKitChange, Texts)
{
    // higher says whether a larger value is the better one: 96 to 88 is good with 0, and 88 to 96
    // is not. Kind 4 prints a bare number, while kinds 0 and 1 print points, with "pt" for a
    // change of one.
    struct Case {
        u32 kind;
        f32 baseline, value;
        u32 higher;
        const char *text;
        bool good;
    } cases[] = {
        {0, 40, 40.4f, 1, "no change", false},
        {0, 40, 52.6f, 1, "+13 pts", true},
        {4, 96, 88, 0, "-8", true},
        {4, 88, 96, 0, "+8", false},
        {1, 80, 79.5f, 1, "no change", false}, // both read 80%
        {1, 80, 78.6f, 1, "-1 pt", false},     // one point
        // The change between the readings as they print, not the exact one rounded.
        {0, 29.4f, 34.6f, 1, "+6 pts", true},  // 29% to 35%, 5.2 apart
        {0, 63.6f, 63.4f, 1, "-1 pt", false},  // 64% to 63%, 0.2 apart
        {0, 36.5f, 63.4f, 1, "+26 pts", true}, // 37% to 63%, 26.9 apart
    };
    for (const Case &c : cases) {
        char out[32];
        bool good;
        // qv_shown_change takes the difference between the printed readings, and the formatter
        // only words it: 40 to 52.6 prints as 40 and 53, so +13. The text is read by its returned
        // length.
        u32 n = qv_hud_change_text(out, sizeof out, c.kind, qv_shown_change(0, nullptr, c.baseline, c.value), c.higher, &good);
        EXPECT_EQ(std::string(out, n), c.text);
        // The good flag carries no meaning when nothing changed, so it is not compared then.
        if (strcmp(c.text, "no change")) {
            EXPECT_EQ(good, c.good) << c.text;
        }
    }
}

TEST_F(HudKit, MetricChangeCell)
{
    build([](QvHudBuildContext *ctx) {
        // A cell with a result draws its value and then the change. The third call passes 0 for
        // the flag before the last, so it draws only dashes, which makes five texts in all. The
        // last argument highlights the value, as in the second call.
        qv_hud_metric_change(ctx, 0, 40, 52.6f, 1, 1, 0);
        qv_hud_metric_change(ctx, 4, 96, 88, 0, 1, 1);
        qv_hud_metric_change(ctx, 0, 0, 0, 1, 0, 0);
    });
    std::vector<std::string> texts;
    std::vector<UIColor> colours;
    for (const LayoutRenderCommand &c : commands(LAYOUT_COMMAND_TEXT)) {
        texts.push_back(std::string(c.render_data.text.string_contents.chars, (size_t)c.render_data.text.string_contents.length));
        const LayoutColor &k = c.render_data.text.text_color;
        colours.push_back(UIColor{k.r, k.g, k.b, k.a});
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"53%", "+13 pts", "88", "-8", "--"}));
    ASSERT_EQ(colours.size(), 5u);
    EXPECT_FLOAT_EQ(colours[1].r, 128); // good: green
    EXPECT_FLOAT_EQ(colours[2].r, 240); // highlighted value
    EXPECT_FLOAT_EQ(colours[3].r, 128);
}

TEST_F(HudKit, MeterClampsAndSkipsZeroMarkers)
{
    UIColor fill{128, 212, 156, 255}, mark{240, 200, 112, 255};
    // A share of 1.4 is held to 1, so the fill is as wide as the track. The marker at 0 draws
    // nothing and the one at 0.5 draws a tick.
    build([&](QvHudBuildContext *ctx) { qv_hud_meter(ctx, 1.4f, &fill, 100, 0, &mark, 0.5f, &mark); });
    auto rects = commands(LAYOUT_COMMAND_RECTANGLE);
    ASSERT_EQ(rects.size(), 3u); // track, fill, one tick
    EXPECT_FLOAT_EQ(rects[0].bounding_box.width, 100);
    EXPECT_FLOAT_EQ(rects[1].bounding_box.width, 100);
    EXPECT_FLOAT_EQ(rects[2].bounding_box.width, 3);
    // The 3 wide tick is centred on its mark: it starts at 48.5 on the 100 wide track, and 4 above
    // the track's top.
    EXPECT_FLOAT_EQ(rects[2].bounding_box.x, rects[0].bounding_box.x + 50 - 1.5f);
    EXPECT_FLOAT_EQ(rects[2].bounding_box.y, rects[0].bounding_box.y - 4);
}

TEST_F(HudKit, BackdropsSkipSlivers)
{
    QvHudRect rects[3] = {{10, 10, 1, 50}, {20, 20, 100, 50}, {200, 20, 100, 1}};
    build([&](QvHudBuildContext *) { qv_hud_panel_backdrop(nullptr, rects, 3); });
    // This must hash the same name, index and seed as the widget does, or the lookups find nothing
    // and the checks for absence pass for the wrong reason.
    auto id = [](u32 i) { return layout_hash_string(LayoutString{0, 15, "QvPanelBackdrop"}, i, 0x9E3779B9u); };
    QvHudRect b;
    EXPECT_FALSE(s.box(id(0), &b));
    // A skipped rectangle does not renumber the rest: the second one keeps index 1.
    ASSERT_TRUE(s.box(id(1), &b));
    EXPECT_FLOAT_EQ(b.x, 20);
    EXPECT_FLOAT_EQ(b.width, 100);
    EXPECT_FALSE(s.box(id(2), &b));

    // The published list replaces the given one.
    QvPresent scene{};
    scene.scene_panel_rects.rects[0] = QvHudRect{300, 300, 40, 40};
    scene.scene_panel_rects.count = 1;
    // With valid set, the three rectangles passed in are ignored, so index 1 has no backdrop left.
    // No panel id is given here, so the listed rectangle is used as it stands.
    scene.scene_panel_rects.valid = 1;
    build([&](QvHudBuildContext *) { qv_hud_panel_backdrop(&scene, rects, 3); });
    ASSERT_TRUE(s.box(id(0), &b));
    EXPECT_FLOAT_EQ(b.x, 300);
    EXPECT_FALSE(s.box(id(1), &b));
}

// The published list is frames old: a listed panel's backdrop takes the panel's box of the same
// frame, so a panel that shrinks (the forecast after a filing) or closes leaves no empty backdrop.
TEST_F(HudKit, BackdropsFollowTheirPanelsThisFrame)
{
    auto id = [](u32 i) { return layout_hash_string(LayoutString{0, 15, "QvPanelBackdrop"}, i, 0x9E3779B9u); };
    f32 height = 500;
    bool shown = true;
    QvPresent scene{};
    scene.scene_panel_rects.rects[0] = QvHudRect{300, 300, 200, 500}; // the panel as it was
    // The id links the listed rectangle to a live panel; the backdrop then follows that panel
    // instead of the stored size.
    scene.scene_panel_rects.ids[0] = qv_hud_id("QvForecast").id;
    scene.scene_panel_rects.count = 1;
    scene.scene_panel_rects.valid = 1;
    auto frame = [&](QvHudBuildContext *) {
        // The backdrop is declared before its panel, when the panel's box of this frame is not
        // known yet. It has to be settled after the layout, not from the size at this call.
        qv_hud_panel_backdrop(&scene, nullptr, 0);
        if (!shown) return;
        UIElementDesc d{};
        d.id = qv_hud_id("QvForecast");
        d.width = qv_ui_fixed(200);
        d.height = qv_ui_fixed(height);
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating_offset[0] = 300;
        d.floating_offset[1] = 300;
        qv_ui_open(&d);
        layout_close_element();
    };
    build(frame, 2);
    QvHudRect b;
    ASSERT_TRUE(s.box(id(0), &b));
    EXPECT_FLOAT_EQ(b.height, 500);

    height = 220; // shrinks this frame; the list still says 500
    // A single frame is enough on purpose: a second one would also pass if the backdrop lagged a
    // frame behind.
    build(frame);
    ASSERT_TRUE(s.box(id(0), &b));
    EXPECT_FLOAT_EQ(b.x, 300);
    EXPECT_FLOAT_EQ(b.y, 300);
    EXPECT_FLOAT_EQ(b.width, 200);
    EXPECT_FLOAT_EQ(b.height, 220);

    shown = false; // closes: nothing of it is drawn, this frame or the next
    for (u32 f = 0; f < 2; f++) {
        build(frame);
        // A box may still be found for the closed panel, but it must be no more than a pixel in
        // one direction. The second frame catches a backdrop that comes back from an older record.
        EXPECT_FALSE(s.box(id(0), &b) && b.width > 1 && b.height > 1) << "frame " << f;
    }
}

// A panel taller than its scrolled desk column is cut at the column's foot, where the column's
// "more below" cue starts: its backdrop (and the guide's ring around it) end there too instead of
// painting the rest of the panel under the cue and over the map.
TEST_F(HudKit, BackdropsEndWhereTheColumnCutsTheirPanel)
{
    auto id = [](u32 i) { return layout_hash_string(LayoutString{0, 15, "QvPanelBackdrop"}, i, 0x9E3779B9u); };
    QvPresent scene{};
    scene.scene_panel_rects.rects[0] = QvHudRect{300, 100, 200, 500};
    scene.scene_panel_rects.ids[0] = qv_hud_id("QvForecast").id;
    scene.scene_panel_rects.count = 1;
    scene.scene_panel_rects.valid = 1;
    f32 scroll = 0;
    auto frame = [&](QvHudBuildContext *ctx) {
        qv_hud_panel_backdrop(&scene, nullptr, 0);
        UIElementDesc c{};
        c.id = qv_hud_id("QvRightColumn");
        c.width = qv_ui_fixed(200);
        // The column spans y 100 to 400 and its panel is 500 tall, so 200 of it is always cut off.
        c.height = qv_ui_fixed(300);
        c.clip.vertical = 1;
        c.clip.child_offset_y = scroll;
        c.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        c.floating_offset[0] = 300;
        c.floating_offset[1] = 100;
        qv_ui_open(&c);
        UIElementDesc d{};
        d.id = qv_hud_id("QvForecast");
        d.width = qv_ui_fixed(200);
        d.height = qv_ui_fixed(500);
        qv_ui_open(&d);
        layout_close_element();
        layout_close_element();
        // The ring is asked for once the column is closed, so it is not a child of the clipped
        // element.
        qv_hud_coach_ring(ctx, 0, qv_hud_id("QvForecast"));
    };
    auto ring = layout_hash_string(LayoutString{0, 11, "QvCoachRing"}, 0, 0x9E3779B9u);
    struct Case {
        f32 scroll, top, bottom; // the part of the panel the column shows
    } cases[] = {{0, 100, 400}, {-150, 100, 400}, {-400, 100, 200}};
    for (const Case &k : cases) {
        scroll = k.scroll;
        build(frame, 3);
        QvHudRect b;
        ASSERT_TRUE(s.box(id(0), &b)) << k.scroll;
        EXPECT_FLOAT_EQ(b.y, k.top) << k.scroll;
        EXPECT_FLOAT_EQ(b.y + b.height, k.bottom) << k.scroll;
        EXPECT_FLOAT_EQ(b.width, 200) << k.scroll;
        ASSERT_TRUE(s.box(ring, &b)) << k.scroll;
        // Sharing the centre of the shown part proves that the ring follows the cut, since the
        // whole panel's centre is elsewhere.
        EXPECT_NEAR(b.y + b.height / 2, (k.top + k.bottom) / 2, 0.01f) << k.scroll;
        EXPECT_LT(b.height, k.bottom - k.top + 30) << k.scroll; // the shown part and its margin
    }
}

TEST_F(HudKit, LegendFallbackGlyphs)
{
    // The number of drawn pieces expected for each kind when no legend image is ready. Changing a
    // fallback glyph means changing its entry here.
    const size_t bars[9] = {4, 3, 2, 1, 3, 7, 3, 8, 2};
    QvLegendEntry entry{0x60A0F0};
    for (u32 kind = 0; kind < 9; kind++) {
        build([&](QvHudBuildContext *ctx) { qv_hud_legend_swatch(ctx, kind, &entry); });
        EXPECT_EQ(drawn_elements(), bars[kind]) << "kind " << kind;
        EXPECT_TRUE(commands(LAYOUT_COMMAND_IMAGE).empty());
    }
    s.scene().legends_ready = 1;
    // The ready flag and a handle in the kind's own slot together switch kind 2 from drawn bars to
    // one image.
    s.scene().legends[2] = 0x100000001ull;
    build([&](QvHudBuildContext *ctx) { qv_hud_legend_swatch(ctx, 2, &entry); });
    auto images = commands(LAYOUT_COMMAND_IMAGE);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FLOAT_EQ(images[0].bounding_box.width, 32);
}

TEST_F(HudKit, IconNeedsAReadySprite)
{
    // Starting from true shows that the false below came from the call.
    bool drawn = true;
    build([&](QvHudBuildContext *ctx) { drawn = qv_hud_icon(ctx, 0, 24); });
    EXPECT_FALSE(drawn);
    s.scene().sprites_ready = 1;
    // Only slot 1 is given a handle, so icon 1 draws while icons 0 and 4 report false even with
    // the ready flag set.
    s.scene().sprites[1] = 0x200000000ull;
    build([&](QvHudBuildContext *ctx) { drawn = qv_hud_icon(ctx, 0, 24); }); // handle not present
    EXPECT_FALSE(drawn);
    build([&](QvHudBuildContext *ctx) { drawn = qv_hud_icon(ctx, 4, 24); });
    EXPECT_FALSE(drawn);
    build([&](QvHudBuildContext *ctx) { drawn = qv_hud_icon(ctx, 1, 24); });
    EXPECT_TRUE(drawn);
    EXPECT_EQ(commands(LAYOUT_COMMAND_IMAGE).size(), 1u);
}
