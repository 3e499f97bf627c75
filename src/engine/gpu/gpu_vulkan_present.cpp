// gpu_vulkan_present.cpp: what presentation, the temporal upscaler and XR targets do on a
// device that has none of them: no window (headless), no upscaler runtime on this platform, no
// XR binding. The present state is kept so the answers stay what the host reads.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

// ---- Presentation. ----

void gpu_resize_swapchain(u32 width, u32 height)
{
    // Headless, lost, a zero side or the current size: nothing to resize.
    VulkanDevice *d = g_gpu;
    if (!d || d->headless || d->lost || !width || !height || (width == d->width && height == d->height)) return;
}

b32 gpu_set_present_interval(u32 refreshes)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->headless || !d->vsync) return 0;
    d->present_interval = refreshes < 1 ? 1 : (refreshes > 4 ? 4 : refreshes);
    return 1;
}

u32 gpu_present_interval_measured(void) { return 0; }

void gpu_suspend_vsync(b32 on)
{
    if (g_gpu) g_gpu->vsync_suspended = on ? 1 : 0;
}

b32 gpu_vsync_enabled(void) { return g_gpu && !g_gpu->headless && g_gpu->vsync; }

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

GpuXrGraphicsBinding *gpu_xr_graphics_binding(GpuXrGraphicsBinding *out)
{
    if (!out) return out;
    *out = GpuXrGraphicsBinding{};
    VulkanDevice *d = g_gpu;
    if (d && d->xr_binding) {
        out->kind = GPU_XR_BINDING_VULKAN;
        out->queue_family_index = d->queue_family;
        out->instance = (u64)d->instance;
        out->physical_device = (u64)d->physical_device;
        out->device = (u64)d->device;
        out->queue = (u64)d->queue;
    }
    return out;
}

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
