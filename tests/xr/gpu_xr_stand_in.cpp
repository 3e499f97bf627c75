// gpu_xr_stand_in.cpp: the GPU layer's XR render-target calls as the XR tests need them: the
// images are recorded and, on a device, a plain layered target of their size stands for them.
#include "gpu_xr_stand_in.h"


static GpuXrStandIn g_stand_in;

GpuXrStandIn *gpu_xr_stand_in(void) { return &g_stand_in; }

u32 gpu_xr_native_color_format(GpuTextureFormat format)
{
    return format == GPU_TEXTURE_FORMAT_RGBA8_SRGB ? 43u : format == GPU_TEXTURE_FORMAT_RGBA16F ? 97u : 0u;
}

u32 gpu_xr_native_depth_format(GpuDepthFormat format) { return format == GPU_DEPTH_FORMAT_D32_FLOAT ? 126u : 0u; }

GpuRenderTarget gpu_xr_make_render_target(const GpuXrSwapchainImage *color_images, u32 color_count,
                                          GpuTextureFormat color_format, const GpuXrSwapchainImage *depth_images,
                                          u32 depth_count, GpuDepthFormat depth_format)
{
    (void)color_format;
    (void)depth_format;
    GpuXrStandIn &s = g_stand_in;
    s.calls += "make(" + std::to_string(color_count) + "," + std::to_string(depth_count) + ") ";
    if (s.refuse_all || (s.refuse_depth && depth_count) || color_count == 0 || color_count > 8 || depth_count > 8) {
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

void gpu_xr_queue_access(b32 begin)
{
    g_stand_in.queue_depth += begin ? 1 : -1;
    if (begin) g_stand_in.queue_calls++;
}

b32 gpu_xr_frame_unsubmitted(void) { return 0; }
