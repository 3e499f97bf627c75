// Costs of the lane runtime's hot paths: one barrier round when all lanes arrive together (the
// common case, which should never enter the system), and filling and running a frame's task
// graph on one lane.
#include "lib/memory.h"
#include "lib/multicore_runtime.h"
#include "os/os_time.h"

#include <benchmark/benchmark.h>

static const bool g_clock_started = (os_time_init(), true);
static Barrier g_barrier;
static ThreadContext g_contexts[JX_MAX_LANES];

// Each benchmark thread is a lane with a context, so its spin window adapts as in the engine.
static void barrier_round(benchmark::State &state)
{
    u32 lane = (u32)state.thread_index(), lanes = (u32)state.threads();
    ThreadContext *ctx = &g_contexts[lane];
    if (!ctx->temp[0]) tctx_create(ctx, lane, lanes, &g_barrier, nullptr, JX_MB(1), 0);
    ctx->lane_count = ctx->home_lane_count = (u8)lanes;
    tctx_bind(ctx);
    for (auto _ : state) lane_sync(ctx);
    tctx_bind(nullptr);
}
BENCHMARK(barrier_round)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

static void nothing(void *) {}

static void task_queue_frame(benchmark::State &state)
{
    static ThreadContext ctx;
    static Barrier frame;
    tctx_create(&ctx, 0, 1, &frame, nullptr, JX_MB(1), 0);
    tctx_bind(&ctx);
    Arena *arena = arena_create(JX_MB(16), 0, __FILE__, __LINE__);
    Allocator al;
    arena_allocator(&al, arena);
    MCRTaskQueue q{};
    const u32 tasks = (u32)state.range(0);
    mcr_queue_create(&q, &al, tasks + 1);
    MCRTaskHandle deps[64];
    for (auto _ : state) {
        // A load task per slot and one commit task that depends on all of them.
        for (u32 i = 0; i < tasks; ++i) deps[i] = mcr_task_add(&q, nothing, nullptr, nullptr, 0);
        mcr_task_add(&q, nothing, nullptr, deps, tasks);
        mcr_queue_run(&q);
    }
    tctx_bind(nullptr);
    arena_destroy(arena);
    arena_destroy(ctx.temp[0]);
    arena_destroy(ctx.temp[1]);
}
BENCHMARK(task_queue_frame)->Arg(4)->Arg(16)->Arg(64);
