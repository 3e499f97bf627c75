// The final pass's per-frame CPU work that needs no device: packing the grading controls and the
// 224-byte comparison that stands in for a bake on a frame whose controls did not change, and the
// effect mask that picks the pipeline row.
#include "engine/rendering/renderer_output.h"

#include <benchmark/benchmark.h>

static void grade_unchanged_frame(benchmark::State &state)
{
    PostProcessingParams p{};
    p.contrast = 0.1f;
    p.white_balance_temperature = 5.0f;
    p.mixer_red = v3{0.1f, 0.0f, 0.0f};
    RendererGradeTable table{};
    grade_pack_params(&p, &table.last);
    table.baked = 1;
    for (auto _ : state) benchmark::DoNotOptimize(grade_table_bake(&table, &p));
}
BENCHMARK(grade_unchanged_frame);

static void final_effect_mask(benchmark::State &state)
{
    PostProcessingParams p{};
    p.grain = 0.1f;
    p.fade = 0.2f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer_final_fx_mask(&p));
        benchmark::DoNotOptimize(renderer_post_effect_name(&p));
    }
}
BENCHMARK(final_effect_mask);

BENCHMARK_MAIN();
