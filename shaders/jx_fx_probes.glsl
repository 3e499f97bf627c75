// jx_fx_probes.glsl: the reflection probes' term of the lit family. The includer defines
// JX_FX_PROBES and declares the feature's outputs: the block "_JxProbes" read through
// jx_probes_header (uvec4 count, atlas index, tiles per row, highest level bits; vec4 tile / atlas,
// tile / atlas, border / tile, 1 - 2 border / tile) and jx_probe_records[] (six vec4 per probe),
// the SH buffer "_JxProbeSh" as jx_probe_sh[] (nine vec4 per probe slot), jx_textures[] and a
// sampler jx_linear. Probes are listed smallest box first; the first whose box holds the point
// wins, blended towards the next over its blend distance.
#ifndef JX_FX_PROBES_GLSL
#define JX_FX_PROBES_GLSL

#include "jx_fx_probe.glsl"

struct JxProbe {
    vec3 position;
    float blend_distance;
    vec3 half_size;
    float intensity;
    float exposure;
    vec3 projection_half;
    uint flags;  // 1 captured, 2 box projection, 4 ambient colour, 8 ambient off
    vec3 capture_point;
    uint slot;
    vec3 ambient;
};

JxProbe jx_probe(uint i)
{
    JxProbe p;
    vec4 a = jx_probe_records[i * 6u], b = jx_probe_records[i * 6u + 1u], c = jx_probe_records[i * 6u + 2u];
    vec4 d = jx_probe_records[i * 6u + 3u], e = jx_probe_records[i * 6u + 4u], f = jx_probe_records[i * 6u + 5u];
    p.position = a.xyz;
    p.blend_distance = a.w;
    p.half_size = b.xyz;
    p.intensity = b.w;
    p.exposure = c.w;
    p.projection_half = d.xyz;
    p.flags = floatBitsToUint(d.w);
    p.capture_point = e.xyz;
    p.slot = floatBitsToUint(e.w);
    p.ambient = f.xyz;
    return p;
}

// 1 inside the box, falling to 0 over the blend distance at its edge.
float jx_probe_weight(JxProbe p, vec3 world)
{
    vec3 d = p.half_size - abs(world - p.position);
    float inside = min(d.x, min(d.y, d.z));
    if (inside < 0.0) return 0.0;
    return p.blend_distance > 0.0 ? clamp(inside / p.blend_distance, 0.0, 1.0) : 1.0;
}

// The reflected direction corrected for the probe box (parallax), seen from the capture point.
vec3 jx_probe_direction(JxProbe p, vec3 world, vec3 r)
{
    if ((p.flags & 2u) == 0u) return r;
    vec3 lo = p.position - p.projection_half, hi = p.position + p.projection_half;
    vec3 t1 = (hi - world) / r, t2 = (lo - world) / r;
    vec3 t = max(t1, t2);
    float hit = min(t.x, min(t.y, t.z));
    return normalize(world + r * max(hit, 0.0) - p.capture_point);
}

vec3 jx_probe_sample(JxProbe p, vec3 dir, float roughness)
{
    uint row = p.slot / jx_probes_header.x.z, column = p.slot % jx_probes_header.x.z;
    vec2 uv = jx_oct_encode(normalize(dir)) * jx_probes_header.y.w + jx_probes_header.y.z;
    uv = (vec2(column, row) + uv) * jx_probes_header.y.x;
    float lod = clamp(roughness, 0.0, 1.0);
    lod = lod * (1.7 - 0.7 * lod) * uintBitsToFloat(jx_probes_header.x.w);
    return textureLod(sampler2D(jx_textures[nonuniformEXT(jx_probes_header.x.y)], jx_linear), uv, lod).rgb;
}

// Diffuse light from the probe's SH (cosine-convolved), per unit albedo.
vec3 jx_probe_irradiance(JxProbe p, vec3 n)
{
    float b[9];
    jx_sh9_basis(n, b);
    const float band[9] = float[9](1.0, 0.6666667, 0.6666667, 0.6666667, 0.25, 0.25, 0.25, 0.25, 0.25);
    const float k[9] = float[9](0.282095, 0.488603, 0.488603, 0.488603, 1.092548, 1.092548, 0.315392, 1.092548,
                                0.546274);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 9; i++) sum += jx_probe_sh[p.slot * 9u + uint(i)].rgb * band[i] * (b[i] / k[i]);
    return max(sum, vec3(0.0));
}

// The probes' specular and diffuse light at a point, scaled to the current exposure; weight is
// how much of the point the probes cover (the caller keeps the sky's light for the rest).
void jx_probe_light(vec3 world, vec3 n, vec3 v, float roughness, float exposure, out vec3 specular,
                    out vec3 diffuse, out float weight)
{
    specular = vec3(0.0);
    diffuse = vec3(0.0);
    weight = 0.0;
    uint count = jx_probes_header.x.x;
    if (jx_probes_header.x.y == 0u) return;
    vec3 r = reflect(-v, n);
    for (uint i = 0u; i < count && weight < 1.0; i++) {
        JxProbe p = jx_probe(i);
        if ((p.flags & 1u) == 0u) continue;
        float w = jx_probe_weight(p, world) * (1.0 - weight);
        if (w <= 0.0) continue;
        float scale = p.intensity * exposure / max(p.exposure, 1e-30);
        specular += jx_probe_sample(p, jx_probe_direction(p, world, r), roughness) * scale * w;
        vec3 ambient = (p.flags & 8u) != 0u ? vec3(0.0) : (p.flags & 4u) != 0u ? p.ambient * exposure
                                                                                : jx_probe_irradiance(p, n) * scale;
        diffuse += ambient * w;
        weight += w;
    }
}

#endif
