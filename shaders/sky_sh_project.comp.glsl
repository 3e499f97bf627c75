#version 460
// The sky view projected onto nine spherical-harmonic coefficients (rgb radiance per unit of
// sun illuminance, w zero): 1024 directions of a spiral over the sphere, 16 per thread.
#include "jx_fx_atmosphere_record.glsl"
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std140) uniform _JxAtmosphere { JX_ATMOSPHERE_MEMBERS } jx_atm;
layout(set = 0, binding = 64, std430) buffer _JxSkySh { vec4 sh[]; };
layout(set = 0, binding = 128) uniform texture2D jx_sky_view;
layout(set = 0, binding = 166) uniform sampler jx_clamp;
#include "jx_fx_atmosphere.glsl"

shared vec3 s_sum[9][64];

void main()
{
    uint k = gl_LocalInvocationID.x;
    vec3 c[9];
    for (int i = 0; i < 9; i++) c[i] = vec3(0.0);
    float r = min(length(jx_atm.camera), jx_atm.top_radius - 0.001);
    vec3 sun = normalize(jx_atm.sun_direction);
    const float n = 1024.0;
    for (uint j = k; j < 1024u; j += 64u) {
        float z = 1.0 - (2.0 * float(j) + 1.0) / n;
        float phi = float(j) * 2.39996323;
        float s = sqrt(max(1.0 - z * z, 0.0));
        vec3 d = vec3(s * cos(phi), z, s * sin(phi));
        vec3 L = jx_atm_sky_view(jx_sky_view, jx_clamp, d, sun, r);
        float w = 4.0 * JX_ATM_PI / n;
        float basis[9] = float[](0.282095, 0.488603 * d.y, 0.488603 * d.z, 0.488603 * d.x, 1.092548 * d.x * d.y,
                                 1.092548 * d.y * d.z, 0.315392 * (3.0 * d.z * d.z - 1.0), 1.092548 * d.x * d.z,
                                 0.546274 * (d.x * d.x - d.y * d.y));
        for (int i = 0; i < 9; i++) c[i] += L * basis[i] * w;
    }
    for (int i = 0; i < 9; i++) s_sum[i][k] = c[i];
    barrier();
    if (k >= 9u) return;
    vec3 total = vec3(0.0);
    for (uint i = 0u; i < 64u; i++) total += s_sum[k][i];
    sh[k] = vec4(total, 0.0);
}
