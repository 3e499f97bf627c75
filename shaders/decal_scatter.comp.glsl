#version 460
// A thread per visible decal and a group row per tile row: the decal's box is projected to
// the screen and, on this row, every tile it covers whose depth range meets the box's gets the
// decal's bit.
#include "jx_fx_cluster.glsl"

layout(local_size_x = 64) in;

struct JxDecal { vec4 planes[3]; uvec4 packed_words; };
layout(set = 0, binding = 0, std140) uniform _DecalScatterParams
{
    mat4 view;
    mat4 view_proj;
    mat4 inv_view_proj;
    uint tiles_x, tiles_y, words_in_use, visible_count;
    uint width, height;
    float near_plane, far_plane;
    uint bitmask_offset, tile_offset, pad0, pad1;
};
layout(set = 0, binding = 32, std430) readonly buffer _DecalRecords { JxDecal decals[]; };
layout(set = 0, binding = 33, std430) readonly buffer _DecalTileMetaRO { vec4 meta[]; };
JX_RW(0) buffer _DecalBitmaskRW { uint bits[]; };
JX_RW(1) buffer _DecalTileDebugRW { uint debug_counts[]; };

void main()
{
    uint i = gl_GlobalInvocationID.x;
    uint row = gl_WorkGroupID.y;
    if (i >= visible_count) return;
    // Plane i is (axis / e, -dot(axis / e, position)): back to the box's half axes and centre.
    vec3 half_axes[3];
    vec3 center = vec3(0.0);
    for (int k = 0; k < 3; k++) {
        vec4 p = decals[i].planes[k];
        float l2 = max(dot(p.xyz, p.xyz), 1e-30);
        half_axes[k] = p.xyz / l2;
        center -= p.w * p.xyz / l2;
    }
    vec2 lo = vec2(1e30), hi = vec2(-1e30);
    float dmin = 1e30, dmax = -1e30;
    bool behind = false;
    for (int c = 0; c < 8; c++) {
        vec3 corner = center + half_axes[0] * ((c & 1) != 0 ? 1.0 : -1.0) +
                      half_axes[1] * ((c & 2) != 0 ? 1.0 : -1.0) + half_axes[2] * ((c & 4) != 0 ? 1.0 : -1.0);
        float d = -(view * vec4(corner, 1.0)).z;
        dmin = min(dmin, d);
        dmax = max(dmax, d);
        vec4 clip = view_proj * vec4(corner, 1.0);
        if (clip.w <= near_plane * 0.5) {
            behind = true;
            continue;
        }
        vec2 ndc = clip.xy / clip.w;
        ndc.y = -ndc.y;  // y points up in clip space, rows run down
        lo = min(lo, ndc);
        hi = max(hi, ndc);
    }
    if (dmax < near_plane || dmin > far_plane) return;
    if (behind) {
        lo = vec2(-1.0);
        hi = vec2(1.0);
    }
    vec2 t0 = clamp((lo * 0.5 + 0.5) * vec2(tiles_x, tiles_y), vec2(0.0), vec2(tiles_x, tiles_y) - 1.0);
    vec2 t1 = clamp((hi * 0.5 + 0.5) * vec2(tiles_x, tiles_y), vec2(0.0), vec2(tiles_x, tiles_y) - 1.0);
    if (hi.x < -1.0 || lo.x > 1.0 || hi.y < -1.0 || lo.y > 1.0) return;
    uint y0 = uint(t0.y), y1 = uint(t1.y);
    if (row < y0 || row > y1) return;
    // Packed at the words in use: the tile pass cleared the view's whole range.
    uint words_per_tile = words_in_use;
    for (uint x = uint(t0.x); x <= uint(t1.x); x++) {
        uint tile = row * tiles_x + x;
        vec4 m = meta[tile_offset + tile];
        if (m.z > 0.0 && (dmax < m.x || dmin > m.y)) continue;
        atomicOr(bits[bitmask_offset + tile * words_per_tile * 2u + i / 32u], 1u << (i % 32u));
        atomicAdd(debug_counts[tile_offset + tile], 1u);
    }
}
