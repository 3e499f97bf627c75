// Benchmarks run on a lane-0 thread context with large temp arenas, as the game's main lane
// does (a thread without one has only 8 KB of scratch), and log WARN and above only, so
// per-call INFO lines do not dominate the figures.
#pragma once

#include "lib/thread_context.h"
#include "os/os_log.h"

static inline void bench_bind_lane_zero()
{
    static ThreadContext ctx;
    static bool bound = false;
    if (bound) return;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_GB(1), JX_MB(1));
    tctx_bind(&ctx);
    os_log_set_min_level(OS_LOG_WARN);
    bound = true;
}
