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

// Gradient noise in about [-1, 1].
float jx_perlin(vec3 p, int period, uint seed)
{
    ivec3 c = ivec3(floor(p));
    vec3 f = fract(p);
    float corners[8];
    for (int i = 0; i < 8; i++) {
        ivec3 o = ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
        vec3 g = normalize(jx_noise_cell(c + o, period, seed) * 2.0 - 1.0 + 1e-4);
        corners[i] = dot(g, f - vec3(o));
    }
    vec3 u = vec3(jx_noise_fade(f.x), jx_noise_fade(f.y), jx_noise_fade(f.z));
    float x0 = mix(mix(corners[0], corners[1], u.x), mix(corners[2], corners[3], u.x), u.y);
    float x1 = mix(mix(corners[4], corners[5], u.x), mix(corners[6], corners[7], u.x), u.y);
    return mix(x0, x1, u.z) * 1.5;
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

float jx_perlin_fbm(vec3 p, int period, uint seed, int octaves)
{
    float sum = 0.0, amplitude = 0.5, norm = 0.0;
    for (int i = 0; i < octaves; i++) {
        sum += jx_perlin(p, period, seed + uint(i)) * amplitude;
        norm += amplitude;
        p *= 2.0;
        period *= 2;
        amplitude *= 0.5;
    }
    return sum / norm;
}

float jx_noise_remap(float v, float lo, float hi, float to_lo, float to_hi)
{
    return to_lo + (v - lo) / max(hi - lo, 1e-5) * (to_hi - to_lo);
}

#endif
