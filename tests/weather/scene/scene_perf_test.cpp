// Frame-time windows: spikes, histogram bins and percentiles, window percentiles from sorted
// times, and what the window line and the summary print.
#include "weather/present/qv_present.h"

#include "lib/thread_context.h"
#include "os/os_log.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

namespace {

void *perf_heap_alloc(void *, u64 size, u64, u32) { return calloc(1, size); }

struct PerfFixture : ::testing::Test {
    std::unique_ptr<ThreadContext> tctx{new ThreadContext{}};
    std::unique_ptr<QvPresent> p{new QvPresent{}};
    u64 now = 1000000;
    i32 level = 0;

    void SetUp() override
    {
        tctx_create(tctx.get(), 0, 1, nullptr, nullptr, JX_MB(1), JX_KB(64));
        tctx_bind(tctx.get());
        p->allocator.alloc = perf_heap_alloc;
        level = os_log_min_level();
        os_log_set_min_level(OS_LOG_INFO);
    }
    void TearDown() override
    {
        os_log_set_min_level(level);
        tctx_bind(nullptr);
        // The perf arrays live until the process ends in the game; free them here.
        free(p->perf_frame_ms), free(p->perf_present_ms), free(p->perf_bins);
    }
    // Closes the open record after ms and opens the next, as the frame driver does.
    void frame(f64 ms, u32 build_kind = 0)
    {
        now += (u64)(ms * 1e6 + 0.5);
        qv_perf_frame(p.get(), now);
        p->perf_frame_counter++;
        p->perf_prev_start_ns = now;
        p->perf_current = QvPerfFrame{};
        p->perf_current.frame = p->perf_frame_counter;
        p->perf_current.build_kind = build_kind;
    }
    void ready_after(u32 frames)
    {
        for (u32 i = 0; i < frames; i++) frame(16, 1);
        p->ready = 1;
        frame(16);  // the first post-init record opens here
    }
};

TEST_F(PerfFixture, first_post_init_frame_is_not_counted_and_spikes_start_above_33_3)
{
    frame(0);  // allocates; nothing open yet
    EXPECT_EQ(p->perf_window_count, 0u);
    ready_after(6);
    frame(10);  // closes the first post-init record: fixed, not counted
    EXPECT_EQ(p->perf_post_init_first, 8u);
    EXPECT_EQ(p->perf_post_init_frames, 0u);
    frame(33.3);
    frame(33.31);
    EXPECT_EQ(p->perf_post_init_frames, 2u);
    EXPECT_EQ(p->perf_spikes_total, 1u);
    EXPECT_EQ(p->perf_bins[333], 2u);  // 33.3 and 33.31 share the bin
}

TEST_F(PerfFixture, spikes_beyond_24_are_counted_without_a_record_and_long_frames_fill_the_last_bin)
{
    ready_after(1);
    frame(16);
    for (u32 i = 0; i < 25; i++) frame(150);
    EXPECT_EQ(p->perf_spikes_kept, 24u);
    EXPECT_EQ(p->perf_spikes_total, 25u);
    EXPECT_EQ(p->perf_bins[1500], 25u);
    EXPECT_NEAR(qv_perf_frame_time_percentile(p.get(), 0.5f), 150.1f, 1e-3f);
    for (u32 i = 0; i < 100; i++) frame(5);
    EXPECT_NEAR(qv_perf_frame_time_percentile(p.get(), 0.5f), 5.1f, 1e-4f);
    EXPECT_NEAR(qv_perf_frame_time_percentile(p.get(), 1.0f), 150.1f, 1e-3f);
}

// A software GPU's frames of several hundred ms keep their own bins up to 2 s; only longer
// ones share the last.
TEST_F(PerfFixture, histogram_reaches_two_seconds)
{
    ready_after(1);
    frame(16);
    struct Case {
        f64 ms;
        u32 bin;
        f32 p100;  // the maximum the histogram then reports
    };
    const Case cases[] = {
        {450.0, 4500, 450.1f},
        {1999.95, QV_PERF_BINS - 1, 2000.0f},  // the last 0.1 ms before 2 s
        {5000.0, QV_PERF_BINS - 1, 2000.0f},   // past the end: the last bin, "2 s or more"
    };
    for (const Case &c : cases) {
        const u32 before = p->perf_bins[c.bin];
        frame(c.ms);
        EXPECT_EQ(p->perf_bins[c.bin], before + 1) << c.ms;
        EXPECT_NEAR(qv_perf_frame_time_percentile(p.get(), 1.0f), c.p100, 1e-2f) << c.ms;
    }
}

// Windows close at 1,200 frames or after 10 s of frames, whichever comes first, and their
// percentiles are taken over the frames they hold.
TEST_F(PerfFixture, window_closes_after_ten_seconds_of_slow_frames)
{
    LogWatch log;
    frame(0);
    for (u32 i = 0; i < 24; i++) frame(400);  // 9.6 s: still open
    EXPECT_EQ(p->perf_window_count, 24u);
    EXPECT_EQ(log.count("qv_perf: window"), 0u);
    frame(300);
    frame(500);  // its records now span 10.4 s
    EXPECT_EQ(p->perf_window_count, 0u);
    std::string t = log.text();
    EXPECT_NE(t.find("qv_perf: window to #26 | frame ms p50 400.00 p95 400.00 p99 500.00 max 500.00"),
              std::string::npos)
        << t;
    // The next window starts with the next record.
    for (u32 i = 0; i < 9; i++) frame(1000);
    EXPECT_EQ(log.count("qv_perf: window"), 1u);
    frame(1000);
    EXPECT_EQ(log.count("qv_perf: window"), 2u);
}

TEST_F(PerfFixture, window_percentiles_are_the_sorted_entries)
{
    LogWatch log;
    frame(0);
    // Times 0.01 .. 12.00 ms in a shuffled order: entry k of the sorted list is (k + 1) / 100.
    for (u32 i = 0; i < QV_PERF_WINDOW; i++) frame((f64)((i * 7 % QV_PERF_WINDOW) + 1) / 100.0);
    EXPECT_EQ(p->perf_window_count, 0u);
    std::string t = log.text();
    EXPECT_NE(t.find("frame ms p50 6.01 p95 11.40 p99 11.88 max 12.00"), std::string::npos) << t;
    EXPECT_EQ(log.count("qv_perf: window to #1200 "), 1u);
}

TEST_F(PerfFixture, window_line_only_at_info_without_summary_mode)
{
    LogWatch log;
    os_log_set_min_level(OS_LOG_WARN);
    frame(0);
    for (u32 i = 0; i < QV_PERF_WINDOW; i++) frame(8);
    EXPECT_EQ(p->perf_window_count, 0u);  // computed and reset
    os_log_set_min_level(OS_LOG_INFO);
    p->perf_summary_enabled = 1;
    for (u32 i = 0; i < QV_PERF_WINDOW; i++) frame(8);
    EXPECT_EQ(log.count("qv_perf: window"), 0u);
    EXPECT_EQ(p->perf_retained_count, 1u);
}

TEST_F(PerfFixture, summary_prints_its_lines_in_order_only_when_asked)
{
    qv_present_set_clock([]() -> u64 { return 5000000000ull; });
    LogWatch quiet;
    ready_after(2);
    frame(40);
    qv_perf_summary(p.get());
    EXPECT_EQ(quiet.count("qv_perf_summary"), 0u);

    p->perf_summary_enabled = 1;
    LogWatch log;
    qv_perf_summary(p.get());
    qv_present_set_clock(nullptr);
    std::string t = log.text();
    const char *order[] = {"completed windows retained (capacity 32)", "lifetime worst #", "worst attribution",
                           "persistent set maximum", "map build maximum 0.000 ms at step 0 frame #0",
                           "model upload maximum", "county built ", "post-init from frame #", "spike #"};
    size_t at = 0;
    for (const char *s : order) {
        size_t f = t.find(s, at);
        EXPECT_NE(f, std::string::npos) << s << "\n" << t;
        if (f != std::string::npos) at = f;
    }
}

// The summary says how long the county's staged build took after the first frame (to the start
// of the first frame with nothing left to build), or that it never finished.
TEST_F(PerfFixture, summary_says_when_the_county_was_built)
{
    struct Case {
        u32 building;  // 500 ms frames still building after the first
        bool ready;
        const char *line;
    } cases[] = {
        {6, true, "county built 3.50 s after the first frame, at frame #8; quality at exit none"},
        {0, true, "county built 0.50 s after the first frame, at frame #2; quality at exit none"},
        {6, false, "county not built by frame #9; quality at exit none"},
    };
    for (const Case &c : cases) {
        p.reset(new QvPresent{});
        p->allocator.alloc = perf_heap_alloc;
        p->perf_summary_enabled = 1;
        qv_present_set_clock([]() -> u64 { return 90000000000ull; });
        frame(500, 1);  // the first frame: the clock starts
        for (u32 i = 0; i < c.building; i++) frame(500, 1);
        p->ready = c.ready;
        frame(500);
        frame(30);
        LogWatch log;
        qv_perf_summary(p.get());
        qv_present_set_clock(nullptr);
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        free(p->perf_frame_ms), free(p->perf_present_ms), free(p->perf_bins);
        p->perf_frame_ms = p->perf_present_ms = nullptr, p->perf_bins = nullptr;
    }
}

}  // namespace
