// gpu_vulkan_present.cpp: what the temporal upscaler and XR targets do on a device that has
// neither: no upscaler runtime on this platform, no XR binding.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

// ---- Temporal upscaler: no runtime on this platform, so it is never available. ----

void gpu_temporal_upscaler_preload(void) {}
b32 gpu_temporal_upscaler_loading(void) { return 0; }
b32 gpu_supports_temporal_upscale(void) { return 0; }

b32 gpu_temporal_upscaler_render_size(u32, u32, u32, GpuUpscalerRenderSize *) { return 0; }

GpuUpscaler gpu_make_temporal_upscaler(const GpuTemporalUpscalerDesc *) { return GpuUpscaler{}; }

void gpu_temporal_upscale(GpuUpscaler, const GpuTemporalUpscaleParams *)
{
    // No upscaler is ever made here, so every handle is invalid.
    if (!g_gpu) return;
    JX_ASSERTF(false, "assert triggered: gpu_temporal_upscale: invalid upscaler handle");
}

GpuTexture gpu_temporal_upscale_output(GpuUpscaler) { return GpuTexture{}; }
void gpu_destroy_temporal_upscaler(GpuUpscaler) {}

// ---- XR: a device made without an XR binding. ----

u32 gpu_xr_native_color_format(GpuTextureFormat format) { return gpu_native_texture_format(format); }

u32 gpu_xr_native_depth_format(GpuDepthFormat format)
{
    switch (format) {
    case GPU_DEPTH_FORMAT_D16_UNORM: return VK_FORMAT_D16_UNORM;
    case GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT: return VK_FORMAT_D24_UNORM_S8_UINT;
    case GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    default: return VK_FORMAT_D32_SFLOAT;
    }
}

GpuRenderTarget gpu_xr_make_render_target(const GpuXrSwapchainImage *color_images, u32 color_count, GpuTextureFormat,
                                          const GpuXrSwapchainImage *, u32, GpuDepthFormat)
{
    JX_ASSERTF(is_main_thread(), "assert triggered %", "is_main_thread()");
    VulkanDevice *d = g_gpu;
    // Targets over runtime images need a device made for XR; this one has no binding.
    if (!d || d->lost || !d->xr_binding || !color_images || color_count == 0) return GpuRenderTarget{};
    JX_LOG_ERROR("gpu", "gpu_xr_make_render_target: targets over runtime images are not built on this back end; refused");
    return GpuRenderTarget{};
}

b32 gpu_xr_set_density_maps(GpuRenderTarget)
{
    JX_LOG_ERROR("gpu", "gpu_xr_set_density_maps: fragment density maps are not built on this back end");
    return 0;
}

void gpu_xr_queue_access(b32) { JX_ASSERTF(is_main_thread(), "assert triggered %", "is_main_thread()"); }

b32 gpu_xr_frame_unsubmitted(void) { return 0; }
