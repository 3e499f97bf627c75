// The registry's per-frame walks: the activity pass and recording every stage with 16 live
// features, and assembling the 1296-byte lighting block from its member records (no device:
// the upload is skipped, so every call rebuilds the block).
#include "support/renderer_fixture.h"

#include <benchmark/benchmark.h>

#include <string>

static void record_nothing(RendererState *, const RendererRecordContext *, void *user) { ++*(u64 *)user; }

static RendererState *bench_renderer(u64 *counter)
{
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(16), JX_KB(64));
    tctx_bind(&ctx);
    RendererState *r = renderer_fixture_create();
    static std::string names[16];
    for (u32 i = 0; i < 16; i++) {
        names[i] = "feature" + std::to_string(i);
        RendererFeatureDesc d{};
        d.name = names[i].c_str();
        d.user = counter;
        d.order = (i32)(i % 4);
        d.record[i % RENDERER_PHASE_COUNT] = record_nothing;
        d.record[RENDERER_PHASE_OVERLAY] = record_nothing;
        d.record[RENDERER_PHASE_HDR_OPAQUE] = record_nothing;
        renderer_add_feature(r, &d);
        // Half set a lighting member each, half a block of their own.
        static const char *const members[8] = {"_JxFogInput",   "_JxClusters", "_JxDecals",       "_JxAmbientInput",
                                               "_JxAoInput",    "_JxClouds",   "_JxBloomInput",   "_JxCloudShadow"};
        static std::string own[16];
        own[i] = "_Own" + std::to_string(i);
        const u32 words[8] = {i};
        renderer_set_uniforms(r, renderer_find_feature(r, d.name), i % 2 ? members[i / 2] : own[i].c_str(), words,
                              sizeof words);
    }
    return r;
}

static void BM_activity_and_all_stages(benchmark::State &state)
{
    u64 calls = 0;
    RendererState *r = bench_renderer(&calls);
    RendererRecordContext ctx{};
    for (auto _ : state) {
        renderer_update_feature_activity(r);
        for (u32 p = 0; p < RENDERER_PHASE_COUNT; p++) renderer_record_phase(r, (RendererPhase)p, &ctx);
    }
    benchmark::DoNotOptimize(calls);
    renderer_fixture_destroy(r);
}
BENCHMARK(BM_activity_and_all_stages);

static void BM_lighting_block_assembly(benchmark::State &state)
{
    u64 calls = 0;
    RendererState *r = bench_renderer(&calls);
    renderer_update_feature_activity(r);
    for (auto _ : state) {
        r->lighting_dirty = 1;
        benchmark::DoNotOptimize(renderer_lighting_uniforms(r));
    }
    renderer_fixture_destroy(r);
}
BENCHMARK(BM_lighting_block_assembly);
