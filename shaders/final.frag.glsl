#version 460
// The final pass in all its forms: the scene's HDR colour graded through the baked table, then
// post exposure, brightness, vignette, the screen effects and gamma, into the output.
// JX_TILE_INPUT: 1 single-sample tile input, 2 multisampled, bit 2 adds the coverage surface.
// JX_FINAL_FX with JX_FX_SOURCE / JX_FX_DISPLAY / JX_FX_NOISE compiles one effect group each
// (none of them: every group, chosen per frame); JX_SHARPEN_CAS / JX_SHARPEN_RCAS fix the
// sharpening of the source rows, the other forms sharpen as the parameters say.
// JX_FINAL_SPLIT writes sRGB-encoded RGBA8 for the spatial upscaler.
#include "jx_common.glsl"
#include "grade_map.h"

JX_UB(1) uniform _FinalParams { uvec4 jx_final_words[15]; };
JX_UB(2) uniform _JxLighting { JxLightingBlock jx_lighting; };
JX_SB(3) readonly buffer _MaterialDataFS { uint jx_material_words[]; };
JX_SB(14) readonly buffer _JxExposureState { float jx_exposure_state[]; };
JX_SAMPLER(JX_SAMPLER_LINEAR) uniform sampler jx_linear;
JX_SAMPLER(JX_SAMPLER_LINEAR_CLAMP) uniform sampler jx_linear_clamp;

#include "jx_fx_bloom.glsl"

#define FW(i) jx_final_words[(i) >> 2][(i) & 3]
#define FF(i) uintBitsToFloat(FW(i))
#include "jx_final_lens.glsl"

#if defined(JX_FINAL_FX) && !defined(JX_FX_SOURCE) && !defined(JX_FX_DISPLAY) && !defined(JX_FX_NOISE)
#define JX_FX_SOURCE
#define JX_FX_DISPLAY
#define JX_FX_NOISE
#define JX_SHARPEN_BY_MODE
#elif !defined(JX_FX_SOURCE)
#define JX_SHARPEN_BY_MODE
#endif

// Tile inputs are layered views, one layer per view (a mono target has one).
#define JX_TILE_2D texture2DArray
#define JX_TILE_MS texture2DMSArray
#ifdef JX_MULTIVIEW
#define JX_TILE_AT ivec3(gl_FragCoord.xy, gl_ViewIndex)
#else
#define JX_TILE_AT ivec3(gl_FragCoord.xy, 0)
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

const vec3 k_luma = vec3(0.2126, 0.7152, 0.0722);

vec4 source_at(vec2 uv)
{
#ifdef JX_MULTIVIEW
    return texture(sampler2DArray(jx_texture_arrays[nonuniformEXT(FW(0))], jx_linear_clamp),
                   vec3(uv, float(gl_ViewIndex)));
#else
    return texture(sampler2D(jx_textures[nonuniformEXT(FW(0))], jx_linear_clamp), uv);
#endif
}

vec2 source_texel()
{
#ifdef JX_MULTIVIEW
    return 1.0 / vec2(textureSize(jx_texture_arrays[nonuniformEXT(FW(0))], 0).xy);
#else
    return 1.0 / vec2(textureSize(jx_textures[nonuniformEXT(FW(0))], 0));
#endif
}

// Contrast-adaptive sharpening over the cross of neighbours; rcas limits the result to the
// neighbours' range so edges never ring.
vec3 sharpen(vec3 c, vec2 uv, float amount, bool rcas)
{
    vec2 t = source_texel();
    vec3 n = source_at(uv + vec2(0.0, -t.y)).rgb, s = source_at(uv + vec2(0.0, t.y)).rgb;
    vec3 e = source_at(uv + vec2(t.x, 0.0)).rgb, w = source_at(uv + vec2(-t.x, 0.0)).rgb;
    vec3 lo = min(c, min(min(n, s), min(e, w))), hi = max(c, max(max(n, s), max(e, w)));
    vec3 adapt = sqrt(clamp(min(lo, 1.0 - min(hi, vec3(1.0))) / max(hi, vec3(1e-4)), 0.0, 1.0));
    vec3 k = -adapt * mix(0.125, 0.2, clamp(amount, 0.0, 1.0));
    vec3 r = (c + (n + s + e + w) * k) / (1.0 + 4.0 * k);
    return rcas ? clamp(r, lo, hi) : max(r, vec3(0.0));
}

vec3 grade_texel(ivec3 g)
{
    return texelFetch(jx_textures[nonuniformEXT(FW(1))], ivec2(GRADE_TEXEL_X(g.r, g.g, g.b), GRADE_TEXEL_Y(g.r, g.g, g.b)),
                      0).rgb;
}

// The table is read texel by texel (no filtering of 32-bit floats needed) and blended between
// the eight grid points around the colour.
vec3 grade(vec3 c)
{
    const float last = float(GRADE_GRID - 1);
    vec3 t = vec3(grade_encode(c.r), grade_encode(c.g), grade_encode(c.b)) * last;
    ivec3 i0 = ivec3(min(floor(t), vec3(last - 1.0)));
    vec3 f = t - vec3(i0);
    vec3 c000 = grade_texel(i0), c100 = grade_texel(i0 + ivec3(1, 0, 0));
    vec3 c010 = grade_texel(i0 + ivec3(0, 1, 0)), c110 = grade_texel(i0 + ivec3(1, 1, 0));
    vec3 c001 = grade_texel(i0 + ivec3(0, 0, 1)), c101 = grade_texel(i0 + ivec3(1, 0, 1));
    vec3 c011 = grade_texel(i0 + ivec3(0, 1, 1)), c111 = grade_texel(i0 + ivec3(1, 1, 1));
    vec3 y0 = mix(mix(c000, c100, f.r), mix(c010, c110, f.r), f.g);
    vec3 y1 = mix(mix(c001, c101, f.r), mix(c011, c111, f.r), f.g);
    return mix(y0, y1, f.b);
}

float hash(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

float edge_mask(vec2 uv, float inner, float outer)
{
    float d = max(abs(uv.x - 0.5), abs(uv.y - 0.5)) * 2.0;
    if (outer <= inner) {
        inner = 0.6;
        outer = 1.0;
    }
    return smoothstep(inner, outer, d);
}

vec3 edge_tint(vec3 c, vec2 uv, vec3 color, float amount, float pulse, float rate, float inner, float outer)
{
    float a = amount + abs(pulse) * (0.5 + 0.5 * sin(FF(46) * rate * 6.2831853));
    return mix(c, color, clamp(a, 0.0, 1.0) * edge_mask(uv, inner, outer));
}

void main()
{
    vec2 uv = v_uv;
    vec3 c;
#if defined(JX_TILE_INPUT) && (JX_TILE_INPUT & 3) == 2
    int samples = max(int(FW(47)), 1);
    c = vec3(0.0);
    for (int s = 0; s < samples; s++) c += texelFetch(jx_tile_input, JX_TILE_AT, s).rgb;
    c /= float(samples);
#elif defined(JX_TILE_INPUT)
    c = texelFetch(jx_tile_input, JX_TILE_AT, 0).rgb;
#else
    c = source_at(uv).rgb;
#ifdef JX_FX_SOURCE
    float ca = FF(21);
    if (ca > 0.0) {
        vec2 dir = (uv - 0.5) * ca * 0.02;
        c.r = source_at(uv + dir).r;
        c.b = source_at(uv - dir).b;
    }
    float blur = FF(57);
    if (blur > 0.0) {
        vec3 sum = c;
        for (int i = 1; i < 8; i++) sum += source_at(mix(uv, vec2(0.5), blur * 0.03 * float(i))).rgb;
        c = sum / 8.0;
    }
#endif
#if defined(JX_SHARPEN_CAS)
    c = sharpen(c, uv, FF(10), false);
#elif defined(JX_SHARPEN_RCAS)
    c = sharpen(c, uv, FF(10), true);
#elif defined(JX_SHARPEN_BY_MODE)
    if (FW(5) != 0u) c = sharpen(c, uv, FF(10), FW(5) == 2u);
#endif
#endif
    c = jx_bloom_add(jx_lighting.bloom_input, c, uv);
    if (FW(58) != 0u && (any(isnan(c)) || any(isinf(c)))) {
        o_color = vec4(1.0, 0.0, 1.0, 1.0);
        return;
    }
    c = jx_final_lens_terms(c, uv);
    if (FW(6) == 0u) {
        c = grade(c);
        c *= exp2(FF(7));
        c *= 1.0 + FF(11);

        float vi = FF(15);
        if (vi > 0.0) {
            vec2 d = abs(uv - 0.5 - vec2(FF(16), FF(17))) * vi;
            d.x *= FF(18);
            float inner = FF(40), outer = FF(41);
            float keep = outer > inner ? 1.0 - smoothstep(inner, outer, length(d))
                                       : pow(clamp(1.0 - dot(d, d), 0.0, 1.0), FF(19));
            vec3 vc = uintBitsToFloat(uvec3(FW(12), FW(13), FW(14)));
            c = FW(22) == 1u ? mix(vc, c, keep) : c * mix(vc, vec3(1.0), keep);
        }
#ifdef JX_FX_DISPLAY
        if (FF(42) > 0.0) {
            vec2 p = uv * vec2(FF(8), FF(9)) * FF(43);
            vec3 canvas = texture(sampler2D(jx_textures[nonuniformEXT(FW(23))], jx_linear), p).rgb;
            c *= mix(vec3(1.0), canvas, FF(42));
        }
        c = edge_tint(c, uv, uintBitsToFloat(uvec3(FW(28), FW(29), FW(30))), FF(31), FF(36), FF(37), FF(38), FF(39));
        c = edge_tint(c, uv, uintBitsToFloat(uvec3(FW(48), FW(49), FW(50))), FF(51), FF(52), FF(53), FF(54), FF(55));
        float desat = FF(35);
        if (desat > 0.0) {
            vec3 tint = uintBitsToFloat(uvec3(FW(32), FW(33), FW(34)));
            if (tint == vec3(0.0)) tint = vec3(1.0);
            c = mix(c, vec3(dot(c, k_luma)) * tint, clamp(desat, 0.0, 1.0));
        }
        c += uintBitsToFloat(uvec3(FW(24), FW(25), FW(26))) * FF(27);
        c *= 1.0 - clamp(FF(44), 0.0, 1.0);
#endif
        float gamma = FF(20);
        if (gamma != 0.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / max(1.0 + gamma, 0.01)));
#ifdef JX_FX_NOISE
        vec2 px = uv * vec2(FF(8), FF(9));
        float grain = FF(45);
        if (grain > 0.0) c *= 1.0 + (hash(px + FF(46) * 97.0) - 0.5) * 2.0 * grain;
        float dither = FF(56);
        if (dither > 0.0) c += (hash(px.yx + FF(46) * 61.0) - 0.5) * dither / 255.0;
#endif
    }
    c = max(c, vec3(0.0));
#ifdef JX_FINAL_SPLIT
    c = clamp(c, 0.0, 1.0);
    c = mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
#endif
    float alpha = 1.0;
#if defined(JX_TILE_INPUT) && (JX_TILE_INPUT & 4) != 0
    alpha = texelFetch(jx_tile_coverage, JX_TILE_AT, 0).r;
#endif
    o_color = vec4(c, alpha);
}
