#version 460
// One tile of 8 x 8 footprints: the weighted sum of their EV100 and the weight, per tile.
#define JX_EXPOSURE_METER
#include "jx_fx_exposure.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

JX_RW(0) buffer _ExposureTiles { vec2 tiles[]; };

shared vec2 s_sum[64];

void main()
{
    uint i = gl_LocalInvocationIndex;
    uvec2 p = gl_GlobalInvocationID.xy;
    uvec2 half_size = (uvec2(size) + 1u) / 2u;
    vec2 v = vec2(0.0);
    if (p.x < half_size.x && p.y < half_size.y) {
        float w = jx_exposure_weight(p);
        v = vec2(w * jx_ev100(jx_exposure_footprint(p, gl_GlobalInvocationID.z)), w);
    }
    s_sum[i] = v;
    barrier();
    for (uint stride = 32u; stride > 0u; stride >>= 1u) {
        if (i < stride) s_sum[i] += s_sum[i + stride];
        barrier();
    }
    if (i == 0u) {
        uint tile = gl_WorkGroupID.z * tiles_per_layer + gl_WorkGroupID.y * tile_groups_x + gl_WorkGroupID.x;
        if (tile < tile_count) tiles[tile] = s_sum[0];
    }
}
