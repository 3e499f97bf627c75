// qv_sim.h: one 0.1 s tick of the simulated county. A pure function of the world: no clock,
// no allocation, and no randomness but the fire step's per-cell rolls hashed from the case
// file, the tick and the cell, so a copy stepped beside the live world stays byte-equal.
// Arithmetic is 32-bit float in the order the formulas are written (the library is built
// without contraction). Nothing in a tick fails: orders that cannot act are dropped at no cost.
#pragma once

#include "weather/rules/qv_world.h"

// Runs the nine steps and advances the tick; does nothing once the world has an outcome.
void qv_sim_tick(QvWorld *w);
// The same tick on a processor with AVX2 that also adds its rain and risk into watch (the
// caller checks the processor).
struct QvCellWatch;
void qv_sim_tick_watched(QvWorld *w, const QvCellWatch *watch);

// The steps, in the order qv_sim_tick runs them (replays may interleave their own work).
void qv_sim_events(QvWorld *w);
void qv_sim_orders(QvWorld *w);
void qv_sim_steer(QvWorld *w);
void qv_sim_clouds(QvWorld *w);
void qv_sim_soil(QvWorld *w);
void qv_sim_runoff(QvWorld *w);
void qv_sim_gauge(QvWorld *w);
void qv_sim_fire(QvWorld *w);
void qv_sim_goals(QvWorld *w);
// The closing entries of the event log: one per goal missed now, then the shift-closed entry;
// older entries give way so that they always fit.
void qv_log_closing_goals(QvWorld *w);

// The IP an order kind costs: Rain Release 2, Gust and Sunshine 1, anything else 0.
i32 qv_order_cost(i32 kind);
// 1 when a forest cell can ignite from an announced ember (dry, fuelled, not burning).
bool qv_cell_can_ignite(const QvWorld *w, i32 row, i32 col);
// The fire step's roll for neighbour (column, row) in direction j at a tick: [0, 1].
f32 qv_fire_roll(u32 scenario, u32 tick, i32 column, i32 row, u32 j);
// FNV-1a 32 over a byte range, continuing from h.
u32 qv_fnv1a32(u32 h, const void *data, size_t size);
