// mesh_encode.h: the cook's encoder of compressed submeshes and blendshape targets, the
// inverse of the engine's decoder: triangle codes over the same edge and vertex FIFOs, free
// indices as zig-zag varints, and vertex residuals computed along the decoder's own corner
// table and traversal, entropy-coded with the rANS encoder.
#pragma once

#include "engine/assets/asset_types.h"
#include "lib/math_types.h"

struct Allocator;

// One submesh's streams; null arrays are absent. joint_bits 0 (none), 8 or 16.
struct MeshEncodeInput {
    u32 vertex_count;
    u32 index_count;
    const u16 *indices;
    const v3 *positions;
    const v3 *normals;
    const v4 *tangents; // absent: (1, 0, 0, 1)
    const v2 *uvs;      // absent: (0, 0)
    const v2 *uvs1;
    const v4 *colors;
    const u16 *joint_indices; // four per vertex
    const v4 *joint_weights;
    u32 joint_bits;
};

struct MeshEncoded {
    u8 *index_bytes;
    u32 index_size;
    u8 *vertex_bytes;
    u32 vertex_size;
    u16 *indices; // the triangles as the decoder will give them (each may be rotated)
    u32 flags;    // SUBMESH_FLAG_*
    v3 aabb_min, aabb_max;
    v2 uv_min, uv_extent;
};

MeshEncoded mesh_encode_submesh(const MeshEncodeInput *in, Allocator *alloc);
// The index payload of index_count / 3 whole triangles; out_indices receives them as decoded.
u8 *mesh_encode_indices(const u16 *indices, u32 index_count, u16 *out_indices, u32 *out_size, Allocator *alloc);

// A blendshape target on one submesh: vertex indices and their deltas.
struct TargetEncoded {
    u8 *index_bytes;
    u32 index_size;
    u8 *delta_bytes;
    u32 delta_size;
    v3 delta_min, delta_extent;
};
TargetEncoded mesh_encode_target(const u16 *indices, const v3 *deltas, u32 count, Allocator *alloc);
