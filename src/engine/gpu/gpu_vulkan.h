// gpu_vulkan.h: the device record behind gpu.h and the back end's shared helpers.
// Private to the GPU layer and its tests: nothing outside src/engine/gpu includes it.
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/handle.h"
#include "lib/offset_allocator.h"

#include <vulkan/vulkan.h>

#include <atomic>

static constexpr u32 GPU_FRAME_SLOTS = 3;
static constexpr u32 GPU_SWAPCHAIN_MAX_IMAGES = 8;
static constexpr u32 GPU_BINDLESS_MIN = 65536;
static constexpr u32 GPU_FRAME_WAIT_DEFAULT_MS = 5000;
// A CPU device (lavapipe) shares the processor with everything else: a long frame there is a
// busy machine, not a hung GPU.
static constexpr u32 GPU_FRAME_WAIT_CPU_MS = 120000;
static constexpr u32 GPU_IDLE_ALLOCATORS = 64;
static constexpr u32 GPU_SUBMISSION_RING = 64;
static constexpr u32 GPU_UPLOAD_BACKLOG = 511;
static constexpr u32 GPU_UNIFORM_BLOCKS = 16;
static constexpr u32 GPU_UNIFORM_ALIGN = 256;
// Physical queries behind each timestamp. A timestamp written inside a multiview pass fills one
// query per view; some drivers (lavapipe) keep doing so after the pass has ended, so every
// timestamp gets room for the largest view count and is read from its first query.
static constexpr u32 GPU_QUERY_SPAN = 4;
static constexpr u32 GPU_UNIFORM_FIRST_BLOCK = 8388608;
static constexpr u32 GPU_LANDED_PER_FRAME = 512;
static constexpr u32 GPU_STORAGE_IMAGE_WINDOW = 4096;  // storage-image binds per frame
static constexpr u32 GPU_COLOR_VIEW_POOL = 256;  // render-target views (the swapchain's aside)
static constexpr u32 GPU_DEPTH_VIEW_POOL = 256;  // depth views (the swapchain depth's aside)
// The layout every bindless descriptor names: an image with a slot rests in it, per
// subresource, between its writers.
static constexpr VkImageLayout VULKAN_SLOT_LAYOUT = VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL;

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
// Tracked resource states; recording maps each to a layout, stages and accesses.
enum VulkanState : u32 {
    VULKAN_STATE_COMMON = 0,  // fresh (an image's UNDEFINED), or written outside a frame
    VULKAN_STATE_GENERIC_READ,
    VULKAN_STATE_UNORDERED_ACCESS,
    VULKAN_STATE_RENDER_TARGET,
    VULKAN_STATE_DEPTH_WRITE,
    VULKAN_STATE_DEPTH_READ,
    VULKAN_STATE_SHADER_RESOURCE,
    VULKAN_STATE_INDIRECT_ARGUMENT,
    VULKAN_STATE_COPY_SOURCE,
    VULKAN_STATE_COPY_DEST,
    VULKAN_STATE_RESOLVE_SOURCE,
    VULKAN_STATE_RESOLVE_DEST,
    VULKAN_STATE_PRESENT,
    VULKAN_STATE_SHADING_RATE_SOURCE,
    VULKAN_STATE_SHADER_READ_GENERAL,  // sampled while other mips of the image are written
    VULKAN_STATE_RENDER_TARGET_GENERAL,  // rendered while other mips of the image are sampled
    VULKAN_STATE_COUNT,
};

struct VulkanStateInfo {
    VkImageLayout layout;
    VkPipelineStageFlags2 stages;
    VkAccessFlags2 access;         // on images
    VkAccessFlags2 buffer_access;  // on buffers
};
// The state table; an out-of-range state reads as COMMON.
VulkanStateInfo vulkan_state_info(u32 state);

static constexpr u32 GPU_TILE_BYTES = 65536;
static constexpr u32 GPU_SLAB_BYTES = 33554432;
static constexpr u32 GPU_SLAB_TILES = GPU_SLAB_BYTES / GPU_TILE_BYTES;
static constexpr u32 GPU_STAGING_REGIONS = 32;

struct VulkanTileRun {
    u16 slab;
    u16 spare;
    u32 tile_offset;  // in the slab
    u32 first_tile;   // in the buffer
    u32 count;
    u64 allocation;   // the slab allocator's word
};

// A committed piece of an upload buffer's address-space reservation, imported as a buffer.
struct VulkanStagingRegion {
    VkBuffer buffer;
    VkDeviceMemory memory;
    u64 start;
    u64 size;
};

struct VulkanBufferReserve {
    u64 reserved_bytes;
    b32 fallback;
    VulkanTileRun *runs;
    u32 run_count;
    u32 run_capacity;
    u8 *base;  // usage 2: the reservation
    u64 base_size;
    VulkanStagingRegion regions[GPU_STAGING_REGIONS];
    u32 region_count;
};

struct VulkanBuffer {
    VkBuffer buffer;  // null for CPU_WRITE and region-backed upload buffers
    VkDeviceMemory memory;
    u32 type;
    u32 usage;
    u64 size;
    u8 *mapped;
    VkBuffer cpu_write_buffer;  // CPU_WRITE: where the latest copy lives
    u64 cpu_write_offset;
    u32 state;
    u32 last_usage;
    VkBuffer readback;
    VkDeviceMemory readback_memory;
    u8 *readback_mapped;
    u64 readback_ready;  // frame fence value the queued read lands at; 0 none
    u32 append_cursor;
    b32 append_copy;    // CPU_WRITE: the latest copy is this frame's whole-buffer append copy
    u32 pending_index;  // 1 + its latest outside-frame barrier's index; 0 none
    VulkanBufferReserve *reserve;
    const char *label;
    b32 tracked;
};

// Where a texture's memory lives: its own allocation (group 0), or units of a texture heap.
struct VulkanPlacement {
    u32 group;  // 0 own memory, 1 4 KiB units, 2 64 KiB units
    u32 heap;
    u64 allocation;
};

static constexpr u64 GPU_TEXTURE_HEAP_BYTES = 67108864;
static constexpr u32 GPU_TEXTURE_HEAPS = 128;           // per group
static constexpr u64 GPU_PLACED_TEXTURE_MAX = 33554432;  // larger ones get their own memory

struct VulkanTextureHeap {
    VkDeviceMemory memory;
    u32 memory_type;
    OffsetAllocator *units;
};

struct VulkanTexture {
    VkImage image;
    VkDeviceMemory memory;  // null when placed in a texture heap
    VulkanPlacement placement;
    VkImageView view;  // sampled view of the texture's own type (the bindless one)
    u32 bindless_index;
    const char *label;
    VkImageAspectFlags aspect;
    u32 mips;
    u32 layers;   // 6 for cubes
    u32 *states;  // per subresource: mip + layer * mips
    u32 *usages;
    u32 state;    // whole texture
    u32 usage;
    b32 untracked;
    u32 pending_index;  // 1 + its latest outside-frame barrier's index; 0 none
    VkFormat format;
    u32 gpu_format;  // GpuTextureFormat, or GPU_TEXTURE_FORMAT_COUNT for other formats
    u32 width, height, depth;
    b32 is_array, is_3d, is_cube, is_storage, is_shading_rate;
    b32 has_slot;
    u64 upload_fence;  // 0 ready; UINT64_MAX upload open; else the copy value it lands at
    b32 upload_open;
    VkImageView storage_views[16];  // per mip, storage textures
    u32 storage_view_count;
    u64 owner;        // GpuRenderTarget whose attachment this is, or 0
    u32 attachment;
    // An XR runtime's image it holds (imported, or handed back at its release): no shader of
    // ours may reach it until a pass renders into it again.
    b32 runtime_held;
};

// Where each subresource's rows go in staging, and where they come from in the caller's bytes.
struct VulkanSubresourceCopy {
    u64 dst_offset;
    u64 dst_slice_pitch;
    u64 src_offset;
    u64 src_slice_pitch;
    u32 dst_row_pitch;
    u32 src_row_bytes;
    u32 row_bytes;
    u32 rows;
    u32 depth;
    u32 width, height;  // texels of the subresource
};

// An open texture upload (gpu_texture_upload_begin .. gpu_texture_upload_end).
struct VulkanTextureUpload {
    GpuTexture texture;
    u8 *staging;
    u32 count;
    VulkanSubresourceCopy *copies;
    VkBuffer staging_buffer;
    VkDeviceMemory staging_memory;  // dedicated staging, or null for ring bytes
    u64 staging_offset;
    u64 staging_position;
    u64 total;
};

// A render target: attachment textures (colour per attachment, depth) that shaders sample,
// and for multisampled targets the multisampled surfaces they render into first.
struct VulkanSurface {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;  // all layers
    u32 state;
    VkFormat format;
};

struct VulkanXrImages;

struct VulkanRenderTarget {
    const char *name;
    b32 wraps_xr_images;
    VulkanXrImages *xr;  // the runtime's images an XR target wraps
    u32 width, height;
    u32 color_count;  // 0 for depth_only
    u32 mips, samples, views;
    VkFormat formats[8];
    u32 gpu_formats[8];
    f32 clear_colors[8][4];
    b32 depth_only, transient, depth_output, external_resolve;
    VkFormat depth_format;
    GpuTexture color[8];  // what shaders sample: the colour, or the resolved colour
    GpuTexture depth;
    VkImageView color_mip_views[8][16];  // rendering views per mip (single-sample)
    VkImageView depth_view;               // single-sample depth, all views
    VulkanSurface msaa[8];
    VulkanSurface msaa_depth;
    u32 uninitialised;  // bit i colour i, bit 8 depth: first use may discard
    // Tile passes: stage 0 renders into the in-tile surface (and the coverage surface), stage
    // 1 reads them through their layered input views. Made on demand, kept until a resize.
    VulkanSurface tile, coverage;
    VkImageView tile_input, coverage_input;
    u32 tile_format;  // GpuTextureFormat of the in-tile surface
    u32 color_views, depth_views;  // taken from the view pools, given back with the surfaces
    b32 tile_views;                // the tile surfaces' two colour views are taken
    b32 depth_unresolved;
    b32 depth_refusal_logged;
    // The last remake failed: no surfaces until one succeeds, and passes into it are skipped.
    b32 unmade, unmade_logged;
};
// The binding convention: set 0 per pipeline at these bases, set 1 the global bindless set.
static constexpr u32 VULKAN_BIND_UNIFORM = 0;
static constexpr u32 VULKAN_BIND_READ_BUFFER = 32;
static constexpr u32 VULKAN_BIND_WRITE_BUFFER = 64;
static constexpr u32 VULKAN_BIND_STORAGE_IMAGE = 96;
static constexpr u32 VULKAN_BIND_TEXTURE = 128;
static constexpr u32 VULKAN_BIND_SAMPLER = 160;
static constexpr u32 VULKAN_BIND_TILE = 192;
static constexpr u32 VULKAN_LAYOUT_MAX = 192;

struct VulkanLayoutBinding {
    u32 binding;
    VkDescriptorType type;
    u32 count;
    VkShaderStageFlags stages;
    u32 sampler;  // GpuSamplerType of an immutable sampler; UINT32_MAX otherwise
};

// What a description asks of set 0, set 1 and the push constants: a plain record, so it can
// be hashed and compared with what a module declares.
struct VulkanLayout {
    u32 count;
    VulkanLayoutBinding bindings[VULKAN_LAYOUT_MAX];
    b32 bindless;  // uses set 1
    u32 push_size;
    VkShaderStageFlags push_stages;
};

struct VulkanPipeline {
    VkPipeline pipeline;
    VkPipeline twin;  // tile stage 0 without the coverage target
    VkPipelineLayout layout;
    VkDescriptorSetLayout set0;
    const char *name;
    u32 view_count;
    u32 sample_count;
    u32 tile_mode;
    b32 tile_coverage;
    u32 topology;
    b32 failed;
    b32 mismatch_reported;
    u32 color_count;
    VkFormat color_formats[8];
    VkFormat depth_format;
    b32 push_base_instance;
    VulkanLayout *bindings;
    u32 compile_job;  // job slot + 1 while compiling; 0 none
    u32 uniform_hash[32];      // name hash of the block at each uniform register (0 none)
    u8 frame_block_map[32];    // register -> registered frame block, 255 none
    u32 frame_block_count;     // registrations the map was built for
};
struct VulkanComputePipeline {
    VkPipeline pipeline;
    VkPipelineLayout layout;
    VkDescriptorSetLayout set0;
    const char *name;
    b32 failed;
    VulkanLayout *bindings;
    u32 compile_job;
};
struct VulkanTimer {
    const char *name;
    u32 query;
    b32 begun;
    GpuTimerResult result;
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
    b32 vsync_suspended;
    b32 headless;
    b32 state_check;  // the layer's own check that sampled images rest readable (JX_GPU_VALIDATION)
    u32 present_interval;
    u64 upload_ring_size;

    // The window's swapchain (none when headless).
    VkSurfaceKHR surface;
    VkSwapchainKHR swapchain;
    VkFormat swapchain_format;
    VkPresentModeKHR present_mode;
    u32 swapchain_image_count;  // 0 while there is none to render to (minimised, failed)
    VkImage swapchain_images[GPU_SWAPCHAIN_MAX_IMAGES];
    VkImageView swapchain_views[GPU_SWAPCHAIN_MAX_IMAGES];
    VkSemaphore swapchain_done[GPU_SWAPCHAIN_MAX_IMAGES];  // rendering finished, per image
    b32 swapchain_copyable;         // the images allow transfer reads
    VulkanSurface backbuffer_depth;  // D32 at the swapchain's size; state COMMON until first written
    VkSemaphore acquire_sems[GPU_FRAME_SLOTS];
    u32 image_index;
    b32 image_acquired;   // this frame holds image_index
    b32 image_suboptimal;
    b32 acquire_timeout_logged;
    u64 last_present_ns;
    u64 measure_base_ns;      // the last synced present's time; 0 after an unsynced one
    u32 refreshes_measured;   // refreshes between the last two synced presents; 0 until then
    u32 frame_wait_ms;  // 0 = GPU_FRAME_WAIT_DEFAULT_MS; GPU_FRAME_WAIT_CPU_MS on a CPU device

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
    u64 copy_waited;        // copy value the direct queue has already been made to wait for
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
    // The submission that found the ring full when its wait lost the device. No submission
    // follows a loss, so one is enough; it goes when its value is reached, as the ring's do.
    VulkanSubmission ring_spill;
    b32 ring_spilled;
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

    // Named timers: 128 timestamps per slot, a begin and end per timer.
    VkQueryPool timer_pool;
    VkSampler samplers[GPU_SAMPLER_TYPE_COUNT];
    u32 max_push_descriptors;
    u32 timer_next_query;
    u32 timer_free[64];
    u32 timer_free_count;

    // Frame timer: begin and end per slot.
    VkQueryPool frame_timer_pool;
    f64 timestamp_ms_per_tick;
    u64 timestamp_mask;
    f64 frame_time_ms;
    // The open pass.
    b32 in_pass;
    b32 pass_skipped;
    b32 rendering;  // a rendering scope is open on the frame list
    b32 rendering_depth;  // ... with the depth attachment
    u64 pass_target;
    u64 pass_depth_target;  // the target whose depth the pass shares, or 0 (its own)
    u64 pass_resolve;
    u32 pass_views, pass_samples, pass_mip;
    b32 pass_depth_read_only, pass_discard_msaa, pass_skip_resolve;
    b32 swapchain_depth_refusal_logged;
    b32 pass_swapchain;  // the open pass renders to the acquired swapchain image
    // What a rendering scope ended inside the pass needs to begin again (loading).
    VkRenderingAttachmentInfo pass_colors[8];
    VkRenderingAttachmentInfo pass_depth;
    u32 pass_color_count;
    b32 pass_has_depth;
    VkRenderingInfo pass_info;
    VkFormat pass_formats[8];
    VkFormat pass_depth_format;
    u32 pass_tile_stage;  // 0 none, 1 stage 0, 2 stage 1
    b32 pass_coverage;    // the tile pass renders a coverage surface
    VkImageView pass_tile_input, pass_coverage_input;  // what stage-1 pipelines read
    VkRenderingFragmentShadingRateAttachmentInfoKHR pass_rate;  // the bound rate image
    b32 rate_image_bound;
    u64 pass_rate_texture;  // the rate image the open pass moved to its attachment state, or 0
    PFN_vkCmdSetFragmentShadingRateKHR set_shading_rate;

    // Recording state.
    u64 gfx_pipeline;
    b32 draws_usable;
    b32 draws_suppressed;
    u64 cmp_pipeline;
    b32 dispatch_usable;
    b32 dispatch_drop_logged;
    u32 dispatches_since_bind;
    u64 written[64];  // buffers and textures the compute bindings write
    u64 written_textures;  // bit i: written[i] is a texture
    u32 written_mip[64];   // the mip a texture's entry writes
    u32 written_count;
    u32 storage_image_binds;  // storage-image descriptors bound this frame
    u64 depth_resolve[4][4];  // built-in pipelines by GpuDepthFormat and view count - 1
    VulkanTextureHeap *texture_heaps[2];  // 4 KiB and 64 KiB unit groups, GPU_TEXTURE_HEAPS each
    u32 texture_heap_count[2];
    u32 color_views_used, depth_views_used;  // of GPU_COLOR_VIEW_POOL, GPU_DEPTH_VIEW_POOL
    b32 last_triangles;
    PFN_vkCmdPushDescriptorSetKHR push_descriptor_set;
    u64 descriptor_pushes;  // every vkCmdPushDescriptorSetKHR so far

    // Barriers: the in-frame collection and the outside-frame pending list.
    b32 collecting;
    GpuBarrier collected[64];
    u32 collected_count;
    GpuBarrier *pending_barriers;  // merged-away entries stay as holes (resource 0)
    u32 pending_barrier_count;
    u32 pending_barrier_live;
    u32 pending_barrier_capacity;

    // Per-frame upload memory: CPU_WRITE copies and in-frame staging, one slice per slot.
    VkBuffer dynamic_buffer;
    VkDeviceMemory dynamic_memory;
    u8 *dynamic_cpu;
    u64 dynamic_used[GPU_FRAME_SLOTS];
    VkBuffer staging_buffer;
    VkDeviceMemory staging_memory;
    u8 *staging_cpu;
    u64 staging_used[GPU_FRAME_SLOTS];
    u64 storage_align;
    // The upload ring for outside-frame staging.
    VkBuffer ring_buffer;
    VkDeviceMemory ring_memory;
    u8 *ring_cpu;
    u64 ring_capacity;
    u64 ring_buffer_bytes;  // buffer bytes staged since the last submission

    // Growable device buffers: 32 MiB slabs of 64 KiB tiles bound by sparse binding.
    struct Slab {
        VkDeviceMemory memory;
        OffsetAllocator *tiles;
    } *slabs;
    u32 slab_count;
    u32 slab_capacity;
    u32 slab_limit;
    VkSemaphore sparse_sem;  // signalled by sparse binds; the next submission waits for it
    u64 sparse_counter;
    b32 force_fallback;      // test hook
    u32 memory_type_device;  // device-local memory for slabs
    u64 host_import_align;
};

// ---- Barriers (gpu_vulkan_barriers.cpp). ----

// Records the barriers on cmd in runs that name each resource once; returns the calls made.
u32 vulkan_record_barriers(VkCommandBuffer cmd, const GpuBarrier *barriers, u32 count);
// Records the pending outside-frame barriers on cmd and empties the list.
void vulkan_flush_pending_barriers(VkCommandBuffer cmd);
// Pending outside-frame barriers that still change something.
u32 vulkan_pending_barrier_count(void);
// Drops every pending barrier that names the resource (it is being destroyed).
void vulkan_remove_pending_barriers(u64 resource);
// Moves a texture's subresources [first_mip, +mips) x [first_layer, +layers) to state.
void vulkan_texture_transition(u64 texture, u32 first_mip, u32 mip_count, u32 first_layer,
                               u32 layer_count, u32 state, u32 usage);
// Starts and ends an in-frame collection; the end records the batch with one call.
void vulkan_collect_begin(void);
void vulkan_collect_end(void);
// The frame list, with any open rendering scope ended (barriers and copies cannot go inside).
VkCommandBuffer vulkan_frame_cmd(void);
// Ends the open rendering scope, if any.
void vulkan_end_rendering(void);
// Inside a begun pass: opens the scope again (loading what was rendered) when something ended it.
// with_depth 1 or 0 asks for a scope with or without the depth attachment, -1 for either.
bool vulkan_resume_rendering(i32 with_depth);
// True, after the ERROR line "who: 'name' is rendered by the open pass; refused", when the
// frame's open pass renders into the target (its own, shared depth or resolve target): its
// surfaces stay until the pass ends. Every resize and destroy of a target or its attachments
// asks here first.
bool vulkan_refuse_open_pass_target(u64 target, const char *who, const char *name);
// Counters the recording calls add to.
void vulkan_frame_stats_draw(u64 triangles);
void vulkan_frame_stats_bind(void);
void vulkan_frame_stats_dispatch(void);
// Forgets the registered frame uniform blocks (device shutdown).
void vulkan_frame_blocks_reset(void);
// Frame begin: forgets the bound pipelines.
void vulkan_recording_reset(void);
// Moves the storage images dispatches wrote back to sampling, per subresource, except what
// keep binds (null: nothing): the mips it writes, and the other mips of an image it also samples.
// A pass begin and a dispatch of a bindless pipeline call it, so that only the dispatch writing
// a subresource holds it outside the layout the bindless descriptor names.
void vulkan_return_storage_images(const GpuComputeBindings *keep);
// Forgets the storage images held (device shutdown).
void vulkan_storage_images_reset(void);

// Counters of recorded barrier calls, for tests and the benchmark.
struct VulkanBarrierStats {
    u32 calls;
    u32 transitions;
    u32 uav;
};
extern VulkanBarrierStats g_vulkan_barrier_stats;

// ---- Buffers (gpu_vulkan_buffer.cpp). ----

// A buffer with memory of the flags, bound; false after an ERROR line naming what.
bool vulkan_create_buffer(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags flags,
                          VkBuffer *buffer, VkDeviceMemory *memory, u8 **mapped, const char *what);
// Staging for an outside-frame upload: ring bytes, or a dedicated buffer (dedicated set).
struct VulkanStaging {
    VkBuffer buffer;
    u64 offset;
    u8 *cpu;
    u64 position;
    b32 dedicated;
    VkDeviceMemory memory;
};
bool vulkan_stage_upload(u64 size, b32 for_buffer, VulkanStaging *out);
// Tile runs for count tiles of a reserve from first_tile; false (nothing taken) when the pool
// cannot give them.
bool vulkan_tile_runs_alloc(VulkanBufferReserve *r, u32 count, u32 first_tile);
void vulkan_tile_runs_free(VulkanBufferReserve *r, u32 from_run);
bool vulkan_tile_pool_add_slab(void);
// The slab limit for an adapter of that much memory.
u32 vulkan_slab_limit(u64 device_memory);
void vulkan_free_buffer_reserve(VulkanBufferReserve *r);
// Releases the per-frame memory, the ring and the slabs (shutdown).
void vulkan_buffers_shutdown(void);
// Makes the per-frame arenas and the upload ring; false after the failure report.
bool vulkan_buffers_init(void);
// Makes copies written into buffer visible to the host.
void vulkan_host_read_barrier(VkCommandBuffer cmd, VkBuffer buffer);
// Inside a frame: copies bytes into dst at dst_offset through the slot's staging slice (or a
// dedicated buffer released with the frame).
void vulkan_upload_range(GpuBuffer dst, u64 dst_offset, const u8 *src, u64 bytes);
// Frame begin: the slot's arena slices start over, append cursors go back to 0.
void vulkan_buffers_frame_begin(void);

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
// Host memory (zeroed, committed page by page as it is touched) for a buffer whose device
// memory a lost device refused: the CPU side keeps writing until the run ends, nothing is
// uploaded. Logs once per buffer. Null when even the address space is refused.
void *vulkan_lost_stand_in(const char *label, u64 bytes);
void vulkan_lost_stand_in_release(void *memory);
// Submits one batch on queue: waits on (wait, wait_value) when wait is set, signals
// (signal, signal_value) when signal is set.
VkResult vulkan_queue_submit(VkQueue queue, VkCommandBuffer cmd, VkSemaphore wait, u64 wait_value,
                             VkSemaphore signal, u64 signal_value, VkSemaphore binary_wait = VK_NULL_HANDLE,
                             VkSemaphore binary_signal = VK_NULL_HANDLE);
// A memory type index with the flags among type_bits; UINT32_MAX when none.
u32 vulkan_memory_type(u32 type_bits, VkMemoryPropertyFlags flags);

// ---- Uniform chain (gpu_vulkan_uniforms.cpp). ----

bool vulkan_make_uniform_block(u32 size, VulkanUniformBlock *out);
void vulkan_destroy_uniform_block(VulkanUniformBlock *block);
// size writable bytes of the current slot's chain, 256-aligned; null when dropped.
u8 *vulkan_upload_uniforms(u32 size, u32 *out_block, u32 *out_offset);

// ---- Textures (gpu_vulkan_texture.cpp). ----

// The layout of a texture's subresources in staging: 256-byte row pitch, 512-byte aligned
// subresources, block rows for compressed formats. Fills count = mips * layers copies (source
// offsets for a tightly packed chain, mip after mip, layer after layer) and returns the total.
u64 vulkan_texture_footprints(VkFormat format, u32 width, u32 height, u32 depth, u32 mips, u32 layers,
                              VulkanSubresourceCopy *copies);
// Bytes per texel, or per 4x4 block for compressed formats (block set); 0 for unknown formats.
// Refreshes per present from two synced presents' times: whole refresh periods between them,
// rounded (present times jitter), at least 1 (FIFO shows one image a refresh at most), at most 255.
u32 vulkan_refreshes_between(u64 from_ns, u64 to_ns, u64 period_ns);
u32 vulkan_format_bytes(VkFormat format, bool *block);
// What a layout transition of an image of this format names: depth and stencil together for
// the combined formats (views and copies name the depth alone), else the view's aspect.
VkImageAspectFlags vulkan_barrier_aspects(VkFormat format, VkImageAspectFlags view_aspect);
// The KTX internal format's VkFormat, or VK_FORMAT_UNDEFINED when unsupported.
VkFormat vulkan_ktx_format(u32 gl_internal_format);
VulkanTextureUpload *gpu_texture_upload_begin(const GpuTextureMipsDesc *desc, Allocator *allocator);
VulkanTextureUpload *vulkan_texture_upload_begin_ktx(const u8 *bytes, u32 size, const char *label,
                                                     Allocator *allocator);
void gpu_texture_upload_end(VulkanTextureUpload *upload);
// Copies caller bytes into an open upload's staging through its copy table.
void vulkan_texture_upload_copy(VulkanTextureUpload *upload, const u8 *src);
// Whether count more textures fit the pool; else the ERROR line naming what (the creating
// operation) and false. Every texture and render-target creation asks first.
bool gpu_check_texture_budget(const char *what, u32 count);
// Frame begin: landed textures become ready, their barriers on the frame list.
void vulkan_textures_landed(void);
// A ready single-level 2D texture of the format from tightly packed rows (null: no contents).
GpuTexture gpu_make_texture_from_pixels(u32 width, u32 height, const void *pixels, VkFormat format);
// Writes the slot's null descriptor and returns it to the free stack.
void vulkan_release_bindless_slot(u32 slot);
// Writes every bindless slot's null descriptor (creation).
void vulkan_bindless_clear(void);
u16 vulkan_half_from_float(f32 v);

struct VulkanImageSpec {
    VkFormat format;
    u32 width, height, depth, mips, layers;
    b32 is_3d, is_array, is_cube, storage;
    u32 samples;     // 0 means 1
    u32 attachment;  // 0 none, 1 colour, 2 depth
    b32 shading_rate;  // a fragment shading-rate attachment
    const char *track_name;  // memory-tracker label and kind; null: "texture", GPU_MEMORY_TEXTURE
    u32 track_kind;
};
// A device-local image with its own memory, tracked under the label its description names; false when the
// device cannot make it (sizes past its limits included).
// With placement, a single-sample sampled image of at most 32 MiB goes into a texture heap
// (memory then stays null) when one has room or can be made.
bool vulkan_create_image(const VulkanImageSpec &s, VkImage *image, VkDeviceMemory *memory,
                         VulkanPlacement *placement = nullptr);
// Returns a heap placement's units (deferred by a VULKAN_RELEASE_HEAP_RANGE release).
void vulkan_texture_heap_free(u32 group, u32 heap, u64 allocation);
// The release that frees a texture's memory: its own allocation or its heap units.
VulkanRelease vulkan_texture_memory_release(const VulkanTexture &t);
// Frees every texture heap (shutdown, after the textures).
void vulkan_texture_heaps_shutdown(void);
VkImageView vulkan_make_view(VkImage image, VkFormat format, VkImageViewType type, VkImageAspectFlags aspect,
                             u32 first_mip, u32 mips, u32 layers);
// A texture record over a new image with its sampled view and bindless slot (states COMMON:
// an upload moves it on, any other maker calls vulkan_texture_start_readable).
GpuTexture vulkan_make_texture_record(const VulkanImageSpec &s, const char *label);
// Releases the texture as gpu_destroy_texture does, without its refusals: for the owner of an
// attachment (its render target, an XR image set) and the shutdown's teardown.
void vulkan_destroy_texture(GpuTexture texture);
// A new image no upload fills: zeroed (a load of never-written memory reads zero) and moved to
// sampling, since a shader may reach it through its slot before anything writes it. Recorded on
// the frame list, or on a list that runs before the frame: outside a frame, or inside a pass,
// whose rendering scope it leaves open.
void vulkan_texture_start_readable(u64 texture);
// The end of every copy between images: both sides (0: none) back to sampling, one barrier call.
void vulkan_copy_rest(u64 src, u64 dst);
// A bindless slot holding the view (for images the layer does not own).
u32 vulkan_bindless_slot_for(VkImageView view);
// Lets go of an XR target's imported images without destroying them (before its surfaces go).
void vulkan_xr_release_target(VulkanRenderTarget *t);

// ---- Pipelines (gpu_vulkan_layout.cpp, gpu_vulkan_pipeline.cpp). ----

// The layout a description asks for; false after an ERROR line naming the pipeline (counts
// past their arrays, registers past 31, two entries on one binding).
bool vulkan_build_layout(const GpuPipelineDesc *desc, VulkanLayout *out);
bool vulkan_build_compute_layout(const GpuComputePipelineDesc *desc, VulkanLayout *out);
// FNV-1a 64 of the layout record: the seed of the pipeline key.
u64 vulkan_layout_hash(const VulkanLayout *layout);
u64 vulkan_fnv64(u64 h, const void *data, u64 size);
// The binding of set 0 with that number, or null.
const VulkanLayoutBinding *vulkan_layout_find(const VulkanLayout *layout, u32 binding);
// Makes the five fixed samplers (creation); false after the failure report.
bool vulkan_samplers_init(void);
void vulkan_samplers_shutdown(void);

// ---- Depth resolve (gpu_vulkan_resolve.cpp). ----

// The built-in pipeline that resolves multisampled depth of the format and view count, made
// on first use; null (after its ERROR line) when it cannot be made.
VulkanPipeline *vulkan_depth_resolve_pipeline(VkFormat depth, u32 views);
void vulkan_depth_resolve_shutdown(void);
// Sets the pipeline rate 1x1, the rate image overriding it when one is bound (devices with
// rate attachments only; their pipelines take the rate as dynamic state).
void vulkan_set_shading_rate(VkCommandBuffer cmd, bool image);
// Why a pass cannot use its shading-rate image (null: it can): no rate support, a swapchain
// pass, not a rate image, or tiles that do not cover the pass.
struct VulkanTexture;
const char *vulkan_rate_image_reason(const VulkanTexture *rate, bool swapchain, u32 pass_width, u32 pass_height);

// ---- Timers (gpu_vulkan_timers.cpp). ----

// Frame begin: reads the slot's named timers (its fence has passed) and resets its queries.
void vulkan_timers_read(u32 slot);

// ---- Frame counters and the pending registry (gpu_frame_stats.cpp). ----

// Makes the registry's arena ("gpu: frame stats") on first use; later calls do nothing.
void gpu_frame_stats_init(void);
// Frame begin: the current counters become the last frame's, with the live pipeline count.
void vulkan_frame_stats_roll(void);
void vulkan_frame_stats_add_upload(u64 bytes);
void vulkan_frame_stats_pipelines(i32 delta);
// Registers a new pipeline (kind 0 graphics, 1 compute) when its status is 0 (compiling).
void gpu_pending_pipeline_add(u64 handle, u32 kind, u32 status);
// Forgets a destroyed pipeline; a handle the registry does not hold is ignored.
void gpu_pending_pipeline_remove(u64 handle, u32 kind);

// The process-wide device; null when there is none.
extern VulkanDevice *g_gpu;

// "VK_ERROR_DEVICE_LOST"; "unknown" for a result the table lacks.
// Swapchain (gpu_vulkan_swapchain.cpp).
u32 vulkan_window_instance_extensions(u64 window, const char **out, u32 capacity);
VkResult vulkan_swapchain_init(VulkanDevice *d);
void vulkan_swapchain_shutdown(VulkanDevice *d);
void vulkan_surface_shutdown(VulkanDevice *d);
void vulkan_swapchain_frame_begin(void);
bool vulkan_swapchain_acquire(void);
// A layout change of the acquired image.
void vulkan_swapchain_barrier(VkCommandBuffer cmd, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags2 src_stages,
                              VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stages, VkAccessFlags2 dst_access);
void vulkan_swapchain_frame_end(VkCommandBuffer cmd);
bool vulkan_swapchain_present(void);

const char *vulkan_result_name(VkResult result);
// A plain sentence for the common failures, or null.
const char *vulkan_result_explanation(VkResult result);
// The result as eight upper-case hexadecimal digits of its 32 bits ("FFFFFFFC").
void vulkan_result_code(VkResult result, char out[9]);
// Logs "Vulkan: gpu_init: <step> failed: <name> (0x<code>)[ -- <explanation>]; no device".
void vulkan_init_failed(const char *step, VkResult result);
// Logs "gpu_shutdown: leaked <kind> '<label>' (handle <slot>:<generation>)".
void vulkan_report_leak(const char *kind, const char *label, u64 handle);

// Validation errors reported by the layer and by the state check since the process started
// (any device).
u32 vulkan_validation_errors(void);
// Counts one error the GPU layer found itself (the state check's).
void vulkan_count_validation_error(void);

// ---- The state check (gpu_vulkan_state_check.cpp). ----

// With the check on (JX_GPU_VALIDATION set to check, 1 or sync): at a pass begin, every
// subresource of every image the bindless table reaches must rest in the layout its descriptor
// names (VULKAN_SLOT_LAYOUT), the attachments of the pass's own targets (own_targets,
// render-target ids, 0 ignored) aside; any other is one ERROR per image, subresource, state and
// pass, counted as a validation error.
void vulkan_state_check_pass(const char *target_name, const u64 *own_targets, u32 own_count);
// The same at a dispatch whose pipeline binds the bindless table: the mips it binds for storage
// writes are its own, and the other mips of those images that it samples in the general layout.
void vulkan_state_check_dispatch(const char *name);
// Forgets what was reported (device shutdown), so a new device reports afresh.
void vulkan_state_check_reset(void);
// Turns the check on or off for the current device (tests).
void vulkan_test_state_check(bool on);

// ---- Test hooks. ----

// The layout the layer keeps the texture over image in, as its tracked states say (all
// subresources agreeing); VK_IMAGE_LAYOUT_MAX_ENUM when they differ or no texture wraps it.
u32 vulkan_test_image_layout(u64 image);

// Makes the creation step named step fail with result (step null: no injection): a step of
// gpu_init, or "vkCreateCommandPool" for the command allocators made later.
void vulkan_test_fail_step(const char *step, VkResult result);
// The result injected for step, VK_SUCCESS when none is.
VkResult vulkan_injected_failure(const char *step);
// Makes the next count images that take memory of their own (attachments among them) fail to
// get it, as a device out of memory would (0: none).
void vulkan_test_fail_image_memory(u32 count);
// Sets the fence-wait deadline in milliseconds (0: the device's own, 5000 or 120000 on a CPU device).
void vulkan_test_set_wait_deadline(u32 ms);
// Holds the direct and copy queues: work submitted later waits until vulkan_test_release_queues.
void vulkan_test_stall_queues(void);
void vulkan_test_release_queues(void);
void vulkan_test_destroy_gate(void);
void vulkan_test_abandon_gate(void);
// Replaces how uniform blocks are made (null: device memory again).
void vulkan_test_uniform_block_maker(const VulkanUniformBlockMaker *maker);
// Makes growable buffers take the recreate-and-copy path even where they could grow in place.
void vulkan_test_force_fallback(bool on);
// New tile slabs get no device memory (tile-run bookkeeping tests; nothing may bind them).
void vulkan_test_fake_slabs(bool on);
// Answers the sample-count probe from a table instead of the device: bit c of mask set means
// c samples work for colour, bit c of depth_mask for depth. Both 0: ask the device again.
void vulkan_test_fake_sample_probe(u32 color_mask, u32 depth_mask);
// Makes a swapchain step fail with result: "vkCreateSwapchainKHR", "vkAcquireNextImageKHR",
// or "vkCreateImageView" of image number image. step null: no injection.
void vulkan_test_fail_swapchain(const char *step, u32 image, VkResult result);
// Makes the next depth-resolve pipeline creation fail.
void vulkan_test_fail_depth_resolve(bool on);
// Replaces the clock presents are timed by and the display's refresh rate (null and 0: the
// monotonic clock and the window's display).
void vulkan_test_present_clock(u64 (*now_ns)(void), u32 hz);
