// Local lights and decals, per-frame CPU work: the game's light updates through the renderer's
// calls, unchanged updates, an exposure change, the BEFORE_SHADOWS record on a headless device
// (lavapipe in CI, validation off), and decal culling, ordering and packing without a device.
#include "engine/gpu/gpu_vulkan.h"
#include "engine/rendering/decals.h"
#include "engine/rendering/features/clustered_lights.h"
#include "support/renderer_fixture.h"

#include "bench_gpu_device.h"

#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>

namespace {

// Measures two separate things: light calls on a fixture renderer that holds 64 lights, and decal
// culling and packing on a table built by hand. Each light benchmark checks bench_device() first
// and then builds its own LightsBench, so no light state carries over from one run to the next,
// and the object tears itself down on return. Updates go through the stored handles, where handle
// i belongs to light i. light() depends on nothing but its index and frame, so passing frame 0
// reproduces the values a light was created with and a later frame changes them.
struct LightsBench {
    RendererState *r = nullptr;
    ClusterLightsState *s = nullptr;
    u64 handles[64];
    Camera camera{};
    // Call only after bench_device() has succeeded. The light state is fetched after
    // renderer_lights_add, and the constructor returns only once the assign pipeline has left
    // status 0, so compilation stays out of the timings.
    LightsBench()
    {
        r = renderer_fixture_create();
        r->render_width = 1920;
        r->render_height = 1080;
        r->exposure = 1.0f;
        renderer_lights_add(r, 64);
        s = renderer_lights_state(r);
        for (u32 i = 0; i < 64; i++) {
            RendererLocalLight l = light(i, 0);
            handles[i] = renderer_create_local_light(r, &l);
        }
        CameraDesc cd{};
        cd.position = v3{80, 150, 200};
        cd.target = v3{80, 0, 48};
        cd.fov = 35;
        camera_init(&camera, &cd);
        // The clip planes are set between camera_init and camera_update, so that the update for
        // 1920 x 1080 sees them.
        camera.near_plane = 0.5f;
        camera.far_plane = 1200;
        camera_update(&camera, 1920, 1080);
        while (gpu_compute_pipeline_status(s->assign_pipeline) == 0) gpu_wait_idle();
    }
    ~LightsBench()
    {
        // The light feature is removed by name while the renderer that owns it still exists.
        renderer_remove_feature(r, renderer_find_feature(r, "jx_lights"));
        renderer_fixture_destroy(r);
    }
    // The scene's fires: a flickering intensity, a position that drifts with the frame.
    static RendererLocalLight light(u32 i, u32 frame)
    {
        RendererLocalLight l{};
        // Eight lights to a row, 20 apart in x, and rows 12 apart in z by integer division: light
        // 10 at frame 0 sits at x = 2 * 20 = 40, z = 1 * 12 = 12, and frame 1 moves it to x =
        // 40.01.
        l.position[0] = (f32)(i % 8) * 20.0f + 0.01f * (f32)frame;
        l.position[1] = 2.0f;
        l.position[2] = (f32)(i / 8) * 12.0f;
        l.radius = 20.0f;
        l.color[0] = 1.0f, l.color[1] = 0.55f, l.color[2] = 0.22f;
        l.intensity = 1.0f + 0.1f * sinf((f32)(frame + i));
        return l;
    }
};

void BM_lights_game_frame_10_updated(benchmark::State &state)
{
    if (!bench_device()) return state.SkipWithError("no device");
    LightsBench b;
    // Starts at 1 because the constructor used frame 0, so even the first iteration passes changed
    // values.
    u32 frame = 1;
    for (auto _ : state) {
        for (u32 i = 0; i < 10; i++) {
            RendererLocalLight l = LightsBench::light(i, frame);
            renderer_update_local_light(b.r, b.handles[i], &l);
            renderer_set_local_light_enabled(b.r, b.handles[i], 1);
        }
        frame++;
    }
}
BENCHMARK(BM_lights_game_frame_10_updated);

void BM_lights_64_unchanged(benchmark::State &state)
{
    if (!bench_device()) return state.SkipWithError("no device");
    LightsBench b;
    RendererLocalLight same[64];
    // Built with frame 0 outside the timed loop, these equal the constructor's values exactly.
    // Another frame number here would turn this into a benchmark of changed lights.
    for (u32 i = 0; i < 64; i++) same[i] = LightsBench::light(i, 0);
    for (auto _ : state) {
        for (u32 i = 0; i < 64; i++) renderer_update_local_light(b.r, b.handles[i], &same[i]);
    }
}
BENCHMARK(BM_lights_64_unchanged);

void BM_lights_exposure_change_64(benchmark::State &state)
{
    if (!bench_device()) return state.SkipWithError("no device");
    LightsBench b;
    u32 n = 0;
    // Alternates 0.25, 0.5, 0.25 and so on, so that two calls in a row never pass the same scale.
    for (auto _ : state) cluster_lights_gpu_set_intensity_scale(b.s, (n++ & 1) ? 0.5f : 0.25f);
}
BENCHMARK(BM_lights_exposure_change_64);

void BM_lights_before_shadows_10_dirty(benchmark::State &state)
{
    if (!bench_device()) return state.SkipWithError("no device");
    LightsBench b;
    RendererRecordContext ctx{};
    ctx.camera = &b.camera;
    u32 frame = 1;
    gpu_begin_frame();
    for (auto _ : state) {
        // The ten updates that make the lights dirty, and the frame change, run with the clock
        // stopped; only lights_record_assign is timed.
        state.PauseTiming();
        for (u32 i = 0; i < 10; i++) {
            RendererLocalLight l = LightsBench::light(i, frame);
            renderer_update_local_light(b.r, b.handles[i], &l);
        }
        // Frames are split to bound the work queued in each. The counter starts at 1, so the first
        // split comes in iteration 15, before that iteration records: the first frame holds 14
        // recordings and later full ones hold 16.
        if (++frame % 16 == 0) {
            gpu_end_frame();
            gpu_begin_frame();
        }
        state.ResumeTiming();
        lights_record_assign(b.r, &ctx, b.s);
    }
    gpu_end_frame();
    // Waits for the submitted work before b goes out of scope and destroys what that work uses.
    gpu_wait_idle();
}
BENCHMARK(BM_lights_before_shadows_10_dirty);

// A decal table without a device: the CPU half of a dispatch only.
void BM_decals_cull_sort_pack(benchmark::State &state)
{
    // Static because the thread stays bound to it after this function returns. It is set up only
    // if the thread has no context with a temp arena yet, so later runs reuse it.
    static ThreadContext ctx{};
    if (!tctx_get() || !tctx_get()->temp[0]) {
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
        tctx_bind(&ctx);
    }
    const u32 count = (u32)state.range(0);
    Arena *arena = arena_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, arena);
    DecalSystem s{};
    s.max_decals = count;
    handle_array_init(&s.table, &al, count, 0);
    s.visible = (Handle *)arena_alloc(arena, (u64)count * sizeof(Handle), 8, 1);
    for (u32 i = 0; i < count; i++) {
        RendererDecal d{};
        // Rows of 64: decal 70 lands at x = 6 * 2.5 = 15, z = 1 * 1.5 = 1.5. At 4096 decals the
        // table spans 157.5 by 94.5.
        d.position = v3{(f32)(i % 64) * 2.5f, 0.0f, (f32)(i / 64) * 1.5f};
        // A unit quaternion for any i, turning about y by twice the angle given to sinf and cosf,
        // so 0.02 radians per index.
        d.rotation = quat{0, sinf(0.01f * (f32)i), 0, cosf(0.01f * (f32)i)};
        d.size = v3{1, 1, 1};
        d.color[0] = d.color[1] = d.color[2] = d.color[3] = 0.5f;
        // The cast wraps at 256, so decal 7 gets 259 - 256 = 3. As 37 is odd, 256 decals get 256
        // different priorities in scattered order, while with 4096 each priority is shared by 16.
        d.priority = (u8)(i * 37);
        d.sort_value = (f32)(i % 13);
        d.active = 1;
        handle_array_insert(&s.table, d);
    }
    // Far above, looking down at the whole table.
    CameraDesc cd{};
    cd.position = v3{80, 400, 48};
    // The 0.1 offset in z keeps the view direction from being exactly vertical, where it would be
    // parallel to a y-up vector.
    cd.target = v3{80, 0, 48.1f};
    Camera cam;
    camera_init(&cam, &cd);
    cam.far_plane = 2000;
    camera_update(&cam, 1920, 1080);
    // Both outputs have room for every decal and are allocated once, so the loop measures no
    // allocation here.
    u32 *order = (u32 *)arena_alloc(arena, (u64)count * 4, 4, 0);
    DecalGpuRecord *out = (DecalGpuRecord *)arena_alloc(arena, (u64)count * sizeof(DecalGpuRecord), 16, 0);
    u32 visible = 0;
    for (auto _ : state) {
        visible = decal_cull_and_pack(&s, &cam, order, out);
        benchmark::DoNotOptimize(out);
    }
    // A culled decal would skip part of the work and make the timing look better, so the run
    // counts only if all of them got through.
    if (visible != count) state.SkipWithError("not every decal was visible");
    // The table, the visible list and both outputs came from this arena, so this releases them
    // together.
    arena_destroy(arena);
}
BENCHMARK(BM_decals_cull_sort_pack)->Arg(256)->Arg(4096);

}  // namespace
