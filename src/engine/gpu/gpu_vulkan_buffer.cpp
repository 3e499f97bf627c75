// gpu_vulkan_buffer.cpp: buffers of every usage, their updates, copies, readbacks and growth.
// static and GPU_WRITE buffers live in device memory; mapped (usage 2) buffers in host-visible
// memory mapped for life; CPU_WRITE buffers have no storage of their own: each update is a copy
// in the current frame slot's slice of the dynamic arena. A buffer made with a reserve grows in
// place: device buffers through sparse binding of 64 KiB tiles from 32 MiB slabs, mapped
// buffers through regions of one address-space reservation imported as host memory; where the
// device offers neither, the buffer is recreated and copied (its handle stays, its VkBuffer
// changes). Byte sizes are 64-bit throughout. Main thread only.
#include "engine/gpu/gpu_vulkan.h"

#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>
#include <sys/mman.h>

// Slot s owns bytes [s * slice, (s + 1) * slice) of the arena, so slot 1 starts at 16777216. The
// arenas are created as three slices, which has to agree with GPU_FRAME_SLOTS.
static const u64 k_dynamic_slice = 16777216;  // per slot
static const u64 k_staging_slice = 4194304;   // per slot
// Floor of the halving loop in vulkan_buffers_init: if a ring of this size or smaller is refused,
// init fails.
static const u64 k_ring_min = 67108864;

// Buffers get every role at creation because a Vulkan usage mask is fixed for the life of the
// VkBuffer, and a GpuBuffer may later be bound as any of these or be copied from and to.
static const VkBufferUsageFlags k_all_usage =
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
    VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
    VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
    VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
// Coherent memory lets the CPU writes in this code go without vkFlushMappedMemoryRanges; dropping
// that bit would mean adding a flush after the memcpy calls into mappings.
static const VkMemoryPropertyFlags k_host =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// While set, new slabs carry no VkDeviceMemory and bind_runs reports success without touching the
// queue, so the tile bookkeeping runs alone.
static bool g_fake_slabs = false;

// Works for an alignment that is not a power of two, which the ring capacity may be. The alignment
// must not be zero and v + a - 1 must not wrap. round_up(513, 512) gives 1024; a multiple, 0
// included, stays as it is.
static u64 round_up(u64 v, u64 a) { return (v + a - 1) / a * a; }

static void log_result(const char *what, VkResult r)
{
    char code[9];
    vulkan_result_code(r, code);
    JX_LOG_ERROR("gpu", "Vulkan: % (% 0x%)", what, vulkan_result_name(r), code);
}

// Makes a buffer with a memory allocation of its own, bound at offset 0, and maps it when mapped
// is given. It is all or nothing: any failing step is logged under what, and buffer and memory
// come back null, so callers have nothing to undo.
bool vulkan_create_buffer(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags flags,
                          VkBuffer *buffer, VkDeviceMemory *memory, u8 **mapped, const char *what)
{
    VulkanDevice *d = g_gpu;
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    if (mapped) *mapped = nullptr;
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan forbids buffers of size zero, so an empty request gets 16 bytes.
    bi.size = size ? size : 16;
    bi.usage = usage;
    VkResult r = vkCreateBuffer(d->device, &bi, nullptr, buffer);
    if (r == VK_SUCCESS) {
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(d->device, *buffer, &req);
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        // The driver may ask for more than bi.size, so the allocation follows the requirements and
        // not the request.
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = vulkan_memory_type(req.memoryTypeBits, flags);
        // Cached host memory is a preference: without such a type the request falls back to plain
        // host-visible coherent memory. Readback buffers ask for it, and their invalidate before
        // reading is also valid on coherent memory.
        if (ai.memoryTypeIndex == UINT32_MAX && (flags & VK_MEMORY_PROPERTY_HOST_CACHED_BIT)) {
            ai.memoryTypeIndex = vulkan_memory_type(req.memoryTypeBits, k_host);
        }
        // UINT32_MAX means no memory type matches. Turning it into a VkResult sends this case
        // through the same cleanup as a driver failure.
        r = ai.memoryTypeIndex == UINT32_MAX ? VK_ERROR_FEATURE_NOT_PRESENT
                                             : vkAllocateMemory(d->device, &ai, nullptr, memory);
        if (r == VK_SUCCESS) r = vkBindBufferMemory(d->device, *buffer, *memory, 0);
        if (r == VK_SUCCESS && mapped) {
            // The mapping is kept until the memory is freed, which unmaps it implicitly; that is
            // why no vkUnmapMemory is called on the release paths.
            r = vkMapMemory(d->device, *memory, 0, VK_WHOLE_SIZE, 0, (void **)mapped);
        }
    }
    if (r != VK_SUCCESS) {
        log_result(what, r);
        // Either handle may be null here, depending on the step that failed: a refused allocation
        // leaves a buffer without memory.
        if (*buffer) vkDestroyBuffer(d->device, *buffer, nullptr);
        if (*memory) vkFreeMemory(d->device, *memory, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Packs a buffer and its memory for a deferred release. With tracked set, the VkBuffer also
// travels as the key under which gpu_memory_track_add registered it; pass false when it was never
// registered or has already been removed.
static VulkanRelease release_of(VkBuffer buffer, VkDeviceMemory memory, bool tracked)
{
    VulkanRelease r{};
    r.kind = VULKAN_RELEASE_OBJECT;
    r.type = VK_OBJECT_TYPE_BUFFER;
    r.handle = (u64)buffer;
    r.memory = memory;
    r.tracked = tracked ? (const void *)buffer : nullptr;
    return r;
}

// ---- Per-frame memory and the upload ring. ----

bool vulkan_buffers_init(void)
{
    VulkanDevice *d = g_gpu;
    // One alignment serves both uniform and storage bindings of the dynamic arena. Vulkan
    // alignments are powers of two, so the largest satisfies the others: limits of 4 for storage
    // and 256 for uniform first give 16, then 256.
    d->storage_align = d->limits.minStorageBufferOffsetAlignment;
    if (d->storage_align < 16) d->storage_align = 16;
    if (d->limits.minUniformBufferOffsetAlignment > d->storage_align) {
        d->storage_align = d->limits.minUniformBufferOffsetAlignment;
    }
    // The arena carries the full usage mask because CPU_WRITE buffers have no VkBuffer of their
    // own, so it stands in for them in whatever role they are used.
    if (!vulkan_create_buffer(3 * k_dynamic_slice, k_all_usage, k_host, &d->dynamic_buffer,
                              &d->dynamic_memory, &d->dynamic_cpu, "gpu_init: dynamic arena")) {
        vulkan_init_failed("vkAllocateMemory (dynamic arena)", VK_ERROR_OUT_OF_DEVICE_MEMORY);
        return false;
    }
    JX_LOG_INFO("gpu", "Vulkan: Dynamic buffer arena % bytes (% per frame)", 3 * k_dynamic_slice,
                k_dynamic_slice);
    gpu_memory_track_add(d->dynamic_buffer, "dynamic_arena", GPU_MEMORY_BUFFER,
                         3 * k_dynamic_slice, d->dynamic_cpu, 3 * k_dynamic_slice);
    if (!vulkan_create_buffer(3 * k_staging_slice, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, k_host,
                              &d->staging_buffer, &d->staging_memory, &d->staging_cpu,
                              "gpu_init: staging arena")) {
        vulkan_init_failed("vkAllocateMemory (staging arena)", VK_ERROR_OUT_OF_DEVICE_MEMORY);
        return false;
    }
    JX_LOG_INFO("gpu", "Vulkan: Staging arena % bytes (% per frame)", 3 * k_staging_slice,
                k_staging_slice);
    gpu_memory_track_add(d->staging_buffer, "staging_arena", GPU_MEMORY_BUFFER,
                         3 * k_staging_slice, d->staging_cpu, 3 * k_staging_slice);

    // The ring halves while the driver refuses it, down to 64 MiB.
    u64 size = d->upload_ring_size;
    // A start of 256 MiB tries 256, 128 and 64 MiB. A start of 100 MiB tries 100 and then 64,
    // since half of it would fall below the floor.
    for (;;) {
        VkBuffer b;
        VkDeviceMemory m;
        u8 *cpu;
        if (vulkan_create_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, k_host, &b, &m, &cpu,
                                 "gpu_init: upload ring")) {
            d->ring_buffer = b, d->ring_memory = m, d->ring_cpu = cpu, d->ring_capacity = size;
            break;
        }
        if (size <= k_ring_min) {
            vulkan_init_failed("vkAllocateMemory (upload ring)", VK_ERROR_OUT_OF_DEVICE_MEMORY);
            return false;
        }
        size = size / 2 < k_ring_min ? k_ring_min : size / 2;
        JX_LOG_INFO("gpu", "Vulkan: upload ring refused; trying %", fmt_bytes(size));
    }
    // The wanted size is replaced by the one obtained, so both fields agree after init.
    d->upload_ring_size = d->ring_capacity;
    gpu_memory_track_add(d->ring_buffer, "upload_ring", GPU_MEMORY_BUFFER, d->ring_capacity,
                         d->ring_cpu, d->ring_capacity);

    VkSemaphoreTypeCreateInfo ti{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    // bind_runs signals rising values on this one semaphore. The initial value is zero, as no
    // pInitialValue is set, so the first bind signals at least 1.
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo ci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti};
    VkResult r = vkCreateSemaphore(d->device, &ci, nullptr, &d->sparse_sem);
    if (r != VK_SUCCESS) {
        vulkan_init_failed("vkCreateSemaphore (sparse binds)", r);
        return false;
    }
    d->slab_limit = vulkan_slab_limit(d->adapter.video_memory);
    return true;
}

// Destroys at once and waits for nothing, so the GPU must have finished with these objects before
// the call. The null checks skip whatever was not created.
void vulkan_buffers_shutdown(void)
{
    VulkanDevice *d = g_gpu;
    VkDevice dev = d->device;
    VkBuffer bufs[3] = {d->dynamic_buffer, d->staging_buffer, d->ring_buffer};
    VkDeviceMemory mems[3] = {d->dynamic_memory, d->staging_memory, d->ring_memory};
    for (u32 i = 0; i < 3; i++) {
        // The tracker knows the buffer by its handle, so the entry is removed before the handle
        // dies.
        if (bufs[i]) gpu_memory_track_remove(bufs[i]), vkDestroyBuffer(dev, bufs[i], nullptr);
        if (mems[i]) vkFreeMemory(dev, mems[i], nullptr);
    }
    for (u32 i = 0; i < d->slab_count; i++) {
        // Slabs made while g_fake_slabs was set have null memory and were never tracked.
        if (d->slabs[i].memory) {
            gpu_memory_track_remove(d->slabs[i].memory);
            vkFreeMemory(dev, d->slabs[i].memory, nullptr);
        }
    }
    d->slab_count = 0;
    if (d->sparse_sem) vkDestroySemaphore(dev, d->sparse_sem, nullptr);
}

// Hands out host memory for one upload made outside a frame. It takes a piece of the ring if one
// fits, else a buffer of its own. The caller fills out->cpu and records the copy from out->buffer
// at out->offset; when out->dedicated is set it also owns that buffer and its memory.
bool vulkan_stage_upload(u64 size, b32 for_buffer, VulkanStaging *out)
{
    VulkanDevice *d = g_gpu;
    *out = VulkanStaging{};
    u64 cap = d->ring_capacity;
    if (cap >= size && d->ring_buffer) {
        vulkan_retire_submissions();
        // Head and tail are byte positions that only count upward; the offset in the buffer is the
        // position modulo the capacity. This keeps a full ring distinct from an empty one.
        u64 p = round_up(d->staging_head, 512);
        // A piece must be contiguous, so one that would cross the end moves to the start of the
        // next lap. With a 64 MiB ring, position 60 MiB and a size of 8 MiB, p becomes 64 MiB,
        // which is offset 0.
        if (p % cap + size > cap) p = round_up(p + 1, cap);
        // The distance from the tail counts the skipped gap as used. In the example the piece ends
        // at 72 MiB: a tail at 10 MiB leaves 62 MiB in use and it fits, a tail at 4 MiB would need
        // 68 MiB and it does not.
        if (p + size - d->staging_tail <= cap) {
            d->staging_head = p + size;
            VulkanOutsideList *list = for_buffer ? &d->batch_list : &d->copy_list;
            // Counts ring bytes taken by buffer uploads; write_buffer submits its batch once this
            // reaches a quarter of the ring.
            if (for_buffer) d->ring_buffer_bytes += size;
            // The list remembers only its first piece. Later pieces lie at higher positions, so
            // the first marks where the list's use of the ring begins.
            if (!list->staging_used) list->staging_used = 1, list->first_position = p;
            *out = VulkanStaging{d->ring_buffer, p % cap, d->ring_cpu + p % cap, p, 0, VK_NULL_HANDLE};
            return true;
        }
        // The ring is too full for this piece. Submitting both open lists lets their share of the
        // ring drain for later uploads; this one does not wait or retry but takes a dedicated
        // buffer below.
        vulkan_submit_outside_copy();
        vulkan_submit_outside_direct(nullptr);
    }
    VkBuffer b;
    VkDeviceMemory m;
    u8 *cpu;
    if (!vulkan_create_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, k_host, &b, &m, &cpu,
                              "vulkan: upload staging")) {
        JX_LOG_ERROR("gpu", "vulkan: upload staging of % bytes failed", size);
        return false;
    }
    *out = VulkanStaging{b, 0, cpu, 0, 1, m};
    return true;
}

// ---- Tile pool. ----

u32 vulkan_slab_limit(u64 device_memory)
{
    // At 32 MiB a slab, 8 GiB gives 256 slabs and 1 GiB gives 32, raised to 64. The cap of 0xFFFF
    // keeps each slab index within the u16 that VulkanTileRun stores.
    u64 n = device_memory / GPU_SLAB_BYTES;
    return n > 64 ? (u32)(n > 0xFFFF ? 0xFFFF : n) : 64;
}

// Appends one slab with its own tile allocator. The count rises only at the end, so a refused
// allocation leaves the pool as it was. The slab array may move here, so pointers into d->slabs
// must be fetched again after the call.
bool vulkan_tile_pool_add_slab(void)
{
    VulkanDevice *d = g_gpu;
    if (d->slab_count >= d->slab_limit) {
        JX_LOG_ERROR("gpu", "vulkan: tile pool at the adapter's memory (% slabs of %)", d->slab_limit,
                     (u32)GPU_SLAB_BYTES);
        return false;
    }
    if (d->slab_count == d->slab_capacity) {
        // Capacity runs 16, 32, 64 and so on. Entries are copied by value, and their tile
        // allocators sit in separate arena blocks, so those pointers survive the move.
        u32 cap = d->slab_capacity ? d->slab_capacity * 2 : 16;
        auto *n = (VulkanDevice::Slab *)arena_alloc(d->general, (u64)cap * sizeof(VulkanDevice::Slab), 16, 1);
        if (d->slab_count) memcpy(n, d->slabs, d->slab_count * sizeof(VulkanDevice::Slab));
        d->slabs = n;
        d->slab_capacity = cap;
    }
    VulkanDevice::Slab s{};
    if (!g_fake_slabs) {
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        ai.allocationSize = GPU_SLAB_BYTES;
        ai.memoryTypeIndex = d->memory_type_device;
        VkResult r = vkAllocateMemory(d->device, &ai, nullptr, &s.memory);
        if (r != VK_SUCCESS) {
            char code[9];
            vulkan_result_code(r, code);
            JX_LOG_ERROR("gpu", "vulkan: tile slab vkAllocateMemory failed (0x%, % slabs live)", code,
                         d->slab_count);
            return false;
        }
        gpu_memory_track_add(s.memory, "gpu tile pool slab", GPU_MEMORY_TILE_SLAB, GPU_SLAB_BYTES,
                             nullptr, 0);
    }
    s.tiles = (OffsetAllocator *)arena_alloc(d->general, sizeof(OffsetAllocator), 16, 1);
    // The allocator counts in tiles, not bytes: 32 MiB over 64 KiB makes 512 tiles per slab.
    // Offsets are turned into bytes only in bind_runs.
    oa_create(s.tiles, GPU_SLAB_TILES, GPU_SLAB_TILES, &d->general_allocator);
    d->slabs[d->slab_count++] = s;
    return true;
}

// Appends a run, doubling the array from 8 when it is full. Since r->runs may move, other code
// addresses runs by index.
static void push_run(VulkanBufferReserve *r, const VulkanTileRun &run)
{
    if (r->run_count == r->run_capacity) {
        u32 cap = r->run_capacity ? r->run_capacity * 2 : 8;
        auto *n = (VulkanTileRun *)arena_alloc(g_gpu->general, (u64)cap * sizeof(VulkanTileRun), 16, 0);
        if (r->run_count) memcpy(n, r->runs, r->run_count * sizeof(VulkanTileRun));
        r->runs = n;
        r->run_capacity = cap;
    }
    r->runs[r->run_count++] = run;
}

// Gives the tiles of runs [from_run, run_count) back to their slabs and cuts the list there. No
// unbind is queued and the slab memory is kept, so the tiles can be handed out again at once. From
// 0 it frees everything; from a remembered count it undoes one growth.
void vulkan_tile_runs_free(VulkanBufferReserve *r, u32 from_run)
{
    for (u32 i = from_run; i < r->run_count; i++) {
        oa_free(g_gpu->slabs[r->runs[i].slab].tiles, r->runs[i].allocation);
    }
    r->run_count = from_run;
}

// Covers count tiles of the buffer, starting at first_tile, with runs taken first fit from slab 0
// upward. Either the whole count is added or no run is. On fresh slabs, 700 tiles become a run of
// 512 in slab 0 at tile 0 and one of 188 in slab 1 at tile 512.
bool vulkan_tile_runs_alloc(VulkanBufferReserve *r, u32 count, u32 first_tile)
{
    VulkanDevice *d = g_gpu;
    u32 first_run = r->run_count;
    u32 remaining = count;
    for (u32 slab = 0; remaining > 0; slab++) {
        // Past the last slab the pool grows by one. If it cannot, the runs added by this call are
        // returned, while slabs added on the way stay in the pool.
        if (slab == d->slab_count && !vulkan_tile_pool_add_slab()) {
            vulkan_tile_runs_free(r, first_run);
            return false;
        }
        OffsetAllocator *oa = d->slabs[slab].tiles;
        while (remaining > 0) {
            // A run lies within a single slab, so no request exceeds the slab's tile count.
            u32 want = remaining < GPU_SLAB_TILES ? remaining : GPU_SLAB_TILES;
            OaAllocation a = oa_alloc(oa, want);
            if (a == OA_NO_SPACE) {
                // The upper half of the report is the largest free region. A slab that cannot hold
                // the whole request still gives what it has: with 300 tiles wanted and 128 free in
                // one piece, it takes 128 and goes on with 172.
                u32 largest = (u32)(oa_storage_report(oa) >> 32);
                if (largest == 0) break;
                want = largest < remaining ? largest : remaining;
                a = oa_alloc(oa, want);
                // If even that size is refused, the walk moves to the next slab, so the inner loop
                // cannot spin.
                if (a == OA_NO_SPACE) break;
            }
            push_run(r, VulkanTileRun{(u16)slab, 0, oa_offset(a), first_tile, want, a});
            remaining -= want;
            first_tile += want;
        }
    }
    return true;
}

// Binds runs [from, run_count) of a sparse buffer; the bind signals the sparse semaphore that
// the next submission waits on.
static VkResult bind_runs(VkBuffer buffer, VulkanBufferReserve *r, u32 from)
{
    VulkanDevice *d = g_gpu;
    u32 n = r->run_count - from;
    // An empty bind would only cost a queue operation, and slabs without memory have nothing to
    // bind.
    if (n == 0 || g_fake_slabs) return VK_SUCCESS;
    VkSparseMemoryBind *binds =
        (VkSparseMemoryBind *)arena_alloc(d->general, (u64)n * sizeof(VkSparseMemoryBind), 16, 1);
    for (u32 i = 0; i < n; i++) {
        const VulkanTileRun &run = r->runs[from + i];
        // Tile numbers become byte offsets on both sides: a run with first_tile 512 starts at byte
        // 33554432 of the buffer, while memoryOffset counts from the start of the slab.
        binds[i].resourceOffset = (u64)run.first_tile * GPU_TILE_BYTES;
        binds[i].size = (u64)run.count * GPU_TILE_BYTES;
        binds[i].memory = d->slabs[run.slab].memory;
        binds[i].memoryOffset = (u64)run.tile_offset * GPU_TILE_BYTES;
    }
    VkSparseBufferMemoryBindInfo bb{buffer, n, binds};
    // The counter moves only after the queue has accepted the bind. Advancing it on failure would
    // leave later submissions waiting for a value that nothing signals.
    u64 value = d->sparse_counter + 1;
    VkTimelineSemaphoreSubmitInfo ts{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    ts.signalSemaphoreValueCount = 1;
    ts.pSignalSemaphoreValues = &value;
    VkBindSparseInfo bi{VK_STRUCTURE_TYPE_BIND_SPARSE_INFO, &ts};
    bi.bufferBindCount = 1;
    bi.pBufferBinds = &bb;
    bi.signalSemaphoreCount = 1;
    bi.pSignalSemaphores = &d->sparse_sem;
    VkResult res = vkQueueBindSparse(d->queue, 1, &bi, VK_NULL_HANDLE);
    if (res == VK_SUCCESS) d->sparse_counter = value;
    return res;
}

// Returns the tiles, then destroys the regions, then unmaps the reservation; the imported memory
// must go before the pages under it. All of this is immediate, so gpu_destroy_buffer queues the
// reserve as a deferred release instead of calling here. A null reserve is accepted, and the
// struct itself stays in its arena.
void vulkan_free_buffer_reserve(VulkanBufferReserve *r)
{
    VulkanDevice *d = g_gpu;
    if (!r) return;
    vulkan_tile_runs_free(r, 0);
    for (u32 i = 0; i < r->region_count; i++) {
        vkDestroyBuffer(d->device, r->regions[i].buffer, nullptr);
        vkFreeMemory(d->device, r->regions[i].memory, nullptr);
    }
    if (r->base) munmap(r->base, r->base_size);
    *r = VulkanBufferReserve{};
}

// ---- Staging regions over an address-space reservation. ----

static bool region_grow(VulkanBufferReserve *r, u64 total)
{
    // Adds one region that runs from the end of the last one to total. Growing from 65536 to
    // 262144 bytes adds a region with start 65536 and size 196608. Regions stay sorted and without
    // gaps, which the copy loop in gpu_copy_buffer relies on, and r->base never moves.
    VulkanDevice *d = g_gpu;
    // Each growth uses up one entry of a fixed array, so many small steps run out before the
    // address space does.
    if (r->region_count == GPU_STAGING_REGIONS) {
        JX_LOG_ERROR("gpu", "vulkan: staging region list full (%)", GPU_STAGING_REGIONS);
        return false;
    }
    u64 start = r->region_count ? r->regions[r->region_count - 1].start +
                                      r->regions[r->region_count - 1].size
                                : 0;
    // total must lie above the current end; gpu_buffer_grow returns early when no growth is
    // needed.
    u64 size = total - start;
    u8 *at = r->base + start;
    // The reservation starts as PROT_NONE, where any access faults. Only the part being committed
    // becomes readable and writable.
    if (mprotect(at, size, PROT_READ | PROT_WRITE) != 0) {
        JX_LOG_ERROR("gpu", "vulkan: staging region commit failed (%)", size);
        return false;
    }
    // A missing entry point is treated as a missing extension and takes the common failure path
    // below.
    auto host_props = (PFN_vkGetMemoryHostPointerPropertiesEXT)vkGetDeviceProcAddr(
        d->device, "vkGetMemoryHostPointerPropertiesEXT");
    VkMemoryHostPointerPropertiesEXT hp{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
    VkResult res = host_props ? host_props(d->device,
                                           VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
                                           at, &hp)
                              : VK_ERROR_EXTENSION_NOT_PRESENT;
    VulkanStagingRegion reg{VK_NULL_HANDLE, VK_NULL_HANDLE, start, size};
    if (res == VK_SUCCESS) {
        // Vulkan requires a buffer to declare the external handle type of the memory that will be
        // bound to it.
        VkExternalMemoryBufferCreateInfo eb{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
        eb.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
        VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &eb};
        bi.size = size;
        // Regions serve as transfer buffers only. A region-backed GpuBuffer keeps its own VkBuffer
        // null, since its bytes are spread over several.
        bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        res = vkCreateBuffer(d->device, &bi, nullptr, &reg.buffer);
    }
    if (res == VK_SUCCESS) {
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(d->device, reg.buffer, &req);
        VkImportMemoryHostPointerInfoEXT imp{VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
        imp.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
        imp.pHostPointer = at;
        VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &imp};
        ai.allocationSize = size;
        // The type must suit both the buffer and the host pointer, hence the intersection of the
        // masks. No property flags are demanded on top.
        ai.memoryTypeIndex = vulkan_memory_type(req.memoryTypeBits & hp.memoryTypeBits, 0);
        res = ai.memoryTypeIndex == UINT32_MAX ? VK_ERROR_FEATURE_NOT_PRESENT
                                               : vkAllocateMemory(d->device, &ai, nullptr, &reg.memory);
    }
    if (res == VK_SUCCESS) res = vkBindBufferMemory(d->device, reg.buffer, reg.memory, 0);
    if (res != VK_SUCCESS) {
        char code[9];
        vulkan_result_code(res, code);
        JX_LOG_ERROR("gpu", "vulkan: staging region import failed (0x%, % bytes)", code, size);
        if (reg.buffer) vkDestroyBuffer(d->device, reg.buffer, nullptr);
        if (reg.memory) vkFreeMemory(d->device, reg.memory, nullptr);
        // Puts the pages back to PROT_NONE. As region_count has not changed, the buffer keeps its
        // old size and regions after a failed growth.
        mprotect(at, size, PROT_NONE);
        return false;
    }
    r->regions[r->region_count++] = reg;
    return true;
}

// ---- Creation. ----

static const char *label_of(const GpuBufferDesc *desc) { return desc->label ? desc->label : "unlabeled"; }

// Copies size bytes from a staging buffer into dst on a list of its own on the direct queue,
// leaving dst in state; the staging goes once the GPU has run the copy.
static bool upload_once(VkBuffer dst, const void *data, u64 size, u32 state)
{
    VulkanDevice *d = g_gpu;
    VkBuffer sb;
    VkDeviceMemory sm;
    u8 *cpu;
    if (!vulkan_create_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, k_host, &sb, &sm, &cpu,
                              "gpu_make_buffer: staging buffer")) {
        return false;
    }
    memcpy(cpu, data, size);
    VulkanAllocator alloc = vulkan_acquire_allocator(VULKAN_LIST_DIRECT);
    // No command has used the staging buffer yet, so it can be destroyed on the spot.
    if (!alloc.pool) {
        vkDestroyBuffer(d->device, sb, nullptr);
        vkFreeMemory(d->device, sm, nullptr);
        return false;
    }
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(alloc.cmd, &bi);
    VkBufferCopy c{0, 0, size};
    vkCmdCopyBuffer(alloc.cmd, sb, dst, 1, &c);
    // The barrier makes the copied bytes visible to the stages that belong to state. The caller
    // then has to store the same state in the buffer, or later barriers would start from the wrong
    // one.
    VulkanStateInfo after = vulkan_state_info(state);
    VkBufferMemoryBarrier2 b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
    b.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    b.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    b.dstStageMask = after.stages;
    b.dstAccessMask = after.buffer_access;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.buffer = dst;
    b.size = VK_WHOLE_SIZE;
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.bufferMemoryBarrierCount = 1;
    di.pBufferMemoryBarriers = &b;
    vkCmdPipelineBarrier2(alloc.cmd, &di);
    VulkanRelease staging = release_of(sb, sm, false);
    gpu_submit_upload(&staging, alloc);
    return true;
}

// Creates the VkBuffer at the full reserved size but backs only the first b->size bytes, so growth
// binds more tiles without changing the handle. On failure b->buffer is null and no runs are held,
// which lets gpu_make_buffer go on to an ordinary buffer.
static bool make_sparse(VulkanBuffer *b, VulkanBufferReserve *r)
{
    VulkanDevice *d = g_gpu;
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // The residency flag is what permits use while part of the range is unbound; with sparse
    // binding alone the whole buffer would have to be backed first.
    bi.flags = VK_BUFFER_CREATE_SPARSE_BINDING_BIT | VK_BUFFER_CREATE_SPARSE_RESIDENCY_BIT;
    bi.size = r->reserved_bytes;
    bi.usage = k_all_usage;
    if (vkCreateBuffer(d->device, &bi, nullptr, &b->buffer) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(d->device, b->buffer, &req);
    // Runs start at any 64 KiB tile, so a driver that asks for a coarser alignment cannot be
    // served. The same goes for one whose size exceeds the reserve by more than a tile.
    if (req.alignment > GPU_TILE_BYTES || req.size > r->reserved_bytes + GPU_TILE_BYTES) {
        vkDestroyBuffer(d->device, b->buffer, nullptr);
        b->buffer = VK_NULL_HANDLE;
        return false;
    }
    // All slabs share one memory type. It may be switched to suit this buffer only while no slab
    // exists, because slabs already made would keep the old type.
    if (!(req.memoryTypeBits & (1u << d->memory_type_device))) {
        u32 t = vulkan_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        if (t == UINT32_MAX || d->slab_count > 0) {
            vkDestroyBuffer(d->device, b->buffer, nullptr);
            b->buffer = VK_NULL_HANDLE;
            return false;
        }
        d->memory_type_device = t;
    }
    // b->size is a whole number of tiles here, as gpu_make_buffer rounds it up for buffers with a
    // reserve.
    if (!vulkan_tile_runs_alloc(r, (u32)(b->size / GPU_TILE_BYTES), 0) ||
        bind_runs(b->buffer, r, 0) != VK_SUCCESS) {
        vulkan_tile_runs_free(r, 0);
        vkDestroyBuffer(d->device, b->buffer, nullptr);
        b->buffer = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Builds the record on the stack, gives it storage according to usage, and inserts it into the
// handle array only at the end. A failure therefore returns an empty handle and leaves no
// half-made entry behind.
GpuBuffer gpu_make_buffer(const GpuBufferDesc *desc)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost || !desc) return GpuBuffer{};
    if (desc->data) vulkan_frame_stats_add_upload(desc->size);
    VulkanBuffer b{};
    b.type = desc->type;
    // A usage value above GPU_BUFFER_GPU_WRITE is treated as static.
    b.usage = desc->usage <= (u32)GPU_BUFFER_GPU_WRITE ? desc->usage : (u32)GPU_BUFFER_STATIC;
    b.size = desc->size;
    b.label = desc->label;
    VulkanBufferReserve *r = nullptr;

    // 1: reserve.
    if (desc->reserve_size) {
        if (b.usage == GPU_BUFFER_CPU_WRITE) {
            // The reserve is refused but creation continues, giving a CPU_WRITE buffer of fixed
            // size.
            JX_LOG_ERROR("gpu", "gpu_make_buffer: reserve_size unsupported for CPU_WRITE ('%')",
                         label_of(desc));
        } else {
            // Sizes become whole tiles: 100000 becomes 131072, and 0 becomes one tile. From here
            // b.size may exceed desc->size, so the copies of initial data into mapped and device
            // memory use desc->size.
            b.size = b.size ? round_up(b.size, GPU_TILE_BYTES) : GPU_TILE_BYTES;
            r = (VulkanBufferReserve *)arena_alloc(d->general, sizeof *r, 16, 1);
            r->reserved_bytes = round_up(desc->reserve_size, GPU_TILE_BYTES);
            // The reserve is never smaller than the first size, even if the caller asked for less.
            if (r->reserved_bytes < b.size) r->reserved_bytes = b.size;
        }
    }
    bool ok = true;
    switch (b.usage) {
    case GPU_BUFFER_CPU_WRITE:
        b.state = VULKAN_STATE_GENERIC_READ;
        if (desc->data) {
            // Every slot gets the bytes; the current slot's copy is the one bound.
            for (u32 s = 0; s < GPU_FRAME_SLOTS; s++) {
                u64 at = round_up(d->dynamic_used[s], d->storage_align);
                if (at + b.size > k_dynamic_slice) {
                    JX_LOG_ERROR("gpu", "gpu_make_buffer: CPU_WRITE arena of frame slot % full; '%' refused",
                                 s, label_of(desc));
                    return GpuBuffer{};
                }
                d->dynamic_used[s] = at + b.size;
                memcpy(d->dynamic_cpu + s * k_dynamic_slice + at, desc->data, b.size);
                // The stored offset counts from the start of the arena, not of the slice: slot 1
                // with at 256 gives 16777472.
                if (s == d->slot) b.cpu_write_offset = s * k_dynamic_slice + at;
            }
            // Without initial data this stays null until the first update or append, and
            // gpu_copy_buffer then finds no source to copy from.
            b.cpu_write_buffer = d->dynamic_buffer;
        }
        break;
    case GPU_BUFFER_MAPPED:
        b.state = VULKAN_STATE_GENERIC_READ;
        if (r && d->host_memory_import && !d->force_fallback) {
            // The reservation is rounded to the alignment that host memory import asks for, or to
            // 4096 when none is recorded.
            u64 align = d->host_import_align ? d->host_import_align : 4096;
            r->base_size = round_up(r->reserved_bytes, align);
            // Takes address space only: the pages are inaccessible and no swap is set aside.
            // region_grow opens them piece by piece.
            void *base = mmap(nullptr, r->base_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (base == MAP_FAILED) {
                JX_LOG_ERROR("gpu", "gpu_make_buffer: staging reserve mmap failed (%)", r->reserved_bytes);
                return GpuBuffer{};
            }
            r->base = (u8 *)base;
            if (!region_grow(r, b.size)) {
                vulkan_free_buffer_reserve(r);
                return GpuBuffer{};
            }
            // The CPU pointer is the base of the reservation, so it stays the same through later
            // growth.
            b.mapped = r->base;
        } else {
            // gpu_buffer_grow reads this mark to choose between adding a region and recreating the
            // buffer.
            if (r) r->fallback = 1;
            ok = vulkan_create_buffer(b.size, k_all_usage, k_host, &b.buffer, &b.memory, &b.mapped,
                                      "gpu_make_buffer: persistent upload buffer");
            if (!ok) JX_LOG_ERROR("gpu", "gpu_make_buffer: persistent upload buffer creation failed");
        }
        if (ok && desc->data) memcpy(b.mapped, desc->data, desc->size);
        break;
    default:  // static and GPU_WRITE: device memory
        b.state = VULKAN_STATE_COMMON;
        // make_sparse comes last in the test because it creates objects; the cheaper conditions
        // must rule it out first. When it fails, the branch below still yields a usable buffer.
        if (r && d->sparse_buffers && !d->force_fallback && make_sparse(&b, r)) {
            // bound from the tile pool
        } else {
            if (r) r->fallback = 1;
            ok = vulkan_create_buffer(b.size, k_all_usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                      &b.buffer, &b.memory, nullptr, "gpu_make_buffer: device buffer");
            if (!ok) {
                if (b.usage == GPU_BUFFER_GPU_WRITE) {
                    JX_LOG_ERROR("gpu", "gpu_make_buffer: vkCreateBuffer (uav) failed");
                } else {
                    JX_LOG_ERROR("gpu", "gpu_make_buffer: vkCreateBuffer (static) failed for '%': wanted %",
                                 label_of(desc), b.size);
                }
            }
        }
        if (ok && desc->data) {
            // GPU_WRITE buffers leave the upload ready for shader writes, static ones ready for
            // reads. Without initial data the buffer stays in the common state.
            u32 state = b.usage == GPU_BUFFER_GPU_WRITE ? VULKAN_STATE_UNORDERED_ACCESS
                                                        : VULKAN_STATE_GENERIC_READ;
            if (upload_once(b.buffer, desc->data, desc->size, state)) {
                b.state = state;
            } else {
                JX_LOG_ERROR("gpu", b.usage == GPU_BUFFER_GPU_WRITE
                                        ? "gpu_make_buffer: uav staging buffer creation failed"
                                        : "gpu_make_buffer: staging buffer creation failed");
                ok = false;
            }
        }
        // Only GPU_WRITE buffers get the host-side twin. allow_readback has no effect on other
        // usages, and gpu_queue_buffer_read then refuses them.
        if (ok && desc->allow_readback && b.usage == GPU_BUFFER_GPU_WRITE) {
            ok = vulkan_create_buffer(b.size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                                      &b.readback, &b.readback_memory, &b.readback_mapped,
                                      "gpu_make_buffer: readback buffer");
            if (!ok) JX_LOG_ERROR("gpu", "gpu_make_buffer: readback buffer creation failed");
        }
        break;
    }
    b.reserve = r;
    if (!ok) {
        if (b.buffer) {
            // Deferred, because an upload already submitted may still be writing to the buffer
            // when a later step fails.
            VulkanRelease rel = release_of(b.buffer, b.memory, false);
            vulkan_defer_release(&rel);
        }
        if (r) vulkan_free_buffer_reserve(r);
        return GpuBuffer{};
    }
    // Region-backed and CPU_WRITE buffers have no VkBuffer of their own and are not tracked. With
    // a reserve the tracked size is the full reserve, not the part in use.
    if (b.buffer) {
        gpu_memory_track_add(b.buffer, desc->label ? desc->label : "buffer", GPU_MEMORY_BUFFER,
                             r ? r->reserved_bytes : b.size, b.mapped, b.mapped ? b.size : 0);
        b.tracked = 1;
    }
    return GpuBuffer{handle_array_insert(&d->buffers, b)};
}

// ---- Destruction, updates, copies. ----

void gpu_destroy_buffer(GpuBuffer buffer)
{
    VulkanDevice *d = g_gpu;
    if (!d) return;
    VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    if (!b) {
        JX_LOG_WARN("gpu", "gpu_destroy_buffer: invalid buffer handle");
        return;
    }
    // Pending barriers name the buffer by id, so they are dropped while the id is still valid.
    vulkan_remove_pending_barriers(buffer.id);
    // Submitted work may still use the VkBuffer, its readback twin and the memory behind them, so
    // each goes through a deferred release.
    if (b->buffer) {
        VulkanRelease r = release_of(b->buffer, b->memory, b->tracked);
        vulkan_defer_release(&r);
    }
    if (b->readback) {
        VulkanRelease r = release_of(b->readback, b->readback_memory, false);
        vulkan_defer_release(&r);
    }
    // The pointer to the reserve travels in the handle field. The struct lives in the general
    // arena, so it outlives the removal of the buffer's record below.
    if (b->reserve) {
        VulkanRelease r{};
        r.kind = VULKAN_RELEASE_RESERVE;
        r.handle = (u64)b->reserve;
        vulkan_defer_release(&r);
    }
    handle_array_remove(&d->buffers, buffer.id);
}

// The copy of a buffer's current bytes: its own VkBuffer, or the CPU_WRITE copy.
static VkBuffer source_of(const VulkanBuffer *b, u64 *offset)
{
    *offset = 0;
    // A CPU_WRITE buffer resolves to the arena plus the offset of its latest copy. The result can
    // be null: for one never written, and for a region-backed buffer.
    if (b->usage == GPU_BUFFER_CPU_WRITE) {
        *offset = b->cpu_write_offset;
        return b->cpu_write_buffer;
    }
    return b->buffer;
}

// Records a barrier from the tracked state to the wanted one, or nothing if they are equal. The
// tracked state changes when the barrier is recorded, not when it runs, so lists must execute in
// the order they were recorded.
static void transition(VkCommandBuffer cmd, u64 id, VulkanBuffer *b, u32 state)
{
    if (b->state == state) return;
    GpuBarrier g{id, 0, 0xFFFFFFFFu, b->state, state, 0};
    vulkan_record_barriers(cmd, &g, 1);
    b->state = state;
}

// Inside a frame: bytes through the slot's staging slice (a dedicated buffer released with the
// frame when the slice is full) and a copy on the frame list into b at dst_offset.
static void record_upload(u64 id, VulkanBuffer *b, u64 dst_offset, const void *src, u64 bytes,
                          const char *fail_format)
{
    VulkanDevice *d = g_gpu;
    VkBuffer from;
    u64 from_offset;
    VulkanRelease dedicated{};
    // Each slot has a bump offset that vulkan_buffers_frame_begin resets. Slot 2 with at 4096
    // copies from byte 8392704 of the staging buffer.
    u64 at = round_up(d->staging_used[d->slot], 16);
    if (at + bytes <= k_staging_slice) {
        d->staging_used[d->slot] = at + bytes;
        from = d->staging_buffer;
        from_offset = d->slot * k_staging_slice + at;
        memcpy(d->staging_cpu + from_offset, src, bytes);
    } else {
        VkDeviceMemory m;
        u8 *cpu;
        // On failure nothing has been recorded, so the buffer keeps its old bytes and state.
        if (!vulkan_create_buffer(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, k_host, &from, &m, &cpu,
                                  "vulkan: upload staging")) {
            JX_LOG_ERROR("gpu", fail_format, bytes);
            return;
        }
        memcpy(cpu, src, bytes);
        from_offset = 0;
        dedicated = release_of(from, m, false);
    }
    VkCommandBuffer cmd = vulkan_frame_cmd();
    transition(cmd, id, b, VULKAN_STATE_COPY_DEST);
    VkBufferCopy c{from_offset, dst_offset, bytes};
    // A VkBufferCopy of size zero is not allowed, so an empty upload only moves the states.
    if (bytes) vkCmdCopyBuffer(cmd, from, b->buffer, 1, &c);
    transition(cmd, id, b,
               b->usage == GPU_BUFFER_GPU_WRITE ? VULKAN_STATE_UNORDERED_ACCESS : VULKAN_STATE_GENERIC_READ);
    // The handle is set only for a dedicated buffer. Its release is queued after the copy that
    // reads it has been recorded.
    if (dedicated.handle) vulkan_defer_release(&dedicated);
}

// Writes length bytes at offset; CPU_WRITE buffers always get a fresh copy of just these bytes
// (appends keep their own copy, see gpu_append_buffer).
static void write_buffer(u64 id, VulkanBuffer *b, u32 offset, const void *data, u32 length)
{
    VulkanDevice *d = g_gpu;
    switch (b->usage) {
    case GPU_BUFFER_MAPPED:
        // Written in place with no copy per frame, so the caller must not overwrite bytes that a
        // frame in flight still reads.
        memcpy(b->mapped + offset, data, length);
        return;
    case GPU_BUFFER_CPU_WRITE: {
        // The offset parameter plays no part here: the fresh copy starts with data. That holds
        // because gpu_update_buffer passes 0 and appends take append_cpu_write instead.
        u64 at = round_up(d->dynamic_used[d->slot], d->storage_align);
        JX_ASSERTF(at + length <= k_dynamic_slice,
                   "assert triggered: gpu_update_buffer: CPU_WRITE arena of frame slot % full (% + % of % bytes)",
                   d->slot, at, length, k_dynamic_slice);
        d->dynamic_used[d->slot] = at + length;
        memcpy(d->dynamic_cpu + d->slot * k_dynamic_slice + at, data, length);
        b->cpu_write_buffer = d->dynamic_buffer;
        b->cpu_write_offset = d->slot * k_dynamic_slice + at;
        // This copy holds only length bytes, so the next append must first make one with room for
        // the whole buffer.
        b->append_copy = 0;
        return;
    }
    case GPU_BUFFER_GPU_WRITE:
        break;
    default:
        JX_LOG_ERROR("gpu", "gpu_update_buffer: cannot update static buffer");
        return;
    }
    if (d->in_frame) {
        record_upload(id, b, offset, data, length, "gpu_update_buffer: staging of % bytes failed");
        return;
    }
    VulkanStaging st;
    // A zero length still asks for one byte, so that st is filled in; no copy is recorded for it
    // further down.
    if (!vulkan_stage_upload(length ? length : 1, 1, &st)) {
        JX_LOG_ERROR("gpu", "gpu_update_buffer: staging of % bytes failed", length);
        return;
    }
    memcpy(st.cpu, data, length);
    VkCommandBuffer cmd = vulkan_outside_direct_list();
    if (!cmd) {
        // The dedicated buffer never reached a command list, so it is destroyed directly.
        if (st.dedicated) vkDestroyBuffer(d->device, st.buffer, nullptr), vkFreeMemory(d->device, st.memory, nullptr);
        JX_LOG_ERROR("gpu", "gpu_update_buffer: no direct allocator");
        return;
    }
    // Barriers queued earlier have to come before this upload's own transitions on the list.
    vulkan_flush_pending_barriers(cmd);
    transition(cmd, id, b, VULKAN_STATE_COPY_DEST);
    VkBufferCopy c{st.offset, offset, length};
    if (length) vkCmdCopyBuffer(cmd, st.buffer, b->buffer, 1, &c);
    // Outside a frame the buffer is left in the common state, whereas record_upload leaves it in
    // the state its usage calls for.
    transition(cmd, id, b, VULKAN_STATE_COMMON);
    // A dedicated buffer goes out at once, its release tied to the submission. Ring uploads are
    // batched until they reach a quarter of the ring, so a 256 MiB ring submits at 64 MiB and an
    // unsent batch does not hold on to most of the space.
    if (st.dedicated) {
        VulkanRelease rel = release_of(st.buffer, st.memory, false);
        vulkan_submit_outside_direct(&rel);
    } else if (d->ring_buffer_bytes >= d->ring_capacity / 4) {
        d->ring_buffer_bytes = 0;
        vulkan_submit_outside_direct(nullptr);
    }
}

// Replaces the buffer's bytes from offset 0. Null data is accepted only with a zero length, which
// just resets the append cursor.
void gpu_update_buffer(GpuBuffer buffer, const void *data, u32 length)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    if (!b) {
        JX_LOG_ERROR("gpu", "gpu_update_buffer: invalid buffer handle");
        return;
    }
    if (length > b->size) {
        JX_LOG_ERROR("gpu", "gpu_update_buffer: size % exceeds buffer size %", length, b->size);
        return;
    }
    if (!data && length) return;
    vulkan_frame_stats_add_upload(length);
    // Appends continue after the updated bytes on a 4-byte boundary: an update of 10 bytes puts
    // the next append at 12.
    b->append_cursor = (u32)round_up(length, 4);
    write_buffer(buffer.id, b, 0, data, length);
}

// A CPU_WRITE buffer's appends share one copy of the whole buffer in this frame's arena, so
// every batch appended before a draw is still there at its offset; bytes written earlier in
// the frame by an update or append are carried over.
static void append_cpu_write(VulkanBuffer *b, u32 offset, const void *data, u32 length)
{
    VulkanDevice *d = g_gpu;
    if (!b->append_copy) {
        // The first append of the frame takes b->size bytes of the slice, however short the append
        // is. Later ones write into the same copy and take nothing more.
        u64 at = round_up(d->dynamic_used[d->slot], d->storage_align);
        JX_ASSERTF(at + b->size <= k_dynamic_slice,
                   "assert triggered: gpu_append_buffer: CPU_WRITE arena of frame slot % full (% + % of % bytes)",
                   d->slot, at, b->size, k_dynamic_slice);
        d->dynamic_used[d->slot] = at + b->size;
        u64 fresh = d->slot * k_dynamic_slice + at;
        // Only the bytes below offset are carried over. An append at 0 has nothing before it in
        // this frame, as frame begin resets the cursor.
        if (offset && b->cpu_write_buffer == d->dynamic_buffer) {
            memcpy(d->dynamic_cpu + fresh, d->dynamic_cpu + b->cpu_write_offset, offset);
        }
        b->cpu_write_buffer = d->dynamic_buffer;
        b->cpu_write_offset = fresh;
        b->append_copy = 1;
    }
    memcpy(d->dynamic_cpu + b->cpu_write_offset + offset, data, length);
}

// Writes at the append cursor and returns the offset used. Failure also returns 0, the same as a
// first append, so callers who need to tell them apart check gpu_buffer_would_overflow beforehand.
u32 gpu_append_buffer(GpuBuffer buffer, const void *data, u32 length)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return 0;
    VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    if (!b) {
        JX_LOG_ERROR("gpu", "gpu_append_buffer: invalid buffer handle");
        return 0;
    }
    u32 at = b->append_cursor;
    // The sum is taken in 64 bits: in 32 bits, 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and pass
    // the check.
    if ((u64)at + length > b->size || !data) {
        JX_LOG_ERROR("gpu", "gpu_append_buffer: % bytes at % exceed buffer size %", length, at, b->size);
        return 0;
    }
    if (b->usage == GPU_BUFFER_STATIC) {
        JX_LOG_ERROR("gpu", "gpu_update_buffer: cannot update static buffer");
        return 0;
    }
    vulkan_frame_stats_add_upload(length);
    b->append_cursor = (u32)round_up((u64)at + length, 4);
    if (b->usage == GPU_BUFFER_CPU_WRITE) append_cpu_write(b, at, data, length);
    else write_buffer(buffer.id, b, at, data, length);
    return at;
}

// Rounds the length to 4 as the cursor does, which makes it slightly stricter than the append
// itself: 10 bytes into an empty buffer of size 10 count as 12 and report an overflow. An invalid
// handle reports none.
b32 gpu_buffer_would_overflow(GpuBuffer buffer, u32 length)
{
    VulkanDevice *d = g_gpu;
    if (!d) return 0;
    VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    if (!b) return 0;
    return (u64)b->append_cursor + round_up(length, 4) > b->size;
}

// The pointer of a region-backed buffer stays valid across gpu_buffer_grow, but growth by
// recreation replaces it, so fetch it again after growing.
void *gpu_buffer_mapped_ptr(GpuBuffer buffer)
{
    VulkanDevice *d = g_gpu;
    if (!d) return nullptr;
    VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    if (!b) return nullptr;
    JX_ASSERTF(b->mapped, "assert triggered: gpu_buffer_mapped_ptr: buffer is not mapped (GPU_WRITE "
                          "buffers are not cpu-accessible on vulkan)");
    return b->mapped;
}

void vulkan_buffers_frame_begin(void)
{
    VulkanDevice *d = g_gpu;
    // The slot's slices are reused from the start, so the GPU must be done with the frame that
    // last used this slot. Bytes of a CPU_WRITE buffer last only until their slot comes round
    // again and must be written anew.
    d->dynamic_used[d->slot] = 0;
    d->staging_used[d->slot] = 0;
    for (u32 i = 0; i < d->buffers.count; i++) {
        d->buffers.items[i].append_cursor = 0;
        d->buffers.items[i].append_copy = 0;
    }
}

void gpu_copy_buffer(GpuBuffer dst, u64 dst_offset, GpuBuffer src, u64 src_offset, u64 bytes)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    VulkanBuffer *db = handle_array_get(&d->buffers, dst.id);
    VulkanBuffer *sb = handle_array_get(&d->buffers, src.id);
    // A destination needs a VkBuffer of its own, which rules out CPU_WRITE and region-backed
    // buffers; both can still be sources.
    if (!db || !sb || !db->buffer) {
        JX_LOG_ERROR("gpu", "gpu_copy_buffer: invalid buffer handle");
        return;
    }
    // Within one buffer the two ranges may not overlap (the copy's result would be undefined).
    bool overlap = src.id == dst.id && src_offset < dst_offset + bytes && dst_offset < src_offset + bytes;
    // The comparisons with bytes catch sums that wrap around 64 bits, which would otherwise look
    // small enough to fit.
    if (dst_offset + bytes > db->size || src_offset + bytes > sb->size || dst_offset + bytes < bytes ||
        src_offset + bytes < bytes || overlap) {
        JX_LOG_ERROR("gpu", "gpu_copy_buffer: % bytes at % from % do not fit (sizes % and %)", bytes,
                     dst_offset, src_offset, db->size, sb->size);
        return;
    }
    VkCommandBuffer cmd = d->in_frame ? vulkan_frame_cmd() : vulkan_outside_direct_list();
    if (!cmd) {
        JX_LOG_ERROR("gpu", "vulkan: no direct allocator for % out-of-frame barrier(s)", 1u);
        return;
    }
    if (!d->in_frame) vulkan_flush_pending_barriers(cmd);
    if (src.id == dst.id) {
        // One buffer both read and written by the copy: one barrier makes earlier writes
        // visible to both accesses.
        VulkanStateInfo from = vulkan_state_info(db->state);
        VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
        mb.srcStageMask = from.stages | VK_PIPELINE_STAGE_2_COPY_BIT;
        mb.srcAccessMask = from.buffer_access | VK_ACCESS_2_TRANSFER_WRITE_BIT;
        mb.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
        mb.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
        VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        di.memoryBarrierCount = 1;
        di.pMemoryBarriers = &mb;
        vkCmdPipelineBarrier2(cmd, &di);
        // With the state set by hand, the transition to the copy destination state below records
        // nothing for this buffer.
        db->state = VULKAN_STATE_COPY_DEST;
    }
    transition(cmd, dst.id, db, VULKAN_STATE_COPY_DEST);
    u32 src_state = sb->state;
    // A source already in the generic read or copy source state is read without a barrier.
    // CPU_WRITE sources are skipped because their bytes sit in the shared arena.
    bool move_src = src.id != dst.id && sb->buffer && sb->usage != GPU_BUFFER_CPU_WRITE &&
                    sb->state != VULKAN_STATE_GENERIC_READ && sb->state != VULKAN_STATE_COPY_SOURCE;
    if (move_src) transition(cmd, src.id, sb, VULKAN_STATE_COPY_SOURCE);
    if (sb->reserve && sb->reserve->region_count) {
        // Region-backed: copy piece by piece across the regions.
        VulkanBufferReserve *r = sb->reserve;
        u64 off = src_offset, out = dst_offset, left = bytes;
        for (u32 i = 0; i < r->region_count && left > 0; i++) {
            const VulkanStagingRegion &reg = r->regions[i];
            // Skips regions that end at or before the read position. With regions of 65536 and
            // 196608 bytes, 1000 bytes from 65000 take 536 from the first and 464 from the start
            // of the second.
            if (reg.start + reg.size <= off) continue;
            u64 n = reg.start + reg.size - off;
            if (n > left) n = left;
            VkBufferCopy c{off - reg.start, out, n};
            vkCmdCopyBuffer(cmd, reg.buffer, db->buffer, 1, &c);
            off += n, out += n, left -= n;
        }
    } else if (bytes) {
        u64 base;
        VkBuffer s = source_of(sb, &base);
        // Null means a CPU_WRITE buffer that was never written: nothing is copied and no error is
        // raised.
        if (s) {
            VkBufferCopy c{base + src_offset, dst_offset, bytes};
            vkCmdCopyBuffer(cmd, s, db->buffer, 1, &c);
        }
    }
    // The source goes back to the state it had, so the copy does not show in its tracked state.
    if (move_src) transition(cmd, src.id, sb, src_state);
    transition(cmd, dst.id, db,
               db->usage == GPU_BUFFER_GPU_WRITE ? VULKAN_STATE_UNORDERED_ACCESS : VULKAN_STATE_GENERIC_READ);
}

// Records on the frame's command list through the slot's staging slice, so it belongs inside a
// frame. Empty ranges and ranges past the end are dropped without a log line.
void vulkan_upload_range(GpuBuffer dst, u64 dst_offset, const u8 *src, u64 bytes)
{
    VulkanBuffer *b = handle_array_get(&g_gpu->buffers, dst.id);
    if (!b || !b->buffer) {
        JX_LOG_ERROR("gpu", "gpu_staged_buffer_flush: invalid buffer handle");
        return;
    }
    if (bytes == 0 || dst_offset + bytes > b->size) return;
    record_upload(dst.id, b, dst_offset, src, bytes, "gpu_staged_buffer_flush: upload of % bytes failed");
}

// ---- Readback. ----

void vulkan_host_read_barrier(VkCommandBuffer cmd, VkBuffer buffer)
{
    // Waiting for the submission does not by itself make GPU writes visible to the CPU; Vulkan
    // needs this dependency on the host stage as well.
    VkBufferMemoryBarrier2 host{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
    host.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    host.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    host.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    host.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    host.srcQueueFamilyIndex = host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    host.buffer = buffer;
    host.size = VK_WHOLE_SIZE;
    VkDependencyInfo di{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    di.bufferMemoryBarrierCount = 1;
    di.pBufferMemoryBarriers = &host;
    vkCmdPipelineBarrier2(cmd, &di);
}

void gpu_queue_buffer_read(GpuBuffer buffer)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return;
    if (!d->in_frame) {
        JX_LOG_ERROR("gpu", "% must be called inside a frame", "gpu_queue_buffer_read");
        return;
    }
    VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    if (!b) {
        JX_LOG_ERROR("gpu", "gpu_queue_buffer_read: invalid buffer handle");
        return;
    }
    if (!b->readback) {
        JX_LOG_ERROR("gpu", "gpu_queue_buffer_read: buffer not created with allow_readback");
        return;
    }
    VkCommandBuffer cmd = vulkan_frame_cmd();
    // Taken before the transition, which overwrites b->state. The buffer returns to this state
    // after the copy, except that the common state becomes generic read.
    u32 before = b->state;
    transition(cmd, buffer.id, b, VULKAN_STATE_COPY_SOURCE);
    VkBufferCopy c{0, 0, b->size};
    vkCmdCopyBuffer(cmd, b->buffer, b->readback, 1, &c);
    vulkan_host_read_barrier(cmd, b->readback);
    transition(cmd, buffer.id, b, before == VULKAN_STATE_COMMON ? (u32)VULKAN_STATE_GENERIC_READ : before);
    // The frame semaphore value at which the copy counts as done. Queuing again moves it forward,
    // so reads return 0 until the newest copy has finished.
    b->readback_ready = d->fence_counter + 1;
}

// Polls and never blocks: returns 0 while the copy is pending and 1 once dst is filled. A finished
// readback can be read repeatedly and in parts.
b32 gpu_get_buffer_read(GpuBuffer buffer, u32 offset, void *dst, u32 length)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return 0;
    VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    if (!b || !b->readback) return 0;
    if ((u64)offset + length > b->size) {
        JX_LOG_ERROR("gpu", "gpu_get_buffer_read: overflow");
        return 0;
    }
    // Zero marks a twin that no copy has been queued into since it was made.
    if (b->readback_ready == 0 || vulkan_completed(d->frame_sem) < b->readback_ready) return 0;
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = b->readback_memory;
    range.size = VK_WHOLE_SIZE;
    // Cached host memory need not be coherent, so the CPU's view is refreshed before the read. The
    // whole size is used, which avoids aligning a smaller range to the device's atom size.
    vkInvalidateMappedMemoryRanges(d->device, 1, &range);
    memcpy(dst, b->readback_mapped + offset, length);
    return 1;
}

// ---- Growth. ----

// Recreate-and-copy: a new buffer of the new size takes the old bytes on the GPU.
static bool regrow_fallback(u64 id, VulkanBuffer *b, u64 new_size)
{
    VulkanDevice *d = g_gpu;
    VkBuffer nb;
    VkDeviceMemory nm;
    if (!vulkan_create_buffer(new_size, k_all_usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &nb, &nm,
                              nullptr, "vulkan: fallback grow")) {
        JX_LOG_ERROR("gpu", "vulkan: fallback grow resource creation failed");
        return false;
    }
    VkCommandBuffer cmd = d->in_frame ? vulkan_frame_cmd() : vulkan_outside_direct_list();
    if (!cmd) {
        // Nothing refers to the new buffer yet, so it is destroyed at once and the old one stays
        // in place.
        vkDestroyBuffer(d->device, nb, nullptr);
        vkFreeMemory(d->device, nm, nullptr);
        JX_LOG_ERROR("gpu", "vulkan: no direct allocator for % out-of-frame barrier(s)", 1u);
        return false;
    }
    if (!d->in_frame) vulkan_flush_pending_barriers(cmd);
    u32 state = b->state;
    transition(cmd, id, b, VULKAN_STATE_COPY_SOURCE);
    // b->size is still the old size; gpu_buffer_grow updates it after success. The bytes past it
    // in the new buffer are not initialised here.
    VkBufferCopy c{0, 0, b->size};
    vkCmdCopyBuffer(cmd, b->buffer, nb, 1, &c);
    // Captured before the handles are swapped. It is marked untracked because the tracker entry is
    // removed on the next line.
    VulkanRelease old = release_of(b->buffer, b->memory, false);
    if (b->tracked) gpu_memory_track_remove(b->buffer);
    // The swap precedes the barrier below, which names the buffer by id and has to act on the new
    // VkBuffer.
    b->buffer = nb;
    b->memory = nm;
    // The new buffer leaves the copy as the old one's state; the tracked state stays.
    u32 after = state == VULKAN_STATE_COMMON ? (u32)VULKAN_STATE_GENERIC_READ : state;
    GpuBarrier back{id, 0, 0xFFFFFFFFu, VULKAN_STATE_COPY_DEST, after, 0};
    vulkan_record_barriers(cmd, &back, 1);
    b->state = back.state_after;
    if (b->tracked) gpu_memory_track_add(nb, b->label ? b->label : "buffer", GPU_MEMORY_BUFFER, new_size, nullptr, 0);
    // The old buffer is the source of the copy just recorded, so it must outlive that work: with
    // the frame inside one, with this submission outside.
    if (d->in_frame) {
        vulkan_defer_release(&old);
    } else {
        vulkan_submit_outside_direct(&old);
    }
    return true;
}

// The CPU copies the old bytes through the two mappings, so no command list is needed. The old
// buffer is released later because submitted work may still read it, and its tracker entry goes
// with that release.
static bool regrow_mapped_fallback(VulkanBuffer *b, u64 new_size)
{
    VkBuffer nb;
    VkDeviceMemory nm;
    u8 *cpu;
    if (!vulkan_create_buffer(new_size, k_all_usage, k_host, &nb, &nm, &cpu, "vulkan: fallback staging grow")) {
        JX_LOG_ERROR("gpu", "vulkan: fallback staging grow creation failed");
        return false;
    }
    memcpy(cpu, b->mapped, b->size);
    VulkanRelease old = release_of(b->buffer, b->memory, b->tracked);
    vulkan_defer_release(&old);
    b->buffer = nb, b->memory = nm, b->mapped = cpu;
    if (b->tracked) gpu_memory_track_add(nb, b->label ? b->label : "buffer", GPU_MEMORY_BUFFER, new_size, cpu, new_size);
    return true;
}

// Grows to new_size rounded up to whole tiles and never shrinks; a size already covered succeeds
// at once. From 65536 bytes, a request for 200000 becomes 262144, which on the sparse path means 3
// new tiles starting at tile 1. b->size changes only after the growth has succeeded.
b32 gpu_buffer_grow(GpuBuffer buffer, u64 new_size)
{
    VulkanDevice *d = g_gpu;
    if (!d || d->lost) return 0;
    VulkanBuffer *b = handle_array_get(&d->buffers, buffer.id);
    if (!b || !b->reserve) {
        JX_LOG_ERROR("gpu", "gpu_buffer_grow: buffer not created with reserve_size");
        return 0;
    }
    VulkanBufferReserve *r = b->reserve;
    u64 want = round_up(new_size, GPU_TILE_BYTES);
    if (b->size >= want) return 1;
    if (want > r->reserved_bytes) {
        JX_LOG_ERROR("gpu", "gpu_buffer_grow: % bytes exceeds reserve % bytes", want, r->reserved_bytes);
        return 0;
    }
    bool ok;
    if (b->usage == GPU_BUFFER_MAPPED) {
        ok = r->fallback ? regrow_mapped_fallback(b, want) : region_grow(r, want);
    } else if (r->fallback) {
        ok = regrow_fallback(buffer.id, b, want);
    } else {
        // Remembers where the new runs begin, so only those are bound, and only those are returned
        // if the bind fails.
        u32 from = r->run_count;
        ok = vulkan_tile_runs_alloc(r, (u32)((want - b->size) / GPU_TILE_BYTES), (u32)(b->size / GPU_TILE_BYTES));
        if (ok && bind_runs(b->buffer, r, from) != VK_SUCCESS) {
            vulkan_tile_runs_free(r, from);
            ok = false;
        }
    }
    if (!ok) return 0;
    b->size = want;
    if (b->readback) {
        VkBuffer nb;
        VkDeviceMemory nm;
        u8 *cpu;
        // The readback twin must match the new size. Its contents are not carried over and
        // readback_ready returns to 0, so a read has to be queued again after growth. The old twin
        // is deferred as a queued copy may still write to it.
        VulkanRelease old = release_of(b->readback, b->readback_memory, false);
        vulkan_defer_release(&old);
        b->readback = VK_NULL_HANDLE, b->readback_memory = VK_NULL_HANDLE, b->readback_mapped = nullptr;
        b->readback_ready = 0;
        // Without a twin of the new size, reads are refused rather than copied out of bounds.
        if (vulkan_create_buffer(want, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, &nb,
                                 &nm, &cpu, "gpu_buffer_grow: readback buffer")) {
            b->readback = nb, b->readback_memory = nm, b->readback_mapped = cpu;
        } else {
            JX_LOG_ERROR("gpu", "gpu_buffer_grow: readback buffer recreation failed");
        }
    }
    return 1;
}

// ---- Test hooks. ----

void vulkan_test_force_fallback(bool on)
{
    // gpu_make_buffer consults this at creation. Existing buffers keep the path recorded in their
    // reserve.
    if (g_gpu) g_gpu->force_fallback = on ? 1u : 0u;
}

// Set it before the first slab is made: binding tiles of a slab that has null memory would leave
// those ranges unbacked.
void vulkan_test_fake_slabs(bool on) { g_fake_slabs = on; }
