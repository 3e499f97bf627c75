#version 460
// The clouds' detail volume: cellular noise at 2, 4 and 8 cells across (r, g, b); tileable.
#include "jx_fx_noise.glsl"
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(set = 0, binding = 0, std140) uniform _CloudsNoiseParams { uvec4 jx_noise; };
layout(set = 0, binding = 96, rgba8) uniform writeonly image3D jx_target;

void main()
{
    uint size = jx_noise.x;
    uvec3 id = gl_GlobalInvocationID;
    if (any(greaterThanEqual(id, uvec3(size)))) return;
    vec3 uv = (vec3(id) + 0.5) / float(size);
    vec3 w = vec3(jx_worley(uv * 2.0, 2, 21u), jx_worley(uv * 4.0, 4, 22u), jx_worley(uv * 8.0, 8, 23u));
    imageStore(jx_target, ivec3(id), vec4(w, 1.0));
}
