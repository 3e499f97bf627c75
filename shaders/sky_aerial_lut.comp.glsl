#version 460
// Aerial perspective: for 32 x 32 view rays and 32 depth slices (side by side in one 2D
// table), the light scattered in front of the camera up to the slice's far depth (rgb, per unit
// of sun illuminance) and the mean transmittance (a).
#include "jx_fx_atmosphere_record.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _SkyAerialParams {
    JX_ATMOSPHERE_MEMBERS
    mat4 inv_view_proj;
    vec3 forward;
    float km_per_slice;
    vec4 slices;  // count, 0, 0, 0
} jx_atm;
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D jx_target;
layout(set = 0, binding = 128) uniform texture2D jx_transmittance;
layout(set = 0, binding = 129) uniform texture2D jx_multi_scattering;
layout(set = 0, binding = 166) uniform sampler jx_clamp;
#include "jx_fx_atmosphere.glsl"

vec3 unproject(vec2 ndc, float z)
{
    vec4 p = jx_atm.inv_view_proj * vec4(ndc, z, 1.0);
    return p.xyz / p.w;
}

void main()
{
    uvec3 id = gl_GlobalInvocationID;
    if (id.x >= 32u || id.y >= 32u) return;
    vec2 ndc = (vec2(id.xy) + 0.5) / 32.0 * 2.0 - 1.0;
    vec3 dir = normalize(unproject(ndc, 0.5) - unproject(ndc, 1.0));
    float along = max(dot(dir, normalize(jx_atm.forward)), 1e-3);
    float depth_km = (float(id.z) + 1.0) * jx_atm.km_per_slice;
    float r = min(length(jx_atm.camera), jx_atm.top_radius - 0.001);
    JxAtmMarch m = jx_atm_march(jx_transmittance, jx_multi_scattering, jx_clamp,
                                vec3(0.0, r, 0.0), dir, normalize(jx_atm.sun_direction), depth_km / along,
                                clamp(float(id.z) + 2.0, 2.0, 16.0));
    float t = dot(m.transmittance, vec3(1.0 / 3.0));
    imageStore(jx_target, ivec2(id.z * 32u + id.x, id.y), vec4(m.radiance, t));
}
