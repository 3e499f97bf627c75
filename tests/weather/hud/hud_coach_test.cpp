// The first shift's guide: its steps with states set directly, the clock it keeps, the
// experiment pair and the skip ahead, on case file 0.
#include "support/desk_session.h"
#include "lib/thread_context.h"
#include "weather/hud/qv_hud_coach.h"
#include "weather/rules/qv_casefile.h"
#include "weather/rules/qv_query.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <string>

namespace {

class Coach : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(desk_start(s));
        g().world.ip = 6;
    }
    QvGame &g() { return s.game(); }
    QvHudState &h() { return s.hud(); }
    // The guide's update alone, dt seconds of frame time.
    void update(f32 dt = 0.1f)
    {
        QvHudFrame f{s.ui(), &s.input(), &g(), &s.scene(), &s.audio(), &s.camera(), s.width(), s.height(), dt};
        qv_coach_update(&h(), &f);
    }
    void at_step(QvCoachStep step, u32 stage = 1)
    {
        h().coach.step = step;
        h().coach.stage = stage;
        h().coach.step_time = 0;
        h().coach.step_orders = g().filings;
        h().coach.note_len = 0;
    }
    // An order of kind filed since the step began, with its route record.
    void filed(i32 kind, u32 valid, f32 farm_gain, f32 path_change, i32 cloud = 0)
    {
        g().filings += 1;
        g().last_filed_order = QvOrder{kind, cloud, 0, 0, 0, 0};
        h().orders.route = QvOrderRoute{valid, kind, farm_gain, path_change, 0};
    }
    std::string note() { return std::string(h().coach.note, h().coach.note_len); }
    std::string toast() { return toast_text(s); }
    QvCloud *cloud_a() { return qv_cloud_by_id(&g().world, 0); }
    HudSession s{0};
};

} // namespace

TEST_F(Coach, FiledOrdersEarlyInTheLesson)
{
    ASSERT_TRUE(cloud_a());
    String place = qv_place_phrase(&g().world, cloud_a()->x, cloud_a()->y);
    std::string where(place.value, place.len);
    struct Case {
        QvCoachStep step;
        i32 kind;
        u32 valid;
        f32 gain;
        u32 tool;
        QvCoachStep to;
        const char *note, *toast;
    } cases[] = {
        {QV_COACH_STEP_WELCOME, QV_ORDER_RAIN, 1, 1.0f, 0, QV_COACH_STEP_RAIN_FALLS, "", ""},
        {QV_COACH_STEP_CHECK_RAIN, QV_ORDER_RAIN, 1, 3.0f, 0, QV_COACH_STEP_RAIN_FALLS, "", ""},
        {QV_COACH_STEP_WELCOME, QV_ORDER_RAIN, 1, 0.4f, 0, QV_COACH_STEP_GRAB_WIND, "0 farm points", ""},
        {QV_COACH_STEP_GRAB_WIND, QV_ORDER_RAIN, 1, 0.5f, 0, QV_COACH_STEP_GRAB_WIND, "+1 farm point", ""},
        {QV_COACH_STEP_AIM_GUST, QV_ORDER_RAIN, 1, 0.99f, QV_TOOL_WIND, QV_COACH_STEP_AIM_GUST, "+1 farm point", ""},
        {QV_COACH_STEP_AIM_GUST, QV_ORDER_RAIN, 0, 2.0f, 0, QV_COACH_STEP_GRAB_WIND, "0 farm points", ""},
        {QV_COACH_STEP_WATCH_CLOUD_A, QV_ORDER_RAIN, 1, 0.2f, 0, QV_COACH_STEP_STORM_DUE, "", "0 farm points"},
        {QV_COACH_STEP_CHECK_RAIN, QV_ORDER_RAIN, 1, 0.7f, 0, QV_COACH_STEP_STORM_DUE, "", "+1 farm point"},
        {QV_COACH_STEP_GRAB_WIND, QV_ORDER_SUN, 1, 0, 0, QV_COACH_STEP_GRAB_WIND, "Sunshine dries and warms the ground; it cannot move clouds. Wind can.", ""},
        {QV_COACH_STEP_WELCOME, QV_ORDER_SUN, 1, 0, QV_TOOL_WIND, QV_COACH_STEP_AIM_GUST, "Sunshine dries and warms the ground; it cannot move clouds. Wind can.", ""},
    };
    for (const Case &c : cases) {
        at_step(c.step);
        g().preview_active = c.tool;
        h().toast.length = 0;
        filed(c.kind, c.valid, c.gain, 0);
        update();
        EXPECT_EQ(h().coach.step, c.to) << c.step << " " << c.gain;
        std::string sentence = "That rain falls " + where + " (forecast: ";
        if (strstr(c.note, "farm point"))
            EXPECT_EQ(note(), sentence + c.note + "). Rain only helps where the cloud is: steer Cloud A onto the farms first.");
        else
            EXPECT_EQ(note(), c.note) << c.step;
        if (c.toast[0]) {
            EXPECT_EQ(toast(), sentence + c.toast + "). Rain only helps where the cloud is: steer Cloud A onto the farms first.");
            EXPECT_STREQ(h().toast.caption, "NOTE");
            EXPECT_EQ(h().toast.style, 1u);
        }
    }
    // The rained-on cloud gone: "off the fields".
    at_step(QV_COACH_STEP_GRAB_WIND);
    filed(QV_ORDER_RAIN, 1, 0, 0, 999);
    update();
    EXPECT_EQ(note().rfind("That rain falls off the fields (forecast: 0 farm points).", 0), 0u) << note();
}

TEST_F(Coach, TheGustLesson)
{
    struct Case {
        i32 ip;
        u32 valid;
        f32 path;
        QvCoachStep to;
        const char *note, *toast;
    } cases[] = {
        {6, 1, 0.4f, QV_COACH_STEP_GRAB_WIND, "That gust missed Cloud A: its path moved 0.4 cells toward the farms. Click right on the cloud, then click the fields.", ""},
        {6, 1, -2.0f, QV_COACH_STEP_GRAB_WIND, "That gust missed Cloud A: its path moved 0.0 cells toward the farms. Click right on the cloud, then click the fields.", ""},
        {2, 1, 0.4f, QV_COACH_STEP_WATCH_CLOUD_A, "", "That gust barely moved Cloud A. Keep 2 IP for rain; watch where it drifts."},
        {6, 1, 1.0f, QV_COACH_STEP_WATCH_CLOUD_A, "", ""},
        {6, 0, 0.0f, QV_COACH_STEP_WATCH_CLOUD_A, "", ""}, // no forecast was known at filing
    };
    for (const Case &c : cases) {
        at_step(QV_COACH_STEP_AIM_GUST);
        g().world.ip = c.ip;
        g().preview_active = 0;
        g().speed = 1;
        h().coach.saved_speed = 0;
        h().toast.length = 0;
        filed(QV_ORDER_GUST, c.valid, 0, c.path);
        update();
        EXPECT_EQ(h().coach.step, c.to) << c.path;
        EXPECT_EQ(note(), c.note);
        EXPECT_EQ(toast(), c.toast);
        if (c.to == QV_COACH_STEP_WATCH_CLOUD_A) {
            EXPECT_EQ(g().speed, 4u);
            EXPECT_EQ(g().paused, 0u);
        }
        g().paused = 1;
    }
    // Nothing filed: the wind put down goes back to grabbing it, held keeps the aim.
    at_step(QV_COACH_STEP_AIM_GUST);
    g().preview_active = QV_TOOL_WIND;
    update();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_AIM_GUST);
    g().preview_active = 0;
    update();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_GRAB_WIND);
    g().preview_active = QV_TOOL_WIND;
    update();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_AIM_GUST);
}

TEST_F(Coach, WatchingCloudA)
{
    QvCloud *a = cloud_a();
    ASSERT_TRUE(a);
    f32 farms[2];
    ASSERT_TRUE(qv_tile_kind_centroid(&g(), QV_TILE_FARM, 0, 9, 4, farms));
    i32 slot = qv_coach_cloud_slot(&g().world, 0);

    // A path that never reaches the farms, read once 2 s have gone by.
    a->x = 18;
    a->y = 1;
    g().near.complete = 1;
    g().near.has_path[slot] = 1;
    g().near.path_count[slot] = 2;
    g().near.paths[slot][0][0] = g().near.paths[slot][1][0] = 18;
    g().near.paths[slot][0][1] = g().near.paths[slot][1][1] = 1;
    at_step(QV_COACH_STEP_WATCH_CLOUD_A);
    update(1.0f);
    update(0.9f);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_WATCH_CLOUD_A);
    update(0.2f);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_GRAB_WIND);
    EXPECT_EQ(note(), "Cloud A's path now misses the farms. One more nudge toward the fields.");

    // A path that gets there: keep watching.
    at_step(QV_COACH_STEP_WATCH_CLOUD_A);
    g().near.paths[slot][1][0] = farms[0];
    g().near.paths[slot][1][1] = farms[1];
    update(2.5f);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_WATCH_CLOUD_A);

    // At the fields' edge with a path across them: the rain waits for the spot that waters most.
    a->x = farms[0] - 2.4f;
    a->y = farms[1];
    a->radius = fmaxf(a->radius, 2.5f);
    ASSERT_GE(qv_cloud_farm_tiles(&g().world, a), 6u);
    g().near.paths[slot][0][0] = a->x;
    g().near.paths[slot][0][1] = a->y;
    update();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_WATCH_CLOUD_A) << "rain offered at the fields' edge";

    // Over the farms: on target.
    a->x = farms[0];
    a->y = farms[1];
    a->radius = fmaxf(a->radius, 2.5f);
    update();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_TAKE_RAIN);
    EXPECT_STREQ(h().toast.caption, "ON TARGET");
    EXPECT_EQ(toast().rfind("Your gust bent Cloud A onto the ", 0), 0u) << toast();

    // Gone: straight to the Storm B steps.
    at_step(QV_COACH_STEP_WATCH_CLOUD_A);
    a->active = 0;
    update();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE);
}

TEST_F(Coach, RainSteps)
{
    struct Case {
        QvCoachStep step;
        u32 tool;
        u32 pinned;
        QvCoachStep to;
    } cases[] = {
        {QV_COACH_STEP_TAKE_RAIN, 0, 0, QV_COACH_STEP_TAKE_RAIN},
        {QV_COACH_STEP_TAKE_RAIN, QV_TOOL_RAIN, 0, QV_COACH_STEP_CLICK_CLOUD_A},
        {QV_COACH_STEP_CLICK_CLOUD_A, 0, 0, QV_COACH_STEP_TAKE_RAIN},
        {QV_COACH_STEP_CLICK_CLOUD_A, QV_TOOL_RAIN, 0, QV_COACH_STEP_CLICK_CLOUD_A},
        {QV_COACH_STEP_CLICK_CLOUD_A, QV_TOOL_RAIN, 1, QV_COACH_STEP_CHECK_RAIN},
        {QV_COACH_STEP_CHECK_RAIN, QV_TOOL_RAIN, 1, QV_COACH_STEP_CHECK_RAIN},
        {QV_COACH_STEP_CHECK_RAIN, QV_TOOL_RAIN, 0, QV_COACH_STEP_CLICK_CLOUD_A},
        {QV_COACH_STEP_CHECK_RAIN, 0, 0, QV_COACH_STEP_TAKE_RAIN},
        {QV_COACH_STEP_WELCOME, QV_TOOL_WIND, 0, QV_COACH_STEP_AIM_GUST},
        {QV_COACH_STEP_GRAB_WIND, QV_TOOL_WIND, 0, QV_COACH_STEP_AIM_GUST},
    };
    for (const Case &c : cases) {
        at_step(c.step);
        g().preview_active = c.tool;
        h().orders.pinned = c.pinned;
        update();
        EXPECT_EQ(h().coach.step, c.to) << c.step << " " << c.tool << " " << c.pinned;
    }
}

TEST_F(Coach, FirstRainWatchEndsOnlyWithTheClockRunning)
{
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_RAIN_FALLS);
    EXPECT_EQ(g().speed, 2u);
    EXPECT_EQ(g().paused, 0u);
    g().paused = 1;
    for (int i = 0; i < 200; i++) update(0.1f); // 20 s paused
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_RAIN_FALLS);
    EXPECT_LT(h().coach.rain_base, 0.0f);
    g().paused = 0;
    update(0.1f);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_FULL_DESK) << "a long pause ends it at once";
    EXPECT_EQ(g().speed, 1u);
}

TEST_F(Coach, DeskFillsInByFrameTime)
{
    struct Case {
        f32 dt;
        u32 paused;
        u32 stage;
        u32 paused_after;
    } cases[] = {
        {0.79f, 1, 1, 1}, {0.02f, 1, 2, 1}, {1.4f, 1, 3, 1}, {1.4f, 0, 4, 0}, {0.58f, 0, 4, 0}, {0.42f, 0, 4, 1},
    };
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_FULL_DESK);
    for (const Case &c : cases) {
        g().paused = c.paused;
        update(c.dt);
        EXPECT_EQ(h().coach.stage, c.stage) << h().coach.step_time;
        EXPECT_EQ(g().paused, c.paused_after) << h().coach.step_time;
    }
    // A long frame across the pause window leaves the clock running.
    at_step(QV_COACH_STEP_FULL_DESK, 4);
    h().coach.step_time = 4.55f;
    g().paused = 0;
    update(0.3f);
    EXPECT_EQ(g().paused, 0u);
    // Enter before 4.6 s shows everything; after it heads for Storm B.
    at_step(QV_COACH_STEP_FULL_DESK, 1);
    h().coach.step_time = 1;
    qv_coach_advance(&h(), &g());
    EXPECT_FLOAT_EQ(h().coach.step_time, 4.6f);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_FULL_DESK);
}

TEST_F(Coach, StormBSteps)
{
    // Storm B already there: the experiment the next frame.
    g().world.clouds[7] = QvCloud{};
    ASSERT_GE(qv_spawn_cloud(&g().world, 10, 3, 1.5f, 900, 1, 0, 0), 0);
    QvCloud *b = nullptr;
    for (QvCloud &c : g().world.clouds)
        if (c.active && c.id != 0) b = &c;
    ASSERT_TRUE(b);
    b->id = 1;
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_STORM_DUE);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE);
    update();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_EXPERIMENT);
    EXPECT_EQ(g().paused, 1u);
    b->active = 0;

    // Enter while Storm B is due and the skip ahead runs does nothing.
    at_step(QV_COACH_STEP_STORM_DUE, 4);
    h().coach.saved_speed = 2;
    g().speed = 4;
    u32 tick = g().world.tick;
    qv_coach_advance(&h(), &g());
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_STORM_DUE);
    EXPECT_EQ(g().world.tick, tick);
    EXPECT_EQ(g().speed, 4u);

    // A tool picked up while fast-forwarding: speed back, clock held.
    g().preview_active = QV_TOOL_WIND;
    update();
    EXPECT_EQ(g().speed, 2u);
    EXPECT_EQ(g().paused, 1u);
    EXPECT_EQ(h().coach.skip_held, 1u);

    // The experiment: a filing hands over the desk.
    at_step(QV_COACH_STEP_EXPERIMENT, 4);
    filed(QV_ORDER_GUST, 1, 0, 2);
    update();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_WATCHING);
    EXPECT_EQ(toast(), "Order filed. The desk is yours: pause any time, previews are free.");
    EXPECT_STREQ(h().toast.caption, "WELL DONE");
}

TEST_F(Coach, PhaseChangesAndTheLostCard)
{
    // Leaving the running phase drops a saved speed without restoring it.
    at_step(QV_COACH_STEP_WATCH_CLOUD_A, 1);
    h().coach.saved_speed = 2;
    g().speed = 4;
    g().phase = QV_PHASE_CLOSED;
    s.frame();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_NONE);
    EXPECT_EQ(h().coach.saved_speed, 0u);
    EXPECT_EQ(g().speed, 4u);

    // Entering the welcome resets the stage after an earlier guide raised it.
    h().coach.stage = 4;
    h().coach.saved_speed = 2;
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_WELCOME);
    EXPECT_EQ(h().coach.stage, 0u);
    EXPECT_EQ(g().paused, 1u);
    EXPECT_EQ(g().speed, 2u);

    // The approval-lost card ends the guide.
    g().phase = QV_PHASE_RUNNING;
    h().last_phase = QV_PHASE_RUNNING;
    at_step(QV_COACH_STEP_TAKE_RAIN, 1);
    h().lost.noted = 0;
    g().world.stats.goal_fail_bits = 1;
    s.frame();
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_ENDED);
}

// The standing closing forecast as the tick keeps it: no order, to the shift's end.
static void standing_closing(QvGame &g)
{
    u32 length = g.world.shift_ticks ? g.world.shift_ticks : (u32)QV_SHIFT_TICKS;
    qv_forecast_begin(&g.proj_closing, &g, nullptr, length - g.world.tick);
    qv_forecast_run(&g.proj_closing, length);
    g.closing = g.proj_closing.result;
}

// The experiment's verdict runs on what the tick's forecasts left of the frame's budget, no more,
// and is judged against the standing closing forecast.
TEST_F(Coach, TheExperimentRunsOnTheSpareBudget)
{
    ASSERT_TRUE(desk_cloud_over_farms(g(), 0));
    desk_goals(g(), {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}});
    desk_set_farms(g(), 20);
    standing_closing(g());
    at_step(QV_COACH_STEP_FULL_DESK, 4);
    h().coach.step_time = 4.6f;
    g().paused = 1;
    u32 length = g().world.shift_ticks ? g().world.shift_ticks : 3600;
    u32 rest = length - g().world.tick;
    g().forecast_spare = 0;
    update(0);
    EXPECT_EQ(h().coach.preview_state, 1u);
    EXPECT_EQ(h().coach.preview_order.cloud, 0);
    EXPECT_EQ(h().coach.proj_with.done, 0u) << "no budget left: no ticks";
    for (u32 done = 0; done + 700 < rest; done += 700) {
        g().forecast_spare = 700;
        update(0);
        ASSERT_EQ(h().coach.preview_state, 1u) << done;
        EXPECT_EQ(h().coach.proj_with.done, done + 700);
        EXPECT_EQ(g().forecast_spare, 0u);
    }
    // The last frame leaves what it did not need to the frame after.
    u32 left = rest - h().coach.proj_with.done;
    g().forecast_spare = left + 30;
    g().closing.complete = 0; // a filing dropped the standing forecast: the verdict waits for it
    update(0);
    EXPECT_EQ(g().forecast_spare, 30u);
    EXPECT_EQ(h().coach.preview_state, 1u);
    standing_closing(g());
    update(0);
    ASSERT_EQ(h().coach.preview_state, 2u);
    EXPECT_EQ(h().coach.forecast_without.digest, g().closing.digest);
    EXPECT_TRUE(h().coach.forecast_with.complete);
    EXPECT_EQ(h().coach.forecast_with.ticks, rest);

    // Judged again when the world moved on, or after a filing.
    g().world.tick += 51;
    g().forecast_spare = 0;
    update(0);
    EXPECT_EQ(h().coach.preview_state, 1u);
    EXPECT_EQ(h().coach.preview_tick, g().world.tick);
    h().coach.preview_state = 2;
    g().order_stamp += 1;
    update(0);
    EXPECT_EQ(h().coach.preview_state, 1u);
    EXPECT_EQ(h().coach.preview_stamp, g().order_stamp);

    // No IP for the rain: refused, state 3.
    h().coach.preview_state = 0;
    g().world.ip = 1;
    update(0);
    EXPECT_EQ(h().coach.preview_state, 3u);
    // No cloud over the farms at all.
    g().world.ip = 6;
    h().coach.preview_state = 0;
    for (QvCloud &c : g().world.clouds) c.active = 0;
    update(0);
    EXPECT_EQ(h().coach.preview_state, 3u);
}

TEST_F(Coach, SkipAheadLandsBeforeStormB)
{
    f32 before = qv_seconds_to_cloud_event(&g(), nullptr);
    ASSERT_GT(before, 2.0f);
    u32 event = g().world.tick + (u32)lroundf(before * 10);
    u32 filings = g().filings, stamp = g().order_stamp;
    h().coach.saved_speed = 3;
    g().speed = 4;
    EXPECT_TRUE(qv_coach_skip_ahead(&h(), &g()));
    EXPECT_EQ(g().world.tick, event - 20);
    EXPECT_EQ(g().speed, 3u);
    EXPECT_EQ(g().near_order.complete, 0u);
    EXPECT_EQ(g().near_refresh, 1u);
    EXPECT_EQ(g().closing_rebuild, 1u);
    EXPECT_EQ(g().filings, filings);
    EXPECT_EQ(g().order_stamp, stamp);
    // Within 20 ticks of it: 4x instead.
    EXPECT_FALSE(qv_coach_skip_ahead(&h(), &g()));
    EXPECT_EQ(g().speed, 4u);
    EXPECT_EQ(h().coach.saved_speed, 3u);
}

TEST_F(Coach, RainCandidate)
{
    QvCloud *a = cloud_a();
    ASSERT_TRUE(a);
    f32 farms[2];
    ASSERT_TRUE(qv_tile_kind_centroid(&g(), QV_TILE_FARM, 0, 9, 4, farms));
    a->x = farms[0];
    a->y = farms[1];
    a->radius = fmaxf(a->radius, 2.5f);
    a->water = a->water_start;
    desk_goals(g(), {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}});
    QvWorldReadings r{};
    r.farm_moisture = 40;
    i32 slot = qv_coach_cloud_slot(&g().world, 0);
    EXPECT_EQ(qv_rain_candidate_cloud(&g(), r), slot);
    struct Case {
        const char *name;
        void (*change)(QvGame &, QvWorldReadings &);
    } cases[] = {
        {"farms at goal", [](QvGame &, QvWorldReadings &rr) { rr.farm_moisture = 60; }},
        {"one IP", [](QvGame &gg, QvWorldReadings &) { gg.world.ip = 1; }},
        {"still raining", [](QvGame &gg, QvWorldReadings &) {
             for (QvCloud &c : gg.world.clouds) c.boost_until = gg.world.tick + 1;
         }},
        {"dry", [](QvGame &gg, QvWorldReadings &) {
             for (QvCloud &c : gg.world.clouds) c.water = 0.2f * c.water_start;
         }},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QvGame> copy(new QvGame(g())); // too big for the stack
        QvWorldReadings rr = r;
        c.change(*copy, rr);
        EXPECT_EQ(qv_rain_candidate_cloud(copy.get(), rr), -1) << c.name;
    }
}

TEST_F(Coach, SkipAheadPastTheShiftsEndClosesIt)
{
    f32 before = qv_seconds_to_cloud_event(&g(), nullptr);
    ASSERT_GT(before, 10.0f);
    g().world.shift_ticks = g().world.tick + 50; // ends before the event
    EXPECT_TRUE(qv_coach_skip_ahead(&h(), &g()));
    EXPECT_NE(g().world.outcome, 0u);
    EXPECT_EQ(g().phase, (u32)QV_PHASE_CLOSED);
    EXPECT_EQ(g().preview_active, 0u);
}

TEST_F(Coach, NotesAreCutOnACodePoint)
{
    std::string text(157, 'x');
    text += "\xC2\xB7\xC2\xB7"; // a two-byte character across byte 159
    qv_coach_set_note(&h(), text.data(), (u32)text.size());
    EXPECT_EQ(h().coach.note_len, 159u);
    EXPECT_EQ(note(), text.substr(0, 159));
    text.assign(158, 'x');
    text += "\xC2\xB7";
    qv_coach_set_note(&h(), text.data(), (u32)text.size());
    EXPECT_EQ(h().coach.note_len, 158u);
    EXPECT_EQ(h().coach.note[158], 0);
}

// Watching for a chance points at a cloud over the farms, and RAIN HERE? tags it outside the guided steps, only
// when the guide's forecast to closing shows a real gap its rain closes without flooding or
// costing another goal more than a small margin. Real forecasts on case file 0: the rain over
// the river fields closes the farms higher but floods the river (the first shift's own goals:
// the bridge falls with it, and with a flood limit among the goals that limit fails too).
TEST_F(Coach, TheChanceOpensOnlyForARealGapAndARainThatFloodsNothing)
{
    QvHudPanels saved = qv_hud_panels;
    qv_hud_coach_panels(&qv_hud_panels);
    f32 farms[2];
    ASSERT_TRUE(qv_tile_kind_centroid(&g(), QV_TILE_FARM, 0, 9, 4, farms));
    const std::initializer_list<QvObjective> own = {{QV_GOAL_FARM, QV_AT_LEAST, 60}, {QV_GOAL_TOWN, QV_AT_LEAST, 80},
                                                     {QV_GOAL_BRIDGE, QV_AT_LEAST, 60}};
    enum { OPENS, FLOODS, NO_GAP, FLOODING_NOW };
    struct Case {
        const char *name;
        f32 x, y;
        bool flood_limit;
        u32 kind;
    } cases[] = {
        {"over the western farms", farms[0], farms[1], false, OPENS},
        {"over the river fields", 11, 6, false, FLOODS},
        {"over the river fields, with a flood limit", 11, 6, true, FLOODS},
        {"farms forecast to pass at closing without rain", farms[0], farms[1], false, NO_GAP},
        {"the county flooding now", farms[0], farms[1], false, FLOODING_NOW},
    };
    std::unique_ptr<QvGame> start(new QvGame(g()));
    for (const Case &c : cases) {
        for (QvCoachStep step : {QV_COACH_STEP_WATCHING, QV_COACH_STEP_NONE}) {
            g() = *start;
            g().budget_override = 100000; // the standing forecast and the guide's finish in a frame
            QvCloud *a = cloud_a();
            ASSERT_TRUE(a);
            a->x = c.x;
            a->y = c.y;
            a->radius = 2.5f;
            a->water = a->water_start;
            desk_goals(g(), own);
            if (c.flood_limit) desk_goals(g(), {{QV_GOAL_FARM, QV_AT_LEAST, 60}, {QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 100}});
            desk_set_farms(g(), 30);
            desk_world_edited(g());
            if (c.kind == NO_GAP) {
                standing_closing(g());
                g().world.goals[0].threshold = g().closing.goal_values[0] - 1;
                ASSERT_GT(g().world.goals[0].threshold, 31.0f) << "the farms must be short now";
            }
            if (c.kind == FLOODING_NOW) g().world.gauge = 104;
            desk_world_edited(g());
            g().paused = 1;
            h().coach.preview_state = step == QV_COACH_STEP_WATCHING ? 2 : 0; // a verdict left from the experiment is not reused
            qv_coach_enter_step(&h(), &g(), step);
            s.frame(4);
            std::string name = std::string(c.name) + " step " + qv_coach_row(step).name;
            if (c.kind == FLOODING_NOW) {
                QvWorldReadings r;
                qv_world_readings(&r, &g().world);
                EXPECT_EQ(qv_rain_candidate_cloud(&g(), r), -1) << name;
            } else {
                ASSERT_EQ(h().coach.preview_state, 2u) << name;
            }
            const QvForecast &none = h().coach.forecast_without, &with = h().coach.forecast_with;
            if (c.kind == FLOODS) {
                EXPECT_GE(with.goal_values[0], none.goal_values[0] + 1) << name << ": the rain helps the farms";
                EXPECT_TRUE(with.hazards & QV_HAZ_GAUGE_OVER_100) << name << ": and floods the river";
                if (!c.flood_limit) {
                    EXPECT_LT(with.goal_values[2], none.goal_values[2] - QV_COACH_GOAL_MARGIN) << name;
                }
            }
            bool opens = c.kind == OPENS;
            bool watching = step == QV_COACH_STEP_WATCHING;
            EXPECT_EQ(h().coach.step, watching && opens ? QV_COACH_STEP_CHANCE : step) << name;
            EXPECT_EQ(desk_has(s, "RAIN HERE?"), step == QV_COACH_STEP_NONE && opens) << name;
            if (watching && opens) {
                EXPECT_EQ(h().coach.gap_cloud, 0) << name;
                EXPECT_TRUE(desk_has(s, "A CHANCE TO CLOSE THE GAP")) << name;
                EXPECT_TRUE(desk_has(s, "At closing the farms reach")) << name;
            }
        }
    }
    qv_hud_panels = saved;
}

// The chance step closes when its verdict goes: the farms forecast to pass without the rain.
TEST_F(Coach, TheChanceStepClosesWhenTheGapDoes)
{
    QvCloud *a = desk_cloud_over_farms(g(), 0);
    ASSERT_TRUE(a);
    desk_goals(g(), {QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60}});
    desk_set_farms(g(), 30);
    g().budget_override = 100000;
    g().paused = 1;
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_WATCHING);
    s.frame(3);
    ASSERT_EQ(h().coach.step, QV_COACH_STEP_CHANCE);
    // A verdict against the cloud (the standing forecast now passes the farms).
    h().coach.forecast_without.fail_bits = 0;
    h().coach.forecast_without.goal_fail_bits = 0;
    update(0);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_WATCHING);
    EXPECT_EQ(h().coach.preview_state, 2u) << "the verdict is kept, not judged again at once";
    // The cloud gone from over the farms.
    qv_coach_enter_step(&h(), &g(), QV_COACH_STEP_CHANCE);
    h().coach.gap_cloud = 0;
    a->x = 1;
    a->y = 1;
    update(0);
    EXPECT_EQ(h().coach.step, QV_COACH_STEP_WATCHING);
}

// The chance in numbers: a real gap, a gain, no flood, and every other goal within the margin.
TEST(CoachChance, Rules)
{
    std::unique_ptr<QvWorld> w(new QvWorld{});
    w->goal_count = 3;
    w->goals[0] = QvObjective{QV_GOAL_BRIDGE, QV_AT_LEAST, 60};
    w->goals[1] = QvObjective{QV_GOAL_FARM, QV_AT_LEAST, 60};
    w->goals[2] = QvObjective{QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 125};
    struct Case {
        const char *name;
        void (*change)(QvForecast &none, QvForecast &with);
        bool chance;
    } cases[] = {
        {"a gap closed, the bridge 3 points lower", [](QvForecast &, QvForecast &) {}, true},
        {"no gap: the farms pass without it", [](QvForecast &n, QvForecast &) { n.fail_bits = 0; }, false},
        {"gains under the asked points", [](QvForecast &, QvForecast &w) { w.goal_values[1] = 52.9f; }, false},
        {"the gauge over 100 on the way", [](QvForecast &, QvForecast &w) { w.hazards |= QV_HAZ_GAUGE_OVER_100; }, false},
        {"more flood damage in town", [](QvForecast &, QvForecast &w) { w.town_flood_damage = 1; }, false},
        {"the bridge 38 points lower, still passing",
         [](QvForecast &, QvForecast &w) { w.goal_values[0] = 62; }, false},
        {"the bridge exactly the margin lower", [](QvForecast &, QvForecast &w) { w.goal_values[0] = 95; }, true},
        {"the peak 6 higher", [](QvForecast &, QvForecast &w) { w.goal_values[2] = 96; }, false},
        {"the peak lower", [](QvForecast &, QvForecast &w) { w.goal_values[2] = 70; }, true},
        {"a goal lost that passes without it", [](QvForecast &, QvForecast &w) { w.goal_fail_bits = 0x1; }, false},
        {"the shift missed with it only", [](QvForecast &, QvForecast &w) { w.outcome = QV_OUTCOME_MISSED; }, false},
        {"a forecast not complete", [](QvForecast &n, QvForecast &) { n.complete = 0; }, false},
    };
    for (const Case &c : cases) {
        QvForecast none{}, with{};
        none.complete = with.complete = 1;
        none.goal_values[0] = 100, with.goal_values[0] = 97;
        none.goal_values[1] = 52, with.goal_values[1] = 63;
        none.goal_values[2] = 90, with.goal_values[2] = 92;
        none.fail_bits = 0x2;
        c.change(none, with);
        EXPECT_EQ(qv_coach_rain_chance(w.get(), &none, &with, 1), c.chance) << c.name;
    }
}

// The steps table's promises hold for every row, and a row that breaks one fails the check:
// a send row with no test of its readiness, or the other way.
TEST(CoachSteps, EveryRowKeepsItsPromises)
{
    static_assert(!qv_coach_row_sound(QvCoachStepRow{.send = "SEND IT"}), "a send row with no readiness");
    struct Case {
        const char *what;
        QvCoachStepRow row;
        bool sound;
    } cases[] = {
        {"no send row", QvCoachStepRow{}, true},
        {"a send row and its readiness", QvCoachStepRow{.send = "SEND IT", .send_ready = qv_coach_rain_worth_sending}, true},
        {"a send row without its readiness", QvCoachStepRow{.send = "SEND IT"}, false},
        {"a readiness without its send row", QvCoachStepRow{.send_ready = qv_coach_gust_worth_sending}, false},
    };
    for (const Case &c : cases) EXPECT_EQ(qv_coach_row_sound(c.row), c.sound) << c.what;
    for (u32 step = 0; step < QV_COACH_STEP_COUNT; step++)
        EXPECT_TRUE(qv_coach_row_sound(qv_coach_row((QvCoachStep)step))) << (QvCoachStep)step;
}
