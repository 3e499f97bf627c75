// gpu_vulkan_xr.cpp: what an XR session's Vulkan graphics binding needs from the device.
#include "engine/gpu/gpu_vulkan.h"

#include <string.h>

GpuXrGraphicsBinding *gpu_xr_graphics_binding(GpuXrGraphicsBinding *out)
{
    if (!out) return nullptr;
    memset(out, 0, sizeof *out);
    VulkanDevice *d = g_gpu;
    // Only a device the runtime made (or at least chose) can carry its session.
    if (!d || !d->xr_binding || !d->device) return out;
    out->kind = GPU_XR_BINDING_VULKAN;
    out->queue_family_index = d->queue_family;
    out->queue_index = 0;
    out->instance = (u64)d->instance;
    out->physical_device = (u64)d->physical_device;
    out->device = (u64)d->device;
    out->queue = (u64)d->queue;
    return out;
}
