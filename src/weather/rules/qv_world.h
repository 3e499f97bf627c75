// qv_world.h: the simulated county of one shift, QvWorld, and what builds and summarises it.
// The world is one flat, fixed-size record without pointers: forecasts and replays copy it
// whole and step the copy, so every record here keeps an exact size (asserted below) and the
// digest walks fields one by one, never padding. Nothing here fails: appends to a full counted
// array are dropped, and readers clamp every count to its array.
// Coordinates: columns 0..19 west to east, rows 0..11 north to south; the centre of cell (c, r)
// is (c + 0.5, r + 0.5). A tick is 0.1 s; a shift is 3,600 ticks.
#pragma once

#include "lib/base.h"

#include <stddef.h>

enum {
    QV_COLS = 20,
    QV_ROWS = 12,
    QV_CELLS = QV_COLS * QV_ROWS,
    QV_MAX_CLOUDS = 8,
    QV_MAX_GUSTS = 16,
    QV_MAX_LENSES = 16,
    QV_MAX_EVENTS = 24,
    QV_MAX_QUEUED = 8,
    QV_MAX_LOG = 48,
    QV_MAX_ORDER_LOG = 32,
    QV_MAX_GOALS = 4,
    QV_FOOTPRINT = 64,
    QV_SHIFT_TICKS = 3600,
};

// Tile kinds. River and bridge cells are the water cells of the simulation; on the coast map
// kind 4 is the harbour water.
enum {
    QV_TILE_PLAIN = 0,
    QV_TILE_FARM = 1,
    QV_TILE_FOREST = 2,
    QV_TILE_TOWN = 3,
    QV_TILE_RIVER = 4,
    QV_TILE_ROAD = 5,
    QV_TILE_BRIDGE = 6,
    QV_TILE_HILLS = 7,
    QV_TILE_SEA = 8,
};

enum {
    QV_TILE_EXPOSED = 0x1,  // fire here damages the town
    QV_TILE_IGNITES = 0x2,  // marked to ignite this tick (fire step only)
};

// Order kinds (0 appears only in the order log, for the emergency override).
enum { QV_ORDER_RAIN = 1, QV_ORDER_GUST = 2, QV_ORDER_SUN = 3 };

// Timeline event kinds.
enum { QV_EV_CLOUD = 0, QV_EV_WIND = 1, QV_EV_EMBER = 2, QV_EV_BULLETIN = 3, QV_EV_SURGE = 4 };

// Event log kinds (value / a / b as listed).
enum {
    QV_LOG_ORDER = 0,          // order kind, x, y
    QV_LOG_EVENT = 1,          // event kind, event values
    QV_LOG_RUNOFF = 2,         // farm moisture, farm runoff
    QV_LOG_GAUGE_WARNING = 3,  // gauge, inflow
    QV_LOG_FLOOD_BEGAN = 4,    // gauge
    QV_LOG_FLOOD_ENDED = 5,    // highest gauge of the flood
    QV_LOG_BRIDGE_BAND = 6,    // new bridge health, 0, gauge
    QV_LOG_TOWN_BAND = 7,      // new town health, 0 flood / 1 fire, gauge
    QV_LOG_FIRE_STARTED = 8,   // ignition column, row
    QV_LOG_FIRES_OUT = 9,      // forest preserved
    QV_LOG_FARM_GOAL = 10,     // farm moisture
    QV_LOG_CLOUD_LEFT = 11,    // label, water carried away
    QV_LOG_CLOUD_ON_WATER = 12,// label, x, y
    QV_LOG_SHIFT_CLOSED = 13,  // farm moisture, town health, bridge health
    QV_LOG_CLOUD_DRY = 14,     // label, x, y
    QV_LOG_GOAL_MISSED = 15,   // goal kind, reading, threshold
};

// World flag bits.
enum {
    QV_WF_RUNOFF = 0x1,
    QV_WF_GAUGE_WARNED = 0x2,
    QV_WF_FLOODING = 0x4,
    QV_WF_BURNING = 0x8,
    QV_WF_FARM_ANNOUNCED = 0x10,
    QV_WF_FARM_AT_GOAL = 0x20,
    QV_WF_CLOUD_ON_WATER = 0x100,  // << slot
};

// Outcomes.
enum { QV_OUTCOME_RUNNING = 0, QV_OUTCOME_APPROVED = 1, QV_OUTCOME_MISSED = 2, QV_OUTCOME_CATASTROPHE = 3 };

// Goal metric kinds and directions.
enum {
    QV_GOAL_FARM = 0,
    QV_GOAL_TOWN = 1,
    QV_GOAL_BRIDGE = 2,
    QV_GOAL_FOREST = 3,
    QV_GOAL_PEAK_GAUGE = 4,
    QV_GOAL_DRIEST_DISTRICT = 5,
};
enum { QV_AT_LEAST = 0, QV_AT_MOST = 1 };

// One cell's fields as a record, for readers that want them together; the world keeps them
// as one array per field (QvCells).
struct QvTile {
    u8 kind;
    u8 flags;
    u16 reserved;
    f32 height;
    f32 moisture;
    f32 water;        // standing surface water not yet run off
    f32 temperature;
    f32 fuel;
    f32 fire;         // 0..100, above 0 burns
    f32 health;
    f32 rain;         // rain that fell here this tick
};

// The cells' state, one row-major array per field: the tick's passes load the same field of
// neighbouring cells as one vector. The float arrays start on 32-byte boundaries. A loop
// that reads one array and conditionally writes another goes by flat index (row * QV_COLS +
// col): with [row][col] indices g++ 12.2 at -O2 can lose the store from what it knows the
// function writes, and drop calls to it.
struct QvCells {
    u8 kind[QV_ROWS][QV_COLS];
    u8 flags[QV_ROWS][QV_COLS];
    u16 reserved[QV_ROWS][QV_COLS];
    f32 height[QV_ROWS][QV_COLS];
    f32 moisture[QV_ROWS][QV_COLS];
    f32 water[QV_ROWS][QV_COLS];        // standing surface water not yet run off
    f32 temperature[QV_ROWS][QV_COLS];
    f32 fuel[QV_ROWS][QV_COLS];
    f32 fire[QV_ROWS][QV_COLS];         // 0..100, above 0 burns
    f32 health[QV_ROWS][QV_COLS];
    f32 rain[QV_ROWS][QV_COLS];         // rain that fell here this tick
};

// A slot is free while active is 0 and water_start <= 0; a cloud that left keeps water_start,
// so slots are never reused within a shift.
struct QvCloud {
    i32 active;
    i32 id;
    i32 label;
    f32 x, y;
    f32 radius;
    f32 vx, vy;       // drift per second
    f32 water;
    f32 water_start;
    f32 rain_rate;
    f32 boost;        // from Rain Release, at most 6
    u32 boost_until;
    f32 rain;         // rained this tick
};

struct QvGust {
    i32 active;
    f32 x, y;
    f32 radius;
    f32 dir_x, dir_y;
    f32 strength;
    u32 until;
};

struct QvLens {
    i32 active;
    f32 x, y;
    f32 radius;
    f32 strength;
    u32 until;
};

// p0..p6 by kind: cloud {x, y, radius, water, vx, vy, rate}; wind {x, y}; ember {column, row};
// bulletin {id, 0, announced tick}; surge {amount}. Unused values are 0.
struct QvTimelineEvent {
    u32 tick;
    i32 kind;
    f32 p0, p1, p2, p3, p4, p5, p6;
};

struct QvOrder {
    i32 kind;     // 1 Rain Release, 2 Gust, 3 Sunshine
    i32 cloud;    // cloud id (Rain Release)
    f32 aim_x, aim_y;
    f32 dir_x, dir_y;
};

struct QvLogEntry {
    u32 tick;
    i32 kind;
    f32 value;
    f32 a;
    f32 b;
};

struct QvOrderLogEntry {
    u32 tick;
    QvOrder order;
    i32 cost;     // -2 for the emergency override
    f32 x, y;     // where it acted
};

struct QvObjective {
    i32 kind;
    i32 direction;  // 0 at least, 1 at most
    f32 threshold;
};

struct QvGoalReadings {
    f32 farm_moisture;
    f32 gauge;
    f32 bridge_health;
    f32 town_health;
    u32 burning;
    f32 forest_preserved;
    f32 district_moisture[2];
    u32 district_farms[2];
    u32 farm_cells;
};

struct QvShiftStats {
    u32 orders_applied;
    i32 first_order_tick;
    u32 last_order_tick;
    u32 rain_releases;
    u32 gust_orders;
    u32 sunshines;
    i32 ip_spent;
    f32 rain_total, rain_farm, rain_forest, rain_water, rain_town;
    f32 release_total, release_farm, release_forest, release_water;
    f32 carried_away;
    f32 peak_farm_moisture;
    i32 farm_goal_met_tick;
    i32 farm_goal_lost_tick;
    u32 peak_gauge_tick;
    u32 flood_ticks;
    u32 fire_ticks;
    u32 town_fire_ticks;
    f32 town_flood_damage, town_fire_damage, bridge_damage;
    i32 goal_fail_tick[4];
    u32 goal_fail_bits;
    u32 override_used;
    u32 override_tick;
    f32 evaporated;
};

struct QvWorld {
    QvCells cells;
    QvCloud clouds[QV_MAX_CLOUDS];
    i32 next_cloud_id;
    QvGust gusts[QV_MAX_GUSTS];
    QvLens lenses[QV_MAX_LENSES];
    f32 wind_x, wind_y;
    f32 gauge;
    f32 bridge_health;
    f32 town_health;
    f32 forest_fuel_start;
    u32 tick;
    u32 seed;
    u32 rng;
    i32 ip;
    QvTimelineEvent timeline[QV_MAX_EVENTS];
    u32 timeline_count;
    u32 timeline_next;
    QvOrder orders[QV_MAX_QUEUED];
    u32 order_count;
    QvLogEntry log[QV_MAX_LOG];
    u32 log_count;
    QvGoalReadings readings;
    i32 outcome;
    i32 bulletin_id;
    u32 bulletin_tick;
    f32 peak_gauge;
    u32 flags;
    f32 flood_peak;
    f32 inflow;
    f32 farm_runoff;
    u64 start_digest;
    u32 scenario;
    u32 shift_ticks;
    i32 ip_budget;
    QvObjective goals[QV_MAX_GOALS];
    u32 goal_count;
    u32 map_kind;
    f32 rain_rate;
    f32 base_temperature;
    f32 drying;
    f32 town_fire_rate;
    f32 upwind_spread;
    f32 spread_rate;
    f32 ignition_x, ignition_y;
    u32 next_event_tick;
    QvOrderLogEntry order_log[QV_MAX_ORDER_LOG];
    u32 order_log_count;
    QvShiftStats stats;
    f32 flood_level;
    u32 sandbags;
    f32 water_distance[QV_ROWS][QV_COLS];
    f32 lens_heat[QV_ROWS][QV_COLS];
    u32 lens_active;
    f32 footprint[QV_FOOTPRINT];
    u32 flip;
};

static_assert(sizeof(QvTile) == 36, "tile record");
static_assert(offsetof(QvCells, height) % 32 == 0 && sizeof(QvCells) == QV_CELLS * sizeof(QvTile), "cell arrays");
static_assert(sizeof(QvCloud) == 56, "cloud record");
static_assert(sizeof(QvGust) == 32, "gust record");
static_assert(sizeof(QvLens) == 24, "lens record");
static_assert(sizeof(QvOrder) == 24, "order record");
static_assert(sizeof(QvTimelineEvent) == 36, "timeline event record");
static_assert(sizeof(QvLogEntry) == 20, "log entry record");
static_assert(sizeof(QvOrderLogEntry) == 40, "order log entry record");
static_assert(sizeof(QvObjective) == 12, "objective record");
static_assert(sizeof(QvGoalReadings) == 44, "goal readings record");
static_assert(sizeof(QvShiftStats) == 140, "shift statistics record");

// The fields of cell (row, col) as a record, and all of them stored back.
static inline QvTile qv_tile(const QvWorld *w, u32 row, u32 col)
{
    const QvCells *c = &w->cells;
    return QvTile{c->kind[row][col],        c->flags[row][col],       c->reserved[row][col],
                  c->height[row][col],      c->moisture[row][col],    c->water[row][col],
                  c->temperature[row][col], c->fuel[row][col],        c->fire[row][col],
                  c->health[row][col],      c->rain[row][col]};
}
static inline void qv_set_tile(QvWorld *w, u32 row, u32 col, const QvTile *t)
{
    QvCells *c = &w->cells;
    c->kind[row][col] = t->kind;
    c->flags[row][col] = t->flags;
    c->reserved[row][col] = t->reserved;
    c->height[row][col] = t->height;
    c->moisture[row][col] = t->moisture;
    c->water[row][col] = t->water;
    c->temperature[row][col] = t->temperature;
    c->fuel[row][col] = t->fuel;
    c->fire[row][col] = t->fire;
    c->health[row][col] = t->health;
    c->rain[row][col] = t->rain;
}

// Zeroes the world and builds the map of map_kind (1..5; anything else is map 1) with the
// defaults every scenario starts from. Used by the scenario set-up only.
void qv_world_build_map(QvWorld *w, u32 scenario, u32 map_kind, u32 seed);

// Completes a world after the scenario's steps: IP, fuel total, the timeline sorted (stable),
// the next event, derived data and start_digest.
void qv_world_finish_setup(QvWorld *w);

// Places a new cloud in the first free slot; returns the slot, or -1 when none is free.
i32 qv_spawn_cloud(QvWorld *w, f32 x, f32 y, f32 radius, f32 water, f32 rain_rate, f32 vx, f32 vy);

// The summed sunshine-lens weight at a point.
f32 qv_lens_intensity(const QvWorld *w, f32 x, f32 y);
// Recomputes lens_active and the lens_heat grid.
void qv_lens_map_refresh(QvWorld *w);
// Recomputes the readings block from the cells and the health values.
void qv_goal_readings(QvWorld *w);

// The sums over cells the readings are made of, each added in row order. qv_goal_readings
// makes them in a pass of its own; the tick gathers them in its soil and fire passes.
struct QvReadingSums {
    f32 farm_sum, fuel;
    f32 district_sum[2];
    u32 district_count[2];
    u32 farms, burning;
};
// The readings block from sums gathered over the cells, and the health values.
void qv_goal_readings_from(QvWorld *w, const QvReadingSums *sums);

// 64-bit FNV-1a over the world's state (not its seed, readings, derived grids or scratch).
u64 qv_world_digest(const QvWorld *w);

// FNV-1a 64 over a byte range, continuing from h (start with QV_FNV64_BASIS).
#define QV_FNV64_BASIS 0xCBF29CE484222325ull
u64 qv_fnv1a64(u64 h, const void *data, size_t size);

// A stored count clamped to its array's capacity.
static inline u32 qv_count(u32 n, u32 cap) { return n < cap ? n : cap; }

// Appends {tick, kind, value, a, b} to the event log; dropped when it holds 48 entries.
void qv_log(QvWorld *w, i32 kind, f32 value, f32 a, f32 b);

// The layout row of a map kind (20 characters), for tests and tools.
const char *qv_map_row(u32 map_kind, u32 row);
