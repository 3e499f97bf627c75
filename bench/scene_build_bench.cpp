// The staged builds a step a frame (map, countryside, hero props) and the cell props' two
// per-frame steps, over a recording fake of the renderer calls: the figures are the scene's own
// CPU cost with the real mesh builder, plus a map lookup per engine call. Each build reports
// its slowest step as a counter beside the whole build's time.
#include "weather/present/qv_present_crops.h"
#include "weather/present/qv_present_stages.h"

#include "fakes/fx_fake.h"
#include "lib/thread_context.h"
#include "os/os_log.h"
#include "os/os_time.h"
#include "weather/rules/qv_scenario.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

namespace {

void bind_lane_zero()
{
    static ThreadContext ctx;
    static bool bound = false;
    if (bound) return;
    os_time_init();
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(256), JX_MB(1));
    tctx_bind(&ctx);
    bound = true;
}

void *heap_alloc(void *, u64 size, u64, u32) { return calloc(1, size); }

struct County {
    QvPresent *p = (QvPresent *)calloc(1, sizeof(QvPresent));
    QvGame *game = (QvGame *)calloc(1, sizeof(QvGame));
    County()
    {
        bind_lane_zero();
        os_log_set_min_level(OS_LOG_WARN);
        fx_reset();
        p->renderer = fx_renderer();
        p->assets = fx_assets();
        p->allocator.alloc = heap_alloc;
        qv_present_world_meshes(p);
        qv_present_scene_resources(p, game);
        qv_present_land_sky_resources(p);
        qv_present_prop_pools(p);
        qv_scenario_setup(&game->world, 1, 0, 0);
    }
    ~County()
    {
        free(game);
        free(p);
    }
};

// Runs steps until one reports done, timing each; the slowest and its index are kept.
struct Slowest {
    f64 ms = 0;
    u32 step = 0;
    void report(benchmark::State &state) const
    {
        state.counters["slowest_step_ms"] = ms;
        state.counters["slowest_step"] = step;
    }
};

template <typename Step> u32 timed_steps(Step step, Slowest *slowest)
{
    u32 n = 0;
    for (bool done = false; !done && n < 400; n++) {
        const u64 t0 = os_now_ns();
        done = step();
        const f64 ms = os_ns_to_ms(os_elapsed_ns(os_now_ns(), t0));
        if (ms > slowest->ms) slowest->ms = ms, slowest->step = n;
    }
    return n;
}

} // namespace

// Target: every map step at most 8 ms.
static void BM_map_build_five_steps(benchmark::State &state)
{
    County c;
    Slowest slowest;
    for (auto _ : state) {
        c.game->world.map_kind++; // a new version each time: a full rebuild
        timed_steps([&] { return qv_present_map_layers_step(c.p, &c.game->world) && c.p->map_step == 0; }, &slowest);
    }
    slowest.report(state);
}
BENCHMARK(BM_map_build_five_steps)->Unit(benchmark::kMillisecond);

// Targets: every countryside step at most 15 ms, the 112 together at most 700 ms.
static void BM_countryside_112_steps(benchmark::State &state)
{
    County c;
    while (qv_present_map_layers_step(c.p, &c.game->world)) {}
    Slowest slowest;
    for (auto _ : state) timed_steps([&] { return qv_land_build_step(c.p, &c.game->world) != 0; }, &slowest);
    slowest.report(state);
}
BENCHMARK(BM_countryside_112_steps)->Unit(benchmark::kMillisecond)->Iterations(3);

// Target: every hero-prop step at most 10 ms.
static void BM_hero_props_18_steps(benchmark::State &state)
{
    County c;
    while (qv_present_map_layers_step(c.p, &c.game->world)) {}
    while (!qv_land_build_step(c.p, &c.game->world)) {}
    for (u32 i = 0; i < QV_PRESENT_MODELS; i++) {
        const f32 box[6] = {-0.5f, 0, -0.4f, 0.5f, 1.1f, 0.4f};
        memcpy(c.p->model_bounds[i], box, sizeof box);
        c.p->model_handle[i] = renderer_upload_model(c.p->renderer, c.p->assets, 9000 + i);
    }
    Slowest slowest;
    for (auto _ : state) timed_steps([&] { return qv_present_hero_props_step(c.p, &c.game->world) != 0; }, &slowest);
    slowest.report(state);
}
BENCHMARK(BM_hero_props_18_steps)->Unit(benchmark::kMillisecond)->Iterations(5);

// Target: the lean and the crop update over 240 prop cells at most 60 us a frame.
static void BM_cell_lean_and_crops_240(benchmark::State &state)
{
    County c;
    QvWorld &w = c.game->world;
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 col = 0; col < QV_COLS; col++) {
            QvTile t = qv_tile(&w, r, col);
            t.kind = (r + col) % 3 ? QV_TILE_FARM : QV_TILE_FOREST;
            t.moisture = 30.0f + 1.5f * (f32)col, t.health = 80, t.fuel = 60;
            qv_set_tile(&w, r, col, &t);
            QvPresentCell &cell = c.p->cells[r][col];
            cell.material = 5000 + r * QV_COLS + col;
            cell.growth = 0.5f;
            qv_cell_prop_place(c.p, col, r, qv_cell_prop_variant(&t, col, r), t.height);
        }
    w.wind_x = 0.4f, w.wind_y = 0.2f;
    f32 time = 0;
    for (auto _ : state) {
        time += 1.0f / 60.0f;
        w.wind_x = 0.4f + 0.2f * (f32)((u32)(time * 7) % 3); // a wind that keeps the props moving
        qv_present_cell_lean(c.p, &w, 1.0f / 60.0f, time);
        qv_present_crop_update(c.p, &w, 1.0f / 60.0f);
    }
}
BENCHMARK(BM_cell_lean_and_crops_240)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
