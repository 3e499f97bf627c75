#version 460
// A 3 x 3 smoothing of both layers over the blur tiles, closing the gaps between rings.
#define DOF_PARAMS
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 32, std430) readonly buffer _DofTileListRO { uint list[]; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly image2D near_out;
layout(set = 0, binding = 97, rgba16f) uniform writeonly image2D far_out;
layout(set = 0, binding = 128) uniform texture2D near_in;
layout(set = 0, binding = 129) uniform texture2D far_in;
void main()
{
    uvec2 tile = dof_unpack_tile(list[gl_WorkGroupID.x]);
    uvec2 l = gl_LocalInvocationID.xy;
    if (l.x >= 4u || l.y >= 4u) return;
    ivec2 h = ivec2(tile * 4u + l);
    ivec2 n = ivec2(half_size);
    if (any(greaterThanEqual(h, n))) return;
    vec4 a = vec4(0.0), b = vec4(0.0);
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            ivec2 q = clamp(h + ivec2(x, y), ivec2(0), n - 1);
            a += texelFetch(near_in, q, 0);
            b += texelFetch(far_in, q, 0);
        }
    }
    imageStore(near_out, h, a / 9.0);
    imageStore(far_out, h, b / 9.0);
}
