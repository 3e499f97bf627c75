// What the guide's card says per step, with the forecasts it quotes set by hand.
#include "support/desk_session.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/rules/qv_query.h"
#include "support/string_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Google Test builds a new fixture for each test, so no state leaks from one test to the next.
// Within a test it does stay: tests write the session's world, forecasts and guide state directly,
// build a card, change a field or two and build again. A new case must therefore reset whatever an
// earlier one left behind.
class CoachText : public testing::Test {
  protected:
    // A failed desk_start is fatal here, and Google Test then skips the test body, so no test
    // reads a session that did not start. The context only points at the session and the frame;
    // both are members and live as long as it does.
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        ctx.state = &h();
        ctx.game = &g();
        ctx.frame = &frame;
        ctx.ui_scale = ctx.text_scale = 1;
        arena_allocator(&ctx.scratch, scratch_arena(nullptr));
        g().world.goal_count = 0; // the farm target falls back to 60
        g().forecast_requested = 0;
        // With neither half of the 30-second pair complete, cards start out with no forecast to
        // quote. A test that wants one calls pair().
        g().near.complete = g().near_order.complete = 0;
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    // Builds the card from the state as it stands, changing only the step. The default of 23 is
    // the farm reading passed in, which the welcome text quotes as "parched at 23%".
    QvCoachCard card(QvCoachStep step, f32 farms = 23)
    {
        h().coach.step = step;
        QvCoachCard c;
        qv_coach_card_text(&c, &ctx, farms);
        return c;
    }
    // The 30-second pair current for order (and, with closing, the closing pair too).
    void pair(const QvOrder &o, bool closing)
    {
        QvGame &game = g();
        game.forecast_requested = 1;
        game.pending_order = o;
        // All four forecasts are marked complete and begun at the present tick, whatever closing
        // says. Only the published stamp below tells the two cases apart.
        for (QvForecast *f : {&game.near, &game.near_order, &game.closing_free, &game.closing_order}) {
            f->complete = 1;
            f->start_tick = game.world.tick;
        }
        // The order in both with-order forecasts has to be the pending one, so that they answer
        // the aim now on the desk and not an earlier one.
        game.near_order.has_order = game.closing_order.has_order = 1;
        game.near_order.order = game.closing_order.order = o;
        game.near_order_stamp = game.order_stamp;
        // The closing pair counts as current when its stamp equals the order stamp. With an order
        // stamp of 5, closing publishes 5; otherwise 6 is written, which cannot match, and only
        // the 30-second pair is usable.
        game.pair_published_stamp = closing ? game.order_stamp : game.order_stamp + 1;
    }
    // The farms (60 %+), the river peak (100 at most) and the town (80 %+), goals 0, 1 and 2.
    QvWorld &farms_peak_town()
    {
        QvWorld &w = g().world;
        w.goal_count = 3;
        // The position in this array is also the index into every forecast's goal_values, so
        // reordering the goals would shift the numbers the aim tests set.
        w.goals[0] = QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60};
        w.goals[1] = QvObjective{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100};
        w.goals[2] = QvObjective{QV_GOAL_TOWN, QV_AT_LEAST, 80};
        return w;
    }
    HudSession s{0};
    QvHudFrame frame{};
    QvHudBuildContext ctx{};
};

} // namespace

TEST_F(CoachText, EveryStepWithoutAFarmGoal)
{
    for (QvCloud &c : g().world.clouds) c.active = 0; // Cloud A gone: "the farms"
    // Cloud ids count from 0 for Cloud A, so 2 makes the chance card say "Cloud C".
    h().coach.gap_cloud = 2;
    g().world.timeline_next = g().world.timeline_count; // no cloud event left
    // A null title or action means the card has none; EXPECT_STREQ accepts null and matches it
    // only with null, not with an empty string. In the texts a hex escape swallows every hex digit
    // after it, so a digit or a letter from a to f must not follow one directly within the same
    // literal.
    struct Case {
        QvCoachStep step;
        const char *title, *headline, *body, *action;
    } cases[] = {
        {QV_COACH_STEP_WELCOME, "FIRST SHIFT \xC2\xB7 CLOCK PAUSED", "Get Cloud A over the farms.",
         "The farms are parched at 23% and need 60%. Cloud A is drifting too slowly to reach them. Press 2 to grab the "
         "wind.",
         "Press 2"},
        {QV_COACH_STEP_GRAB_WIND, "STEP 1 OF 3 \xC2\xB7 NUDGE", "Grab the wind.", "Press 2, or click WIND. A gust pushes clouds.", "Press 2"},
        {QV_COACH_STEP_AIM_GUST, "STEP 1 OF 3 \xC2\xB7 NUDGE", "Click Cloud A, then click the farms.",
         "That aims a gust. You see Cloud A's new course before anything is spent.", "Click Cloud A"},
        {QV_COACH_STEP_WATCH_CLOUD_A, "STEP 2 OF 3 \xC2\xB7 WATCH", "Your gust is bending Cloud A toward the farms.",
         "Fast-forwarding 4x until it arrives; Space pauses.", "Waiting for Cloud A"},
        {QV_COACH_STEP_TAKE_RAIN, "STEP 3 OF 3 \xC2\xB7 RAIN", "Your gust worked: Cloud A is over the farms.",
         "Press 1, or click RAIN (2 IP). It pours the cloud's stored water for 30 s.", "Press 1"},
        {QV_COACH_STEP_CLICK_CLOUD_A, "STEP 3 OF 3 \xC2\xB7 RAIN", "Click Cloud A to preview.",
         "Nothing is spent yet. The WITH RAIN column shows what it would do.", "Click Cloud A"},
        {QV_COACH_STEP_CHECK_RAIN, "STEP 3 OF 3 \xC2\xB7 RAIN", "Reading the forecast...", "", "Updating"},
        {QV_COACH_STEP_RAIN_FALLS, nullptr, "", "", nullptr},
        {QV_COACH_STEP_STORM_DUE, "YOUR DESK \xC2\xB7 STORM B INBOUND", "Storm B is forming.",
         "Next: your experiment. Watch where Storm B enters, then bend it away from the river and see what the forecast "
         "says.",
         "Storm due"},
        {QV_COACH_STEP_EXPERIMENT, "YOUR EXPERIMENT \xC2\xB7 STORM B", "Try bending Storm B away from the river.",
         "Press 2, click Storm B, then move the mouse: the forecast changes live as you aim. Try a few directions; "
         "nothing is spent until you confirm.",
         "File an order, or NEXT"},
        {QV_COACH_STEP_WATCHING, nullptr, "", "", nullptr},
        {QV_COACH_STEP_CHANCE, "A CHANCE TO CLOSE THE GAP", "Cloud C is over the fields and still carries water.",
         "Press 1, click the cloud, compare the forecast columns, confirm.", nullptr},
        {QV_COACH_STEP_ENDED, nullptr, "", "", nullptr},
    };
    for (const Case &c : cases) {
        QvCoachCard k = card(c.step);
        EXPECT_STREQ(k.title, c.title) << c.step;
        EXPECT_EQ(str(k.headline), c.headline) << c.step;
        EXPECT_EQ(str(k.body), c.body) << c.step;
        EXPECT_STREQ(k.action, c.action) << c.step;
    }
}

// The chance card quotes the verdict that opened it: the farms at closing without and with the
// rain, and each other goal the rain lowers by half a point or more.
TEST_F(CoachText, TheChanceCardNamesWhatTheRainLowers)
{
    g().world.goal_count = 3;
    // The farm goal sits second here, so the card has to find it by its kind and not by taking
    // goal 0.
    g().world.goals[0] = QvObjective{QV_GOAL_BRIDGE, QV_AT_LEAST, 60};
    g().world.goals[1] = QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60};
    g().world.goals[2] = QvObjective{QV_GOAL_TOWN, QV_AT_LEAST, 80};
    h().coach.gap_cloud = 0;
    // These are references into the guide's state, so the assignments below change what the card
    // reads.
    QvForecast &none = h().coach.forecast_without, &with = h().coach.forecast_with;
    none = QvForecast{};
    with = QvForecast{};
    none.complete = with.complete = 1;
    // Bit 1 stands for goal 1, the farms, which miss their 60% without rain at 52%. The forecast
    // with rain keeps no fail bits, so the rain wins that goal and loses none.
    none.fail_bits = 0x2;
    // A drop of 3.4 points is enough to be named. 96.6 prints as 97% and is still above the
    // bridge's 60, hence "still passes".
    none.goal_values[0] = 100, with.goal_values[0] = 96.6f;
    none.goal_values[1] = 52, with.goal_values[1] = 63;
    none.goal_values[2] = 90, with.goal_values[2] = 89.6f; // under half a point: not named
    QvCoachCard k = card(QV_COACH_STEP_CHANCE);
    EXPECT_EQ(str(k.headline), "Cloud A is over the fields and still carries water.");
    EXPECT_EQ(str(k.body), "At closing the farms reach 52% without rain, 63% with it (goal 60%). Bridge 100% \xE2\x86\x92 "
                           "97%, still passes. Press 1, click the cloud, compare the forecast columns, confirm.");
}

TEST_F(CoachText, StepElevenFollowsTheStageThenTheExperiment)
{
    struct Case {
        f32 t;
        u32 stage;
        const char *body;
    } cases[] = {
        {0.5f, 1, "The farms keep drinking while the desk fills in."},
        {1.0f, 2, "Every goal of this shift is on the left. All of them count at closing."},
        {2.5f, 3, "The forecast now compares every goal, no order vs with order."},
        {4.0f, 4, "Notices and all three tools are in. Next: your first call."},
    };
    // Each row sets both the time in the step and the desk's stage, since the two move on together
    // while the desk fills in.
    for (const Case &c : cases) {
        h().coach.step_time = c.t;
        h().coach.stage = c.stage;
        QvCoachCard k = card(QV_COACH_STEP_FULL_DESK);
        EXPECT_STREQ(k.title, "THE FULL DESK \xC2\xB7 1x");
        EXPECT_EQ(str(k.body), c.body);
        EXPECT_EQ(k.action, nullptr);
    }
    // The stage is still 4 from the last row, so time alone turns the card from the desk tour to
    // the experiment, somewhere after 4.0 s and by 4.6 s.
    h().coach.step_time = 4.6f;
    f32 e = qv_seconds_to_cloud_event(&g(), nullptr);
    // Checked before the cast to unsigned below, which has no defined result for a float of -1 or
    // less.
    ASSERT_GE(e, 0.0f);
    QvCoachCard k = card(QV_COACH_STEP_FULL_DESK);
    EXPECT_STREQ(k.title, "YOUR TURN \xC2\xB7 AN EXPERIMENT");
    // The countdown is rounded to the nearest second: 49.6 would read 50.
    std::string body = "Storm B forms in about " + std::to_string((u32)(e + 0.5f)) +
                       " s. Press 2 when it does and aim a gust: the forecast updates live as you aim, so watch the "
                       "river and the farms move before anything is spent.";
    EXPECT_EQ(str(k.body), body);

    // The second-rain sentence only with a ready pair that closes the farms 2 points higher and
    // loses nothing more.
    g().world.goal_count = 1;
    g().world.goals[0] = QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60};
    h().coach.preview_cloud = 0;
    // The gain is judged on the raw numbers. 62 against 60 is just enough, while 61.9 would also
    // print as 62% but gains only 1.9 and is left out. The third row gains 4 points but loses a
    // goal, and the last two have a preview state other than 2, the only one here that counts as
    // ready.
    struct Rain {
        u32 state;
        f32 with;
        u32 lost_with;
        bool shown;
    } rains[] = {{2, 62, 0, true}, {2, 61.9f, 0, false}, {2, 64, 0x4, false}, {1, 64, 0, false}, {3, 64, 0, false}};
    for (const Rain &r : rains) {
        h().coach.preview_state = r.state;
        h().coach.forecast_without = QvForecast{};
        h().coach.forecast_with = QvForecast{};
        h().coach.forecast_without.complete = h().coach.forecast_with.complete = 1;
        h().coach.forecast_without.goal_values[0] = 60;
        h().coach.forecast_without.fail_bits = 0x1;
        h().coach.forecast_with.goal_values[0] = r.with;
        h().coach.forecast_with.goal_fail_bits = r.lost_with;
        std::string b = str(card(QV_COACH_STEP_FULL_DESK).body);
        EXPECT_EQ(b == body + " A second rain on Cloud A now would close the farms at " +
                           std::to_string((int)(r.with + 0.5f)) + "% (vs 60%).",
                  r.shown)
            << r.state << " " << r.with << " " << b;
        // The comparison above only proves that this exact sentence is absent. Rows without it
        // must also match the plain body, or a sentence worded differently would slip through.
        if (!r.shown) {
            EXPECT_EQ(b, body);
        }
    }
}

TEST_F(CoachText, GustAimCases)
{
    QvOrder gust{QV_ORDER_GUST, 0, 5, 5, 1, 0};
    g().preview_active = QV_TOOL_WIND;
    // The aim is pinned but no forecast is complete yet, so the card can only say that the course
    // is being plotted.
    h().orders.pinned = 1;
    EXPECT_EQ(str(card(QV_COACH_STEP_AIM_GUST).headline), "Plotting Cloud A's new course...");
    pair(gust, false);
    // An arrival time of -1 means the cloud does not reach the farms. Coming just 1 s sooner, 13
    // against 14, is still called a miss, since the gust hardly caused it; 5 s sooner, 9 against
    // 14, counts as a hit.
    struct Case {
        f32 with, without;
        const char *headline, *body;
    } cases[] = {
        {-1, -1, "This gust misses the farms.",
         "Click Cloud A again, then click right on the fields. Esc cancels; nothing is spent."},
        {13, 14, "This gust misses the farms.",
         "Click Cloud A again, then click right on the fields. Esc cancels; nothing is spent."},
        {9, 14, "Cloud A now reaches the farms in 9\xC2\xA0s.",
         "Without it: 14 s. Send it: Enter, the button below, or click the farms again."},
        {9, -1, "Cloud A now reaches the farms in 9\xC2\xA0s.",
         "Without the gust it misses them. Send it: Enter, the button below, or click the farms again."},
    };
    for (const Case &c : cases) {
        h().coach.eta_with = c.with;
        h().coach.eta_without = c.without;
        QvCoachCard k = card(QV_COACH_STEP_AIM_GUST);
        EXPECT_EQ(str(k.headline), c.headline) << c.with << " " << c.without;
        EXPECT_EQ(str(k.body), c.body);
    }
    // The aim stays pinned with its arrival times set, so this shows that an order being filed
    // takes precedence over the aim's result.
    h().orders.confirming.pending = 1;
    EXPECT_EQ(str(card(QV_COACH_STEP_AIM_GUST).headline), "Sending the gust...");
    EXPECT_STREQ(card(QV_COACH_STEP_AIM_GUST).action, "Filing");
    h().orders.confirming.pending = 0;
    // Without a pinned aim the ready pair no longer matters, and the card goes back to asking for
    // the second click.
    h().orders.pinned = 0;
    h().orders.wind_await_direction = 1;
    EXPECT_EQ(str(card(QV_COACH_STEP_AIM_GUST).headline), "Now click the farms.");
}

TEST_F(CoachText, RainCheckAndStormCountdown)
{
    QvOrder rain{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
    pair(rain, false);
    g().near.end_readings.farm_moisture = 30;
    g().near_order.end_readings.farm_moisture = 34.4f;
    QvCoachCard k = card(QV_COACH_STEP_CHECK_RAIN);
    EXPECT_EQ(str(k.headline), "Rain adds 4 farm points.");
    EXPECT_EQ(str(k.body), "In 30 s: 30% with no order, 34% with rain. Release it: Enter or the button below.");
    // The gain is the difference of the two numbers shown: 36.4 and 63.6 read 36% and 64%.
    g().near.end_readings.farm_moisture = 36.4f;
    // The raw gain is 27.2 and would read 27, which would not agree with the 36% and 64% printed
    // beside it.
    g().near_order.end_readings.farm_moisture = 63.6f;
    k = card(QV_COACH_STEP_CHECK_RAIN);
    EXPECT_EQ(str(k.headline), "Rain adds 28 farm points.");
    EXPECT_EQ(str(k.body), "In 30 s: 36% with no order, 64% with rain. Release it: Enter or the button below.");
    g().near.end_readings.farm_moisture = 30;
    // 30.9 prints as 31%, yet a gain this small gets the warning in place of a number.
    g().near_order.end_readings.farm_moisture = 30.9f;
    EXPECT_EQ(str(card(QV_COACH_STEP_CHECK_RAIN).headline), "This rain would barely reach the farms.");
    g().forecast_requested = 0;

    f32 e = qv_seconds_to_cloud_event(&g(), nullptr);
    ASSERT_GE(e, 40.0f);
    // The world runs 10 ticks a second, so this jumps to 40 s before the storm: with 52 s left it
    // adds 120 ticks. The check above keeps the difference from going negative before the unsigned
    // cast.
    g().world.tick += (u32)((e - 40) * 10 + 0.5f);
    // While skipping, the countdown is in the player's seconds: 40 s of world time at 4x read as
    // 10.
    g().speed = 4;
    h().coach.saved_speed = 1;
    EXPECT_EQ(str(card(QV_COACH_STEP_STORM_DUE).headline), "Storm B forms in 10\xC2\xA0s (skipping at 4x).");
    h().coach.saved_speed = 0;
    // At speed 0 there is nothing to divide by, so the card gives the plain 40 s of world time.
    g().speed = 0;
    EXPECT_EQ(str(card(QV_COACH_STEP_STORM_DUE).headline), "Storm B forms in 40\xC2\xA0s.");
    g().preview_active = QV_TOOL_WIND;
    EXPECT_EQ(str(card(QV_COACH_STEP_STORM_DUE).headline), "Clock held. Aim it: the forecast follows the mouse.");
    EXPECT_EQ(card(QV_COACH_STEP_STORM_DUE).body.len, 0u);
}

TEST_F(CoachText, AimSentenceLeavesOutSmallChanges)
{
    QvWorld &w = farms_peak_town();
    // Both gauges start below every forecast peak in this test, the lowest being 89.6, so the peak
    // is still to come.
    w.peak_gauge = 60;
    w.gauge = 50;
    QvOrder gust{QV_ORDER_GUST, 0, 5, 5, 1, 0};
    pair(gust, true);
    g().near.end_peak_gauge = 90;
    g().near_order.end_peak_gauge = 95;
    f32 none[3] = {40, 90, 80}, with[3] = {41, 95, 80.2f};
    for (u32 i = 0; i < 3; i++) {
        g().near.goal_values[i] = none[i];
        g().near_order.goal_values[i] = with[i];
    }
    // The town is read at closing, and 80 against 80.4 both print as 80%, so the first sentence
    // leaves it out.
    g().closing_free.goal_values[2] = 80;
    g().closing_order.goal_values[2] = 80.4f;
    EXPECT_EQ(str(qv_aim_preview_text(&ctx, "")),
              "This aim, 30 s: River peak 90 \xE2\x86\x92 95 (higher) \xC2\xB7 Farms 40% \xE2\x86\x92 41% (better). Try "
              "another direction, or confirm.");
    // The town now gets worse while the farms get better. A mixed result like this keeps the
    // neutral ending; "aim another way" comes when something gets worse and nothing gets better.
    // The peak is printed even when unchanged, without a word after it.
    g().closing_order.goal_values[2] = 75;
    g().near_order.end_peak_gauge = 90.2f;
    EXPECT_EQ(str(qv_aim_preview_text(&ctx, "Clock held. ")),
              "Clock held. This aim, 30 s: River peak 90 \xE2\x86\x92 90 \xC2\xB7 Farms 40% \xE2\x86\x92 41% (better) "
              "\xC2\xB7 Town at closing 80% \xE2\x86\x92 75% (worse). Try another direction, or confirm.");
    // Changes that read alike are none: 89.6 and 90.4 both read 90, 39.6% and 40.4% both 40%.
    g().near.end_peak_gauge = 89.6f;
    g().near_order.end_peak_gauge = 90.4f;
    g().near.goal_values[0] = 39.6f;
    g().near_order.goal_values[0] = 40.4f;
    EXPECT_EQ(str(qv_aim_preview_text(&ctx, "")),
              "This aim, 30 s: River peak 90 \xE2\x86\x92 90 \xC2\xB7 Town at closing 80% \xE2\x86\x92 75% (worse). This "
              "course makes the town worse: aim another way.");
    // Worse on more than one: each named, the peak first.
    g().near_order.end_peak_gauge = 93;
    g().near_order.goal_values[0] = 38;
    EXPECT_EQ(str(qv_aim_preview_text(&ctx, "")),
              "This aim, 30 s: River peak 90 \xE2\x86\x92 93 (higher) \xC2\xB7 Farms 40% \xE2\x86\x92 38% (worse) \xC2\xB7 "
              "Town at closing 80% \xE2\x86\x92 75% (worse). This course makes the river peak, the farms and the town "
              "worse: aim another way.");
    // One missing half of the 30-second pair is enough to hold back the whole sentence, although
    // the closing pair is still complete.
    g().near_order.complete = 0;
    EXPECT_EQ(str(qv_aim_preview_text(&ctx, "")), "Reading the forecast for this aim...");
}

// A reading moved one way in 30 s and the other at closing is judged at closing, and the line
// prints both pairs with the closing one's word; the peak gauge alike, unmoved in 30 s or not.
TEST_F(CoachText, AimSentenceJudgesAtClosingWhereThe30SecondsSayOtherwise)
{
    QvWorld &w = farms_peak_town();
    w.peak_gauge = w.gauge = 50;
    pair(QvOrder{QV_ORDER_GUST, 0, 5, 5, 1, 0}, true);
    struct Case {
        f32 farms[4]; // in 30 s none and with, at closing none and with
        f32 peak[4];
        const char *text;
    } cases[] = {
        {{50, 55, 68, 63},
         {90, 90, 96, 96},
         "This aim, 30 s: River peak 90 \xE2\x86\x92 90 \xC2\xB7 Farms 50% \xE2\x86\x92 55%, at closing 68% "
         "\xE2\x86\x92 63% (worse). This course makes the farms worse: aim another way."},
        {{50, 50, 68, 68},
         {90, 85, 96, 101},
         "This aim, 30 s: River peak 90 \xE2\x86\x92 85, at closing 96 \xE2\x86\x92 101 (higher). This course makes "
         "the river peak worse: aim another way."},
        {{50, 50, 68, 68},
         {90, 90, 96, 93},
         "This aim, 30 s: River peak 90 \xE2\x86\x92 90, at closing 96 \xE2\x86\x92 93 (lower). Try another "
         "direction, or confirm."},
        // The same way at both: the 30-second pair alone.
        {{50, 55, 63, 68},
         {90, 85, 96, 93},
         "This aim, 30 s: River peak 90 \xE2\x86\x92 85 (lower) \xC2\xB7 Farms 50% \xE2\x86\x92 55% (better). Try "
         "another direction, or confirm."},
    };
    // The 30-second peak goes into both end_peak_gauge and goal 1's value, while the closing peak
    // is set through goal 1's value alone. The town stays at 90 in all four forecasts, so it never
    // enters the line.
    for (const Case &c : cases) {
        g().near.goal_values[0] = c.farms[0];
        g().near_order.goal_values[0] = c.farms[1];
        g().closing_free.goal_values[0] = c.farms[2];
        g().closing_order.goal_values[0] = c.farms[3];
        g().near.end_peak_gauge = g().near.goal_values[1] = c.peak[0];
        g().near_order.end_peak_gauge = g().near_order.goal_values[1] = c.peak[1];
        g().closing_free.goal_values[1] = c.peak[2];
        g().closing_order.goal_values[1] = c.peak[3];
        g().near.goal_values[2] = g().near_order.goal_values[2] = 90;
        g().closing_free.goal_values[2] = g().closing_order.goal_values[2] = 90;
        EXPECT_EQ(str(qv_aim_preview_text(&ctx, "")), c.text);
    }
}

// The watch card: on the way, then at the fields' edge while the guide holds the rain back.
TEST_F(CoachText, WatchCardSaysWhyTheRainWaits)
{
    g().near.complete = 0; // no course known
    EXPECT_EQ(str(card(QV_COACH_STEP_WATCH_CLOUD_A).body), "Fast-forwarding 4x until it arrives; Space pauses.");
    QvCloud *a = qv_cloud_by_id(&g().world, 0);
    f32 farms[2];
    // The null check comes first, and the call fills farms with the middle of the fields, where
    // the cloud is then put. The step stays the same, so the new text comes from the cloud's
    // position and size alone.
    ASSERT_TRUE(a && qv_tile_kind_centroid(&g(), QV_TILE_FARM, 0, 9, 4, farms));
    a->x = farms[0];
    a->y = farms[1];
    a->radius = 3;
    EXPECT_EQ(str(card(QV_COACH_STEP_WATCH_CLOUD_A).body),
              "It reaches the fields' edge: rain waits until it covers the most fields. Fast-forwarding 4x; Space "
              "pauses.");
}
