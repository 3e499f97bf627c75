/*
 * Checks the HUD's frame from the outside: a session runs whole frames with plain boxes or
 * recorders in place of the real panels, and the tests read back what the frame laid out,
 * published or called. The scale tests come first, then the free view and the panel list, both
 * built from the boxes' rectangles, then the pointer test, the world readings, the preview timer,
 * the live strip and the order in which panels are called. What a frame publishes rests on boxes
 * laid out earlier, so tests change the boxes or state, run two or more frames and then look. The
 * table of panel functions is global, so a test that needs its own panels fills it before running
 * frames.
 */
#include "support/desk_session.h"
#include "support/hud_session.h"
#include "weather/hud/qv_hud_kit.h"
#include "support/log_watch.h"

#include "engine/ui/ui_layout_internal.h"

#include <gtest/gtest.h>

#include <map>
#include <math.h>

// A stand-in panel: a fixed box floating over the root at a pixel rectangle, marked visible.
struct StandIn {
    // The pointer is kept, not the text, so the name must outlive the list; the tests pass string
    // literals.
    const char *name;
    u32 bit; // 99: no panel bit
    QvHudRect rect;
};

// Lays the boxes out in list order inside the build in progress. Each one floats from the root at
// its own offset, so its rectangle is exactly the one asked for, whatever the columns around it
// do.
static void declare_stand_ins(QvHudBuildContext *ctx, const std::vector<StandIn> &panels)
{
    for (const StandIn &p : panels) {
        UIElementDesc d{};
        d.id = qv_hud_id(p.name);
        d.width = UISizingAxis{p.rect.width, p.rect.width, LAYOUT_SIZING_FIXED};
        d.height = UISizingAxis{p.rect.height, p.rect.height, LAYOUT_SIZING_FIXED};
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        d.floating_offset[0] = p.rect.x;
        d.floating_offset[1] = p.rect.y;
        layout_open_element();
        ui_configure_element(&d);
        // The mark is made while the element is still open, between its configuration and its
        // close. A bit of 32 or more skips it, which gives a box that is laid out under a panel's
        // name without counting as a panel.
        if (p.bit < 32) qv_hud_mark_panel(ctx, p.bit);
        layout_close_element();
    }
}

TEST(HudScale, Table)
{
    struct Case {
        u32 w, h, text;
        f32 scale;
        bool compact;
    } cases[] = {
        {1920, 1080, 1, 1.0f, false}, {3840, 2160, 1, 2.0f, false}, {1280, 720, 1, 0.85f, false},
        {1280, 720, 3, 1.105f, true}, {2560, 1080, 1, 1.0f, false}, {1920, 1080, 7, 1.0f, false},
        {1920, 1080, 0, 0.9f, false}, {7680, 4320, 2, 2.3f, false},
    };
    // The expected scale is the smaller of width / 1920 and height / 1080, held between 0.85 and
    // 2, times the text factor. 1280 x 720 gives 0.667, raised to 0.85, and text 3 makes that 0.85
    // x 1.3 = 1.105; 7680 x 4320 gives 4, lowered to 2, and text 2 makes that 2 x 1.15 = 2.3.
    for (const Case &c : cases) {
        QvHudScale s = qv_hud_scale(c.w, c.h, c.text);
        EXPECT_NEAR(s.ui_scale, c.scale, 1e-5f) << c.w << "x" << c.h << " text " << c.text;
        EXPECT_EQ(s.compact != 0, c.compact) << c.w << "x" << c.h << " text " << c.text;
    }
    // A text size outside 0 to 3 counts as 100 %.
    EXPECT_FLOAT_EQ(qv_hud_scale(1920, 1080, 7).text_scale, 1.0f);
}

// Below 1280 x 720 a text size above 100 % may need more room than the window has: the scale
// stops at what the smallest window shows at 100 % for the window's extent, and the text scale
// comes down with it. Sizes from 1280 x 720 up keep the plain rule (the table above).
TEST(HudScale, SmallWindowsHoldTheLargestScaleThatFits)
{
    struct Case {
        u32 w, h, text;
        f32 scale, text_scale;
    } cases[] = {
        {960, 540, 3, 0.85f, 1.0f},         {960, 540, 2, 0.85f, 1.0f},     {960, 540, 1, 0.85f, 1.0f},
        {960, 540, 0, 0.765f, 0.9f},        {1024, 768, 3, 0.90667f, 1.06667f}, // its width decides
        {1120, 630, 2, 0.9775f, 1.15f},     {1120, 630, 3, 0.99167f, 1.16667f},
        {960, 1280, 3, 0.85f, 1.0f},        {1080, 1920, 3, 0.95625f, 1.125f}, // portrait
        {1280, 720, 3, 1.105f, 1.3f},       {1366, 768, 3, 1.105f, 1.3f},   {1280, 1024, 3, 1.105f, 1.3f},
        {0, 0, 3, 1.105f, 1.3f}, // a minimised window: no scale of 0
    };
    // The limit is 0.85 times the smaller of width / 960 and height / 540. At 1024 x 768 text 3
    // asks for 1.105, but the width allows 0.85 x 1024 / 960 = 0.90667, and the text scale becomes
    // 0.90667 / 0.85 = 1.06667. At 1120 x 630 the limit is 0.99167, so text 2 keeps its full
    // 0.9775 while text 3 is held back.
    for (const Case &c : cases) {
        QvHudScale s = qv_hud_scale(c.w, c.h, c.text);
        EXPECT_NEAR(s.ui_scale, c.scale, 1e-4f) << c.w << "x" << c.h << " text " << c.text;
        EXPECT_NEAR(s.text_scale, c.text_scale, 1e-4f) << c.w << "x" << c.h << " text " << c.text;
    }
}

// Through the game's frame: at every window from the smallest up and every text size, the desk is
// laid out in at least the design room the smallest window has at 100 % (where its layout checks
// hold), and from 1280 x 720 up at the plain rule's scale.
TEST(HudScale, TheFrameLaysTheDeskOutInTheRoomItFits)
{
    struct Size {
        u32 w, h;
    } sizes[] = {{960, 540}, {1024, 576}, {1024, 768}, {1120, 630}, {1152, 648},
                 {960, 1280}, {1080, 1920}, {1280, 720}, {1920, 1080}};
    // Design room is window pixels divided by the scale, so the smallest window at the 0.85 floor
    // sets the least room that every other case must reach.
    const f32 least_w = (f32)QV_WINDOW_MIN_WIDTH / 0.85f, least_h = (f32)QV_WINDOW_MIN_HEIGHT / 0.85f;
    for (const Size &z : sizes)
        for (u32 text = 0; text < 4; text++) {
            HudSession s(1, z.w, z.h);
            f32 scale = 0, text_scale = 0;
            // The scales are read from the build context while the frame is being built, so they
            // are the ones the panels would be given, not a second calculation.
            s.panels = [&](QvHudBuildContext *ctx) {
                scale = ctx->ui_scale;
                text_scale = ctx->text_scale;
            };
            ASSERT_TRUE(desk_start(s));
            s.hud().text_size = text;
            s.frame();
            const std::string where = std::to_string(z.w) + "x" + std::to_string(z.h) + " text " + std::to_string(text);
            // Both values start at 0, so this fails if the panel callback did not run, and it
            // keeps the divisions below from dividing by 0.
            ASSERT_GT(scale, 0.0f) << where;
            EXPECT_GE(z.w / scale, least_w - 0.01f) << where;
            EXPECT_GE(z.h / scale, least_h - 0.01f) << where;
            // The factors for text sizes 0 to 3 are 0.9, 1.0, 1.15 and 1.3.
            const f32 chosen = text == 0 ? 0.9f : text == 2 ? 1.15f : text == 3 ? 1.3f : 1.0f;
            // The text comes down as far as the rest: the desk keeps its proportions.
            EXPECT_NEAR(scale / text_scale, fmaxf(fminf(z.w / 1920.0f, z.h / 1080.0f), 0.85f), 1e-4f) << where;
            EXPECT_LE(text_scale, chosen + 1e-6f) << where;
            if (z.w >= 1280 && z.h >= 720) {
                EXPECT_FLOAT_EQ(text_scale, chosen) << where;
            }
            EXPECT_EQ(s.hud().text_size, text) << where; // the choice stays as made
        }
}

class HudFrame : public testing::Test {
  protected:
    void SetUp() override
    {
        s.game().paused = 1;
        // The callback reads the member list at each build, so a box moved between two frames is
        // laid out at its new place in the next one.
        s.panels = [this](QvHudBuildContext *ctx) { declare_stand_ins(ctx, panels); };
    }
    // Adds a box, or moves the one that already has this name. A move keeps the bit from the first
    // call and ignores the one passed, which is why later calls can pass 0 for a panel without
    // unmarking it.
    void set(const char *name, QvHudRect r, u32 bit)
    {
        for (StandIn &p : panels)
            if (!strcmp(p.name, name)) {
                p.rect = r;
                return;
            }
        panels.push_back({name, bit, r});
    }
    // The four boxes the free view is made from.
    void desk()
    {
        set("QvTopBar", {12, 10, 1896, 60}, QV_PANEL_TOP_BAR);
        set("QvObjectives", {12, 80, 290, 400}, QV_PANEL_OBJECTIVES);
        set("QvForecast", {1600, 80, 308, 500}, QV_PANEL_FORECAST);
        set("QvToolTray", {700, 960, 520, 110}, QV_PANEL_TOOL_TRAY);
    }
    HudSession s{1};
    std::vector<StandIn> panels;
};

TEST_F(HudFrame, StartsInPhaseRunningOfTheCaseFile)
{
    s.game().phase = QV_PHASE_RUNNING;
    s.frame();
    QvHudRect root;
    // The root is laid out even though no panel has been placed.
    EXPECT_TRUE(s.box(qv_hud_id("QvHudRoot"), &root));
    EXPECT_FLOAT_EQ(root.width, 1920);
    EXPECT_EQ(hud_cursor_log().shape, (u32)QV_CURSOR_ARROW);
}

// The root and the wrappers that only arrange the columns take no pointer: a click between the
// panels reaches the map.
TEST_F(HudFrame, RootAndColumnWrappersAreNotHitTested)
{
    s.game().phase = QV_PHASE_RUNNING;
    s.frame(2);
    LayoutElementHashMapItem *root = layout_find_element_by_id(qv_hud_id("QvHudRoot").id);
    // A failed lookup gives the default item rather than null, so this must hold before the
    // element behind it is read.
    ASSERT_FALSE(layout_is_default_hash_map_item(root));
    const LayoutElement *e = root->layout_element;
    EXPECT_EQ(e->pointer_mode, 1);
    LayoutContext *c = layout_current_context;
    u32 wrappers = 0;
    // Unnamed boxes without a fill, two levels down: the row, its columns, the bottom row.
    std::vector<std::pair<const LayoutElement *, int>> open{{e, 0}};
    // Walks the tree with an explicit stack. The root's children are checked and pushed at depth
    // 1; their children are checked but not pushed, so the walk ends there.
    while (!open.empty()) {
        auto [el, depth] = open.back();
        open.pop_back();
        for (u32 i = 0; i < (u32)el->child_count && el->children; i++) {
            const LayoutElement *ch = &c->layout_elements.items[el->children[i]];
            if (layout_element_is_text(ch)) continue;
            // The element stores its hash map index plus one, hence the subtraction.
            const LayoutElementHashMapItem *it = &c->layout_elements_hash_map_internal.items[ch->hash_map_index - 1];
            const auto *shared = (const LayoutSharedElementConfig *)layout_find_element_config(ch, LAYOUT_CONFIG_SHARED);
            bool named = it->element_id.string_id.length > 0, fill = shared && shared->background_color.a > 0;
            // A named, filled or clipping box is left out together with all it contains, since it
            // is not pushed either.
            if (named || fill || layout_find_element_config(ch, LAYOUT_CONFIG_CLIP)) continue;
            EXPECT_EQ(ch->pointer_mode, 1) << "wrapper at depth " << depth + 1;
            wrappers++;
            if (depth < 1) open.push_back({ch, depth + 1});
        }
    }
    // Without a least count the test would pass on a tree in which no wrapper was found.
    EXPECT_GE(wrappers, 4u);
}

TEST_F(HudFrame, FreeViewArithmetic)
{
    s.game().phase = QV_PHASE_RUNNING;
    desk();
    struct Case {
        u32 more_view, clear_view;
        QvHudRect want;
    } cases[] = {
        {0, 0, {284, 80, 1362, 870}},  // brief: the columns' design widths
        {1, 0, {312, 80, 1278, 870}},  // MORE: the goals' right edge to the forecast
        {1, 1, {12, 80, 1896, 870}},   // clear view
    };
    // The boxes are kept 10 px away. Top: 10 + 60 + 10 = 80; bottom: 960 - 10 = 950, so the height
    // is 870. With MORE the left is 12 + 290 + 10 = 312 and the right 1600 - 10 = 1590, so the
    // width is 1278. The clear view ignores both side columns but keeps the same top and bottom.
    for (const Case &c : cases) {
        s.hud().desk.more_view = c.more_view;
        s.hud().desk.clear_view = c.clear_view;
        s.frame(2);
        const QvSceneViewRect &v = s.scene().scene_view_rect;
        EXPECT_EQ(v.valid, 1u);
        EXPECT_FLOAT_EQ(v.rect.x, c.want.x) << c.more_view << c.clear_view;
        EXPECT_FLOAT_EQ(v.rect.y, c.want.y);
        EXPECT_FLOAT_EQ(v.rect.width, c.want.width) << c.more_view << c.clear_view;
        EXPECT_FLOAT_EQ(v.rect.height, c.want.height);
    }
}

TEST_F(HudFrame, ViewMovesOnlyBeyondOnePixel)
{
    s.game().phase = QV_PHASE_RUNNING;
    desk();
    s.frame(2);
    ASSERT_FLOAT_EQ(s.scene().scene_view_rect.rect.height, 870);
    set("QvToolTray", {700, 961, 520, 110}, 0); // exactly 1 px in total
    // The tray's top at 961 would make the height 871, and a difference of exactly 1 leaves the
    // published 870 in place.
    s.frame(2);
    EXPECT_FLOAT_EQ(s.scene().scene_view_rect.rect.height, 870);
    set("QvToolTray", {700, 961.01f, 520, 110}, 0);
    // The tray moved just 0.01 px since the last step, yet the view follows: the difference is
    // taken from the published 870, not from the last rectangle worked out, so small moves add up
    // until they pass 1 px.
    s.frame(2);
    EXPECT_NEAR(s.scene().scene_view_rect.rect.height, 871.01f, 1e-3f);
}

TEST_F(HudFrame, ViewNeverBelowThreeTenthsOfTheViewport)
{
    s.game().phase = QV_PHASE_RUNNING;
    s.hud().desk.more_view = 1;
    desk();
    set("QvObjectives", {12, 80, 1488, 400}, 0);
    set("QvToolTray", {700, 100, 520, 110}, 0);
    // The boxes alone would leave 1590 - 1510 = 80 px of width and 90 - 80 = 10 px of height; the
    // floors of 576 and 324 take over on both axes.
    s.frame(2);
    EXPECT_FLOAT_EQ(s.scene().scene_view_rect.rect.width, 0.3f * 1920);
    EXPECT_FLOAT_EQ(s.scene().scene_view_rect.rect.height, 0.3f * 1080);
}

TEST_F(HudFrame, PanelListIsOneFrameLateAndSkipsSlivers)
{
    s.game().phase = QV_PHASE_RUNNING;
    desk();
    set("QvNotices", {1600, 600, 1, 200}, QV_PANEL_NOTICES); // 1 px wide
    s.frame();
    // A valid list may be empty: the flag says that the frame published one, the count how many
    // panels are in it.
    EXPECT_EQ(s.scene().scene_panel_rects.valid, 1u);
    EXPECT_EQ(s.scene().scene_panel_rects.count, 0u); // nothing laid out before this frame
    s.frame();
    // Five boxes carry a panel bit, but the notices are 1 px wide and are left out.
    ASSERT_EQ(s.scene().scene_panel_rects.count, 4u);
    EXPECT_FLOAT_EQ(s.scene().scene_panel_rects.rects[0].width, 1896); // top bar first
    EXPECT_FLOAT_EQ(s.scene().scene_panel_rects.rects[3].y, 960);      // tool tray last

    set("QvHelp", {1300, 1000, 300, 40}, QV_PANEL_HELP);
    s.frame();
    // The help box was first laid out by this very frame, so it joins the list in the next one.
    EXPECT_EQ(s.scene().scene_panel_rects.count, 4u);
    s.frame();
    EXPECT_EQ(s.scene().scene_panel_rects.count, 5u);
}

TEST_F(HudFrame, BoardPhasePublishesNothingAndDeclaresNoRoot)
{
    s.game().phase = QV_PHASE_BOARD;
    desk();
    // Three frames rule out a result that is merely late.
    s.frame(3);
    QvHudRect root;
    EXPECT_FALSE(s.box(qv_hud_id("QvHudRoot"), &root));
    EXPECT_EQ(s.scene().scene_view_rect.valid, 0u);
    EXPECT_EQ(s.scene().scene_panel_rects.valid, 0u);
}

TEST_F(HudFrame, FreeViewRectFallsBackWithoutBoxes)
{
    QvHudRect r;
    // No frame has run, so no box is known and the view comes from fixed shares of the window: 22
    // % to 76 % across and 18 % to 84 % down, each side then moved in by 10 px. At 1920 x 1080
    // that is x 432.4, y 204.4, 1016.8 wide and 692.8 high.
    qv_hud_free_view_rect(&r, 1920, 1080);
    EXPECT_NEAR(r.x, 0.22f * 1920 + 10, 1e-3f);
    EXPECT_NEAR(r.y, 0.18f * 1080 + 10, 1e-3f);
    EXPECT_NEAR(r.width, (0.76f - 0.22f) * 1920 - 20, 1e-3f);
    EXPECT_NEAR(r.height, (0.84f - 0.18f) * 1080 - 20, 1e-3f);

    s.game().phase = QV_PHASE_RUNNING;
    desk();
    s.frame(2);
    // With the boxes laid out, the same call measures from their edges: the goals end at 302 and
    // the forecast starts at 1600, the top bar ends at 70 and the tray starts at 960.
    qv_hud_free_view_rect(&r, 1920, 1080);
    EXPECT_FLOAT_EQ(r.x, 312);
    EXPECT_FLOAT_EQ(r.y, 80);
    EXPECT_FLOAT_EQ(r.width, 1600 - 302 - 20);
    EXPECT_FLOAT_EQ(r.height, 960 - 70 - 20);
}

TEST_F(HudFrame, CardAreaClipsByForecastAndGoals)
{
    s.game().phase = QV_PHASE_RUNNING;
    desk();
    s.hud().desk.clear_view = 1; // the published view spans the desk
    s.hud().desk.more_view = 1;
    s.frame(3);
    // A context made by hand outside any build; fields other than the state and the scale stay
    // zero.
    QvHudBuildContext ctx{};
    ctx.state = &s.hud();
    ctx.ui_scale = 1;
    QvHudRect r;
    // The published view runs from 12 to 1908. Its left side moves to 312 and its right side to
    // 1590, so 1278 px are left; the top stays as published.
    qv_hud_card_area(&r, &ctx);
    EXPECT_FLOAT_EQ(r.x, 312);                 // goals' right edge + 10
    EXPECT_FLOAT_EQ(r.width, 1590 - 12 - 300); // to the forecast - 10, less the shift
    EXPECT_FLOAT_EQ(r.y, 80);

    panels.clear(); // no panel in the last build: the published view unclipped
    s.frame(2);
    qv_hud_card_area(&r, &ctx);
    EXPECT_FLOAT_EQ(r.x, 12);
    EXPECT_FLOAT_EQ(r.width, 1896);
}

TEST_F(HudFrame, PointerTestEdges)
{
    s.game().phase = QV_PHASE_RUNNING;
    set("QvObjectives", {100, 100, 200, 50}, QV_PANEL_OBJECTIVES);
    set("QvLiveStrip", {500, 100, 200, 50}, 99); // not a panel of the test
    // The box covers x from 100 up to but not including 300 and y from 100 up to but not including
    // 150. The left and top edges count as over it and the right and bottom ones do not.
    s.frame(2);
    struct Case {
        f32 x, y;
        bool over;
    } cases[] = {
        {100, 100, true}, {299.9f, 149.9f, true}, {300, 120, false}, {150, 150, false},
        {99.9f, 120, false}, {600, 120, false},
    };
    for (const Case &c : cases) {
        f32 p[2] = {c.x, c.y};
        EXPECT_EQ(qv_hud_pointer_over_panels(&s.hud(), p), c.over) << c.x << "," << c.y;
    }
}

TEST(HudReadings, EmptyMapsFallBack)
{
    std::unique_ptr<QvWorld> w(new QvWorld{});
    w->gauge = 41;
    w->town_health = 90;
    w->bridge_health = 80;
    // Set from the start to show that the reading does not use it while the map has no fuel.
    w->readings.forest_preserved = 55;
    QvWorldReadings r;
    // With no farm tile the moisture reads 0, and with no forest tile the forest reads 100; the
    // other readings are taken straight from the world.
    qv_world_readings(&r, w.get());
    EXPECT_FLOAT_EQ(r.farm_moisture, 0);
    EXPECT_FLOAT_EQ(r.forest, 100);
    EXPECT_FLOAT_EQ(r.gauge, 41);
    EXPECT_FLOAT_EQ(r.town_health, 90);
    EXPECT_FLOAT_EQ(r.bridge_health, 80);

    const QvTile farm = {QV_TILE_FARM, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0}, wetter = {QV_TILE_FARM, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0},
                 forest = {QV_TILE_FOREST, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    qv_set_tile(w.get(), 0, 0, &farm);
    qv_set_tile(w.get(), 0, 1, &wetter);
    qv_set_tile(w.get(), 1, 0, &forest);
    qv_world_readings(&r, w.get());
    // The mean of the two farm tiles, (30 + 50) / 2.
    EXPECT_FLOAT_EQ(r.farm_moisture, 40);
    EXPECT_FLOAT_EQ(r.forest, 0); // a forest with no fuel left: its mean fuel
    w->cells.fuel[1][0] = 10;
    qv_world_readings(&r, w.get());
    EXPECT_FLOAT_EQ(r.forest, 55); // fuel on the map: the goal's metric
}

TEST(HudRevealTimer, Steps)
{
    std::unique_ptr<QvGame> g(new QvGame{});
    std::unique_ptr<QvHudState> s(new QvHudState{});
    g->phase = QV_PHASE_RUNNING;
    g->forecast_requested = 1;
    g->pending_order = QvOrder{1, 3, 0, 0, 0, 0};
    g->near.complete = 1;
    g->near_order.complete = 1;
    g->near_order.has_order = 1;
    g->near_order.order = g->pending_order;
    g->world.tick = 5;
    // The finished order forecast was made for the order now pending, so the preview goes live at
    // once and is armed.
    qv_hud_reveal_timer(s.get(), g.get(), 0.1f);
    EXPECT_EQ(s->forecast.preview_armed, 1u);
    EXPECT_EQ(s->forecast.preview_live, 1u);

    g->pending_order.cloud = 4; // a new aim: the pair no longer matches, the last pair holds
    qv_hud_reveal_timer(s.get(), g.get(), 0.1f);
    EXPECT_EQ(s->forecast.preview_live, 1u);
    EXPECT_EQ(s->forecast.updating, 0u);
    qv_hud_reveal_timer(s.get(), g.get(), 0.1f);
    EXPECT_EQ(s->forecast.updating, 0u); // 0.2 s
    // Time since the pair stopped matching adds up over the calls: 0.1, 0.2, then 0.35 s. The
    // updating flag comes on somewhere past 0.2 s, and the old preview stays live under it.
    qv_hud_reveal_timer(s.get(), g.get(), 0.15f);
    EXPECT_EQ(s->forecast.updating, 1u); // 0.35 s
    EXPECT_EQ(s->forecast.preview_live, 1u);

    g->pending_order.kind = 3; // another tool: nothing held
    qv_hud_reveal_timer(s.get(), g.get(), 0.1f);
    EXPECT_EQ(s->forecast.preview_live, 0u);
    EXPECT_EQ(s->forecast.preview_armed, 0u);

    // Set by hand because the step before already cleared it; otherwise the check below would
    // prove nothing.
    s->forecast.preview_armed = 1;
    g->forecast_requested = 0; // not previewing: all cleared
    qv_hud_reveal_timer(s.get(), g.get(), 0.1f);
    EXPECT_EQ(s->forecast.preview_armed, 0u);
    EXPECT_FLOAT_EQ(s->forecast.stale_time, 0);
}

TEST_F(HudFrame, LiveStripSwitch)
{
    s.game().phase = QV_PHASE_RUNNING;
    s.hud().desk.more_view = 1;
    s.frame();
    QvHudRect col;
    ASSERT_TRUE(s.box(qv_hud_id("QvLeftColumn"), &col));
    // The column's lower edge is taken before any goals box is placed, and the overflows below are
    // measured from it.
    f32 bottom = col.y + col.height;
    // Places the goals box so that its bottom lies o px below the column's, or above it for a
    // negative o, and returns whether the strip is on. State carries over from call to call, so
    // the order of the checks matters.
    auto overflow = [&](f32 o) {
        set("QvObjectives", {12, bottom - 100 + o, 290, 100}, QV_PANEL_OBJECTIVES);
        s.frame(2);
        return s.hud().layout.live_strip_on;
    };
    // An overflow of exactly 2 px is still tolerated; 2.5 px turns the strip on.
    EXPECT_EQ(overflow(2), 0u);
    EXPECT_EQ(overflow(2.5f), 1u);
    set("QvLiveStrip", {12, 20, 290, 40}, 99);
    // Turning off takes more than removing the overflow: with a 40 px strip laid out it stays on
    // at 50 px of free room and goes off at 57. A single threshold for both ways would let the
    // strip flip on and off as its own height comes and goes.
    EXPECT_EQ(overflow(-50), 1u);
    EXPECT_EQ(overflow(-57), 0u);

    EXPECT_EQ(overflow(10), 1u);
    s.hud().coach.step = QV_COACH_STEP_GRAB_WIND;
    s.hud().coach.stage = 1;
    EXPECT_EQ(overflow(10), 0u); // the coach has not shown the strip yet
    s.hud().coach.stage = 2;
    EXPECT_EQ(overflow(10), 1u);
    s.hud().desk.more_view = 0;
    EXPECT_EQ(overflow(10), 0u); // the brief view never shows it
}

// Which panels a build called, in order.
static std::vector<std::string> g_calls;
// The recorders lay nothing out; they note their name, so a frame's list shows which panel
// functions were called and in what order. Those with a second parameter match slots that also
// receive the world readings.
static void rec_labels(QvHudBuildContext *) { g_calls.push_back("labels"); }
static void rec_result(QvHudBuildContext *) { g_calls.push_back("result"); }
static void rec_first_rain(QvHudBuildContext *, QvWorldReadings) { g_calls.push_back("first_rain"); }
static void rec_coach(QvHudBuildContext *, QvWorldReadings) { g_calls.push_back("coach"); }
static void rec_chip(QvHudBuildContext *) { g_calls.push_back("chip"); }
static void rec_inspect(QvHudBuildContext *) { g_calls.push_back("inspect"); }
static void rec_details(QvHudBuildContext *) { g_calls.push_back("details"); }
static void rec_toast(QvHudBuildContext *) { g_calls.push_back("toast"); }
static void rec_title(QvHudBuildContext *) { g_calls.push_back("title"); }
static void rec_board(QvHudBuildContext *) { g_calls.push_back("board"); }
static void rec_ledger(QvHudBuildContext *) { g_calls.push_back("ledger"); }
static void rec_briefing(QvHudBuildContext *) { g_calls.push_back("briefing"); }
static void rec_results(QvHudBuildContext *, QvWorldReadings) { g_calls.push_back("results"); }
static void rec_settings(QvHudBuildContext *) { g_calls.push_back("settings"); }

TEST_F(HudFrame, Dispatch)
{
    // Filled by position, so the recorders must stand in the order of the table's fields.
    qv_hud_panels = QvHudPanels{rec_labels, rec_result, rec_first_rain, rec_coach, rec_chip, rec_inspect,
                                rec_details, rec_toast, rec_title, rec_board, rec_ledger, rec_briefing,
                                rec_results, rec_settings};
    struct Case {
        u32 phase, settings, details, title;
        std::vector<std::string> want;
    } cases[] = {
        {QV_PHASE_RUNNING, 0, 0, 0,
         {"labels", "result", "first_rain", "coach", "chip", "inspect", "details", "toast", "settings"}},
        {QV_PHASE_RUNNING, 1, 0, 0, {"settings"}},
        {QV_PHASE_RUNNING, 0, 1, 0, {"details", "settings"}},
        {QV_PHASE_BRIEFING, 0, 0, 0,
         {"labels", "result", "first_rain", "coach", "chip", "inspect", "details", "toast", "briefing", "settings"}},
        {QV_PHASE_CLOSED, 1, 0, 0, {"results", "settings"}},
        {QV_PHASE_BOARD, 0, 0, 1, {"toast", "title", "settings"}},
        {QV_PHASE_BOARD, 0, 0, 0, {"toast", "board", "ledger", "settings"}},
    };
    // Settings is called last in every case. While a shift runs, open settings leave out all other
    // panels, and open details leave out all but settings. On a closed shift the results are still
    // called under open settings. On the board the title card takes the place of both board and
    // ledger.
    for (const Case &c : cases) {
        s.game().phase = c.phase;
        s.hud().settings.open = c.settings;
        s.hud().details.open = c.details;
        s.hud().title.shown = c.title;
        // Emptied before each frame, as the list would otherwise still hold the calls of the case
        // before.
        g_calls.clear();
        s.frame();
        EXPECT_EQ(g_calls, c.want) << "phase " << c.phase << " settings " << c.settings;
        QvHudRect root;
        EXPECT_EQ(s.box(qv_hud_id("QvHudRoot"), &root), c.phase != QV_PHASE_BOARD);
    }
}

TEST_F(HudFrame, DiagnosticLineOnlyOnChange)
{
    s.game().phase = QV_PHASE_RUNNING;
    s.frame();
    // Starts after the first frame, so a line logged by that frame is not counted.
    LogWatch watch;
    // Moving the pointer over empty desk changes nothing the line reports, so 20 frames log none.
    for (u32 i = 0; i < 20; i++) {
        s.move(10.0f * (f32)i, 500);
        s.frame();
    }
    EXPECT_EQ(watch.count("hover f"), 0u);
    s.hud().orders.pinned = 1;
    // One change over three frames gives one line.
    s.frame(3);
    EXPECT_EQ(watch.count("hover f"), 1u);
    EXPECT_EQ(watch.count("pinned 1"), 1u);
    s.game().phase = QV_PHASE_CLOSED;
    s.hud().orders.pinned = 0;
    s.frame(3);
    EXPECT_EQ(watch.count("hover f"), 1u); // only while running
}

// A right column taller than the screen ends above the first line its full height would cut: no
// half line shows over the "MORE BELOW" cue, at either text size.
TEST(HudColumns, AScrollingColumnShowsNoHalfLine)
{
    for (u32 text_size : {1u, 3u}) {
        HudSession s{1, 1280, 720};
        qv_hud_panels = QvHudPanels{};
        // Forty lines cycling through sizes 13, 14 and 15 under a scaled top padding make the
        // column far taller than the window, with line edges at uneven distances.
        qv_hud_panels.forecast = [](QvHudBuildContext *ctx) {
            UIElementDesc d{};
            d.id = qv_hud_id("QvForecast");
            d.width = qv_ui_fixed(240 * ctx->ui_scale);
            d.direction = LAYOUT_TOP_TO_BOTTOM;
            d.padding = LayoutPadding{0, 0, 7 * ctx->ui_scale, 0};
            qv_ui_open(&d);
            static const UIColor c{255, 255, 255, 255};
            for (u32 i = 0; i < 40; i++) qv_hud_text_z(ctx, "a line of the forecast", 13 + (i % 3), &c, 0);
            layout_close_element();
        };
        s.hud().text_size = text_size;
        s.game().paused = 1;
        s.frame(4);
        QvHudRect column;
        ASSERT_TRUE(s.box(qv_hud_id("QvRightColumn"), &column));
        QvHudRect cue;
        // The cue's id is hashed from its name, an index and a seed, so it is looked up by the
        // same hash; the 11 is the length of the name and must match it.
        ASSERT_TRUE(s.box(layout_hash_string(LayoutString{0, 11, "QvScrollCue"}, 1, 0x9E3779B9u), &cue))
            << "the column overflows";
        f32 bottom = column.y + column.height;
        u32 lines = 0;
        const LayoutRenderCommandArray &a = s.ui()->commands;

        for (i32 i = 0; i < a.length; i++) {
            const LayoutRenderCommand &c = a.internal_array[i];
            // Keeps just the text that starts within the column's width.
            if (c.command_type != LAYOUT_COMMAND_TEXT || c.bounding_box.x < column.x ||
                c.bounding_box.x >= column.x + column.width)
                continue;
            lines++;
            // A line is cut when it starts above the column's bottom and ends below it, with half
            // a pixel of slack. With the bottom at 600, a line from 590 to 610 fails, while one
            // from 600 to 620 lies wholly outside and passes.
            EXPECT_FALSE(c.bounding_box.y < bottom - 0.5f && c.bounding_box.y + c.bounding_box.height > bottom + 0.5f)
                << "a line from " << c.bounding_box.y << " to " << c.bounding_box.y + c.bounding_box.height
                << " is cut at " << bottom << ", text size " << text_size;
        }
        // Makes sure that text in the column was really examined.
        EXPECT_GT(lines, 5u);
    }
    // The table outlives the session, so it is emptied again for the tests that follow.
    qv_hud_panels = QvHudPanels{};
}
