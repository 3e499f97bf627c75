// gpu_staged_buffer.cpp: a device buffer with a mapped twin. The CPU writes the twin, marks
// element ranges dirty, and a flush inside a frame copies only those ranges (at most 16 per
// flush; ranges closer than 1024 bytes share one copy). Elements are handed out by a bump
// pointer, or by an offset allocator when the creator gives an allocator. Both buffers grow in
// place up to the ceiling. Running out is a configuration error: the report names the setting
// to raise and stops the program; the try form refuses instead, for sizes that come from
// outside. Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/memory.h"
#include "lib/offset_allocator.h"
#include "os/os_log.h"

#include <string.h>

static const u64 k_append_token = 0xFFFFFFFFull;
static const u32 k_max_dirty = 16;

static const char *name_of(const GpuStagedBuffer *b) { return b->label ? b->label : "(unnamed)"; }

// Stops the program with the out-of-memory report.
[[noreturn]] static void fail(const GpuStagedBuffer *b, const char *reason, u64 requested)
{
    u64 stride = b->stride;
    u64 largest = b->ranges ? (oa_storage_report(b->ranges) >> 32)
                            : (b->ceiling > b->in_use ? b->ceiling - b->in_use : 0);
    char line[768];
    u64 n = fmt_buf(line, sizeof line,
                    "staged buffer '%' out of memory (%): requested %, in use %, largest free %, "
                    "committed %, ceiling %, live ranges %, GPU memory %",
                    name_of(b), reason, requested * stride, (u64)b->in_use * stride, largest * stride,
                    (u64)b->capacity * stride, (u64)b->ceiling * stride,
                    b->ranges ? b->live_ranges : 1u, g_gpu ? g_gpu->adapter.video_memory : 0);
    if (b->config_hint && n < sizeof line) fmt_buf(line + n, sizeof line - n, "; raise %", b->config_hint);
    JX_ASSERTF(false, "assert triggered: %", line);
    __builtin_unreachable();
}

// After a loss the device refuses to make or grow buffers: the twin moves to host memory
// that holds the whole ceiling, so writers carry on until the run ends. False when the device
// is not lost (a real refusal) or the host memory is refused too.
static bool stand_in_for_lost(GpuStagedBuffer *b)
{
    if (b->lost_twin) return true;
    if (!gpu_device_lost()) return false;
    b->lost_twin = vulkan_lost_stand_in(name_of(b), (u64)b->ceiling * b->stride);
    if (!b->lost_twin) return false;
    // What was written so far stays readable.
    const void *old = b->upload.id ? gpu_buffer_mapped_ptr(b->upload) : nullptr;
    if (old) memcpy(b->lost_twin, old, (u64)b->capacity * b->stride);
    b->capacity = b->ceiling;
    return true;
}

static u32 capacity_from_device(GpuStagedBuffer *b)
{
    u64 c = gpu_buffer_get_size(b->gpu) / b->stride;
    return c < b->ceiling ? (u32)c : b->ceiling;
}

// Grows both buffers to hold n elements (doubling), at most the ceiling.
static bool grow_to(GpuStagedBuffer *b, u64 n)
{
    if (b->capacity >= b->ceiling) return false;
    u64 want = 2ull * b->capacity > n ? 2ull * b->capacity : n;
    if (want > b->ceiling) want = b->ceiling;
    if (!gpu_buffer_grow(b->upload, want * b->stride) || !gpu_buffer_grow(b->gpu, want * b->stride)) {
        return false;
    }
    b->capacity = capacity_from_device(b);
    return b->capacity >= n;
}

void gpu_staged_buffer_create(GpuStagedBuffer *b, const GpuStagedBufferDesc *desc)
{
    *b = GpuStagedBuffer{};
    if (!g_gpu || !desc) return;
    b->stride = desc->stride ? desc->stride : 1;
    b->ceiling = desc->initial_count > desc->max_count ? desc->initial_count : desc->max_count;
    b->storage = desc->storage;
    b->label = desc->label;
    b->config_hint = desc->config_hint;
    b->type = desc->type;
    // Sizes and reserves are 32-bit byte counts.
    if ((u64)b->ceiling * b->stride > 0xFFFFFFFFull) fail(b, "the ceiling's bytes pass 4 GiB", 0);
    u32 reserve = desc->initial_count < desc->max_count ? desc->max_count * b->stride : 0;
    GpuBufferDesc up{};
    up.type = desc->type;
    up.usage = GPU_BUFFER_MAPPED;
    up.size = desc->initial_count * b->stride;
    up.label = desc->label;
    up.reserve_size = reserve;
    b->upload = gpu_make_buffer(&up);
    GpuBufferDesc dev = up;
    dev.usage = desc->storage ? GPU_BUFFER_GPU_WRITE : GPU_BUFFER_STATIC;
    b->gpu = gpu_make_buffer(&dev);
    if ((!b->upload.id || !b->gpu.id) && !stand_in_for_lost(b)) fail(b, "the gpu buffer could not be created", 0);
    if (!b->lost_twin) b->capacity = reserve ? capacity_from_device(b) : b->ceiling;
    if (desc->allocator) {
        b->ranges_allocator = desc->allocator;
        b->ranges = (OffsetAllocator *)desc->allocator->alloc(desc->allocator->user,
                                                              sizeof(OffsetAllocator), 16, 1);
        oa_create(b->ranges, b->ceiling, desc->range_table_size ? desc->range_table_size : 131072,
                  desc->allocator);
    }
}

void gpu_staged_buffer_destroy(GpuStagedBuffer *b)
{
    if (b->tracked) gpu_memory_counter_unregister(&b->high_water);
    if (g_gpu) {
        if (b->upload.id) gpu_destroy_buffer(b->upload);
        if (b->gpu.id) gpu_destroy_buffer(b->gpu);
    }
    vulkan_lost_stand_in_release(b->lost_twin);
    *b = GpuStagedBuffer{};
}

// Takes count elements. Without room (no free range that large below the ceiling, or a device
// that will not grow the buffer) it stops the program when must is set, else gives back what it
// took and returns false.
static bool take(GpuStagedBuffer *b, u32 count, bool must, u32 *out_first, u64 *out_token)
{
    if (!b->tracked && b->label) {
        gpu_memory_counter_register(b->label, &b->high_water, b->stride);
        b->tracked = 1;
    }
    u32 first;
    u64 token;
    if (b->ranges) {
        if (b->ranges->free_top == 0 &&
            !oa_reserve_nodes(b->ranges, 2 * b->ranges->node_capacity - 4, b->ranges_allocator)) {
            fail(b, "the range table could not grow", count);
        }
        OaAllocation a = oa_alloc(b->ranges, count);
        if (a == OA_NO_SPACE) {
            if (!must) return false;
            fail(b, "no free range that large below the ceiling", count);
        }
        b->live_ranges++;
        first = oa_offset(a);
        token = a;
    } else {
        if ((u64)b->in_use + count > b->ceiling) {
            if (!must) return false;
            fail(b, "the ceiling is reached", count);
        }
        first = b->in_use;
        token = k_append_token;
    }
    if ((u64)first + count > b->capacity && !grow_to(b, (u64)first + count) && !stand_in_for_lost(b)) {
        if (must) fail(b, "the device refused to grow the buffer", count);
        if (b->ranges) {
            oa_free(b->ranges, token);
            b->live_ranges--;
        }
        return false;
    }
    b->in_use += count;
    if (b->in_use > b->high_water) b->high_water = b->in_use;
    if (!b->warned && b->config_hint && (u64)b->in_use * 100 >= (u64)b->ceiling * 75) {
        JX_LOG_WARN("gpu", "staged buffer '%' is % percent full: % of % in use (committed %); raise %",
                    name_of(b), 75u, (u64)b->in_use * b->stride, (u64)b->ceiling * b->stride,
                    (u64)b->capacity * b->stride, b->config_hint);
        b->warned = 1;
    }
    *out_first = first;
    if (out_token) *out_token = token;
    return true;
}

u32 gpu_staged_buffer_alloc(GpuStagedBuffer *b, u32 count, u64 *out_token)
{
    u32 first = 0;
    take(b, count, true, &first, out_token);
    return first;
}

b32 gpu_staged_buffer_try_alloc(GpuStagedBuffer *b, u32 count, u32 *out_first, u64 *out_token)
{
    return take(b, count, false, out_first, out_token);
}

GpuStagedAlloc gpu_staged_buffer_alloc_data(GpuStagedBuffer *b, const void *src, u32 count)
{
    u64 token = 0;
    u32 first = gpu_staged_buffer_alloc(b, count, &token);
    if (src && count) {
        memcpy((u8 *)gpu_staged_buffer_ptr(b) + (u64)first * b->stride, src, (u64)count * b->stride);
    }
    gpu_staged_buffer_mark_dirty(b, first, count);
    return GpuStagedAlloc{first, count, token};
}

void gpu_staged_buffer_free(GpuStagedBuffer *b, u64 token)
{
    JX_ASSERTF(b->ranges, "assert triggered: gpu_staged_buffer_free: no offset allocator, buffer is append-only");
    JX_ASSERTF(token != k_append_token, "assert triggered: gpu_staged_buffer_free: invalid alloc token");
    u32 size = oa_allocation_size(b->ranges, token);
    oa_free(b->ranges, token);
    if (b->live_ranges) b->live_ranges--;
    b->in_use = b->in_use > size ? b->in_use - size : 0;
}

void gpu_staged_buffer_mark_dirty(GpuStagedBuffer *b, u32 first, u32 count)
{
    if (count == 0) return;
    u64 end64 = (u64)first + count;
    // Past the buffer the flush would copy beyond the device buffer: cut, or refuse.
    if (end64 > b->capacity) {
        if (first >= b->capacity) {
            JX_LOG_ERROR("gpu", "gpu_staged_buffer_mark_dirty: '%' [%, %) lies past its % elements; refused",
                         name_of(b), first, end64, b->capacity);
            return;
        }
        JX_LOG_ERROR("gpu", "gpu_staged_buffer_mark_dirty: '%' [%, %) passes its % elements; cut there",
                     name_of(b), first, end64, b->capacity);
        end64 = b->capacity;
    }
    u32 end = (u32)end64;
    u32 d = 1024 / b->stride;
    GpuStagedRange *r = b->dirty;
    u32 n = b->dirty_count;
    u32 i = (n > 0 && first >= r[n - 1].begin) ? n - 1 : 0;
    while (i < n && (u64)r[i].end + d < first) i++;
    u32 j = i;
    while (j < n && r[j].begin <= (u64)end + d) j++;
    if (i < j) {
        r[i].begin = r[i].begin < first ? r[i].begin : first;
        r[i].end = r[j - 1].end > end ? r[j - 1].end : end;
        memmove(&r[i + 1], &r[j], (n - j) * sizeof *r);
        b->dirty_count = n - (j - i - 1);
        return;
    }
    // Insert at i; a 17th range joins the closest adjacent pair. (The list has room for 17.)
    GpuStagedRange tmp[k_max_dirty + 1];
    memcpy(tmp, r, i * sizeof *r);
    tmp[i] = GpuStagedRange{first, end};
    memcpy(&tmp[i + 1], &r[i], (n - i) * sizeof *r);
    n++;
    if (n > k_max_dirty) {
        u32 best = 0;
        u64 gap = ~0ull;
        for (u32 k = 0; k + 1 < n; k++) {
            u64 g = tmp[k + 1].begin - tmp[k].end;
            if (g < gap) gap = g, best = k;
        }
        tmp[best].end = tmp[best + 1].end;
        memmove(&tmp[best + 1], &tmp[best + 2], (n - best - 2) * sizeof *r);
        n--;
    }
    memcpy(r, tmp, n * sizeof *r);
    b->dirty_count = n;
}

b32 gpu_staged_buffer_ensure_count(GpuStagedBuffer *b, u32 count)
{
    if (b->capacity >= count) return 1;
    if (b->capacity >= b->ceiling) return 0;
    return grow_to(b, count) || stand_in_for_lost(b) ? 1 : 0;
}

void *gpu_staged_buffer_ptr(GpuStagedBuffer *b)
{
    return b->lost_twin ? b->lost_twin : gpu_buffer_mapped_ptr(b->upload);
}

void gpu_staged_buffer_flush(GpuStagedBuffer *b)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || b->dirty_count == 0) return;
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_staged_buffer_flush");
        return;
    }
    const u8 *twin = (const u8 *)gpu_buffer_mapped_ptr(b->upload);
    for (u32 i = 0; i < b->dirty_count; i++) {
        u64 at = (u64)b->dirty[i].begin * b->stride;
        u64 bytes = (u64)(b->dirty[i].end - b->dirty[i].begin) * b->stride;
        vulkan_upload_range(b->gpu, at, twin + at, bytes);
    }
    b->dirty_count = 0;
}
