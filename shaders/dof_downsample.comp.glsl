#version 460
// Half-size colour with the circle of confusion in alpha, for the tiles near blur only.
#define DOF_PARAMS
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 32, std430) readonly buffer _DofTileListRO { uint list[]; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D mip0;
layout(set = 0, binding = 128) uniform DOF_TEX color_tex;
layout(set = 0, binding = 129) uniform texture2D coc_tex;
void main()
{
    uint total = uint(tiles.x) * uint(tiles.y);
    uvec2 tile = dof_unpack_tile(list[total + gl_WorkGroupID.x]);
    uvec2 l = gl_LocalInvocationID.xy;
    if (l.x >= 4u || l.y >= 4u) return;
    ivec2 h = ivec2(tile * 4u + l);
    if (any(greaterThanEqual(vec2(h), half_size))) return;
    ivec2 full = ivec2(size);
    vec3 c = vec3(0.0);
    float coc = 0.0, n = 0.0;
    for (int j = 0; j < 4; j++) {
        ivec2 p = min(h * 2 + ivec2(j & 1, j >> 1), full - 1);
        c += DOF_FETCH(color_tex, p).rgb;
        coc += texelFetch(coc_tex, p, 0).r;
        n += 1.0;
    }
    imageStore(mip0, h, vec4(c / n, coc / n));
}
