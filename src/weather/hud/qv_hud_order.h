// qv_hud_order.h: the order flow's state: the preview pin, the gust's direction drag, the confirm
// wait against a forecast made at the current tick, the filing feedback, the rain rings of filed
// orders and the rain tool's hovered-cloud hold. The flow's steps and panels are declared in qv_hud_play.h (qv_hud_order.cpp and
// qv_hud_tools.cpp); other parts ask the questions below instead of reading this.
#pragma once

#include "lib/base.h"
#include "weather/rules/qv_world.h"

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
};
