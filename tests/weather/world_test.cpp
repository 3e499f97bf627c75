// The county record: map build, derived data, spawning, goal metrics and the digest.
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_world.h"

#include <gtest/gtest.h>
#include <math.h>
#include <memory>
#include <string.h>

namespace {

// The braces give the fields a defined start value, so tests that fill in only part of the record
// do not read leftovers.
std::unique_ptr<QvWorld> make_world() { return std::unique_ptr<QvWorld>(new QvWorld{}); }

std::unique_ptr<QvWorld> built_map(u32 map_kind)
{
    auto w = make_world();
    // Map kinds 1 to 5 are built with case files 0 to 4. qv_world_finish_setup is not called, so
    // values it derives, such as the starting forest fuel, must be set by the test that needs
    // them.
    qv_world_build_map(w.get(), map_kind == 5 ? 4 : map_kind - 1, map_kind, 0);
    return w;
}

} // namespace

// Per map kind: what the layout and the character table add up to.
TEST(world_map, layouts_add_up_per_map_kind)
{
    struct Case {
        u32 map_kind;
        u32 farms_west, farms_east;
        // Sum over the whole map. For map 1, 2400 means 24 forest cells at 100 each. Whole numbers
        // of this size add exactly in f32, so the test can ask for equality.
        f32 fuel;
        u32 water_cells, exposed;
    } cases[] = {
        {1, 16, 6, 2400.0f, 12, 27}, {2, 16, 6, 2400.0f, 12, 32}, {3, 16, 6, 4900.0f, 12, 32},
        {4, 16, 12, 2000.0f, 12, 27}, {5, 16, 24, 1200.0f, 16, 37},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.map_kind);
        auto w = built_map(k.map_kind);
        u32 farms[2] = {0, 0}, water = 0, exposed = 0;
        f32 fuel = 0.0f;
        for (u32 r = 0; r < QV_ROWS; r++) {
            for (u32 c = 0; c < QV_COLS; c++) {
                const QvTile t = qv_tile(w.get(), r, c);
                // qv_farm_district_of takes the column first, while qv_tile takes the row first.
                // The kind is checked before the call because a cell that is no farm gives 2,
                // which would write past the two counters.
                if (t.kind == QV_TILE_FARM) farms[qv_farm_district_of(w.get(), c, r)]++;
                // A bridge counts as water, just as in the water distance, so runoff can reach the
                // river there.
                if (t.kind == QV_TILE_RIVER || t.kind == QV_TILE_BRIDGE) water++;
                if (t.flags & QV_TILE_EXPOSED) exposed++;
                fuel += t.fuel;
                EXPECT_EQ(t.temperature, 24.0f);
                EXPECT_EQ(t.health, 100.0f);
                EXPECT_EQ(t.reserved, 0);
            }
        }
        EXPECT_EQ(farms[0], k.farms_west);
        EXPECT_EQ(farms[1], k.farms_east);
        EXPECT_EQ(fuel, k.fuel);
        EXPECT_EQ(water, k.water_cells);
        EXPECT_EQ(exposed, k.exposed);
    }
}

TEST(world_map, character_table_sets_kind_height_and_moisture)
{
    auto w = built_map(1);
    // Hills step down from 4.8 to 3.0; plain stands higher in the north-west corner.
    EXPECT_FLOAT_EQ(w->cells.height[0][0], 4.8f);
    EXPECT_FLOAT_EQ(w->cells.height[0][1], 4.2f);
    EXPECT_FLOAT_EQ(w->cells.height[0][2], 3.6f);
    EXPECT_FLOAT_EQ(w->cells.height[0][3], 3.0f);
    EXPECT_EQ(w->cells.kind[4][0], QV_TILE_PLAIN);
    // The four readings from here fix the edges of the high corner: row 4 and column 3 still
    // belong to it, row 5 and column 4 do not.
    EXPECT_EQ(w->cells.height[4][0], 1.2f);
    EXPECT_EQ(w->cells.height[5][0], 0.2f);
    EXPECT_EQ(w->cells.height[2][3], 1.2f);
    EXPECT_EQ(w->cells.height[0][4], 0.2f);
    EXPECT_EQ(w->cells.height[0][10], 0.2f);
    // Column first here, as in the order and event coordinates, while the grid arrays are indexed
    // by row first.
    struct Cell {
        u32 c, r;
        u8 kind;
        f32 height, moisture, fuel;
    } cells[] = {
        {10, 5, QV_TILE_FARM, 0.4f, 25.0f, 0.0f},   {5, 0, QV_TILE_FOREST, 1.4f, 30.0f, 100.0f},
        {17, 3, QV_TILE_TOWN, 0.5f, 35.0f, 0.0f},   {14, 0, QV_TILE_RIVER, -0.6f, 100.0f, 0.0f},
        {0, 7, QV_TILE_ROAD, 0.3f, 20.0f, 0.0f},    {14, 7, QV_TILE_BRIDGE, 0.6f, 100.0f, 0.0f},
        {5, 4, QV_TILE_FOREST, 1.4f, 30.0f, 100.0f}, {9, 4, QV_TILE_PLAIN, 0.2f, 40.0f, 0.0f},
    };
    for (const Cell &k : cells) {
        const QvTile t = qv_tile(w.get(), k.r, k.c);
        EXPECT_EQ(t.kind, k.kind) << k.c << "," << k.r;
        EXPECT_EQ(t.height, k.height) << k.c << "," << k.r;
        EXPECT_EQ(t.moisture, k.moisture) << k.c << "," << k.r;
        EXPECT_EQ(t.fuel, k.fuel) << k.c << "," << k.r;
    }
    auto coast = built_map(5);
    EXPECT_EQ(coast->cells.kind[0][17], QV_TILE_SEA);
    EXPECT_EQ(coast->cells.height[0][17], -0.8f);
    EXPECT_EQ(coast->cells.kind[5][11], QV_TILE_BRIDGE);
}

TEST(world_map, maps_2_to_4_differ_from_map_1_only_in_their_rows)
{
    // Indexed directly by map kind, so the first two rows are empty placeholders. A 1 marks a row
    // whose text must differ from map 1, and a 0 one that must match it.
    const u32 differing[5][QV_ROWS] = {
        {}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1},
        {1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0},
    };
    for (u32 kind = 2; kind <= 4; kind++)
        for (u32 r = 0; r < QV_ROWS; r++)
            EXPECT_EQ(strcmp(qv_map_row(kind, r), qv_map_row(1, r)) != 0, differing[kind][r] != 0)
                << "map " << kind << " row " << r;
    // An unknown map kind builds map 1.
    auto a = make_world(), b = make_world();
    qv_world_build_map(a.get(), 0, 9, 0);
    qv_world_build_map(b.get(), 0, 1, 0);
    // Compares the cells only. The worlds themselves may differ, since they were given different
    // map kinds.
    EXPECT_EQ(memcmp(&a->cells, &b->cells, sizeof(a->cells)), 0);
}

TEST(world_map, town_exposure_rules_per_region)
{
    auto w = built_map(1);
    // The index is row, then column. Fire on a cell with this flag harms the town, so the rules
    // decide where a fire becomes dangerous.
    EXPECT_TRUE(w->cells.flags[7][15] & QV_TILE_EXPOSED);   // road east of the river
    EXPECT_TRUE(w->cells.flags[7][19] & QV_TILE_EXPOSED);   // road at the east edge
    EXPECT_TRUE(w->cells.flags[3][15] & QV_TILE_EXPOSED);   // plain of column 15, row 3
    EXPECT_FALSE(w->cells.flags[2][15] & QV_TILE_EXPOSED);  // column 15 above row 3
    EXPECT_FALSE(w->cells.flags[10][15] & QV_TILE_EXPOSED); // column 15 below row 9
    EXPECT_FALSE(w->cells.flags[7][13] & QV_TILE_EXPOSED);  // road west of the river
    auto ember = built_map(3);
    EXPECT_TRUE(ember->cells.flags[3][16] & QV_TILE_EXPOSED);  // forest beside town
    EXPECT_FALSE(ember->cells.flags[0][16] & QV_TILE_EXPOSED); // forest away from town
    // Map 5 has its town elsewhere, so the column 15 rule of map 1 cannot be carried over to it.
    auto coast = built_map(5);
    EXPECT_TRUE(coast->cells.flags[1][17] & QV_TILE_EXPOSED);  // sea beside the lighthouse
    EXPECT_TRUE(coast->cells.flags[5][8] & QV_TILE_EXPOSED);   // road beside town
    EXPECT_FALSE(coast->cells.flags[5][11] & QV_TILE_EXPOSED); // quay bridge
    EXPECT_FALSE(coast->cells.flags[4][11] & QV_TILE_EXPOSED); // harbour stream
    EXPECT_TRUE(coast->cells.flags[4][10] & QV_TILE_EXPOSED);  // town itself
}

TEST(world_map, water_distance_is_euclidean_to_the_nearest_water_cell)
{
    auto w = built_map(1);
    EXPECT_EQ(w->water_distance[0][14], 0.0f);
    EXPECT_EQ(w->water_distance[7][14], 0.0f);
    EXPECT_EQ(w->water_distance[0][0], 14.0f);
    // Column 14 is river on this row as well, two columns to the left.
    EXPECT_EQ(w->water_distance[5][16], 2.0f);
    auto coast = built_map(5);
    // 9 columns and 6 rows away: 81 + 36 = 117, about 10.8. Counting steps along the grid would
    // give 15, so this cell tells the two measures apart.
    EXPECT_EQ(coast->water_distance[0][0], sqrtf(117.0f));  // nearest is (9, 6)
    EXPECT_EQ(coast->water_distance[5][11], 0.0f);
}

TEST(world_map, defaults_of_the_build)
{
    auto w = make_world();
    // Fills the record with garbage first, so a field that the build forgets to set cannot pass by
    // happening to be 0.
    memset(w.get(), 0xAB, sizeof(QvWorld));
    qv_world_build_map(w.get(), 3, 4, 77);
    EXPECT_EQ(w->seed, 77u);
    EXPECT_EQ(w->rng, 77u);
    EXPECT_EQ(w->scenario, 3u);
    EXPECT_EQ(w->map_kind, 4u);
    EXPECT_EQ(w->shift_ticks, 3600u);
    EXPECT_EQ(w->ip_budget, 6);
    EXPECT_EQ(w->gauge, 62.0f);
    EXPECT_EQ(w->wind_x, 0.05f);
    EXPECT_EQ(w->bulletin_id, -1);
    EXPECT_EQ(w->flood_level, 112.0f);
    EXPECT_EQ(w->ignition_x, 8.0f);
    EXPECT_EQ(w->ignition_y, 1.0f);
    EXPECT_EQ(w->stats.first_order_tick, -1);
    // -1 means not failed yet, because 0 would be a real tick.
    EXPECT_EQ(w->stats.goal_fail_tick[3], -1);
    EXPECT_EQ(w->timeline_count, 0u);
    EXPECT_EQ(w->clouds[7].active, 0);
    EXPECT_EQ(w->lens_heat[3][3], 0.0f);
}

TEST(world_spawn, fills_free_slots_and_never_reuses_a_spent_one)
{
    auto w = built_map(1);
    // Starting at 5 keeps ids and slots apart: slot 0 gets id 5, and mixing up the two would show
    // at once.
    w->next_cloud_id = 5;
    for (i32 i = 0; i < QV_MAX_CLOUDS; i++) {
        EXPECT_EQ(qv_spawn_cloud(w.get(), 1.0f, 2.0f, 3.0f, 100.0f, 0.8f, 0.1f, 0.0f), i);
        EXPECT_EQ(w->clouds[i].id, 5 + i);
        EXPECT_EQ(w->clouds[i].label, 5 + i);
        EXPECT_EQ(w->clouds[i].water_start, 100.0f);
    }
    EXPECT_EQ(qv_spawn_cloud(w.get(), 1.0f, 2.0f, 3.0f, 100.0f, 0.8f, 0.1f, 0.0f), -1);
    // Eight clouds took ids 5 to 12. The refused spawn did not use one up, so 13 is still the
    // next.
    EXPECT_EQ(w->next_cloud_id, 13);
    // A cloud that left keeps its slot; only a never-used slot is free.
    w->clouds[2].active = 0;
    EXPECT_EQ(qv_spawn_cloud(w.get(), 1.0f, 2.0f, 3.0f, 100.0f, 0.8f, 0.1f, 0.0f), -1);
    // A starting water of 0 is the mark of a slot never used. Clearing active alone is not enough,
    // because a cloud that left keeps its record.
    w->clouds[2].water_start = 0.0f;
    EXPECT_EQ(qv_spawn_cloud(w.get(), 1.0f, 2.0f, 3.0f, 50.0f, 0.8f, 0.1f, 0.0f), 2);
    EXPECT_EQ(w->clouds[2].id, 13);
}

TEST(world_derived, lens_map_and_goal_readings)
{
    auto w = built_map(1);
    // The map build alone does not set this, and the forest reading below divides by it.
    w->forest_fuel_start = 2400.0f;
    // Slot 3, with the slots before it empty, shows that the refresh looks past inactive slots.
    w->lenses[3] = QvLens{1, 10.5f, 5.5f, 2.0f, 0.35f, 100};
    qv_lens_map_refresh(w.get());
    EXPECT_EQ(w->lens_active, 1u);
    EXPECT_EQ(w->lens_heat[5][10], 0.35f);
    // Heat falls off in a straight line from 0.35 at the centre to 0 at the radius of 2, so one
    // cell away it is 0.175.
    EXPECT_FLOAT_EQ(w->lens_heat[5][11], 0.35f - 1.0f * (0.35f / 2.0f));
    EXPECT_EQ(w->lens_heat[5][12], 0.0f);  // exactly at the radius: out of reach
    w->lenses[3].active = 0;
    qv_lens_map_refresh(w.get());
    EXPECT_EQ(w->lens_active, 0u);
    EXPECT_EQ(w->lens_heat[5][10], 0.0f);

    w->cells.moisture[5][10] = 85.0f;  // district 1 (column >= 9)
    w->cells.fuel[0][5] = 40.0f;
    w->cells.fire[0][6] = 3.0f;
    qv_goal_readings(w.get());
    EXPECT_EQ(w->readings.farm_cells, 22u);
    EXPECT_EQ(w->readings.district_farms[0], 16u);
    EXPECT_EQ(w->readings.district_farms[1], 6u);
    EXPECT_EQ(w->readings.district_moisture[0], 25.0f);
    // Five farms at 25 and one at 85 give 210 / 6 = 35. The other district keeps its 25, so the
    // cell went to the right half.
    EXPECT_EQ(w->readings.district_moisture[1], (25.0f * 5.0f + 85.0f) / 6.0f);
    EXPECT_EQ(w->readings.burning, 1u);
    // One cell dropped from 100 to 40, so 2340 of 2400 is left, which is 97.5 percent.
    EXPECT_EQ(w->readings.forest_preserved, 2340.0f * 100.0f / 2400.0f);
    // With no forest at the start there is nothing to divide by and nothing to lose, so the
    // reading is 100.
    w->forest_fuel_start = 0.0f;
    qv_goal_readings(w.get());
    EXPECT_EQ(w->readings.forest_preserved, 100.0f);
}

TEST(world_goals, metrics_by_kind)
{
    auto w = built_map(1);
    w->peak_gauge = 117.0f;
    // The values all differ, so a metric that reads the wrong field cannot pass by chance.
    w->readings = QvGoalReadings{61.0f, 90.0f, 80.0f, 70.0f, 0, 55.0f, {58.0f, 64.0f}, {16, 6}, 22};
    struct Case {
        u32 kind;
        f32 value;
    } cases[] = {{0, 61.0f}, {1, 70.0f}, {2, 80.0f}, {3, 55.0f}, {4, 117.0f}, {5, 58.0f}, {6, 0.0f}, {99, 0.0f}};
    for (const Case &k : cases) EXPECT_EQ(qv_goal_metric(w.get(), k.kind), k.value) << k.kind;
    // The peak gauge is passed in here, so a set of readings can be judged without a world: the
    // 101 given wins over the 117 above.
    EXPECT_EQ(qv_metric_of_record(&w->readings, 101.0f, 4), 101.0f);

    QvGoalReadings r{};
    EXPECT_EQ(qv_driest_farm_value(&r), 0.0f);  // no district
    r.district_farms[1] = 3;
    r.district_moisture[1] = 47.0f;
    r.district_moisture[0] = 5.0f;  // district 0 has no farms: ignored
    EXPECT_EQ(qv_driest_farm_value(&r), 47.0f);
    r.district_moisture[1] = 3e9f;  // capped, then read as 0
    EXPECT_EQ(qv_driest_farm_value(&r), 0.0f);
}

TEST(world_goals, find_objective_and_district_split)
{
    auto w = make_world();
    qv_scenario_setup(w.get(), 1, 0, 1);
    // ASSERT, because the next line reads through the pointer. A goal the case file does not have
    // gives a null pointer.
    ASSERT_NE(qv_find_objective(w.get(), QV_GOAL_PEAK_GAUGE), nullptr);
    EXPECT_EQ(qv_find_objective(w.get(), QV_GOAL_PEAK_GAUGE)->threshold, 125.0f);
    EXPECT_EQ(qv_find_objective(w.get(), QV_GOAL_FARM), nullptr);
    // 2 means no district. Cells that are not farms get it, and so do positions outside the grid
    // such as column 20 or row 12.
    EXPECT_EQ(qv_farm_district_of(w.get(), 8, 6), 2u);   // plain
    EXPECT_EQ(qv_farm_district_of(w.get(), 7, 6), 0u);
    EXPECT_EQ(qv_farm_district_of(w.get(), 10, 6), 1u);
    EXPECT_EQ(qv_farm_district_of(w.get(), 20, 6), 2u);
    EXPECT_EQ(qv_farm_district_of(w.get(), 7, 12), 2u);
    auto coast = built_map(5);
    EXPECT_EQ(qv_farm_district_of(coast.get(), 4, 4), 0u);
    // On map 5 the split lies further left: column 5 is already district 1, while on map 1 column
    // 7 still belongs to district 0.
    EXPECT_EQ(qv_farm_district_of(coast.get(), 5, 0), 1u);
}

TEST(world_digest, fnv1a64_public_vectors)
{
    EXPECT_EQ(qv_fnv1a64(QV_FNV64_BASIS, "", 0), 0xcbf29ce484222325ull);
    // The published results are met only if the basis is passed as the first argument; the
    // function does not add it by itself.
    EXPECT_EQ(qv_fnv1a64(QV_FNV64_BASIS, "a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(qv_fnv1a64(QV_FNV64_BASIS, "foobar", 6), 0x85944171f73967e8ull);
}

TEST(world_digest, ignores_what_lies_outside_the_state)
{
    auto a = make_world();
    qv_scenario_setup(a.get(), 2, 0, 1);
    u64 d = qv_world_digest(a.get());
    // The setup stores this digest itself, so it must be taken after the last change to the state.
    EXPECT_EQ(d, a->start_digest);

    auto b = make_world();
    *b = *a;
    // The seed is left out, but the generator state it led to is part of the digest, as the rng
    // case below shows.
    b->seed = 999;
    b->readings.farm_moisture = 12.0f;
    b->start_digest = 1;
    b->water_distance[3][3] = 42.0f;
    b->lens_heat[1][1] = 0.5f;
    b->footprint[7] = 0.25f;
    b->flip = 1;
    b->orders[3].kind = 2;           // beyond order_count
    b->timeline[20].tick = 5;        // beyond timeline_count
    b->log[40].kind = 9;             // beyond log_count
    b->order_log[30].cost = 7;       // beyond order_log_count
    b->goals[3].threshold = 1.0f;    // beyond goal_count
    // None of the changes above may count: they touch derived grids, bookkeeping or array entries
    // past their counts, which do not affect how the world goes on.
    EXPECT_EQ(qv_world_digest(b.get()), d);

    // Each case must change the digest. Raising order_count alone is enough, since it brings one
    // more entry into the hashed range. Gust slots have no count, so even an inactive one is
    // hashed.
    struct Change {
        const char *what;
        void (*apply)(QvWorld *);
    } changes[] = {
        {"tile flags byte", [](QvWorld *w) { w->cells.flags[4][4] ^= 0x80; }},
        {"tile reserved", [](QvWorld *w) { w->cells.reserved[0][0] = 1; }},
        {"tick", [](QvWorld *w) { w->tick += 1; }},
        {"rng", [](QvWorld *w) { w->rng += 1; }},
        {"queued order", [](QvWorld *w) { w->order_count = 1; }},
        {"stats", [](QvWorld *w) { w->stats.evaporated = 1.0f; }},
        {"sandbags", [](QvWorld *w) { w->sandbags = 1; }},
        {"inactive gust slot", [](QvWorld *w) { w->gusts[15].x = 3.0f; }},
    };
    for (const Change &c : changes) {
        // A fresh copy for each case, so one change cannot hide or cancel another.
        QvWorld *x = new QvWorld(*a);
        c.apply(x);
        EXPECT_NE(qv_world_digest(x), d) << c.what;
        delete x;
    }
}

TEST(world_digest, counts_are_clamped_to_their_arrays)
{
    auto a = make_world();
    qv_scenario_setup(a.get(), 0, 0, 1);
    a->log_count = 1000;
    a->order_count = 1000;
    a->timeline_count = 1000;
    a->order_log_count = 1000;
    a->goal_count = 1000;
    (void)qv_world_digest(a.get());  // reads only inside the arrays (checked by the sanitizers)
    // With a count already past the array, a new entry must neither be written at that index nor
    // raise the count.
    qv_log(a.get(), 1, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(a->log_count, 1000u);
}

TEST(world_setup, finish_sorts_stably_and_finds_the_next_event)
{
    auto w = built_map(1);
    qv_push_event(w.get(), 300, QV_EV_WIND, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    qv_push_event(w.get(), 100, QV_EV_BULLETIN, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    qv_push_event(w.get(), 300, QV_EV_SURGE, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    qv_push_event(w.get(), 100, QV_EV_EMBER, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    // Set before the finish, which copies the budget into ip and the gauge into the peak.
    w->ip_budget = 9;
    w->gauge = 70.0f;
    qv_world_finish_setup(w.get());
    // Sorted by tick, while equal ticks keep the order in which they were pushed: 2 and 4 at tick
    // 100, then 1 and 3 at tick 300. A bulletin pushed before its ember at the same tick stays in
    // front of it.
    const f32 order[] = {2.0f, 4.0f, 1.0f, 3.0f};
    for (int i = 0; i < 4; i++) EXPECT_EQ(w->timeline[i].p0, order[i]);
    EXPECT_EQ(w->next_event_tick, 100u);
    EXPECT_EQ(w->ip, 9);
    EXPECT_EQ(w->peak_gauge, 70.0f);
    EXPECT_EQ(w->forest_fuel_start, 2400.0f);
    EXPECT_EQ(w->stats.peak_farm_moisture, 25.0f);
    // The stored digest is not part of what is hashed, so taking it again gives the same value.
    EXPECT_EQ(w->start_digest, qv_world_digest(w.get()));
}
