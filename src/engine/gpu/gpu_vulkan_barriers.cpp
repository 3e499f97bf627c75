// gpu_vulkan_barriers.cpp: tracked resource states and the barriers between them.
// Inside a frame a barrier is recorded at once, or collected while a caller batches (pass
// begin and end, bindings) and recorded with one call. Outside a frame barriers wait in a
// pending list where transitions of one subresource merge (A->B->A vanishes); the list is
// recorded at the next frame begin. A "run" is one vkCmdPipelineBarrier2 naming each
// resource at most once. Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>

// Running totals that record_run adds to: uav and transitions grow by one for each barrier that
// could be translated, calls by one for each vkCmdPipelineBarrier2. Barriers that merge away or
// whose resource is gone are not counted.
VulkanBarrierStats g_vulkan_barrier_stats;

// Stage mask shared by the shader-access states and the uav barrier. A shader stage left out here
// is not synchronized by them, so a new pipeline stage that touches resources has to be added to
// this mask.
static const VkPipelineStageFlags2 k_shaders = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
                                               VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                                               VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
static const VkAccessFlags2 k_all_reads =
    VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_2_INDEX_READ_BIT |
    VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_2_UNIFORM_READ_BIT |
    VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT |
    VK_ACCESS_2_TRANSFER_READ_BIT;

// Indexed directly by state number, so the entries must stay in the order of the VULKAN_STATE
// values. Each holds a layout, a stage mask, the access mask for images and the access mask for
// buffers; a 0 in the last place marks a state with no buffer access. COMMON has layout UNDEFINED,
// which as an old layout lets the driver discard the image's contents, and which Vulkan does not
// accept as a new layout.
static const VulkanStateInfo k_states[VULKAN_STATE_COUNT] = {
    // COMMON: whatever came before, in full.
    {VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
     VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
     VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT},
    // GENERIC_READ
    {VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, k_all_reads,
     k_all_reads},
    // UNORDERED_ACCESS (on images also sampled: a dispatch's one sampled view covers the mips it
    // writes as well as those it reads)
    {VK_IMAGE_LAYOUT_GENERAL, k_shaders,
     VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
     VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT},
    // RENDER_TARGET
    {VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
     VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, 0},
    // DEPTH_WRITE
    {VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL,
     VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
     VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
     0},
    // DEPTH_READ (and sampled)
    {VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL,
     VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
         k_shaders,
     VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT, 0},
    // SHADER_RESOURCE
    {VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL, k_shaders, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
     VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_UNIFORM_READ_BIT},
    // INDIRECT_ARGUMENT
    {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
     VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT, VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT},
    // COPY_SOURCE
    {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_BLIT_BIT,
     VK_ACCESS_2_TRANSFER_READ_BIT, VK_ACCESS_2_TRANSFER_READ_BIT},
    // COPY_DEST (clears write in it too)
    {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
     VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_BLIT_BIT | VK_PIPELINE_STAGE_2_CLEAR_BIT,
     VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT},
    // RESOLVE_SOURCE
    {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_RESOLVE_BIT,
     VK_ACCESS_2_TRANSFER_READ_BIT, VK_ACCESS_2_TRANSFER_READ_BIT},
    // RESOLVE_DEST
    {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_RESOLVE_BIT,
     VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT},
    // PRESENT
    {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_2_NONE, 0, 0},
    // SHADING_RATE_SOURCE
    {VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR,
     VK_PIPELINE_STAGE_2_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR,
     VK_ACCESS_2_FRAGMENT_SHADING_RATE_ATTACHMENT_READ_BIT_KHR, 0},
    // SHADER_READ_GENERAL: one view samples mips while others are storage-written or rendered
    {VK_IMAGE_LAYOUT_GENERAL, k_shaders, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
     VK_ACCESS_2_SHADER_STORAGE_READ_BIT},
    // RENDER_TARGET_GENERAL: also under the pass's sampled view of the image's other mips
    {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT | k_shaders,
     VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT |
         VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
     0},
};

VulkanStateInfo vulkan_state_info(u32 state)
{
    // A state out of range falls back to COMMON, the entry with the widest stages and accesses,
    // instead of reading past the table.
    return k_states[state < VULKAN_STATE_COUNT ? state : (u32)VULKAN_STATE_COMMON];
}

// Usage -> state, for buffers and textures (COUNT: the usage does not apply).
static u32 buffer_state_for(u32 usage)
{
    // A shader-read buffer gets GENERIC_READ rather than SHADER_RESOURCE: its mask also covers
    // index, vertex, indirect and transfer reads, so moving between those kinds of read needs no
    // further barrier.
    switch (usage) {
    case GPU_USAGE_SHADER_READ: return VULKAN_STATE_GENERIC_READ;
    case GPU_USAGE_STORAGE_WRITE: return VULKAN_STATE_UNORDERED_ACCESS;
    case GPU_USAGE_INDIRECT_ARGS: return VULKAN_STATE_INDIRECT_ARGUMENT;
    case GPU_USAGE_COPY_SOURCE: return VULKAN_STATE_COPY_SOURCE;
    case GPU_USAGE_COPY_DEST: return VULKAN_STATE_COPY_DEST;
    default: return VULKAN_STATE_COUNT;
    }
}

static u32 texture_state_for(u32 usage)
{
    // Only states that a usage can ask for appear here. Others, such as PRESENT or
    // RENDER_TARGET_GENERAL, have to be passed as a state to vulkan_texture_transition.
    switch (usage) {
    case GPU_USAGE_SHADER_READ: return VULKAN_STATE_SHADER_RESOURCE;
    case GPU_USAGE_STORAGE_WRITE: return VULKAN_STATE_UNORDERED_ACCESS;
    case GPU_USAGE_COLOR_TARGET: return VULKAN_STATE_RENDER_TARGET;
    case GPU_USAGE_DEPTH_WRITE: return VULKAN_STATE_DEPTH_WRITE;
    case GPU_USAGE_COPY_SOURCE: return VULKAN_STATE_COPY_SOURCE;
    case GPU_USAGE_COPY_DEST: return VULKAN_STATE_COPY_DEST;
    default: return VULKAN_STATE_COUNT;
    }
}

// ---- Recording. ----

static bool to_vulkan(const GpuBarrier &b, VkBufferMemoryBarrier2 *bb, VkImageMemoryBarrier2 *ib,
                      VkMemoryBarrier2 *mb, u32 *kind)
{
    // Fills exactly one of the three output structs and reports which through kind: 0 buffer, 1
    // image, 2 global memory. A false return means the handle no longer resolves or has no Vulkan
    // object, and the caller then skips the barrier.
    VulkanDevice *d = g_gpu;
    VulkanStateInfo before = vulkan_state_info(b.state_before);
    VulkanStateInfo after = vulkan_state_info(b.state_after);
    // A uav barrier becomes a global memory barrier: it orders storage writes before later shader
    // and indirect reads or writes without changing a layout. Resource and states are not looked
    // at, which is why callers can pass 0 for both states.
    if (b.uav) {
        *mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
        mb->srcStageMask = k_shaders;
        mb->srcAccessMask = VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
        mb->dstStageMask = k_shaders | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT;
        // Sampled reads too: a view may cover mips that the storage writes reached.
        mb->dstAccessMask = VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT |
                            VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT |
                            VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
        *kind = 2;
        return true;
    }
    if (!b.is_texture) {
        VulkanBuffer *buf = handle_array_get(&d->buffers, b.resource);
        if (!buf || !buf->buffer) return false;
        *bb = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
        bb->srcStageMask = before.stages;
        bb->srcAccessMask = before.buffer_access;
        bb->dstStageMask = after.stages;
        bb->dstAccessMask = after.buffer_access;
        // IGNORED on both sides means that the barrier transfers no queue family ownership.
        bb->srcQueueFamilyIndex = bb->dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        bb->buffer = buf->buffer;
        bb->size = VK_WHOLE_SIZE;
        *kind = 0;
        return true;
    }
    VulkanTexture *t = handle_array_get(&d->textures, b.resource);
    if (!t || !t->image) return false;
    *ib = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    ib->srcStageMask = before.stages;
    ib->srcAccessMask = before.access;
    ib->dstStageMask = after.stages;
    ib->dstAccessMask = after.access;
    ib->oldLayout = before.layout;
    ib->newLayout = after.layout;
    ib->srcQueueFamilyIndex = ib->dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib->image = t->image;
    ib->subresourceRange.aspectMask = vulkan_barrier_aspects(t->format, t->aspect);
    // 0xFFFFFFFF stands for the whole image. The REMAINING counts start at the base level and
    // layer, which the struct initialization left at 0.
    if (b.subresource == 0xFFFFFFFFu) {
        ib->subresourceRange.levelCount = VK_REMAINING_MIP_LEVELS;
        ib->subresourceRange.layerCount = VK_REMAINING_ARRAY_LAYERS;
    } else {
        u32 mips = t->mips ? t->mips : 1;
        // Undoes the numbering sub = mip + layer * mips used by vulkan_texture_transition. With 5
        // mips, subresource 7 is mip 7 % 5 = 2 of layer 7 / 5 = 1.
        ib->subresourceRange.baseMipLevel = b.subresource % mips;
        ib->subresourceRange.baseArrayLayer = b.subresource / mips;
        ib->subresourceRange.levelCount = 1;
        ib->subresourceRange.layerCount = 1;
    }
    *kind = 1;
    return true;
}

static void record_run(VkCommandBuffer cmd, const GpuBarrier *barriers, u32 count)
{
    // Each array has 64 slots because all barriers of a run may be of one kind. count must
    // therefore not exceed 64, which vulkan_record_barriers ensures.
    VkBufferMemoryBarrier2 bb[64];
    VkImageMemoryBarrier2 ib[64];
    VkMemoryBarrier2 mb[64];
    u32 nb = 0, ni = 0, nm = 0;
    for (u32 i = 0; i < count; i++) {
        u32 kind = 0;
        // The next free slot of each array is offered, and only the counter of the kind that was
        // filled moves on. A barrier that fails to translate leaves its slot to be overwritten by
        // the next one.
        if (!to_vulkan(barriers[i], &bb[nb], &ib[ni], &mb[nm], &kind)) continue;
        if (kind == 0) nb++;
        else if (kind == 1) ni++;
        else nm++;
        if (barriers[i].uav) g_vulkan_barrier_stats.uav++;
        else g_vulkan_barrier_stats.transitions++;
    }
    // Everything in the run may have been skipped; then there is no command to record.
    if (nb + ni + nm == 0) return;
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.bufferMemoryBarrierCount = nb;
    di.pBufferMemoryBarriers = bb;
    di.imageMemoryBarrierCount = ni;
    di.pImageMemoryBarriers = ib;
    di.memoryBarrierCount = nm;
    di.pMemoryBarriers = mb;
    vkCmdPipelineBarrier2(cmd, &di);
    g_vulkan_barrier_stats.calls++;
}

u32 vulkan_record_barriers(VkCommandBuffer cmd, const GpuBarrier *barriers, u32 count)
{
    // Barriers inside one vkCmdPipelineBarrier2 have no order among themselves, so two steps of
    // one resource must go into separate calls. For A, B, A, C the second A ends the first run,
    // giving [A, B] and [A, C] and a result of 2. Subresources are not compared, so transitions of
    // two mips of one texture also split. The result counts runs, including one for which
    // record_run found nothing to record.
    u32 calls = 0;
    u32 start = 0;
    while (start < count) {
        // A run ends before the first barrier whose resource it already names (at most 64).
        u32 end = start + 1;
        while (end < count && end - start < 64) {
            bool seen = false;
            for (u32 j = start; j < end && !seen; j++) {
                seen = barriers[j].resource == barriers[end].resource &&
                       barriers[j].is_texture == barriers[end].is_texture;
            }
            if (seen) break;
            end++;
        }
        record_run(cmd, barriers + start, end - start);
        calls++;
        start = end;
    }
    return calls;
}

static void compact_pending(void)
{
    // Slides the live entries down over the holes, whose resource is 0, keeping their order so
    // that successive barriers on a resource still play in sequence. The positions stored in the
    // resources are not corrected here: the flush empties the list right after, and add_pending
    // rewrites them itself.
    VulkanDevice *d = g_gpu;
    u32 kept = 0;
    for (u32 i = 0; i < d->pending_barrier_count; i++) {
        if (d->pending_barriers[i].resource) d->pending_barriers[kept++] = d->pending_barriers[i];
    }
    d->pending_barrier_count = kept;
}

void vulkan_flush_pending_barriers(VkCommandBuffer cmd)
{
    VulkanDevice *d = g_gpu;
    if (d->pending_barrier_count == 0) return;
    compact_pending();
    vulkan_record_barriers(cmd, d->pending_barriers, d->pending_barrier_count);
    // The positions stored in the resources stay as they are. add_pending checks a position
    // against the list before using it, so an old one does no harm.
    d->pending_barrier_count = 0;
    d->pending_barrier_live = 0;
}

// Counts live entries only; pending_barrier_count would include the holes.
u32 vulkan_pending_barrier_count(void) { return g_gpu ? g_gpu->pending_barrier_live : 0; }

void vulkan_remove_pending_barriers(u64 resource)
{
    VulkanDevice *d = g_gpu;
    for (u32 i = 0; i < d->pending_barrier_count; i++) {
        if (d->pending_barriers[i].resource == resource) {
            // Leaves a hole instead of shifting the list, so positions stored by other resources
            // remain valid.
            d->pending_barriers[i].resource = 0;
            d->pending_barrier_live--;
        }
    }
}

// Where the resource keeps the index of its latest pending barrier.
static u32 *pending_slot(const GpuBarrier *b)
{
    // The stored value is the list position plus one: 0 means nothing is known to be pending, and
    // UINT32_MAX means the position is unknown and must be searched for. The result is null when
    // the handle no longer resolves.
    if (b->is_texture) {
        VulkanTexture *t = handle_array_get(&g_gpu->textures, b->resource);
        return t ? &t->pending_index : nullptr;
    }
    VulkanBuffer *buf = handle_array_get(&g_gpu->buffers, b->resource);
    return buf ? &buf->pending_index : nullptr;
}

static void record_now(const GpuBarrier *b)
{
    VulkanDevice *d = g_gpu;
    if (d->in_frame) {
        vulkan_record_barriers(vulkan_frame_cmd(), b, 1);
        return;
    }
    VkCommandBuffer cmd = vulkan_outside_direct_list();
    if (!cmd) {
        JX_LOG_ERROR("gpu", "vulkan: no direct allocator for % out-of-frame barrier(s)", 1u);
        return;
    }
    vulkan_record_barriers(cmd, b, 1);
}

// Outside a frame: merge into the latest pending barrier on the same resource when both are
// transitions of one subresource.
static void add_pending(const GpuBarrier *b)
{
    VulkanDevice *d = g_gpu;
    u32 *slot = pending_slot(b);
    // The resource's latest pending barrier: kept in its record, so a merge costs no search.
    u32 i = slot && *slot && *slot != UINT32_MAX ? *slot - 1 : UINT32_MAX;
    if (!slot || *slot == UINT32_MAX) {
        // Runs from newest to oldest, because only the latest barrier of a resource may absorb a
        // new one; merging into an older one would move the change ahead of those in between.
        for (u32 k = d->pending_barrier_count; k-- > 0;) {
            const GpuBarrier &p = d->pending_barriers[k];
            if (p.resource == b->resource && p.is_texture == b->is_texture) {
                i = k;
                break;
            }
        }
    }
    // A stored position may point past the end, at a hole, or at an entry that now belongs to
    // another resource, so the entry has to name this resource before it is trusted. UINT32_MAX
    // fails the first test.
    if (i < d->pending_barrier_count && d->pending_barriers[i].resource == b->resource &&
        d->pending_barriers[i].is_texture == b->is_texture) {
        GpuBarrier &p = d->pending_barriers[i];
        // Merging keeps the first before-state and takes the newest after-state: COMMON->COPY_DEST
        // followed by COPY_DEST->SHADER_RESOURCE becomes COMMON->SHADER_RESOURCE. Only the latest
        // entry is tried, so with mip 0 and then mip 1 pending, another change of mip 0 is
        // appended as a third entry.
        if (!p.uav && !b->uav && p.subresource == b->subresource) {
            p.state_after = b->state_after;
            if (p.state_before == p.state_after) {
                p.resource = 0;  // changes nothing any more
                d->pending_barrier_live--;
                // A buffer has no other mergeable barrier pending now; a texture may have one on
                // another subresource, found by search next time.
                if (slot) *slot = b->is_texture ? UINT32_MAX : 0;
                // Only holes are left, so the list can start again from position 0 without
                // compaction.
                if (d->pending_barrier_live == 0) d->pending_barrier_count = 0;
            }
            return;
        }
    }
    // Compacts only when the list is full and at least half of it is holes: at capacity 64, 32
    // live entries are closed up, while 33 make the list grow. The last test keeps an empty list
    // without storage out of this branch, since 0 == 0 and 0 <= 0 would both hold.
    if (d->pending_barrier_count == d->pending_barrier_capacity && d->pending_barrier_live * 2 <= d->pending_barrier_count &&
        d->pending_barrier_count) {
        // Mostly holes: close them up. Stored indices go stale and are found again by search.
        compact_pending();
        // Rewrites the stored positions to match the compacted list. Going forward matters: when a
        // resource has several entries, the last write wins and names its latest one.
        for (u32 k = 0; k < d->pending_barrier_count; k++) {
            u32 *s2 = pending_slot(&d->pending_barriers[k]);
            if (s2) *s2 = k + 1;
        }
    }
    if (d->pending_barrier_count == d->pending_barrier_capacity) {
        // Doubles from 64. Holes are copied along, so stored positions stay valid. The old block
        // is left in the arena; with doubling, the blocks left behind add up to less than the
        // current one.
        u32 cap = d->pending_barrier_capacity ? d->pending_barrier_capacity * 2 : 64;
        GpuBarrier *n = (GpuBarrier *)arena_alloc(d->general, (u64)cap * sizeof(GpuBarrier), 16, 0);
        if (d->pending_barrier_count) {
            memcpy(n, d->pending_barriers, d->pending_barrier_count * sizeof(GpuBarrier));
        }
        d->pending_barriers = n;
        d->pending_barrier_capacity = cap;
    }
    d->pending_barriers[d->pending_barrier_count++] = *b;
    d->pending_barrier_live++;
    // The count was already raised, so it equals the new entry's position plus one, the form
    // pending_slot's users expect.
    if (slot) *slot = d->pending_barrier_count;
}

void gpu_submit_barrier(const GpuBarrier *barrier)
{
    VulkanDevice *d = g_gpu;
    // The barrier is copied or recorded before this returns, so the caller may pass a local
    // variable, as barrier() does.
    if (!d || !barrier) return;
    if (d->in_frame && d->collecting) {
        if (d->collected_count == 64) {
            JX_LOG_WARN("gpu", "gpu_submit_barrier: batched barrier overflow, submitting immediately");
            record_now(barrier);
            return;
        }
        d->collected[d->collected_count++] = *barrier;
    } else if (d->in_frame) {
        record_now(barrier);
    } else {
        add_pending(barrier);
    }
}

void vulkan_collect_begin(void)
{
    // Batches do not nest: a second begin drops whatever the first had collected. vulkan_copy_rest
    // opens its own batch and so must not be called inside another.
    g_gpu->collecting = 1;
    g_gpu->collected_count = 0;
}

void vulkan_collect_end(void)
{
    VulkanDevice *d = g_gpu;
    d->collecting = 0;
    // Tracked states change when a barrier is submitted, not when it is recorded. Commands that
    // rely on the new states must therefore come after this call, which puts the batch into the
    // command buffer.
    if (d->collected_count && d->in_frame) {
        vulkan_record_barriers(vulkan_frame_cmd(), d->collected, d->collected_count);
    }
    d->collected_count = 0;
}

// ---- Buffers and textures. ----

static void barrier(u64 resource, bool texture, u32 sub, u32 before, u32 after, bool uav)
{
    GpuBarrier b{resource, texture ? 1u : 0u, sub, before, after, uav ? 1u : 0u};
    gpu_submit_barrier(&b);
}

void gpu_buffer_barrier(GpuBuffer buffer, u32 usage)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    u32 want = buffer_state_for(usage);
    if (!b || want == VULKAN_STATE_COUNT) return;
    if (b->usage == GPU_BUFFER_GPU_WRITE) {
        if (usage == GPU_USAGE_SHADER_READ) {
            // The buffer stays in UNORDERED_ACCESS while shaders read it; a uav barrier is enough
            // to make the writes visible, and a later storage write needs no transition back.
            if (b->state == VULKAN_STATE_UNORDERED_ACCESS) barrier(buffer.id, false, ~0u, 0, 0, true);
            b->last_usage = usage;
            return;
        }
        // Unlike the shader read above, this goes on to the code below, which also moves the
        // buffer from UNORDERED_ACCESS to INDIRECT_ARGUMENT.
        if (usage == GPU_USAGE_INDIRECT_ARGS && b->state == VULKAN_STATE_UNORDERED_ACCESS) {
            barrier(buffer.id, false, ~0u, 0, 0, true);
        }
    }
    if (b->state == want) {
        // Two storage uses in a row have no state change to order them, so a uav barrier separates
        // the second from the writes of the first.
        if (want == VULKAN_STATE_UNORDERED_ACCESS) barrier(buffer.id, false, ~0u, 0, 0, true);
    } else {
        barrier(buffer.id, false, ~0u, b->state, want, false);
        b->state = want;
    }
    b->last_usage = usage;
}

void vulkan_texture_transition(u64 texture, u32 first_mip, u32 mip_count, u32 first_layer,
                               u32 layer_count, u32 state, u32 usage)
{
    VulkanTexture *t = handle_array_get(&g_gpu->textures, texture);
    if (!t || t->untracked || !t->states) return;
    // Clamps the range to what the texture has: with 10 mips, first_mip 8 and mip_count 5 end at
    // 10 instead of 13, so mips 8 and 9 are visited.
    u32 mip_end = first_mip + mip_count < t->mips ? first_mip + mip_count : t->mips;
    u32 layer_end = first_layer + layer_count < t->layers ? first_layer + layer_count : t->layers;
    for (u32 layer = first_layer; layer < layer_end; layer++) {
        for (u32 mip = first_mip; mip < mip_end; mip++) {
            u32 sub = mip + layer * t->mips;
            // Each subresource is compared by itself, so a range in mixed states gets barriers
            // only where something changes. The usage below is stored either way.
            if (t->states[sub] != state) {
                barrier(texture, true, sub, t->states[sub], state, false);
                // The record may have moved if a barrier ran a frame-list call; look again.
                t = handle_array_get(&g_gpu->textures, texture);
                t->states[sub] = state;
            }
            t->usages[sub] = usage;
        }
    }
}

void gpu_texture_barrier(GpuTexture texture, u32 usage)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    VulkanTexture *t = handle_array_get(&d->textures, texture.id);
    u32 want = texture_state_for(usage);
    if (!t || t->untracked || !t->states || want == VULKAN_STATE_COUNT) return;
    u32 subs = t->mips * t->layers;
    bool same = true;
    // When all subresources agree, one barrier for the whole image will do; a texture with 6 mips
    // and 2 layers would otherwise need up to 12, each in a run of its own.
    for (u32 i = 1; i < subs && same; i++) same = t->states[i] == t->states[0];
    if (same) {
        if (t->states[0] != want) barrier(texture.id, true, 0xFFFFFFFFu, t->states[0], want, false);
        for (u32 i = 0; i < subs; i++) t->states[i] = want, t->usages[i] = usage;
    } else {
        vulkan_texture_transition(texture.id, 0, t->mips, 0, t->layers, want, usage);
    }
    // Both branches leave every subresource in the wanted state, so the texture-wide state and
    // usage can now be set to match. The record is looked up again because it may have moved.
    t = handle_array_get(&d->textures, texture.id);
    t->state = want;
    t->usage = usage;
}

void vulkan_copy_rest(u64 src, u64 dst)
{
    VulkanDevice *d = g_gpu;
    if (!d || !d->in_frame) return;
    // Batching lets the barriers of two different textures share one call. If src and dst are the
    // same texture, the second request finds it already in the wanted state and adds nothing.
    vulkan_collect_begin();
    if (src) gpu_texture_barrier(GpuTexture{src}, GPU_USAGE_SHADER_READ);
    if (dst) gpu_texture_barrier(GpuTexture{dst}, GPU_USAGE_SHADER_READ);
    vulkan_collect_end();
}

u32 vulkan_test_image_layout(u64 image)
{
    // Takes the raw VkImage value, not an engine handle, hence the walk over all textures. The
    // answer comes from the tracked states, not from Vulkan. VK_IMAGE_LAYOUT_MAX_ENUM means no
    // device, no tracked image of that value, or subresources in different states; states are
    // compared rather than layouts, so SHADER_RESOURCE beside DEPTH_READ counts as different
    // although both use the same layout.
    VulkanDevice *d = g_gpu;
    for (u32 i = 0; d && i < d->textures.count; i++) {
        const VulkanTexture &t = d->textures.items[i];
        if ((u64)t.image != image || !t.states) continue;
        for (u32 s = 1; s < t.mips * t.layers; s++) {
            if (t.states[s] != t.states[0]) return VK_IMAGE_LAYOUT_MAX_ENUM;
        }
        return vulkan_state_info(t.states[0]).layout;
    }
    return VK_IMAGE_LAYOUT_MAX_ENUM;
}

void gpu_texture_barrier_subresource(GpuTexture texture, u32 first_mip, u32 mip_count, u32 usage)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    VulkanTexture *t = handle_array_get(&d->textures, texture.id);
    u32 want = texture_state_for(usage);
    // A range starting past the last mip is ignored here; one that merely runs over the end is
    // clamped in vulkan_texture_transition.
    if (!t || want == VULKAN_STATE_COUNT || first_mip >= t->mips) return;
    // Covers the chosen mips in all layers. The texture-wide state and usage are not updated, so
    // after this call only the per-subresource arrays tell where each mip is.
    vulkan_texture_transition(texture.id, first_mip, mip_count, 0, t->layers, want, usage);
}
