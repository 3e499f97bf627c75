// gpu_xr_stand_in.h: what the XR tests' stand-in for the GPU layer's XR render-target calls
// saw. Linked only where the GPU layer does not make those targets itself.
#pragma once

#include "engine/gpu/gpu.h"

#include <string>

struct GpuXrStandIn {
    u32 refuse_depth;        // a target asked with runtime depth images is refused
    u32 refuse_all;          // every target is refused
    i32 queue_depth;         // begun minus ended queue accesses
    u32 queue_calls;         // begun brackets
    u32 made;                // targets made
    u32 color_count, depth_count;
    GpuXrSwapchainImage color[8], depth[8];
    std::string calls;       // "make(c,d) " per attempt
};

GpuXrStandIn *gpu_xr_stand_in(void);
