#version 460
// Transmittance from each (height, direction) of the table to the top of the atmosphere: 40
// steps of optical depth.
#include "jx_fx_atmosphere_record.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _JxAtmosphere { JX_ATMOSPHERE_MEMBERS } jx_atm;
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D jx_target;
#include "jx_fx_atmosphere.glsl"

void main()
{
    ivec2 size = imageSize(jx_target);
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= size.x || id.y >= size.y) return;
    float r, mu;
    jx_atm_transmittance_params(vec2(id) / vec2(max(size - 1, ivec2(1))), r, mu);
    float length_km = max(jx_atm_sphere(r, mu, jx_atm.top_radius), 0.0);
    vec3 depth = vec3(0.0);
    const float steps = 40.0;
    for (float i = 0.0; i < steps; i += 1.0) {
        float t = (i + 0.5) / steps * length_km;
        float h = sqrt(r * r + t * t + 2.0 * r * mu * t);
        depth += jx_atm_medium(h - jx_atm.bottom_radius).extinction * (length_km / steps);
    }
    imageStore(jx_target, id, vec4(exp(-depth), 1.0));
}
