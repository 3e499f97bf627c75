// jx_fx_probe.glsl: the reflection-probe atlas's octahedral mapping (z is the pole; a tile
// holds the map inside a border that continues it by mirroring across its edges) and the
// second-order SH basis of the probe SH buffer (nine vec4 per probe, each coefficient already
// scaled by its basis constant, so element 0 is the mean radiance).
#ifndef JX_FX_PROBE_GLSL
#define JX_FX_PROBE_GLSL

// Direction of a point of the unit square of the map.
vec3 jx_oct_decode(vec2 uv)
{
    vec2 p = uv * 2.0 - 1.0;
    vec3 n = vec3(p, 1.0 - abs(p.x) - abs(p.y));
    if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return normalize(n);
}

// Point of the unit square of the map for a direction.
vec2 jx_oct_encode(vec3 d)
{
    d /= abs(d.x) + abs(d.y) + abs(d.z);
    vec2 p = d.xy;
    if (d.z < 0.0) p = (1.0 - abs(d.yx)) * vec2(d.x >= 0.0 ? 1.0 : -1.0, d.y >= 0.0 ? 1.0 : -1.0);
    return p * 0.5 + 0.5;
}

// The map's own point for a border point outside the unit square.
vec2 jx_oct_wrap(vec2 uv)
{
    if (uv.x < 0.0) { uv.x = -uv.x; uv.y = 1.0 - uv.y; }
    else if (uv.x > 1.0) { uv.x = 2.0 - uv.x; uv.y = 1.0 - uv.y; }
    if (uv.y < 0.0) { uv.y = -uv.y; uv.x = 1.0 - uv.x; }
    else if (uv.y > 1.0) { uv.y = 2.0 - uv.y; uv.x = 1.0 - uv.x; }
    return uv;
}

void jx_sh9_basis(vec3 d, out float b[9])
{
    b[0] = 0.282095;
    b[1] = 0.488603 * d.y;
    b[2] = 0.488603 * d.z;
    b[3] = 0.488603 * d.x;
    b[4] = 1.092548 * d.x * d.y;
    b[5] = 1.092548 * d.y * d.z;
    b[6] = 0.315392 * (3.0 * d.z * d.z - 1.0);
    b[7] = 1.092548 * d.x * d.z;
    b[8] = 0.546274 * (d.x * d.x - d.y * d.y);
}

#endif
