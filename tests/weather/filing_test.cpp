// Filing a closed shift: medals, score, advice, the career record and its save, the orders
// review and the lesson replays.
#include "weather/rules/qv_filing.h"
#include "weather/rules/qv_game.h"
#include "weather/rules/qv_goals.h"
#include "weather/rules/qv_progress.h"
#include "weather/rules/qv_review.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"
#include "weather/shift_fixture.h"

#include "lib/memory.h"
#include "lib/thread_context.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "weather/lane_zero.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using World = std::unique_ptr<QvWorld>;

// A closed world of a case file whose metrics the test sets: readings, peak gauge and IP.
World closed_world(u32 scenario, i32 outcome = QV_OUTCOME_APPROVED)
{
    World w(new QvWorld);
    qv_scenario_setup(w.get(), scenario, 0, 1);
    w->outcome = outcome;
    w->readings.farm_moisture = 80.0f;
    w->readings.town_health = 100.0f;
    w->readings.bridge_health = 100.0f;
    w->readings.forest_preserved = 100.0f;
    w->readings.district_farms[0] = w->readings.district_farms[1] = 8;
    w->readings.district_moisture[0] = w->readings.district_moisture[1] = 80.0f;
    w->peak_gauge = 90.0f;
    w->ip = 3;
    return w;
}

void set_metric(QvWorld *w, i32 kind, f32 v)
{
    switch (kind) {
    case QV_GOAL_FARM: w->readings.farm_moisture = v; break;
    case QV_GOAL_TOWN: w->readings.town_health = v; break;
    case QV_GOAL_BRIDGE: w->readings.bridge_health = v; break;
    case QV_GOAL_FOREST: w->readings.forest_preserved = v; break;
    case QV_GOAL_PEAK_GAUGE: w->peak_gauge = v; break;
    case QV_GOAL_DRIEST_DISTRICT: w->readings.district_moisture[0] = v; break;
    }
}

// Files orders (tick, order) the way the HUD's confirm does and plays the shift to its close
// and through its review and lesson.
Game play(u32 scenario, const std::vector<std::pair<u32, QvOrder>> &orders, u32 seed = 0)
{
    Game g = running(scenario, seed);
    size_t next = 0;
    for (int frame = 0; frame < 20000; frame++) {
        if (g->phase == QV_PHASE_RUNNING && !g->auto_file && next < orders.size() && orders[next].first == g->world.tick) {
            g->auto_file = 1;
            g->auto_file_order = orders[next].second;
            next++;
        }
        qv_tick(g.get(), 0.1f);
        if (g->phase == QV_PHASE_CLOSED && g->lesson.state != QV_LESSON_RUNNING && !g->review.review_running) break;
    }
    return g;
}

void goal_values(const QvWorld *w, f32 out[4])
{
    for (u32 i = 0; i < 4; i++) out[i] = i < w->goal_count ? qv_goal_metric(w, (u32)w->goals[i].kind) : 0.0f;
}

} // namespace

TEST(filing_medals, criteria_at_their_edges)
{
    for (u32 cf = 0; cf < 6; cf++) {
        for (u32 tier : {3u, 4u}) {
            QvMedalCriteria c;
            qv_medal_criteria(&c, cf, tier);
            ASSERT_GE(c.count, 1) << cf;
            // The world meets every goal and both tiers' criteria exactly at their thresholds.
            World w = closed_world(cf);
            QvMedalCriteria both[2];
            qv_medal_criteria(&both[0], cf, 3);
            qv_medal_criteria(&both[1], cf, 4);
            for (const QvMedalCriteria &t : both)
                for (i32 i = 0; i < t.count; i++) set_metric(w.get(), t.criteria[i].kind, t.criteria[i].threshold);
            // A tier's stricter criterion wins where both name the same metric.
            for (i32 i = 0; i < both[1].count; i++) set_metric(w.get(), both[1].criteria[i].kind, both[1].criteria[i].threshold);
            w->ip = both[1].min_ip_left;
            ASSERT_EQ(qv_medal_criteria_met(w.get(), 3), 1u) << cf;
            ASSERT_EQ(qv_medal_criteria_met(w.get(), 4), 1u) << cf;
            EXPECT_EQ(qv_shift_medal(w.get()), (u32)QV_MEDAL_DISTINGUISHED) << cf;
            // Just past any criterion of the tier, the tier is missed.
            for (i32 i = 0; i < c.count; i++) {
                const QvMedalCriterion &k = c.criteria[i];
                World x(new QvWorld(*w));
                set_metric(x.get(), k.kind, k.direction == QV_AT_MOST ? k.threshold + 0.01f : k.threshold - 0.01f);
                EXPECT_EQ(qv_medal_criteria_met(x.get(), tier), 0u) << cf << " tier " << tier << " criterion " << i;
                EXPECT_LT(qv_shift_medal(x.get()), tier) << cf << " tier " << tier << " criterion " << i;
            }
        }
    }
    QvMedalCriteria none;
    EXPECT_EQ(qv_medal_criteria(&none, 6, 3)->count, 0);
    EXPECT_EQ(qv_medal_criteria(&none, 2, 2)->count, 0);
    // DISTINGUISHED on Flash Flood Friday needs an IP left over.
    World ff = closed_world(1);
    set_metric(ff.get(), QV_GOAL_PEAK_GAUGE, 100.0f);
    ff->ip = 0;
    EXPECT_EQ(qv_shift_medal(ff.get()), (u32)QV_MEDAL_COMMENDED);
    ff->ip = 1;
    EXPECT_EQ(qv_shift_medal(ff.get()), (u32)QV_MEDAL_DISTINGUISHED);
    ff->stats.override_used = 1;  // the override caps the medal at APPROVED
    EXPECT_EQ(qv_shift_medal(ff.get()), (u32)QV_MEDAL_APPROVED);
    // The Parade: DISTINGUISHED met but COMMENDED missed is APPROVED.
    World parade = closed_world(0);
    set_metric(parade.get(), QV_GOAL_FARM, 71.0f);
    set_metric(parade.get(), QV_GOAL_PEAK_GAUGE, 95.0f);
    set_metric(parade.get(), QV_GOAL_BRIDGE, 89.0f);
    EXPECT_EQ(qv_medal_criteria_met(parade.get(), 4), 1u);
    EXPECT_EQ(qv_shift_medal(parade.get()), (u32)QV_MEDAL_APPROVED);
    parade->outcome = QV_OUTCOME_MISSED;
    EXPECT_EQ(qv_shift_medal(parade.get()), (u32)QV_MEDAL_NOT_APPROVED);
}

TEST(filing_score, breakdown_cases)
{
    // The Parade: farm >= 60, town >= 80, bridge >= 60, each met exactly.
    World w = closed_world(0);
    set_metric(w.get(), QV_GOAL_FARM, 60.0f);
    set_metric(w.get(), QV_GOAL_TOWN, 80.0f);
    set_metric(w.get(), QV_GOAL_BRIDGE, 60.0f);
    w->stats.rain_total = 10.0f;
    w->stats.rain_farm = 4.0f;
    QvScoreBreakdown b;
    qv_shift_score(&b, w.get());
    EXPECT_EQ(b.approved, 1u);
    EXPECT_EQ(b.approval_points, 1000);
    EXPECT_EQ(b.goal_points, 300);
    EXPECT_EQ(b.margin_points, 0);
    EXPECT_EQ(b.standing_points, 80);  // (80 + 60 + 100) / 3
    EXPECT_EQ(b.rain_points, 20);
    EXPECT_FLOAT_EQ(b.rain_on_target_pct, 40.0f);
    EXPECT_EQ(b.ip_points, 30);
    EXPECT_EQ(b.total, 1000 + 300 + 0 + 80 + 20 + 30);
    // Margins: farm +10 of 20 (25), town +10 of 100 - 80 (25), bridge +40 of 40 (50).
    set_metric(w.get(), QV_GOAL_FARM, 70.0f);
    set_metric(w.get(), QV_GOAL_TOWN, 90.0f);
    set_metric(w.get(), QV_GOAL_BRIDGE, 100.0f);
    qv_shift_score(&b, w.get());
    EXPECT_EQ(b.margin_points, 100);
    // A missed goal earns nothing; a failed shift no approval points.
    set_metric(w.get(), QV_GOAL_FARM, 50.0f);
    w->outcome = QV_OUTCOME_MISSED;
    w->ip = -2;
    qv_shift_score(&b, w.get());
    EXPECT_EQ(b.approval_points, 0);
    EXPECT_EQ(b.goal_points, 200);
    EXPECT_EQ(b.margin_points, 75);
    EXPECT_EQ(b.ip_points, 0);

    // A goal at threshold 100 scales by 1: a margin of 1 or more earns the full 50.
    World h = closed_world(1);
    h->goals[1].threshold = 100.0f;  // bridge >= 100
    set_metric(h.get(), QV_GOAL_BRIDGE, 101.5f);
    set_metric(h.get(), QV_GOAL_TOWN, 85.0f);
    set_metric(h.get(), QV_GOAL_PEAK_GAUGE, 125.0f);
    qv_shift_score(&b, h.get());
    EXPECT_EQ(b.margin_points, 50);
    // Rain on target: the forest goal's share, else what kept out of the river; none below 0.001.
    World e = closed_world(2);
    e->stats.rain_total = 8.0f;
    e->stats.rain_forest = 6.0f;
    qv_shift_score(&b, e.get());
    EXPECT_EQ(b.rain_points, 37);
    h->stats.rain_total = 5.0f;
    h->stats.rain_water = 1.0f;
    qv_shift_score(&b, h.get());
    EXPECT_EQ(b.rain_points, 40);
    h->stats.rain_total = 0.001f;
    qv_shift_score(&b, h.get());
    EXPECT_EQ(b.rain_points, 0);
    EXPECT_EQ(b.rain_on_target_pct, 0.0f);
}

TEST(filing_advice, branches)
{
    struct Case {
        const char *what;
        u32 scenario;
        void (*prepare)(QvWorld *w);
        u32 advice;
    } cases[] = {
        {"approved", 0, [](QvWorld *) {}, 0},
        {"no orders", 0, [](QvWorld *w) { w->outcome = 2; w->stats.orders_applied = 0; }, 1},
        {"farms dried out", 0, [](QvWorld *w) { w->readings.farm_moisture = 50; w->stats.farm_goal_met_tick = 900; }, 3},
        {"released rain missed the farms", 0,
         [](QvWorld *w) { w->readings.farm_moisture = 50; w->stats.release_total = 10; w->stats.release_farm = 3.9f; }, 2},
        {"released rain into the river", 0,
         [](QvWorld *w) {
             w->readings.farm_moisture = 50;
             w->stats.release_total = 10;
             w->stats.release_farm = 1;
             w->stats.release_water = 3.1f;
         },
         11},
        {"farms peaked too low", 0, [](QvWorld *w) { w->readings.farm_moisture = 50; w->stats.release_total = 10; w->stats.release_farm = 4; }, 4},
        {"water carried away", 0, [](QvWorld *w) { w->readings.farm_moisture = 50; w->stats.carried_away = 201; }, 5},
        {"peak gauge", 1, [](QvWorld *w) { w->peak_gauge = 130; }, 6},
        {"bridge", 1, [](QvWorld *w) { w->readings.bridge_health = 60; }, 7},
        {"town flooded", 1, [](QvWorld *w) { w->readings.town_health = 60; w->stats.town_flood_damage = 5; w->stats.town_fire_damage = 5; }, 8},
        {"town burned", 2, [](QvWorld *w) { w->readings.town_health = 60; w->stats.town_fire_damage = 5; w->stats.town_flood_damage = 4.9f; }, 9},
        {"forest", 2, [](QvWorld *w) { w->readings.forest_preserved = 40; }, 10},
        {"driest district", 3, [](QvWorld *w) { w->goals[0].kind = QV_GOAL_DRIEST_DISTRICT; w->readings.district_moisture[0] = 10; }, 4},
        {"catastrophe with every goal met", 0, [](QvWorld *w) { w->outcome = 3; }, 7},
        // The goal that failed first decides: the bridge failed before the town here.
        {"earliest failure", 1,
         [](QvWorld *w) {
             w->readings.bridge_health = 60;
             w->readings.town_health = 60;
             w->stats.goal_fail_tick[0] = 2000;
             w->stats.goal_fail_tick[1] = 1500;
         },
         7},
    };
    for (const Case &k : cases) {
        World w = closed_world(k.scenario);
        w->stats.orders_applied = 1;
        k.prepare(w.get());
        if (w->outcome == QV_OUTCOME_APPROVED) {
            bool all = true;
            for (u32 i = 0; i < w->goal_count; i++)
                all = all && qv_goal_met(&w->goals[i], qv_goal_metric(w.get(), (u32)w->goals[i].kind));
            if (!all) w->outcome = QV_OUTCOME_MISSED;
        }
        EXPECT_EQ(qv_shift_advice(w.get()), k.advice) << k.what;
    }
    World all_met = closed_world(0);
    EXPECT_EQ(qv_earliest_missed_objective(all_met.get()), -1);
    all_met->readings.farm_moisture = 10.0f;  // farm goals have no failure tick: they rank last
    all_met->readings.bridge_health = 10.0f;
    all_met->stats.goal_fail_tick[2] = 3000;
    EXPECT_EQ(qv_earliest_missed_objective(all_met.get()), 2);
    all_met->stats.goal_fail_tick[2] = -1;
    EXPECT_EQ(qv_earliest_missed_objective(all_met.get()), 0);  // ties: the lower index
}

TEST(filing_records, best_scores_and_announcements)
{
    Game g = running(3);
    auto file = [&](i32 outcome, u32 score_goals_met) {
        qv_reset(g.get(), 0);
        g->phase = QV_PHASE_CLOSED;
        g->world.outcome = outcome;
        g->world.stats.orders_applied = 1;
        g->world.readings.town_health = score_goals_met ? 100.0f : 0.0f;
        qv_file_shift(g.get());
        return g->results;
    };
    QvFilingResults r = file(QV_OUTCOME_MISSED, 1);  // first attempt, not approved: a new best
    EXPECT_EQ(r.new_best_shown, 1u);
    EXPECT_EQ(r.medal, (u32)QV_MEDAL_NOT_APPROVED);
    const QvShiftRecord &s = g->progress.shifts[3];
    EXPECT_EQ(s.attempts, 1u);
    EXPECT_EQ(s.best_attempt_score, (i32)r.score);
    EXPECT_EQ(s.score_rules, 2u);
    u32 first = r.score;
    r = file(QV_OUTCOME_MISSED, 0);  // a worse second attempt is not
    EXPECT_EQ(r.new_best_shown, 0u);
    EXPECT_LT(r.score, first);
    EXPECT_EQ(s.best_attempt_score, (i32)first);
    EXPECT_EQ(s.attempts, 2u);
    EXPECT_EQ(g->progress.campaign.filed, 2u);
    EXPECT_EQ(g->progress.campaign.ledger_count, 2u);

    // A best from the earlier scoring rules is replaced by the next approval, silently.
    g->progress.shifts[3] = QvShiftRecord{4, 1, 5000, 2, 5000, 100, 0, 0, 1};
    r = file(QV_OUTCOME_APPROVED, 1);
    EXPECT_EQ(r.new_best_shown, 0u);
    EXPECT_EQ(r.first_approval, 0u);
    EXPECT_EQ(s.best_approved_score, (i32)r.score);
    EXPECT_EQ(s.best_score, (i32)r.score);
    EXPECT_EQ(s.passes, 2u);
    EXPECT_EQ(s.score_rules, 2u);
    EXPECT_EQ(s.best_ip_left, g->world.ip);
    // Now under current rules: a lower approval is no new best and changes nothing.
    u32 best = r.score;
    g->progress.shifts[3].best_approved_score = (i32)best + 100;
    r = file(QV_OUTCOME_APPROVED, 1);
    EXPECT_EQ(r.new_best_shown, 0u);
    EXPECT_EQ(s.best_approved_score, (i32)best + 100);

    // Variable conditions fill the other half; a first approval there is announced.
    g->seed = 8021;
    qv_reset(g.get(), 8021);
    g->phase = QV_PHASE_CLOSED;
    g->world.outcome = QV_OUTCOME_APPROVED;
    g->world.readings.town_health = 100.0f;
    qv_file_shift(g.get());
    EXPECT_EQ(g->results.variable_used, 1u);
    EXPECT_EQ(g->results.first_variable_approval, 1u);
    EXPECT_EQ(g->results.first_approval, 0u);
    EXPECT_EQ(g->progress.variable_shifts[3].passes, 1u);
    EXPECT_EQ(g->progress.variable_shifts[3].best_seed, 8021u);
    // Filing happens once.
    u32 attempts = g->progress.variable_shifts[3].attempts;
    qv_file_shift(g.get());
    EXPECT_EQ(g->progress.variable_shifts[3].attempts, attempts);
}

TEST(filing_records, all_six_approved_is_announced_once)
{
    Game g = running(5);
    for (u32 k = 0; k < 5; k++) g->progress.shifts[k] = QvShiftRecord{1, 1, 1200, 2, 1200, 0, 0, 0, 2};
    qv_reset(g.get(), 0);
    g->world.outcome = QV_OUTCOME_APPROVED;
    qv_file_shift(g.get());
    EXPECT_EQ(g->results.all_approved, 1u);
    EXPECT_EQ(g->results.first_approval, 1u);
    qv_reset(g.get(), 0);
    g->world.outcome = QV_OUTCOME_APPROVED;
    qv_file_shift(g.get());
    EXPECT_EQ(g->results.all_approved, 0u);
}

namespace {

// A per-user data folder of the test's own, and the career's path in it.
struct CareerHome {
    TempFolder home;
    ScopedEnv data_home{"XDG_DATA_HOME", home.path().c_str()};
    std::string path = [] {
        Arena *a = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
        Allocator alloc;
        arena_allocator(&alloc, a);
        std::string p = qv_progress_path(&alloc, "");
        arena_destroy(a);
        return p;
    }();
};

} // namespace

TEST(filing_save, scripted_and_practice_filings_write_nothing)
{
    CareerHome career;
    const std::string &path = career.path;
    ASSERT_EQ(path.rfind(career.home.path(), 0), 0u);

    Game g = running(0);  // scripted: never saved
    g->world.outcome = QV_OUTCOME_MISSED;
    qv_file_shift(g.get());
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);

    g->scripted = 0;  // practice: the results page shows it, the next reset undoes it
    qv_reset(g.get(), 0);
    g->practice = 1;
    g->world.outcome = QV_OUTCOME_MISSED;
    qv_file_shift(g.get());
    EXPECT_EQ(g->snapshot_taken, 1u);
    EXPECT_EQ(g->progress.shifts[0].attempts, 2u);
    EXPECT_NE(stat(path.c_str(), &st), 0);
    qv_reset(g.get(), 0);
    EXPECT_EQ(g->progress.shifts[0].attempts, 1u);

    g->practice = 0;  // a kept filing is saved
    g->world.outcome = QV_OUTCOME_MISSED;
    qv_file_shift(g.get());
    QvProgressRecord r;
    EXPECT_EQ(qv_progress_load(path.c_str(), &r), 1u);
    EXPECT_EQ(r.shifts[0].attempts, 2u);
    EXPECT_EQ(r.campaign.filed, 2u);
}

// A filing whose save fails tells the player on its results page, every filing it fails (a
// player told at the start must not file on unwarned); a save that works says nothing.
TEST(filing_save, a_career_not_being_saved_is_told_at_each_filing)
{
    CareerHome career;
    Game g = running(0);
    g->scripted = 0;
    g->world.outcome = QV_OUTCOME_MISSED;
    qv_file_shift(g.get());
    EXPECT_EQ(g->results.not_saved, 0u);
    ASSERT_EQ(mkdir((career.path + ".tmp").c_str(), 0777), 0);  // no new career can be written now
    for (u32 filing = 0; filing < 3; filing++) {
        qv_reset(g.get(), 0);
        g->world.outcome = QV_OUTCOME_MISSED;
        qv_file_shift(g.get());
        EXPECT_EQ(g->results.not_saved, 1u) << filing;
        EXPECT_EQ(g->not_saved_told, 1u) << filing;
        EXPECT_NE(std::string(qv_progress_save_problem()).find("cannot be written"), std::string::npos);
    }
}

// Every order's replay without it is the shift an independent player would have had without
// filing it; the review's effect is the live result against that.
TEST(filing_review, replays_match_independent_shifts)
{
    const std::vector<std::pair<u32, QvOrder>> orders = {
        {400, {QV_ORDER_SUN, 0, 5.19998121f, 5.0f, 0, 0}},
        {1200, {QV_ORDER_SUN, 1, 2.80000162f, 7.5f, 0, 0}},
        {1300, {QV_ORDER_RAIN, 1, 0, 0, 0, 0}},
        {2050, {QV_ORDER_SUN, 3, 6.2999897f, 9.0f, 0, 0}},
    };
    Game g = play(1, orders);
    ASSERT_EQ(g->review.review_done, 1u);
    ASSERT_EQ(g->review.count, 4u);
    f32 live[4];
    goal_values(&g->world, live);
    Game none = play(1, {});
    EXPECT_EQ(g->review.baseline_outcome, (u32)none->world.outcome);
    EXPECT_EQ(memcmp(&g->review.baseline_readings, &none->world.readings, sizeof(QvGoalReadings)), 0);
    for (u32 i = 0; i < 4; i++) {
        const QvOrderReview &r = g->review.records[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.applied, 1u);
        EXPECT_EQ(r.replayed, 1u);
        EXPECT_EQ(r.log_index, i);
        std::vector<std::pair<u32, QvOrder>> without = orders;
        without.erase(without.begin() + i);
        Game other = play(1, without);
        f32 expected[4];
        goal_values(&other->world, expected);
        for (u32 k = 0; k < 3; k++) {
            EXPECT_EQ(r.final_without[k], expected[k]) << "goal " << k;
            EXPECT_EQ(r.final_with[k], live[k]) << "goal " << k;
            f32 gain = g->world.goals[k].direction == QV_AT_MOST ? expected[k] - live[k] : live[k] - expected[k];
            EXPECT_EQ(r.effect[k], gain) << "goal " << k;
        }
        EXPECT_EQ(r.replay_outcome, (u32)other->world.outcome);
        EXPECT_EQ(r.replay_medal, other->results.medal);
        // Filed with a current forecast, measured 30 s later: with nothing else filed in
        // between the measurement is exactly the promise.
        EXPECT_EQ(r.near_known, 1u);
        EXPECT_EQ(r.measured, 1u);
    }
    EXPECT_EQ(memcmp(g->review.records[3].forecast_gain, g->review.records[3].measured_gain, sizeof(f32) * 3), 0);
    EXPECT_LT(qv_order_main_objective(g.get(), 2), 3u);
    EXPECT_EQ(qv_order_main_objective(g.get(), 40), 0u);
}

TEST(filing_review, matching_early_filing_and_the_record_limit)
{
    // Two identical orders in one tick take two distinct log entries.
    Game g = running(2);
    run_to_tick(g.get(), 30);
    QvOrder sun{QV_ORDER_SUN, 0, 4.0f, 4.0f, 0, 0};
    ASSERT_EQ(qv_file_order(g.get(), &sun), 0u);
    ASSERT_EQ(qv_file_order(g.get(), &sun), 0u);
    run_to_tick(g.get(), 32);
    ASSERT_EQ(g->review.count, 2u);
    EXPECT_EQ(g->review.records[0].applied, 1u);
    EXPECT_EQ(g->review.records[1].applied, 1u);
    EXPECT_NE(g->review.records[0].log_index, g->review.records[1].log_index);
    EXPECT_EQ(g->review.records[0].aim_x, 4.0f);

    // Filed early (the approval-lost page): the review replays only up to the filing tick.
    run_to_tick(g.get(), 500);
    g->world.outcome = QV_OUTCOME_MISSED;
    g->phase = QV_PHASE_CLOSED;
    qv_file_shift(g.get());
    EXPECT_EQ(g->lesson.state, (u32)QV_LESSON_NONE);  // no lesson for a shift cut short
    for (int f = 0; f < 100 && g->review.review_running; f++) qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->review.review_done, 1u);
    EXPECT_EQ(g->review.replay.tick, 500u);
    EXPECT_EQ(g->review.records[1].replay_outcome, 0u);

    // More than 32 orders: no new record, but each is filed and applied.
    Game h = running(2);
    h->world.ip = 200;
    run_to_tick(h.get(), 10);
    for (u32 i = 0; i < 40; i++) {
        if (h->world.order_count == 8) run_to_tick(h.get(), h->world.tick + 1);
        QvOrder o{QV_ORDER_RAIN, 0, 0, 0, 0, 0};  // no slot limit, unlike gusts and lenses
        ASSERT_EQ(qv_file_order(h.get(), &o), 0u) << i;
    }
    run_to_tick(h.get(), h->world.tick + 1);
    EXPECT_EQ(h->review.count, 32u);
    EXPECT_EQ(h->world.stats.orders_applied, 40u);
    EXPECT_EQ(h->world.order_log_count, 32u);
    EXPECT_EQ(h->filings, 40u);
}

// A shift filed for review on its last ticks is still cut short: the world's tick already names
// the next tick, so at 3,599 one tick of the shift is left. Its review stops at the filing tick
// and it gets no lesson, where a shift played to its close would.
TEST(filing_review, filed_on_the_last_ticks_is_early)
{
    for (u32 tick : {3598u, 3599u}) {
        SCOPED_TRACE(tick);
        Game g = running(0);
        run_to_tick(g.get(), 100);
        g->auto_file = 1;
        g->auto_file_order = QvOrder{QV_ORDER_SUN, 0, 19.5f, 11.5f, 0, 0};
        run_to_tick(g.get(), tick);
        ASSERT_EQ(g->world.tick, tick);
        ASSERT_EQ(g->world.outcome, QV_OUTCOME_RUNNING);
        ASSERT_EQ(g->review.count, 1u);
        g->world.outcome = QV_OUTCOME_MISSED;
        g->phase = QV_PHASE_CLOSED;
        qv_file_shift(g.get());
        ASSERT_EQ(g->results.advice, (u32)QV_ADVICE_FARMS_LOW);  // the advice that asks for a lesson
        EXPECT_EQ(g->lesson.state, (u32)QV_LESSON_NONE);
        for (int f = 0; f < 100 && g->review.review_running; f++) qv_tick(g.get(), 0.1f);
        ASSERT_EQ(g->review.review_done, 1u);
        EXPECT_EQ(g->review.replay.tick, tick);
        EXPECT_EQ(g->review.records[0].replay_outcome, 0u);
        EXPECT_EQ(g->review.baseline_outcome, 0u);
    }
}

// A lesson that finds approval with one more Rain Release at tick T on cloud C is right: that
// release, filed live at T after the tick's other orders, is approved.
TEST(filing_lesson, extra_release_reproduces_live)
{
    const std::vector<std::pair<u32, QvOrder>> orders = {{100, {QV_ORDER_SUN, 0, 19.5f, 11.5f, 0, 0}}};
    Game g = play(0, orders);
    ASSERT_EQ(g->results.advice, (u32)QV_ADVICE_FARMS_LOW);
    ASSERT_EQ(g->lesson.state, (u32)QV_LESSON_DONE);
    ASSERT_EQ(g->lesson.mode, 0u);
    ASSERT_EQ(g->lesson.result, 1u);
    u32 tick = g->lesson.success_tick;
    EXPECT_EQ((tick - 100) % 200, 0u);
    std::vector<std::pair<u32, QvOrder>> with = orders;
    with.push_back({tick, QvOrder{QV_ORDER_RAIN, (i32)g->lesson.branch_cloud, 0, 0, 0, 0}});
    Game live = play(0, with);
    EXPECT_EQ(live->world.outcome, QV_OUTCOME_APPROVED);
    // One tried at every 200 ticks before it was found.
    EXPECT_GE(g->lesson.branches_tried, 1u);

    // When none is found: advice 12.
    Game dry = play(3, orders);
    EXPECT_EQ(dry->lesson.mode, 0u);
    EXPECT_EQ(dry->lesson.result, 0u);
    EXPECT_EQ(dry->results.advice, (u32)QV_ADVICE_NO_SINGLE_RELEASE);
}

TEST(filing_lesson, without_the_players_rain_releases)
{
    // A Rain Release into the storm train floods the river; the lesson replays the shift
    // without it and finds the missed goal met: advice 13.
    const std::vector<std::pair<u32, QvOrder>> orders = {
        {400, {QV_ORDER_SUN, 0, 5.19998121f, 5.0f, 0, 0}},
        {1200, {QV_ORDER_SUN, 1, 2.80000162f, 7.5f, 0, 0}},
        {2050, {QV_ORDER_SUN, 3, 6.2999897f, 9.0f, 0, 0}},
        {2100, {QV_ORDER_RAIN, 3, 0, 0, 0, 0}},
        {2880, {QV_ORDER_SUN, 4, 11.2400112f, 8.5f, 0, 0}},
    };
    Game g = play(1, orders);
    ASSERT_NE(g->world.outcome, QV_OUTCOME_APPROVED);
    EXPECT_EQ(g->lesson.mode, 1u);
    EXPECT_EQ(g->lesson.state, (u32)QV_LESSON_DONE);
    EXPECT_EQ(g->lesson.result, 1u);
    EXPECT_EQ(g->results.advice, (u32)QV_ADVICE_FEWER_RELEASES);
    // The lesson's world is the live shift without the release.
    std::vector<std::pair<u32, QvOrder>> without = orders;
    without.erase(without.begin() + 3);
    Game other = play(1, without);
    EXPECT_EQ(g->lesson.peak_gauge, other->world.peak_gauge);
    EXPECT_EQ(g->lesson.flood_ticks, other->world.stats.flood_ticks);
}
