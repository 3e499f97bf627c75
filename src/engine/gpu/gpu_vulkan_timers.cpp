// gpu_vulkan_timers.cpp: named GPU timers. Each frame slot owns 128 timestamps; timer q writes
// timestamp slot * 128 + 2q at its begin and + 1 at its end, so 64 timers can live at once and
// a 65th is refused. Timestamp i lives in query i * GPU_QUERY_SPAN. Results are read when the slot comes round again (two to three frames
// later), relative to the earliest timer of that frame. Timestamps are written outside any
// rendering scope. Main thread only; timers live until the device goes.
#include "engine/gpu/gpu_vulkan.h"

#include "os/os_log.h"

// Measures spans of GPU work in milliseconds. gpu_create_timer assigns a query number,
// gpu_timer_begin and gpu_timer_end record a pair of timestamp writes into the frame's command
// buffer, and vulkan_timers_read later turns the ticks into a result that gpu_timer_result copies
// out. The slot's timer_mask links the two halves: begin sets a bit, the read visits the set bits
// and clears them. The read has to come before the slot records new timestamps, because it ends by
// resetting the slot's queries.
static const u32 k_per_slot = 128;
// Two timestamps each fill k_per_slot exactly, and timer_mask has one bit per timer in 64.
static const u32 k_max_timers = 64;

GpuTimer gpu_create_timer(const char *name)
{
    VulkanDevice *d = g_gpu;
    if (!d || !d->timer_pool) return GpuTimer{};
    u32 query;
    if (d->timer_free_count > 0) {
        query = d->timer_free[--d->timer_free_count];
    } else if (d->timer_next_query < k_max_timers) {
        query = d->timer_next_query++;
    } else {
        JX_LOG_ERROR("gpu", "gpu_create_timer: '%' would be timer 65; 64 at most; refused",
                     name ? name : "?");
        return GpuTimer{};
    }
    VulkanTimer t{};
    // Only the pointer is kept, so the string must outlive the timer.
    t.name = name;
    t.query = query;
    return GpuTimer{handle_array_insert(&d->timers, t)};
}

void gpu_timer_begin(GpuTimer timer)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_timer_begin");
        return;
    }
    VulkanTimer *t = handle_array_get(&d->timers, timer.id);
    if (!t) return;
    // Only gpu_timer_end clears begun, so each begin needs its end before the next begin.
    JX_ASSERTF(!t->begun, "assert triggered: gpu_timer_begin: timer '%' already begun this frame",
               t->name ? t->name : "?");
    // In slot 1, timer 3 begins at timestamp 128 + 6 = 134 and ends at 135.
    vkCmdWriteTimestamp2(vulkan_frame_cmd(), VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, d->timer_pool,
                         (d->slot * k_per_slot + 2 * t->query) * GPU_QUERY_SPAN);
    d->slots[d->slot].timer_mask |= 1ull << t->query;
    t->begun = 1;
}

void gpu_timer_end(GpuTimer timer)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_timer_end");
        return;
    }
    VulkanTimer *t = handle_array_get(&d->timers, timer.id);
    if (!t) return;
    JX_ASSERTF(t->begun, "assert triggered: gpu_timer_end: timer '%' was not begun this frame",
               t->name ? t->name : "?");
    // The index uses the current slot, so the end must fall in the same frame as its begin.
    vkCmdWriteTimestamp2(vulkan_frame_cmd(), VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, d->timer_pool,
                         (d->slot * k_per_slot + 2 * t->query + 1) * GPU_QUERY_SPAN);
    t->begun = 0;
}

GpuTimerResult gpu_timer_result(GpuTimer timer)
{
    VulkanDevice *d = g_gpu;
    if (!d) return GpuTimerResult{};
    VulkanTimer *t = handle_array_get(&d->timers, timer.id);
    return t ? t->result : GpuTimerResult{};
}

void vulkan_timers_read(u32 slot)
{
    VulkanDevice *d = g_gpu;
    u64 mask = d->slots[slot].timer_mask;
    if (mask) {
        u64 ticks[k_per_slot] = {};
        bool have[k_max_timers] = {};
        for (u32 q = 0; q < k_max_timers; q++) {
            if (!(mask & (1ull << q))) continue;
            const u32 first = (slot * k_per_slot + 2 * q) * GPU_QUERY_SPAN;
            // Without a wait flag an unwritten query gives VK_NOT_READY instead of blocking, so a
            // timer that never ended just becomes invalid.
            VkResult r = vkGetQueryPoolResults(d->device, d->timer_pool, first, 1, 8, &ticks[2 * q], 8,
                                               VK_QUERY_RESULT_64_BIT);
            if (r == VK_SUCCESS)
                r = vkGetQueryPoolResults(d->device, d->timer_pool, first + GPU_QUERY_SPAN, 1, 8, &ticks[2 * q + 1],
                                          8, VK_QUERY_RESULT_64_BIT);
            have[q] = r == VK_SUCCESS;
        }
        u64 earliest = ~0ull;
        for (u32 q = 0; q < k_max_timers; q++) {
            // Only the masked bits count; a counter that wrapped between begin and end shows as b
            // > e and is rejected.
            u64 b = ticks[2 * q] & d->timestamp_mask, e = ticks[2 * q + 1] & d->timestamp_mask;
            if (have[q] && b != 0 && b <= e && b < earliest) earliest = b;
        }
        // Timers outside the mask are visited too and become invalid. At 0.000001 ms per tick, b =
        // earliest + 2000000 and e = b + 500000 give start 2.0 ms and duration 0.5 ms.
        for (u32 i = 0; i < d->timers.count; i++) {
            VulkanTimer &t = d->timers.items[i];
            u32 q = t.query;
            u64 b = ticks[2 * q] & d->timestamp_mask, e = ticks[2 * q + 1] & d->timestamp_mask;
            if (have[q] && b != 0 && b <= e) {
                t.result.duration_ms = (f64)(e - b) * d->timestamp_ms_per_tick;
                t.result.start_ms = (f64)(b - earliest) * d->timestamp_ms_per_tick;
                t.result.valid = 1;
            } else {
                t.result.valid = 0;
            }
        }
        d->slots[slot].timer_mask = 0;
    }
    // A query must be reset before it is written again; this also runs when the mask was empty.
    vkResetQueryPool(d->device, d->timer_pool, slot * k_per_slot * GPU_QUERY_SPAN, k_per_slot * GPU_QUERY_SPAN);
}
