// The quality controller on scripted samples (its clock is the samples' time), the tier lookup
// and the hardware start on injected adapters, and the level's setters on renderers made by
// renderer_init.
#include "asset/asset_fixture.h"
#include "render/render_host_fake.h"
#include "render/renderer_init_fixture.h"
#include "support/log_watch.h"
#include "support/quality_sample.h"

#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_quality.h"
#include "engine/rendering/renderer_shader_blobs.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

namespace {

const f32 k_budget = 1000.0f / 60.0f;

// A controller at a level with a display of 1920 x 1080 already seen at time 0.
struct Script {
    std::unique_ptr<RendererQualityController> c{new RendererQualityController};
    f64 now = 0;

    explicit Script(i32 level, bool cpu_device = false)
    {
        quality_controller_init(c.get(), k_budget);
        quality_controller_reset(c.get(), level, 0, "test");
        if (cpu_device) quality_controller_set_device(c.get(), 1, k_budget);
        RendererQualitySample s = sample(0);
        EXPECT_EQ(quality_controller_update(c.get(), &s), 0u) << "the first display is stored";
    }
    RendererQualitySample sample(f32 gpu, f32 cpu = 4.0f, f32 interval = 16.0f) const
    {
        return quality_sample(now, gpu, cpu, interval);
    }
    // Steps 16 ms apart until one returns something other than 0 (or max steps pass); that
    // result, 0 when none came.
    u32 run(f32 gpu, u32 max = 2000, f32 cpu = 4.0f, f32 interval = 16.0f)
    {
        for (u32 i = 0; i < max; i++) {
            now += interval;
            RendererQualitySample s = sample(gpu, cpu, interval);
            u32 r = quality_controller_update(c.get(), &s);
            if (r) return r;
        }
        return 0;
    }
};

TEST(QualityController, calibrates_probes_a_level_up_and_watches_under_the_ceiling)
{
    Script s(1);
    // Far under budget: after the settle steps and 60 samples, a level up on probation.
    EXPECT_EQ(s.run(5.0f), 3u);
    EXPECT_EQ(s.c->level, 2);
    EXPECT_EQ(s.c->phase, 1u);
    EXPECT_STREQ(s.c->reason, "calibrate headroom: trying a level up");
    // The new level is over 0.9 x budget: back down, the level is the ceiling, its cost learnt.
    EXPECT_EQ(s.run(16.0f), 2u);
    EXPECT_EQ(s.c->level, 1);
    EXPECT_EQ(s.c->ceiling, 2);
    EXPECT_EQ(s.c->phase, 2u);
    EXPECT_NEAR(s.c->cost[1], 3.2f, 1e-4f);
    EXPECT_STREQ(s.c->reason, "probation over budget: back down, this level is the ceiling");
    // Watch: one window over budget is reported, the second steps down.
    const f64 window_start = s.now;
    EXPECT_EQ(s.run(20.0f), 1u);
    EXPECT_GE(s.now - window_start, 5000.0) << "a watch window lasts 5 s";
    EXPECT_STREQ(s.c->reason, "watch: over budget once");
    EXPECT_EQ(s.run(20.0f), 2u);
    EXPECT_EQ(s.c->level, 0);
    EXPECT_EQ(s.c->phase, 0u);
    EXPECT_EQ(s.c->step_down_source, 1);
    EXPECT_STREQ(s.c->reason, "watch: over budget twice in a row");
}

TEST(QualityController, an_early_step_down_is_checked_again_after_twenty_seconds)
{
    Script s(2);
    EXPECT_EQ(s.run(16.0f), 2u);
    EXPECT_EQ(s.c->level, 1);
    EXPECT_EQ(s.c->recheck_pending, 1u);
    EXPECT_EQ(s.c->step_down_source, 4) << "an early measurement teaches no cost";
    EXPECT_STREQ(s.c->reason, "calibrate over budget (early: re-check later)");
    const f64 stepped = s.now;
    // Fits without headroom for a step up: settles into watching.
    EXPECT_EQ(s.run(10.0f), 1u);
    EXPECT_STREQ(s.c->reason, "calibrated: fits");
    // Watch windows that fit change nothing until the re-check time, then the level is tried.
    EXPECT_EQ(s.run(7.0f, (u32)(15000 / 16)), 0u);
    EXPECT_LT(s.now - stepped, 20000.0);
    EXPECT_EQ(s.run(7.0f), 3u);
    EXPECT_GE(s.now - stepped, 20000.0);
    EXPECT_EQ(s.c->level, 2);
    EXPECT_EQ(s.c->phase, 1u);
    EXPECT_EQ(s.c->recheck_pending, 0u);
    EXPECT_STREQ(s.c->reason, "re-check: an early step down tries its level again");
}

TEST(QualityController, noisy_windows_and_the_lowest_level_change_nothing)
{
    Script noisy(1);
    noisy.now += 600;
    u32 result = 0;
    for (u32 i = 0; i < 80 && !result; i++) {
        noisy.now += 16;
        RendererQualitySample x = noisy.sample(i % 2 ? 5.0f : 15.0f);
        result = quality_controller_update(noisy.c.get(), &x);
    }
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(noisy.c->level, 1);
    EXPECT_STREQ(noisy.c->reason, "test");
    EXPECT_LT(noisy.c->sample_count, 60u) << "the noisy window was dropped and collection started again";

    Script low(0);
    EXPECT_EQ(low.run(20.0f), 1u);
    EXPECT_STREQ(low.c->reason, "over budget at the lowest level");
    EXPECT_EQ(low.run(20.0f), 1u);
    EXPECT_STREQ(low.c->reason, "watch: over budget once");
    EXPECT_EQ(low.run(20.0f, 320), 0u) << "the second window over budget at level 0";
    EXPECT_EQ(low.c->level, 0);
    EXPECT_STREQ(low.c->reason, "watch: over budget once");
}

TEST(QualityController, no_timer_mode_after_120_steps_and_out_at_the_first_gpu_time)
{
    Script s(2);
    // Slow frames (30 ms apart) with a CPU that fits: without GPU times the intervals count.
    u32 steps = 0, result = 0;
    while (!result && steps < 2000) {
        s.now += 30;
        RendererQualitySample x = s.sample(0.0f, 5.0f, 30.0f);
        result = quality_controller_update(s.c.get(), &x);
        steps++;
        if (steps == 10 + 119) {
            EXPECT_EQ(s.c->no_timer_mode, 0u) << "119 counted steps";
        }
    }
    EXPECT_EQ(s.c->no_timer_mode, 1u);
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(s.c->level, 1);
    EXPECT_STREQ(s.c->reason, "no GPU timer: slow frames while the CPU fits");
    // A CPU-bound machine keeps its level.
    EXPECT_EQ(s.run(0.0f, 2000, 18.0f, 30.0f), 1u);
    EXPECT_EQ(s.c->level, 1);
    EXPECT_STREQ(s.c->reason, "no GPU timer: slow frames, CPU-bound: no change");
    // The first GPU time leaves the mode and calibrates again.
    s.now += 16;
    RendererQualitySample x = s.sample(5.0f);
    EXPECT_EQ(quality_controller_update(s.c.get(), &x), 0u);
    EXPECT_EQ(s.c->no_timer_mode, 0u);
    EXPECT_EQ(s.c->phase, 0u);
    EXPECT_EQ(s.c->no_timer_steps, 0u);
}

TEST(QualityController, disturbed_frames_and_display_changes_restart_the_window)
{
    struct Case {
        const char *what;
        void (*disturb)(RendererQualitySample *);
    } cases[] = {
        {"app inactive", [](RendererQualitySample *x) { x->app_active = 0; }},
        {"a long frame", [](RendererQualitySample *x) { x->frame_interval = 251.0f; }},
        {"no content", [](RendererQualitySample *x) { x->has_content = 0; }},
        {"pipelines compiling", [](RendererQualitySample *x) { x->pipelines_pending = 1; }},
        {"a large upload", [](RendererQualitySample *x) { x->upload_bytes = 1048577; }},
        {"assets loading", [](RendererQualitySample *x) { x->assets_busy = 1; }},
    };
    for (const Case &c : cases) {
        Script s(1);
        s.run(10.0f, 40); // some samples held
        ASSERT_GT(s.c->sample_count, 0u) << c.what;
        s.now += 16;
        RendererQualitySample x = s.sample(10.0f);
        c.disturb(&x);
        EXPECT_EQ(quality_controller_update(s.c.get(), &x), 0u) << c.what;
        EXPECT_EQ(s.c->sample_count, 0u) << c.what;
        EXPECT_EQ(s.c->skip, 4u) << c.what;
        for (u32 i = 0; i < 4; i++) {
            s.now += 16;
            x = s.sample(10.0f);
            quality_controller_update(s.c.get(), &x);
        }
        EXPECT_EQ(s.c->sample_count, 0u) << c.what << ": the next four steps are ignored";
    }
    // A compute spike: more than twice the running average plus 16.
    Script spike(1);
    for (u32 i = 0; i < 20; i++) {
        spike.now += 16;
        RendererQualitySample x = spike.sample(10.0f);
        x.dispatches = 10;
        quality_controller_update(spike.c.get(), &x);
    }
    spike.now += 16;
    RendererQualitySample x = spike.sample(10.0f);
    x.dispatches = 37;
    quality_controller_update(spike.c.get(), &x);
    EXPECT_EQ(spike.c->skip, 4u);

    Script moved(2);
    moved.c->cost[0] = 3.0f;
    moved.c->ceiling = 3;
    moved.now += 100;
    RendererQualitySample y = moved.sample(10.0f);
    y.display_width = 2560;
    EXPECT_EQ(quality_controller_update(moved.c.get(), &y), 0u);
    EXPECT_STREQ(moved.c->reason, "display changed: calibrating again");
    EXPECT_EQ(moved.c->ceiling, 4);
    EXPECT_FLOAT_EQ(moved.c->cost[0], 1.34f);
}

// A CPU device draws a few frames a second: it steps below "low" within seconds, one CPU step
// at a time, and stops at the last.
TEST(QualityController, a_cpu_device_steps_below_low_within_seconds)
{
    Script s(0, true);
    EXPECT_NEAR(s.c->budget, 1000.0f / 30.0f, 1e-3f) << "a CPU device aims at 30 frames a second";
    const char *names[] = {"low, 1 sample", "low, 3/4 size", "low, 1/2 size"};
    for (i32 step = 1; step <= 3; step++) {
        const f64 from = s.now;
        EXPECT_EQ(s.run(400.0f, 100, 10.0f, 400.0f), 2u) << step;
        EXPECT_EQ(s.c->level, -step);
        EXPECT_LE(s.now - from, 5000.0) << "step " << step << " within 5 s of frames of 400 ms";
        EXPECT_STREQ(quality_controller_level_name(s.c->level), names[step - 1]);
    }
    EXPECT_EQ(s.run(400.0f, 100, 10.0f, 400.0f), 1u);
    EXPECT_EQ(s.c->level, -3);
    EXPECT_STREQ(s.c->reason, "over budget at the lowest level");
}

// The same frames on a GPU: a frame over 250 ms is a hitch, and nothing goes below "low".
TEST(QualityController, a_gpu_never_goes_below_low)
{
    Script s(0);
    EXPECT_EQ(s.run(400.0f, 200, 10.0f, 400.0f), 0u);
    EXPECT_EQ(s.run(200.0f, 2000, 10.0f, 200.0f), 1u);
    EXPECT_STREQ(s.c->reason, "over budget at the lowest level");
    EXPECT_EQ(s.run(200.0f, 2000, 10.0f, 200.0f), 1u);
    EXPECT_EQ(s.run(200.0f, 2000, 10.0f, 200.0f), 0u);
    EXPECT_EQ(s.c->level, 0);
}

// A busy machine makes a CPU device's windows noisy; a window is still read when even its
// fastest tenth is over the budget, or its slowest tenth fits a level up.
TEST(QualityController, a_cpu_device_reads_plain_answers_from_noisy_windows)
{
    struct Case {
        const char *what;
        i32 level;
        f32 fast, slow;  // alternate frames
        u32 result;
        i32 level_after;
    } cases[] = {
        {"slow and noisy", 0, 200.0f, 600.0f, 2, -1},
        {"fast and noisy", -2, 4.0f, 9.0f, 3, -1},
        {"around the budget and noisy", -1, 20.0f, 40.0f, 0, -1},
    };
    for (const Case &c : cases) {
        Script s(c.level, true);
        u32 result = 0;
        for (u32 i = 0; i < 400 && !result; i++) {
            const f32 t = i % 2 ? c.fast : c.slow;
            s.now += t;
            RendererQualitySample x = s.sample(t, 5.0f, t);
            result = quality_controller_update(s.c.get(), &x);
        }
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(s.c->level, c.level_after) << c.what;
    }
}

// Loading, compiling and stalls are not the device's speed: slow frames then change nothing.
TEST(QualityController, a_cpu_device_ignores_loading_and_compiling_frames)
{
    struct Case {
        const char *what;
        void (*disturb)(RendererQualitySample *);
    } cases[] = {
        {"pipelines compiling", [](RendererQualitySample *x) { x->pipelines_pending = 3; }},
        {"assets loading", [](RendererQualitySample *x) { x->assets_busy = 1; }},
        {"meshes uploading", [](RendererQualitySample *x) { x->upload_bytes = 4u << 20; }},
        {"a stall of seconds", [](RendererQualitySample *x) { x->frame_interval = 12000.0f; }},
    };
    for (const Case &c : cases) {
        Script s(0, true);
        u32 result = 0;
        for (u32 i = 0; i < 100 && !result; i++) {
            s.now += 400;
            RendererQualitySample x = s.sample(400.0f, 10.0f, 400.0f);
            c.disturb(&x);
            result = quality_controller_update(s.c.get(), &x);
        }
        EXPECT_EQ(result, 0u) << c.what;
        EXPECT_EQ(s.c->level, 0) << c.what;
    }
    // A frame of 3 s on a busy machine is slow, not a stall.
    Script slow(0, true);
    EXPECT_EQ(slow.run(3000.0f, 100, 10.0f, 3000.0f), 2u);
}

// Below "low" the costs of the CPU steps are learnt as the levels' are, and a probe over budget
// makes its step the ceiling.
TEST(QualityController, a_cpu_device_probes_back_up_and_learns_the_step_cost)
{
    Script s(-2, true);
    EXPECT_EQ(s.run(10.0f, 400, 5.0f, 10.0f), 3u);
    EXPECT_EQ(s.c->level, -1);
    EXPECT_EQ(s.c->phase, 1u);
    EXPECT_EQ(s.run(40.0f, 400, 5.0f, 40.0f), 2u);
    EXPECT_EQ(s.c->level, -2);
    EXPECT_EQ(s.c->ceiling, -1);
    EXPECT_NEAR(s.c->cpu_cost[1], 4.0f, 1e-4f) << "40 / 10, clamped to 4";
}

TEST(QualityTier, adapter_names_find_their_rows)
{
    const GpuTierTableBlob *table = jx_embedded_gpu_tier_table();
    struct Case {
        const char *name;
        u32 mobile;
        u32 tier;
    } cases[] = {
        {"NVIDIA GeForce RTX 3060", 0, 4},          // 693 fps, edit distance 0
        {"NVIDIA GeForce GTX 1060 6GB", 0, 4},      // 145.5
        {"Intel(R) UHD Graphics 620", 0, 3},        // 58 fps: 30..60 is tier 3
        {"Intel(R) Iris(R) Xe Graphics", 0, 4},     // "xe" as a whole word
        {"NVIDIA GeForce 9600 GT", 0, 1},           // 0 fps
        {"GeForce RTX 30600", 0, 0},                // "3060" only inside a word
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 0, 0}, // lavapipe: no row
        {"NVIDIA GeForce RTX 3060", 1, 0},          // no mobile rows
        {"", 0, 0},
        {"--- !!!", 0, 0},                          // nothing left after normalising
    };
    for (const Case &c : cases) EXPECT_EQ(gpu_tier_lookup(table, c.name, c.mobile), c.tier) << c.name;
    EXPECT_EQ(gpu_tier_lookup(nullptr, "NVIDIA GeForce RTX 3060", 0), 0u);
}

TEST(QualityTier, start_levels_follow_kind_memory_tier_and_display)
{
    const u64 gib = 1ull << 30, uhd = 3840ull * 2160, qhd = 2560ull * 1440;
    struct Case {
        u32 kind;
        u64 memory;
        u32 tier;
        u64 pixels;
        u32 level;
    } cases[] = {
        {GPU_ADAPTER_DISCRETE, 6 * gib, 4, uhd, 2},   // no display correction when discrete
        {GPU_ADAPTER_INTEGRATED, 0, 4, uhd, 0},       // 1, then the display correction
        {GPU_ADAPTER_INTEGRATED, 0, 4, qhd, 1},       // 2560 x 1440 is not above the line
        {GPU_ADAPTER_DISCRETE, 8 * gib, 3, 1920 * 1080, 1},
        {GPU_ADAPTER_DISCRETE, 8 * gib, 2, 1920 * 1080, 2},
        {GPU_ADAPTER_DISCRETE, 2 * gib, 1, 1920 * 1080, 0},
        {GPU_ADAPTER_INTEGRATED, gib, 0, 1920 * 1080, 0},
        {GPU_ADAPTER_SOFTWARE, 0, 0, 64 * 64, 0},
        {0, 0, 0, 1920 * 1080, 1},                    // another kind
    };
    for (const Case &c : cases)
        EXPECT_EQ(renderer_quality_start_level(c.kind, c.memory, c.tier, c.pixels), c.level)
            << "kind " << c.kind << " memory " << c.memory << " tier " << c.tier << " pixels " << c.pixels;
}

// ---- On renderers made by renderer_init. ----

class Quality : public RendererInitTest {
  protected:
    RendererState *build(RendererInitDesc d = {}) { return make_ready(d); }
    // 4x MSAA at 128 x 64: the CPU steps show in the sample count and the render size.
    RendererState *build_msaa_128x64()
    {
        RendererInitDesc d{};
        d.sample_count = 4;
        OutputShape shape;
        shape.width = 128;
        shape.height = 64;
        return make_ready(d, shape);
    }
    void frame(RendererState *r) { draw_one_frame(r); }
};

u32 g_quality_calls[2];
void count_quality(RendererState *, RendererQuality, void *user) { g_quality_calls[(uintptr_t)user]++; }

TEST_F(Quality, the_budget_status_and_mode_switches)
{
    RendererState *r = build();
    RendererQualityStatus st{};
    renderer_get_quality_status(r, &st);
    EXPECT_EQ(st.fixed, 1u);
    EXPECT_EQ(st.level, 4u) << "no level chosen";
    EXPECT_EQ(st.ceiling, 4u);
    EXPECT_EQ(st.last_median, 0.0f);
    EXPECT_STREQ(st.reason, "fixed");
    EXPECT_NEAR(st.budget, 16.666666f, 1e-4f) << "target fps 0 reads as 60";

    LogWatch quiet;
    renderer_set_quality_mode(r, 2);
    renderer_set_quality_mode(r, 1);
    EXPECT_EQ(quiet.count("renderer quality"), 0u);

    renderer_set_quality(r, 7, 0);
    EXPECT_EQ(renderer_get_quality(r), 3u) << "levels above 3 are 3";
    LogWatch log;
    renderer_set_quality_mode(r, 0);
    EXPECT_EQ(log.count("renderer quality: dynamic at ultra"), 1u);
    renderer_get_quality_status(r, &st);
    EXPECT_EQ(st.fixed, 0u);
    EXPECT_STREQ(st.reason, "set by the app");
    renderer_apply_quality_from_app(r, 1, 2);
    EXPECT_EQ(log.count("renderer quality: dynamic from medium (set by the app)"), 1u);
    renderer_set_quality_mode(r, 1);
    renderer_apply_quality_from_app(r, 0, 3);
    EXPECT_EQ(log.count("renderer quality: fixed at low (set by the app)"), 1u);
    renderer_apply_quality_from_app(r, 0, 3);
    EXPECT_EQ(log.count("renderer quality: fixed at low (set by the app)"), 1u) << "an unchanged level logs nothing";
}

// A CPU device starts at its lowest step, at once: one sample a pixel and half the render size.
// A GPU starts where its kind, memory and tier say and draws as the renderer was made.
TEST_F(Quality, the_hardware_start_on_a_software_adapter_is_its_lowest_cpu_step)
{
    RendererState *r = build_msaa_128x64();
    renderer_set_quality_mode(r, 0);
    LogWatch log;
    frame(r);
    EXPECT_EQ(renderer_get_quality(r), 0u);
    EXPECT_EQ(log.count("renderer quality: hardware start low, 1/2 size (adapter '"), 1u) << log.text();
    RendererQualityStatus st{};
    renderer_get_quality_status(r, &st);
    EXPECT_STREQ(st.reason, "hardware start");
    EXPECT_EQ(st.cpu_step, QUALITY_CPU_STEPS);
    EXPECT_EQ(r->quality_controller->level, -(i32)QUALITY_CPU_STEPS);
    EXPECT_EQ(r->quality_controller->floor, -(i32)QUALITY_CPU_STEPS) << "a CPU device may go below low";
    EXPECT_NEAR(st.budget, 1000.0f / 30.0f, 1e-3f);
    EXPECT_EQ(r->pending_sample_count ? r->pending_sample_count : r->sample_count, 1u);
    EXPECT_EQ(r->render_width, 64u);
    EXPECT_EQ(r->render_height, 32u);

    // An injected discrete adapter of 8 GiB named after a tier-4 row.
    GpuAdapterInfo a{};
    strcpy(a.name, "NVIDIA GeForce RTX 3060");
    a.kind = GPU_ADAPTER_DISCRETE;
    a.video_memory = 8ull << 30;
    renderer_quality_hardware_start(r, &a, 3840, 2160);
    EXPECT_EQ(renderer_get_quality(r), 3u);
    EXPECT_EQ(r->quality_controller->level, 3);
    EXPECT_EQ(r->quality_controller->floor, 0);
    renderer_get_quality_status(r, &st);
    EXPECT_NEAR(st.budget, 1000.0f / 60.0f, 1e-3f) << "a GPU keeps the budget asked for";
    EXPECT_EQ(st.cpu_step, 0u);
    EXPECT_EQ(r->pending_sample_count ? r->pending_sample_count : r->sample_count, 4u);
    EXPECT_EQ(r->render_width, 128u);
    EXPECT_EQ(r->render_height, 64u);
}

// After a CPU device's start a large block comes from the heap: no fresh mapping to unmap and
// flush from every core's TLB when it is freed.
TEST_F(Quality, a_software_start_keeps_large_blocks_on_the_heap)
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    RendererState *r = build();
    renderer_set_quality_mode(r, 0);
    frame(r);  // the hardware start, on lavapipe
    const size_t mapped = mallinfo2().hblks;
    void *block = malloc(24u << 20);
    ASSERT_NE(block, nullptr);
    memset(block, 1, 4096);
    EXPECT_EQ(mallinfo2().hblks, mapped);
    free(block);
#endif
}

// The CPU steps below "low" take one sample a pixel, then a smaller render size graded before
// a bilinear upscale; back at "low" or set by the app, the renderer draws as it was made (here
// with the app's own upscaler).
TEST_F(Quality, cpu_steps_change_samples_and_render_size_and_give_them_back)
{
    RendererState *r = build_msaa_128x64();
    ASSERT_EQ(r->sample_count, 4u);
    ASSERT_EQ(r->render_width, 128u);
    ASSERT_EQ(renderer_set_spatial_upscaler(r, RENDERER_SPATIAL_UPSCALER_GSR1), 1u);
    const u32 bilinear = RENDERER_SPATIAL_UPSCALER_BILINEAR, own = RENDERER_SPATIAL_UPSCALER_GSR1;
    struct Step {
        i32 level;
        u32 samples;  // the count in force or being switched to
        u32 width, height;
        u32 cpu_step;
        u32 upscaler;
    } steps[] = {
        {-1, 1, 128, 64, 1, own},  // full size: nothing to upscale
        {-3, 1, 64, 32, 3, bilinear},
        {-2, 1, 96, 48, 2, bilinear},
        {0, 4, 128, 64, 0, own},
        {-3, 1, 64, 32, 3, bilinear},
    };
    for (const Step &s : steps) {
        renderer_quality_apply_level(r, s.level);
        EXPECT_EQ(renderer_get_quality(r), 0u) << s.level;
        EXPECT_EQ(r->pending_sample_count ? r->pending_sample_count : r->sample_count, s.samples) << s.level;
        EXPECT_EQ(r->render_width, s.width) << s.level;
        EXPECT_EQ(r->render_height, s.height) << s.level;
        EXPECT_EQ(r->final_pass->spatial_upscaler, s.upscaler) << s.level;
        RendererQualityStatus st{};
        renderer_get_quality_status(r, &st);
        EXPECT_EQ(st.cpu_step, s.cpu_step) << s.level;
    }
    renderer_apply_quality_from_app(r, 1, 2);
    EXPECT_EQ(renderer_get_quality(r), 1u);
    EXPECT_EQ(r->pending_sample_count ? r->pending_sample_count : r->sample_count, 4u);
    EXPECT_EQ(r->render_width, 128u);
    EXPECT_EQ(r->final_pass->spatial_upscaler, own);
}

// At half size the final pass's grading shades the render size, not every output pixel; only
// the bilinear upscale covers the output. A renderer that refuses an upscaler (TAAU resolves at
// the output size already) steps down without one, and without an error for it.
TEST_F(Quality, a_cpu_step_below_full_size_grades_at_the_render_size)
{
    RendererState *r = build_msaa_128x64();
    renderer_quality_apply_level(r, -3);
    ASSERT_EQ(r->render_width, 64u);
    frame(r);  // the sample-count switch and the upscaler's pipelines
    wait_pipelines();
    frame(r);
    const GpuTexture graded = r->final_pass->split_result;
    GpuTextureInfo info{};
    ASSERT_TRUE(gpu_get_texture_info(graded, &info)) << "the final pass graded the output itself";
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 32u);

    RendererInitDesc d{};
    d.gbuffer_enabled = 1;
    d.render_scale = 0.5f;
    RendererState *taau = build(d);
    ASSERT_TRUE(taau->taau_enabled);
    LogWatch log;
    renderer_quality_apply_level(taau, -3);
    EXPECT_EQ(taau->final_pass->spatial_upscaler, 0u);
    EXPECT_EQ(log.count("renderer_set_spatial_upscaler"), 0u) << log.text();
}

TEST_F(Quality, a_feature_added_after_a_level_was_chosen_hears_it_once_at_the_next_frame)
{
    RendererState *r = build();
    g_quality_calls[0] = g_quality_calls[1] = 0;
    RendererFeatureDesc d{};
    d.name = "test_early";
    d.set_quality = count_quality;
    d.user = (void *)0;
    ASSERT_NE(renderer_add_feature(r, &d), 0u);
    frame(r);
    EXPECT_EQ(g_quality_calls[0], 0u) << "no level chosen: no call";
    renderer_set_quality(r, 2, 1);
    EXPECT_EQ(g_quality_calls[0], 1u);
    d.name = "test_late";
    d.user = (void *)1;
    ASSERT_NE(renderer_add_feature(r, &d), 0u);
    EXPECT_EQ(g_quality_calls[1], 0u);
    frame(r);
    frame(r);
    EXPECT_EQ(g_quality_calls[1], 1u);
    EXPECT_EQ(g_quality_calls[0], 1u);
}

void no_quality(RendererState *, RendererQuality, void *) {}

// The frame's sample says when loads run or anything the renderer draws with is not ready, so
// the controller never measures such frames.
TEST_F(Quality, the_frames_sample_counts_asset_loads_and_the_renderers_pipelines)
{
    RendererState *r = build();
    RendererQualitySample s{};
    renderer_quality_sample(r, nullptr, &s);
    EXPECT_EQ(s.assets_busy, 0u) << "no asset system";
    EXPECT_EQ(s.pipelines_ready, 1u);
    renderer_set_quality(r, 1, 2);
    RendererFeatureDesc d{};
    d.name = "test_late";
    d.set_quality = no_quality;
    ASSERT_NE(renderer_add_feature(r, &d), 0u);
    renderer_quality_sample(r, nullptr, &s);
    EXPECT_EQ(s.pipelines_ready, 0u) << "a quality call is pending";
    renderer_run_pending_quality(r);

    AssetSystemCreateDesc ad{};
    ad.lane_reserve_size = JX_MB(4);
    ad.reserve_size = JX_MB(4);
    ad.skip_builtin_types = 1;
    run_asset_lanes(1, &ad, [&](AssetLanes &l) {
        r->assets = l.system;
        AssetLoadDesc ld{"no_such_file.jxa", nullptr, nullptr, nullptr, 0};
        asset_load(l.system, &ld);
        renderer_quality_sample(r, nullptr, &s);
        EXPECT_EQ(s.assets_busy, 1u);
        EXPECT_EQ(s.pipelines_ready, 1u);
        l.tick();  // the missing file fails: nothing left to load
        renderer_quality_sample(r, nullptr, &s);
        EXPECT_EQ(s.assets_busy, 0u);
        r->assets = nullptr;
    });
}

// What keeps the renderer from being ready: a feature's pending quality call and a required
// pipeline that is not ready, until the activity pass disables the feature whose pipeline failed.
TEST_F(Quality, pipelines_ready_waits_for_quality_calls_and_required_pipelines)
{
    RendererState *r = build();
    EXPECT_EQ(renderer_pipelines_ready(r), 1u) << "every pipeline of a fresh renderer compiled";
    renderer_set_quality(r, 1, 2);
    RendererFeatureDesc d{};
    d.name = "test_late";
    d.set_quality = no_quality;
    ASSERT_NE(renderer_add_feature(r, &d), 0u);
    EXPECT_EQ(renderer_pipelines_ready(r), 0u) << "its quality call is pending";
    renderer_run_pending_quality(r);
    EXPECT_EQ(renderer_pipelines_ready(r), 1u);

    GpuPipelineDesc pd = *renderer_builtin_pipeline("blit_simple");
    static GpuPipeline gone;
    gone = gpu_make_pipeline(&pd);
    gpu_destroy_pipeline(gone);  // a stale handle reads as failed
    RendererFeatureDesc f{};
    f.name = "test_failed";
    RendererFeatureHandle h = renderer_add_feature(r, &f);
    renderer_feature_require(r, h, &gone, 1, nullptr, 0);
    EXPECT_EQ(renderer_pipelines_ready(r), 0u);
    {
        LogWatch log;
        renderer_update_feature_activity(r);
        EXPECT_EQ(log.count("renderer: feature test_failed disabled: a required pipeline failed"), 1u);
    }
    EXPECT_EQ(renderer_pipelines_ready(r), 1u) << "a disabled feature waits for nothing";
}

} // namespace
