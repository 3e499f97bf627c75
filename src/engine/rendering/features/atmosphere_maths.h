// atmosphere_maths.h: the physical sky's CPU side without a device: the parameters' defaults,
// the _JxAtmosphere and _JxAerialPerspective records, the sun's transmittance through the air
// (40 steps, quadratically spaced), how much of the sun's disc clears the horizon, and when a
// moving sky is captured again.
#pragma once

#include "engine/rendering/render_effects.h"

struct AtmosphereRecord {
    v3 rayleigh_scattering;
    f32 bottom_radius_km;
    v3 mie_scattering;
    f32 top_radius_km;
    v3 mie_extinction;
    f32 mie_phase_g;
    v3 mie_absorption;
    f32 rayleigh_density_exp;  // -1 / scale height
    v3 ozone_absorption;
    f32 mie_density_exp;
    v3 ground_albedo;
    f32 ozone_center_km;
    f32 ozone_terms[4];        // 1 / w, (w - centre) / w, -1 / w, (centre + w) / w
    v3 sun_direction;          // toward the sun
    f32 multi_scattering_factor;
    v3 sun_illuminance;
    f32 sun_angular_radius;
    v3 camera_km;              // (0, r, 0)
    f32 sun_inverse_solid_angle;
    f32 lut_sizes[4];          // transmittance, multiple scattering
    f32 sky_view_size[2];
    f32 samples_min, samples_max;
    u32 reserved0[4];
    f32 reserved1;
    f32 time;
    u32 reserved2[2];
};
static_assert(sizeof(AtmosphereRecord) == 224);

struct AerialPerspectiveRecord {
    f32 sun[3];
    u32 present;
    u32 index;
    f32 km_per_slice;
    f32 slices;
    f32 zero;
};
static_assert(sizeof(AerialPerspectiveRecord) == 32);

// What the record needs of the frame.
struct AtmosphereFrame {
    u32 has_light;
    v3 light_direction;  // the way the light travels
    v3 light_color;      // linear
    f32 light_intensity;
    f32 camera_y_m;      // 0 without a camera
    u32 sky_view_width, sky_view_height;
    f32 samples_max;     // 14, or 8 at LOW
    f32 time;
};

SkyAtmosphereParams atmosphere_defaults(void);
// Planet-space camera radius: the ground plus the camera's height, at least 1 m.
f32 atmosphere_camera_radius(const SkyAtmosphereParams *p, f32 camera_y_m);
void atmosphere_record(const SkyAtmosphereParams *p, const AtmosphereFrame *f, AtmosphereRecord *out);
// Transmittance from radius r toward a direction whose vertical cosine is mu.
v3 atmosphere_transmittance(const SkyAtmosphereParams *p, f32 r, f32 mu);
// 1 when the sun's disc is wholly above the horizon seen from radius r, 0 when wholly below.
f32 atmosphere_sun_disk_visibility(const SkyAtmosphereParams *p, f32 r, f32 mu);
// The main light's factor: visibility x transmittance for its direction and the camera height.
v3 atmosphere_main_light_factor(const SkyAtmosphereParams *p, v3 light_direction, f32 camera_y_m);

// The last capture's and the previous frame's inputs, and whether a capture exists.
struct AtmosphereCaptureInputs {
    f32 radius, sun_cos;
    v3 color;
};
struct AtmosphereCaptureState {
    u32 valid;
    AtmosphereCaptureInputs last, previous;
};
// True when the inputs call for a new capture; updates the previous frame's inputs. The caller
// stores the inputs as the last capture's once it captured.
bool atmosphere_capture_due(AtmosphereCaptureState *s, const SkyAtmosphereParams *p, const AtmosphereCaptureInputs *now);
