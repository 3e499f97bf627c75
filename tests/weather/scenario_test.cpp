// Scenario set-up: draws, flips, timelines, goals, sandbags and rebuilds.
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_world.h"

#include <gtest/gtest.h>
#include <memory>
#include <string.h>

namespace {

// Variable is fixed at 1, so the seed alone picks the mode: 0 gives the written values and any
// other seed jitters them. The caller owns the returned world.
std::unique_ptr<QvWorld> setup(u32 scenario, u32 seed)
{
    std::unique_ptr<QvWorld> w(new QvWorld{});
    qv_scenario_setup(w.get(), scenario, seed, 1);
    return w;
}

// Runs the scenario's steps on a counting generator and returns the draws taken.
u32 draws_of(u32 scenario, u32 seed)
{
    std::unique_ptr<QvWorld> w(new QvWorld{});
    // The map has to be in place before the steps run on it. Case files 0 to 3 have map kinds 1 to
    // 4, while 4 and 5 share kind 5.
    qv_world_build_map(w.get(), scenario, scenario <= 3 ? scenario + 1 : 5, seed);
    QvSetupRng g;
    qv_setup_rng_init(&g, scenario, seed, 1);
    // The steps are called directly because the test needs its own generator, whose draw count can
    // be read afterwards.
    qv_scenario_steps(w.get(), &g);
    return g.draws;
}

} // namespace

TEST(scenario, draws_per_case_file_when_jittering)
{
    // One total per case file, the same for all listed seeds. The seeds mix odd and even, so both
    // layouts must take the same number of draws; a step that draws in one layout alone would
    // break this.
    const u32 expected[6] = {19, 22, 27, 16, 20, 24};
    const u32 seeds[] = {1, 2, 102, 8021, 190158, 0xFFFFFFFFu};
    for (u32 s = 0; s < 6; s++) {
        EXPECT_EQ(draws_of(s, 0), 0u) << "standard conditions draw nothing";
        for (u32 seed : seeds) EXPECT_EQ(draws_of(s, seed), expected[s]) << "case " << s << " seed " << seed;
    }
}

TEST(scenario, seed_and_flip)
{
    QvSetupRng g;
    qv_setup_rng_init(&g, 3, 0, 1);
    EXPECT_EQ(g.jitter, 0u);
    EXPECT_EQ(g.flip, 0u);
    qv_setup_rng_init(&g, 3, 7, 0);  // variable 0: written values
    EXPECT_EQ(g.jitter, 0u);
    // Seed 7 is odd, so both jitter and flip come on. The state is read before any draw, so it is
    // still the raw seed: 291 + 1401181143 (the product after wrapping) + 13 = 1401181447.
    qv_setup_rng_init(&g, 3, 7, 1);
    EXPECT_EQ(g.jitter, 1u);
    EXPECT_EQ(g.flip, 1u);
    // The generator's seed: scenario * 97 + seed * 0x9E3779B1 + 13, wrapping.
    EXPECT_EQ(g.state, 3u * 97u + 7u * 0x9E3779B1u + 13u);
    qv_setup_rng_init(&g, 3, 8, 1);
    EXPECT_EQ(g.flip, 0u);

    EXPECT_EQ(setup(0, 5)->flip, 1u);
    EXPECT_EQ(setup(0, 6)->flip, 0u);
    // An odd seed takes the alternative layout: case file 0's first cloud forms at y 2.0 +- 0.3.
    auto odd = setup(0, 5);
    EXPECT_NEAR(odd->clouds[0].y, 2.0f, 0.3f);
    auto even = setup(0, 6);
    // Seed 6 is even but not 0, so the layout is the standard one and the value still jitters,
    // hence a range and not an exact number.
    EXPECT_NEAR(even->clouds[0].y, 7.5f, 0.3f);
}

TEST(scenario, same_inputs_give_a_byte_identical_world)
{
    for (u32 s = 0; s < 6; s++) {
        for (u32 seed : {0u, 1u, 31337u}) {
            auto a = setup(s, seed);
            auto b = std::unique_ptr<QvWorld>(new QvWorld);
            // The comparison below covers the whole struct, padding included, so the set-up has to
            // overwrite or clear each byte and not just the fields it uses.
            memset(b.get(), 0x5A, sizeof(QvWorld));  // garbage before the set-up changes nothing
            qv_scenario_setup(b.get(), s, seed, 1);
            EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(QvWorld)), 0) << s << " " << seed;
        }
    }
    // A scenario above 5 is case file 0.
    auto a = setup(9, 0), b = setup(0, 0);
    // The world must not keep the raw 9 anywhere, since one differing byte fails the comparison.
    EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(QvWorld)), 0);
}

TEST(scenario, standard_settings_and_goals)
{
    struct Goal {
        i32 kind, direction;
        f32 threshold;
    };
    struct Case {
        u32 scenario;
        i32 ip;
        f32 gauge, wind_x;
        u32 map_kind;
        u32 goal_count;
        // Case file 2 has two goals; its third entry is a filler that the loop below does not
        // reach.
        Goal goals[3];
    } cases[] = {
        {0, 7, 62.0f, 0.05f, 1, 3, {{0, 0, 60.0f}, {1, 0, 80.0f}, {2, 0, 60.0f}}},
        {1, 6, 84.0f, 0.08f, 2, 3, {{1, 0, 85.0f}, {2, 0, 70.0f}, {4, 1, 125.0f}}},
        {2, 11, 50.0f, 0.06f, 3, 2, {{3, 0, 50.0f}, {1, 0, 72.0f}, {}}},
        {3, 7, 45.0f, 0.05f, 4, 3, {{0, 0, 55.0f}, {1, 0, 80.0f}, {2, 0, 60.0f}}},
        {4, 7, 55.0f, -0.09f, 5, 3, {{0, 0, 55.0f}, {1, 0, 85.0f}, {4, 1, 122.0f}}},
        {5, 6, 58.0f, -0.08f, 5, 3, {{1, 0, 80.0f}, {2, 0, 70.0f}, {4, 1, 125.0f}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.scenario);
        auto w = setup(k.scenario, 0);
        EXPECT_EQ(w->ip_budget, k.ip);
        // Points start at the full budget and the peak starts at the opening gauge, not at 0.
        // Exact float comparison works because seed 0 draws nothing and the written values are
        // stored as they are.
        EXPECT_EQ(w->ip, k.ip);
        EXPECT_EQ(w->gauge, k.gauge);
        EXPECT_EQ(w->peak_gauge, k.gauge);
        EXPECT_EQ(w->wind_x, k.wind_x);
        EXPECT_EQ(w->wind_y, 0.0f);
        EXPECT_EQ(w->map_kind, k.map_kind);
        // A wrong count ends the test here, before goals that were not set up could be compared.
        ASSERT_EQ(w->goal_count, k.goal_count);
        for (u32 i = 0; i < k.goal_count; i++) {
            EXPECT_EQ(w->goals[i].kind, k.goals[i].kind);
            EXPECT_EQ(w->goals[i].direction, k.goals[i].direction);
            EXPECT_EQ(w->goals[i].threshold, k.goals[i].threshold);
        }
        // The first cloud drifts with the base wind.
        EXPECT_EQ(w->clouds[0].active, 1);
        // Case files 4 and 5 have a negative wind, so their first cloud drifts towards lower x.
        // That cloud took id 0, which leaves 1 as the next id.
        EXPECT_EQ(w->clouds[0].vx, w->wind_x);
        EXPECT_EQ(w->next_cloud_id, 1);
        EXPECT_EQ(w->flip, 0u);
    }
    auto ember = setup(2, 0);
    EXPECT_EQ(ember->rain_rate, 0.3f);
    EXPECT_EQ(ember->base_temperature, 28.0f);
    EXPECT_EQ(ember->drying, 0.05f);
    EXPECT_EQ(ember->town_fire_rate, 0.0012f);
    EXPECT_EQ(ember->upwind_spread, 0.6f);
    EXPECT_EQ(ember->spread_rate, 0.08f);
    EXPECT_EQ(ember->cells.moisture[0][5], 26.0f);  // forest
    EXPECT_EQ(ember->cells.moisture[0][0], 18.0f);  // hills
    EXPECT_EQ(ember->cells.moisture[0][14], 100.0f); // river keeps its own
    auto flood = setup(1, 0);
    EXPECT_EQ(flood->cells.moisture[6][4], 72.0f);
    EXPECT_EQ(flood->cells.moisture[7][0], 50.0f);
}

TEST(scenario, standard_timeline_of_flash_flood_friday)
{
    // The rows leave out p4 and p5, which are checked separately for clouds: they carry the base
    // wind, 0.08 and 0. Kind 3 is a bulletin, whose p2 is the tick of the event it announces, and
    // kind 0 is a cloud.
    struct Ev {
        u32 tick;
        i32 kind;
        f32 p0, p1, p2, p3, p6;
    } expected[] = {
        {0, 3, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f},        {900, 3, 5.0f, 0.0f, 1100.0f, 0.0f, 0.0f},
        {1100, 0, 0.5f, 7.5f, 3.0f, 1700.0f, 0.0f},  {1600, 3, 5.0f, 0.0f, 1800.0f, 0.0f, 0.0f},
        {1750, 3, 10.0f, 0.0f, 1950.0f, 0.0f, 0.0f}, {1800, 0, 0.5f, 4.5f, 3.0f, 1700.0f, 0.0f},
        {1950, 0, 4.0f, 9.0f, 2.5f, 1000.0f, 0.0f},  {2650, 3, 10.0f, 0.0f, 2850.0f, 0.0f, 0.0f},
        {2850, 0, 10.5f, 8.5f, 2.2f, 700.0f, 1.6f},
    };
    // Entries are ordered by tick, not kept in announcement pairs: the bulletin at 1750 for the
    // cloud of 1950 comes before the cloud of 1800.
    auto w = setup(1, 0);
    ASSERT_EQ(w->timeline_count, 9u);
    for (u32 i = 0; i < 9; i++) {
        const QvTimelineEvent &e = w->timeline[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.tick, expected[i].tick);
        EXPECT_EQ(e.kind, expected[i].kind);
        EXPECT_EQ(e.p0, expected[i].p0);
        EXPECT_EQ(e.p1, expected[i].p1);
        EXPECT_EQ(e.p2, expected[i].p2);
        EXPECT_EQ(e.p3, expected[i].p3);
        EXPECT_EQ(e.p6, expected[i].p6);
        if (e.kind == QV_EV_CLOUD) {
            EXPECT_EQ(e.p4, 0.08f);
            EXPECT_EQ(e.p5, 0.0f);
        }
    }
    // The next event is the first cloud; the bulletins at 0 and 900 do not count.
    EXPECT_EQ(w->next_event_tick, 1100u);
}

// Events on the same tick must stay in the order they were pushed, so an insertion has to go after
// its equals. Placing it before them would swap the pair checked here.
TEST(scenario, ember_season_keeps_set_up_order_on_equal_ticks)
{
    auto w = setup(2, 0);
    ASSERT_EQ(w->timeline_count, 17u);
    // The bulletin of the third ember (step 8, 2600 - 200) comes before the cloud of step 9.
    u32 i = 0;
    while (i < w->timeline_count && w->timeline[i].tick != 2400) i++;
    // This also fails when nothing sits at tick 2400, because the search then stops at the count.
    ASSERT_LT(i + 1, w->timeline_count);
    EXPECT_EQ(w->timeline[i].kind, QV_EV_BULLETIN);
    EXPECT_EQ(w->timeline[i].p2, 2600.0f);
    EXPECT_EQ(w->timeline[i + 1].kind, QV_EV_CLOUD);
    EXPECT_EQ(w->timeline[i + 1].tick, 2400u);
}

TEST(scenario, every_event_is_announced_200_ticks_ahead)
{
    // Each count is one opening bulletin plus two entries per event, so 17 means eight events and
    // 7 means three. Jitter may move events but must not add or drop them.
    const u32 counts[6] = {9, 9, 17, 7, 9, 11};
    for (u32 s = 0; s < 6; s++) {
        for (u32 seed : {0u, 1u, 2u, 48151u, 0xDEADBEEFu}) {
            SCOPED_TRACE(testing::Message() << "case " << s << " seed " << seed);
            auto w = setup(s, seed);
            EXPECT_EQ(w->timeline_count, counts[s]);
            u32 bulletins = 0, events = 0;
            for (u32 i = 0; i < w->timeline_count; i++) {
                const QvTimelineEvent &e = w->timeline[i];
                if (i > 0) {
                    // Equal ticks are allowed, so the order is not strict.
                    EXPECT_LE(w->timeline[i - 1].tick, e.tick);
                }
                if (e.kind == QV_EV_BULLETIN) {
                    bulletins++;
                    continue;
                }
                events++;
                // An earlier event would leave no room for its bulletin, which would have to come
                // before tick 0.
                EXPECT_GE(e.tick, 200u);
                bool announced = false;
                for (u32 j = 0; j < w->timeline_count; j++) {
                    const QvTimelineEvent &b = w->timeline[j];
                    // The notice is added to the bulletin's tick instead of subtracted from the
                    // event's, so the unsigned arithmetic cannot wrap below 0. p2 is a float,
                    // which holds whole numbers of this size exactly.
                    if (b.kind == QV_EV_BULLETIN && b.p2 == (f32)e.tick && b.tick + 200 == e.tick)
                        announced = true;
                }
                EXPECT_TRUE(announced) << "event at " << e.tick;
            }
            EXPECT_EQ(bulletins, events + 1);  // plus the opening bulletin
            EXPECT_EQ(w->timeline[0].tick, 0u);
            EXPECT_EQ(w->timeline[0].kind, QV_EV_BULLETIN);
        }
    }
}

TEST(scenario, jittered_values_stay_in_their_ranges)
{
    // Seeds 1 to 59 cover both layouts. The limits lie around the written values: gauge 84 +- 2,
    // wind 0.08 +- 0.005, and water 1300 +- 5 percent, which is 1235 to 1365.
    for (u32 seed = 1; seed < 60; seed++) {
        auto w = setup(1, seed);
        EXPECT_GE(w->gauge, 82.0f);
        EXPECT_LE(w->gauge, 86.0f);
        EXPECT_GE(w->wind_x, 0.075f);
        EXPECT_LE(w->wind_x, 0.085f);
        EXPECT_GE(w->wind_y, -0.004f);
        EXPECT_LE(w->wind_y, 0.004f);
        EXPECT_GE(w->clouds[0].x, 0.2f);
        EXPECT_LE(w->clouds[0].x, 0.8f);
        EXPECT_GE(w->clouds[0].water, 1300.0f * 0.95f);
        EXPECT_LE(w->clouds[0].water, 1300.0f * 1.05f);
        for (u32 i = 0; i < w->timeline_count; i++) {
            const QvTimelineEvent &e = w->timeline[i];
            if (e.kind != QV_EV_CLOUD) continue;
            const u32 bases[] = {1100, 1800, 1950, 2850};
            bool near_base = false;
            // The windows do not overlap, the closest being 1740 to 1860 and 1890 to 2010. The
            // smallest base is 1100, so b - 60 cannot wrap.
            for (u32 b : bases) near_base = near_base || (e.tick >= b - 60 && e.tick <= b + 60);
            EXPECT_TRUE(near_base) << e.tick;
        }
    }
}

TEST(scenario, jitter_and_announcement_edges)
{
    QvSetupRng off;
    qv_setup_rng_init(&off, 0, 0, 1);
    EXPECT_EQ(qv_scenario_jitter(&off, 0, 60), 0);
    // Even with jitter off the result is held at 0 or above, so a negative base gives 0.
    EXPECT_EQ(qv_scenario_jitter(&off, -5, 60), 0);
    EXPECT_EQ(qv_scenario_jitter(&off, 1200, 60), 1200);
    EXPECT_EQ(off.draws, 0u);

    // Around a base of 0 the jitter gives 0 (one draw) or 1..spread-1 (two draws).
    for (u32 seed = 1; seed < 200; seed++) {
        QvSetupRng g;
        qv_setup_rng_init(&g, 2, seed, 1);
        i32 t = qv_scenario_jitter(&g, 0, 60);
        EXPECT_GE(t, 0);
        EXPECT_LE(t, 59);
        EXPECT_TRUE(g.draws == 1 || g.draws == 2) << seed;
        // A positive result proves that the second draw was taken; a single draw has to mean 0.
        if (t > 0) {
            EXPECT_EQ(g.draws, 2u) << seed;
        }
    }

    std::unique_ptr<QvWorld> w(new QvWorld{});
    // Tick 200 is the earliest that leaves full notice, which puts the bulletin at exactly 0. The
    // 13 goes to the bulletin's p0 and the 7 to the event's own p0.
    qv_push_announced_event(w.get(), 13, 200, 50, QV_EV_SURGE, 7.0f, 0, 0, 0, 0, 0);
    ASSERT_EQ(w->timeline_count, 2u);
    EXPECT_EQ(w->timeline[0].tick, 0u);
    EXPECT_EQ(w->timeline[0].p0, 13.0f);
    EXPECT_EQ(w->timeline[0].p2, 200.0f);
    EXPECT_EQ(w->timeline[1].tick, 200u);
    EXPECT_EQ(w->timeline[1].p0, 7.0f);
    // A full timeline drops further events.
    for (int i = 0; i < 30; i++) qv_push_event(w.get(), 10, QV_EV_WIND, 0, 0, 0, 0, 0, 0);
    // Two entries were there already, so 22 of the 30 fit and the other 8 are dropped.
    EXPECT_EQ(w->timeline_count, 24u);
}

TEST(scenario, sandbags_only_on_a_fresh_county_world)
{
    auto coast = setup(4, 0);
    u64 before = coast->start_digest;
    // A refusal returns 0 and must leave the flood level, the flag and the start digest as they
    // were.
    EXPECT_EQ(qv_apply_sandbags(coast.get(), 1), 0);
    EXPECT_EQ(coast->flood_level, 112.0f);
    EXPECT_EQ(coast->sandbags, 0u);
    EXPECT_EQ(coast->start_digest, before);

    auto w = setup(1, 0);
    before = w->start_digest;
    EXPECT_EQ(qv_apply_sandbags(w.get(), 1), 1);
    EXPECT_EQ(w->flood_level, 116.0f);
    EXPECT_NE(w->start_digest, before);
    // Sandbags change the starting state, so the start digest is taken again to match the world as
    // it now stands.
    EXPECT_EQ(w->start_digest, qv_world_digest(w.get()));
    // The result tells whether the call was accepted, not whether sandbags are up: removing them
    // also returns 1. The level falls from 116 back to 112 and the first digest returns, so
    // switching leaves no trace.
    EXPECT_EQ(qv_apply_sandbags(w.get(), 0), 1);
    EXPECT_EQ(w->flood_level, 112.0f);
    EXPECT_EQ(w->start_digest, before);

    // One tick is enough to close the choice, even on a map that accepted it before.
    w->tick = 1;
    EXPECT_EQ(qv_apply_sandbags(w.get(), 1), 0);
    EXPECT_EQ(w->flood_level, 112.0f);
}

TEST(scenario, rebuild_matches_an_unticked_world)
{
    for (u32 s = 0; s < 6; s++) {
        auto live = setup(s, 4242);
        // The rebuild has to carry over the sandbag choice as well as the scenario and seed. On
        // case file 4 this call is refused.
        qv_apply_sandbags(live.get(), 1);
        std::unique_ptr<QvWorld> copy(new QvWorld{});
        // A result of 0 does not mean an empty copy: for case files 4 and 5 the world must still
        // match byte for byte.
        EXPECT_EQ(qv_world_rebuild(copy.get(), live.get()), s <= 3 ? 1 : 0);
        EXPECT_EQ(qv_world_digest(copy.get()), qv_world_digest(live.get())) << s;
        EXPECT_EQ(memcmp(copy.get(), live.get(), sizeof(QvWorld)), 0) << s;
    }
    // Rebuilding a world in place is safe.
    auto w = setup(3, 9);
    u64 d = w->start_digest;
    // Source and destination are the same object, so what the rebuild needs from the source has to
    // be read before the destination is overwritten.
    qv_world_rebuild(w.get(), w.get());
    EXPECT_EQ(w->start_digest, d);
}
