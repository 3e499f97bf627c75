// The physical sky's CPU maths.
#include "engine/rendering/features/atmosphere_maths.h"

#include <math.h>
#include <string.h>

// Models the air as shells around a planet, in kilometres from its centre, and turns the
// parameters into numbers for the GPU and for the main light. atmosphere_record packs parameters,
// light and camera height into one record, while atmosphere_main_light_factor marches a ray
// through the same densities and scales the result by how much of the sun's disc is up.
// atmosphere_capture_due is the one function here that keeps state between calls: it compares this
// frame's inputs with the previous frame's and with the last capture's, which the caller must
// store after capturing.
SkyAtmosphereParams atmosphere_defaults(void)
{
    SkyAtmosphereParams p{};
    p.bottom_radius_km = 6360.0f;
    p.top_radius_km = 6460.0f;
    p.rayleigh_scattering = v3{0.005802f, 0.013558f, 0.0331f};
    p.rayleigh_scale_height_km = 8.0f;
    p.mie_scattering = v3{0.003996f, 0.003996f, 0.003996f};
    p.mie_absorption = v3{0.000444f, 0.000444f, 0.000444f};
    p.mie_scale_height_km = 1.2f;
    p.mie_phase_g = 0.8f;
    p.ozone_absorption = v3{0.00065f, 0.001881f, 8.5e-05f};
    p.ozone_center_km = 25.0f;
    p.ozone_width_km = 30.0f;
    p.multi_scattering_factor = 1.0f;
    p.sun_angular_diameter = 0.00930842f;
    return p;
}

// The floor keeps the divisions by this width finite when the layer's width is zero. The default
// width of 30 km gives 15.
static f32 ozone_half_width(const SkyAtmosphereParams *p) { return fmaxf(0.5f * p->ozone_width_km, 0.001f); }

f32 atmosphere_camera_radius(const SkyAtmosphereParams *p, f32 camera_y_m)
{
    // Metres become kilometres here, so a camera at 250 m gives 6360.25 with the default ground.
    // The 1 m floor also keeps a camera at or below y = 0 outside the ground sphere.
    return p->bottom_radius_km + fmaxf(camera_y_m * 0.001f, 0.001f);
}

void atmosphere_record(const SkyAtmosphereParams *p, const AtmosphereFrame *f, AtmosphereRecord *out)
{
    // Clearing first gives the reserved fields a fixed value and leaves sun_illuminance at zero
    // when the frame has no light.
    memset(out, 0, sizeof *out);
    out->rayleigh_scattering = p->rayleigh_scattering;
    out->bottom_radius_km = p->bottom_radius_km;
    out->mie_scattering = p->mie_scattering;
    out->top_radius_km = p->top_radius_km;
    out->mie_extinction = v3{p->mie_scattering.x + p->mie_absorption.x, p->mie_scattering.y + p->mie_absorption.y,
                             p->mie_scattering.z + p->mie_absorption.z};
    out->mie_phase_g = p->mie_phase_g;
    out->mie_absorption = p->mie_absorption;
    out->rayleigh_density_exp = -1.0f / p->rayleigh_scale_height_km;
    out->ozone_absorption = p->ozone_absorption;
    out->mie_density_exp = -1.0f / p->mie_scale_height_km;
    out->ground_albedo = p->ground_albedo;
    out->ozone_center_km = p->ozone_center_km;
    // The ozone density is a tent given as two lines over altitude, slope then offset. With centre
    // 25 and half width 15 the rising line is h / 15 - 0.667 and the falling one -h / 15 + 2.667:
    // both reach 1 at 25 km, and they cross zero at 10 km and 40 km.
    const f32 w = ozone_half_width(p);
    out->ozone_terms[0] = 1.0f / w;
    out->ozone_terms[1] = (w - p->ozone_center_km) / w;
    out->ozone_terms[2] = -1.0f / w;
    out->ozone_terms[3] = (p->ozone_center_km + w) / w;
    // Stays in place without a light, or with a light direction of zero length, which could not be
    // normalised.
    out->sun_direction = v3{0, -1, 0};
    if (f->has_light) {
        const v3 d = f->light_direction;
        const f32 len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        if (len > 0.0f) out->sun_direction = v3{-d.x / len, -d.y / len, -d.z / len};
        out->sun_illuminance = v3{f->light_color.x * f->light_intensity, f->light_color.y * f->light_intensity,
                                  f->light_color.z * f->light_intensity};
    }
    out->multi_scattering_factor = p->multi_scattering_factor;
    out->sun_angular_radius = 0.5f * p->sun_angular_diameter;
    out->camera_km = v3{0, atmosphere_camera_radius(p, f->camera_y_m), 0};
    // The solid angle of a cone is 2 pi (1 - cos of its half angle). A sun of zero size would
    // divide by zero, so its inverse is set to 0 instead.
    const f32 denom = 2.0f * 3.14159265f * (1.0f - cosf(out->sun_angular_radius));
    out->sun_inverse_solid_angle = denom > 0.0f ? 1.0f / denom : 0.0f;
    out->lut_sizes[0] = 256, out->lut_sizes[1] = 64, out->lut_sizes[2] = 32, out->lut_sizes[3] = 32;
    out->sky_view_size[0] = (f32)f->sky_view_width;
    out->sky_view_size[1] = (f32)f->sky_view_height;
    out->samples_min = 4.0f;
    out->samples_max = f->samples_max;
    out->time = f->time;
}

// Nearest non-negative root of the ray (0, r, 0) + t d against a sphere of radius R; -1: none.
// r² - R² is taken as a product and the root near zero in the form that does not cancel: at a
// planet's radius the squares alone lose the metres in single precision.
static f32 sphere_hit(f32 r, f32 dy, f32 R)
{
    // With a unit direction the hit solves t² + 2bt + c = 0. A negative c means the start is
    // inside the sphere, so the roots differ in sign and the larger one is the way out.
    const f32 b = r * dy;
    const f32 c = (r - R) * (r + R);
    const f32 disc = b * b - c;
    if (disc < 0.0f) return -1.0f;
    // Giving the square root the sign of b makes the two terms add up, and the other root follows
    // from the product of the roots, c. One metre above a 6360 km ground looking down, c is about
    // 12.72 and q about 12720, so c / q gives 0.001 km.
    const f32 q = -(b + (b >= 0.0f ? 1.0f : -1.0f) * sqrtf(disc));
    const f32 t0 = q, t1 = q != 0.0f ? c / q : 0.0f;
    const f32 lo = fminf(t0, t1), hi = fmaxf(t0, t1);
    if (lo >= 0.0f) return lo;
    if (hi >= 0.0f) return hi;
    return -1.0f;
}

v3 atmosphere_transmittance(const SkyAtmosphereParams *p, f32 r, f32 mu)
{
    const f32 dx = sqrtf(fmaxf(1.0f - mu * mu, 0.0f)), dy = mu;
    const f32 top = sphere_hit(r, dy, p->top_radius_km);
    const f32 ground = sphere_hit(r, dy, p->bottom_radius_km);
    // A ray that never meets the top of the air has zero length, hence zero depth and a
    // transmittance of 1.
    f32 length = top < 0.0f ? 0.0f : top;
    // The march stops at the ground if that comes first. The result is then not zero, so a sun
    // below the horizon is darkened by atmosphere_sun_disk_visibility and not here.
    if (ground >= 0.0f && (top < 0.0f || ground < top)) length = top < 0.0f ? 0.0f : ground;
    const f32 w = ozone_half_width(p);
    f32 depth[3] = {0, 0, 0};
    for (u32 i = 0; i < 40; i++) {
        // Squaring the fractions puts short steps near the start, where a ray from low altitude
        // meets the densest air. Over 100 km the first step is 0.0625 km and the last about 4.9
        // km.
        const f32 a0 = (f32)i / 40.0f, a1 = (f32)(i + 1) / 40.0f;
        const f32 t0 = a0 * a0 * length, t1 = a1 * a1 * length;
        const f32 t = 0.5f * (t0 + t1);
        const f32 x = dx * t, y = r + dy * t;
        const f32 altitude = sqrtf(x * x + y * y) - p->bottom_radius_km;
        const f32 mie = expf(-altitude / p->mie_scale_height_km);
        const f32 ray = expf(-altitude / p->rayleigh_scale_height_km);
        // Must stay the same tent as ozone_terms in atmosphere_record, or the light's tint and the
        // GPU record would describe different air.
        const f32 ozone = fminf(fmaxf(1.0f - fabsf(altitude - p->ozone_center_km) / w, 0.0f), 1.0f);
        const f32 dt = t1 - t0;
        // Mie counts scattering and absorption, Rayleigh only scattering and ozone only
        // absorption, each weighted by its density at the middle of the step.
        depth[0] += (mie * (p->mie_scattering.x + p->mie_absorption.x) + ray * p->rayleigh_scattering.x +
                     ozone * p->ozone_absorption.x) * dt;
        depth[1] += (mie * (p->mie_scattering.y + p->mie_absorption.y) + ray * p->rayleigh_scattering.y +
                     ozone * p->ozone_absorption.y) * dt;
        depth[2] += (mie * (p->mie_scattering.z + p->mie_absorption.z) + ray * p->rayleigh_scattering.z +
                     ozone * p->ozone_absorption.z) * dt;
    }
    return v3{expf(-depth[0]), expf(-depth[1]), expf(-depth[2])};
}

f32 atmosphere_sun_disk_visibility(const SkyAtmosphereParams *p, f32 r, f32 mu)
{
    const f32 q = p->bottom_radius_km / r;
    // Angle from the zenith down to the horizon: 90 degrees on the ground and more with height.
    // The clamp keeps the root real if r is below the ground radius.
    const f32 horizon = acosf(-sqrtf(fmaxf(1.0f - q * q, 0.0f)));
    const f32 zenith = acosf(fminf(fmaxf(mu, -1.0f), 1.0f));
    const f32 s = 0.5f * p->sun_angular_diameter;
    if (zenith + s <= horizon) return 1.0f;
    if (horizon <= zenith - s) return 0.0f;
    // Linear ramp across the disc: 0.5 with its centre on the horizon, 0.25 with the centre a
    // quarter diameter below. A zero diameter does not reach this division, as one of the two
    // tests above already returns.
    return fminf(fmaxf((horizon - zenith) / p->sun_angular_diameter + 0.5f, 0.0f), 1.0f);
}

v3 atmosphere_main_light_factor(const SkyAtmosphereParams *p, v3 light_direction, f32 camera_y_m)
{
    const f32 r = atmosphere_camera_radius(p, camera_y_m);
    const f32 len = sqrtf(light_direction.x * light_direction.x + light_direction.y * light_direction.y +
                          light_direction.z * light_direction.z);
    // The light direction points away from the sun, so its negated vertical part is the cosine
    // toward the sun. A zero vector counts as a sun straight overhead.
    const f32 mu = len > 0.0f ? -light_direction.y / len : 1.0f;
    const v3 t = atmosphere_transmittance(p, r, mu);
    const f32 v = atmosphere_sun_disk_visibility(p, r, mu);
    return v3{t.x * v, t.y * v, t.z * v};
}

static bool inputs_equal(const AtmosphereCaptureInputs &a, const AtmosphereCaptureInputs &b)
{
    // Exact comparison on purpose: it tells a still frame from a moving one, and tolerance is left
    // to past_threshold.
    return a.radius == b.radius && a.sun_cos == b.sun_cos && a.color.x == b.color.x && a.color.y == b.color.y &&
           a.color.z == b.color.z;
}

static bool channel_moved(f32 a, f32 b) { return fabsf(a - b) > 0.02f * fmaxf(fmaxf(fabsf(a), fabsf(b)), 0.001f); }

// Past a threshold since the last capture: 0.5 degrees of sun, 2 % of height or of a colour.
static bool past_threshold(const AtmosphereCaptureInputs &last, const AtmosphereCaptureInputs &now,
                           const SkyAtmosphereParams *p)
{
    // Angles are compared because the same step in cosine means a different angle at noon than at
    // the horizon.
    const f32 z0 = acosf(fminf(fmaxf(last.sun_cos, -1.0f), 1.0f)), z1 = acosf(fminf(fmaxf(now.sun_cos, -1.0f), 1.0f));
    if (fabsf(z1 - z0) > 0.5f * 3.14159265f / 180.0f) return true;
    // Heights are above ground, since 2 % of the full radius would be over 100 km. The 1 km floor
    // means that below that height a move must exceed 20 m.
    const f32 h0 = last.radius - p->bottom_radius_km, h1 = now.radius - p->bottom_radius_km;
    if (fabsf(h1 - h0) > 0.02f * fmaxf(fmaxf(fabsf(h0), fabsf(h1)), 1.0f)) return true;
    return channel_moved(last.color.x, now.color.x) || channel_moved(last.color.y, now.color.y) ||
           channel_moved(last.color.z, now.color.z);
}

bool atmosphere_capture_due(AtmosphereCaptureState *s, const SkyAtmosphereParams *p, const AtmosphereCaptureInputs *now)
{
    if (s->valid && inputs_equal(s->last, *now)) {
        s->previous = *now;
        return false;
    }
    // Has to be worked out before previous is overwritten on the next line.
    const bool moving = !inputs_equal(s->previous, *now);
    s->previous = *now;
    if (!s->valid) return true;
    // While inputs change, a capture waits for a threshold; once they hold still but differ from
    // the last capture, one is due at once. A sun that moves 0.3 degrees and stops gives false
    // while moving, then true on the first still frame, and false again after the caller has
    // stored the inputs.
    return moving ? past_threshold(s->last, *now, p) : true;
}
