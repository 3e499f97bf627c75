// The simulation tick on small hand-made worlds, and determinism.
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_query.h"
#include "lib/random.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"

#include <gtest/gtest.h>
#include <math.h>
#include <memory>
#include <string.h>
#include <vector>

namespace {

using World = std::unique_ptr<QvWorld>;

// The tests that compare two worlds with memcmp depend on the setup writing the whole record,
// because new without an initializer does not promise cleared memory. Tests with fixed numbers use
// the default seed of 0.
World scenario(u32 s, u32 seed = 0)
{
    World w(new QvWorld);
    qv_scenario_setup(w.get(), s, seed, 1);
    return w;
}

// A quiet county: map 1 with no clouds, no events and no goals, so each test adds only what
// it looks at.
World quiet()
{
    World w(new QvWorld);
    qv_world_build_map(w.get(), 0, 1, 0);
    // This must follow the map build: it sets the starting IP, the peak gauge, the forest fuel at
    // the start and the next event tick from what the world holds at that moment. It also sorts
    // the timeline, so a test that adds events afterwards has to list them in tick order itself.
    qv_world_finish_setup(w.get());
    return w;
}

u32 count_log(const QvWorld *w, i32 kind)
{
    // Sees only what the log still holds. A full log drops entries to make room for new ones, so a
    // count taken late in a long run can be too low. The bound from qv_count keeps the loop inside
    // the array even if log_count is larger.
    u32 n = 0;
    for (u32 i = 0; i < qv_count(w->log_count, QV_MAX_LOG); i++) n += w->log[i].kind == kind ? 1 : 0;
    return n;
}

// Only appends, without looking for a full queue, so callers keep to a few orders between ticks.
// Nothing takes effect until the next qv_sim_orders, which empties the queue.
void queue(QvWorld *w, QvOrder o) { w->orders[w->order_count++] = o; }

} // namespace

TEST(sim_rolls, generator_and_hash_match_public_references)
{
    // mulberry32 outputs from an independent implementation of the public algorithm.
    struct Case {
        u32 seed;
        u32 out[3];
    } cases[] = {
        {0, {0x4434b462, 0x00159c37, 0x39285b08}},
        {1, {0xa087eaf3, 0x00b349c9, 0x8706c4eb}},
        {0x12345678, {0x1b2cc72e, 0xf0f77b89, 0xf09b5c53}},
        {0xFFFFFFFF, {0xe57bf3d3, 0x3081a5a4, 0xb7350390}},
    };
    for (const Case &k : cases) {
        u32 s;
        rng_mulberry32_seed(&s, k.seed);
        // The table holds the 32-bit outputs before scaling. Dividing by 2^32 in f64 is exact, so
        // the only rounding is the final cast to f32, and the exact comparison checks that too.
        // For seed 0 the second output 0x00159c37 is 1416247, which becomes about 0.00033.
        for (u32 v : k.out) EXPECT_EQ(rng_mulberry32_f32(&s), (f32)((f64)v / 4294967296.0)) << k.seed;
    }
    u32 s = 0;
    rng_mulberry32_f32(&s);
    // Each call adds a fixed step to the state before mixing, so starting from 0 the state after
    // one call is the step itself.
    EXPECT_EQ(s, 0x6D2B79F5u);

    // The first argument is the running hash. Passing the standard FNV-1a basis starts a new hash,
    // and passing an earlier result continues it over more bytes.
    EXPECT_EQ(qv_fnv1a32(0x811C9DC5u, "a", 1), 0xe40c292cu);
    EXPECT_EQ(qv_fnv1a32(0x811C9DC5u, "foobar", 6), 0xbf9cf968u);
    // The roll depends on the case file, the tick and the cell, nothing else.
    EXPECT_EQ(qv_fire_roll(2, 100, 5, 3, 1), qv_fire_roll(2, 100, 5, 3, 1));
    EXPECT_NE(qv_fire_roll(2, 100, 5, 3, 1), qv_fire_roll(3, 100, 5, 3, 1));
    EXPECT_NE(qv_fire_roll(2, 100, 5, 3, 1), qv_fire_roll(2, 101, 5, 3, 1));
    // The last argument is the direction index that the ember test below passes as j. A cell with
    // two burning neighbours therefore gets a separate roll for each side.
    EXPECT_NE(qv_fire_roll(2, 100, 5, 3, 1), qv_fire_roll(2, 100, 5, 3, 2));
}

TEST(sim_tick, closed_world_changes_no_byte)
{
    World w = scenario(1);
    // A nonzero outcome is what closes the world; the tick counter is left at its starting value.
    w->outcome = QV_OUTCOME_MISSED;
    queue(w.get(), QvOrder{QV_ORDER_RAIN, 0, 0, 0, 0, 0});
    // The copy is taken after the order is queued, so the comparison also shows that a closed
    // world leaves its queue alone. memcmp is stricter than comparing fields: it would tell 0.0
    // from -0.0.
    World before(new QvWorld(*w));
    for (int i = 0; i < 5; i++) qv_sim_tick(w.get());
    EXPECT_EQ(memcmp(before.get(), w.get(), sizeof(QvWorld)), 0);
}

TEST(sim_tick, steps_in_sequence_equal_the_tick)
{
    for (u32 s = 0; s < 6; s++) {
        World a = scenario(s, 11), b = scenario(s, 11);
        // 1500 ticks stay well short of the 3600 of a full shift. In a closed world qv_sim_tick
        // changes nothing, while the separate calls would go on and b would drift away from a.
        for (u32 t = 0; t < 1500; t++) {
            qv_sim_tick(a.get());
            // The order is part of the contract, since steps read what earlier ones wrote in the
            // same tick: soil takes the rain from the clouds, runoff takes the water from the
            // soil, and the gauge takes the inflow from the runoff.
            qv_sim_events(b.get());
            qv_sim_orders(b.get());
            qv_sim_steer(b.get());
            qv_sim_clouds(b.get());
            qv_sim_soil(b.get());
            qv_sim_runoff(b.get());
            qv_sim_gauge(b.get());
            qv_sim_fire(b.get());
            qv_sim_goals(b.get());
            // The counter moves last, so the nine steps of one tick all see the same tick number.
            b->tick += 1;
        }
        EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(QvWorld)), 0) << s;
    }
}

TEST(sim_orders, rain_release_boosts_and_costs)
{
    World w = scenario(0);
    // Orders name a cloud by id and not by slot, so the id is read from the world instead of being
    // assumed.
    i32 id = w->clouds[0].id;
    queue(w.get(), QvOrder{QV_ORDER_RAIN, id, 0, 0, 0, 0});
    // Two releases for the same cloud in one tick both apply and both cost 2 IP. The world starts
    // with 7, so 3 are left and 4 are counted as spent.
    queue(w.get(), QvOrder{QV_ORDER_RAIN, id, 0, 0, 0, 0});
    qv_sim_tick(w.get());
    EXPECT_EQ(w->clouds[0].boost, 6.0f);
    // The end is the order's tick plus 300. The second release in the same tick does not add
    // another 300.
    EXPECT_EQ(w->clouds[0].boost_until, 300u);
    EXPECT_EQ(w->ip, 3);
    EXPECT_EQ(w->stats.ip_spent, 4);
    EXPECT_EQ(w->stats.rain_releases, 2u);
    EXPECT_EQ(w->order_log_count, 2u);
    EXPECT_EQ(w->order_log[0].cost, 2);
    EXPECT_EQ(w->order_log[0].x, w->log[0].a);  // acted at the cloud's centre before it moved
    // Tick 0 is a real tick, which is why a world without orders holds -1 here instead of 0.
    EXPECT_EQ(w->stats.first_order_tick, 0);
    EXPECT_EQ(count_log(w.get(), QV_LOG_ORDER), 2u);
    EXPECT_GT(w->stats.release_total, 0.0f);

    for (int i = 0; i < 99; i++) qv_sim_tick(w.get());
    queue(w.get(), QvOrder{QV_ORDER_RAIN, id, 0, 0, 0, 0});
    qv_sim_tick(w.get());  // tick 100: still boosted, stays at 6, restarts the 300 ticks
    EXPECT_EQ(w->clouds[0].boost, 6.0f);
    EXPECT_EQ(w->clouds[0].boost_until, 400u);
    EXPECT_EQ(w->ip, 1);
    // One tick, 99 more, the one with the new order and these 300 make 401, so tick 400 is the
    // last one run. The boost is gone in that tick already, not in the one after it.
    for (int i = 0; i < 300; i++) qv_sim_tick(w.get());
    EXPECT_EQ(w->clouds[0].boost, 0.0f);  // ended at tick 400
}

TEST(sim_orders, orders_that_cannot_act_are_dropped_without_cost)
{
    struct Case {
        const char *what;
        // Lambdas without captures turn into plain function pointers, so a row of the table can
        // carry its own change to the world. It is applied after the setup and before the order is
        // queued.
        void (*prepare)(QvWorld *w);
        QvOrder order;
    } cases[] = {
        {"unknown cloud", [](QvWorld *) {}, {QV_ORDER_RAIN, 42, 0, 0, 0, 0}},
        {"cloud left", [](QvWorld *w) { w->clouds[0].active = 0; }, {QV_ORDER_RAIN, 0, 0, 0, 0, 0}},
        {"dry cloud", [](QvWorld *w) { w->clouds[0].water = 0.0f; }, {QV_ORDER_RAIN, 0, 0, 0, 0, 0}},
        {"not enough IP", [](QvWorld *w) { w->ip = 1; }, {QV_ORDER_RAIN, 0, 0, 0, 0, 0}},
        {"no IP for a gust", [](QvWorld *w) { w->ip = 0; }, {QV_ORDER_GUST, 0, 5, 5, 1, 0}},
        {"17th gust",
         [](QvWorld *w) {
             // Fills the slots with gusts that last until tick 5000, so none expires at tick 0 to
             // make room for the new one.
             for (auto &g : w->gusts) g = QvGust{1, 0, 0, 2.5f, 1, 0, 0.25f, 5000};
         },
         {QV_ORDER_GUST, 0, 5, 5, 1, 0}},
        {"17th lens",
         [](QvWorld *w) {
             for (auto &l : w->lenses) l = QvLens{1, 0, 0, 2.0f, 0.35f, 5000};
         },
         {QV_ORDER_SUN, 0, 5, 5, 0, 0}},
        {"short gust direction", [](QvWorld *) {}, {QV_ORDER_GUST, 0, 5, 5, 0.005f, 0.005f}},
        {"huge gust direction", [](QvWorld *) {}, {QV_ORDER_GUST, 0, 5, 5, 2e6f, 0}},
        {"NaN gust direction", [](QvWorld *) {}, {QV_ORDER_GUST, 0, 5, 5, NAN, 1}},
        {"infinite gust direction", [](QvWorld *) {}, {QV_ORDER_GUST, 0, 5, 5, INFINITY, 1}},
        {"unknown kind", [](QvWorld *) {}, {7, 0, 5, 5, 0, 0}},
        {"kind 0", [](QvWorld *) {}, {0, 0, 5, 5, 0, 0}},
    };
    for (const Case &k : cases) {
        World w = scenario(0);
        k.prepare(w.get());
        // Read after prepare, because some cases change the IP themselves.
        i32 ip = w->ip;
        queue(w.get(), k.order);
        // Runs the order step alone. In a whole tick other steps could write to the log, and the
        // check for an empty log would no longer speak about the order.
        qv_sim_orders(w.get());
        EXPECT_EQ(w->ip, ip) << k.what;
        // A refused order still leaves the queue. It is not kept for a later tick in which it
        // might succeed.
        EXPECT_EQ(w->order_count, 0u) << k.what;
        EXPECT_EQ(w->log_count, 0u) << k.what;
        EXPECT_EQ(w->order_log_count, 0u) << k.what;
        EXPECT_EQ(w->stats.orders_applied, 0u) << k.what;
        EXPECT_EQ(w->stats.first_order_tick, -1) << k.what;
    }
}

TEST(sim_orders, gusts_and_lenses_take_slots_and_expire)
{
    World w = scenario(0);
    // The direction is scaled to length 1 before it is stored: (3, 4) has length 5 and becomes
    // (0.6, 0.8). An order therefore cannot make a gust stronger with a longer vector.
    queue(w.get(), QvOrder{QV_ORDER_GUST, 0, 6.0f, 4.0f, 3.0f, 4.0f});
    queue(w.get(), QvOrder{QV_ORDER_SUN, 0, 2.0f, 7.5f, 0, 0});
    qv_sim_tick(w.get());
    EXPECT_EQ(w->gusts[0].active, 1);
    EXPECT_EQ(w->gusts[0].dir_x, 0.6f);
    EXPECT_EQ(w->gusts[0].dir_y, 0.8f);
    EXPECT_EQ(w->gusts[0].until, 200u);
    EXPECT_EQ(w->lenses[0].until, 250u);
    EXPECT_EQ(w->lens_active, 1u);
    // Grid arrays are indexed by row and then column. The lens at (2.0, 7.5) covers row 7, column
    // 2, whose centre at (2.5, 7.5) is half a cell away and well inside its reach.
    EXPECT_GT(w->lens_heat[7][2], 0.0f);
    // From the 7 IP at the start, the gust and the lens together take 2.
    EXPECT_EQ(w->ip, 5);
    EXPECT_EQ(w->stats.gust_orders, 1u);
    EXPECT_EQ(w->stats.sunshines, 1u);
    EXPECT_EQ(w->order_log[1].x, 2.0f);
    while (w->tick < 200) qv_sim_tick(w.get());
    EXPECT_EQ(w->gusts[0].active, 1);  // lives through tick 199
    // This runs tick 200 itself, so until is the first tick without the gust and not the last one
    // with it.
    qv_sim_tick(w.get());
    EXPECT_EQ(w->gusts[0].active, 0);
    while (w->tick < 251) qv_sim_tick(w.get());
    // Ticks up to 250 have run by now. The lens ends at 250, and its heat has to leave the map
    // along with it, or soil and clouds would go on being warmed by a lens that is gone.
    EXPECT_EQ(w->lenses[0].active, 0);
    EXPECT_EQ(w->lens_active, 0u);
    EXPECT_EQ(w->lens_heat[7][2], 0.0f);
}

TEST(sim_clouds, rain_under_a_small_cloud)
{
    World w = quiet();
    // Radius 1 centred on cell (10, 2) (plain): only that cell is inside the radius.
    qv_spawn_cloud(w.get(), 10.5f, 2.5f, 1.0f, 100.0f, 0.8f, 0.0f, 0.0f);
    qv_sim_clouds(w.get());
    // The cloud's rate of 0.8 times 1.2 is 0.96, and the further factor 0.1 makes 0.096 per step.
    // The whole amount falls on one cell, and the cloud goes from 100 to 99.904.
    f32 rate = 0.8f * 1.2f;
    // Expected values in these tests repeat the simulation's float operations in the same
    // grouping, because EXPECT_EQ allows no rounding difference. Simplifying such an expression
    // can change its last bit and fail the test.
    EXPECT_EQ(w->cells.rain[2][10], 1.0f * rate * 1.0f * 0.1f);
    EXPECT_EQ(w->cells.rain[2][11], 0.0f);
    EXPECT_EQ(w->cells.rain[1][10], 0.0f);
    EXPECT_EQ(w->clouds[0].water, 100.0f - rate * 0.1f);
    EXPECT_EQ(w->clouds[0].rain, rate * 0.1f);
    EXPECT_EQ(w->stats.rain_total, rate * 0.1f);
    EXPECT_EQ(w->stats.rain_farm, 0.0f);
    // Ordinary rain is not counted as released; this total grows only through rain orders.
    EXPECT_EQ(w->stats.release_total, 0.0f);
}

TEST(sim_clouds, a_water_limited_cloud_spreads_what_it_has)
{
    World w = quiet();
    // The centre (6, 7) is a corner where four cells meet. Their centres are equally far away,
    // about 0.71, so they tie for the largest share.
    qv_spawn_cloud(w.get(), 6.0f, 7.0f, 3.0f, 0.5f, 0.8f, 0.0f, 0.0f);  // over the western farms
    qv_sim_clouds(w.get());
    f32 sum = 0.0f, farm = 0.0f, peak = 0.0f;
    for (int r = 0; r < QV_ROWS; r++) {
        for (int c = 0; c < QV_COLS; c++) {
            sum += w->cells.rain[r][c];
            if (w->cells.kind[r][c] == QV_TILE_FARM) farm += w->cells.rain[r][c];
            peak = fmaxf(peak, w->cells.rain[r][c]);
        }
    }
    // Only near, because the shares are rounded cell by cell before they are added up. The cloud
    // itself must end at exactly 0, since that is what marks it as dry.
    EXPECT_NEAR(sum, 0.5f, 1e-5f);
    EXPECT_EQ(w->clouds[0].water, 0.0f);
    EXPECT_EQ(count_log(w.get(), QV_LOG_CLOUD_DRY), 1u);
    EXPECT_NEAR(w->stats.rain_farm, farm, 1e-6f);
    // In proportion to the falloff: the four cells around the centre get the most.
    EXPECT_EQ(w->cells.rain[6][5], peak);
    EXPECT_EQ(w->cells.rain[7][6], peak);
    // The dry cloud drifts on without raining.
    qv_sim_clouds(w.get());
    // The rain grid holds the rain of the latest step only. If it were not cleared, the soil step
    // would soak the same water in again.
    EXPECT_EQ(w->cells.rain[6][5], 0.0f);
    EXPECT_EQ(w->clouds[0].active, 1);
}

TEST(sim_clouds, off_grid_box_rains_nothing_then_the_cloud_leaves)
{
    World w = quiet();
    // With a speed of -1 the cloud moves 0.1 per step. The four further steps after the first
    // bring it to about -2.1, clearly past the limit of -2 whatever the rounding.
    qv_spawn_cloud(w.get(), -1.6f, 5.0f, 1.0f, 80.0f, 0.8f, -1.0f, 0.0f);
    qv_sim_clouds(w.get());  // x -1.7: box columns end at -2, nothing to rain on
    EXPECT_EQ(w->clouds[0].active, 1);
    EXPECT_EQ(w->clouds[0].water, 80.0f);
    EXPECT_EQ(w->stats.rain_total, 0.0f);
    for (int i = 0; i < 4; i++) qv_sim_clouds(w.get());  // passes x < -radius - 1 = -2
    EXPECT_EQ(w->clouds[0].active, 0);
    // The water still in the cloud is booked as carried away when it leaves, here the full 80
    // because none of it rained.
    EXPECT_EQ(w->stats.carried_away, 80.0f);
    ASSERT_EQ(count_log(w.get(), QV_LOG_CLOUD_LEFT), 1u);
    EXPECT_EQ(w->log[0].value, (f32)w->clouds[0].label);
    EXPECT_EQ(w->log[0].a, 80.0f);
    // A cloud centred on the edge rains only on the cells inside the grid.
    World e = quiet();
    qv_spawn_cloud(e.get(), 0.0f, 0.5f, 1.5f, 80.0f, 0.8f, 0.0f, 0.0f);
    qv_sim_clouds(e.get());
    EXPECT_GT(e->cells.rain[0][0], 0.0f);
    // Water left plus rain fallen must give the starting 80, so the cloud is not charged for the
    // part of its circle that lies outside the grid.
    EXPECT_FLOAT_EQ(e->clouds[0].water + e->stats.rain_total, 80.0f);
}

TEST(sim_clouds, sunshine_burns_water_off_and_rain_on_water_is_logged_once)
{
    World w = quiet();
    qv_spawn_cloud(w.get(), 14.5f, 3.5f, 1.0f, 10.0f, 0.8f, 0.0f, 0.0f);  // over the river
    w->lenses[0] = QvLens{1, 14.5f, 3.5f, 2.0f, 0.35f, 1000};
    // The lens was put into its slot by hand, without an order, so the heat map has to be rebuilt
    // before the cloud step can feel it.
    qv_lens_map_refresh(w.get());
    qv_sim_clouds(w.get());
    // The heat at the lens centre, 0.35, burns off 4.2 per step. With 0.096 of rain the cloud
    // loses 4.296 per step, so two steps leave 1.408 and the third burn takes the rest.
    EXPECT_EQ(w->stats.evaporated, 0.35f * 12.0f);
    EXPECT_EQ(w->stats.rain_water, 0.8f * 1.2f * 0.1f);
    EXPECT_EQ(w->flags & (QV_WF_CLOUD_ON_WATER << 0), (u32)QV_WF_CLOUD_ON_WATER);
    EXPECT_EQ(count_log(w.get(), QV_LOG_CLOUD_ON_WATER), 1u);
    qv_sim_clouds(w.get());
    qv_sim_clouds(w.get());  // 10 - 2 x 4.296 left, less than one burn
    EXPECT_EQ(w->clouds[0].water, 0.0f);
    EXPECT_EQ(count_log(w.get(), QV_LOG_CLOUD_ON_WATER), 1u);
    EXPECT_EQ(count_log(w.get(), QV_LOG_CLOUD_DRY), 1u);
}

TEST(sim_soil, drying_shedding_and_lens_heat)
{
    World w = quiet();
    w->cells.rain[0][10] = 2.0f;  // plain, keeps all rain
    w->cells.rain[3][17] = 2.0f;  // town, sheds half
    w->cells.rain[0][5] = 2.0f;   // forest with fuel 100: sheds 0.45 - 0.45 + 0.05
    w->cells.rain[6][4] = 2.0f;   // farm
    w->cells.moisture[6][4] = 99.5f;  // overflows 100
    // Written straight into the heat map with no lens behind it. A call to qv_lens_map_refresh
    // would set it back to 0.
    w->lens_heat[0][10] = 0.1f;
    qv_sim_soil(w.get());
    const QvTile plain = qv_tile(w.get(), 0, 10);
    EXPECT_EQ(plain.temperature, 0.1f * 40.0f + 24.0f);
    // Plain sheds nothing here: 40 + 2 gives 42, and drying takes 0.13 x 0.1 = 0.013, leaving
    // 41.987. The 0.1 inside the bracket is the lens heat; cells without a lens lose only 0.003.
    EXPECT_EQ(plain.moisture, (40.0f + 2.0f - 0.0f) - (0.1f + 0.03f) * 0.1f);
    EXPECT_EQ(plain.water, 0.0f);
    const QvTile town = qv_tile(w.get(), 3, 17);
    EXPECT_EQ(town.moisture, (35.0f + 2.0f - 1.0f) - 0.03f * 0.1f);
    EXPECT_EQ(town.water, 1.0f);
    const QvTile forest = qv_tile(w.get(), 0, 5);
    // Full fuel cancels the forest's own 0.45 and leaves 0.05, so only 0.1 of the 2 units runs
    // off. With less fuel the subtraction shrinks and more of the rain is shed.
    f32 s = 0.45f - 100.0f * 0.0045f + 0.05f;
    EXPECT_EQ(forest.water, s * 2.0f);
    const QvTile farm = qv_tile(w.get(), 6, 4);
    // Drying is taken off before the cap at 100. 99.5 + 2 - 0.2 - 0.003 is 101.297, so 1.297
    // overflows and joins the 0.2 already shed, giving 1.497 of water on the cell.
    f32 m = (99.5f + 2.0f - 0.1f * 2.0f) - 0.03f * 0.1f;  // at 80 or more at least 0.1 is shed
    EXPECT_EQ(farm.moisture, 100.0f);
    EXPECT_EQ(farm.water, 0.1f * 2.0f + (m - 100.0f));
    // This is the only farm that got rain, so its water is the whole farm runoff.
    EXPECT_EQ(w->farm_runoff, farm.water);
    EXPECT_TRUE(w->flags & QV_WF_RUNOFF);
    EXPECT_EQ(count_log(w.get(), QV_LOG_RUNOFF), 1u);
    // River cells take the rain as water; moisture stays.
    for (auto &row : w->cells.rain)
        for (f32 &rain : row) rain = 0.0f;
    w->cells.rain[2][14] = 1.5f;
    qv_sim_soil(w.get());
    EXPECT_EQ(w->cells.water[2][14], 1.5f);
    EXPECT_EQ(w->cells.moisture[2][14], 100.0f);
    EXPECT_FALSE(w->flags & QV_WF_RUNOFF);  // no farm runoff this time: the latch clears
}

TEST(sim_runoff, water_runs_to_the_river_by_height_and_distance)
{
    World w = quiet();
    w->cells.water[0][0] = 4.0f;   // hills 4.8 high, 14 cells from the river
    w->cells.water[7][14] = 3.0f;  // the bridge gives all of it
    w->cells.water[5][13] = 2.0f;  // plain next to the river
    qv_sim_runoff(w.get());
    // Read from the map instead of written as 4.8, because the stored height may differ from the
    // literal in its last bit.
    f32 h = w->cells.height[0][0];
    // The share that moves grows with height and shrinks with distance to the river: 0.86 / 5.9 x
    // 0.1 is about 0.0146, so 0.058 of the 4 units leave. The fminf keeps a cell from giving more
    // than it holds.
    f32 hill = fminf(1.0f, ((h * 0.075f + 0.5f) / (14.0f * 0.35f + 1.0f)) * 0.1f) * 4.0f;
    // Low ground right beside the river still drains faster than the distant hill: 0.515 / 1.35 x
    // 0.1 is about 0.038, so 0.076 of the 2 units leave.
    f32 bank = fminf(1.0f, ((0.2f * 0.075f + 0.5f) / (1.0f * 0.35f + 1.0f)) * 0.1f) * 2.0f;
    EXPECT_EQ(w->cells.water[0][0], 4.0f - hill);
    EXPECT_EQ(w->cells.water[7][14], 0.0f);
    EXPECT_EQ(w->cells.water[5][13], 2.0f - bank);
    // Float sums depend on their order, so the terms stand as the grid is walked: row 0, row 5,
    // row 7.
    EXPECT_EQ(w->inflow, (hill + bank) + 3.0f);  // row by row
}

TEST(sim_gauge, warning_flood_and_damage)
{
    World w = quiet();
    w->gauge = 89.0f;
    w->inflow = 10.0f;  // +3, minus the drain (89 - 35) * 0.0018
    qv_sim_gauge(w.get());
    // The drain is worked out from the gauge before the inflow is added. 89 + 3 - 0.0972 gives
    // 91.9028, which crosses the warning line at 90.
    EXPECT_EQ(w->gauge, (10.0f * 0.3f + 89.0f) - 54.0f * 0.0018f);
    EXPECT_EQ(count_log(w.get(), QV_LOG_GAUGE_WARNING), 1u);
    EXPECT_EQ(w->peak_gauge, w->gauge);
    // Between 85 and 90 nothing re-arms or warns again.
    w->inflow = 0.0f;
    w->gauge = 87.0f;
    qv_sim_gauge(w.get());
    w->gauge = 95.0f;
    qv_sim_gauge(w.get());
    EXPECT_EQ(count_log(w.get(), QV_LOG_GAUGE_WARNING), 1u);
    // Below 85 it re-arms.
    w->gauge = 80.0f;
    qv_sim_gauge(w.get());
    w->gauge = 95.0f;
    qv_sim_gauge(w.get());
    EXPECT_EQ(count_log(w.get(), QV_LOG_GAUGE_WARNING), 2u);

    // Above 100 the bridge suffers, above the flood level the town.
    w->gauge = 130.0f;
    qv_sim_gauge(w.get());
    // The inflow is still 0 from above, so only the drain acts and 130 becomes 129.829. Damage is
    // taken from this new value: the bridge loses about 0.149 and the town about 0.107.
    f32 g = 130.0f - 95.0f * 0.0018f;
    EXPECT_EQ(w->bridge_health, 100.0f - (g - 100.0f) * 0.005f);
    EXPECT_EQ(w->town_health, 100.0f - (g - 112.0f) * 0.006f);
    EXPECT_EQ(w->stats.flood_ticks, 1u);
    EXPECT_EQ(count_log(w.get(), QV_LOG_FLOOD_BEGAN), 1u);
    EXPECT_EQ(w->flood_peak, g);
    w->gauge = 140.0f;
    w->inflow = 500.0f;  // the gauge is capped at 140
    qv_sim_gauge(w.get());
    EXPECT_EQ(w->gauge, 140.0f);
    w->gauge = 60.0f;
    w->inflow = 0.0f;
    qv_sim_gauge(w.get());
    ASSERT_EQ(count_log(w.get(), QV_LOG_FLOOD_ENDED), 1u);
    // The closing entry reports the highest gauge of the whole flood, not the 60 at which it
    // ended.
    EXPECT_EQ(w->log[w->log_count - 1].value, 140.0f);
    // With sandbags the town floods only above 116.
    World s = quiet();
    s->flood_level = 116.0f;
    // After the drain the gauge is about 113.86. That is above the usual flood level of 112 but
    // below 116, so only the bridge suffers.
    s->gauge = 114.0f;
    qv_sim_gauge(s.get());
    EXPECT_EQ(s->town_health, 100.0f);
    EXPECT_LT(s->bridge_health, 100.0f);
}

TEST(sim_gauge, health_bands_of_twenty)
{
    // An entry is due when health drops into a lower band of twenty, and one tick gives one entry
    // at most. 100 to 59.5 passes both 80 and 60 and still logs once, while 41 to 40.5 stays in
    // its band and logs nothing.
    struct Case {
        f32 before, after;
        u32 events;
    } cases[] = {{100.0f, 59.5f, 1}, {41.0f, 40.5f, 0}, {40.5f, 39.9f, 1}, {60.0f, 60.0f, 0}, {20.0f, 0.0f, 1}};
    for (const Case &k : cases) {
        World w = quiet();
        w->town_health = k.before;
        w->gauge = 60.0f;  // after the drain: 60 - 25 * 0.0018
        w->inflow = 0.0f;
        // Put the flood level where the town loses before - after this tick.
        w->flood_level = (60.0f - 25.0f * 0.0018f) - (k.before - k.after) / 0.006f;
        qv_sim_gauge(w.get());
        EXPECT_NEAR(w->town_health, k.after, 0.01f);
        EXPECT_EQ(count_log(w.get(), QV_LOG_TOWN_BAND), k.events) << k.before << " -> " << k.after;
    }
}

TEST(sim_fire, ember_burns_spreads_downwind_and_damages_the_town)
{
    World w = quiet();
    w->timeline[0] = QvTimelineEvent{0, QV_EV_EMBER, 7.0f, 2.0f, 0, 0, 0, 0, 0};
    w->timeline[1] = QvTimelineEvent{0, QV_EV_EMBER, 2.0f, 2.0f, 0, 0, 0, 0, 0};  // hills: nothing
    w->timeline_count = 2;
    qv_sim_events(w.get());
    EXPECT_EQ(w->cells.fire[2][7], 20.0f);
    EXPECT_EQ(w->cells.fire[2][2], 0.0f);
    EXPECT_EQ(w->ignition_x, 7.0f);
    // Two embers were due but only one is logged: an ember that cannot ignite its cell leaves no
    // entry and does not move the ignition point either.
    EXPECT_EQ(count_log(w.get(), QV_LOG_EVENT), 1u);

    qv_sim_fire(w.get());
    const QvTile t = qv_tile(w.get(), 2, 7);
    // At moisture 30 the fire gains 0.39 - 0.18 = 0.21 and reaches 20.21. The terms with 0.0 are
    // kept so that the operations run in the same order as in the simulation.
    f32 f = 0.39f - 30.0f * 0.006f + 0.0f * 0.015f + 20.0f - 0.0f;
    EXPECT_EQ(t.fire, f);
    EXPECT_EQ(t.fuel, 100.0f - f * 0.0012f);
    EXPECT_TRUE(w->flags & QV_WF_BURNING);
    EXPECT_EQ(count_log(w.get(), QV_LOG_FIRE_STARTED), 1u);
    EXPECT_EQ(w->stats.fire_ticks, 1u);

    // Each neighbour ignites exactly when its roll is below the spread chance.
    f32 s = w->spread_rate * f, m = 30.0f;
    // Written out, this is s x 0.001 x (1 - m / 100) squared, so moisture 30 leaves 0.49 of the
    // dry chance. The expanded form is kept because the factored one would round differently.
    f32 p0 = (s * 0.001f - s * m * 0.00001f) - (s * m * 0.00001f - s * m * m * 0.0000001f);
    // The order of the directions matters, since the index j goes into the roll. Swapping two
    // entries would test the neighbours against the wrong random numbers.
    const i32 dc[4] = {1, -1, 0, 0}, dr[4] = {0, 0, 1, -1};
    for (u32 j = 0; j < 4; j++) {
        f32 dot = (f32)dr[j] * 0.0f + (f32)dc[j] * 0.05f;
        // The wind is 0.05 towards higher columns. That side gets a push of 1 and twice the base
        // chance; the other three have no push and keep the base chance.
        f32 push = fmaxf(dot, 0.0f) * 20.0f;  // upwind spread is 0 on this map
        f32 p = p0 * (fmaxf(push, -0.9f) + 1.0f);
        // The first two arguments are the case file and the tick, both 0 here, because calling the
        // steps one by one does not move the tick.
        bool lit = qv_fire_roll(0, 0, 7 + dc[j], 2 + dr[j], j) < p;
        EXPECT_EQ(w->cells.fire[2 + dr[j]][7 + dc[j]] > 0.0f, lit) << j;
    }
}

TEST(sim_fire, fire_runs_with_the_wind_and_is_held_against_it)
{
    // A forest band with the fire in the middle, in a strong east wind and upwind damping.
    auto downwind_reach = [](f32 wind_x) {
        World w = quiet();
        for (int c = 0; c < QV_COLS; c++) {
            w->cells.kind[5][c] = QV_TILE_FOREST;
            w->cells.fuel[5][c] = 100.0f;
            w->cells.moisture[5][c] = 10.0f;
            // Clears the exposed mark the map may have set, so the fire in this band does not hurt
            // the town.
            w->cells.flags[5][c] = 0;
        }
        w->wind_x = wind_x;
        w->upwind_spread = 0.6f;
        w->spread_rate = 0.5f;
        w->cells.fire[5][10] = 20.0f;
        // The tick is counted up by hand because only the fire step runs. The roll depends on it,
        // and a fixed tick would repeat the same rolls 600 times.
        for (int i = 0; i < 600; i++, w->tick++) qv_sim_fire(w.get());  // each tick rolls anew
        int east = 0, west = 0;
        // Fuel below 100 shows that a cell has burned, even if its fire is out by now. The count
        // stops at the first cell with full fuel.
        for (int c = 11; c < QV_COLS && w->cells.fuel[5][c] < 100.0f; c++) east++;
        for (int c = 9; c >= 0 && w->cells.fuel[5][c] < 100.0f; c--) west++;
        return east - west;
    };
    EXPECT_GT(downwind_reach(0.2f), 0);
    // Mirroring the wind has to turn the sign. The rolls come from a hash, so both results are the
    // same on every run.
    EXPECT_LT(downwind_reach(-0.2f), 0);
}

TEST(sim_fire, burnt_out_cells_stop_and_town_fire_damage)
{
    World w = quiet();
    QvCells &cells = w->cells;  // (15, 4): an exposed plain next to town
    // Only the kind changes. The exposed flag from the map stays, and it makes this fire count
    // against the town.
    cells.kind[4][15] = QV_TILE_FOREST;
    // A fire near 50 uses about 0.06 fuel in a step, far more than the 0.001 left. It dies in that
    // same step, before it can harm the town.
    cells.fuel[4][15] = 0.001f;
    cells.fire[4][15] = 50.0f;
    qv_sim_fire(w.get());
    EXPECT_EQ(cells.fire[4][15], 0.0f);  // burnt out at once
    EXPECT_EQ(cells.fuel[4][15], 0.0f);
    EXPECT_EQ(w->town_health, 100.0f);

    cells.fuel[4][15] = 80.0f;
    cells.fire[4][15] = 50.0f;
    qv_sim_fire(w.get());
    f32 f = cells.fire[4][15];
    // At a fire of about 50 the town loses about 0.25 per tick. The fire is read back after the
    // step, because the damage follows the grown value.
    EXPECT_EQ(w->town_health, 100.0f - f * 0.05f * 0.1f);
    EXPECT_EQ(w->stats.town_fire_damage, 100.0f - w->town_health);
    EXPECT_EQ(w->stats.town_fire_ticks, 1u);
    // Fires out: logged once with the forest reading.
    cells.fire[4][15] = 0.0f;
    qv_sim_fire(w.get());
    EXPECT_FALSE(w->flags & QV_WF_BURNING);
    EXPECT_EQ(count_log(w.get(), QV_LOG_FIRES_OUT), 1u);
}

TEST(sim_events, bulletin_reaims_its_ember_and_surges_cap)
{
    World w = quiet();
    // The ember aims at a wet forest cell; the bulletin moves it to the nearest dry one.
    w->cells.moisture[1][6] = 80.0f;
    w->cells.moisture[1][7] = 80.0f;
    // The third value, 205, is the tick of the ember this bulletin announces. That match picks the
    // ember to move when the bulletin comes due.
    w->timeline[0] = QvTimelineEvent{5, QV_EV_BULLETIN, 3.0f, 0, 205.0f, 0, 0, 0, 0};
    w->timeline[1] = QvTimelineEvent{205, QV_EV_EMBER, 7.0f, 1.0f, 0, 0, 0, 0, 0};
    w->timeline[2] = QvTimelineEvent{300, QV_EV_SURGE, 90.0f, 0, 0, 0, 0, 0, 0};
    w->timeline[3] = QvTimelineEvent{300, QV_EV_WIND, -0.02f, 0.03f, 0, 0, 0, 0, 0};
    w->timeline[4] = QvTimelineEvent{300, QV_EV_CLOUD, 3.0f, 4.0f, 2.0f, 50.0f, 0.1f, 0.0f, 1.6f};
    w->timeline_count = 5;
    w->tick = 5;
    qv_sim_events(w.get());
    EXPECT_EQ(w->bulletin_id, 3);
    EXPECT_EQ(w->bulletin_tick, 5u);
    EXPECT_EQ(w->timeline[1].p0, 7.0f);  // (7, 0) is the first of the nearest that can ignite
    EXPECT_EQ(w->timeline[1].p1, 0.0f);
    EXPECT_EQ(w->next_event_tick, 205u);
    EXPECT_EQ(w->log_count, 0u);  // bulletins are not logged
    // Jumping ahead makes the events of ticks 205 and 300 due together. One call has to work
    // through them all in timeline order.
    w->tick = 400;
    qv_sim_events(w.get());
    EXPECT_EQ(w->cells.fire[0][7], 20.0f);
    EXPECT_EQ(w->cells.fire[1][7], 0.0f);
    // 62 at the start plus a surge of 90 would be 152; the gauge stops at 140.
    EXPECT_EQ(w->gauge, 140.0f);
    EXPECT_EQ(w->wind_x, -0.02f);
    EXPECT_EQ(w->clouds[0].rain_rate, 1.6f);
    EXPECT_EQ(w->clouds[0].vx, 0.1f);
    // The largest u32 stands for no event left, so the tick never reaches it.
    EXPECT_EQ(w->next_event_tick, 0xFFFFFFFFu);
    EXPECT_EQ(w->timeline_next, 5u);
    // Ember, surge, wind and cloud; the bulletin is the fifth event and leaves no entry.
    EXPECT_EQ(count_log(w.get(), QV_LOG_EVENT), 4u);
}

TEST(sim_goals, closing_outcomes_and_log)
{
    World w = scenario(1);
    // Ticks count from 0, so 3599 is the last of the 3600 in a shift. The goals step runs before
    // the counter moves on and has to close the shift here.
    w->tick = 3599;
    w->town_health = 85.0f;  // exactly at its threshold: met
    qv_sim_goals(w.get());
    EXPECT_EQ(w->outcome, QV_OUTCOME_APPROVED);
    EXPECT_EQ(count_log(w.get(), QV_LOG_SHIFT_CLOSED), 1u);

    World m = scenario(1);
    m->tick = 3599;
    m->town_health = 84.9f;
    m->peak_gauge = 126.0f;
    m->log_count = 48;  // the closing entries make room
    qv_sim_goals(m.get());
    EXPECT_EQ(m->outcome, QV_OUTCOME_MISSED);
    EXPECT_EQ(m->log_count, 48u);
    // The log is full at 48, so the three closing entries push out older ones and take places 45
    // to 47: first the missed goals, then the end of the shift.
    EXPECT_EQ(m->log[45].kind, QV_LOG_GOAL_MISSED);
    EXPECT_EQ(m->log[45].value, (f32)QV_GOAL_TOWN);
    EXPECT_EQ(m->log[46].value, (f32)QV_GOAL_PEAK_GAUGE);
    EXPECT_EQ(m->log[46].a, 126.0f);
    EXPECT_EQ(m->log[47].kind, QV_LOG_SHIFT_CLOSED);
    // Goals that cannot recover record their first failure.
    EXPECT_EQ(m->stats.goal_fail_bits, 0x5u);
    EXPECT_EQ(m->stats.goal_fail_tick[0], 3599);

    World c = scenario(1);
    // A lost bridge ends the shift at once; this world is still at tick 0.
    c->bridge_health = 0.0f;
    qv_sim_goals(c.get());
    EXPECT_EQ(c->outcome, QV_OUTCOME_CATASTROPHE);
}

TEST(sim_goals, farm_goal_latches)
{
    World w = scenario(0);  // farm goal 60
    // Sets every farm to the same whole number. Such values add up and divide without rounding, so
    // the average is exactly m and can sit right on a threshold.
    auto set_farms = [&](f32 m) {
        const u8 *kind = &w->cells.kind[0][0];
        f32 *moisture = &w->cells.moisture[0][0];
        for (u32 i = 0; i < QV_CELLS; i++)
            if (kind[i] == QV_TILE_FARM) moisture[i] = m;
    };
    set_farms(61.0f);
    qv_sim_goals(w.get());
    EXPECT_EQ(count_log(w.get(), QV_LOG_FARM_GOAL), 1u);
    EXPECT_EQ(w->stats.farm_goal_met_tick, 0);
    w->tick = 10;
    set_farms(58.0f);  // below the goal but not 3 below: no new announcement later
    qv_sim_goals(w.get());
    // Losing the goal is recorded at the first reading below 60, although the announcement is not
    // yet ready to fire again.
    EXPECT_EQ(w->stats.farm_goal_lost_tick, 10);
    set_farms(61.0f);
    qv_sim_goals(w.get());
    EXPECT_EQ(count_log(w.get(), QV_LOG_FARM_GOAL), 1u);
    // 56 is more than 3 below the goal of 60, which arms the announcement again. Reaching exactly
    // 60 is then enough for the second entry.
    set_farms(56.0f);
    qv_sim_goals(w.get());
    set_farms(60.0f);
    qv_sim_goals(w.get());
    EXPECT_EQ(count_log(w.get(), QV_LOG_FARM_GOAL), 2u);
    EXPECT_EQ(w->stats.peak_farm_moisture, 61.0f);
    EXPECT_EQ(w->stats.goal_fail_bits, 0u);  // farm goals are judged only at closing
}

namespace {

// One digest per tick, in order. Comparing two traces therefore also compares their length, and
// the first difference points to the tick where the runs parted.
struct Trace {
    std::vector<u64> digests;
    i32 outcome;
};

Trace run_trace(u32 s, u32 seed, const std::vector<std::pair<u32, QvOrder>> &orders)
{
    World w = scenario(s, seed);
    Trace t{};
    while (w->outcome == 0) {
        // Orders are queued before the tick they are listed for. Two orders with the same tick
        // keep their order in the list, which matters because they share the same IP.
        for (const auto &o : orders)
            if (o.first == w->tick) queue(w.get(), o.second);
        qv_sim_tick(w.get());
        t.digests.push_back(qv_world_digest(w.get()));
    }
    t.outcome = w->outcome;
    return t;
}

} // namespace

TEST(sim_determinism, same_inputs_same_trace_and_copies_stay_equal)
{
    const std::vector<std::pair<u32, QvOrder>> orders = {
        {50, {QV_ORDER_RAIN, 0, 0, 0, 0, 0}},
        {120, {QV_ORDER_GUST, 0, 4.0f, 6.0f, 0.0f, 1.0f}},
        {400, {QV_ORDER_SUN, 0, 2.0f, 5.0f, 0, 0}},
    };
    for (u32 s = 0; s < 6; s++) {
        for (u32 seed : {0u, 77u}) {
            Trace a = run_trace(s, seed, orders), b = run_trace(s, seed, orders);
            EXPECT_EQ(a.digests, b.digests) << s << " " << seed;
            EXPECT_NE(a.outcome, 0);
        }
        // A copy stepped beside the original stays byte-equal at every tick.
        World live = scenario(s, 5);
        // Copied once at the start. From here each world runs only on its own bytes, so state kept
        // outside QvWorld would show up as a difference.
        World copy(new QvWorld(*live));
        for (u32 t = 0; t < 3600 && live->outcome == 0; t++) {
            // Uses the rain order from the list but at tick 30; the tick stored beside it is
            // ignored here.
            if (t == 30) {
                queue(live.get(), orders[0].second);
                queue(copy.get(), orders[0].second);
            }
            qv_sim_tick(live.get());
            qv_sim_tick(copy.get());
            // ASSERT stops at the first tick that differs, which names the step to look at. With
            // EXPECT every later tick would fail as well.
            ASSERT_EQ(memcmp(live.get(), copy.get(), sizeof(QvWorld)), 0) << s << " tick " << t;
        }
    }
}

// Self-generated goldens: the end digests of each case file under standard conditions with no
// orders, recorded from this implementation (no outside reference exists). They catch any
// change to the arithmetic or the order of the steps; update them only on purpose.
TEST(sim_golden, end_digests_of_standard_shifts_without_orders)
{
    struct Case {
        u32 scenario;
        // The counter after the last tick. A full shift closes in tick 3599 and still counts on to
        // 3600; a smaller number means that a catastrophe ended it early.
        u32 end_tick;
        i32 outcome;
        u64 digest;
    } cases[] = {
        {0, 3600, QV_OUTCOME_MISSED, 0x88874863fe4fcc06ull},      {1, 2777, QV_OUTCOME_CATASTROPHE, 0x2216d2781e7753b4ull},
        {2, 3600, QV_OUTCOME_MISSED, 0xd13bbac76f3ed7b8ull},      {3, 3600, QV_OUTCOME_MISSED, 0x9940f117ad336023ull},
        {4, 3600, QV_OUTCOME_MISSED, 0x42112e458b22ade8ull},      {5, 3224, QV_OUTCOME_CATASTROPHE, 0xa3a14be76a960f31ull},
    };
    for (const Case &k : cases) {
        World w = scenario(k.scenario);
        while (w->outcome == 0) qv_sim_tick(w.get());
        // End tick and outcome are checked apart from the digest, so a failure tells whether the
        // shift went another way or only some value in the state moved.
        EXPECT_EQ(w->tick, k.end_tick) << k.scenario;
        EXPECT_EQ(w->outcome, k.outcome) << k.scenario;
        EXPECT_EQ(qv_world_digest(w.get()), k.digest) << k.scenario;
    }
}
