// gpu_pipeline_cache.cpp: the compile threads, job collection and the pipeline cache file.
// File layout (little-endian): a 56-byte blob header ("GpuPipelineCacheBlob", version 23),
// at 56 the back-end code 3 and at 60 the format 1, the adapter identity (vendor, device,
// driver version, pipeline-cache UUID) at 64-95, at 96 the data array (offset 16 from the
// field), then at 112 a u64 entry count, the entries {u64 key, u32 offset, u32 size} sorted by
// key with offsets from the data block, and the blobs.
#include "engine/gpu/gpu_pipeline_cache.h"

#include "lib/blob_asset.h"
#include "lib/reflect.h"
#include "os/os_file.h"
#include "os/os_log.h"
#include "os/os_thread.h"
#include "os/os_time.h"

#include <stdlib.h>
#include <string.h>

// Runs jobs on background threads and keeps compiled pipeline blobs between launches. A caller
// claims a slot, fills it in and submits its index through a ring; a worker runs the slot's
// function and stores a nonzero result, and a later collect hands that over and frees the slot.
// The cache joins a read-only table loaded at init with a locked list of blobs added since; both
// are merged into one file image, written by a background job every so many additions and again at
// exit. Shut down the compile threads before the cache, which frees the pool they use.
static const u32 k_backend_vulkan = 3;
static const u32 k_format = 1;
static const u64 k_data_at = 112;
// Travels through the ring in place of a job index, so it must stay outside the range of valid
// slots.
static const u32 k_stop = 0xFFFFFFFFu;

GpuCompilePool *g_compile = nullptr;
// While set, workers that have taken a job wait before running it, which lets a test observe jobs
// as still pending.
static std::atomic<bool> g_hold{false};

void vulkan_test_hold_compiles(bool hold) { g_hold.store(hold); }
VulkanPipelineCacheState *g_cache = nullptr;

// ---- The file image. ----

static void put32(u8 *p, u32 v) { memcpy(p, &v, 4); }
// memcpy keeps these accessors free of alignment demands. Bytes are stored in host order, so the
// file is little-endian on a little-endian host.
static void put64(u8 *p, u64 v) { memcpy(p, &v, 8); }
static u32 get32(const u8 *p) { u32 v; memcpy(&v, p, 4); return v; }
static u64 get64(const u8 *p) { u64 v; memcpy(&v, p, 8); return v; }

// Entries must arrive in strictly ascending key order: nothing is sorted here, and
// vulkan_cache_parse refuses any other order. The caller frees the result. An empty list, an
// oversized image or a failed allocation gives null with a size of 0.
u8 *vulkan_cache_build(const VulkanCacheIdentity *id, const VulkanCacheEntry *e, u32 count, u64 *out_size)
{
    *out_size = 0;
    if (count == 0) return nullptr;
    // The table is the 8-byte count plus 16 bytes per entry. Two blobs of 100 and 50 bytes give a
    // table of 40 and a file of 112 + 40 + 150 = 302 bytes, with blob offsets 40 and 140.
    u64 table = 8 + 16ull * count, blobs = 0;
    for (u32 i = 0; i < count; i++) blobs += e[i].size;
    u64 size = k_data_at + table + blobs;
    if (size > BLOB_MAX_SIZE) return nullptr;
    u8 *f = (u8 *)calloc(1, size);
    if (!f) return nullptr;
    BlobAssetHeader h{};
    h.magic = BLOB_MAGIC;
    h.asset_size = size;
    h.asset_type_hash = fnv1a32("GpuPipelineCacheBlob");
    h.version = BLOB_VERSION;
    memcpy(f, &h, sizeof h);
    put32(f + 56, k_backend_vulkan);
    put32(f + 60, k_format);
    put32(f + 64, id->vendor_id);
    put32(f + 68, id->device_id);
    put64(f + 72, id->driver_version);
    memcpy(f + 80, id->uuid, 16);
    // The offset counts from this field: 96 + 16 is 112, which is k_data_at.
    BlobPtr data{16, (u32)(table + blobs), 1, fnv1a32("u8")};
    memcpy(f + 96, &data, sizeof data);
    u8 *d = f + k_data_at;
    put64(d, count);
    u64 at = table;
    for (u32 i = 0; i < count; i++) {
        put64(d + 8 + 16ull * i, e[i].key);
        put32(d + 16 + 16ull * i, (u32)at);
        put32(d + 20 + 16ull * i, e[i].size);
        memcpy(d + at, e[i].data, e[i].size);
        at += e[i].size;
    }
    *out_size = size;
    return f;
}

// The first k_data_at bytes of a file of size bytes: its header, format and adapter identity.
static bool header_fits(const u8 *f, u64 size, const VulkanCacheIdentity *id)
{
    // Asks for the entry count as well, since the parser reads it straight afterwards. f may hold
    // just the start of the file, while size is that of the whole file.
    if (!f || size < k_data_at + 8) return false;
    BlobAssetHeader h;
    memcpy(&h, f, sizeof h);
    if (h.magic != BLOB_MAGIC || h.version != BLOB_VERSION || h.asset_size != size ||
        h.asset_type_hash != fnv1a32("GpuPipelineCacheBlob")) {
        return false;
    }
    return get32(f + 56) == k_backend_vulkan && get32(f + 60) == k_format && get32(f + 64) == id->vendor_id &&
           get32(f + 68) == id->device_id && get64(f + 72) == id->driver_version && memcmp(f + 80, id->uuid, 16) == 0;
}

// Returns the entry count, or -1 for a file that does not fit. On success the table and data
// pointers point into f, which must then outlive them; on failure they are left untouched.
i64 vulkan_cache_parse(const u8 *f, u64 size, const VulkanCacheIdentity *id, const u8 **table, const u8 **data)
{
    if (!header_fits(f, size, id)) return -1;
    BlobPtr p;
    memcpy(&p, f + 96, sizeof p);
    u64 data_size = size - k_data_at;
    if (p.offset != 16 || p.size != data_size) return -1;
    const u8 *d = f + k_data_at;
    u64 n = get64(d);
    // Dividing avoids the overflow that 16 * n could suffer with a damaged count. With 190 data
    // bytes at most (190 - 8) / 16 = 11 entries are accepted.
    if (n > (data_size - 8) / 16) return -1;
    u64 table_end = 8 + 16 * n;
    for (u64 i = 0; i < n; i++) {
        u64 key = get64(d + 8 + 16 * i);
        u64 off = get32(d + 16 + 16 * i), len = get32(d + 20 + 16 * i);
        // Strictly ascending keys are what the binary search in vulkan_pipeline_cache_find relies
        // on; a duplicate is refused too.
        if (i > 0 && key <= get64(d + 8 + 16 * (i - 1))) return -1;
        // A blob may neither overlap the table nor run past the end. Both values were widened to
        // 64 bits, so their sum cannot wrap.
        if (off < table_end || off + len > data_size) return -1;
    }
    *table = d + 8;
    *data = d;
    return (i64)n;
}

// Takes ownership of bytes and frees them whether or not the write succeeds.
u32 gpu_pipeline_cache_write(const char *path, u8 *bytes, u64 size)
{
    char tmp[1100];
    // The process id keeps two running instances from writing the same temporary file.
    fmt_buf(tmp, sizeof tmp, "%.%.tmp", path, os_current_process_id());
    // The real file is touched only by the move, and only after the temporary one was written in
    // full, so a failed write leaves the previous cache in place.
    bool ok = os_write_temp_file(tmp, bytes, size) && os_move_file(tmp, path);
    if (!ok) {
        os_delete_file(tmp);
        JX_LOG_WARN("gpu", "pipeline cache: could not replace %; the next launch compiles what it misses", path);
    }
    free(bytes);
    return ok ? 1u : 0u;
}

static VulkanCacheIdentity identity(void)
{
    VulkanCacheIdentity id{};
    id.vendor_id = g_gpu->vendor_id;
    id.device_id = g_gpu->device_id;
    id.driver_version = g_gpu->driver_version;
    memcpy(id.uuid, g_gpu->pipeline_cache_uuid, 16);
    return id;
}

// ---- The cache in memory. ----

void vulkan_pipeline_cache_init(void)
{
    // Both records are created before any early return, so the compile pool exists even where the
    // disk cache stays off; find and add then see enabled as 0 and do nothing.
    g_cache = (VulkanPipelineCacheState *)calloc(1, sizeof(VulkanPipelineCacheState));
    g_compile = (GpuCompilePool *)calloc(1, sizeof(GpuCompilePool));
    // NVIDIA's driver keeps a cache of its own.
    if (g_gpu->vendor_id == 0x10DE) return;
    char dir[900];
    if (!os_app_data_dir("pipeline_cache", dir, sizeof dir)) {
        JX_LOG_WARN("gpu", "pipeline cache: no per-user data folder for it (something else stands in its way); "
                           "pipelines are compiled at every launch");
        return;
    }
    fmt_buf(g_cache->path, sizeof g_cache->path, "%/vulkan.jxa", dir);
    // Set before loading, so a missing or refused file still lets new blobs be collected and
    // saved.
    g_cache->enabled = 1;
    g_cache->lock = os_mutex_create();
    u64 size = os_file_size(g_cache->path);
    if (size == 0 || size > BLOB_MAX_SIZE) return;
    // The header first: a file that is not this adapter's cache (or whose size is not the one
    // it was written with) is never read whole, however large it has grown.
    VulkanCacheIdentity id = identity();
    // 120 bytes, exactly the least that header_fits accepts.
    u8 head[k_data_at + 8];
    if (os_read_file_range(g_cache->path, 0, sizeof head, head) != sizeof head || !header_fits(head, size, &id))
        return;
    u8 *bytes = (u8 *)malloc(size);
    if (!bytes || os_read_file_range(g_cache->path, 0, (u32)size, bytes) != size) {
        free(bytes);
        return;
    }
    i64 n = vulkan_cache_parse(bytes, size, &id, &g_cache->loaded_table, &g_cache->loaded_data);
    if (n < 0) {
        // Stale, truncated or from another driver: ignored, and replaced by the next save.
        free(bytes);
        g_cache->loaded_table = g_cache->loaded_data = nullptr;
        return;
    }
    // Kept until shutdown, because loaded_table and loaded_data point into it.
    g_cache->file = bytes;
    g_cache->file_size = size;
    g_cache->loaded_count = (u64)n;
    JX_LOG_INFO("gpu", "Vulkan: pipeline cache loaded from disk (% entries)", (u64)n);
}

// The returned pointer stays valid until the cache shuts down: growing the added list moves its
// entries, not the blobs they point to.
bool vulkan_pipeline_cache_find(u64 key, const u8 **data, u32 *size)
{
    VulkanPipelineCacheState *c = g_cache;
    if (!c || !c->enabled) return false;
    bool found = false;
    os_mutex_lock(c->lock);
    // Searched from the newest entry back, so the latest blob added for a key wins, here as in the
    // merged file.
    for (u32 i = c->added_count; i-- > 0 && !found;) {
        if (c->added[i].key == key) *data = c->added[i].data, *size = c->added[i].size, found = true;
    }
    os_mutex_unlock(c->lock);
    if (found) return true;
    // No lock is needed for this part: the loaded table does not change between init and shutdown.
    u64 lo = 0, hi = c->loaded_count;
    while (lo < hi) {
        u64 mid = (lo + hi) / 2;
        // loaded_table starts after the entry count, so record mid lies at 16 * mid: the key, then
        // the offset at 8 and the size at 12.
        u64 k = get64(c->loaded_table + 16 * mid);
        if (k == key) {
            *data = c->loaded_data + get32(c->loaded_table + 16 * mid + 8);
            *size = get32(c->loaded_table + 16 * mid + 12);
            return true;
        }
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    return false;
}

void vulkan_pipeline_cache_add(u64 key, const void *data, u64 size)
{
    VulkanPipelineCacheState *c = g_cache;
    if (!c || !c->enabled || size == 0 || size > 0xFFFFFFFFull) return;
    // The cache keeps its own copy, made before taking the lock to hold that only briefly. If
    // memory runs out the blob is simply not cached.
    u8 *copy = (u8 *)malloc(size);
    if (!copy) return;
    memcpy(copy, data, size);
    os_mutex_lock(c->lock);
    if (c->added_count == c->added_capacity) {
        u32 cap = c->added_capacity ? c->added_capacity * 2 : 64;
        VulkanCacheEntry *n = (VulkanCacheEntry *)realloc(c->added, cap * sizeof *n);
        // A failed realloc leaves the old array valid, so only the new copy is given up.
        if (!n) {
            os_mutex_unlock(c->lock);
            free(copy);
            return;
        }
        c->added = n;
        c->added_capacity = cap;
    }
    // Duplicate keys are not looked for here; lookup and merge settle them in favour of the
    // newest.
    c->added[c->added_count++] = VulkanCacheEntry{key, copy, (u32)size};
    os_mutex_unlock(c->lock);
}

static int by_key(const void *a, const void *b)
{
    u64 x = ((const VulkanCacheEntry *)a)->key, y = ((const VulkanCacheEntry *)b)->key;
    // Compared rather than subtracted, as the difference of two 64-bit keys does not fit an int.
    return x < y ? -1 : x > y;
}

// Loaded and new entries merged by key (a new one wins), as a file image.
u8 *vulkan_pipeline_cache_build_merged(u64 *out_size)
{
    VulkanPipelineCacheState *c = g_cache;
    *out_size = 0;
    // Held until the image is complete, because the gathered entries only borrow their blobs.
    os_mutex_lock(c->lock);
    u64 n = c->loaded_count + c->added_count;
    VulkanCacheEntry *all = (VulkanCacheEntry *)calloc(n ? n : 1, sizeof *all);
    u64 k = 0;
    // New entries first so that, after a stable sort by key, the first of a key is the newest.
    for (u32 i = c->added_count; i-- > 0;) all[k++] = c->added[i];
    for (u64 i = 0; i < c->loaded_count; i++) {
        const u8 *t = c->loaded_table + 16 * i;
        all[k++] = VulkanCacheEntry{get64(t), (u8 *)c->loaded_data + get32(t + 8), get32(t + 12)};
    }
    // Set under the same lock as the copy above, so a blob added later counts as unsaved. It marks
    // the image as built, not as written.
    c->count_at_last_save = c->added_count;
    // A merge sort keeps equal keys in order.
    VulkanCacheEntry *tmp = (VulkanCacheEntry *)calloc(n ? n : 1, sizeof *tmp);
    // Sorted runs double in length each pass: five entries need widths 1, 2 and 4.
    for (u64 width = 1; width < n; width *= 2) {
        for (u64 lo = 0; lo < n; lo += 2 * width) {
            // Both bounds are clamped to n, so a short or missing right-hand run is merged like
            // any other.
            u64 mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
            // The right run goes first only when its key is strictly smaller. If key 7 was added
            // as A and then B, the gathered order is B, A, and it stays so through the sort.
            u64 a = lo, b = mid, o = lo;
            while (a < mid && b < hi) tmp[o++] = by_key(&all[b], &all[a]) < 0 ? all[b++] : all[a++];
            while (a < mid) tmp[o++] = all[a++];
            while (b < hi) tmp[o++] = all[b++];
        }
        memcpy(all, tmp, n * sizeof *all);
    }
    u64 unique = 0;
    for (u64 i = 0; i < n; i++) {
        // Keeps the first of each group of equal keys, in place; unique never passes i, so no
        // unread entry is overwritten.
        if (unique == 0 || all[unique - 1].key != all[i].key) all[unique++] = all[i];
    }
    VulkanCacheIdentity id = identity();
    u8 *bytes = unique <= 0xFFFFFFFFull ? vulkan_cache_build(&id, all, (u32)unique, out_size) : nullptr;
    os_mutex_unlock(c->lock);
    free(all);
    free(tmp);
    return bytes;
}

// ---- Compile threads. ----

// A "gpu-compile" thread: runs queued jobs until it takes a stop word.
void gpu_compile_worker(void *pool)
{
    GpuCompilePool *p = (GpuCompilePool *)pool;
    for (;;) {
        // One signal is sent per word pushed, so a worker that gets past this finds a word in the
        // ring.
        os_semaphore_wait(p->semaphore);
        os_mutex_lock(p->mutex);
        // The read and write positions only count up; the modulo turns them into ring slots.
        u32 job = p->ring[p->read % GPU_COMPILE_RING];
        p->read++;
        os_mutex_unlock(p->mutex);
        // The ring is first in, first out, so jobs queued before the stop words are still taken
        // and run.
        if (job == k_stop) return;
        while (g_hold.load()) os_sleep_us(200);
        VulkanCompileJob *j = &p->jobs[job];
        // The worker's last access to the job: once the result is nonzero, the slot may be
        // collected and reused. A job function must therefore never return 0, or its slot would
        // stay taken.
        j->result.exchange(j->fn(j));
    }
}

// The scan takes no lock, so slots must be claimed and freed on one thread.
u32 gpu_compile_job_alloc(void)
{
    GpuCompilePool *p = g_compile;
    for (u32 i = 0; i < GPU_COMPILE_JOBS; i++) {
        VulkanCompileJob &j = p->jobs[i];
        if (!j.in_use) {
            j.fn = nullptr;
            // A result left by the slot's previous job would make the new one look finished before
            // it ran.
            j.result.store(0);
            j.in_use = 1;
            j.orphaned = 0;
            j.save = 0;
            j.handle = 0;
            j.work = VulkanPipelineWork{};
            j.save_bytes = nullptr;
            p->live_jobs++;
            return i;
        }
    }
    // Every slot is taken. vulkan_compile_poll ignores this value, as it lies outside the slot
    // range.
    return UINT32_MAX;
}

void gpu_compile_submit(u32 job)
{
    GpuCompilePool *p = g_compile;
    // The threads start with the first submitted job, so a run that compiles nothing creates none.
    if (!p->started) {
        p->mutex = os_mutex_create();
        p->semaphore = os_semaphore_create(0);
        for (OsThread *&t : p->threads) {
            t = os_thread_create(gpu_compile_worker, p);
            os_thread_set_name(t, "gpu-compile");
        }
        p->started = 1;
    }
    // The job must be filled in completely before this point; passing its index under the mutex
    // makes those writes visible to the worker.
    os_mutex_lock(p->mutex);
    p->ring[p->write % GPU_COMPILE_RING] = job;
    p->write++;
    os_mutex_unlock(p->mutex);
    os_semaphore_signal(p->semaphore);
}

static void free_job(VulkanCompileJob *j)
{
    // The code buffer belongs to the job. save_bytes is not freed here because the write has
    // already done so.
    free(j->work.code);
    j->work.code = nullptr;
    j->in_use = 0;
    g_compile->live_jobs--;
}

// Hands a finished pipeline job's result to its record, or releases it when orphaned.
void vulkan_compile_collect_pipeline(VulkanCompileJob *j);

static void collect(u32 index)
{
    VulkanCompileJob *j = &g_compile->jobs[index];
    // Free and unfinished slots are passed over, so this can be called on any slot at any time.
    if (!j->in_use || j->result.load() == 0) return;
    if (j->save) {
        // Cleared here and not by the worker, so a save counts as running until its slot is
        // collected.
        g_cache->save_running.store(0);
    } else {
        vulkan_compile_collect_pipeline(j);
    }
    free_job(j);
}

void vulkan_compile_poll(u32 job)
{
    if (job < GPU_COMPILE_JOBS) collect(job);
}

static u32 save_job(VulkanCompileJob *j)
{
    // A file that cannot be replaced once will not be replaced by the next save either: the
    // run stops saving instead of writing the whole cache and warning again every few frames.
    if (!gpu_pipeline_cache_write(g_cache->path, j->save_bytes, j->save_size)) g_cache->write_failed.store(1);
    // gpu_pipeline_cache_write has freed the buffer, so the pointer must not be used again.
    j->save_bytes = nullptr;
    return 1;
}

void vulkan_compile_frame_begin(void)
{
    GpuCompilePool *p = g_compile;
    if (!p) return;
    // Collecting first also clears save_running, so a save that has just ended does not hold back
    // the next one in this frame. The loop stops once no live job is left.
    for (u32 i = 0; i < GPU_COMPILE_JOBS && p->live_jobs; i++) collect(i);
    VulkanPipelineCacheState *c = g_cache;
    if (!c->enabled || c->save_running.load() || c->write_failed.load()) return;
    os_mutex_lock(c->lock);
    u32 fresh = c->added_count - c->count_at_last_save;
    os_mutex_unlock(c->lock);
    if (fresh < GPU_CACHE_SAVE_EVERY) return;
    u32 job = gpu_compile_job_alloc();
    if (job == UINT32_MAX) return;  // all busy: a later frame tries again
    VulkanCompileJob *j = &p->jobs[job];
    // The merge runs on the calling thread and only the file write goes to a worker. The slot is
    // claimed first, so no image is built without a job to carry it.
    j->save_bytes = vulkan_pipeline_cache_build_merged(&j->save_size);
    if (!j->save_bytes) {
        free_job(j);
        return;
    }
    j->save = 1;
    j->fn = save_job;
    c->save_running.store(1);
    gpu_compile_submit(job);
}

void gpu_pipeline_cache_save(void)
{
    VulkanPipelineCacheState *c = g_cache;
    if (!g_gpu || !c || !c->enabled) return;
    // A background save writes the same temporary file: wait for it (bounded) first.
    u32 ms = g_gpu->frame_wait_ms ? g_gpu->frame_wait_ms : GPU_FRAME_WAIT_DEFAULT_MS;
    // Each turn sleeps about a millisecond, so the counter approximates the time waited. The
    // collect inside is essential, since nothing else clears save_running here.
    for (u32 waited = 0; c->save_running.load() && waited < ms; waited++) {
        for (u32 i = 0; i < GPU_COMPILE_JOBS; i++) {
            if (g_compile->jobs[i].save) collect(i);
        }
        if (c->save_running.load()) os_sleep_us(1000);
    }
    if (c->save_running.load()) {
        JX_LOG_WARN("gpu", "pipeline cache: a background save is still writing %; the exit save is skipped", c->path);
        return;
    }
    if (c->write_failed.load()) return;
    u64 size = 0;
    u8 *bytes = vulkan_pipeline_cache_build_merged(&size);
    if (bytes && !gpu_pipeline_cache_write(c->path, bytes, size)) c->write_failed.store(1);
}

void vulkan_compile_shutdown(void)
{
    GpuCompilePool *p = g_compile;
    if (!p) return;
    if (p->started) {
        os_mutex_lock(p->mutex);
        // One stop word per worker, since each leaves after taking one; the count must match the
        // threads joined below.
        for (u32 i = 0; i < 2; i++) p->ring[p->write++ % GPU_COMPILE_RING] = k_stop;
        os_mutex_unlock(p->mutex);
        os_semaphore_signal(p->semaphore);
        os_semaphore_signal(p->semaphore);
        for (OsThread *t : p->threads) os_thread_join(t, 0);
        os_mutex_destroy(p->mutex);
        os_semaphore_destroy(p->semaphore);
        p->started = 0;
    }
    // With the workers gone, results that finished in the meantime are still in their slots.
    // Collecting them can touch g_cache, so the cache must still exist.
    for (u32 i = 0; i < GPU_COMPILE_JOBS; i++) collect(i);
}

void vulkan_pipeline_cache_shutdown(void)
{
    VulkanPipelineCacheState *c = g_cache;
    if (c) {
        // Saves only if blobs were added since the last image was built. The save does nothing
        // once g_gpu is null, so this must run before the device record goes.
        if (c->enabled && c->added_count > c->count_at_last_save) gpu_pipeline_cache_save();
        for (u32 i = 0; i < c->added_count; i++) free(c->added[i].data);
        free(c->added);
        free(c->file);
        // The lock exists only if init got as far as enabling the cache.
        if (c->lock) os_mutex_destroy(c->lock);
        free(c);
    }
    free(g_compile);
    g_cache = nullptr;
    g_compile = nullptr;
}
