#version 460
#extension GL_EXT_samplerless_texture_functions : require
// The sharpen pre-pass and the spatial upscalers.
// One block row (JX_FILTER_BLOCK_VEC4S 1): the RCAS pre-pass, row 0 x = the sharpen amount; it
// sharpens the scene colour before the final pass and never leaves the neighbours' range.
// Three rows: the spatial upscalers, from the split final's sRGB-encoded RGBA8 into the output;
// bilinear, or with JX_FILTER_GSR1 an edge-adaptive filter that follows the local gradient and
// sharpens across it.
#ifndef JX_FILTER_BLOCK_VEC4S
#define JX_FILTER_BLOCK_VEC4S 1
#endif
layout(set = 0, binding = 0, std140) uniform _FilterParams { vec4 jx_filter[JX_FILTER_BLOCK_VEC4S]; };
layout(set = 0, binding = 128) uniform texture2D jx_source;
layout(set = 0, binding = 161) uniform sampler jx_sampler;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;

vec3 at(vec2 uv) { return texture(sampler2D(jx_source, jx_sampler), uv).rgb; }

vec3 srgb_to_linear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

void main()
{
    vec2 t = 1.0 / vec2(textureSize(jx_source, 0));
    vec3 c = at(v_uv);
#if JX_FILTER_BLOCK_VEC4S == 1
    vec3 n = at(v_uv + vec2(0.0, -t.y)), s = at(v_uv + vec2(0.0, t.y));
    vec3 e = at(v_uv + vec2(t.x, 0.0)), w = at(v_uv + vec2(-t.x, 0.0));
    vec3 lo = min(c, min(min(n, s), min(e, w))), hi = max(c, max(max(n, s), max(e, w)));
    float amount = clamp(jx_filter[0].x, 0.0, 1.0);
    float k = -0.25 * amount;
    vec3 r = (c + (n + s + e + w) * k) / (1.0 + 4.0 * k);
    o_color = vec4(clamp(r, lo, hi), 1.0);
#elif defined(JX_FILTER_GSR1)
    float ln = luma(at(v_uv + vec2(0.0, -t.y))), ls = luma(at(v_uv + vec2(0.0, t.y)));
    float le = luma(at(v_uv + vec2(t.x, 0.0))), lw = luma(at(v_uv + vec2(-t.x, 0.0)));
    vec2 g = vec2(le - lw, ls - ln);
    float strength = length(g);
    vec3 r = c;
    if (strength > 1e-3) {
        // Average along the edge, then pull towards the centre across it.
        vec2 along = vec2(-g.y, g.x) / strength * t * 0.5;
        vec3 smooth_c = 0.5 * (at(v_uv + along) + at(v_uv - along));
        r = clamp(smooth_c + (c - smooth_c) * 1.5, min(c, smooth_c), max(c, smooth_c) + 0.02);
    }
    o_color = vec4(srgb_to_linear(clamp(r, 0.0, 1.0)), 1.0);
#else
    o_color = vec4(srgb_to_linear(c), 1.0);
#endif
}
