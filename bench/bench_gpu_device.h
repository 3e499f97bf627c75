// A headless GPU device for benchmarks that record passes (lavapipe in CI), made once on a
// lane-0 thread context, with validation off unless the environment asks for it.
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/thread_context.h"

#include <stdlib.h>

static inline bool bench_device()
{
    static ThreadContext ctx{};
    static bool made = false, tried = false;
    if (!tried) {
        tried = true;
        setenv("JX_GPU_VALIDATION", "0", 0);
        tctx_create(&ctx, 0, 1, nullptr, nullptr, JX_MB(64), JX_KB(64));
        tctx_bind(&ctx);
        GpuInitDesc desc{};
        made = gpu_init(&desc) != nullptr;
    }
    return made;
}

// Runs record once per iteration with sixteen recordings to a frame; opening and closing the
// frames (and lavapipe's execution of them) is not timed.
template <typename State, typename F> void bench_record_frames(State &state, F &&record)
{
    unsigned frame = 0;
    for (auto _ : state) {
        if ((frame++ & 15) == 0) {
            state.PauseTiming();
            if (frame > 1) gpu_end_frame();
            gpu_begin_frame();
            state.ResumeTiming();
        }
        record();
    }
    gpu_end_frame();
    gpu_wait_idle();
}
