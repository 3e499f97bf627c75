// lighting_cluster.h: clustered local lights. The view is cut into screen tiles times
// logarithmic depth slices; three compute passes bound the lights, measure the drawn depth and
// set one bit per light in each cluster it reaches, so a lit pixel reads only its cluster's
// lights. The lights live in a generation-checked table; each slot owns one or two 48-byte
// GPU records in a stream buffer.
#pragma once

#include "engine/rendering/camera.h"
#include "engine/gpu/gpu.h"
#include "lib/handle.h"

enum : u32 {
    CLUSTER_GPU_MAX_LIGHTS_LIMIT = 2097120,  // 2^21 - 32
    CLUSTER_GPU_MAX_Z_SLICES = 32,
};

// What callers pass: sRGB colour, radians, type 1 a rectangle.
struct RendererLocalLight {
    f32 position[3];
    f32 radius;
    f32 color[3];
    f32 intensity;
    f32 direction[3];
    f32 cone_outer;
    f32 cone_inner;
    u32 type;
    f32 up[3];
    f32 width, height;
    f32 barn_door_angle;
    f32 barn_door_length;
};

// The 48-byte element of _ClusterLights. w (last float) tells the kind: 0 point, above 0 a
// spot, below 0 a rectangle whose second record is element -w - 1.
struct LocalLightGpu {
    f32 position[3];
    f32 radius;
    f32 color[3];
    f32 intensity;
    f32 axis[3];
    f32 w;
};
static_assert(sizeof(LocalLightGpu) == 48);

struct LocalLightRecord {
    LocalLightGpu first;   // intensity unscaled; a rectangle's w is 0 here
    LocalLightGpu second;  // zero unless a rectangle
    u32 enabled;
    u32 has_second;
    // The description the records came from when it converted without a message: the same
    // description again needs no conversion.
    u32 desc_clean;
    RendererLocalLight desc;
};

struct ClusterLightsGpuDesc {
    Allocator *allocator;
    u32 render_width, render_height;
    f32 grid_scale;
    u32 max_lights;       // 0: 64
    u32 tile_size;        // 0: 32
    u32 depth_slices;     // 0: 16
    f32 cluster_far;      // <= 0: 1000
    u32 view_count;       // 0: 1
};

struct ClusterAssignParams {
    f32 view[16];
    f32 near_corners[4][4];
    f32 far_corners[4][4];
    u32 tiles_x, tiles_y, slices, light_count;
    f32 near_plane, far_plane;
    u32 words_per_cluster;
    f32 slice_scale, slice_bias, clustered_far;
    i32 read_half;
    u32 base;
};
static_assert(sizeof(ClusterAssignParams) == 240);

struct ClusterLightBoundsParams {
    f32 view[16];
    u32 light_count;
    u32 zero[3];
};
static_assert(sizeof(ClusterLightBoundsParams) == 80);

struct ClusterDepthRangeParams {
    u32 width, height;
    f32 near_plane, far_plane;
    u32 write_half;
    u32 zero[3];
};
static_assert(sizeof(ClusterDepthRangeParams) == 32);

struct ClustersBlock {
    u32 tiles_x, tiles_y, slices;
    f32 near_plane, clustered_far;
    u32 render_width, render_height;
    u32 words_per_cluster;
    f32 grid_scale;
    u32 words_per_view;
    u32 ltc_matrix_index, ltc_amplitude_index;
};
static_assert(sizeof(ClustersBlock) == 48);

struct ClusterLightsState {
    Allocator *allocator;
    GpuStreamBuffer lights;
    GpuBuffer bounds;
    GpuBuffer bitmask;
    GpuBuffer tile_stats;
    GpuBuffer depth_range;
    GpuComputePipeline bounds_pipeline, assign_pipeline, depth_range_pipeline, depth_range_layered;
    i32 read_half, write_half;
    HandleArray<LocalLightRecord> table;
    u32 max_lights;
    f32 intensity_scale;
    u32 tile_size, tiles_x, tiles_y, slices, cluster_count, view_count, words_per_view;
    u32 render_width, render_height;
    f32 grid_scale;
    f32 cluster_far;
    f32 near_plane, far_plane, clustered_far;
    u32 oversized;      // the bitmask would not fit: passes stop, the block reports 0 words
    u64 bitmask_limit;  // bytes the bitmask may take; 0: the device's largest resource
    u64 light_writes;   // GPU records written (each write covers every frame copy)
    u32 assign_passes;  // assignment dispatches so far, and the parameters of each view's last
    ClusterAssignParams last_assign[2];
    // The feature part.
    Allocator arena_allocator;
    Arena *arena;
    u32 feature;
    GpuTexture ltc_matrix, ltc_amplitude;
};

// Words of one view: clusters x (W + (W + 31) / 32 + 1) + 2 with W = (max lights + 31) / 32.
u32 cluster_words_per_view(u32 cluster_count, u32 max_lights);
// log2(z) x scale + bias is 0 at n = max(near, 1e-6) and the slice count at max(far, 2n).
void cluster_slice_scale_bias(f32 near_plane, f32 clustered_far, u32 slices, f32 *scale, f32 *bias);
// The bitmask's byte size when it fits the device (and 32 bits), else 0.
u64 cluster_bitmask_bytes(u32 view_count, u32 words_per_view, u64 device_limit);

// Records (pure; they log the description's faults under "features"). The point and spot
// conversion answers whether it logged nothing; the rectangle ones whether the rectangle is
// valid (and, for the whole rectangle, its radius too).
bool local_light_from_desc(const RendererLocalLight *desc, LocalLightGpu *out);
bool local_rect_second_record(const RendererLocalLight *desc, LocalLightGpu *out);
bool local_rect_from_desc(const RendererLocalLight *desc, LocalLightGpu *first, LocalLightGpu *second);

// GPU system. Returns false after logging when the bitmask cannot fit.
bool cluster_lights_gpu_init(ClusterLightsState *s, const ClusterLightsGpuDesc *desc);
void cluster_lights_gpu_destroy(ClusterLightsState *s);
void cluster_lights_gpu_dispatch_view(ClusterLightsState *s, const Camera *camera, u32 view);
void cluster_lights_gpu_depth_range(ClusterLightsState *s, const Camera *camera, GpuTexture depth);
// True when the bitmask buffer was made again.
bool cluster_lights_gpu_resize(ClusterLightsState *s, u32 width, u32 height, f32 grid_scale);
void cluster_lights_uniforms(const ClusterLightsState *s, ClustersBlock *out);
void cluster_lights_fill_assign(const ClusterLightsState *s, const Camera *camera, u32 view, i32 read_half,
                                ClusterAssignParams *out);
GpuBuffer cluster_lights_gpu_light_buffer(ClusterLightsState *s);
GpuBuffer cluster_lights_gpu_get_bitmask(ClusterLightsState *s);

// The light table. Handles are generation << 32 | slot; 0 when refused.
u64 cluster_lights_gpu_add_light(ClusterLightsState *s, const LocalLightGpu *first, const LocalLightGpu *second);
void cluster_lights_gpu_update_light(ClusterLightsState *s, u64 handle, const LocalLightGpu *first);
void cluster_lights_gpu_update_rect_light(ClusterLightsState *s, u64 handle, const LocalLightGpu *first,
                                          const LocalLightGpu *second);
void cluster_lights_gpu_set_enabled(ClusterLightsState *s, u64 handle, u32 enabled);
void cluster_lights_gpu_write_light(ClusterLightsState *s, u32 slot, const LocalLightRecord *record);
void cluster_lights_gpu_set_intensity_scale(ClusterLightsState *s, f32 scale);

// The LTC tables: 64 x 64 texels of four halves each, and their expansion to floats.
extern const u16 g_ltc_matrix_halves[64 * 64 * 4];
extern const u16 g_ltc_amplitude_halves[64 * 64 * 4];
f32 half_to_float(u16 h);
