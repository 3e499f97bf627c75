// The GPU layer on a headless device (lavapipe in CI), validation off. Each benchmark runs
// inside one device made for the whole program, as the game runs inside one.
#include "engine/gpu/gpu_vulkan.h"
#include "lib/thread_context.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

// One device for the program; made on first use, on the thread the benchmarks run on.
static bool bench_device(void)
{
    static ThreadContext ctx{};
    static bool made = false;
    if (!made) {
        setenv("JX_GPU_VALIDATION", "0", 1);
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
        tctx_bind(&ctx);
        GpuInitDesc desc{};
        made = gpu_init(&desc) != nullptr;
    }
    return made;
}

// Creating and destroying a headless device: the host's start-up cost on this driver.
static void BM_device_create_destroy(benchmark::State &state)
{
    if (!bench_device()) {
        state.SkipWithError("no device");
        return;
    }
    gpu_shutdown();
    for (auto _ : state) {
        GpuInitDesc desc{};
        benchmark::DoNotOptimize(gpu_init(&desc));
        gpu_shutdown();
    }
    GpuInitDesc desc{};
    gpu_init(&desc);
}
BENCHMARK(BM_device_create_destroy)->Unit(benchmark::kMillisecond);

// The per-frame capability reads the renderer makes.
static void BM_capability_queries(benchmark::State &state)
{
    if (!bench_device()) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(gpu_pick_sample_count(4));
        benchmark::DoNotOptimize(gpu_max_view_count());
        benchmark::DoNotOptimize(gpu_supports_float32_filtering());
    }
}
BENCHMARK(BM_capability_queries);

// An empty headless frame: begin (fence wait, drains, list reset) and end (submit).
static void BM_empty_frame(benchmark::State &state)
{
    if (!bench_device()) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        gpu_begin_frame();
        gpu_end_frame();
    }
    gpu_wait_idle();
}
BENCHMARK(BM_empty_frame)->Unit(benchmark::kMicrosecond);

// 1,000 uploads of 256 bytes of uniforms inside one frame.
static void BM_upload_uniforms_1000(benchmark::State &state)
{
    if (!bench_device()) {
        state.SkipWithError("no device");
        return;
    }
    u8 data[256] = {};
    for (auto _ : state) {
        state.PauseTiming();
        gpu_begin_frame();
        state.ResumeTiming();
        for (u32 i = 0; i < 1000; i++) {
            void *p;
            gpu_upload_uniforms(256, &p);
            memcpy(p, data, sizeof data);
        }
        state.PauseTiming();
        gpu_end_frame();
        state.ResumeTiming();
    }
    gpu_wait_idle();
}
BENCHMARK(BM_upload_uniforms_1000)->Unit(benchmark::kMicrosecond);
