// Offset allocator: allocate+free of mixed sizes against a live working set inside a
// 256 Mi-unit range, and the worst waste a request can meet: a request is served from a
// bin whose size is at least the request, so a free range up to that much larger may be
// passed over. The bin layout (3 mantissa bits) bounds it below 1/8 of the request.
#include "lib/memory.h"
#include "lib/offset_allocator.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <vector>

static void *heap_alloc(void *, u64 size, u64, u32 zero) { return zero ? calloc(1, size) : malloc(size); }
static void *heap_realloc(void *, void *p, u64 size, u32) { return realloc(p, size); }
static void heap_free(void *, void *p) { free(p); }
static void nothing(void *) {}
static u64 zero(void *) { return 0; }
static Allocator g_heap = {heap_alloc, heap_realloc, nothing, nothing, heap_free, zero, zero, zero, nullptr};

static void BM_oa_alloc_free(benchmark::State &state)
{
    const u32 working_set = (u32)state.range(0);
    OffsetAllocator oa;
    oa_create(&oa, 256u << 20, 65536, &g_heap);
    std::mt19937 rng(5);
    std::vector<u32> sizes(1u << 16);
    for (u32 &s : sizes) s = rng() % 10 < 8 ? 1 + rng() % 1024 : 1 + rng() % 65536;
    std::vector<OaAllocation> live(working_set);
    for (u32 i = 0; i < working_set; ++i) live[i] = oa_alloc(&oa, sizes[i]);
    u32 i = 0;
    for (auto _ : state) {
        u32 slot = (i * 2654435761u) % working_set;
        oa_free(&oa, live[slot]);
        live[slot] = oa_alloc(&oa, sizes[i & 0xFFFF]);
        benchmark::DoNotOptimize(live[slot]);
        if (live[slot] == OA_NO_SPACE) {
            state.SkipWithError("range ran out");
            break;
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    free(oa.nodes);
    free(oa.free_nodes);
}
BENCHMARK(BM_oa_alloc_free)->Arg(256)->Arg(16384)->Repetitions(5)->ReportAggregatesOnly(true);

// Not a timing: the largest (bin size - request) / request over every request size up to
// 2^24 and a sweep above, reported as a percentage.
static void BM_oa_worst_waste(benchmark::State &state)
{
    double worst = 0;
    u32 worst_size = 0;
    for (auto _ : state) {
        worst = 0;
        for (u64 s = 1; s <= 0xFFFFFFFFull; s += s < (1u << 24) ? 1 : (s >> 12) + 1) {
            double w = (double)(oa_round_up_size((u32)s) - (u32)s) / (double)s;
            if (w > worst) worst = w, worst_size = (u32)s;
        }
    }
    state.counters["worst_waste_pct"] = worst * 100.0;
    state.counters["worst_at_size"] = worst_size;
}
BENCHMARK(BM_oa_worst_waste)->Iterations(1);
