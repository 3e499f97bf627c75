// Materials on a headless device: a property setter that changes nothing, and the per-frame
// flush that settles 1,000 materials written in the frame before (each hashed and entered in
// the de-duplication map). Also the sort of a cooked material's keyword list, whose length a
// file sets: 100,000 keywords in reverse order.
#include "support/renderer_fixture.h"

#include "engine/rendering/material.h"

#include "engine/rendering/material_blob.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

static RendererState *bench_renderer()
{
    static ThreadContext ctx;
    static RendererState *r = nullptr;
    if (r) return r;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(16), JX_KB(64));
    tctx_bind(&ctx);
    GpuInitDesc desc{};
    if (!gpu_init(&desc)) return nullptr;
    RendererFixtureDesc d{};
    d.materials = 1;
    r = renderer_fixture_create(d);
    return r;
}

static MaterialHandle make_material(RendererState *r)
{
    MaterialDesc m{};
    ShaderPipelineStateBlob state{GPU_CULL_BACK, 1, 1, 0};
    renderer_pipeline_desc_from_variant(jx_embedded_standard_static_forward_mono(), "standard", &state, &m.pipeline);
    m.material_data_size = 16;
    m.property_count = 2;
    m.properties[0] = MaterialPropertyDesc{"rough", MAT_PROP_FLOAT, 0, 0, 0, 0, 0, 0, 0};
    m.properties[1] = MaterialPropertyDesc{"tint", MAT_PROP_COLOR4, 0, 0, 4, 0, 0, 0, 0};
    return renderer_create_material(r, &m);
}

static void BM_SetterThatChangesNothing(benchmark::State &state)
{
    RendererState *r = bench_renderer();
    if (!r) return state.SkipWithError("no device");
    MaterialHandle h = make_material(r);
    material_set_float(r, h, "rough", 0.5f);
    for (auto _ : state) material_set_float(r, h, "rough", 0.5f);
    renderer_release_material(r, h);
}
BENCHMARK(BM_SetterThatChangesNothing);

static void BM_FlushSettles1000(benchmark::State &state)
{
    RendererState *r = bench_renderer();
    if (!r) return state.SkipWithError("no device");
    MaterialHandle h[1000];
    for (MaterialHandle &m : h) m = make_material(r);
    f32 value = 1.0f;
    for (auto _ : state) {
        state.PauseTiming();
        for (MaterialHandle m : h) material_set_float(r, m, "rough", value++);
        renderer_flush_materials(r);  // written this frame: they stay on the list
        state.ResumeTiming();
        renderer_flush_materials(r);  // settles all 1,000
    }
    for (MaterialHandle m : h) renderer_release_material(r, m);
}
BENCHMARK(BM_FlushSettles1000)->Unit(benchmark::kMillisecond);

static void BM_KeywordSort100k(benchmark::State &state)
{
    static std::vector<std::string> names;
    if (names.empty())
        for (u32 i = 0; i < 100000; i++) names.push_back("KEYWORD_" + std::to_string(999999 - i));
    std::vector<const char *> list(names.size());
    for (auto _ : state) {
        for (u64 i = 0; i < names.size(); i++) list[i] = names[i].c_str();
        material_keywords_sort(list.data(), (u32)list.size());
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_KeywordSort100k)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
