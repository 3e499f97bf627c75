// qv_scenario.cpp: scenario set-up, the six scripts, sandbags and rebuilds.
// Every script step draws from the set-up generator in the order listed, only while jittering,
// so the draw order is part of each scenario's identity.
#include "weather/rules/qv_scenario.h"

#include "lib/random.h"

// Jitter needs both a non-zero variable flag and a non-zero seed; without it flip stays 0 as well,
// so the alternative layouts appear only under jitter. The seed's low bit picks the layout: seed
// 8021 is odd and gives flip 1, seed 102 gives flip 0.
void qv_setup_rng_init(QvSetupRng *g, u32 scenario, u32 seed, u32 variable)
{
    g->jitter = (variable != 0 && seed != 0) ? 1 : 0;
    g->flip = g->jitter ? (seed & 1u) : 0;
    g->draws = 0;
    // Unsigned arithmetic wraps here, and the scenario term gives the same seed a different stream
    // in each case file. Changing a constant changes all jittered worlds, including those rebuilt
    // from a stored seed.
    rng_mulberry32_seed(&g->state, scenario * 97u - seed * 0x61C8864Fu + 13u);
}

f32 qv_setup_draw(QvSetupRng *g)
{
    g->draws += 1;
    return rng_mulberry32_f32(&g->state);
}

// v +- s: one draw when jittering.
static f32 pm(QvSetupRng *g, f32 v, f32 s)
{
    // Returning before the draw leaves the generator untouched under standard conditions.
    if (!g->jitter) return v;
    f32 d = qv_setup_draw(g);
    // Maps a draw of 0 to v - s, 0.5 to v and 1 to v + s. For a gauge of 84 with spread 2, a draw
    // of 0.75 gives 85.
    return v + (2.0f * d - 1.0f) * s;
}

// W x: water scaled by 0.95..1.05, one draw when jittering.
static f32 water_x(QvSetupRng *g, f32 water)
{
    if (!g->jitter) return water;
    f32 d = qv_setup_draw(g);
    // A draw of 0.25 scales by 0.975, so 1400 water becomes 1365.
    return water * (d * 0.1f + 0.95f);
}

// Truncation toward zero of a value known to be small (set-up offsets of at most a few
// hundred ticks).
static i32 trunc_small(f32 v) { return (i32)v; }

// The first draw only decides whether to stop early with 0; the tick itself comes from the second.
// The scripts' bases start at 300 with spreads of at most 60, so each of their ticks uses two
// draws. Dropping the first would shift all later values of the scenario.
i32 qv_scenario_jitter(QvSetupRng *g, i32 base, i32 spread)
{
    if (!g->jitter) return base >= 1 ? base : 0;
    f32 d1 = qv_setup_draw(g);
    if (base + trunc_small((2.0f * d1 - 1.0f) * (f32)spread) < 1) return 0;
    f32 d2 = qv_setup_draw(g);
    // For base 1200 and spread 60, a second draw of 0.25 gives an offset of -30 and tick 1170.
    i32 t = base + trunc_small((2.0f * d2 - 1.0f) * (f32)spread);
    // The second draw can land below 1 for a tiny base; a tick is never negative.
    return t >= 1 ? t : 0;
}

// Scripts call this before they place or schedule a cloud, because the cloud helpers read wind_x
// and wind_y from the world. Under jitter it takes two draws, x and then y, with y moving by at
// most 0.004 either way.
void qv_setup_base_wind(QvWorld *w, QvSetupRng *g, f32 x, f32 spread_x, f32 y)
{
    w->wind_x = pm(g, x, spread_x);
    if (g->jitter) {
        f32 d = qv_setup_draw(g);
        w->wind_y = y + d * 0.008f - 0.004f;
    } else {
        w->wind_y = y;
    }
}

void qv_setup_cloud_now(QvWorld *w, QvSetupRng *g, f32 x, f32 y, f32 spread_y, f32 radius,
                        f32 water, f32 rate)
{
    // Three draws in a fixed order: x within 0.3 of the written value, then y, then water. Radius
    // and rain rate stay as written.
    f32 x2 = x;
    if (g->jitter) {
        f32 d = qv_setup_draw(g);
        x2 = x + d * 0.6f - 0.3f;
    }
    f32 y2 = pm(g, y, spread_y);
    f32 water2 = water_x(g, water);
    qv_spawn_cloud(w, x2, y2, radius, water2, rate, w->wind_x, w->wind_y);
}

// Takes four draws under jitter: two for the tick, one for y, one for water. Unlike the cloud
// placed at once, x is not jittered.
void qv_setup_cloud_event(QvWorld *w, QvSetupRng *g, i32 bulletin, i32 tick, i32 spread_t,
                          f32 x, f32 y, f32 spread_y, f32 radius, f32 water)
{
    i32 t = qv_scenario_jitter(g, tick, spread_t);
    f32 y2 = pm(g, y, spread_y);
    f32 water2 = water_x(g, water);
    // The event stores the wind as it stands during set-up, not the wind in force when the event
    // falls due.
    qv_push_announced_event(w, bulletin, QV_ANNOUNCE_LEAD, t, QV_EV_CLOUD, x, y2, radius, water2,
                            w->wind_x, w->wind_y);
}

void qv_setup_ember_event(QvWorld *w, QvSetupRng *g, i32 bulletin, i32 tick, i32 spread_t,
                          f32 column, f32 row)
{
    // Only the time varies; column and row reach the event exactly as the script gives them.
    i32 t = qv_scenario_jitter(g, tick, spread_t);
    qv_push_announced_event(w, bulletin, QV_ANNOUNCE_LEAD, t, QV_EV_EMBER, column, row, 0.0f, 0.0f,
                            0.0f, 0.0f);
}

void qv_setup_surge_event(QvWorld *w, QvSetupRng *g, i32 tick, i32 spread_t, f32 amount)
{
    i32 t = qv_scenario_jitter(g, tick, spread_t);
    f32 a = amount;
    if (g->jitter) {
        f32 d = qv_setup_draw(g);
        // Shifts the amount by up to 1.5 either way: 14 with a draw of 0.75 becomes 14.75.
        a = amount + d * 3.0f - 1.5f;
    }
    qv_push_announced_event(w, QV_BULLETIN_SURGE, QV_ANNOUNCE_LEAD, t, QV_EV_SURGE, a, 0.0f, 0.0f,
                            0.0f, 0.0f, 0.0f);
}

void qv_push_announced_event(QvWorld *w, i32 bulletin, i32 lead, i32 tick, i32 kind, f32 p0,
                             f32 p1, f32 p2, f32 p3, f32 p4, f32 p5)
{
    // Clamping to the lead keeps t - lead from going negative and wrapping when cast to u32. With
    // lead 200, tick 1200 puts the bulletin at 1000, while tick 150 moves the event to 200 and the
    // bulletin to 0.
    i32 t = tick > lead ? tick : lead;
    // The bulletin carries its id in p0 and the tick of the announced event in p2.
    qv_push_event(w, (u32)(t - lead), QV_EV_BULLETIN, (f32)bulletin, 0.0f, (f32)t, 0.0f, 0.0f, 0.0f);
    qv_push_event(w, (u32)t, kind, p0, p1, p2, p3, p4, p5);
}

void qv_push_event(QvWorld *w, u32 tick, i32 kind, f32 p0, f32 p1, f32 p2, f32 p3, f32 p4, f32 p5)
{
    // A full timeline drops the event without telling the caller; a caller that needs to know must
    // compare timeline_count before and after, as cloudburst_event does.
    if (w->timeline_count >= QV_MAX_EVENTS) return;
    // Entries are appended in call order, which is not always tick order. p6 starts at 0 and is
    // filled in later only for a cloudburst.
    w->timeline[w->timeline_count++] = QvTimelineEvent{tick, kind, p0, p1, p2, p3, p4, p5, 0.0f};
}

// Despite the general name, the field written is moisture. It changes each cell of the given kind
// and leaves the others alone.
void qv_set_tile_field_by_kind(QvWorld *w, u32 kind, f32 value)
{
    // By flat index (see QvCells): written with [row][col] indices, g++ 12.2 at -O2 took
    // this function for one without side effects and dropped the calls to it.
    const u8 *kinds = &w->cells.kind[0][0];
    f32 *moisture = &w->cells.moisture[0][0];
    for (u32 i = 0; i < QV_CELLS; i++)
        if (kinds[i] == kind) moisture[i] = value;
}

// A wind change announced by bulletin 2: the tick, then x, then y. A spread of 0 marks a
// value the script writes without jitter, which takes no draw.
static void wind_event(QvWorld *w, QvSetupRng *g, i32 tick, i32 spread_t, f32 x, f32 spread_x,
                       f32 y, f32 spread_y)
{
    // The tick takes its two draws under jitter even when both wind values are written without a
    // spread.
    i32 t = qv_scenario_jitter(g, tick, spread_t);
    f32 x2 = spread_x != 0.0f ? pm(g, x, spread_x) : x;
    f32 y2 = spread_y != 0.0f ? pm(g, y, spread_y) : y;
    qv_push_announced_event(w, QV_BULLETIN_WIND_TURN, QV_ANNOUNCE_LEAD, t, QV_EV_WIND, x2, y2, 0.0f,
                            0.0f, 0.0f, 0.0f);
}

// A cloud event with a cloudburst rain rate, written on the event just pushed.
static void cloudburst_event(QvWorld *w, QvSetupRng *g, i32 bulletin, i32 tick, i32 spread_t,
                             f32 x, f32 y, f32 spread_y, f32 radius, f32 water, f32 rate)
{
    u32 before = w->timeline_count;
    qv_setup_cloud_event(w, g, bulletin, tick, spread_t, x, y, spread_y, radius, water);
    // Growth by two means both the bulletin and the cloud were stored, so the last entry is the
    // cloud. Otherwise the rate could land on a bulletin or an earlier event.
    if (w->timeline_count == before + 2) w->timeline[w->timeline_count - 1].p6 = rate;
}

static void opening_bulletin(QvWorld *w, i32 id)
{
    qv_push_event(w, 0, QV_EV_BULLETIN, (f32)id, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
}

// Takes no draws, so its place in a script does not affect the jitter. Tile kinds not named here
// keep the moisture they already had.
static void set_moisture(QvWorld *w, f32 plain, f32 farm, f32 forest, f32 town, f32 road, f32 hills)
{
    qv_set_tile_field_by_kind(w, QV_TILE_PLAIN, plain);
    qv_set_tile_field_by_kind(w, QV_TILE_FARM, farm);
    qv_set_tile_field_by_kind(w, QV_TILE_FOREST, forest);
    qv_set_tile_field_by_kind(w, QV_TILE_TOWN, town);
    qv_set_tile_field_by_kind(w, QV_TILE_ROAD, road);
    qv_set_tile_field_by_kind(w, QV_TILE_HILLS, hills);
}

static void add_goal(QvWorld *w, i32 kind, i32 direction, f32 threshold)
{
    // The order of these calls matters: a goal's index is also its bit in the forecast's fail
    // bits, which the shift driver tests with 1 << i.
    if (w->goal_count >= QV_MAX_GOALS) return;
    w->goals[w->goal_count++] = QvObjective{kind, direction, threshold};
}

// Choosing between layouts uses no draw, so it can be nested in a jittered call without moving the
// stream.
static f32 pick(const QvSetupRng *g, f32 standard, f32 flipped) { return g->flip ? flipped : standard; }
static i32 pick_i(const QvSetupRng *g, i32 standard, i32 flipped) { return g->flip ? flipped : standard; }

// "The Parade and the Harvest": farms need rain, town and bridge stay safe.
static void script_parade(QvWorld *w, QvSetupRng *g)
{
    w->ip_budget = 7;
    qv_setup_base_wind(w, g, 0.05f, 0.004f, 0.0f);
    // The flipped layout moves this cloud from row 7.5 to 2 and the storm front below from 4 to 7.
    // Under jitter the whole script takes 19 draws.
    qv_setup_cloud_now(w, g, 0.5f, pick(g, 7.5f, 2.0f), 0.3f, 3.0f, 1400.0f, 0.5f);
    opening_bulletin(w, QV_BULLETIN_OPENING_0);
    qv_setup_cloud_event(w, g, QV_BULLETIN_STORM_FRONT, 1200, 60, 0.5f, pick(g, 4.0f, 7.0f), 0.4f,
                         3.0f, 3200.0f);
    qv_setup_ember_event(w, g, QV_BULLETIN_EMBER_RISK, 1500, 60, 8.0f, 1.0f);
    wind_event(w, g, 2400, 60, 0.055f, 0.004f, 0.035f, 0.004f);
    cloudburst_event(w, g, QV_BULLETIN_LATE_CELL, 2850, 60, 12.0f, 3.0f, 0.4f, 2.5f, 650.0f, 1.6f);
    add_goal(w, QV_GOAL_FARM, QV_AT_LEAST, 60.0f);
    add_goal(w, QV_GOAL_TOWN, QV_AT_LEAST, 80.0f);
    add_goal(w, QV_GOAL_BRIDGE, QV_AT_LEAST, 60.0f);
}

// "Flash Flood Friday": a train of storms over soaked ground and a high river.
static void script_flash_flood(QvWorld *w, QvSetupRng *g)
{
    w->ip_budget = 6;
    set_moisture(w, 72.0f, 72.0f, 67.0f, 55.0f, 50.0f, 62.0f);
    // The gauge takes the first draw, ahead of the wind; moving this line would change the wind
    // and everything after it.
    w->gauge = pm(g, 84.0f, 2.0f);
    qv_setup_base_wind(w, g, 0.08f, 0.005f, 0.0f);
    qv_setup_cloud_now(w, g, 0.5f, 5.0f, 0.4f, 3.0f, 1300.0f, 0.8f);
    opening_bulletin(w, QV_BULLETIN_OPENING_1);
    // The flipped layout raises the water of this storm and the next from 1700 to 2380, before the
    // 5 percent jitter.
    qv_setup_cloud_event(w, g, QV_BULLETIN_NEXT_STORM, 1100, 60, 0.5f, pick(g, 7.5f, 3.0f), 0.4f,
                         3.0f, pick(g, 1700.0f, 2380.0f));
    qv_setup_cloud_event(w, g, QV_BULLETIN_NEXT_STORM, 1800, 60, 0.5f, pick(g, 4.5f, 8.5f), 0.4f,
                         3.0f, pick(g, 1700.0f, 2380.0f));
    qv_setup_cloud_event(w, g, QV_BULLETIN_LATE_CELL, 1950, 60, 4.0f, 9.0f, 0.4f, 2.5f, 1000.0f);
    cloudburst_event(w, g, QV_BULLETIN_LATE_CELL, 2850, 60, 10.5f, 8.5f, 0.4f, 2.2f, 700.0f, 1.6f);
    add_goal(w, QV_GOAL_TOWN, QV_AT_LEAST, 85.0f);
    add_goal(w, QV_GOAL_BRIDGE, QV_AT_LEAST, 70.0f);
    add_goal(w, QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 125.0f);
}

// "Ember Season": four embers, three clouds and two wind turns.
static void script_ember_season(QvWorld *w, QvSetupRng *g)
{
    w->ip_budget = 11;
    w->gauge = 50.0f;
    w->rain_rate = 0.3f;
    w->base_temperature = 28.0f;
    w->drying = 0.05f;
    w->town_fire_rate = 0.0012f;
    w->upwind_spread = 0.6f;
    w->spread_rate = 0.08f;
    set_moisture(w, 25.0f, 20.0f, 26.0f, 35.0f, 20.0f, 18.0f);
    qv_setup_base_wind(w, g, 0.06f, 0.004f, 0.0f);
    qv_setup_cloud_now(w, g, 1.0f, 1.5f, 0.3f, 3.0f, 1500.0f, 0.3f);
    opening_bulletin(w, QV_BULLETIN_OPENING_2);
    // Flipping reorders the opening events: this ember moves from 400 to 1700, the cloud below
    // from 1000 to 300 and the second ember from 1400 to 400.
    qv_setup_ember_event(w, g, QV_BULLETIN_EMBER_RISK, pick_i(g, 400, 1700), 50, pick(g, 7.0f, 5.0f),
                         pick(g, 2.0f, 1.0f));
    qv_setup_cloud_event(w, g, QV_BULLETIN_STORM_FRONT, pick_i(g, 1000, 300), 50, 12.5f, 0.5f, 0.3f,
                         2.5f, 900.0f);
    qv_setup_ember_event(w, g, QV_BULLETIN_EMBER_RISK_2, pick_i(g, 1400, 400), 50, 17.0f, 0.0f);
    wind_event(w, g, 1900, 50, 0.02f, 0.004f, 0.05f, 0.004f);
    // From here the calls are not in tick order (2600, 2400, 2500, 2100). Sorting them would hand
    // the draws to different events and change the jittered worlds.
    qv_setup_ember_event(w, g, QV_BULLETIN_EMBER_RISK_2, 2600, 50, 17.0f, 10.0f);
    qv_setup_cloud_event(w, g, QV_BULLETIN_SMALL_CLOUD, 2400, 50, 15.0f, pick(g, 8.0f, 11.5f), 0.3f,
                         2.5f, 800.0f);
    wind_event(w, g, 2500, 40, -0.01f, 0.0f, -0.05f, 0.0f);
    qv_setup_ember_event(w, g, QV_BULLETIN_EMBER_RISK, 2100, 50, pick(g, 16.0f, 19.0f),
                         pick(g, 3.0f, 11.0f));
    add_goal(w, QV_GOAL_FOREST, QV_AT_LEAST, 50.0f);
    add_goal(w, QV_GOAL_TOWN, QV_AT_LEAST, 72.0f);
}

// "Dry Spell": little water, shared across two farm districts.
static void script_dry_spell(QvWorld *w, QvSetupRng *g)
{
    w->ip_budget = 7;
    w->gauge = 45.0f;
    w->rain_rate = 0.4f;
    w->drying = 0.035f;
    set_moisture(w, 25.0f, 22.0f, 25.0f, 35.0f, 20.0f, 30.0f);
    qv_setup_base_wind(w, g, 0.05f, 0.004f, 0.0f);
    qv_setup_cloud_now(w, g, 0.5f, pick(g, 7.5f, 3.5f), 0.4f, 3.0f, pick(g, 2400.0f, 2880.0f),
                       pick(g, 0.4f, 0.5f));
    opening_bulletin(w, QV_BULLETIN_OPENING_3);
    qv_setup_cloud_event(w, g, QV_BULLETIN_SMALL_CLOUD, 1100, 60, 4.0f, 4.5f, 0.3f, 2.5f, 1100.0f);
    qv_setup_cloud_event(w, g, QV_BULLETIN_SMALL_CLOUD, 2200, 60, 7.0f, 2.0f, 0.3f, 2.5f, 1200.0f);
    wind_event(w, g, 1400, 40, 0.045f, 0.0f, 0.03f, 0.004f);
    add_goal(w, QV_GOAL_FARM, QV_AT_LEAST, 55.0f);
    add_goal(w, QV_GOAL_TOWN, QV_AT_LEAST, 80.0f);
    add_goal(w, QV_GOAL_BRIDGE, QV_AT_LEAST, 60.0f);
}

// "Squall Line": squalls off the sea, a surge mid-shift.
static void script_squall_line(QvWorld *w, QvSetupRng *g)
{
    w->ip_budget = 7;
    w->gauge = 55.0f;
    w->rain_rate = 0.6f;
    set_moisture(w, 35.0f, 22.0f, 30.0f, 35.0f, 20.0f, 30.0f);
    qv_setup_base_wind(w, g, -0.09f, 0.005f, 0.0f);
    // The opening cloud and the storm front trade rows 1.5 and 6.5 when flipped, so each row still
    // gets one of them.
    qv_setup_cloud_now(w, g, 16.5f, pick(g, 1.5f, 6.5f), 0.3f, 3.0f, 1800.0f, 0.6f);
    opening_bulletin(w, QV_BULLETIN_OPENING_4);
    qv_setup_cloud_event(w, g, QV_BULLETIN_STORM_FRONT, 800, 60, 17.5f, pick(g, 6.5f, 1.5f), 0.3f,
                         3.0f, 1800.0f);
    qv_setup_surge_event(w, g, 1700, 50, 14.0f);
    qv_setup_cloud_event(w, g, QV_BULLETIN_STORM_FRONT, 1900, 60, 16.5f, 9.5f, 0.3f, 3.0f, 1800.0f);
    qv_setup_cloud_event(w, g, QV_BULLETIN_LATE_CELL, 2700, 60, 17.5f, 6.0f, 0.3f, 2.5f, 900.0f);
    add_goal(w, QV_GOAL_FARM, QV_AT_LEAST, 55.0f);
    add_goal(w, QV_GOAL_TOWN, QV_AT_LEAST, 85.0f);
    add_goal(w, QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 122.0f);
}

// "High Tide": two surges and storms toward the quay.
static void script_high_tide(QvWorld *w, QvSetupRng *g)
{
    w->ip_budget = 6;
    set_moisture(w, 65.0f, 65.0f, 60.0f, 55.0f, 50.0f, 55.0f);
    w->gauge = pm(g, 58.0f, 2.0f);
    qv_setup_base_wind(w, g, -0.08f, 0.005f, 0.0f);
    qv_setup_cloud_now(w, g, 18.5f, 6.0f, 0.4f, 3.0f, 1000.0f, 0.8f);
    opening_bulletin(w, QV_BULLETIN_OPENING_5);
    // When flipped, this surge and the second storm front swap ticks 900 and 2000.
    qv_setup_surge_event(w, g, pick_i(g, 900, 2000), 50, 8.0f);
    qv_setup_cloud_event(w, g, QV_BULLETIN_STORM_FRONT, 1200, 60, 19.5f, 4.0f, 0.4f, 3.0f, 1300.0f);
    qv_setup_cloud_event(w, g, QV_BULLETIN_STORM_FRONT, pick_i(g, 2000, 900), 60, 19.5f, 8.0f, 0.4f,
                         3.0f, 1300.0f);
    qv_setup_surge_event(w, g, 2600, 50, 8.0f);
    cloudburst_event(w, g, QV_BULLETIN_LATE_CELL, 2850, 60, 15.5f, 6.5f, 0.4f, 2.2f, 700.0f, 1.6f);
    add_goal(w, QV_GOAL_TOWN, QV_AT_LEAST, 80.0f);
    add_goal(w, QV_GOAL_BRIDGE, QV_AT_LEAST, 70.0f);
    add_goal(w, QV_GOAL_PEAK_GAUGE, QV_AT_MOST, 125.0f);
}

void qv_scenario_setup(QvWorld *w, u32 scenario, u32 seed, u32 variable)
{
    if (scenario > 5) scenario = 0;
    // Scenarios 0 to 3 use map kinds 1 to 4, while 4 and 5 share kind 5.
    u32 map_kind = scenario <= 3 ? scenario + 1 : 5;
    qv_world_build_map(w, scenario, map_kind, seed);

    QvSetupRng g;
    qv_setup_rng_init(&g, scenario, seed, variable);
    w->flip = g.flip;
    // The steps run on a built map because they overwrite its moisture and tuning, and before the
    // finishing step so that it sees the complete script.
    qv_scenario_steps(w, &g);
    qv_world_finish_setup(w);
}

void qv_scenario_steps(QvWorld *w, QvSetupRng *g)
{
    switch (w->scenario) {
    case 0: script_parade(w, g); break;
    case 1: script_flash_flood(w, g); break;
    case 2: script_ember_season(w, g); break;
    case 3: script_dry_spell(w, g); break;
    case 4: script_squall_line(w, g); break;
    default: script_high_tide(w, g); break;
    }
}

i32 qv_apply_sandbags(QvWorld *w, u32 sandbags)
{
    // A refusal leaves the world untouched, so callers should read w->sandbags for the defence in
    // force, as the build key does.
    if (w->tick != 0 || w->scenario == 4 || w->scenario == 5) return 0;
    w->sandbags = sandbags;
    w->flood_level = sandbags ? 116.0f : 112.0f;
    // The digest is taken again after the two writes, since the one from set-up describes the
    // world before them.
    w->start_digest = qv_world_digest(w);
    return 1;
}

i32 qv_world_rebuild(QvWorld *dst, const QvWorld *src)
{
    // Copied out first, so the values survive even if dst and src are the same world.
    u32 scenario = src->scenario, seed = src->seed, sandbags = src->sandbags;
    // Passing variable as 1 is right for standard conditions too, because seed 0 alone turns the
    // jitter off.
    qv_scenario_setup(dst, scenario, seed, 1);
    // For scenarios 4 and 5 this returns 0 although dst has been built, so 0 does not mean that
    // the rebuild failed.
    return qv_apply_sandbags(dst, sandbags);
}
