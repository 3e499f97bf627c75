// gpu_caps.cpp: side-effect-free capability queries. Most answers were probed by gpu_init;
// the sample-count mask is probed on first use and cached for the device's life.
#include "engine/gpu/gpu_vulkan.h"

// Answers questions about the device from fields g_gpu already holds, each guarded by live(), so
// device-dependent queries give a neutral value while g_gpu is null: 0, an empty struct, or 1 for
// sample counts and views. The sample mask has one bit per supported count and is stored in
// g_gpu->sample_mask, where 0 means not probed yet. gpu_pick_sample_count builds on that mask. The
// two fake masks replace the driver's answer in tests.
static u32 g_fake_color_mask = 0;
static u32 g_fake_depth_mask = 0;

static bool live(void) { return g_gpu != nullptr; }

// Sample counts the device supports for an optimal-tiling 2D attachment of the format.
static u32 format_sample_counts(VkFormat format, VkImageUsageFlags usage)
{
    VkImageFormatProperties p{};
    VkResult r = vkGetPhysicalDeviceImageFormatProperties(
        g_gpu->physical_device, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0, &p);
    // A refused format counts as no sample counts at all, which leaves only the single-sample bit
    // in the final mask.
    return r == VK_SUCCESS ? (u32)p.sampleCounts : 0;
}

// The HDR colour target's and the depth buffer's formats: a count usable for both.
static u32 probe_sample_mask(void)
{
    u32 color, depth;
    // One nonzero fake replaces both probes: fakes of 4 and 0 give a mask of 1, because depth then
    // supports nothing. Two zeros bring the real probe back.
    if (g_fake_color_mask || g_fake_depth_mask) {
        color = g_fake_color_mask;
        depth = g_fake_depth_mask;
    } else {
        color = format_sample_counts(VK_FORMAT_B10G11R11_UFLOAT_PACK32,
                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        depth = format_sample_counts(VK_FORMAT_D32_SFLOAT,
                                     VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    }
    // Bit 1 is set unconditionally, so a probed mask is never 0 and cannot be mistaken for "not
    // probed yet".
    u32 mask = 1;
    // Vulkan's sample-count bits equal the counts themselves. Colour 0xF and depth 0x7 share 2 and
    // 4 but not 8, so the mask is 7.
    for (u32 c = 2; c <= 32; c <<= 1) {
        if ((color & c) && (depth & c)) mask |= c;
    }
    return mask;
}

b32 gpu_supports_pass_resolve(void) { return live(); }
b32 gpu_supports_tile_stage(void) { return live(); }

u64 gpu_get_clip_conventions(void) { return (u64)1 << 32; }

u32 gpu_supported_sample_counts(void)
{
    if (!live()) return 1;
    if (g_gpu->sample_mask == 0) g_gpu->sample_mask = probe_sample_mask();
    return g_gpu->sample_mask;
}

u32 gpu_pick_sample_count(u32 requested)
{
    if (!live()) return 1;
    u32 mask = gpu_supported_sample_counts();
    u32 pick = 1;
    // Keeps the largest supported count not above the request: with mask 7, a request of 8 or 6
    // gives 4, and 0 or 1 gives 1.
    for (u32 c = 2; c <= 32 && c <= requested; c <<= 1) {
        if (mask & c) pick = c;
    }
    return pick;
}

b32 gpu_supports_float32_filtering(void) { return live() && g_gpu->float32_filtering; }

b32 gpu_supports_depth_filtering(GpuDepthFormat format)
{
    // The unsigned cast turns a negative enum value into a large one, so this single comparison
    // guards the array index below.
    if (!live() || (u32)format > GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT) return 0;
    return g_gpu->depth_linear_filter[format];
}

GpuShadingRateCaps gpu_shading_rate_caps(void)
{
    if (!live() || !g_gpu->shading_rate) return GpuShadingRateCaps{};
    return GpuShadingRateCaps{1, g_gpu->shading_rate_tile, g_gpu->shading_rate_additional};
}

u32 gpu_get_descriptor_index(GpuTexture texture)
{
    if (!live()) return 0;
    VulkanTexture *t = handle_array_get(&g_gpu->textures, texture.id);
    return t ? t->bindless_index : 0;
}

u32 gpu_buffer_get_size(GpuBuffer buffer)
{
    if (!live()) return 0;
    VulkanBuffer *b = handle_array_get(&g_gpu->buffers, buffer.id);
    return b ? (u32)b->size : 0;
}

u64 gpu_max_resource_size(void) { return live() ? g_gpu->max_resource_size : 0; }
u32 gpu_max_storage_bindings(void) { return live() ? g_gpu->max_storage_bindings : 0; }
u32 gpu_max_view_count(void) { return live() ? g_gpu->max_view_count : 1; }

void vulkan_test_fake_sample_probe(u32 color_mask, u32 depth_mask)
{
    g_fake_color_mask = color_mask;
    g_fake_depth_mask = depth_mask;
    // Forgetting the cached mask makes the next query probe again with the new fakes; without a
    // device there is nothing to reset.
    if (g_gpu) g_gpu->sample_mask = 0;
}
