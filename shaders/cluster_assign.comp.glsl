#version 460
// One group per screen tile: the tile's clusters are cleared, then every light whose bounds
// meet a cluster's box sets its bit there. Slices outside last frame's depth range are skipped.
#include "jx_fx_cluster.glsl"

layout(local_size_x = 64) in;

struct JxClusterLight { vec4 words[3]; };
layout(set = 0, binding = 0, std140) uniform _ClusterAssignParams
{
    mat4 view;
    vec4 near_corners[4];  // (left, bottom), (right, bottom), (left, top), (right, top)
    vec4 far_corners[4];
    uint tiles_x, tiles_y, slices, light_count;
    float near_plane, far_plane;
    uint words_per_cluster;
    float slice_scale;
    float slice_bias;
    float clustered_far;
    int read_half;
    uint base;
};
layout(set = 0, binding = 32, std430) readonly buffer _LightBuffer { JxClusterLight lights[]; };
layout(set = 0, binding = 33, std430) readonly buffer _LightBounds { vec4 bounds[]; };
layout(set = 0, binding = 34, std430) readonly buffer _ClusterDepthRange { uint depth_range[]; };
JX_RW(0) buffer _ClusterBitmask { uint bits[]; };
JX_RW(1) buffer _ClusterStats { uint stats[]; };

shared uint s_count;

float dist2_to_box(vec3 p, vec3 lo, vec3 hi)
{
    vec3 d = max(max(lo - p, p - hi), vec3(0.0));
    return dot(d, d);
}

void main()
{
    uint tx = gl_WorkGroupID.x, ty = gl_WorkGroupID.y;
    uint tile = ty * tiles_x + tx;
    uint lane = gl_LocalInvocationIndex;
    uint clusters = tiles_x * tiles_y * slices;
    for (uint k = lane; k < slices * words_per_cluster; k += 64u) {
        uint slice = k / words_per_cluster, word = k % words_per_cluster;
        bits[base + ((slice * tiles_y + ty) * tiles_x + tx) * words_per_cluster + word] = 0u;
    }
    if (lane == 0u) s_count = 0u;
    memoryBarrierBuffer();
    barrier();

    // The tile's side tangents (x and y over view depth) from the near corners.
    float n = near_plane;
    vec2 lo_t = near_corners[0].xy / n, hi_t = near_corners[3].xy / n;
    vec2 u0 = vec2(float(tx) / float(tiles_x), float(ty) / float(tiles_y));
    vec2 u1 = vec2(float(tx + 1u) / float(tiles_x), float(ty + 1u) / float(tiles_y));
    // Tile rows run down the screen, from the top tangent.
    vec2 t0 = vec2(mix(lo_t.x, hi_t.x, u0.x), mix(hi_t.y, lo_t.y, u0.y));
    vec2 t1 = vec2(mix(lo_t.x, hi_t.x, u1.x), mix(hi_t.y, lo_t.y, u1.y));

    vec2 sb = vec2(slice_scale, slice_bias);
    uint first = 0u, last = slices - 1u;
    if (read_half >= 0) {
        float dmin = uintBitsToFloat(depth_range[2 * read_half]);
        float dmax = uintBitsToFloat(depth_range[2 * read_half + 1]);
        if (depth_range[2 * read_half] == 0xFFFFFFFFu) {
            first = 1u, last = 0u;  // nothing was drawn last frame
        } else {
            first = uint(clamp(floor(log2(max(dmin, 1e-6)) * sb.x + sb.y), 0.0, float(slices - 1u)));
            last = uint(clamp(floor(log2(max(dmax, 1e-6)) * sb.x + sb.y), 0.0, float(slices - 1u)));
        }
    }

    for (uint i = lane; i < light_count; i += 64u) {
        vec4 b = bounds[i];
        if (!(b.w > 0.0)) continue;
        float d = -b.z;
        if (d + b.w < n) continue;
        uint k0 = uint(clamp(floor(log2(max(d - b.w, n)) * sb.x + sb.y), 0.0, float(slices - 1u)));
        uint k1 = uint(clamp(floor(log2(max(d + b.w, n)) * sb.x + sb.y), 0.0, float(slices - 1u)));
        k0 = max(k0, first);
        k1 = min(k1, last);
        for (uint k = k0; k <= k1 && k0 <= k1; k++) {
            float z0 = k == 0u ? n : jx_cluster_slice_depth(k, sb);
            float z1 = jx_cluster_slice_depth(k + 1u, sb);
            vec2 a0 = t0 * z0, a1 = t0 * z1, c0 = t1 * z0, c1 = t1 * z1;
            vec3 lo = vec3(min(min(a0, a1), min(c0, c1)), -z1);
            vec3 hi = vec3(max(max(a0, a1), max(c0, c1)), -z0);
            if (dist2_to_box(b.xyz, lo, hi) > b.w * b.w) continue;
            uint c = (k * tiles_y + ty) * tiles_x + tx;
            atomicOr(bits[base + c * words_per_cluster + i / 32u], 1u << (i % 32u));
            atomicAdd(s_count, 1u);
        }
    }
    barrier();
    if (lane == 0u && base == 0u) stats[tile] = s_count;
}
