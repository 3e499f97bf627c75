// gpu_vulkan.h: the device record behind gpu.h and the back end's shared helpers.
// Private to the GPU layer and its tests: nothing outside src/engine/gpu includes it.
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/handle.h"

#include <vulkan/vulkan.h>

#include <atomic>

enum {
    GPU_FRAME_SLOTS = 3,
    GPU_BINDLESS_MIN = 65536,
    GPU_FRAME_WAIT_DEFAULT_MS = 5000,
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
};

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
// Answers the sample-count probe from a table instead of the device: bit c of mask set means
// c samples work for colour, bit c of depth_mask for depth. Both 0: ask the device again.
void vulkan_test_fake_sample_probe(u32 color_mask, u32 depth_mask);
