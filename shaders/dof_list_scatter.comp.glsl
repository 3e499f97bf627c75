#version 460
// One thread per tile row: each tile's entry at its row's offset, and the tiles near blur into
// the downsample list.
#define DOF_LIST_WORDS
#include "dof_common.glsl"
layout(local_size_x = 64) in;
layout(set = 0, binding = 64, std430) buffer _DofListRows { uvec2 rows[]; };
layout(set = 0, binding = 65, std430) buffer _DofListInfo { uint info[]; };
layout(set = 0, binding = 66, std430) buffer _DofTileList { uint list[]; };
layout(set = 0, binding = 128) uniform texture2D dist;
void main()
{
    uint y = gl_GlobalInvocationID.x;
    if (y >= pass_a.y) return;
    uvec2 at = rows[y];
    uint total = pass_a.x * pass_a.y;
    for (uint x = 0u; x < pass_a.x; x++) {
        float d = texelFetch(dist, ivec2(x, y), 0).r;
        uint e = x | (y << 16);
        if (d < 0.5) list[at.x++] = e;
        else list[total - 1u - at.y++] = e;
        if (d <= float(pass_a.w)) list[total + atomicAdd(info[8], 1u)] = e;
    }
}
