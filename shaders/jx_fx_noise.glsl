// jx_fx_noise.glsl: tileable value hashes, gradient (Perlin) and cellular (Worley) noise for
// the clouds' generated volumes and maps. Positions are in cells; period cells repeat.
#ifndef JX_FX_NOISE_GLSL
#define JX_FX_NOISE_GLSL

uvec3 jx_noise_hash(uvec3 v)
{
    v = v * 1664525u + 1013904223u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    v ^= v >> 16u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    return v;
}

// Three values in [0, 1) for a cell, wrapped to the period; seed picks another set.
vec3 jx_noise_cell(ivec3 c, int period, uint seed)
{
    c = ((c % period) + period) % period;
    return vec3(jx_noise_hash(uvec3(c) + uvec3(seed * 7919u, seed * 104729u, seed * 1299709u))) / 4294967295.0;
}

float jx_noise_fade(float t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

// The offset of corner i (0..7) of a cell.
vec3 jx_noise_corner(uint i) { return vec3(float(i & 1u), float((i >> 1) & 1u), float((i >> 2) & 1u)); }

// Gradient noise in about [-1, 1] from the eight corner gradients around the position f
// within its cell.
float jx_perlin_blend(vec3 gradients[8], vec3 f)
{
    float corners[8];
    for (uint i = 0u; i < 8u; i++) corners[i] = dot(gradients[i], f - jx_noise_corner(i));
    vec3 u = vec3(jx_noise_fade(f.x), jx_noise_fade(f.y), jx_noise_fade(f.z));
    float x0 = mix(mix(corners[0], corners[1], u.x), mix(corners[2], corners[3], u.x), u.y);
    float x1 = mix(mix(corners[4], corners[5], u.x), mix(corners[6], corners[7], u.x), u.y);
    return mix(x0, x1, u.z) * 1.5;
}

vec3 jx_noise_gradient(ivec3 cell, int period, uint seed)
{
    return normalize(jx_noise_cell(cell, period, seed) * 2.0 - 1.0 + 1e-4);
}

float jx_perlin(vec3 p, int period, uint seed)
{
    ivec3 c = ivec3(floor(p));
    vec3 g[8];
    for (uint i = 0u; i < 8u; i++) g[i] = jx_noise_gradient(c + ivec3(jx_noise_corner(i)), period, seed);
    return jx_perlin_blend(g, fract(p));
}

// 1 at a feature point, falling to 0 a cell away.
float jx_worley(vec3 p, int period, uint seed)
{
    ivec3 c = ivec3(floor(p));
    vec3 f = fract(p);
    float d = 1e9;
    for (int z = -1; z <= 1; z++)
        for (int y = -1; y <= 1; y++)
            for (int x = -1; x <= 1; x++) {
                ivec3 o = ivec3(x, y, z);
                vec3 r = vec3(o) + jx_noise_cell(c + o, period, seed) - f;
                d = min(d, dot(r, r));
            }
    return 1.0 - clamp(sqrt(d), 0.0, 1.0);
}

float jx_noise_remap(float v, float lo, float hi, float to_lo, float to_hi)
{
    return to_lo + (v - lo) / max(hi - lo, 1e-5) * (to_hi - to_lo);
}

#endif
