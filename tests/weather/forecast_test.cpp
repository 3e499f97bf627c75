// The forecast projector: projections equal the live shift, results, scheduling and queries.
#include "weather/rules/qv_forecast.h"
#include "weather/rules/qv_game.h"
#include "weather/shift_fixture.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"

#include <gtest/gtest.h>
#include <math.h>
#include <memory>
#include <string.h>

namespace {

using Proj = std::unique_ptr<QvProjection>;



Proj project(const QvGame *g, const QvOrder *o, u32 ticks)
{
    Proj p(new QvProjection{});
    qv_forecast_begin(p.get(), g, o, ticks);
    while (!qv_forecast_run(p.get(), 97)) {
    }
    return p;
}

// An order of each kind that the case file's world accepts at its current tick.
QvOrder order_of_kind(const QvGame *g, i32 kind)
{
    const QvCloud *c = nullptr;
    for (const QvCloud &k : g->world.clouds)
        if (k.active && k.water > 0.0f) {
            c = &k;
            break;
        }
    f32 x = c ? fminf(fmaxf(c->x + 1.0f, 0.0f), 19.5f) : 10.0f, y = c ? fminf(fmaxf(c->y, 0.0f), 11.5f) : 6.0f;
    switch (kind) {
    case QV_ORDER_RAIN: return QvOrder{QV_ORDER_RAIN, c ? c->id : 0, 0, 0, 0, 0};
    case QV_ORDER_GUST: return QvOrder{QV_ORDER_GUST, 0, x, y, 0.0f, 1.0f};
    default: return QvOrder{QV_ORDER_SUN, 0, x, y, 0, 0};
    }
}

} // namespace

// The promise the game makes: an order's forecast is what the live shift does once it is
// filed at the forecast's tick, tick for tick, up to the close.
TEST(forecast, equals_the_live_shift_for_every_kind_and_case_file)
{
    for (u32 s = 0; s < 6; s++) {
        for (i32 kind : {0, (i32)QV_ORDER_RAIN, (i32)QV_ORDER_GUST, (i32)QV_ORDER_SUN}) {
            for (u32 span : {300u, 0u}) {
                SCOPED_TRACE(testing::Message() << "case " << s << " kind " << kind << " span " << span);
                Game g = running(s, s == 3 ? 8021 : 0);
                run_to_tick(g.get(), 150);
                QvOrder o = order_of_kind(g.get(), kind);
                u32 n = span ? span : g->world.shift_ticks - g->world.tick;
                Proj p = project(g.get(), kind ? &o : nullptr, n);
                ASSERT_EQ(p->result.complete, 1u);
                if (kind) {
                    ASSERT_EQ(qv_file_order(g.get(), &o), 0u);
                }
                g->speed = 4;
                g->budget_override = 1;  // the live projections never touch the world: keep them cheap
                u32 end = g->world.tick + n;
                while (g->world.tick < end && g->world.outcome == 0) qv_tick(g.get(), 0.1f);
                EXPECT_EQ(p->result.end_tick, g->world.tick);
                EXPECT_EQ(p->result.outcome, (u32)g->world.outcome);
                EXPECT_EQ(p->result.digest, qv_world_digest(&g->world));
                EXPECT_EQ(memcmp(&p->result.end_readings, &g->world.readings, sizeof(QvGoalReadings)), 0);
                EXPECT_EQ(p->result.end_peak_gauge, g->world.peak_gauge);
            }
        }
    }
}

TEST(forecast, a_refused_order_is_carried_but_changes_nothing)
{
    Game g = running(1);
    run_to_tick(g.get(), 20);
    g->world.ip = 1;
    QvOrder rain{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
    ASSERT_EQ(qv_order_check(g.get(), &rain), (u32)QV_REFUSE_IP);
    Proj with = project(g.get(), &rain, 300), without = project(g.get(), nullptr, 300);
    EXPECT_EQ(with->result.has_order, 1u);
    EXPECT_TRUE(qv_order_equal(&with->result.order, &rain));
    EXPECT_EQ(without->result.has_order, 0u);
    EXPECT_EQ(with->result.digest, without->result.digest);
    EXPECT_EQ(memcmp(with->result.goal_values, without->result.goal_values, sizeof(with->result.goal_values)), 0);
}

TEST(forecast, samples_rain_risk_and_hazards)
{
    Game g = running(1);
    run_to_tick(g.get(), 1200);  // two storms on the map
    Proj p = project(g.get(), nullptr, 300);
    const QvForecast &f = p->result;
    u32 active = 0;
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        const QvCloud &c = g->world.clouds[s];
        if (!c.active) continue;
        active++;
        EXPECT_EQ(f.path_count[s], 31u) << s;  // ticks 0, 10, ..., 300
        EXPECT_EQ(f.paths[s][0][0], c.x);
        EXPECT_EQ(f.paths[s][30][0], p->world.clouds[s].x);
    }
    EXPECT_GE(active, 2u);
    EXPECT_EQ(f.start_tick, 1200u);
    EXPECT_EQ(f.ticks, 300u);
    EXPECT_EQ(f.end_tick, 1500u);
    f32 rain = 0.0f, risk = 0.0f;
    for (u32 i = 0; i < QV_CELLS; i++) {
        rain += f.rain_sum[i];
        EXPECT_GE(f.peak_risk[i], 0.0f);
        EXPECT_LE(f.peak_risk[i], 1.0f);
        risk = fmaxf(risk, f.peak_risk[i]);
    }
    EXPECT_NEAR(rain, p->world.stats.rain_total - g->world.stats.rain_total, 0.05f);
    EXPECT_GT(risk, 0.0f);
    EXPECT_GE(f.peak_gauge, g->world.gauge);
    EXPECT_EQ(f.start_readings.gauge, g->world.readings.gauge);

    // The flood of an unmanaged Flash Flood Friday: the closing forecast ends early with the
    // catastrophe and names every hazard it met.
    Proj c = project(g.get(), nullptr, g->world.shift_ticks - g->world.tick);
    EXPECT_EQ(c->result.outcome, (u32)QV_OUTCOME_CATASTROPHE);
    EXPECT_LT(c->result.end_tick, 3600u);
    EXPECT_EQ(c->result.ticks, c->result.end_tick - 1200u);
    EXPECT_TRUE(c->result.hazards & QV_HAZ_GAUGE_OVER_100);
    EXPECT_TRUE(c->result.hazards & QV_HAZ_BRIDGE_FELL);
    EXPECT_TRUE(c->result.hazards & QV_HAZ_TOWN_FELL);
    EXPECT_TRUE(c->result.hazards & QV_HAZ_PEAK_GOAL_FAILS);
    EXPECT_FALSE(c->result.hazards & QV_HAZ_BURNED);
    EXPECT_EQ(c->result.fail_bits, 0x7u);
    EXPECT_NE(c->result.goal_fail_bits, 0u);
    // The last sample is the end position, even off the 10-tick grid.
    for (u32 s = 0; s < QV_MAX_CLOUDS; s++) {
        if (!c->result.has_path[s] || !c->world.clouds[s].active) continue;
        u32 k = c->result.path_count[s] - 1;
        if (k < 30) {
            EXPECT_EQ(c->result.paths[s][k][0], c->world.clouds[s].x) << s;
        }
    }
    // A zero-length projection finishes at once.
    Proj z = project(g.get(), nullptr, 0);
    EXPECT_EQ(z->result.ticks, 0u);
    EXPECT_EQ(z->result.complete, 1u);
}

TEST(forecast, burning_forest_shows_in_hazards_and_goals)
{
    Game g = running(2);
    run_to_tick(g.get(), 450);  // the first ember has caught
    ASSERT_GT(g->world.readings.burning, 0u);
    Proj p = project(g.get(), nullptr, 300);
    EXPECT_TRUE(p->result.hazards & QV_HAZ_BURNED);
    EXPECT_LT(p->result.goal_values[0], 100.0f);  // forest preserved goes down
}

TEST(forecast, auto_file_waits_for_an_exact_forecast)
{
    Game g = running(0);
    run_to_tick(g.get(), 60);
    g->budget_override = 50;  // the near pair needs 600 ticks: twelve frames
    QvOrder o{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
    g->auto_file = 1;
    g->auto_file_order = o;
    u32 frames = 0;
    f32 progress = 0.0f;
    while (g->auto_file && frames < 40) {
        qv_tick(g.get(), 0.1f);
        frames++;
        if (g->auto_file) {
            EXPECT_EQ(g->world.tick, 60u);  // the clock stands still meanwhile
            f32 now = qv_forecast_progress(g.get());
            EXPECT_GT(now, progress);
            EXPECT_LT(now, 1.0f);
            progress = now;
        }
    }
    EXPECT_EQ(frames, 12u);
    EXPECT_EQ(g->filings, 1u);
    EXPECT_EQ(g->world.tick, 60u);
    ASSERT_EQ(g->review.count, 1u);
    EXPECT_EQ(g->review.records[0].near_known, 1u);
    EXPECT_EQ(g->review.records[0].near_end_tick, 360u);
    EXPECT_EQ(g->receipt_count, 1u);
    EXPECT_EQ(g->receipts[0].filed_tick, 60u);
    // The filing invalidates the closing forecast until it is rebuilt.
    EXPECT_EQ(g->closing.complete, 0u);
    EXPECT_EQ(g->closing_rebuild, 1u);
    // Auto-file ends when the shift is no longer running.
    g->auto_file = 1;
    g->phase = QV_PHASE_CLOSED;
    qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->auto_file, 0u);
}

// An order with a value that never compares equal can have no matching forecast: auto-file
// refuses it at once instead of holding the clock for ever.
TEST(forecast, auto_file_refuses_a_non_finite_order_and_the_clock_goes_on)
{
    const f32 nan = NAN, inf = INFINITY;
    const QvOrder cases[] = {
        {QV_ORDER_RAIN, 0, nan, 0.0f, 0.0f, 0.0f},
        {QV_ORDER_RAIN, 0, 0.0f, 0.0f, 0.0f, inf},
        {QV_ORDER_GUST, 0, 3.0f, 5.0f, nan, 1.0f},
        {QV_ORDER_GUST, 0, 3.0f, 5.0f, 1.0f, -inf},
        {QV_ORDER_SUN, 0, 3.0f, nan, 0.0f, 0.0f},
        {QV_ORDER_SUN, 0, 3.0f, 5.0f, nan, 0.0f},
    };
    for (const QvOrder &o : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << o.kind << " aim " << o.aim_x << "," << o.aim_y << " dir "
                                        << o.dir_x << "," << o.dir_y);
        Game g = running(0);
        run_to_tick(g.get(), 60);
        g->auto_file = 1;
        g->auto_file_order = o;
        for (int f = 0; f < 5 && g->auto_file; f++) qv_tick(g.get(), 0.1f);
        EXPECT_EQ(g->auto_file, 0u);
        EXPECT_EQ(g->order_result, (u32)QV_REFUSE_TARGET);
        EXPECT_EQ(g->filings, 0u);
        EXPECT_EQ(g->world.order_count, 0u);
        run_to_tick(g.get(), 70);
        EXPECT_EQ(g->world.tick, 70u);
    }
}

TEST(forecast, preview_publishes_the_near_pair_and_renews_it)
{
    Game g = running(1);
    run_to_tick(g.get(), 30);
    g->pending_order = QvOrder{QV_ORDER_SUN, 0, 3.0f, 5.0f, 0, 0};
    g->forecast_requested = 1;
    g->preview_active = 1;
    g->paused = 1;
    qv_tick(g.get(), 0.1f);
    EXPECT_EQ(qv_order_forecast_ready(g.get()), 1u);
    EXPECT_EQ(qv_forecast_progress(g.get()), 1.0f);
    EXPECT_EQ(g->near_order.start_tick, 30u);
    EXPECT_EQ(g->near.start_tick, 30u);
    EXPECT_EQ(qv_forecast_matches(g.get(), &g->pending_order, 1), 1u);
    // Paused, the closing pair gets no share of its own but runs on what the near work leaves.
    qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->pair_running, 1u);
    EXPECT_EQ(g->closing_pair_ticks, 600u);
    for (int f = 0; f < 20 && !qv_closing_forecast_is_current(g.get()); f++) qv_tick(g.get(), 0.1f);
    EXPECT_EQ(qv_closing_forecast_is_current(g.get()), 1u);
    EXPECT_EQ(g->closing_order.start_tick, 30u);
    // A different order is not current; nor is any order once the stamp moves on.
    QvOrder other = g->pending_order;
    other.aim_x = 3.5f;
    EXPECT_EQ(qv_forecast_matches(g.get(), &other, 0), 0u);
    g->order_stamp += 1;
    EXPECT_EQ(qv_forecast_matches(g.get(), &g->pending_order, 0), 0u);
    g->order_stamp -= 1;

    // Running, the pair is renewed 5 ticks after its start.
    g->paused = 0;
    u32 start = g->near_order.start_tick;
    for (int f = 0; f < 6; f++) qv_tick(g.get(), 0.1f);
    EXPECT_GT(g->near_order.start_tick, start);
    EXPECT_LE(g->world.tick - g->near_order.start_tick, 5u);
    // Without a preview the near pair is dropped and the closing forecast is kept instead.
    g->forecast_requested = 0;
    g->preview_active = 0;
    for (int f = 0; f < 3; f++) qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->pair_running, 0u);
    EXPECT_EQ(g->closing.complete, 1u);
    EXPECT_LT(g->world.tick, g->closing.start_tick + 50);
}

TEST(forecast, first_failing_goal_and_attention)
{
    Game g = running(0);  // farm 60, town 80, bridge 60
    run_to_tick(g.get(), 20);
    for (int f = 0; f < 10 && !g->closing.complete; f++) qv_tick(g.get(), 0.1f);
    ASSERT_TRUE(g->closing.complete);
    // Only the farm goal fails at the close of an unmanaged shift.
    EXPECT_EQ(g->closing.fail_bits, 0x1u);
    EXPECT_EQ(qv_first_failing_goal(g.get()), 0);
    EXPECT_EQ(qv_attention_code(g.get()), 3u);
    // After a filing the closing forecast is incomplete: near answers, farm goals excluded.
    QvOrder o{QV_ORDER_SUN, 0, 15.0f, 10.0f, 0, 0};
    ASSERT_EQ(qv_file_order(g.get(), &o), 0u);
    EXPECT_EQ(g->closing.complete, 0u);
    g->near.fail_bits = 0x1;
    EXPECT_EQ(qv_first_failing_goal(g.get()), -1);
    g->near.fail_bits = 0x5;
    EXPECT_EQ(qv_first_failing_goal(g.get()), 2);
    EXPECT_EQ(qv_attention_code(g.get()), 2u);
    g->world.stats.goal_fail_bits = 0x2;
    EXPECT_EQ(qv_attention_code(g.get()), 1u);
    g->phase = QV_PHASE_CLOSED;
    EXPECT_EQ(qv_attention_code(g.get()), 0u);
    // Override offered only when a goal still fails and IP is short.
    g->phase = QV_PHASE_RUNNING;
    g->world.stats.goal_fail_bits = 0;
    g->world.ip = 1;
    g->world.order_count = 0;
    EXPECT_EQ(qv_may_offer_override(g.get()), 1u);
    g->near.fail_bits = 0;
    EXPECT_EQ(qv_may_offer_override(g.get()), 0u);
}

TEST(forecast, worsening_orders)
{
    Game g = running(1);
    QvForecast without{}, with{};
    without.goal_values[0] = 90.0f;  // town >= 85
    with.goal_values[0] = 90.0f;
    without.goal_values[2] = 110.0f;  // peak gauge <= 125
    with.goal_values[2] = 110.0f;
    EXPECT_EQ(qv_order_forecast_worsens(g.get(), &without, &with), 0u);
    with.goal_values[0] = 89.5f;  // 0.5 worse toward an at-least goal
    EXPECT_EQ(qv_order_forecast_worsens(g.get(), &without, &with), 1u);
    with.goal_values[0] = 89.6f;
    EXPECT_EQ(qv_order_forecast_worsens(g.get(), &without, &with), 0u);
    with.goal_values[2] = 110.5f;  // 0.5 worse toward an at-most goal
    EXPECT_EQ(qv_order_forecast_worsens(g.get(), &without, &with), 1u);
    with.goal_values[2] = 110.0f;
    with.hazards = QV_HAZ_FARM_GOAL_FAILS;  // not in the mask
    EXPECT_EQ(qv_order_forecast_worsens(g.get(), &without, &with), 0u);
    with.hazards = QV_HAZ_TOWN_FELL;
    EXPECT_EQ(qv_order_forecast_worsens(g.get(), &without, &with), 1u);
    without.hazards = QV_HAZ_TOWN_FELL;
    EXPECT_EQ(qv_order_forecast_worsens(g.get(), &without, &with), 0u);
}

TEST(forecast, cloud_eta_and_path_distance)
{
    Game g = running(0);
    run_to_tick(g.get(), 5);
    // Move Cloud A over the western farms: it covers more than 5 farm cells at once.
    g->world.clouds[0].x = 5.5f;
    g->world.clouds[0].y = 7.5f;
    Proj p = project(g.get(), nullptr, 300);
    f32 point[2] = {0, 0};
    EXPECT_EQ(qv_cloud_farm_eta(g.get(), &p->result, 0, point), 0.0f);
    EXPECT_EQ(point[0], 5.5f);
    EXPECT_EQ(qv_cloud_farm_eta(g.get(), &p->result, 9, point), -1.0f);
    QvForecast incomplete = p->result;
    incomplete.complete = 0;
    EXPECT_EQ(qv_cloud_farm_eta(g.get(), &incomplete, 0, point), -1.0f);

    // Further west it reaches the farms later: an ETA in whole path steps of 1 s.
    Game h = running(0);
    run_to_tick(h.get(), 5);
    h->world.clouds[0].x = 2.5f;
    Proj q = project(h.get(), nullptr, 300);
    f32 eta = qv_cloud_farm_eta(h.get(), &q->result, 0, point);
    EXPECT_GT(eta, 0.0f);
    EXPECT_EQ(eta, floorf(eta));
    run_to_tick(h.get(), 15);  // one second later the same forecast says one second less
    EXPECT_EQ(qv_cloud_farm_eta(h.get(), &q->result, 0, point), eta - 1.0f);

    f32 at_start[2] = {q->result.paths[0][0][0], q->result.paths[0][0][1]};
    EXPECT_EQ(qv_cloud_path_distance(&q->result, 0, at_start), 0.0f);
    f32 away[2] = {at_start[0], at_start[1] + 2.0f};
    EXPECT_NEAR(qv_cloud_path_distance(&q->result, 0, away), 2.0f, 1e-4f);
    EXPECT_EQ(qv_cloud_path_distance(&q->result, 5, away), 1e9f);
    EXPECT_EQ(qv_cloud_path_distance(&q->result, 99, away), 1e9f);
}
