#version 460
// Tiles with nothing to blur: the colour as it is.
#define DOF_PARAMS
#include "dof_common.glsl"
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 32, std430) readonly buffer _DofTileListRO { uint list[]; };
layout(set = 0, binding = 96, rgba16f) uniform writeonly DOF_OUT out_img;
layout(set = 0, binding = 128) uniform DOF_TEX color_tex;
void main()
{
    uint total = uint(tiles.x) * uint(tiles.y);
    uvec2 tile = dof_unpack_tile(list[total - 1u - gl_WorkGroupID.x]);
    ivec2 p = ivec2(tile * 8u + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(vec2(p), size))) return;
    vec4 c = DOF_FETCH(color_tex, p);
    if (debug_view > 0.5) c = vec4(0.0, 0.0, 0.0, 1.0);
    DOF_STORE(out_img, p, c);
}
