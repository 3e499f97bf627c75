// The scene's start-up work (world mesh set, icons, swatches) and its per-frame sky, clouds,
// weather effects, map tint, flood debris and overlay,
// over a recording fake of the renderer calls, so the figures are the scene's own CPU cost plus
// a map lookup per engine call.
#include "weather/present/qv_present_resources.h"
#include "weather/rules/qv_forecast.h"

#include "fakes/fx_scene.h"
#include "engine/rendering/gizmos.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The context is static because the thread stays bound to it after this returns. The flag makes
// later calls do nothing, so each benchmark can call this first.
void bind_lane_zero()
{
    static ThreadContext ctx;
    static bool bound = false;
    if (bound) return;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(256), JX_MB(1));
    tctx_bind(&ctx);
    bound = true;
}

// The bind comes first: the start-up stages take scratch from the lane.
struct Bound {
    Bound()
    {
        bind_lane_zero();
        // Messages below warning level are dropped, so logging does not add to the timings.
        os_log_set_min_level(OS_LOG_WARN);
    }
};

// Bases are constructed in the order listed, so Bound must stay ahead of FxScene for the lane to
// be bound before any scene code runs.
struct Started : Bound, FxScene {
    Started()
    {
        start();
        look_at_map();
        // The mood is written after start() and look_at_map(), so these fixed values stand
        // whatever those calls leave there.
        p->mood.sun_direction[0] = 0.4f, p->mood.sun_direction[1] = -0.8f, p->mood.sun_direction[2] = 0.3f;
        p->mood.overcast = 0.4f, p->mood.warmth = 0.2f;
    }
};

} // namespace

static void BM_clouds_update_eight(benchmark::State &state)
{
    Started s;
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        QvCloud &c = s.game->world.clouds[i];
        // Ids start at 1, x grows by 2.2 per cloud and y cycles through 3, 5, 7 and 9. Cloud 5
        // gets id 6 at x = 13, y = 5.
        c.active = 1, c.id = (i32)i + 1, c.x = 2.0f + 2.2f * (f32)i, c.y = 3.0f + (f32)(i % 4) * 2;
        c.radius = 1.5f, c.water = 900, c.rain = 2;
        // The previous state is a copy of the current one, so the clouds do not move between the
        // two.
        s.game->prev_clouds[i] = c;
    }
    for (u32 k = 0; k < 4; k++) s.game->world.lenses[k] = QvLens{1, 3.0f + 4 * (f32)k, 5, 1.5f, 1, 0};
    f32 t = 0;
    for (auto _ : state) {
        qv_present_clouds_update(s.p, &s.camera, s.game, 0.016f, t);
        // Time moves on by one frame per pass, so the update does not see the same moment twice in
        // a row.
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
        // The fake's reset is kept out of the timing, and each pass starts from it rather than
        // from the former pass's records.
        fx_reset();
        state.ResumeTiming();
        qv_present_world_meshes(s.p);
    }
}
BENCHMARK(BM_world_mesh_set)->Unit(benchmark::kMillisecond);

static void BM_four_icons(benchmark::State &state)
{
    // Painting needs no scene, only the bound lane, so Started is not built here.
    bind_lane_zero();
    static u8 pixels[96 * 96 * 4];
    for (auto _ : state)
        for (u32 i = 0; i < 4; i++) qv_sprite_paint(i, pixels);
}
BENCHMARK(BM_four_icons)->Unit(benchmark::kMillisecond);

static void BM_nine_swatches(benchmark::State &state)
{
    bind_lane_zero();
    // One buffer of 10,240 bytes serves all nine swatches, each painted over the last. Its size
    // must follow the 64 and 40 passed below.
    static u8 pixels[64 * 40 * 4];
    for (auto _ : state)
        for (u32 i = 0; i < 9; i++) qv_legend_swatch_paint(i, 64, 40, 4, pixels);
}
BENCHMARK(BM_nine_swatches)->Unit(benchmark::kMillisecond);

// Every effect at its cap: all clouds raining, every cell burning, 16 gusts and 16 lenses.
static void BM_weather_effects_all_caps(benchmark::State &state)
{
    Started s;
    QvWorld &w = s.game->world;
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        QvCloud &c = w.clouds[i];
        c.active = 1, c.id = (i32)i + 1, c.x = 2.5f * (f32)i + 1, c.y = 6, c.radius = 2;
        s.game->prev_clouds[i] = c;
        // This loop leaves the cloud's own rain field alone and puts the rain amount straight into
        // the presenter's array.
        s.p->cloud_rain[i] = 4;
    }
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++)
            w.cells.fire[r][c] = 100, w.cells.fuel[r][c] = 100, w.cells.moisture[r][c] = 100, w.cells.water[r][c] = 4;
    for (u32 g = 0; g < QV_MAX_GUSTS; g++) w.gusts[g] = QvGust{1, 1.0f + (f32)g, 5, 2, 1, 0, 1, 500};
    for (u32 l = 0; l < QV_MAX_LENSES; l++) w.lenses[l] = QvLens{1, 1.0f + (f32)l, 4, 2, 1, 500};
    w.wind_x = 0.2f;
    f32 t = 0;
    for (auto _ : state) {
        qv_present_weather_effects(s.p, &s.camera, s.game, t, 0.016f);
        t += 0.016f;
    }
}
BENCHMARK(BM_weather_effects_all_caps)->Unit(benchmark::kMicrosecond);

// One refresh per tick: a changing fire keeps both textures uploading every time.
static void BM_map_tint(benchmark::State &state)
{
    Started s;
    QvWorld &w = s.game->world;
    // Kinds run in diagonals through 0 to 7, so the cell at row 3, column 6 gets 9 % 8 = 1.
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) w.cells.kind[r][c] = (u8)((r + c) % 8), w.cells.moisture[r][c] = 40;
    s.p->flood_amount = 0.5f;
    u32 tick = 0;
    for (auto _ : state) {
        // The value climbs from 0 to 89 and then returns to 0, so two passes in a row never write
        // the same fire.
        w.cells.fire[3][3] = (f32)(tick++ % 90);
        qv_present_map_tint(s.p, &s.game->world);
    }
}
BENCHMARK(BM_map_tint)->Unit(benchmark::kMicrosecond);

static void BM_flood_debris_full(benchmark::State &state)
{
    Started s;
    QvWorld &w = s.game->world;
    // Every cell is river with no health left, so the whole grid is in the same state.
    for (u32 r = 0; r < QV_ROWS; r++)
        for (u32 c = 0; c < QV_COLS; c++) w.cells.kind[r][c] = QV_TILE_RIVER, w.cells.health[r][c] = 0;
    s.p->flood_amount = 1;
    s.p->bridge_present = 1, s.p->bridge_x = 84, s.p->bridge_z = 44;
    s.p->river_east_west = 1;
    for (u32 i = 0; i < 60; i++) {
        QvHeroProp &h = s.p->props[i];
        // Props fill the grid row by row, and the column wraps at QV_COLS. All of them use model
        // 0, so the single box copied below covers every one.
        h.column = (i16)(i % QV_COLS), h.row = (i16)(i / QV_COLS), h.scale[0] = 1, h.model = 0;
    }
    // The count must match the number of slots filled above.
    s.p->prop_count = 60;
    const f32 box[6] = {-2, 0, -3, 2, 4, 3};
    memcpy(s.p->model_bounds[0], box, sizeof box);
    f32 t = 0;
    for (auto _ : state) {
        qv_present_flood_debris(s.p, &s.game->world, t);
        t += 0.016f;
    }
}
BENCHMARK(BM_flood_debris_full)->Unit(benchmark::kMicrosecond);

// Every cell clearing or adding, 16 gusts and lenses, eight full paths in both forecasts.
static void BM_overlay_worst_case(benchmark::State &state)
{
    Started s;
    static u64 dummy;
    // Only eight bytes lie behind this pointer. It is a non-null handle for the faked calls and
    // must not be read as a real GizmoSystem.
    s.p->gizmos = (GizmoSystem *)&dummy;
    QvGame *g = s.game;
    g->hud_flag = 1;
    g->pending_order = QvOrder{3, 0, 9, 9, 0, 0};
    g->forecast_requested = 1;
    g->near.complete = g->near_order.complete = 1;
    g->near_order.has_order = 1;
    // The forecast carries a copy of the pending order, so the pending order has to be set before
    // this line.
    g->near_order.order = g->pending_order;
    // Odd cells go from 0.5 without the order to 0 with it, and even cells the other way, so no
    // cell has the same risk in both forecasts.
    for (u32 i = 0; i < QV_CELLS; i++) g->near.peak_risk[i] = (i % 2) ? 0.5f : 0.0f, g->near_order.peak_risk[i] = (i % 2) ? 0.0f : 0.5f;
    for (u32 k = 0; k < QV_MAX_GUSTS; k++) g->world.gusts[k] = QvGust{1, 1.0f + (f32)k, 5, 2, 1, 0, 1, 500};
    for (u32 l = 0; l < QV_MAX_LENSES; l++) g->world.lenses[l] = QvLens{1, 1.0f + (f32)l, 4, 2, 1, 500};
    for (u32 i = 0; i < QV_MAX_CLOUDS; i++) {
        QvCloud &c = g->world.clouds[i];
        c.active = 1, c.id = (i32)i + 1, c.x = 2.0f * (f32)i + 1, c.y = 6, c.radius = 3;
        g->prev_clouds[i] = c;
        for (QvForecast *f : {&g->near, &g->near_order}) {
            f->has_path[i] = 1;
            f->path_count[i] = QV_PATH_SAMPLES;
            // Both forecasts get the same straight paths along x, one per cloud. Sample 10 of
            // cloud 3 lies at (5, 3).
            for (u32 k = 0; k < QV_PATH_SAMPLES; k++) f->paths[i][k][0] = 0.5f * (f32)k, f->paths[i][k][1] = (f32)i;
        }
    }
    g->world.wind_x = 0.3f;
    f32 t = 0;
    for (auto _ : state) {
        // The fake's gizmo list is emptied on every pass, or it would grow with the iteration
        // count. This small cost is part of the timing.
        g_fx.gizmos.clear();
        qv_present_overlay(s.p, g, 0.016f, t);
        t += 0.016f;
    }
}
BENCHMARK(BM_overlay_worst_case)->Unit(benchmark::kMicrosecond);
