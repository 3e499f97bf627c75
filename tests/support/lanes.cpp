#include "support/lanes.h"

#include "lib/memory.h"
#include "os/os_time.h"

#include <atomic>
#include <thread>
#include <vector>

static const u64 TEMP_RESERVE = JX_MB(4);
static const u64 TEMP_COMMIT = JX_KB(64);

static ThreadContext g_contexts[JX_MAX_LANES];
// Workers outlive their test, so they keep contexts of their own that later runs never touch.
static ThreadContext g_worker_contexts[JX_MAX_LANES];

void run_lanes(u32 lanes, u32 team_size, Barrier *barrier, LaneTeam *team,
               const std::function<void(ThreadContext *)> &body)
{
    // Barriers of earlier runs may have had the same address and generation: a stale record
    // would make a lane that never arrived look as if it had.
    for (u32 slot = 0; slot < lanes; ++slot) {
        lane_wait_record(slot)->wait_word.store(nullptr);
        lane_wait_record(slot)->wait_generation.store(0);
    }
    std::vector<std::thread> threads;
    for (u32 slot = 0; slot < lanes; ++slot) {
        threads.emplace_back([=, &body] {
            ThreadContext *ctx = &g_contexts[slot];
            tctx_create(ctx, slot, lanes, barrier, team, TEMP_RESERVE, TEMP_COMMIT);
            ctx->home_lane_count = (u8)team_size;
            tctx_bind(ctx);
            body(ctx);
            tctx_bind(nullptr);
        });
    }
    for (std::thread &t : threads) t.join();
    for (u32 slot = 0; slot < lanes; ++slot) {
        arena_destroy(g_contexts[slot].temp[0]);
        arena_destroy(g_contexts[slot].temp[1]);
        g_contexts[slot].temp[0] = g_contexts[slot].temp[1] = nullptr;
    }
}

void start_wide_workers(LaneTeam *team, u32 first, u32 team_size)
{
    static std::atomic<u32> bound{0};
    u32 target = bound.load() + (team_size - first);
    for (u32 slot = first; slot < team_size; ++slot) {
        std::thread([=] {
            ThreadContext *ctx = &g_worker_contexts[slot];
            tctx_create(ctx, slot, team_size, &team->wide_barrier, team, TEMP_RESERVE, TEMP_COMMIT);
            tctx_bind(ctx);
            bound.fetch_add(1);
            lane_wide_scope_loop();
        }).detach();
    }
    while (bound.load() < target) std::this_thread::yield();
}

bool wait_until(const std::function<bool()> &pred, u32 timeout_ms)
{
    for (u32 i = 0; i < timeout_ms; ++i) {
        if (pred()) return true;
        os_sleep_us(1000);
    }
    return pred();
}
