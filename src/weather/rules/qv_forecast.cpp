// qv_forecast.cpp: projections of the world, the per-frame scheduling of the five of them, and
// the questions the HUD asks of their results.
#include "weather/rules/qv_forecast.h"

#include "weather/rules/qv_cell_watch.h"
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_lanes4.h"
#include "weather/rules/qv_orders.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_sim.h"

#include <math.h>
#include <string.h>

// Runs copies of the live world forward through the simulation and turns each run into a
// QvForecast: paths, rain, risk, hazards and goal values. A projection goes through begin, then
// run in slices over several frames, then finish, which marks it ready. The step function shares
// out one tick budget each frame, restarts runs that no longer fit the order or the tick, and
// copies finished results to the game. Results with and without an order are published together,
// from the same start tick, so they can be compared. The remaining functions only read published
// results to answer questions about progress, failing goals and cloud arrival.
enum {
    NEAR_RENEW_TICKS = 5,     // a published near pair is renewed this many ticks after its start
    NEAR_STALE_TICKS = 10,    // the near forecast alone is stale this many ticks after its start
    CLOSING_STALE_TICKS = 50, // closing results are stale (and a running pair abandoned)
    CLOSING_TARGET_TICKS = 45,// the closing pair aims to finish this many ticks after its start
};

static f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

void qv_forecast_sample(QvProjection *p)
{
    QvForecast *f = &p->result;
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        const QvCloud *c = &p->world.clouds[s];
        // A path holds 31 points. Sampled at tick 0 and then every 10 ticks, that reaches tick
        // 300, so a longer closing run keeps its opening 300 ticks and drops later points.
        if (!c->active || f->path_count[s] >= QV_PATH_SAMPLES) continue;
        f->paths[s][f->path_count[s]][0] = c->x;
        f->paths[s][f->path_count[s]][1] = c->y;
        f->path_count[s] += 1;
        f->has_path[s] = 1;
    }
}

void qv_forecast_begin(QvProjection *p, const QvGame *g, const QvOrder *order, u32 ticks)
{
    // Clearing the result resets the sample counts, sums, peaks and bits that the run only adds to
    // or raises; without it a reused projection would carry over the last run's values.
    memset(&p->result, 0, sizeof(p->result));
    memcpy(&p->world, &g->world, sizeof(p->world));
    QvForecast *f = &p->result;
    if (order) {
        // A refused order is still recorded, so the HUD sees that its forecast was made; the
        // copy then simply runs without it.
        if (qv_order_check_world(&p->world, order) == QV_REFUSE_NONE)
            p->world.orders[p->world.order_count++] = *order;
        f->has_order = 1;
        f->order = *order;
    }
    f->start_readings = p->world.readings;
    f->peak_gauge = p->world.gauge;
    f->start_tick = g->world.tick;
    p->done = 0;
    p->total = ticks;
    p->running = 1;
    p->ready = 0;
    // The first sample is taken before any tick, so it holds the clouds' centres at the start.
    qv_forecast_sample(p);
}

void qv_forecast_finish(QvProjection *p)
{
    QvWorld *w = &p->world;
    QvForecast *f = &p->result;
    // A run that stops between samples still records where the clouds ended. On a multiple of 10
    // the run loop has already sampled this tick, and a second sample would repeat the point.
    if (p->done % 10 != 0) qv_forecast_sample(p);
    f->end_readings = w->readings;
    // Health is compared between start and end only, so these two bits report a net loss over the
    // run, not a dip that was made good before the end.
    if (f->end_readings.bridge_health < f->start_readings.bridge_health) f->hazards |= QV_HAZ_BRIDGE_FELL;
    if (f->end_readings.town_health < f->start_readings.town_health) f->hazards |= QV_HAZ_TOWN_FELL;
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        const QvObjective *goal = &w->goals[i];
        f32 v = qv_goal_metric(w, goal->kind < 0 ? 6u : (u32)goal->kind);
        f->goal_values[i] = v;
        if (qv_goal_met(goal, v)) continue;
        // The bit is set from the goal's value at the end of the run, while goal_fail_bits below
        // copies the failures the world itself recorded on the way.
        f->fail_bits |= 1u << i;
        if (goal->kind == QV_GOAL_FARM) f->hazards |= QV_HAZ_FARM_GOAL_FAILS;
        if (goal->kind == QV_GOAL_FOREST) f->hazards |= QV_HAZ_FOREST_GOAL_FAILS;
        if (goal->kind == QV_GOAL_PEAK_GAUGE) f->hazards |= QV_HAZ_PEAK_GOAL_FAILS;
    }
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) f->cloud_water[s] = w->clouds[s].active ? w->clouds[s].water : 0.0f;
    f->goal_fail_bits = w->stats.goal_fail_bits;
    f->end_peak_gauge = w->peak_gauge;
    f->town_flood_damage = w->stats.town_flood_damage;
    f->town_fire_damage = w->stats.town_fire_damage;
    f->outcome = (u32)w->outcome;
    f->end_tick = w->tick;
    f->ticks = p->done;
    // The digest is taken once, at the end: per tick it would cost more than the tick.
    f->digest = qv_world_digest(w);
    w->start_digest = f->digest;
    f->complete = 1;
    p->running = 0;
    p->ready = 1;
}

// One tick's rain into the per-cell sums and its risk into the per-cell peaks, four cells at
// a time, for processors without AVX2 (qv_watch_cells8 does it eight at a time in the tick). A cell without rain adds +0, which leaves its sum as it was; a dry, calm cell off
// the river takes no risk, so its peak is kept.
QV_CELL_PASS static void add_rain_and_risk(QvForecast *f, const QvWorld *w, f32 gauge_risk_value)
{
    const F4 zero = f4(0.0f), gauge_risk = f4(gauge_risk_value);
    const F4 gauge_risen = _mm_cmpgt_ps(gauge_risk, zero);
    const __m128i exposed = _mm_set1_epi32(QV_TILE_EXPOSED);
    const QvCells *cells = &w->cells;
    // Cells are read as one flat row-major run, and each step loads and stores four floats, so
    // QV_CELLS must be a multiple of 4 to stay inside the arrays.
    for (u32 i = 0; i < QV_CELLS; i += 4) {
        _mm_storeu_ps(&f->rain_sum[i], add4(_mm_loadu_ps(&f->rain_sum[i]), _mm_loadu_ps(&cells->rain[0][0] + i)));
        F4 fire = _mm_loadu_ps(&cells->fire[0][0] + i), water = _mm_loadu_ps(&cells->water[0][0] + i);
        __m128i kinds = bytes4(&cells->kind[0][0] + i), flags = bytes4(&cells->flags[0][0] + i);
        // The river gauge endangers river and bridge cells and those flagged as exposed; other
        // cells take risk only from their own fire or water.
        F4 gauge_cell = or4(or4(is_kind4(kinds, QV_TILE_RIVER), is_kind4(kinds, QV_TILE_BRIDGE)),
                            _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(flags, exposed), exposed)));
        F4 at_risk = or4(or4(_mm_cmpgt_ps(fire, zero), _mm_cmpgt_ps(water, zero)), _mm_and_ps(gauge_cell, gauge_risen));
        if (!bits4(at_risk)) continue;
        // fmaxf: the larger of the two, and the fire's share when the water's is not a number.
        F4 burn = mul4(fire, f4(0.01f));
        // Fire reaches full risk at 100 and water at 10. With fire 40 and water 3 the shares are
        // 0.4 and 0.3, so the risk is 0.4; on a gauge cell with a gauge risk of 0.5 it becomes
        // 0.5.
        F4 flood = max4(zero, min4(f4(1.0f), mul4(f4(0.1f), water)));  // clamp01
        F4 risk = select4(_mm_cmpunord_ps(flood, flood), burn, select4(_mm_cmpunord_ps(burn, burn), flood, max4(burn, flood)));
        risk = select4(_mm_and_ps(gauge_cell, _mm_cmplt_ps(risk, gauge_risk)), gauge_risk, risk);
        F4 peak = _mm_loadu_ps(&f->peak_risk[i]);
        // The peak changes only in lanes that are at risk and above their old peak, since the
        // group of four is processed as soon as one of its cells is at risk.
        _mm_storeu_ps(&f->peak_risk[i], select4(_mm_and_ps(at_risk, _mm_cmpgt_ps(risk, peak)), risk, peak));
    }
}

u32 qv_forecast_run(QvProjection *p, u32 n)
{
    QvWorld *w = &p->world;
    QvForecast *f = &p->result;
    const QvCellWatch watch = {f->rain_sum, f->peak_risk};
    u32 taken = 0;
    // An outcome ends the run early, so done can stay below total; the result's ticks field gives
    // the length really simulated.
    while (p->running && taken < n && p->done < p->total && w->outcome == 0) {
        // With AVX2 the tick's last pass over the cells adds the rain and risk as it goes.
        bool watched = __builtin_cpu_supports("avx2");
        // The watched tick fills rain_sum and peak_risk itself. The separate pass below must then
        // be skipped, or the rain would be counted twice.
        if (watched) qv_sim_tick_watched(w, &watch);
        else qv_sim_tick(w);
        p->done += 1;
        taken += 1;
        if (w->gauge > f->peak_gauge) f->peak_gauge = w->gauge;
        if (w->gauge > 100.0f) f->hazards |= QV_HAZ_GAUGE_OVER_100;
        if (w->readings.burning > 0) f->hazards |= QV_HAZ_BURNED;
        if (!watched) add_rain_and_risk(f, w, qv_gauge_risk(w->gauge));
        if (p->done % 10 == 0) qv_forecast_sample(p);
    }
    // This check stands outside the loop, so a projection with a total of 0, begun when the shift
    // has no ticks left, still finishes, even when it is given no budget.
    if (p->running && (p->done >= p->total || w->outcome != 0)) qv_forecast_finish(p);
    return p->ready;
}

// Runs a projection with up to budget ticks; returns the ticks it took.
static u32 run_some(QvProjection *p, u32 budget, u32 *latch)
{
    u32 before = p->done;
    // The latch is set but not cleared here; whoever begins the run clears it. A projection that
    // has already finished takes no more ticks and costs no budget, so calling again while its
    // partner catches up does no harm.
    if (qv_forecast_run(p, budget)) *latch = 1;
    return p->done - before;
}

static u32 rest_of_shift(const QvGame *g)
{
    const QvWorld *w = &g->world;
    // The ticks are unsigned, so a world at or past its end must give 0 here instead of wrapping
    // to a huge count.
    return w->tick < w->shift_ticks ? w->shift_ticks - w->tick : 0;
}

static bool forecast_carries(const QvForecast *f, const QvOrder *o)
{
    // A run without an order leaves the order field zeroed, so has_order is tested before the
    // orders are compared.
    return f->has_order && qv_order_equal(&f->order, o);
}

u32 qv_forecast_matches(const QvGame *g, const QvOrder *o, u32 exact)
{
    const QvForecast *with = &g->near_order, *without = &g->near;
    if (!with->complete || !forecast_carries(with, o) || !without->complete) return 0;
    // The stamp changes when an order is filed or overridden, which makes both halves out of date
    // even if the previewed order is the same.
    if (with->start_tick != without->start_tick || g->near_order_stamp != g->order_stamp) return 0;
    u32 tick = g->world.tick;
    if (exact) return tick == with->start_tick;
    // A pair started at tick 200 serves ticks 200 to 209 and is refused from 210 on.
    return tick >= with->start_tick && tick < with->start_tick + NEAR_STALE_TICKS;
}

u32 qv_order_forecast_ready(const QvGame *g)
{
    return g->forecast_requested && qv_forecast_matches(g, &g->pending_order, 0);
}

u32 qv_closing_forecast_is_current(const QvGame *g)
{
    const QvForecast *with = &g->closing_order, *without = &g->closing_free;
    if (!g->forecast_requested || !with->complete || !without->complete) return 0;
    if (!forecast_carries(with, &g->pending_order) || with->start_tick != without->start_tick) return 0;
    if (g->pair_published_stamp != g->order_stamp) return 0;
    return g->world.tick < with->start_tick + CLOSING_STALE_TICKS;
}

// The closing pair's share of a frame: enough to finish within 4.5 s of game time.
static u32 closing_pair_share(const QvGame *g)
{
    // With no share set aside, the pair still gets whatever the near forecasts leave over later in
    // the same step.
    if (g->phase != QV_PHASE_RUNNING || g->paused || g->auto_file) return 0;
    // Ticks the shift advances per frame, at 10 ticks a second. At speed 2 with a 0.05 s frame
    // this is 1, so 45 ticks last 45 frames; with 900 ticks left to the end, both halves need 1800
    // ticks, or about 40 a frame.
    f32 x = (f32)g->speed * g->last_dt * 10.0f;
    if (!(x > 0.0f)) return 0;
    u32 tick = g->world.tick;
    f64 a, f;
    if (g->pair_running) {
        a = (f64)(g->proj_pair_order.total - g->proj_pair_order.done) +
            (f64)(g->proj_pair_free.total - g->proj_pair_free.done);
        // Signed arithmetic is needed because the target may already have passed; the floor of 1
        // then asks for the remaining work within one more shift tick.
        i64 left = (i64)g->proj_pair_order.result.start_tick + CLOSING_TARGET_TICKS - (i64)tick;
        f = (f64)(left > 1 ? left : 1);
    } else {
        a = 2.0 * (f64)rest_of_shift(g);
        f = CLOSING_TARGET_TICKS;
    }
    // Below one frame the division would ask for more ticks than the work that remains.
    f64 frames = f / (f64)x;
    return (u32)ceil(a / (frames > 1.0 ? frames : 1.0));
}

static void run_closing_pair(QvGame *g, const QvOrder *o, u32 budget)
{
    u32 tick = g->world.tick;
    if (g->pair_running) {
        // A running pair is dropped once an order has been filed, the preview has changed or 50
        // ticks have passed, as its result could no longer count as current.
        if (g->order_stamp != g->pair_stamp || !forecast_carries(&g->proj_pair_order.result, o) ||
            tick >= g->proj_pair_order.result.start_tick + CLOSING_STALE_TICKS)
            g->pair_running = 0;
    }
    // The budget test avoids copying the world twice in a call that could not run a single tick.
    if (!g->pair_running && !qv_closing_forecast_is_current(g) && budget > 0 && !g->auto_file) {
        u32 rest = rest_of_shift(g);
        // Both halves begin in the same call with the same length, which gives them the equal
        // start tick that the currency check demands.
        qv_forecast_begin(&g->proj_pair_order, g, o, rest);
        qv_forecast_begin(&g->proj_pair_free, g, nullptr, rest);
        g->starts += 2;
        g->pair_stamp = g->order_stamp;
        g->pair_running = 1;
        g->pair_latch[0] = g->pair_latch[1] = 0;
    }
    if (!g->pair_running) return;
    u32 used = run_some(&g->proj_pair_order, budget, &g->pair_latch[0]);
    // The free half gets what the half with the order left, so it mostly runs after the other has
    // finished.
    used += run_some(&g->proj_pair_free, budget - used, &g->pair_latch[1]);
    g->closing_pair_ticks += used;
    if (g->pair_latch[0] && g->pair_latch[1]) {
        g->closing_free = g->proj_pair_free.result;
        g->closing_order = g->proj_pair_order.result;
        g->proj_pair_free.ready = g->proj_pair_order.ready = 0;
        g->publishes += 1;
        g->pair_publishes += 1;
        // The stamp from the pair's beginning is kept, not the present one, so the result is
        // judged by the world it was copied from.
        g->pair_published_stamp = g->pair_stamp;
        g->pair_running = 0;
        // The half without an order is also a forecast of the rest of the shift, so it replaces
        // the standing closing forecast and settles a rebuild request.
        g->closing = g->closing_free;
        g->closing_rebuild = 0;
    }
}

void qv_forecast_step(QvGame *g, u32 *budget)
{
    u32 want = g->auto_file || g->forecast_requested;
    const QvOrder o = g->auto_file ? g->auto_file_order : g->pending_order;
    u32 tick = g->world.tick;

    g->closing_pair_ticks = 0;
    // The closing pair takes its share before the near pair runs, because the near pair may use up
    // all that remains.
    if (want && g->phase < QV_PHASE_CLOSED) {
        u32 share = closing_pair_share(g);
        u32 b = share < *budget ? share : *budget;
        u32 before = g->closing_pair_ticks;
        run_closing_pair(g, &o, b);
        *budget -= g->closing_pair_ticks - before;
    }

    if (!want) {
        // The pair and the lone near forecast share proj_near. Stopping it here makes the lone
        // forecast below start afresh with its own stamp.
        if (g->near_pending) {
            g->near_pending = 0;
            g->proj_near_order.running = 0;
            g->proj_near.running = 0;
        }
    } else {
        // A pending pair is left to finish while its stamp and order still hold. For automatic
        // filing it must also have begun on this very tick, because that match is exact.
        bool good_pending = g->near_pending && g->near_pair_stamp == g->order_stamp &&
                            forecast_carries(&g->proj_near_order.result, &o) &&
                            (!g->auto_file || g->proj_near_order.result.start_tick == tick);
        // Renewal starts 5 ticks after the published start, while the old pair stays valid until
        // 10. A pair from tick 200 is renewed from 205 and can still be read through 209.
        bool renewal_due = !g->auto_file && g->near_order.complete &&
                           tick >= g->near_order.start_tick + NEAR_RENEW_TICKS;
        if (!good_pending && (!qv_forecast_matches(g, &o, g->auto_file) || renewal_due)) {
            qv_forecast_begin(&g->proj_near_order, g, &o, QV_NEAR_TICKS);
            qv_forecast_begin(&g->proj_near, g, nullptr, QV_NEAR_TICKS);
            g->starts += 2;
            g->near_pair_stamp = g->order_stamp;
            g->near_pending = 1;
            g->near_latch[0] = g->near_latch[1] = 0;
            g->near_refresh = 0;
        }
    }

    if (g->near_pending) {
        u32 used = run_some(&g->proj_near_order, *budget, &g->near_latch[0]);
        *budget -= used;
        *budget -= run_some(&g->proj_near, *budget, &g->near_latch[1]);
        // Neither result is copied until both are finished, so readers don't compare halves of
        // different pairs.
        if (g->near_latch[0] && g->near_latch[1]) {
            g->near = g->proj_near.result;
            g->near_tick = g->near.start_tick;
            g->near_stamp = g->near_pair_stamp;
            g->near_order = g->proj_near_order.result;
            g->near_order_stamp = g->near_pair_stamp;
            g->proj_near.ready = g->proj_near_order.ready = 0;
            g->publishes += 1;
            g->near_pending = 0;
        }
    }

    if (!want) {
        bool stale = tick >= g->near_tick + NEAR_STALE_TICKS || !g->near.complete ||
                     g->near_stamp != g->order_stamp;
        if ((g->near_refresh || stale) && !g->proj_near.running) {
            qv_forecast_begin(&g->proj_near, g, nullptr, QV_NEAR_TICKS);
            g->starts += 1;
            g->near_start_stamp = g->order_stamp;
            g->near_refresh = 0;
        }
        if (g->proj_near.running) {
            u32 latch = 0;
            *budget -= run_some(&g->proj_near, *budget, &latch);
            if (latch) {
                g->near = g->proj_near.result;
                g->near_tick = g->near.start_tick;
                g->near_stamp = g->near_start_stamp;
                g->proj_near.ready = 0;
                // The old forecast with an order began at another tick, so it is withdrawn;
                // compared with the new one, it would show the passing of time as an effect of the
                // order.
                if (g->near_tick != g->near_order.start_tick) g->near_order.complete = 0;
            }
        }
    }

    // A closed shift and the board keep the near forecast going but have no remaining shift to
    // project.
    if (g->phase > QV_PHASE_RUNNING) return;
    if (want) {
        u32 before = g->closing_pair_ticks;
        // This second call spends the budget left by the near pair, and may begin a closing pair
        // when the first call had no share.
        run_closing_pair(g, &o, *budget);
        *budget -= g->closing_pair_ticks - before;
        return;
    }
    g->pair_running = 0;
    bool stale = !g->closing.complete || tick >= g->closing.start_tick + CLOSING_STALE_TICKS;
    if ((g->closing_rebuild || stale) && !g->proj_closing.running) {
        qv_forecast_begin(&g->proj_closing, g, nullptr, rest_of_shift(g));
        g->starts += 1;
        g->closing_rebuild = 0;
    }
    if (g->proj_closing.running) {
        u32 latch = 0;
        *budget -= run_some(&g->proj_closing, *budget, &latch);
        if (latch) {
            g->closing = g->proj_closing.result;
            g->proj_closing.ready = 0;
        }
    }
}

f32 qv_forecast_progress(const QvGame *g)
{
    // A current published pair counts as complete even while its renewal is running, so the
    // progress doesn't fall back at each renewal.
    if (qv_order_forecast_ready(g)) return 1.0f;
    if (!g->near_pending) return 0.0f;
    // Both halves count alike: 300 and 150 ticks done out of 300 each give 0.75.
    u64 done = (u64)g->proj_near_order.done + g->proj_near.done;
    u64 total = (u64)g->proj_near_order.total + g->proj_near.total;
    if (total == 0) return 0.0f;
    return clamp01((f32)done / (f32)total);
}

static bool goal_values_worse(const QvWorld *w, const QvForecast *without, const QvForecast *with)
{
    for (u32 i = 0; i < qv_count(w->goal_count, QV_MAX_GOALS); i++) {
        // Gain is positive when the order helps, whichever way the goal points. For an at-most
        // goal, going from 40 to 41 gives -1 and counts as worse; a loss smaller than 0.5 is
        // ignored.
        f32 gain = w->goals[i].direction == QV_AT_MOST ? without->goal_values[i] - with->goal_values[i]
                                                        : with->goal_values[i] - without->goal_values[i];
        if (gain <= -0.5f) return true;
    }
    return false;
}

u32 qv_order_forecast_worsens(const QvGame *g, const QvForecast *without, const QvForecast *with)
{
    // The mask 0x4F keeps the gauge, bridge, town, burning and peak bits and leaves out the farm
    // and forest goals, whose values are compared below. A hazard present without the order isn't
    // blamed on it.
    if (with->hazards & 0x4Fu & ~without->hazards) return 1;
    if (goal_values_worse(&g->world, without, with)) return 1;
    if (qv_closing_forecast_is_current(g) && goal_values_worse(&g->world, &g->closing_free, &g->closing_order))
        return 1;
    return 0;
}

i32 qv_first_failing_goal(const QvGame *g)
{
    const QvWorld *w = &g->world;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    // A complete closing forecast decides alone: other goals come before the farm goal, and with
    // no failure the answer is -1 without asking the near forecast.
    if (g->closing.complete) {
        for (u32 i = 0; i < n; i++)
            if ((g->closing.fail_bits & (1u << i)) && w->goals[i].kind != QV_GOAL_FARM) return (i32)i;
        for (u32 i = 0; i < n; i++)
            if ((g->closing.fail_bits & (1u << i)) && w->goals[i].kind == QV_GOAL_FARM) return (i32)i;
        return -1;
    }
    if (g->near.complete) {
        // The near forecast stands in until a closing one exists, and a farm goal it shows as
        // unmet is passed over.
        for (u32 i = 0; i < n; i++)
            if ((g->near.fail_bits & (1u << i)) && w->goals[i].kind != QV_GOAL_FARM) return (i32)i;
    }
    return -1;
}

u32 qv_attention_code(const QvGame *g)
{
    const QvWorld *w = &g->world;
    if (g->phase != QV_PHASE_RUNNING) return 0;
    // The tests run from most to least pressing and the first hit wins: 1 a failure already
    // recorded, 2 one in the near forecast, 3 one by closing, 4 a fire.
    if (w->stats.goal_fail_bits != 0 || w->outcome == QV_OUTCOME_CATASTROPHE) return 1;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    if (g->near.complete) {
        for (u32 i = 0; i < n; i++)
            if ((g->near.fail_bits & (1u << i)) && w->goals[i].kind != QV_GOAL_FARM) return 2;
    }
    if (g->closing.complete && g->closing.fail_bits != 0) return 3;
    if (w->readings.burning > 0 && !qv_find_objective(w, QV_GOAL_FOREST)) {
        for (u32 i = 0; i < QV_CELLS; i++) {
            u32 r = i / QV_COLS, c = i % QV_COLS;
            // One burning exposed cell is enough to withhold code 4, so it is given only when
            // every fire is away from exposed cells.
            if (w->cells.fire[r][c] > 0.0f && (w->cells.flags[r][c] & QV_TILE_EXPOSED)) return 0;
        }
        return 4;
    }
    return 0;
}

f32 qv_cloud_farm_eta(const QvGame *g, const QvForecast *f, i32 cloud, f32 out_point[2])
{
    const QvWorld *w = &g->world;
    i32 slot = qv_cloud_slot_of(w, cloud);
    if (slot < 0 || !f->complete || !f->has_path[slot]) return -1.0f;
    // The cloud is copied with its present state and only its centre is moved along the path, so
    // the live cloud stays as it is.
    QvCloud moved = w->clouds[slot];
    u32 n = qv_count(f->path_count[slot], QV_PATH_SAMPLES);
    for (u32 k = 0; k < n; k++) {
        moved.x = f->paths[slot][k][0];
        moved.y = f->paths[slot][k][1];
        if (qv_cloud_farm_tiles(w, &moved) <= 5) continue;
        if (out_point) {
            out_point[0] = moved.x;
            out_point[1] = moved.y;
        }
        u32 age = w->tick > f->start_tick ? w->tick - f->start_tick : 0;
        // Sample k stands for 10k ticks of 0.1 s after the start. For k = 4 in a forecast 7 ticks
        // old this gives 4.0 - 0.7 = 3.3 s; a time already past is returned as 0.
        f32 eta = (f32)(10 * k) * 0.1f - (f32)age * 0.1f;
        return eta > 0.0f ? eta : 0.0f;
    }
    return -1.0f;
}

f32 qv_cloud_path_distance(const QvForecast *f, u32 slot, const f32 point[2])
{
    // The slot is checked before it is used as an index, and the huge distance lets callers
    // compare results without a special case for a missing path.
    if (slot >= QV_MAX_CLOUDS || !f->has_path[slot]) return 1e9f;
    f32 best = 1e9f;
    for (u32 k = 0; k < qv_count(f->path_count[slot], QV_PATH_SAMPLES); k++) {
        f32 dx = f->paths[slot][k][0] - point[0], dy = f->paths[slot][k][1] - point[1];
        f32 d = sqrtf(dx * dx + dy * dy);
        if (d < best) best = d;
    }
    return best;
}
