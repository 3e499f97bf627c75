#version 460
// One mip of a cube from a sampled cube: each texel averages four taps of the source at the
// corners of its own footprint (a 2 x 2 filter across the face).
#include "jx_fx_cube.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _EnvParams { uvec4 jx_env; };  // size, source mip
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2DArray jx_target;
layout(set = 0, binding = 128) uniform textureCube jx_source;
layout(set = 0, binding = 166) uniform sampler jx_clamp;

void main()
{
    uint size = jx_env.x;
    uvec3 id = gl_GlobalInvocationID;
    if (id.x >= size || id.y >= size) return;
    float lod = float(jx_env.y);
    vec3 sum = vec3(0.0);
    for (int j = 0; j < 2; j++) {
        for (int i = 0; i < 2; i++) {
            vec2 uv = (vec2(id.xy) + vec2(0.25 + 0.5 * float(i), 0.25 + 0.5 * float(j))) / float(size);
            sum += textureLod(samplerCube(jx_source, jx_clamp), jx_cube_dir(id.z, uv), lod).rgb;
        }
    }
    imageStore(jx_target, ivec3(id), vec4(sum * 0.25, 1.0));
}
