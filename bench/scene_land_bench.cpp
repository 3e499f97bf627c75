// The land sample with roads, one band of map rows and the even (mesh-generating) town steps,
// on Flash Flood Friday's map with the real mesh builder.
#include <benchmark/benchmark.h>

#include "lib/memory.h"
#include "weather/present/qv_present_cells.h"
#include "weather/present/qv_present_town.h"
#include "weather/rules/qv_scenario.h"

namespace {

// Each benchmark builds its own copy outside the timed loop, so no run sees land or world changed
// by another. The first two paths are streams and the other four are roads.
struct County {
    QvWorld world{};
    QvLand land{};
    County()
    {
        qv_scenario_setup(&world, 1, 0, 0);
        land.town_centre[0] = 120, land.town_centre[1] = 48;
        const f32 dirs[6][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {1, 1}, {-1, -1}};
        const f32 starts[6][2] = {{40, 0}, {160, 40}, {100, 96}, {0, 60}, {160, 96}, {0, 0}};
        for (u32 i = 0; i < 6; i++) {
            QvLandPath *p = qv_land_add_path(&land, i < 2 ? QV_PATH_STREAM : QV_PATH_ROAD, 2.5f, starts[i], dirs[i],
                                             nullptr, 900, 1.0f, 7 + i);
            // The level climbs by 0.05 per path point from 1.0, so point 20 stands at 2.0.
            for (u32 k = 0; k < p->count; k++) p->level[k] = 1.0f + 0.05f * (f32)k;
        }
    }
};

void land_height_with_roads(benchmark::State &state)
{
    County c;
    u32 i = 0;
    for (auto _ : state) {
        // The samples walk a grid of 97 by 61 points and start again after 5,917. At i = 100 the
        // column is 3 and the row is 1, which gives x = -275.1 and z = -240.9.
        f32 x = -300.0f + (f32)(i % 97) * 8.3f, z = -250.0f + (f32)(i / 97 % 61) * 9.1f;
        QvLandSample s;
        qv_land_height(&c.land, &c.world, x, z, 1, &s);
        benchmark::DoNotOptimize(s.height);
        i++;
    }
}
BENCHMARK(land_height_with_roads);

void map_rows_band(benchmark::State &state)
{
    County c;
    Arena *arena = arena_create(256ull << 20, 1ull << 20, __FILE__, __LINE__);
    for (auto _ : state) {
        // Resetting the arena and starting the builder stay outside the timing. The reset comes
        // first because the builder is handed that arena, and the former pass's mesh must not pile
        // up in it.
        state.PauseTiming();
        arena_reset(arena);
        MeshBuilder b{};
        MeshBuilderDesc d{};
        d.slot_count = 20;
        mesh_builder_begin(&b, arena, &d);
        state.ResumeTiming();
        qv_present_map_rows(&b, &c.world, 4, 8);
        benchmark::DoNotOptimize(b.slots);
    }
    arena_destroy(arena);
    state.SetLabel("rows 4-7");
}
BENCHMARK(map_rows_band)->Unit(benchmark::kMillisecond);

void town_even_step(benchmark::State &state)
{
    County c;
    u32 step = (u32)state.range(0);
    f32 bounds[QV_SCENE_MODELS][6];
    for (auto &b : bounds) b[0] = -1, b[1] = 0, b[2] = -1, b[3] = 1, b[4] = 2, b[5] = 1;
    u8 water[QV_ROWS][QV_COLS] = {};
    QvHeroProp props[24] = {};
    for (u32 i = 0; i < 24; i++) {
        props[i].rotation[3] = 1, props[i].scale[0] = props[i].scale[1] = props[i].scale[2] = 3;
        // The 24 props fill columns 10 to 17 of rows 3 to 5, each in the middle of its 8-unit
        // cell. Prop 13 gets column 15, row 4, stage 1 and the position x = 124, z = 36.
        props[i].column = (i16)(10 + i % 8), props[i].row = (i16)(3 + i / 8), props[i].min_stage = (u8)(i % 4);
        props[i].position[0] = 8.0f * (f32)props[i].column + 4, props[i].position[2] = 8.0f * (f32)props[i].row + 4;
    }
    QvTownContext ctx{};
    ctx.land = &c.land;
    ctx.props = props;
    ctx.prop_count = 24;
    ctx.model_bounds = bounds;
    ctx.cell_water_distance = water;
    ctx.office[0] = 116, ctx.office[2] = 44, ctx.office[3] = 9;
    ctx.vane_placed = 1;
    QvTownBuild town{};
    QvTownState st{};
    QvPlainMaterial plain{};
    for (auto _ : state) {
        // Steps 2 and 4 are timed straight after an untimed step 0, without steps 1 and 3 between
        // them. Otherwise repeated passes would go on building into the same arena.
        if (step != 0) {
            state.PauseTiming();
            qv_present_town_build_step(&town, &ctx, &plain, &c.world, &st, 0); // a fresh arena
            state.ResumeTiming();
        }
        qv_present_town_build_step(&town, &ctx, &plain, &c.world, &st, step);
    }
    if (town.arena) arena_destroy(town.arena);
}
BENCHMARK(town_even_step)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
