// qv_hud_order.h: the order flow's state: the preview pin, the gust's direction drag, the confirm
// wait against a forecast made at the current tick, the filing feedback, the rain rings of filed
// orders and the rain tool's hovered-cloud hold. The flow's steps and panels are declared in
// qv_hud_play.h (qv_hud_order.cpp and qv_hud_tools.cpp); other parts ask the questions below
// instead of reading this.
#pragma once

#include "lib/base.h"
#include "weather/rules/qv_world.h"

struct QvGame;
struct QvHudState;

// A forecast's verdict as shown to the player when a confirm wait began.
struct QvForecastShown {
    QvGoalReadings metrics;
    f32 peak;
    u32 hazards;
    u32 outcome, fail_bits, goal_fail_bits;
};

enum { QV_CONFIRM_IDLE = 0, QV_CONFIRM_WAITING = 1, QV_CONFIRM_REVISED = 2 };

struct QvConfirmWait {
    u32 state;               // QV_CONFIRM_*
    QvForecastShown shown;
    QvGoalReadings revised;  // the shown values when the forecast moved, for the revision note
    f32 revised_peak;
};

struct QvOrderRoute {
    u32 valid;
    i32 kind;
    f32 farm_gain, path_change, peak_change;
};

struct QvOrderFeedback {
    u32 pending;
    QvOrder order;
    u32 order_count;  // filed orders when it was queued
};

// The closing forecasts when the player confirmed an order, kept for the result card and the
// shift report.
struct QvClosingSnapshot {
    i32 valid;
    i32 tick;
    f32 without_order[QV_MAX_GOALS]; // by goal index
    f32 with_order[QV_MAX_GOALS];
    u32 missed_without, missed_with;
};

// The sticky hovered cloud of the rain tool.
struct QvHoverHold {
    i32 cloud;    // -1 none
    f32 x, y;     // pointer at the last hit
    f32 age;
    u32 stamp;    // build count + 1 of the build that computed result
    i32 result;
};

struct QvHudOrders {
    u32 pinned;          // a previewed order is pinned: a second click or Enter sends it
    QvOrder pinned_order;
    // The gust's direction: awaited after its centre was clicked, the press that drags it, whether
    // it was dragged, the cloud it was aimed from and the point it points at.
    u32 wind_await_direction;
    f32 wind_press[2];
    u32 wind_dragged;
    u32 wind_cloud;
    f32 gust_direction_point[2];
    f32 rain_click_at[2];      // the point of the click that pinned a rain
    QvOrderRoute route;        // what the aimed order does to the farms and the cloud's path
    QvConfirmWait confirm;
    QvOrderFeedback confirming; // an order confirmed, waiting for its filing
    QvOrderFeedback filed;      // an order filed, its toasts and rings still to come
    QvClosingSnapshot closing_snapshot; // also the filing snapshot
    u32 filed_orders_seen;     // the filings the closing forecast was last redone for
    // The rain rings of the shift's filed Rain Releases: the clouds' ids and letters.
    i32 rain_ring[8];
    i32 rain_ring_labels[8];
    u32 rain_ring_count;
    QvHoverHold hover;
    i32 last_tool; // the tool in hand at the last input: another drops the hover hold
    u32 aim_outside_county; // at the last input a click at the pointer would be declined as outside the county
};

// ---- what the other parts ask of the order flow ----

// A previewed order is pinned: a second click on it or Enter sends it.
bool qv_order_pinned(const QvHudState *state);
// The gust's centre is set and the flow waits for the click that sets its direction.
bool qv_order_awaits_direction(const QvHudState *state);
// What to tell the player while the pointer rests where, at the last input, a click would be
// declined as outside the county; nullptr elsewhere.
const char *qv_order_aim_outside_county(const QvHudState *state);
// A confirmed order waits for the forecast made at the current tick.
bool qv_order_waits_forecast(const QvHudState *state);
// A confirmed order is queued for its filing.
bool qv_order_filing(const QvHudState *state);
// Something of an order is in hand, which skipping ahead waits for: a pin, a confirmed order not
// yet filed, a confirm wait or its revision, or a gust waiting for its direction.
bool qv_order_in_hand(const QvHudState *state);
// What the aimed order does to the farms and to its cloud's path.
const QvOrderRoute *qv_order_route(const QvHudState *state);
// The closing forecasts of the last confirmed order.
const QvClosingSnapshot *qv_order_closing_snapshot(const QvHudState *state);
// The letter number of the cloud a filed Rain Release of this shift rained from; false when none
// did.
bool qv_order_rain_ring_label(const QvHudState *state, i32 cloud, i32 *label);
// The tool and any pinned order put down; the gust's direction wait stays as it is.
void qv_hud_put_down(QvHudState *state, QvGame *game);
// The game's phase changed: no pin outlives it; a shift begins with no rain rings, and nothing
// waits for a gust's direction outside one.
void qv_order_phase_changed(QvHudState *state, const QvGame *game);
// A frame's input begins: the hover hold is dropped outside a running shift, under a modal page,
// for another tool and after a filing the inspector has not seen; the tool in hand is noted.
void qv_order_input_begin(QvHudState *state, const QvGame *game, bool modal);
// After a filing the standing closing forecast is redone with it.
void qv_order_track_filings(QvHudState *state, QvGame *game);
// Before the toast is drawn: a toast about a previewed gust (PREVIEW, WORSE) says the aim's
// verdict as it stands, asking for another way, not to send it, once that reads worse, and goes
// once no order is pinned.
void qv_order_verdict_note(QvHudState *state, const QvGame *game);
