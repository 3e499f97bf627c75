#version 460
// The nearest and farthest drawn view depth of the frame into the write half of the range
// buffer (float bits: positive floats order as integers); the other half is reset for the
// pass after next. Each thread folds an 8 x 8 block of pixels.
#include "jx_fx_cluster.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, std140) uniform _ClusterDepthRangeParams
{
    uint width, height;
    float near_plane, far_plane;
    uint write_half;
    uint pad0, pad1, pad2;
};
JX_RW(0) buffer _ClusterDepthRange { uint depth_range[]; };
#ifdef JX_LAYERED
layout(set = 0, binding = 128) uniform texture2DArray depth;
#else
layout(set = 0, binding = 128) uniform texture2D depth;
#endif

shared uint s_min, s_max;

void main()
{
    if (gl_LocalInvocationIndex == 0u) {
        s_min = 0xFFFFFFFFu;
        s_max = 0u;
    }
    if (gl_GlobalInvocationID == uvec3(0u)) {
        uint other = 1u - write_half;
        depth_range[2u * other] = 0xFFFFFFFFu;
        depth_range[2u * other + 1u] = 0u;
    }
    barrier();
    uvec2 origin = gl_GlobalInvocationID.xy * 8u;
    float lo = 3.4e38, hi = 0.0;
    for (uint y = 0u; y < 8u; y++) {
        for (uint x = 0u; x < 8u; x++) {
            uvec2 p = origin + uvec2(x, y);
            if (p.x >= width || p.y >= height) continue;
#ifdef JX_LAYERED
            float z = texelFetch(depth, ivec3(p, gl_GlobalInvocationID.z), 0).r;
#else
            float z = texelFetch(depth, ivec2(p), 0).r;
#endif
            if (z <= 0.0) continue;  // cleared: nothing drawn
            float d = clamp(jx_cluster_linear_depth(z, near_plane, far_plane), near_plane, far_plane);
            lo = min(lo, d);
            hi = max(hi, d);
        }
    }
    if (hi > 0.0) {
        atomicMin(s_min, floatBitsToUint(lo));
        atomicMax(s_max, floatBitsToUint(hi));
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u && s_max > 0u) {
        atomicMin(depth_range[2u * write_half], s_min);
        atomicMax(depth_range[2u * write_half + 1u], s_max);
    }
}
