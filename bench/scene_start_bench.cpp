// The scene's start-up work (world mesh set, icons, swatches) and its per-frame sky and clouds,
// over a recording fake of the renderer calls, so the figures are the scene's own CPU cost plus
// a map lookup per engine call.
#include "weather/present/qv_present_resources.h"

#include "fakes/fx_fake.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

namespace {

void bind_lane_zero()
{
    static ThreadContext ctx;
    static bool bound = false;
    if (bound) return;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(256), JX_MB(1));
    tctx_bind(&ctx);
    bound = true;
}

void *heap_alloc(void *, u64 size, u64, u32) { return calloc(1, size); }

struct Started {
    QvPresent *p = (QvPresent *)calloc(1, sizeof(QvPresent));
    QvGame *game = (QvGame *)calloc(1, sizeof(QvGame));
    Camera camera{};
    Started()
    {
        bind_lane_zero();
        os_log_set_min_level(OS_LOG_WARN);
        fx_reset();
        p->renderer = fx_renderer();
        p->assets = fx_assets();
        p->allocator.alloc = heap_alloc;
        game->world.gauge = 85;
        qv_present_world_meshes(p);
        qv_present_scene_resources(p, game);
        qv_present_land_sky_resources(p);
        qv_present_prop_pools(p);
        p->mood.sun_direction[0] = 0.4f, p->mood.sun_direction[1] = -0.8f, p->mood.sun_direction[2] = 0.3f;
        p->mood.overcast = 0.4f, p->mood.warmth = 0.2f;
        CameraDesc d{};
        d.position = vec3{60, 150, 160};
        d.target = vec3{80, 0, 48};
        d.fov = 45;
        camera_init(&camera, &d);
        camera_update(&camera, 1280, 720);
    }
};

} // namespace

static void BM_clouds_update_eight(benchmark::State &state)
{
    Started s;
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        QvCloud &c = s.game->world.clouds[i];
        c.active = 1, c.id = (i32)i + 1, c.x = 2.0f + 2.2f * (f32)i, c.y = 3.0f + (f32)(i % 4) * 2;
        c.radius = 1.5f, c.water = 900, c.rain = 2;
        s.game->prev_clouds[i] = c;
    }
    for (u32 k = 0; k < 4; k++) s.game->world.lenses[k] = QvLens{1, 3.0f + 4 * (f32)k, 5, 1.5f, 1, 0};
    f32 t = 0;
    for (auto _ : state) {
        qv_present_clouds_update(s.p, &s.camera, s.game, 0.016f, t);
        t += 0.016f;
    }
}
BENCHMARK(BM_clouds_update_eight)->Unit(benchmark::kMicrosecond);

static void BM_sky_update(benchmark::State &state)
{
    Started s;
    f32 t = 0;
    for (auto _ : state) {
        qv_present_sky_update(s.p, &s.camera, t);
        t += 0.016f;
    }
}
BENCHMARK(BM_sky_update)->Unit(benchmark::kMicrosecond);

static void BM_world_mesh_set(benchmark::State &state)
{
    Started s;
    for (auto _ : state) {
        state.PauseTiming();
        fx_reset();
        state.ResumeTiming();
        qv_present_world_meshes(s.p);
    }
}
BENCHMARK(BM_world_mesh_set)->Unit(benchmark::kMillisecond);

static void BM_four_icons(benchmark::State &state)
{
    bind_lane_zero();
    static u8 pixels[96 * 96 * 4];
    for (auto _ : state)
        for (u32 i = 0; i < 4; i++) qv_sprite_paint(i, pixels);
}
BENCHMARK(BM_four_icons)->Unit(benchmark::kMillisecond);

static void BM_nine_swatches(benchmark::State &state)
{
    bind_lane_zero();
    static u8 pixels[64 * 40 * 4];
    for (auto _ : state)
        for (u32 i = 0; i < 9; i++) qv_legend_swatch_paint(i, 64, 40, 4, pixels);
}
BENCHMARK(BM_nine_swatches)->Unit(benchmark::kMillisecond);
