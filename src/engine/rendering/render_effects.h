// render_effects.h: what the renderer core calls of the render effects: the add functions that
// register each effect at creation, their parameter records, and the switches the renderer's
// own setters forward to. Each add function returns the effect's feature handle, 0 when the
// effect refused (it logs why); creation ignores the result and goes on.
#pragma once

#include "engine/rendering/renderer.h"

// Parameter records handed to the add functions. Only the fields the renderer reads to decide
// whether to hand a record over are named; the effects own the rest of each layout.
enum LensFlareShape : u32 {
    LENS_FLARE_SHAPE_CIRCLE = 0,
    LENS_FLARE_SHAPE_RING = 1,
    LENS_FLARE_SHAPE_POLYGON = 2,
    LENS_FLARE_SHAPE_STREAK = 3,
};
struct LensFlareElement {
    u32 shape;
    ColorF32 color;  // sRGB
    f32 intensity;
    f32 position;    // along the line from the source through the screen centre
    f32 size;
    f32 aspect;
    f32 rotation;    // degrees
    u32 auto_rotate;
    f32 edge_offset;
    f32 falloff;
    f32 rim;
    f32 thickness;
    u32 sides;
    f32 roundness;
    f32 streak_falloff;
};
enum : u32 { LENS_FLARE_MAX_ELEMENTS = 32 };
struct LensFlareParams {
    f32 intensity;
    u32 sun_disabled;
    f32 occlusion_radius;  // a fraction of the view height
    u32 allow_off_screen;
    f32 edge_fade_start, edge_fade_end;
    u32 element_count;
    LensFlareElement elements[LENS_FLARE_MAX_ELEMENTS];
};
struct GodRaysParams {
    f32 intensity;
    f32 density;
    f32 decay;
    u32 samples;
    f32 falloff_radius;
    f32 sky_distance;
    f32 luma_min;
    f32 luma_max;
    f32 clamp_max;
};
enum AutoExposureMetering : u32 {
    AUTO_EXPOSURE_METER_AVERAGE = 0,
    AUTO_EXPOSURE_METER_SPOT = 1,
    AUTO_EXPOSURE_METER_CENTER = 2,
};
struct AutoExposureParams {
    f32 limit_min_ev, limit_max_ev;
    f32 compensation_ev;
    f32 speed_dark_to_light, speed_light_to_dark;
    f32 percentile_low, percentile_high;
    u32 metering;  // AutoExposureMetering
};
// Distances in kilometres, coefficients per kilometre.
struct SkyAtmosphereParams {
    f32 bottom_radius_km, top_radius_km;
    v3 rayleigh_scattering;
    f32 rayleigh_scale_height_km;
    v3 mie_scattering;
    v3 mie_absorption;
    f32 mie_scale_height_km;
    f32 mie_phase_g;
    v3 ozone_absorption;
    f32 ozone_center_km;
    f32 ozone_width_km;
    v3 ground_albedo;
    f32 multi_scattering_factor;
    f32 sun_angular_diameter;  // radians
};
struct HeightFogParams {
    f32 density;
    f32 base_height;
    f32 height_falloff;
    ColorF32 albedo;  // sRGB
    f32 anisotropy;
    f32 start_distance;
    f32 max_opacity;
    f32 max_distance;
    f32 volume_distance;
    f32 slice_uniformity;
};
struct CloudDensityProfile {
    f32 exp_term, exponent, linear_term, constant_term;
};
struct CloudLayerParams {
    f32 altitude;  // metres above the ground, the layer's bottom
    f32 height;    // <= 0: no layer
    f32 density_scale;
    f32 shape_amount;
    f32 shape_detail_amount;
    f32 weather_exponent;
    f32 shape_altering_bias;
    f32 coverage_filter_width;
    CloudDensityProfile density_profile;
    u32 shadow;
};
struct CloudsParams {
    CloudLayerParams layers[4];
    f32 coverage;
    f32 scattering_coefficient;
    f32 absorption_coefficient;
    f32 weather_tile_size;  // metres
    v2 wind;                // metres per second
    f32 shape_tile_size;
    f32 shape_detail_tile_size;
    f32 turbulence_tiles;
    f32 turbulence_displacement;
    v3 scatter_anisotropy;
    f32 sky_light_scale;
    f32 ground_bounce_scale;
    u32 multi_scattering_octaves;
    f32 powder_scale;
    f32 powder_exponent;
    f32 shadow_far;
    f32 ground_height;
    v4 ambient_overcast;
};
// max_steps 0: the whole record counts as absent and the defaults apply.
struct SsrParams {
    u32 max_steps;
    f32 fade_in;
    f32 fade_out;
    f32 depth_tolerance;
    f32 roughness_cutoff;
    f32 max_distance;
};
struct WaterWave {
    f32 direction_deg;
    f32 wavelength;
    f32 amplitude;
};
struct WaterParams {
    WaterWave waves[8];
    u32 wave_count;
    f32 steepness;
    v2 detail_scroll;
    f32 detail_tile;
    f32 detail_strength;
    f32 foam_threshold;
    f32 foam_softness;
    f32 reflection_distance;
};
enum GtaoResolution : u32 {
    GTAO_RESOLUTION_FULL = 1,
    GTAO_RESOLUTION_HALF = 2,
    GTAO_RESOLUTION_QUARTER = 4,
};
enum GtaoQuality : u32 {
    GTAO_QUALITY_LOW = 1,
    GTAO_QUALITY_MEDIUM = 2,
    GTAO_QUALITY_HIGH = 3,
    GTAO_QUALITY_ULTRA = 4,
};
enum GtaoUpsample : u32 {
    GTAO_UPSAMPLE_PASS = 1,
    GTAO_UPSAMPLE_INLINE = 2,
    GTAO_UPSAMPLE_BILINEAR = 3,
};
// Zero fields take their defaults; layers is replaced by the renderer's layered view count.
struct GtaoDesc {
    f32 radius;
    f32 thickness;
    f32 final_power;
    u32 slice_count;
    u32 steps_per_slice;
    u32 denoise_passes;
    u32 blur_passes;
    u32 resolution;  // GtaoResolution
    u32 quality;     // GtaoQuality
    u32 upsample;    // GtaoUpsample
    u32 layers;
};
// The live settings the quality change applies.
struct RendererGtaoParams {
    u32 enabled;
    u32 resolution;  // GtaoResolution
    u32 quality;     // GtaoQuality
    u32 upsample;    // GtaoUpsample
    f32 intensity;
    f32 radius;
    f32 thickness;
    f32 final_power;
    f32 direct_strength;
    u32 debug_view;
};

// Five words: software only, mobile, desktop, aux attachment, hardware pending.
struct RendererTemporalParams {
    u32 software_only, taau_mobile, taau_desktop, taau_aux_attachment, hardware_pending;
};

RendererFeatureHandle renderer_temporal_add(RendererState *r, Allocator *a, const RendererTemporalParams *p);
RendererFeatureHandle renderer_bloom_add(RendererState *r, Allocator *a, const void *params20);
RendererFeatureHandle renderer_dof_add(RendererState *r, Allocator *a);
RendererFeatureHandle renderer_lens_flare_add(RendererState *r, Allocator *a, const LensFlareParams *p);
RendererFeatureHandle renderer_god_rays_add(RendererState *r, Allocator *a, const GodRaysParams *p);
RendererFeatureHandle renderer_atmosphere_add(RendererState *r, Allocator *a, const SkyAtmosphereParams *p);
RendererFeatureHandle renderer_clouds_add(RendererState *r, Allocator *a, const CloudsParams *p);
RendererFeatureHandle renderer_fog_add(RendererState *r, Allocator *a, const HeightFogParams *p);
RendererFeatureHandle renderer_exposure_add(RendererState *r, Allocator *a, const AutoExposureParams *p);
RendererFeatureHandle renderer_lights_add(RendererState *r, u32 max_lights);
RendererFeatureHandle renderer_decals_add(RendererState *r, u32 max_decals, struct AssetSystem *assets);
RendererFeatureHandle renderer_gtao_add(RendererState *r, Allocator *a, const GtaoDesc *desc);
RendererFeatureHandle renderer_ssr_add(RendererState *r, Allocator *a, const SsrParams *p);
RendererFeatureHandle renderer_water_add(RendererState *r, Allocator *a, const WaterParams *p);
// Also stores the shadow provider's cascade count and depth format in the renderer.
RendererFeatureHandle renderer_shadows_add(RendererState *r, Allocator *a, const void *params56);
RendererFeatureHandle renderer_sky_add(RendererState *r, Allocator *a);
// The scene settings' environment cubemap and intensities; nothing while the sky is absent.
void renderer_sky_set_environment_map(RendererState *r, GpuTexture cubemap, f32 diffuse, f32 specular, f32 skybox);
RendererFeatureHandle renderer_reflection_probes_add(RendererState *r, Allocator *a, const void *params20);

void renderer_set_bloom_enabled(RendererState *r, u32 on);
void renderer_set_shadows_enabled(RendererState *r, u32 on);
// The shadow effect's settings from the lights and the scene; nothing while it is absent.
void renderer_shadows_set_light_params(RendererState *r, f32 strength, f32 bias, f32 normal_bias);
void renderer_shadows_set_sun_size(RendererState *r, f32 source_angle_deg);
void renderer_shadows_set_filter(RendererState *r, i32 filter);
void renderer_shadows_set_fit_bounds(RendererState *r, const aabb *bounds);
void renderer_shadows_set_cascades(RendererState *r, const ColorF32 *color, u32 count, const v3 *fractions,
                                   f32 max_distance);
void renderer_set_taa_enabled(RendererState *r, u32 on);
// Whether the temporal feature runs the GPU's hardware upscaler; 0 without the feature.
u32 renderer_temporal_hardware_active(RendererState *r);
