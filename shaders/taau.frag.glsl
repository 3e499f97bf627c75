#version 460
// The desktop TAAU resolve: the output-size history (colour, precise colour and weight, locks)
// reprojected, clipped to the frame's neighbourhood (wider where a thin feature is locked) and
// folded with the jittered render samples.
#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
#endif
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
JX_TEXB(3) uniform JX_TEXTURE dilated_reactive;
JX_TEXB(4) uniform JX_TEXTURE history_precise;
JX_TEXB(5) uniform JX_TEXTURE new_locks;
JX_TEXB(6) uniform JX_TEXTURE luma_mip;
JX_TEXB(7) uniform JX_TEXTURE history_locks;
JX_TEXB(8) uniform JX_TEXTURE accumulation;
layout(set = 0, binding = 161) uniform sampler jx_linear_clamp;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
layout(location = 1) out vec4 o_precise;
layout(location = 2) out vec4 o_locks;

#include "jx_fx_taau_resolve.glsl"

void main()
{
    vec2 os = vec2(textureSize(history_color, 0).xy);
    vec2 uv = gl_FragCoord.xy / os;
    TaauSample s = jx_taau_gather(uv);
    vec2 prev_uv = uv - vec2(s.motion.x, -s.motion.y);
    bool outside = any(lessThan(prev_uv, vec2(0.0))) || any(greaterThan(prev_uv, vec2(1.0)));
    vec4 h = jx_taau_history(history_precise, prev_uv);
    float lock = max(texelFetch(new_locks, JX_AT(s.nearest, JX_VIEW), 0).r,
                     jx_taau_history(history_locks, prev_uv).r * 0.9);
    vec4 reactive = texelFetch(dilated_reactive, JX_AT(s.nearest, JX_VIEW), 0);
    float count = texelFetch(accumulation, JX_AT(s.nearest, JX_VIEW), 0).r;
    // A young history (few frames since it was disoccluded) is clipped tighter.
    float gamma = mix(1.0, 1.5, clamp(count / 8.0, 0.0, 1.0)) + lock;
    vec3 history = jx_taau_clip(h.rgb * exposure_ratio, s, gamma);
    float trust = outside ? 0.0 : 1.0 - reactive.r;
    vec4 r = jx_taau_accumulate(s, history, h.a, trust);
    o_color = vec4(jx_r11g11b10(r.rgb), 1.0);  // rounded to nearest, not toward zero
    o_precise = r;
    o_locks = vec4(lock, 0.0, 0.0, 1.0);
}
