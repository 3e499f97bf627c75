// water.h: the water feature "jx_water". It draws nothing itself: it bakes a tileable detail
// texture once, keeps the scene-colour copy on for refraction, and writes every frame the wave
// block water materials read.
#pragma once

#include "engine/rendering/render_effects.h"

constexpr u32 WATER_MAX_WAVES = 8;
constexpr u32 WATER_DETAIL_SIZE = 256;

// _JxWaterInput as the shaders see it (192 bytes).
struct WaterInput {
    f32 waves[WATER_MAX_WAVES][4]; // sin(direction), cos(direction), wavelength, amplitude
    u32 wave_count;
    f32 time;
    f32 steepness;
    u32 quality;
    f32 detail_scroll[2];
    f32 detail_tile;
    f32 detail_strength;
    f32 foam_threshold;
    f32 foam_softness;
    u32 detail_index;
    u32 quality_steps;
    f32 amplitude_sum;
    u32 jittered;
    f32 reflection_distance;
    u32 pad;
};
static_assert(sizeof(WaterInput) == 192, "the water block is 192 bytes");

// The detail bake's four values: size, wave count, seed, normal strength.
struct WaterDetailParams {
    u32 size;
    u32 waves;
    u32 seed;
    f32 strength;
};

struct WaterState {
    WaterParams params;
    GpuTexture detail;
    u32 detail_done;
    GpuComputePipeline detail_pipeline;
    RendererFeatureHandle handle;
    Allocator *allocator;
    GpuComputePipeline required[1];
    WaterInput input;
    u32 quality;       // 0 until the first quality call
    u32 quality_steps; // 32 until the first quality call
    u32 enabled;
};

WaterParams water_params_default(void);
// The block from the settings and the frame's values; the jitter flag and the detail index are
// the caller's.
void water_build_input(WaterInput *out, const WaterParams *p, f32 time, u32 quality, u32 quality_steps);
WaterState *renderer_water_state(RendererState *r);
