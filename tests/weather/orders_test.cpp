// Orders: checks, IP, the queue, receipts, the emergency override and the scripted solution.
#include "weather/rules/qv_game.h"
#include "weather/shift_fixture.h"
#include "weather/rules/qv_query.h"
#include "weather/rules/qv_review.h"
#include "weather/rules/qv_scenario.h"
#include "weather/rules/qv_sim.h"
#include "weather/rules/qv_solution.h"

#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <math.h>
#include <memory>
#include <string>

namespace {




// Files o the way the HUD's confirm does: the clock waits until its forecast is current.
u32 auto_file(QvGame *g, QvOrder o)
{
    // The result is the growth of the game's filing counter: 1 when the order was filed, 0 when it
    // was not within the 20 frames.
    u32 filings = g->filings;
    g->auto_file = 1;
    g->auto_file_order = o;
    for (int f = 0; f < 20 && g->auto_file; f++) qv_tick(g, 0.1f);
    return g->filings - filings;
}



} // namespace

// Each case takes a fresh running shift, lets prepare change one thing or more, and expects the
// same code from the check on the game and the check on its world. Code 0 means the order may be
// filed. Some cases break several rules at once to fix which is reported: a finished shift gives 4
// even with no IP, an unknown kind and a NaN aim. The full queue gets 100 IP, so a lack of IP
// cannot be the cause.
TEST(orders_check, refusal_reasons)
{
    // prepare is a plain function pointer, so the lambdas in the table cannot capture anything and
    // work only on the game they are given.
    struct Case {
        const char *what;
        void (*prepare)(QvGame *g);
        QvOrder order;
        u32 reason;
    } cases[] = {
        {"Sunshine on the map", [](QvGame *) {}, {QV_ORDER_SUN, 0, 19.99f, 11.99f, 0, 0}, 0},
        {"Sunshine at column 20", [](QvGame *) {}, {QV_ORDER_SUN, 0, 20.0f, 3.0f, 0, 0}, 2},
        {"Sunshine at row -0.01", [](QvGame *) {}, {QV_ORDER_SUN, 0, 3.0f, -0.01f, 0, 0}, 2},
        {"Gust too weak", [](QvGame *) {}, {QV_ORDER_GUST, 0, 3.0f, 3.0f, 0.005f, 0.005f}, 2},
        {"Gust too strong", [](QvGame *) {}, {QV_ORDER_GUST, 0, 3.0f, 3.0f, 2e6f, 0.0f}, 2},
        {"Gust", [](QvGame *) {}, {QV_ORDER_GUST, 0, 3.0f, 3.0f, 0.0f, -1.0f}, 0},
        {"Rain Release", [](QvGame *) {}, {QV_ORDER_RAIN, 0, 0, 0, 0, 0}, 0},
        {"Rain Release, aim ignored", [](QvGame *) {}, {QV_ORDER_RAIN, 0, 50.0f, -3.0f, 0, 0}, 0},
        {"Rain Release on no cloud", [](QvGame *) {}, {QV_ORDER_RAIN, 7, 0, 0, 0, 0}, 2},
        {"Rain Release on a cloud that left", [](QvGame *g) { g->world.clouds[0].active = 0; },
         {QV_ORDER_RAIN, 0, 0, 0, 0, 0}, 2},
        {"Rain Release on a dry cloud", [](QvGame *g) { g->world.clouds[0].water = 0.0f; },
         {QV_ORDER_RAIN, 0, 0, 0, 0, 0}, 6},
        {"unknown kind", [](QvGame *) {}, {4, 0, 3.0f, 3.0f, 0, 0}, 3},
        {"kind 0", [](QvGame *) {}, {0, 0, 3.0f, 3.0f, 0, 0}, 3},
        {"Rain Release with 1 IP left", [](QvGame *g) { g->world.ip = 1; }, {QV_ORDER_RAIN, 0, 0, 0, 0, 0}, 1},
        {"Gust with 1 IP left", [](QvGame *g) { g->world.ip = 1; }, {QV_ORDER_GUST, 0, 3.0f, 3.0f, 1, 0}, 0},
        {"no IP", [](QvGame *g) { g->world.ip = 0; }, {QV_ORDER_SUN, 0, 3.0f, 3.0f, 0, 0}, 1},
        {"queue full", [](QvGame *g) { g->world.order_count = 8; g->world.ip = 100; },
         {QV_ORDER_GUST, 0, 3.0f, 3.0f, 1, 0}, 5},
        {"shift over first", [](QvGame *g) { g->world.outcome = 2; g->world.ip = 0; }, {9, 0, NAN, 0, 0, 0}, 4},
        {"tick at the end", [](QvGame *g) { g->world.tick = 3600; }, {QV_ORDER_SUN, 0, 3.0f, 3.0f, 0, 0}, 4},
        // Non-finite values can never match a forecast or a review: refused whatever the kind.
        {"NaN Sunshine aim", [](QvGame *) {}, {QV_ORDER_SUN, 0, NAN, 3.0f, 0, 0}, 2},
        {"NaN Sunshine direction", [](QvGame *) {}, {QV_ORDER_SUN, 0, 3.0f, 3.0f, NAN, 0}, 2},
        {"infinite Gust direction", [](QvGame *) {}, {QV_ORDER_GUST, 0, 3.0f, 3.0f, INFINITY, 0}, 2},
        {"NaN Rain Release aim", [](QvGame *) {}, {QV_ORDER_RAIN, 0, NAN, 0, 0, 0}, 2},
        {"NaN Rain Release direction", [](QvGame *) {}, {QV_ORDER_RAIN, 0, 0, 0, 0, -NAN}, 2},
    };
    for (const Case &k : cases) {
        // A new game for each case keeps one case's damage to the world out of the next.
        Game g = running(1);
        k.prepare(g.get());
        EXPECT_EQ(qv_order_check(g.get(), &k.order), k.reason) << k.what;
        EXPECT_EQ(qv_order_check_world(&g->world, &k.order), k.reason) << k.what;
    }
}

// Filing only queues an order: its cost counts at once in qv_ip_spent and qv_ip_left, while
// world.ip keeps its value until a tick applies the queue.
TEST(orders_file, queue_ip_and_costs)
{
    Game g = running(2);  // 11 IP
    g->paused = 1;
    const QvOrder rain{QV_ORDER_RAIN, 0, 0, 0, 0, 0}, gust{QV_ORDER_GUST, 0, 5, 5, 1, 0}, sun{QV_ORDER_SUN, 0, 5, 5, 0, 0};
    EXPECT_EQ(qv_file_order(g.get(), &rain), 0u);
    // A Rain Release costs 2 IP, so 11 becomes 9; the Gust and the Sunshine below cost 1 each and
    // leave 7.
    EXPECT_EQ(qv_ip_spent(g.get()), 2);
    EXPECT_EQ(qv_ip_left(g.get()), 9);
    EXPECT_EQ(qv_file_order(g.get(), &gust), 0u);
    EXPECT_EQ(qv_file_order(g.get(), &sun), 0u);
    EXPECT_EQ(qv_ip_left(g.get()), 7);
    // Five more fill the queue: one Rain Release, one Gust and six Sunshine make 8 orders for 2 +
    // 1 + 6 = 9 IP. Two IP are still left, so the next refusal can only be about the queue.
    for (int i = 0; i < 5; i++) EXPECT_EQ(qv_file_order(g.get(), &sun), 0u);
    EXPECT_EQ(g->world.order_count, 8u);
    EXPECT_EQ(qv_file_order(g.get(), &sun), (u32)QV_REFUSE_QUEUE_FULL);  // a ninth before the tick
    EXPECT_EQ(g->order_result, (u32)QV_REFUSE_QUEUE_FULL);
    // The refused ninth order changes order_result but none of the counters.
    EXPECT_EQ(g->filings, 8u);
    EXPECT_EQ(g->order_stamp, 8u);
    EXPECT_EQ(g->review.count, 8u);
    EXPECT_EQ(g->world.ip, 11);  // nothing is taken before the tick
    g->paused = 0;
    // This one frame applies the whole queue: 11 - 9 = 2 IP stay, and all eight orders move to the
    // log.
    qv_tick(g.get(), 0.1f);
    EXPECT_EQ(g->world.order_count, 0u);
    EXPECT_EQ(g->world.ip, 2);
    EXPECT_EQ(g->world.order_log_count, 8u);
    EXPECT_EQ(qv_ip_left(g.get()), 2);
    EXPECT_EQ(qv_file_order(g.get(), &sun), 0u);  // the queue is empty again
    // The Sunshine just queued holds 1 of the 2 IP, so the 2 a Rain Release needs are no longer
    // there, though world.ip still reads 2.
    EXPECT_EQ(qv_file_order(g.get(), &rain), (u32)QV_REFUSE_IP);
    EXPECT_EQ(g->order_result, (u32)QV_REFUSE_IP);
    EXPECT_EQ(g->order_result_age, 0.0f);
}

// Follows two overlapping receipts from filing to measurement. At ten ticks a second, 30 s are 300
// ticks, so orders filed at 100 and 200 are measured at 400 and 500.
TEST(orders_receipts, auto_filed_orders_get_receipts_measured_after_30_s)
{
    Game g = running(1);
    run_to_tick(g.get(), 100);
    const QvOrder first{QV_ORDER_SUN, 0, 4.0f, 5.0f, 0, 0}, second{QV_ORDER_SUN, 0, 6.0f, 5.0f, 0, 0};
    ASSERT_EQ(auto_file(g.get(), first), 1u);
    EXPECT_EQ(g->world.tick, 100u);  // filed at exactly the forecast tick: the clock waited
    ASSERT_EQ(g->receipt_count, 1u);
    const QvOrderReceipt &r1 = g->receipts[0];
    EXPECT_EQ(r1.filed_tick, 100u);
    EXPECT_EQ(r1.measure_tick, 400u);
    EXPECT_EQ(r1.apply_tick, 101u);
    EXPECT_EQ(r1.group, 1u);
    EXPECT_TRUE(qv_order_equal(&r1.order, &first));
    EXPECT_EQ(g->review.records[0].near_known, 1u);

    run_to_tick(g.get(), 200);  // 10 s later
    ASSERT_EQ(auto_file(g.get(), second), 1u);
    ASSERT_EQ(g->receipt_count, 2u);
    // The second order falls inside the first one's window of 100 to 400, so the first is marked
    // superseded and both share a group. It is still measured at its own tick.
    EXPECT_EQ(g->receipts[0].superseded, 1u);
    EXPECT_EQ(g->receipts[1].superseded, 0u);
    EXPECT_EQ(g->receipts[1].group, 1u);  // shares the earlier one's group
    EXPECT_EQ(g->latest_receipt.filed_tick, 200u);

    run_to_tick(g.get(), 399);
    // One tick before its time the receipt must still be open; the next tick closes it while the
    // second stays open until 500.
    EXPECT_EQ(g->receipts[0].measured, 0u);
    run_to_tick(g.get(), 400);
    EXPECT_EQ(g->receipts[0].measured, 1u);
    EXPECT_EQ(g->receipts[0].measured_tick, 400u);
    EXPECT_EQ(g->receipts[1].measured, 0u);
    run_to_tick(g.get(), 500);
    EXPECT_EQ(g->receipts[1].measured_tick, 500u);
    EXPECT_EQ(g->latest_receipt.measured, 1u);
    // The receipt's promise is the near forecast's end: the measured world agrees with it
    // (nothing else was filed during the second order's 30 s).
    EXPECT_EQ(g->receipts[1].measured_readings.gauge, g->receipts[1].with_order.gauge);

}

// An order filed at 3450 would be measured at 3750, past the shift's end at 3600, so its measure
// tick is cut to 3600 and the close itself must fill in the receipt.
TEST(orders_receipts, a_shift_closing_first_measures_at_the_close)
{
    Game g = running(3);
    g->speed = 4;
    run_to_tick(g.get(), 3448);
    // The last two ticks run at speed 1 so the order is filed at the intended tick; at speed 4 a
    // frame could step past it.
    g->speed = 1;
    run_to_tick(g.get(), 3450);
    ASSERT_EQ(auto_file(g.get(), QvOrder{QV_ORDER_SUN, 0, 9.0f, 9.0f, 0, 0}), 1u);
    ASSERT_EQ(g->receipt_count, 1u);
    EXPECT_EQ(g->receipts[0].measure_tick, 3600u);  // the forecast ended with the shift
    g->speed = 4;
    for (int f = 0; f < 100 && g->phase != QV_PHASE_CLOSED; f++) qv_tick(g.get(), 0.1f);
    ASSERT_EQ(g->phase, (u32)QV_PHASE_CLOSED);
    EXPECT_EQ(g->receipts[0].measured, 1u);
    EXPECT_EQ(g->receipts[0].measured_tick, 3600u);
}

TEST(orders_receipts, order_filed_without_a_current_forecast_gets_none)
{
    Game g = running(1);
    run_to_tick(g.get(), 50);
    QvOrder o{QV_ORDER_SUN, 0, 4.0f, 5.0f, 0, 0};
    // Filed directly, without the wait that auto_file gives, so no forecast matches this tick. The
    // order is accepted and gets a review record, but that record has no near forecast and no
    // receipt is made.
    EXPECT_EQ(qv_file_order(g.get(), &o), 0u);
    EXPECT_EQ(g->receipt_count, 0u);
    EXPECT_EQ(g->review.count, 1u);
    EXPECT_EQ(g->review.records[0].near_known, 0u);
}

// The grant looks at the IP left after queued orders, needs fewer than 2, and adds 2. It is tried
// at the limit, then with a queued order bringing the rest below it, then a second time.
TEST(orders_override, once_a_shift_below_two_ip)
{
    Game g = running(1);  // 6 IP
    g->world.ip = 2;
    // Exactly 2 IP is still enough for any order, so nothing is granted.
    EXPECT_EQ(qv_grant_emergency_override(g.get()), 0);
    g->world.ip = 3;
    QvOrder rain{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
    ASSERT_EQ(qv_file_order(g.get(), &rain), 0u);  // 1 left after the queued order
    u32 stamp = g->order_stamp;
    EXPECT_EQ(qv_grant_emergency_override(g.get()), 1);
    // The grant goes to world.ip at once: 3 + 2 = 5, with the queued Rain Release still to be
    // paid.
    EXPECT_EQ(g->world.ip, 5);
    EXPECT_EQ(g->world.stats.override_used, 1u);
    ASSERT_EQ(g->world.order_log_count, 1u);
    // The grant is logged as an entry of kind 0 whose cost of -2 stands for IP gained, which lets
    // a replay find it among the orders.
    EXPECT_EQ(g->world.order_log[0].order.kind, 0);
    EXPECT_EQ(g->world.order_log[0].cost, -2);
    EXPECT_EQ(g->order_stamp, stamp);  // the HUD's panel raises the stamp, not the grant
    // With 0 IP the need is there again, so the refusal comes from the grant already used.
    g->world.ip = 0;
    EXPECT_EQ(qv_grant_emergency_override(g.get()), 0);  // a second grant

    struct Case {
        const char *what;
        void (*prepare)(QvWorld *w);
    } refused[] = {
        {"outcome", [](QvWorld *w) { w->outcome = 2; }},
        {"end of shift", [](QvWorld *w) { w->tick = 3600; }},
        {"goal lost", [](QvWorld *w) { w->stats.goal_fail_bits = 2; }},
    };
    // Every case has 0 IP and an unused override, so only the prepared condition can refuse it;
    // the IP must also stay at 0.
    for (const Case &k : refused) {
        Game h = running(1);
        h->world.ip = 0;
        k.prepare(&h->world);
        EXPECT_EQ(qv_grant_emergency_override(h.get()), 0) << k.what;
        EXPECT_EQ(h->world.ip, 0) << k.what;
    }
}

TEST(orders_override, replays_grant_what_the_live_shift_was_granted)
{
    // Live: 3 IP, a Rain Release filed (1 left), the override granted, the tick applies both.
    Game g = running(1);
    g->world.ip = 3;
    run_to_tick(g.get(), 40);
    QvOrder rain{QV_ORDER_RAIN, 0, 0, 0, 0, 0};
    ASSERT_EQ(qv_file_order(g.get(), &rain), 0u);
    ASSERT_EQ(qv_grant_emergency_override(g.get()), 1);
    // The tick takes 2 for the Rain Release from the 5 left by the grant, which brings the IP back
    // to 3.
    run_to_tick(g.get(), 60);
    EXPECT_EQ(g->world.ip, 3);

    // Replay from the start: the logged grant comes before the tick's orders, while the replay
    // world still has 3 IP left. It must be granted all the same.
    std::unique_ptr<QvWorld> w(new QvWorld);
    qv_world_rebuild(w.get(), &g->world);
    // The live shift's IP was set by hand, so the rebuilt world must be given the same 3 or the
    // totals would not match.
    w->ip = 3;
    u32 idx = 0;
    while (w->tick < 60) {
        // Logged orders must be fed before the tick that applies them; idx keeps the place in the
        // log between calls.
        qv_replay_feed_scheduled_orders(w.get(), g.get(), &idx, 0, -1);
        qv_sim_tick(w.get());
    }
    EXPECT_EQ(w->stats.override_used, 1u);
    EXPECT_EQ(w->ip, 3);
    EXPECT_EQ(w->order_log_count, 2u);
    // A replay never grants twice.
    w->order_log_count = 0;
    // The log is emptied first, so an earlier grant entry cannot be what causes the refusal; the
    // world still has override_used set.
    EXPECT_EQ(qv_grant_override_world(w.get(), 1), 0);
}

// Searches a grid of case files, variants and positions: only case file 1 with variant 1 has a
// script, of four orders. A failed lookup is how callers that walk a script, such as
// shift_play_solution, learn that it has ended.
TEST(orders_solution, lookup_and_due_ticks)
{
    QvScriptedOrder s;
    for (u32 cf = 0; cf < 8; cf++)
        for (u32 v = 0; v < 4; v++)
            for (u32 n = 0; n < 5; n++) {
                bool expected = cf == 1 && v == 1 && n < 4;
                EXPECT_EQ(qv_solution_order(cf, v, n, &s), expected ? 1u : 0u) << cf << " " << v << " " << n;
            }
    std::unique_ptr<QvWorld> w(new QvWorld);
    qv_scenario_setup(w.get(), 1, 0, 1);
    const u32 due[4] = {400, 1200, 2050, 2880};
    for (u32 n = 0; n < 4; n++) {
        ASSERT_EQ(qv_solution_order(1, 1, n, &s), 1u);
        EXPECT_EQ(s.kind, QV_ORDER_SUN);
        EXPECT_EQ(qv_solution_due_tick(w.get(), &s), due[n]) << n;
    }
    // An event that does not exist never comes due.
    s.event = 9;
    // The largest u32 works as "never", since callers compare the due tick with <= against the
    // world's tick.
    EXPECT_EQ(qv_solution_due_tick(w.get(), &s), 0xFFFFFFFFu);
}

// An aim is the target's position plus the script's offset plus the two extra offsets passed in.
// Sunshine and Gust aims are meant to land on the map, and a target that cannot be found gives 0.
TEST(orders_solution, resolve_aims_at_clouds_and_events)
{
    Game g = running(1);
    QvScriptedOrder s{0, QV_ORDER_SUN, 0, 1, 1.5f, 0.0f, 0, 0, 0, 0, 0};
    QvOrder o;
    ASSERT_EQ(qv_resolve_order_aim(g.get(), &s, 0.0f, 0.0f, &o), 1u);
    EXPECT_EQ(o.aim_x, g->world.clouds[0].x + 1.5f);
    EXPECT_EQ(o.aim_y, g->world.clouds[0].y);
    // The extra offsets push far past the right and lower bounds, so each axis is held at its own
    // limit.
    ASSERT_EQ(qv_resolve_order_aim(g.get(), &s, 100.0f, -100.0f, &o), 1u);
    EXPECT_EQ(o.aim_x, 19.99f);  // kept on the map
    EXPECT_EQ(o.aim_y, 0.0f);
    s.cloud = 3;  // not formed yet
    EXPECT_EQ(qv_resolve_order_aim(g.get(), &s, 0.0f, 0.0f, &o), 0u);
    QvScriptedOrder e{0, QV_ORDER_GUST, 0, 0, 0.25f, 0.0f, 1.0f, 0.0f, 2, 0, 1};
    ASSERT_EQ(qv_resolve_order_aim(g.get(), &e, 0.0f, 0.0f, &o), 1u);
    EXPECT_EQ(o.aim_x, 0.5f + 0.5f + 0.25f);  // the second cloud event's cell centre
    EXPECT_EQ(o.aim_y, 4.5f + 0.5f);
    // Events count from 1 here: 2 above was the second one, and 0 names none, so there is nothing
    // to aim at.
    e.event = 0;
    EXPECT_EQ(qv_resolve_order_aim(g.get(), &e, 0.0f, 0.0f, &o), 0u);
    QvScriptedOrder r{0, QV_ORDER_RAIN, 0, 1, 30.0f, 0.0f, 0, 0, 0, 0, 0};
    ASSERT_EQ(qv_resolve_order_aim(g.get(), &r, 0.0f, 0.0f, &o), 1u);
    EXPECT_GT(o.aim_x, 19.99f);  // a Rain Release's aim is not clamped (it plays no part)
}

// Plays the whole scripted shift through the game's own solution replay and pins the result: log,
// IP, digest, medal, score and messages. A change to the simulation or the scoring that alters
// this run shows up here.
TEST(orders_solution, flash_flood_friday_is_approved)
{
    // Must exist before the case file is opened, because the line written at that moment is
    // counted at the end.
    LogWatch log;
    Game g(new QvGame{});
    g->scripted = 1;
    g->scenario = 1;
    qv_open_case_file(g.get(), 1);
    // With this set the game feeds the scripted orders itself, so the test files none.
    g->solution_replay = 1;
    g->speed = 4;
    g->start_request = 1;
    // Stops just after the tick at which the first order is due, to see that it was applied by
    // that tick and not later.
    run_to_tick(g.get(), 401);
    ASSERT_EQ(g->world.order_log_count, 1u);
    EXPECT_EQ(g->world.order_log[0].tick, 400u);  // queued before tick 400, applied by it
    EXPECT_EQ(g->world.order_log[0].order.kind, QV_ORDER_SUN);
    EXPECT_EQ(g->filings, 0u);        // scripted orders skip receipts and reviews
    EXPECT_EQ(g->review.count, 0u);
    EXPECT_EQ(g->receipt_count, 0u);
    qv_toggle_advance(0, g.get());
    EXPECT_EQ(g->advancing, 0u);
    for (int f = 0; f < 2000 && g->phase != QV_PHASE_CLOSED; f++) qv_tick(g.get(), 0.1f);
    ASSERT_EQ(g->phase, (u32)QV_PHASE_CLOSED);
    EXPECT_EQ(g->world.outcome, QV_OUTCOME_APPROVED);
    EXPECT_EQ(g->world.tick, 3600u);
    EXPECT_EQ(g->world.order_log_count, 4u);
    // Four Sunshine orders at 1 IP each are paid from the 6 IP the case file starts with.
    EXPECT_EQ(g->world.ip, 2);
    const u32 applied[4] = {400, 1200, 2050, 2880};
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(g->world.order_log[i].tick, applied[i]);
    // Self-generated goldens of this implementation's run (no outside figure exists).
    EXPECT_EQ(qv_world_digest(&g->world), 0x14d212abdb810e33ull);
    EXPECT_EQ(g->results.medal, (u32)QV_MEDAL_COMMENDED);
    EXPECT_EQ(g->results.score, 1593u);
    // The messages give seconds where the log has ticks, so tick 2050 reads as 205 seconds. A
    // count of 1 also shows that no order is announced twice.
    for (const char *line : {"solution replay: Sunshine order 1 at 40 seconds", "solution replay: Sunshine order 2 at 120 seconds",
                             "solution replay: Sunshine order 3 at 205 seconds", "solution replay: Sunshine order 4 at 288 seconds"})
        EXPECT_EQ(log.count(line), 1u) << line;
    EXPECT_EQ(log.count("case file opened: scenario 1 seed 0"), 1u);
}

// Separates two ways a scripted order can fail: one that finds its target but is refused is still
// announced, while one whose target is gone is passed over silently.
TEST(orders_solution, refused_orders_are_logged_and_gone_clouds_are_not)
{
    // No IP: the first order is due and logged, but not queued.
    Game g = running(1);
    g->solution_replay = 1;
    g->world.ip = 0;
    LogWatch refused;
    run_to_tick(g.get(), 401);
    // The log of applied orders stays empty although the message below was written.
    EXPECT_EQ(g->world.order_log_count, 0u);
    EXPECT_EQ(refused.count("solution replay: Sunshine order 1 at 40 seconds"), 1u);
    // Cloud 0 gone when due: no line at all.
    Game h = running(1);
    h->solution_replay = 1;
    // Stops one tick before the order is due, so the cloud vanishes just before its aim is worked
    // out.
    run_to_tick(h.get(), 399);
    h->world.clouds[0].active = 0;
    // A new watch after the setup counts only what the last two ticks write.
    LogWatch gone;
    run_to_tick(h.get(), 401);
    EXPECT_EQ(h->world.order_log_count, 0u);
    EXPECT_EQ(gone.count("solution replay: Sunshine order"), 0u);
}
