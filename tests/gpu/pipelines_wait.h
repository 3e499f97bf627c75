// Waits until every pipeline has compiled. A sweep of the pending registry answers at once, so the
// wait sleeps between sweeps: spinning on it took a core from the compile threads it waits for.
#pragma once

#include "engine/gpu/gpu.h"
#include "os/os_time.h"

inline void wait_for_pipelines()
{
    while (gpu_pipelines_pending()) {
        gpu_wait_idle();
        os_sleep_us(500);
    }
}
