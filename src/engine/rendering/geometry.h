// geometry.h: the geometry pool every submesh lives in, and the packed GPU vertex layout.
//
// The pool is one staged buffer of u32 vertex words and one of u16 indices. Cooked submeshes
// are decoded and packed at once or queued; a queued one is written by the drain, which every
// lane runs between two all-lane barriers, straight into the upload twin. Frees are deferred
// three GPU frames, so frames in flight still read valid data. Mirrored instances draw from
// reversed-winding copies of index ranges, made once per source range on the main thread.
//
// The packed vertex: word 0 position x, y (U16 in the range's frame); word 1 position z and
// the octahedral normal x (S16); word 2 normal y, tangent x, y (Q10), tangent z and w signs;
// word 3 uv (U16 in the uv frame); then, when present, second uv, colour (RGBA8 or two words
// of halves), aux word, outline normal, joint indices (one word of bytes or two of u16) and
// joint weights (bytes summing to 255). Stride 4 to 12 words.
//
// Misuse is fatal: adding or freeing while a drain holds the queue, reversing off the main
// thread, a buffer that cannot grow (the staged buffer's report).
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/math_types.h"
#include "lib/memory.h"
#include "lib/reflect.h"

struct SubMeshBlobAsset;
struct Arena;
struct ThreadContext;

struct GeometryPoolDesc {
    u64 vertex_initial_bytes;       // 0: 8 MiB
    u64 vertex_reserve_bytes;       // 0: 1 GiB; clamped to the device limit
    u64 index_initial_bytes;        // 0: 4 MiB
    u64 index_reserve_bytes;        // 0: 512 MiB
    u32 max_allocations;            // 0: 131072 ranges per buffer
    const char *vertex_label;       // 0: "geometry vertices"
    const char *index_label;        // 0: "geometry indices"
    const char *vertex_reserve_key; // named in the limit warning and the out-of-memory report
    const char *index_reserve_key;
};

// Where a submesh lives in the pool and how its vertices are packed.
struct GeometryRange {
    u32 vertex_first; // words
    u32 vertex_words;
    u64 vertex_token;
    u32 index_first;
    u32 index_alloc_count;
    u64 index_token;
    u32 index_count;
    u32 vertex_count;
    u32 stride;           // words, 4..12
    u32 joint_index_bits; // 0, 8 or 16
    b32 has_uv1;
    b32 has_colors;
    b32 colors_f16;
    b32 has_aux;
    b32 has_outline;
    v3 aabb_min;
    v3 aabb_max;
    v2 uv_min;
    v2 uv_extent; // each at least 1e-6
};

// What packing one submesh yields.
struct PackedSubmesh {
    u32 *vertices;
    u16 *indices;
    u32 vertex_count;
    u32 index_count;
    u32 stride;
    u32 joint_index_bits;
    b32 has_uv1;
    b32 has_colors;
    b32 colors_f16;
    b32 has_aux;
    b32 has_outline;
    v3 aabb_min;
    v3 aabb_max;
    v2 uv_min;
    v2 uv_extent;
};

// The unpacked form of one vertex, reflected so that tools and text can name it; the pool never
// stores it, only the packed words above.
struct InterleavedVertex {
    v3 pos;
    v3 normal;
    v4 tangent;
    v2 uv;
};
struct SkinnedInterleavedVertex {
    v3 pos;
    v3 normal;
    v4 tangent;
    v2 uv;
    u8 joint_indices[4];
    v4 joint_weights;
};
static_assert(sizeof(InterleavedVertex) == 48 && offsetof(InterleavedVertex, uv) == 40);
static_assert(offsetof(SkinnedInterleavedVertex, joint_indices) == 48 &&
              offsetof(SkinnedInterleavedVertex, joint_weights) == 52 && sizeof(SkinnedInterleavedVertex) == 68);
JX_TYPE_DECLARE(InterleavedVertex);
JX_TYPE_DECLARE(SkinnedInterleavedVertex);

// Input of geometry_pack_vertices; a null stream is absent.
struct MeshPackVerticesDesc {
    u32 vertex_count;
    const v3 *positions; // required
    const v3 *normals;   // required
    const v4 *tangents;  // absent: (1, 0, 0, 1)
    const v2 *uvs;       // absent: (0, 0)
    const v2 *uvs1;
    const v4 *colors;
    b32 colors_f16;
    const u32 *aux;
    const v3 *outline_normals;
    const u16 *joint_indices; // four per vertex; needs joint_weights
    const v4 *joint_weights;
    u32 joint_index_bits;     // 16: u16 indices; anything else: bytes
    v3 pos_min;
    v3 pos_extent; // callers pass at least 1e-6
    v2 uv_min;
    v2 uv_extent;
};

struct GeometryUpload {
    GeometryRange range;
    const SubMeshBlobAsset *blob; // resident until the drain has run
};

struct GeometryDeferredFree {
    u64 vertex_token;
    u64 index_token;
    b32 free_vertex;
    b32 free_index;
    u64 frame;
};

struct ReversedIndexEntry {
    u32 source_first; // the key
    u32 reversed_first;
    u32 count;
    u32 reserved;
    u64 token;
};

template <typename T> struct GeometryList {
    u32 capacity;
    u32 count;
    u32 limit; // 0: none
    u32 reserved;
    T *items;
    Allocator *owner;
};

struct GeometryPool {
    Allocator alloc;
    GpuStagedBuffer vertices; // u32
    GpuStagedBuffer indices;  // u16
    Arena *vertex_arena;
    Allocator vertex_alloc;
    Arena *index_arena;
    Allocator index_alloc;
    GeometryList<GeometryUpload> queue;
    u32 claim; // atomic during a drain; 0 otherwise
    Arena *queue_arena;
    Allocator queue_alloc;
    GeometryList<GeometryDeferredFree> frees;
    Arena *frees_arena;
    Allocator frees_alloc;
    // Reversed copies: open addressing over u64 slots (low: hash, high: dense index).
    u32 slot_count;
    u64 *slots;
    u32 mask;
    GeometryList<ReversedIndexEntry> reversed;
    Arena *reversed_arena;
    Allocator reversed_alloc;
    b32 reverse_refusal_said; // a reversed copy found no room (said once)
    u32 blob_count; // blobs added, for the statistics
};

constexpr u32 GEOMETRY_NONE = 0xFFFFFFFFu;
// GPU frames a freed range stays allocated.
constexpr u64 GEOMETRY_FREE_DELAY = 3;

// Vertex-format bits of a range, as the submesh's GPU record carries them.
constexpr u32 GEOMETRY_FORMAT_UV1 = 1u << 0;
constexpr u32 GEOMETRY_FORMAT_JOINTS16 = 1u << 1;
constexpr u32 GEOMETRY_FORMAT_COLORS = 1u << 2;
constexpr u32 GEOMETRY_FORMAT_COLORS_F16 = 1u << 3; // only with GEOMETRY_FORMAT_COLORS
constexpr u32 GEOMETRY_FORMAT_AUX = 1u << 4;
constexpr u32 GEOMETRY_FORMAT_OUTLINE = 1u << 5;

GeometryPool *geometry_pool_create(const GeometryPoolDesc *desc, Allocator *alloc);
// Releases both buffers and the pool's arenas (not the pool record, which its allocator owns).
void geometry_pool_destroy(GeometryPool *pool);
// Reserves the ranges of a cooked submesh; decodes and packs at once, or queues the decode
// for the next drain when defer_decode is set.
GeometryRange geometry_pool_add_blob(GeometryPool *pool, const SubMeshBlobAsset *blob, u32 defer_decode);
// The same for a blob from a file: each range must find one free piece of its size, and
// without one nothing is taken and the full buffer is named (GEOMETRY_FULL_VERTICES or
// GEOMETRY_FULL_INDICES instead of GEOMETRY_ADDED).
enum : u32 { GEOMETRY_ADDED = 0, GEOMETRY_FULL_VERTICES = 1, GEOMETRY_FULL_INDICES = 2 };
// The same for words already packed: both ranges taken and written, or nothing taken.
u32 geometry_pool_try_add_words(GeometryPool *pool, const u32 *words, u32 word_count, const u16 *indices,
                                u32 index_count, GeometryRange *out);
u32 geometry_pool_try_add_blob(GeometryPool *pool, const SubMeshBlobAsset *blob, u32 defer_decode,
                               GeometryRange *out);
// Gives a blob's range that was never drawn back at once (an upload refused halfway), dropping
// its queued decode; it no longer counts as added.
void geometry_pool_give_back(GeometryPool *pool, const GeometryRange *range);
// Drops a queued upload of the range and defers the release of its allocations (and of its
// reversed copy) by GEOMETRY_FREE_DELAY frames.
void geometry_pool_free(GeometryPool *pool, const GeometryRange *range);
// The drain of the upload queue: every lane of the calling scope calls it once per frame.
void geometry_pool_drain(GeometryPool *pool, ThreadContext *ctx);
// Main lane, start of the draw: releases the deferred frees at least GEOMETRY_FREE_DELAY frames
// old, then uploads the dirty ranges of the vertex and the index buffer.
void geometry_pool_retire_and_flush(GeometryPool *pool);
// First index of the reversed-winding copy of [first, first + count); made once. Main thread.
// GEOMETRY_NONE, with one ERROR for the pool, when the index buffer has no room for the copy:
// the caller leaves the mirrored draw out, for its own winding under a mirror is culled inside out.
u32 geometry_pool_reverse_indices(GeometryPool *pool, u32 first, u32 count);
// The first index a mirrored draw of first uses, the copy's, or GEOMETRY_NONE (no copy: the draw
// is left out); any lane, while no copy is being made.
u32 geometry_pool_find_reversed(const GeometryPool *pool, u32 first);
u32 geometry_range_format_bits(const GeometryRange *range);
// The reserve to use: requested (or the default when 0) clamped to the device's buffer limit,
// with a WARN naming key when an explicit request was clamped.
u64 geometry_pool_clamp_reserve(u64 requested, u64 default_value, const char *key);

// Writes stride x vertex_count words.
void geometry_pack_vertices(u32 *dst, const MeshPackVerticesDesc *desc);
u32 geometry_pack_stride(const MeshPackVerticesDesc *desc);
// The four weights as bytes summing to 255 (0 when they do not sum above 0).
u32 pack_joint_weights_u8(v4 weights);

// The quantisers and encodings of the layout, shared with tests and the cook.
u32 geometry_quant_u16(f32 t);
u32 geometry_quant_u8(f32 t);
v2 geometry_octahedral(v3 direction);
u16 geometry_half(f32 value);
