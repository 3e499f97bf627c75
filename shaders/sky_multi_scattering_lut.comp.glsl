#version 460
// The isotropic second-order term of each (sun cosine, height): one group per texel, each of
// its 64 threads marching one direction of a spiral over the sphere; the light a point gathers
// from all orders is that term over (1 - the fraction scattered back into the same point).
#extension GL_EXT_samplerless_texture_functions : require
#include "jx_fx_atmosphere_record.glsl"
layout(local_size_x = 1, local_size_y = 1, local_size_z = 64) in;
layout(set = 0, binding = 0, std140) uniform _JxAtmosphere { JX_ATMOSPHERE_MEMBERS } jx_atm;
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D jx_target;
layout(set = 0, binding = 128) uniform texture2D jx_transmittance;
layout(set = 0, binding = 166) uniform sampler jx_clamp;
#include "jx_fx_atmosphere.glsl"

shared vec3 s_light[64];
shared vec3 s_transfer[64];

void main()
{
    ivec2 size = imageSize(jx_target);
    ivec2 id = ivec2(gl_WorkGroupID.xy);
    uint k = gl_LocalInvocationID.z;
    vec2 uv = vec2(id) / vec2(max(size - 1, ivec2(1)));
    float mu_sun = uv.x * 2.0 - 1.0;
    float r = mix(jx_atm.bottom_radius + 0.001, jx_atm.top_radius - 0.001, uv.y);
    vec3 pos = vec3(0.0, r, 0.0);
    vec3 sun = vec3(sqrt(max(1.0 - mu_sun * mu_sun, 0.0)), mu_sun, 0.0);

    // A direction of the spiral.
    float z = 1.0 - (2.0 * float(k) + 1.0) / 64.0;
    float phi = float(k) * 2.39996323;
    vec3 dir = vec3(sqrt(max(1.0 - z * z, 0.0)) * cos(phi), z, sqrt(max(1.0 - z * z, 0.0)) * sin(phi));

    float mu = dir.y;
    float top = jx_atm_sphere(r, mu, jx_atm.top_radius);
    float ground = jx_atm_sphere(r, mu, jx_atm.bottom_radius);
    float t_max = ground > 0.0 ? min(ground, max(top, 0.0)) : max(top, 0.0);
    vec3 light = vec3(0.0), transfer = vec3(0.0), T = vec3(1.0);
    const float steps = 20.0;
    const float iso = 1.0 / (4.0 * JX_ATM_PI);
    for (float i = 0.0; i < steps; i += 1.0) {
        float t = (i + 0.5) / steps * t_max, dt = t_max / steps;
        vec3 p = pos + dir * t;
        float h = length(p);
        JxAtmMedium med = jx_atm_medium(h - jx_atm.bottom_radius);
        vec3 sun_t = jx_atm_sun_transmittance(jx_transmittance, jx_clamp, h, dot(p / h, sun));
        vec3 step_t = exp(-med.extinction * dt);
        vec3 e = max(med.extinction, vec3(1e-7));
        vec3 integral = T * (vec3(1.0) - step_t) / e;
        light += integral * med.scattering * sun_t * iso;
        transfer += integral * med.scattering;
        T *= step_t;
    }
    if (ground > 0.0 && ground <= max(top, 0.0)) {
        vec3 up = normalize(pos + dir * t_max);
        float ms = dot(up, sun);
        light += T * jx_atm_transmittance(jx_transmittance, jx_clamp, jx_atm.bottom_radius, ms) *
                 max(ms, 0.0) * jx_atm.ground_albedo / JX_ATM_PI;
    }
    s_light[k] = light;
    s_transfer[k] = transfer;
    barrier();
    if (k != 0u) return;
    vec3 l2 = vec3(0.0), f = vec3(0.0);
    for (uint i = 0u; i < 64u; i++) {
        l2 += s_light[i];
        f += s_transfer[i];
    }
    // Each direction stands for 1 / 64 of the sphere; the phase is isotropic.
    l2 /= 64.0;
    f /= 64.0;
    imageStore(jx_target, id, vec4(l2 / max(vec3(1.0) - f, vec3(1e-3)), 1.0));
}
