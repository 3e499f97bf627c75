// atmosphere.h: the physical sky as a renderer feature ("jx_atmosphere"): its lookup tables
// kept on the GPU (transmittance and multiple scattering once, the sky view when the camera
// height or the sun moves, the aerial perspective every frame at HIGH and ULTRA), the sky's SH,
// the capture cube handed to the sky feature as its environment, the sky drawn behind the
// scene, and the sun's light tinted by the air it crosses.
#pragma once

#include "engine/rendering/features/atmosphere_maths.h"
#include "engine/rendering/material.h"

enum AtmospherePass : u32 {
    ATMOSPHERE_PASS_TRANSMITTANCE,
    ATMOSPHERE_PASS_MULTI_SCATTERING,
    ATMOSPHERE_PASS_SKY_VIEW,
    ATMOSPHERE_PASS_SH,
    ATMOSPHERE_PASS_CAPTURE,
    ATMOSPHERE_PASS_AERIAL,
    ATMOSPHERE_PASS_COUNT,
};

struct AtmosphereState {
    SkyAtmosphereParams params;
    u32 sky_view_width, sky_view_height;
    f32 samples_min, samples_max;
    GpuTexture transmittance, multi_scattering, sky_view, aerial, capture;
    // Also the feature's required-pipeline list.
    GpuComputePipeline pipelines[ATMOSPHERE_PASS_COUNT];
    GpuBuffer sh;
    u32 base_dirty;
    u32 sky_view_valid;
    f32 sky_view_radius, sky_view_mu;
    AtmosphereCaptureState capture_state;
    f32 capture_degrees, capture_relative;
    AtmosphereRecord record;
    AerialPerspectiveRecord aerial_record;
    f32 light_intensity;
    v3 light_color;
    RendererFeatureHandle feature;
    Allocator *allocator;
    MaterialHandle material;
    MaterialHandle cached[2];  // without, with the depth test
    MaterialHandle pending;
    u32 enabled;
    u32 dispatches[ATMOSPHERE_PASS_COUNT];  // passes recorded so far
};

AtmosphereState *renderer_atmosphere_state(RendererState *r);
// A view-projection as the compute passes address the image: clip y -1 on the first row, under
// either clip convention of the GPU layer.
mat4 atmosphere_image_view_proj(const mat4 *view_proj);
