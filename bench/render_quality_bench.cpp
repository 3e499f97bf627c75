// The quality controller's per-frame cost: one step that only collects a sample (the common
// frame; target at most 0.5 us), and the step that evaluates a full watch window of 600
// samples, sorting a copy for the median (target at most 0.2 ms).
#include "support/quality_sample.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A controller settled into watching at level 1, its window empty, at time now.
std::unique_ptr<RendererQualityController> watching(f64 *now)
{
    std::unique_ptr<RendererQualityController> c(new RendererQualityController);
    quality_controller_init(c.get(), 1000.0f / 60.0f);
    quality_controller_reset(c.get(), 1, 0, "bench");
    c->phase = 2;
    RendererQualitySample s = quality_sample(0, 10.0f);
    quality_controller_update(c.get(), &s);
    *now = 1000.0;
    c->steps_since_change = 100;
    return c;
}

void BM_QualityStepCollecting(benchmark::State &state)
{
    f64 now = 0;
    auto c = watching(&now);
    u32 i = 0;
    for (auto _ : state) {
        // Restart the window before it would be evaluated: every timed step only collects.
        if (c->sample_count >= 500) c->sample_count = 0;
        now += 0.001;
        RendererQualitySample s = quality_sample(now, 10.0f + (f32)(i++ & 7) * 0.01f);
        benchmark::DoNotOptimize(quality_controller_update(c.get(), &s));
    }
}
BENCHMARK(BM_QualityStepCollecting);

void BM_QualityWatchEvaluation600(benchmark::State &state)
{
    f64 now = 0;
    auto c = watching(&now);
    for (auto _ : state) {
        state.PauseTiming();
        c->sample_count = 599;
        c->window_start = now;
        for (u32 k = 0; k < 599; k++) c->gpu_samples[k] = 10.0f + (f32)((k * 7919u) % 600) * 0.001f;
        state.ResumeTiming();
        now += 16.0;
        RendererQualitySample s = quality_sample(now, 10.3f);
        benchmark::DoNotOptimize(quality_controller_update(c.get(), &s));
    }
}
BENCHMARK(BM_QualityWatchEvaluation600)->Unit(benchmark::kMicrosecond);

} // namespace
