// qv_forecast.h: the forecast projector. Every previewed order is projected ahead on copies of
// the live world with the simulation itself; the live world is never touched. Five projections
// share a per-frame tick budget: the near pair (next 300 ticks without / with the previewed
// order), the closing pair (rest of the shift without / with it) and the standing closing
// forecast (rest of the shift, no new order). A projection copies the world once when it begins
// and never allocates.
#pragma once

#include "weather/rules/qv_world.h"

struct QvGame;

enum { QV_PATH_SAMPLES = 31, QV_NEAR_TICKS = 300 };

// Hazard bits of a forecast.
enum {
    QV_HAZ_GAUGE_OVER_100 = 0x1,
    QV_HAZ_BRIDGE_FELL = 0x2,
    QV_HAZ_TOWN_FELL = 0x4,
    QV_HAZ_BURNED = 0x8,
    QV_HAZ_FARM_GOAL_FAILS = 0x10,
    QV_HAZ_FOREST_GOAL_FAILS = 0x20,
    QV_HAZ_PEAK_GOAL_FAILS = 0x40,
};

struct QvForecast {
    f32 paths[QV_MAX_CLOUDS][QV_PATH_SAMPLES][2];  // sampled cloud centres, one per 10 ticks
    u32 path_count[QV_MAX_CLOUDS];
    u32 has_path[QV_MAX_CLOUDS];
    f32 rain_sum[QV_CELLS];   // rain per cell over the projection, row-major
    f32 peak_risk[QV_CELLS];  // largest per-tick risk per cell
    QvGoalReadings start_readings;
    QvGoalReadings end_readings;
    f32 peak_gauge;           // highest gauge seen, from the start
    u32 hazards;
    u32 outcome;
    u32 end_tick;
    u64 digest;               // of the copy at the end
    u32 complete;
    u32 fail_bits;            // bit i: goal i not met at the end
    u32 start_tick;
    u32 ticks;
    u32 has_order;
    QvOrder order;
    f32 cloud_water[QV_MAX_CLOUDS];
    f32 goal_values[QV_MAX_GOALS];
    u32 goal_fail_bits;       // the copy's unrecoverable failures at the end
    f32 end_peak_gauge;       // the copy's peak gauge reading at the end
    f32 town_flood_damage;
    f32 town_fire_damage;
};

struct QvProjection {
    QvWorld world;
    QvForecast result;
    u32 done;
    u32 total;
    u32 running;
    u32 ready;
};

// Runs up to *budget ticks of projection work for the frame; writes back what it left.
void qv_forecast_step(QvGame *g, u32 *budget);
// Begins a projection of ticks ticks from the live world, with order (may be null) appended to
// the copy's queue when the copy accepts it. The result records the order either way.
void qv_forecast_begin(QvProjection *p, const QvGame *g, const QvOrder *order, u32 ticks);
// Steps at most n ticks; returns ready.
u32 qv_forecast_run(QvProjection *p, u32 n);
void qv_forecast_finish(QvProjection *p);
void qv_forecast_sample(QvProjection *p);

// 1 when the near pair is current for o: both complete, with-order carries o, same start tick,
// made for the current order stamp, and the tick is the start tick (exact) or within 10 after.
u32 qv_forecast_matches(const QvGame *g, const QvOrder *o, u32 exact);
u32 qv_order_forecast_ready(const QvGame *g);
u32 qv_closing_forecast_is_current(const QvGame *g);
f32 qv_forecast_progress(const QvGame *g);
u32 qv_order_forecast_worsens(const QvGame *g, const QvForecast *without, const QvForecast *with);
i32 qv_first_failing_goal(const QvGame *g);
u32 qv_attention_code(const QvGame *g);
// Seconds until the cloud's forecast path first covers more than 5 farm cells, or -1.
f32 qv_cloud_farm_eta(const QvGame *g, const QvForecast *f, i32 cloud, f32 out_point[2]);
// Smallest distance from p to the slot's path points; 1e9 without a path.
f32 qv_cloud_path_distance(const QvForecast *f, u32 slot, const f32 point[2]);
