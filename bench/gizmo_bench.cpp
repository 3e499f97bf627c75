// Gizmos on a headless device: one and eight lanes queueing 8,192 segments each at once (lock-free
// slot reservation), and the prepare that uploads 65,536 queued segments in one go.
#include "bench_lane_zero.h"

#include "engine/rendering/gizmos.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

static GizmoSystem *bench_gizmos()
{
    static GizmoSystem *g = nullptr;
    if (g) return g;
    bench_bind_lane_zero();
    GpuInitDesc desc{};
    if (!gpu_init(&desc)) return nullptr;
    GizmoInitDesc d{};
    d.max_line_segments = 65536;
    g = gizmos_create(&d);
    return g;
}

static void queue_segments(GizmoSystem *g, u32 lane, u32 count)
{
    const v4 color{1, 0.5f, 0.25f, 1};
    for (u32 i = 0; i < count; i++) {
        v3 a{(f32)lane, (f32)i, 0}, b{(f32)lane, (f32)i, 1};
        gizmos_line(g, &a, &b, &color, 2.0f, i & 1);
    }
}

static void BM_LanesQueue8192Each(benchmark::State &state)
{
    GizmoSystem *g = bench_gizmos();
    if (!g) return state.SkipWithError("no device");
    const u32 lanes = (u32)state.range(0), per_lane = 8192;
    std::atomic<u32> generation{0}, remaining{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (u32 l = 1; l < lanes; l++) {
        workers.emplace_back([&, l] {
            u32 seen = 0;
            while (!stop.load(std::memory_order_acquire)) {
                u32 gen = generation.load(std::memory_order_acquire);
                if (gen == seen) {
                    std::this_thread::yield();
                    continue;
                }
                seen = gen;
                queue_segments(g, l, per_lane);
                remaining.fetch_sub(1, std::memory_order_acq_rel);
            }
        });
    }
    for (auto _ : state) {
        remaining.store(lanes - 1, std::memory_order_release);
        generation.fetch_add(1, std::memory_order_acq_rel);
        queue_segments(g, 0, per_lane);
        while (remaining.load(std::memory_order_acquire)) {
        }
        state.PauseTiming();
        gizmos_prepare(g, nullptr);
        gpu_begin_frame();
        gpu_end_frame();
        state.ResumeTiming();
    }
    stop.store(true, std::memory_order_release);
    for (std::thread &t : workers) t.join();
    state.SetItemsProcessed((i64)state.iterations() * lanes * per_lane);
}
BENCHMARK(BM_LanesQueue8192Each)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

static void BM_PrepareUploads65536(benchmark::State &state)
{
    GizmoSystem *g = bench_gizmos();
    if (!g) return state.SkipWithError("no device");
    for (auto _ : state) {
        state.PauseTiming();
        queue_segments(g, 0, 65536);
        gpu_begin_frame();
        state.ResumeTiming();
        gizmos_prepare(g, nullptr);
        state.PauseTiming();
        gpu_end_frame();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrepareUploads65536)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
