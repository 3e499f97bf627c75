// gpu_vulkan_frame.cpp: the frame lifecycle. Three frame slots rotate; a slot's command list,
// uniform chain and deferred releases are reused only after the fence value its previous frame
// signalled has passed. Waits are bounded by the frame deadline; a lost device opens no frame
// and submits nothing.
#include "engine/gpu/gpu_pipeline_cache.h"
#include "engine/gpu/gpu_vulkan.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// Runs one frame from opening to present, with all state in the global device record g_gpu.
// gpu_begin_frame waits on the current slot's last fence value, reclaims what that frame held and
// opens its command list as d->cmd. Until gpu_end_frame, other code records into that list, and
// vulkan_frame_cmd hands it out after closing any open rendering. gpu_end_frame submits the list
// to signal the next fence value, stores that value in the slot and the present ring, presents and
// moves to the next slot. Begin must come first: an end without an open frame logs an error, or
// returns quietly when the device is lost.
b32 gpu_device_lost(void) { return g_gpu && g_gpu->lost; }

u64 gpu_get_frame_index(void) { return g_gpu ? g_gpu->frame_index : 0; }

f64 gpu_frame_time_ms(void) { return g_gpu ? g_gpu->frame_time_ms : 0.0; }

// Reads the slot's frame timer once its fence has passed, and resets its two queries.
static void read_frame_timer(VulkanDevice *d, VulkanFrameSlot *s)
{
    if (!d->frame_timer_pool) return;
    // Each slot owns two timestamps, GPU_QUERY_SPAN queries apart: slot 0 starts at 0 and 1 spans,
    // slot 1 at 2 and 3. gpu_end_frame computes the same second index as (2 * slot + 1) spans.
    const u32 first = 2 * d->slot * GPU_QUERY_SPAN;
    // A slot whose last frame wrote no timestamps is not read. No wait flag is passed, so a query
    // without a result gives a status other than success and frame_time_ms keeps its previous
    // value.
    if (s->frame_timer_written) {
        u64 t[2] = {};
        VkResult r = vkGetQueryPoolResults(d->device, d->frame_timer_pool, first, 1, 8, &t[0], 8,
                                           VK_QUERY_RESULT_64_BIT);
        if (r == VK_SUCCESS)
            r = vkGetQueryPoolResults(d->device, d->frame_timer_pool, first + GPU_QUERY_SPAN, 1, 8, &t[1], 8,
                                      VK_QUERY_RESULT_64_BIT);
        if (r == VK_SUCCESS) {
            // Bits outside the mask are dropped before comparing. If the counter wrapped between
            // the two stamps, end is below begin and the time becomes 0, not a huge unsigned
            // difference.
            u64 begin = t[0] & d->timestamp_mask, end = t[1] & d->timestamp_mask;
            d->frame_time_ms = end > begin ? (f64)(end - begin) * d->timestamp_ms_per_tick : 0.0;
        }
        s->frame_timer_written = 0;
    }
    // Queries must be reset before they are written again. A reset from the host needs the GPU to
    // be done with them, which the fence wait in gpu_begin_frame ensures.
    vkResetQueryPool(d->device, d->frame_timer_pool, first, 2 * GPU_QUERY_SPAN);
}

// The statistics roll comes before the device check, so it happens without a device too. Each
// early return below leaves in_frame at 0, so no frame is open afterwards.
void gpu_begin_frame(void)
{
    vulkan_frame_stats_roll();
    VulkanDevice *d = g_gpu;
    if (!d) return;
    JX_ASSERTF(!d->in_frame, "assert triggered: gpu_begin_frame: a frame is already open");

    // 2.
    if (vulkan_check_device_lost()) return;
    // 3.
    vulkan_submit_outside_copy();
    vulkan_submit_outside_direct(nullptr);
    vulkan_compile_frame_begin();
    // 4: this slot's previous frame, and the frame max_frame_latency frames back.
    VulkanFrameSlot *s = &d->slots[d->slot];
    if (!vulkan_wait(d->frame_sem, s->fence_value)) return;
    // present_counter is the ring entry to be written next, so stepping back max_frame_latency
    // entries finds that older frame's fence value. With three slots, counter 0 and latency 1 give
    // (0 + 3 - 1) % 3 = 2, the newest entry; latency 2 gives 1. Adding GPU_FRAME_SLOTS first keeps
    // the unsigned subtraction from wrapping.
    u32 back = (d->present_counter + GPU_FRAME_SLOTS - d->max_frame_latency) % GPU_FRAME_SLOTS;
    if (!vulkan_wait(d->frame_sem, d->present_ring[back])) return;
    // 5-6.
    vulkan_timers_read(d->slot);
    read_frame_timer(d, s);
    // 7-8.
    u64 done = vulkan_completed(d->frame_sem);
    // The lost flag is tested before done is used, so nothing is released on the word of a lost
    // device.
    if (d->lost) return;
    vulkan_drain_releases(d->slot, done);
    vulkan_retire_graphics_uploads(done);
    vulkan_retire_submissions();
    // 9.
    d->uniform_block = 0;
    d->uniform_offset = 0;
    vulkan_buffers_frame_begin();
    vulkan_recording_reset();
    // 11: copies that landed.
    vulkan_collect_landed_uploads(vulkan_completed(d->copy_sem), GPU_LANDED_PER_FRAME);
    // 12: the frame list.
    VkResult r = vkResetCommandPool(d->device, s->frame.pool, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (r == VK_SUCCESS) r = vkBeginCommandBuffer(s->frame.cmd, &bi);
    if (r != VK_SUCCESS) {
        vulkan_device_lost_result(r);
        return;
    }
    d->cmd = s->frame.cmd;
    if (d->frame_timer_pool) {
        vkCmdWriteTimestamp2(d->cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, d->frame_timer_pool,
                             2 * d->slot * GPU_QUERY_SPAN);
        // The flag links three places: gpu_end_frame writes the closing stamp only when it is set,
        // and read_frame_timer reads the pair and clears it.
        s->frame_timer_written = 1;
    }
    // 13.
    vulkan_flush_pending_barriers(d->cmd);
    vulkan_textures_landed();
    vulkan_swapchain_frame_begin();
    // Set last, once the list is open and the swapchain step has run, so a begin that gave up
    // halfway never counts as an open frame.
    d->in_frame = 1;
}

// Calling this with no rendering open does nothing, so callers need not track the state. It uses
// g_gpu unchecked and needs a device.
void vulkan_end_rendering(void)
{
    VulkanDevice *d = g_gpu;
    if (d->rendering) {
        vkCmdEndRendering(d->cmd);
        d->rendering = 0;
    }
}

// For commands that Vulkan forbids inside dynamic rendering, such as copies. A caller that was
// drawing must begin rendering again afterwards. Outside a frame the result is no usable list,
// since gpu_end_frame clears d->cmd.
VkCommandBuffer vulkan_frame_cmd(void)
{
    vulkan_end_rendering();
    return g_gpu->cmd;
}

void gpu_end_frame(void)
{
    VulkanDevice *d = g_gpu;
    if (!d) return;
    if (d->lost) {
        d->in_frame = 0;
        return;
    }
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_end_frame");
        return;
    }
    d->in_frame = 0;
    vulkan_end_rendering();
    d->in_pass = 0;
    d->pass_skipped = 0;
    VulkanFrameSlot *s = &d->slots[d->slot];
    if (s->frame_timer_written) {
        vkCmdWriteTimestamp2(d->cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, d->frame_timer_pool,
                             (2 * d->slot + 1) * GPU_QUERY_SPAN);
    }
    // This takes the open command list, so it has to run before vkEndCommandBuffer closes it.
    vulkan_swapchain_frame_end(d->cmd);
    VkResult r = vkEndCommandBuffer(d->cmd);
    if (r != VK_SUCCESS) {
        char code[9];
        vulkan_result_code(r, code);
        JX_LOG_ERROR("gpu", "Vulkan: % (% 0x%)", "gpu_end_frame: vkEndCommandBuffer failed",
                     vulkan_result_name(r), code);
    }
    // The frame runs after every copy submitted so far.
    vulkan_submit_outside_copy();
    // The new value stays local until the submission succeeds. If fence_counter moved on a failed
    // submit, a later wait would be for a value that nothing signals.
    u64 value = d->fence_counter + 1;
    bool image = d->image_acquired;
    // With no copy submitted yet, copy_counter is 0 and the wait on the copy semaphore is left
    // out. The acquire and render-done semaphores are passed only when this frame has a swapchain
    // image.
    r = vulkan_queue_submit(d->queue, d->cmd, d->copy_counter ? d->copy_sem : VK_NULL_HANDLE,
                            d->copy_counter, d->frame_sem, value,
                            image ? d->acquire_sems[d->slot] : VK_NULL_HANDLE,
                            image ? d->swapchain_done[d->image_index] : VK_NULL_HANDLE);
    if (r == VK_SUCCESS) d->copy_waited = d->copy_counter;
    d->cmd = VK_NULL_HANDLE;
    if (r != VK_SUCCESS) {
        d->image_acquired = 0;
        vulkan_device_lost_result(r);
        return;
    }
    d->fence_counter = value;
    s->fence_value = value;
    // The same value goes into the slot, which guards reuse of its memory, and into the ring,
    // which bounds how many frames the CPU may run ahead.
    d->present_ring[d->present_counter] = value;
    d->present_counter = (d->present_counter + 1) % GPU_FRAME_SLOTS;
    // 5: present (the submission above signals when the image is rendered); a device lost on
    // the way stops here.
    if (!vulkan_swapchain_present()) return;
    d->slot = (d->slot + 1) % GPU_FRAME_SLOTS;
    d->frame_index++;
}

// Work recorded outside frames is submitted first, so that the two counters cover it. The copy
// queue is waited on before the frame queue, and a failed copy wait skips the second one.
void gpu_wait_idle(void)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    vulkan_submit_outside_copy();
    vulkan_submit_outside_direct(nullptr);
    if (vulkan_wait(d->copy_sem, d->copy_counter)) vulkan_wait(d->frame_sem, d->fence_counter);
}
