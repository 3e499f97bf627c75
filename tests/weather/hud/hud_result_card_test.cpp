// The order result card and the first-rain card: a real filing measured 30 s later, fixtures
// of measured receipts for the window rules, and the first rain's start and curves.
#include "support/desk_session.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_query.h"

#include <gtest/gtest.h>

#include <math.h>

#include <string>

namespace {

class ResultCard : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        qv_hud_overlay_panels(&qv_hud_panels);
        qv_hud_panels.inspect = nullptr;
        s.move(-1000, -1000);
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    bool card() { return s.drawn(qv_hud_id("QvOrderResult")); }
    bool has(const std::string &t) { return desk_has(s, t); }
    // A gust measured at tick `measured`, filed 300 ticks before it, that kept the river down.
    void measured_receipt(u32 measured, bool flood)
    {
        QvOrderReceipt &r = desk_measured_receipt(g(), QV_ORDER_GUST, measured);
        r.peak_without = flood ? 104 : 80;
        r.peak_with = r.measured_peak = flood ? 96 : 80;
    }
    HudSession s{1};
};

// Cloud A moved over the western farms, Rain Release pinned on it and filed through Enter.
void file_rain_over_farms(HudSession &s)
{
    QvGame &g = s.game();
    f32 farms[2];
    ASSERT_TRUE(qv_tile_kind_centroid(&g, QV_TILE_FARM, 0, 9, 4, farms));
    QvCloud *a = nullptr;
    for (QvCloud &c : g.world.clouds)
        if (c.active && !a) a = &c;
    ASSERT_TRUE(a);
    a->x = farms[0];
    a->y = farms[1];
    a->vx = a->vy = 0;
    qv_hud_select_tool(&s.hud(), &g, QV_TOOL_RAIN);
    QvOrder o{QV_ORDER_RAIN, a->id, 0, 0, 0, 0};
    qv_hud_pin_order(&s.hud(), &g, &o);
    ASSERT_TRUE(s.run_until([&] { return qv_forecast_matches(&g, &g.pending_order, 1) && qv_closing_forecast_is_current(&g); },
                            600));
    u32 filings = g.filings;
    s.key_press(JX_KEY_ENTER);
    ASSERT_TRUE(s.run_until([&] { return g.filings == filings + 1; }, 200));
}

} // namespace

TEST_F(ResultCard, RainFiledOverTheFarmsReportsThirtySecondsLater)
{
    g().budget_override = 0;
    file_rain_over_farms(s);
    if (HasFatalFailure()) return;
    u32 filed = g().receipts[(g().receipt_count - 1) % QV_RECEIPT_RING].filed_tick;
    g().paused = 0;
    g().speed = 1;
    s.dt = 0.1f;
    h().lost.noted = 1; // a lost goal's card would stop the clock
    ASSERT_TRUE(s.run_until([&] { return card(); }, 400))
        << "tick " << g().world.tick << " filed " << filed << " count " << g().receipt_count << " measured "
        << g().receipts[(g().receipt_count - 1) % QV_RECEIPT_RING].measured << " tool " << g().preview_active
        << " phase " << g().phase << " paused " << g().paused << " hold " << h().result.hold_tick << " coach "
        << h().coach.step << " lost " << h().lost.open << " fail " << g().world.stats.goal_fail_bits << " outcome " << g().world.outcome << " confirm " << h().orders.confirm.state;
    EXPECT_GE(g().world.tick, filed + 300);
    EXPECT_TRUE(has("RAIN RESULT"));
    EXPECT_TRUE(has("Rain Release on Cloud A at ")) << desk_joined(s);
    EXPECT_TRUE(has("Observed: ")) << desk_joined(s);
    EXPECT_TRUE(has("Closing forecast when filed: ")) << desk_joined(s);

    // Paused, it stays past its 6 s of display while the tick is inside the window.
    g().paused = 1;
    s.frame(100);
    EXPECT_GT(h().result.time, 0.0f);
    EXPECT_TRUE(card());

    // A tool in hand alone leaves it; aiming (a cloud previewed) hides it and pushes the
    // window's start; it returns once the aim ends.
    qv_hud_select_tool(&h(), &g(), QV_TOOL_RAIN);
    s.frame();
    EXPECT_TRUE(card());
    const QvCloud *a = nullptr;
    for (const QvCloud &c : g().world.clouds)
        if (c.active && !a) a = &c;
    ASSERT_TRUE(a);
    f32 p[2];
    hud_fake_project(&s.camera(), vec3{8 * a->x, 30, 8 * a->y}, s.width(), s.height(), p);
    s.move(p[0], p[1]);
    s.frame();
    ASSERT_EQ(g().forecast_requested, 1u);
    EXPECT_FALSE(card());
    g().paused = 0;
    s.frame(200); // 20 s of shift while aiming
    EXPECT_FALSE(card());
    g().paused = 1;
    qv_hud_select_tool(&h(), &g(), QV_TOOL_NONE);
    s.move(-1000, -1000);
    s.frame();
    EXPECT_TRUE(card());
}

TEST_F(ResultCard, PreventedFloodAndItsMission)
{
    desk_goals(g(), {QvObjective{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100}});
    g().world.tick = 1000;
    g().world.gauge = 70;
    g().world.peak_gauge = 80;
    g().closing.complete = 0;
    measured_receipt(995, true);
    s.frame();
    ASSERT_TRUE(card());
    EXPECT_TRUE(has("PREVENTED"));
    EXPECT_TRUE(has("FLOOD AVOIDED IN THIS WINDOW"));
    EXPECT_TRUE(has("MISSION: ON TRACK"));
    EXPECT_TRUE(has("Goal (River peak Max 100): now 80."));
    g().world.gauge = 101;
    s.frame();
    EXPECT_TRUE(has("MISSION: AT RISK"));
    EXPECT_TRUE(has("The river is flooding now."));
}

// The card's figures agree with each other: a change reads as the difference of the two numbers
// printed beside it (36.5 and 63.4 read 37% and 63%: +26, not the 26.9 between them).
TEST_F(ResultCard, ItsChangesAreTheDifferencesOfTheNumbersItPrints)
{
    desk_goals(g(), {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}, QvObjective{QV_GOAL_TOWN, QV_AT_LEAST, 80}});
    g().world.tick = 1000;
    struct Case {
        const char *what;
        i32 kind;
        f32 farms_without, farms_with, town_without, town_seen;
        const char *want, *never;
    } cases[] = {
        {"rain onto the farms", QV_ORDER_RAIN, 36.5f, 63.4f, 90, 90,
         "farms 63% forecast (farms 37% without it), +26 farm points.", "+27 farm points"},
        {"rain the other way", QV_ORDER_RAIN, 63.4f, 36.5f, 90, 90, "farms 37% forecast (farms 63% without it), -26 farm points.",
         "-27 farm points"},
        {"town spared", QV_ORDER_GUST, 50, 50, 90.4f, 92.6f, "3 PTS OF TOWN DAMAGE PREVENTED", "2 PTS"},
    };
    for (const Case &c : cases) {
        measured_receipt(995, false);
        QvOrderReceipt &r = g().receipts[(g().receipt_count - 1) % QV_RECEIPT_RING];
        r.order.kind = c.kind;
        r.order.cloud = 999;
        r.group = g().receipt_count; // one order each
        r.without_order.farm_moisture = c.farms_without;
        r.with_order.farm_moisture = r.measured_readings.farm_moisture = c.farms_with;
        r.without_order.town_health = c.town_without;
        r.measured_readings.town_health = c.town_seen;
        s.frame();
        ASSERT_TRUE(card()) << c.what;
        EXPECT_TRUE(has(c.want)) << c.what << ": " << desk_joined(s);
        EXPECT_FALSE(has(c.never)) << c.what;
    }
    EXPECT_TRUE(has("Town stood at 93%. Without this order, 90%.")) << desk_joined(s);
}

TEST_F(ResultCard, WindowAndDisplayTime)
{
    g().world.tick = 2000;
    // Older than its window when first seen: never shown, not even later.
    measured_receipt(1800, false);
    s.frame(3);
    EXPECT_FALSE(card());

    // A fresh one shows; with the clock running past the window it holds for 6 s of display.
    measured_receipt(1995, false);
    s.frame();
    ASSERT_TRUE(card());
    EXPECT_TRUE(has("GUST RESULT"));
    g().world.tick = 1995 + 121;
    g().paused = 0;
    g().speed = 4;
    s.dt = 0.1f;
    h().result.time = 5.85f;
    s.frame();
    EXPECT_TRUE(card());
    s.frame(2);
    EXPECT_FALSE(card());

    // An unmeasured newest record is passed over for the newest measured one.
    g().paused = 1;
    g().world.tick = 3000;
    measured_receipt(2995, false);
    QvOrderReceipt &pending = g().receipts[g().receipt_count++ % QV_RECEIPT_RING];
    pending = g().receipts[(g().receipt_count - 2) % QV_RECEIPT_RING];
    pending.measured = 0;
    pending.filed_tick = 2999;
    s.frame();
    EXPECT_TRUE(card());
    EXPECT_EQ(h().result.key, 2995u - 300 + 1);

    // The guide's camera steps hold it back.
    h().coach.step = QV_COACH_STEP_RAIN_FALLS;
    s.frame();
    EXPECT_FALSE(card());
    EXPECT_EQ(h().result.hold_tick, 3000u);
}

// A result is told once: a hold that ends after a result's telling is over (shown out, or passed
// over as older than its window) does not bring it back; the next shift's receipts, whose filing
// ticks start again, are told afresh.
TEST_F(ResultCard, AResultIsToldOnce)
{
    auto hold = [&] {
        h().coach.step = QV_COACH_STEP_RAIN_FALLS;
        s.frame();
        EXPECT_FALSE(card());
        h().coach.step = QV_COACH_STEP_NONE;
        s.frame();
    };
    g().paused = 1;
    g().world.tick = 2000;
    // Older than its window when first seen, then held and let go.
    measured_receipt(1800, false);
    s.frame();
    ASSERT_FALSE(card());
    hold();
    EXPECT_FALSE(card()) << "passed over, then held";

    // Shown out (window and display time over), then held and let go, paused and running.
    measured_receipt(1995, false);
    s.frame();
    ASSERT_TRUE(card());
    g().paused = 0;
    g().world.tick = 2200; // past the window, which the hold at 2000 pushed to 2120
    h().result.time = 6.5f;
    s.frame();
    ASSERT_FALSE(card());
    for (u32 paused : {1u, 0u}) {
        g().paused = paused;
        hold();
        EXPECT_FALSE(card()) << "shown out, then held; paused " << paused;
    }

    // The next shift: a receipt filed at the same tick as the last one told is new.
    g().phase = QV_PHASE_CLOSED;
    s.frame();
    g().phase = QV_PHASE_RUNNING;
    g().receipt_count = 0;
    g().paused = 1;
    g().world.tick = 1995 + 10;
    measured_receipt(1995, false);
    s.frame();
    EXPECT_TRUE(card()) << "the next shift's receipt";
}

TEST_F(ResultCard, FirstRainStartsOnceOnARiseOfOnePoint)
{
    desk_goals(g(), {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}});
    desk_set_farms(g(), 30);
    auto file = [&](i32 kind) {
        g().filings += 1;
        g().last_filed_order.kind = kind;
        s.frame();
    };
    file(QV_ORDER_RAIN);
    g().world.stats.rain_releases = 1;
    desk_set_farms(g(), 30.9f);
    s.frame(3);
    EXPECT_EQ(h().result.first_rain.shown, 0u);
    desk_set_farms(g(), 31.0f);
    s.frame();
    EXPECT_EQ(h().result.first_rain.shown, 1u);
    EXPECT_FLOAT_EQ(h().result.first_rain.moisture, 30);
    EXPECT_TRUE(has("FIRST RAIN DELIVERED"));

    // Faded, it never comes back in the shift.
    h().result.first_rain.time = 2.6f;
    s.frame();
    EXPECT_FALSE(has("FIRST RAIN DELIVERED"));
    desk_set_farms(g(), 40);
    file(QV_ORDER_RAIN);
    desk_set_farms(g(), 45);
    s.frame(3);
    EXPECT_FALSE(has("FIRST RAIN DELIVERED"));
    EXPECT_EQ(h().result.first_rain.count, 1u);
}

TEST_F(ResultCard, FirstRainBaselineMovesWithEveryOrder)
{
    desk_goals(g(), {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}});
    desk_set_farms(g(), 30);
    g().filings += 1;
    g().last_filed_order.kind = QV_ORDER_RAIN;
    s.frame();
    g().world.stats.rain_releases = 1;
    desk_set_farms(g(), 30.5f);
    g().filings += 1;
    g().last_filed_order.kind = QV_ORDER_GUST; // a gust after it: its baseline, and no rain
    s.frame();
    desk_set_farms(g(), 32);
    s.frame(2);
    EXPECT_EQ(h().result.first_rain.shown, 0u);
    g().filings += 1;
    g().last_filed_order.kind = QV_ORDER_RAIN;
    s.frame();
    desk_set_farms(g(), 32.9f);
    s.frame();
    EXPECT_EQ(h().result.first_rain.shown, 0u);
    desk_set_farms(g(), 33);
    s.frame();
    EXPECT_EQ(h().result.first_rain.shown, 1u);
    EXPECT_FLOAT_EQ(h().result.first_rain.moisture, 32);
}

TEST_F(ResultCard, FirstRainTallyCurvesAndWidth)
{
    desk_goals(g(), {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}});
    g().world.stats.rain_releases = 1;
    h().result.first_rain.shown = 1;
    h().result.first_rain.moisture = 30;
    s.dt = 0;
    struct Case {
        f32 t, now;
        const char *value, *gain;
    } cases[] = {
        {0.1f, 40, "30%", "0 pts"},  {0.2f, 40, "30%", "0 pts"},  {1.6f, 40, "40%", "+10 pts"},
        {2.0f, 40, "40%", "+10 pts"}, {1.6f, 25, "25%", "0 pts"},  {1.6f, 31, "31%", "+1 pt"},
    };
    for (const Case &c : cases) {
        h().result.first_rain.time = c.t;
        desk_set_farms(g(), c.now);
        s.frame();
        EXPECT_TRUE(has(std::string("FARM MOISTURE ") + c.value + " " + c.gain)) << c.t << " " << desk_joined(s);
    }
    // The gain is between the readings as the panel showed them: 30.5 read 31%, 40.4 reads 40%.
    h().result.first_rain.moisture = 30.5f;
    h().result.first_rain.time = 2.0f;
    desk_set_farms(g(), 40.4f);
    s.frame();
    EXPECT_TRUE(has("FARM MOISTURE 40% +9 pts")) << desk_joined(s);
    // A narrow free area: the area's width less 16.
    h().result.first_rain.time = 1;
    h().layout.view_rect = QvHudRect{600, 200, 300, 400};
    s.frame();
    QvHudRect b;
    ASSERT_TRUE(s.box(qv_hud_id("QvFirstRain"), &b));
    EXPECT_NEAR(b.width, 284, 0.01f);
}

TEST(FirstRainSession, CaseFileZeroCountsUpTheFirstRain)
{
    HudSession s{0};
    ASSERT_TRUE(desk_start(s));
    qv_hud_overlay_panels(&qv_hud_panels);
    s.move(-1000, -1000);
    s.game().budget_override = 0;
    file_rain_over_farms(s);
    if (testing::Test::HasFatalFailure()) return;
    s.game().paused = 0;
    s.hud().lost.noted = 1;
    s.dt = 0.1f;
    ASSERT_TRUE(s.run_until([&] { return desk_has(s, "FIRST RAIN DELIVERED"); }, 600));
    s.frame(17); // past the count-up
    QvWorldReadings r;
    qv_world_readings(&r, &s.game().world);
    f32 gain = r.farm_moisture - s.hud().result.first_rain.moisture;
    ASSERT_GE(gain, 1.0f);
    EXPECT_TRUE(desk_has(s, "+" + std::to_string((int)lroundf(gain)) + " pts")) << desk_joined(s);
}
