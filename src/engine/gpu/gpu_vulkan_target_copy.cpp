// gpu_vulkan_target_copy.cpp: copies of a region of an offscreen render target's first colour
// into a texture of the same texel size, at the same place. The swapchain image and
// multisampled targets are not copied (the caller falls back).
#include "engine/gpu/gpu_vulkan.h"
#include "os/os_log.h"

b32 gpu_copy_target_to_texture(GpuTexture dst, GpuRenderTarget target, u32 x, u32 y, u32 width, u32 height)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || target.id == 0) return 0;
    if (!d->in_frame || d->in_pass) {
        JX_LOG_ERROR("gpu", "gpu_copy_target_to_texture: must be called inside a frame, outside a render pass");
        return 0;
    }
    VulkanRenderTarget *rt = handle_array_get(&d->render_targets, target.id);
    if (!rt || rt->depth_only || rt->color_count == 0 || rt->samples > 1) return 0;
    u64 src_id = rt->color[0].id;
    VulkanTexture *s = handle_array_get(&d->textures, src_id);
    VulkanTexture *t = handle_array_get(&d->textures, dst.id);
    if (!s || !t || width == 0 || height == 0) return 0;
    if ((u64)x + width > s->width || (u64)y + height > s->height || (u64)x + width > t->width ||
        (u64)y + height > t->height)
        return 0;
    bool b1, b2;
    if (vulkan_format_bytes(s->format, &b1) != vulkan_format_bytes(t->format, &b2) || b1 || b2) return 0;
    vulkan_texture_transition(src_id, 0, 1, 0, 1, VULKAN_STATE_COPY_SOURCE, GPU_USAGE_COPY_SOURCE);
    vulkan_texture_transition(dst.id, 0, 1, 0, 1, VULKAN_STATE_COPY_DEST, GPU_USAGE_COPY_DEST);
    s = handle_array_get(&d->textures, src_id);
    t = handle_array_get(&d->textures, dst.id);
    VkImageCopy r{};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.dstSubresource = r.srcSubresource;
    r.srcOffset = {(i32)x, (i32)y, 0};
    r.dstOffset = r.srcOffset;
    r.extent = {width, height, 1};
    vkCmdCopyImage(vulkan_frame_cmd(), s->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    return 1;
}
