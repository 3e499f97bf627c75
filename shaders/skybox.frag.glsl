#version 460
// The cubemap sky: the material's cubemap times its tint and intensity.
#include "jx_scene.glsl"
#include "sky_outputs.glsl"

JX_UB(1) uniform _DrawParams { uvec4 jx_draw_params; };
JX_UB(2) uniform _JxLighting { JxLightingBlock jx_lighting; };
JX_SB(3) readonly buffer _MaterialDataFS { uint jx_material_words[]; };
JX_SB(15) readonly buffer _JxSkySh { vec4 jx_sky_sh[]; };
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;

layout(location = 0) in vec3 v_dir;

void main()
{
    uint base = jx_draw_params.x;
    vec4 tint = vec4(uintBitsToFloat(jx_material_words[base]), uintBitsToFloat(jx_material_words[base + 1u]),
                     uintBitsToFloat(jx_material_words[base + 2u]), uintBitsToFloat(jx_material_words[base + 3u]));
    float intensity = uintBitsToFloat(jx_material_words[base + 4u]);
    uint cube = jx_material_words[base + 5u];
    vec3 c = texture(samplerCube(jx_cubes[nonuniformEXT(cube)], jx_linear), normalize(v_dir)).rgb;
    sky_write(c * tint.rgb * intensity);
}
