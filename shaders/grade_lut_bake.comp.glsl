#version 460
// Bakes the 1024 x 32 colour-grade table: every grid point is graded once here so the final pass
// only looks its colour up. Order: exposure, white balance, contrast, filter, saturation, hue,
// split toning, channel mixer, tone mapping, then the display stage. Neutral controls leave a
// grid point at its own colour.
#include "grade_map.h"

layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _Params { vec4 jx_grade[14]; };
layout(set = 0, binding = 96, rgba32f) uniform writeonly image2D jx_lut;

const vec3 k_luma = vec3(0.2126, 0.7152, 0.0722);

// Linear sRGB to LMS and back (the white-balance space).
const mat3 k_to_lms = mat3(0.3904725, 0.0709259, 0.0231427, 0.5499044, 0.9631074, 0.1280122, 0.0089016, 0.0013581,
                           0.9360519);
const mat3 k_from_lms = mat3(2.8583111, -0.2104348, -0.0418895, -1.6287080, 1.1584149, -0.1181543, -0.0248187,
                             0.0003205, 1.0688866);

float soft_light(float base, float blend)
{
    float a = 2.0 * base * blend + base * base * (1.0 - 2.0 * blend);
    float b = sqrt(base) * (2.0 * blend - 1.0) + 2.0 * base * (1.0 - blend);
    return blend < 0.5 ? a : b;
}

vec3 tonemap_agx(vec3 c)
{
    const mat3 inset = mat3(0.842479062253094, 0.0423282422610123, 0.0423756549057051, 0.0784335999999992,
                            0.878468636469772, 0.0784336, 0.0792237451477643, 0.0791661274605434, 0.879142973793104);
    const mat3 outset = mat3(1.19687900512017, -0.0528968517574562, -0.0529716355144438, -0.0980208811401368,
                             1.15190312990417, -0.0980434501171241, -0.0990297440797205, -0.0989611768448433,
                             1.15107367264116);
    vec3 x = inset * max(c, vec3(0.0));
    x = clamp((log2(max(x, vec3(1e-10))) + 12.47393) / 16.5, 0.0, 1.0);
    vec3 x2 = x * x, x4 = x2 * x2;
    x = 15.5 * x4 * x2 - 40.14 * x4 * x + 31.96 * x4 - 6.868 * x2 * x + 0.4298 * x2 + 0.1191 * x - 0.00232;
    x = outset * x;
    return pow(max(x, vec3(0.0)), vec3(2.2));
}

vec3 tonemap_neutral(vec3 c)
{
    const float start = 0.8 - 0.04, desat = 0.15;
    float m = min(c.r, min(c.g, c.b));
    float offset = m < 0.08 ? m - 6.25 * m * m : 0.04;
    c -= offset;
    float peak = max(c.r, max(c.g, c.b));
    if (peak < start) return c;
    float d = 1.0 - start;
    float np = 1.0 - d * d / (peak + d - start);
    c *= np / peak;
    float g = 1.0 - 1.0 / (desat * (peak - np) + 1.0);
    return mix(c, vec3(np), g);
}

float tonemap_gt(float x)
{
    const float P = 1.0, a = 1.0, m = 0.22, l = 0.4, c = 1.33, b = 0.0;
    float l0 = ((P - m) * l) / a, S0 = m + l0, S1 = m + a * l0, C2 = (a * P) / (P - S1), CP = -C2 / P;
    float w0 = 1.0 - smoothstep(0.0, m, x);
    float w2 = step(m + l0, x);
    float w1 = 1.0 - w0 - w2;
    float T = m * pow(x / m, c) + b;
    float S = P - (P - S1) * exp(CP * (x - S0));
    float L = m + a * (x - m);
    return T * w0 + L * w1 + S * w2;
}

vec3 tonemap_aces_fitted(vec3 c)
{
    const mat3 aces_in = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777);
    const mat3 aces_out = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602);
    vec3 v = aces_in * c;
    vec3 a = v * (v + 0.0245786) - 0.000090537;
    vec3 b = v * (0.983729 * v + 0.4329510) + 0.238081;
    return clamp(aces_out * (a / b), 0.0, 1.0);
}

vec3 tonemap(vec3 c, uint mode, uint aces)
{
    c = max(c, vec3(0.0));
    if (mode == 1u) return min(c, vec3(1.0));
    if (mode == 2u) return c / (1.0 + c);
    if (mode == 3u) {
        vec3 x = max(vec3(0.0), c - 0.004);
        return pow((x * (6.2 * x + 0.5)) / (x * (6.2 * x + 1.7) + 0.06), vec3(2.2));
    }
    if (mode == 4u && aces == 1u) {
        vec3 x = c * 0.6;
        return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
    }
    if (mode == 5u) return tonemap_agx(c);
    if (mode == 6u) return tonemap_neutral(c);
    if (mode == 7u) return vec3(tonemap_gt(c.r), tonemap_gt(c.g), tonemap_gt(c.b));
    if (mode == 8u) return tonemap_aces_fitted(c);
    return c;
}

vec3 grade(vec3 c)
{
    c *= exp2(jx_grade[2].y);
    c = k_from_lms * (jx_grade[0].xyz * (k_to_lms * c));
    float contrast = max(jx_grade[0].w, 0.0);
    if (contrast != 1.0) c = 0.18 * pow(max(c, vec3(0.0)) / 0.18, vec3(contrast));
    c *= jx_grade[1].xyz;
    float luma = dot(c, k_luma);
    c = max(vec3(luma) + (c - vec3(luma)) * jx_grade[1].w, vec3(0.0));
    float hue = jx_grade[2].x;
    if (hue != 0.0) {
        // A turn about the grey axis.
        float a = hue * 6.2831853, s = sin(a), co = cos(a);
        vec3 k = vec3(0.57735027);
        c = max(c * co + cross(k, c) * s + k * dot(k, c) * (1.0 - co), vec3(0.0));
    }
    if (floatBitsToUint(jx_grade[4].w) != 0u) {
        vec3 g = pow(c, vec3(1.0 / 2.2));
        float t = clamp(dot(g, k_luma) + jx_grade[3].w, 0.0, 1.0);
        vec3 sh = mix(vec3(0.5), jx_grade[3].xyz, 1.0 - t);
        vec3 hi = mix(vec3(0.5), jx_grade[4].xyz, t);
        for (int i = 0; i < 3; i++) g[i] = soft_light(soft_light(clamp(g[i], 0.0, 1.0), sh[i]), hi[i]);
        c = pow(g, vec3(2.2));
    }
    if (floatBitsToUint(jx_grade[5].w) != 0u) {
        c = max(vec3(dot(c, jx_grade[5].xyz), dot(c, jx_grade[6].xyz), dot(c, jx_grade[7].xyz)), vec3(0.0));
    }
    c = tonemap(c, floatBitsToUint(jx_grade[2].z), floatBitsToUint(jx_grade[2].w));
    if (floatBitsToUint(jx_grade[10].x) != 0u) {
        c = max(c * jx_grade[11].xyz + jx_grade[12].xyz, vec3(0.0));
        c = pow(c, 1.0 / max(jx_grade[13].xyz, vec3(0.01)));
        float l = dot(c, k_luma);
        c = max(vec3(l) + (c - vec3(l)) * jx_grade[6].w, vec3(0.0));
        float s = jx_grade[7].w;
        if (s != 0.0) {
            vec3 u = clamp(c, 0.0, 1.0);
            c = mix(c, u * u * (3.0 - 2.0 * u), s);
        }
        l = dot(c, k_luma);
        float range = jx_grade[8].w > 0.0 ? jx_grade[8].w : 0.3;
        float start = jx_grade[9].w > 0.0 ? jx_grade[9].w : 0.7;
        c *= mix(vec3(1.0), jx_grade[8].xyz, 1.0 - smoothstep(0.0, range, l));
        c *= mix(vec3(1.0), jx_grade[9].xyz, smoothstep(start, 1.0, l));
    }
    return c;
}

void main()
{
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x >= 1024u || p.y >= 32u) return;
    const float last = float(GRADE_GRID - 1);
    vec3 t = vec3(float(p.x % GRADE_GRID), float(p.y), float(p.x / GRADE_GRID)) / last;
    vec3 c = vec3(grade_decode(t.r), grade_decode(t.g), grade_decode(t.b));
    imageStore(jx_lut, ivec2(p), vec4(grade(c), 1.0));
}
