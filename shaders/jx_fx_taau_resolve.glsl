// jx_fx_taau_resolve.glsl: the accumulation both TAAU resolves run at the output size. The
// including shader declares jx_prepared (render-size colour, alpha: disocclusion), jx_dilated
// (motion and depths), history_color (the output-size history), jx_linear_clamp and the
// _TaauResolveParams block before it.
#ifndef JX_FX_TAAU_RESOLVE_GLSL
#define JX_FX_TAAU_RESOLVE_GLSL

#ifdef JX_MULTIVIEW
#define JX_VIEW gl_ViewIndex
#else
#define JX_VIEW 0u
#endif

struct TaauSample {
    vec3 sum;       // kernel-weighted colour of the render samples around the pixel
    float weight;   // their total kernel weight
    vec3 mean, sigma;  // the neighbourhood in YCoCg
    ivec2 nearest;  // the render pixel under the output pixel
    vec2 motion;
    float disocclusion;
};

TaauSample jx_taau_gather(vec2 uv)
{
    TaauSample s;
    ivec2 rs = textureSize(jx_prepared, 0).xy;
    vec2 at = uv * vec2(rs);
    // In output pixels: a sample feeds only the output pixels it lands near.
    float scale = float(textureSize(history_color, 0).x) / float(rs.x);
    ivec2 base = ivec2(floor(at));
    s.sum = vec3(0.0);
    s.weight = 0.0;
    vec3 m1 = vec3(0.0), m2 = vec3(0.0);
    float nearest_z = -1.0;
    s.nearest = clamp(base, ivec2(0), rs - 1);
    // A render pixel's sample sits at its centre moved against the jitter.
    vec2 jitter = vec2(jitter_x, neg_jitter_y);
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            ivec2 q = clamp(base + ivec2(x, y), ivec2(0), rs - 1);
            vec4 c = texelFetch(jx_prepared, JX_AT(q, JX_VIEW), 0);
            vec2 pos = vec2(base + ivec2(x, y)) + 0.5 - jitter;
            float w = jx_taau_kernel(pos - at, scale);
            s.sum += c.rgb * w;
            s.weight += w;
            vec3 yc = jx_ycocg(c.rgb);
            m1 += yc;
            m2 += yc * yc;
            float z = texelFetch(jx_dilated, JX_AT(q, JX_VIEW), 0).z;
            if (z > nearest_z) nearest_z = z;
        }
    }
    s.mean = m1 / 9.0;
    s.sigma = sqrt(max(m2 / 9.0 - s.mean * s.mean, 0.0));
    vec4 dl = texelFetch(jx_dilated, JX_AT(s.nearest, JX_VIEW), 0);
    s.motion = dl.xy;
    s.disocclusion = texelFetch(jx_prepared, JX_AT(s.nearest, JX_VIEW), 0).a;
    return s;
}

// The history at uv, filtered bilinearly by hand with clamped edges. On the software driver a
// fragment pipeline with nine sampled images and a separate sampler reads 1.0 through that
// sampler, for any of its textures and wherever the sampler is bound; with eight it samples
// right. The desktop resolve has nine.
vec4 jx_taau_history(JX_TEXTURE t, vec2 uv)
{
    ivec2 size = textureSize(t, 0).xy;
    vec2 at = uv * vec2(size) - 0.5;
    ivec2 b = ivec2(floor(at));
    vec2 f = at - vec2(b);
    vec4 c00 = texelFetch(t, JX_AT(clamp(b, ivec2(0), size - 1), JX_VIEW), 0);
    vec4 c10 = texelFetch(t, JX_AT(clamp(b + ivec2(1, 0), ivec2(0), size - 1), JX_VIEW), 0);
    vec4 c01 = texelFetch(t, JX_AT(clamp(b + ivec2(0, 1), ivec2(0), size - 1), JX_VIEW), 0);
    vec4 c11 = texelFetch(t, JX_AT(clamp(b + ivec2(1, 1), ivec2(0), size - 1), JX_VIEW), 0);
    return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
}

// The history colour clipped toward the neighbourhood's mean.
vec3 jx_taau_clip(vec3 history, TaauSample s, float gamma)
{
    vec3 h = jx_ycocg(history);
    vec3 d = h - s.mean;
    vec3 extent = max(gamma * s.sigma, vec3(1e-4));
    float k = max(max(abs(d.x) / extent.x, abs(d.y) / extent.y), abs(d.z) / extent.z);
    return jx_rgb(k > 1.0 ? s.mean + d / k : h);
}

// Folds the frame into the history; returns the colour and the new history weight.
vec4 jx_taau_accumulate(TaauSample s, vec3 history, float history_weight, float trust)
{
    float cap = max(sequence_length, 8.0);
    float hw = reset > 0.5 ? 0.0 : min(history_weight, cap) * trust * (1.0 - s.disocclusion);
    vec3 colour = (history * hw + s.sum) / max(hw + s.weight, 1e-20);
    return vec4(max(colour, 0.0), min(hw + s.weight, cap));
}

#endif
