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

// Reverse depth: larger is nearer.
uint jx_depth_bits(float z) { return floatBitsToUint(max(z, 0.0)); }

// Weight of a render sample at `offset` render pixels from the output pixel's centre.
float jx_taau_kernel(vec2 offset, float scale)
{
    vec2 d = offset * scale;
    return exp(-2.29 * dot(d, d));
}

vec3 jx_ycocg(vec3 c) { return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b); }
vec3 jx_rgb(vec3 y) { return vec3(y.x + y.y - y.z, y.x + y.z, y.x - y.y - y.z); }

#endif
