#version 460
// The atmosphere sky: the sky-view table around the view direction and, inside the sun's disc,
// the sun seen through the transmittance table, both through the material's two bindless
// indices; in the lights' units, brought to the scene's by the view's exposure.
#include "jx_scene.glsl"
#include "sky_outputs.glsl"
#include "jx_fx_atmosphere_record.glsl"

JX_UB(1) uniform _JxAtmosphere { JX_ATMOSPHERE_MEMBERS } jx_atm;
JX_UB(2) uniform _DrawParams { uvec4 jx_draw_params; };
JX_UB(3) uniform _JxLighting { JxLightingBlock jx_lighting; };
JX_SB(3) readonly buffer _MaterialDataFS { uint jx_material_words[]; };
JX_SB(15) readonly buffer _JxSkySh { vec4 jx_sky_sh[]; };
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;

#include "jx_fx_atmosphere.glsl"

layout(location = 0) in vec3 v_dir;

#ifdef JX_MULTIVIEW
#define SKY_VIEW jx_views[gl_ViewIndex]
#else
#define SKY_VIEW jx_views[0]
#endif

// _JxClouds (in _JxLighting) by vec4: 0 the layers' bottoms, 1 their tops, 2..11 their rows (2
// density scale, 5 weather exponent, 7 coverage filter width), 16.w the planet's radius, 17 the
// camera and the coverage, 18.w and 19.w scattering and absorption, 23 the weather map's scale
// and offset, 24.w the mode, 25.x the weather map.
#define JX_CL(i) jx_lighting.clouds[i]

// Without the march (LOW and MEDIUM) the clouds are flat layers over the sky, read from the
// weather map with the same coverage that shapes the cloud shadow on the ground, so every
// shadow there has its cloud overhead. Returns the layers' exposed light (rgb) and how much of
// the sky behind they let through (a).
vec4 flat_clouds(vec3 d, vec3 sun, uint transmittance_lut)
{
    uint weather = floatBitsToUint(JX_CL(25).x);
    vec3 camera = JX_CL(17).xyz;  // y: radius from the planet's centre, metres
    float coverage = JX_CL(17).w, planet = JX_CL(16).w;
    float extinction = JX_CL(18).w + JX_CL(19).w;
    vec3 sky = max(jx_sky_sh[0].rgb * 0.282095, vec3(0.0)) * jx_atm.sun_illuminance;
    vec3 light = vec3(0.0);
    float through = 1.0;
    for (int i = 0; i < 4; i++) {
        float scale = JX_CL(2)[i];
        if (scale <= 0.0) continue;
        float bottom = JX_CL(0)[i], top = JX_CL(1)[i];
        float radius = planet + 0.5 * (bottom + top);
        // Where the ray meets the layer's middle: the far root from below, the near one from above.
        float b = camera.y * d.y, disc = b * b - camera.y * camera.y + radius * radius;
        if (disc < 0.0) continue;
        float t = camera.y < radius ? -b + sqrt(disc) : -b - sqrt(disc);
        if (t <= 0.0) continue;
        vec2 xz = camera.xz + d.xz * t;
        float raw = pow(max(textureLod(sampler2D(jx_textures[nonuniformEXT(weather)], jx_linear),
                                       xz * JX_CL(23).xy + JX_CL(23).zw, 0.0).r, 0.0), JX_CL(5)[i]);
        float width = JX_CL(7)[i];
        float threshold = (1.0 - coverage) * (1.0 + width) - width;
        float cover = smoothstep(threshold, threshold + width, raw);
        // A thick layer is opaque where it is covered; thin ones stay veils. Far clouds fade into
        // the haze toward the horizon.
        float alpha = cover * cover * (1.0 - exp(-scale * extinction * (top - bottom) * 0.5)) * exp(-t / 60000.0);
        if (alpha <= 0.0) continue;
        vec3 sun_light = jx_atm_transmittance(jx_textures[nonuniformEXT(transmittance_lut)], jx_linear,
                                              min(radius * 0.001, jx_atm.top_radius - 0.001), sun.y) *
                         jx_atm.sun_illuminance;
        // Seen from below, a cloud's base glows with the light scattered through it and the sky's.
        vec3 c = sun_light * (0.35 / 3.14159265) * (0.4 + 0.6 * max(sun.y, 0.0)) + sky;
        light += through * alpha * c;
        through *= 1.0 - alpha;
    }
    return vec4(light * SKY_VIEW.exposure, through);
}

void main()
{
    vec3 d = normalize(v_dir);
    uint base = jx_draw_params.x;
    uint view_lut = jx_material_words[base];
    uint transmittance_lut = jx_material_words[base + 1u];
    float r = min(length(jx_atm.camera), jx_atm.top_radius - 0.001);
    vec3 sun = normalize(jx_atm.sun_direction);
    vec3 sky = jx_atm_sky_view(jx_textures[nonuniformEXT(view_lut)], jx_linear, d, sun, r);
    vec3 c = sky * jx_atm.sun_illuminance;
    if (dot(d, sun) >= cos(jx_atm.sun_angular_radius) && jx_atm_sphere(r, d.y, jx_atm.bottom_radius) < 0.0) {
        // The disc's radiance integrates to the sun's illuminance over its solid angle.
        c += jx_atm_transmittance(jx_textures[nonuniformEXT(transmittance_lut)], jx_linear, r, d.y) *
             jx_atm.sun_illuminance * jx_atm.sun_inverse_solid_angle;
    }
    c *= SKY_VIEW.exposure;
    // While the clouds march, their resolved image lies over the sky (already exposed).
    if (floatBitsToUint(jx_lighting.clouds[24].w) == 2u) {
        uint clouds = floatBitsToUint(jx_lighting.clouds[27].x);
        vec2 uv = gl_FragCoord.xy / vec2(SKY_VIEW.width, SKY_VIEW.height);
        vec4 k = textureLod(sampler2D(jx_textures[nonuniformEXT(clouds)], jx_linear), uv, 0.0);
        c = c * k.a + k.rgb;
    } else if (floatBitsToUint(jx_lighting.clouds[24].w) == 1u) {
        vec4 k = flat_clouds(d, sun, transmittance_lut);
        c = c * k.a + k.rgb;
    }
    sky_write(c);
}
