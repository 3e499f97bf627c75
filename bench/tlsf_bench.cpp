// Allocate+free of mixed sizes on the TLSF heap against glibc malloc/free, on a 1 MiB heap
// and on a 1 GiB heap whose free lists were first spread over every size class by a
// fragmented fill. One iteration frees one block of a live working set and allocates a
// new one of a random size in its place; the time per iteration must not depend on the
// heap's size. The TLSF runs come at alignment 8 (the heap's own) and 16 (the system's
// allocation idiom, which takes the aligned path).
#include "lib/allocator_tlsf.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <vector>

static const u32 WORKING_SET = 256; // about 400 KB live: fits the 1 MiB heap
static const u32 SIZE_TABLE = 1u << 16;

// 70 % small (16-256 B), 25 % medium (to 4 KB), 5 % large (to 32 KB).
static std::vector<u32> mixed_sizes(u32 seed)
{
    std::mt19937 rng(seed);
    std::vector<u32> s(SIZE_TABLE);
    for (u32 &v : s) {
        u32 k = rng() % 100;
        v = k < 70 ? 16 + rng() % 241 : k < 95 ? 256 + rng() % 3841 : 4096 + rng() % 28673;
    }
    return s;
}

struct TlsfOps {
    TlsfHeap *heap;
    u64 align;
    void *alloc(u64 n) { return tlsf_alloc(heap, n, align, 0); }
    void free(void *p) { tlsf_free(heap, p); }
};

struct MallocOps {
    void *alloc(u64 n) { return malloc(n); }
    void free(void *p) { ::free(p); }
};

// Long-lived blocks over most of a big heap, every other one freed: free blocks of all
// sizes scattered through it. Returns what stays allocated.
template <typename Ops> static std::vector<void *> fragment(Ops &ops, u64 bytes)
{
    std::vector<u32> sizes = mixed_sizes(99);
    std::vector<void *> kept, all;
    u64 total = 0;
    for (u32 i = 0; total < bytes; ++i) {
        u32 n = sizes[i % SIZE_TABLE] * (i % 7 == 0 ? 8 : 1);
        void *p = ops.alloc(n);
        if (!p) break;
        all.push_back(p);
        total += n;
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (i % 2) ops.free(all[i]);
        else kept.push_back(all[i]);
    }
    return kept;
}

template <typename Ops> static void churn(benchmark::State &state, Ops &ops)
{
    std::vector<u32> sizes = mixed_sizes(1);
    std::vector<void *> live(WORKING_SET);
    for (u32 i = 0; i < WORKING_SET; ++i) live[i] = ops.alloc(sizes[i]);
    u32 i = 0;
    for (auto _ : state) {
        u32 slot = (i * 2654435761u) % WORKING_SET;
        ops.free(live[slot]);
        live[slot] = ops.alloc(sizes[i & (SIZE_TABLE - 1)]);
        benchmark::DoNotOptimize(live[slot]);
        if (!live[slot]) {
            state.SkipWithError("heap ran out");
            break;
        }
        ++i;
    }
    for (void *p : live) ops.free(p);
    state.SetItemsProcessed(state.iterations());
}

static void BM_tlsf_alloc_free(benchmark::State &state)
{
    u64 heap_bytes = (u64)state.range(0);
    TlsfOps ops{tlsf_create_core(heap_bytes, JX_KB(64)), (u64)state.range(1)};
    std::vector<void *> kept;
    if (heap_bytes > JX_MB(64)) kept = fragment(ops, heap_bytes * 3 / 4);
    churn(state, ops);
    state.counters["heap_MiB"] = (double)(heap_bytes >> 20);
    state.counters["align"] = (double)ops.align;
    tlsf_destroy(ops.heap);
}

static void BM_glibc_malloc_free(benchmark::State &state)
{
    u64 heap_bytes = (u64)state.range(0);
    MallocOps ops;
    std::vector<void *> kept;
    if (heap_bytes > JX_MB(64)) kept = fragment(ops, heap_bytes * 3 / 4);
    churn(state, ops);
    for (void *p : kept) ops.free(p);
    state.counters["heap_MiB"] = (double)(heap_bytes >> 20);
}

BENCHMARK(BM_tlsf_alloc_free)
    ->ArgsProduct({{(i64)JX_MB(1), (i64)JX_GB(1)}, {8, 16}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_glibc_malloc_free)->Arg(JX_MB(1))->Arg(JX_GB(1))->Repetitions(5)->ReportAggregatesOnly(true);
