// The top bar: its advice for every attention code, bulletins and the next event, the clock and
// its controls, drawn through the desk on a running shift.
#include "support/desk_session.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_desk.h"
#include "weather/hud/qv_hud_text.h"
#include "weather/rules/qv_casefile.h"
#include "support/string_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <math.h>
#include <string>

static bool has_text(const HudSession &s, const std::string &t) { return desk_has(s, t); }

// The font size of the first text run that reads t, or 0.
static f32 text_size(HudSession &s, const std::string &t)
{
    const UISystem *ui = s.ui();
    for (i32 i = 0; i < ui->commands.length; i++) {
        const LayoutRenderCommand &c = ui->commands.internal_array[i];
        if (c.command_type != LAYOUT_COMMAND_TEXT) continue;
        const LayoutStringSlice &sl = c.render_data.text.string_contents;
        if (std::string(sl.chars, (size_t)sl.length) == t) return c.render_data.text.font_size;
    }
    return 0;
}

// A game in phase 1 whose forecasts and goals the cases set by hand.
class TopBarText : public testing::Test {
  protected:
    void SetUp() override { use(0); }
    void use(u32 file)
    {
        qv_open_case_file(&g(), file);
        g().phase = QV_PHASE_RUNNING;
        a = Allocator{};
        arena_allocator(&a, scratch_arena(nullptr));
    }
    QvGame &g() { return s.game(); }
    QvWorld &w() { return s.game().world; }
    void goals(std::initializer_list<QvObjective> list)
    {
        w().goal_count = 0;
        for (const QvObjective &o : list) w().goals[w().goal_count++] = o;
    }
    std::string advice() { return str(qv_top_bar_advice(&g(), &a)); }
    HudSession s{0};
    Allocator a{};
};

TEST_F(TopBarText, ApprovalLostNamesTheBreachedRule)
{
    goals({{QV_GOAL_FARM, QV_AT_LEAST, 60}, {QV_GOAL_TOWN, QV_AT_LEAST, 60}});
    w().stats.goal_fail_bits = 0x2;
    EXPECT_EQ(advice(), "Approval is no longer possible: Town 60% or more was breached. Review the shift now, or keep "
                        "practising.");
    w().stats.goal_fail_bits = 0;
    w().outcome = QV_OUTCOME_CATASTROPHE;
    EXPECT_EQ(advice(), "Approval is no longer possible. Review the shift now, or keep practising.");
}

TEST_F(TopBarText, ThirtySecondWarningsByKind)
{
    const std::string dispatch = "Dispatch: finish with farms at 60% or more. Protect the town and bridge.";
    struct Case {
        i32 kind, direction;
        f32 threshold, value;
        bool fire;
        const char *want;
    } cases[] = {
        {QV_GOAL_TOWN, QV_AT_LEAST, 80, 71.6f, false,
         "Flood water reaches Willow Town within 30 s (town 72%, required 80%): steer rain away from the river."},
        {QV_GOAL_TOWN, QV_AT_LEAST, 80, 70, true,
         "Fire reaches town within 30 s (town 70%, required 80%): rain on the grove beside the houses, or blow the "
         "fire away from them."},
        {QV_GOAL_BRIDGE, QV_AT_LEAST, 60, 55, false,
         "The bridge falls to 55% within 30 s (required 60%): push storms away from the river, or burn them off with "
         "Sunshine."},
        {QV_GOAL_FOREST, QV_AT_LEAST, 50, 41, false,
         "The forest falls to 41% within 30 s (required 50%): rain on the fire line, or turn the wind against it."},
        {QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 125, 0, false,
         "The river gauge reaches 131 within 30 s (limit 125): divert the storm or burn it off now."},
        {QV_GOAL_DRIEST_DISTRICT, QV_AT_LEAST, 50, 40, false, nullptr},
    };
    for (const Case &c : cases) {
        // A farm goal failing first is passed over: farms are judged at closing.
        goals({{QV_GOAL_FARM, QV_AT_LEAST, 60}, {c.kind, c.direction, c.threshold}});
        g().near = QvForecast{};
        g().near.complete = 1;
        g().near.fail_bits = 0x3;
        g().near.goal_values[1] = c.value;
        g().near.peak_gauge = 131;
        w().stats = QvShiftStats{};
        w().flood_level = 0;
        if (c.fire) {
            g().near.town_fire_damage = 5;
            w().stats.town_fire_damage = 2;
            w().stats.town_flood_damage = 1;
            w().flood_level = 140;
        }
        EXPECT_EQ(advice(), c.want ? c.want : dispatch) << "kind " << c.kind;
    }
    // Only the farm goal failing within 30 s: the dispatch line.
    g().near.fail_bits = 0x1;
    g().closing = QvForecast{};
    EXPECT_EQ(advice(), dispatch);
}

TEST_F(TopBarText, FloodSentenceUsesTheCoastWords)
{
    use(4);
    goals({{QV_GOAL_TOWN, QV_AT_LEAST, 85}});
    g().near = QvForecast{};
    g().near.complete = 1;
    g().near.fail_bits = 0x1;
    g().near.goal_values[0] = 80;
    EXPECT_EQ(advice(), "Flood water reaches Gullhaven within 30 s (town 80%, required 85%): steer rain away from the "
                        "harbour.");
}

TEST_F(TopBarText, ClosingWarningsByKind)
{
    struct Case {
        i32 kind, direction;
        f32 threshold, value;
        const char *want;
    } cases[] = {
        {QV_GOAL_FARM, QV_AT_LEAST, 60, 54.5f,
         "Farms are forecast at 55% at closing; 60% required. Release rain while a cloud covers the fields."},
        {QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 125, 0,
         "With no further orders the river gauge peaks at 128 before closing (limit 125). Divert or burn off the next "
         "storm."},
        {QV_GOAL_FOREST, QV_AT_LEAST, 50, 44,
         "With no further orders the forest ends at 44% (required 50%). Have a cloud ready for the next ember."},
        {QV_GOAL_TOWN, QV_AT_LEAST, 80, 75,
         "With no further orders, Town health ends at 75% (required 80%). Keep storms off the river and fire away "
         "from the houses."},
    };
    for (const Case &c : cases) {
        goals({{c.kind, c.direction, c.threshold}});
        g().near = QvForecast{};
        g().closing = QvForecast{};
        g().closing.complete = 1;
        g().closing.fail_bits = 0x1;
        g().closing.goal_values[0] = c.value;
        g().closing.peak_gauge = 128;
        std::string want = c.want;
        if (c.kind == QV_GOAL_TOWN) {
            // The goal's display name comes from the case file's vocabulary.
            want = std::string("With no further orders, ") + qv_objective_name(0, QV_GOAL_TOWN) +
                   " ends at 75% (required 80%). Keep storms off the river and fire away from the houses.";
        }
        EXPECT_EQ(advice(), want) << "kind " << c.kind;
    }
}

TEST_F(TopBarText, OptionalFireAndQuietAdvice)
{
    // A fire away from the town with no forest goal.
    goals({{QV_GOAL_FARM, QV_AT_LEAST, 60}});
    g().near = QvForecast{};
    g().closing = QvForecast{};
    w().readings.burning = 3;
    for (auto &row : w().cells.flags)
        for (u8 &flags : row) flags &= (u8)~QV_TILE_EXPOSED;
    EXPECT_EQ(advice(), "Optional: the forest fire threatens no objective; it only costs score. The farms come first.");
    goals({{QV_GOAL_TOWN, QV_AT_LEAST, 60}});
    EXPECT_EQ(advice(), "Optional: the forest fire threatens no objective; it only costs score.");
    w().readings.burning = 0;
    QvCaseFile info;
    EXPECT_EQ(advice(), qv_case_file_info(&info, 0)->dispatch);
}

TEST_F(TopBarText, RuleLabels)
{
    struct Case {
        QvObjective goal;
        const char *want;
    } cases[] = {
        {{QV_GOAL_FARM, 0, 60}, "Farms 60% or more at closing"}, {{QV_GOAL_TOWN, 0, 80}, "Town 80% or more"},
        {{QV_GOAL_BRIDGE, 0, 59.5f}, "Bridge 60% or more"},     {{QV_GOAL_FOREST, 0, 50}, "Forest 50% or more"},
        {{QV_GOAL_PEAK_GAUGE, 1, 125}, "Peak gauge 125 or less"}, {{QV_GOAL_DRIEST_DISTRICT, 0, 45}, "Every farm district 45% or more"},
        {{9, 0, 1}, "?"},
    };
    for (const Case &c : cases) EXPECT_EQ(str(qv_goal_rule_label(&c.goal, &a)), c.want);
}

TEST_F(TopBarText, BulletinsWithAndWithoutTheirEvent)
{
    w().tick = 500;
    w().bulletin_tick = 480;
    w().timeline_next = 0;
    w().timeline_count = 5;
    w().timeline[0] = QvTimelineEvent{480, QV_EV_BULLETIN, 1, 0, 881, 0, 0, 0, 0};
    w().timeline[1] = QvTimelineEvent{881, QV_EV_CLOUD, 3.7f, 2.2f, 2, 600, 1, 0, 1.6f};
    w().timeline[2] = QvTimelineEvent{900, QV_EV_WIND, 0, 1, 0, 0, 0, 0, 0};
    w().timeline[3] = QvTimelineEvent{950, QV_EV_EMBER, 12.8f, 4.2f, 0, 0, 0, 0, 0};
    w().timeline[4] = QvTimelineEvent{1000, QV_EV_SURGE, 14.4f, 0, 0, 0, 0, 0, 0};
    std::string cloud_place = qv_place_name(&w(), 3, 2), ember_place = qv_place_name(&w(), 12, 4);
    // The lead rounds up: 381 ticks ahead is 39 s.
    struct Case {
        u32 kind;
        std::string with, without;
    } cases[] = {
        {0, "The farms report drought conditions. Bring them to their target by closing.", ""},
        {1, "A storm front forms over " + cloud_place + " in 39 s, drifting east.", "A storm front is forecast."},
        {2, "The wind turns in 40 s: it will blow from the north toward the south.",
         "Forecast update: the prevailing wind will turn."},
        {3, "Ember risk: an ignition is expected in " + ember_place + " in 45 s.", "Ember risk is elevated."},
        {4, "The river is already high and the soil is soaked. Keep rain off the catchment.", ""},
        {5, "The next storm of the train forms over " + cloud_place + " in 39 s, drifting east.",
         "The next storm of the train is forecast."},
        {6, "Heat wave: the forests are tinder-dry and the wind is trending toward town.", ""},
        {7, "Ember risk: an ignition is expected in " + ember_place + " in 45 s.", "Ember risk is elevated."},
        {8, "Dry spell: Cloud A carries most of today's water; the farms share one target.", ""},
        {9, "A small cloud forms over " + cloud_place + " in 39 s, drifting east.", "A small cloud is forecast."},
        {10, "A cloudburst forms over " + cloud_place + " in 39 s, drifting east.", "A late storm cell is forecast."},
        {11, "Squalls are rolling in off the sea on an onshore wind. Water the cliff farms, not the harbour.", ""},
        {12, "Spring tide: the harbour is high and the ground is soaked. Keep storms off the basin.", ""},
        {13, "Storm surge in 50 s: the harbour will rise about 14 points at once. Keep rain off it before then.",
         "A storm surge is forecast."},
        {14, "", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(str(qv_bulletin_text(&g(), c.kind, &a)), c.with) << "kind " << c.kind;
    // A consumed event already past does not count; one posted before the bulletin neither.
    w().timeline_next = 5;
    w().tick = 1001;
    w().bulletin_tick = 1001;
    for (const Case &c : cases) {
        std::string want = c.without.empty() ? c.with : c.without;
        EXPECT_EQ(str(qv_bulletin_text(&g(), c.kind, &a)), want) << "kind " << c.kind;
    }
    // Without a burst the late cell keeps its own name.
    w().timeline_next = 0;
    w().tick = 500;
    w().bulletin_tick = 480;
    w().timeline[1].p6 = 0;
    EXPECT_EQ(str(qv_bulletin_text(&g(), 10, &a)), "A late storm cell forms over " + cloud_place + " in 39 s, drifting east.");
}

TEST_F(TopBarText, BulletinWindowAndNextEvent)
{
    w().timeline_count = 3;
    w().timeline_next = 0;
    w().timeline[0] = QvTimelineEvent{500, QV_EV_BULLETIN, 0, 0, 0, 0, 0, 0, 0};
    w().timeline[1] = QvTimelineEvent{900, QV_EV_BULLETIN, 2, 0, 0, 0, 0, 0, 0};
    w().timeline[2] = QvTimelineEvent{1100, QV_EV_CLOUD, 3, 3, 2, 600, 1, 0, 0};
    w().bulletin_id = 0;
    w().bulletin_tick = 500;
    for (u32 tick : {500u, 699u}) {
        w().tick = tick;
        EXPECT_EQ(str(qv_bulletin_line(&g(), &a)),
                  "BULLETIN: The farms report drought conditions. Bring them to their target by closing.");
    }
    w().tick = 700;
    EXPECT_EQ(str(qv_bulletin_line(&g(), &a)), " ");
    w().bulletin_id = -1; // no bulletin posted reads as a huge kind
    w().tick = 500;
    EXPECT_EQ(str(qv_bulletin_line(&g(), &a)), " ");

    w().tick = 700;
    EXPECT_EQ(str(qv_next_event_line(&g(), &a)), "NEXT: New cloud front inbound in 0:40");
    w().tick = 1101;
    EXPECT_EQ(str(qv_next_event_line(&g(), &a)), "No more scheduled weather events.");
}

TEST_F(TopBarText, AdvanceStatusLines)
{
    const char *want[] = {"Advance through quiet weather",
                          "Checking the next 30 seconds...",
                          "Paused before the next weather event or bulletin.",
                          "Paused: a hazard needs your attention.",
                          "Paused: a cloud is approaching fields that need water.",
                          "Paused for the final 30 seconds.",
                          "Advance stopped. Review the county before resuming."};
    for (u32 r = 0; r < 7; r++) {
        g().advance_stop = r;
        EXPECT_EQ(str(qv_advance_status(&g(), true, &a)), want[r]);
    }
    g().advance_stop = 0;
    g().advancing = 1;
    EXPECT_EQ(str(qv_advance_status(&g(), true, &a)), "Advancing through quiet weather, up to 16x as the forecast keeps up.");
    EXPECT_EQ(str(qv_advance_status(&g(), false, &a)), "Finish your current action first");
}

// Where a press of N would stop at once for the near forecast's warnings, the line says so and
// names the first of what stops it; a stop that showed them already goes on through them.
TEST_F(TopBarText, AdvanceStatusNamesAStopAtOnce)
{
    goals({{QV_GOAL_FARM, QV_AT_LEAST, 60}, {QV_GOAL_TOWN, QV_AT_LEAST, 60}});
    struct Case {
        u32 hazards, goal_fail_bits, outcome, paused, known;
        const char *want;
    } cases[] = {
        {QV_HAZ_BURNED, 0, 0, 0, 0, "NEXT EVENT stops at once: a fire within 30 s."},
        {QV_HAZ_BURNED, 0, 0, 1, 0, "Space resumes. NEXT EVENT stops at once: a fire within 30 s."},
        {QV_HAZ_TOWN_FELL | QV_HAZ_GAUGE_OVER_100, 0, 0, 0, 0,
         "NEXT EVENT stops at once: the river flooding and 1 more within 30 s."},
        {0, 0x2, 0, 0, 0, "NEXT EVENT stops at once: a lost goal (Town) within 30 s."},
        {0, 0, QV_OUTCOME_CATASTROPHE, 0, 0, "NEXT EVENT stops at once: the shift's end within 30 s."},
        // The farms under goal is no stop of a forecast's; one that was shown is gone through.
        {QV_HAZ_FARM_GOAL_FAILS, 0, 0, 0, 0, "Advance through quiet weather"},
        {QV_HAZ_BURNED, 0, 0, 1, QV_HAZ_BURNED, "Paused: a hazard needs your attention."},
    };
    for (const Case &c : cases) {
        QvForecast &near = g().near;
        near.complete = 1;
        near.has_order = 0;
        near.start_tick = w().tick;
        near.hazards = c.hazards;
        near.goal_fail_bits = c.goal_fail_bits;
        near.outcome = c.outcome;
        g().near_refresh = 0;
        g().near_stamp = g().order_stamp;
        g().paused = c.paused;
        g().advance_stop = c.known ? QV_STOP_HAZARD : QV_STOP_NONE;
        g().advance_known = c.known;
        EXPECT_EQ(str(qv_advance_status(&g(), true, &a)), c.want) << c.hazards;
    }
}

// SHIFT 002 opens with every goal forecast to fail at closing: the words beside N never call that
// quiet weather to advance through, running or paused, and name what the forecast misses.
TEST(TopBarAdvance, AnOpeningForecastToFailIsNoQuietWeather)
{
    HudSession s{1};
    ASSERT_TRUE(desk_start(s));
    QvGame &g = s.game();
    g.budget_override = 4000; // forecast ticks a frame: the closing forecast in a few frames
    ASSERT_TRUE(s.run_until([&] { return g.closing.complete != 0; }, 60)) << "the closing forecast never came in";
    EXPECT_EQ(g.world.tick, 0u);
    u32 n = qv_count(g.world.goal_count, QV_MAX_GOALS), missed = 0;
    for (u32 i = 0; i < n; i++) missed += qv_hud_misses_at_closing(&g.closing, i);
    ASSERT_GT(missed, 0u) << "SHIFT 002's opening no longer fails a goal at closing";
    for (u32 paused : {1u, 0u}) {
        g.paused = paused;
        s.frame();
        std::string line = desk_joined(s);
        EXPECT_EQ(line.find("quiet weather"), std::string::npos) << line;
        EXPECT_NE(line.find("Closing forecast: "), std::string::npos) << line;
        Allocator a;
        arena_allocator(&a, scratch_arena(nullptr));
        std::string status = str(qv_advance_status(&g, true, &a));
        for (u32 i = 0; i < n; i++)
            if (qv_hud_misses_at_closing(&g.closing, i)) {
                EXPECT_NE(status.find(qv_goal_short_label(g.scenario, (u32)g.world.goals[i].kind)), std::string::npos)
                    << status;
            }
    }
}

// ---- the bar on screen ----

class TopBar : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(desk_start(s)); }
    HudSession s{0};
};

TEST_F(TopBar, CaseLineClockAndBriefVersusMore)
{
    EXPECT_TRUE(has_text(s, "SHIFT 001  \xC2\xB7  The Parade and the Harvest  \xC2\xB7  WILLOW COUNTY"));
    // Brief: the short label, the small clock, no speed line; a stored length of 0 is 3600 ticks.
    s.hud().desk.more_view = 0;
    s.game().world.tick = 3600;
    s.game().world.shift_ticks = 0;
    s.frame(2);
    EXPECT_TRUE(has_text(s, "0:00"));
    EXPECT_TRUE(has_text(s, "LEFT"));
    EXPECT_TRUE(has_text(s, "PAUSED"));
    EXPECT_FLOAT_EQ(text_size(s, "0:00"), 26.0f);

    // MORE while running: the long label, the large clock, the speed line and two event lines.
    s.hud().desk.more_view = 1;
    s.game().world.tick = 900;
    s.game().world.shift_ticks = 3600;
    s.game().world.bulletin_id = 20;
    s.game().paused = 0;
    s.game().speed = 2;
    s.frame();
    EXPECT_TRUE(has_text(s, "REMAINING"));
    EXPECT_TRUE(has_text(s, "SPEED 2x"));
    EXPECT_FALSE(has_text(s, "LEFT"));
    EXPECT_FLOAT_EQ(text_size(s, "4:30"), 34.0f);
    EXPECT_TRUE(has_text(s, " "));
    bool next = false;
    for (const std::string &t : s.texts())
        next = next || t.rfind("NEXT: ", 0) == 0 || t == "No more scheduled weather events.";
    EXPECT_TRUE(next);
}

TEST_F(TopBar, TimeControlsAndRestart)
{
    s.hud().desk.more_view = 1;
    s.frame(2);
    struct Case {
        u32 button, from, to;
    } cases[] = {{QV_BTN_SPEED_UP, 1, 2}, {QV_BTN_SPEED_UP, 2, 4}, {QV_BTN_SPEED_UP, 4, 4},
                 {QV_BTN_SPEED_DOWN, 4, 2}, {QV_BTN_SPEED_DOWN, 2, 1}, {QV_BTN_SPEED_DOWN, 1, 1}};
    for (const Case &c : cases) {
        s.game().speed = c.from;
        ASSERT_TRUE(s.click_element(qv_hud_button_id(c.button)));
        EXPECT_EQ(s.game().speed, c.to) << c.from;
    }
    // RESUME after the player's stop: the quiet-weather line again.
    qv_stop_advance(&s.game(), QV_STOP_PLAYER);
    s.frame();
    EXPECT_TRUE(has_text(s, "Advance stopped. Review the county before resuming."));
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_PAUSE)));
    EXPECT_EQ(s.game().paused, 0u);
    EXPECT_EQ(s.game().advance_stop, 0u);
    s.frame();
    EXPECT_TRUE(has_text(s, "Advance through quiet weather"));
    EXPECT_TRUE(has_text(s, "NEXT EVENT  N"));

    // Holding a tool: the control goes inert.
    qv_hud_select_tool(&s.hud(), &s.game(), QV_TOOL_WIND);
    s.frame();
    EXPECT_TRUE(has_text(s, "Finish your current action first"));
    qv_hud_select_tool(&s.hud(), &s.game(), QV_TOOL_NONE);
    s.frame();
    // With nothing in hand it says what holds it instead; where N would do nothing it is unlit and
    // a click on it does nothing either.
    // It says the game paused itself only when it did: an advance stopped there.
    struct Held {
        const char *what;
        QvCoachStep coach_step;
        u32 tick;
        f32 gauge; // 0: as it is
        u32 stop;  // the advance's stop the game was paused at; 0: paused with Space
        const char *status;
    } held[] = {
        {"the guide", QV_COACH_STEP_AIM_GUST, 600, 0, 0, "The guide sets the pace."},
        {"the final 30 seconds, paused with Space", QV_COACH_STEP_NONE, 3350, 0, 0, "The final 30 seconds: no skipping."},
        {"the final 30 seconds, where the advance stopped", QV_COACH_STEP_NONE, 3350, 0, QV_STOP_END_NEAR,
         "Paused for the final 30 seconds."},
        {"the river over 100, wearing the bridge", QV_COACH_STEP_NONE, 600, 104, 0,
         "A hazard needs your attention: no skipping."},
    };
    for (const Held &k : held) {
        u32 tick = s.game().world.tick;
        f32 gauge = s.game().world.gauge;
        s.hud().coach.step = k.coach_step;
        s.game().world.tick = k.tick;
        if (k.gauge > 0) s.game().world.gauge = k.gauge;
        s.game().paused = 1;
        s.game().advance_stop = k.stop;
        s.frame();
        EXPECT_TRUE(has_text(s, k.status)) << k.what << ": " << desk_joined(s);
        EXPECT_FALSE(has_text(s, "Finish your current action first")) << k.what;
        EXPECT_FALSE(has_text(s, "Advance through quiet weather")) << k.what;
        ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_ADVANCE))) << k.what;
        s.key_press(JX_KEY_N);
        EXPECT_EQ(s.game().advancing, 0u) << k.what;
        EXPECT_EQ(s.game().advance_stop, k.stop) << k.what << ": an advance was started and stopped";
        EXPECT_EQ(s.game().paused, 1u) << k.what;
        s.hud().coach.step = QV_COACH_STEP_NONE;
        s.game().world.tick = tick;
        s.game().world.gauge = gauge;
        s.game().advance_stop = 0;
        s.frame();
    }

    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_RESTART)));
    EXPECT_GT(s.hud().desk.restart_window, 0.0f);
    EXPECT_EQ(std::string(s.hud().toast.text, s.hud().toast.length),
              "Restart this shift? Press R or RESTART again within 3 s. This attempt is discarded.");
    s.frame();
    EXPECT_TRUE(has_text(s, "CONFIRM?"));
    ASSERT_TRUE(s.click_element(qv_hud_button_id(QV_BTN_RESTART)));
    // The game serves the request at the start of the next frame.
    EXPECT_TRUE(s.game().retry_request == 1 || s.game().phase == QV_PHASE_BRIEFING);
}

// The label of NEXT EVENT in its unlit colour.
static bool next_event_unlit(HudSession &s)
{
    const UISystem *ui = s.ui();
    for (i32 i = 0; i < ui->commands.length; i++) {
        const LayoutRenderCommand &c = ui->commands.internal_array[i];
        if (c.command_type != LAYOUT_COMMAND_TEXT) continue;
        const LayoutStringSlice &sl = c.render_data.text.string_contents;
        if (std::string(sl.chars, (size_t)sl.length) != "NEXT EVENT  N") continue;
        const LayoutColor &k = c.render_data.text.text_color;
        return k.r == 152 && k.g == 172 && k.b == 184;
    }
    return true;
}

// A shift played with N alone, from stop to stop, and Space where N is unlit: wherever N is lit a
// press moves the clock on or, from a quiet start, stops for what it finds first and goes on at
// the next press; at a stop of its own (a forecast's warning, a cloud nearing dry fields, an event)
// a press always moves the clock on. While the water stands over 100 (the bridge or the town
// taking damage) N is unlit and the line under it never offers quiet weather.
TEST(TopBarAdvance, NextEventLitAlwaysMovesTheClockOn)
{
    struct Case {
        u32 file;
        u32 stop; // a stop the shift must make, and go on from
    } cases[] = {{0, QV_STOP_FARMS}, {3, QV_STOP_FARMS}, {1, QV_STOP_HAZARD}};
    for (const Case &k : cases) {
        HudSession s{k.file};
        ASSERT_TRUE(desk_start(s)) << k.file;
        QvGame &g = s.game();
        g.budget_override = 0;
        g.speed = 4;
        s.hud().desk.more_view = 1;
        s.hud().lost.noted = 1; // a lost goal's card would hold the clock
        s.dt = 0.1f;
        u32 went_on = 0, flooded = 0;
        for (u32 step = 0; step < 400 && g.phase == QV_PHASE_RUNNING; step++) {
            s.frame();
            if (g.world.gauge > 100.0f) {
                flooded++;
                EXPECT_TRUE(next_event_unlit(s)) << k.file << " at tick " << g.world.tick;
                EXPECT_FALSE(has_text(s, "Advance through quiet weather")) << k.file << " at tick " << g.world.tick;
            }
            if (next_event_unlit(s)) {
                // Held (the final seconds, a hazard now): play on a little, then pause.
                s.key_press(JX_KEY_SPACE);
                s.frame(5);
                if (g.phase != QV_PHASE_RUNNING) break;
                if (!g.paused) s.key_press(JX_KEY_SPACE);
                continue;
            }
            u32 tick = g.world.tick, stop = g.advance_stop;
            bool at_own_stop = stop == QV_STOP_EVENT_NEAR || stop == QV_STOP_HAZARD || stop == QV_STOP_FARMS;
            std::string status = desk_joined(s);
            s.key_press(JX_KEY_N);
            s.run_until([&] { return !g.advancing; }, 3000);
            if (at_own_stop) {
                EXPECT_GT(g.world.tick, tick) << k.file << ": N was lit at stop " << stop << " and did nothing: "
                                              << status;
                if (stop == k.stop && g.world.tick > tick) went_on++;
            } else if (g.world.tick == tick) {
                EXPECT_TRUE(g.advance_stop == QV_STOP_HAZARD || g.advance_stop == QV_STOP_FARMS ||
                            g.advance_stop == QV_STOP_EVENT_NEAR)
                    << k.file << ": a press from a quiet start stopped at once for " << g.advance_stop;
            }
            // The words beside N said what the press did: a stop at once, named, or an advance.
            bool said_at_once = status.find("NEXT EVENT stops at once: ") != std::string::npos;
            EXPECT_EQ(said_at_once, g.world.tick == tick) << k.file << " at tick " << tick << ": " << status;
            if (g.world.tick == tick && g.advance_stop == QV_STOP_HAZARD) {
                EXPECT_NE(status.find(" within 30 s."), std::string::npos) << status;
            }
            if (said_at_once) {
                EXPECT_EQ(status.find("quiet weather"), std::string::npos) << status;
            }
        }
        EXPECT_EQ(g.phase, (u32)QV_PHASE_CLOSED) << k.file;
        EXPECT_GT(went_on, 0u) << k.file << ": never went on from a stop of kind " << k.stop;
        if (k.file == 1) {
            EXPECT_GT(flooded, 0u) << "the river never flooded";
        }
    }
}
// During an advance the speed readouts give the advance's pace, not the player's; and the bar
// keeps one height while its status lines change with each press of N (pressed from the
// keyboard, at the smallest window with the largest text, where they wrap the most).
TEST(TopBarAdvance, TheBarSaysTheAdvancesSpeedAndKeepsOneHeight)
{
    for (u32 file : {0u, 1u}) {
        HudSession s{file, 1280, 720};
        s.hud().text_size = 3;
        ASSERT_TRUE(desk_start(s));
        QvGame &g = s.game();
        g.budget_override = 0;
        g.speed = 1;
        s.hud().desk.more_view = 1;
        s.hud().lost.noted = 1;
        s.dt = 0.1f;
        s.frame(2);
        QvHudRect bar;
        ASSERT_TRUE(s.box(qv_hud_id("QvTopBar"), &bar));
        f32 tallest = bar.height;
        std::vector<f32> heights;
        u32 advancing_frames = 0;
        for (u32 step = 0; step < 400 && g.phase == QV_PHASE_RUNNING; step++) {
            if (step % 3 == 0) s.key_press(JX_KEY_N);
            s.frame();
            ASSERT_TRUE(s.box(qv_hud_id("QvTopBar"), &bar));
            // Shorter lines never shrink it back, and it is one height from the first half on.
            EXPECT_GE(bar.height, tallest - 0.01f) << file << " at tick " << g.world.tick;
            tallest = fmaxf(tallest, bar.height);
            if (step >= 200) heights.push_back(bar.height);
            if (g.advancing) {
                advancing_frames++;
                EXPECT_TRUE(has_text(s, "16x")) << file << " at tick " << g.world.tick;
                EXPECT_FALSE(has_text(s, "SPEED 1x")) << file << " at tick " << g.world.tick;
            }
        }
        EXPECT_GT(advancing_frames, 0u) << file;
        for (f32 h : heights) EXPECT_FLOAT_EQ(h, heights.front()) << file;
    }
}

// Text about as wide as the game's font sets it (0.47 em a character, 0.56 em from weight 600 up,
// where the session's measure gives a whole em): the lines the bar keeps room for are counted for
// the game's text.
static LayoutDimensions *game_like_measure(LayoutDimensions *out, LayoutStringSlice *text,
                                           LayoutTextElementConfig *config, void *)
{
    f32 size = config && config->font_size > 0 ? config->font_size : 10;
    bool bold = config && (config->font_id & 0x8000u) && (config->font_id & 15u) >= 6;
    *out = {(bold ? 0.56f : 0.47f) * size * (f32)text->length, size * 2, size * 1.5f};
    return out;
}

// The states that fill the bar's columns the most, each over a fresh shift.
enum : u32 {
    BAR_PAUSED = 1,    // the PAUSED chip under the clock
    BAR_BULLETIN = 2,  // the storm surge's bulletin, the longest, with its event due
    BAR_STATUS = 4,    // a forecast whose misses make the status line its longest
    BAR_QUEUED_ONE = 8,    // an order queued
    BAR_QUEUED_THREE = 16, // three orders queued
    BAR_ACTIVE = 32,       // a gust and a sun still acting: the ACTIVE line
};

static void fill_bar(HudSession &s, u32 state)
{
    QvGame &g = s.game();
    QvWorld &w = g.world;
    if (state & BAR_PAUSED) g.paused = 1;
    if ((state & BAR_BULLETIN) && w.timeline_count < QV_MAX_EVENTS) {
        w.timeline[w.timeline_count++] = QvTimelineEvent{w.tick + 500, QV_EV_SURGE, 14.4f, 0, 0, 0, 0, 0, 0};
        w.bulletin_id = 13;
        w.bulletin_tick = w.tick;
    }
    if (state & BAR_STATUS) {
        g.paused = 1;
        g.near.complete = 1;
        g.near.has_order = 0;
        g.near.start_tick = w.tick;
        g.near.hazards = QV_HAZ_TOWN_FELL | QV_HAZ_GAUGE_OVER_100;
        g.near_refresh = 0;
        g.near_stamp = g.order_stamp;
        g.advance_stop = QV_STOP_NONE;
        g.advance_known = 0;
    }
    if (state & (BAR_QUEUED_ONE | BAR_QUEUED_THREE)) {
        g.paused = 1; // as a player queues them: the next tick applies them
        w.order_count = state & BAR_QUEUED_THREE ? 3 : 1;
        for (u32 i = 0; i < w.order_count; i++) w.orders[i] = QvOrder{QV_ORDER_GUST, 0, 4.5f + 5 * i, 6.5f, 1, 0};
    }
    if (state & BAR_ACTIVE) {
        w.gusts[0].active = 1;
        w.gusts[0].until = w.tick + 120;
        w.lenses[0].active = 1;
        w.lenses[0].until = w.tick + 80;
    }
}

// A shift's bar keeps one height whatever its columns show, at both window sizes, both text sizes
// and with MORE on and off: measured running with nothing to say, then filled.
TEST(TopBarHeight, OneHeightWhateverTheColumnsShow)
{
    const u32 all = BAR_PAUSED | BAR_BULLETIN | BAR_STATUS;
    static const u32 states[] = {BAR_PAUSED, BAR_BULLETIN, BAR_STATUS, BAR_QUEUED_ONE | BAR_ACTIVE, BAR_QUEUED_THREE,
                                 all | BAR_QUEUED_ONE | BAR_ACTIVE, all | BAR_QUEUED_THREE};
    for (u32 width : {1280u, 1920u})
        for (u32 text_size : {1u, 3u})
            for (u32 more : {1u, 0u})
                for (u32 state : states) {
                    SCOPED_TRACE(testing::Message() << width << " wide, text size " << text_size << ", more "
                                                    << more << ", state " << state);
                    HudSession s{1, width, width * 9 / 16};
                    layout_set_measure_text_function(game_like_measure, nullptr);
                    s.hud().text_size = text_size;
                    ASSERT_TRUE(desk_start(s));
                    s.hud().desk.more_view = more;
                    s.game().paused = 0;
                    s.frame(2);
                    QvHudRect bar;
                    ASSERT_TRUE(s.box(qv_hud_id("QvTopBar"), &bar));
                    const f32 fresh = bar.height;
                    fill_bar(s, state);
                    s.frame(2);
                    ASSERT_TRUE(s.box(qv_hud_id("QvTopBar"), &bar));
                    EXPECT_FLOAT_EQ(bar.height, fresh);
                    if ((state & BAR_QUEUED_ONE) && width == 1920 && text_size == 1) {
                        String place = qv_place_phrase(&s.game().world, 4.5f, 6.5f);
                        EXPECT_TRUE(has_text(s, "QUEUED \xC2\xB7 Wind Director " + std::string(place.value, place.len) +
                                                    " (1 IP)"))
                            << "a wide window has room for the order's target";
                    }
                    if (state & BAR_QUEUED_THREE) {
                        u32 lines = 0;
                        for (const std::string &t : s.texts()) lines += t.rfind("QUEUED \xC2\xB7 Wind Director", 0) == 0;
                        EXPECT_EQ(lines, 3u) << "each queued order has its line";
                    }
                }
}

// A retry starts again at the shift's start, and so does the bar: grown by three orders queued
// while effects act, a restarted shift opens with the bar a fresh shift has.
TEST(TopBarHeight, ARetryStartsWithTheBarAFreshShiftHas)
{
    for (u32 text_size : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << "text size " << text_size);
        HudSession s{1, 1280, 720};
        layout_set_measure_text_function(game_like_measure, nullptr);
        s.hud().text_size = text_size;
        ASSERT_TRUE(desk_start(s));
        QvHudRect bar;
        ASSERT_TRUE(s.box(qv_hud_id("QvTopBar"), &bar));
        const f32 fresh = bar.height;

        fill_bar(s, BAR_BULLETIN | BAR_QUEUED_THREE | BAR_ACTIVE);
        s.frame(2);
        ASSERT_TRUE(s.box(qv_hud_id("QvTopBar"), &bar));
        ASSERT_GT(bar.height, fresh + 1) << "the fixture grows the bar";

        s.game().retry_request = 1; // as RESTART's confirmation asks
        s.frame();
        ASSERT_EQ(s.game().world.order_count, 0u);
        ASSERT_TRUE(desk_start(s));
        ASSERT_TRUE(s.box(qv_hud_id("QvTopBar"), &bar));
        EXPECT_FLOAT_EQ(bar.height, fresh);
    }
}

// ---- the controls stay where they stand ----

// Text set as a proportional font sets it: each character its own width (the clock's digits
// among them), so a text that changes changes its width.
static LayoutDimensions *proportional_measure(LayoutDimensions *out, LayoutStringSlice *text,
                                              LayoutTextElementConfig *config, void *)
{
    f32 size = config && config->font_size > 0 ? config->font_size : 10;
    bool bold = config && (config->font_id & 0x8000u) && (config->font_id & 15u) >= 6;
    f32 em = 0;
    for (i32 i = 0; i < text->length; i++) em += 0.36f + 0.04f * (f32)((u8)text->chars[i] % 7);
    *out = {(bold ? 1.12f : 1.0f) * em * size, size * 2, size * 1.5f};
    return out;
}

// What the bar shows beyond the plain running clock at 1x.
struct BarLook {
    const char *what;
    u32 fill;         // fill_bar's states
    u32 speed;        // the player's speed
    bool forced;      // the guide's FAST-FORWARD: its chip up, its 4x on the clock
    bool advancing;   // NEXT EVENT pressed: the advance's speed, STOP in its place
    bool restart;     // RESTART pressed once: CONFIRM? in its place
};

static const BarLook k_bar_looks[] = {
    {"paused", BAR_PAUSED, 1, false, false, false},
    {"running at 2x", 0, 2, false, false, false},
    {"running at 4x", 0, 4, false, false, false},
    {"paused at 4x", BAR_PAUSED, 4, false, false, false},
    {"the guide's fast-forward", 0, 1, true, false, false},
    {"advancing", 0, 1, false, true, false},
    {"a bulletin, running", BAR_BULLETIN, 1, false, false, false},
    {"a bulletin, paused at 2x", BAR_BULLETIN | BAR_PAUSED, 2, false, false, false},
    {"an order queued", BAR_QUEUED_ONE, 1, false, false, false},
    {"an order queued while effects act", BAR_QUEUED_ONE | BAR_ACTIVE, 2, false, false, false},
    {"a long status line", BAR_STATUS, 1, false, false, false},
    {"restart asked", 0, 1, false, false, true},
    {"all at once", BAR_PAUSED | BAR_BULLETIN | BAR_STATUS | BAR_QUEUED_ONE | BAR_ACTIVE, 4, false, false, true},
};

// The top bar's controls and the speed readout between '-' and '+'.
static const char *const k_bar_controls[] = {"QvSpeedDownBtn", "QvSpeedReadout", "QvSpeedUpBtn", "QvPauseBtn",
                                             "QvRestartBtn", "QvAdvanceBtn"};

// Back to the plain running clock at 1x: none of the looks left.
static void plain_bar(HudSession &s)
{
    QvGame &g = s.game();
    QvWorld &w = g.world;
    g.paused = 0;
    g.speed = 1;
    g.advancing = 0;
    g.advance_stop = QV_STOP_NONE;
    s.hud().coach.saved_speed = 0;
    s.hud().desk.restart_window = 0;
    w.bulletin_id = 20;
    w.order_count = 0;
    w.gusts[0].active = 0;
    w.lenses[0].active = 0;
    g.near = QvForecast{};
}

// Every control of the bar keeps its box whatever the clock's state, the speed, a bulletin or a
// queued order makes the bar show: a click aimed where one stood lands on it. Over the window
// sizes and text sizes a player may choose, with MORE on and off.
TEST(TopBarControls, NoControlMovesWhateverTheBarShows)
{
    for (u32 width : {960u, 1280u, 1920u})
        for (u32 text_size : {1u, 3u})
            for (u32 more : {0u, 1u}) {
                SCOPED_TRACE(testing::Message() << width << " wide, text size " << text_size << ", more " << more);
                HudSession s{1, width, width * 9 / 16};
                layout_set_measure_text_function(proportional_measure, nullptr);
                s.hud().text_size = text_size;
                ASSERT_TRUE(desk_start(s));
                s.hud().desk.more_view = more;
                s.hud().lost.noted = 1; // a lost goal's card would hold the clock
                plain_bar(s);
                s.frame(2);
                QvHudRect plain[std::size(k_bar_controls)];
                for (size_t i = 0; i < std::size(k_bar_controls); i++)
                    ASSERT_TRUE(s.box(qv_hud_id(k_bar_controls[i]), &plain[i])) << k_bar_controls[i];
                for (const BarLook &look : k_bar_looks) {
                    SCOPED_TRACE(look.what);
                    plain_bar(s);
                    fill_bar(s, look.fill);
                    s.game().speed = look.speed;
                    if (look.forced) {
                        s.hud().coach.saved_speed = 1;
                        s.game().speed = 4;
                    }
                    if (look.advancing) s.game().advancing = 1;
                    if (look.restart) s.hud().desk.restart_window = 3;
                    s.frame();
                    if (look.forced) {
                        EXPECT_TRUE(has_text(s, "FAST-FORWARD 4x"));
                    }
                    if (look.advancing) {
                        EXPECT_TRUE(has_text(s, "STOP  N"));
                    }
                    if (look.restart) {
                        EXPECT_TRUE(has_text(s, "CONFIRM?"));
                    }
                    if (look.fill & BAR_PAUSED) {
                        EXPECT_TRUE(has_text(s, "PAUSED"));
                    }
                    for (size_t i = 0; i < std::size(k_bar_controls); i++) {
                        QvHudRect b;
                        ASSERT_TRUE(s.box(qv_hud_id(k_bar_controls[i]), &b)) << k_bar_controls[i];
                        // To a twentieth of a pixel: the layout's sums of other widths round in
                        // their last bits.
                        auto same = [](f32 u, f32 v) { return fabsf(u - v) < 0.05f; };
                        EXPECT_TRUE(same(b.x, plain[i].x) && same(b.y, plain[i].y) && same(b.width, plain[i].width) &&
                                    same(b.height, plain[i].height))
                            << k_bar_controls[i] << " at " << b.x << "," << b.y << " " << b.width << "x" << b.height
                            << ", plain at " << plain[i].x << "," << plain[i].y << " " << plain[i].width << "x"
                            << plain[i].height;
                    }
                }
            }
}
