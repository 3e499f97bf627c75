// blendshapes.h: morph-target sets and per-instance weights.
//
// A set is one table per uploaded mesh in the data buffer (u32 words): for every submesh that
// any target moves, an offset table of vertex count + 1 word addresses, then 4-word entries
// (target index, dx, dy, dz) grouped by vertex and, within a vertex, in target order, so a
// vertex shader reads only its own entries. A weights range holds one f32 per target and the
// previous frame's values max_targets further on.
//
// Target blobs come from files: a target submesh naming a submesh the mesh lacks, indices at
// or past the submesh's vertex count, and counts no submesh can have are skipped. Running
// out of weights gives no range, and a data buffer without a free range for a mesh's targets
// gives no set.
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/handle.h"
#include "lib/math_types.h"
#include "lib/offset_allocator.h"

struct MeshBlobAsset;
struct BlendshapeTargetSubmesh;

struct BlendshapeDesc {
    u32 max_sets;          // 0: 64
    u32 max_weight_ranges; // 0: 256
    u32 max_targets;       // 0: 4096 weights in the pool
    u32 initial_vertices;  // 0: 65536 offset words in the first size
    u32 initial_deltas;    // 0: 262144 entries in the first size
    u32 data_reserve_u32;  // 0: 16 x the first size; never below it
};

struct BlendshapeSet {
    const MeshBlobAsset *mesh;
    u32 submesh_count;
    u32 target_count;
    u32 *vertex_bases; // one per submesh
    u64 token;         // of the data range; BLENDSHAPE_NO_RANGE when none
};

struct BlendshapeWeights {
    u32 set_slot;
    u32 set_generation;
    u32 base;
    u32 target_count;
    u64 allocation; // in the weights pool
    u32 reserved;
};

struct BlendshapeSystem {
    Allocator alloc;
    HandleArray<BlendshapeSet> sets;
    HandleArray<BlendshapeWeights> weights;
    GpuStagedBuffer data;       // "blendshapes_vtx: data", u32 words
    GpuStreamBuffer weight_buf; // "blendshapes_vtx: weights", 2 x max_targets f32
    OffsetAllocator weight_pool;
    u32 max_targets;
    b32 buffers_made;
    u32 data_first_size;
    u32 data_ceiling;
    u32 data_max_ranges;
    u32 frame_parity;           // low bit of the renderer's frame counter
};

constexpr u64 BLENDSHAPE_NO_RANGE = 0xFFFFFFFFull;
constexpr u32 BLENDSHAPE_NO_BASE = 0xFFFFFFFFu;

// One decoded target submesh; arrays from the result allocator.
struct BlendshapeDecoded {
    u32 count;
    u16 *indices;
    v3 *deltas;
};

BlendshapeSystem *blendshapes_create(Allocator *alloc, const BlendshapeDesc *desc);
void blendshapes_destroy(BlendshapeSystem *system);
// Lays out the mesh's targets; bases_out gets one vertex base per submesh. 0 when the mesh has
// no targets, or when the data buffer has no free range for them (nothing is taken then).
u64 blendshapes_upload_submesh(BlendshapeSystem *system, const MeshBlobAsset *mesh, u32 *bases_out);
void blendshapes_decode_target_submesh(BlendshapeDecoded *out, const BlendshapeTargetSubmesh *target,
                                       Allocator *alloc);
// At most the data words blendshapes_upload_submesh takes for the mesh (every affected vertex
// counted as in range), and the words the data buffer has left: the upload checks one against
// the other before it makes anything.
u64 blendshapes_mesh_words_bound(const MeshBlobAsset *mesh);
u64 blendshapes_data_room(const BlendshapeSystem *system);
// A zeroed range of the set's target count in both halves; 0 for an invalid set or when the
// weights pool has no room (callers check the room first).
u64 blendshapes_alloc_weights(BlendshapeSystem *system, u64 set);
void blendshapes_free_weights(BlendshapeSystem *system, u64 weights);
// Frees the set's data range and removes it (the model's destroy).
void blendshapes_destroy_set(BlendshapeSystem *system, u64 set);
