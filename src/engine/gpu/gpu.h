// gpu.h: the GPU layer's public interface, on Vulkan 1.3.
// One device per process, made by gpu_init and reached by every call through one pointer.
// Every call is a no-op (0, false, an invalid handle or a zeroed record) without a device,
// and almost every one returns at once once the device is marked lost. Everything runs on
// the main thread unless its comment says otherwise; recording calls work only between
// gpu_begin_frame and gpu_end_frame ("% must be called inside a frame" otherwise).
// Broken rules are fatal assertions; recoverable misuse and exhausted capacities are logged
// and the work is dropped. Log category "gpu".
#pragma once

#include "lib/base.h"

struct Allocator;
struct OffsetAllocator;

// ---- Handles: generation << 32 | slot; generation 0 (even) is no object. ----

struct GpuBuffer { u64 id; };
struct GpuTexture { u64 id; };
struct GpuRenderTarget { u64 id; };
struct GpuPipeline { u64 id; };
struct GpuComputePipeline { u64 id; };
struct GpuTimer { u64 id; };
struct GpuUpscaler { u64 id; };

inline u32 gpu_handle_slot(u64 id) { return (u32)id; }
inline u32 gpu_handle_generation(u64 id) { return (u32)(id >> 32); }

// ---- Enumerations (u32; values in order from 0). ----

enum GpuShaderStage : u32 {
    GPU_STAGE_NONE,
    GPU_STAGE_VERTEX,
    GPU_STAGE_FRAGMENT,
    GPU_STAGE_VERTEX_FRAGMENT,
    GPU_STAGE_COMPUTE,
};

enum GpuTexBindMode : u32 {
    GPU_TEX_BIND_SINGLE,
    GPU_TEX_BIND_ARRAY,
    GPU_TEX_BIND_BINDLESS,
    GPU_TEX_BIND_3D,
    GPU_TEX_BIND_CUBE,
    GPU_TEX_BIND_BINDLESS_ARRAY,
    GPU_TEX_BIND_BINDLESS_3D,
};

enum GpuSamplerType : u32 {
    GPU_SAMPLER_LINEAR,
    GPU_SAMPLER_NEAREST,
    GPU_SAMPLER_DEPTH,
    GPU_SAMPLER_LINEAR_CLAMP,
    GPU_SAMPLER_ANISO,
    GPU_SAMPLER_TYPE_COUNT,
};

enum GpuVertexFormat : u32 {
    GPU_VERTEX_FORMAT_FLOAT2,
    GPU_VERTEX_FORMAT_FLOAT3,
    GPU_VERTEX_FORMAT_FLOAT4,
    GPU_VERTEX_FORMAT_UINT,
    GPU_VERTEX_FORMAT_UBYTE4,
};

enum GpuPrimitiveTopology : u32 {
    GPU_PRIMITIVE_TRIANGLES,
    GPU_PRIMITIVE_LINES,
    GPU_PRIMITIVE_POINTS,
};

enum GpuCullMode : u32 { GPU_CULL_NONE, GPU_CULL_BACK, GPU_CULL_FRONT };

enum GpuFaceWinding : u32 { GPU_FACE_CCW, GPU_FACE_CW };

// GREATER is 0, so a zeroed description tests reversed depth.
enum GpuCompareFunc : u32 {
    GPU_COMPARE_GREATER,
    GPU_COMPARE_NEVER,
    GPU_COMPARE_EQUAL,
    GPU_COMPARE_GREATER_EQUAL,
    GPU_COMPARE_LESS,
    GPU_COMPARE_NOT_EQUAL,
    GPU_COMPARE_LESS_EQUAL,
    GPU_COMPARE_ALWAYS,
};

enum GpuBlendFactor : u32 {
    GPU_BLEND_ZERO,
    GPU_BLEND_ONE,
    GPU_BLEND_SRC_COLOR,
    GPU_BLEND_ONE_MINUS_SRC_COLOR,
    GPU_BLEND_SRC_ALPHA,
    GPU_BLEND_ONE_MINUS_SRC_ALPHA,
    GPU_BLEND_DST_COLOR,
    GPU_BLEND_ONE_MINUS_DST_COLOR,
    GPU_BLEND_DST_ALPHA,
    GPU_BLEND_ONE_MINUS_DST_ALPHA,
};

enum GpuBlendOp : u32 { GPU_BLEND_OP_ADD, GPU_BLEND_OP_SUBTRACT, GPU_BLEND_OP_REVERSE_SUBTRACT };

enum GpuTextureFormat : u32 {
    GPU_TEXTURE_FORMAT_RGBA8,
    GPU_TEXTURE_FORMAT_RGBA8_SRGB,
    GPU_TEXTURE_FORMAT_RGBA16F,
    GPU_TEXTURE_FORMAT_RG16F,
    GPU_TEXTURE_FORMAT_R16F,
    GPU_TEXTURE_FORMAT_RGB10A2,
    GPU_TEXTURE_FORMAT_R32F,
    GPU_TEXTURE_FORMAT_RGBA32F,
    GPU_TEXTURE_FORMAT_RG32F,
    GPU_TEXTURE_FORMAT_R8,
    GPU_TEXTURE_FORMAT_R16U,
    GPU_TEXTURE_FORMAT_R16_UNORM,
    GPU_TEXTURE_FORMAT_RGBA16_UNORM,
    GPU_TEXTURE_FORMAT_R32U,
    GPU_TEXTURE_FORMAT_R11G11B10F,
    GPU_TEXTURE_FORMAT_RG8,
    GPU_TEXTURE_FORMAT_COUNT,
};

enum GpuDepthFormat : u32 {
    GPU_DEPTH_FORMAT_D32_FLOAT,
    GPU_DEPTH_FORMAT_D16_UNORM,
    GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT,
    GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT,
};

enum GpuIndexFormat : u32 { GPU_INDEX_FORMAT_U16, GPU_INDEX_FORMAT_U32 };

enum GpuTextureKind : u32 {
    GPU_TEXTURE_2D,
    GPU_TEXTURE_2D_ARRAY,
    GPU_TEXTURE_3D,
    GPU_TEXTURE_CUBE,
};

// What the following work needs of a buffer or texture; any other value does nothing.
enum GpuBarrierUsage : u32 {
    GPU_USAGE_SHADER_READ = 1,
    GPU_USAGE_STORAGE_WRITE = 2,
    GPU_USAGE_COLOR_TARGET = 3,
    GPU_USAGE_DEPTH_WRITE = 4,
    GPU_USAGE_INDIRECT_ARGS = 5,
    GPU_USAGE_COPY_SOURCE = 6,
    GPU_USAGE_COPY_DEST = 7,
};

// GpuBufferDesc.type and .usage.
enum {
    GPU_BUFFER_VERTEX = 0,
    GPU_BUFFER_INDEX = 1,
    GPU_BUFFER_RAW = 2,
    GPU_BUFFER_STORAGE = 3,
};
enum {
    GPU_BUFFER_STATIC = 0,
    GPU_BUFFER_CPU_WRITE = 1,
    GPU_BUFFER_MAPPED = 2,
    GPU_BUFFER_GPU_WRITE = 3,
};

// GpuTextureDesc.data_type.
enum {
    GPU_TEXTURE_DATA_ENCODED = 0,
    GPU_TEXTURE_DATA_RGBA8 = 1,
    GPU_TEXTURE_DATA_RGBA_HALF = 2,
    GPU_TEXTURE_DATA_RGBA_FLOAT = 3,
    GPU_TEXTURE_DATA_R16 = 4,
    GPU_TEXTURE_DATA_RGBA8_LINEAR = 5,
};

// ---- Device creation (gpu_init / gpu_shutdown). ----

// The XR runtime's requirements. Only kind 1 (Vulkan) is read; any other kind is treated as
// no binding, silently. The device keeps the pointer for its lifetime.
enum { GPU_XR_BINDING_VULKAN = 1 };
struct GpuXrBinding {
    u32 kind;
    u32 min_api_version;  // Vulkan API version the runtime needs; 0 = 1.3
    u8 device_uuid[16];   // the runtime's physical device (VkPhysicalDeviceIDProperties)
    // Optional: when set, the runtime makes the instance and the device (as its Vulkan
    // enable extension asks). Arguments are the Vulkan create infos and out handles;
    // results are VkResult values. gpu_shutdown destroys what they made.
    i32 (*create_instance)(void *user, const void *instance_create_info, void *out_instance);
    i32 (*create_device)(void *user, void *instance, void *physical_device,
                         const void *device_create_info, void *out_device);
    void *user;
};

// Zero fields mean the defaults shown.
struct GpuInitDesc {
    u64 window;                 // SDL_Window*; 0 makes a headless device
    u32 width, height;          // swapchain size in pixels
    b32 vsync;
    const GpuXrBinding *xr_binding;
    u32 max_buffers;            // 2048
    u32 max_textures;           // 16384
    u32 max_pipelines;          // 256
    u32 max_render_targets;     // 256
    u32 max_compute_pipelines;  // 256
    u32 max_pending_uploads;    // 512
    u32 max_frame_releases;     // 512
    u64 upload_ring_size;       // 64 MiB; clamped to the device's largest allocation
    u32 max_anisotropy;         // 0 means 8, above 16 means 16
    u32 max_frame_latency;      // 1..3, anything else 3
};

enum { GPU_ADAPTER_DISCRETE = 1, GPU_ADAPTER_INTEGRATED = 2, GPU_ADAPTER_SOFTWARE = 3 };

// Text fields are NUL-terminated, trimmed and cut to their size minus one.
struct GpuAdapterInfo {
    char backend[16];  // "vulkan"
    char vendor[32];   // from the PCI vendor id
    char name[64];
    char driver[64];   // "%.%.%.%"
    u32 vendor_id;
    u32 device_id;
    u32 kind;          // GPU_ADAPTER_*; 0 other (virtual GPUs)
    u64 video_memory;
};

// Returns the device (opaque), or null after logging why; a failed creation leaves no device.
void *gpu_init(const GpuInitDesc *desc);
// Destroys what is left (each object logged as a leak) and the device. Main thread, outside a
// frame: anything else is fatal. No-op without a device.
void gpu_shutdown(void);
GpuAdapterInfo gpu_adapter_info(void);

// ---- Capabilities and queries. ----

struct GpuShadingRateCaps {
    u32 supported;
    u32 tile_size;
    u32 additional_rates;
};

// True exactly when a device exists (the host's device test after gpu_init).
b32 gpu_supports_pass_resolve(void);
b32 gpu_supports_tile_stage(void);
// Low word: framebuffer y points up (0); high word: clip depth 0..1 (1). Same without device.
u64 gpu_get_clip_conventions(void);
// Bit c set when c samples work for the HDR colour and the depth format; bit 1 always.
u32 gpu_supported_sample_counts(void);
// The largest supported count not above requested; 1 when none.
u32 gpu_pick_sample_count(u32 requested);
b32 gpu_supports_float32_filtering(void);
// Whether the depth format filters linearly in comparison sampling.
b32 gpu_supports_depth_filtering(GpuDepthFormat format);
GpuShadingRateCaps gpu_shading_rate_caps(void);
// Bindless index of the texture's view; 0 for an invalid or stale handle.
u32 gpu_get_descriptor_index(GpuTexture texture);
// Size in bytes; 0 for an invalid or stale handle.
u32 gpu_buffer_get_size(GpuBuffer buffer);
u64 gpu_max_resource_size(void);
u32 gpu_max_storage_bindings(void);
u32 gpu_max_view_count(void);

// ---- Frames. ----

struct GpuFrameStats {
    u32 draw_calls;
    u64 triangles;
    u32 pipelines;
    u32 pipeline_binds;
    u32 dispatches;
    u64 upload_bytes;
};

void gpu_begin_frame(void);
void gpu_end_frame(void);
b32 gpu_device_lost(void);
// Submits pending outside-frame work and waits (with the frame deadline) for the GPU.
void gpu_wait_idle(void);
void gpu_resize_swapchain(u32 width, u32 height);
b32 gpu_set_present_interval(u32 refreshes);
u32 gpu_present_interval_measured(void);
void gpu_suspend_vsync(b32 on);
b32 gpu_vsync_enabled(void);
GpuFrameStats gpu_frame_counters(void);
f64 gpu_frame_time_ms(void);
// 1 after gpu_init, plus 1 at every completed gpu_end_frame.
u64 gpu_get_frame_index(void);

// ---- Render passes. ----

struct GpuViewportRect {
    u32 x, y, width, height;
};

struct GpuPassDesc {
    f32 clear_color[4];
    f32 clear_depth;
    b32 load_color;
    b32 load_depth;
    b32 per_attachment_clear;
    f32 attachment_clear_colors[8][4];
    GpuRenderTarget render_target;  // 0 or a dead handle: the swapchain
    GpuRenderTarget depth_target;
    u32 mip_level;
    GpuViewportRect viewport;       // width or height 0: the whole target
    b32 depth_read_only;
    u32 reserved0;
    b32 discard_msaa;
    b32 skip_resolve;
    u32 tile_stage;
    GpuTextureFormat tile_format;
    b32 tile_coverage;
    u32 reserved1;
    GpuRenderTarget resolve_target;
    GpuTexture shading_rate_image;
};

void gpu_begin_pass(const GpuPassDesc *desc);
void gpu_end_pass(void);
void gpu_next_stage(void);
void gpu_resolve_render_target_depth(GpuRenderTarget target);
// Remakes every attachment with the sample count; the handle stays valid. 1 when the target now
// has it; 0 after a refusal, on a lost device or after a failed remake (as a resize's).
b32 gpu_set_render_target_sample_count(GpuRenderTarget target, u32 samples);
// Remakes every attachment at the new size; the handle stays valid. 1 when the target now has
// that size (the same size: nothing to do); 0 after a refusal (a dead handle, XR images, an
// external-resolve target, one the open pass renders into) or a failed remake, and the caller
// keeps the size it had. After a failed remake the target has the size and count it had: whole
// when its old surfaces could be made again, else with none (passes into it skipped) until a
// later remake succeeds, at that size too.
b32 gpu_resize_render_target(GpuRenderTarget target, u32 width, u32 height);

// ---- Command recording. ----

struct GpuBindings {
    GpuBuffer vertex_buffer;
    GpuBuffer index_buffer;
    GpuIndexFormat index_format;
    u32 srv_buffer_count;
    GpuBuffer srv_buffers[32];
    u32 texture_count;
    GpuTexture textures[32];
};

struct GpuStorageImageBinding {
    GpuTexture texture;
    u32 mip;
};

struct GpuComputeBindings {
    u32 srv_buffer_count;
    GpuBuffer srv_buffers[32];
    u32 uav_buffer_count;
    GpuBuffer uav_buffers[32];
    u32 storage_image_count;
    GpuStorageImageBinding storage_images[32];
    u32 texture_count;
    GpuTexture textures[32];
};

// Valid only in the frame it was made in.
struct GpuUniformAlloc {
    u32 offset;
    u32 size;
    u64 frame_index;
    u32 block;
};

struct GpuViewport {
    f32 x, y, width, height, min_depth, max_depth;
};

void gpu_apply_pipeline(GpuPipeline pipeline);
void gpu_apply_bindings(const GpuBindings *bindings);
GpuUniformAlloc gpu_upload_uniforms(u32 size, void **out_ptr);
void gpu_apply_uniforms(u32 slot, const GpuUniformAlloc *alloc);
void gpu_apply_uniform_data(u32 slot, const void *data, u32 size);
// Any thread (spin lock).
void gpu_register_frame_uniform_block(u32 name_hash, u32 size);
void gpu_apply_compute_pipeline(GpuComputePipeline pipeline);
void gpu_apply_compute_bindings(const GpuComputeBindings *bindings);
void gpu_apply_compute_uniforms(u32 slot, const void *data, u32 size);
void gpu_set_push_constants(const u32 *values, u32 size);
void gpu_set_scissor(i32 x, i32 y, i32 width, i32 height);
void gpu_set_viewports(const GpuViewport *viewports, u32 count);
void gpu_draw(u32 vertex_count, u32 instance_count);
void gpu_draw_indexed(u32 index_count, u32 instance_count, u32 first_index, u32 first_instance);
void gpu_dispatch(u32 x, u32 y, u32 z);
void gpu_dispatch_indirect(GpuBuffer arguments, u32 offset);
// Orders storage writes of earlier dispatches before later reads.
void gpu_flush_storage_writes(void);

// ---- Barriers. ----

// One tracked transition (or, with before == after and uav set, a storage-write barrier).
struct GpuBarrier {
    u64 resource;     // a GpuBuffer or GpuTexture id
    u32 is_texture;
    u32 subresource;  // 0xFFFFFFFF = all
    u32 state_before;
    u32 state_after;
    u32 uav;
};

void gpu_submit_barrier(const GpuBarrier *barrier);
void gpu_buffer_barrier(GpuBuffer buffer, u32 usage);
void gpu_texture_barrier(GpuTexture texture, u32 usage);
void gpu_texture_barrier_subresource(GpuTexture texture, u32 first_mip, u32 mip_count, u32 usage);

// ---- Buffers. ----

struct GpuBufferDesc {
    u32 type;            // GPU_BUFFER_VERTEX ... GPU_BUFFER_STORAGE
    u32 usage;           // GPU_BUFFER_STATIC ... GPU_BUFFER_GPU_WRITE
    u32 size;
    u32 stride;
    const void *data;
    b32 allow_readback;
    const char *label;
    u32 reserved;
    u32 reserve_size;    // bytes it may grow to in place; 0 = fixed
};

GpuBuffer gpu_make_buffer(const GpuBufferDesc *desc);
void gpu_destroy_buffer(GpuBuffer buffer);
void gpu_update_buffer(GpuBuffer buffer, const void *data, u32 length);
u32 gpu_append_buffer(GpuBuffer buffer, const void *data, u32 length);
b32 gpu_buffer_would_overflow(GpuBuffer buffer, u32 length);
void *gpu_buffer_mapped_ptr(GpuBuffer buffer);
b32 gpu_buffer_grow(GpuBuffer buffer, u64 new_size);
void gpu_copy_buffer(GpuBuffer dst, u64 dst_offset, GpuBuffer src, u64 src_offset, u64 bytes);
void gpu_queue_buffer_read(GpuBuffer buffer);
b32 gpu_get_buffer_read(GpuBuffer buffer, u32 offset, void *dst, u32 length);

// ---- Textures. ----

struct GpuTextureDesc {
    const void *data;
    u32 data_size;
    u32 data_type;  // GPU_TEXTURE_DATA_*
    u32 width, height;
    b32 srgb;
    b32 flip_y;
    const char *label;  // what the state check and leak reports call it ("texture" when null); kept, not copied
};

struct GpuTextureMipsDesc {
    GpuTextureKind kind;
    GpuTextureFormat format;
    u32 width, height;
    u32 depth_or_layers;
    u32 mip_count;
    const void *data;
    u64 data_size;
    u64 reserved;
    const char *label;
};

struct GpuCubemapDesc {
    const void *data;
    u32 data_size;
    u32 data_type;  // 0 KTX with six faces, 1 six RGBA8 faces
    u32 size;
    b32 srgb;
};

struct GpuStorageTextureDesc {
    GpuTextureKind kind;
    GpuTextureFormat format;
    u32 width, height;
    u32 depth;
    u32 layers;
    u32 mip_count;
    const char *label;
};

struct GpuShadingRateImageDesc {
    u32 width, height;  // in shading-rate tiles
    const u8 *data;     // one rate code per tile
};

struct GpuTextureInfo {
    u32 width, height, mip_count, layer_count;
};

GpuTexture gpu_make_texture(const GpuTextureDesc *desc);
GpuTexture gpu_make_texture_mips(const GpuTextureMipsDesc *desc);
GpuTexture gpu_make_texture_r16(u32 width, u32 height, const u16 *pixels);
GpuTexture gpu_make_texture_rgba_float(u32 width, u32 height, const f32 *pixels, b32 keep_32bit);
GpuTexture gpu_make_cubemap(const GpuCubemapDesc *desc);
GpuTexture gpu_make_cubemap_ktx(const void *data, u32 length);
GpuTexture gpu_make_cubemap_rgba8(const void *const faces[6], u32 size, b32 srgb);
GpuTexture gpu_make_storage_texture(const GpuStorageTextureDesc *desc);
GpuTexture gpu_make_shading_rate_image(const GpuShadingRateImageDesc *desc);
GpuTexture gpu_make_target_copy_texture(GpuRenderTarget target, u32 width, u32 height);
b32 gpu_update_texture_region(GpuTexture texture, u32 x, u32 y, u32 width, u32 height,
                              const void *rgba8);
// Copies between images leave both sides ready to sample again (the layout their slots name).
void gpu_copy_texture(GpuTexture src, GpuTexture dst);
b32 gpu_copy_target_to_texture(GpuTexture dst, GpuRenderTarget target, u32 x, u32 y, u32 width,
                               u32 height);
// Releases the texture once the GPU is done with it. A render target's attachment is the
// target's to release (with the target, or remade by a resize): refused (ERROR) and it stays.
void gpu_destroy_texture(GpuTexture texture);
b32 gpu_texture_ready(GpuTexture texture);
b32 gpu_get_texture_info(GpuTexture texture, GpuTextureInfo *out);
GpuTextureKind gpu_get_texture_kind(GpuTexture texture);
u32 gpu_get_texture_3d_srv_index(GpuTexture texture);
u32 gpu_get_texture_array_srv_index(GpuTexture texture);
// The compressed-format code (1 "bc1", 3 "bc3", 4 "bc5", 5 "bc7") a cooked texture's format
// is loaded as: the cooked TextureFormat's value, BC3 3, BC5 4, BC7 5, anything else 1.
u32 gpu_get_native_bc_format(u32 texture_format);
// The native (VkFormat) number of a texture format; unknown values give RGBA8's.
u32 gpu_native_texture_format(GpuTextureFormat format);

// ---- Render targets. ----

struct GpuRenderTargetDesc {
    const char *name;
    u32 width, height;
    u32 color_count;           // 0 means 1; at most 8
    u32 mip_levels;            // 0 means 1
    GpuTextureFormat color_formats[8];
    u32 sample_count;          // 0 means 1
    f32 clear_color[4];
    b32 per_attachment_clear;
    f32 clear_colors[8][4];
    b32 depth_only;
    GpuDepthFormat depth_format;
    b32 needs_depth;
    u32 initial_state;         // 3: every attachment starts initialised
    u32 view_count;            // 0 and 1 mean 1
    b32 transient;
    b32 depth_output;
    b32 external_resolve;
};

struct GpuRenderTargetExtent {
    f32 width, height;
};

struct GpuRenderTargetInfo {
    u32 sample_count;
    u32 view_count;
    b32 has_depth;
};

GpuRenderTarget gpu_make_render_target(const GpuRenderTargetDesc *desc);
// Releases the target and its attachments once the GPU is done with them. A target the open
// pass renders into is refused (ERROR) and stays until the pass ends.
void gpu_destroy_render_target(GpuRenderTarget target);
// The target's attachments, for sampling and copies; they stay the target's (see
// gpu_destroy_texture), and a resize replaces them, so ask again after one.
GpuTexture gpu_get_render_target_color(GpuRenderTarget target, u32 index);
GpuTexture gpu_get_render_target_depth(GpuRenderTarget target);
GpuRenderTargetExtent gpu_get_render_target_extent(GpuRenderTarget target, u32 index);
GpuTextureFormat gpu_get_render_target_format(GpuRenderTarget target, u32 index);
GpuRenderTargetInfo gpu_get_render_target_info(GpuRenderTarget target);
u32 gpu_get_render_target_srv_index(GpuRenderTarget target);

// ---- Pipelines. ----

struct GpuUniformBlockDesc {
    GpuShaderStage stage;
    u32 size;
    u32 binding;
    b32 per_pass;
    u32 name_hash;
};

struct GpuStructuredBufferDesc {
    GpuShaderStage stage;
    u32 binding;
    b32 readonly;
    u32 element_stride;
    u32 name_hash;
};

struct GpuTextureBindingDesc {
    GpuShaderStage stage;
    u32 texture_binding;
    u32 register_space;
    u32 array_size;
    GpuTexBindMode bind_mode;
    b32 is_depth;
    u32 wgsl_sample_type;
    u32 name_hash;
};

struct GpuSamplerBindingDesc {
    GpuShaderStage stage;
    GpuSamplerType sampler_type;
    u32 binding;
    u32 register_space;
};

struct GpuVertexAttr {
    GpuVertexFormat format;
    u32 offset;
    u32 shader_location;
};

struct GpuVertexLayout {
    u32 stride;
    u32 attr_count;
    GpuVertexAttr attrs[8];
};

struct GpuBlendState {
    b32 enabled;
    GpuBlendFactor src_factor;
    GpuBlendFactor dst_factor;
    GpuBlendOp op;
    GpuBlendFactor src_factor_alpha;
    GpuBlendFactor dst_factor_alpha;
    GpuBlendOp op_alpha;
};

// Shader code is SPIR-V with entry point "main"; a length of 0 is refused (SPIR-V carries no
// total size).
struct GpuPipelineDesc {
    const char *name;
    const void *vs_code;
    u32 vs_code_len;
    const void *fs_code;
    u32 fs_code_len;
    const void *multiview_vs_code;
    u32 multiview_vs_code_len;
    const void *multiview_fs_code;
    u32 multiview_fs_code_len;
    u32 multiview_fs_output_mask;
    u32 uniform_block_count;
    GpuUniformBlockDesc uniform_blocks[32];
    u32 srv_buffer_count;
    GpuStructuredBufferDesc srv_buffers[32];
    const char *srv_names[32];
    u32 texture_binding_count;
    GpuTextureBindingDesc texture_bindings[32];
    u32 sampler_binding_count;
    GpuSamplerBindingDesc sampler_bindings[16];
    GpuVertexLayout vertex_layout;
    GpuPrimitiveTopology primitive;
    GpuCullMode cull_mode;
    GpuFaceWinding face_winding;
    GpuCompareFunc depth_compare;
    GpuBlendState blend;
    b32 independent_blend;
    GpuBlendState blend_attachments[8];
    u8 color_write_mask[8];
    u32 color_attachment_count;
    GpuTextureFormat color_formats[8];
    u32 sample_count;
    b32 alpha_to_coverage;
    b32 depth_test;
    b32 depth_write;
    b32 depth_clip_disable;
    GpuDepthFormat depth_format;
    b32 no_depth;
    f32 depth_bias;
    f32 slope_scaled_depth_bias;
    b32 wireframe;
    b32 color_write_disabled;
    u32 push_constants_size;
    GpuShaderStage push_constants_stage;
    u32 push_constants_binding;
    b32 push_constants_base_instance;
    b32 has_srv_heap;
    b32 vs_uses_bindless;
    u32 fs_output_mask;
    b32 compile_async;
    u32 view_count;
    b32 uses_view_index;
    u32 tile_input;
    b32 tile_pass;
    u32 tile_stage;
    GpuTextureFormat tile_format;
    b32 tile_coverage;
    b32 tile_resolve;
    b32 density_map;
};

struct GpuStorageImageDesc {
    u32 binding;
    GpuTextureFormat format;
    u32 access;
    b32 is_array;
    b32 is_3d;
};

struct GpuComputePipelineDesc {
    const char *name;
    const void *code;
    u32 code_len;
    const void *multiview_code;
    u32 multiview_code_len;
    u32 uniform_block_count;
    GpuUniformBlockDesc uniform_blocks[32];
    u32 srv_buffer_count;
    GpuStructuredBufferDesc srv_buffers[32];
    u32 uav_buffer_count;
    GpuStructuredBufferDesc uav_buffers[32];
    u32 storage_image_count;
    GpuStorageImageDesc storage_images[32];
    u32 texture_binding_count;
    GpuTextureBindingDesc texture_bindings[32];
    u32 sampler_binding_count;
    GpuSamplerBindingDesc sampler_bindings[16];
    u32 push_constants_size;
    GpuShaderStage push_constants_stage;
    u32 push_constants_binding;
    b32 storage_image_flag;
    u32 group_size_x, group_size_y, group_size_z;
    b32 bindless_textures;
    b32 compile_async;
};

// The description is rewritten in place (blend normalisation). 0 on failure.
GpuPipeline gpu_make_pipeline(GpuPipelineDesc *desc);
GpuComputePipeline gpu_make_compute_pipeline(GpuComputePipelineDesc *desc);
void gpu_destroy_pipeline(GpuPipeline pipeline);
void gpu_destroy_compute_pipeline(GpuComputePipeline pipeline);
// 0 compiling, 1 ready, 2 failed or invalid.
u32 gpu_pipeline_status(GpuPipeline pipeline);
u32 gpu_compute_pipeline_status(GpuComputePipeline pipeline);
u32 gpu_pipelines_pending(void);
b32 gpu_pipeline_desc_set_view_count(GpuPipelineDesc *desc, u32 views);
b32 gpu_compute_desc_select_multiview(GpuComputePipelineDesc *desc, b32 layered);
b32 gpu_check_view_count(u32 views, const char *caller, const char *name);
void gpu_pipeline_desc_normalize_blend(GpuPipelineDesc *desc);
// At exit: writes the pipeline cache synchronously.
void gpu_pipeline_cache_save(void);

// ---- Staged buffers: a device buffer with a mapped twin; only dirty ranges upload. ----

struct GpuStagedBufferDesc {
    u32 type;
    u32 stride;
    u32 initial_count;
    u32 max_count;
    u32 range_table_size;  // 0 = 131072
    b32 storage;
    const char *label;
    Allocator *allocator;  // non-null: sub-allocation with frees
    const char *config_hint;
};

struct GpuStagedRange {
    u32 begin, end;
};

struct GpuStagedBuffer {
    GpuBuffer upload;
    GpuBuffer gpu;
    u32 in_use;
    u32 high_water;
    u32 ceiling;
    u32 capacity;
    u32 stride;
    GpuStagedRange dirty[16];
    u32 dirty_count;
    b32 storage;
    OffsetAllocator *ranges;
    Allocator *ranges_allocator;
    u32 live_ranges;
    b32 warned;
    const char *label;
    const char *config_hint;
    b32 tracked;
    u32 type;
    void *lost_twin;  // host memory standing in for the twin once the device is lost
};

struct GpuStagedAlloc {
    u32 first;
    u32 count;
    u64 token;  // 0xFFFFFFFF when append-only
};

void gpu_staged_buffer_create(GpuStagedBuffer *buffer, const GpuStagedBufferDesc *desc);
void gpu_staged_buffer_destroy(GpuStagedBuffer *buffer);
u32 gpu_staged_buffer_alloc(GpuStagedBuffer *buffer, u32 count, u64 *out_token);
// The same for sizes that come from outside: 0 with nothing taken when no free range that large
// fits below the ceiling (or the device will not grow the buffer), instead of stopping.
b32 gpu_staged_buffer_try_alloc(GpuStagedBuffer *buffer, u32 count, u32 *out_first, u64 *out_token);
GpuStagedAlloc gpu_staged_buffer_alloc_data(GpuStagedBuffer *buffer, const void *src, u32 count);
void gpu_staged_buffer_free(GpuStagedBuffer *buffer, u64 token);
void gpu_staged_buffer_mark_dirty(GpuStagedBuffer *buffer, u32 first, u32 count);
b32 gpu_staged_buffer_ensure_count(GpuStagedBuffer *buffer, u32 count);
void *gpu_staged_buffer_ptr(GpuStagedBuffer *buffer);
void gpu_staged_buffer_flush(GpuStagedBuffer *buffer);

// ---- Stream buffers: three mapped copies and a device buffer, dirty per 4096-element page. ----

struct GpuStreamBufferDesc {
    u32 type;
    u32 stride;
    u32 count;
    u32 reserve;
    Allocator *allocator;
    u8 dirty_frames;  // 0 means 3
    const char *label;
};

struct GpuStreamBuffer {
    GpuBuffer upload[3];
    void *mapped[3];
    GpuBuffer gpu;
    u8 *page_state;  // written atomically: marks may come from any lane
    u32 *page_min;
    u32 *page_max;
    u32 stride;
    u32 count;
    u32 reserve;
    u32 used_pages;
    u32 high_water;  // atomic max
    u8 dirty_frames;
    const char *label;
    b32 tracked;
    void *lost_copies;  // host memory standing in for the three copies once the device is lost
    u32 pages;
    Allocator *allocator;
};

void gpu_stream_buffer_create(GpuStreamBuffer *buffer, const GpuStreamBufferDesc *desc);
void gpu_stream_buffer_destroy(GpuStreamBuffer *buffer);
b32 gpu_stream_buffer_ensure_count(GpuStreamBuffer *buffer, u32 count);
void gpu_stream_buffer_write(GpuStreamBuffer *buffer, u32 first, const void *src, u32 count);
// Any lane.
void gpu_stream_buffer_mark_dirty(GpuStreamBuffer *buffer, u32 first, u32 count);
void *gpu_stream_buffer_ptr(GpuStreamBuffer *buffer);
GpuBuffer gpu_stream_buffer_gpu_buffer(GpuStreamBuffer *buffer);
void gpu_stream_buffer_flush(GpuStreamBuffer *buffer);

// ---- Timers and the memory tracker. ----

struct GpuTimerResult {
    f64 duration_ms;
    f64 start_ms;  // relative to the frame's earliest timer
    b32 valid;
};

GpuTimer gpu_create_timer(const char *name);
void gpu_timer_begin(GpuTimer timer);
void gpu_timer_end(GpuTimer timer);
GpuTimerResult gpu_timer_result(GpuTimer timer);

enum {
    GPU_MEMORY_BUFFER = 0,
    GPU_MEMORY_TEXTURE = 1,
    GPU_MEMORY_RENDER_TARGET = 2,
    GPU_MEMORY_TILE_SLAB = 4,
    GPU_MEMORY_UNIFORM_BLOCK = 4,
};

struct GpuMemoryEntry {
    const char *name;
    u32 kind;
    u64 gpu_bytes;
    u64 resident_bytes;
    u64 counter_bytes;
    const void *cpu_data;
    u64 cpu_size;
    const void *resource;
};

struct GpuMemoryTotals {
    u64 gpu_bytes;
    u64 resident_bytes;
    u64 counter_bytes;
    u64 working_set;
    u32 entries;  // live entries
};

// The tracker works without a device (its tables live in a heap of their own).
u32 gpu_memory_track_add(const void *resource, const char *name, u32 kind, u64 gpu_bytes,
                         const void *cpu_data, u64 cpu_bytes);
void gpu_memory_track_remove(const void *resource);
void gpu_memory_counter_register(const char *name, const u32 *count, u32 stride);
void gpu_memory_counter_unregister(const u32 *count);
// Bytes of [address, address + size) resident in memory; 0 past 4096 pages.
u64 gpu_memory_resident_bytes(const void *address, u64 size);
// Refreshes the measured fields and returns the totals.
GpuMemoryTotals gpu_memory_report_refresh(void);
// Null for an index that holds no entry.
const GpuMemoryEntry *gpu_memory_entry(u32 index);

// ---- Temporal upscaler: not available on this back end. ----

struct GpuTemporalUpscalerDesc {
    u32 render_width, render_height;
    u32 output_width, output_height;
    u32 min_render_width, min_render_height;
    u32 color_format;
    u32 motion_vector_format;
    GpuTextureFormat output_format;
    b32 depth_source;
    b32 depth_inverted;
    f32 mv_scale_x, mv_scale_y;
};

struct GpuTemporalUpscaleParams {
    GpuTexture color, depth, motion_vectors;
    f32 jitter_x, jitter_y;
    b32 reset;
    f32 pre_exposure;
    u32 input_width, input_height;
    f32 mv_scale_x, mv_scale_y;
};

struct GpuUpscalerRenderSize {
    u32 width, height;
    u32 min_width, min_height;
    u32 max_width, max_height;
};

void gpu_temporal_upscaler_preload(void);
b32 gpu_temporal_upscaler_loading(void);
b32 gpu_supports_temporal_upscale(void);
b32 gpu_temporal_upscaler_render_size(u32 quality, u32 output_width, u32 output_height,
                                      GpuUpscalerRenderSize *out);
GpuUpscaler gpu_make_temporal_upscaler(const GpuTemporalUpscalerDesc *desc);
void gpu_temporal_upscale(GpuUpscaler upscaler, const GpuTemporalUpscaleParams *params);
GpuTexture gpu_temporal_upscale_output(GpuUpscaler upscaler);
void gpu_destroy_temporal_upscaler(GpuUpscaler upscaler);
// The upscaler's dynamic input range at an output size: none here (0, nothing written).
b32 gpu_temporal_upscaler_input_range(u32 output_width, u32 output_height, u32 *min_width, u32 *min_height,
                                      u32 *max_width, u32 *max_height);
// Whether the device is a mobile-class GPU: never on this back end.
b32 gpu_is_mobile_class_device(void);

// Tests only: stands in for a hardware upscaler so that its callers' hardware branches run.
// Null removes it.
struct GpuTemporalUpscalerHook {
    GpuUpscaler (*make)(const GpuTemporalUpscalerDesc *desc);  // {0}: creation failed
    void (*upscale)(GpuUpscaler upscaler, const GpuTemporalUpscaleParams *params);
    GpuTexture (*output)(GpuUpscaler upscaler);
    void (*destroy)(GpuUpscaler upscaler);
};
void gpu_set_temporal_upscaler_hook(const GpuTemporalUpscalerHook *hook);

// ---- XR render targets. ----

// What the XR session's Vulkan graphics binding needs; all zero when the device was not made
// for XR.
struct GpuXrGraphicsBinding {
    u32 kind;  // GPU_XR_BINDING_VULKAN or 0
    u32 queue_family_index;
    u32 queue_index;
    u32 reserved;
    u64 instance;         // VkInstance
    u64 physical_device;  // VkPhysicalDevice
    u64 device;           // VkDevice
    u64 queue;            // VkQueue
};

struct GpuXrSwapchainImage {
    u64 reserved;
    u64 image;  // VkImage owned by the runtime
    u32 width, height;
    u32 layers;
};

GpuXrGraphicsBinding *gpu_xr_graphics_binding(GpuXrGraphicsBinding *out);
// Native (VkFormat) numbers to ask the runtime for.
u32 gpu_xr_native_color_format(GpuTextureFormat format);
u32 gpu_xr_native_depth_format(GpuDepthFormat format);
// A render target over the runtime's images: 1..8 colour and 0..8 depth images of one shape,
// a layer per view; without depth images it gets a depth surface of its own. Image 0 is the
// attachment. The images stay the runtime's (destroying the target never destroys them) and the
// target never resizes. 0 after an ERROR line when the images do not fit.
GpuRenderTarget gpu_xr_make_render_target(const GpuXrSwapchainImage *color_images, u32 color_count,
                                          GpuTextureFormat color_format,
                                          const GpuXrSwapchainImage *depth_images, u32 depth_count,
                                          GpuDepthFormat depth_format);
b32 gpu_xr_set_density_maps(GpuRenderTarget target);
// Hands the target's current runtime image back, right before xrReleaseSwapchainImage: the colour
// one (depth 0) or the runtime's depth (depth 1) moves to its attachment layout, the one the
// runtime reads a released image in, and that is submitted at once outside a frame. Whatever
// the frame left the image in; no shader of ours reaches it until a pass renders into it again.
// Any other target (or a target with its own depth, for depth 1) is left alone.
void gpu_xr_hand_back(GpuRenderTarget target, u32 depth);
// Brackets a runtime call that uses the graphics queue (holds the queue lock while begun).
void gpu_xr_queue_access(b32 begin);
b32 gpu_xr_frame_unsubmitted(void);
