// gpu_vulkan_target_copy.cpp: copies of a region of a render target's first colour (or of the
// swapchain image this frame rendered into) into a texture of the same texel size, at the same
// place. Multisampled targets are not copied (the caller falls back).
#include "engine/gpu/gpu_vulkan.h"
#include "os/os_log.h"

// The acquired image's region into dst: a plain copy when the formats match, else a blit, which
// keeps each channel in its place (the image is BGRA, textures mostly RGBA).
static b32 copy_swapchain(VulkanDevice *d, GpuTexture dst, u32 x, u32 y, u32 width, u32 height)
{
    VulkanTexture *t = handle_array_get(&d->textures, dst.id);
    if (!d->image_acquired || !d->swapchain_copyable || !t || width == 0 || height == 0) return 0;
    if ((u64)x + width > d->width || (u64)y + height > d->height || (u64)x + width > t->width ||
        (u64)y + height > t->height)
        return 0;
    // Only four 8-bit channels take the swapchain's texels unchanged.
    VkFormat f = t->format;
    if (f != VK_FORMAT_R8G8B8A8_UNORM && f != VK_FORMAT_R8G8B8A8_SRGB && f != VK_FORMAT_B8G8R8A8_UNORM &&
        f != VK_FORMAT_B8G8R8A8_SRGB)
        return 0;
    vulkan_texture_transition(dst.id, 0, 1, 0, 1, VULKAN_STATE_COPY_DEST, GPU_USAGE_COPY_DEST);
    t = handle_array_get(&d->textures, dst.id);
    VkCommandBuffer cmd = vulkan_frame_cmd();
    VkImage image = d->swapchain_images[d->image_index];
    vulkan_swapchain_barrier(cmd, VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                             VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                             VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                             VK_ACCESS_2_TRANSFER_READ_BIT);
    VkImageSubresourceLayers layer{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    if (t->format == d->swapchain_format) {
        VkImageCopy r{layer, {(i32)x, (i32)y, 0}, layer, {(i32)x, (i32)y, 0}, {width, height, 1}};
        vkCmdCopyImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    } else {
        VkImageBlit r{};
        r.srcSubresource = r.dstSubresource = layer;
        r.srcOffsets[0] = r.dstOffsets[0] = {(i32)x, (i32)y, 0};
        r.srcOffsets[1] = r.dstOffsets[1] = {(i32)(x + width), (i32)(y + height), 1};
        vkCmdBlitImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t->image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r, VK_FILTER_NEAREST);
    }
    // Back to the attachment layout that later passes and the frame end expect.
    vulkan_swapchain_barrier(cmd, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL,
                             VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_NONE,
                             VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT);
    vulkan_copy_rest(0, dst.id);
    return 1;
}

b32 gpu_copy_target_to_texture(GpuTexture dst, GpuRenderTarget target, u32 x, u32 y, u32 width, u32 height)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return 0;
    if (!d->in_frame || d->in_pass) {
        JX_LOG_ERROR("gpu", "gpu_copy_target_to_texture: must be called inside a frame, outside a render pass");
        return 0;
    }
    if (target.id == 0) return copy_swapchain(d, dst, x, y, width, height);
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
    vulkan_copy_rest(src_id, dst.id);
    return 1;
}
