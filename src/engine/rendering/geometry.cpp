// The geometry pool and the packed vertex layout.
#include "engine/rendering/geometry.h"

#include "engine/assets/asset_types.h"
#include "engine/rendering/mesh_codec.h"
#include "lib/fmt.h"
#include "lib/memory.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <atomic>
#include <string.h>

// ---- growable lists -----------------------------------------------------------------------

template <typename T> static void list_init(GeometryList<T> *l, u32 capacity, Allocator *owner)
{
    *l = GeometryList<T>{};
    // The allocator is remembered because list_push grows the array through it.
    l->owner = owner;
    l->capacity = capacity;
    l->items = (T *)owner->alloc(owner->user, (u64)capacity * sizeof(T), 16, 1);
}

// Returns the next free element, doubling a full array first. A limit caps the growth: 64 entries
// under a limit of 100 grow to 100, not 128, and a push at 100 asserts. Growth may move the array,
// so an element pointer must not be kept across a push.
template <typename T> static T *list_push(GeometryList<T> *l)
{
    if (l->count == l->capacity) {
        u32 cap = l->capacity ? l->capacity * 2 : 8;
        if (l->limit && cap > l->limit) cap = l->limit;
        JX_ASSERTF(cap > l->count, "assert triggered: geometry pool: a list is at its limit (%)", l->limit);
        l->items = (T *)l->owner->realloc(l->owner->user, l->items, (u64)cap * sizeof(T), 1);
        l->capacity = cap;
    }
    return &l->items[l->count++];
}

// Fills the gap with the last element, so order is not kept and a loop that removes must look at
// index i again. The list must not be empty.
template <typename T> static void list_remove_swap(GeometryList<T> *l, u32 i)
{
    l->items[i] = l->items[--l->count];
}

// Asserts when the reservation fails, so callers use the result unchecked.
static Arena *own_arena(u64 reserve, u64 commit, Allocator *out, const char *name)
{
    Arena *a = arena_create(reserve, commit, __FILE__, __LINE__);
    JX_ASSERTF(a, "assert triggered: geometry pool: the arena '%' cannot be reserved", name);
    arena_allocator(out, a);
    return a;
}

// ---- creation -----------------------------------------------------------------------------

u64 geometry_pool_clamp_reserve(u64 requested, u64 default_value, const char *key)
{
    // Zero means no request, and the default is used.
    u64 value = requested ? requested : default_value;
    u64 limit = gpu_max_resource_size();
    // A device limit of zero applies no clamp. The warning is given only for a value the caller
    // asked for; a default is lowered silently.
    if (limit && value > limit) {
        if (requested)
            JX_LOG_WARN("rendering", "geometry pool: % = % is past the device's buffer limit; using %", key,
                        fmt_bytes(requested), fmt_bytes(limit));
        return limit;
    }
    return value;
}

// The empty slot: all bits set. Lookups test only the high half, which otherwise holds an index
// into the reversed list.
static const u64 RESERVE_SLOTS_EMPTY = ~0ull;

// Builds the two staged buffers, the upload queue, the deferred frees and the table of reversed
// copies, each with its own arena. A null description, or a zero field in it, takes the defaults.
GeometryPool *geometry_pool_create(const GeometryPoolDesc *desc, Allocator *alloc)
{
    GeometryPoolDesc d = desc ? *desc : GeometryPoolDesc{};
    GeometryPool *p = (GeometryPool *)alloc->alloc(alloc->user, sizeof(GeometryPool), 16, 1);
    p->alloc = *alloc;
    u64 vreserve = geometry_pool_clamp_reserve(d.vertex_reserve_bytes, JX_GB(1),
                                               d.vertex_reserve_key ? d.vertex_reserve_key : "vertex_reserve_bytes");
    u64 ireserve = geometry_pool_clamp_reserve(d.index_reserve_bytes, JX_MB(512),
                                               d.index_reserve_key ? d.index_reserve_key : "index_reserve_bytes");
    // The staged buffers count in 32-bit bytes.
    if (vreserve > 0xFFFFFFFCull) vreserve = 0xFFFFFFFCull;
    // Both caps are the largest 32-bit values that divide evenly by the element size, 4 bytes for
    // vertex words and 2 for indices.
    if (ireserve > 0xFFFFFFFEull) ireserve = 0xFFFFFFFEull;
    u64 vinit = d.vertex_initial_bytes ? d.vertex_initial_bytes : JX_MB(8);
    u64 iinit = d.index_initial_bytes ? d.index_initial_bytes : JX_MB(4);
    // The initial size may not exceed the reserve, which may just have been lowered by the device
    // limit.
    if (vinit > vreserve) vinit = vreserve;
    if (iinit > ireserve) iinit = ireserve;
    u32 max_allocs = d.max_allocations ? d.max_allocations : 131072;

    p->vertex_arena = own_arena(JX_MB(256), JX_KB(64), &p->vertex_alloc, "geometry vertex ranges");
    p->index_arena = own_arena(JX_MB(256), JX_KB(64), &p->index_alloc, "geometry index ranges");
    GpuStagedBufferDesc vb = {};
    vb.type = 3;
    vb.stride = 4;
    // Counts are in elements, not bytes: 8 MB of 4-byte words is 2097152.
    vb.initial_count = (u32)(vinit / 4);
    vb.max_count = (u32)(vreserve / 4);
    vb.range_table_size = max_allocs;
    vb.storage = 1;
    vb.label = d.vertex_label ? d.vertex_label : "geometry vertices";
    vb.allocator = &p->vertex_alloc;
    vb.config_hint = d.vertex_reserve_key;
    gpu_staged_buffer_create(&p->vertices, &vb);
    // Starts from the vertex description, so the range table size is shared; a field that must
    // differ for indices has to be overwritten below.
    GpuStagedBufferDesc ib = vb;
    ib.type = 1;
    ib.stride = 2;
    ib.initial_count = (u32)(iinit / 2);
    ib.max_count = (u32)(ireserve / 2);
    ib.storage = 0;
    ib.label = d.index_label ? d.index_label : "geometry indices";
    ib.allocator = &p->index_alloc;
    ib.config_hint = d.index_reserve_key;
    gpu_staged_buffer_create(&p->indices, &ib);

    p->queue_arena = own_arena(JX_MB(4), JX_KB(4), &p->queue_alloc, "geometry upload queue");
    list_init(&p->queue, 256, &p->queue_alloc);
    p->frees_arena = own_arena(JX_MB(4), JX_KB(4), &p->frees_alloc, "geometry deferred frees");
    list_init(&p->frees, 256, &p->frees_alloc);
    p->reversed_arena = own_arena(JX_MB(16), JX_KB(4), &p->reversed_alloc, "geometry reversed copies");
    // The slot count must stay a power of two, since probing wraps with mask = slot_count - 1.
    p->slot_count = 64;
    p->mask = 63;
    p->slots = (u64 *)p->reversed_alloc.alloc(p->reversed_alloc.user, 64 * 8, 16, 0);
    // Filling with 0xFF bytes makes every slot equal RESERVE_SLOTS_EMPTY.
    memset(p->slots, 0xFF, 64 * 8);
    list_init(&p->reversed, 32, &p->reversed_alloc);
    return p;
}

void geometry_pool_destroy(GeometryPool *p)
{
    if (!p) return;
    // The staged buffers go first, because they were given allocators that live in the arenas
    // destroyed next.
    gpu_staged_buffer_destroy(&p->vertices);
    gpu_staged_buffer_destroy(&p->indices);
    for (Arena *a : {p->vertex_arena, p->index_arena, p->queue_arena, p->frees_arena, p->reversed_arena})
        arena_destroy(a);
    *p = GeometryPool{};
}

// ---- adding and the drain -----------------------------------------------------------------

static u32 find_slot(const GeometryPool *p, u32 key);

// Nonzero while lanes are claiming queue entries, so callers that change the queue assert that it
// is zero. The load is atomic because several lanes add to the counter.
static u32 claim_load(const GeometryPool *p) { return std::atomic_ref<const u32>(p->claim).load(); }

static void copy_packed_fields(GeometryRange *r, const PackedSubmesh *s)
{
    r->index_count = s->index_count;
    r->vertex_count = s->vertex_count;
    r->stride = s->stride;
    r->joint_index_bits = s->joint_index_bits;
    r->has_uv1 = s->has_uv1;
    r->has_colors = s->has_colors;
    r->colors_f16 = s->colors_f16;
    r->has_aux = s->has_aux;
    r->has_outline = s->has_outline;
    r->aabb_min = s->aabb_min;
    r->aabb_max = s->aabb_max;
    r->uv_min = s->uv_min;
    r->uv_extent = s->uv_extent;
}

static Arena *lane_arena(void)
{
    // A thread without a context uses the fallback arena.
    ThreadContext *ctx = tctx_get();
    return ctx ? ctx->temp[0] : tctx_fallback_arena();
}

// Takes both ranges of a submesh; on a refusal whatever was taken is given back at once (it was
// never written or drawn).
static u32 take_ranges(GeometryPool *p, GeometryRange *r, u32 words, u32 indices)
{
    // The counts are 32-bit words and 16-bit indices, and the two sizes are recorded only once
    // both ranges are held.
    if (!gpu_staged_buffer_try_alloc(&p->vertices, words, &r->vertex_first, &r->vertex_token))
        return GEOMETRY_FULL_VERTICES;
    if (!gpu_staged_buffer_try_alloc(&p->indices, indices, &r->index_first, &r->index_token)) {
        gpu_staged_buffer_free(&p->vertices, r->vertex_token);
        return GEOMETRY_FULL_INDICES;
    }
    r->vertex_words = words;
    r->index_alloc_count = indices;
    return GEOMETRY_ADDED;
}

u32 geometry_pool_try_add_words(GeometryPool *p, const u32 *words, u32 word_count, const u16 *indices, u32 index_count,
                                GeometryRange *out)
{
    const u32 got = take_ranges(p, out, word_count, index_count);
    if (got != GEOMETRY_ADDED) return got;
    memcpy((u32 *)gpu_staged_buffer_ptr(&p->vertices) + out->vertex_first, words, (u64)word_count * 4);
    memcpy((u16 *)gpu_staged_buffer_ptr(&p->indices) + out->index_first, indices, (u64)index_count * 2);
    // The copies above only reach the CPU-side memory; the dirty marks tell
    // geometry_pool_retire_and_flush what to upload.
    gpu_staged_buffer_mark_dirty(&p->vertices, out->vertex_first, word_count);
    gpu_staged_buffer_mark_dirty(&p->indices, out->index_first, index_count);
    return GEOMETRY_ADDED;
}

// Adds a mesh in one of two ways. Without deferral it decodes into scratch memory and copies at
// once; with it, ranges are reserved now and geometry_pool_drain decodes into them later. In both
// cases out is written only on success.
u32 geometry_pool_try_add_blob(GeometryPool *p, const SubMeshBlobAsset *blob, u32 defer_decode, GeometryRange *out)
{
    GeometryRange r = {};
    if (!defer_decode) {
        TempScope scope = temp_scope_begin(lane_arena());
        Allocator a;
        arena_allocator(&a, scope.arena);
        PackedSubmesh s = renderer_pack_mesh_blob(blob, nullptr, &a);
        const u32 got = geometry_pool_try_add_words(p, s.vertices, s.stride * s.vertex_count, s.indices, s.index_count, &r);
        if (got == GEOMETRY_ADDED) {
            copy_packed_fields(&r, &s);
            p->blob_count++;
            *out = r;
        }
        // The packed vertices and indices live in this scope, so it may close only after they have
        // been copied into the pool.
        temp_scope_end(scope);
        return got;
    }
    // The range follows from the blob's header alone; the drain writes the words later.
    PackedSubmesh s = {};
    const u32 flags = blob->flags;
    s.joint_index_bits = !(flags & SUBMESH_FLAG_SKINNED) ? 0 : (flags & SUBMESH_FLAG_JOINTS16) ? 16 : 8;
    s.has_uv1 = !!(flags & SUBMESH_FLAG_UV1);
    s.has_colors = !!(flags & SUBMESH_FLAG_COLORS);
    // Words per vertex: a second UV set and 8-bit joints give 4 + 1 + 2 = 7; adding colours and
    // using 16-bit joints gives 4 + 1 + 1 + 3 = 9.
    s.stride = 4 + s.has_uv1 + s.has_colors + (s.joint_index_bits ? (s.joint_index_bits == 16 ? 3 : 2) : 0);
    // The decoder's own reading of the counts, so the drain writes exactly what was reserved.
    mesh_codec_blob_counts(blob, &s.vertex_count, &s.index_count);
    s.aabb_min = blob->aabb_min;
    s.aabb_max = blob->aabb_max;
    s.uv_min = blob->uv_min;
    // The floor keeps a degenerate UV extent from being zero or negative.
    s.uv_extent = v2{blob->uv_extent.x >= 1e-6f ? blob->uv_extent.x : 1e-6f,
                     blob->uv_extent.y >= 1e-6f ? blob->uv_extent.y : 1e-6f};
    // Draining lanes read the queue without a lock, and a push could move its array under them.
    JX_ASSERTF(claim_load(p) == 0, "assert triggered: geometry_pool_add_blob: called while a drain claims the queue");
    const u32 got = take_ranges(p, &r, s.stride * s.vertex_count, s.index_count);
    if (got != GEOMETRY_ADDED) return got;
    copy_packed_fields(&r, &s);
    // Marked before the words exist, so the drain must run before the next flush. The queue keeps
    // only a pointer to the blob, which must stay alive until then.
    gpu_staged_buffer_mark_dirty(&p->vertices, r.vertex_first, r.vertex_words);
    gpu_staged_buffer_mark_dirty(&p->indices, r.index_first, r.index_alloc_count);
    *list_push(&p->queue) = GeometryUpload{r, blob};
    p->blob_count++;
    *out = r;
    return GEOMETRY_ADDED;
}

GeometryRange geometry_pool_add_blob(GeometryPool *p, const SubMeshBlobAsset *blob, u32 defer_decode)
{
    GeometryRange r = {};
    const u32 got = geometry_pool_try_add_blob(p, blob, defer_decode, &r);
    // For callers that cannot handle a full pool: a refusal stops here instead of being returned.
    JX_ASSERTF(got == GEOMETRY_ADDED, "assert triggered: geometry_pool_add_blob: the % have no room",
               got == GEOMETRY_FULL_VERTICES ? p->vertices.label : p->indices.label);
    return r;
}

// Undoes an add whose range was never drawn. The ranges are freed at once, without the frame delay
// of geometry_pool_free, so the GPU must not be using them.
void geometry_pool_give_back(GeometryPool *p, const GeometryRange *r)
{
    JX_ASSERTF(claim_load(p) == 0, "assert triggered: geometry_pool_give_back: called while a drain claims the queue");
    JX_ASSERTF(find_slot(p, r->index_first) == GEOMETRY_NONE,
               "assert triggered: geometry_pool_give_back: the range has a reversed copy, so it was drawn");
    // A still queued upload has to go too, or the drain would decode into a range that may by then
    // belong to another mesh.
    for (u32 i = 0; i < p->queue.count; i++) {
        const GeometryRange *q = &p->queue.items[i].range;
        if (q->vertex_first == r->vertex_first && q->vertex_token == r->vertex_token) {
            list_remove_swap(&p->queue, i);
            break;
        }
    }
    gpu_staged_buffer_free(&p->vertices, r->vertex_token);
    gpu_staged_buffer_free(&p->indices, r->index_token);
    if (p->blob_count) p->blob_count--;
}

// Called by every lane of the group together; they share the queue through one atomic counter, and
// each entry is decoded by exactly one lane.
void geometry_pool_drain(GeometryPool *p, ThreadContext *ctx)
{
    // All lanes meet here so that the queue is settled before they read its length.
    lane_sync(ctx);
    const u32 n = p->queue.count;
    u32 *vtwin = (u32 *)gpu_staged_buffer_ptr(&p->vertices);
    u16 *itwin = (u16 *)gpu_staged_buffer_ptr(&p->indices);
    std::atomic_ref<u32> claim(p->claim);
    for (;;) {
        // Each lane overshoots once before leaving: five entries and four lanes leave the counter
        // at 9, which is why it is reset below.
        u32 i = claim.fetch_add(1);
        if (i >= n) break;
        const GeometryUpload *u = &p->queue.items[i];
        TempScope scope = temp_scope_begin(ctx->temp[0]);
        Allocator a;
        arena_allocator(&a, scope.arena);
        // Vertices are decoded straight into their final place. Entries own separate ranges, so
        // lanes need no lock. Indices come out in scratch memory and are copied.
        PackedSubmesh s = renderer_pack_mesh_blob(u->blob, vtwin + u->range.vertex_first, &a);
        memcpy(itwin + u->range.index_first, s.indices, (u64)s.index_count * 2);
        temp_scope_end(scope);
    }
    // Nobody may clear the queue while another lane is still decoding from it.
    lane_sync(ctx);
    if (ctx->lane == 0) {
        p->queue.count = 0;
        claim.store(0);
    }
}

// ---- reversed copies ----------------------------------------------------------------------

static u32 key_hash(u32 k) { return (u32)(((u64)k * 0x9E3779B97F4A7C15ull) >> 32); }

// The slot holding key, or GEOMETRY_NONE.
static u32 find_slot(const GeometryPool *p, u32 key)
{
    u32 h = key_hash(key);
    // Linear probing from the hash's home slot, with the slot count as a bound so the search ends
    // even without an empty slot.
    for (u32 s = h & p->mask, n = 0; n < p->slot_count; s = (s + 1) & p->mask, n++) {
        u64 w = p->slots[s];
        if ((u32)(w >> 32) == 0xFFFFFFFFu) return GEOMETRY_NONE;
        // The low half holds the full hash as a cheap first test; the key itself is compared in
        // the dense list, since different keys can share a hash.
        if ((u32)w == h && p->reversed.items[w >> 32].source_first == key) return s;
    }
    return GEOMETRY_NONE;
}

u32 geometry_pool_find_reversed(const GeometryPool *p, u32 first)
{
    u32 s = find_slot(p, first);
    return s == GEOMETRY_NONE ? GEOMETRY_NONE : p->reversed.items[p->slots[s] >> 32].reversed_first;
}

static void insert_slot(u64 *slots, u32 mask, u64 word)
{
    // The word carries its own hash, so growing the table can place it again without looking up
    // the key. The caller must leave at least one empty slot.
    u32 s = (u32)word & mask;
    while ((u32)(slots[s] >> 32) != 0xFFFFFFFFu) s = (s + 1) & mask;
    slots[s] = word;
}

u32 geometry_pool_reverse_indices(GeometryPool *p, u32 first, u32 count)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: geometry_pool_reverse_indices: main thread only");
    // A second request for the same first index returns the existing copy, whatever count it
    // passes.
    u32 found = geometry_pool_find_reversed(p, first);
    if (found != GEOMETRY_NONE) return found;
    // Taken as every other geometry range is: a full buffer refuses, it never stops the program.
    GpuStagedAlloc a{0, count, 0};
    if (!gpu_staged_buffer_try_alloc(&p->indices, count, &a.first, &a.token)) {
        // Logged once per pool, as a refused request may be repeated every frame.
        if (!p->reverse_refusal_said) {
            JX_LOG_ERROR("renderer",
                         "renderer: the mirrored copy of % indices is refused: 'geometry indices' has no free range "
                         "that large; mirrored instances of them are not drawn until there is room (their shadows "
                         "need no copy)",
                         count);
            p->reverse_refusal_said = 1;
        }
        return GEOMETRY_NONE;
    }
    u16 *indices = (u16 *)gpu_staged_buffer_ptr(&p->indices);
    const u16 *src = indices + first;
    u16 *copy = indices + a.first;
    memcpy(copy, src, (u64)count * 2);
    // Swapping the last two corners flips the winding: 0 1 2 becomes 0 2 1. One or two leftover
    // indices keep the order memcpy gave them.
    for (u32 i = 0; i + 2 < count; i += 3) {
        copy[i + 1] = src[i + 2];
        copy[i + 2] = src[i + 1];
    }
    gpu_staged_buffer_mark_dirty(&p->indices, a.first, count);

    // Keeps the table at most half full, so probing always meets an empty slot. With 64 slots the
    // 32nd copy still fits; the 33rd grows it to 128.
    if (p->slot_count < 2 * p->reversed.count + 2) {
        u32 n = p->slot_count * 2;
        u64 *slots = (u64 *)p->reversed_alloc.alloc(p->reversed_alloc.user, (u64)n * 8, 16, 0);
        memset(slots, 0xFF, (u64)n * 8);
        for (u32 s = 0; s < p->slot_count; s++)
            if ((u32)(p->slots[s] >> 32) != 0xFFFFFFFFu) insert_slot(slots, n - 1, p->slots[s]);
        p->slots = slots;
        p->slot_count = n;
        p->mask = n - 1;
    }
    // Taken before the push, so it is the position the new entry will get.
    u32 index = p->reversed.count;
    *list_push(&p->reversed) = ReversedIndexEntry{first, a.first, count, 0, a.token};
    // High half: the index into the reversed list. Low half: the hash of the source's first index.
    insert_slot(p->slots, p->mask, (u64)index << 32 | key_hash(first));
    return a.first;
}

// Backward-shift deletion keeps every probe chain unbroken.
static void delete_slot(GeometryPool *p, u32 hole)
{
    u32 s = hole;
    for (;;) {
        s = (s + 1) & p->mask;
        u64 w = p->slots[s];
        if ((u32)(w >> 32) == 0xFFFFFFFFu) break;
        // An entry may fill the hole only if its probe path passes through it. With the hole at 5
        // and an entry at 6, a home of 5 moves back and a home of 6 stays. The second case below
        // handles wrapping: hole 62, entry at 1, home 0 stays.
        u32 home = (u32)w & p->mask;
        // Move back unless home lies cyclically in (hole, s].
        bool stays = hole <= s ? (home > hole && home <= s) : (home > hole || home <= s);
        if (!stays) {
            p->slots[hole] = w;
            hole = s;
        }
    }
    p->slots[hole] = RESERVE_SLOTS_EMPTY;
}

// ---- freeing ------------------------------------------------------------------------------

void geometry_pool_free(GeometryPool *p, const GeometryRange *r)
{
    JX_ASSERTF(claim_load(p) == 0, "assert triggered: geometry_pool_free: called while a drain claims the queue");
    // An upload that has not been drained yet is dropped, so nothing is decoded into a freed
    // range.
    for (u32 i = 0; i < p->queue.count; i++) {
        const GeometryRange *q = &p->queue.items[i].range;
        if (q->vertex_first == r->vertex_first && q->vertex_token == r->vertex_token) {
            list_remove_swap(&p->queue, i);
            break;
        }
    }
    // Frames in flight may still draw from these ranges, so they are stamped with the current
    // frame and released later by geometry_pool_retire_and_flush.
    const u64 frame = gpu_get_frame_index();
    *list_push(&p->frees) = GeometryDeferredFree{r->vertex_token, r->index_token, 1, 1, frame};
    // A reversed copy depends on its source: it is found by the source's first index and retired
    // in the same frame, with no vertex range of its own.
    u32 s = find_slot(p, r->index_first);
    if (s == GEOMETRY_NONE) return;
    u32 dense = (u32)(p->slots[s] >> 32);
    *list_push(&p->frees) = GeometryDeferredFree{0, p->reversed.items[dense].token, 0, 1, frame};
    delete_slot(p, s);
    u32 last = p->reversed.count - 1;
    if (dense != last) {
        // The last entry is about to move into the gap, so its slot must point to the new
        // position. The lookup has to come before list_remove_swap, while the entry is still at
        // its old index.
        u32 moved = find_slot(p, p->reversed.items[last].source_first);
        // Only the index half changes; the hash half is kept because the key is the same.
        p->slots[moved] = (u64)dense << 32 | (u32)p->slots[moved];
    }
    list_remove_swap(&p->reversed, dense);
}

void geometry_pool_retire_and_flush(GeometryPool *p)
{
    const u64 f = gpu_get_frame_index();
    for (u32 i = 0; i < p->frees.count;) {
        // Copied by value, because list_remove_swap overwrites this element.
        const GeometryDeferredFree d = p->frees.items[i];
        // A range is released on the first call where the frame index has reached its stamp plus
        // the delay.
        if (d.frame + GEOMETRY_FREE_DELAY > f) {
            i++;
            continue;
        }
        if (d.free_vertex) gpu_staged_buffer_free(&p->vertices, d.vertex_token);
        if (d.free_index) gpu_staged_buffer_free(&p->indices, d.index_token);
        // The index does not advance here, since the last entry has just moved into this place and
        // needs its own check.
        list_remove_swap(&p->frees, i);
    }
    // Uploads what was marked dirty, so adds, drains and reversed copies meant for this frame must
    // be finished before this call.
    gpu_staged_buffer_flush(&p->vertices);
    gpu_staged_buffer_flush(&p->indices);
}
