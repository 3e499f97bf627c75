// Blendshape target sets and weights ranges.
#include "engine/rendering/blendshapes.h"

#include "engine/assets/asset_types.h"
#include "lib/blob_asset.h"
#include "lib/rans.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// A submesh has at most 65,535 vertices (16-bit indices); no target moves more than that many
// distinct ones, so larger counts in a file are refused as empty.
static const u32 MAX_AFFECTED = 65536;

// An oversized submesh counts as having no vertices, so each of its entries is later dropped as
// out of range. The upload and the size bound share this helper, which keeps their counts in step.
static u32 submesh_vertices(const SubMeshBlobAsset *s) { return s->vertex_count <= 65535 ? s->vertex_count : 0; }

// Only sizes are settled here; the GPU buffers wait for the first mesh with targets. A null
// descriptor means all defaults.
BlendshapeSystem *blendshapes_create(Allocator *alloc, const BlendshapeDesc *desc)
{
    BlendshapeDesc d = desc ? *desc : BlendshapeDesc{};
    BlendshapeSystem *s = (BlendshapeSystem *)alloc->alloc(alloc->user, sizeof(BlendshapeSystem), 16, 1);
    s->alloc = *alloc;
    u32 max_sets = d.max_sets ? d.max_sets : 64;
    u32 max_ranges = d.max_weight_ranges ? d.max_weight_ranges : 256;
    s->max_targets = d.max_targets ? d.max_targets : 4096;
    // Counted in words and in 64 bits so large settings cannot wrap. The defaults give 65536 + 4 x
    // 262144 = 1114112 words, and 16 times that as the ceiling.
    u64 first = (u64)(d.initial_vertices ? d.initial_vertices : 0x10000) +
                4ull * (d.initial_deltas ? d.initial_deltas : 0x40000);
    if (first > 0x3FFFFFFFull) first = 0x3FFFFFFFull; // a 32-bit byte count
    u64 ceiling = d.data_reserve_u32 ? d.data_reserve_u32 : 16 * first;
    // The ceiling may not fall below the first size, whatever reserve was asked for.
    if (ceiling < first) ceiling = first;
    if (ceiling > 0x3FFFFFFFull) ceiling = 0x3FFFFFFFull;
    s->data_first_size = (u32)first;
    s->data_ceiling = (u32)ceiling;
    // A set takes at most one data range, so the set limit also sizes the range table.
    s->data_max_ranges = max_sets;
    // The arrays get the address of the copy inside the system, so the system must stay where it
    // was allocated.
    handle_array_init(&s->sets, &s->alloc, max_sets, 0);
    handle_array_init(&s->weights, &s->alloc, max_ranges, 0);
    oa_create(&s->weight_pool, s->max_targets, max_ranges, &s->alloc);
    return s;
}

// Releases the GPU buffers only. Clearing the flag makes a second call do nothing.
void blendshapes_destroy(BlendshapeSystem *s)
{
    if (!s || !s->buffers_made) return;
    gpu_staged_buffer_destroy(&s->data);
    gpu_stream_buffer_destroy(&s->weight_buf);
    s->buffers_made = 0;
}

// Both streams are entropy-coded u16 values: indices stored as steps from the previous one, and
// deltas quantised within the target's bounding box. A count of zero or above the limit leaves the
// result empty. The arrays come from alloc and belong to the caller.
void blendshapes_decode_target_submesh(BlendshapeDecoded *out, const BlendshapeTargetSubmesh *t, Allocator *alloc)
{
    *out = BlendshapeDecoded{};
    u32 n = t->affected_vertex_count;
    if (n == 0 || n > MAX_AFFECTED) return;
    TempScope scope = temp_scope_begin(scratch_arena(alloc));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    // Sized for the larger stream, three components per vertex, and used for the indices first.
    u16 *raw = (u16 *)arena_alloc(scope.arena, 3ull * n * 2, 16, 0);
    BlobView ip = blob_ptr_get(&t->compressed_indices, "u8", 1);
    rans_decode_u16((const u8 *)ip.data, ip.data ? ip.count : 0, raw, n, &scratch);
    out->indices = (u16 *)alloc->alloc(alloc->user, (u64)n * 2, 16, 0);
    u16 sum = 0;
    // A running sum restores the indices: 5, 2, 3 becomes 5, 7, 10. It wraps at 16 bits and is not
    // checked here, so users must test each index against the vertex count.
    for (u32 i = 0; i < n; i++) out->indices[i] = sum = (u16)(sum + raw[i]);
    BlobView dp = blob_ptr_get(&t->compressed_deltas, "u8", 1);
    rans_decode_u16((const u8 *)dp.data, dp.data ? dp.count : 0, raw, 3 * n, &scratch);
    // The constants of the format, bit for bit: 1/4095 and 2048/4095.
    const u32 inv_bits = 0x39800801u, mid_bits = 0x3F000801u;
    f32 inv, mid;
    memcpy(&inv, &inv_bits, 4);
    memcpy(&mid, &mid_bits, 4);
    out->deltas = (v3 *)alloc->alloc(alloc->user, (u64)n * sizeof(v3), 16, 0);
    const f32 mins[3] = {t->delta_min.x, t->delta_min.y, t->delta_min.z};
    const f32 ext[3] = {t->delta_extent.x, t->delta_extent.y, t->delta_extent.z};
    for (u32 i = 0; i < n; i++) {
        f32 d[3];
        for (u32 k = 0; k < 3; k++) {
            f32 q = (f32)(i16)raw[3 * i + k];
            // Maps -2048..2047 to 0..1: -2048 lands on the box minimum, 2047 on minimum plus
            // extent.
            f32 unit = q * inv + mid;
            d[k] = unit * ext[k] + mins[k];
        }
        out->deltas[i] = v3{d[0], d[1], d[2]};
    }
    out->count = n;
    temp_scope_end(scope);
}

static void make_buffers(BlendshapeSystem *s)
{
    GpuStagedBufferDesc d = {};
    d.type = 3;
    d.stride = 4;
    d.initial_count = s->data_first_size;
    d.max_count = s->data_ceiling;
    d.range_table_size = s->data_max_ranges;
    d.storage = 0;
    d.label = "blendshapes_vtx: data";
    d.allocator = &s->alloc;
    d.config_hint = "RendererInitDesc.blendshape.data_reserve_u32";
    gpu_staged_buffer_create(&s->data, &d);
    GpuStreamBufferDesc w = {};
    w.type = 3;
    w.stride = 4;
    // Two halves of max_targets each, the second for the previous frame's weights.
    w.count = 2 * s->max_targets;
    w.allocator = &s->alloc;
    w.label = "blendshapes_vtx: weights";
    gpu_stream_buffer_create(&s->weight_buf, &w);
    s->buffers_made = 1;
}

// One decoded target submesh, linked into the list of the submesh it moves; it lives in the
// upload's scratch arena.
struct TargetEntries {
    u32 target;
    BlendshapeDecoded d;
    TargetEntries *next;
};

// Per-submesh bookkeeping for the upload. The counts first hold entries per vertex and are later
// reused as write positions; total counts only entries whose index is in range.
struct Accumulator {
    u32 vertex_count;
    u32 *counts;
    u64 total;
    TargetEntries *first, *last;
};

// Works in two passes: decode and count, then allocate one range and fill it, with all offset
// tables first and the entries behind them. For one submesh of 3 vertices where vertex 0 has one
// entry and vertex 2 has two, it takes 3 + 1 + 4 x 3 = 16 words. At base 100 the table reads 104,
// 108, 108, 116.
u64 blendshapes_upload_submesh(BlendshapeSystem *s, const MeshBlobAsset *mesh, u32 *bases_out)
{
    BlobView tv = blob_ptr_get(&mesh->blendshape_targets, "BlendshapeTarget", sizeof(BlendshapeTarget));
    if (tv.count == 0) return 0;
    const BlendshapeTarget *targets = (const BlendshapeTarget *)tv.data;
    BlobView sv = blob_ptr_get(&mesh->submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset));
    const SubMeshBlobAsset *subs = (const SubMeshBlobAsset *)sv.data;
    const u32 sub_count = sv.count;
    if (!s->buffers_made) make_buffers(s);

    TempScope scope = temp_scope_begin(scratch_arena(&s->alloc));
    Allocator scratch;
    arena_allocator(&scratch, scope.arena);
    Accumulator *acc = (Accumulator *)arena_alloc(scope.arena, (u64)(sub_count ? sub_count : 1) * sizeof(Accumulator), 16, 1);
    for (u32 k = 0; k < sub_count; k++) {
        acc[k].vertex_count = submesh_vertices(&subs[k]);
        // The extra 4 bytes keep the allocation non-empty for a submesh without vertices.
        acc[k].counts = (u32 *)arena_alloc(scope.arena, (u64)acc[k].vertex_count * 4 + 4, 16, 1);
    }
    for (u32 t = 0; t < tv.count; t++) {
        BlobView ts = blob_ptr_get(&targets[t].submeshes, "BlendshapeTargetSubmesh", sizeof(BlendshapeTargetSubmesh));
        const BlendshapeTargetSubmesh *list = (const BlendshapeTargetSubmesh *)ts.data;
        for (u32 i = 0; i < ts.count; i++) {
            if (list[i].submesh_index >= sub_count) continue;
            Accumulator *a = &acc[list[i].submesh_index];
            TargetEntries *e = (TargetEntries *)arena_alloc(scope.arena, sizeof(TargetEntries), 16, 1);
            e->target = t;
            blendshapes_decode_target_submesh(&e->d, &list[i], &scratch);
            // Appending at the tail keeps targets in ascending order, which is what puts the
            // entries of a vertex in target order.
            if (a->last) a->last->next = e;
            else a->first = e;
            a->last = e;
            for (u32 j = 0; j < e->d.count; j++) {
                // The fill pass must skip exactly the same indices, or its writes would run past
                // the space counted here.
                if (e->d.indices[j] >= a->vertex_count) continue;
                a->counts[e->d.indices[j]]++;
                a->total++;
            }
        }
    }
    u64 words = 0;
    // A submesh that no valid entry touches takes no table and keeps BLENDSHAPE_NO_BASE.
    for (u32 k = 0; k < sub_count; k++)
        if (acc[k].total) words += acc[k].vertex_count + 1 + 4 * acc[k].total;
    JX_ASSERTF(words <= 0xFFFFFFFFull, "assert triggered: blendshapes: a mesh's targets need % words", words);
    u64 token = BLENDSHAPE_NO_RANGE;
    // Taken from the system's allocator rather than scratch, because the set keeps the array until
    // it is destroyed.
    u32 *bases = (u32 *)s->alloc.alloc(s->alloc.user, (u64)(sub_count ? sub_count : 1) * 4, 16, 0);
    for (u32 k = 0; k < sub_count; k++) bases[k] = BLENDSHAPE_NO_BASE;
    u32 base = 0;
    // With no words to place, the allocation is skipped and a set without a range is still made.
    // On failure the bases are given back and bases_out stays unwritten.
    if (words && !gpu_staged_buffer_try_alloc(&s->data, (u32)words, &base, &token)) {
        if (s->alloc.free) s->alloc.free(s->alloc.user, bases);
        temp_scope_end(scope);
        return 0;
    }
    if (words) {
        u32 *mem = (u32 *)gpu_staged_buffer_ptr(&s->data);
        u32 cursor = base;
        // All tables are placed before any entry, so the cursor ends at the first entry word.
        for (u32 k = 0; k < sub_count; k++)
            if (acc[k].total) {
                bases[k] = cursor;
                cursor += acc[k].vertex_count + 1;
            }
        for (u32 k = 0; k < sub_count; k++) {
            Accumulator *a = &acc[k];
            if (!a->total) continue;
            u32 *table = mem + bases[k];
            u32 at = cursor;
            for (u32 v = 0; v < a->vertex_count; v++) {
                // Addresses are absolute word positions in the data buffer, not relative to the
                // table.
                table[v] = at;
                at += 4 * a->counts[v];
            }
            // The closing address lets the last vertex find its end like the others: vertex v owns
            // the words from table[v] up to table[v + 1].
            table[a->vertex_count] = at;
            // Next free entry per vertex, reusing the counts.
            for (u32 v = 0; v < a->vertex_count; v++) a->counts[v] = table[v];
            for (TargetEntries *e = a->first; e; e = e->next)
                for (u32 j = 0; j < e->d.count; j++) {
                    u32 v = e->d.indices[j];
                    if (v >= a->vertex_count) continue;
                    u32 *entry = mem + a->counts[v];
                    a->counts[v] += 4;
                    entry[0] = e->target;
                    memcpy(&entry[1], &e->d.deltas[j], 12);
                }
            cursor = at;
        }
        gpu_staged_buffer_mark_dirty(&s->data, base, (u32)words);
    }
    temp_scope_end(scope);
    if (sub_count) memcpy(bases_out, bases, (u64)sub_count * 4);
    // The set takes over the bases array but keeps only a pointer to the mesh.
    return handle_array_insert(&s->sets, BlendshapeSet{mesh, sub_count, tv.count, bases, token});
}

// Mirrors the upload's sizing without decoding anything. It charges a table for submeshes no
// target moves as well: submeshes of 3 and 10 vertices with 3 entries in the first give 4 + 11 +
// 12 = 27 words, where the upload takes 16.
u64 blendshapes_mesh_words_bound(const MeshBlobAsset *mesh)
{
    BlobView tv = blob_ptr_get(&mesh->blendshape_targets, "BlendshapeTarget", sizeof(BlendshapeTarget));
    BlobView sv = blob_ptr_get(&mesh->submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset));
    const BlendshapeTarget *targets = (const BlendshapeTarget *)tv.data;
    const SubMeshBlobAsset *subs = (const SubMeshBlobAsset *)sv.data;
    u64 words = 0;
    for (u32 k = 0; k < sv.count; k++) words += (u64)submesh_vertices(&subs[k]) + 1;
    for (u32 t = 0; t < tv.count; t++) {
        BlobView ts = blob_ptr_get(&targets[t].submeshes, "BlendshapeTargetSubmesh", sizeof(BlendshapeTargetSubmesh));
        const BlendshapeTargetSubmesh *list = (const BlendshapeTargetSubmesh *)ts.data;
        for (u32 i = 0; i < ts.count; i++)
            if (list[i].submesh_index < sv.count && list[i].affected_vertex_count <= MAX_AFFECTED)
                words += 4ull * list[i].affected_vertex_count;
    }
    return words;
}

// Before the buffers exist the whole ceiling is free. Afterwards this is a total, not the longest
// free run, so an upload that fits by this number can still find no range.
u64 blendshapes_data_room(const BlendshapeSystem *s)
{
    if (!s->buffers_made) return s->data_ceiling;
    return s->data.ceiling > s->data.in_use ? s->data.ceiling - s->data.in_use : 0;
}

u64 blendshapes_alloc_weights(BlendshapeSystem *s, u64 set)
{
    BlendshapeSet *bs = handle_array_get(&s->sets, set);
    if (!bs) return 0;
    BlendshapeWeights w = {};
    // The set is remembered by slot and generation rather than by pointer, so a reused slot can be
    // told apart.
    w.set_slot = handle_slot(set);
    w.set_generation = handle_generation(set);
    w.target_count = bs->target_count;
    w.allocation = OA_NO_SPACE;
    if (bs->target_count) {
        w.allocation = oa_alloc(&s->weight_pool, bs->target_count);
        if (w.allocation == OA_NO_SPACE) return 0;
        w.base = oa_offset(w.allocation);
        TempScope scope = temp_scope_begin(scratch_arena(&s->alloc));
        void *zeros = arena_alloc(scope.arena, (u64)bs->target_count * 4, 16, 1);
        // Sets come only from the upload, which has made the buffers by then. Both halves are
        // cleared because a freed range may hold old weights; with 4096 targets, base 10 also
        // clears from 4106.
        gpu_stream_buffer_write(&s->weight_buf, w.base, zeros, bs->target_count);
        gpu_stream_buffer_write(&s->weight_buf, w.base + s->max_targets, zeros, bs->target_count);
        temp_scope_end(scope);
    }
    return handle_array_insert(&s->weights, w);
}

void blendshapes_free_weights(BlendshapeSystem *s, u64 weights)
{
    BlendshapeWeights *w = handle_array_get(&s->weights, weights);
    if (!w) return;
    // Free the pool range before removing the record, since w points into it. A stale handle has
    // already returned.
    if (w->allocation != OA_NO_SPACE) oa_free(&s->weight_pool, w->allocation);
    handle_array_remove(&s->weights, weights);
}

// Gives back the data range, if there was one, and the bases array, then the record that names
// them. Weights made for the set are not freed here.
void blendshapes_destroy_set(BlendshapeSystem *s, u64 set)
{
    BlendshapeSet *bs = handle_array_get(&s->sets, set);
    if (!bs) return;
    if (bs->token != BLENDSHAPE_NO_RANGE) gpu_staged_buffer_free(&s->data, bs->token);
    if (s->alloc.free) s->alloc.free(s->alloc.user, bs->vertex_bases);
    handle_array_remove(&s->sets, set);
}
