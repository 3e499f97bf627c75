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
