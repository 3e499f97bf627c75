// gpu_pipeline_cache.h: the compile threads and the on-disk pipeline cache, private to the GPU
// layer. Two "gpu-compile" threads run jobs from a 258-entry ring (256 jobs plus one stop word
// per thread); a job makes its pipeline(s) with a VkPipelineCache of its own, seeded from the
// cache file's entry for its key, and files the driver's data under that key afterwards. The
// file ("pipeline_cache/vulkan.jxa" in the per-user data folder) is outside data: a file that
// fails any check is ignored and replaced by the next save.
#pragma once

#include "engine/gpu/gpu_vulkan.h"

struct OsMutex;
struct OsSemaphore;
struct OsThread;

static constexpr u32 GPU_COMPILE_JOBS = 256;
static constexpr u32 GPU_COMPILE_RING = 258;
static constexpr u32 GPU_CACHE_SAVE_EVERY = 16;

// What a job builds; also the synchronous path's argument.
struct VulkanPipelineWork {
    u32 kind;  // 0 graphics, 1 compute
    GpuPipelineDesc desc;          // graphics; code pointers into code
    GpuComputePipelineDesc cdesc;  // compute
    u8 *code;                      // job-owned copy of the shader bytes (async)
    VkPipelineLayout layout;
    VkDescriptorSetLayout set0;  // handed over when the pipeline goes while compiling
    b32 twin;                      // also make the tile twin
    u32 views;
    u64 key, twin_key;
    VkPipeline pipeline, twin_pipeline;
    VkResult result;
    b32 bad_module;  // the module check refused it (its own line said why)
    const char *name;
    VulkanLayout bindings;  // what the modules are checked against
};

struct VulkanCompileJob {
    u32 (*fn)(VulkanCompileJob *job);
    std::atomic<u32> result;  // 0 running, 1 done, 2 failed
    u32 in_use;
    std::atomic<u32> orphaned;  // its pipeline went: a job not yet started is not compiled
    u32 save;                 // a cache-save job
    u64 handle;               // the pipeline it fills
    VulkanPipelineWork work;
    u8 *save_bytes;
    u64 save_size;
};

struct VulkanCacheEntry {
    u64 key;
    u8 *data;
    u32 size;
};

struct VulkanPipelineCacheState {
    b32 enabled;
    char path[1024];
    OsMutex *lock;
    u8 *file;  // the loaded file; its table and blobs are read in place
    u64 file_size;
    u64 loaded_count;
    const u8 *loaded_table;  // {u64 key, u32 offset, u32 size} sorted
    const u8 *loaded_data;   // the data block the offsets count from
    VulkanCacheEntry *added;
    u32 added_count, added_capacity;
    u32 count_at_last_save;
    std::atomic<u32> save_running;
    std::atomic<u32> write_failed;  // a save could not replace the file: no more saves this run
    u32 hits;  // creations that found their key (tests)
};

struct GpuCompilePool {
    VulkanCompileJob jobs[GPU_COMPILE_JOBS];
    u32 ring[GPU_COMPILE_RING];
    u32 read, write;
    u32 live_jobs;
    OsMutex *mutex;
    OsSemaphore *semaphore;
    OsThread *threads[2];
    b32 started;
};

// The cache file's identity words: what a stored blob was made by.
struct VulkanCacheIdentity {
    u32 vendor_id;
    u32 device_id;
    u64 driver_version;
    u8 uuid[16];
};

// The file image for a table of (key, bytes) entries sorted by key; null when count is 0.
u8 *vulkan_cache_build(const VulkanCacheIdentity *id, const VulkanCacheEntry *entries, u32 count, u64 *out_size);
// Checks a file image (bounds in 64 bits, strictly increasing keys, the identity); the entry
// count, or -1 when it must be ignored. table and data point into file on success.
i64 vulkan_cache_parse(const u8 *file, u64 size, const VulkanCacheIdentity *id, const u8 **table, const u8 **data);
// Writes through "<path>.<pid>.tmp" and a replacing move; frees bytes. 1 when the file was
// replaced; 0 after a WARN.
u32 gpu_pipeline_cache_write(const char *path, u8 *bytes, u64 size);

void vulkan_pipeline_cache_init(void);
void vulkan_pipeline_cache_shutdown(void);
// Looks key up: the entries added since start first, then the loaded table. Copies nothing;
// the bytes stay valid until shutdown.
bool vulkan_pipeline_cache_find(u64 key, const u8 **data, u32 *size);
void vulkan_pipeline_cache_add(u64 key, const void *data, u64 size);
// Frame begin: collects finished jobs and starts a save every 16 new entries.
void vulkan_compile_frame_begin(void);
// Collects the job of one pipeline record when it finished.
void vulkan_compile_poll(u32 job);
// Makes what work describes (any thread); false on failure with work->result set.
bool vulkan_pipeline_work_run(VulkanPipelineWork *work);
// A free job slot (cleared, in use), or UINT32_MAX.
u32 gpu_compile_job_alloc(void);
void gpu_compile_submit(u32 job);
// The body of each compile thread (pool: the device's GpuCompilePool).
void gpu_compile_worker(void *pool);
// The cache image of the loaded and new entries merged (a new entry wins); null when empty.
u8 *vulkan_pipeline_cache_build_merged(u64 *out_size);
// Holds the compile threads before they run their next job (tests).
void vulkan_test_hold_compiles(bool hold);
// Stops the threads after the queued jobs, collects everything (shutdown).
void vulkan_compile_shutdown(void);

extern GpuCompilePool *g_compile;
extern VulkanPipelineCacheState *g_cache;
