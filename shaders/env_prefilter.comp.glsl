#version 460
// One roughness mip of the environment cube: GGX importance sampling around each texel's
// direction (view along the normal) with Hammersley points; each sample reads the source mip
// whose texel matches the sample's solid angle, which keeps bright spots from sparkling.
#include "jx_fx_cube.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
// roughness, mip size, sample count, source size
layout(set = 0, binding = 0, std140) uniform _EnvParams { vec4 jx_env; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2DArray jx_target;
layout(set = 0, binding = 128) uniform textureCube jx_source;
layout(set = 0, binding = 166) uniform sampler jx_clamp;

void main()
{
    float roughness = jx_env.x;
    uint size = floatBitsToUint(jx_env.y);
    uint samples = max(floatBitsToUint(jx_env.z), 1u);
    float source_size = float(max(floatBitsToUint(jx_env.w), 1u));
    uvec3 id = gl_GlobalInvocationID;
    if (id.x >= size || id.y >= size) return;
    vec3 n = jx_cube_dir(id.z, (vec2(id.xy) + 0.5) / float(size));
    imageStore(jx_target, ivec3(id), vec4(jx_ggx_prefilter(jx_source, jx_clamp, n, roughness, samples, source_size), 1.0));
}
