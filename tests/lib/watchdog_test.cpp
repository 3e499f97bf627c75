// The lane watchdog: its setting, reports of stuck lanes once per period, the host word, idle
// workers, suspension and the abort path. The watchdog runs on a clock only the test moves,
// so a busy machine can delay a report but never change what it says.
#include "lib/multicore_runtime.h"

#include "os/os_init.h"
#include "lib/memory.h"
#include "os/os_time.h"
#include "support/death.h"
#include "support/lanes.h"
#include "support/log_watch.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace {

const u32 REPORT_TIMEOUT_MS = 20000;
const u64 NS_PER_S = 1000000000ull;
const u64 STEP_NS = NS_PER_S / 2;  // below the suspension gap, so every step counts as waiting

// The test clock: each move starts a new generation, and g_seen counts the threads that have
// read the time of the current one (generation in the high bits), so a move can wait until
// every sleeping waiter has seen it and none skips a step.
std::atomic<u64> g_now_ns{NS_PER_S};
std::atomic<u32> g_generation{0};
std::atomic<u32> g_seen{0};
thread_local u32 t_generation_read = ~0u;
// Set on the idle-worker case's worker, which reads the clock in every idle slice for the rest
// of the process: its reads must not stand in for the waiters a later case waits for.
thread_local bool t_uncounted = false;

u64 test_clock(void)
{
    if (t_uncounted) return g_now_ns.load();
    u32 generation = g_generation.load();
    u64 now = g_now_ns.load();
    if (t_generation_read != generation) {
        t_generation_read = generation;
        u32 seen = g_seen.load();
        while ((seen >> 8) == (generation & 0xFFFFFFu) && !g_seen.compare_exchange_weak(seen, seen + 1)) {
        }
    }
    return now;
}

// Moves the clock on by ns and returns once `readers` threads have read the new time.
bool advance(u64 ns, u32 readers)
{
    u32 generation = g_generation.load() + 1;
    g_now_ns += ns;
    g_seen.store((generation & 0xFFFFFFu) << 8);
    g_generation.store(generation);
    return wait_until([&] { return (g_seen.load() & 0xFFu) >= readers; }, REPORT_TIMEOUT_MS);
}

// Returns once `readers` waiters sleep in their waits: a read that a thread made on its way
// out of an earlier wait can answer the first call, never the second.
void settle(u32 readers)
{
    advance(0, readers);
    advance(0, readers);
}

// Moves the clock half a second at a time, each step seen by `readers` waiters, until done()
// holds; gives up after a minute on the clock.
bool advance_until(const std::function<bool()> &done, u32 readers)
{
    for (u32 step = 0; step < 120 && !done(); step++)
        if (!advance(STEP_NS, readers)) return false;
    return done();
}

// Moves the clock on by seconds in half-second steps, each seen by `readers` waiters.
void advance_seconds(u32 seconds, u32 readers)
{
    for (u32 step = 0; step < seconds * 2; step++) advance(STEP_NS, readers);
}

struct watchdog : ::testing::Test {
    void SetUp() override
    {
        os_init();
        g_now_ns = NS_PER_S;
        lane_watchdog_set_clock(test_clock, 1000);
    }
    void TearDown() override
    {
        lane_watchdog_set_clock(nullptr, 0);
        lane_watchdog_configure(600, 0);
    }
    ScopedEnv watchdog_env_{"JX_WATCHDOG_S", nullptr};
};

const char *const STUCK_TAIL = " s waiting on the all-lane barrier -- the frame is stuck in that lane's code";

std::string stuck_line(u32 lane, u32 seconds, const char *name = "the all-lane barrier")
{
    return "lane watchdog: lane " + std::to_string(lane) + " has not arrived after " +
           std::to_string(seconds) + " s waiting on " + name +
           " -- the frame is stuck in that lane's code";
}

// The waited seconds of every report about lane in text, in order.
std::vector<u32> reported_seconds(const std::string &text, u32 lane)
{
    std::vector<u32> out;
    std::string head = "lane watchdog: lane " + std::to_string(lane) + " has not arrived after ";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1))
        out.push_back((u32)strtoul(text.c_str() + at + head.size(), nullptr, 10));
    return out;
}

TEST_F(watchdog, setting_from_the_environment)
{
    struct Case {
        const char *value; // null = unset
        u32 threshold;
        bool warns;
    };
    const Case cases[] = {
        {nullptr, 10, false},
        {"off", 0, false},
        {"0", 0, false},
        {" 15s", 15, false},
        {"\t\n7", 7, false},
        {"30", 30, false},
        {"99999999999", 0xFFFFFFFFu, false}, // saturates rather than wrapping to a short one
        {"abc", 10, true},
        {" off", 10, true},
        {"-5", 10, true},
        {"", 10, false},
        {"1234567890123456789012345678901234567890", 10, false}, // longer than read: ignored
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        watchdog_env_.set(c.value);
        LogWatch log;
        lane_watchdog_configure(10, 0);
        EXPECT_EQ(lane_watchdog_threshold(), c.threshold);
        std::string warning =
            std::string("JX_WATCHDOG_S=\"") + (c.value ? c.value : "") +
            "\" is neither seconds nor \"off\"; keeping 10 s";
        EXPECT_EQ(log.count(warning), c.warns ? 1u : 0u) << log.text();
    }
}

// Lane 1 stays away until the report is out; lanes 0, 2 and 3 all sleep at the barrier (and
// reach the threshold at different times), yet the frame yields one report, which names
// lane 1 only and carries its CPU line.
TEST_F(watchdog, stuck_lane_is_reported_once_per_period_by_many_waiters)
{
    lane_watchdog_configure(2, 0);
    LogWatch log;
    Barrier b{};
    std::atomic<bool> seen{false};
    run_lanes(4, 4, &b, nullptr, [&](ThreadContext *ctx) {
        if (ctx->lane == 1) {
            // Lane 0 sleeps first; lanes 2 and 3 follow half a second apart.
            for (u32 waiters = 1; waiters < 3; waiters++) {
                wait_until([&] { return __atomic_load_n(&b.sleeper_count, __ATOMIC_ACQUIRE) == waiters; }, REPORT_TIMEOUT_MS);
                advance(STEP_NS, waiters);
            }
            wait_until([&] { return __atomic_load_n(&b.sleeper_count, __ATOMIC_ACQUIRE) == 3; }, REPORT_TIMEOUT_MS);
            seen = advance_until([&] { return log.count("has not arrived") > 0; }, 3);
            advance_seconds(1, 3); // the later waiters pass the threshold meanwhile
        }
        if (ctx->lane >= 2)
            wait_until([&] { return g_now_ns.load() >= NS_PER_S + STEP_NS * (ctx->lane - 1); }, REPORT_TIMEOUT_MS);
        lane_sync(ctx);
    });
    ASSERT_TRUE(seen);
    std::string text = log.text();
    EXPECT_EQ(log.count("lane watchdog: lane 1 has not arrived after "), 1u) << text;
    EXPECT_EQ(log.count(STUCK_TAIL), 1u) << text;
    EXPECT_EQ(reported_seconds(text, 1), std::vector<u32>{2}) << text;
    EXPECT_EQ(log.count("lane watchdog: lane 1 cpu over the last "), 1u) << text;
    EXPECT_EQ(log.count("no lane missing"), 0u) << text;
    for (u32 lane : {0u, 2u, 3u}) EXPECT_TRUE(reported_seconds(text, lane).empty()) << text;
}

TEST_F(watchdog, reports_repeat_each_threshold)
{
    lane_watchdog_configure(2, 0);
    LogWatch log;
    Barrier b{};
    run_lanes(2, 2, &b, nullptr, [&](ThreadContext *ctx) {
        if (ctx->lane == 1) {
            settle(1);
            advance_until([&] { return log.count("has not arrived") >= 2; }, 1);
        }
        lane_sync(ctx);
    });
    std::string text = log.text();
    EXPECT_EQ(reported_seconds(text, 1), (std::vector<u32>{2, 4})) << text;
    // Each report but the first finds a sample taken a watchdog second before it.
    EXPECT_EQ(log.count("lane watchdog: lane 1 cpu over the last "), 2u) << text;
    EXPECT_NE(text.find(" ms: user "), std::string::npos) << text;
    EXPECT_NE(text.find(" ms, kernel "), std::string::npos) << text;
}

TEST_F(watchdog, threshold_of_one_takes_no_cpu_sample)
{
    lane_watchdog_configure(1, 0);
    LogWatch log;
    Barrier b{};
    run_lanes(2, 2, &b, nullptr, [&](ThreadContext *ctx) {
        if (ctx->lane == 1) {
            settle(1);
            advance_until([&] { return log.count("has not arrived") > 0; }, 1);
        }
        lane_sync(ctx);
    });
    EXPECT_EQ(log.count(stuck_line(1, 1)), 1u) << log.text();
    EXPECT_EQ(log.count("lane watchdog: lane 1 cpu: not measured"), 1u) << log.text();
}

TEST_F(watchdog, off_never_reports)
{
    for (const char *value : {"off", "0"}) {
        watchdog_env_.set(value);
        lane_watchdog_configure(1, 1); // abort on: a report would end the test
        LogWatch log;
        Barrier b{};
        run_lanes(2, 2, &b, nullptr, [&](ThreadContext *ctx) {
            if (ctx->lane == 1) {
                settle(1);
                advance_seconds(4, 1);
            }
            lane_sync(ctx);
        });
        EXPECT_EQ(log.count("lane watchdog"), 0u) << log.text();
    }
}

// The frame-start wait is timed only from when the host moved the frame counter.
TEST_F(watchdog, frame_start_wait_counts_from_the_frame_counter)
{
    lane_watchdog_configure(2, 0);
    Barrier frame{};
    {
        LogWatch log;
        run_lanes(2, 2, &frame, nullptr, [&](ThreadContext *ctx) {
            if (ctx->lane == 0) {
                settle(1);
                advance_seconds(4, 1); // outside the frame
                __atomic_exchange_n(&frame.companion, 1u, __ATOMIC_ACQ_REL);
            }
            barrier_wait_frame_start(&frame, 2, &frame.companion, 0);
        });
        EXPECT_EQ(log.count("lane watchdog"), 0u) << log.text();
    }
    {
        LogWatch log;
        run_lanes(2, 2, &frame, nullptr, [&](ThreadContext *ctx) {
            if (ctx->lane == 0) {
                __atomic_exchange_n(&frame.companion, 2u, __ATOMIC_ACQ_REL);
                settle(1);
                advance_until([&] { return log.count("has not arrived") > 0; }, 1);
            }
            barrier_wait_frame_start(&frame, 2, &frame.companion, 1);
        });
        EXPECT_EQ(log.count(stuck_line(0, 2, "the frame-start barrier after the host began the frame")), 1u)
            << log.text();
    }
}

void count_job(void *user) { ((std::atomic<u32> *)user)->fetch_add(1); }
void stop_counting(void *) { t_uncounted = true; }

TEST_F(watchdog, idle_worker_is_never_reported)
{
    lane_watchdog_configure(1, 1); // abort on: a report would end the test
    // The worker serves its team for the rest of the process: a repeated run reuses it.
    static LaneTeam team{};
    LogWatch log;
    static const bool started = [] {
        start_wide_workers(&team, 1, 2);
        Barrier b{};
        run_lanes(1, 2, &b, &team, [](ThreadContext *) { lane_scope_run(stop_counting, nullptr); });
        return true;
    }();
    ASSERT_TRUE(started);
    for (u32 step = 0; step < 8; step++) { // four seconds with the worker idle
        advance(STEP_NS, 0);
        os_sleep_us(2000);
    }
    EXPECT_EQ(log.count("lane watchdog"), 0u) << log.text();
    Barrier frame{};
    std::atomic<u32> runs{0};
    run_lanes(1, 2, &frame, &team, [&](ThreadContext *) { lane_scope_run(count_job, &runs); });
    EXPECT_EQ(runs.load(), 2u);
}

// An hour in which the machine slept passes between two slices; the wait itself is short.
TEST_F(watchdog, suspended_time_is_not_waiting)
{
    lane_watchdog_configure(3, 0);
    LogWatch log;
    Barrier b{};
    run_lanes(2, 2, &b, nullptr, [&](ThreadContext *ctx) {
        if (ctx->lane == 1) {
            settle(1);
            advance(3600 * NS_PER_S, 1);
            for (u32 step = 0; step < 3; step++) advance(STEP_NS, 1); // a second and a half of waiting
        }
        lane_sync(ctx);
    });
    EXPECT_EQ(log.count("lane watchdog"), 0u) << log.text();
}

std::atomic<bool> g_release_task{false}, g_task_started{false};
void stuck_task(void *)
{
    g_task_started = true;
    wait_until([] { return g_release_task.load(); }, REPORT_TIMEOUT_MS);
}

// A lane waiting for a task that runs too long has no lane missing at its wait.
TEST_F(watchdog, wait_with_no_lane_missing)
{
    lane_watchdog_configure(2, 0);
    LogWatch log;
    Arena *arena = arena_create(JX_MB(1), 0, __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, arena);
    static MCRTaskQueue q{};
    q = MCRTaskQueue{}; // a repeated run must not grow the last run's queue, whose arena is gone
    mcr_queue_create(&q, &al, 4);
    mcr_task_add(&q, stuck_task, nullptr, nullptr, 0);
    g_release_task = false;
    g_task_started = false;
    std::thread releaser([&] {
        // Only once the task runs is the other lane past the queue's opening barrier.
        wait_until([] { return g_task_started.load(); }, REPORT_TIMEOUT_MS);
        settle(1);
        advance_until([&] { return log.count("with no lane missing") > 0; }, 1);
        g_release_task = true;
    });
    Barrier b{};
    run_lanes(2, 2, &b, nullptr, [&](ThreadContext *) { mcr_queue_run(&q); });
    releaser.join();
    EXPECT_EQ(log.count("lane watchdog: 2 s waiting on the MCR task queue with no lane missing from "
                        "it -- whatever is running has not finished"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("has not arrived"), 0u) << log.text();
    arena_destroy(arena);
}

TEST_F(watchdog, abort_setting_ends_the_process_naming_the_stuck_lane)
{
    EXPECT_DEATH(
        {
            lane_watchdog_configure(1, 1);
            Barrier b{};
            run_lanes(2, 2, &b, nullptr, [&](ThreadContext *ctx) {
                if (ctx->lane == 1) {
                    settle(1);
                    advance_until([] { return false; }, 1);
                    os_sleep_us(60000000);
                }
                lane_sync(ctx);
            });
        },
        literal_regex(stuck_line(1, 1)));
}

} // namespace
