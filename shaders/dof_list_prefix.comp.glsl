#version 460
// Turns the row counts into row offsets and writes the totals as dispatch arguments; the
// downsample count starts at zero and grows as the scatter adds its tiles.
#define DOF_LIST_WORDS
#include "dof_common.glsl"
layout(local_size_x = 1) in;
layout(set = 0, binding = 64, std430) buffer _DofListRows { uvec2 rows[]; };
layout(set = 0, binding = 65, std430) buffer _DofListInfo { uint info[]; };
void main()
{
    uint blur = 0u, copy = 0u;
    for (uint y = 0u; y < pass_a.y; y++) {
        uvec2 c = rows[y];
        rows[y] = uvec2(blur, copy);
        blur += c.x;
        copy += c.y;
    }
    info[0] = blur;
    info[1] = copy;
    info[2] = blur, info[3] = 1u, info[4] = 1u;
    info[5] = copy, info[6] = 1u, info[7] = 1u;
    info[8] = 0u, info[9] = 1u, info[10] = 1u;
    info[11] = 0u;
}
