#version 460
// One group per screen tile: the tile's nearest and farthest drawn view depth into its meta
// {min, max, has depth, 0}, and its bitmask words and debug count cleared for the scatter.
#include "jx_fx_cluster.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _DecalTilesParams
{
    uint tiles_x, tiles_y, words_per_tile, width;
    uint height;
    float near_plane, far_plane;
    uint has_depth;
    uint bitmask_offset, tile_offset, pad0, pad1;
};
JX_RW(0) buffer _DecalTileMeta { vec4 meta[]; };
JX_RW(1) buffer _DecalBitmask { uint bits[]; };
JX_RW(2) buffer _DecalTileDebug { uint debug_counts[]; };
layout(set = 0, binding = 128) uniform texture2D depth;

shared uint s_min, s_max;

void main()
{
    uint tile = gl_WorkGroupID.y * tiles_x + gl_WorkGroupID.x;
    uint lane = gl_LocalInvocationIndex;
    if (lane == 0u) {
        s_min = floatBitsToUint(far_plane);
        s_max = floatBitsToUint(near_plane);
    }
    uint first = bitmask_offset + tile * words_per_tile * 2u;
    for (uint w = lane; w < words_per_tile * 2u; w += 64u) bits[first + w] = 0u;
    barrier();
    if (has_depth != 0u) {
        // The tile's pixels spread over the group: each thread folds its share.
        uvec2 size = uvec2((width + tiles_x - 1u) / tiles_x, (height + tiles_y - 1u) / tiles_y);
        uvec2 origin = gl_WorkGroupID.xy * size;
        float lo = far_plane, hi = near_plane;
        bool any = false;
        for (uint y = gl_LocalInvocationID.y; y < size.y; y += 8u) {
            for (uint x = gl_LocalInvocationID.x; x < size.x; x += 8u) {
                uvec2 p = origin + uvec2(x, y);
                if (p.x >= width || p.y >= height) continue;
                float z = texelFetch(depth, ivec2(p), 0).r;
                float d = z <= 0.0 ? far_plane : clamp(jx_cluster_linear_depth(z, near_plane, far_plane), near_plane,
                                                        far_plane);
                lo = min(lo, d);
                hi = max(hi, d);
                any = true;
            }
        }
        if (any) {
            atomicMin(s_min, floatBitsToUint(lo));
            atomicMax(s_max, floatBitsToUint(hi));
        }
    }
    barrier();
    if (lane == 0u) {
        vec4 m = has_depth != 0u ? vec4(uintBitsToFloat(s_min), uintBitsToFloat(s_max), 1.0, 0.0)
                                 : vec4(near_plane, far_plane, 0.0, 0.0);
        meta[tile_offset + tile] = m;
        debug_counts[tile_offset + tile] = 0u;
    }
}
