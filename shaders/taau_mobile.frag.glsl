#version 460
// The mobile TAAU resolve: as the desktop one over a lighter history (colour, weight, lock).
#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
// Narrower than the desktop's: its coarser history blurs the wider kernel's average further.
#define JX_TAAU_KERNEL_FALLOFF 7.0
#include "jx_fx_taau.glsl"

layout(set = 0, binding = 0, std140) uniform _TaauResolveParams
{
    float reset, jitter_x, neg_jitter_y, sequence_length;
    float zero0, exposure_ratio;
    uint index;
    float zero1;
};
JX_RO(0) readonly buffer _TaauExposure { float exposure[]; };
JX_TEXB(0) uniform JX_TEXTURE jx_prepared;
JX_TEXB(1) uniform JX_TEXTURE history_color;
JX_TEXB(2) uniform JX_TEXTURE jx_dilated;
JX_TEXB(3) uniform JX_TEXTURE clip;
JX_TEXB(4) uniform JX_TEXTURE history_weight;
JX_TEXB(5) uniform JX_TEXTURE history_locks;
JX_TEXB(6) uniform JX_TEXTURE new_locks;
JX_TEXB(7) uniform JX_TEXTURE luma_mip;
layout(set = 0, binding = 161) uniform sampler jx_linear_clamp;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_weight;
layout(location = 2) out vec4 o_lock;

#include "jx_fx_taau_resolve.glsl"

void main()
{
    vec2 os = vec2(textureSize(history_color, 0).xy);
    vec2 uv = gl_FragCoord.xy / os;
    TaauSample s = jx_taau_gather(uv);
    vec2 prev_uv = uv - vec2(s.motion.x, -s.motion.y);
    bool outside = any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0)));
    vec3 h = jx_taau_history(history_color, prev_uv).rgb;
    float hw = jx_taau_history(history_weight, prev_uv).r;
    float lock = max(texelFetch(new_locks, JX_AT(s.nearest, JX_VIEW), 0).r,
                     jx_taau_history(history_locks, prev_uv).r * 0.9);
    vec4 clip_at = texelFetch(clip, JX_AT(s.nearest, JX_VIEW), 0);
    float reactive = clip_at.r;
    // A young history (few frames since it was disoccluded; the count is stored over 64) is
    // clipped tighter.
    vec3 history = jx_taau_clip(h * exposure_ratio, s, mix(1.0, 1.5, clamp(clip_at.b * 8.0, 0.0, 1.0)) + lock);
    vec4 r = jx_taau_accumulate(s, history, hw, outside ? 0.0 : 1.0 - reactive);
    // The colour history keeps 6 mantissa bits: rounded toward zero, the small steps of a long
    // average would all be lost downward and edges would settle dark.
    o_color = vec4(jx_r11g11b10(r.rgb), 1.0);
    o_weight = vec4(r.a, 0.0, 0.0, 1.0);
    o_lock = vec4(lock);
}
