// gpu_vulkan_submit.cpp: outside-frame command lists, their submission ring, deferred
// releases, the upload backlog and device loss.
// Every wait on the GPU is bounded by the frame deadline (5000 ms, 120000 on a CPU device): a
// GPU that never gets there marks the device lost instead of hanging the main thread. Main
// thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/memory.h"
#include "os/os_log.h"
#include "os/os_memory.h"

#include <string.h>

// Test hook: a semaphore every submission waits on while the queues are held.
static VkSemaphore g_gate = VK_NULL_HANDLE;
// The value that opens the gate. It rises by one per stall, because a timeline semaphore can only
// be signaled to a higher value than it holds.
static u64 g_gate_value = 0;
// While true, vulkan_queue_submit adds a wait on g_gate to whatever it submits.
static bool g_gate_closed = false;

// ---- Semaphores and loss. ----

u64 vulkan_completed(VkSemaphore semaphore)
{
    VulkanDevice *d = g_gpu;
    u64 v = 0;
    VkResult r = vkGetSemaphoreCounterValue(d->device, semaphore, &v);
    // A failed query marks the device lost and reports 0, so callers see no progress and keep what
    // the GPU might still be using.
    if (r != VK_SUCCESS) {
        vulkan_device_lost_result(r);
        return 0;
    }
    return v;
}

void vulkan_device_lost_result(VkResult result)
{
    VulkanDevice *d = g_gpu;
    // The first loss wins: later calls return here, so lost_result and the log keep the original
    // cause rather than the errors that follow from it.
    if (!d || d->lost) return;
    d->lost = 1;
    d->lost_result = result;
    const char *why = vulkan_result_explanation(result);
    char code[9];
    vulkan_result_code(result, code);
    JX_LOG_ERROR("gpu", "Vulkan: device lost: % (0x%)%%. halting gpu submission.",
                 vulkan_result_name(result), code, why ? " -- " : "", why ? why : "");
}

void vulkan_mark_device_lost(const char *reason)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    d->lost = 1;
    // There is no VkResult behind this kind of loss, such as a missed deadline, so a generic code
    // is stored and the reason text carries the detail.
    d->lost_result = VK_ERROR_UNKNOWN;
    JX_LOG_ERROR("gpu", "Vulkan: device lost: %. halting gpu submission.", reason);
}

void *vulkan_lost_stand_in(const char *label, u64 bytes)
{
    JX_LOG_WARN("gpu", "'%': the device is lost; its % bytes are kept in host memory until the run ends",
                label ? label : "(unnamed)", bytes);
    // A request for zero bytes becomes one byte, so the allocator is not asked for an empty block.
    return os_mem_alloc(bytes ? bytes : 1);
}

void vulkan_lost_stand_in_release(void *memory) { os_mem_release(memory); }

bool vulkan_check_device_lost(void)
{
    VulkanDevice *d = g_gpu;
    if (d->lost) return true;
    // The counter value is not needed. The query is made for its side effect: if it fails,
    // vulkan_completed sets d->lost, which the next line reads.
    vulkan_completed(d->frame_sem);
    return d->lost != 0;
}

bool vulkan_wait(VkSemaphore semaphore, u64 value)
{
    return vulkan_wait_for(semaphore, value, "frame fence wait deadline exceeded");
}

// Returns true when the value was reached and false when the device is lost, whether before the
// call or because of it. A false result therefore means the GPU may not have finished.
bool vulkan_wait_for(VkSemaphore semaphore, u64 value, const char *lost_reason)
{
    VulkanDevice *d = g_gpu;
    // Value 0 stands for no submission, so there is nothing to wait for and the answer is just
    // whether the device is alive.
    if (value == 0 || d->lost) return !d->lost;
    u64 done = vulkan_completed(semaphore);
    // The query above may itself have found the device lost, in which case done is 0 and says
    // nothing.
    if (d->lost) return false;
    if (done >= value) return true;
    // Zero means no deadline was set, so the default applies.
    u32 ms = d->frame_wait_ms ? d->frame_wait_ms : GPU_FRAME_WAIT_DEFAULT_MS;
    VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wi.semaphoreCount = 1;
    wi.pSemaphores = &semaphore;
    wi.pValues = &value;
    // The timeout is in nanoseconds: 5000 ms becomes 5000000000, which needs the 64-bit
    // arithmetic.
    VkResult r = vkWaitSemaphores(d->device, &wi, (u64)ms * 1000000ull);
    if (r == VK_SUCCESS) return true;
    // Errors other than a timeout carry their own cause, so they are recorded with that code
    // instead of the deadline message below.
    if (r != VK_TIMEOUT) {
        vulkan_device_lost_result(r);
        return false;
    }
    JX_LOG_ERROR("gpu", "vulkan: gpu wait deadline (% ms): fence % never signaled (last %)", ms,
                 value, vulkan_completed(semaphore));
    vulkan_mark_device_lost(lost_reason);
    return false;
}

VkResult vulkan_queue_submit(VkQueue queue, VkCommandBuffer cmd, VkSemaphore wait, u64 wait_value,
                             VkSemaphore signal, u64 signal_value, VkSemaphore binary_wait,
                             VkSemaphore binary_signal)
{
    // Room for the four possible waits: sparse binds, the caller's timeline value, the test gate
    // and the binary semaphore. A fifth kind needs a larger array.
    VkSemaphoreSubmitInfo waits[4]{};
    u32 wait_count = 0;
    VulkanDevice *d = g_gpu;
    if (d->sparse_counter) {
        // Sparse binds are not ordered with submissions: wait for the latest.
        waits[wait_count] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        waits[wait_count].semaphore = d->sparse_sem;
        waits[wait_count].value = d->sparse_counter;
        waits[wait_count].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        wait_count++;
    }
    if (wait) {
        waits[wait_count] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        waits[wait_count].semaphore = wait;
        waits[wait_count].value = wait_value;
        waits[wait_count].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        wait_count++;
    }
    if (g_gate_closed) {
        waits[wait_count] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        waits[wait_count].semaphore = g_gate;
        waits[wait_count].value = g_gate_value;
        waits[wait_count].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        wait_count++;
    }
    if (binary_wait) {
        // An acquired swapchain image: only its attachment writes wait.
        waits[wait_count] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        // No value is set, since Vulkan ignores it for a binary semaphore.
        waits[wait_count].semaphore = binary_wait;
        waits[wait_count].stageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        wait_count++;
    }
    VkSemaphoreSubmitInfo sigs[2]{};
    u32 sig_count = 0;
    if (signal) {
        sigs[sig_count] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        sigs[sig_count].semaphore = signal;
        sigs[sig_count].value = signal_value;
        sigs[sig_count].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        sig_count++;
    }
    if (binary_signal) {
        sigs[sig_count] = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
        sigs[sig_count].semaphore = binary_signal;
        sigs[sig_count].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        sig_count++;
    }
    VkCommandBufferSubmitInfo cb{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    cb.commandBuffer = cmd;
    VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    si.waitSemaphoreInfoCount = wait_count;
    si.pWaitSemaphoreInfos = waits;
    // A null cmd gives a submission that only waits and signals. vulkan_defer_release uses this to
    // tie copy queue progress to the frame semaphore.
    si.commandBufferInfoCount = cmd ? 1 : 0;
    si.pCommandBufferInfos = &cb;
    si.signalSemaphoreInfoCount = sig_count;
    si.pSignalSemaphoreInfos = sigs;
    // No VkFence is passed: completion is followed through the timeline values signaled above. The
    // result goes back to the caller, which decides whether to mark the device lost.
    return vkQueueSubmit2(queue, 1, &si, VK_NULL_HANDLE);
}

// Returns the first memory type that type_bits allows and that has all the requested flags, or
// UINT32_MAX if none does. With type_bits 6 (types 1 and 2), and only type 2 having the flags, the
// result is 2.
u32 vulkan_memory_type(u32 type_bits, VkMemoryPropertyFlags flags)
{
    VkPhysicalDeviceMemoryProperties mem;
    vkGetPhysicalDeviceMemoryProperties(g_gpu->physical_device, &mem);
    for (u32 i = 0; i < mem.memoryTypeCount; i++) {
        if ((type_bits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & flags) == flags) return i;
    }
    return UINT32_MAX;
}

// ---- Allocators. ----

static VulkanAllocatorPool *pool_of(u32 type)
{
    // Copy lists have their own idle pool at index 1; other types share index 0. An allocator must
    // go back under the type it was acquired with.
    return &g_gpu->allocator_pools[type == VULKAN_LIST_COPY ? 1 : 0];
}

static void destroy_allocator(VulkanAllocator alloc)
{
    // Destroying the command pool also frees the command buffer allocated from it. An empty
    // allocator is accepted, which the failure path of vulkan_acquire_allocator relies on.
    if (alloc.pool) vkDestroyCommandPool(g_gpu->device, alloc.pool, nullptr);
}

VulkanAllocator vulkan_acquire_allocator(u32 type)
{
    VulkanDevice *d = g_gpu;
    VulkanAllocatorPool *p = pool_of(type);
    if (p->count > 0) {
        VulkanAllocator a = p->idle[--p->count];
        // The reset happens on reuse, not on return, so whoever returns an allocator must already
        // know that the GPU has finished with its commands.
        vkResetCommandPool(d->device, a.pool, 0);
        return a;
    }
    VulkanAllocator a{};
    VkCommandPoolCreateInfo ci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    ci.queueFamilyIndex = d->queue_family;
    ci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    // An injected failure skips the real call, so a.pool stays null and the cleanup below has
    // nothing to destroy.
    VkResult r = vulkan_injected_failure("vkCreateCommandPool");
    if (r == VK_SUCCESS) r = vkCreateCommandPool(d->device, &ci, nullptr, &a.pool);
    if (r == VK_SUCCESS) {
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = a.pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        r = vkAllocateCommandBuffers(d->device, &ai, &a.cmd);
    }
    if (r != VK_SUCCESS) {
        // If the pool was created but its command buffer was not, this frees the pool. The caller
        // gets an empty allocator and must test its pool.
        destroy_allocator(a);
        JX_LOG_ERROR("gpu", "vulkan_acquire_allocator: vkCreateCommandPool failed");
        return VulkanAllocator{};
    }
    return a;
}

void vulkan_return_allocator(u32 type, VulkanAllocator alloc)
{
    if (!alloc.pool) return;
    VulkanAllocatorPool *p = pool_of(type);
    // At most GPU_IDLE_ALLOCATORS are kept per pool; a surplus one is destroyed, so a burst of
    // submissions does not hold its memory afterwards.
    if (p->count < GPU_IDLE_ALLOCATORS) {
        p->idle[p->count++] = alloc;
    } else {
        destroy_allocator(alloc);
    }
}

// ---- Outside-frame lists and the submission ring. ----

static VkCommandBuffer open_list(VulkanOutsideList *list, u32 type)
{
    // Opened on first use and then shared: later callers record into the same command buffer until
    // submit_list closes it.
    if (list->open) return list->alloc.cmd;
    list->alloc = vulkan_acquire_allocator(type);
    // The list stays closed on failure, so the next call tries again. Callers must handle a null
    // command buffer.
    if (!list->alloc.pool) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(list->alloc.cmd, &bi);
    list->open = 1;
    return list->alloc.cmd;
}

VkCommandBuffer vulkan_outside_direct_list(void) { return open_list(&g_gpu->batch_list, VULKAN_LIST_DIRECT); }
VkCommandBuffer vulkan_outside_copy_list(void) { return open_list(&g_gpu->copy_list, VULKAN_LIST_COPY); }

static void ring_push(const VulkanSubmission *s)
{
    VulkanDevice *d = g_gpu;
    // A full ring makes room by waiting for its oldest entry and then retiring whatever has
    // completed.
    if (d->ring_count == GPU_SUBMISSION_RING) {
        const VulkanSubmission &oldest = d->ring[d->ring_head];
        vulkan_wait(oldest.semaphore, oldest.value);
        vulkan_retire_submissions();
        if (d->ring_count == GPU_SUBMISSION_RING) {
            // Lost at the deadline: the device may still be running every entry, so none is
            // freed; the new one waits beside the ring.
            JX_ASSERTF(!d->ring_spilled, "assert triggered: %", "a submission after the device was lost");
            d->ring_spill = *s;
            d->ring_spilled = 1;
            return;
        }
    }
    // The ring wraps: with 8 slots, head 6 and count 3, the new entry lands in slot (6 + 3) % 8 =
    // 1.
    d->ring[(d->ring_head + d->ring_count) % GPU_SUBMISSION_RING] = *s;
    d->ring_count++;
}

// The lowest staging position still needed by work other than the list being submitted.
static u64 ring_bound(const VulkanOutsideList *other)
{
    VulkanDevice *d = g_gpu;
    // Starts from everything handed out so far and lowers the bound to the earliest position still
    // in use. With the head at 900, a pending upload at 700 and the other list starting at 500,
    // the bound is 500.
    u64 bound = d->staging_head;
    for (u32 i = 0; i < d->pending_upload_count; i++) {
        u64 p = d->pending_uploads[i].staging_position;
        if (p < bound) bound = p;
    }
    if (other->staging_used && other->first_position < bound) bound = other->first_position;
    return bound;
}

static void submit_list(VulkanOutsideList *list, VulkanOutsideList *other, u32 type, VkQueue queue,
                        VkSemaphore sem, u64 *counter, const VulkanRelease *object)
{
    VulkanDevice *d = g_gpu;
    if (!list->open) return;
    vkEndCommandBuffer(list->alloc.cmd);
    // Only a proposal: the counter moves after the submission succeeds, so a failed one leaves no
    // value that would never be signaled.
    u64 value = *counter + 1;
    VkResult r = d->lost ? VK_ERROR_DEVICE_LOST
                         : vulkan_queue_submit(queue, list->alloc.cmd, VK_NULL_HANDLE, 0, sem, value);
    if (r != VK_SUCCESS) {
        vulkan_device_lost_result(r);
        // Nothing was queued: the allocator and object are free now.
        vkResetCommandPool(d->device, list->alloc.pool, 0);
        vulkan_return_allocator(type, list->alloc);
        // The caller's object would otherwise travel with the submission and be released when that
        // retires. With no submission, this is its one release.
        if (object) vulkan_run_release(object);
    } else {
        *counter = value;
        VulkanSubmission s{};
        s.semaphore = sem;
        s.value = value;
        // Taken at submit time, so it covers this list's own staging: once the submission retires,
        // space below the bound can be reused.
        s.ring_bound = ring_bound(other);
        s.alloc = list->alloc;
        s.type = type;
        if (object) s.has_object = 1, s.object = *object;
        ring_push(&s);
    }
    // Reset on both paths, since the allocator now belongs to the ring or has been returned to its
    // pool. The next open_list acquires another.
    list->staging_used = 0;
    list->open = 0;
    list->alloc = VulkanAllocator{};
    list->bytes = 0;
}

void vulkan_submit_outside_direct(const VulkanRelease *object)
{
    VulkanDevice *d = g_gpu;
    // With no open list there is no submission to carry the object, so it goes on the deferred
    // list. vulkan_defer_release calls back here only when the list is open, so the two do not
    // recurse endlessly.
    if (!d->batch_list.open) {
        if (object) vulkan_defer_release(object);
        return;
    }
    submit_list(&d->batch_list, &d->copy_list, VULKAN_LIST_DIRECT, d->queue, d->frame_sem,
                &d->fence_counter, object);
}

void vulkan_submit_outside_copy(void)
{
    VulkanDevice *d = g_gpu;
    // Copies count on their own semaphore and counter, so copy values and frame values must not be
    // compared with each other.
    submit_list(&d->copy_list, &d->batch_list, VULKAN_LIST_COPY, d->copy_queue, d->copy_sem,
                &d->copy_counter, nullptr);
}

static void retire_submission(VulkanSubmission *s)
{
    VulkanDevice *d = g_gpu;
    // The tail only moves forward. A submission whose bound was held low by older work must not
    // pull back space already given up.
    if (s->ring_bound > d->staging_tail) d->staging_tail = s->ring_bound;
    vulkan_return_allocator(s->type, s->alloc);
    if (s->has_object) vulkan_run_release(&s->object);
    *s = VulkanSubmission{};
}

void vulkan_retire_submissions(void)
{
    VulkanDevice *d = g_gpu;
    // Both counters are read once before the loop, and not at all when the ring is empty. Work
    // that finishes during the loop is picked up by the next call.
    u64 frame_done = d->ring_count ? vulkan_completed(d->frame_sem) : 0;
    u64 copy_done = d->ring_count ? vulkan_completed(d->copy_sem) : 0;
    while (d->ring_count > 0) {
        VulkanSubmission &s = d->ring[d->ring_head];
        u64 done = s.semaphore == d->frame_sem ? frame_done : copy_done;
        // Stops at the first unfinished entry, even if a later one on the other queue is done. If
        // the head needs frame value 12 and 11 is reached, a finished copy behind it waits too,
        // which keeps retirement in submission order.
        if (done < s.value) break;
        retire_submission(&s);
        d->ring_head = (d->ring_head + 1) % GPU_SUBMISSION_RING;
        d->ring_count--;
    }
    if (d->ring_spilled && d->ring_count == 0) {
        retire_submission(&d->ring_spill);
        d->ring_spilled = 0;
    }
}

// ---- Deferred releases. ----

void vulkan_run_release(const VulkanRelease *r)
{
    // Acts at once, so the caller must know that the GPU no longer uses the object, either from a
    // completed value or because nothing was queued.
    VulkanDevice *d = g_gpu;
    switch (r->kind) {
    case VULKAN_RELEASE_OBJECT:
        if (r->tracked) gpu_memory_track_remove(r->tracked);
        switch (r->type) {
        case VK_OBJECT_TYPE_BUFFER: vkDestroyBuffer(d->device, (VkBuffer)r->handle, nullptr); break;
        case VK_OBJECT_TYPE_IMAGE: vkDestroyImage(d->device, (VkImage)r->handle, nullptr); break;
        case VK_OBJECT_TYPE_IMAGE_VIEW:
            vkDestroyImageView(d->device, (VkImageView)r->handle, nullptr);
            break;
        case VK_OBJECT_TYPE_PIPELINE:
            vkDestroyPipeline(d->device, (VkPipeline)r->handle, nullptr);
            break;
        case VK_OBJECT_TYPE_PIPELINE_LAYOUT:
            vkDestroyPipelineLayout(d->device, (VkPipelineLayout)r->handle, nullptr);
            break;
        case VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT:
            vkDestroyDescriptorSetLayout(d->device, (VkDescriptorSetLayout)r->handle, nullptr);
            break;
        case VK_OBJECT_TYPE_QUERY_POOL:
            vkDestroyQueryPool(d->device, (VkQueryPool)r->handle, nullptr);
            break;
        default: break;
        }
        // Memory goes after the buffer or image bound to it has been destroyed.
        if (r->memory) vkFreeMemory(d->device, r->memory, nullptr);
        break;
    case VULKAN_RELEASE_BINDLESS_SLOT:
        vulkan_release_bindless_slot(r->slot);
        break;
    case VULKAN_RELEASE_RESERVE:
        vulkan_free_buffer_reserve((VulkanBufferReserve *)r->handle);
        break;
    case VULKAN_RELEASE_COLOR_VIEW:
        // For view releases slot holds a count, not an index. The subtraction is capped at the
        // current total: giving back 5 from 3 leaves 0 instead of wrapping around.
        d->color_views_used -= r->slot < d->color_views_used ? r->slot : d->color_views_used;
        break;
    case VULKAN_RELEASE_DEPTH_VIEW:
        d->depth_views_used -= r->slot < d->depth_views_used ? r->slot : d->depth_views_used;
        break;
    case VULKAN_RELEASE_HEAP_RANGE:
        // slot packs two 16-bit numbers: 0x00030005 is passed on as 3 and 5, with handle as the
        // third argument.
        vulkan_texture_heap_free(r->slot >> 16, r->slot & 0xFFFF, r->handle);
        break;
    default:
        // View counts and heap ranges come with the objects that own them.
        break;
    }
}

void vulkan_defer_release(const VulkanRelease *release)
{
    VulkanDevice *d = g_gpu;
    VulkanRelease r = *release;
    if (d->in_frame) {
        // The frame's own commands may still use the object, so it waits for the next value on the
        // frame semaphore, not one already issued.
        r.fence = d->fence_counter + 1;
    } else {
        // Outside a frame the work that may use the object is whatever was submitted so far,
        // on either queue: copies are covered by a direct-queue value that waits for them.
        if (d->batch_list.open) vulkan_submit_outside_direct(nullptr);
        if (d->copy_list.open) vulkan_submit_outside_copy();
        // With fence_counter 7, copy_counter 4 and copy_waited 2, an empty direct submission waits
        // for copy 4 and signals frame value 8. The release then needs only fence 8 to cover both
        // queues. Another release with no new copies skips this step.
        if (d->copy_counter > d->copy_waited && !d->lost) {
            u64 value = d->fence_counter + 1;
            if (vulkan_queue_submit(d->queue, VK_NULL_HANDLE, d->copy_sem, d->copy_counter, d->frame_sem,
                                    value) == VK_SUCCESS) {
                d->fence_counter = value;
                d->copy_waited = d->copy_counter;
            }
        }
        r.fence = d->fence_counter;
    }
    VulkanReleaseList *list = &d->slots[d->slot].releases;
    if (list->count == list->capacity) {
        // Doubling relies on the list having been created with a capacity above zero.
        u32 cap = list->capacity * 2;
        list->items = (VulkanRelease *)arena_realloc(list->arena, list->items,
                                                     (u64)cap * sizeof(VulkanRelease), 0);
        list->capacity = cap;
    }
    list->items[list->count++] = r;
}

// Runs the releases whose fence has been reached and packs the others to the front in their old
// order. With fences 5, 9, 6 and completed 6, the first and third run and 9 is kept.
void vulkan_drain_releases(u32 slot, u64 completed)
{
    VulkanReleaseList *list = &g_gpu->slots[slot].releases;
    u32 kept = 0;
    for (u32 i = 0; i < list->count; i++) {
        VulkanRelease r = list->items[i];
        if (r.fence > completed) {
            list->items[kept++] = r;
        } else {
            vulkan_run_release(&r);
        }
    }
    list->count = kept;
}

void vulkan_reclaim_all(void)
{
    VulkanDevice *d = g_gpu;
    vulkan_wait(d->frame_sem, d->fence_counter);
    // On a lost device nothing counts as finished, so releases that wait on a submitted value stay
    // in their lists.
    u64 done = d->lost ? 0 : vulkan_completed(d->frame_sem);
    for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
        // The slot being recorded is skipped, as its releases belong to a frame that has not been
        // submitted.
        if (d->in_frame && s == d->slot) continue;
        vulkan_drain_releases(s, done);
    }
}

// ---- Uploads. ----

void vulkan_collect_landed_uploads(u64 completed, u32 max_landed)
{
    VulkanDevice *d = g_gpu;
    u32 i = 0;
    // max_landed limits the total in d->landed, not the number added by this call; entries left
    // over stay pending for a later call.
    while (i < d->pending_upload_count && d->landed_count < max_landed) {
        VulkanPendingUpload &u = d->pending_uploads[i];
        if (u.copy_value > completed) {
            i++;
            continue;
        }
        if (u.has_staging) vulkan_run_release(&u.staging);
        // An orphaned upload has no texture to report as landed, so its image and then its memory
        // are released here instead.
        if (u.has_orphan) {
            vulkan_run_release(&u.orphan_image);
            vulkan_run_release(&u.orphan_memory);
        } else if (gpu_handle_generation(u.texture) != 0) {
            if (d->landed_count == d->landed_capacity) {
                u32 cap = d->landed_capacity ? d->landed_capacity * 2 : 64;
                d->landed = (u64 *)arena_realloc(d->upload_arena, d->landed, (u64)cap * 8, 0);
                d->landed_capacity = cap;
            }
            d->landed[d->landed_count++] = u.texture;
        }
        // The last entry fills the gap and i stays put, so the moved entry is examined next. This
        // means the pending array is not kept in upload order.
        u = d->pending_uploads[--d->pending_upload_count];
    }
}

void vulkan_limit_upload_backlog(void)
{
    VulkanDevice *d = g_gpu;
    while (d->pending_upload_count > GPU_UPLOAD_BACKLOG && !d->lost) {
        u64 value = d->pending_uploads[0].copy_value;
        // The copy may still sit in the open list. Without this submit, the wait below would be
        // for a value nobody signals, and would end in the deadline marking the device lost.
        if (d->copy_counter < value) vulkan_submit_outside_copy();
        if (!vulkan_wait(d->copy_sem, value)) break;
        // Entry 0 has now completed, so each pass removes at least that one and the loop makes
        // progress.
        vulkan_collect_landed_uploads(vulkan_completed(d->copy_sem), UINT32_MAX);
    }
}

static void retire_graphics_uploads(u64 completed)
{
    VulkanDevice *d = g_gpu;
    u32 kept = 0;
    for (u32 i = 0; i < d->graphics_upload_count; i++) {
        VulkanPendingGraphicsUpload &u = d->graphics_uploads[i];
        if (u.value > completed) {
            // Unfinished entries keep their order, unlike the pending copy uploads, so entry 0
            // remains the oldest.
            d->graphics_uploads[kept++] = u;
            continue;
        }
        if (u.has_staging) vulkan_run_release(&u.staging);
        vulkan_return_allocator(VULKAN_LIST_DIRECT, u.alloc);
    }
    d->graphics_upload_count = kept;
}

void vulkan_retire_graphics_uploads(u64 completed) { retire_graphics_uploads(completed); }

void gpu_submit_upload(const VulkanRelease *staging, VulkanAllocator alloc)
{
    VulkanDevice *d = g_gpu;
    // Takes an allocator whose command buffer is still recording; an empty one, from a failed
    // acquire, is ignored.
    if (!d || !alloc.pool) return;
    vkEndCommandBuffer(alloc.cmd);
    // Commands already batched go to the queue ahead of this upload, and take their frame value
    // before the upload's value is computed below.
    if (d->batch_list.open) vulkan_submit_outside_direct(nullptr);
    // A full list waits for its oldest entry (bounded) rather than grow past its capacity.
    if (d->graphics_upload_count == d->max_pending_uploads) {
        vulkan_wait(d->frame_sem, d->graphics_uploads[0].value);
        // Lost at the deadline: only what finished goes; the rest may still be running.
        retire_graphics_uploads(vulkan_completed(d->frame_sem));
    }
    // Outside a frame the upload signals this value itself. Within one it signals nothing and
    // fence_counter stays put, so the upload counts as done when the next signal on the frame
    // semaphore reaches the value. That signal also covers earlier work on the same queue.
    u64 value = d->fence_counter + 1;
    VkResult r = d->lost ? VK_ERROR_DEVICE_LOST
                         : vulkan_queue_submit(d->queue, alloc.cmd, VK_NULL_HANDLE, 0,
                                               d->in_frame ? VK_NULL_HANDLE : d->frame_sem, value);
    // A lost device also leaves here, before the append below, so a list that could not be emptied
    // is not written past its end.
    if (r != VK_SUCCESS) {
        vulkan_device_lost_result(r);
        if (staging) vulkan_run_release(staging);
        vkResetCommandPool(d->device, alloc.pool, 0);
        vulkan_return_allocator(VULKAN_LIST_DIRECT, alloc);
        return;
    }
    if (!d->in_frame) d->fence_counter = value;
    if (d->graphics_upload_count == d->graphics_upload_capacity) {
        u32 cap = d->graphics_upload_capacity * 2;
        // Growth is capped at the limit: from 48 with a maximum of 64 the capacity becomes 64, not
        // 96.
        if (cap > d->max_pending_uploads) cap = d->max_pending_uploads;
        d->graphics_uploads = (VulkanPendingGraphicsUpload *)arena_realloc(
            d->upload_arena, d->graphics_uploads, (u64)cap * sizeof(VulkanPendingGraphicsUpload), 0);
        d->graphics_upload_capacity = cap;
    }
    VulkanPendingGraphicsUpload &u = d->graphics_uploads[d->graphics_upload_count++];
    u = VulkanPendingGraphicsUpload{};
    u.value = value;
    u.alloc = alloc;
    if (staging) u.has_staging = 1, u.staging = *staging;
}

// ---- Test hooks. ----

void vulkan_test_stall_queues(void)
{
    VulkanDevice *d = g_gpu;
    // The gate is created once and reused by later stalls.
    if (!g_gate) {
        VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
        ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        VkSemaphoreCreateInfo ci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti};
        vkCreateSemaphore(d->device, &ci, nullptr, &g_gate);
        g_gate_value = 0;
    }
    // Raised before the gate closes, so submissions from here on wait for a value not yet
    // signaled. Stalling twice before a release works too, since the higher value also satisfies
    // the earlier waits.
    g_gate_value++;
    g_gate_closed = true;
}

void vulkan_test_release_queues(void)
{
    if (!g_gate_closed) return;
    VkSemaphoreSignalInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    si.semaphore = g_gate;
    si.value = g_gate_value;
    // Signaled from the CPU, which lets the held submissions start. It has to precede the idle
    // waits below, which would otherwise block on work that cannot begin.
    vkSignalSemaphore(g_gpu->device, &si);
    g_gate_closed = false;
    vkQueueWaitIdle(g_gpu->queue);
    vkQueueWaitIdle(g_gpu->copy_queue);
}

// Called by the device shutdown.
void vulkan_test_destroy_gate(void)
{
    // Vulkan requires that no pending submission still refers to the semaphore, so the queues must
    // have finished before this call.
    if (g_gate) vkDestroySemaphore(g_gpu->device, g_gate, nullptr);
    g_gate = VK_NULL_HANDLE;
    g_gate_closed = false;
}

// Called when the shutdown leaves a lost device standing: its gate stays with it.
void vulkan_test_abandon_gate(void)
{
    // Forgets the handle without destroying it, so a later stall creates a fresh gate instead of
    // using one from the abandoned device.
    g_gate = VK_NULL_HANDLE;
    g_gate_closed = false;
}

void vulkan_test_set_wait_deadline(u32 ms)
{
    if (!g_gpu) return;
    // Passing 0 restores the normal deadline: a software adapter gets the longer CPU value, while
    // others store 0 and vulkan_wait_for falls back to its default.
    if (!ms && g_gpu->adapter.kind == GPU_ADAPTER_SOFTWARE) ms = GPU_FRAME_WAIT_CPU_MS;
    g_gpu->frame_wait_ms = ms;
}
