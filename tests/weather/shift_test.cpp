// The shift driver: seeds, resets, requests, the fixed-step clock and skip-ahead.
#include "weather/rules/qv_game.h"
#include "weather/shift_fixture.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"

#include <gtest/gtest.h>
#include <math.h>
#include <memory>
#include <set>
#include <string.h>

namespace {




} // namespace

TEST(shift_seeds, table_per_case_file)
{
    EXPECT_EQ(qv_seed_of(0, 0), 102u);
    EXPECT_EQ(qv_seed_of(0, 23), 102u + 7919u * 23u);
    EXPECT_EQ(qv_seed_of(2, 8), 63454u);
    EXPECT_EQ(qv_seed_of(2, 9), 79292u);   // k = 9 left out
    EXPECT_EQ(qv_seed_of(2, 23), 190158u); // ends with k = 24
    EXPECT_EQ(qv_seed_of(3, 2), 15940u);
    EXPECT_EQ(qv_seed_of(3, 3), 31778u);   // k = 3 left out
    EXPECT_EQ(qv_seed_of(3, 23), 198077u); // ends with k = 25
    EXPECT_EQ(qv_seed_of(6, 0), 0u);
    EXPECT_EQ(qv_seed_of(0, 24), 0u);
    for (u32 s = 0; s < 6; s++) {
        std::set<u32> seen;
        for (u32 i = 0; i < 24; i++) seen.insert(qv_seed_of(s, i));
        EXPECT_EQ(seen.size(), 24u) << s;
        EXPECT_EQ(seen.count(0u), 0u);
    }
}

TEST(shift_seeds, new_conditions_never_repeat_the_current_seed)
{
    EXPECT_EQ(qv_pick_seed_index_at(6, 0, 1, 2), -1);
    for (u32 s = 0; s < 6; s++) {
        for (u64 t = 0; t < 2000; t++) {
            u64 ms = 1700000000000ull + t * 7919ull, ns = t * 1000003ull;
            i32 free = qv_pick_seed_index_at(s, 0, ms, ns);
            ASSERT_GE(free, 0);
            ASSERT_LT(free, 24);
            // Whatever seed is current, the pick moves off it.
            u32 current = qv_seed_of(s, (u32)free);
            i32 i = qv_pick_seed_index_at(s, current, ms, ns);
            ASSERT_NE(qv_seed_of(s, (u32)i), current);
            EXPECT_EQ(i, (free + 1) % 24);
        }
    }
    // Through the request, on the real clock.
    Game g = running(2);
    g->variable_conditions = 1;
    for (int k = 0; k < 20; k++) {
        u32 before = g->seed;
        g->new_conditions_request = 1;
        EXPECT_EQ(qv_apply_requests(g.get()), 3u);
        EXPECT_NE(g->seed, before);
        EXPECT_NE(g->seed, 0u);
        EXPECT_EQ(qv_seed_of(2, g->seed_pick - 1), g->seed);
    }
    g->variable_conditions = 0;
    g->new_conditions_request = 1;
    qv_apply_requests(g.get());
    EXPECT_EQ(g->seed, 0u);
    EXPECT_EQ(g->seed_pick, 0u);
}

TEST(shift_reset, keeps_only_what_outlives_a_shift)
{
    Game g = running(3, 777);
    g->hud_kept = 5;
    g->board_kept = 6;
    g->variable_conditions = 1;
    g->solution_replay = 1;
    g->scripted = 1;
    g->budget_override = 90;
    g->seed_pick = 4;
    g->progress.shifts[2].attempts = 3;
    g->paused = 1;
    g->speed = 3;
    g->filings = 2;
    g->results.filed = 1;
    run_to_tick(g.get(), 20);
    qv_reset(g.get(), 555);
    EXPECT_EQ(g->hud_kept, 5u);
    EXPECT_EQ(g->board_kept, 6u);
    EXPECT_EQ(g->variable_conditions, 1u);
    EXPECT_EQ(g->solution_replay, 1u);
    EXPECT_EQ(g->scripted, 1u);
    EXPECT_EQ(g->budget_override, 90u);
    EXPECT_EQ(g->seed_pick, 4u);
    EXPECT_EQ(g->progress.shifts[2].attempts, 3u);
    EXPECT_EQ(g->scenario, 3u);
    EXPECT_EQ(g->seed, 555u);
    EXPECT_EQ(g->phase, (u32)QV_PHASE_BRIEFING);
    EXPECT_EQ(g->paused, 0u);
    EXPECT_EQ(g->speed, 1u);
    EXPECT_EQ(g->filings, 0u);
    EXPECT_EQ(g->results.filed, 0u);
    EXPECT_EQ(g->hud_flag, 1u);
    EXPECT_EQ(g->aimed_cloud, -1);
    EXPECT_EQ(g->world.tick, 0u);
    EXPECT_EQ(g->world.seed, 555u);
    EXPECT_EQ(g->build_key.valid, 1u);
    EXPECT_EQ(g->build_key.digest, g->world.start_digest);
    qv_reset(g.get(), 0);
    EXPECT_EQ(g->seed_pick, 0u);  // standard conditions forget the pick

    // A practice filing's snapshot comes back at the next reset.
    g->snapshot = g->progress;
    g->snapshot_taken = 1;
    g->progress.shifts[2].attempts = 9;
    qv_reset(g.get(), 0);
    EXPECT_EQ(g->progress.shifts[2].attempts, 3u);
    EXPECT_EQ(g->snapshot_taken, 0u);
    // A scenario above 5 becomes 0; sandbags follow the campaign.
    g->scenario = 11;
    g->progress.campaign.flags = QV_CAMPAIGN_SANDBAGS;
    qv_reset(g.get(), 0);
    EXPECT_EQ(g->scenario, 0u);
    EXPECT_EQ(g->world.sandbags, 1u);
    EXPECT_EQ(g->world.flood_level, 116.0f);
}

TEST(shift_requests, only_the_first_pending_takes_effect)
{
    Game g = running(1);
    run_to_tick(g.get(), 30);
    g->title_request = 1;
    g->open_request = 5;
    g->new_conditions_request = 1;
    g->retry_request = 1;
    EXPECT_EQ(qv_apply_requests(g.get()), 1u);
    EXPECT_EQ(g->phase, (u32)QV_PHASE_BOARD);
    EXPECT_EQ(g->scenario, 1u);
    EXPECT_EQ(g->world.tick, 0u);
    EXPECT_EQ(g->title_request + g->open_request + g->new_conditions_request + g->retry_request, 0u);

    g->open_request = 5;
    g->retry_request = 1;
    EXPECT_EQ(qv_apply_requests(g.get()), 2u);
    EXPECT_EQ(g->scenario, 4u);
    EXPECT_EQ(g->phase, (u32)QV_PHASE_BRIEFING);
    EXPECT_EQ(g->retry_request, 0u);
    g->open_request = 99;  // anything above 5 opens case file 0
    qv_apply_requests(g.get());
    EXPECT_EQ(g->scenario, 0u);
    EXPECT_EQ(qv_apply_requests(g.get()), 0u);
}

TEST(shift_requests, retry_rebuilds_the_conditions_of_the_attempt_before)
{
    Game g = running(1, 9001);
    u64 digest = g->world.start_digest;
    run_to_tick(g.get(), 50);
    // A filing in between laid the sandbags; the retry still plays without them.
    g->progress.campaign.flags |= QV_CAMPAIGN_SANDBAGS;
    g->retry_request = 1;
    EXPECT_EQ(qv_apply_requests(g.get()), 4u);
    EXPECT_EQ(g->seed, 9001u);
    EXPECT_EQ(g->world.sandbags, 0u);
    EXPECT_EQ(g->world.start_digest, digest);
    // The next retry keeps that key; a fresh open takes the sandbags.
    g->open_request = 2;
    qv_apply_requests(g.get());
    EXPECT_EQ(g->world.sandbags, 1u);
}

TEST(shift_clock, start_request_only_from_the_briefing)
{
    Game g(new QvGame{});
    qv_reset(g.get(), 0);
    g->phase = QV_PHASE_BOARD;
    g->start_request = 1;
    qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->phase, (u32)QV_PHASE_BOARD);
    EXPECT_EQ(g->start_request, 0u);
    EXPECT_EQ(g->world.tick, 0u);
    g->phase = QV_PHASE_BRIEFING;
    g->paused = 1;
    g->start_request = 1;
    qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->phase, (u32)QV_PHASE_RUNNING);
    EXPECT_EQ(g->paused, 0u);
    EXPECT_EQ(g->world.tick, 1u);  // the same frame already ticks
}

TEST(shift_clock, frames_to_ticks)
{
    struct Case {
        const char *what;
        f32 dt;
        u32 speed;
        u32 frames;
        u32 ticks;
        f64 accumulator;
    } cases[] = {
        {"0.04 once", 0.04f, 1, 1, 0, (f64)0.04f},
        {"0.04 twice", 0.04f, 1, 2, 0, (f64)0.04f * 2},
        {"0.04 three times", 0.04f, 1, 3, 1, (f64)0.04f * 3 - (f64)0.1f},
        {"60 Hz, 5 frames", 1.0f / 60.0f, 1, 5, 0, (f64)(1.0f / 60.0f) * 5},
        {"60 Hz, 6 frames", 1.0f / 60.0f, 1, 6, 1, (f64)(1.0f / 60.0f) * 6 - (f64)0.1f},
        {"60 Hz speed 4, 6 frames", 1.0f / 60.0f, 4, 6, 4, -1.0},
        {"0.1 at speed 1", 0.1f, 1, 10, 10, 0.0},
        {"0.1 at speed 4", 0.1f, 4, 2, 8, 0.0},
        {"speed 0 is 1", 0.1f, 0, 3, 3, 0.0},
        {"speed 9 is 4", 0.1f, 9, 1, 4, 0.0},
        {"no time", 0.0f, 4, 5, 0, 0.0},
        {"NaN frame time", NAN, 1, 5, 0, 0.0},
        {"negative frame time", -0.5f, 1, 5, 0, 0.0},
    };
    for (const Case &k : cases) {
        Game g = running(0);
        g->speed = k.speed;
        for (u32 i = 0; i < k.frames; i++) qv_tick(g.get(), k.dt);
        EXPECT_EQ(g->world.tick, k.ticks) << k.what;
        if (k.accumulator >= 0.0) {
            EXPECT_NEAR(g->accumulator, k.accumulator, 1e-12) << k.what;
        }
        EXPECT_EQ(g->blend, (f32)(g->accumulator * 9.99999985098839)) << k.what;
        EXPECT_LE(g->speed, 4u);
        EXPECT_GE(g->speed, 1u);
    }
}

TEST(shift_clock, a_slow_frame_takes_at_most_eight_ticks)
{
    Game g = running(0);
    g->speed = 4;
    g->accumulator = 0.75;
    qv_tick(g.get(), 0.1f);  // 0.75 + 0.4 capped at 0.8
    EXPECT_EQ(g->world.tick, 8u);
    EXPECT_NEAR(g->accumulator, 0.0, 1e-12);
    g->paused = 1;
    qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->world.tick, 8u);
}

// The frame's forecast budget (200 ticks at 60 fps) goes to the game's own forecasts first; what
// they leave is kept for the guide, which spends it in the next frame's HUD input.
TEST(shift_clock, the_forecast_budget_left_over_is_kept_for_the_guide)
{
    Game g = running(0);
    g->paused = 1;
    qv_tick(g.get(), 1.0f / 60);
    EXPECT_EQ(g->forecast_ticks, 200u); // the standing closing forecast takes it all
    EXPECT_EQ(g->forecast_spare, 0u);
    for (u32 frames = 0; frames < 100 && !g->closing.complete; frames++) qv_tick(g.get(), 1.0f / 60);
    ASSERT_TRUE(g->closing.complete);
    EXPECT_EQ(g->forecast_ticks + g->forecast_spare, 200u);
    qv_tick(g.get(), 1.0f / 60);
    EXPECT_EQ(g->forecast_ticks, 0u); // paused with current forecasts: nothing to do
    EXPECT_EQ(g->forecast_spare, 200u);
}

TEST(shift_clock, last_tick_closes_and_files_in_the_same_frame)
{
    Game g = running(3);
    g->speed = 4;
    run_to_tick(g.get(), 3596);
    ASSERT_EQ(g->world.tick, 3596u);
    g->preview_active = 1;
    g->forecast_requested = 1;
    g->aimed_cloud = 2;
    qv_tick(g.get(), 0.1f);  // ticks 3596..3599: the last one sets the outcome
    EXPECT_EQ(g->world.tick, 3600u);
    EXPECT_NE(g->world.outcome, 0);
    EXPECT_EQ(g->phase, (u32)QV_PHASE_CLOSED);
    EXPECT_EQ(g->results.filed, 1u);
    EXPECT_EQ(g->accumulator, 0.0);
    EXPECT_EQ(g->preview_active, 0u);
    EXPECT_EQ(g->forecast_requested, 0u);
    EXPECT_EQ(g->aimed_cloud, -1);
    u64 digest = qv_world_digest(&g->world);
    for (int i = 0; i < 5; i++) qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->world.tick, 3600u);
    EXPECT_EQ(qv_world_digest(&g->world), digest);
    EXPECT_EQ(g->world.start_digest, digest);
}

TEST(shift_clock, live_ticks_match_the_bare_simulation)
{
    for (u32 s = 0; s < 6; s++) {
        Game g = running(s, 31);
        std::unique_ptr<QvWorld> w(new QvWorld);
        qv_scenario_setup(w.get(), s, 31, 1);
        g->speed = 4;
        for (int f = 0; f < 300; f++) qv_tick(g.get(), 0.1f);
        while (w->tick < g->world.tick) qv_sim_tick(w.get());
        EXPECT_EQ(qv_world_digest(w.get()), qv_world_digest(&g->world)) << s;
        EXPECT_EQ(g->world.start_digest, qv_world_digest(&g->world));
    }
}

TEST(shift_advance, waits_for_the_forecast_then_skips_in_bursts)
{
    Game g = running(1);
    qv_toggle_advance(0, g.get());
    qv_tick(g.get(), 0.1f);  // the opening bulletin, due at tick 0, does not stop it: N goes on to it
    EXPECT_EQ(g->advancing, 1u);
    EXPECT_EQ(g->advance_stop, (u32)QV_STOP_WAIT_FORECAST);
    EXPECT_EQ(g->world.tick, 0u);
    qv_toggle_advance(0, g.get());
    EXPECT_EQ(g->advance_stop, (u32)QV_STOP_PLAYER);
    g->paused = 0;
    qv_tick(g.get(), 0.1f);
    ASSERT_EQ(g->world.tick, 1u);
    // Right after a filing the near forecast belongs to the world before it: skipping waits.
    QvOrder o{QV_ORDER_SUN, 0, 15.0f, 3.0f, 0, 0};
    ASSERT_EQ(qv_file_order(g.get(), &o), 0u);
    qv_toggle_advance(0, g.get());
    ASSERT_EQ(g->advancing, 1u);
    EXPECT_EQ(g->advance_stop, (u32)QV_STOP_WAIT_FORECAST);
    qv_tick(g.get(), 0.1f);  // no current near forecast yet: no tick, still advancing
    EXPECT_EQ(g->world.tick, 1u);
    EXPECT_EQ(g->advancing, 1u);
    EXPECT_EQ(g->advance_stop, (u32)QV_STOP_WAIT_FORECAST);
    EXPECT_TRUE(g->near.complete);
    u32 last = 0, bursts = 0;
    for (int f = 0; f < 400 && g->advancing; f++) {
        qv_tick(g.get(), 0.1f);
        EXPECT_LE(g->ticks_this_frame, 8u);
        EXPECT_LE(g->world.tick, g->near.start_tick + 10);  // never beyond a 10-tick old forecast
        if (g->world.tick > last) bursts++;
        last = g->world.tick;
    }
    // The first scheduled event (the bulletin at 900) stops it 10 s ahead.
    EXPECT_EQ(g->advancing, 0u);
    EXPECT_EQ(g->advance_stop, (u32)QV_STOP_EVENT_NEAR);
    EXPECT_EQ(g->paused, 1u);
    EXPECT_EQ(g->world.tick, 800u);
    EXPECT_GT(bursts, 80u);
    // N at that stop goes on to the event: the bulletin it stopped for no longer stops it.
    qv_toggle_advance(0, g.get());
    EXPECT_EQ(g->advancing, 1u);
    for (int f = 0; f < 400 && g->advancing; f++) qv_tick(g.get(), 0.1f);
    EXPECT_GT(g->world.tick, 900u) << "stop " << g->advance_stop;
}

// In the final 30 seconds, with a goal failing or the river flooding an advance would stop at once: N does nothing
// (not even a pause), and the HUD shows the control unlit.
TEST(shift_advance, held_where_it_would_stop_at_once)
{
    struct Case {
        const char *what;
        void (*prepare)(QvGame *g);
        u32 held;
    } cases[] = {
        {"quiet", [](QvGame *) {}, QV_STOP_NONE},
        {"the final 30 seconds", [](QvGame *g) { g->world.tick = 3350; }, QV_STOP_END_NEAR},
        {"a goal is lost", [](QvGame *g) { g->world.stats.goal_fail_bits = 1; }, QV_STOP_HAZARD},
        {"the river over 100, wearing the bridge", [](QvGame *g) { g->world.gauge = 100.5f; }, QV_STOP_HAZARD},
    };
    for (const Case &k : cases) {
        Game g = running(1);
        qv_tick(g.get(), 0.1f);
        k.prepare(g.get());
        EXPECT_EQ(qv_advance_held(g.get()), k.held) << k.what;
        qv_toggle_advance(0, g.get());
        EXPECT_EQ(g->advancing, k.held == QV_STOP_NONE ? 1u : 0u) << k.what;
        EXPECT_EQ(g->paused, 0u) << k.what;
    }
}

TEST(shift_advance, stop_reasons)
{
    struct Case {
        const char *what;
        u32 scenario;
        void (*prepare)(QvGame *g);
        u32 reason;
    } cases[] = {
        {"end of the shift near", 1, [](QvGame *g) { g->world.tick = 3350; }, QV_STOP_END_NEAR},
        {"something burns", 1, [](QvGame *g) { g->world.readings.burning = 1; }, QV_STOP_HAZARD},
        {"a goal is lost", 1, [](QvGame *g) { g->world.stats.goal_fail_bits = 1; }, QV_STOP_HAZARD},
        {"a preview opened", 1, [](QvGame *g) { g->preview_active = 1; }, QV_STOP_PLAYER},
        {"paused", 1, [](QvGame *g) { g->paused = 1; }, QV_STOP_PLAYER},
        {"clouds bring rain to dry farms", 0, [](QvGame *) {}, QV_STOP_FARMS},
    };
    for (const Case &k : cases) {
        Game g = running(k.scenario);
        qv_tick(g.get(), 0.1f);  // past the opening bulletin
        qv_toggle_advance(0, g.get());
        k.prepare(g.get());
        for (int f = 0; f < 50 && g->advancing; f++) qv_tick(g.get(), 0.1f);
        EXPECT_EQ(g->advancing, 0u) << k.what;
        EXPECT_EQ(g->advance_stop, k.reason) << k.what;
        EXPECT_EQ(g->paused, 1u) << k.what;
    }
}

TEST(shift_advance, who_may_skip)
{
    Game g = running(1);
    EXPECT_EQ(qv_may_advance(0, g.get()), 1u);
    EXPECT_EQ(qv_may_advance(1, g.get()), 0u);  // a blocking HUD page
    g->auto_file = 1;
    EXPECT_EQ(qv_may_advance(0, g.get()), 0u);
    g->auto_file = 0;
    g->solution_replay = 1;
    qv_toggle_advance(0, g.get());
    EXPECT_EQ(g->advancing, 0u);  // not while the solution plays
    g->solution_replay = 0;
    g->revision_hold = 1;
    qv_toggle_advance(0, g.get());
    EXPECT_EQ(g->advancing, 0u);
    g->revision_hold = 0;
    qv_toggle_advance(0, g.get());
    EXPECT_EQ(g->advancing, 1u);
    EXPECT_EQ(g->paused, 0u);
    qv_toggle_advance(0, g.get());
    EXPECT_EQ(g->advancing, 0u);
    EXPECT_EQ(g->advance_stop, (u32)QV_STOP_PLAYER);
    EXPECT_EQ(g->paused, 1u);
    g->phase = QV_PHASE_BRIEFING;
    EXPECT_EQ(qv_may_advance(0, g.get()), 0u);
    // Filing an order stops skipping.
    Game h = running(1);
    qv_toggle_advance(0, h.get());
    QvOrder o{QV_ORDER_SUN, 0, 3.0f, 3.0f, 0, 0};
    EXPECT_EQ(qv_file_order(h.get(), &o), 0u);
    EXPECT_EQ(h->advancing, 0u);
    EXPECT_EQ(h->advance_stop, (u32)QV_STOP_PLAYER);
}

// N at a stop for clouds nearing dry fields goes on past those clouds; a cloud that takes the
// slot of one gone since is new and stops it again.
TEST(shift_advance, a_farms_stop_goes_on_for_the_clouds_it_showed)
{
    Game g = running(0);
    qv_tick(g.get(), 0.1f);
    qv_toggle_advance(0, g.get());
    for (int f = 0; f < 50 && g->advancing; f++) qv_tick(g.get(), 0.1f);
    ASSERT_EQ(g->advance_stop, (u32)QV_STOP_FARMS);
    u32 stopped_at = g->world.tick;
    qv_toggle_advance(0, g.get());
    for (int f = 0; f < 20 && g->advancing; f++) qv_tick(g.get(), 0.1f);
    EXPECT_GT(g->world.tick, stopped_at + 20) << "stop " << g->advance_stop;
    ASSERT_EQ(g->advancing, 1u) << "stop " << g->advance_stop;
    // Every cloud leaves; the same slots fill again with clouds not shown before.
    QvCloud kept[QV_MAX_CLOUDS];
    memcpy(kept, g->world.clouds, sizeof kept);
    for (QvCloud &c : g->world.clouds) c.active = 0;
    g->order_stamp++; // the forecast is read again for the county as it now is
    for (int f = 0; f < 5 && g->advancing; f++) qv_tick(g.get(), 0.1f);
    ASSERT_EQ(g->advancing, 1u) << "stop " << g->advance_stop;
    memcpy(g->world.clouds, kept, sizeof kept);
    g->order_stamp++;
    for (int f = 0; f < 20 && g->advancing; f++) qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->advance_stop, (u32)QV_STOP_FARMS);
}

// N at a warning's stop goes on past that warning while the forecast still shows it; once the
// forecast no longer shows it, it is forgotten, so when it comes back it stops the advance again.
TEST(shift_advance, a_warning_that_clears_and_returns_stops_it_again)
{
    Game g = running(1);
    qv_tick(g.get(), 0.1f); // past the opening bulletin
    // The near forecast warns of a failing goal from ticks 100 to 149 and again from 300; the
    // next event (the bulletin at 900) lies beyond.
    auto forecast = [](QvGame *game) {
        QvForecast &f = game->near;
        if (!f.complete) return;
        f.hazards = 0;
        f.outcome = 0;
        f.goal_fail_bits = (f.start_tick >= 100 && f.start_tick < 150) || f.start_tick >= 300 ? 1u : 0u;
    };
    auto advance = [&](u32 frames) {
        for (u32 f = 0; f < frames && g->advancing; f++) {
            qv_tick(g.get(), 0.1f);
            forecast(g.get());
        }
    };
    qv_toggle_advance(0, g.get());
    advance(400);
    ASSERT_EQ(g->advance_stop, (u32)QV_STOP_HAZARD);
    EXPECT_GE(g->world.tick, 100u);
    EXPECT_LT(g->world.tick, 150u);
    qv_toggle_advance(0, g.get()); // on past the warning it stopped for
    advance(400);
    EXPECT_EQ(g->advance_stop, (u32)QV_STOP_HAZARD) << "tick " << g->world.tick;
    EXPECT_GE(g->world.tick, 300u);
    EXPECT_LT(g->world.tick, 320u);
}
