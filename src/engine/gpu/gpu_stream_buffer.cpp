// gpu_stream_buffer.cpp: a device buffer fed from three mapped copies, one per frame slot.
// Writers mark element ranges dirty per 4096-element page, from any lane, without locks: the
// page's range widens by compare-and-swap, its state and the high-water mark are atomics. A
// flush copies each run of dirty pages from the current slot's copy; a marked page is copied
// on dirty_frames flushes (3), so every slot's copy gets the change. Flush, write, growth and
// destroy run on the main thread.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>

static const u32 k_page = 4096;
// Higher than any element index, so the first mark on a clean page lowers it. Its partner is a
// page_max of 0, which the first mark raises.
static const u32 k_clean_min = 0xFFFFFFFFu;

static const char *name_of(const GpuStreamBuffer *b) { return b->label ? b->label : "unlabeled"; }

// After a loss the device refuses upload memory: the three copies become one block of host
// memory holding the whole reserve, so writers carry on until the run ends.
static bool stand_in_for_lost(GpuStreamBuffer *b)
{
    if (b->lost_copies) return true;
    if (!gpu_device_lost()) return false;
    b->lost_copies = vulkan_lost_stand_in(name_of(b), (u64)b->reserve * b->stride);
    if (!b->lost_copies) return false;
    // The old contents must be taken before the loop below replaces the mapped pointers.
    if (b->mapped[0]) memcpy(b->lost_copies, b->mapped[0], (u64)b->count * b->stride);
    // All slots now share one block, so a write through one slot's pointer is seen through the
    // others.
    for (void *&m : b->mapped) m = b->lost_copies;
    b->count = b->reserve;
    b->used_pages = b->pages;
    return true;
}

// Overwrites upload and mapped for each slot without releasing what they held, so a caller that
// grows the buffer has to save the old handles first.
static void make_copies(GpuStreamBuffer *b, u32 count)
{
    if (gpu_device_lost() && stand_in_for_lost(b)) return;
    for (u32 i = 0; i < GPU_FRAME_SLOTS; i++) {
        GpuBufferDesc desc{};
        desc.type = GPU_BUFFER_RAW;
        desc.usage = GPU_BUFFER_MAPPED;
        // The 32-bit product cannot wrap: create checks reserve times stride against 4 GiB, and
        // count stays within the reserve.
        desc.size = count * b->stride;
        desc.label = b->label;
        b->upload[i] = gpu_make_buffer(&desc);
        b->mapped[i] = b->upload[i].id ? gpu_buffer_mapped_ptr(b->upload[i]) : nullptr;
        JX_ASSERTF(b->mapped[i], "assert triggered: gpu_stream_buffer_create '%': % of upload memory refused",
                   b->label ? b->label : "?", (u64)count * b->stride);
    }
}

// Without a device, a description or an allocator, b stays zeroed. Its null page_state then makes
// mark_dirty, write and flush return at once.
void gpu_stream_buffer_create(GpuStreamBuffer *b, const GpuStreamBufferDesc *desc)
{
    *b = GpuStreamBuffer{};
    if (!g_gpu || !desc || !desc->allocator) return;
    b->stride = desc->stride ? desc->stride : 1;
    b->count = desc->count;
    b->reserve = desc->reserve > desc->count ? desc->reserve : desc->count;
    b->dirty_frames = desc->dirty_frames ? desc->dirty_frames : 3;
    b->label = desc->label;
    b->allocator = desc->allocator;
    JX_ASSERTF((u64)b->reserve * b->stride <= 0xFFFFFFFFull,
               "assert triggered: gpu_stream_buffer_create '%': % elements of % bytes pass 4 GiB",
               b->label ? b->label : "?", b->reserve, b->stride);
    // The page arrays cover the whole reserve from the start, so growth never moves them under a
    // lane that is marking. With a reserve of 10000 and a count of 5000 there are 3 pages, 2 of
    // them used.
    b->pages = (b->reserve + k_page - 1) / k_page;
    b->used_pages = (b->count + k_page - 1) / k_page;
    Allocator *a = desc->allocator;
    // An empty reserve still gets one page, so page_state can serve as the sign that the buffer
    // was created.
    u32 pages = b->pages ? b->pages : 1;
    b->page_state = (u8 *)a->alloc(a->user, pages, 16, 1);
    b->page_min = (u32 *)a->alloc(a->user, (u64)pages * 4, 16, 0);
    b->page_max = (u32 *)a->alloc(a->user, (u64)pages * 4, 16, 0);
    for (u32 p = 0; p < b->pages; p++) {
        if (p < b->used_pages) {
            // Pages below count start dirty for one flush, which uploads the initial contents. The
            // last range stops at count: for 5000 elements page 1 covers [4096, 5000).
            b->page_state[p] = 1;
            b->page_min[p] = p * k_page;
            b->page_max[p] = (p + 1) * k_page < b->count ? (p + 1) * k_page : b->count;
        } else {
            b->page_min[p] = k_clean_min;
            b->page_max[p] = 0;
        }
    }
    make_copies(b, b->count);
    GpuBufferDesc dev{};
    dev.type = desc->type;
    dev.usage = GPU_BUFFER_GPU_WRITE;
    dev.size = b->count * b->stride;
    dev.label = b->label;
    dev.reserve_size = b->count < b->reserve ? b->reserve * b->stride : 0;
    b->gpu = gpu_make_buffer(&dev);
}

void gpu_stream_buffer_destroy(GpuStreamBuffer *b)
{
    // The counter was registered with the address of high_water, so it must go before b is
    // cleared, and b must stay at one address while tracked.
    if (b->tracked) gpu_memory_counter_unregister(&b->high_water);
    if (g_gpu) {
        for (GpuBuffer u : b->upload) {
            if (u.id) gpu_destroy_buffer(u);
        }
        if (b->gpu.id) gpu_destroy_buffer(b->gpu);
    }
    vulkan_lost_stand_in_release(b->lost_copies);
    // An allocator may have no free function; the page arrays are then left to it.
    if (b->allocator && b->allocator->free) {
        b->allocator->free(b->allocator->user, b->page_state);
        b->allocator->free(b->allocator->user, b->page_min);
        b->allocator->free(b->allocator->user, b->page_max);
    }
    *b = GpuStreamBuffer{};
}

// Makes count at least n, at the cost of replacing the mapped copies. The device buffer grows
// first, so a refusal there returns before the copies are touched.
static bool ensure(GpuStreamBuffer *b, u64 n)
{
    if (b->count >= n) return true;
    if (b->reserve < n) {
        JX_LOG_ERROR("gpu", "gpu_stream_buffer_ensure_count: '%' needs % elements, reserve is %", name_of(b),
                     n, b->reserve);
        return false;
    }
    // Doubling keeps repeated small growth rare. From 4096 elements, a need of 5000 asks for 8192
    // and a need of 20000 asks for 20000, each cut to the reserve.
    u64 want = 2ull * b->count > n ? 2ull * b->count : n;
    if (want > b->reserve) want = b->reserve;
    if (!gpu_buffer_grow(b->gpu, want * b->stride)) return stand_in_for_lost(b);
    // The size the device buffer really got decides the count, so extra room is used, but not past
    // the reserve that the page arrays cover.
    u64 got = gpu_buffer_get_size(b->gpu) / b->stride;
    u32 count = got < b->reserve ? (u32)got : b->reserve;
    GpuBuffer old[GPU_FRAME_SLOTS];
    void *old_mapped[GPU_FRAME_SLOTS];
    memcpy(old, b->upload, sizeof old);
    memcpy(old_mapped, b->mapped, sizeof old_mapped);
    make_copies(b, count);
    for (u32 i = 0; i < GPU_FRAME_SLOTS; i++) {
        // Each slot inherits its own old copy, since a change written through one slot's pointer
        // is not in the others.
        memcpy(b->mapped[i], old_mapped[i], (u64)b->count * b->stride);
        gpu_destroy_buffer(old[i]);
    }
    b->count = count;
    // Pages that enter use here are not marked by growth. A page marked earlier, while it lay
    // beyond the used ones, kept its state and is copied from the next flush on.
    b->used_pages = (count + k_page - 1) / k_page;
    return true;
}

// Pointers from gpu_stream_buffer_ptr must be fetched again after growth, because the buffers
// behind them are destroyed.
b32 gpu_stream_buffer_ensure_count(GpuStreamBuffer *b, u32 count) { return ensure(b, count) ? 1 : 0; }

static void atomic_min(u32 *p, u32 v)
{
    u32 cur = __atomic_load_n(p, __ATOMIC_RELAXED);
    // A failed exchange reloads cur, so the loop ends as soon as another lane has stored a value
    // as low as v. The weak form may fail for no reason, which only costs another turn.
    while (v < cur && !__atomic_compare_exchange_n(p, &cur, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

static void atomic_max(u32 *p, u32 v)
{
    u32 cur = __atomic_load_n(p, __ATOMIC_RELAXED);
    while (v > cur && !__atomic_compare_exchange_n(p, &cur, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

// Marks [first, end) of elements below the reserve.
static void mark(GpuStreamBuffer *b, u64 first, u64 end)
{
    // Needs end above first. Using end - 1 keeps a range that stops on a page boundary out of the
    // next page: [4000, 8192) marks [4000, 4096) in page 0 and [4096, 8192) in page 1.
    for (u64 p = first / k_page; p <= (end - 1) / k_page; p++) {
        u64 lo = first > p * k_page ? first : p * k_page;
        u64 hi = end < (p + 1) * k_page ? end : (p + 1) * k_page;
        atomic_min(&b->page_min[p], (u32)lo);
        atomic_max(&b->page_max[p], (u32)hi);
        // Marking a page again restarts its countdown, so the newest change gets the full number
        // of flushes.
        __atomic_store_n(&b->page_state[p], b->dirty_frames, __ATOMIC_RELAXED);
    }
    // This is the highest element end ever marked, not a sum of the counts.
    atomic_max(&b->high_water, (u32)end);
}

void gpu_stream_buffer_mark_dirty(GpuStreamBuffer *b, u32 first, u32 count)
{
    // A zero count must stop here: with first 0, end - 1 in mark would wrap around.
    if (count == 0 || !b->page_state) return;
    u64 end = (u64)first + count;
    // Past the reserve the page arrays end: cut there, or refuse what lies wholly beyond.
    if (end > b->reserve) {
        if (first >= b->reserve) {
            JX_LOG_ERROR("gpu", "gpu_stream_buffer_mark_dirty: '%' [%, %) lies past its reserve of %; refused",
                         name_of(b), first, end, b->reserve);
            return;
        }
        JX_LOG_ERROR("gpu", "gpu_stream_buffer_mark_dirty: '%' [%, %) passes its reserve of %; cut there",
                     name_of(b), first, end, b->reserve);
        end = b->reserve;
    }
    mark(b, first, end);
}

// Writes the data to each slot's copy, so it does not matter which slot the next flush reads. src
// must not point into this buffer's own copies, since growth may destroy them before the bytes are
// read.
void gpu_stream_buffer_write(GpuStreamBuffer *b, u32 first, const void *src, u32 count)
{
    if (count == 0 || !b->page_state) return;
    u64 end = (u64)first + count;  // 64-bit: a wrapping sum meets the reserve check
    // When the buffer cannot hold the range, the write is dropped whole and nothing is marked.
    if (!ensure(b, end)) return;
    for (u32 i = 0; i < GPU_FRAME_SLOTS; i++) {
        memcpy((u8 *)b->mapped[i] + (u64)first * b->stride, src, (u64)count * b->stride);
    }
    mark(b, first, end);
}

// The pointer belongs to the current frame slot, so fetch it anew each frame instead of keeping
// it.
void *gpu_stream_buffer_ptr(GpuStreamBuffer *b)
{
    return g_gpu ? b->mapped[g_gpu->slot] : nullptr;
}

GpuBuffer gpu_stream_buffer_gpu_buffer(GpuStreamBuffer *b) { return b->gpu; }

// Walks the used pages once, joins neighbouring dirty pages into one copy and counts each page's
// state down by one.
void gpu_stream_buffer_flush(GpuStreamBuffer *b)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !b->page_state) return;
    if (!b->tracked && b->label) {
        gpu_memory_counter_register(b->label, &b->high_water, b->stride);
        b->tracked = 1;
    }
    GpuBuffer src = b->upload[d->slot];
    bool any = false;
    u64 start = 0, end = 0;
    bool open = false;
    auto close = [&] {
        // Marks may reach up to the reserve, but the buffers hold only count elements, so the copy
        // is cut there.
        u64 stop = end < b->count ? end : b->count;
        if (open && start < stop) {
            gpu_copy_buffer(b->gpu, start * b->stride, src, start * b->stride, (stop - start) * b->stride);
            any = true;
        }
        open = false;
    };
    for (u32 p = 0; p < b->used_pages; p++) {
        u8 state = __atomic_load_n(&b->page_state[p], __ATOMIC_RELAXED);
        if (state == 0) {
            close();
            continue;
        }
        u32 lo = __atomic_load_n(&b->page_min[p], __ATOMIC_RELAXED);
        u32 hi = __atomic_load_n(&b->page_max[p], __ATOMIC_RELAXED);
        if (!open) {
            open = true;
            start = lo;
        }
        // A run goes from the first page's minimum to the last page's maximum, and unmarked
        // elements between them are copied too. Marks [100, 200) and [5000, 5100) in pages 0 and 1
        // give one copy of [100, 5100).
        end = hi;
        __atomic_store_n(&b->page_state[p], (u8)(state - 1), __ATOMIC_RELAXED);
        // The range is reset only on the last flush of the countdown. Until then it must stay,
        // because the following flushes copy the same elements from the other slots.
        if (state == 1) {
            __atomic_store_n(&b->page_min[p], k_clean_min, __ATOMIC_RELAXED);
            __atomic_store_n(&b->page_max[p], 0u, __ATOMIC_RELAXED);
        }
    }
    // A run that reaches the last used page meets no clean page to end it.
    close();
    if (any && !d->in_frame) vulkan_submit_outside_direct(nullptr);
}
