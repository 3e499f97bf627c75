// One reading, one printing: SHIFT 001's farms (goal 60 %, medal marks 65 % and 70 %) read alike
// on every surface that prints them beside a goal, a mark or a change (the goals panel, the
// forecast table and rows, the guide's card, FIRST RAIN DELIVERED, the result card, the review),
// and every change printed is the difference of the readings it stands beside. Drawn through the
// game's frame wherever the surface is on screen.
#include "lib/thread_context.h"
#include "support/desk_session.h"
#include "support/objectives.h"
#include "support/string_text.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/hud/qv_hud_coach_steps.h"
#include "weather/hud/qv_hud_forecast.h"
#include "weather/hud/qv_hud_order.h"
#include "weather/hud/qv_hud_overlay.h"
#include "weather/hud/qv_hud_result.h"
#include "weather/hud/qv_hud_results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char k_up[] = "\xE2\x86\x91", k_to[] = " \xE2\x86\x92 ";

// Readings around SHIFT 001's marks, and how each prints beside its goal; `whole` is what a
// printing that skips the rule would show instead.
struct Reading {
    f32 value;
    const char *shown, *whole;
};
const Reading k_readings[] = {
    {69.8f, "69.8%", "70%"}, // under DISTINGUISHED's 70 %
    {64.9f, "64.9%", "65%"}, // under COMMENDED's 65 %
    {59.6f, "<60%", "60%"},  // under the goal itself
    {62.4f, "62%", "62%"},
    {62.6f, "63%", "63%"},
    {31.4f, "31%", "31%"},
};

// Two readings, the change between them as printed, and the verdict word.
struct Step {
    f32 from, to;
    const char *from_shown, *to_shown, *change, *arrow, *word;
};
const Step k_steps[] = {
    {62.4f, 62.6f, "62%", "63%", "+1 pt", k_up, "better"},      // 0.2 apart, printed 1 apart
    {67.6f, 68.4f, "68%", "68%", "no change", "", "no change"}, // 0.8 apart, printed alike
    {29.4f, 59.6f, "29%", "<60%", "+30.5 pts", k_up, "better"}, // not +31: that reads 60 %
    {59.3f, 59.8f, "<60%", "<60%", "no change", "", "no change"}, // two near misses of the goal
    {64.6f, 64.9f, "64.6%", "64.9%", "+0.3 pts", k_up, "better"}, // under a mark, to a decimal
    {67.0f, 69.8f, "67%", "69.8%", "+2.8 pts", k_up, "better"}, // not +3: that reads 70 %
    {29.4f, 31.4f, "29%", "31%", "+2 pts", k_up, "better"},
    {64.9f, 62.4f, "64.9%", "62%", "-2.9 pts", "\xE2\x86\x93", "worse"},
};

bool has_run(const std::vector<std::string> &runs, const std::string &t)
{
    for (const std::string &r : runs)
        if (r == t) return true;
    return false;
}

class Readings : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        qv_hud_overlay_panels(&qv_hud_panels);
        qv_hud_panels.inspect = nullptr;
        qv_hud_panels.forecast = qv_hud_forecast;
        g().world.gauge = g().world.peak_gauge = 50;
        h().desk.more_view = 1;
        desk_goals(g(), {k_farms60});
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    QvHudBuildContext ctx()
    {
        QvHudBuildContext c{};
        c.state = &h();
        c.game = &g();
        arena_allocator(&c.scratch, scratch_arena(nullptr));
        return c;
    }
    // A rain on the first cloud previewed, its 30-second pair and closing pair current with the
    // farms at the given readings.
    void preview(f32 near_none, f32 near_with, f32 closing_none, f32 closing_with)
    {
        i32 id = -1;
        for (const QvCloud &c : g().world.clouds)
            if (c.active && id < 0) id = c.id;
        ASSERT_GE(id, 0);
        QvOrder o{QV_ORDER_RAIN, id, 0, 0, 0, 0};
        g().preview_active = QV_TOOL_RAIN;
        qv_hud_pin_order(&h(), &g(), &o);
        desk_pair_current(g(), g().pending_order);
        g().near.end_readings.farm_moisture = near_none;
        g().near_order.end_readings.farm_moisture = near_with;
        g().near.goal_values[0] = near_none;
        g().near_order.goal_values[0] = near_with;
        desk_closing_pair_current(g());
        g().closing_free.goal_values[0] = g().closing.goal_values[0] = closing_none;
        g().closing_order.goal_values[0] = closing_with;
    }
    HudSession s{0};
};

} // namespace

// The goals panel, the forecast table (now, in 30 s, at closing) and the guide's card print one
// reading one way: never the whole number the reading misses a mark by.
TEST_F(Readings, EverySurfacePrintsAReadingAsTheGoalsPanelDoes)
{
    for (const Reading &r : k_readings) {
        desk_set_farms(g(), r.value);
        preview(r.value, r.value, r.value, r.value);
        s.frame(2);
        std::vector<std::string> runs = s.texts();
        // NOW in the goals panel and the table, both 30-second cells, both closing cells.
        u32 count = 0;
        for (const std::string &t : runs) count += t == r.shown;
        EXPECT_GE(count, 5u) << r.value << ": " << desk_joined(s);
        if (std::string(r.whole) != r.shown) {
            EXPECT_FALSE(has_run(runs, r.whole)) << r.value << ": " << desk_joined(s);
            EXPECT_FALSE(has_run(runs, std::string("!") + r.whole)) << r.value;
        }

        // The top bar's advice on a closing forecast that misses the farms.
        QvHudBuildContext c = ctx();
        g().closing.fail_bits = 1;
        std::string advice = str(qv_top_bar_advice(&g(), &c.scratch));
        EXPECT_NE(advice.find(std::string("Farms are forecast at ") + r.shown + " at closing"), std::string::npos) << advice;
        g().closing.fail_bits = 0;

        // The card's numbers for a rain that makes no change to them, and the result card's.
        QvCoachCard card{};
        g().near_order.end_readings.farm_moisture = r.value + 20;
        qv_coach_words_check_rain(&card, &c, r.value);
        std::string body(card.body.value, card.body.len);
        EXPECT_NE(body.find(std::string("In 30 s: ") + r.shown + " with no order"), std::string::npos) << body;
        QvOrderReceipt rc{};
        rc.active = 1;
        rc.order = g().pending_order;
        rc.with_order.farm_moisture = rc.without_order.farm_moisture = r.value;
        std::string result = str(qv_order_result_text(&g(), &rc, &c.scratch));
        EXPECT_NE(result.find(std::string("farms ") + r.shown + " forecast (farms " + r.shown + " without it)"),
                  std::string::npos)
            << result;
    }
}

// A change between two readings is the difference of the two as they print, wherever it stands
// beside them: the table's arrows, the card's verdict, the result card's points, the rain
// receipt, FIRST RAIN DELIVERED.
TEST_F(Readings, AChangeIsTheDifferenceOfTheReadingsBesideIt)
{
    for (const Step &k : k_steps) {
        SCOPED_TRACE(std::string(k.from_shown) + " to " + k.to_shown);
        desk_set_farms(g(), k.from);
        preview(k.from, k.to, k.from, k.to);
        s.frame(2);
        std::vector<std::string> runs = s.texts();
        EXPECT_TRUE(has_run(runs, std::string(k.to_shown) + k.arrow)) << desk_joined(s);

        // The card reads the closing pair where the 30-second one makes no change.
        QvHudBuildContext c = ctx();
        g().near_order.goal_values[0] = k.from;
        std::string card = str(qv_aim_preview_text(&c, ""));
        std::string line = std::string("Farms at closing ") + k.from_shown + k_to + k.to_shown + " (" + k.word + ")";
        if (std::string(k.word) == "no change")
            EXPECT_EQ(card.find("Farms at closing"), std::string::npos) << card;
        else
            EXPECT_NE(card.find(line), std::string::npos) << card;

        QvOrderReceipt rc{};
        rc.active = 1;
        rc.order = g().pending_order;
        rc.without_order.farm_moisture = k.from;
        rc.with_order.farm_moisture = k.to;
        std::string result = str(qv_order_result_text(&g(), &rc, &c.scratch));
        std::string effect = std::string(k.change) == "no change" ? "no change to the farms"
                                                                  : std::string(k.change).replace(
                                                                        std::string(k.change).find(" pt"), 3, " farm point");
        EXPECT_NE(result.find(effect), std::string::npos) << result;

        // The rain receipt and FIRST RAIN DELIVERED, from a rain filed at `from`.
        if (k.to - k.from < 1) continue;
        qv_hud_put_down(&h(), &g());
        g().forecast_requested = 0;
        h().desk.last_order_kind = QV_ORDER_RAIN;
        h().desk.moisture_at_order = k.from;
        h().desk.since_last_order = 1;
        g().world.stats.rain_releases = 1;
        h().result.first_rain = QvFirstRainCard{};
        h().result.first_rain.shown = 1;
        h().result.first_rain.time = 1.7f; // counted up to now
        h().result.first_rain.moisture = k.from;
        desk_set_farms(g(), k.to);
        g().paused = 0;
        g().phase = QV_PHASE_RUNNING;
        s.frame();
        g().paused = 1;
        s.frame(20);
        h().result.first_rain.time = 1.7f;
        s.frame();
        runs = s.texts();
        EXPECT_TRUE(desk_has(s, std::string(k.change) + " since your rain")) << desk_joined(s);
        // The forecast's row for the farms back at `from` in 30 s, from NOW at `to`.
        std::string back = std::string("-") + (k.change + 1);
        EXPECT_TRUE(desk_has(s, std::string("Farms goal min 60% ") + k.from_shown + " " + back)) << desk_joined(s);
        EXPECT_TRUE(desk_has(s, std::string("FARM MOISTURE ") + k.to_shown + " " + k.change)) << desk_joined(s);
    }
}

// The review prints the forecast's two readings and their verdict, and the next medal's line, as
// the goals panel prints the farms.
TEST(ReadingsReview, TheReviewReadsAsTheDesk)
{
    HudSession s{0};
    qv_hud_panels.results = qv_hud_results;
    QvGame &g = s.game();
    g.world.goal_count = 0;
    g.world.goals[g.world.goal_count++] = k_farms60;
    g.world.outcome = QV_OUTCOME_APPROVED;
    g.world.tick = 3000;
    g.phase = QV_PHASE_CLOSED;
    g.results.filed = 1;
    g.world.readings.bridge_health = 100;
    for (const Step &k : k_steps) {
        SCOPED_TRACE(std::string(k.from_shown) + " to " + k.to_shown);
        QvOrderReceipt &r = g.receipts[0];
        r = QvOrderReceipt{};
        r.active = 1;
        r.order.kind = QV_ORDER_RAIN;
        r.filed_tick = 1000;
        r.without_order.farm_moisture = k.from;
        r.with_order.farm_moisture = k.to;
        g.receipt_count = 1;
        g.world.readings.farm_moisture = k.to;
        s.frame(2);
        std::string all;
        for (const std::string &t : s.texts()) all += t + " ";
        EXPECT_NE(all.find(std::string(k.from_shown) + k_to + k.to_shown + "  (" + k.word + ")"), std::string::npos) << all;
        // The next medal asks for 65 % (COMMENDED) or, with that met, 70 %.
        if (k.to >= 60 && k.to < 70) {
            std::string need = k.to < 65 ? " (needs 65%)" : " (needs 70%)";
            EXPECT_NE(all.find(std::string("This run: farms ") + k.to_shown + need), std::string::npos) << all;
        }
    }
}
