// clouds.h: the volumetric clouds as a renderer feature ("jx_clouds"): noise volumes and the
// weather map generated once on the GPU, the cloud shadow map over the ground every frame, the
// _JxClouds and _JxCloudShadow blocks, and at HIGH and ULTRA the quarter-resolution march with
// its self-shadow cascades and temporal resolve (published as "jx_clouds").
#pragma once

#include "engine/rendering/features/clouds_maths.h"

enum CloudsPass : u32 {
    CLOUDS_PASS_SHAPE,
    CLOUDS_PASS_DETAIL,
    CLOUDS_PASS_WEATHER,
    CLOUDS_PASS_TURBULENCE,
    CLOUDS_PASS_WEATHER_MIP,
    CLOUDS_PASS_SHADOW,
    CLOUDS_PASS_MARCH,
    CLOUDS_PASS_BSM,
    CLOUDS_PASS_RESOLVE,
    CLOUDS_PASS_COUNT,
};

enum : u32 { CLOUDS_SHAPE_SLABS = 4 };

// The self-shadow pass's record.
struct CloudsSelfShadowRecord {
    CloudsRecord clouds;
    mat4 inverse_cascades[4];
    u32 cascade_count;
    u32 resolution;
    f32 shadow_top_radius, shadow_bottom_radius;
    u32 steps;
    f32 words[2];
    f32 two;
};
static_assert(sizeof(CloudsSelfShadowRecord) == 736);

// The march pass's record.
struct CloudsMarchRecord {
    CloudsRecord clouds;
    mat4 inv_view_proj;
    mat4 reprojection;
    mat4 cascades[4];
    f32 splits[4];
    v3 forward;
    f32 proj22;
    v3 ambient;
    f32 proj32;
    v3 sky_sun;
    u32 cascade_count;
    v3 aerial_sun;
    f32 km_per_slice;
    u32 width, height, jitter_y, jitter_x;
    u32 max_steps;
    f32 step_words[7];
    u32 octave_words[2];
    f32 tail_words[2];
    f32 powder_scale, powder_exponent;
    f32 shadow_top_radius;
    f32 zero0;
    u32 has_depth;
    u32 frame;
    f32 thirty_two;
    f32 zero1;
    v4 ambient_overcast;
};
static_assert(sizeof(CloudsMarchRecord) == 1024);
static_assert(offsetof(CloudsMarchRecord, splits) == 832 && offsetof(CloudsMarchRecord, sky_sun) == 880 &&
              offsetof(CloudsMarchRecord, width) == 912 && offsetof(CloudsMarchRecord, max_steps) == 928 &&
              offsetof(CloudsMarchRecord, powder_scale) == 976 && offsetof(CloudsMarchRecord, has_depth) == 992 &&
              offsetof(CloudsMarchRecord, ambient_overcast) == 1008);

struct CloudsResolveRecord {
    u32 width, height, jitter_y, jitter_x;
    f32 two;
    u32 history_valid;
    u32 zero[2];
};
static_assert(sizeof(CloudsResolveRecord) == 32);

struct CloudsMarchState {
    u32 width, height;
    GpuTexture a, b, resolved, history, self_shadow;
    CloudsMarchSettings settings;
    mat4 cascades[4];
    f32 splits[4];
    u32 history_valid;
    u32 frame_counter;
    u32 last_history_valid;  // what the latest resolve was given
    GpuRenderTarget fallback_depth;
    GpuBuffer zero_sh;
    // What the latest march read for the scene depth, the sky's SH and the aerial table.
    GpuTexture bound_depth, bound_aerial;
    GpuBuffer bound_sh;
};

struct CloudsState {
    CloudsParams params;
    GpuTexture shape, detail, weather, turbulence, shadow_map;
    u32 weather_mips;
    u32 shadow_size;
    u32 noise_generated;
    u32 noise_step;  // shape slabs made so far
    // The six noise and shadow pipelines, then the march's three: also the required list.
    GpuComputePipeline pipelines[CLOUDS_PASS_COUNT];
    CloudsRecord record;
    CloudShadowRecord shadow_record;
    f32 origin[2];
    CloudsMarchState march;
    RendererFeatureHandle feature;
    Allocator *allocator;
    u32 march_on;
    u32 quality;
    u32 enabled;
    u32 dispatches[CLOUDS_PASS_COUNT];  // passes recorded so far
};

CloudsState *renderer_clouds_state(RendererState *r);
