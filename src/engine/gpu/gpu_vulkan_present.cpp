// gpu_vulkan_present.cpp: the temporal upscaler, which has no runtime on this platform.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

// ---- Temporal upscaler: no runtime on this platform, so it is never available. ----

// Set only by tests.
static GpuTemporalUpscalerHook g_upscaler_hook;

void gpu_set_temporal_upscaler_hook(const GpuTemporalUpscalerHook *hook)
{
    g_upscaler_hook = hook ? *hook : GpuTemporalUpscalerHook{};
}

void gpu_temporal_upscaler_preload(void) {}
b32 gpu_temporal_upscaler_loading(void) { return 0; }
b32 gpu_supports_temporal_upscale(void) { return g_upscaler_hook.make != nullptr; }

b32 gpu_temporal_upscaler_render_size(u32, u32, u32, GpuUpscalerRenderSize *) { return 0; }

b32 gpu_temporal_upscaler_input_range(u32, u32, u32 *, u32 *, u32 *, u32 *) { return 0; }
b32 gpu_is_mobile_class_device(void) { return 0; }

GpuUpscaler gpu_make_temporal_upscaler(const GpuTemporalUpscalerDesc *desc)
{
    return g_upscaler_hook.make ? g_upscaler_hook.make(desc) : GpuUpscaler{};
}

void gpu_temporal_upscale(GpuUpscaler upscaler, const GpuTemporalUpscaleParams *params)
{
    if (g_upscaler_hook.upscale) {
        g_upscaler_hook.upscale(upscaler, params);
        return;
    }
    // No upscaler is ever made here, so every handle is invalid.
    if (!g_gpu) return;
    JX_ASSERTF(false, "assert triggered: gpu_temporal_upscale: invalid upscaler handle");
}

GpuTexture gpu_temporal_upscale_output(GpuUpscaler upscaler)
{
    return g_upscaler_hook.output ? g_upscaler_hook.output(upscaler) : GpuTexture{};
}

void gpu_destroy_temporal_upscaler(GpuUpscaler upscaler)
{
    if (g_upscaler_hook.destroy) g_upscaler_hook.destroy(upscaler);
}
