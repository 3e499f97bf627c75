// gpu_vulkan.h: the device record behind gpu.h and the back end's shared helpers.
// Private to the GPU layer and its tests: nothing outside src/engine/gpu includes it.
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/handle.h"

#include <vulkan/vulkan.h>

#include <atomic>

static constexpr u32 GPU_FRAME_SLOTS = 3;
static constexpr u32 GPU_BINDLESS_MIN = 65536;
static constexpr u32 GPU_FRAME_WAIT_DEFAULT_MS = 5000;
static constexpr u32 GPU_IDLE_ALLOCATORS = 64;
static constexpr u32 GPU_SUBMISSION_RING = 64;
static constexpr u32 GPU_UPLOAD_BACKLOG = 511;
static constexpr u32 GPU_UNIFORM_BLOCKS = 16;
static constexpr u32 GPU_UNIFORM_ALIGN = 256;
static constexpr u32 GPU_UNIFORM_FIRST_BLOCK = 8388608;
static constexpr u32 GPU_LANDED_PER_FRAME = 512;

// A "command allocator": a pool with one primary command buffer, reset as a whole.
struct VulkanAllocator {
    VkCommandPool pool;
    VkCommandBuffer cmd;
};

enum { VULKAN_LIST_DIRECT = 0, VULKAN_LIST_COPY = 3 };

struct VulkanAllocatorPool {
    VulkanAllocator idle[GPU_IDLE_ALLOCATORS];
    u32 count;
};

// An outside-frame command list (direct or copy) and the staging it took since submission.
struct VulkanOutsideList {
    VulkanAllocator alloc;
    b32 open;
    b32 staging_used;
    u64 first_position;
    u64 bytes;
};

// What a deferred release does once its fence value has passed.
enum VulkanReleaseKind : u32 {
    VULKAN_RELEASE_OBJECT = 0,        // destroy handle (of type) and free memory; drop tracking
    VULKAN_RELEASE_RESERVE = 1,       // free the tile runs of a growable buffer
    VULKAN_RELEASE_BINDLESS_SLOT = 2, // return slot to the bindless free stack
    VULKAN_RELEASE_UAV_SLOT = 3,
    VULKAN_RELEASE_COLOR_VIEW = 4,
    VULKAN_RELEASE_DEPTH_VIEW = 5,
    VULKAN_RELEASE_HEAP_RANGE = 6,
};

struct VulkanRelease {
    u32 kind;
    u32 slot;
    u64 fence;
    VkObjectType type;
    u64 handle;
    VkDeviceMemory memory;
    const void *tracked;  // memory-tracker key, or null
};

struct VulkanReleaseList {
    Arena *arena;
    VulkanRelease *items;
    u32 count;
    u32 capacity;
};

// One submitted outside-frame list: its allocator and object are freed once value passes.
struct VulkanSubmission {
    VkSemaphore semaphore;
    u64 value;
    u64 ring_bound;
    VulkanAllocator alloc;
    u32 type;
    b32 has_object;
    VulkanRelease object;
};

// Upload work on the direct queue (gpu_submit_upload): staging and allocator live until value.
struct VulkanPendingGraphicsUpload {
    u64 value;
    VulkanAllocator alloc;
    b32 has_staging;
    VulkanRelease staging;
};

// A copy-queue upload in flight: its texture becomes ready once the copy value passes.
struct VulkanPendingUpload {
    u64 copy_value;
    u64 staging_position;  // UINT64_MAX: no ring staging
    b32 has_staging;
    VulkanRelease staging;
    b32 has_orphan;        // the texture was destroyed during the upload: release these
    VulkanRelease orphan_image;
    VulkanRelease orphan_memory;
    u64 texture;
};

struct VulkanUniformBlock {
    VkBuffer buffer;
    VkDeviceMemory memory;
    u8 *cpu;
    u32 size;
};

struct VulkanFrameSlot {
    VulkanAllocator frame;  // the frame list
    u64 fence_value;
    VulkanReleaseList releases;
    VulkanUniformBlock blocks[GPU_UNIFORM_BLOCKS];
    u32 block_count;
    b32 frame_timer_written;
    u64 timer_mask;
};

// How uniform blocks are made; tests put a fake in place of device memory.
struct VulkanUniformBlockMaker {
    bool (*make)(u32 size, VulkanUniformBlock *out);
    void (*destroy)(VulkanUniformBlock *block);
};

// Placeholder records of the handle pools; each kind's issue fills its own.
struct VulkanBuffer {
    VkBuffer buffer;
    VkDeviceMemory memory;
    u64 size;
    u32 usage;
    const char *label;
};
struct VulkanTexture {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
    u32 bindless_index;
    const char *label;
};
struct VulkanRenderTarget {
    const char *name;
    b32 wraps_xr_images;
};
struct VulkanPipeline {
    VkPipeline pipeline;
    const char *name;
};
struct VulkanComputePipeline {
    VkPipeline pipeline;
    const char *name;
};
struct VulkanTimer {
    const char *name;
    u32 query;
    b32 begun;
};

struct VulkanDevice {
    // Core objects.
    VkInstance instance;
    VkDebugUtilsMessengerEXT messenger;
    VkPhysicalDevice physical_device;
    VkDevice device;
    u32 queue_family;
    VkQueue queue;       // graphics, compute and transfer
    VkQueue copy_queue;  // the family's second queue, or queue itself
    b32 instance_from_xr;
    b32 device_from_xr;
    const GpuXrBinding *xr_binding;

    // Adapter identity (also the pipeline cache's).
    GpuAdapterInfo adapter;
    u32 vendor_id;
    u32 device_id;
    u32 driver_version;
    u8 pipeline_cache_uuid[VK_UUID_SIZE];
    u8 device_uuid[VK_UUID_SIZE];
    u32 api_version;
    VkPhysicalDeviceLimits limits;

    // Capabilities (probed once at creation; the sample mask on first query).
    b32 float32_filtering;
    b32 depth_linear_filter[4];  // per GpuDepthFormat
    b32 sparse_buffers;
    b32 host_memory_import;
    b32 push_descriptors;
    b32 null_descriptor;
    b32 multiview;
    b32 bc_textures;
    b32 shading_rate;
    u32 shading_rate_tile;
    b32 shading_rate_additional;
    u64 max_resource_size;
    u32 max_storage_bindings;
    u32 max_view_count;
    u32 sample_mask;
    u32 max_anisotropy;
    u32 max_frame_latency;

    // Creation parameters.
    u64 window;
    u32 width, height;
    b32 vsync;
    b32 headless;
    u32 present_interval;
    u64 upload_ring_size;
    u32 frame_wait_ms;  // 0 = GPU_FRAME_WAIT_DEFAULT_MS; only tests change it

    // Bindless set: every sampled texture's view lives at one index of its one binding.
    u32 bindless_capacity;
    VkDescriptorPool bindless_pool;
    VkDescriptorSetLayout bindless_layout;
    VkDescriptorSet bindless_set;
    u32 *bindless_free;  // stack of free slots, top at bindless_free_count
    u32 bindless_free_count;

    // Handle pools.
    Arena *pool_arenas[5];
    Allocator pool_allocators[5];
    HandleArray<VulkanBuffer> buffers;
    HandleArray<VulkanTexture> textures;
    HandleArray<VulkanRenderTarget> render_targets;
    HandleArray<VulkanPipeline> pipelines;
    HandleArray<VulkanComputePipeline> compute_pipelines;
    HandleArray<VulkanTimer> timers;
    Arena *general;
    Allocator general_allocator;

    // Frame state.
    b32 in_frame;
    b32 lost;
    VkResult lost_result;
    u64 frame_index;
    u32 slot;
    VulkanFrameSlot slots[GPU_FRAME_SLOTS];
    VkSemaphore frame_sem;  // timeline: the direct queue's progress
    u64 fence_counter;      // last value signalled on it
    VkSemaphore copy_sem;   // timeline: the copy queue's progress
    u64 copy_counter;
    u64 present_ring[GPU_FRAME_SLOTS];
    u32 present_counter;
    VkCommandBuffer cmd;    // the frame list while a frame is open

    // Outside-frame work.
    VulkanAllocatorPool allocator_pools[2];  // direct, copy
    VulkanOutsideList batch_list;            // direct queue
    VulkanOutsideList copy_list;             // copy queue
    VulkanSubmission ring[GPU_SUBMISSION_RING];
    u32 ring_head;
    u32 ring_count;
    u64 staging_head;
    u64 staging_tail;
    VulkanPendingGraphicsUpload *graphics_uploads;
    u32 graphics_upload_count;
    u32 graphics_upload_capacity;
    u32 max_pending_uploads;
    VulkanPendingUpload *pending_uploads;
    u32 pending_upload_count;
    u32 pending_upload_capacity;
    u64 *landed;  // texture handles whose copies landed
    u32 landed_count;
    u32 landed_capacity;
    Arena *upload_arena;

    // Uniform chain position in the current slot.
    u32 uniform_block;
    u32 uniform_offset;
    VulkanUniformBlockMaker uniform_maker;

    // Frame timer: begin and end per slot.
    VkQueryPool frame_timer_pool;
    f64 timestamp_ms_per_tick;
    u64 timestamp_mask;
    f64 frame_time_ms;
    u32 memory_type_upload;  // host-visible, coherent
    u32 memory_type_readback;  // host-visible, cached when there is one
    u32 memory_type_device;  // device-local
};

// ---- Submission and deferred release (gpu_vulkan_submit.cpp). ----

// An idle, reset allocator of the type (VULKAN_LIST_*), or a new one; null allocator on failure.
VulkanAllocator vulkan_acquire_allocator(u32 type);
// Back to the pool of its type; released when that pool holds 64 already.
void vulkan_return_allocator(u32 type, VulkanAllocator alloc);
// The outside-frame direct (batch) or copy list, opened when needed; null when no allocator.
VkCommandBuffer vulkan_outside_direct_list(void);
VkCommandBuffer vulkan_outside_copy_list(void);
void vulkan_submit_outside_direct(const VulkanRelease *object);
void vulkan_submit_outside_copy(void);
void vulkan_retire_submissions(void);
// Appends a release to the current slot's list, stamped with the value that covers the GPU
// work recorded so far.
void vulkan_defer_release(const VulkanRelease *release);
void vulkan_drain_releases(u32 slot, u64 completed);
void vulkan_run_release(const VulkanRelease *release);
// Waits for the GPU, then drains every slot (the current one only outside a frame).
void vulkan_reclaim_all(void);
// Keeps at most 511 copy-queue uploads outstanding.
void vulkan_limit_upload_backlog(void);
// Retires landed copy uploads into the landed list (all of them when max is UINT32_MAX).
void vulkan_collect_landed_uploads(u64 completed, u32 max_landed);
// Frees the staging and allocators of direct-queue uploads that completed.
void vulkan_retire_graphics_uploads(u64 completed);
// Executes the upload list on the direct queue; staging and allocator live until it is done.
void gpu_submit_upload(const VulkanRelease *staging, VulkanAllocator alloc);
// The completed value of a timeline semaphore; a lost device reads as lost (and 0).
u64 vulkan_completed(VkSemaphore semaphore);
// Waits for value with the frame deadline; false (device marked lost) when it did not arrive.
bool vulkan_wait(VkSemaphore semaphore, u64 value);
// The same, marking the device lost with reason when the deadline passes.
bool vulkan_wait_for(VkSemaphore semaphore, u64 value, const char *lost_reason);
// Marks the device lost by a failing result ("Vulkan: device lost: NAME (0xCODE) -- ...").
void vulkan_device_lost_result(VkResult result);
// Marks the device lost for a reason of the layer's own.
void vulkan_mark_device_lost(const char *reason);
// True when the device is, or now turns out to be, lost.
bool vulkan_check_device_lost(void);
// Submits one batch on queue: waits on (wait, wait_value) when wait is set, signals
// (signal, signal_value) when signal is set.
VkResult vulkan_queue_submit(VkQueue queue, VkCommandBuffer cmd, VkSemaphore wait, u64 wait_value,
                             VkSemaphore signal, u64 signal_value);
// A memory type index with the flags among type_bits; UINT32_MAX when none.
u32 vulkan_memory_type(u32 type_bits, VkMemoryPropertyFlags flags);

// ---- Uniform chain (gpu_vulkan_uniforms.cpp). ----

bool vulkan_make_uniform_block(u32 size, VulkanUniformBlock *out);
void vulkan_destroy_uniform_block(VulkanUniformBlock *block);
// size writable bytes of the current slot's chain, 256-aligned; null when dropped.
u8 *vulkan_upload_uniforms(u32 size, u32 *out_block, u32 *out_offset);

// ---- Frames (gpu_vulkan_frame.cpp). ----

void vulkan_frame_stats_add_upload(u64 bytes);
void vulkan_frame_stats_pipelines(i32 delta);

// The process-wide device; null when there is none.
extern VulkanDevice *g_gpu;

// "VK_ERROR_DEVICE_LOST"; "unknown" for a result the table lacks.
const char *vulkan_result_name(VkResult result);
// A plain sentence for the common failures, or null.
const char *vulkan_result_explanation(VkResult result);
// The result as eight upper-case hexadecimal digits of its 32 bits ("FFFFFFFC").
void vulkan_result_code(VkResult result, char out[9]);
// Logs "Vulkan: gpu_init: <step> failed: <name> (0x<code>)[ -- <explanation>]; no device".
void vulkan_init_failed(const char *step, VkResult result);
// Logs "gpu_shutdown: leaked <kind> '<label>' (handle <slot>:<generation>)".
void vulkan_report_leak(const char *kind, const char *label, u64 handle);

// Validation errors reported by the layer since the process started (any device).
u32 vulkan_validation_errors(void);

// ---- Test hooks. ----

// Makes the creation step named step fail with result (step null: no injection).
void vulkan_test_fail_step(const char *step, VkResult result);
// Sets the fence-wait deadline in milliseconds (0: the default 5000).
void vulkan_test_set_wait_deadline(u32 ms);
// Holds the direct and copy queues: work submitted later waits until vulkan_test_release_queues.
void vulkan_test_stall_queues(void);
void vulkan_test_release_queues(void);
void vulkan_test_destroy_gate(void);
// Replaces how uniform blocks are made (null: device memory again).
void vulkan_test_uniform_block_maker(const VulkanUniformBlockMaker *maker);
// Answers the sample-count probe from a table instead of the device: bit c of mask set means
// c samples work for colour, bit c of depth_mask for depth. Both 0: ask the device again.
void vulkan_test_fake_sample_probe(u32 color_mask, u32 depth_mask);
