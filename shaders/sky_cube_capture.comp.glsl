#version 460
// The sky view drawn into the six faces of the capture cube (radiance per unit of the light's
// intensity: the record carries the light's colour in place of its illuminance).
#include "jx_fx_atmosphere_record.glsl"
#include "jx_fx_cube.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _JxAtmosphere { JX_ATMOSPHERE_MEMBERS } jx_atm;
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2DArray jx_target;
layout(set = 0, binding = 128) uniform texture2D jx_sky_view;
layout(set = 0, binding = 166) uniform sampler jx_clamp;
#include "jx_fx_atmosphere.glsl"

void main()
{
    ivec3 size = imageSize(jx_target);
    uvec3 id = gl_GlobalInvocationID;
    if (id.x >= uint(size.x) || id.y >= uint(size.y)) return;
    vec3 dir = jx_cube_dir(id.z, (vec2(id.xy) + 0.5) / vec2(size.xy));
    float r = min(length(jx_atm.camera), jx_atm.top_radius - 0.001);
    vec3 sky = jx_atm_sky_view(jx_sky_view, jx_clamp, dir, normalize(jx_atm.sun_direction), r);
    imageStore(jx_target, ivec3(id), vec4(sky * jx_atm.sun_illuminance, 1.0));
}
