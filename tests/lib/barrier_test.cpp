// Barriers over many generations, the adaptive spin window, lane ranges and wide scopes.
#include "lib/multicore_runtime.h"

#include "os/os_init.h"
#include "os/os_time.h"
#include "support/death.h"
#include "support/lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct OsStart : ::testing::Environment {
    void SetUp() override { os_init(); }
};
const bool g_os_start = (::testing::AddGlobalTestEnvironment(new OsStart), true);

TEST(barrier, one_participant_returns_at_once)
{
    Barrier b{};
    for (u32 i = 1; i <= 3; ++i) {
        barrier_wait_all_lanes(&b, 1);
        EXPECT_EQ(b.generation, i);
        EXPECT_EQ(b.arrival_count, 0u);
    }
}

TEST(barrier, layout_keeps_hot_words_apart)
{
    EXPECT_NE(offsetof(Barrier, arrival_count) / 64, offsetof(Barrier, generation) / 64);
    EXPECT_NE(offsetof(Barrier, generation) / 64, offsetof(Barrier, sleeper_count) / 64);
    EXPECT_NE(offsetof(Barrier, sleeper_count) / 64, offsetof(Barrier, companion) / 64);
}

// Every round each lane writes its tag into the round's half of a double buffer, meets the
// others, and checks that it sees every lane's tag of this round: a barrier that lets a lane
// through early, or loses a release, fails here (or hangs until the CTest time-out).
TEST(barrier, lanes_meet_over_many_generations)
{
    struct Case {
        u32 lanes;
        u32 rounds;
    };
    const Case cases[] = {{2, 20000}, {3, 3000}, {4, 2000}, {8, 600}, {16, 250}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lanes);
        Barrier b{};
        std::vector<std::atomic<u32>> seen(2 * c.lanes);
        std::atomic<u32> wrong{0};
        run_lanes(c.lanes, c.lanes, &b, nullptr, [&](ThreadContext *ctx) {
            for (u32 round = 1; round <= c.rounds; ++round) {
                std::atomic<u32> *half = &seen[(round & 1) * c.lanes];
                half[ctx->lane].store(round, std::memory_order_relaxed);
                lane_sync(ctx);
                for (u32 i = 0; i < c.lanes; ++i)
                    if (half[i].load(std::memory_order_relaxed) != round) wrong.fetch_add(1);
            }
        });
        EXPECT_EQ(wrong.load(), 0u);
        EXPECT_EQ(b.generation, c.rounds);
        EXPECT_EQ(b.arrival_count, 0u);
        EXPECT_EQ(b.sleeper_count, 0u);
    }
}

TEST(barrier, wait_records_show_the_scope_barrier)
{
    Barrier b{};
    Barrier other{};
    run_lanes(2, 2, &b, nullptr, [&](ThreadContext *ctx) {
        lane_sync(ctx);
        lane_sync(ctx);
        // A barrier other than the scope's leaves the record alone.
        if (ctx->lane == 0) barrier_wait_all_lanes(&other, 1);
    });
    for (u32 slot = 0; slot < 2; ++slot) {
        LaneWaitRecord *r = lane_wait_record(slot);
        EXPECT_EQ(r->wait_word.load(), &b.generation);
        EXPECT_EQ(r->wait_generation.load(), 1);
        EXPECT_NE(r->native_thread_id.load(), 0u);
    }
}

TEST(barrier, spin_window_follows_how_late_sleepers_wake)
{
    struct Case {
        u32 window;
        u64 late_ns;
        u32 next;
    };
    const Case cases[] = {
        {2000, 100000, 26500},         // (100,000 + 3 x 2,000) / 4
        {0, 100000, 26500},            // 0 is the default window
        {26500, 100000, 44875},        // moves a quarter of the way each time
        {2000, 0, 2000},               // never below 2 us
        {250000, 5000000000ull, 250000}, // never above 250 us, even after a long stall
        {200000, 1000000, 250000},
        {250000, 0, 187500},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lane_spin_window_next(c.window, c.late_ns), c.next) << c.window << " " << c.late_ns;
}

// A lane that sleeps through a release adapts its window; the window stays in bounds.
TEST(barrier, sleeping_through_a_release_adapts_the_window)
{
    Barrier b{};
    u32 window = 0;
    run_lanes(2, 2, &b, nullptr, [&](ThreadContext *ctx) {
        for (u32 i = 0; i < 3; ++i) {
            if (ctx->lane == 0) {
                wait_until([&] { return __atomic_load_n(&b.sleeper_count, __ATOMIC_ACQUIRE) != 0; },
                           5000);
                os_sleep_us(2000);
            }
            lane_sync(ctx);
        }
        if (ctx->lane == 1) window = ctx->spin_window_ns;
    });
    EXPECT_GE(window, LANE_SPIN_WINDOW_MIN_NS);
    EXPECT_LE(window, LANE_SPIN_WINDOW_MAX_NS);
    EXPECT_NE(b.release_time_ns, 0u);
}

TEST(lane_range, splits_items_evenly)
{
    struct Case {
        u32 lanes, n;
        std::vector<std::pair<u32, u32>> ranges;
    };
    const Case cases[] = {
        {4, 10, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {4, 2, {{0, 1}, {1, 2}, {2, 2}, {2, 2}}},
        {1, 7, {{0, 7}}},
        {3, 0, {{0, 0}, {0, 0}, {0, 0}}},
        {2, 0xFFFFFFFFu, {{0, 0x80000000u}, {0x80000000u, 0xFFFFFFFFu}}},
    };
    for (const Case &c : cases)
        for (u32 lane = 0; lane < c.lanes; ++lane) {
            u64 r = lane_range(lane, c.lanes, c.n);
            EXPECT_EQ((u32)r, c.ranges[lane].first) << c.n << " over " << c.lanes << ", lane " << lane;
            EXPECT_EQ((u32)(r >> 32), c.ranges[lane].second) << c.n << " over " << c.lanes << ", lane " << lane;
        }
}

// ---- wide scopes ----

struct WideJob {
    std::atomic<u32> runs[JX_MAX_LANES];
    std::atomic<u32> bad_scope{0};
    u32 expect_lanes;
    Barrier *expect_barrier;

    // Each run of a test starts from zero counts (a repeated run finds the last run's).
    void reset(u32 lanes, Barrier *barrier)
    {
        for (std::atomic<u32> &r : runs) r.store(0);
        bad_scope.store(0);
        expect_lanes = lanes;
        expect_barrier = barrier;
    }
};

void wide_job(void *user)
{
    WideJob *job = (WideJob *)user;
    ThreadContext *ctx = tctx_get();
    job->runs[ctx->lane].fetch_add(1);
    if (ctx->lane_count != job->expect_lanes || ctx->barrier != job->expect_barrier ||
        !ctx->in_wide_job)
        job->bad_scope.fetch_add(1);
    // Lanes of the wide scope can meet inside the job.
    lane_sync(ctx);
}

TEST(wide_scope, frame_lanes_and_workers_run_each_job_once)
{
    const u32 frame_lanes = 4, team_size = 6, jobs = 200;
    // The workers serve their team for the rest of the process: a repeated run reuses them.
    static LaneTeam team{};
    static const bool started = (start_wide_workers(&team, frame_lanes, team_size), true);
    ASSERT_TRUE(started);
    const u32 published = team.wide_job_counter;
    Barrier frame{};
    static WideJob job{};
    job.reset(team_size, &team.wide_barrier);
    std::atomic<u32> restored{0};
    run_lanes(frame_lanes, team_size, &frame, &team, [&](ThreadContext *ctx) {
        for (u32 i = 0; i < jobs; ++i) lane_scope_run(wide_job, &job);
        if (ctx->lane_count == frame_lanes && ctx->barrier == &frame && !ctx->in_wide_job)
            restored.fetch_add(1);
    });
    for (u32 lane = 0; lane < team_size; ++lane) EXPECT_EQ(job.runs[lane].load(), jobs) << lane;
    EXPECT_EQ(job.runs[team_size].load(), 0u);
    EXPECT_EQ(job.bad_scope.load(), 0u);
    EXPECT_EQ(restored.load(), frame_lanes);
    EXPECT_EQ(team.wide_job_counter, published + jobs);
}

TEST(wide_scope, without_workers_nothing_is_published)
{
    static LaneTeam team{};
    Barrier frame{};
    static WideJob job{};
    job.reset(3, &frame);
    run_lanes(3, 3, &frame, &team, [&](ThreadContext *) {
        for (u32 i = 0; i < 10; ++i) lane_scope_run(wide_job, &job);
    });
    for (u32 lane = 0; lane < 3; ++lane) EXPECT_EQ(job.runs[lane].load(), 10u);
    EXPECT_EQ(job.bad_scope.load(), 0u);
    EXPECT_EQ(team.wide_job_counter, 0u);
    EXPECT_EQ(team.job, nullptr);
}

void nested_job(void *) { lane_scope_run(wide_job, nullptr); }

TEST(wide_scope, nesting_is_fatal)
{
    EXPECT_DEATH(
        {
            static Barrier frame{};
            static LaneTeam team{};
            static ThreadContext ctx;
            tctx_create(&ctx, 0, 1, &frame, &team, JX_MB(1), 0);
            tctx_bind(&ctx);
            lane_scope_run(nested_job, nullptr);
        },
        literal_regex("assert triggered: lane_scope_run: wide scopes start from the default "
                      "scope and do not nest"));
}

TEST(barrier, more_arrivals_than_participants_is_fatal)
{
    EXPECT_DEATH(
        {
            static Barrier b{};
            b.arrival_count = 2;
            barrier_wait_all_lanes(&b, 2);
        },
        literal_regex("assert triggered: barrier_wait: 3 arrivals for 2 participants at the "
                      "all-lane barrier"));
}

} // namespace
