#version 460
// One thread per tile row: how many of its tiles blur and how many are copied.
#define DOF_LIST_WORDS
#include "dof_common.glsl"
layout(local_size_x = 64) in;
layout(set = 0, binding = 64, std430) buffer _DofListRows { uvec2 rows[]; };
layout(set = 0, binding = 128) uniform texture2D dist;
void main()
{
    uint y = gl_GlobalInvocationID.x;
    if (y >= pass_a.y) return;
    uint blur = 0u, copy = 0u;
    for (uint x = 0u; x < pass_a.x; x++) {
        if (texelFetch(dist, ivec2(x, y), 0).r < 0.5) blur++;
        else copy++;
    }
    rows[y] = uvec2(blur, copy);
}
