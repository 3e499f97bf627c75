// qv_orders.h: orders, intervention points (IP) and receipts. The player acts only through
// orders (Rain Release 2 IP, Gust 1, Sunshine 1), checked when filed and applied by the next
// tick; one emergency override a shift grants 2 more IP. Every order filed while its forecast
// was current gets a receipt: what the forecast promised, measured 30 s later.
// Refusals are return values, never failures.
#pragma once

#include "weather/rules/qv_world.h"

struct QvGame;

// Refusal reasons.
enum {
    QV_REFUSE_NONE = 0,
    QV_REFUSE_IP = 1,
    QV_REFUSE_TARGET = 2,
    QV_REFUSE_KIND = 3,
    QV_REFUSE_SHIFT_OVER = 4,
    QV_REFUSE_QUEUE_FULL = 5,
    QV_REFUSE_DRY_CLOUD = 6,
};

enum { QV_RECEIPT_RING = 6 };

struct QvOrderReceipt {
    u32 active;
    QvOrder order;
    u32 filed_tick;
    u32 measure_tick;             // end tick of the order's near forecast
    QvGoalReadings without_order;  // near forecast end, without and with the order
    QvGoalReadings with_order;
    f32 peak_without;
    f32 peak_with;
    u32 measured;
    u32 measured_tick;
    QvGoalReadings measured_readings;
    f32 measured_peak;
    u32 superseded;  // a later order was filed before this one was measured
    u32 group;       // orders filed while an earlier one waits share its group
    u32 apply_tick;  // the filing tick + 1
};

// 0 when o may be filed on the game's world, else the refusal reason. Checked in order:
// 4 shift over, 3 kind, 1 IP left, 5 queue full, then the target (2, or 6 for a dry cloud).
// Any non-finite field is refused with 2, so no order can hold a value that never compares equal.
u32 qv_order_check(const QvGame *g, const QvOrder *o);
// The same check on a bare world (replays and forecasts hold only a world).
u32 qv_order_check_world(const QvWorld *w, const QvOrder *o);
// 1 when the aim and direction are finite numbers (an order that is not can match nothing).
bool qv_order_is_finite(const QvOrder *o);
// Files o: stops skip-ahead, checks, queues, starts its review record and receipt.
u32 qv_file_order(QvGame *g, const QvOrder *o);
// Every forecast made before a change of the IP or the queue is out of date: the standing
// closing forecast is dropped and rebuilt, the near pair and the closing pair are redone.
void qv_mark_forecasts_stale(QvGame *g);
// Cost of the queued orders; IP left after them.
i32 qv_ip_spent(const QvGame *g);
i32 qv_ip_left(const QvGame *g);
i32 qv_world_ip_spent(const QvWorld *w);
// The once-a-shift override: 2 more IP while fewer than 2 are left and nothing is lost yet.
i32 qv_grant_emergency_override(QvGame *g);
// The override on a bare world. A replay of a logged grant (replay != 0) applies it whenever it
// was not used yet in that world, so replays cannot drift from the live shift.
i32 qv_grant_override_world(QvWorld *w, u32 replay);
u32 qv_may_offer_override(const QvGame *g);
// Measures receipts whose time has come (or all waiting ones once the shift has closed).
void qv_measure_due_receipts(QvGame *g);
// The goal kind an order mattered most for.
i32 qv_order_key_objective(const QvGame *g, const QvOrderReceipt *r);
