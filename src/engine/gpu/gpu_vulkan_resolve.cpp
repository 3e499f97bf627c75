// gpu_vulkan_resolve.cpp: the built-in depth-resolve pipelines, one per depth format and view
// count, made on first use and kept for the device's life. A failed one is tried again on the
// next request. Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "jx_gpu_shaders.h"
#include "os/os_log.h"

// One-shot switch: the next request that misses the cache skips gpu_make_pipeline, takes the
// failure path and clears this. A cache hit returns earlier and leaves it set.
static bool g_fail_next;

void vulkan_test_fail_depth_resolve(bool on) { g_fail_next = on; }

// The result serves both as the row in depth_resolve and, cast back, as the pipeline's
// GpuDepthFormat, so these enum values must stay within the table's rows. Formats not listed fall
// back to D32_FLOAT.
static u32 depth_index(VkFormat f)
{
    switch (f) {
    case VK_FORMAT_D16_UNORM: return GPU_DEPTH_FORMAT_D16_UNORM;
    case VK_FORMAT_D24_UNORM_S8_UINT: return GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT;
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT;
    default: return GPU_DEPTH_FORMAT_D32_FLOAT;
    }
}

VulkanPipeline *vulkan_depth_resolve_pipeline(VkFormat depth, u32 views)
{
    VulkanDevice *d = g_gpu;
    // Clamped to 1..4 so that v - 1 is a valid column: 0 views gives column 0, 6 views gives
    // column 3.
    u32 f = depth_index(depth), v = views < 1 ? 1 : (views > 4 ? 4 : views);
    u64 &slot = d->depth_resolve[f][v - 1];
    if (VulkanPipeline *p = handle_array_get(&d->pipelines, slot)) return p;
    bool layered = v > 1;
    const JxShaderCode *vs = jx_shaders_jx_gpu(layered ? "msaa_depth_resolve_multiview.vert" : "msaa_depth_resolve.vert");
    const JxShaderCode *fs = jx_shaders_jx_gpu(layered ? "msaa_depth_resolve_multiview.frag" : "msaa_depth_resolve.frag");
    GpuPipelineDesc desc{};
    desc.name = "msaa_depth_resolve";
    desc.vs_code = vs->words, desc.vs_code_len = vs->size;
    desc.fs_code = fs->words, desc.fs_code_len = fs->size;
    desc.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 0, {}, 0, 0, 0};
    desc.texture_binding_count = 1;
    desc.color_write_disabled = 1;
    // Vulkan writes depth only while the depth test is enabled, so the test stays on and ALWAYS
    // lets each fragment replace the old value.
    desc.depth_test = 1;
    desc.depth_write = 1;
    desc.depth_compare = GPU_COMPARE_ALWAYS;
    desc.depth_format = (GpuDepthFormat)f;
    // A single view is passed as 0, not 1; two views pass 2.
    desc.view_count = layered ? v : 0;
    desc.uses_view_index = layered;
    GpuPipeline p{};
    if (!g_fail_next) p = gpu_make_pipeline(&desc);
    g_fail_next = false;
    if (!p.id) {
        JX_LOG_ERROR("gpu", "vulkan: msaa depth resolve pipeline creation failed (depth format %, % views)", f, v);
        return nullptr;
    }
    slot = p.id;
    return handle_array_get(&d->pipelines, slot);
}

void vulkan_depth_resolve_shutdown(void)
{
    VulkanDevice *d = g_gpu;
    for (auto &row : d->depth_resolve) {
        for (u64 &p : row) {
            if (p) gpu_destroy_pipeline(GpuPipeline{p});
            // Zeroing the slot keeps a second shutdown from destroying the same id again.
            p = 0;
        }
    }
}
