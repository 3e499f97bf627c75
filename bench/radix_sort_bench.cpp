// One million random u32 keys: the automatic radix sort (11-bit digits, three passes) against
// std::sort. Each iteration sorts a fresh copy of the same keys.
#include "lib/radix_sort.h"
#include "lib/random.h"
#include "lib/thread_context.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string.h>
#include <vector>

// Three benchmarks share one key vector, built on first use and never modified, and each sorts a
// copy made while timing is paused; otherwise every iteration after the first would get sorted
// input. The two radix benchmarks bind a lane context before they sort, while std::sort needs
// none. All report keys sorted as items, so their rates compare directly.
static const u32 COUNT = 1u << 20;

static const std::vector<u32> &keys_1m()
{
    // The fixed seed gives every benchmark and every run the same keys.
    static std::vector<u32> keys = [] {
        std::vector<u32> k(COUNT);
        Rng r;
        rng_init(&r, 12345);
        for (u32 &x : k) x = rng_next_u32(&r);
        return k;
    }();
    return keys;
}

// The sort's histograms come from the lane's temp arena, as on an engine lane.
static void bind_lane_context()
{
    // Static, because the thread stays bound to it after this returns. A thread that already has a
    // context keeps it.
    static ThreadContext ctx;
    if (tctx_get()) return;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
    tctx_bind(&ctx);
}

static void radix_sort_1m_u32(benchmark::State &state)
{
    bind_lane_context();
    const std::vector<u32> &src = keys_1m();
    std::vector<u32> keys(COUNT), tmp(COUNT);
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(keys.data(), src.data(), COUNT * sizeof(u32));
        state.ResumeTiming();
        // The null arguments select a keys-only sort. The result is taken from r.keys, not assumed
        // to be in keys.
        RadixSortResult r = radix_sort_auto_u32(keys.data(), nullptr, tmp.data(), nullptr, COUNT, {});
        benchmark::DoNotOptimize(r.keys);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(radix_sort_1m_u32)->Unit(benchmark::kMillisecond);

static void radix_sort_1m_u32_with_values(benchmark::State &state)
{
    bind_lane_context();
    const std::vector<u32> &src = keys_1m();
    std::vector<u32> keys(COUNT), tmp(COUNT), values(COUNT), tmp_values(COUNT);
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(keys.data(), src.data(), COUNT * sizeof(u32));
        // The previous sort permuted the values, so each iteration restores them to the key's
        // source index.
        for (u32 i = 0; i < COUNT; i++) values[i] = i;
        state.ResumeTiming();
        RadixSortResult r = radix_sort_auto_u32(keys.data(), values.data(), tmp.data(), tmp_values.data(), COUNT, {});
        benchmark::DoNotOptimize(r.keys);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(radix_sort_1m_u32_with_values)->Unit(benchmark::kMillisecond);

static void std_sort_1m_u32(benchmark::State &state)
{
    const std::vector<u32> &src = keys_1m();
    std::vector<u32> keys(COUNT);
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(keys.data(), src.data(), COUNT * sizeof(u32));
        state.ResumeTiming();
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
        // Makes the sorted memory count as observed, so the compiler cannot drop the writes.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(std_sort_1m_u32)->Unit(benchmark::kMillisecond);
