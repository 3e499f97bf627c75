// qv_present_sky.cpp: the sky dome's colours, sun and fog from the live mood and the county's
// palette, recomputed every frame; the dome rides on the camera and the countryside's streams on
// the displayed water level.
#include "weather/present/qv_present_resources.h"

#include <math.h>

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "weather/present/qv_present_land.h"

// Turns the live mood and the county palette into sky, sun, fog and ground colours. Palette
// colours are unpacked to sRGB fractions and blended there towards overcast, haze and warmth
// tones. The sky material gets the result converted to linear, while the fog takes the same
// horizon colour unconverted. The update needs the dome to exist and otherwise leaves all of it
// untouched, fog and stream included.
static f32 clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

f32 qv_srgb_channel_linear(f32 x) { return x <= 0.04045f ? x / 12.92f : powf((x + 0.055f) / 1.055f, 2.4f); }

static void unpack(u32 c, f32 out[3])
{
    out[0] = (f32)((c >> 16) & 0xFF) / 255.0f;
    out[1] = (f32)((c >> 8) & 0xFF) / 255.0f;
    out[2] = (f32)(c & 0xFF) / 255.0f;
}

static void lerp3(f32 out[3], const f32 a[3], u32 b_rgb, f32 t)
{
    f32 b[3];
    unpack(b_rgb, b);
    for (u32 k = 0; k < 3; k++) out[k] = lerp(a[k], b[k], t);
}

void qv_present_sky_update(QvPresent *p, const Camera *camera, f32 time)
{
    if (!p->sky_dome) return;
    RendererState *r = p->renderer;
    const QvSkyMood &m = p->mood;
    // Keyed by the county whose land was built, not by town_county, which may already name the
    // next one.
    QvCountyPalette palette = qv_county_palette(p->land_built_county);
    f32 z0[3], h0[3], z1[3], h1[3], Z[3], H[3];
    unpack(palette.colors[16], z0);
    unpack(palette.colors[17], h0);
    // The weights can add up past 1 with stronger moods, hence the clamp; overcast 1 with storm 1
    // gives 0.9, and haze is then blended over that result.
    lerp3(z1, z0, 0x6F8296, clamp01(0.7f * m.overcast + 0.2f * m.storm));
    lerp3(Z, z1, 0x8FA8C4, clamp01(0.35f * m.haze));
    lerp3(h1, h0, 0xB9C4CC, clamp01(0.6f * m.overcast));
    lerp3(H, h1, 0xF0D8B0, clamp01(0.55f * m.warmth + 0.2f * m.haze));

    LocalTransform dome{camera->pos, quat{0, 0, 0, 1}, v3{5200, 5200, 5200}};
    renderer_set_instance_transform(r, p->sky_dome, &dome);

    vec4 zenith{qv_srgb_channel_linear(Z[0]), qv_srgb_channel_linear(Z[1]), qv_srgb_channel_linear(Z[2]), 0};
    vec4 horizon{qv_srgb_channel_linear(H[0]), qv_srgb_channel_linear(H[1]), qv_srgb_channel_linear(H[2]), 0};
    vec4 sun{-m.sun_direction[0], -m.sun_direction[1], -m.sun_direction[2], 1 - 0.7f * m.overcast};
    vec4 misc{0.6f * m.overcast + m.storm, time, 0, 0};
    material_set_vec4(r, p->sky_material, "qv_zenith", &zenith);
    material_set_vec4(r, p->sky_material, "qv_horizon", &horizon);
    material_set_vec4(r, p->sky_material, "qv_sun", &sun);
    material_set_vec4(r, p->sky_material, "qv_misc", &misc);

    // Fog starts past the focus point however far the camera pulls back. With overcast and warmth
    // both 1 it begins at d + 40 and still has 5200 - 2600 - 1600 = 1000 units to thicken.
    f32 dx = camera->pos.x - p->view_focus[0], dy = camera->pos.y - p->view_focus[1],
        dz = camera->pos.z - p->view_focus[2];
    f32 d = sqrtf(dx * dx + dy * dy + dz * dz);
    QvFogDesc fog{};
    fog.mode = 1;
    fog.color[0] = H[0], fog.color[1] = H[1], fog.color[2] = H[2], fog.color[3] = 1;
    fog.start = d + 60 - 20 * m.overcast;
    fog.end = fog.start + 5200 - 2600 * m.overcast - 1600 * m.warmth;
    fog.sky_unfogged = 1;
    qv_present_fog_set(p, &fog);

    vec4 mood{m.overcast, m.haze, m.warmth, 1};
    material_set_vec4(r, p->land_material, "qv_mood", &mood);

    if (p->land_stream_instance) {
        LocalTransform s{v3{0, p->water_level + 0.45f, 0}, quat{0, 0, 0, 1}, v3{1, 1, 1}};
        renderer_set_instance_transform(r, p->land_stream_instance, &s);
    }

    const f32 *t = m.ground_tint, *c = p->ground_tint_cache;
    // A map build sets the cache to -1 in these three channels, so the next update passes the
    // threshold for ordinary tints of 0 or more.
    if (fabsf(t[0] - c[0]) + fabsf(t[1] - c[1]) + fabsf(t[2] - c[2]) >= 0.008f) {
        static const f32 pale[4] = {0.8470589f, 0.8627452f, 0.8156863f, 1};
        ColorF32 col{lerp(t[0], pale[0], 0.12f), lerp(t[1], pale[1], 0.12f), lerp(t[2], pale[2], 0.12f),
                     lerp(t[3], pale[3], 0.12f)};
        material_set_color4(r, p->land_plain_materials[1], "color", &col);
    }
}
