// post_dof.h: depth of field's per-frame numbers: the settings taken from the post-processing
// parameters, the 160-byte block most of its passes read, and the sizes of its images.
#pragma once

#include "lib/math_types.h"

enum DofMode : i32 { DOF_MODE_OFF = 0, DOF_MODE_PHYSICAL = 1, DOF_MODE_RANGE = 2 };
enum DofQuality : i32 { DOF_QUALITY_DEFAULT = 0, DOF_QUALITY_LOW = 1, DOF_QUALITY_MEDIUM = 2, DOF_QUALITY_HIGH = 3 };

struct DofSettings {
    i32 dof_mode;
    f32 dof_focus_distance;
    f32 dof_focal_length;
    f32 dof_aperture;
    i32 dof_blade_count;
    f32 dof_blade_curvature;
    f32 dof_blade_rotation;  // degrees
    f32 dof_max_coc_pixels;
    f32 dof_range_start;
    f32 dof_range_end;
    f32 dof_range_max_radius;
    i32 quality;
    u32 dof_debug_view;
    u32 pad;
    f32 view_a, view_b;
};

struct DofParams {
    f32 size[2];
    f32 half_size[2];
    f32 inv_size[2];
    f32 inv_half_size[2];
    f32 tiles[2];
    f32 inv_tiles[2];
    f32 coc_scale, coc_bias;
    f32 max_radius;
    f32 mode;
    f32 range_start, range_end;
    f32 range_radius;
    f32 pad0;
    f32 proj14, proj10;
    f32 render_scale[2];
    f32 blade_count;
    f32 blade_curvature;
    f32 blade_rotation;
    f32 blade_cos;
    f32 quality;
    f32 debug_view;
    f32 color_mips;
    f32 radius;
    f32 view_a, view_b;
    f32 pad1[2];
    f32 view_index;
    f32 pad2[3];
};
static_assert(sizeof(DofParams) == 160, "DofParams is the shaders' 160-byte block");

// The image sizes of one post size.
struct DofSizes {
    u32 width, height;
    u32 half_width, half_height;
    u32 tile_width, tile_height;    // the size halved three times, rounding up
    u32 color_mips;
    u32 quarter_width, quarter_height;
    u32 list_rows_bytes, list_info_bytes, tile_list_bytes;
};

DofSizes dof_sizes(u32 width, u32 height);
// Renderer quality level 0 → LOW, 1 → MEDIUM, any other → HIGH.
DofQuality dof_quality_from_level(u32 level);
void dof_make_params(DofParams *out, const DofSettings *s, const f32 projection[16], u32 width, u32 height,
                     u32 render_width, u32 render_height);

#include "engine/gpu/gpu.h"

enum : u32 { DOF_PIPELINE_COUNT = 15 };
enum DofPipeline : u32 {
    DOF_PIPE_COC,
    DOF_PIPE_COC_R32F,
    DOF_PIPE_DOWNSAMPLE,
    DOF_PIPE_DOWNSAMPLE_MIP,
    DOF_PIPE_TILES,
    DOF_PIPE_DILATE,
    DOF_PIPE_DILATE_GATHER,
    DOF_PIPE_BLUR,
    DOF_PIPE_POSTFILTER,
    DOF_PIPE_COMBINE,
    DOF_PIPE_TILE_DISTANCE,
    DOF_PIPE_LIST_COUNT,
    DOF_PIPE_LIST_PREFIX,
    DOF_PIPE_LIST_SCATTER,
    DOF_PIPE_COPY,
};
extern const char *const k_dof_pipeline_names[DOF_PIPELINE_COUNT];

// The GPU half.
struct DofState {
    u32 width, height;
    u32 half_width, half_height;
    u32 tile_width, tile_height;
    u32 color_mips;
    u32 quarter_width, quarter_height;
    u32 layers;  // the layered view count when 2 or more, else 0
    GpuTexture coc, coc_minmax_half, coc_minmax_quarter, color_mips_tex;
    GpuTexture tiles, tiles_dilate_x, tiles_dilated, tiles_span_x, tiles_span;
    GpuTexture tiles_dist_x, tiles_dist;
    GpuBuffer list_rows, list_info, tile_list;
    GpuTexture near_layer, far_layer, near_filtered, far_filtered;
    GpuTexture output;
    GpuComputePipeline pipelines[DOF_PIPELINE_COUNT];
    GpuTexture depth_read;  // the depth the last render sampled
};

// The pipelines come from the caller (the feature picks layered twins); init makes the images.
void dof_init(DofState *s, u32 width, u32 height, u32 layers);
void dof_resize(DofState *s, u32 width, u32 height);
GpuTexture dof_render(DofState *s, GpuTexture color, GpuTexture depth, bool linear_depth, const DofParams *p);
void dof_destroy(DofState *s);
// Made and compiled, all fifteen.
bool dof_pipelines_ready(const DofState *s);
