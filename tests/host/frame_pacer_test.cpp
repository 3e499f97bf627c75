// The frame pacer on a synthetic clock: warm-up, steps up on misses, steps down outright or
// on probation, back-off doubling and its reset, and the rings' limits.
#include "entrypoint/frame_pacer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const f64 P = 1000.0 / 60.0;

struct Change {
    f64 time;
    u32 level;
    std::string reason;
};

// Presents every `refreshes` periods from the clock's start (1000 ms) with one GPU sample each.
struct Sim {
    FramePacer p;
    f64 now = 1000.0;
    std::vector<Change> changes;
    Sim() { pacer_init(&p); pacer_set_refresh_period(&p, P); }

    void run(f64 ms, u32 refreshes, f32 gpu_ms)
    {
        for (f64 end = now + ms; now < end;) {
            now += refreshes * P;
            pacer_add_gpu_sample(&p, gpu_ms);
            if (pacer_record_refreshes(&p, now, refreshes))
                changes.push_back({now, p.level, p.reason ? p.reason : ""});
        }
    }
    // Runs until the level changes (or ms pass); returns the time the change took.
    f64 run_until_change(f64 ms, u32 refreshes, f32 gpu_ms)
    {
        size_t before = changes.size();
        f64 start = now;
        for (f64 end = now + ms; now < end && changes.size() == before;) run(P, refreshes, gpu_ms);
        return changes.size() == before ? -1.0 : changes.back().time - start;
    }
};

TEST(frame_pacer, steady_presents_keep_level_one)
{
    Sim s;
    s.run(20000.0, 1, 5.0f);
    EXPECT_EQ(s.p.level, 1u);
    EXPECT_TRUE(s.changes.empty());
}

TEST(frame_pacer, misses_with_a_slow_gpu_step_up_and_stop_at_four)
{
    Sim s;
    s.run(1000.0, 1, 20.0f); // warm-up
    f64 took = s.run_until_change(5000.0, 2, 20.0f);
    ASSERT_GE(took, 0.0);
    EXPECT_EQ(s.p.level, 2u);
    EXPECT_EQ(s.changes.back().reason, "misses");
    EXPECT_GE(took, 1000.0 - P); // not before a second of misses

    // Misses with a fast GPU are the display's doing, not the frame's: no change.
    Sim fast;
    fast.run(6000.0, 2, 5.0f);
    EXPECT_EQ(fast.p.level, 1u);

    Sim top;
    top.run(1500.0, 1, 100.0f);
    top.p.level = 4;
    top.run(10000.0, 6, 100.0f);
    EXPECT_EQ(top.p.level, 4u);
    EXPECT_TRUE(top.changes.empty());
    EXPECT_EQ(top.p.miss_level, 4u);
}

TEST(frame_pacer, a_fitting_gpu_steps_down_at_once)
{
    Sim s;
    s.p.level = 2;
    s.run(1000.0, 2, 5.0f); // warm-up
    f64 took = s.run_until_change(3000.0, 2, 5.0f);
    ASSERT_GE(took, 0.0);
    EXPECT_LT(took, 15 * 2 * P + 1.0); // as soon as 15 samples exist
    EXPECT_EQ(s.p.level, 1u);
    EXPECT_EQ(s.changes.back().reason, "lighter");
    EXPECT_EQ(s.p.trying, 1u);
    EXPECT_EQ(s.p.is_try, 0u);
}

TEST(frame_pacer, a_gpu_that_does_not_fit_tries_after_the_backoff)
{
    Sim s;
    s.p.level = 2;
    s.run(1000.0, 2, 16.0f);
    f64 took = s.run_until_change(20000.0, 2, 16.0f);
    ASSERT_GE(took, 0.0);
    EXPECT_NEAR(took, 8000.0, 2 * P + 1.0);
    EXPECT_EQ(s.changes.back().reason, "try");
    EXPECT_EQ(s.p.is_try, 1u);
}

TEST(frame_pacer, failed_tries_double_the_backoff_up_to_its_cap)
{
    Sim s;
    s.p.level = 2;
    s.run(1000.0, 2, 16.0f);
    const f64 expected_backoff[] = {16000.0, 32000.0, 64000.0, 120000.0, 120000.0};
    for (f64 backoff : expected_backoff) {
        ASSERT_GE(s.run_until_change(200000.0, 2, 16.0f), 0.0);
        ASSERT_EQ(s.changes.back().reason, "try");
        // At level 1 the frames keep missing with a GPU at the period: the try fails.
        ASSERT_GE(s.run_until_change(20000.0, 2, 17.0f), 0.0);
        EXPECT_EQ(s.changes.back().reason, "try failed");
        EXPECT_EQ(s.p.level, 2u);
        EXPECT_EQ(s.p.backoff_ms[1], backoff);
    }
}

TEST(frame_pacer, a_probation_that_holds_resets_the_backoff)
{
    Sim s;
    s.p.level = 2;
    s.p.backoff_ms[1] = 32000.0;
    s.run(1000.0, 2, 16.0f);
    ASSERT_GE(s.run_until_change(40000.0, 2, 16.0f), 0.0);
    ASSERT_EQ(s.p.level, 1u);
    s.run(10500.0, 1, 12.0f); // ten seconds at level 1 without misses or spills
    EXPECT_EQ(s.p.level, 1u);
    EXPECT_EQ(s.p.trying, 0u);
    EXPECT_EQ(s.p.backoff_ms[1], 8000.0);
}

TEST(frame_pacer, warm_up_and_unknown_period_record_nothing)
{
    Sim s;
    s.run(900.0, 2, 50.0f);
    EXPECT_EQ(s.p.frame_count, 0u); // within the first second

    FramePacer p;
    pacer_init(&p);
    EXPECT_EQ(pacer_set_refresh_period(&p, 0.0), 0u);
    for (f64 t = 1000.0; t < 20000.0; t += 16.0) {
        pacer_add_gpu_sample(&p, 50.0f);
        EXPECT_EQ(pacer_record_refreshes(&p, t, 4), 0u);
    }
    EXPECT_EQ(p.frame_count, 0u);
    EXPECT_EQ(p.level, 1u);
    EXPECT_EQ(p.changed_ms, p.last_ms); // follows the clock
}

TEST(frame_pacer, rings_keep_their_limits)
{
    FramePacer p;
    pacer_init(&p);
    pacer_add_gpu_sample(&p, 0.0f);
    pacer_add_gpu_sample(&p, -1.0f);
    EXPECT_EQ(p.gpu_count, 0u);
    for (int i = 0; i < 100; ++i) pacer_add_gpu_sample(&p, (f32)(i + 1));
    EXPECT_EQ(p.gpu_count, 60u);
    EXPECT_EQ(p.gpu[p.gpu_head], 41.0f); // the oldest kept

    // 16 refreshes of 0.1 ms every 0.5 ms: the 1024-entry ring is the limit, not the age.
    pacer_set_refresh_period(&p, 0.1);
    p.level = 4;
    for (f64 t = 1000.0; t < 2100.0; t += 0.5) pacer_record_refreshes(&p, t, 40);
    EXPECT_LE(p.frame_count, 1024u);
    EXPECT_GT(p.frame_count, 1000u);
    // A long period: entries older than 2000 ms go.
    FramePacer q;
    pacer_init(&q);
    pacer_set_refresh_period(&q, 100.0);
    q.level = 4;
    for (f64 t = 1000.0; t < 8000.0; t += 100.0) pacer_record_refreshes(&q, t, 1);
    u32 oldest = q.frame_head;
    EXPECT_LE(q.last_ms - q.frames[oldest].time, 2000.0);
    EXPECT_LE(q.frame_count, 21u);
}

} // namespace
