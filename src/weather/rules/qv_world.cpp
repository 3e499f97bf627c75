// qv_world.cpp: map build, finishing step, cloud spawning, derived data and the world digest.
#include "weather/rules/qv_world.h"

#include "weather/rules/qv_lanes4.h"
#include "lib/random.h"

#include <math.h>
#include <string.h>

// Rows 0..11 of the five map layouts. Maps 2..4 differ from map 1 only in a few rows.
static const char *const k_map1[QV_ROWS] = {
    "^^^^.FFFFF....R.....", "^^^^.FFFFF....R.....", "^^^..FFFFF....R.....",
    "^^^..FFFFF....R..TT.", ".....FFFF.....R.TTT.", "..........fff.R.TTT.",
    "....ffff..fff.R.TTT.", "====ffff======B===T=", "....ffff......R.TTT.",
    "....ffff......R..TT.", "..............R.....", "..............R.....",
};
// Differs from map 1 in rows 10 and 11, where five more town cells stand beyond the river.
static const char *const k_map2[QV_ROWS] = {
    "^^^^.FFFFF....R.....", "^^^^.FFFFF....R.....", "^^^..FFFFF....R.....",
    "^^^..FFFFF....R..TT.", ".....FFFF.....R.TTT.", "..........fff.R.TTT.",
    "....ffff..fff.R.TTT.", "====ffff======B===T=", "....ffff......R.TTT.",
    "....ffff......R..TT.", "..............R.TTT.", "..............R.TT..",
};
// The forest is one column wider in rows 0 to 3, and more of it grows beyond the river. Some of
// that touches the town, such as row 3, column 16 beside the town cell at column 17, so the
// exposure pass flags it.
static const char *const k_map3[QV_ROWS] = {
    "^^^^.FFFFFF...RFFFFF", "^^^^.FFFFFF...RFFFFF", "^^^..FFFFFF...R.FFF.",
    "^^^..FFFFFF...R.FTT.", ".....FFFF.....R.TTT.", "..........fff.R.TTT.",
    "....ffff..fff.R.TTT.", "====ffff======B===T=", "....ffff......R.TTT.",
    "....ffff......R..TT.", "..............R..FFF", "..............R.FFFF",
};
// The farms form two blocks, columns 4 to 7 and columns 10 to 13, which the column 9 split in
// qv_goal_readings tells apart.
static const char *const k_map4[QV_ROWS] = {
    "^^^^.FFFF.....R.....", "^^^^.FFFF.ffffR.....", "^^^..FFFF.ffffR.....",
    "^^^..FFFF.ffffR..TT.", ".....FFFF.....R.TTT.", "..............R.TTT.",
    "....ffff......R.TTT.", "====ffff======B===T=", "....ffff......R.TTT.",
    "....ffff......R..TT.", "..............R.....", "..............R.....",
};
// The coastal layout. Its farms lie in columns 1 to 4 and columns 5 to 8, so qv_goal_readings
// splits districts at column 5 here, and the exposure pass uses its own rule.
static const char *const k_map5[QV_ROWS] = {
    "^^^^.ffff.FFF..^^~~~", "^^^..ffff.FFF..^T~~~", "^^...ffff..R...^^~~~",
    "...........R....^~~~", ".ffff....TTRTT..^~~~", ".ffff====TTBTT====~~",
    ".ffff...TRRRRRR~~~~~", ".ffff...TRRRRRR~~~~~", "........TTTTT...^~~~",
    "^^...ffff.....^^^~~~", "^^^..ffff.FFF..^^~~~", "^^^^.ffff.FFF.^^~~~~",
};

// The row points into a constant table and must not be written or freed. An unknown map kind gets
// the first layout.
const char *qv_map_row(u32 map_kind, u32 row)
{
    if (row >= QV_ROWS) return "";
    switch (map_kind) {
    case 2: return k_map2[row];
    case 3: return k_map3[row];
    case 4: return k_map4[row];
    case 5: return k_map5[row];
    default: return k_map1[row];
    }
}

// Sea cells do not count, so water_distance on the coastal map measures to the river or the
// bridge, not to the shore.
static bool is_water_kind(u8 kind) { return kind == QV_TILE_RIVER || kind == QV_TILE_BRIDGE; }

// Fills in only what the letter decides. Fuel is written for forest alone, and fire and flags not
// at all, so the caller must pass a zeroed tile.
static void set_cell(QvTile *t, char ch, u32 c, u32 r)
{
    t->temperature = 24.0f;
    t->health = 100.0f;
    t->reserved = 0;
    switch (ch) {
    case 'f': t->kind = QV_TILE_FARM; t->height = 0.4f; t->moisture = 25.0f; break;
    case 'F': t->kind = QV_TILE_FOREST; t->height = 1.4f; t->moisture = 30.0f; t->fuel = 100.0f; break;
    case 'T': t->kind = QV_TILE_TOWN; t->height = 0.5f; t->moisture = 35.0f; break;
    case 'R': t->kind = QV_TILE_RIVER; t->height = -0.6f; t->moisture = 100.0f; break;
    case '=': t->kind = QV_TILE_ROAD; t->height = 0.3f; t->moisture = 20.0f; break;
    case 'B': t->kind = QV_TILE_BRIDGE; t->height = 0.6f; t->moisture = 100.0f; break;
    case '^': {
        // Hills fall by 0.6 per column away from the left edge: column 0 is 4.8 high, column 1 is
        // 4.2, and column 3 or any further column is 3.0.
        u32 m = c < 3 ? c : 3;
        t->kind = QV_TILE_HILLS;
        t->height = 3.0f + 0.6f * (f32)(3 - m);
        t->moisture = 30.0f;
        break;
    }
    case '~': t->kind = QV_TILE_SEA; t->height = -0.8f; t->moisture = 100.0f; break;
    default:
        t->kind = QV_TILE_PLAIN;
        // Plain cells in the top left corner, beside the hills, stand higher than the rest.
        t->height = (c < 4 && r < 5) ? 1.2f : 0.2f;
        t->moisture = 40.0f;
        break;
    }
}

static bool has_town_neighbour(const QvWorld *w, int c, int r)
{
    static const int dc[4] = {1, -1, 0, 0};
    static const int dr[4] = {0, 0, 1, -1};
    for (int j = 0; j < 4; j++) {
        int nc = c + dc[j], nr = r + dr[j];
        // Only the four edge neighbours count, and those off the map are skipped before the array
        // is read.
        if (nc < 0 || nc >= QV_COLS || nr < 0 || nr >= QV_ROWS) continue;
        if (w->cells.kind[nr][nc] == QV_TILE_TOWN) return true;
    }
    return false;
}

void qv_world_build_map(QvWorld *w, u32 scenario, u32 map_kind, u32 seed)
{
    // Everything not set below starts at zero, including the counts and the cloud slots.
    // qv_spawn_cloud relies on this, since it takes a slot as free only when both active and
    // water_start are zero.
    memset(w, 0, sizeof(*w));
    w->seed = seed;
    rng_mulberry32_seed(&w->rng, seed);
    w->scenario = scenario;
    w->map_kind = map_kind;
    w->shift_ticks = QV_SHIFT_TICKS;
    w->ip_budget = 6;
    w->gauge = 62.0f;
    w->bridge_health = 100.0f;
    w->town_health = 100.0f;
    w->wind_x = 0.05f;
    w->wind_y = 0.0f;
    w->bulletin_id = -1;
    w->rain_rate = 0.8f;
    w->base_temperature = 24.0f;
    w->drying = 0.03f;
    w->town_fire_rate = 0.05f;
    w->flood_level = 112.0f;
    w->spread_rate = 0.12f;
    w->ignition_x = 8.0f;
    w->ignition_y = 1.0f;
    // Tick 0 is a real tick, so -1 stands for "has not happened" in these fields; the zero left by
    // memset would read as an event on the first tick.
    w->stats.first_order_tick = -1;
    w->stats.farm_goal_met_tick = -1;
    w->stats.farm_goal_lost_tick = -1;
    for (int i = 0; i < 4; i++) w->stats.goal_fail_tick[i] = -1;

    u32 layout = (map_kind >= 2 && map_kind <= 5) ? map_kind : 1;
    for (u32 r = 0; r < QV_ROWS; r++) {
        const char *row = qv_map_row(layout, r);
        for (u32 c = 0; c < QV_COLS; c++) {
            // A fresh zeroed tile for each cell: one kept from the previous cell would carry a
            // forest's fuel of 100 into the plain after it.
            QvTile t = {};
            set_cell(&t, row[c], c, r);
            qv_set_tile(w, r, c, &t);
        }
    }

    // Town exposure: fire on these cells damages the town. The flags by flat index, as
    // QvCells asks of loops with conditional stores.
    bool coast = map_kind == 5;
    u8 *flags = &w->cells.flags[0][0];
    for (int r = 0; r < QV_ROWS; r++) {
        for (int c = 0; c < QV_COLS; c++) {
            u8 kind = w->cells.kind[r][c];
            bool exposed = kind == QV_TILE_TOWN;
            // Inland maps expose the forest beside the town, the strip at column 15 in rows 3 to 9
            // and the road from column 15 on. In row 7 of map 1 that flags columns 15, 16, 17 and
            // 19 as road or strip, and column 18 as town.
            if (!coast) {
                if (kind == QV_TILE_FOREST && has_town_neighbour(w, c, r)) exposed = true;
                if (c == 15 && r >= 3 && r <= 9) exposed = true;
                if (kind == QV_TILE_ROAD && c >= 15) exposed = true;
            } else if (!is_water_kind(kind) && has_town_neighbour(w, c, r)) {
                exposed = true;
            }
            if (exposed) flags[r * QV_COLS + c] |= QV_TILE_EXPOSED;
        }
    }

    // Distance of every cell to the nearest water cell, 0 on a map without any.
    for (int r = 0; r < QV_ROWS; r++) {
        for (int c = 0; c < QV_COLS; c++) {
            int best = -1;
            for (int r2 = 0; r2 < QV_ROWS; r2++) {
                for (int c2 = 0; c2 < QV_COLS; c2++) {
                    if (!is_water_kind(w->cells.kind[r2][c2])) continue;
                    // Squared distances stay whole numbers, so comparisons are exact and one
                    // square root per cell is enough. On map 1, row 0, column 9 has the river five
                    // columns away: 25, stored as 5.0.
                    int d2 = (c2 - c) * (c2 - c) + (r2 - r) * (r2 - r);
                    if (best < 0 || d2 < best) best = d2;
                }
            }
            w->water_distance[r][c] = best < 0 ? 0.0f : sqrtf((f32)best);
        }
    }
}

// Call this once the case's own settings, timeline and goals are in place, because it copies the
// budget and gauge, sorts the events and takes the starting digest from what it finds.
void qv_world_finish_setup(QvWorld *w)
{
    w->ip = w->ip_budget;
    w->peak_gauge = w->gauge;

    f32 fuel = 0.0f;
    for (int r = 0; r < QV_ROWS; r++)
        for (int c = 0; c < QV_COLS; c++) fuel += w->cells.fuel[r][c];
    // This must be set before qv_goal_readings runs below, which divides by it to get the share of
    // forest preserved.
    w->forest_fuel_start = fuel;

    u32 n = qv_count(w->timeline_count, QV_MAX_EVENTS);
    for (u32 i = 1; i < n; i++) {
        QvTimelineEvent e = w->timeline[i];
        u32 j = i;
        // Insertion sort by tick. The strict comparison leaves events of the same tick in the
        // order they were added, which keeps their handling repeatable.
        while (j > 0 && w->timeline[j - 1].tick > e.tick) {
            w->timeline[j] = w->timeline[j - 1];
            j--;
        }
        w->timeline[j] = e;
    }

    w->next_event_tick = 0xFFFFFFFFu;
    for (u32 i = 0; i < n; i++) {
        // The timeline is sorted by now, so the first entry that is not a bulletin is also the
        // earliest. With none, the field keeps 0xFFFFFFFF.
        if (w->timeline[i].kind != QV_EV_BULLETIN) {
            w->next_event_tick = w->timeline[i].tick;
            break;
        }
    }

    qv_lens_map_refresh(w);
    qv_goal_readings(w);
    w->stats.peak_farm_moisture = w->readings.farm_moisture;
    // The digest comes last because it covers the sorted timeline, next_event_tick and the stats,
    // all written above. start_digest is not hashed itself, so storing it does not alter a later
    // digest.
    w->start_digest = qv_world_digest(w);
}

// Returns the slot index, which is not the cloud's id, or -1 when no slot is free, in which case
// the world is unchanged.
i32 qv_spawn_cloud(QvWorld *w, f32 x, f32 y, f32 radius, f32 water, f32 rain_rate, f32 vx, f32 vy)
{
    for (i32 i = 0; i < QV_MAX_CLOUDS; i++) {
        QvCloud *c = &w->clouds[i];
        // An inactive cloud that began with water keeps its slot, so its record is not overwritten
        // by a later spawn.
        if (c->active != 0 || c->water_start > 0.0f) continue;
        memset(c, 0, sizeof(*c));
        c->active = 1;
        c->id = w->next_cloud_id;
        c->label = w->next_cloud_id;
        c->x = x;
        c->y = y;
        c->radius = radius;
        c->vx = vx;
        c->vy = vy;
        c->water = water;
        c->water_start = water;
        c->rain_rate = rain_rate;
        // The counter moves only on success, so a failed spawn leaves no gap in the ids.
        w->next_cloud_id += 1;
        return i;
    }
    return -1;
}

f32 qv_lens_intensity(const QvWorld *w, f32 x, f32 y)
{
    f32 sum = 0.0f;
    for (int i = 0; i < QV_MAX_LENSES; i++) {
        const QvLens *l = &w->lenses[i];
        // Skipping inactive lenses also keeps the zero radius of an unused slot out of the
        // divisions below.
        if (!l->active) continue;
        f32 dx = x - l->x, dy = y - l->y;
        f32 d = sqrtf(dx * dx + dy * dy);
        // Each lens fades in a straight line from full strength at its centre to nothing at its
        // rim, and overlapping lenses add up. Strength 2 and radius 4 at distance 1 give 2 - 1 *
        // 0.5 = 1.5.
        if (d / l->radius < 1.0f) sum += l->strength - d * (l->strength / l->radius);
    }
    return sum;
}

// Samples the lenses once per cell centre, so lens_heat holds stale values after a lens changes
// until this runs again.
void qv_lens_map_refresh(QvWorld *w)
{
    w->lens_active = 0;
    for (int i = 0; i < QV_MAX_LENSES; i++)
        if (w->lenses[i].active) w->lens_active = 1;
    for (int r = 0; r < QV_ROWS; r++)
        for (int c = 0; c < QV_COLS; c++)
            w->lens_heat[r][c] =
                w->lens_active ? qv_lens_intensity(w, (f32)c + 0.5f, (f32)r + 0.5f) : 0.0f;
}

void qv_goal_readings(QvWorld *w)
{
    QvReadingSums sums = {};
    // The first column of the second district; farms to its left belong to the first.
    u32 split = w->map_kind == 5 ? 5 : 9;
    // Four cells at a time (a row holds five such groups); the sums still add cell by cell
    // in row order.
    const u8 *kind = &w->cells.kind[0][0];
    const f32 *moisture = &w->cells.moisture[0][0], *fuel = &w->cells.fuel[0][0], *fire = &w->cells.fire[0][0];
    for (u32 i = 0; i < QV_CELLS; i += 4) {
        __m128i kinds = bytes4(&kind[i]);
        u32 column = i % QV_COLS;
        // Each pass handles the lowest set bit and then clears it, so farm cells come out from
        // left to right: bits 1010 give lane 1, then lane 3.
        for (u32 bits = bits4(is_kind4(kinds, QV_TILE_FARM)); bits; bits &= bits - 1) {
            u32 lane = (u32)__builtin_ctz(bits);
            u32 d = column + lane >= split ? 1 : 0;
            sums.farm_sum += moisture[i + lane];
            sums.district_sum[d] += moisture[i + lane];
            sums.district_count[d] += 1;
            sums.farms += 1;
        }
        for (u32 bits = bits4(is_kind4(kinds, QV_TILE_FOREST)); bits; bits &= bits - 1)
            sums.fuel += fuel[i + (u32)__builtin_ctz(bits)];
        // The comparison is strict, so a cell with zero fire is not counted as burning.
        sums.burning += count4(bits4(_mm_cmpgt_ps(_mm_loadu_ps(&fire[i]), f4(0.0f))));
    }
    qv_goal_readings_from(w, &sums);
}

// Turns raw totals into readings, apart from the cell scan, so a caller that has already gathered
// the sums can use the same formulas and get the same floats.
void qv_goal_readings_from(QvWorld *w, const QvReadingSums *sums)
{
    QvGoalReadings *g = &w->readings;
    u32 farms = sums->farms;
    // A map without farms reads 0 instead of dividing by zero; the districts below follow the same
    // rule.
    g->farm_moisture = farms ? sums->farm_sum / (f32)farms : 0.0f;
    g->gauge = w->gauge;
    g->bridge_health = w->bridge_health;
    g->town_health = w->town_health;
    g->burning = sums->burning;
    // With no forest at the start there is nothing to lose, so the reading is 100. Otherwise 1800
    // fuel left of 2400 reads 75.
    g->forest_preserved = w->forest_fuel_start > 0.0f ? sums->fuel * 100.0f / w->forest_fuel_start : 100.0f;
    for (int d = 0; d < 2; d++) {
        g->district_moisture[d] = sums->district_count[d] ? sums->district_sum[d] / (f32)sums->district_count[d] : 0.0f;
        g->district_farms[d] = sums->district_count[d];
    }
    g->farm_cells = farms;
}

// Passing the last result back in as h continues the hash, so two ranges hashed in turn give the
// same value as their bytes joined together. An empty range returns h unchanged.
u64 qv_fnv1a64(u64 h, const void *data, size_t size)
{
    const u8 *p = (const u8 *)data;
    for (size_t i = 0; i < size; i++) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

#define HASH(field) h = qv_fnv1a64(h, &(field), sizeof(field))

// The order of the fields is part of the result: moving, adding or resizing one changes the
// digests, and stored values no longer match.
u64 qv_world_digest(const QvWorld *w)
{
    u64 h = QV_FNV64_BASIS;
    // Cell by cell, each as its QvTile record (fields in order): the digest does not depend
    // on how the world stores its cells.
    for (u32 r = 0; r < QV_ROWS; r++) {
        for (u32 c = 0; c < QV_COLS; c++) {
            QvTile t = qv_tile(w, r, c);
            HASH(t);
        }
    }
    // Fixed arrays are hashed whole, so bytes left in an inactive slot count too. Two worlds agree
    // only if their unused slots also match.
    HASH(w->clouds);
    HASH(w->gusts);
    HASH(w->lenses);
    HASH(w->wind_x);
    HASH(w->wind_y);
    HASH(w->gauge);
    HASH(w->bridge_health);
    HASH(w->town_health);
    HASH(w->tick);
    HASH(w->rng);
    HASH(w->ip);
    HASH(w->timeline_next);
    HASH(w->outcome);
    HASH(w->log_count);
    HASH(w->order_count);
    // Only the entries in use are hashed, so leftovers past the count have no effect. The count
    // itself goes in first, which keeps lists of different lengths apart.
    h = qv_fnv1a64(h, w->orders, qv_count(w->order_count, QV_MAX_QUEUED) * sizeof(QvOrder));
    HASH(w->timeline_count);
    h = qv_fnv1a64(h, w->timeline,
                   qv_count(w->timeline_count, QV_MAX_EVENTS) * sizeof(QvTimelineEvent));
    HASH(w->next_cloud_id);
    HASH(w->peak_gauge);
    HASH(w->flags);
    HASH(w->flood_peak);
    HASH(w->goal_count);
    h = qv_fnv1a64(h, w->goals, qv_count(w->goal_count, QV_MAX_GOALS) * sizeof(QvObjective));
    HASH(w->scenario);
    HASH(w->shift_ticks);
    HASH(w->ip_budget);
    HASH(w->rain_rate);
    HASH(w->base_temperature);
    HASH(w->drying);
    HASH(w->town_fire_rate);
    HASH(w->upwind_spread);
    HASH(w->spread_rate);
    HASH(w->order_log_count);
    h = qv_fnv1a64(h, w->log, qv_count(w->log_count, QV_MAX_LOG) * sizeof(QvLogEntry));
    HASH(w->forest_fuel_start);
    h = qv_fnv1a64(h, w->order_log,
                   qv_count(w->order_log_count, QV_MAX_ORDER_LOG) * sizeof(QvOrderLogEntry));
    HASH(w->stats);
    HASH(w->ignition_x);
    HASH(w->ignition_y);
    HASH(w->next_event_tick);
    HASH(w->bulletin_id);
    HASH(w->bulletin_tick);
    HASH(w->inflow);
    HASH(w->farm_runoff);
    HASH(w->flood_level);
    HASH(w->sandbags);
    // The lens heat, goal readings and water distances are left out. They are derived from other
    // state, so refreshing them does not change the digest.
    return h;
}

#undef HASH

void qv_log(QvWorld *w, i32 kind, f32 value, f32 a, f32 b)
{
    // A full log drops the new entry silently and keeps the older ones, so callers cannot rely on
    // an entry having been stored.
    if (w->log_count >= QV_MAX_LOG) return;
    w->log[w->log_count++] = QvLogEntry{w->tick, kind, value, a, b};
}
