#version 460
// The clouds' weather map: coverage (r) and cloud type (g) from tileable gradient noise.
#include "jx_fx_noise.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _CloudsNoiseParams { uvec4 jx_noise; };
layout(set = 0, binding = 96, rgba8) uniform writeonly image2D jx_target;

void main()
{
    uint size = jx_noise.x;
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= size || id.y >= size) return;
    vec2 uv = (vec2(id) + 0.5) / float(size);
    float coverage = clamp(jx_perlin_fbm(vec3(uv * 8.0, 0.25), 8, 41u, 4) * 0.9 + 0.5, 0.0, 1.0);
    float kind = clamp(jx_perlin_fbm(vec3(uv * 4.0, 0.75), 4, 51u, 2) * 0.8 + 0.5, 0.0, 1.0);
    imageStore(jx_target, ivec2(id), vec4(coverage, kind, 0.0, 1.0));
}
