#version 460
// One level of a probe's atlas tile: the octahedral map with its border, each texel the GGX
// prefilter of the scratch cube around its direction (level 0 the mirror read itself).
#include "jx_fx_cube.glsl"
#include "jx_fx_probe.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, std140) uniform _ProbePrefilter {
    uvec4 jx_tile;   // x origin, y origin, edge, sample count
    vec4 jx_map;     // border / tile, 1 - 2 border / tile, roughness, cube size (bits)
    uvec4 jx_level;  // 1 at level 0
};
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D jx_target;
layout(set = 0, binding = 128) uniform textureCube jx_source;
layout(set = 0, binding = 166) uniform sampler jx_clamp;

void main()
{
    uint edge = jx_tile.z;
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= edge || id.y >= edge) return;
    vec2 uv = ((vec2(id) + 0.5) / float(edge) - jx_map.x) / jx_map.y;
    vec3 n = jx_oct_decode(jx_oct_wrap(uv));
    vec3 result;
    if (jx_level.x == 1u) {
        result = textureLod(samplerCube(jx_source, jx_clamp), n, 0.0).rgb;
    } else {
        float source_size = float(max(floatBitsToUint(jx_map.w), 1u));
        result = jx_ggx_prefilter(jx_source, jx_clamp, n, jx_map.z, max(jx_tile.w, 1u), source_size);
    }
    imageStore(jx_target, ivec2(jx_tile.xy + id), vec4(result, 1.0));
}
