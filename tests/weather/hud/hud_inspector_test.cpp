// The cloud inspector with the pointer resting on a cloud seen through the fake camera.
#include "support/desk_session.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/rules/qv_casefile.h"

#include <gtest/gtest.h>

#include <math.h>

#include <string>

namespace {

// Each case starts from one cloud in slot 0 with the pointer on its projected point, then changes
// game or pointer state and runs frames before it reads the card. The card is checked through the
// HUD state, the drawn text and the element boxes.
class Inspector : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        qv_hud_overlay_panels(&qv_hud_panels);
        // Emptying the slots first leaves the cloud set up below as the one candidate under the
        // pointer.
        for (QvCloud &c : g().world.clouds) c = QvCloud{};
        QvCloud &c = g().world.clouds[0];
        c.active = 1;
        c.id = 11;
        c.label = 1;
        c.x = 10;
        c.y = 6;
        c.radius = 3;
        c.water = 30;
        c.water_start = 80;
        g().near.complete = 0;
        point_at_cloud();
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    QvCloud &cloud() { return g().world.clouds[0]; }
    void point_at_cloud(f32 dx = 0, f32 dy = 0)
    {
        // A cell is 8 world units, so the cloud at (10, 6) projects from (80, 30, 48). at keeps
        // the unshifted point; dx and dy move the pointer alone. Call this again after the view or
        // the cloud changes.
        hud_fake_project(&s.camera(), vec3{8 * cloud().x, 30, 8 * cloud().y}, s.width(), s.height(), at);
        s.move(at[0] + dx, at[1] + dy);
    }
    bool shown() { return h().inspect.shown != 0; }
    bool has(const std::string &t) { return desk_has(s, t); }
    QvHudRect card()
    {
        // A missing card fails the expectation but still returns a zero rectangle, so the calling
        // case runs on.
        QvHudRect b{};
        EXPECT_TRUE(s.box(qv_hud_id("QvInspect"), &b));
        return b;
    }
    f32 at[2];
    HudSession s{0};
};

} // namespace

TEST_F(Inspector, WaterMeterAndRainState)
{
    s.frame(2);
    ASSERT_TRUE(shown());
    EXPECT_TRUE(has("38%")); // 37.5 rounds up
    bool meter = false;
    const LayoutRenderCommandArray &a = s.ui()->commands;
    for (i32 i = 0; i < a.length; i++) {
        const LayoutRenderCommand &c = a.internal_array[i];
        // The fill is found by its colour and its width: 30 of 80 water is 0.375 of a 120 wide
        // track, 45 pixels.
        if (c.command_type == LAYOUT_COMMAND_RECTANGLE && c.render_data.rectangle.background_color.r == 112 &&
            c.render_data.rectangle.background_color.g == 176 && fabsf(c.bounding_box.width - 0.375f * 120) < 0.01f)
            meter = true;
    }
    EXPECT_TRUE(meter);

    struct Case {
        u32 boost_ticks;
        f32 rate;
        // The seconds are cut, not rounded: at ten ticks a second, 12 ticks left read 1 s and 9
        // read 0 s, yet the release still counts as active. With no boost the rain rate picks the
        // line.
        const char *text;
    } cases[] = {{12, 0, "Rain Release active: 1 s left"},
                 {9, 0, "Rain Release active: 0 s left"},
                 {0, 0.01f, "Drizzling on its own"},
                 {0, 0.001f, "Not raining"}};
    for (const Case &c : cases) {
        // boost_until is an absolute tick, so it is set from the current one; equal to it means
        // the boost is over.
        cloud().boost_until = g().world.tick + c.boost_ticks;
        cloud().rain_rate = c.rate;
        s.frame();
        EXPECT_TRUE(has(c.text)) << c.text;
    }
}

TEST_F(Inspector, HeadingNamesWhereTheRainFalls)
{
    for (auto &row : g().world.cells.kind)
        for (u8 &kind : row) kind = QV_TILE_PLAIN;
    s.frame();
    String place = qv_place_phrase(&g().world, cloud().x, cloud().y);
    EXPECT_TRUE(has("CLOUD B \xC2\xB7 " + std::string(place.value, place.len)));
    // Six farm tiles within 0.8 radius of the centre.
    for (u32 r = 5; r < 7; r++)
        for (u32 c = 9; c < 12; c++) g().world.cells.kind[r][c] = QV_TILE_FARM;
    s.frame();
    EXPECT_TRUE(has("CLOUD B \xC2\xB7 rain reaches the ")) << desk_joined(s);
}

TEST_F(Inspector, OutlookOnlyWithAReadyForecast)
{
    s.frame();
    EXPECT_FALSE(has("In 30 s with no order"));
    g().near.complete = 1;
    // Entry 0 belongs to the cloud in slot 0; 9.6 of its starting 80 is 12%.
    g().near.cloud_water[0] = 9.6f;
    s.frame();
    EXPECT_TRUE(has("In 30 s with no order: 12% water left"));
}

TEST_F(Inspector, ToolInHand)
{
    struct Case {
        i32 tool;
        bool shown;
    } cases[] = {{QV_TOOL_NONE, true}, {QV_TOOL_RAIN, true}, {QV_TOOL_WIND, false}, {QV_TOOL_SUN, false}};
    for (const Case &c : cases) {
        g().preview_active = (u32)c.tool;
        s.frame(2);
        EXPECT_EQ(shown(), c.shown) << c.tool;
    }
}

TEST_F(Inspector, HeldAfterAFilingUntilThePointerMovesAway)
{
    s.frame();
    ASSERT_TRUE(shown());
    // A rise in the filings count hides the card although the pointer has not moved.
    g().filings += 1;
    s.frame();
    EXPECT_FALSE(shown());
    point_at_cloud(80, 0);
    s.frame(2);
    EXPECT_FALSE(shown());
    // An offset of 80 pixels still holds the card back and 81 releases it. The pointer is still
    // over the cloud there, so the card shows at once.
    point_at_cloud(81, 0);
    s.frame();
    EXPECT_TRUE(shown());
    point_at_cloud();
    s.frame();
    EXPECT_TRUE(shown()); // the hold ended; coming back shows it
}

TEST_F(Inspector, CornerFlipsLeftAndKeepsItWhileFree)
{
    bool blocker = true;
    s.panels = [&](QvHudBuildContext *ctx) {
        if (!blocker) return;
        // A panel right of the pointer, floor to ceiling.
        UIElementDesc d{};
        d.id = qv_hud_id("QvLost");
        d.width = qv_ui_fixed(300);
        d.height = qv_ui_fixed((f32)s.height());
        d.floating.attach_to = LAYOUT_ATTACH_TO_ROOT;
        // Only 30 pixels stay free right of the pointer, so the card has to open on its left.
        d.floating_offset[0] = at[0] + 30;
        qv_ui_open(&d);
        qv_hud_mark_panel(ctx, QV_PANEL_LOST);
        layout_close_element();
    };
    s.frame(3);
    EXPECT_EQ(h().inspect.corner, 1u);
    EXPECT_LT(card().x + card().width, at[0]);
    blocker = false;
    s.frame(3);
    // With the right side free again the card stays left, so it does not jump when a panel closes.
    EXPECT_EQ(h().inspect.corner, 1u);
    EXPECT_LT(card().x + card().width, at[0]);
}

TEST_F(Inspector, UnderTheGoalsWhileItsRainRunsOrTheGuideWatches)
{
    for (u32 size : {0u, 1u}) {
        if (size == 1) s.resize(1280, 460); // too low for the card under the goals
        // A resize moves the cloud's projected point, so the pointer has to be aimed again.
        point_at_cloud();
        for (int mode = 0; mode < 2; mode++) {
            // Mode 0 has the rain running and no guide step; mode 1 has the guide's step and no
            // rain. Both must give the same place.
            cloud().boost_until = mode == 0 ? g().world.tick + 100 : 0;
            h().coach.step = mode == 0 ? QV_COACH_STEP_NONE : QV_COACH_STEP_CLICK_CLOUD_A;
            h().coach.stage = 4;
            s.frame(3);
            QvHudRect goals, c = card();
            ASSERT_TRUE(s.box(qv_hud_id("QvObjectives"), &goals));
            f32 sc = qv_hud_scale(s.width(), s.height(), h().text_size).ui_scale;
            f32 below = goals.y + goals.height + 10 * sc;
            if (size == 0) {
                // These assertions prove that the window size really produces the branch under
                // test before the position is compared.
                ASSERT_LE(below + c.height, 0.8f * s.height());
                EXPECT_NEAR(c.x, goals.x, 0.5f);
                EXPECT_NEAR(c.y, below, 0.5f);
            } else {
                ASSERT_GT(below + c.height, 0.8f * s.height());
                EXPECT_NEAR(c.x, goals.x + goals.width + 10 * sc, 0.5f);
                // At a height of 460 the card's foot rests at 368, beside the goals instead of
                // below them.
                EXPECT_NEAR(c.y + c.height, 0.8f * s.height(), 0.5f);
            }
        }
    }
}
