// The temporal effects' per-frame CPU recording on a headless device (lavapipe in CI),
// validation off: the TAA resolve, the desktop TAAU from half size, and the auto exposure's
// histogram metering. Recording does not depend on the image size, so the images are small
// and the software GPU keeps up; the GPU work is not timed.
#include "engine/rendering/auto_exposure.h"
#include "engine/rendering/taa.h"
#include "engine/rendering/taau.h"
#include "lib/thread_context.h"

#include "bench_gpu_device.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <vector>

namespace {

constexpr u32 W = 128, H = 72;

GpuTexture flat(u32 w, u32 h, f32 value)
{
    std::vector<f32> px((size_t)w * h * 4, value);
    return gpu_make_texture_rgba_float(w, h, px.data(), 0);
}

// Times `record` once per iteration; a new (untimed) frame every 32 recordings.
template <typename F> void run(benchmark::State &state, F record)
{
    u32 n = 0;
    gpu_begin_frame();
    for (auto _ : state) {
        record();
        if (++n % 32 == 0) {
            state.PauseTiming();
            gpu_end_frame();
            gpu_begin_frame();
            state.ResumeTiming();
        }
    }
    gpu_end_frame();
    gpu_wait_idle();
}

void BM_TaaResolve(benchmark::State &state)
{
    if (!bench_device()) return state.SkipWithError("no device");
    TaaDesc d{};
    d.width = W, d.height = H, d.no_cas = 1, d.software_only = 1;
    TaaState s;
    taa_init(&s, &d);
    while (gpu_pipelines_pending()) gpu_wait_idle();
    const GpuTexture c = flat(W, H, 0.5f), z = flat(W, H, 0.0f);
    TaaInput in{c, z, c, z, 1.0f};
    f32 proj[16]{};
    run(state, [&] {
        taa_jitter(&s, proj);
        benchmark::DoNotOptimize(taa_resolve(&s, &in));
    });
    taa_destroy(&s);
    gpu_destroy_texture(c);
    gpu_destroy_texture(z);
}
BENCHMARK(BM_TaaResolve)->Unit(benchmark::kMicrosecond);

void BM_TaauDesktopHalf(benchmark::State &state)
{
    if (!bench_device()) return state.SkipWithError("no device");
    TaauDesc d{};
    d.render_width = W / 2, d.render_height = H / 2, d.output_width = W, d.output_height = H;
    d.render_scale = 0.5f, d.software_only = 1, d.desktop = 1;
    TaauState s;
    taau_init(&s, &d);
    while (gpu_pipelines_pending()) gpu_wait_idle();
    const GpuTexture c = flat(W / 2, H / 2, 0.5f), z = flat(W / 2, H / 2, 0.0f);
    TaauInput in{};
    in.color = in.pre_alpha = in.mask = c;
    in.motion_vectors = in.depth = in.depth_r32f = z;
    in.frame_ms = 16.6f;
    in.views[0] = TaauView{0.1f, 1000.0f, 0.7f, 0.4f};
    in.exposure = 1.0f;
    f32 proj[16]{};
    run(state, [&] {
        taau_jitter(&s, proj);
        benchmark::DoNotOptimize(taau_upscale(&s, &in));
    });
    state.counters["mobile"] = s.mobile;
    taau_destroy(&s);
    gpu_destroy_texture(c);
    gpu_destroy_texture(z);
}
BENCHMARK(BM_TaauDesktopHalf)->Unit(benchmark::kMicrosecond);

void BM_ExposureMetering(benchmark::State &state)
{
    if (!bench_device()) return state.SkipWithError("no device");
    AutoExposureState s{};
    auto_exposure_defaults(&s.params);
    if (!auto_exposure_init(&s, 1)) return state.SkipWithError("no buffers");
    while (gpu_pipelines_pending()) gpu_wait_idle();
    const GpuTexture c = flat(W, H, 0.5f);
    f32 t = 0.0f, ev = 0.0f;
    run(state, [&] {
        auto_exposure_record(&s, c, W, H, 1.0f, t += 0.016f);
        auto_exposure_collect(&s, &ev);
    });
    auto_exposure_destroy(&s);
    gpu_destroy_texture(c);
}
BENCHMARK(BM_ExposureMetering)->Unit(benchmark::kMicrosecond);

}  // namespace
