// Perf scopes and the frame history: name limits, nesting limits, the summary's windows and
// its 99th percentile against an independent nearest-rank computation.
#include "engine/perf_stats.h"

#include "lib/multicore_runtime.h"
#include "os/os_init.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the scope timers and the frame history through their public calls and checks the totals
// and summaries they give back. The suite binds one thread context to the main thread before the
// first test, and a reset before each test keeps recorded scopes and frames from leaking into the
// next. Scope tests open and close named scopes, then read the total by name; history tests feed
// in frame times and compare the summary with values worked out separately.
struct perf_stats : ::testing::Test {
    static void SetUpTestSuite()
    {
        os_init();
        // The barrier and context are static because the thread stays bound to them after this
        // function returns.
        static Barrier barrier;
        static ThreadContext ctx;
        tctx_create(&ctx, 0, 1, &barrier, nullptr, 4ull << 20, 64ull << 10);
        tctx_bind(&ctx);
    }
    void SetUp() override { perf_stats_reset(); }
};

// Opens all the scopes before closing any, so scope i sits at depth i. The list must hold at least
// depth names.
void nest(u32 depth, const std::vector<std::string> &names)
{
    for (u32 i = 0; i < depth; ++i) perf_cpu_scope_begin(names[i].c_str());
    for (u32 i = 0; i < depth; ++i) perf_cpu_scope_end();
}

std::vector<std::string> numbered(u32 n)
{
    std::vector<std::string> names;
    for (u32 i = 0; i < n; ++i) names.push_back("level " + std::to_string(i));
    return names;
}

TEST_F(perf_stats, scope_name_limit_and_one_report_per_name)
{
    // The two lengths sit on either side of the limit: 63 characters are timed, 64 are refused.
    std::string ok(63, 'a'), too_long(64, 'b');
    LogWatch log;
    for (int i = 0; i < 3; ++i) {
        perf_cpu_scope_begin(ok.c_str());
        perf_cpu_scope_end();
        perf_cpu_scope_begin(too_long.c_str());
        perf_cpu_scope_end();
    }
    EXPECT_GE(perf_cpu_scope_total_ms(ok.c_str()), 0.0f);
    EXPECT_EQ(log.count("perf scope '" + too_long + "' is 64 chars, the limit is 63; not timed"), 1u);
    EXPECT_EQ(log.count("perf scope '" + ok), 0u);
}

TEST_F(perf_stats, nesting_times_the_outer_eight_and_always_pops)
{
    std::vector<std::string> names = numbered(40);
    nest(9, names);
    for (u32 i = 0; i < 8; ++i) EXPECT_GT(perf_cpu_scope_total_ms(names[i].c_str()), 0.0f) << i;
    EXPECT_EQ(perf_cpu_scope_total_ms(names[8].c_str()), 0.0f); // never registered

    // 33 deep: every end pops, so a scope opened afterwards is timed again at depth 0.
    nest(33, names);
    // Totals add up over scopes of the same name, so only growth past this value proves that the
    // later scope was timed.
    f32 before = perf_cpu_scope_total_ms(names[0].c_str());
    perf_cpu_scope_begin(names[0].c_str());
    perf_cpu_scope_end();
    EXPECT_GT(perf_cpu_scope_total_ms(names[0].c_str()), before);
    perf_cpu_scope_end(); // an extra end at depth 0 does nothing
}

TEST_F(perf_stats, scopes_off_the_main_thread_do_nothing)
{
    std::thread([] {
        perf_cpu_scope_begin("worker");
        perf_cpu_scope_end();
    }).join();
    perf_cpu_scope_begin("main");
    perf_cpu_scope_end();
    EXPECT_EQ(perf_cpu_scope_total_ms("worker"), 0.0f);
    EXPECT_GT(perf_cpu_scope_total_ms("main"), 0.0f);
}

TEST_F(perf_stats, summary_windows)
{
    PerfStatsSummary s;
    // An empty history must give an fps of 0, not a division by zero. A frame count of 0 asks for
    // all the frames kept.
    perf_stats_summary(&s, 0);
    EXPECT_EQ(s.frames_used, 0u);
    EXPECT_EQ(s.fps, 0.0f);

    perf_stats_frame(16.7f, 3.0f, 0.0f);
    perf_stats_summary(&s, 0);
    EXPECT_EQ(s.frames_used, 1u);
    EXPECT_FLOAT_EQ(s.p99_frame_ms, 16.7f); // one frame is its own percentile
    // The rate comes from the frame time: 1000 / 16.7 is about 59.88.
    EXPECT_NEAR(s.fps, 59.88f, 0.01f);

    for (int i = 1; i < 10; ++i) perf_stats_frame(16.7f, 3.0f, 0.0f);
    perf_stats_summary(&s, 0);
    EXPECT_EQ(s.frames_used, 10u);
    EXPECT_FLOAT_EQ(s.mean_cpu_ms, 3.0f);
    EXPECT_EQ(s.mean_gpu_ms, 0.0f);

    // 200 frames: only the newest 96 are kept; n beyond that means all kept.
    perf_stats_reset();
    for (int i = 0; i < 200; ++i) perf_stats_frame((f32)i, 1.0f, 2.0f);
    perf_stats_summary(&s, 500);
    EXPECT_EQ(s.frames_used, 96u);
    EXPECT_EQ(s.frames_recorded, 200u);
    // Frames 0 to 103 have been pushed out, leaving 104 to 199 with a mean of 151.5.
    EXPECT_FLOAT_EQ(s.mean_frame_ms, (104.0f + 199.0f) / 2.0f);
    perf_stats_summary(&s, 4);
    EXPECT_EQ(s.frames_used, 4u);
    // The newest four are 196 to 199.
    EXPECT_FLOAT_EQ(s.mean_frame_ms, 197.5f);
    EXPECT_FLOAT_EQ(s.p99_frame_ms, 199.0f);
}

TEST_F(perf_stats, p99_is_the_nearest_rank)
{
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<f32> ms(1.0f, 50.0f);
    for (u32 n : {1u, 2u, 37u, 96u}) {
        perf_stats_reset();
        std::vector<f32> values;
        for (u32 i = 0; i < n; ++i) {
            // Repeated values exercise the partition's equal-key path.
            f32 v = i % 5 == 0 ? 7.0f : ms(rng);
            values.push_back(v);
            perf_stats_frame(v, 0.0f, 0.0f);
        }
        std::sort(values.begin(), values.end());
        // The rank is turned into a zero-based index: for 37 frames, 36.63 rounds up to 37, giving
        // index 36. Below 100 frames this is the largest value.
        size_t rank = (size_t)std::ceil(n * 0.99) - 1;
        PerfStatsSummary s;
        perf_stats_summary(&s, 0);
        EXPECT_FLOAT_EQ(s.p99_frame_ms, values[rank]) << n;
    }
}

} // namespace
