// qv_sim.cpp: the simulation tick. Formulas are written in the order they are evaluated;
// changing the grouping of any float expression changes every digest after it.
#include "weather/rules/qv_sim.h"

#include "weather/rules/qv_cell_watch.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_lanes4.h"
#include "weather/rules/qv_lanes8.h"
#include "weather/rules/qv_query.h"
#include "lib/random.h"

#include <math.h>
#include <stddef.h>

// Advances one simulated world by one tick, changing a QvWorld in place. Timed events and queued
// orders come first, then clouds are steered, moved and rained out, the soil takes up or sheds
// that rain, runoff feeds the river gauge, and fire burns and spreads before the readings and
// goals are judged. Each step leaves its result in the world for a later one, such as cell rain
// for soil and fire or inflow for the gauge, so the order of calls is part of the result. Fire
// chances are hashed from the tick and the cell, and sums add cell by cell, so the same start
// gives the same digest on the four-wide and the eight-wide paths. Once an outcome is set, a tick
// does nothing.
static f32 minf(f32 a, f32 b) { return a < b ? a : b; }
// The order of arguments matters for NaN: the comparison fails and b is returned, so maxf(NaN, 0)
// is 0 while maxf(0, NaN) is NaN. The same holds for minf.
static f32 maxf(f32 a, f32 b) { return a > b ? a : b; }
// A NaN fails both comparisons and comes back unchanged.
static f32 clampf(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }


// Truncation toward zero of an event value; NaN and values out of range read as INT32_MIN,
// which no grid cell, bulletin or tick matches.
static i32 trunc_value(f32 v)
{
    // The test is negated so that NaN, which fails both comparisons, is caught as well. Converting
    // a float outside the range of i32 is undefined, so the check has to come before the cast.
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
    return (i32)v;
}

i32 qv_order_cost(i32 kind)
{
    switch (kind) {
    case QV_ORDER_RAIN: return 2;
    case QV_ORDER_GUST: return 1;
    case QV_ORDER_SUN: return 1;
    // An unknown kind costs nothing and so passes the price check in qv_sim_orders; the last else
    // branch there drops it.
    default: return 0;
    }
}

bool qv_cell_can_ignite(const QvWorld *w, i32 row, i32 col)
{
    const QvCells *c = &w->cells;
    // Stricter than the test the ember event makes when it lands: that one asks only for a forest
    // cell with some fuel and no fire, while this one also wants fuel of at least 60 and moisture
    // below 50.
    return c->kind[row][col] == QV_TILE_FOREST && c->fuel[row][col] > 0.0f && c->fire[row][col] <= 0.0f &&
           c->fuel[row][col] >= 60.0f && c->moisture[row][col] < 50.0f;
}

u32 qv_fnv1a32(u32 h, const void *data, size_t size)
{
    const u8 *p = (const u8 *)data;
    // The xor comes before the multiply, and the product wraps at 32 bits. The caller supplies the
    // starting value, so hashes can be chained, and an empty input returns h unchanged.
    for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x01000193u;
    return h;
}

f32 qv_fire_roll(u32 scenario, u32 tick, i32 column, i32 row, u32 j)
{
    // The roll keeps no state between calls: the same scenario, tick, cell and j give the same
    // number however many rolls came before. Skipping a neighbour therefore shifts no other roll.
    u32 h = 0x9E3779B9u - scenario * 0x61C8864Fu;
    // Gives each cell four consecutive numbers, one for each j from 0 to 3: column 2 of row 0 with
    // j 3 is 2 * 4 + 3 = 11. The bytes below are split out by shifts, so the hash does not depend
    // on the byte order of the machine.
    u32 v = (u32)(column + row * QV_COLS) * 4u + j;
    u8 bytes[8] = {(u8)tick, (u8)(tick >> 8), (u8)(tick >> 16), (u8)(tick >> 24),
                   (u8)v,    (u8)(v >> 8),    (u8)(v >> 16),    (u8)(v >> 24)};
    h = qv_fnv1a32(h, bytes, sizeof(bytes));
    u32 state;
    rng_mulberry32_seed(&state, h);
    return rng_mulberry32_f32(&state);
}

// Logs a fall of health into a lower band of 20.
static void band_event(QvWorld *w, f32 before, f32 after, i32 kind, f32 a)
{
    // A fall from 41 to 39 goes from band 2 to band 1 and is logged; one from 59 to 41 stays in
    // band 2 and is not. A fall through several bands at once makes one entry.
    if (floorf(after * 0.05f) != floorf(before * 0.05f) && after < before)
        qv_log(w, kind, after, a, w->gauge);
}

static u32 next_event_tick_from(const QvWorld *w, u32 from)
{
    u32 n = qv_count(w->timeline_count, QV_MAX_EVENTS);
    // Bulletins are passed over, so the tick returned belongs to an event of another kind, or is
    // 0xFFFFFFFF when none is left.
    for (u32 i = from; i < n; i++)
        if (w->timeline[i].kind != QV_EV_BULLETIN) return w->timeline[i].tick;
    return 0xFFFFFFFFu;
}

// At a bulletin, moves the ember it announces to the nearest cell that can still ignite.
static void reaim_ember(QvWorld *w, i32 key)
{
    u32 n = qv_count(w->timeline_count, QV_MAX_EVENTS);
    QvTimelineEvent *e = nullptr;
    // The search starts at timeline_next, which qv_sim_events has already moved past the bulletin,
    // so only events still to be played can be changed.
    for (u32 i = w->timeline_next; i < n; i++) {
        // Both sides are widened to i64 so that a negative key, such as the INT32_MIN of an
        // unreadable value, cannot equal an unsigned tick. Only the first ember of that tick is
        // moved.
        if (w->timeline[i].kind == QV_EV_EMBER && (i64)w->timeline[i].tick == (i64)key) {
            e = &w->timeline[i];
            break;
        }
    }
    if (!e) return;
    i32 c = trunc_value(e->p0), r = trunc_value(e->p1);
    if (c < 0 || c >= QV_COLS || r < 0 || r >= QV_ROWS) return;
    // An ember whose own cell can still ignite stays where it is.
    if (qv_cell_can_ignite(w, r, c)) return;
    i32 best_c = -1, best_r = -1, best_d = 0;
    // The search covers up to two cells each way, cut off at the edges of the grid: for row 0 it
    // runs over rows 0 to 2.
    i32 ra = r - 2 > 0 ? r - 2 : 0, rb = r + 2 < QV_ROWS - 1 ? r + 2 : QV_ROWS - 1;
    i32 ca = c - 2 > 0 ? c - 2 : 0, cb = c + 2 < QV_COLS - 1 ? c + 2 : QV_COLS - 1;
    for (i32 rr = ra; rr <= rb; rr++) {
        for (i32 cc = ca; cc <= cb; cc++) {
            if (!qv_cell_can_ignite(w, rr, cc)) continue;
            i32 d = (cc - c) * (cc - c) + (rr - r) * (rr - r);
            // Squared distance is enough for comparing. The strict test keeps the first of equal
            // cells in row order, so of the cell above and the cell to the left, both at distance
            // 1, the one above wins.
            if (best_c < 0 || d < best_d) {
                best_c = cc;
                best_r = rr;
                best_d = d;
            }
        }
    }
    // With no candidate in the window the ember keeps its place, and the ember event decides for
    // itself when it lands.
    if (best_c >= 0) {
        e->p0 = (f32)best_c;
        e->p1 = (f32)best_r;
    }
}

void qv_sim_events(QvWorld *w)
{
    u32 n = qv_count(w->timeline_count, QV_MAX_EVENTS);
    // Relies on the timeline being sorted by tick, because the loop stops at the first event still
    // ahead. An event whose tick has already passed is played now and not lost.
    while (w->timeline_next < n && w->timeline[w->timeline_next].tick <= w->tick) {
        QvTimelineEvent e = w->timeline[w->timeline_next];
        // The index moves on before the event is handled, since reaim_ember starts its search from
        // it.
        w->timeline_next += 1;
        switch (e.kind) {
        case QV_EV_CLOUD: {
            // A rate of zero or less in the event means the world's own rain rate.
            f32 rate = e.p6 > 0.0f ? e.p6 : w->rain_rate;
            qv_spawn_cloud(w, e.p0, e.p1, e.p2, e.p3, rate, e.p4, e.p5);
            qv_log(w, QV_LOG_EVENT, 0.0f, e.p3, 0.0f);
            break;
        }
        case QV_EV_WIND:
            w->wind_x = e.p0;
            w->wind_y = e.p1;
            qv_log(w, QV_LOG_EVENT, 1.0f, e.p0, e.p1);
            break;
        case QV_EV_EMBER: {
            i32 c = trunc_value(e.p0), r = trunc_value(e.p1);
            // This has to come before the cell lookups below, which index the grid with these
            // values. The break leaves the switch, so later events of the tick still run.
            if (c < 0 || c >= QV_COLS || r < 0 || r >= QV_ROWS) break;
            QvCells *cells = &w->cells;
            if (cells->kind[r][c] != QV_TILE_FOREST || !(cells->fuel[r][c] > 0.0f) || cells->fire[r][c] > 0.0f) break;
            // The fire step of this same tick already sees the cell as burning, so it can burn
            // fuel and spread at once.
            cells->fire[r][c] = 20.0f;
            w->ignition_x = e.p0;
            w->ignition_y = e.p1;
            qv_log(w, QV_LOG_EVENT, 2.0f, e.p0, e.p1);
            break;
        }
        case QV_EV_BULLETIN:
            w->bulletin_id = trunc_value(e.p0);
            w->bulletin_tick = w->tick;
            // An ember on the bulletin's own tick can be moved too, provided it stands later in
            // the timeline.
            reaim_ember(w, trunc_value(e.p2));
            break;
        case QV_EV_SURGE:
            // Uses the same ceiling of 140 as qv_sim_gauge, which runs later in the tick and draws
            // the warnings and damage from the raised level.
            w->gauge = minf(w->gauge + e.p0, 140.0f);
            qv_log(w, QV_LOG_EVENT, 4.0f, e.p0, 0.0f);
            break;
        default: break;
        }
    }
    w->next_event_tick = next_event_tick_from(w, w->timeline_next);
}

void qv_sim_orders(QvWorld *w)
{
    bool lens_changed = false;
    u32 n = qv_count(w->order_count, QV_MAX_QUEUED);
    for (u32 i = 0; i < n; i++) {
        const QvOrder *o = &w->orders[i];
        i32 cost = qv_order_cost(o->kind);
        // An order that is too dear is passed over without stopping the queue: with 1 point left,
        // a rain order is skipped and a gust behind it still goes through.
        if (cost > w->ip) continue;
        f32 x = 0.0f, y = 0.0f;
        if (o->kind == QV_ORDER_RAIN) {
            QvCloud *c = qv_cloud_by_id(w, o->cloud);
            if (!c || c->water <= 0.0f) continue;
            // An expired boost must count as zero here, because qv_sim_clouds clears it only later
            // in the tick. Orders stack up to 6: the first gives 3, a second in time gives 6, a
            // third stays at 6, and each one renews the full 300 ticks.
            f32 keep = (c->boost > 0.0f && c->boost_until > w->tick) ? c->boost : 0.0f;
            c->boost = minf(keep + 3.0f, 6.0f);
            c->boost_until = w->tick + 300;
            x = c->x;
            y = c->y;
        } else if (o->kind == QV_ORDER_GUST) {
            f32 dx = o->dir_x, dy = o->dir_y;
            // The limit on size keeps the squares below finite, and the finite test turns away NaN
            // and infinity before they can reach the wind.
            if (!isfinite(dx) || !isfinite(dy) || fabsf(dx) > 1000000.0f || fabsf(dy) > 1000000.0f)
                continue;
            // A direction no longer than 0.01 is refused, which also keeps the division by len
            // away from zero.
            if (!(dx * dx + dy * dy > 0.0001f)) continue;
            QvGust *slot = nullptr;
            // Takes the first free slot. A gust that ends on this tick still holds its slot here,
            // because expired ones are cleared after the queue has been worked through.
            for (int k = 0; k < QV_MAX_GUSTS && !slot; k++)
                if (!w->gusts[k].active) slot = &w->gusts[k];
            if (!slot) continue;
            f32 len = sqrtf(dx * dx + dy * dy);
            *slot = QvGust{1, o->aim_x, o->aim_y, 2.5f, dx / len, dy / len, 0.25f, w->tick + 200};
            x = o->aim_x;
            y = o->aim_y;
        } else if (o->kind == QV_ORDER_SUN) {
            QvLens *slot = nullptr;
            for (int k = 0; k < QV_MAX_LENSES && !slot; k++)
                if (!w->lenses[k].active) slot = &w->lenses[k];
            // With no free slot the order is dropped before any points are taken.
            if (!slot) continue;
            *slot = QvLens{1, o->aim_x, o->aim_y, 2.0f, 0.35f, w->tick + 250};
            lens_changed = true;
            x = o->aim_x;
            y = o->aim_y;
        } else {
            continue;
        }

        // Only orders that took effect get this far, since each refusal above continues the loop.
        // Points and statistics therefore never count a refused order.
        QvShiftStats *s = &w->stats;
        w->ip -= cost;
        qv_log(w, QV_LOG_ORDER, (f32)o->kind, x, y);
        // A value of -1 stands for no order yet, so only the first one is recorded.
        if (s->first_order_tick == -1) s->first_order_tick = (i32)w->tick;
        s->orders_applied += 1;
        s->ip_spent += cost;
        s->last_order_tick = w->tick;
        if (o->kind == QV_ORDER_RAIN) s->rain_releases += 1;
        else if (o->kind == QV_ORDER_GUST) s->gust_orders += 1;
        else s->sunshines += 1;
        // A full log stops recording, but orders go on being applied and counted.
        if (w->order_log_count < QV_MAX_ORDER_LOG)
            w->order_log[w->order_log_count++] = QvOrderLogEntry{w->tick, *o, cost, x, y};
    }
    // The whole queue is emptied, so an order refused on this tick is not tried again on the next.
    w->order_count = 0;

    // The end tick itself is not included: a gust ordered on tick 100 runs until 300, bends the
    // wind on ticks 100 to 299 and is cleared on 300 before clouds are steered.
    for (int k = 0; k < QV_MAX_GUSTS; k++)
        if (w->gusts[k].active && w->gusts[k].until <= w->tick) w->gusts[k].active = 0;
    for (int k = 0; k < QV_MAX_LENSES; k++) {
        if (w->lenses[k].active && w->lenses[k].until <= w->tick) {
            w->lenses[k].active = 0;
            lens_changed = true;
        }
    }
    // One refresh, after both the new and the expired lenses are settled, serves the cloud and
    // soil steps that follow in this tick.
    if (lens_changed) qv_lens_map_refresh(w);
}

void qv_sim_steer(QvWorld *w)
{
    for (int i = 0; i < QV_MAX_CLOUDS; i++) {
        QvCloud *c = &w->clouds[i];
        if (!c->active) continue;
        f32 wx, wy;
        qv_wind_at(w, c->x, c->y, &wx, &wy);
        // Velocity closes 6 percent of the gap to the local wind on each tick: from 0 towards a
        // wind of 10 it goes to 0.6, then 1.164. The wind is sampled where the cloud stood before
        // this tick's move, which qv_sim_clouds makes afterwards.
        c->vx += (wx - c->vx) * 0.06f;
        c->vy += (wy - c->vy) * 0.06f;
    }
}

// Which rain tally a tile kind adds to, as a lane mask over {water, farm, forest, town}: the
// tallies sit in one register, and a cell adds its amount to its own lane and +0 to the
// others. A tally starts at +0 and so is never -0, which makes each +0 leave it as it was. A
// table, since the kinds under a cloud change from cell to cell and a branch mispredicts.
struct RainTallies {
    // There is a row for each value a u8 can take, so no kind can index past the table. A kind
    // without a mask below has a row of zeros, and its rain counts only towards the overall total.
    alignas(16) u32 lanes[256][4];
    constexpr RainTallies() : lanes()
    {
        lanes[QV_TILE_RIVER][0] = 0xFFFFFFFFu;
        lanes[QV_TILE_BRIDGE][0] = 0xFFFFFFFFu;
        lanes[QV_TILE_FARM][1] = 0xFFFFFFFFu;
        lanes[QV_TILE_FOREST][2] = 0xFFFFFFFFu;
        lanes[QV_TILE_TOWN][3] = 0xFFFFFFFFu;
    }
};
static constexpr RainTallies k_rain_tally;

static F4 rain_tally_add(F4 tally, u8 kind, f32 amount)
{
    // The aligned load is allowed because the table is aligned to 16 bytes and each row is 16
    // bytes long.
    F4 lane = _mm_load_ps((const f32 *)k_rain_tally.lanes[kind]);
    return add4(tally, _mm_and_ps(lane, f4(amount)));
}

// Rain of one cloud over its box: cells, statistics and the cloud's water. The usual box (at
// most QV_FOOTPRINT cells) runs four columns at a time; a cell that gets no rain adds +0 to
// every sum, which leaves each sum as it was.
static __attribute__((always_inline)) inline void rain_cloud(QvWorld *w, QvCloud *c, int slot)
{
    QvCellBox b;
    // The work is done in two passes over the same box: the first finds how much the cloud would
    // give, the second hands it out, scaled down if the cloud holds less than that.
    if (!qv_cloud_box(c, &b)) return;
    const i32 c0 = b.c0, c1 = b.c1, r0 = b.r0, r1 = b.r1;

    f32 rate = c->rain_rate * 1.2f + c->boost;
    bool small = (c1 - c0 + 1) * (r1 - r0 + 1) <= QV_FOOTPRINT;
    f32 total = 0.0f;
    if (small) {
        const F4 cx = f4(c->x), cy = f4(c->y), radius = f4(c->radius), rate4 = f4(rate);
        // The arguments run from the highest lane to the lowest, so lane 0 gets offset 0 and lane
        // 3 gets offset 3, in column order.
        const F4 step = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
        int k = 0;
        for (i32 r = r0; r <= r1; r++) {
            F4 dy = sub4(f4((f32)r + 0.5f), cy);
            for (i32 col = c0; col <= c1; col += 4) {
                // The number of columns left in this group: a row of 6 is handled as 4 and then 2.
                // Lanes past n lie outside the box and must not be counted.
                u32 n = (u32)(c1 - col + 1 < 4 ? c1 - col + 1 : 4);
                F4 dx = sub4(add4(add4(f4((f32)col), step), f4(0.5f)), cx);
                F4 d = _mm_sqrt_ps(add4(mul4(dx, dx), mul4(dy, dy)));
                F4 q = div4(d, radius);
                alignas(16) f32 gives[4], falls[4];
                // Rain falls off in a straight line from the centre to the rim: with rate 5,
                // radius 2 and distance 1 a cell gets (5 - 2.5) * 0.1 = 0.25. Lanes at or beyond
                // the rim are set to zero.
                F4 give = mul4(sub4(rate4, mul4(div4(rate4, radius), d)), f4(0.1f));
                _mm_store_ps(gives, select4(_mm_cmplt_ps(q, f4(1.0f)), give, f4(0.0f)));
                // The footprint keeps 1 - q, which is zero or negative outside the circle; the
                // second pass uses that sign to pick the cells that get rain.
                F4 fall = sub4(f4(1.0f), q);
                if (n == 4) {
                    _mm_storeu_ps(&w->footprint[k], fall);  // k + 4 <= the box's cell count
                    // The lanes are added one by one, in the order of the cells, because a
                    // horizontal sum would round differently and change the digest.
                    total += gives[0];
                    total += gives[1];
                    total += gives[2];
                    total += gives[3];
                    k += 4;
                    continue;
                }
                // A short group stores all four lanes where they fit: the next group's store
                // overwrites the spare ones, and one wide store is read back without a stall.
                if (k + 4 <= QV_FOOTPRINT) {
                    _mm_storeu_ps(&w->footprint[k], fall);
                    for (u32 lane = 0; lane < n; lane++, k++) total += gives[lane];
                    continue;
                }
                // Near the end of the footprint a wide store would run past the array, so the
                // lanes go through a local buffer and only the n real ones are copied.
                _mm_store_ps(falls, fall);
                for (u32 lane = 0; lane < n; lane++, k++) {
                    total += gives[lane];
                    w->footprint[k] = falls[lane];
                }
            }
        }
    } else {
        for (i32 r = r0; r <= r1; r++) {
            for (i32 col = c0; col <= c1; col++) {
                f32 dx = ((f32)col + 0.5f) - c->x, dy = ((f32)r + 0.5f) - c->y;
                f32 d = sqrtf(dx * dx + dy * dy);
                f32 q = d / c->radius;
                if (q < 1.0f) total += (rate - (rate / c->radius) * d) * 0.1f;
            }
        }
    }
    // Also stops on a NaN total. A positive total needs a positive rate, so the division by rate
    // below cannot be by zero.
    if (!(total > 0.0f)) return;

    // Shrinks each cell's rain alike when the cloud holds too little: with 3 units of water and a
    // wanted total of 4, the scale is 0.75.
    f32 scale = total > c->water ? c->water / total : 1.0f;
    // The part of the rain owed to the boost, used for the release statistics: a rain rate of 2.5
    // with a boost of 3 makes a rate of 6 and a share of 0.5.
    f32 share = c->boost / rate;
    f32 all = 0.0f;
    // By flat index, as QvCells asks of loops with conditional stores.
    f32 *rain_at = &w->cells.rain[0][0];
    const u8 *kind_at = &w->cells.kind[0][0];
    F4 tally = f4(0.0f);  // water, farm, forest, town
    if (small) {
        const F4 rate4 = f4(rate), scale4 = f4(scale), zero = f4(0.0f);
        int k = 0;
        for (i32 r = r0; r <= r1; r++) {
            for (i32 col = c0; col <= c1; col += 4) {
                i32 n = c1 - col + 1 < 4 ? c1 - col + 1 : 4;
                F4 f;
                if (k + 4 <= QV_FOOTPRINT) {
                    f = _mm_loadu_ps(&w->footprint[k]);  // lanes past n are not used
                } else {
                    alignas(16) f32 fall[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                    // Reads only the n values the first pass wrote, so the load does not run past
                    // the end of the footprint.
                    for (i32 lane = 0; lane < n; lane++) fall[lane] = w->footprint[k + lane];
                    f = _mm_load_ps(fall);
                }
                alignas(16) f32 amounts[4];
                F4 rains = _mm_cmpgt_ps(f, zero);
                _mm_store_ps(amounts, mul4(mul4(mul4(f, rate4), scale4), f4(0.1f)));
                // A cell outside the circle would add +0 to its rain and to sums that are
                // never -0, which leaves them as they were.
                for (u32 bits = bits4(rains) & ((1u << n) - 1); bits; bits &= bits - 1) {
                    u32 lane = (u32)__builtin_ctz(bits);
                    i32 at = r * QV_COLS + col + (i32)lane;
                    f32 amount = amounts[lane];
                    // Adds and does not assign, because several clouds can rain on one cell in a
                    // tick. qv_sim_clouds zeroes the array before the first cloud.
                    rain_at[at] += amount;
                    all += amount;
                    tally = rain_tally_add(tally, kind_at[at], amount);
                }
                // Has to advance by n just as the first pass did, since the footprint is packed by
                // cell without gaps between rows.
                k += n;
            }
        }
    } else {
        for (i32 r = r0; r <= r1; r++) {
            for (i32 col = c0; col <= c1; col++) {
                f32 dx = ((f32)col + 0.5f) - c->x, dy = ((f32)r + 0.5f) - c->y;
                f32 d = sqrtf(dx * dx + dy * dy);
                // The footprint has no room for a box of this size, so the distance is worked out
                // again for each cell.
                if (!(d / c->radius < 1.0f)) continue;
                f32 amount = (rate - d * (rate / c->radius)) * 0.1f * scale;
                rain_at[r * QV_COLS + col] += amount;
                all += amount;
                tally = rain_tally_add(tally, kind_at[r * QV_COLS + col], amount);
            }
        }
    }
    alignas(16) f32 tallies[4];
    _mm_store_ps(tallies, tally);
    f32 on_water = tallies[0], on_farm = tallies[1], on_forest = tallies[2], on_town = tallies[3];
    QvShiftStats *s = &w->stats;
    s->rain_town += on_town;
    s->rain_total += all;
    s->rain_farm += on_farm;
    s->rain_forest += on_forest;
    s->rain_water += on_water;
    s->release_total += all * share;
    s->release_farm += on_farm * share;
    s->release_forest += on_forest * share;
    s->release_water += on_water * share;

    // The scaled amounts are rounded one by one and may add up to slightly more than the cloud
    // holds, so what is taken is capped at its water.
    f32 rained = minf(c->water, all);
    c->water = maxf(0.0f, c->water - rained);
    // qv_sim_clouds passes over a dry cloud on later ticks, so this entry is not repeated while
    // the cloud stays dry.
    if (c->water <= 0.0f) qv_log(w, QV_LOG_CLOUD_DRY, (f32)c->label, c->x, c->y);
    c->rain = rained;
    // Each cloud slot has its own bit, counted up from the base flag, so one cloud over water does
    // not silence the entry of another. Nothing more is logged for the slot while its bit stays
    // set.
    u32 bit = (u32)QV_WF_CLOUD_ON_WATER << slot;
    if (on_water > 0.06f && !(w->flags & bit)) {
        w->flags |= bit;
        qv_log(w, QV_LOG_CLOUD_ON_WATER, (f32)c->label, c->x, c->y);
    }
}

QV_CELL_PASS void qv_sim_clouds(QvWorld *w)
{
    f32 *rain = &w->cells.rain[0][0];
    // Rain belongs to a single tick. Without this reset, soil and fire would read the rain of
    // earlier ticks again.
    for (u32 i = 0; i < QV_CELLS; i++) rain[i] = 0.0f;

    for (int i = 0; i < QV_MAX_CLOUDS; i++) {
        QvCloud *c = &w->clouds[i];
        if (!c->active) continue;
        c->x += c->vx * 0.1f;
        c->y += c->vy * 0.1f;
        // Reset before the early exits below, so that a cloud which leaves, is dry or burns off
        // reports no rain for this tick.
        c->rain = 0.0f;
        // A cloud is dropped only when its whole circle has passed the limit: with radius 2 it
        // goes once x is below -3. The water it still holds is counted as carried away.
        if (c->x < -c->radius - 1.0f || c->y < -c->radius - 1.0f || c->x > c->radius + 20.0f ||
            c->y > c->radius + 12.0f) {
            c->active = 0;
            w->stats.carried_away += c->water;
            qv_log(w, QV_LOG_CLOUD_LEFT, (f32)c->label, c->water, 0.0f);
            continue;
        }
        // Runs before the rain, so the end tick gets no boost: an order on tick 100 strengthens
        // the rain of ticks 100 to 399.
        if (c->boost > 0.0f && c->boost_until <= w->tick) c->boost = 0.0f;
        if (c->water <= 0.0f) continue;
        if (w->lens_active) {
            // The loss is capped at the water left, so the subtraction cannot go below zero: an
            // intensity of 0.1 takes 1.2 units per tick while there is that much.
            f32 burn = minf(qv_lens_intensity(w, c->x, c->y) * 12.0f, c->water);
            if (burn > 0.0f) {
                c->water -= burn;
                w->stats.evaporated += burn;
                if (c->water <= 0.0f) {
                    qv_log(w, QV_LOG_CLOUD_DRY, (f32)c->label, c->x, c->y);
                    // A cloud dried out by a lens gives no rain on this tick.
                    continue;
                }
            }
        }
        rain_cloud(w, c, i);
    }
}

// What the soil and runoff pass adds up, kept in registers (through the readings' pointer
// each sum would be reloaded after every store to a tile).
struct SoilSums {
    // The soil step fills farm_runoff and the farm sums, the runoff step fills inflow. soil_done
    // copies out only what belongs to the steps that ran.
    f32 farm_runoff, inflow;
    f32 farm_sum, west_sum, east_sum;
    u32 west_farms, east_farms;
};

// One farm cell's shed water and moisture, in cell order.
static __attribute__((always_inline)) inline void add_farm(SoilSums *a, f32 shed, f32 moisture, bool east, bool readings)
{
    // Shed water is summed even when no readings are wanted, because it goes into the world and
    // drives the runoff flag.
    a->farm_runoff += shed;
    if (!readings) return;
    a->farm_sum += moisture;
    if (east) {
        a->east_sum += moisture;
        a->east_farms += 1;
    } else {
        a->west_sum += moisture;
        a->west_farms += 1;
    }
}

static void soil_done(QvWorld *w, QvReadingSums *sums, const SoilSums *a, bool soil, bool runoff)
{
    if (soil && sums) {
        sums->farm_sum = a->farm_sum;
        // District 0 is west and district 1 is east.
        sums->district_sum[0] = a->west_sum;
        sums->district_sum[1] = a->east_sum;
        sums->district_count[0] = a->west_farms;
        sums->district_count[1] = a->east_farms;
        sums->farms = a->west_farms + a->east_farms;
    }
    if (soil) {
        w->farm_runoff = a->farm_runoff;
        // The flag is set above 0.01 and cleared only at 0.001 or less, so a flow hovering near
        // the limit does not fill the log: 0.02 logs, 0.005 and then 0.03 log nothing, and 0.0005
        // arms it again.
        if (w->farm_runoff > 0.01f && !(w->flags & QV_WF_RUNOFF)) {
            w->flags |= QV_WF_RUNOFF;
            // In a full tick the moisture logged here is the previous tick's reading, since
            // readings are made only after the fire step.
            qv_log(w, QV_LOG_RUNOFF, w->readings.farm_moisture, w->farm_runoff, 0.0f);
        }
        if (w->farm_runoff <= 0.001f) w->flags &= ~(u32)QV_WF_RUNOFF;
    }
    // Assigned and not added, so qv_sim_gauge gets the inflow of this tick alone.
    if (runoff) w->inflow = a->inflow;
}

// Soil and runoff over the grid, four cells a lane each: every lane computes its formula and
// keeps it only where it applies, and the sums over cells still add cell by cell in row
// order. The tick runs both steps in one visit of each group: a cell's runoff reads only its
// own soil result, and the runoff flag the soil step sets is read by neither. With sums, the
// soil step also adds up the farm readings (nothing later in the tick changes moisture).
template <bool SOIL, bool RUNOFF>
static __attribute__((always_inline)) inline void soil_and_runoff(QvWorld *w, QvReadingSums *sums)
{
    // Farm columns below the split count as the western district, the others as the eastern one.
    const u32 split = w->map_kind == 5 ? 5 : 9;
    const F4 base_temperature = f4(w->base_temperature), drying = f4(w->drying);
    const F4 zero = f4(0.0f), hundred = f4(100.0f);
    QvCells *cells = &w->cells;
    const u8 *kind = &cells->kind[0][0];
    const f32 *height_at = &cells->height[0][0], *fuel_at = &cells->fuel[0][0], *rain_at = &cells->rain[0][0];
    f32 *moisture_at = &cells->moisture[0][0], *water_at = &cells->water[0][0];
    f32 *temperature_at = &cells->temperature[0][0];
    const f32 *heat_cells = &w->lens_heat[0][0];
    const f32 *distance = &w->water_distance[0][0];
    SoilSums a = {};
    for (u32 i = 0; i < QV_CELLS; i += 4) {
        __m128i kinds = bytes4(&kind[i]);
        F4 water_cell = or4(is_kind4(kinds, QV_TILE_RIVER), is_kind4(kinds, QV_TILE_BRIDGE));
        F4 water = _mm_loadu_ps(&water_at[i]);
        if (SOIL) {
            F4 moisture = _mm_loadu_ps(&moisture_at[i]), fuel = _mm_loadu_ps(&fuel_at[i]);
            F4 heat = _mm_loadu_ps(&heat_cells[i]);
            F4 rain = _mm_loadu_ps(&rain_at[i]);
            // Temperature is worked out anew from the lens heat on each tick and carries nothing
            // over: a heat of 0.5 puts a cell 20 above the base.
            F4 temperature = add4(mul4(heat, f4(40.0f)), base_temperature);
            F4 not_land = or4(water_cell, is_kind4(kinds, QV_TILE_SEA));
            // From here s is the fraction of rain a cell sheds. Kinds exclude one another, so the
            // order of the selects for kinds does not matter, but the floor for wet soil must come
            // after them.
            F4 s = select4(or4(is_kind4(kinds, QV_TILE_TOWN), is_kind4(kinds, QV_TILE_ROAD)), f4(0.5f), zero);
            // Standing fuel holds rain back: a forest cell with 100 fuel sheds 0.05 of it, a
            // burnt-out one 0.5. The constants 0.45 and 0.05 stay apart because joining them would
            // round differently.
            s = select4(is_kind4(kinds, QV_TILE_FOREST), add4(sub4(f4(0.45f), mul4(fuel, f4(0.0045f))), f4(0.05f)), s);
            s = select4(is_kind4(kinds, QV_TILE_HILLS), f4(0.2f), s);
            s = select4(_mm_cmpge_ps(moisture, f4(80.0f)), max4(s, f4(0.1f)), s);
            F4 shed = mul4(s, rain);
            F4 m = sub4(sub4(add4(moisture, rain), shed), mul4(add4(heat, drying), f4(0.1f)));
            F4 land_moisture = max4(zero, min4(hundred, m));  // clampf(m, 0, 100)
            // What the soil cannot hold is shed as well. A farm cell at moisture 99 with 4 rain,
            // no heat and no drying sheds 0.4 at first; m is then 102.6, moisture stops at 100 and
            // the shed water becomes 3.
            shed = add4(shed, max4(sub4(m, hundred), zero));
            F4 land_water = max4(zero, sub4(add4(shed, water), mul4(heat, f4(0.08f))));
            moisture = select4(not_land, moisture, land_moisture);
            // River and bridge cells take their rain straight into their water, sea cells stay as
            // they are, and land gets the shed water less what the heat dries off.
            water = select4(not_land, select4(water_cell, add4(water, rain), water), land_water);
            _mm_storeu_ps(&moisture_at[i], moisture);
            _mm_storeu_ps(&temperature_at[i], temperature);
            // Farm runoff sums in cell order, one farm cell after another.
            alignas(16) f32 sheds[4], moistures[4];
            _mm_store_ps(sheds, shed);
            _mm_store_ps(moistures, moisture);
            u32 column = i % QV_COLS;
            // Takes the farm lanes from the lowest up, which is cell order, and reads the moisture
            // after this tick's change.
            for (u32 farms = bits4(is_kind4(kinds, QV_TILE_FARM)); farms; farms &= farms - 1) {
                u32 lane = (u32)__builtin_ctz(farms);
                add_farm(&a, sheds[lane], moistures[lane], column + lane >= split, sums);
            }
        }
        if (RUNOFF) {
            F4 wet_mask = _mm_cmpgt_ps(water, zero);
            u32 wet = bits4(wet_mask);
            // A group without water has nothing to run off, so the division and the loads are
            // skipped.
            if (wet) {
                F4 height = _mm_loadu_ps(&height_at[i]);
                F4 d = _mm_loadu_ps(&distance[i]);
                // Higher ground drains faster and ground far from water more slowly. At height 0
                // and distance 0 the rate is 0.5, so 5 percent of the water runs off in a tick; at
                // height 4 it is 0.8, or 8 percent.
                F4 rate = div4(add4(mul4(max4(height, zero), f4(0.075f)), f4(0.5f)), add4(mul4(d, f4(0.35f)), f4(1.0f)));
                F4 run = mul4(min4(f4(1.0f), mul4(rate, f4(0.1f))), water);
                // The river takes in the cells in order: a water cell all it holds, land its runoff.
                alignas(16) f32 gives[4];
                _mm_store_ps(gives, select4(water_cell, water, run));
                for (; wet; wet &= wet - 1) a.inflow += gives[__builtin_ctz(wet)];
                // What was given to the river leaves the cells, so water is neither lost nor
                // counted twice: water cells are emptied, land keeps the rest and dry lanes are
                // untouched.
                water = select4(wet_mask, select4(water_cell, zero, sub4(water, run)), water);
            }
        }
        // One store serves both steps, since each of them changes the water held in this register.
        _mm_storeu_ps(&water_at[i], water);
    }
    soil_done(w, sums, &a, SOIL, RUNOFF);
}

// The tick's soil and runoff pass eight cells at a time, for processors with AVX2: the same
// operations lane by lane as the four-wide pass above (no fused multiply-add, which AVX2 does
// not imply), so every result is the same bit for bit.
QV_AVX2_PASS static void soil_and_runoff8(QvWorld *w, QvReadingSums *sums)
{
    // Without this the last group would read and write past the end of the grid. A change to a
    // formula here has to be made in the four-wide pass too, with the same grouping, or results
    // would depend on the processor.
    static_assert(QV_CELLS % 8 == 0, "the grid splits into groups of eight cells");
    const u32 split = w->map_kind == 5 ? 5 : 9;
    const F8 base_temperature = f8(w->base_temperature), drying = f8(w->drying);
    const F8 zero = f8(0.0f), hundred = f8(100.0f);
    QvCells *cells = &w->cells;
    const u8 *kind = &cells->kind[0][0];
    const f32 *height_at = &cells->height[0][0], *fuel_at = &cells->fuel[0][0], *rain_at = &cells->rain[0][0];
    f32 *moisture_at = &cells->moisture[0][0], *water_at = &cells->water[0][0];
    f32 *temperature_at = &cells->temperature[0][0];
    const f32 *heat_cells = &w->lens_heat[0][0];
    const f32 *distance = &w->water_distance[0][0];
    SoilSums a = {};
    for (u32 i = 0; i < QV_CELLS; i += 8) {
        __m256i kinds = bytes8(&kind[i]);
        F8 water_cell = or8(is_kind8(kinds, QV_TILE_RIVER), is_kind8(kinds, QV_TILE_BRIDGE));
        F8 moisture = _mm256_loadu_ps(&moisture_at[i]), water = _mm256_loadu_ps(&water_at[i]);
        F8 fuel = _mm256_loadu_ps(&fuel_at[i]);
        F8 heat = _mm256_loadu_ps(&heat_cells[i]);
        F8 rain = _mm256_loadu_ps(&rain_at[i]);
        F8 temperature = add8(mul8(heat, f8(40.0f)), base_temperature);
        F8 not_land = or8(water_cell, is_kind8(kinds, QV_TILE_SEA));
        F8 s = select8(or8(is_kind8(kinds, QV_TILE_TOWN), is_kind8(kinds, QV_TILE_ROAD)), f8(0.5f), zero);
        s = select8(is_kind8(kinds, QV_TILE_FOREST), add8(sub8(f8(0.45f), mul8(fuel, f8(0.0045f))), f8(0.05f)), s);
        s = select8(is_kind8(kinds, QV_TILE_HILLS), f8(0.2f), s);
        s = select8(_mm256_cmp_ps(moisture, f8(80.0f), _CMP_GE_OS), max8(s, f8(0.1f)), s);
        F8 shed = mul8(s, rain);
        F8 m = sub8(sub8(add8(moisture, rain), shed), mul8(add8(heat, drying), f8(0.1f)));
        F8 land_moisture = max8(zero, min8(hundred, m));  // clampf(m, 0, 100)
        shed = add8(shed, max8(sub8(m, hundred), zero));
        F8 land_water = max8(zero, sub8(add8(shed, water), mul8(heat, f8(0.08f))));
        moisture = select8(not_land, moisture, land_moisture);
        water = select8(not_land, select8(water_cell, add8(water, rain), water), land_water);
        _mm256_storeu_ps(&moisture_at[i], moisture);
        _mm256_storeu_ps(&temperature_at[i], temperature);
        // The lanes are spilled to memory only when the group holds a farm cell; the additions
        // then run in cell order as in the four-wide pass.
        if (u32 farms = bits8(is_kind8(kinds, QV_TILE_FARM))) {
            alignas(32) f32 sheds[8], moistures[8];
            _mm256_store_ps(sheds, shed);
            _mm256_store_ps(moistures, moisture);
            for (; farms; farms &= farms - 1) {
                u32 lane = (u32)__builtin_ctz(farms);
                add_farm(&a, sheds[lane], moistures[lane], (i + lane) % QV_COLS >= split, sums);
            }
        }
        F8 wet_mask = _mm256_cmp_ps(water, zero, _CMP_GT_OS);
        u32 wet = bits8(wet_mask);
        if (wet) {
            F8 height = _mm256_loadu_ps(&height_at[i]);
            F8 d = _mm256_loadu_ps(&distance[i]);
            F8 rate = _mm256_div_ps(add8(mul8(max8(height, zero), f8(0.075f)), f8(0.5f)), add8(mul8(d, f8(0.35f)), f8(1.0f)));
            F8 run = mul8(min8(f8(1.0f), mul8(rate, f8(0.1f))), water);
            alignas(32) f32 gives[8];
            _mm256_store_ps(gives, select8(water_cell, water, run));
            water = select8(wet_mask, select8(water_cell, zero, sub8(water, run)), water);
            // The river takes in the cells in order: a water cell all it holds, land its runoff.
            for (; wet; wet &= wet - 1) a.inflow += gives[__builtin_ctz(wet)];
        }
        _mm256_storeu_ps(&water_at[i], water);
    }
    soil_done(w, sums, &a, true, true);
}

// On its own this step gathers no readings. Followed by qv_sim_runoff it does the work that the
// tick does in one pass; the other way round, freshly shed water would wait a tick before reaching
// the river.
void qv_sim_soil(QvWorld *w) { soil_and_runoff<true, false>(w, nullptr); }

void qv_sim_runoff(QvWorld *w) { soil_and_runoff<false, true>(w, nullptr); }

void qv_sim_gauge(QvWorld *w)
{
    f32 g = w->gauge;
    // The level drains only by what lies above 35. From 50 with an inflow of 10 it goes to 50 + 3
    // - 15 * 0.0018 = 52.973. The result is held between 0 and 140.
    g = minf(maxf((w->inflow * 0.3f + g) - maxf(g - 35.0f, 0.0f) * 0.0018f, 0.0f), 140.0f);
    w->gauge = g;
    // The strict test keeps the earliest tick when the same peak is reached again.
    if (g > w->peak_gauge) {
        w->peak_gauge = g;
        w->stats.peak_gauge_tick = w->tick;
    }

    // The warning is given above 90 and armed again only below 85, so a level wavering between the
    // two is not logged over and over.
    if (g > 90.0f && !(w->flags & QV_WF_GAUGE_WARNED)) {
        w->flags |= QV_WF_GAUGE_WARNED;
        qv_log(w, QV_LOG_GAUGE_WARNING, g, w->inflow, 0.0f);
    } else if (g < 85.0f) {
        w->flags &= ~(u32)QV_WF_GAUGE_WARNED;
    }

    if (g > 100.0f) {
        if (!(w->flags & QV_WF_FLOODING)) {
            w->flags |= QV_WF_FLOODING;
            // Each flood starts its own peak, which the entry at its end reports; peak_gauge
            // covers the whole run.
            w->flood_peak = g;
            qv_log(w, QV_LOG_FLOOD_BEGAN, g, 0.0f, 0.0f);
        }
        w->stats.flood_ticks += 1;
        w->flood_peak = maxf(w->flood_peak, g);
        f32 b = w->bridge_health;
        // Damage grows with the height above 100: a gauge of 120 costs the bridge 0.1 health per
        // tick.
        f32 b2 = maxf(0.0f, b - (g - 100.0f) * 0.005f);
        // Records the health actually lost, which is less than the formula gives on the tick that
        // reaches zero.
        w->stats.bridge_damage += b - b2;
        w->bridge_health = b2;
        band_event(w, b, b2, QV_LOG_BRIDGE_BAND, 0.0f);
    } else if (w->flags & QV_WF_FLOODING) {
        w->flags &= ~(u32)QV_WF_FLOODING;
        qv_log(w, QV_LOG_FLOOD_ENDED, w->flood_peak, 0.0f, 0.0f);
    }

    // The town has its own flood level, so it can take damage without the flooding flag being set,
    // or be spared while the flag is set.
    if (g > w->flood_level) {
        f32 t = w->town_health;
        f32 t2 = maxf(0.0f, t - (g - w->flood_level) * 0.006f);
        w->stats.town_flood_damage += t - t2;
        w->town_health = t2;
        band_event(w, t, t2, QV_LOG_TOWN_BAND, 0.0f);
    }
}

// What the ignition and damage pass counts.
struct FirePass {
    f32 fuel;      // of the forest cells, in cell order
    u32 burning;   // cells burning after it
    u32 lit;       // cells it lit
    bool town_burned;
};

// The cells of a group marked to ignite (lit) and the exposed ones that burn (hurt).
static __attribute__((always_inline)) inline void ignite_and_hurt(QvWorld *w, u32 at, u32 lit, u32 hurt, FirePass *p)
{
    f32 *fire = &w->cells.fire[0][0];
    u8 *flags = &w->cells.flags[0][0];
    // Lit and hurt cells are visited together in cell order, so a cell that ignites has its new
    // fire of 15 before its damage is worked out.
    for (u32 bits = lit | hurt; bits; bits &= bits - 1) {
        u32 k = at + (u32)__builtin_ctz(bits), bit = 1u << (k - at);
        if (lit & bit) {
            fire[k] = 15.0f;
            // The mark is used up here; left in place, it would light the cell again on the next
            // tick.
            flags[k] &= (u8)~QV_TILE_IGNITES;
            p->lit += 1;
        }
        if (!(hurt & bit)) continue;
        f32 h = w->town_health;
        // Health falls one cell at a time, so the floor at zero and the band entries follow cell
        // order. A fire of 50 at a town fire rate of 0.1 costs 0.5.
        f32 h2 = maxf(0.0f, h - fire[k] * w->town_fire_rate * 0.1f);
        w->town_health = h2;
        w->stats.town_fire_damage += h - h2;
        band_event(w, h, h2, QV_LOG_TOWN_BAND, 1.0f);
        // A flag and not a count, so several burning cells add one town fire tick between them.
        p->town_burned = true;
    }
}

// The sums stay in locals: through a pointer the fuel sum would be reloaded after every store
// to a cell.
QV_CELL_PASS static FirePass ignite_and_damage4(QvWorld *w, const QvReadingSums *sums)
{
    FirePass p = {};
    f32 fuel = 0.0f;
    u32 burning = 0;
    const u8 *kind = &w->cells.kind[0][0], *flag = &w->cells.flags[0][0];
    const f32 *fire_at = &w->cells.fire[0][0], *fuel_at = &w->cells.fuel[0][0];
    for (u32 i = 0; i < QV_CELLS; i += 4) {
        __m128i flags = bytes4(&flag[i]);
        F4 marked = has_flags4(flags, QV_TILE_IGNITES), open = has_flags4(flags, QV_TILE_EXPOSED);
        // Uses the fire as it will be after ignition, so a marked cell already counts as burning
        // and can hurt the town on this tick.
        F4 fire = select4(marked, f4(15.0f), _mm_loadu_ps(&fire_at[i]));
        F4 burns = _mm_cmpgt_ps(fire, f4(0.0f));
        u32 lit = bits4(marked), hurt = bits4(_mm_and_ps(burns, open));
        // Without sums the fuel and burning fields stay zero, and fire_step does not read them.
        if (sums) {
            for (u32 bits = bits4(is_kind4(bytes4(&kind[i]), QV_TILE_FOREST)); bits; bits &= bits - 1)
                fuel += fuel_at[i + (u32)__builtin_ctz(bits)];
            burning += count4(bits4(burns));
        }
        if (lit | hurt) ignite_and_hurt(w, i, lit, hurt, &p);
    }
    p.fuel = fuel;
    p.burning = burning;
    return p;
}

QV_AVX2_PASS static FirePass ignite_and_damage8(QvWorld *w, const QvReadingSums *sums, const QvCellWatch *watch)
{
    FirePass p = {};
    // The gauge step has already run in this tick, so this risk belongs to the new level.
    const F8 gauge_risk = f8(qv_gauge_risk(w->gauge));
    f32 fuel = 0.0f;
    u32 burning = 0;
    const u8 *kind = &w->cells.kind[0][0], *flag = &w->cells.flags[0][0];
    const f32 *fire_at = &w->cells.fire[0][0], *fuel_at = &w->cells.fuel[0][0];
    const f32 *rain_at = &w->cells.rain[0][0], *water_at = &w->cells.water[0][0];
    for (u32 i = 0; i < QV_CELLS; i += 8) {
        __m256i flags = bytes8(&flag[i]), kinds = bytes8(&kind[i]);
        F8 marked = has_flags8(flags, QV_TILE_IGNITES), open = has_flags8(flags, QV_TILE_EXPOSED);
        F8 fire = select8(marked, f8(15.0f), _mm256_loadu_ps(&fire_at[i]));
        F8 burns = gt8(fire, f8(0.0f));
        u32 lit = bits8(marked), hurt = bits8(and8(burns, open));
        if (sums) {
            for (u32 bits = bits8(is_kind8(kinds, QV_TILE_FOREST)); bits; bits &= bits - 1)
                fuel += fuel_at[i + (u32)__builtin_ctz(bits)];
            u32 b = bits8(burns);
            // The eight-bit mask is counted in halves, because count4 is given four lanes at a
            // time.
            burning += count4(b & 15) + count4(b >> 4);
        }
        if (lit | hurt) ignite_and_hurt(w, i, lit, hurt, &p);
        // Ignition and damage change no rain or water, and no fire past this group's.
        if (watch) qv_watch_cells8(watch, i, _mm256_loadu_ps(&rain_at[i]), fire, _mm256_loadu_ps(&water_at[i]),
                                   kinds, flags, gauge_risk);
    }
    p.fuel = fuel;
    p.burning = burning;
    return p;
}

// The fire step. With sums, its last pass also adds up the forest's fuel and counts the
// burning cells (nothing later in the tick changes either).
QV_CELL_PASS static void fire_step(QvWorld *w, QvReadingSums *sums, const QvCellWatch *watch)
{
    // Neighbours are tried right, left, next row, previous row. The index is also the j of
    // qv_fire_roll, so reordering these tables changes which fires spread.
    static const i32 dcs[4] = {1, -1, 0, 0};
    static const i32 drs[4] = {0, 0, 1, -1};
    u32 burning = 0;

    // Burning cells are few: each group of four cells is tested at once. A cell's visit
    // changes only its own fire and its neighbours' ignition marks, so the group's mask
    // stays what each cell would have read in turn.
    QvCells *cells = &w->cells;
    const f32 *fire_at = &cells->fire[0][0];
    for (u32 i = 0; i < QV_CELLS; i += 4) {
        for (u32 bits = bits4(_mm_cmpgt_ps(_mm_loadu_ps(&fire_at[i]), f4(0.0f))); bits; bits &= bits - 1) {
            u32 at = i + (u32)__builtin_ctz(bits);
            i32 r = (i32)(at / QV_COLS), c = (i32)(at % QV_COLS);
            f32 f0 = cells->fire[r][c];
            // Warmth feeds the fire while moisture and rain damp it: from 20, at moisture 30,
            // temperature 24 and no rain, it goes to 20.21. Rain of 0.02 would take off 0.5.
            f32 f = clampf(0.39f - cells->moisture[r][c] * 0.006f + (cells->temperature[r][c] - 24.0f) * 0.015f + f0 -
                               cells->rain[r][c] * 25.0f,
                           0.0f, 100.0f);
            // Fuel is used up by the new strength and not the old one: a fire of 50 burns 0.06 per
            // tick.
            cells->fuel[r][c] = maxf(0.0f, cells->fuel[r][c] - f * 0.0012f);
            if (cells->fuel[r][c] <= 0.0f) {
                // A cell that has run out of fuel goes out at once and does not spread on this
                // tick.
                cells->fire[r][c] = 0.0f;
                continue;
            }
            cells->fire[r][c] = f;
            if (!(f > 0.0f)) continue;
            burning += 1;
            f32 wx, wy;
            qv_wind_at(w, (f32)c + 0.5f, (f32)r + 0.5f, &wx, &wy);
            for (u32 j = 0; j < 4; j++) {
                i32 nc = c + dcs[j], nr = r + drs[j];
                if (nc < 0 || nc >= QV_COLS || nr < 0 || nr >= QV_ROWS) continue;
                // A cell already marked by another neighbour is skipped, so it is lit only once
                // however many fires touch it.
                if (cells->kind[nr][nc] != QV_TILE_FOREST || !(cells->fuel[nr][nc] > 0.0f) ||
                    cells->fire[nr][nc] > 0.0f || (cells->flags[nr][nc] & QV_TILE_IGNITES))
                    continue;
                f32 s = w->spread_rate * f;
                f32 m = cells->moisture[nr][nc];
                // This is s * 0.001 * (1 - m / 100) squared, multiplied out. With s 50 and
                // moisture 50 it gives 0.05 * 0.25 = 0.0125, and at moisture 100 it comes down to
                // about zero.
                f32 p0 = (s * 0.001f - s * m * 0.00001f) - (s * m * 0.00001f - s * m * m * 0.0000001f);
                f32 dot = (f32)drs[j] * wy + (f32)dcs[j] * wx;
                // The dot product is positive for a neighbour lying downwind, and 0.1 there adds 2
                // to the factor of 1, tripling the chance. Against the wind the push is negative
                // and scaled by upwind_spread.
                f32 push = maxf(dot, 0.0f) * 20.0f - maxf(-dot, 0.0f) * w->upwind_spread * 20.0f;
                // The floor at -0.9 leaves a tenth of the base chance even against a strong wind
                // and keeps the factor from turning negative.
                f32 p = p0 * (maxf(push, -0.9f) + 1.0f);
                // The neighbour is only marked. It is lit after this loop ends, so a new fire
                // cannot spread further on the tick it starts.
                if (qv_fire_roll(w->scenario, w->tick, nc, nr, j) < p) cells->flags[nr][nc] |= QV_TILE_IGNITES;
            }
        }
    }

    // Ignition, then the town's fire damage cell by cell. One pass does both: a cell's
    // ignition changes only its own damage, which comes after it in the same visit.
    FirePass f = __builtin_cpu_supports("avx2") ? ignite_and_damage8(w, sums, watch) : ignite_and_damage4(w, sums);
    bool town_burned = f.town_burned;
    // The loop counted the old fires that survived; the cells just lit are added so that the flag
    // and statistics below cover both.
    burning += f.lit;
    if (sums) {
        sums->fuel = f.fuel;
        sums->burning = f.burning;
    }
    if (town_burned) w->stats.town_fire_ticks += 1;
    if (burning > 0) w->stats.fire_ticks += 1;

    if (burning == 0 && (w->flags & QV_WF_BURNING)) {
        w->flags &= ~(u32)QV_WF_BURNING;
        // Logged only when the last fire goes out. The forest reading is the one made before this
        // step, as the new one follows it.
        qv_log(w, QV_LOG_FIRES_OUT, w->readings.forest_preserved, 0.0f, 0.0f);
    } else if (burning > 0 && !(w->flags & QV_WF_BURNING)) {
        w->flags |= QV_WF_BURNING;
        qv_log(w, QV_LOG_FIRE_STARTED, w->ignition_x, w->ignition_y, 0.0f);
    }
}

// The reading a closing log entry carries for a goal kind.
static f32 closing_reading(const QvWorld *w, i32 kind)
{
    switch (kind) {
    case QV_GOAL_FARM: return w->readings.farm_moisture;
    case QV_GOAL_TOWN: return w->readings.town_health;
    case QV_GOAL_BRIDGE: return w->readings.bridge_health;
    case QV_GOAL_FOREST: return w->readings.forest_preserved;
    case QV_GOAL_PEAK_GAUGE: return w->peak_gauge;
    case QV_GOAL_DRIEST_DISTRICT: return qv_driest_farm_value(&w->readings);
    default: return 0.0f;
    }
}

static bool goal_fails(const QvWorld *w, const QvObjective *g)
{
    // A negative kind is looked up as 6, because casting it to unsigned would give a huge index.
    return !qv_goal_met(g, qv_goal_metric(w, g->kind < 0 ? 6u : (u32)g->kind));
}

void qv_sim_fire(QvWorld *w) { fire_step(w, nullptr, nullptr); }

// The goals step once the readings are made.
static void goals_step(QvWorld *w)
{
    u32 ngoals = qv_count(w->goal_count, QV_MAX_GOALS);

    // A value of -1 means there is no farm goal to reach; otherwise the first one that asks for at
    // least a threshold counts.
    f32 t = -1.0f;
    for (u32 i = 0; i < ngoals; i++) {
        if (w->goals[i].kind == QV_GOAL_FARM && w->goals[i].direction == QV_AT_LEAST) {
            t = w->goals[i].threshold;
            break;
        }
    }
    f32 f = w->readings.farm_moisture;
    QvShiftStats *s = &w->stats;
    if (t >= 0.0f && f >= t && !(w->flags & QV_WF_FARM_ANNOUNCED)) {
        w->flags |= QV_WF_FARM_ANNOUNCED;
        qv_log(w, QV_LOG_FARM_GOAL, f, 0.0f, 0.0f);
    } else if (f < t - 3.0f) {
        w->flags &= ~(u32)QV_WF_FARM_ANNOUNCED;
    }
    s->peak_farm_moisture = maxf(s->peak_farm_moisture, f);
    if (t >= 0.0f) {
        // Has to read the flag before it is updated below, since a loss is the step from at goal
        // to under it. The loss tick is overwritten by each later loss, while the met tick keeps
        // the first.
        if (f < t && (w->flags & QV_WF_FARM_AT_GOAL)) s->farm_goal_lost_tick = (i32)w->tick;
        if (f >= t && s->farm_goal_met_tick == -1) s->farm_goal_met_tick = (i32)w->tick;
        if (f >= t) w->flags |= QV_WF_FARM_AT_GOAL;
        else w->flags &= ~(u32)QV_WF_FARM_AT_GOAL;
    }

    for (u32 i = 0; i < ngoals; i++) {
        i32 kind = w->goals[i].kind;
        // Works as a range check, so it depends on the order of the goal kinds in their enum.
        if (kind < QV_GOAL_TOWN || kind > QV_GOAL_PEAK_GAUGE) continue;
        // Once failed, a goal keeps its bit and the tick of its first failure, even if it is met
        // again later.
        if (s->goal_fail_bits & (1u << i)) continue;
        if (goal_fails(w, &w->goals[i])) {
            s->goal_fail_bits |= 1u << i;
            s->goal_fail_tick[i] = (i32)w->tick;
        }
    }

    // Tested first, so a lost bridge or town outweighs the goals even on the last tick.
    if (w->bridge_health <= 0.0f || w->town_health <= 0.0f) {
        w->outcome = QV_OUTCOME_CATASTROPHE;
    } else if (w->tick + 1 >= w->shift_ticks) {
        bool any = false;
        // With no goals set, nothing can fail and the shift is approved.
        for (u32 i = 0; i < ngoals; i++) any = any || goal_fails(w, &w->goals[i]);
        w->outcome = any ? QV_OUTCOME_MISSED : QV_OUTCOME_APPROVED;
    }

    if (w->outcome != 0) qv_log_closing_goals(w);
}

void qv_log_closing_goals(QvWorld *w)
{
    u32 ngoals = qv_count(w->goal_count, QV_MAX_GOALS);
    u32 failing = 0;
    // Failures are counted before anything is written, because the room needed in the log depends
    // on them.
    for (u32 i = 0; i < ngoals; i++) failing += goal_fails(w, &w->goals[i]) ? 1 : 0;
    // The closing entries must fit, so the newest entries give way when the log is too full. With
    // room for 100, 99 used and 2 failing goals, the count goes back to 97 and the three closing
    // entries fill it exactly.
    if (w->log_count + 1 + failing > QV_MAX_LOG) w->log_count = QV_MAX_LOG - 1 - failing;
    for (u32 i = 0; i < ngoals; i++) {
        const QvObjective *g = &w->goals[i];
        if (goal_fails(w, g)) qv_log(w, QV_LOG_GOAL_MISSED, (f32)g->kind, closing_reading(w, g->kind), g->threshold);
    }
    qv_log(w, QV_LOG_SHIFT_CLOSED, w->readings.farm_moisture, w->readings.town_health, w->readings.bridge_health);
}

void qv_sim_goals(QvWorld *w)
{
    // Goals are judged on the readings in the world, so these have to be made first. The tick
    // itself builds them from sums gathered on the way.
    qv_goal_readings(w);
    goals_step(w);
}

QV_CELL_PASS static void sim_tick(QvWorld *w, const QvCellWatch *watch)
{
    // A closed shift is frozen: neither the world nor its tick counter moves any more.
    if (w->outcome != 0) return;
    qv_sim_events(w);
    qv_sim_orders(w);
    qv_sim_steer(w);
    qv_sim_clouds(w);
    // The soil and fire passes gather the readings' sums; qv_sim_goals would make them anew.
    QvReadingSums sums = {};
    // qv_sim_soil, then qv_sim_runoff
    if (__builtin_cpu_supports("avx2")) soil_and_runoff8(w, &sums);
    else soil_and_runoff<true, true>(w, &sums);
    // Needs the inflow the runoff pass has just stored, and must come before the fire step, so
    // that flood damage to the town is taken before fire damage.
    qv_sim_gauge(w);
    fire_step(w, &sums, watch);
    // Must follow the fire step, which adds the fuel and burning sums to the farm sums from the
    // soil pass.
    qv_goal_readings_from(w, &sums);
    goals_step(w);
    // Also runs on the tick that sets the outcome, so a closed world stands one past the tick that
    // closed it.
    w->tick += 1;
}

void qv_sim_tick(QvWorld *w) { sim_tick(w, nullptr); }

void qv_sim_tick_watched(QvWorld *w, const QvCellWatch *watch) { sim_tick(w, watch); }
