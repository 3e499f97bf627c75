// qv_shift.cpp: shift state, requests, seeds and the fixed-step tick driver.
#include "weather/rules/qv_game.h"

#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"
#include "weather/rules/qv_solution.h"

#include "os/os_log.h"
#include "os/os_time.h"

#include <math.h>
#include <string.h>

// The float constants of the driver, widened: the accumulator is double, its steps the float
// values 0.1 and 0.8, so dt 0.1 at speed 1 takes exactly one tick per frame.
static const f64 k_tick_seconds = (f64)0.1f;
static const f64 k_accumulator_cap = (f64)0.8f;
static const f64 k_ticks_per_second = 9.99999985098839;

u32 qv_seed_of(u32 scenario, u32 index)
{
    if (scenario > 5 || index > 23) return 0;
    u32 k = index;
    if (scenario == 2) k = index < 9 ? index : (index < 23 ? index + 1 : 24);
    else if (scenario == 3) k = index < 3 ? index : (index < 23 ? index + 1 : 25);
    return 102u + 7919u * k;
}

i32 qv_pick_seed_index_at(u32 scenario, u32 current_seed, u64 unix_ms, u64 now_ns)
{
    if (scenario > 5) return -1;
    u64 x = (unix_ms << 20) ^ now_ns;
    u32 y = (u32)(x ^ (x >> 32));
    u32 h = y * 0x9E3779B1u;
    u32 r = h % 999983u;
    if (r == 0) r = 1;
    u32 i = r % QV_SEEDS_PER_CASE;
    if (qv_seed_of(scenario, i) == current_seed) i = (i + 1) % QV_SEEDS_PER_CASE;
    return (i32)i;
}

i32 qv_pick_seed_index(u32 scenario, u32 current_seed)
{
    return qv_pick_seed_index_at(scenario, current_seed, os_unix_time_ms(), os_now_ns());
}

void qv_build_world(QvGame *g, u32 sandbags)
{
    qv_scenario_setup(&g->world, g->scenario, g->seed, 1);
    qv_apply_sandbags(&g->world, sandbags);
    memcpy(g->prev_clouds, g->world.clouds, sizeof(g->prev_clouds));
    g->near_refresh = 1;
    g->closing_rebuild = 1;
    g->build_key = QvBuildKey{1, g->world.sandbags, g->scenario, g->seed, g->world.start_digest};
}

void qv_reset(QvGame *g, u32 seed)
{
    // What a reset keeps. The progress record comes back from the snapshot when a practice
    // filing took one, which undoes that filing.
    u32 hud_kept = g->hud_kept;
    u32 scenario = g->scenario > 5 ? 0 : g->scenario;
    u32 variable = g->variable_conditions;
    u32 board_kept = g->board_kept;
    u32 solution_replay = g->solution_replay;
    u32 scripted = g->scripted;
    u32 budget_override = g->budget_override;
    u32 seed_pick = g->seed_pick;
    u32 not_saved_told = g->not_saved_told;
    QvProgressDamage career_damage = g->career_damage;
    QvProgressRecord progress = g->snapshot_taken ? g->snapshot : g->progress;

    memset(g, 0, sizeof(*g));

    g->hud_kept = hud_kept;
    g->scenario = scenario;
    g->variable_conditions = variable;
    g->board_kept = board_kept;
    g->solution_replay = solution_replay;
    g->scripted = scripted;
    g->not_saved_told = not_saved_told;
    g->career_damage = career_damage;
    g->budget_override = budget_override;
    g->progress = progress;
    g->seed = seed;
    g->speed = 1;
    g->hud_flag = 1;
    g->seed_pick = seed != 0 ? seed_pick : 0;
    g->aimed_cloud = -1;
    qv_build_world(g, g->progress.campaign.flags & QV_CAMPAIGN_SANDBAGS);
}

// Draws new conditions for the current case file; records the pick.
static u32 pick_new_seed(QvGame *g)
{
    i32 i = qv_pick_seed_index(g->scenario, g->seed);
    g->seed_pick = (u32)(i + 1);
    return i == -1 ? 0 : qv_seed_of(g->scenario, (u32)i);
}

void qv_open_case_file(QvGame *g, u32 n)
{
    g->scenario = n < 6 ? n : 0;
    u32 seed = g->variable_conditions ? pick_new_seed(g) : 0;
    qv_reset(g, seed);
    JX_LOG_INFO("weather", "case file opened: scenario % seed %", g->scenario, g->seed);
}

u32 qv_apply_requests(QvGame *g)
{
    u32 applied = 0;
    if (g->title_request) {
        qv_reset(g, g->seed);
        g->phase = QV_PHASE_BOARD;
        applied = 1;
    } else if (g->open_request) {
        qv_open_case_file(g, g->open_request - 1);
        applied = 2;
    } else if (g->new_conditions_request) {
        if (!g->variable_conditions) qv_reset(g, 0);
        else qv_reset(g, pick_new_seed(g));
        applied = 3;
    } else if (g->retry_request) {
        // A retry replays the conditions of the attempt before, even when that attempt's
        // filing laid or lifted the sandbags since.
        QvBuildKey key = g->build_key;
        qv_reset(g, g->seed);
        if (key.valid && key.scenario == g->scenario && key.seed == g->seed &&
            key.sandbags != g->world.sandbags)
            qv_build_world(g, key.sandbags);
        applied = 4;
    }
    g->title_request = 0;
    g->open_request = 0;
    g->new_conditions_request = 0;
    g->retry_request = 0;
    return applied;
}

void qv_stop_advance(QvGame *g, u32 reason)
{
    g->advance_stop = reason;
    g->advancing = 0;
    g->paused = 1;
    g->accumulator = 0.0;
}

enum { CHECK_GO = 0, CHECK_STOPPED = 1, CHECK_WAIT = 2 };

static u32 wait_for_forecast(QvGame *g)
{
    g->advance_stop = QV_STOP_WAIT_FORECAST;
    g->accumulator = 0.0;
    return CHECK_WAIT;
}

// A farm goal (farm moisture or driest district) that is not met now, or that the near
// forecast marks failing.
static bool farms_are_the_issue(const QvGame *g)
{
    const QvWorld *w = &g->world;
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        const QvObjective *goal = &w->goals[i];
        if (goal->kind != QV_GOAL_FARM && goal->kind != QV_GOAL_DRIEST_DISTRICT) continue;
        if (!qv_goal_met(goal, qv_goal_metric(w, (u32)goal->kind))) return true;
        if (g->near.fail_bits & (1u << i)) return true;
    }
    return false;
}

// The slots of the clouds with water whose near-forecast path would take their rain onto farm cells.
static u32 clouds_reaching_farms(const QvGame *g)
{
    const QvWorld *w = &g->world;
    u32 slots = 0;
    for (u32 slot = 0; slot < QV_MAX_CLOUDS; slot++) {
        const QvCloud *c = &w->clouds[slot];
        if (!c->active || !(c->water > 0.0f) || !g->near.has_path[slot]) continue;
        QvCloud moved = *c;
        u32 n = qv_count(g->near.path_count[slot], QV_PATH_SAMPLES);
        for (u32 k = 0; k < n; k++) {
            moved.x = g->near.paths[slot][k][0];
            moved.y = g->near.paths[slot][k][1];
            if (qv_cloud_farm_weight(w, &moved) > 0.0f) {
                slots |= 1u << slot;
                break;
            }
        }
    }
    return slots;
}

// What the near forecast warns of, one bit each: its hazards, a goal failing, an outcome.
static u32 forecast_findings(const QvForecast *near)
{
    return (near->hazards & 0x6Fu) | (near->goal_fail_bits & 0xFu) << QV_FINDING_GOAL_SHIFT |
           (near->outcome != 0 ? (u32)QV_FINDING_OUTCOME : 0u);
}

// The checks before a tick of an advance, read without acting on them: for an advance that goes
// on through the events due by `through`, the findings `known` and the nearing clouds
// `known_clouds`, the stop they make and what it knows after them. scan_farms: the farm scan
// (the costly one) is still to run this frame.
static QvAdvanceLook advance_look(const QvGame *g, u32 through, u32 known, u32 known_clouds, bool scan_farms)
{
    const QvWorld *w = &g->world;
    QvAdvanceLook out{};
    out.known = known;
    out.known_clouds = known_clouds;
    u32 held = qv_advance_held(g);
    if (held == QV_STOP_END_NEAR) {
        out.stop = held;
        return out;
    }
    for (u32 i = w->timeline_next; i < qv_count(w->timeline_count, QV_MAX_EVENTS); i++) {
        u32 due = w->timeline[i].tick;
        if (due <= w->tick + 100 && due > through) {
            out.stop = QV_STOP_EVENT_NEAR;
            return out;
        }
    }
    if (held == QV_STOP_HAZARD) {
        out.stop = held;
        return out;
    }
    const QvForecast *near = &g->near;
    if (!near->complete || near->has_order || g->near_refresh || g->near_stamp != g->order_stamp ||
        w->tick < near->start_tick || w->tick >= near->start_tick + 10) {
        out.stop = QV_STOP_WAIT_FORECAST;
        return out;
    }
    // A stop the player went on from with N does not come back for what it showed while the
    // forecast still shows it; one it no longer shows is forgotten, so its return stops again.
    u32 findings = forecast_findings(near);
    out.known &= findings;
    if (findings & ~out.known) {
        out.findings = findings & ~out.known;
        out.known |= findings;
        out.stop = QV_STOP_HAZARD;
        return out;
    }
    // A slot whose cloud has gone is free for a new cloud, which has not been shown.
    for (u32 slot = 0; slot < QV_MAX_CLOUDS; slot++)
        if (!w->clouds[slot].active) out.known_clouds &= ~(1u << slot);
    if (scan_farms && farms_are_the_issue(g)) {
        out.farms_scanned = 1;
        u32 nearing = clouds_reaching_farms(g);
        if (nearing & ~out.known_clouds) {
            out.clouds = nearing & ~out.known_clouds;
            out.known_clouds |= nearing;
            out.stop = QV_STOP_FARMS;
            return out;
        }
    }
    out.stop = QV_STOP_NONE;
    return out;
}

// The checks before each tick while skipping ahead.
static u32 advance_checks(QvGame *g, bool *farm_scan_done)
{
    if (g->paused || g->auto_file || g->preview_active || g->forecast_requested) {
        qv_stop_advance(g, QV_STOP_PLAYER);
        return CHECK_STOPPED;
    }
    QvAdvanceLook look = advance_look(g, g->advance_through, g->advance_known, g->advance_known_clouds, !*farm_scan_done);
    if (look.stop == QV_STOP_WAIT_FORECAST) return wait_for_forecast(g);
    g->advance_known = look.known;
    g->advance_known_clouds = look.known_clouds;
    if (look.farms_scanned) *farm_scan_done = true;  // once per frame
    if (look.stop != QV_STOP_NONE) {
        qv_stop_advance(g, look.stop);
        return CHECK_STOPPED;
    }
    g->advance_stop = QV_STOP_NONE;
    g->ticks_this_frame += 1;
    return CHECK_GO;
}

static void clear_preview(QvGame *g)
{
    g->preview_details.aim_target = 0;
    g->preview_details.wind_centre = 0;
    g->forecast_requested = 0;
    g->preview_active = 0;
    g->near_order.complete = 0;
    g->aimed_cloud = -1;
}

void qv_close_shift(QvGame *g, i32 outcome)
{
    QvWorld *w = &g->world;
    if (w->outcome == 0) {
        qv_goal_readings(w);
        w->outcome = outcome;
        qv_log_closing_goals(w);
    }
    g->advancing = 0;
    g->phase = QV_PHASE_CLOSED;
    g->accumulator = 0.0;
    qv_file_shift(g);
    clear_preview(g);
}

static u32 forecast_budget(const QvGame *g, f32 dt)
{
    if (g->budget_override) return g->budget_override;
    f32 d = dt > 0.0f ? dt : 0.0f;
    if (d > 1.0f) d = 1.0f;
    f32 b = d * 12000.0f + 0.5f;
    if (b < 40.0f) b = 40.0f;
    if (b > 600.0f) b = 600.0f;
    return (u32)b;
}

void qv_live_tick(QvGame *g)
{
    memcpy(g->prev_clouds, g->world.clouds, sizeof(g->prev_clouds));
    if (g->world.outcome == 0) {
        qv_sim_tick(&g->world);
        g->world.start_digest = qv_world_digest(&g->world);
    }
    qv_measure_due_receipts(g);
    qv_track_order_effects(g);
}

void qv_tick(QvGame *g, f32 dt)
{
    // The frame time comes from the engine; a broken clock reading must not run the shift
    // backwards or poison the accumulator.
    if (!(dt >= 0.0f) || !isfinite(dt)) dt = 0.0f;

    g->ticks_this_frame = 0;
    if (g->advancing && (g->phase != QV_PHASE_RUNNING || g->paused || g->auto_file))
        qv_stop_advance(g, QV_STOP_PLAYER);
    g->order_result_age += dt;
    if (g->speed > 4) g->speed = 4;
    if (g->speed == 0) g->speed = 1;  // a stopped clock would freeze the shift for good

    if (g->start_request) {
        if (g->phase == QV_PHASE_BRIEFING) {
            g->phase = QV_PHASE_RUNNING;
            g->paused = 0;
        }
        g->start_request = 0;
    }

    if (g->phase == QV_PHASE_RUNNING && !g->paused && !g->auto_file) {
        g->accumulator += (f64)dt * (f64)qv_clock_speed(g);
        if (g->accumulator > k_accumulator_cap) g->accumulator = k_accumulator_cap;
        bool farm_scan_done = false;
        while (g->accumulator >= k_tick_seconds) {
            if (g->advancing && advance_checks(g, &farm_scan_done) != CHECK_GO) break;
            g->accumulator -= k_tick_seconds;
            if (g->solution_replay) qv_solution_feed(g); // files into the queue only; clouds untouched
            qv_live_tick(g);
            if (g->world.outcome != 0) {
                qv_close_shift(g, g->world.outcome);
                break;
            }
        }
    }

    g->blend = (f32)(g->accumulator * k_ticks_per_second);
    g->last_dt = dt;

    u32 budget = forecast_budget(g, dt);
    u32 left = budget;
    qv_forecast_step(g, &left);
    g->forecast_ticks = budget - left;
    g->forecast_spare = left;

    if (g->auto_file) {
        if (g->phase != QV_PHASE_RUNNING || g->world.outcome != 0) {
            g->auto_file = 0;
        } else if (!qv_order_is_finite(&g->auto_file_order) || qv_forecast_matches(g, &g->auto_file_order, 1)) {
            // A non-finite order never matches its forecast: filing it now refuses it (2)
            // instead of holding the clock for ever.
            g->auto_file = 0;
            QvOrder o = g->auto_file_order;
            qv_file_order(g, &o);
        }
    }

    if (g->phase == QV_PHASE_CLOSED) {
        qv_lesson_step(g, QV_REPLAY_TICKS_PER_FRAME);
        if (g->lesson.state != QV_LESSON_RUNNING) qv_review_step(g, QV_REPLAY_TICKS_PER_FRAME);
    }
}

u32 qv_may_advance(u32 hud_blocking, const QvGame *g)
{
    return g->phase == QV_PHASE_RUNNING && !hud_blocking && !g->preview_active &&
           !g->forecast_requested && !g->auto_file;
}

u32 qv_advance_held(const QvGame *g)
{
    const QvWorld *w = &g->world;
    if (w->tick + 300 >= w->shift_ticks) return QV_STOP_END_NEAR;
    if (w->stats.goal_fail_bits != 0 || w->readings.burning > 0 || w->gauge > 100.0f) return QV_STOP_HAZARD;
    return QV_STOP_NONE;
}

// What an advance started now goes on through. NEXT EVENT with an event due goes on to it: the
// events due now no longer stop it. At a stop of the game's own (an event, a forecast's warning, a
// cloud nearing the fields) it goes on through what the stops so far showed; any other start
// looks afresh.
static void advance_start(const QvGame *g, u32 *through, u32 *known, u32 *known_clouds)
{
    *through = g->world.tick + 100;
    u32 stop = g->advance_stop;
    bool own_stop = stop == QV_STOP_EVENT_NEAR || stop == QV_STOP_HAZARD || stop == QV_STOP_FARMS;
    *known = own_stop ? g->advance_known : 0;
    *known_clouds = own_stop ? g->advance_known_clouds : 0;
}

QvAdvanceLook qv_advance_first_look(const QvGame *g)
{
    if (g->advancing) return advance_look(g, g->advance_through, g->advance_known, g->advance_known_clouds, true);
    u32 through, known, known_clouds;
    advance_start(g, &through, &known, &known_clouds);
    return advance_look(g, through, known, known_clouds, true);
}

void qv_toggle_advance(u32 hud_blocking, QvGame *g)
{
    if (g->advancing) {
        qv_stop_advance(g, QV_STOP_PLAYER);
        return;
    }
    if (qv_may_advance(hud_blocking, g) && qv_advance_held(g) == QV_STOP_NONE && g->phase == QV_PHASE_RUNNING &&
        g->world.outcome == 0 &&
        !g->preview_active && !g->forecast_requested && !g->auto_file && !g->revision_hold &&
        !g->solution_replay) {
        g->advancing = 1;
        g->paused = 0;
        g->accumulator = 0.0;
        advance_start(g, &g->advance_through, &g->advance_known, &g->advance_known_clouds);
        g->advance_stop = QV_STOP_WAIT_FORECAST;  // waits for a current near forecast first
    }
}
