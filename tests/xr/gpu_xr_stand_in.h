// gpu_xr_stand_in.h: a recording stand-in for the GPU layer's render target over XR images,
// put in the state's view-target maker by tests of the XR side: the images it was given, and
// refusals on request.
#pragma once

#include "engine/gpu/gpu.h"

#include <string>

struct GpuXrStandIn {
    u32 refuse_depth;        // a target asked with runtime depth images is refused
    u32 made;                // targets made
    u32 color_count, depth_count;
    GpuXrSwapchainImage color[8], depth[8];
    std::string calls;       // "make(c,d) " per attempt
};

GpuXrStandIn *gpu_xr_stand_in(void);
// A plain layered render target of the images' size stands for the images.
GpuRenderTarget gpu_xr_stand_in_make(const GpuXrSwapchainImage *color_images, u32 color_count,
                                     GpuTextureFormat color_format, const GpuXrSwapchainImage *depth_images,
                                     u32 depth_count, GpuDepthFormat depth_format);
