// The forecast panel's sentences over hand-built records: the goal-change clause, the compare
// and effect sentences, the warning lines and the bits the panel lets through.
#include "weather/hud/qv_hud_forecast.h"

#include "support/arena_fixture.h"
#include "weather/hud/qv_hud_desk.h"
#include "support/string_text.h"
#include "support/objectives.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Checks the wording of the forecast panel by filling two records, one without the pending order
// and one with it, and comparing the sentences built from them with exact strings. Tests call
// goals() to set what is graded, near() for the 30-second readings and closing() for the closing
// pair, then read the result through delta(), compare() or effect(). All three readers use the
// same records and game state, so a value set early in a test stays in force until it is
// overwritten. The plain tests at the end need no game and pass values straight to the functions.
class ForecastText : public ArenaFixture {
  protected:
    void SetUp() override
    {
        ArenaFixture::SetUp();
        game = std::make_unique<QvGame>();
        // ctx holds a plain pointer into the game that the fixture owns, so replacing game in a
        // test would also mean setting this again.
        ctx.game = game.get();
        ctx.scratch = alloc;
        // Scenario 1 gives the river, bridge and Willow Town wording; tests that expect harbour
        // wording switch to 4 or 5.
        g().scenario = 1;
        g().world.gauge = 40;
        g().world.peak_gauge = 40;
        g().forecast_requested = 1;
        g().pending_order.kind = QV_ORDER_RAIN;
        g().pending_order.cloud = 3;
    }
    QvGame &g() { return *game; }
    void goals(std::initializer_list<QvObjective> list)
    {
        // A failed ASSERT returns only from this helper, so the test would carry on with its
        // earlier goals.
        ASSERT_LE(list.size(), (size_t)QV_MAX_GOALS);
        // Resetting the count makes each call replace the goals. A goal's place in the list is its
        // index for goal values, miss bits and ties.
        g().world.goal_count = 0;
        for (const QvObjective &o : list) g().world.goals[g().world.goal_count++] = o;
    }
    // The closing pair made for the pending order at the current tick.
    void closing(std::initializer_list<f32> none, std::initializer_list<f32> with, u32 miss_none = 0,
                 u32 miss_with = 0)
    {
        // Makes the pair current: both records complete and starting at the present tick, the
        // order copied and the stamps equal. Call it after the pending order is final, since a
        // later change to the order makes the pair stale.
        QvForecast &c = g().closing_free, &w = g().closing_order;
        c.complete = w.complete = 1;
        c.start_tick = w.start_tick = g().world.tick;
        w.has_order = 1;
        w.order = g().pending_order;
        g().pair_published_stamp = g().order_stamp;
        u32 i = 0;
        for (f32 v : none) c.goal_values[i++] = v;
        i = 0;
        for (f32 v : with) w.goal_values[i++] = v;
        c.fail_bits = miss_none;
        w.goal_fail_bits = miss_with;
    }
    void near(std::initializer_list<f32> none, std::initializer_list<f32> with)
    {
        u32 i = 0;
        for (f32 v : none) without.goal_values[i++] = v;
        i = 0;
        // The parameter hides the member of the same name, so this-> is needed to reach the
        // record.
        for (f32 v : with) this->with.goal_values[i++] = v;
    }
    std::string delta() { return str(qv_forecast_delta_text(&ctx, &without, &with)); }
    std::string compare() { return str(qv_forecast_compare_text(&ctx, &without, &with)); }
    std::string effect() { return str(qv_forecast_effect_text(&ctx, &without, &with)); }

    std::unique_ptr<QvGame> game;
    QvHudBuildContext ctx{};
    QvForecast without{}, with{};
};

// The ending expected whenever no current closing pair exists. The escapes are UTF-8 bytes, and
// the space after the last one keeps the letters that follow out of the escape.
static const std::string k_updating = " \xC2\xB7 at closing: updating";

// The headline is the goal with the largest change in either direction, and the worst worsening
// follows if it is a different goal. With Farms 50 to 53 and Town 90 to 87 both move by 3, so
// Farms leads by index and Town is added as worse.
TEST_F(ForecastText, HeadlineAndWorstWorseningIn30Seconds)
{
    // The lists stay valid through the loop because brace-initialising the array extends the life
    // of their backing storage to that of cases.
    struct Case {
        std::initializer_list<QvObjective> goals;
        std::initializer_list<f32> none, with;
        const char *want;
    } cases[] = {
        {{k_farms60}, {50}, {54}, "Farms +4 better in 30 s"},
        // Ties go to the lower index.
        {{k_farms60, k_town80}, {50, 90}, {53, 87}, "Farms +3 better in 30 s, Town -3 worse"},
        // The headline is also the worst worsening: no worse part.
        {{k_farms60, k_town80}, {50, 90}, {50, 86}, "Town -4 worse in 30 s"},
        // A lower peak is better for an at-most goal; a higher one is the worsening.
        {{k_peak125, k_farms60}, {110, 50}, {104, 48}, "River peak -6 better in 30 s, Farms -2 worse"},
        // 0.5 counts, 0.49 does not.
        {{k_farms60}, {50}, {50.5f}, "Farms +1 better in 30 s"},
        {{k_farms60}, {50}, {50.49f}, "No change in 30 s"},
        // The change between the numbers the columns show, 35% and 63%, not 28.8 rounded.
        {{k_farms60}, {34.6f}, {63.4f}, "Farms +28 better in 30 s"},
        {{}, {}, {}, "No change in 30 s"},
    };
    for (const Case &c : cases) {
        goals(c.goals);
        near(c.none, c.with);
        EXPECT_EQ(delta(), std::string(c.want) + k_updating);
    }
}

TEST_F(ForecastText, ClosingPartOnlyWhenThePairIsCurrent)
{
    goals({k_farms60, k_town80});
    // The near readings stay fixed, so the sentence always opens with Farms +4 and only the
    // closing part varies.
    near({50, 90}, {54, 90});
    // Bit i of a miss value marks goal i as missed, so 2 means Town. The verdict words follow
    // these bits and not the readings: 48 to 55 gives "still passes" with no bits set and "still
    // short of 60%" with bit 0 set in both.
    struct Case {
        std::initializer_list<f32> none, with;
        u32 miss_none, miss_with;
        const char *want;
    } cases[] = {
        // The headline goal again: no label and no space before the first reading.
        {{48, 90}, {55, 90}, 0, 0, " \xC2\xB7 48% \xE2\x86\x92 55% better at closing, still passes"},
        {{48, 90}, {55, 90}, 1, 1, " \xC2\xB7 48% \xE2\x86\x92 55% better at closing, still short of 60%"},
        // A verdict flip wins over a larger change elsewhere.
        {{58, 90}, {61, 80}, 1, 0, " \xC2\xB7 58% \xE2\x86\x92 61% better at closing, now PASSES"},
        {{58, 90}, {61, 79}, 0, 2, " \xC2\xB7 Town 90% \xE2\x86\x92 79% worse at closing, now MISSES"},
        {{58, 90}, {58, 90}, 0, 0, " \xC2\xB7 no change at closing"},
        // Judged between the numbers as they read: 62.6 and 63.4 both read 63%.
        {{62.6f, 90}, {63.4f, 90}, 0, 0, " \xC2\xB7 no change at closing"},
        // A reading short of the goal by under a unit reads "<60%", never as the goal; the two
        // print apart, so the change between them is one.
        {{59.6f, 90}, {60.2f, 90}, 1, 0, " \xC2\xB7 <60% \xE2\x86\x92 60% better at closing, now PASSES"},
    };
    for (const Case &c : cases) {
        closing(c.none, c.with, c.miss_none, c.miss_with);
        EXPECT_EQ(delta(), std::string("Farms +4 better in 30 s") + c.want);
    }
    // A pair made for another order is not current.
    g().pending_order.cloud = 4;
    // The stamps still match here, so this shows that the order's contents must match as well.
    EXPECT_EQ(delta(), "Farms +4 better in 30 s" + k_updating);

    goals({});
    g().pending_order.cloud = 3;
    // With no goals, a current pair still yields "no change" and not "updating".
    closing({}, {});
    EXPECT_EQ(delta(), "No change in 30 s \xC2\xB7 no change at closing");

    goals({k_peak125});
    near({100}, {100});
    // For an at-most goal the higher reading is the worse one, and the miss wording becomes "still
    // over". River peak needs its label because the near part named no goal.
    closing({126}, {127}, 1, 1);
    EXPECT_EQ(delta(), "No change in 30 s \xC2\xB7 River peak 126 \xE2\x86\x92 127 worse at closing, still over 125");
}

TEST_F(ForecastText, CompareSentenceListsAddedHazards)
{
    goals({k_farms60});
    near({50}, {50});
    std::string clause = "No change in 30 s" + k_updating + ".";
    // Only hazards that are new with the order are listed: 0x4 against 0x2 | 0x4 names the bridge
    // alone, as the town damage was already forecast.
    struct Case {
        u32 none, with;
        const char *tail;
    } cases[] = {
        {0, 0, ""},
        // An added flood and an added peak breach are one item.
        {0, 0x1 | 0x40, " Careful: causes flood."},
        {0, 0x1 | 0x4 | 0x8, " Careful: causes flood, town damage and fire."},
        {0, 0x40 | 0x8, " Careful: causes flood and fire."},
        {0x4, 0x2 | 0x4, " Careful: causes bridge damage."},
        {0x8, 0, " Clears a forecast hazard."},
        // A farm goal that misses is not a hazard cleared.
        {0x10, 0, ""},
    };
    for (const Case &c : cases) {
        without.hazards = c.none;
        with.hazards = c.with;
        EXPECT_EQ(compare(), clause + c.tail) << c.none << " " << c.with;
    }
    g().scenario = 4;
    without.hazards = 0;
    with.hazards = 0x2;
    EXPECT_EQ(compare(), clause + " Careful: causes quay bridge damage.");
}

TEST_F(ForecastText, EffectSentenceNamesClearedAndCausedInOrder)
{
    // Farms and peak are both graded, which keeps the side-effect sentences out of these results.
    goals({k_farms60, k_peak125});
    near({50, 100}, {50, 100});
    std::string clause = "No change in 30 s" + k_updating + ".";
    // Cleared and caused hazards come before the change clause, and a flood present in both
    // records comes after it. The sentences run flood, bridge, fire, town, which is not bit order.
    // Town damage is called flood damage only in the row where a flood is caused too, and 0x40
    // alone gets its own peak-limit sentence, whereas the compare text calls it a flood.
    struct Case {
        u32 scenario, none, with;
        std::string want;
    } cases[] = {
        {1, 0x1 | 0x2 | 0x8 | 0x4, 0,
         "Prevents the predicted river flood. Spares the bridge from flood damage. Stops the predicted fire. "
         "Spares Willow Town the predicted damage. " + clause},
        {1, 0x40, 0, "Keeps the river under its peak limit. " + clause},
        {1, 0, 0x1 | 0x2 | 0x8 | 0x4,
         "Careful: causes a river flood the current path avoids. Careful: the bridge takes flood damage with this "
         "order. Careful: a fire starts with this order. Careful: Willow Town takes flood damage with this order. " +
             clause},
        {1, 0, 0x4, "Careful: Willow Town takes damage with this order. " + clause},
        {4, 0, 0x40 | 0x4, "Careful: pushes the harbour past its peak limit. Careful: Gullhaven takes damage with this "
                           "order. " + clause},
        {1, 0x1, 0x1, clause + " The predicted flood remains."},
        {4, 0x1 | 0x2, 0x1, "Spares the quay bridge from flood damage. " + clause + " The predicted flood remains."},
    };
    for (const Case &c : cases) {
        g().scenario = c.scenario;
        without.hazards = c.none;
        with.hazards = c.with;
        EXPECT_EQ(effect(), c.want);
    }
}

TEST_F(ForecastText, SideEffectsOnlyForUngradedFarmsAndPeak)
{
    std::string clause = "No change in 30 s" + k_updating + ".";
    without.end_readings.farm_moisture = 40;
    with.end_readings.farm_moisture = 43.2f;
    without.end_peak_gauge = 90;
    with.end_peak_gauge = 84;
    // The floor turns 90 and 84 into 90 and 86, so the sentence says 4 lower and not 6.
    g().world.peak_gauge = 86; // the peak so far holds the floor of both readings
    goals({k_town80});
    EXPECT_EQ(effect(), clause + " Side effect: + 3 farm moisture (not graded here). Side effect: River peak 4 lower.");
    // Grading both goals removes both side effects, though the end readings are unchanged.
    goals({k_farms60, k_peak125});
    near({50, 100}, {50, 100});
    EXPECT_EQ(effect(), clause);
    // A flood in either record leaves the peak out.
    goals({k_town80});
    with.hazards = 0x1;
    g().scenario = 5;
    EXPECT_EQ(effect(), "Careful: causes a harbour flood the current path avoids. " + clause +
                            " Side effect: + 3 farm moisture (not graded here).");
    with.hazards = 0;
    // A rise of 0.9 is too small to report, even though 40.9 would round to 41.
    with.end_readings.farm_moisture = 40.9f;
    with.end_peak_gauge = 90;
    g().world.peak_gauge = 95; // both readings lift to the peak so far
    EXPECT_EQ(effect(), clause);
}

TEST_F(ForecastText, WarningSentencesInBothRegions)
{
    // bit picks the sentence, while bits holds the whole set and can change its cause: town damage
    // is put down to flood water if 0x1 is set, else to fire if 0x8 is set, else to nothing. A
    // value of bit that is zero, unknown or a mix of two gives an empty string.
    struct Case {
        u32 scenario, bit, bits;
        const char *want;
    } cases[] = {
        {1, 0x1, 0x1, "River will flood in 30 s"},
        {4, 0x1, 0x1, "Harbour will flood in 30 s"},
        {1, 0x2, 0x2, "Bridge will take flood damage in 30 s"},
        {4, 0x2, 0x2, "Quay bridge will take flood damage in 30 s"},
        {1, 0x4, 0x4 | 0x8, "Fire reaches the houses of Willow Town within 30 s."},
        {1, 0x4, 0x4 | 0x8 | 0x1, "Flood water reaches Willow Town within 30 s."},
        {4, 0x4, 0x4, "Gullhaven is damaged within 30 s."},
        {1, 0x8, 0x8, "Wildfire risk: fire will burn in 30 s"},
        {1, 0x10, 0x10, "Farms still under goal in 30 s (checked at closing)"},
        {1, 0x20, 0x20, "Forest will drop below its goal in 30 s"},
        {1, 0x40, 0x40, "River will pass its peak limit in 30 s"},
        {4, 0x40, 0x40, "Harbour will pass its peak limit in 30 s"},
        {1, 0x3, 0x3, ""},
        {1, 0x80, 0x80, ""},
        {1, 0, 0, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(str(qv_forecast_warning_text(c.scenario, c.bit, c.bits, &alloc)), c.want);
}

TEST_F(ForecastText, WarningBitsDropWhatAlreadyHappens)
{
    QvWorldReadings now{};
    now.farm_moisture = 40; // under a 60% farm goal
    now.town_health = 90;
    now.bridge_health = 100;
    now.forest = 100;
    now.gauge = 60;
    g().world.peak_gauge = 60;
    goals({k_farms60, k_town80, k_forest50, k_peak125});
    // Covers the seven hazard bits, 0x1 to 0x40, so each expectation below shows exactly which
    // ones are dropped.
    const u32 all = 0x7F;
    EXPECT_EQ(qv_forecast_warning_bits(&g(), &now, all, false), all); // a failing farm goal keeps its line
    // With the last argument true the farm, forest and peak-limit bits go, leaving flood, bridge,
    // town and fire.
    EXPECT_EQ(qv_forecast_warning_bits(&g(), &now, all, true), 0xFu);
    now.gauge = 100;
    // A high gauge drops the bridge line along with the flood line, although bridge_health is
    // still 100.
    EXPECT_EQ(qv_forecast_warning_bits(&g(), &now, all, false), all & ~0x3u);
    now.gauge = 60;
    // Burning is taken from the world's own readings and not from now, so it is set and cleared
    // there.
    g().world.readings.burning = 1;
    EXPECT_EQ(qv_forecast_warning_bits(&g(), &now, all, false), all & ~0x8u);
    g().world.readings.burning = 0;
    now.town_health = 79;
    now.forest = 49;
    // The peak limit is judged on the highest gauge so far: now.gauge is only 60, yet 126 against
    // 125 drops the line.
    g().world.peak_gauge = 126;
    EXPECT_EQ(qv_forecast_warning_bits(&g(), &now, all, false), all & ~(0x4u | 0x20u | 0x40u));
    // Equality passes: nothing is dropped for a reading on its threshold.
    now.town_health = 80;
    now.forest = 50;
    g().world.peak_gauge = 125;
    EXPECT_EQ(qv_forecast_warning_bits(&g(), &now, all, false), all);
}

TEST(ForecastTable, ChangeColourRule)
{
    // Alpha is left out of the comparison, so a wrong alpha would not fail this test.
    auto same = [](UIColor a, UIColor b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    const UIColor white{236, 238, 230, 255}, orange{236, 152, 92, 255}, green{128, 212, 156, 255},
        red{228, 92, 80, 255};
    // Direction and verdict together choose the colour. Better is green if the goal passes and
    // white if it misses; no shown change is white or orange; worse is orange or red. So 50 to
    // 50.4 counts as no change, while 50 to 50.5 reads 51 and counts as better.
    struct Case {
        f32 none, with;
        bool at_most, passes;
        UIColor want;
    } cases[] = {
        {50, 50.4f, false, true, white}, {50, 50.4f, false, false, orange}, {50, 50.5f, false, true, green},
        {50, 51, false, false, white},   {50, 49.4f, false, true, orange},  {50, 49, false, false, red},
        {50, 49.5f, false, true, white}, // both print 50%: no change to colour
        {110, 104, true, true, green},   {110, 112, true, false, red},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(same(qv_forecast_change_color(qv_shown_change(0, nullptr, c.none, c.with), c.at_most, c.passes), c.want))
            << c.none << " -> " << c.with;
}

// The gust must save more than one second: 20 to 18.9 helps and 20 to 19 does not. A time of -1
// acts as no arrival, so any arrival beats it, while 0 is a real time. Nothing helps when ready is
// false.
TEST(ForecastRoute, GustHelpsOnlyWhenItBringsCloudASooner)
{
    struct Case {
        bool ready;
        f32 without, with;
        bool helps;
    } cases[] = {
        {true, -1, 10, true}, {true, 20, 18.9f, true}, {true, 20, 19, false}, // exactly one second sooner
        {true, 20, -1, false}, {false, -1, 10, false}, {true, -1, 0, true},
    };
    for (const Case &c : cases) EXPECT_EQ(qv_route_gust_helps(c.ready, c.without, c.with), c.helps);
}
