// qv_solution.h: scripted solution orders. With the solution replay on, the tick driver queues
// the known solution of "Flash Flood Friday" (case file 1, variant 1) at its ticks, as if the
// player had filed it (without receipts or review records).
#pragma once

#include "weather/rules/qv_world.h"

struct QvGame;

struct QvScriptedOrder {
    u32 tick;          // due tick when event is 0
    i32 kind;
    i32 cloud;         // cloud id
    u32 aim_at_cloud;  // aim = the cloud's position + offset
    f32 offset_x, offset_y;
    f32 dir_x, dir_y;
    u32 event;         // 1-based, over the timeline's non-bulletin events
    u32 event_offset;  // ticks after that event
    u32 aim_at_event;  // aim = that event's cell centre + offset
};

// The n-th order (from 0) of a solution; 0 when there is none or case_file * 4 + variant > 23.
u32 qv_solution_order(u32 case_file, u32 variant, u32 n, QvScriptedOrder *out);
// Builds the order with its aim resolved (and, unless Rain Release, moved by (dx, dy) and kept
// on the map); 0 when its cloud or event is gone.
u32 qv_resolve_order_aim(const QvGame *g, const QvScriptedOrder *s, f32 dx, f32 dy, QvOrder *out);
// The tick at which a scripted order is due in w, or 0xFFFFFFFF when its event does not exist.
u32 qv_solution_due_tick(const QvWorld *w, const QvScriptedOrder *s);
// Queues the scripted orders due at the world's tick (the tick driver, before each tick).
void qv_solution_feed(QvGame *g);
