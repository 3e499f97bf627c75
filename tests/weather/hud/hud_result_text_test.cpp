// The result card's texts over hand-made receipts: the measured headline, the group and
// single-order sentences, the goal status line and the mission paragraph.
#include "support/hud_session.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_text.h"
#include "support/string_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Argument order matters here, since four floats in a row compile in any order: farms, town,
// bridge, forest, then the count of burning tiles. The braces zero whatever else the struct holds.
QvGoalReadings readings(f32 farms, f32 town, f32 bridge, f32 forest, u32 burning)
{
    QvGoalReadings r{};
    r.farm_moisture = farms;
    r.town_health = town;
    r.bridge_health = bridge;
    r.forest_preserved = forest;
    r.burning = burning;
    return r;
}

// Calls the text functions directly, with a build context wired by hand to the session's HUD state
// and game, so no frame is drawn. The tests write receipts, goals and world values straight into
// the game and compare whole sentences.
class ResultText : public testing::Test {
  protected:
    void SetUp() override
    {
        ctx.state = &s.hud();
        ctx.game = &s.game();
        ctx.ui_scale = ctx.text_scale = 1;
        // The functions build their strings in this allocator, so it must be set before a test
        // asks for a text.
        arena_allocator(&ctx.scratch, scratch_arena(nullptr));
        // The clock texts count down from here at 10 ticks a second: tick 600 leaves 3000 ticks,
        // read as 5:00, and tick 900 leaves 2700, read as 4:30.
        g().world.shift_ticks = 3600;
    }
    QvGame &g() { return s.game(); }
    // A measured receipt filed at 600 and measured 300 ticks later, nothing changed by it.
    QvOrderReceipt measured()
    {
        // The neutral starting point of the cases. Forecast without the order, forecast with it
        // and measurement all agree, and the peak of 80 is under the flood level of 100, so a
        // headline can come only from what a test changes afterwards.
        QvOrderReceipt r{};
        r.active = 1;
        r.order.kind = QV_ORDER_GUST;
        r.filed_tick = 600;
        r.apply_tick = 601;
        r.measure_tick = 900;
        r.measured = 1;
        r.measured_tick = 900;
        r.without_order = r.with_order = r.measured_readings = readings(50, 90, 90, 90, 0);
        r.peak_without = r.peak_with = r.measured_peak = 80;
        return r;
    }
    // Receipts oldest first into the ring.
    void ring(std::initializer_list<QvOrderReceipt> list)
    {
        // The count is both the number of receipts and the write position, so setting it to 0
        // starts a new list. Old slots are not cleared; the count decides which ones are current.
        g().receipt_count = 0;
        for (const QvOrderReceipt &r : list) g().receipts[g().receipt_count++ % QV_RECEIPT_RING] = r;
    }
    struct Measured {
        bool shown;
        std::string headline, sentence;
        i32 kind;
    };
    // Bundles the return value and the three outputs so that a case can check them together. The
    // kind starts at 6, which is also what the cases without a headline expect to find afterwards.
    Measured measure(const QvOrderReceipt &r)
    {
        String h{}, t{};
        i32 kind = 6;
        bool shown = qv_order_measured_text(&ctx, &r, &h, &t, &kind);
        return Measured{shown, str(h), str(t), kind};
    }
    HudSession s{1};
    QvHudBuildContext ctx{};
};

} // namespace

// Each row sits at the edge of a rule. A flood counts as avoided when 100 or more was forecast and
// less than 100 was seen; a gain needs at least 2 points; the larger gain wins, and the town comes
// before the bridge on a tie; a fire counts as out only when no tile still burns.
TEST_F(ResultText, MeasuredHeadlines)
{
    struct Case {
        const char *name;
        f32 peak_without, peak_seen;
        f32 town_gain, bridge_gain, forest_gain;
        u32 burning_without, burning_seen;
        const char *headline; // null: nothing notable
        i32 kind;
    } cases[] = {
        {"flood just avoided", 100.0f, 99.9f, 0, 0, 0, 0, 0, "FLOOD AVOIDED IN THIS WINDOW", 4},
        {"peak reached anyway", 100.0f, 100.0f, 0, 0, 0, 0, 0, nullptr, 6},
        {"town gain rounds down", 80, 80, 2.4f, 0, 0, 0, 0, "2 PTS OF TOWN DAMAGE PREVENTED", 1},
        {"town wins a tie", 80, 80, 3.0f, 3.0f, 0, 0, 0, "3 PTS OF TOWN DAMAGE PREVENTED", 1},
        {"bridge larger", 80, 80, 2.0f, 5.0f, 0, 0, 0, "5 PTS OF BRIDGE DAMAGE PREVENTED", 2},
        {"forest when the town is small", 80, 80, 1.9f, 1.9f, 4.0f, 0, 0, "4 PTS OF FOREST LOSS PREVENTED", 3},
        {"all under two", 80, 80, 1.9f, 1.9f, 1.9f, 0, 0, nullptr, 6},
        {"fire out", 80, 80, 0, 0, 0, 5, 0, "FIRE OUT IN THIS WINDOW", 3},
        {"fire still burning: gains count", 80, 80, 2.0f, 0, 0, 5, 2, "2 PTS OF TOWN DAMAGE PREVENTED", 1},
    };
    for (const Case &c : cases) {
        QvOrderReceipt r = measured();
        r.peak_without = c.peak_without;
        r.measured_peak = c.peak_seen;
        r.without_order.burning = c.burning_without;
        r.measured_readings.burning = c.burning_seen;
        // The gains go onto the measured side alone, so the difference from the forecast without
        // the order is the gain itself: 92.4 against 90 is 2.4, printed as 2 PTS.
        r.measured_readings.town_health += c.town_gain;
        r.measured_readings.bridge_health += c.bridge_gain;
        r.measured_readings.forest_preserved += c.forest_gain;
        Measured m = measure(r);
        // A row without a headline must return false, leave the headline empty and give kind 6,
        // all three.
        EXPECT_EQ(m.shown, c.headline != nullptr) << c.name;
        EXPECT_EQ(m.headline, c.headline ? c.headline : "") << c.name;
        EXPECT_EQ(m.kind, c.kind) << c.name;
    }
}

TEST_F(ResultText, MeasuredSentenceClockAndWho)
{
    QvOrderReceipt r = measured();
    // The measurement falls on tick 3600, so the clock reads 0:00. The 295 ticks since filing are
    // 29.5 s and still print as 30 s.
    r.filed_tick = 3305;
    r.measured_tick = 3600; // the very end of the shift, 295 ticks after filing
    r.measured_readings.town_health = 95;
    Measured m = measure(r);
    EXPECT_EQ(m.sentence, "Measured at 0:00 on the clock (30 s after the order): Town stood at 95%. Without this "
                          "order, 90%.");
    // With a later order in play the result can't be credited to one order, so the wording changes
    // from "this order" to "your orders".
    r.superseded = 1;
    r.measured_tick = 900;
    r.filed_tick = 600;
    // The town still reads 95 against 90 here, a gain of 5 that would make a headline by itself.
    // The sentence speaks of the river, so an avoided flood comes before a damage gain.
    r.peak_without = 104;
    r.measured_peak = 96;
    EXPECT_EQ(measure(r).sentence, "Measured at 4:30 on the clock (30 s after the order): the river peaked at 96. "
                                   "Without your orders, 104 (floods at 100).");
    // Takes the flood and the town's gain away again, so that the fire is the one thing left to
    // report.
    r.peak_without = 80;
    r.measured_readings = readings(50, 90, 90, 90, 0);
    r.without_order.burning = 7;
    EXPECT_EQ(measure(r).sentence, "Measured at 4:30 on the clock (30 s after the order): no tiles burning. Without "
                                   "your orders, 7 were forecast.");
    // One tile takes the singular, "1 was forecast", where 7 took "were".
    r.without_order.burning = 1;
    EXPECT_EQ(measure(r).sentence, "Measured at 4:30 on the clock (30 s after the order): no tiles burning. Without "
                                   "your orders, 1 was forecast.");
}

// The receipt asked for is the anchor: its measurement gives the figures and its measured tick
// closes the group. An order of the same group joins the list if it acts before that tick,
// measured or not: b acts at 701 and is in, c acts at 951 and is out.
TEST_F(ResultText, GroupSentenceListsOrdersActingBeforeTheAnchorIsMeasured)
{
    QvOrderReceipt a = measured(), b = measured(), c = measured();
    a.group = b.group = c.group = 4;
    a.order.kind = QV_ORDER_RAIN;
    a.order.cloud = 999;
    a.measured_readings.farm_moisture = 58;
    b.filed_tick = 700;
    b.apply_tick = 701;
    b.measured = 0;
    c.filed_tick = 950; // acts after the anchor was measured at 900
    c.apply_tick = 951;
    c.measured = 0;
    g().world.goal_count = 1;
    // The sentence quotes the farms, the one goal set: 58 measured against 50 forecast without the
    // orders gives the +8.
    g().world.goals[0] = QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60};
    ring({a, b, c});
    EXPECT_EQ(str(qv_orders_result_text(&g(), 0, &ctx.scratch)),
              "Rain Release + Gust together: farms 58% at 4:30 left, against farms 50% forecast with none of them "
              "(+8 farm points).");
    // An unmeasured anchor, a k past the ring and a lone qualifying order give nothing.
    QvOrderReceipt unmeasured = a;
    unmeasured.measured = 0;
    ring({unmeasured, b});
    EXPECT_EQ(qv_orders_result_text(&g(), 0, &ctx.scratch).len, 0u);
    // The list holds two receipts, so index 2 lies past its end and must give an empty text,
    // whatever an earlier list left in that slot.
    EXPECT_EQ(qv_orders_result_text(&g(), 2, &ctx.scratch).len, 0u);
    // c acts after the anchor's measurement, which leaves a alone, and a sentence about orders
    // "together" needs at least two.
    ring({a, c});
    EXPECT_EQ(qv_orders_result_text(&g(), 0, &ctx.scratch).len, 0u);
}

TEST_F(ResultText, SingleOrderSentence)
{
    g().world.goal_count = 1;
    g().world.goals[0] = QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60};
    QvOrderReceipt r = measured();
    r.order.kind = QV_ORDER_RAIN;
    r.order.cloud = 999; // left the map: no letter
    r.with_order.farm_moisture = 61;
    r.without_order.farm_moisture = 55;
    r.measured = 0;
    // An unmeasured order tells when its observation ends: 3600 - 1130 leaves 2470 ticks, 247 s,
    // read as 4:07.
    r.measure_tick = 1130;
    EXPECT_EQ(str(qv_order_result_text(&g(), &r, &ctx.scratch)),
              "Rain Release at 5:00 left: farms 61% forecast (farms 55% without it), +6 farm points. Observing until 4:07 left.");
    // Once measured, the observed 60% replaces the waiting note, but the +6 stays the difference
    // of the two forecasts, 61 and 55. The superseded flag adds the remark about later orders.
    r.measured = 1;
    r.superseded = 1;
    r.measured_readings.farm_moisture = 60;
    EXPECT_EQ(str(qv_order_result_text(&g(), &r, &ctx.scratch)),
              "Rain Release at 5:00 left: farms 61% forecast (farms 55% without it), +6 farm points. Observed: farms 60%, "
              "with later orders in play.");
    // The time is the clock's when the order was filed, as the top bar read it then and the
    // review reads it: 298.1 s left is 4:59, though the order acts a tick later, at 4:58.
    r.filed_tick = 619;
    r.apply_tick = 620;
    // The clock rounds a started second up, so 2981 ticks left, 298.1 s, read 4:59, while 2980
    // left read 4:58.
    EXPECT_EQ(str(qv_format_clock_left(&g().world, r.filed_tick, &ctx.scratch)), "4:59");
    EXPECT_EQ(str(qv_order_result_text(&g(), &r, &ctx.scratch)).rfind("Rain Release at 4:59 left:", 0), 0u);
    // An inactive record and a null pointer are both valid input and give an empty text.
    r.active = 0;
    EXPECT_EQ(qv_order_result_text(&g(), &r, &ctx.scratch).len, 0u);
    EXPECT_EQ(qv_order_result_text(&g(), nullptr, &ctx.scratch).len, 0u);
}

TEST_F(ResultText, GoalStatusFromTheFilingSnapshot)
{
    QvWorld &w = g().world;
    w.goal_count = 3;
    w.goals[0] = QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60};
    w.goals[1] = QvObjective{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100};
    w.goals[2] = QvObjective{QV_GOAL_TOWN, QV_AT_LEAST, 80};
    QvClosingSnapshot &snap = s.hud().orders.closing_snapshot;
    // The values and the miss bits are indexed like the goals above: farms, peak, town. The bits
    // 0x3 say that farms and peak miss without the order, and 0x0 that nothing misses with it,
    // hence "now passes".
    snap = QvClosingSnapshot{1, 600, {55, 104, 70, 0}, {61, 98, 70, 0}, 0x3, 0x0};
    QvOrderReceipt r = measured();
    // Farms +6 against peak −6: equal gains, the later goal (the peak) wins.
    EXPECT_EQ(str(qv_order_goal_status_text(&ctx, &r)), "Closing forecast when filed: River peak 104 \xE2\x86\x92 98 "
                                                          "(now passes).");
    // The peak now improves by 1 point only, 104 to 103, so the farms' 6 points win the line.
    snap.with_order[1] = 103;
    EXPECT_EQ(str(qv_order_goal_status_text(&ctx, &r)), "Closing forecast when filed: Farms 55% \xE2\x86\x92 61% (now "
                                                          "passes).");
    // Bit 0 is now set both with and without the order, so the farms "still miss"; with both sets
    // cleared below, the line says "passes".
    snap.missed_with = 0x1;
    EXPECT_EQ(str(qv_order_goal_status_text(&ctx, &r)), "Closing forecast when filed: Farms 55% \xE2\x86\x92 61% "
                                                          "(still misses).");
    snap.missed_with = snap.missed_without = 0;
    EXPECT_EQ(str(qv_order_goal_status_text(&ctx, &r)), "Closing forecast when filed: Farms 55% \xE2\x86\x92 61% "
                                                          "(passes).");
    // The snapshot belongs to a receipt only if its tick equals the filing tick, 600. Otherwise
    // the line would quote another order's forecast, so it stays empty.
    snap.tick = 601; // another order's snapshot
    EXPECT_EQ(qv_order_goal_status_text(&ctx, &r).len, 0u);
    snap.tick = 600;
    snap.with_order[0] = 55.4f; // no goal moved by half a point
    snap.with_order[1] = 104;
    EXPECT_EQ(qv_order_goal_status_text(&ctx, &r).len, 0u);
    // Nor one whose two readings read alike: 54.51 and 55.49 both read 55%.
    snap.without_order[0] = 54.51f;
    // The move of 0.98 clears the half point rule, so it is the equal printed figures that silence
    // the line.
    snap.with_order[0] = 55.49f;
    EXPECT_EQ(qv_order_goal_status_text(&ctx, &r).len, 0u) << str(qv_order_goal_status_text(&ctx, &r));
    // A reading short of its goal by under a point reads "<60%" beside "still misses".
    snap.without_order[0] = 55;
    snap.with_order[0] = 59.6f;
    snap.missed_with = 0x1;
    EXPECT_EQ(str(qv_order_goal_status_text(&ctx, &r)), "Closing forecast when filed: Farms 55% \xE2\x86\x92 <60% "
                                                          "(still misses).");
}

TEST_F(ResultText, MissionParagraph)
{
    QvWorld &w = g().world;
    w.goal_count = 1;
    w.goals[0] = QvObjective{QV_GOAL_TOWN, QV_AT_LEAST, 80};
    w.town_health = 90;
    w.gauge = 50;
    w.readings.burning = 0;
    g().closing.complete = 0;
    // Starts false, so the first check proves that the call set it.
    bool on_track = false;
    EXPECT_EQ(str(qv_order_goal_effect_text(&ctx, QV_GOAL_TOWN, &on_track)), "Goal (Town Keep 80%+): now 90%.");
    EXPECT_TRUE(on_track);

    // Once the closing forecast is complete, it decides: the town is at 90% now, over its 80%, yet
    // fail bit 0 puts the goal off track.
    g().closing.complete = 1;
    g().closing.goal_values[0] = 72;
    g().closing.fail_bits = 0x1;
    EXPECT_EQ(str(qv_order_goal_effect_text(&ctx, QV_GOAL_TOWN, &on_track)),
              "Goal (Town Keep 80%+): now 90%, closing forecast 72% \xC2\xB7 still MISSES.");
    EXPECT_FALSE(on_track);
    // Short by under a point, now and at closing: "<80%", never the goal it misses.
    w.town_health = 79.7f;
    g().closing.goal_values[0] = 79.6f;
    EXPECT_EQ(str(qv_order_goal_effect_text(&ctx, QV_GOAL_TOWN, &on_track)),
              "Goal (Town Keep 80%+): now <80%, closing forecast <80% \xC2\xB7 still MISSES.");
    w.town_health = 90;
    g().closing.fail_bits = 0;
    g().closing.goal_values[0] = 85;
    EXPECT_EQ(str(qv_order_goal_effect_text(&ctx, QV_GOAL_TOWN, &on_track)),
              "Goal (Town Keep 80%+): now 90%, closing forecast 85% \xC2\xB7 on track, not yet secured.");
    EXPECT_TRUE(on_track);

    w.readings.burning = 3;
    // Kind 6 ties the benefit to no goal. The flag then follows present dangers: burning tiles
    // clear it although no fail bit is set.
    EXPECT_EQ(str(qv_order_goal_effect_text(&ctx, 6, &on_track)),
              "A local benefit; it does not by itself secure a goal. 3 tiles burning now.");
    EXPECT_FALSE(on_track);
    w.readings.burning = 1;
    EXPECT_EQ(str(qv_order_goal_effect_text(&ctx, 6, &on_track)),
              "A local benefit; it does not by itself secure a goal. 1 tile burning now.");
    w.readings.burning = 0;
    // The flood level itself counts as flooding. The fire was put out first so that the river is
    // the one danger named.
    w.gauge = 100;
    EXPECT_EQ(str(qv_order_goal_effect_text(&ctx, 6, &on_track)),
              "A local benefit; it does not by itself secure a goal. The river is flooding now.");
    EXPECT_FALSE(on_track);
}
