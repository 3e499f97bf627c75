// Gizmos on a headless device: one and eight lanes queueing 8,192 segments each at once (lock-free
// slot reservation), and the prepare that uploads 65,536 queued segments in one go.
#include "bench_lane_zero.h"

#include "engine/rendering/gizmos.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <time.h>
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

static u64 thread_cpu_ns()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (u64)t.tv_sec * 1000000000ull + (u64)t.tv_nsec;
}

// Queues a lane's share and raises *slowest to the processor time it took. On a shared
// machine the wall time mostly measures when the lanes get a core; the processor time of the
// slowest lane is what queueing itself costs, contention on shared lines included.
static void queue_timed(GizmoSystem *g, u32 lane, u32 count, std::atomic<u64> *slowest)
{
    u64 t0 = thread_cpu_ns();
    queue_segments(g, lane, count);
    u64 took = thread_cpu_ns() - t0, seen = slowest->load(std::memory_order_relaxed);
    while (took > seen && !slowest->compare_exchange_weak(seen, took, std::memory_order_relaxed)) {
    }
}

static void BM_LanesQueue8192Each(benchmark::State &state)
{
    GizmoSystem *g = bench_gizmos();
    if (!g) return state.SkipWithError("no device");
    const u32 lanes = (u32)state.range(0), per_lane = 8192;
    std::atomic<u32> generation{0}, remaining{0};
    std::atomic<u64> slowest{0};
    u64 slowest_sum = 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (u32 l = 1; l < lanes; l++) {
        workers.emplace_back([&, l] {
            // A lane of the team, as the frame's lanes are: each queues into lists of its own.
            static ThreadContext contexts[8];  // the lane-slot table keeps pointing at them
            ThreadContext *ctx = &contexts[l];
            tctx_create(ctx, l, lanes, nullptr, nullptr, JX_MB(1), JX_KB(64));
            tctx_bind(ctx);
            u32 seen = 0;
            while (!stop.load(std::memory_order_acquire)) {
                u32 gen = generation.load(std::memory_order_acquire);
                if (gen == seen) {
                    std::this_thread::yield();
                    continue;
                }
                seen = gen;
                queue_timed(g, l, per_lane, &slowest);
                remaining.fetch_sub(1, std::memory_order_acq_rel);
            }
            tctx_bind(nullptr);
            arena_destroy(ctx->temp[0]);
            arena_destroy(ctx->temp[1]);
        });
    }
    for (auto _ : state) {
        remaining.store(lanes - 1, std::memory_order_release);
        slowest.store(0, std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_acq_rel);
        queue_timed(g, 0, per_lane, &slowest);
        while (remaining.load(std::memory_order_acquire)) {
        }
        state.PauseTiming();
        slowest_sum += slowest.load(std::memory_order_relaxed);
        gizmos_prepare(g, nullptr);
        gpu_begin_frame();
        gpu_end_frame();
        state.ResumeTiming();
    }
    stop.store(true, std::memory_order_release);
    for (std::thread &t : workers) t.join();
    state.SetItemsProcessed((i64)state.iterations() * lanes * per_lane);
    state.counters["slowest_lane_cpu_us"] = (f64)slowest_sum / (f64)state.iterations() / 1000.0;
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
