// gpu_xr_pending.cpp: the GPU layer's XR render-target calls for a GPU layer that does not
// make them yet. Built only then: sessions still start, and frames end without layers.
#include "engine/gpu/gpu.h"
#include "os/os_log.h"

u32 gpu_xr_native_color_format(GpuTextureFormat format)
{
    switch (format) {
    case GPU_TEXTURE_FORMAT_RGBA8_SRGB: return 43;  // VK_FORMAT_R8G8B8A8_SRGB
    case GPU_TEXTURE_FORMAT_RGBA16F: return 97;     // VK_FORMAT_R16G16B16A16_SFLOAT
    default: return 0;
    }
}

u32 gpu_xr_native_depth_format(GpuDepthFormat format)
{
    switch (format) {
    case GPU_DEPTH_FORMAT_D32_FLOAT: return 126;
    case GPU_DEPTH_FORMAT_D16_UNORM: return 124;
    case GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT: return 129;
    case GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT: return 130;
    }
    return 0;
}

GpuRenderTarget gpu_xr_make_render_target(const GpuXrSwapchainImage *color_images, u32 color_count,
                                          GpuTextureFormat color_format, const GpuXrSwapchainImage *depth_images,
                                          u32 depth_count, GpuDepthFormat depth_format)
{
    (void)color_images;
    (void)color_count;
    (void)color_format;
    (void)depth_images;
    (void)depth_count;
    (void)depth_format;
    JX_LOG_ERROR("gpu", "gpu: this GPU layer makes no render targets over XR images");
    return GpuRenderTarget{};
}

void gpu_xr_queue_access(b32 begin) { (void)begin; }
b32 gpu_xr_frame_unsubmitted(void) { return 0; }
