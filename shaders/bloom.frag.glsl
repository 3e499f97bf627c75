#version 460
// The bloom chain's passes, one per JX_BLOOM_PASS: 0 the prefilter (a 4-tap box from the post
// colour with a clamp and a soft knee at the threshold), 1 and 2 the horizontal and vertical
// 9-tap Gaussian, 3 the upsample (a tent over the coarser level blended into this one).
// Layered targets (JX_MULTIVIEW) read the layer of their view.
#ifdef JX_MULTIVIEW
#extension GL_EXT_multiview : require
#define BLOOM_TEX texture2DArray
#define BLOOM_AT(t, uv) texture(sampler2DArray(t, jx_clamp), vec3(uv, float(gl_ViewIndex)))
#else
#define BLOOM_TEX texture2D
#define BLOOM_AT(t, uv) texture(sampler2D(t, jx_clamp), uv)
#endif
#if JX_BLOOM_PASS == 0
layout(set = 0, binding = 0, std140) uniform _BloomParams { vec4 jx_bloom[2]; };
#else
layout(set = 0, binding = 0, std140) uniform _BloomParams { vec4 jx_bloom[1]; };
#endif
layout(set = 0, binding = 128) uniform BLOOM_TEX jx_source;
#if JX_BLOOM_PASS == 3
layout(set = 0, binding = 129) uniform BLOOM_TEX jx_lower;
#endif
layout(set = 0, binding = 166) uniform sampler jx_clamp;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

const float k_gauss[5] = float[](0.22702703, 0.19459459, 0.12162162, 0.05405405, 0.01621622);

void main()
{
    vec2 uv = v_uv;
#if JX_BLOOM_PASS == 0
    vec2 t = jx_bloom[0].xy;
    vec3 c = 0.25 * (BLOOM_AT(jx_source, uv + vec2(-t.x, -t.y)).rgb + BLOOM_AT(jx_source, uv + vec2(t.x, -t.y)).rgb +
                     BLOOM_AT(jx_source, uv + vec2(-t.x, t.y)).rgb + BLOOM_AT(jx_source, uv + vec2(t.x, t.y)).rgb);
    c = max(c, vec3(0.0));
    float limit = jx_bloom[0].z;
    float peak = max(c.r, max(c.g, c.b));
    // The clamp keeps single fireflies from blooming across the screen.
    if (limit > 0.0 && peak > limit) c *= limit / peak, peak = limit;
    float threshold = jx_bloom[0].w, knee = jx_bloom[1].x;
    float soft = clamp(peak - threshold + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee + 1e-5);
    c *= max(soft, peak - threshold) / max(peak, 1e-5);
    o_color = vec4(c, 1.0);
#elif JX_BLOOM_PASS == 1 || JX_BLOOM_PASS == 2
#if JX_BLOOM_PASS == 1
    // The horizontal pass halves as it blurs: its texel size is the finer source's, so its taps
    // step two source texels (one of its own, each tap filtering a pair) to spread as far as
    // the vertical pass, which steps one texel of its own level.
    vec2 step = vec2(2.0 * jx_bloom[0].x, 0.0);
#else
    vec2 step = vec2(0.0, jx_bloom[0].y);
#endif
    vec3 c = BLOOM_AT(jx_source, uv).rgb * k_gauss[0];
    for (int i = 1; i < 5; i++) {
        c += BLOOM_AT(jx_source, uv + step * float(i)).rgb * k_gauss[i];
        c += BLOOM_AT(jx_source, uv - step * float(i)).rgb * k_gauss[i];
    }
    o_color = vec4(c, 1.0);
#else
#ifdef JX_MULTIVIEW
    vec2 t = 1.0 / vec2(textureSize(sampler2DArray(jx_lower, jx_clamp), 0).xy);
#else
    vec2 t = 1.0 / vec2(textureSize(sampler2D(jx_lower, jx_clamp), 0));
#endif
    vec3 low = BLOOM_AT(jx_lower, uv).rgb * 4.0;
    low += (BLOOM_AT(jx_lower, uv + vec2(-t.x, 0.0)).rgb + BLOOM_AT(jx_lower, uv + vec2(t.x, 0.0)).rgb +
            BLOOM_AT(jx_lower, uv + vec2(0.0, -t.y)).rgb + BLOOM_AT(jx_lower, uv + vec2(0.0, t.y)).rgb) * 2.0;
    low += BLOOM_AT(jx_lower, uv + vec2(-t.x, -t.y)).rgb + BLOOM_AT(jx_lower, uv + vec2(t.x, -t.y)).rgb +
           BLOOM_AT(jx_lower, uv + vec2(-t.x, t.y)).rgb + BLOOM_AT(jx_lower, uv + vec2(t.x, t.y)).rgb;
    low *= 1.0 / 16.0;
    o_color = vec4(mix(BLOOM_AT(jx_source, uv).rgb, low, jx_bloom[0].x), 1.0);
#endif
}
