// The key-hint line, the toast and the fast-forward chip, and the approval-lost and emergency
// cards as scripted sessions.
#include "support/desk_session.h"
#include "weather/hud/qv_hud_overlay.h"
#include "lib/thread_context.h"
#include "support/objectives.h"

#include <gtest/gtest.h>

#include <math.h>

#include <array>
#include <string>
#include <vector>

class DeskPieces : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(desk_start(s)); }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    bool has(const std::string &t) { return desk_has(s, t); }
    bool toast_shown() { return (h().panel_mask & (1u << QV_PANEL_TOAST)) != 0; }
    f32 toast_bottom()
    {
        QvHudRect b{};
        EXPECT_TRUE(s.box(qv_hud_id("QvToast"), &b));
        return b.y + b.height;
    }
    f32 top_of(const char *name)
    {
        QvHudRect b{};
        EXPECT_TRUE(s.box(qv_hud_id(name), &b)) << name;
        return b.y;
    }
    HudSession s{0};
};

TEST_F(DeskPieces, KeyHintLayouts)
{
    s.frame();
    EXPECT_TRUE(has("Space pause \xC2\xB7 1 2 3 tools \xC2\xB7 Tab clear view \xC2\xB7 V scenic \xC2\xB7 C more"));
    EXPECT_FALSE(has("Hover a cloud to see its water"));
    h().desk.more_view = 1;
    s.frame(2);
    for (const char *t : {"Space pause (free)  \xC2\xB7  + / - speed  \xC2\xB7  1 2 3 tools",
                          "Enter confirm  \xC2\xB7  Esc cancel  \xC2\xB7  F map  \xC2\xB7  R R restart",
                          "WASD pan \xC2\xB7 wheel / PgUp PgDn zoom \xC2\xB7 Q/E turn",
                          "Z district close-up \xC2\xB7 V scenic view \xC2\xB7 Home reset view", "Hover a cloud to see its water"})
        EXPECT_TRUE(has(t)) << t;
    s.resize(1280, 720);
    h().text_size = 3;
    s.frame(2);
    EXPECT_TRUE(has("Space pause \xC2\xB7 Enter confirm"));
    EXPECT_TRUE(has("Esc cancel \xC2\xB7 1 2 3 tools"));
    EXPECT_FALSE(has("WASD pan"));
}

TEST_F(DeskPieces, DetailsAndSettingsButtons)
{
    // DETAILS in phase 1 pauses a running clock and remembers it.
    g().paused = 0;
    s.frame();
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_DETAILS)));
    EXPECT_EQ(h().details.open, 1u);
    EXPECT_EQ(h().details.paused, 1u);
    EXPECT_EQ(g().paused, 1u);
    h().details.open = 0;

    // Over the lost card SETTINGS still opens its page; DETAILS does nothing.
    h().lost.open = h().lost.noted = 1;
    h().settings.volumes_loaded = 1;
    s.frame();
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_DETAILS)));
    EXPECT_EQ(h().details.open, 0u);
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_SETTINGS)));
    EXPECT_EQ(h().settings.open, 1u);
    EXPECT_EQ(h().settings.volumes_loaded, 0u);
    EXPECT_EQ(h().settings.paused, 0u); // the clock was paused already
}

TEST_F(DeskPieces, DetailsOutsideARunningShiftDoesNothing)
{
    g().phase = QV_PHASE_CLOSED;
    s.frame(2);
    s.click_element(qv_hud_button_id(QV_BTN_DETAILS));
    EXPECT_EQ(h().details.open, 0u);
}

TEST_F(DeskPieces, ToastNotesGiveWayToTheGuidesCamera)
{
    h().coach.step = QV_COACH_STEP_RAIN_FALLS;
    h().coach.stage = 3;
    qv_hud_post_toast_cstr(&h(), "A note", 0, nullptr);
    s.frame(10);
    EXPECT_FALSE(toast_shown());
    qv_hud_post_toast_cstr(&h(), "A warning", 1, nullptr);
    s.frame(10);
    EXPECT_TRUE(toast_shown());
    EXPECT_TRUE(has("NOTED A warning"));
}

TEST_F(DeskPieces, ToastAnchorsAndFade)
{
    const f32 settle = 0.5f;
    // The key hints off: where the toast reaches over them it rises above them instead.
    QvHudPanelCall help = qv_hud_panels.help;
    qv_hud_panels.help = nullptr;
    qv_hud_post_toast_cstr(&h(), "Above the tray", 0, "NOTED");
    s.frame(60);
    EXPECT_NEAR(toast_bottom(), top_of("QvToolTray") - 10, settle);
    qv_hud_panels.help = help;
    s.frame(2);
    EXPECT_LE(toast_bottom(), top_of("QvHelp") - 10 + settle) << "the wide key hints stand taller than the tray";

    // A tool in hand: above its hint.
    qv_hud_select_tool(&h(), &g(), QV_TOOL_WIND);
    qv_hud_post_toast_cstr(&h(), "Above the hint", 0, "NOTED");
    s.frame(60);
    EXPECT_NEAR(toast_bottom(), top_of("QvToolHint") - 10, settle);
    qv_hud_select_tool(&h(), &g(), QV_TOOL_NONE);

    // The fast-forward chip up: above the chip.
    h().coach.step = QV_COACH_STEP_WATCH_CLOUD_A;
    h().coach.stage = 3;
    h().coach.saved_speed = 1;
    g().paused = 0;
    g().speed = 4;
    qv_hud_post_toast_cstr(&h(), "Above the chip", 1, "NOTED");
    s.frame(30);
    EXPECT_NEAR(toast_bottom(), top_of("QvFastForward") - 8, settle);
    g().paused = 1;
    h().coach.step = QV_COACH_STEP_NONE;
    h().coach.saved_speed = 0;

    // No tray on screen: 190 above the bottom edge.
    qv_hud_panels.tool_tray = nullptr;
    qv_hud_post_toast_cstr(&h(), "No tray", 0, "NOTED");
    s.frame(60);
    EXPECT_NEAR(toast_bottom(), 1080 - 190, settle);

    // Past 3.5 s it fades out, still declared while the eased value holds.
    h().toast.age = 3.49f;
    s.frame(2);
    EXPECT_GT(h().toast.age, 3.5f);
    EXPECT_TRUE(toast_shown());
    s.frame(120);
    EXPECT_FALSE(toast_shown());
}

// On a small window at the largest text the columns reach down beside the tool tray and the key
// hints stand taller than it: a long toast keeps to the free view between the columns, wrapping
// there, and meets none of the desk's panels.
TEST_F(DeskPieces, ToastKeepsOffThePanelsOnASmallWindow)
{
    s.resize(1280, 720);
    h().text_size = 3;
    h().desk.more_view = 1;
    qv_hud_post_toast_cstr(&h(), "Rain Release filed on Cloud A. Its effect is measured in 30 s.", 0, "FILED");
    s.frame(60);
    QvHudRect toast;
    ASSERT_TRUE(s.box(qv_hud_id("QvToast"), &toast));
    for (const char *name : {"QvHelp", "QvToolTray", "QvObjectives", "QvLiveStrip", "QvForecast", "QvNotices"}) {
        QvHudRect b;
        if (!s.box(qv_hud_id(name), &b)) continue;
        bool apart = toast.x + toast.width <= b.x + 0.5f || b.x + b.width <= toast.x + 0.5f ||
                     toast.y + toast.height <= b.y + 0.5f || b.y + b.height <= toast.y + 0.5f;
        EXPECT_TRUE(apart) << name << " " << b.x << "," << b.y << " " << b.width << "x" << b.height << " toast "
                           << toast.x << "," << toast.y << " " << toast.width << "x" << toast.height;
    }
    EXPECT_TRUE(has("FILED Rain Release filed on Cloud A. Its effect is measured in 30 s."));
}

// A frame flooded with clicks on and around the toast's place: each turn of the frame places the
// toast anew, weighing each place it tries against every point, so the places tried must stay
// within a few thousand a turn however many clicks follow. It still comes to rest off the pointer.
TEST_F(DeskPieces, AFrameFloodedWithClicksPlacesTheToastInLinearWork)
{
    JxPlatformInput in;
    QvHudRect home, moved;
    u32 clicks = desk_toast_flood(s, "Rain Release filed on Cloud A. Its effect is measured in 30 s.", &in, &home, &moved);
    ASSERT_GT(home.width, 0);
    ASSERT_FALSE(qv_hud_rects_meet(moved, home)) << "the toast did not give way to the pointer";
    u32 builds = h().counts.builds;
    u64 before = h().counts.note_places;
    s.platform_frame(in);
    u32 turns = h().counts.builds - builds;
    u64 places = h().counts.note_places - before;
    ASSERT_GT(turns, 1u) << "the frame was not played in turns";
    // Weighing every pair of sides of every point would be hundreds of thousands a turn.
    EXPECT_LE(places, (u64)turns * 5000) << turns << " turns, " << places << " places weighed, " << clicks << " clicks";
    QvHudRect toast;
    ASSERT_TRUE(s.box(qv_hud_id("QvToast"), &toast));
    EXPECT_FALSE(in.cursor_x >= toast.x && in.cursor_x < toast.x + toast.width && in.cursor_y >= toast.y &&
                 in.cursor_y < toast.y + toast.height);
}

// The work of a flooded frame's placing per click it holds: weighing every place against every
// click at every turn would make it grow with the clicks' square.
TEST_F(DeskPieces, AFloodedFramesPlacingGrowsLinearlyWithItsClicks)
{
    const char *note = "Rain Release filed on Cloud A. Its effect is measured in 30 s.";
    u64 checks[2];
    u32 clicks[2], wants[2] = {JX_INPUT_MAX_PRESSES / 4, JX_INPUT_MAX_PRESSES / 2};
    for (u32 k = 0; k < 2; k++) {
        JxPlatformInput in;
        QvHudRect home, moved;
        clicks[k] = desk_toast_flood(s, note, &in, &home, &moved, wants[k]);
        ASSERT_EQ(clicks[k], wants[k]);
        u64 before = h().counts.note_checks;
        s.platform_frame(in);
        checks[k] = h().counts.note_checks - before;
    }
    ASSERT_GT(checks[0], 0u);
    f64 ratio = (f64)checks[1] / (f64)checks[0];
    EXPECT_LT(ratio, 2.5) << clicks[0] << " clicks: " << checks[0] << " checks; " << clicks[1] << " clicks: " << checks[1];
}

// The toast's place at each build of a frame (its centre and foot as the toast keeps them) and the
// frame's step that build followed.
struct ToastAtBuild {
    QvHudRect box;
    u32 settled;
};

static bool holds(const QvHudRect &b, f32 x, f32 y) { return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height; }

class ToastFlood : public DeskPieces {
  protected:
    void SetUp() override
    {
        DeskPieces::SetUp();
        qv_hud_post_toast_cstr(&h(), k_note, 0, "FILED");
        s.frame(30);
        home = h().toast.home;
        ASSERT_GT(home.width, 0);
        rest[0] = home.x + home.width / 2;
        rest[1] = home.y + home.height / 2;
        s.panels = [this](QvHudBuildContext *ctx) {
            const QvHudState *st = ctx->state;
            if (st->toast.placed == 0) return;
            f32 w = st->toast.home.width, t = st->toast.home.height;
            builds.push_back({QvHudRect{st->toast.at[0] - w / 2, st->toast.at[1] - t, w, t},
                              ctx->frame->turn ? st->turns.settled : (u32)JX_INPUT_MAX_PRESSES});
        };
    }
    void TearDown() override { s.panels = nullptr; }

    // The toast posted anew with the pointer resting on its home, so it gave way (posted again
    // when fresh, so that it is placed anew whatever lies on it); then one frame of these clicks
    // with the pointer resting there still. At no build does the toast stand on the pointer, and
    // one that moves (a toast a click lies on holds still) comes to rest on no click still to act
    // when clear is true.
    void flood(const std::vector<std::array<f32, 2>> &spots, bool clear, bool fresh, const char *what)
    {
        s.move(rest[0], rest[1]);
        qv_hud_post_toast_cstr(&h(), k_note, 0, "FILED");
        s.frame(3);
        if (fresh) qv_hud_post_toast_cstr(&h(), k_note, 0, "FILED");
        JxPlatformInput in{};
        in.cursor_x = rest[0];
        in.cursor_y = rest[1];
        for (const auto &p : spots) {
            jx_platform_click(&in, JX_KEY_MOUSE_LEFT, p[0], p[1]);
            jx_platform_unclick(&in, JX_KEY_MOUSE_LEFT, p[0], p[1]);
        }
        QvHudRect was;
        ASSERT_TRUE(s.box(qv_hud_id("QvToast"), &was));
        builds.clear();
        s.platform_frame(in);
        ASSERT_FALSE(builds.empty());
        for (const ToastAtBuild &b : builds) {
            EXPECT_FALSE(holds(b.box, rest[0], rest[1]))
                << what << " step " << b.settled << ": on the pointer at " << b.box.x << "," << b.box.y;
            bool moved = fabsf(b.box.x - was.x) > 0.5f || fabsf(b.box.y - was.y) > 0.5f;
            was = b.box;
            for (u32 i = b.settled + 1; clear && moved && i < in.press_count; i++)
                EXPECT_FALSE(holds(b.box, in.presses[i].x, in.presses[i].y))
                    << what << " step " << b.settled << ": came to rest on the click of step " << i;
        }
        ASSERT_TRUE(s.box(qv_hud_id("QvToast"), &last));
        EXPECT_FALSE(holds(last, rest[0], rest[1])) << what << ": the toast ended on the pointer";
    }

    static constexpr const char *k_note = "Rain Release filed on Cloud A. Its effect is measured in 30 s.";
    QvHudRect home{}, last{};
    f32 rest[2] = {};
    std::vector<ToastAtBuild> builds;
};

// Ten clicks in one frame, each where the toast came to rest in the frame of the clicks before
// it, the first on the map above it.
TEST_F(ToastFlood, ClicksOnItsLastPlacesNeverPutItUnderThePointer)
{
    std::vector<std::array<f32, 2>> spots = {{rest[0], home.y - 200}};
    for (u32 round = 0; round < 10; round++) {
        std::string what = "round " + std::to_string(round);
        flood(spots, true, false, what.c_str());
        spots.push_back({last.x + last.width / 2, last.y + last.height / 2});
    }
}

// A toast posted as a frame brings clicks on every place it can take: it takes the least bad,
// never home under the pointer.
TEST_F(ToastFlood, WithNoPlaceClearItTakesTheLeastBadOffThePointer)
{
    // Two columns half the toast's width apart, and rows closer than it is tall as it comes in,
    // over the free view from the top of the screen to the toast's foot.
    std::vector<std::array<f32, 2>> spots;
    for (f32 y = 20; y < home.y + home.height; y += home.height * 1.5f)
        for (f32 x : {home.x + home.width / 4, home.x + home.width * 3 / 4}) spots.push_back({x, y});
    ASSERT_LE(spots.size(), (size_t)JX_INPUT_MAX_PRESSES / 2);
    flood(spots, false, true, "grid");
    EXPECT_TRUE(fabsf(last.x - home.x) > 0.5f || fabsf(last.y - home.y) > 0.5f) << "the toast went home";
}

// The places weighed against the far clicks are the best distinct ones: a click four ahead (past
// the three a place stands off) on the one place the near clicks leave best still moves the toast
// to a clear place, though many ways of standing off the near clicks lead to that same place.
TEST_F(ToastFlood, AFarClickOnItsBestPlaceMovesItToAClearOne)
{
    const std::array<f32, 2> aside = {rest[0], home.y - 200};
    flood({aside, aside}, true, true, "aside");
    const QvHudRect best = last;
    ASSERT_TRUE(fabsf(best.x - home.x) > 0.5f || fabsf(best.y - home.y) > 0.5f) << "the toast stayed home";
    // Placed anew there with the pointer at rest: the toast would stand still where it stood, so
    // each build is held to the far click, not only those that moved it.
    const f32 far[2] = {best.x + best.width / 2, best.y + best.height / 2};
    flood({aside, aside, {far[0], far[1]}}, true, true, "a far click on it");
    for (const ToastAtBuild &b : builds) {
        // The far click's press is the frame's fifth.
        bool ahead = b.settled + 1 <= 4;
        EXPECT_FALSE(ahead && holds(b.box, far[0], far[1]))
            << "step " << b.settled << ": on the far click at " << b.box.x << "," << b.box.y;
    }
}

TEST_F(DeskPieces, FastForwardChip)
{
    h().coach.stage = 3;
    h().coach.saved_speed = 1;
    g().paused = 0;
    struct Case {
        QvCoachStep step;
        u32 speed;
        const char *chip, *reason;
    } cases[] = {
        {QV_COACH_STEP_WATCH_CLOUD_A, 4, "FAST-FORWARD 4x", "while Cloud A travels to the farms \xC2\xB7 Space pauses"},
        {QV_COACH_STEP_STORM_DUE, 3, "FAST-FORWARD 2x", "until Storm B arrives \xC2\xB7 Space pauses"},
        {QV_COACH_STEP_GRAB_WIND, 1, "FAST-FORWARD 2x", "while you wait \xC2\xB7 Space pauses"},
    };
    for (const Case &c : cases) {
        h().coach.step = c.step;
        g().speed = c.speed;
        s.frame(2);
        EXPECT_TRUE(has(c.chip)) << c.step;
        EXPECT_TRUE(has(c.reason)) << c.step;
    }
    g().paused = 1;
    s.frame();
    EXPECT_FALSE(has("FAST-FORWARD"));
}

// ---- the approval-lost and emergency cards ----

class DeskCards : public DeskPieces {
  protected:
    void SetUp() override
    {
        DeskPieces::SetUp();
        desk_goals(g(), {k_farms60, k_town80, k_bridge60});
        g().world.town_health = 90;
        g().world.bridge_health = 90;
    }
    // One IP left and the town forecast to miss at closing: the override is offered.
    void short_of_points(i32 ip)
    {
        g().world.ip = ip;
        g().closing = QvForecast{};
        g().closing.complete = 1;
        g().closing.fail_bits = 0x2;
        g().closing.goal_values[1] = 70;
    }
    std::string advice()
    {
        Allocator a;
        arena_allocator(&a, scratch_arena(nullptr));
        String t = qv_emergency_advice_text(&g(), &a);
        return std::string(t.value, t.len);
    }
};

TEST_F(DeskCards, EmergencyAdvice)
{
    EXPECT_EQ(advice(), "");
    short_of_points(1);
    EXPECT_EQ(advice(), "Closing forecast with no further orders: town 70% (needs 80%). 1 IP left: a Gust or Sunshine (1 "
                        "IP) is still affordable; a Rain Release (2 IP) is not. Optional: the override adds 2 IP once and "
                        "caps this shift at APPROVED.");
    short_of_points(0);
    EXPECT_EQ(advice(), "Closing forecast with no further orders: town 70% (needs 80%). No IP left. Optional: the "
                        "override adds 2 IP once and caps this shift at APPROVED.");
    // No closing forecast yet: the 30-second one names the goal.
    g().closing = QvForecast{};
    g().near = QvForecast{};
    g().near.complete = 1;
    g().near.fail_bits = 0x4;
    g().near.goal_values[2] = 55;
    EXPECT_EQ(advice(), "Within 30 s: bridge 55% (needs 60%). No IP left. Optional: the override adds 2 IP once and caps "
                        "this shift at APPROVED.");
}

TEST_F(DeskCards, OverrideIsGrantedOnce)
{
    short_of_points(1);
    s.frame();
    EXPECT_TRUE(has("BUDGET SPENT \xC2\xB7 GOALS STILL SHORT"));
    EXPECT_TRUE(has("1 IP left"));
    u32 stamp = g().order_stamp;
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_EMERGENCY)));
    EXPECT_EQ(g().world.ip, 3);
    EXPECT_GT(g().order_stamp, stamp);
    EXPECT_EQ(g().near_refresh, 1u);
    EXPECT_EQ(toast_text(s), "Emergency override granted: +2 IP. This shift can now earn APPROVED at most.");
    EXPECT_STREQ(h().toast.caption, "OVERRIDE");
    EXPECT_EQ(h().toast.style, 0u);
    s.frame();
    EXPECT_EQ(h().panel_mask & (1u << QV_PANEL_EMERGENCY), 0u);
    // Even with the points spent again, no second grant.
    g().world.ip = 1;
    g().closing.complete = 1;
    EXPECT_FALSE(qv_hud_take_override(&h(), &g()));
    EXPECT_EQ(g().world.ip, 1);
}

TEST_F(DeskCards, LostGoalReplacesTheEmergencyCard)
{
    short_of_points(1);
    s.frame();
    ASSERT_NE(h().panel_mask & (1u << QV_PANEL_EMERGENCY), 0u);
    g().paused = 0;
    g().world.stats.goal_fail_bits = 0x2;
    s.frame(2);
    EXPECT_EQ(h().lost.open, 1u);
    EXPECT_EQ(g().paused, 1u);
    EXPECT_NE(h().panel_mask & (1u << QV_PANEL_LOST), 0u);
    EXPECT_EQ(h().panel_mask & (1u << QV_PANEL_EMERGENCY), 0u);
    EXPECT_TRUE(has("APPROVAL IS NO LONGER POSSIBLE"));
    EXPECT_TRUE(has("This cannot be repaired before closing."));

    // KEEP PRACTISING: the card closes for this attempt and the clock stays paused.
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_LOST_CONTINUE)));
    EXPECT_EQ(h().lost.open, 0u);
    EXPECT_EQ(h().lost.noted, 1u);
    EXPECT_EQ(g().paused, 1u);
    s.frame(3);
    EXPECT_EQ(h().panel_mask & (1u << QV_PANEL_LOST), 0u);
}

// An order's result banner stands at the top of the view where the lost card opens: it waits
// under the card and comes back once the card is closed.
TEST_F(DeskCards, TheResultBannerWaitsUnderTheLostCard)
{
    qv_hud_panels.order_result = qv_hud_order_result;
    QvOrderReceipt &r = g().receipts[0];
    r = QvOrderReceipt{};
    r.active = 1;
    r.order.kind = QV_ORDER_GUST;
    r.filed_tick = g().world.tick;
    r.apply_tick = r.filed_tick + 1;
    r.measure_tick = r.measured_tick = r.filed_tick + 300;
    r.measured = 1;
    r.peak_without = 104, r.peak_with = 96, r.measured_peak = 97;
    g().receipt_count = 1;
    g().world.tick = r.measure_tick;
    s.frame(2);
    QvHudRect banner, lost;
    ASSERT_TRUE(s.box(qv_hud_id("QvOrderResult"), &banner)) << "the banner shows";
    g().world.stats.goal_fail_bits = 0x2;
    s.frame(3);
    ASSERT_EQ(h().lost.open, 1u);
    ASSERT_TRUE(s.box(qv_hud_id("QvLost"), &lost));
    EXPECT_FALSE(s.box(qv_hud_id("QvOrderResult"), &banner)) << "the banner lies under the lost card";
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_LOST_CONTINUE)));
    s.frame(2);
    EXPECT_TRUE(s.box(qv_hud_id("QvOrderResult"), &banner)) << "the banner is back";
}

// A slow frame can hold Escape and the Space pressed after it: the card closes and the clock
// resumes, as two frames would have it.
TEST_F(DeskCards, EscapeAndSpaceInOneFrameCloseTheLostCardAndResume)
{
    g().world.stats.goal_fail_bits = 0x2;
    s.frame(2);
    ASSERT_EQ(h().lost.open, 1u);
    ASSERT_EQ(g().paused, 1u);
    s.key_hold(JX_KEY_ESCAPE);
    s.key_hold(JX_KEY_SPACE);
    s.frame();
    s.key_release(JX_KEY_ESCAPE);
    s.key_release(JX_KEY_SPACE);
    EXPECT_EQ(h().lost.open, 0u);
    EXPECT_EQ(g().paused, 0u);
}

TEST_F(DeskCards, FileForReviewClosesTheShiftThroughTheGame)
{
    g().world.town_health = 70;
    g().world.stats.goal_fail_bits = 0x2;
    s.frame(2);
    ASSERT_EQ(h().lost.open, 1u);
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_LOST_REVIEW)));
    const QvWorld &w = g().world;
    EXPECT_EQ(g().phase, (u32)QV_PHASE_CLOSED);
    EXPECT_EQ(w.outcome, QV_OUTCOME_MISSED);
    EXPECT_EQ(g().results.filed, 1u);
    EXPECT_EQ(h().lost.open, 0u);
    ASSERT_GE(w.log_count, 3u);
    // The farms (40 below 60) and the town miss; then the shift closes.
    const QvLogEntry &farms = w.log[w.log_count - 3], &town = w.log[w.log_count - 2], &closed = w.log[w.log_count - 1];
    EXPECT_EQ(farms.kind, QV_LOG_GOAL_MISSED);
    EXPECT_EQ(farms.value, (f32)QV_GOAL_FARM);
    EXPECT_EQ(town.kind, QV_LOG_GOAL_MISSED);
    EXPECT_EQ(town.value, (f32)QV_GOAL_TOWN);
    EXPECT_EQ(closed.kind, QV_LOG_SHIFT_CLOSED);
    u32 tick = w.tick, entries = w.log_count;
    g().paused = 0;
    s.frame(30);
    EXPECT_EQ(w.tick, tick);
    EXPECT_EQ(w.log_count, entries);
}

TEST_F(DeskCards, RetryStartsTheNewAttemptWithTheCardClosed)
{
    g().world.stats.goal_fail_bits = 0x2;
    s.frame(2);
    ASSERT_EQ(h().lost.open, 1u);
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_LOST_RETRY)));
    EXPECT_EQ(g().retry_request, 1u);
    EXPECT_EQ(h().auto_start, 1u);
    ASSERT_TRUE(s.run_until([&] { return g().phase == QV_PHASE_RUNNING; }, 10));
    EXPECT_EQ(h().lost.open, 0u);
    EXPECT_EQ(g().world.stats.goal_fail_bits, 0u);
    EXPECT_LE(g().world.tick, 1u);
    s.frame();
    EXPECT_EQ(h().panel_mask & (1u << QV_PANEL_LOST), 0u);
}

// The second case file: the town and bridge with a gauge limit, no farms.
TEST(DeskCardsSecondFile, LostBridgeOnTheSecondCaseFile)
{
    HudSession s{1};
    ASSERT_TRUE(desk_start(s));
    QvGame &g = s.game();
    g.world.bridge_health = 40;
    g.world.stats.goal_fail_bits = 0x2;
    s.frame(2);
    ASSERT_EQ(s.hud().lost.open, 1u);
    EXPECT_TRUE(desk_has(s, "Keep bridge health at 70% or more. Damage cannot be repaired. This cannot be repaired "
                            "before closing."));
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_LOST_REVIEW)));
    EXPECT_EQ(g.phase, (u32)QV_PHASE_CLOSED);
    EXPECT_EQ(g.world.outcome, QV_OUTCOME_MISSED);
    EXPECT_EQ(g.world.log[g.world.log_count - 1].kind, QV_LOG_SHIFT_CLOSED);
}
