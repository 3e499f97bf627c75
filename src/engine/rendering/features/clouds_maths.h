// clouds_maths.h: the volumetric clouds' CPU side without a device: the parameters' defaults,
// the _JxClouds record (layers, the gaps between them, the slab, wind and tiling), the cloud
// shadow map's texel-snapped origin and the _JxCloudShadow and shadow-pass records.
#pragma once

#include "engine/rendering/render_effects.h"

struct CloudsRecord {
    f32 layer_bottom[4];
    f32 layer_top[4];
    f32 rows[10][4];  // density scale (0 when absent), shape, detail, weather exponent, bias,
                      // coverage filter width, exp term, exponent, linear term, constant term
    f32 layer_shadow[4];
    f32 gap_start[4];
    f32 gap_end[4];
    v3 scatter_anisotropy;
    f32 zero0;
    v3 sun_direction;
    f32 planet_radius_m;
    v3 camera;  // planet-centred
    f32 coverage;
    v3 sun_illuminance;
    f32 scattering_coefficient;
    f32 shape_scale[3];
    f32 absorption_coefficient;
    f32 reserved0[3];
    f32 turbulence_displacement;
    f32 detail_scale[3];
    f32 slab_bottom;
    f32 reserved1[3];
    f32 slab_top;
    f32 weather_scale[2];
    f32 weather_offset[2];
    f32 turbulence_tiles[2];
    f32 sky_light_scale;
    u32 mode;  // 1 without the march, 2 with it
    u32 weather_index;
    u32 shadow_index;
    u32 reserved2[2];
    f32 pixel_footprint;
    f32 shadow_size;  // 512
    f32 ground_bounce_scale;
    u32 multi_scattering_octaves;
    u32 clouds_index;
    u32 after_march_depth;
    u32 reserved3[2];
};
static_assert(sizeof(CloudsRecord) == 448);

struct CloudShadowRecord {
    v3 sun_direction;
    u32 one;
    f32 origin[2];
    f32 inverse_half_extent;  // 1 / 8192
    u32 index;
    f32 slab_bottom, slab_top;
    u32 zero[2];
};
static_assert(sizeof(CloudShadowRecord) == 48);

struct CloudShadowPassRecord {
    CloudsRecord clouds;
    f32 origin[2];
    f32 half_extent;  // 8192
    u32 size;
    u32 march_flag;
    u32 thirty_two;
    u32 zero[2];
};
static_assert(sizeof(CloudShadowPassRecord) == 480);

// What the record needs of the frame.
struct CloudsFrame {
    v3 sun_direction;
    v3 sun_illuminance;
    f32 planet_radius_m;
    v3 camera;  // world metres
    f32 time;
    u32 march_on;
    u32 weather_index, shadow_index, clouds_index;
    f32 pixel_footprint;
};

CloudsParams clouds_defaults(void);
// The slab of the present layers (0, 0 when none) and up to three gaps between them; returns
// the gap count.
u32 clouds_layer_gaps(const CloudsParams *p, f32 *slab_bottom, f32 *slab_top, f32 gap_start[3], f32 gap_end[3]);
void clouds_record(const CloudsParams *p, const CloudsFrame *f, CloudsRecord *out);
// The shadow map's origin for a camera position: snapped to texels of 16384 / size metres.
f32 clouds_shadow_origin(f32 position, u32 size);
void clouds_shadow_record(const CloudsRecord *c, const f32 origin[2], u32 shadow_index, CloudShadowRecord *out);
void clouds_shadow_pass_record(const CloudsRecord *c, const f32 origin[2], u32 size, u32 march_flag,
                               CloudShadowPassRecord *out);

// ---- The march (quarter resolution, 16-frame jitter, self-shadow cascades). ----

// Eighteen words by quality: level 2 serves LOW to HIGH, level 3 ULTRA.
struct CloudsMarchSettings {
    u32 max_steps;
    f32 step_words[7];  // words 1..7
    u32 octave_words[2];  // words 8, 9
    f32 tail_words[2];    // words 10, 11
    u32 cascades;
    u32 shadow_resolution;
    u32 shadow_steps;
    f32 shadow_words[2];  // words 15, 16
    u32 shadow_pass_flag;
};
static_assert(sizeof(CloudsMarchSettings) == 72);

CloudsMarchSettings clouds_march_settings(u32 quality);
// The 16-frame walk over the 4 x 4 pixels of one quarter-resolution texel.
void clouds_jitter(u32 frame, u32 *x, u32 *y);
// Fits n self-shadow cascades to the view: split distances and orthographic matrices along the
// sun, centres snapped to whole texels of the given resolution.
void clouds_fit_cascades(u32 n, u32 resolution, f32 near_plane, f32 shadow_far, f32 p00, f32 p11, v3 camera,
                         v3 forward, v3 sun_direction, mat4 out[4], f32 splits[4]);
