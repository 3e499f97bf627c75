// renderer_submesh.h: the renderer's procedural submesh upload, as its callers see it.
// This is the renderer's interface; the renderer's own sources implement it.
//
// renderer_upload_submesh copies the vertex and index data before it returns, so callers may
// release their arrays at once. It stops the program (fatal assertion) on a vertex count
// outside 1..65,535, missing positions or normals, no index, an index format other than u16
// or u32, an index at or past the vertex count, or bounds that are not zero and do not
// contain every position.
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/math_types.h"

struct RendererState;
struct MaterialDesc;

// One procedural submesh; a null array is an absent attribute.
struct SubMeshDesc {
    u32 vertex_count;
    u32 index_count;
    GpuIndexFormat index_format;
    const void *indices;
    const v3 *positions;
    const v3 *normals;
    const v4 *tangents;
    const v2 *uvs;
    const v2 *uvs1;
    const v4 *colors;
    b32 colors_f16;
    const u32 *aux;
    const v3 *outline_normals;
    const u16 *joint_indices;
    const v4 *joint_weights;
    aabb bounds;                  // all zero: computed from the positions
    const MaterialDesc *material; // optional: a material created for this submesh
};

// Returns the u64 handle of a new submesh in the renderer's geometry pool.
u64 renderer_upload_submesh(RendererState *renderer, const SubMeshDesc *desc);
