// gpu_vulkan_uniforms.cpp: the uniform chain. Each frame slot owns up to 16 persistently
// mapped host-visible blocks; uploads bump through them 256 bytes aligned and start again at
// block 0 when the slot's frame begins (its fence has passed by then). The chain doubles when
// a frame needs more and never shrinks.
#include "engine/gpu/gpu_vulkan.h"

#include "os/os_log.h"

// Hands out CPU-writable memory for shader uniforms. gpu_upload_uniforms checks the device and
// frame state, then vulkan_upload_uniforms moves a cursor (uniform_block, uniform_offset) through
// the current slot's blocks and has vulkan_make_uniform_block add one when none fits. The cursor
// is a single pair on the device, shared by the slots, and in this code it only moves forward. A
// maker installed through vulkan_test_uniform_block_maker takes over block creation.
static const u64 k_block_max = 0x40000000ull;  // 1 GiB

bool vulkan_make_uniform_block(u32 size, VulkanUniformBlock *out)
{
    VulkanDevice *d = g_gpu;
    if (d->uniform_maker.make) return d->uniform_maker.make(size, out);
    *out = VulkanUniformBlock{};
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    VkResult r = vkCreateBuffer(d->device, &bi, nullptr, &out->buffer);
    const char *step = "vkCreateBuffer uniform block";
    if (r == VK_SUCCESS) {
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(d->device, out->buffer, &req);
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = req.size;
        // Coherent memory lets CPU writes reach the GPU without explicit flushes.
        ai.memoryTypeIndex = vulkan_memory_type(req.memoryTypeBits,
                                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        step = "vkAllocateMemory uniform block";
        // UINT32_MAX means no memory type fits; turning it into a VkResult sends it down the
        // shared failure path.
        r = ai.memoryTypeIndex == UINT32_MAX ? VK_ERROR_FEATURE_NOT_PRESENT
                                             : vkAllocateMemory(d->device, &ai, nullptr, &out->memory);
        if (r == VK_SUCCESS) r = vkBindBufferMemory(d->device, out->buffer, out->memory, 0);
        if (r == VK_SUCCESS) {
            step = "vkMapMemory uniform block";
            r = vkMapMemory(d->device, out->memory, 0, VK_WHOLE_SIZE, 0, (void **)&out->cpu);
        }
    }
    if (r != VK_SUCCESS) {
        char code[9];
        vulkan_result_code(r, code);
        JX_LOG_ERROR("gpu", "Vulkan: % (% 0x%)", step, vulkan_result_name(r), code);
        // A failure can leave a buffer without memory, so each handle is tested by itself; both
        // started out null.
        if (out->buffer) vkDestroyBuffer(d->device, out->buffer, nullptr);
        if (out->memory) vkFreeMemory(d->device, out->memory, nullptr);
        *out = VulkanUniformBlock{};
        return false;
    }
    out->size = size;
    gpu_memory_track_add(out->buffer, "uniform_block", GPU_MEMORY_UNIFORM_BLOCK, size, out->cpu,
                         size);
    return true;
}

void vulkan_destroy_uniform_block(VulkanUniformBlock *block)
{
    VulkanDevice *d = g_gpu;
    // A block without a buffer handle did not come from the Vulkan path, so it goes to the maker's
    // destroy.
    if (block->buffer) {
        gpu_memory_track_remove(block->buffer);
        vkDestroyBuffer(d->device, block->buffer, nullptr);
        vkFreeMemory(d->device, block->memory, nullptr);
    } else if (d->uniform_maker.destroy) {
        d->uniform_maker.destroy(block);
    }
    *block = VulkanUniformBlock{};
}

u8 *vulkan_upload_uniforms(u32 size, u32 *out_block, u32 *out_offset)
{
    VulkanDevice *d = g_gpu;
    VulkanFrameSlot *s = &d->slots[d->slot];
    // Rounds up by masking, which needs a power-of-two alignment: with 256, offset 300 becomes
    // 512.
    u64 offset = ((u64)d->uniform_offset + GPU_UNIFORM_ALIGN - 1) & ~(u64)(GPU_UNIFORM_ALIGN - 1);
    u32 i = d->uniform_block;
    // Moving on abandons the rest of a block for this frame: in a 65536-byte block, 512 bytes at
    // offset 65280 do not fit and go to offset 0 of the next.
    while (i < s->block_count && s->blocks[i].size < offset + size) {
        i++;
        offset = 0;
    }
    if (i == s->block_count) {
        if (s->block_count == GPU_UNIFORM_BLOCKS) {
            JX_LOG_ERROR("gpu", "gpu_upload_uniforms: uniform chain full (% blocks), % bytes dropped",
                         (u32)GPU_UNIFORM_BLOCKS, size);
            return nullptr;
        }
        u64 rounded = ((u64)size + GPU_UNIFORM_ALIGN - 1) & ~(u64)(GPU_UNIFORM_ALIGN - 1);
        u64 last = s->block_count ? s->blocks[s->block_count - 1].size : 0;
        // Takes the larger of the request and twice the last block: after 64 KiB, a 1000-byte
        // request makes a 128 KiB block, a 200 KiB request one of 200 KiB.
        u64 want = rounded > 2 * last ? rounded : 2 * last;
        if (want >= k_block_max) want = k_block_max;
        VulkanUniformBlock block{};
        // want falls below rounded only when the cap cut it, meaning the request exceeds 1 GiB.
        if (want < rounded || !vulkan_make_uniform_block((u32)want, &block)) {
            JX_LOG_ERROR("gpu", "gpu_upload_uniforms: uniform block of % failed, % bytes dropped",
                         fmt_bytes(want), size);
            return nullptr;
        }
        JX_LOG_INFO("gpu", "Vulkan: uniform chain of frame slot % grows by %", d->slot,
                    fmt_bytes(want));
        s->blocks[s->block_count++] = block;
        offset = 0;
    }
    // The cursor moves only on success, so after a refused upload a smaller one can still use the
    // space left.
    d->uniform_block = i;
    d->uniform_offset = (u32)(offset + size);
    *out_block = i;
    *out_offset = (u32)offset;
    return s->blocks[i].cpu + offset;
}

GpuUniformAlloc gpu_upload_uniforms(u32 size, void **out_ptr)
{
    // Cleared first, so every early return leaves the caller a null pointer.
    if (out_ptr) *out_ptr = nullptr;
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return GpuUniformAlloc{};
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_upload_uniforms");
        return GpuUniformAlloc{};
    }
    u32 block = 0, offset = 0;
    u8 *p = vulkan_upload_uniforms(size, &block, &offset);
    if (!p) return GpuUniformAlloc{};
    if (out_ptr) *out_ptr = p;
    return GpuUniformAlloc{offset, size, d->frame_index, block};
}

void vulkan_test_uniform_block_maker(const VulkanUniformBlockMaker *maker)
{
    if (g_gpu) g_gpu->uniform_maker = maker ? *maker : VulkanUniformBlockMaker{};
}
