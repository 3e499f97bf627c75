// gpu_xr_stand_in.cpp: the render target over XR images as the XR tests need it: the images
// are recorded and, on a device, a plain layered target of their size stands for them.
#include "gpu_xr_stand_in.h"

static GpuXrStandIn g_stand_in;

GpuXrStandIn *gpu_xr_stand_in(void) { return &g_stand_in; }

GpuRenderTarget gpu_xr_stand_in_make(const GpuXrSwapchainImage *color_images, u32 color_count,
                                     GpuTextureFormat color_format, const GpuXrSwapchainImage *depth_images,
                                     u32 depth_count, GpuDepthFormat depth_format)
{
    (void)color_format;
    (void)depth_format;
    GpuXrStandIn &s = g_stand_in;
    s.calls += "make(" + std::to_string(color_count) + "," + std::to_string(depth_count) + ") ";
    if ((s.refuse_depth && depth_count) || color_count == 0 || color_count > 8 || depth_count > 8) {
        return GpuRenderTarget{};
    }
    s.color_count = color_count;
    s.depth_count = depth_count;
    for (u32 i = 0; i < color_count; i++) s.color[i] = color_images[i];
    for (u32 i = 0; i < depth_count; i++) s.depth[i] = depth_images[i];
    GpuRenderTargetDesc desc{};
    desc.name = "xr view stand-in";
    desc.width = color_images[0].width;
    desc.height = color_images[0].height;
    desc.view_count = color_images[0].layers;
    desc.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    desc.needs_depth = 1;
    GpuRenderTarget t = gpu_make_render_target(&desc);
    if (t.id) s.made++;
    return t;
}
