// gpu_vulkan_present.cpp: the temporal upscaler, which has no runtime on this platform.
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
