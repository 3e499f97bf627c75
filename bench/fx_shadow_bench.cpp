// The shadow feature's per-frame CPU work without a device: the provider's fit and apply for
// the game's box-fitted cascade and for four view-fitted cascades (windows, two sticky, the
// static cache planned), and one caster's cache invalidation over four cascades.
#include "engine/rendering/camera.h"
#include "engine/rendering/features/shadows.h"
#include "lib/thread_context.h"

#include <benchmark/benchmark.h>

#include <string.h>

namespace {

struct Bench {
    ThreadContext ctx{};
    ShadowsState s{};
    Camera cam{};
    ShadowFitScratch scratch{};
    RendererShadowCascades out{};
    Bench(u32 tile, u32 cascades, v3 eye = {80, 150, 200}, v3 target = {80, 0, 48})
    {
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(16), JX_KB(64));
        tctx_bind(&ctx);
        RendererShadowDesc d{};
        d.atlas_size = tile;
        d.cascade_count = (i32)cascades;
        shadow_state_init(&s, &d);
        s.params.columns = cascades < 2 ? 1 : 2;
        s.params.rows = cascades < 3 ? 1 : 2;
        s.static_target.id = 1; // plans the cache; the plan touches no device
        CameraDesc cd{};
        cd.position = eye;
        cd.target = target;
        cd.fov = 35;
        camera_init(&cam, &cd);
        cam.near_plane = 0.5f;
        cam.far_plane = 1200;
        camera_update(&cam, 1920, 1080);
    }
    ~Bench() { tctx_bind(nullptr); }
    void frame()
    {
        static const f32 sun[3] = {-0.4f, -0.8f, -0.3f};
        shadows_fit(&s, &cam, sun, &out, &scratch);
        shadows_apply(&s, &scratch);
    }
};

void BM_BoxFitGame(benchmark::State &state)
{
    Bench b(2048, 1);
    b.s.fit_bounds_active = 1;
    b.s.fit_bounds = aabb{{-6, -12, -6}, {166, 18, 102}};
    b.s.params.static_mask = 1;
    shadow_cache_set_mask(&b.s.cache, 1, 1);
    for (auto _ : state) {
        b.frame();
        benchmark::DoNotOptimize(b.out.count);
    }
}
BENCHMARK(BM_BoxFitGame);

void BM_ViewFitFourWindowsTwoSticky(benchmark::State &state)
{
    // Low over the ground, where the coarser cascades can leave the finer ones' casters out.
    Bench b(1024, 4, v3{80, 6, 120}, v3{80, 1, 0});
    b.s.params.sticky_mask = b.s.params.static_mask = 0b1100;
    shadow_cache_set_mask(&b.s.cache, 0b1100, 1);
    u32 windows = 0;
    f32 t = 0;
    for (auto _ : state) {
        // A slow pan: the sticky cascades hold and the others move.
        b.cam.pos.x = 80 + t;
        t = t > 8 ? 0 : t + 0.01f;
        b.frame();
        windows |= b.out.inner_mask;
        benchmark::DoNotOptimize(b.out.count);
    }
    state.counters["windows"] = (f64)__builtin_popcount(windows);
}
BENCHMARK(BM_ViewFitFourWindowsTwoSticky);

void BM_InvalidateBoxFourCascades(benchmark::State &state)
{
    Bench b(1024, 4);
    shadow_cache_set_mask(&b.s.cache, 0b1111, 1);
    b.frame();
    shadow_cache_commit(&b.s.cache, &b.scratch.fit, 4, 0b1111);
    const aabb box{{-1000, -1000, -1000}, {1000, 1000, 1000}}; // touches every cascade: all 24 planes tested
    for (auto _ : state) {
        b.s.cache.dirty = 0;
        shadows_invalidate_box(&b.s, &box);
        benchmark::DoNotOptimize(b.s.cache.dirty);
    }
}
BENCHMARK(BM_InvalidateBoxFourCascades);

} // namespace

BENCHMARK_MAIN();
