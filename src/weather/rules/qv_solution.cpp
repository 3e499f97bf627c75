// qv_solution.cpp: the scripted solution of "Flash Flood Friday" and its feed.
#include "weather/rules/qv_solution.h"

#include "weather/rules/qv_game.h"
#include "weather/rules/qv_orders.h"
#include "weather/rules/qv_query.h"

#include "os/os_log.h"

// Case file 1, variant 1: four Sunshine lenses just downwind of the storms, so they burn the
// clouds' water off before it reaches the river.
static const QvScriptedOrder k_flash_flood[] = {
    {400, QV_ORDER_SUN, 0, 1, 1.5f, 0.0f, 0.0f, 0.0f, 0, 0, 0},
    {0, QV_ORDER_SUN, 1, 1, 1.5f, 0.0f, 0.0f, 0.0f, 1, 100, 0},
    {0, QV_ORDER_SUN, 3, 1, 1.5f, 0.0f, 0.0f, 0.0f, 3, 100, 0},
    {0, QV_ORDER_SUN, 4, 1, 0.5f, 0.0f, 0.0f, 0.0f, 4, 30, 0},
};

u32 qv_solution_order(u32 case_file, u32 variant, u32 n, QvScriptedOrder *out)
{
    // The range check keeps the key below unique: without it, case file 0 with variant 5 would
    // also give key 5, which belongs to case file 1, variant 1.
    if (case_file > 5 || variant > 3) return 0;
    u32 key = case_file * 4 + variant;
    if (key != 1 * 4 + 1 || n >= JX_COUNTOF(k_flash_flood)) return 0;
    *out = k_flash_flood[n];
    return 1;
}

// The event-th (1-based) scheduled event that is not a bulletin, or null.
static const QvTimelineEvent *nth_event(const QvWorld *w, u32 event)
{
    if (event == 0) return nullptr;
    u32 seen = 0;
    for (u32 i = 0; i < qv_count(w->timeline_count, QV_MAX_EVENTS); i++) {
        if (w->timeline[i].kind == QV_EV_BULLETIN) continue;
        // Only events that pass the bulletin test raise the count: with a bulletin, a storm, a
        // bulletin and a storm in the timeline, event 2 is the entry at index 3.
        if (++seen == event) return &w->timeline[i];
    }
    return nullptr;
}

static f32 clamp_aim(f32 v, f32 hi) { return v < 0.0f ? 0.0f : (v > hi ? hi : v); }

u32 qv_resolve_order_aim(const QvGame *g, const QvScriptedOrder *s, f32 dx, f32 dy, QvOrder *out)
{
    const QvWorld *w = &g->world;
    // With neither aim flag set, the offsets are themselves the aim in map coordinates. Otherwise
    // a branch below replaces them, and the cloud flag wins if both are set.
    QvOrder o{s->kind, s->cloud, s->offset_x, s->offset_y, s->dir_x, s->dir_y};
    if (s->aim_at_cloud) {
        const QvCloud *c = qv_cloud_by_id(w, s->cloud);
        if (!c) return 0;
        o.aim_x = c->x + s->offset_x;
        o.aim_y = c->y + s->offset_y;
    } else if (s->aim_at_event) {
        const QvTimelineEvent *e = nth_event(w, s->event);
        if (!e) return 0;
        // p0 and p1 name a cell by its corner, so half a cell leads to its centre: p0 = 8 with an
        // offset of 1.5 aims at x = 10.0.
        o.aim_x = e->p0 + 0.5f + s->offset_x;
        o.aim_y = e->p1 + 0.5f + s->offset_y;
    }
    if (o.kind != QV_ORDER_RAIN) {
        // The limits sit just inside the 20 by 12 map, so truncating the aim still gives column 19
        // or row 11 at most.
        o.aim_x = clamp_aim(o.aim_x + dx, 19.99f);
        o.aim_y = clamp_aim(o.aim_y + dy, 11.99f);
    }
    *out = o;
    return 1;
}

u32 qv_solution_due_tick(const QvWorld *w, const QvScriptedOrder *s)
{
    if (s->event == 0) return s->tick;
    const QvTimelineEvent *e = nth_event(w, s->event);
    // An order 100 ticks after an event at tick 600 is due at tick 700.
    return e ? e->tick + s->event_offset : 0xFFFFFFFFu;
}

void qv_solution_feed(QvGame *g)
{
    QvWorld *w = &g->world;
    QvScriptedOrder s;
    for (u32 n = 0; qv_solution_order(1, 1, n, &s); n++) {
        // The match is exact, so an order is considered only on its own tick; if that tick passes
        // without a feed, it is not caught up later.
        if (qv_solution_due_tick(w, &s) != w->tick) continue;
        QvOrder o;
        // An order whose cloud or event cannot be found is passed over, and the later orders of
        // the same tick still get their turn.
        if (!qv_resolve_order_aim(g, &s, 0.0f, 0.0f, &o)) continue;
        if (qv_order_check(g, &o) == QV_REFUSE_NONE) w->orders[w->order_count++] = o;
        JX_LOG_INFO("weather", "solution replay: Sunshine order % at % seconds", n + 1, w->tick / 10);
    }
}
