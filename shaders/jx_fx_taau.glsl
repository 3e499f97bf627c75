// jx_fx_taau.glsl: what the TAAU passes share: the layered forms of their images and textures
// (compute passes name the layer through their block's `view`, graphics passes through the
// view index), luminance, and the accumulation the two resolves run.
#ifndef JX_FX_TAAU_GLSL
#define JX_FX_TAAU_GLSL

#extension GL_EXT_samplerless_texture_functions : require

#define JX_RW(u) layout(set = 0, binding = 64 + u, std430)
#define JX_RO(t) layout(set = 0, binding = 32 + t, std430)
#define JX_IMG(u, fmt) layout(set = 0, binding = 96 + u, fmt)
#define JX_TEXB(t) layout(set = 0, binding = 128 + t)

#if defined(JX_LAYERED) || defined(JX_MULTIVIEW)
#define JX_IMAGE image2DArray
#define JX_TEXTURE texture2DArray
#define JX_SAMPLER sampler2DArray
#define JX_AT(p, v) ivec3(p, int(v))
#define JX_UV(uv, v) vec3(uv, float(v))
#else
#define JX_IMAGE image2D
#define JX_TEXTURE texture2D
#define JX_SAMPLER sampler2D
#define JX_AT(p, v) (p)
#define JX_UV(uv, v) (uv)
#endif

float jx_luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// How far behind this frame's surface last frame's lay, 0..1. Reverse depth (larger is
// nearer) is proportional to 1 / distance, so relative differences need no planes; a 5% gap
// is noise, 10% a disocclusion.
float jx_disocclusion(float z_now, float z_then)
{
    return clamp(((z_now - z_then) / max(z_now, 1e-7) - 0.05) * 20.0, 0.0, 1.0);
}

// Disocclusion against last frame's depths around where the pixel was. The jitter moves a
// steep surface's depth by a pixel between frames, which alone looks like a 5% gap at a low
// render size, so the closest of the 3 x 3 is the one compared.
float jx_disocclusion_near(JX_TEXTURE prev, ivec2 q, ivec2 size, uint view, float z_now)
{
    float d = 1.0;
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++)
            d = min(d, jx_disocclusion(z_now, texelFetch(prev, JX_AT(clamp(q + ivec2(x, y), ivec2(0), size - 1), view), 0).z));
    return d;
}

// Reverse depth: larger is nearer.
uint jx_depth_bits(float z) { return floatBitsToUint(max(z, 0.0)); }

// Weight of a render sample at `offset` render pixels from the output pixel's centre: about
// the pixel's own footprint, so a still image converges to what full-size TAA gives; much
// narrower and neighbouring pixels average different jitter offsets and a blended edge
// alternates along its length.
#ifndef JX_TAAU_KERNEL_FALLOFF
#define JX_TAAU_KERNEL_FALLOFF 5.0
#endif
float jx_taau_kernel(vec2 offset, float scale)
{
    vec2 d = offset * scale;
    return exp(-JX_TAAU_KERNEL_FALLOFF * dot(d, d));
}

// A colour rounded to the nearest value an R11G11B10F target holds (6, 6 and 5 mantissa bits),
// so that what is stored is known exactly whichever way the target rounds.
vec3 jx_r11g11b10(vec3 c)
{
    vec3 v = clamp(c, vec3(0.0), vec3(65024.0, 65024.0, 64512.0));
    ivec3 e;
    frexp(v, e);
    vec3 ulp = vec3(ldexp(1.0, max(e.x - 1, -14) - 6), ldexp(1.0, max(e.y - 1, -14) - 6), ldexp(1.0, max(e.z - 1, -14) - 5));
    return round(v / ulp) * ulp;
}

vec3 jx_ycocg(vec3 c) { return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b); }
vec3 jx_rgb(vec3 y) { return vec3(y.x + y.y - y.z, y.x + y.z, y.x - y.y - y.z); }

#endif
