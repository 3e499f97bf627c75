#version 460
// The clouds' base shape volume: r Perlin-Worley (gradient noise eroded by cells), g, b, a
// cellular noise at 4, 8 and 16 cells across; tileable.
#include "jx_fx_noise.glsl"
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(set = 0, binding = 0, std140) uniform _CloudsNoiseParams { uvec4 jx_noise; };  // size
layout(set = 0, binding = 96, rgba8) uniform writeonly image3D jx_target;

void main()
{
    uint size = jx_noise.x;
    uvec3 id = gl_GlobalInvocationID;
    if (any(greaterThanEqual(id, uvec3(size)))) return;
    vec3 uv = (vec3(id) + 0.5) / float(size);
    float perlin = jx_perlin_fbm(uv * 4.0, 4, 1u, 3) * 0.5 + 0.5;
    float w4 = jx_worley(uv * 4.0, 4, 11u), w8 = jx_worley(uv * 8.0, 8, 12u), w16 = jx_worley(uv * 16.0, 16, 13u);
    float cells = w4 * 0.625 + w8 * 0.25 + w16 * 0.125;
    float pw = clamp(jx_noise_remap(perlin, cells - 1.0, 1.0, 0.0, 1.0), 0.0, 1.0);
    imageStore(jx_target, ivec3(id), vec4(pw, w4, w8, w16));
}
