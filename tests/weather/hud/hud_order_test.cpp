// The order flow as scripted sessions on case file 1 at 1920x1080: tools, the three aims, the
// preview pin, confirming against a current forecast, filing and its toasts.
#include "support/desk_session.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_play.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"

#include <gtest/gtest.h>

#include <math.h>

#include <string>

class HudOrder : public testing::Test {
  protected:
    void SetUp() override
    {
        s.key_press(JX_KEY_ENTER);
        ASSERT_EQ(s.game().phase, (u32)QV_PHASE_RUNNING);
        s.game().paused = 1; // the clouds hold still
        // Cloud A moved inside the view, Clouds B and C added: three targets on the map.
        QvWorld &w = s.game().world;
        w.clouds[0].x = 5;
        w.clouds[0].y = 6;
        ASSERT_GE(qv_spawn_cloud(&w, 10, 3, 1.5f, 900, 1, 0, 0), 0);
        ASSERT_GE(qv_spawn_cloud(&w, 15, 8, 1.5f, 900, 1, 0, 0), 0);
        s.move(5, 5);
        s.frame();
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    std::string toast() const { return std::string(s_hud().toast.text, s_hud().toast.length); }
    std::string caption() const { return s_hud().toast.caption ? s_hud().toast.caption : ""; }
    const QvHudState &s_hud() const { return const_cast<HudSession &>(s).hud(); }
    // The pixel of an active cloud's centre, by its letter number.
    bool cloud_pixel(i32 label, f32 out[2], i32 *id = nullptr)
    {
        for (const QvCloud &c : g().world.clouds)
            if (c.active && c.label == label) {
                hud_fake_project(&s.camera(), vec3{c.x * 8.0f, 30.0f, c.y * 8.0f}, s.width(), s.height(), out);
                if (id) *id = c.id;
                return true;
            }
        return false;
    }
    bool map_pixel(f32 column, f32 row, f32 out[2])
    {
        f32 grid[2] = {column, row};
        hud_fake_project(&s.camera(), qv_grid_to_world(&g(), grid, 0), s.width(), s.height(), out);
        return out[0] >= 0 && out[1] >= 0 && out[0] < (f32)s.width() && out[1] < (f32)s.height();
    }
    bool exact_forecast()
    {
        return s.run_until([&] { return g().forecast_requested && qv_forecast_matches(&g(), &g().pending_order, 1); }, 400);
    }
    // Cloud A's gust dragged west, its forecast read; with asked_to_send, its toast asking for that.
    bool aim_west(bool asked_to_send)
    {
        f32 a[2];
        if (!cloud_pixel(0, a)) return false;
        if (g().preview_active != QV_TOOL_WIND) s.key_press(JX_KEY_2);
        s.move(a[0], a[1]);
        s.frame();
        s.press(a[0], a[1]);
        s.move(a[0] - 40, a[1]);
        s.frame();
        s.release(a[0] - 40, a[1]);
        return h().orders.pinned && (!asked_to_send || caption() == "PREVIEW") && exact_forecast();
    }
    HudSession s{1};
};

TEST_F(HudOrder, ToolsAreRefusedWithoutPointsAndPutDownWithoutToasts)
{
    g().world.ip = 1;
    s.key_press(JX_KEY_1);
    EXPECT_EQ(g().preview_active, 0u);
    EXPECT_EQ(toast(), "Not enough Intervention Points: Rain Release needs 2 IP, you have 1.");
    EXPECT_EQ(caption(), "! DECLINED");
    EXPECT_EQ(h().toast.style, 1u);
    s.key_press(JX_KEY_2);
    EXPECT_EQ(g().preview_active, (u32)QV_TOOL_WIND);

    g().world.ip = 6;
    h().toast.length = 0;
    s.key_press(JX_KEY_1);
    EXPECT_EQ(g().preview_active, (u32)QV_TOOL_RAIN);
    s.key_press(JX_KEY_1);
    EXPECT_EQ(g().preview_active, 0u);
    EXPECT_EQ(toast(), "");

    // Escape: nothing in hand does nothing; a tool is put down; a pin is discarded, tool kept.
    s.key_press(JX_KEY_ESCAPE);
    EXPECT_EQ(toast(), "");
    s.key_press(JX_KEY_3);
    s.key_press(JX_KEY_ESCAPE);
    EXPECT_EQ(g().preview_active, 0u);
    EXPECT_EQ(toast(), "Tool put down. Nothing was spent.");
    EXPECT_EQ(caption(), "NOTED");
    s.key_press(JX_KEY_3);
    EXPECT_GE(h().toast.age, 3.5f) << "the put-down note stays while the tool is back in hand";
    f32 px[2];
    ASSERT_TRUE(map_pixel(10.5f, 6.5f, px));
    s.click(px[0], px[1]);
    ASSERT_EQ(h().orders.pinned, 1u);
    s.key_press(JX_KEY_ESCAPE);
    EXPECT_EQ(h().orders.pinned, 0u);
    EXPECT_EQ(g().preview_active, (u32)QV_TOOL_SUN);
    EXPECT_EQ(toast(), "Preview discarded. Nothing was spent; the tool is still in hand.");
    EXPECT_EQ(h().toast.style, 0u);
}

TEST_F(HudOrder, RainHoverPinConfirmAndFiledToast)
{
    f32 b[2], c[2];
    i32 b_id = -1, c_id = -1;
    ASSERT_TRUE(cloud_pixel(1, b, &b_id)) << "Cloud B";
    s.key_press(JX_KEY_1);
    s.move(b[0], b[1]);
    s.frame();
    EXPECT_EQ(g().aimed_cloud, b_id); // hovering previews at once
    EXPECT_EQ(g().forecast_requested, 1u);
    EXPECT_EQ(g().pending_order.cloud, b_id);
    s.click(b[0], b[1]);
    ASSERT_EQ(h().orders.pinned, 1u);
    EXPECT_EQ(h().orders.pinned_order.cloud, b_id);

    ASSERT_TRUE(cloud_pixel(2, c, &c_id));
    s.click(c[0], c[1]); // Cloud C re-pins
    EXPECT_EQ(h().orders.pinned_order.cloud, c_id);
    s.click(b[0], b[1]);
    EXPECT_EQ(h().orders.pinned_order.cloud, b_id);
    // The first pixel right of Cloud B that picks no cloud; the pin made just inside it.
    f32 edge = b[0];
    while (edge < (f32)s.width() && qv_pick_cloud(&s.scene(), &s.camera(), &g(), edge, b[1], s.width(), s.height()) != -1)
        edge += 1;
    ASSERT_LT(edge, (f32)s.width());
    s.key_press(JX_KEY_ESCAPE);
    ASSERT_EQ(h().orders.pinned, 0u);
    s.click(edge - 1, b[1]);
    ASSERT_EQ(h().orders.pinned, 1u);
    ASSERT_EQ(h().orders.pinned_order.cloud, b_id);
    ASSERT_TRUE(exact_forecast());
    // Farther than the radius from the pin's click: nothing; within it, off every cloud: confirms.
    s.click(edge + 60, b[1]);
    EXPECT_EQ(g().filings, 0u);
    EXPECT_EQ(h().orders.pinned, 1u);
    f32 off[2] = {edge + 14, b[1]};
    i32 ip = g().world.ip;
    u32 filings = g().filings;
    s.click(off[0], off[1]);
    EXPECT_EQ(g().filings, filings + 1);
    EXPECT_EQ(h().orders.pinned, 0u);
    EXPECT_EQ(g().preview_active, 0u);
    EXPECT_EQ(toast(), "Rain released on Cloud B (-2 IP) \xC2\xB7 starts when the clock resumes (Space)");
    EXPECT_EQ(caption(), "FILED");
    EXPECT_EQ(h().orders.rain_ring_count, 1u);
    EXPECT_EQ(h().orders.rain_ring[0], b_id);
    EXPECT_EQ(g().world.ip, ip); // spent when the tick applies it
    s.key_press(JX_KEY_SPACE);
    ASSERT_EQ(g().paused, 0u);
    EXPECT_EQ(toast(), "Rain released on Cloud B (-2 IP)") << "the words about the paused clock go once it runs";
    EXPECT_EQ(caption(), "FILED");
}

TEST_F(HudOrder, TheHoverHoldsThroughAShortPickGap)
{
    f32 b[2];
    i32 b_id;
    ASSERT_TRUE(cloud_pixel(1, b, &b_id));
    s.key_press(JX_KEY_1);
    s.move(b[0], b[1]);
    s.frame();
    ASSERT_EQ(g().aimed_cloud, b_id);
    // The cloud moves away under a still pointer: the pick fails, the hold keeps it for 0.6 s.
    QvCloud saved{};
    for (QvCloud &c : g().world.clouds)
        if (c.id == b_id) {
            saved = c;
            c.x += 6;
        }
    s.dt = 0.1f;
    s.frame(6); // 0.6 s
    EXPECT_EQ(g().aimed_cloud, b_id);
    s.dt = 0.01f;
    s.frame(); // 0.61 s
    EXPECT_EQ(g().aimed_cloud, -1);
    (void)saved;
}

TEST_F(HudOrder, APinnedCloudThatLeavesClearsThePreview)
{
    f32 b[2];
    i32 b_id = -1;
    ASSERT_TRUE(cloud_pixel(1, b, &b_id));
    s.key_press(JX_KEY_1);
    s.click(b[0], b[1]);
    ASSERT_EQ(h().orders.pinned, 1u);
    for (QvCloud &c : g().world.clouds)
        if (c.id == b_id) c.active = 0;
    s.frame();
    EXPECT_EQ(h().orders.pinned, 0u);
    EXPECT_EQ(toast(), "That cloud left the county. The preview was cleared; nothing was spent.");
    EXPECT_EQ(caption(), "NOTED");
    EXPECT_EQ(h().toast.style, 1u);
}

TEST_F(HudOrder, GustByDragAndByTwoClicks)
{
    f32 a[2], centre[2], far[2];
    ASSERT_TRUE(cloud_pixel(0, a, nullptr)) << "Cloud A";
    ASSERT_TRUE(map_pixel(5, 6, centre)); // the ground under Cloud A's centre
    ASSERT_TRUE(map_pixel(8, 6, far));
    s.key_press(JX_KEY_2);
    // Press on Cloud A, drag 40 px, release at least 0.35 cells away: pinned with the PREVIEW note.
    s.move(a[0], a[1]);
    s.frame();
    s.press(a[0], a[1]);
    EXPECT_EQ(g().preview_details.wind_centre, 1u);
    EXPECT_EQ(g().preview_details.gust_x, 5.0f);
    s.move(a[0] + 3, a[1] + 3);
    s.frame();
    EXPECT_EQ(g().forecast_requested, 0u) << "under 6 px of drag never previews";
    s.move(a[0] - 40, a[1]);
    s.frame();
    EXPECT_EQ(g().forecast_requested, 1u);
    s.release(a[0] - 40, a[1]);
    EXPECT_EQ(h().orders.pinned, 1u);
    EXPECT_EQ(g().pending_order.kind, QV_ORDER_GUST);
    EXPECT_LT(g().pending_order.dir_x, -0.9f); // blowing west, where the pointer went
    EXPECT_EQ(toast(), "Gust aimed. Check the amber path, then send it (Enter or click again) or Esc.");
    EXPECT_EQ(caption(), "PREVIEW");
    EXPECT_EQ(h().toast.style, 0u);

    // A short click on Cloud A: two-click mode.
    s.key_press(JX_KEY_ESCAPE);
    ASSERT_EQ(g().preview_active, (u32)QV_TOOL_WIND);
    s.click(a[0], a[1]);
    EXPECT_EQ(h().orders.wind_await_direction, 1u);
    EXPECT_EQ(toast(), "Gust centred on Cloud A. Now click where it should blow.");
    EXPECT_EQ(caption(), "AIM");
    // Too close to the centre: declined, the centre dropped.
    s.click(centre[0], centre[1]);
    EXPECT_EQ(h().orders.wind_await_direction, 0u);
    EXPECT_EQ(h().orders.pinned, 0u);
    EXPECT_EQ(g().preview_details.wind_centre, 0u);
    EXPECT_EQ(toast(), "Click a little away from the gust centre to set its direction.");
    EXPECT_EQ(caption(), "! DECLINED");
    // Again, then a direction click far enough away.
    s.click(a[0], a[1]);
    ASSERT_EQ(h().orders.wind_await_direction, 1u);
    s.click(far[0], far[1]);
    EXPECT_EQ(h().orders.pinned, 1u);
    EXPECT_GT(g().pending_order.dir_x, 0.9f);
    EXPECT_EQ(toast(), "Gust aimed. Check the new course, then send it (Enter or click again).");
    EXPECT_EQ(caption(), "PREVIEW");
}

// A gust's toast says the verdict the order bar says, in the frame the forecast turns it worse,
// and it goes in the frame its course stops being previewed, whatever puts the order down.
TEST_F(HudOrder, TheToastSaysTheOrderBarsVerdictAndGoesWithThePreview)
{
    qv_hud_play_panels(&qv_hud_panels);
    qv_hud_desk_panels(&qv_hud_panels);
    s.frame(2);
    auto drawn = [&](const std::string &t) { return desk_has(s, t); };
    // Cloud A's gust dragged west and its forecast read, then told the river peaks 5 higher with
    // it and nothing else moves: worse all round.
    auto aim_worse = [&](bool asked_to_send) {
        if (!aim_west(asked_to_send)) return false;
        desk_order_raises_peak(g());
        s.frame();
        return true;
    };
    ASSERT_TRUE(aim_worse(true));
    // The frame the verdict turned: the toast no longer asks to send it, the order bar says worse.
    EXPECT_EQ(caption(), "WORSE");
    EXPECT_EQ(toast(), "This course makes the river peak worse. Click Cloud A again and aim another way, or Esc.");
    EXPECT_FALSE(drawn("send it (Enter or click again)"));
    EXPECT_TRUE(drawn("This course makes the river peak worse: click the cloud again")) << toast();

    QvHudRect rain{};
    struct Case {
        const char *note;
        JxKey key; // JX_KEY_COUNT: the tray's RAIN instead
    };
    const Case cases[] = {
        {"the wind's own key puts it down", JX_KEY_2},
        {"the rain's key", JX_KEY_1},
        {"the sun's key", JX_KEY_3},
        {"the tray's RAIN", JX_KEY_COUNT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        if (h().orders.pinned) s.key_press(JX_KEY_ESCAPE); // the pin goes, the wind stays in hand
        ASSERT_TRUE(aim_worse(false));
        ASSERT_TRUE(qv_toast_shows(&h(), "WORSE"));
        if (c.key != JX_KEY_COUNT) {
            s.key_press(c.key);
        } else {
            ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_TOOL_RAIN), &rain));
            s.move(rain.x + rain.width / 2, rain.y + rain.height / 2);
            s.frame();
            s.press(rain.x + rain.width / 2, rain.y + rain.height / 2);
            s.release(rain.x + rain.width / 2, rain.y + rain.height / 2);
        }
        ASSERT_EQ(h().orders.pinned, 0u);
        EXPECT_FALSE(qv_toast_shows(&h(), "WORSE")) << toast(); // fading from this frame
    }
    qv_hud_panels = QvHudPanels{};
}

// The river peak lower in 30 s with the gust but higher at closing, and the other way round: the
// closing peak decides, as the forecast panel's sentence ends on it, for the toast and the order
// bar alike.
TEST_F(HudOrder, ThePeakAtClosingDecidesWhereThe30SecondPeakSaysOtherwise)
{
    qv_hud_play_panels(&qv_hud_panels);
    qv_hud_desk_panels(&qv_hud_panels);
    s.frame(2);
    const QvObjective *limit = qv_find_objective(&g().world, QV_GOAL_PEAK_GAUGE);
    ASSERT_TRUE(limit) << "case file 1 limits the river";
    u32 i = (u32)(limit - g().world.goals);
    struct Case {
        f32 soon, closing; // the peak with the gust less the peak without it
        bool worse;
    } cases[] = {{-5, 5, true}, {5, -5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.worse ? "higher at closing" : "lower at closing");
        if (h().orders.pinned) s.key_press(JX_KEY_ESCAPE);
        ASSERT_TRUE(aim_west(true));
        desk_order_raises_peak(g()); // nothing else moves
        f32 so_far = fmaxf(g().world.peak_gauge, g().world.gauge);
        g().near.end_peak_gauge = so_far + 10;
        g().near_order.end_peak_gauge = so_far + 10 + c.soon;
        desk_closing_pair_current(g());
        g().closing_free.goal_values[i] = so_far + 20;
        g().closing_order.goal_values[i] = so_far + 20 + c.closing;
        s.frame();
        if (c.worse) {
            EXPECT_EQ(caption(), "WORSE");
            EXPECT_EQ(toast(), "This course makes the river peak worse. Click Cloud A again and aim another way, or Esc.");
            EXPECT_TRUE(desk_has(s, "Gust held as a preview. This course makes the river peak worse: click the cloud again"))
                << desk_joined(s);
        } else {
            EXPECT_FALSE(qv_toast_shows(&h(), "WORSE")) << toast();
            EXPECT_TRUE(desk_has(s, "Gust held as a preview. Check the new course, then confirm (or click it again)."))
                << desk_joined(s);
        }
    }
    qv_hud_panels = QvHudPanels{};
}

// A slow frame holds a whole click on the map and the pointer moving on: the gust is centred
// where it was pressed and waits for its direction, as after any short click.
TEST_F(HudOrder, AClickThatEndsWithinItsFrameIsNoDrag)
{
    f32 centre[2], far[2];
    ASSERT_TRUE(map_pixel(10.5f, 6.5f, centre));
    ASSERT_TRUE(map_pixel(14.5f, 6.5f, far));
    s.key_press(JX_KEY_2);
    s.move(centre[0], centre[1]);
    s.input().keys[JX_KEY_MOUSE_LEFT] = JxKeyState{1, 1, 1}; // down and up within the frame
    s.frame();
    s.input().keys[JX_KEY_MOUSE_LEFT].down = 0;
    s.move(far[0], far[1]);
    s.frame();
    EXPECT_EQ(h().orders.pinned, 0u);
    EXPECT_EQ(h().orders.wind_await_direction, 1u);
    EXPECT_NEAR(g().preview_details.gust_x, 10.5f, 0.01f);
    EXPECT_EQ(toast(), "Gust centre set. Point the way the wind should blow and click again.");
    s.click(far[0], far[1]);
    EXPECT_EQ(h().orders.pinned, 1u);
    EXPECT_GT(g().pending_order.dir_x, 0.9f);
}

// Each declined gust click says what was wrong with that click; the sky is off the county.
TEST_F(HudOrder, AGustClickIsDeclinedForWhatWasWrongWithIt)
{
    f32 centre[2], far[2], sky[2] = {3, 3};
    ASSERT_TRUE(map_pixel(10.5f, 6.5f, centre));
    ASSERT_TRUE(map_pixel(14.5f, 6.5f, far));
    const std::string outside = "That spot is outside the county. Nothing was spent.";
    struct Case {
        const char *note;
        bool set_centre;      // a centre click first, on the map
        const f32 *hover;     // where the pointer rests a frame before the click, or nowhere
        const f32 *click;
        std::string toast;    // empty: the gust is aimed
    };
    const Case cases[] = {
        {"a centre off the county", false, nullptr, sky, outside},
        {"a direction off the county", true, nullptr, sky, outside},
        {"a direction off the county after a preview on it", true, far, sky, outside},
        {"a direction on the centre", true, nullptr, centre, "Click a little away from the gust centre to set its direction."},
        {"a direction away from the centre", true, nullptr, far, ""},
    };
    for (const Case &c : cases) {
        s.key_press(JX_KEY_2);
        ASSERT_EQ(g().preview_active, (u32)QV_TOOL_WIND) << c.note;
        if (c.set_centre) {
            s.click(centre[0], centre[1]);
            ASSERT_EQ(h().orders.wind_await_direction, 1u) << c.note;
        }
        if (c.hover) {
            s.move(c.hover[0], c.hover[1]);
            s.frame();
            ASSERT_EQ(g().forecast_requested, 1u) << c.note;
        }
        s.click(c.click[0], c.click[1]);
        EXPECT_EQ(h().orders.wind_await_direction, 0u) << c.note;
        if (c.toast.empty()) {
            EXPECT_EQ(h().orders.pinned, 1u) << c.note;
            EXPECT_EQ(caption(), "PREVIEW") << c.note;
        } else {
            EXPECT_EQ(h().orders.pinned, 0u) << c.note;
            EXPECT_EQ(g().preview_details.wind_centre, 0u) << c.note;
            EXPECT_EQ(toast(), c.toast) << c.note;
            EXPECT_EQ(caption(), "! DECLINED") << c.note;
        }
        s.key_press(JX_KEY_ESCAPE);
        s.key_press(JX_KEY_ESCAPE); // the tool goes down, pinned or not
        ASSERT_EQ(g().preview_active, 0u) << c.note;
    }
}

TEST_F(HudOrder, SunPinsConfirmsInPlaceAndRefusesOffTheMap)
{
    s.key_press(JX_KEY_3);
    f32 p[2], q[2];
    ASSERT_TRUE(map_pixel(10.5f, 6.5f, p));
    ASSERT_TRUE(map_pixel(11.5f, 6.5f, q));
    s.click(p[0], p[1]);
    ASSERT_EQ(h().orders.pinned, 1u);
    f32 ax = h().orders.pinned_order.aim_x;
    s.click(q[0], q[1]); // one cell away: re-pins
    EXPECT_EQ(h().orders.pinned, 1u);
    EXPECT_GT(h().orders.pinned_order.aim_x, ax + 0.9f);
    ASSERT_TRUE(exact_forecast());
    u32 filings = g().filings;
    s.click(q[0] + 2, q[1]); // the same cell: confirms
    EXPECT_EQ(g().filings, filings + 1);
    EXPECT_EQ(caption(), "FILED");
    EXPECT_NE(toast().find("Order filed: Sunshine Lens over "), std::string::npos) << toast();
    EXPECT_NE(toast().find("(-1 IP)"), std::string::npos);

    s.key_press(JX_KEY_3);
    s.click(3, 3); // the sky
    EXPECT_EQ(toast(), "That spot is outside the county. Nothing was spent.");
    EXPECT_EQ(caption(), "! DECLINED");
}

// A slow frame holds two taps of a key and two clicks at two places: each one acts, in order,
// the clicks where they were pressed.
TEST_F(HudOrder, EveryPressAndClickOfASlowFrameActs)
{
    g().speed = 1;
    JxInputState &in = s.input();
    in.keys[JX_KEY_EQUALS] = JxKeyState{1, 1, 1, 2};
    s.frame();
    in.keys[JX_KEY_EQUALS] = JxKeyState{};
    EXPECT_EQ(g().speed, 4u);

    s.key_press(JX_KEY_3);
    f32 p[2], q[2];
    ASSERT_TRUE(map_pixel(10.5f, 6.5f, p));
    ASSERT_TRUE(map_pixel(11.5f, 6.5f, q));
    s.click(p[0], p[1]);
    ASSERT_EQ(h().orders.pinned, 1u);
    f32 at_p = h().orders.pinned_order.aim_x;
    // Pressed at p, then at q, within one frame (the frame's pointer is the first click's place):
    // the second click re-pins one cell on.
    s.key_press(JX_KEY_ESCAPE);
    ASSERT_EQ(h().orders.pinned, 0u);
    s.move(p[0], p[1]);
    s.frame();
    in.keys[JX_KEY_MOUSE_LEFT] = JxKeyState{1, 1, 1, 2};
    in.press_order[0] = JxClick{JX_KEY_MOUSE_LEFT, p[0], p[1], 0};
    in.press_order[1] = JxClick{JX_KEY_MOUSE_LEFT, q[0], q[1], 0};
    in.press_order_count = 2;
    s.frame();
    in.keys[JX_KEY_MOUSE_LEFT] = JxKeyState{};
    ASSERT_EQ(h().orders.pinned, 1u);
    EXPECT_GT(h().orders.pinned_order.aim_x, at_p + 0.9f);
}

TEST_F(HudOrder, ConfirmWaitsForAForecastOfTheCurrentTick)
{
    s.key_press(JX_KEY_3);
    f32 p[2];
    ASSERT_TRUE(map_pixel(10.5f, 6.5f, p));
    s.click(p[0], p[1]);
    // No forecast yet: not filed.
    g().near_order.complete = 0;
    g().near_pending = 0;
    qv_hud_confirm_order(&h(), &g());
    EXPECT_EQ(toast(), "Its forecast is still updating. Nothing was filed: confirm once the numbers show.");
    EXPECT_EQ(caption(), "NOT YET");

    // A forecast three ticks old: the clock is held and the order files once a fresh pair is in.
    ASSERT_TRUE(exact_forecast());
    g().paused = 0;
    g().world.tick += 3; // the pair now starts three ticks back
    u32 filings = g().filings;
    s.key_press(JX_KEY_ENTER);
    EXPECT_EQ(h().orders.confirm.state, (u32)QV_CONFIRM_WAITING);
    EXPECT_EQ(g().revision_hold, 1u);
    EXPECT_EQ(g().paused, 1u);
    ASSERT_TRUE(s.run_until([&] { return g().filings == filings + 1; }, 400));
    EXPECT_EQ(caption(), "FILED");
    EXPECT_EQ(g().revision_hold, 0u);
    EXPECT_EQ(g().paused, 0u) << "the wait found the clock running and resumes it";
}

TEST_F(HudOrder, AMaterialChangeRevisesInsteadOfFiling)
{
    f32 b[2];
    i32 b_id;
    ASSERT_TRUE(cloud_pixel(1, b, &b_id));
    s.key_press(JX_KEY_1);
    s.click(b[0], b[1]);
    ASSERT_TRUE(exact_forecast());
    g().world.tick += 3;
    s.key_press(JX_KEY_ENTER);
    ASSERT_EQ(h().orders.confirm.state, (u32)QV_CONFIRM_WAITING);
    // The shown forecast differs from the fresh one in a goal's verdict.
    h().orders.confirm.shown.fail_bits ^= 1;
    u32 filings = g().filings;
    ASSERT_TRUE(s.run_until([&] { return h().orders.confirm.state == QV_CONFIRM_REVISED; }, 400));
    EXPECT_EQ(g().filings, filings);
    EXPECT_EQ(toast(), "The forecast moved since you looked. Nothing was filed: check the new numbers, then confirm again.");
    EXPECT_EQ(caption(), "REVISED");

    // The tool hint shows the revised state: orange 2 px border and the revised CONFIRM label.
    qv_hud_play_panels(&qv_hud_panels);
    s.frame(2);
    QvHudRect hint;
    ASSERT_TRUE(s.box(qv_hud_id("QvToolHint"), &hint));
    bool border = false, label = false;
    for (i32 i = 0; i < s.ui()->commands.length; i++) {
        const LayoutRenderCommand &c = s.ui()->commands.internal_array[i];
        if (c.command_type == LAYOUT_COMMAND_BORDER && c.bounding_box.x == hint.x && c.bounding_box.y == hint.y) {
            const LayoutBorderRenderData &bd = c.render_data.border;
            border = bd.width.left == 2 && bd.color.r == 236 && bd.color.g == 152 && bd.color.b == 92;
        }
    }
    std::string all;
    for (const std::string &t : s.texts()) all += t + " ";
    label = all.find("CONFIRM REVISED \xC2\xB7 2 IP  Enter") != std::string::npos;
    EXPECT_TRUE(border);
    EXPECT_TRUE(label) << all;
}

TEST(HudOrderTexts, RefusalSentences)
{
    EXPECT_STREQ(qv_order_refusal_text(1, 2), "Not enough Intervention Points for that order. Nothing was spent.");
    EXPECT_STREQ(qv_order_refusal_text(2, 1), "Rain Release needs a cloud: hover one, then click.");
    EXPECT_STREQ(qv_order_refusal_text(2, 3), "That spot is outside the county. Nothing was spent.");
    EXPECT_STREQ(qv_order_refusal_text(3, 0), "Pick a tool first (1 Rain, 2 Wind, 3 Sun).");
    EXPECT_STREQ(qv_order_refusal_text(4, 1), "The shift is over: no more orders are accepted.");
    EXPECT_STREQ(qv_order_refusal_text(5, 1), "The dispatch queue is full. Resume the clock to process orders.");
    EXPECT_STREQ(qv_order_refusal_text(6, 1), "That cloud has no moisture left to release.");
    EXPECT_STREQ(qv_order_refusal_text(0, 1), "");
    EXPECT_STREQ(qv_order_refusal_text(7, 1), "");
}

TEST(HudOrderTexts, ToastsAreCutOnACodePoint)
{
    QvHudState s{};
    std::string long_text(158, 'x');
    long_text += "\xC2\xB7"; // bytes 158 and 159: the 159-byte cut would split the dot
    qv_hud_post_toast(&s, long_text.data(), (u32)long_text.size(), 1, "NOTED");
    EXPECT_EQ(s.toast.length, 158u);
    EXPECT_EQ(s.toast.text[158], 0);
    std::string whole(157, 'x');
    whole += "\xC2\xB7\xC2\xB7"; // the first dot ends at byte 159 and stays
    qv_hud_post_toast(&s, whole.data(), (u32)whole.size(), 1, "NOTED");
    EXPECT_EQ(s.toast.length, 159u);
    std::string fits(150, 'y');
    fits += "\xC2\xB7";
    qv_hud_post_toast(&s, fits.data(), (u32)fits.size(), 0, "FILED");
    EXPECT_EQ(s.toast.length, 152u);
    EXPECT_EQ(s.toast.age, 0.0f);
}

TEST(HudOrderMaterial, WhatCountsAsAMove)
{
    HudSession s{1};
    const QvGame &g = s.game();
    QvGoalReadings shown{};
    shown.farm_moisture = 50;
    shown.town_health = 90;
    shown.bridge_health = 95;
    shown.forest_preserved = 99;
    shown.district_moisture[0] = shown.district_moisture[1] = 50;
    shown.district_farms[0] = shown.district_farms[1] = 4;
    f32 peak = 60;
    QvGoalReadings small = shown;
    small.farm_moisture += 0.9f;
    small.town_health += 0.9f;
    small.bridge_health -= 0.9f;
    small.forest_preserved -= 0.9f;
    small.district_moisture[0] += 0.9f;
    small.district_moisture[1] += 0.9f;
    EXPECT_FALSE(qv_forecast_moved(&g, &shown, peak, 0, &small, peak + 0.9f, 0));
    QvGoalReadings one = shown;
    one.town_health -= 1.0f;
    EXPECT_TRUE(qv_forecast_moved(&g, &shown, peak, 0, &one, peak, 0));
    EXPECT_TRUE(qv_forecast_moved(&g, &shown, peak, 0, &shown, peak, QV_HAZ_BURNED));
    // A goal's verdict flips with a change under one unit: case file 1 limits the gauge.
    const QvObjective *limit = nullptr;
    for (u32 i = 0; i < g.world.goal_count; i++)
        if (g.world.goals[i].kind == QV_GOAL_PEAK_GAUGE) limit = &g.world.goals[i];
    ASSERT_NE(limit, nullptr);
    EXPECT_TRUE(qv_forecast_moved(&g, &shown, limit->threshold - 0.2f, 0, &shown, limit->threshold + 0.2f, 0));
    // A medal criterion's verdict: COMMENDED asks for the gauge never above 110.
    EXPECT_TRUE(qv_forecast_moved(&g, &shown, 109.8f, 0, &shown, 110.2f, 0));
}

TEST(HudOrderRing, RainReleasesFillTheRingByCount)
{
    HudSession s{1};
    QvGame &g = s.game();
    const QvCloud *c = nullptr;
    for (const QvCloud &k : g.world.clouds)
        if (k.active) c = &k;
    ASSERT_NE(c, nullptr);
    for (u32 i = 0; i < 9; i++) {
        s.hud().orders.filed = QvOrderFeedback{1, QvOrder{QV_ORDER_RAIN, c->id, 0, 0, 0, 0}, 0};
        qv_hud_order_feedback(&s.hud(), &g);
        if (i == 5) {
            EXPECT_EQ(s.hud().orders.rain_ring_count, 6u);
        }
    }
    EXPECT_EQ(s.hud().orders.rain_ring_count, 9u);
    EXPECT_EQ(s.hud().orders.rain_ring[5], c->id);
    EXPECT_EQ(s.hud().orders.rain_ring[0], c->id);
}

TEST_F(HudOrder, QueuedOrdersAndTheirFeedback)
{
    QvOrder sun{QV_ORDER_SUN, 0, 10.5f, 6.5f, 0, 0};
    // While the game holds a queued order nothing new is filed or named: the pin stays.
    s.key_press(JX_KEY_3);
    qv_hud_pin_order(&h(), &g(), &sun);
    g().auto_file = 1;
    g().auto_file_order = QvOrder{QV_ORDER_GUST, 0, 4, 4, 1, 0};
    u32 filings = g().filings;
    qv_hud_file_order(&h(), &g());
    EXPECT_EQ(g().filings, filings);
    EXPECT_EQ(h().orders.pinned, 1u);
    EXPECT_EQ(h().orders.confirming.pending, 0u);
    EXPECT_EQ(toast(), "The forecast for this order is still updating. Nothing was spent.");
    EXPECT_EQ(caption(), "WAIT");
    g().auto_file = 0;

    // A queued order the game dropped, and one it filed.
    h().orders.confirming = QvOrderFeedback{1, sun, g().filings};
    qv_hud_order_feedback(&h(), &g());
    EXPECT_EQ(toast(), "The order could not be filed at this moment. Nothing was spent.");
    EXPECT_EQ(caption(), "NOTED");
    EXPECT_EQ(h().toast.style, 1u);
    ASSERT_EQ(qv_file_order(&g(), &sun), 0u);
    h().orders.confirming = QvOrderFeedback{1, sun, g().filings - 1};
    g().paused = 0;
    qv_hud_order_feedback(&h(), &g());
    EXPECT_EQ(caption(), "FILED");
    String place = qv_place_phrase(&g().world, 10, 6);
    EXPECT_EQ(toast(), "Order filed: Sunshine Lens " + std::string(place.value, place.len) + " (-1 IP)");
}

// A slow frame's presses act once each, in the order made, keys and clicks on buttons alike, as
// the window reports them: the speed keys and buttons, and the tool tray's cards.
TEST_F(HudOrder, ASlowFramesPressesActInTheOrderMade)
{
    qv_hud_play_panels(&qv_hud_panels);
    qv_hud_desk_panels(&qv_hud_panels);
    s.frame(2);
    QvHudRect up, down, rain, wind;
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_SPEED_UP), &up));
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_SPEED_DOWN), &down));
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_TOOL_RAIN), &rain));
    ASSERT_TRUE(s.box(qv_hud_button_id(QV_BTN_TOOL_WIND), &wind));
    auto centre = [](const QvHudRect &b, u32 axis) { return axis ? b.y + b.height / 2 : b.x + b.width / 2; };
    // '-' and '=' are keys; u, d, r, w clicks on SPEED UP, SPEED DOWN, RAIN and WIND.
    struct Case {
        const char *presses;
        u32 from, speed;
        u32 tool;
    };
    const Case cases[] = {
        {"--==", 4, 4, 0}, {"==--", 1, 1, 0}, {"du", 4, 4, 0}, {"ud", 4, 2, 0},
        {"u=d", 1, 2, 0},  {"rw", 1, 1, QV_TOOL_WIND}, {"wr-", 2, 1, QV_TOOL_RAIN},
    };
    for (const Case &c : cases) {
        g().speed = c.from;
        JxPlatformInput in{};
        in.cursor_x = 5;
        in.cursor_y = 5;
        for (const char *p = c.presses; *p; p++) {
            const QvHudRect *b = *p == 'u' ? &up : *p == 'd' ? &down : *p == 'r' ? &rain : *p == 'w' ? &wind : nullptr;
            u32 key = b ? (u32)JX_KEY_MOUSE_LEFT : *p == '-' ? (u32)JX_KEY_MINUS : (u32)JX_KEY_EQUALS;
            if (b) jx_platform_click(&in, key, centre(*b, 0), centre(*b, 1));
            else jx_platform_key(&in, key, 1);
            jx_platform_key(&in, key, 0);
        }
        s.platform_frame(in);
        EXPECT_EQ(g().speed, c.speed) << c.presses;
        EXPECT_EQ(g().preview_active, c.tool) << c.presses;
        if (g().preview_active) s.key_press(JX_KEY_ESCAPE);
        s.frame();
    }
}
