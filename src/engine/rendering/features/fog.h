// fog.h: the scene's fog. Two features fill one block, _JxFogInput, and hold the fog lighting
// slot: the exponential height fog ("jx_height_fog"), with a froxel volume of in-scattered sun
// light at HIGH and ULTRA, and the game's distance fog ("jx_fog"), set each frame through
// renderer_set_fog. Adding the height fog removes the distance fog.
#pragma once

#include "engine/rendering/render_effects.h"

enum RendererFogMode : u32 {
    RENDERER_FOG_OFF = 0,
    RENDERER_FOG_LINEAR = 1,
    RENDERER_FOG_EXP = 2,
    RENDERER_FOG_EXP2 = 3,
};

struct RendererFogDesc {
    u32 mode;  // RendererFogMode
    ColorF32 color;  // sRGB
    f32 density, start, end;
    u32 sky_unfogged;
};

enum : u32 { RENDERER_LIGHTING_SLOT_FOG = 7, FOG_HEIGHT_MODE = 4 };

struct FogInputBlock {
    f32 color[3];
    f32 density;
    f32 start;
    f32 end;
    u32 mode;
    u32 volume_ready;
    f32 base_height;
    f32 height_falloff;
    f32 anisotropy;
    f32 max_distance;
    f32 max_opacity;
    u32 zero0[3];
    f32 distribution[3];
    u32 slices;
    f32 volume_far;
    u32 volume_index;
    f32 inv_grid[2];
    u32 sky_unfogged;
    u32 zero1[3];
};
static_assert(sizeof(FogInputBlock) == 112);

// The froxel pass's uniform record.
struct FroxelRecord {
    mat4 inv_view_proj;
    mat4 prev_view_proj;
    mat4 cascades[4];
    v4 cascade_rects[4];
    f32 cascade_texel[4];
    f32 inverse_distribution[3];
    f32 slices;
    f32 prev_distribution[3];
    f32 blend;
    v3 camera_pos;
    f32 near_plane;
    v3 prev_camera_pos;
    f32 start_distance;
    v3 forward;
    f32 proj22;
    v3 sun_dir;
    f32 proj32;
    v3 sun_illuminance;
    f32 density;
    f32 jitter[3];
    f32 base_height;
    f32 height_falloff;
    f32 anisotropy;
    u32 cascade_count;
    u32 has_scene_depth;
    u32 grid[3];
    u32 history_valid;
};
static_assert(sizeof(FroxelRecord) == 624);
static_assert(offsetof(FroxelRecord, inverse_distribution) == 464 && offsetof(FroxelRecord, blend) == 492 &&
              offsetof(FroxelRecord, jitter) == 576 && offsetof(FroxelRecord, cascade_count) == 600 &&
              offsetof(FroxelRecord, history_valid) == 620);

struct FogDistribution {
    f32 log_bias, log_scale, depth_offset;   // s = log2(d - offset) * scale + bias
    f32 inv_k, log_range, inverse_offset;    // d = offset' + 2^(s L) / k
    f32 volume_far;
};

struct FroxelVolume {
    u32 width, height, slices;
    GpuTexture volume;
    GpuTexture history[2];
    u32 history_index;
    u32 history_valid;
    u32 volume_ready;
    f32 prev_distribution[3];
    u32 frame_counter;
    FogDistribution current;
    GpuComputePipeline pipeline;
    GpuRenderTarget fallback_depth;
    GpuTexture bound_depth;  // the scene depth the last pass sampled, or the fallback's
};

struct HeightFogState {
    HeightFogParams params;
    FroxelVolume froxels;
    RendererFeatureHandle feature;
    Allocator *allocator;
    u32 tile;
    u32 slices;
    u32 enabled;
};

HeightFogParams height_fog_defaults(void);
f32 fog_srgb_to_linear(f32 c);
FogDistribution fog_slice_distribution(f32 near_plane, f32 far_plane, f32 volume_distance, f32 uniformity);
// The slice coordinate (0..1) of a view depth, and back.
f32 fog_slice_of_depth(const FogDistribution *d, f32 depth);
f32 fog_depth_of_slice(const FogDistribution *d, f32 s);
// Optical depth of a segment from height a, with vertical direction component v, over length l.
f32 height_fog_optical_depth(const HeightFogParams *p, f32 a, f32 v, f32 l);
// The jitter (x, y, slice) of frame counter n.
void fog_jitter(u32 n, f32 out[3]);
u32 fog_slices_for_quality(u32 level);
// Grid of a render size: ceil(size / tile) by slices, or zeros.
void fog_grid(u32 width, u32 height, u32 tile, u32 slices, u32 out[3]);
void fog_distance_block(const RendererFogDesc *desc, FogInputBlock *out);
void fog_height_block(const HeightFogState *s, i32 origin_y, FogInputBlock *out);

RendererFeatureHandle renderer_fog_add(RendererState *r, Allocator *a, const HeightFogParams *p);
void renderer_set_fog(RendererState *r, const RendererFogDesc *desc);
HeightFogState *renderer_height_fog_state(RendererState *r);
