#version 460
// The mobile depth clip, one pass for every view: the colour with its disocclusion, the mask
// as reactive value, and the accumulation count carried from last frame.
#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
#define JX_VIEW gl_ViewIndex
#else
#define JX_VIEW 0u
#endif
#include "jx_fx_taau.glsl"

layout(set = 0, binding = 0, std140) uniform _TaauMobileClipParams
{
    vec4 views[2];  // near, far, diagonal, 0
    uint render_width, render_height;
    float output_width, output_height;
    float reset;
    uint pad0, pad1, pad2;
};
JX_RO(0) readonly buffer _TaauReconPrevDepth { uint prev_depth[]; };
JX_RO(1) readonly buffer _TaauExposure { float exposure[]; };
JX_TEXB(0) uniform JX_TEXTURE color;
JX_TEXB(1) uniform JX_TEXTURE dilated;
JX_TEXB(2) uniform JX_TEXTURE motion_in;
JX_TEXB(3) uniform JX_TEXTURE mask;
JX_TEXB(4) uniform JX_TEXTURE prev_dilated;
JX_TEXB(5) uniform JX_TEXTURE prev_clip;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_prepared;
layout(location = 1) out vec4 o_clip;

void main()
{
    ivec2 size = ivec2(render_width, render_height);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 dl = texelFetch(dilated, JX_AT(p, JX_VIEW), 0);
    vec2 uv = (vec2(p) + 0.5) / vec2(size);
    vec2 prev_uv = uv - vec2(dl.x, -dl.y);
    ivec2 q = clamp(ivec2(prev_uv * vec2(size)), ivec2(0), size - 1);
    float disocclusion = reset > 0.5 ? 1.0 : jx_disocclusion_near(prev_dilated, q, size, JX_VIEW, dl.z);
    if (any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0)))) disocclusion = 1.0;
    float count = reset > 0.5 || disocclusion > 0.5 ? 0.0 : texelFetch(prev_clip, JX_AT(q, JX_VIEW), 0).b * 64.0;
    float reactive = texelFetch(mask, JX_AT(p, JX_VIEW), 0).r;
    o_prepared = vec4(texelFetch(color, JX_AT(p, JX_VIEW), 0).rgb, disocclusion);
    o_clip = vec4(reactive, disocclusion, min(count + 1.0, 64.0) / 64.0, 1.0);
}
