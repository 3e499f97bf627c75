// The effects' per-frame CPU work on a lavapipe device: the bloom chain's recording (six
// levels), the height fog's froxel record at HIGH, the sky's prepare and record with nothing
// to prefilter, and renderer_set_fog. The recorded GPU work is small and runs between batches
// with the clock stopped.
#include "engine/gpu/gpu.h"
#include "engine/rendering/features/bloom.h"
#include "engine/rendering/features/fog.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_output.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"

#include <benchmark/benchmark.h>

#include <string.h>

namespace {

struct Device {
    ThreadContext ctx{};
    Barrier barrier{};
    RendererState *r = nullptr;
    GpuRenderTarget output{};
    Camera camera{};
    // 256 x 144 makes a six-level bloom chain; the froxel bench takes a tiny one, since the
    // recording does not depend on the grid while lavapipe runs every recorded pass.
    Device(u32 width, u32 height)
    {
        static bool started = false;
        if (!started) {
            tctx_create(&ctx, 0, 1, &barrier, nullptr, JX_MB(64), JX_MB(1));
            tctx_bind(&ctx);
            GpuInitDesc gd{};
            if (!gpu_init(&gd)) return;
            started = true;
        }
        GpuRenderTargetDesc t{};
        t.name = "bench output";
        t.width = width;
        t.height = height;
        t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
        output = gpu_make_render_target(&t);
        RendererInitDesc d{};
        d.output_target = output;
        d.output_width = width;
        d.output_height = height;
        d.quality_fixed = 1;
        d.bloom_enabled = 1;
        d.fog_enabled = 1;
        r = renderer_init(&d);
        r->quality = RENDERER_QUALITY_HIGH;
        for (u32 i = 0; i < r->features.count; i++) {
            RendererFeatureEntry &e = r->features.entries[i];
            if (e.in_use && e.set_quality) e.quality_pending = 1;
        }
        renderer_run_pending_quality(r);
        CameraDesc cd{};
        cd.position = v3{0, 4, 10};
        cd.target = v3{0, 0, -20};
        camera_init(&camera, &cd);
        camera_update(&camera, width, height);
        while (gpu_pipelines_pending()) gpu_wait_idle();
        for (u32 i = 0; i < 3; i++) frame();
    }
    void frame()
    {
        RendererBeginFrameDesc f{};
        f.camera = &camera;
        gpu_begin_frame();
        renderer_draw_frame(r, &f);
        gpu_end_frame();
    }
    RendererFeatureEntry *entry(const char *name) { return renderer_feature_entry(r, renderer_find_feature(r, name)); }
};

Device &device()
{
    static Device d(256, 144);
    return d;
}

Device &tiny_device()
{
    device();
    static Device d(16, 16);
    return d;
}

// Runs body once per iteration inside GPU frames of `batch` iterations; the frame ends and
// begins with the clock stopped.
template <typename F> void in_frames(benchmark::State &state, u32 batch, F body)
{
    u32 n = 0;
    gpu_begin_frame();
    for (auto _ : state) {
        body();
        if (++n == batch) {
            state.PauseTiming();
            gpu_end_frame();
            gpu_begin_frame();
            n = 0;
            state.ResumeTiming();
        }
    }
    gpu_end_frame();
}

void BM_BloomChainRecordSixLevels(benchmark::State &state)
{
    Device &d = device();
    if (!d.r) return state.SkipWithError("no Vulkan device");
    BloomState *s = renderer_bloom_state(d.r);
    if (!s || s->level_count != 6) return state.SkipWithError("the chain is not six levels");
    GpuTexture color = d.r->post_color;
    BloomParams p{};
    p.threshold = 1.0f;
    p.scatter = 0.7f;
    in_frames(state, 32, [&] { benchmark::DoNotOptimize(bloom_render(s, color, &p)); });
}
BENCHMARK(BM_BloomChainRecordSixLevels)->Unit(benchmark::kMicrosecond);

void BM_FroxelRecordHigh(benchmark::State &state)
{
    Device &d = tiny_device();
    if (!d.r) return state.SkipWithError("no Vulkan device");
    RendererFeatureEntry *e = d.entry("jx_height_fog");
    HeightFogState *s = renderer_height_fog_state(d.r);
    if (!e || !s || !s->froxels.volume_ready) return state.SkipWithError("no froxel volume");
    RendererRecordContext ctx{};
    ctx.camera = &d.camera;
    const u32 before = s->froxels.frame_counter;
    in_frames(state, 64, [&] { e->record[RENDERER_PHASE_AFTER_DEPTH_PREPASS](d.r, &ctx, e->user); });
    if (s->froxels.frame_counter == before) state.SkipWithError("the froxel pass did not run");
}
BENCHMARK(BM_FroxelRecordHigh)->Unit(benchmark::kMicrosecond);

void BM_SkyPrepareAndRecordIdle(benchmark::State &state)
{
    Device &d = device();
    if (!d.r) return state.SkipWithError("no Vulkan device");
    RendererFeatureEntry *e = d.entry("jx_sky");
    if (!e) return state.SkipWithError("no sky");
    RendererPrepareContext pc{};
    pc.camera = &d.camera;
    RendererRecordContext ctx{};
    ctx.camera = &d.camera;
    in_frames(state, 4096, [&] {
        e->prepare(d.r, &pc, e->user);
        e->record[RENDERER_PHASE_HDR_BACKGROUND](d.r, &ctx, e->user);
        e->record[RENDERER_PHASE_HDR_OPAQUE](d.r, &ctx, e->user);
    });
}
BENCHMARK(BM_SkyPrepareAndRecordIdle);

void BM_SetFog(benchmark::State &state)
{
    Device &d = device();
    if (!d.r) return state.SkipWithError("no Vulkan device");
    // The game's distance fog needs the slot the height fog holds here: a renderer of its own.
    static RendererState *game = nullptr;
    if (!game) {
        RendererInitDesc gd{};
        gd.output_target = d.output;
        gd.output_width = 256;
        gd.output_height = 144;
        gd.quality_fixed = 1;
        game = renderer_init(&gd);
    }
    RendererFogDesc f{};
    f.mode = RENDERER_FOG_LINEAR;
    f.color = ColorF32{0.6f, 0.7f, 0.8f, 1};
    f.start = 60;
    f.end = 520;
    f.sky_unfogged = 1;
    for (auto _ : state) {
        f.start += 1e-3f;
        renderer_set_fog(game, &f);
    }
}
BENCHMARK(BM_SetFog);

}  // namespace
