#version 460
// The atmosphere sky: the sky-view table around the view direction, the transmittance table
// toward the sun, both through the material's two bindless indices.
#include "jx_scene.glsl"
#include "sky_outputs.glsl"

JX_UB(1) uniform _JxAtmosphere {
    vec4 jx_sun_direction;      // xyz toward the sun, w angular radius
    vec4 jx_sun_illuminance;    // rgb, w unused
    vec4 jx_atmosphere_words[12];
};
JX_UB(2) uniform _DrawParams { uvec4 jx_draw_params; };
JX_UB(3) uniform _JxLighting { JxLightingBlock jx_lighting; };
JX_SB(3) readonly buffer _MaterialDataFS { uint jx_material_words[]; };
JX_SB(15) readonly buffer _JxSkySh { vec4 jx_sky_sh[]; };
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;

layout(location = 0) in vec3 v_dir;

void main()
{
    vec3 d = normalize(v_dir);
    uint base = jx_draw_params.x;
    uint view_lut = jx_material_words[base];
    uint transmittance_lut = jx_material_words[base + 1u];
    float azimuth = atan(d.z, d.x) / 6.2831853 + 0.5;
    float elevation = asin(clamp(d.y, -1.0, 1.0));
    vec2 uv = vec2(azimuth, 0.5 + 0.5 * sign(elevation) * sqrt(abs(elevation) / 1.5707963));
    vec3 sky = texture(sampler2D(jx_textures[nonuniformEXT(view_lut)], jx_linear), uv).rgb;
    vec3 sun_t = texture(sampler2D(jx_textures[nonuniformEXT(transmittance_lut)], jx_linear),
                         vec2(0.5 + 0.5 * jx_sun_direction.y, 0.0)).rgb;
    float in_sun = step(cos(jx_sun_direction.w), dot(d, normalize(jx_sun_direction.xyz)));
    sky_write(sky * jx_sun_illuminance.rgb + in_sun * sun_t * jx_sun_illuminance.rgb);
}
