// qv_scenario.h: the six case files' scenarios: map, starting state, scripted weather with its
// bulletins, goals and tuning; the seeded jitter of variable conditions; the sandbag defence;
// and the rebuild of a world from another world's case file and seed. A set-up cannot fail:
// the same scenario, seed and variable flag always give a byte-identical world.
#pragma once

#include "weather/rules/qv_world.h"

// Bulletin ids (the HUD words them).
enum {
    QV_BULLETIN_OPENING_0 = 0,
    QV_BULLETIN_STORM_FRONT = 1,
    QV_BULLETIN_WIND_TURN = 2,
    QV_BULLETIN_EMBER_RISK = 3,
    QV_BULLETIN_OPENING_1 = 4,
    QV_BULLETIN_NEXT_STORM = 5,
    QV_BULLETIN_OPENING_2 = 6,
    QV_BULLETIN_EMBER_RISK_2 = 7,
    QV_BULLETIN_OPENING_3 = 8,
    QV_BULLETIN_SMALL_CLOUD = 9,
    QV_BULLETIN_LATE_CELL = 10,
    QV_BULLETIN_OPENING_4 = 11,
    QV_BULLETIN_OPENING_5 = 12,
    QV_BULLETIN_SURGE = 13,
};

enum { QV_ANNOUNCE_LEAD = 200 };  // ticks from a bulletin to the event it announces

// The set-up generator, alive only during a set-up.
struct QvSetupRng {
    u32 state;
    u32 jitter;   // 1 when values are jittered
    u32 flip;     // 1 selects each scenario's alternative layout
    u32 draws;    // values drawn so far
};

// Builds the world of a scenario (0..5; anything else is 0) for a seed. Seed 0 or variable 0
// gives the written values (standard conditions).
void qv_scenario_setup(QvWorld *w, u32 scenario, u32 seed, u32 variable);

// Lays (sandbags != 0) or lifts the sandbag defence on a fresh first-region world; 1 when
// applied, 0 when refused (a coast case file, or a world that has ticked).
i32 qv_apply_sandbags(QvWorld *w, u32 sandbags);

// Builds dst for src's scenario and seed, then applies src's sandbags; returns that result.
i32 qv_world_rebuild(QvWorld *dst, const QvWorld *src);

// Runs the steps of w's scenario on a world built by the map build, drawing from g. The
// set-up calls it between the map build and the finishing step; tests count its draws.
void qv_scenario_steps(QvWorld *w, QvSetupRng *g);

// Set-up operations (used by the scenario steps; public for tests).
void qv_setup_rng_init(QvSetupRng *g, u32 scenario, u32 seed, u32 variable);
f32 qv_setup_draw(QvSetupRng *g);
// A jittered tick: base +- spread with the jitter on, base (0 below 1) with it off.
i32 qv_scenario_jitter(QvSetupRng *g, i32 base, i32 spread);
void qv_setup_base_wind(QvWorld *w, QvSetupRng *g, f32 x, f32 spread_x, f32 y);
void qv_setup_cloud_now(QvWorld *w, QvSetupRng *g, f32 x, f32 y, f32 spread_y, f32 radius,
                        f32 water, f32 rate);
void qv_setup_cloud_event(QvWorld *w, QvSetupRng *g, i32 bulletin, i32 tick, i32 spread_t,
                          f32 x, f32 y, f32 spread_y, f32 radius, f32 water);
void qv_setup_ember_event(QvWorld *w, QvSetupRng *g, i32 bulletin, i32 tick, i32 spread_t,
                          f32 column, f32 row);
void qv_setup_surge_event(QvWorld *w, QvSetupRng *g, i32 tick, i32 spread_t, f32 amount);
void qv_push_announced_event(QvWorld *w, i32 bulletin, i32 lead, i32 tick, i32 kind, f32 p0,
                             f32 p1, f32 p2, f32 p3, f32 p4, f32 p5);
void qv_push_event(QvWorld *w, u32 tick, i32 kind, f32 p0, f32 p1, f32 p2, f32 p3, f32 p4, f32 p5);
void qv_set_tile_field_by_kind(QvWorld *w, u32 kind, f32 value);
