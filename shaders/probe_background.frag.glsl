#version 460
// The cube behind a probe's capture: the direction through each pixel of the face, read from
// the bindless cube the vertex stage passes on, times the intensity.
#extension GL_EXT_nonuniform_qualifier : require
#include "jx_common.glsl"

JX_UB(0) uniform _ProbeBackground { mat4 jx_inv_face; vec4 jx_bg; };  // inverse (proj x rotation); intensity
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;

layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in uint v_cube;
layout(location = 0) out vec4 o_color;

void main()
{
    vec2 ndc = vec2(v_uv.x * 2.0 - 1.0, 1.0 - v_uv.y * 2.0);
    vec4 p = jx_inv_face * vec4(ndc, 0.5, 1.0);
    vec3 dir = normalize(p.xyz / p.w);
    vec3 c = textureLod(samplerCube(jx_cubes[nonuniformEXT(v_cube)], jx_linear), dir, 0.0).rgb;
    o_color = vec4(c * jx_bg.x, 1.0);
}
