// Reads a texture's subresource back to the CPU for pixel checks: waits for the GPU, copies
// the level into a host buffer on a one-off list, and returns tightly packed texels (or blocks).
#pragma once

#include "engine/gpu/gpu_vulkan.h"

#include <string.h>
#include <vector>

// Records a transition to copy source, the copy and a transition back on a list of its own, then
// blocks until the queue is idle. The old layout comes from t->states, so that entry must match
// the image's real layout. A handle that does not resolve or a failed buffer gives an empty
// vector.
inline std::vector<u8> read_texture(GpuTexture texture, u32 mip = 0, u32 layer = 0)
{
    VulkanDevice *d = g_gpu;
    gpu_wait_idle();
    VulkanTexture *t = handle_array_get(&d->textures, texture.id);
    if (!t) return {};
    bool block = false;
    u32 bytes = vulkan_format_bytes(t->format, &block);
    if (t->format == VK_FORMAT_D32_SFLOAT_S8_UINT) bytes = 4;  // the depth aspect alone
    // Halves per level but stops at 1: a 6x4 texture is 3x2 at mip 1 and 1x1 at mip 2.
    u32 w = t->width >> mip ? t->width >> mip : 1, h = t->height >> mip ? t->height >> mip : 1;
    u32 depth = t->depth >> mip ? t->depth >> mip : 1;
    // Block sizes round up to whole 4x4 blocks: 6x4 with 8-byte blocks is 2 * 1 * 8 = 16 bytes.
    u64 size = block ? (u64)((w + 3) / 4) * ((h + 3) / 4) * bytes : (u64)w * h * depth * bytes;
    VkBuffer buf;
    VkDeviceMemory mem;
    u8 *cpu;
    if (!vulkan_create_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &buf,
                              &mem, &cpu, "read_texture")) {
        return {};
    }
    VulkanAllocator a = vulkan_acquire_allocator(VULKAN_LIST_DIRECT);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(a.cmd, &bi);
    // Mips of one layer are adjacent: with 3 mips, mip 1 of layer 2 is 1 + 2 * 3 = 7.
    u32 sub = mip + layer * t->mips;
    VulkanStateInfo was = vulkan_state_info(t->states[sub]);
    VulkanStateInfo src = vulkan_state_info(VULKAN_STATE_COPY_SOURCE);
    VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    ib.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    ib.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    ib.dstStageMask = src.stages;
    ib.dstAccessMask = src.access;
    ib.oldLayout = was.layout;
    ib.newLayout = src.layout;
    ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.image = t->image;
    VkImageAspectFlags aspect = t->aspect ? t->aspect : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT;
    ib.subresourceRange = {vulkan_barrier_aspects(t->format, aspect), mip, 1, layer, 1};
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.imageMemoryBarrierCount = 1;
    di.pImageMemoryBarriers = &ib;
    vkCmdPipelineBarrier2(a.cmd, &di);
    // A zero row length and image height tell Vulkan the buffer is tightly packed.
    VkBufferImageCopy c{};
    c.imageSubresource = {aspect, mip, layer, 1};
    c.imageExtent = {w, h, depth};
    vkCmdCopyImageToBuffer(a.cmd, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
    std::swap(ib.oldLayout, ib.newLayout);
    ib.srcStageMask = src.stages;
    // The copy only read the image, so there are no writes to make available.
    ib.srcAccessMask = 0;
    ib.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    ib.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    // Vulkan forbids a transition into UNDEFINED, so a never-used image ends in GENERAL.
    if (ib.newLayout == VK_IMAGE_LAYOUT_UNDEFINED) ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    di.imageMemoryBarrierCount = 1;
    vkCmdPipelineBarrier2(a.cmd, &di);
    vulkan_host_read_barrier(a.cmd, buf);
    vkEndCommandBuffer(a.cmd);
    vulkan_queue_submit(d->queue, a.cmd, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0);
    // The mapped bytes, the pool reset and the buffer's destruction all depend on the copy being
    // finished.
    vkQueueWaitIdle(d->queue);
    // Keeps the tracked state in step with the layout chosen above, or the next barrier would name
    // a wrong old layout.
    if (t->states[sub] == VULKAN_STATE_COMMON && ib.newLayout == VK_IMAGE_LAYOUT_GENERAL) {
        t->states[sub] = VULKAN_STATE_UNORDERED_ACCESS;  // GENERAL now, as storage is
    }
    std::vector<u8> out(size);
    memcpy(out.data(), cpu, size);
    vkResetCommandPool(d->device, a.pool, 0);
    vulkan_return_allocator(VULKAN_LIST_DIRECT, a);
    vkDestroyBuffer(d->device, buf, nullptr);
    vkFreeMemory(d->device, mem, nullptr);
    return out;
}
