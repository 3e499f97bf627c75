#version 460
// The final pass in all its forms. The interface is complete; the body passes the source
// through (grading, sharpening and the effect rows come with the post-processing work).
// JX_TILE_INPUT: 1 single-sample tile input, 2 multisampled, bit 2 adds the coverage surface.
#include "jx_common.glsl"

JX_UB(1) uniform _FinalParams { uvec4 jx_final_words[15]; };
JX_UB(2) uniform _JxLighting { JxLightingBlock jx_lighting; };
JX_SB(3) readonly buffer _MaterialDataFS { uint jx_material_words[]; };
JX_SB(14) readonly buffer _JxExposureState { float jx_exposure_state[]; };
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;
JX_SAMPLER(JX_SAMPLER_LINEAR_CLAMP) uniform sampler jx_linear_clamp;

// Stereo tile inputs hold one layer per view.
#ifdef JX_MULTIVIEW
#define JX_TILE_2D texture2DArray
#define JX_TILE_MS texture2DMSArray
#define JX_TILE_AT ivec3(gl_FragCoord.xy, gl_ViewIndex)
#else
#define JX_TILE_2D texture2D
#define JX_TILE_MS texture2DMS
#define JX_TILE_AT ivec2(gl_FragCoord.xy)
#endif
#if defined(JX_TILE_INPUT) && (JX_TILE_INPUT & 3) == 2
layout(set = 0, binding = 192) uniform JX_TILE_MS jx_tile_input;
#elif defined(JX_TILE_INPUT)
layout(set = 0, binding = 192) uniform JX_TILE_2D jx_tile_input;
#endif
#if defined(JX_TILE_INPUT) && (JX_TILE_INPUT & 4) != 0
layout(set = 0, binding = 193) uniform JX_TILE_2D jx_tile_coverage;
#endif

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

void main()
{
#if defined(JX_TILE_INPUT) && (JX_TILE_INPUT & 3) == 2
    vec4 c = texelFetch(jx_tile_input, JX_TILE_AT, 0);
#elif defined(JX_TILE_INPUT)
    vec4 c = texelFetch(jx_tile_input, JX_TILE_AT, 0);
#elif defined(JX_MULTIVIEW)
    vec4 c = texture(sampler2DArray(jx_texture_arrays[nonuniformEXT(jx_final_words[0].x)], jx_linear_clamp),
                     vec3(v_uv, float(gl_ViewIndex)));
#else
    vec4 c = texture(sampler2D(jx_textures[nonuniformEXT(jx_final_words[0].x)], jx_linear_clamp), v_uv);
#endif
#if defined(JX_TILE_INPUT) && (JX_TILE_INPUT & 4) != 0
    c.a *= texelFetch(jx_tile_coverage, JX_TILE_AT, 0).r;
#endif
    o_color = c;
}
