// qv_orders.cpp: order checks and filing, IP, the emergency override and receipts.
#include "weather/rules/qv_orders.h"

#include "weather/rules/qv_game.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_sim.h"

#include <math.h>
#include <string.h>

// Checks the player's orders, queues them and follows what each one was promised. Filing runs the
// check, appends to the world's queue, marks older waiting receipts superseded, copies the near
// forecast into a new receipt if it matches, and only then marks the forecasts stale. Receipts are
// filled in later by qv_measure_due_receipts. Queued orders do not lower the world's IP here: what
// is left is worked out each time as the IP minus the queue's cost.
i32 qv_world_ip_spent(const QvWorld *w)
{
    i32 spent = 0;
    for (u32 i = 0; i < qv_count(w->order_count, QV_MAX_QUEUED); i++) spent += qv_order_cost(w->orders[i].kind);
    return spent;
}

i32 qv_ip_spent(const QvGame *g) { return qv_world_ip_spent(&g->world); }
i32 qv_ip_left(const QvGame *g) { return g->world.ip - qv_ip_spent(g); }

bool qv_order_is_finite(const QvOrder *o)
{
    return isfinite(o->aim_x) && isfinite(o->aim_y) && isfinite(o->dir_x) && isfinite(o->dir_y);
}

u32 qv_order_check_world(const QvWorld *w, const QvOrder *o)
{
    if (w->outcome != 0 || w->tick >= w->shift_ticks) return QV_REFUSE_SHIFT_OVER;
    if (o->kind != QV_ORDER_RAIN && o->kind != QV_ORDER_GUST && o->kind != QV_ORDER_SUN)
        return QV_REFUSE_KIND;
    // With 3 IP and a Rain Release (2) queued, 1 is left: a Gust passes and a second Rain Release
    // is refused.
    if (w->ip - qv_world_ip_spent(w) < qv_order_cost(o->kind)) return QV_REFUSE_IP;
    if (w->order_count >= QV_MAX_QUEUED) return QV_REFUSE_QUEUE_FULL;
    // Values that no comparison can match would leave a forecast, a review record or an
    // auto-filing waiting for ever; an order that carries one is refused whatever its kind.
    if (!qv_order_is_finite(o)) return QV_REFUSE_TARGET;
    if (o->kind == QV_ORDER_RAIN) {
        const QvCloud *c = qv_cloud_by_id(w, o->cloud);
        if (!c) return QV_REFUSE_TARGET;
        if (c->water <= 0.0f) return QV_REFUSE_DRY_CLOUD;
        return QV_REFUSE_NONE;
    }
    // Rain has returned by now, since it targets a cloud and not a point. The upper edges are
    // exclusive: x = 19.9 passes, x = 20 does not.
    if (!(o->aim_x >= 0.0f && o->aim_x < 20.0f && o->aim_y >= 0.0f && o->aim_y < 12.0f))
        return QV_REFUSE_TARGET;
    if (o->kind == QV_ORDER_GUST) {
        // The bound keeps the squares below finite; a component of 1e20 would square to infinity
        // and still pass the length test.
        if (fabsf(o->dir_x) > 1000000.0f || fabsf(o->dir_y) > 1000000.0f) return QV_REFUSE_TARGET;
        // Refuses a direction too short to point anywhere: (0.005, 0) gives 0.000025 and fails,
        // (0.02, 0) gives 0.0004 and passes.
        if (!(o->dir_x * o->dir_x + o->dir_y * o->dir_y > 0.0001f)) return QV_REFUSE_TARGET;
    }
    return QV_REFUSE_NONE;
}

u32 qv_order_check(const QvGame *g, const QvOrder *o) { return qv_order_check_world(&g->world, o); }

static bool receipt_waiting(const QvOrderReceipt *r) { return r->active && !r->measured; }

// The near pair is current for o at exactly this tick: the receipt's promise is then the pair's.
static void make_receipt(QvGame *g, const QvOrder *o, u32 group)
{
    QvOrderReceipt r{};
    r.active = 1;
    r.order = *o;
    r.filed_tick = g->world.tick;
    r.measure_tick = g->near_order.end_tick;
    r.without_order = g->near.end_readings;
    r.with_order = g->near_order.end_readings;
    r.peak_without = g->near.end_peak_gauge;
    r.peak_with = g->near_order.end_peak_gauge;
    // A group of 0 means no earlier receipt was waiting, so this order opens a new group.
    r.group = group ? group : ++g->receipt_group;
    r.apply_tick = g->world.tick + 1;
    // receipt_count keeps growing and only its remainder picks the slot: at 7 the new receipt goes
    // into slot 1, over the oldest one.
    g->receipts[g->receipt_count % QV_RECEIPT_RING] = r;
    g->receipt_count += 1;
    // This is a separate copy, not a view of the ring, so superseding and measuring have to be
    // done on both.
    g->latest_receipt = r;
}

u32 qv_file_order(QvGame *g, const QvOrder *o)
{
    // Skip-ahead stops before the check, so even a refused order ends it.
    if (g->advancing) qv_stop_advance(g, QV_STOP_PLAYER);
    u32 r = qv_order_check(g, o);
    if (r != QV_REFUSE_NONE) {
        g->order_result = r;
        g->order_result_age = 0.0f;
        return r;
    }
    QvWorld *w = &g->world;
    // The check has already refused a full queue, which keeps this index in range.
    w->orders[w->order_count++] = *o;
    g->order_result = 0;
    g->order_result_age = 0.0f;
    qv_review_record_start(g, o);

    // Earlier receipts still waiting for their measurement are superseded; the new order
    // joins the group of the newest of them.
    u32 group = 0;
    u32 n = qv_count(g->receipt_count, QV_RECEIPT_RING);
    for (u32 k = 0; k < n; k++) {
        // Walks from the newest receipt back, so the first waiting one found gives the group. With
        // a count of 8 the slots visited are 1, 0, 5, 4, 3, 2.
        QvOrderReceipt *rc = &g->receipts[(g->receipt_count - 1 - k) % QV_RECEIPT_RING];
        if (!receipt_waiting(rc)) continue;
        rc->superseded = 1;
        if (!group) group = rc->group;
    }
    if (receipt_waiting(&g->latest_receipt)) g->latest_receipt.superseded = 1;

    // Must come before the forecasts are marked stale, as the receipt copies their results. An
    // order without a matching forecast is still filed, just without a receipt.
    if (qv_forecast_matches(g, o, 1)) make_receipt(g, o, group);

    g->filings += 1;
    g->last_filed_order = *o;
    qv_mark_forecasts_stale(g);
    return 0;
}

void qv_mark_forecasts_stale(QvGame *g)
{
    g->closing.complete = 0;
    g->proj_closing.running = 0;
    g->closing_rebuild = 1;
    g->order_stamp += 1;
    g->near_refresh = 1;
}

i32 qv_grant_override_world(QvWorld *w, u32 replay)
{
    if (w->stats.override_used) return 0;
    if (!replay) {
        if (w->outcome != 0 || w->tick >= w->shift_ticks || w->stats.goal_fail_bits != 0) return 0;
        // Counts the IP left after the queue: 3 IP with a Rain Release queued leaves 1, so the
        // grant goes through and leaves 3.
        if (w->ip - qv_world_ip_spent(w) >= 2) return 0;
    }
    w->stats.override_used = 1;
    w->ip += 2;
    w->stats.override_tick = w->tick;
    if (w->order_log_count < QV_MAX_ORDER_LOG)
        w->order_log[w->order_log_count++] = QvOrderLogEntry{w->tick, QvOrder{}, -2, 0.0f, 0.0f};
    return 1;
}

i32 qv_grant_emergency_override(QvGame *g) { return qv_grant_override_world(&g->world, 0); }

// Stricter than the grant itself: the shift must also be running and some goal must be failing.
u32 qv_may_offer_override(const QvGame *g)
{
    const QvWorld *w = &g->world;
    return g->phase == QV_PHASE_RUNNING && !w->stats.override_used && w->outcome == 0 &&
           w->tick < w->shift_ticks && w->stats.goal_fail_bits == 0 && qv_ip_left(g) < 2 &&
           qv_first_failing_goal(g) >= 0;
}

static void measure(QvOrderReceipt *r, const QvWorld *w)
{
    if (!receipt_waiting(r)) return;
    // A shift that closes early measures its waiting receipts at once, so measured_tick can be
    // lower than measure_tick.
    if (!(w->tick >= r->measure_tick || w->outcome != 0)) return;
    r->measured = 1;
    r->measured_tick = w->tick;
    r->measured_readings = w->readings;
    r->measured_peak = w->peak_gauge;
}

void qv_measure_due_receipts(QvGame *g)
{
    // Superseded receipts are measured too. Each is measured once, so later calls leave the first
    // readings in place.
    u32 n = qv_count(g->receipt_count, QV_RECEIPT_RING);
    for (u32 k = 0; k < n; k++) measure(&g->receipts[(g->receipt_count - 1 - k) % QV_RECEIPT_RING], &g->world);
    measure(&g->latest_receipt, &g->world);
}

i32 qv_order_key_objective(const QvGame *g, const QvOrderReceipt *r)
{
    const QvWorld *w = &g->world;
    u32 n = qv_count(w->goal_count, QV_MAX_GOALS);
    if (n == 0) return 0;
    i32 best = -1;
    // A goal must move by more than 0.5 to count, and a tie keeps the earlier goal.
    f32 best_size = 0.5f;
    for (u32 i = 0; i < n; i++) {
        u32 kind = (u32)w->goals[i].kind;
        f32 without = qv_metric_of_record(&r->without_order, r->peak_without, kind);
        f32 with = qv_metric_of_record(&r->with_order, r->peak_with, kind);
        f32 size = fabsf(with - without);
        if (size > best_size) {
            best = (i32)i;
            best_size = size;
        }
    }
    // The order moved no goal enough, so the goal with the smallest margin without the order is
    // chosen instead. The first pass of the loop always sets best, so the index below is valid.
    if (best < 0) {
        f32 smallest = 0.0f;
        for (u32 i = 0; i < n; i++) {
            const QvObjective *goal = &w->goals[i];
            f32 reading = qv_metric_of_record(&r->without_order, r->peak_without, (u32)goal->kind);
            // Positive when the goal is met, whichever its direction: at most 60 with a reading of
            // 70 gives -10, at least 50 with 55 gives 5, and the first is picked.
            f32 margin = goal->direction == QV_AT_MOST ? goal->threshold - reading : reading - goal->threshold;
            if (best < 0 || margin < smallest) {
                best = (i32)i;
                smallest = margin;
            }
        }
    }
    return w->goals[best].kind;
}
