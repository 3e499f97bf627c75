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
    }
    sky_write(c);
}
