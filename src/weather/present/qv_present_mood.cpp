// qv_present_mood.cpp: the sky mood presets of the case files and the live mood's easing.
#include "weather/present/qv_present.h"

#include <math.h>
#include <string.h>

// Builds a target sky mood from a scenario number and moves the present's live mood toward it over
// time. A preset starts from one common set of values, and scenarios 1 to 3 then override parts of
// it. The easing builds the target afresh on each call, copies it whole the first time, and later
// closes a share of the gap that depends on dt, telling its caller whether the mood moved enough
// to matter.
static void set4(f32 *out, f32 r, f32 g, f32 b, f32 a)
{
    out[0] = r, out[1] = g, out[2] = b, out[3] = a;
}

// Each 8-bit channel is divided by 255 and alpha is fixed at 1: 0xCDBB78 gives about 0.804, 0.733,
// 0.471.
static void set_hex(f32 *out, u32 rgb)
{
    set4(out, (f32)((rgb >> 16) & 0xFF) / 255.0f, (f32)((rgb >> 8) & 0xFF) / 255.0f, (f32)(rgb & 0xFF) / 255.0f,
         1.0f);
}

static void set3(f32 *out, f32 x, f32 y, f32 z) { out[0] = x, out[1] = y, out[2] = z; }

QvSkyMood *qv_sky_mood_preset(QvSkyMood *out, i32 scenario)
{
    QvSkyMood &m = *out;
    // The reset matters because qv_sky_mood_ease passes an uninitialised local.
    m = QvSkyMood{};
    set3(m.sun_direction, -0.4432422f, -0.8864844f, 0.1329727f);
    set4(m.light_color, 1.0f, 0.94f, 0.84f, 1.0f);
    m.light_intensity = 175000;
    set4(m.ambient_color, 0.62f, 0.76f, 1.0f, 1.0f);
    m.ambient_intensity = 12500;
    set4(m.horizon_color, 0.58f, 0.72f, 0.82f, 1.0f);
    set_hex(m.ground_tint, 0xFFFFFF);
    set_hex(m.dry_color, 0xCDBB78);
    m.exposure_scale = 0.86f;
    switch (scenario) {
    case 1:  // grey, overcast and stormy
        set3(m.sun_direction, -0.2542282f, -0.8474272f, -0.466085f);
        set4(m.light_color, 0.8f, 0.86f, 0.96f, 1.0f);
        m.light_intensity = 100000;
        set4(m.ambient_color, 0.66f, 0.74f, 0.86f, 1.0f);
        m.ambient_intensity = 17000;
        set4(m.horizon_color, 0.38f, 0.45f, 0.52f, 1.0f);
        set_hex(m.ground_tint, 0xE4EEEA);
        m.overcast = 0.75f;
        m.storm = 0.5f;
        m.exposure_scale = 1.0f;
        break;
    case 2:  // warm, smoky and hazy
        set3(m.sun_direction, -0.7248825f, -0.6396022f, -0.2558409f);
        set4(m.light_color, 1.0f, 0.84f, 0.66f, 1.0f);
        m.light_intensity = 165000;
        set4(m.ambient_color, 0.9f, 0.84f, 0.8f, 1.0f);
        m.ambient_intensity = 14000;
        set4(m.horizon_color, 0.7f, 0.58f, 0.48f, 1.0f);
        set_hex(m.ground_tint, 0xF2E2A8);
        set_hex(m.dry_color, 0xC2AA62);
        m.haze = 0.5f;
        m.warmth = 1.0f;
        break;
    case 3:  // bright, hazy and dry
        set3(m.sun_direction, -0.3178536f, -0.9081532f, -0.272446f);
        set4(m.light_color, 1.0f, 0.97f, 0.9f, 1.0f);
        // Light intensity is not set in this case, so the common 175000 stays.
        set4(m.ambient_color, 0.8f, 0.85f, 0.92f, 1.0f);
        m.ambient_intensity = 13000;
        set4(m.horizon_color, 0.74f, 0.76f, 0.72f, 1.0f);
        set_hex(m.ground_tint, 0xE6E0B8);
        set_hex(m.dry_color, 0xBFB28A);
        m.haze = 0.85f;
        m.exposure_scale = 0.84f;
        break;
    default:
        break;
    }
    return out;
}

// Ambient or light colour changes alone do not ask for a light update.
static f32 change_sum(const QvSkyMood *m)
{
    // The factor brings light intensity to the size of the other terms: 175000 counts as 1.75.
    return m->haze + m->overcast + m->storm + m->warmth + m->light_intensity * 0.00001f + m->horizon_color[0] +
           m->horizon_color[1] + m->horizon_color[2];
}

// A k of 0 leaves x alone and 1 lands on the target.
static void ease(f32 *x, const f32 *target, u32 count, f32 k)
{
    for (u32 i = 0; i < count; i++) x[i] += (target[i] - x[i]) * k;
}

i32 qv_sky_mood_ease(QvPresent *present, u32 scenario, f32 dt)
{
    QvSkyMood p;
    qv_sky_mood_preset(&p, (i32)scenario);
    QvSkyMood &m = present->mood;
    if (!present->mood_ready) {
        m = p;
        present->mood_ready = 1;
        return 1;
    }
    // The exponential makes the easing independent of frame rate: two short steps close the same
    // gap as one long one. At dt = 1/60 the share is about 0.026.
    f32 v = 1.0f - expf(-1.6f * dt);
    f32 l = v < 0 ? 0 : v > 1 ? 1 : v;
    f32 s0 = change_sum(&m);
    memcpy(m.sun_direction, p.sun_direction, sizeof m.sun_direction);
    ease(m.light_color, p.light_color, 4, l);
    ease(m.ambient_color, p.ambient_color, 4, l);
    ease(m.horizon_color, p.horizon_color, 4, l);
    ease(m.ground_tint, p.ground_tint, 4, l);
    ease(m.dry_color, p.dry_color, 4, l);
    ease(&m.light_intensity, &p.light_intensity, 1, v);
    ease(&m.ambient_intensity, &p.ambient_intensity, 1, v);
    // This runs over four neighbouring floats from haze on, so their order in QvSkyMood must not
    // change.
    ease(&m.haze, &p.haze, 4, v);  // haze, overcast, storm, warmth
    ease(&m.exposure_scale, &p.exposure_scale, 1, v);
    return fabsf(change_sum(&m) - s0) > 0.0001f ? 1 : 0;
}
