#version 460
// The sky around the camera per unit of sun illuminance: one march per texel of the
// latitude-longitude table.
#include "jx_fx_atmosphere_record.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _JxAtmosphere { JX_ATMOSPHERE_MEMBERS } jx_atm;
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D jx_target;
layout(set = 0, binding = 128) uniform texture2D jx_transmittance;
layout(set = 0, binding = 129) uniform texture2D jx_multi_scattering;
layout(set = 0, binding = 166) uniform sampler jx_clamp;
#include "jx_fx_atmosphere.glsl"

void main()
{
    ivec2 size = imageSize(jx_target);
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (id.x >= size.x || id.y >= size.y) return;
    float r = min(length(jx_atm.camera), jx_atm.top_radius - 0.001);
    vec3 pos = vec3(0.0, r, 0.0);
    vec3 dir = jx_atm_sky_view_dir(vec2(id) / vec2(max(size - 1, ivec2(1))), r);
    float mu_sun = clamp(dot(normalize(jx_atm.camera), jx_atm.sun_direction), -1.0, 1.0);
    vec3 sun = vec3(sqrt(max(1.0 - mu_sun * mu_sun, 0.0)), mu_sun, 0.0);
    float top = jx_atm_sphere(r, dir.y, jx_atm.top_radius);
    JxAtmMarch m = jx_atm_march(jx_transmittance, jx_multi_scattering, jx_clamp, pos,
                                dir, sun, 1e9, jx_atm_samples(top));
    imageStore(jx_target, id, vec4(m.radiance, 1.0));
}
