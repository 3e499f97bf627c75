// renderer_prepare.cpp: the prepare step over the lanes and the main lane's merge.
//
// What keeps the merged result independent of the lane count: lanes get contiguous lane_range
// shares in dense order, every lane writes only its own tables, and the merge walks lanes in
// lane order, so buckets enter the merged table in the order of their first instance and
// instance words follow dense order; the sorts are stable.
#include "engine/rendering/renderer_prepare.h"
#include "engine/perf_stats.h"
#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_internal.h"
#include "lib/fmt.h"
#include "lib/multicore_runtime.h"
#include "lib/radix_sort.h"
#include "lib/thread_context.h"
#include "os/os_time.h"

#include <atomic>
#include <math.h>
#include <string.h>

// Must equal two 0xFF bytes, since table_clear and table_reindex mark index entries empty with a
// byte-wise memset. No item may ever get this number.
static const u16 NO_BUCKET = 0xFFFF;
// The test in table_insert is count > 0xFFFD, so the last item stored gets index 0xFFFD and a full
// table holds 65534 items. That keeps item numbers clear of NO_BUCKET.
static const u32 BUCKET_CEILING = 0xFFFD; // count above it: dropped
// Tags the first index of a mirrored draw whose reversed copy does not exist yet. It takes the top
// bit, so real first indices must stay below 2^31. merge resolves or discards tagged opaque and
// transparent draws before their words are written.
static const u32 MIRROR_PENDING = 0x80000000u;
// Values for lod_values, which are compared with the travelled distance. No camera path reaches
// KEY_NEVER, so such a model is looked at again only when lod.changed is set. Slots at KEY_FREE or
// above are skipped even then.
static const f64 KEY_NEVER = 1e300;
static const f64 KEY_FREE = 2e300;
// Going to a more detailed row, or coming back from being culled, needs a metric 5% past the
// limit, while the opposite moves happen at the limit itself. A camera hovering at a threshold
// therefore does not flip rows each frame.
static const f32 HYSTERESIS = 1.05f;
static const u32 SLOT_BITS = 0x7FFFFF;

// ---- Bucket tables. ----

static u32 draw_hash(u32 pipeline, u32 first, u32 count, u64 binding)
{
    // Mixes exactly the fields that the equality tests of the draw tables compare. Material, order
    // and kind are left out, so two draws that differ only in those land in one bucket.
    u32 h = pipeline;
    h = renderer_hash_mix(h, first);
    h = renderer_hash_mix(h, count);
    h = renderer_hash_mix(h, (u32)binding);
    return renderer_hash_mix(h, (u32)(binding >> 32));
}

static u32 shadow_hash(u32 first, u32 count, u32 pipeline, u32 is_static, u64 binding)
{
    u32 h = first;
    h = renderer_hash_mix(h, count);
    h = renderer_hash_mix(h, pipeline);
    h = renderer_hash_mix(h, is_static);
    h = renderer_hash_mix(h, (u32)binding);
    return renderer_hash_mix(h, (u32)(binding >> 32));
}

static u32 hash_of(const DrawBucket &b) { return draw_hash(b.pipeline, b.first_index, b.index_count, b.binding_id); }
static u32 hash_of(const MergedBucket &b) { return draw_hash(b.pipeline, b.first_index, b.index_count, b.binding_id); }
static u32 hash_of(const ShadowBucket &b)
{
    return shadow_hash(b.first_index, b.index_count, b.pipeline, b.is_static, b.binding_id);
}
static u32 hash_of(const MergedShadowBucket &b)
{
    // The static flag is shifted by 8 here and in merged_shadow_find. Both must use the same
    // shift, or lookups start probing at the wrong place and miss buckets that exist.
    return shadow_hash(b.first_index, b.index_count, b.pipeline, b.is_static << 8, b.binding_id);
}

// Empties the table but keeps both allocations, so the following frame refills it without growing
// again. An index that was never allocated stays null with size 0, which table_find accepts.
template <typename T> static void table_clear(BucketTable<T> *t)
{
    t->count = 0;
    if (t->index) memset(t->index, 0xFF, (u64)t->index_size * 2);
}

// Rebuilds the hash index from the items array, whose order is untouched. The size must be a power
// of two because positions are wrapped with size - 1; callers pass 64, a doubled size or the
// current one. It is also the way to repair the index after items have been moved, as sort_merged
// does.
template <typename T> static void table_reindex(Allocator *a, BucketTable<T> *t, u32 size)
{
    t->index = (u16 *)a->realloc(a->user, t->index, (u64)size * 2, 0);
    JX_ASSERTF(t->index, "assert triggered: renderer: bucket index of % entries out of memory", size);
    t->index_size = size;
    memset(t->index, 0xFF, (u64)size * 2);
    for (u32 i = 0; i < t->count; i++) {
        u32 s = hash_of(t->items[i]) & (size - 1);
        while (t->index[s] != NO_BUCKET) s = (s + 1) & (size - 1);
        t->index[s] = (u16)i;
    }
}

// Linear probing that stops at the first empty entry. It ends because table_insert keeps the index
// at most half full, so an empty entry is always there. Items are not removed one by one, hence no
// tombstones.
template <typename T, typename Eq> static u16 table_find(const BucketTable<T> *t, u32 h, Eq eq)
{
    if (!t->index_size) return NO_BUCKET;
    const u32 mask = t->index_size - 1;
    for (u32 s = h & mask; t->index[s] != NO_BUCKET; s = (s + 1) & mask)
        if (eq(t->items[t->index[s]])) return t->index[s];
    return NO_BUCKET;
}

// Returns the number of the equal item or appends fresh and returns its new number. h must be
// hash_of(fresh): table_reindex recomputes hashes from the stored items, and a different h would
// make the entry unreachable after growth. Callers must handle NO_BUCKET, which means the draw is
// dropped.
template <typename T, typename Eq>
static u16 table_insert(Allocator *a, BucketTable<T> *t, u32 h, Eq eq, const T &fresh, const char *kind)
{
    const u16 found = table_find(t, h, eq);
    if (found != NO_BUCKET) return found;
    if (t->count > BUCKET_CEILING) {
        // table_clear leaves this flag alone, so a scene that stays over the ceiling does not log
        // on each rejected draw and each frame.
        if (!t->ceiling_logged)
            JX_LOG_ERROR("rendering",
                         "renderer: % bucket ceiling (%) reached -- excess draws dropped this frame. the scene has more "
                         "distinct (pipeline, geometry, material) combinations than the u16 bucket index allows",
                         kind, BUCKET_CEILING + 1);
        t->ceiling_logged = 1;
        return NO_BUCKET;
    }
    // Grows before the insert so that at most half of the index is used. With 64 entries and 31
    // items, 2 * 31 + 2 = 64 still fits; at 32 items the need is 66 and the index doubles to 128.
    if (t->index_size < 2 * t->count + 2) table_reindex(a, t, t->index_size ? t->index_size * 2 : 64);
    if (t->count == t->capacity) t->items = (T *)renderer_grow_array(a, t->items, &t->capacity, t->count + 1, 0, sizeof(T));
    const u16 i = (u16)t->count++;
    t->items[i] = fresh;
    const u32 mask = t->index_size - 1;
    u32 s = h & mask;
    while (t->index[s] != NO_BUCKET) s = (s + 1) & mask;
    t->index[s] = i;
    return i;
}

// Two draws share a bucket when pipeline, index range and binding id agree. Material, order and
// kind are stored from whichever draw creates the bucket.
static u16 draw_bucket(Allocator *a, BucketTable<DrawBucket> *t, u32 pipeline, u32 first, u32 count, u64 material,
                       u64 binding, i32 order, u32 kind)
{
    DrawBucket b{pipeline, first, count, material, 0, order, kind, nullptr, 0, 0, binding};
    return table_insert(a, t, hash_of(b), [&](const DrawBucket &e) {
        return e.pipeline == pipeline && e.first_index == first && e.index_count == count && e.binding_id == binding;
    }, b, "draw");
}

static u16 merged_find(const BucketTable<MergedBucket> *t, u32 pipeline, u32 first, u32 count, u64 binding)
{
    return table_find(t, draw_hash(pipeline, first, count, binding), [&](const MergedBucket &e) {
        return e.pipeline == pipeline && e.first_index == first && e.index_count == count && e.binding_id == binding;
    });
}

static u16 merged_insert(Allocator *a, BucketTable<MergedBucket> *t, u32 pipeline, u32 first, u32 count, u64 material,
                         u64 binding, i32 order, u32 kind)
{
    MergedBucket b{pipeline, first, count, material, 0, 0, order, kind, 0, binding};
    return table_insert(a, t, hash_of(b), [&](const MergedBucket &e) {
        return e.pipeline == pipeline && e.first_index == first && e.index_count == count && e.binding_id == binding;
    }, b, "draw");
}

// The static flag is part of the key, so casters drawn into a cascade being rebuilt stay apart
// from the moving ones even when geometry and pipeline are the same.
static u16 shadow_bucket(Allocator *a, BucketTable<ShadowBucket> *t, u32 first, u32 count, u32 pipeline, u32 is_static,
                         u64 material, u64 binding)
{
    ShadowBucket b{first, count, pipeline, material, binding, is_static, nullptr, 0, 0};
    return table_insert(a, t, hash_of(b), [&](const ShadowBucket &e) {
        return e.first_index == first && e.index_count == count && e.pipeline == pipeline && e.is_static == is_static &&
               e.binding_id == binding;
    }, b, "shadow");
}

static u16 merged_shadow_find(const BucketTable<MergedShadowBucket> *t, u32 first, u32 count, u32 pipeline,
                              u32 is_static, u64 binding)
{
    return table_find(t, shadow_hash(first, count, pipeline, is_static << 8, binding), [&](const MergedShadowBucket &e) {
        return e.first_index == first && e.index_count == count && e.pipeline == pipeline && e.is_static == is_static &&
               e.binding_id == binding;
    });
}

static u16 merged_shadow_insert(Allocator *a, BucketTable<MergedShadowBucket> *t, u32 first, u32 count, u32 pipeline,
                                u32 is_static, u64 material, u64 binding)
{
    MergedShadowBucket b{first, count, pipeline, 0, is_static, 0, 0, material, 0, binding};
    return table_insert(a, t, hash_of(b), [&](const MergedShadowBucket &e) {
        return e.first_index == first && e.index_count == count && e.pipeline == pipeline && e.is_static == is_static &&
               e.binding_id == binding;
    }, b, "shadow");
}

// ---- Culling and LOD. ----

static bool outside(const v4 *planes, const aabb &b)
{
    // For each plane only the box corner farthest along the normal is tested; if that one is
    // behind, the whole box is. With plane (1, 0, 0, -5) and max.x = 4 the result is -1, so the
    // box is outside. The test is conservative: a box near a frustum corner can pass all six
    // planes without touching the volume.
    for (u32 i = 0; i < 6; i++) {
        const v4 &p = planes[i];
        const f32 x = p.x >= 0 ? b.max.x : b.min.x;
        const f32 y = p.y >= 0 ? b.max.y : b.min.y;
        const f32 z = p.z >= 0 ? b.max.z : b.min.z;
        if (p.x * x + p.y * y + p.z * z + p.w < 0) return true;
    }
    return false;
}

// Bit i is set when the box may be visible in view i, so the count must not exceed 32. With no
// views the mask is 0, which is how casters vanish when there are no cascades.
u32 renderer_cull_views(const CullViewSet *views, const aabb *box)
{
    u32 mask = 0;
    for (u32 i = 0; i < views->count; i++)
        if (!outside(views->planes[i], *box)) mask |= 1u << i;
    return mask;
}

// Returns a row number, or count when the model is too small to draw. It starts at the last row
// and steps towards row 0 while the metric reaches that row's threshold. With thresholds {x, 0.5,
// 0.2} and metric 0.3, row 2 is left because 0.3 >= 0.2, row 1 is kept because 0.3 < 0.5. count
// must be at least 1, and thresholds[0] does not influence the result.
u32 renderer_lod_select(const f32 *thresholds, u32 count, f32 cull_size, u32 current, f32 lod_metric, f32 cull_metric)
{
    if (cull_size > 0) {
        // current >= count means the model is culled now, so its limit is 5% higher: with a cull
        // size of 0.02 it returns at 0.021 but disappears below 0.02. A cull size of 0 turns
        // culling off.
        const f32 limit = current >= count ? cull_size * HYSTERESIS : cull_size;
        if (cull_metric < limit) return count;
    }
    u32 i = count - 1;
    while (i > 0 && lod_metric >= thresholds[i]) i--;
    const u32 c = current >= count ? count - 1 : current;
    // Only moves towards lower rows are held back, measured against the threshold of the row being
    // left. From row 2 with threshold 0.2 the metric must reach 0.21; after that the step may skip
    // several rows at once. A culled model is treated as if it came from the last row.
    if (i < c && lod_metric < HYSTERESIS * thresholds[c]) return c;
    return i;
}

// How far the camera can move before renderer_lod_select could answer differently. The metric is
// numerator / distance, so a threshold T is crossed at distance numerator / T, and the result is
// the smallest gap to such a crossing. The numerators passed here must match the metrics used for
// the selection, otherwise models are woken too late.
f32 renderer_lod_margin(const f32 *thresholds, u32 count, f32 cull_size, u32 current, f32 distance,
                        f32 lod_numerator, f32 cull_numerator)
{
    f32 f = 3.4028235e38f;
    for (u32 i = 1; i < count; i++) f = fminf(f, fabsf(distance - lod_numerator / thresholds[i]));
    const u32 g = current < count - 1 ? current : count - 1;
    // The hysteresis crossing: the metric equals 1.05 * T at distance numerator / (1.05 * T), and
    // 0.952381 is 1 / 1.05. Row 0 has nothing more detailed to move to, so it has no such
    // crossing.
    if (g >= 1) f = fminf(f, fabsf(distance - 0.952381f * lod_numerator / thresholds[g]));
    if (cull_size > 0) {
        const f32 s = current >= count ? cull_size * HYSTERESIS : cull_size;
        f = fminf(f, fabsf(distance - cull_numerator / s));
    }
    // A little slack is taken off so that rounding cannot let a crossing slip by unseen. A model
    // right at a crossing gets 0 and is checked again as soon as the camera moves.
    return fmaxf(f - distance * 0.0001f - 0.001f, 0.0f);
}

static u32 monotonic(f32 v)
{
    u32 b;
    memcpy(&b, &v, 4);
    if (b == 0x80000000u) b = 0; // -0 sorts with +0
    return (b & 0x80000000u) ? ~b : b | 0x80000000u;
}

// For an ascending sort: low priority first, then far before near, because the depth bits are
// inverted. Priority is clamped to 15 bits and sits at bit 48 (priority 0 is stored as 16384),
// depth fills bits 16 to 47, and the low 16 bits stay zero for the draw number that merge writes
// there.
u64 renderer_transparent_key(i16 priority, f32 view_depth)
{
    const i32 p = priority < -16384 ? -16384 : priority > 16383 ? 16383 : priority;
    return (u64)(u32)(p + 16384) << 48 | (u64)(~monotonic(view_depth)) << 16;
}

// ---- Lane state. ----

static RendererPrepareState *state(RendererState *r) { return r->prepare; }

// Resets one lane's results before the models phase, which already adds to the faded list. Counts
// go to zero while the lists keep their memory. Shadow tables are only reset when shadows are on,
// and merge returns before reading them when they are off.
static void lane_begin(RendererPrepareState *ps, RendererLaneState *l, b32 shadows)
{
    table_clear(&l->buckets);
    l->entries.count = 0;
    l->transparent.count = 0;
    l->dropped_transparent = 0;
    l->writes_depth = 0;
    l->mirrors.count = 0;
    l->faded.count = 0;
    // An inverted range stands for nothing written: write_transform narrows it from both ends, and
    // merge uploads only when lo < hi.
    l->transform_lo = 0xFFFFFFFFu;
    l->transform_hi = 0;
    l->static_changed = 0;
    memset(l->rects, 0, sizeof l->rects);
    if (shadows) {
        table_clear(&l->shadows);
        l->shadow_entries.count = 0;
    }
    (void)ps;
}

// Written as a negated test so that a rectangle with a NaN edge counts as empty too, like the
// zeroed one a lane starts with.
static bool rect_empty(const f32 *r) { return !(r[2] > r[0] && r[3] > r[1]); }

static void rect_unite(f32 *into, const f32 *r)
{
    // Empty rectangles must be left out on both sides. Taking the minimum with a zeroed rectangle
    // would stretch the result to the atlas origin.
    if (rect_empty(r)) return;
    if (rect_empty(into)) {
        memcpy(into, r, 16);
        return;
    }
    into[0] = fminf(into[0], r[0]);
    into[1] = fminf(into[1], r[1]);
    into[2] = fmaxf(into[2], r[2]);
    into[3] = fmaxf(into[3], r[3]);
}

// The caster's box in cascade i's atlas rectangle (the whole rectangle for a perspective cascade).
static void caster_rect(const RendererShadowCascades *c, u32 i, const aabb &box, f32 *out)
{
    const f32 x = c->atlas_rect[i][0], y = c->atlas_rect[i][1], w = c->atlas_rect[i][2], h = c->atlas_rect[i][3];
    const f32 *m = c->view_proj[i].m; // column-major
    // These four are the bottom row of the matrix. Anything but (0, 0, 0, 1) means a perspective
    // divide, and the centre and extent arithmetic below holds only for an affine projection.
    if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) {
        const f32 whole[4] = {x, y, x + w, y + h};
        memcpy(out, whole, 16);
        return;
    }
    // Projects the centre and adds the half extents through the absolute matrix values, which
    // gives the exact axis-aligned bounds of all eight corners without transforming each one.
    const v3 ce{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, (box.min.z + box.max.z) * 0.5f};
    const v3 e{(box.max.x - box.min.x) * 0.5f, (box.max.y - box.min.y) * 0.5f, (box.max.z - box.min.z) * 0.5f};
    const f32 px = m[0] * ce.x + m[4] * ce.y + m[8] * ce.z + m[12];
    const f32 py = m[1] * ce.x + m[5] * ce.y + m[9] * ce.z + m[13];
    const f32 rx = fabsf(m[0]) * e.x + fabsf(m[4]) * e.y + fabsf(m[8]) * e.z;
    const f32 ry = fabsf(m[1]) * e.x + fabsf(m[5]) * e.y + fabsf(m[9]) * e.z;
    // Clip coordinates -1 to 1 become atlas texels, widened by one texel on each side and clamped
    // to the cascade. With x = 0, w = 1024, px = 0 and rx = 0.5 the edges 256 and 768 become 255
    // and 769. Vertically the axis flips, so the upper clip edge py + ry yields the smaller texel
    // row.
    out[0] = fmaxf(x, floorf(((px - rx) * 0.5f + 0.5f) * w + x) - 1);
    out[2] = fminf(x + w, ceilf(((px + rx) * 0.5f + 0.5f) * w + x) + 1);
    out[1] = fmaxf(y, floorf((1 - (py + ry)) * 0.5f * h + y) - 1);
    out[3] = fminf(y + h, ceilf((1 - (py - ry)) * 0.5f * h + y) + 1);
    // A caster beside the cascade comes out of the clamping with crossed edges. It is zeroed so
    // rect_unite ignores it.
    if (!(out[0] < out[2] && out[1] < out[3])) memset(out, 0, 16);
}

// ---- Model phase. ----

struct FrameInputs {
    RendererState *r;
    const Camera *camera;
    RendererLodContext lod;
    // The lane's own state; the model and instance steps append only to this one, so no locking is
    // needed. Each lane has its own FrameInputs as well.
    RendererLaneState *lane;
    b32 lod_fade;     // row changes cross-fade at this quality level
    b32 shadows;      // shadow buckets are kept
    u32 cascade_count;
    // Cascade bits 0 to 3. In both sets static casters are left out of the moving draws. A rebuild
    // cascade receives them as static draws; a keep cascade receives none and only reports when
    // its set of static casters changed.
    u32 keep, rebuild;
    u64 frame;
};

// Distance from the LOD origin to the centre of the box, with the full diagonal returned through
// diag. The lower bound of 0.0001 keeps the size metrics finite when the camera sits at the
// centre.
static f32 box_distance(const v3 &o, const aabb &b, f32 *diag)
{
    const v3 c{(b.min.x + b.max.x) * 0.5f - o.x, (b.min.y + b.max.y) * 0.5f - o.y, (b.min.z + b.max.z) * 0.5f - o.z};
    const v3 d{b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
    *diag = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    return fmaxf(sqrtf(c.x * c.x + c.y * c.y + c.z * c.z), 0.0001f);
}

// Instances that follow one model write the same words into its shared record from
// whichever lanes hold them: relaxed atomic stores keep that well defined.
static void store_packed(u32 *dst, const LocalTransform &t)
{
    u32 w[6];
    instance_pack_transform(w, t.position, t.rotation, t.scale);
    for (u32 i = 0; i < 6; i++) std::atomic_ref<u32>(dst[i]).store(w[i], std::memory_order_relaxed);
}

// offset counts 32-bit words: six for the current transform, and six more behind it for the
// previous one when prev is given. The lane's dirty range widens to cover the write. Records at 24
// and 120 with history give one range from 24 to 132, which includes the untouched words between
// them.
static void write_transform(RendererModelState *ms, u32 offset, const LocalTransform &t, const LocalTransform *prev,
                            RendererLaneState *l)
{
    u32 *w = (u32 *)gpu_stream_buffer_ptr(&ms->transforms) + offset;
    store_packed(w, t);
    u32 end = offset + 6;
    if (prev) {
        store_packed(w + 6, *prev);
        end = offset + 12;
    }
    if (offset < l->transform_lo) l->transform_lo = offset;
    if (end > l->transform_hi) l->transform_hi = end;
}

// Each cascade picks its own row (no cull size); rows only a cascade uses draw into shadows
// alone (bit 7). Returns whether a row newly became shadow-only.
static bool cascade_lods(FrameInputs *in, RendererModelInstance *mi, const f32 *thresholds, u32 n, f32 numerator)
{
    RendererState *r = in->r;
    const u32 cascades = in->lod.cascade_count < 4 ? in->lod.cascade_count : 4;
    for (u32 c = 0; c < cascades; c++) {
        // A cascade's texels per metre do not change with distance.
        const f32 metric = in->lod.cascade_factor[c] * numerator;
        // Cull size 0 means the answer is always a real row, so a cascade keeps casting after the
        // view has moved to a coarser row. The previous choice is passed in for the hysteresis.
        mi->cascade_rows[c] = (u8)renderer_lod_select(thresholds, n, 0, mi->cascade_rows[c], metric, 0);
    }
    bool changed = false;
    for (u32 i = 0; i < n && i < 255; i++) {
        // Example with two cascades, the view on row 0, cascade 0 on row 0 and cascade 1 on row 1:
        // row 0 gets 1 | 12 = 13, row 1 gets 2 | 0x80 = 0x82 and is drawn into shadows alone, and
        // row 2 gets the default 15.
        u32 m = 0;
        for (u32 c = 0; c < cascades; c++)
            if (mi->cascade_rows[c] == i) m |= 1u << c;
        // The view's row keeps the cascades no one picked; a row no cascade picks is left at the
        // default 15 unless it is the view's row, which would otherwise cast a second shadow.
        if (i == mi->current_row) m |= 15u & ~((1u << cascades) - 1);
        else if (m) m |= 0x80;
        else m = 15;
        ModelInstanceRow *row = &mi->rows[i];
        if (m == row->state) continue;
        const bool now_shadow_only = (m & 0x80) && !(row->state & 0x80);
        renderer_set_row_cascade_mask(r, mi, i, (u8)m);
        row->state = (u8)m;
        // A hidden row is passed over when model_update moves the drawn rows, so its transform and
        // bounds may be old. They must be brought up to date before the row starts casting.
        if (now_shadow_only) {
            renderer_apply_row_transform(r, mi, i);
            renderer_refresh_row_bounds(r, mi, i);
            changed = true;
        }
    }
    // Records that rows carry cascade masks, so model_update knows it has to call
    // renderer_reset_row_states once the cascades stop choosing rows.
    mi->lod_active = 1;
    return changed;
}

// ---- LOD fades. ----
// With the fade on, a row change draws both rows for LOD_FADE_FRAMES frames: the new row
// dithers in while the old one keeps the complementary pixels, so together they cover the
// surface once and the change never pops. The model is re-evaluated every frame of it.
enum : u32 { LOD_FADE_FRAMES = 16 };

// Ends a fade: the old row hides, both rows draw whole again.
static void fade_end(FrameInputs *in, RendererModelInstance *mi)
{
    // fade_from holds the row number plus one, so 0 means no fade and row 0 can still fade.
    // Calling this without a fade does nothing, which lets model_update call it on every path that
    // leaves or replaces one.
    if (!mi->fade_from) return;
    RendererState *r = in->r;
    const u32 old = mi->fade_from - 1;
    mi->fade_from = 0;
    mi->fade_frames = 0;
    if (old != mi->current_row) renderer_set_row_instance_flag(r, mi, old, INSTANCE_VISIBLE, 0);
    renderer_set_row_fade(r, mi, old, 0, 0, &in->lane->faded);
    renderer_set_row_fade(r, mi, mi->current_row, 0, 0, &in->lane->faded);
}

static void fade_write(FrameInputs *in, RendererModelInstance *mi)
{
    const u32 f = (mi->fade_frames + 1) * 255u / (LOD_FADE_FRAMES + 1); // 15 .. 240
    renderer_set_row_fade(in->r, mi, mi->current_row, (u8)f, 0, &in->lane->faded);
    // The two weights add up to 255, the last argument marking the row that fades out. Frame 0
    // gives 15 and 240, frame 7 gives 120 and 135, frame 15 gives 240 and 15.
    renderer_set_row_fade(in->r, mi, mi->fade_from - 1, (u8)(255u - f), 1, &in->lane->faded);
}

// Brings one model's rows in line with the camera and its transform, and returns the travel value
// past which it must be looked at again. KEY_NEVER means no camera movement matters; -1 is below
// any travel and means again next frame. Must run before the instance phase, which reads the row
// flags, masks and bounds set here.
static f64 model_update(FrameInputs *in, RendererModelInstance *mi)
{
    RendererState *r = in->r;
    RendererPrepareState *ps = state(r);
    if (!mi->visible) {
        fade_end(in, mi);
        if (mi->lod_active) renderer_reset_row_states(r, mi);
        return KEY_NEVER;
    }
    bool recomputed = false;
    if (mi->transform_changed & MODEL_BOUNDS_DIRTY) {
        mi->world_bounds = renderer_world_bounds(&mi->local_bounds, &mi->transform);
        recomputed = true;
    }
    const u32 count = mi->row_count;
    if (!(mi->view_mask & ps->layer_mask)) {
        fade_end(in, mi);
        if (mi->lod_active) renderer_reset_row_states(r, mi);
        // Outside the drawn layers the current row still takes the new transform, but only the
        // rows flag is cleared. The bounds flag stays set, so the next evaluation computes the
        // bounds again and can refresh the rows with them.
        if (mi->transform_changed & MODEL_ROWS_DIRTY) {
            if (mi->current_row < count) renderer_apply_row_transform(r, mi, mi->current_row);
            mi->world_bounds_at_creation = mi->world_bounds;
            mi->transform_changed &= ~MODEL_ROWS_DIRTY;
        }
        return KEY_NEVER;
    }
    if (mi->fade_from && ++mi->fade_frames >= LOD_FADE_FRAMES) fade_end(in, mi);
    f32 diag;
    const f32 g = box_distance(in->lod.origin, mi->world_bounds, &diag);
    f64 key = KEY_NEVER;
    bool row_changed = false;
    // A single row without a cull size leaves nothing to choose, so its key stays KEY_NEVER.
    if (count >= 2 || mi->cull_size > 0) {
        f32 thresholds[256];
        const u32 n = count < 256 ? count : 256;
        for (u32 i = 0; i < n; i++) thresholds[i] = mi->rows[i].lod_limit;
        const f32 lt = in->lod.lod_tangent, vt = in->lod.cull_tangent;
        // The metric is the box's half diagonal over distance times tangent, so it grows with size
        // on screen. A diagonal of 2 at distance 10 with a tangent of 0.5 gives 1 / 5 = 0.2. Row
        // and cull choices use separate tangents because quality scales them separately.
        const u32 row = renderer_lod_select(thresholds, n, mi->cull_size, mi->current_row, 0.5f * diag / (lt * g),
                                            0.5f * diag / (vt * g));
        if (row != mi->current_row) {
            // A change during a fade finishes that fade first.
            fade_end(in, mi);
            const u32 old = mi->current_row;
            // Fading needs two real rows that can both be drawn dithered, so appearing from or
            // vanishing into the culled state is a hard switch. While fading, the old row stays
            // visible and fade_end hides it later.
            const bool fade = in->lod_fade && old < n && row < n && renderer_row_can_fade(r, mi, old) &&
                              renderer_row_can_fade(r, mi, row);
            if (old < n && !fade) renderer_set_row_instance_flag(r, mi, old, INSTANCE_VISIBLE, 0);
            if (row < n) renderer_set_row_instance_flag(r, mi, row, INSTANCE_VISIBLE, 1);
            mi->current_row = row;
            if (fade) mi->fade_from = old + 1;
            if (row < n) {
                // The new row was hidden and may have missed moves, so it takes the current
                // transform and bounds now.
                renderer_apply_row_transform(r, mi, row);
                renderer_refresh_row_bounds(r, mi, row);
            }
            row_changed = true;
        }
        // travel is the length of the whole camera path, which is never less than the straight
        // distance moved. The distance to the model therefore cannot change by more than the
        // margin before travel passes this key, and the model can be skipped until then.
        key = in->lod.travel + renderer_lod_margin(thresholds, n, mi->cull_size, mi->current_row, g,
                                                   0.5f * diag / lt, 0.5f * diag / vt);
        if (n >= 2 && mi->current_row < n && mi->casts_shadow && in->lod.cascade_count) {
            // half_tangent / lt is the quality's LOD scale, so this numerator has lost the view's
            // field of view but kept the quality setting. The cascade factors supply the texel
            // density instead.
            row_changed |= cascade_lods(in, mi, thresholds, n, 0.5f * diag * in->lod.half_tangent / lt);
        } else if (mi->lod_active) {
            renderer_reset_row_states(r, mi);
        }
    } else if (mi->lod_active) {
        renderer_reset_row_states(r, mi);
    }
    if (mi->fade_from) fade_write(in, mi);
    if ((mi->transform_changed & MODEL_ROWS_DIRTY) || recomputed) {
        if (!row_changed) {
            // Both the new bounds and those from the last row update are tested. Without the old
            // ones, a model that jumps out of view would leave its rows drawn at the former place.
            const bool seen = renderer_cull_views(&ps->main_views, &mi->world_bounds) ||
                              renderer_cull_views(&ps->main_views, &mi->world_bounds_at_creation);
            const bool casts = mi->casts_shadow && in->cascade_count &&
                               (renderer_cull_views(&ps->cascade_views, &mi->world_bounds) ||
                                renderer_cull_views(&ps->cascade_views, &mi->world_bounds_at_creation));
            // Out of sight, the row work is put off: the dirty flags stay set and -1 brings the
            // model back each frame until its old or new bounds touch a view or cascade.
            if (!seen && !casts) return -1.0;
        }
        // The followers take the transform and upload the shared record themselves.
        // The current row, and the rows drawn only into shadows.
        for (u32 i = 0; i < count; i++) {
            const bool shadow_only = mi->lod_active && i != mi->current_row && (mi->rows[i].state & 0x80);
            // Hidden rows are skipped to save work, which is why rows have to be refreshed when
            // they become visible or start casting. The row fading out is still drawn and has to
            // move along.
            if (i != mi->current_row && !shadow_only && i + 1 != mi->fade_from) continue;
            if (mi->transform_changed & MODEL_ROWS_DIRTY) renderer_apply_row_transform(r, mi, i);
            if (recomputed) renderer_refresh_row_bounds(r, mi, i);
        }
        mi->transform_changed &= ~(MODEL_ROWS_DIRTY | MODEL_BOUNDS_DIRTY);
        mi->world_bounds_at_creation = mi->world_bounds;
    }
    return mi->fade_from ? -1.0 : key;
}

// ---- Instance phase. ----

static void add_draws(FrameInputs *in, RendererLaneState *l, const RendererSubMeshInstance *inst, u32 slot,
                      u32 first, bool main_visible, u32 dyn_mask, u32 rebuild_mask)
{
    RendererState *r = in->r;
    RendererModelState *ms = r->models;
    RendererPrepareState *ps = state(r);
    const DrawTemplate &t = ms->templates.items[inst->draw_template];
    const RendererMaterial *mat = handle_array_get(&r->materials->records, t.material);
    const u8 pass_mask = inst->lod_state;
    // Bit e + 1 of the instance's mask enables extra pass e. Bit 0 is masked off here, and the
    // base draw is made whatever its value. A material handle that finds no record leaves just the
    // base draw.
    const bool extra = t.extra_passes && mat && (pass_mask & ~1u);
    if (main_visible && !(inst->flags & INSTANCE_TRANSPARENT)) {
        // A row in a LOD fade draws with its material's fade pipeline.
        const u32 pipeline =
            inst->lod_fade && mat && mat->lod_fade_pipeline_index != MATERIAL_NONE ? mat->lod_fade_pipeline_index : t.pipeline;
        const u16 b = draw_bucket(&l->alloc, &l->buckets, pipeline, first, t.index_count, t.material, t.binding_id, 0, 0);
        if (b != NO_BUCKET) {
            // Each entry packs the instance slot in the low half and the bucket number in the high
            // half. item_count must rise exactly once per entry, because lay_out sizes the buckets
            // from these counts.
            l->buckets.items[b].item_count++;
            *renderer_list_push(&l->entries) = slot | (u64)b << 32;
        }
        for (u32 e = 0; extra && e < t.extra_passes && e < MATERIAL_MAX_EXTRA_PASSES; e++) {
            if (!(pass_mask & (1u << (e + 1)))) continue;
            const u16 x = draw_bucket(&l->alloc, &l->buckets, mat->extra_pipeline[e], first, t.index_count, t.material,
                                      t.binding_id, mat->extra_order[e], 1);
            if (x == NO_BUCKET) continue;
            l->buckets.items[x].item_count++;
            *renderer_list_push(&l->entries) = slot | (u64)x << 32;
        }
    } else if (main_visible) {
        const u32 passes = extra ? t.extra_passes + 1 : 1;
        // The limit is tested per lane against the full cap, since a lane cannot see the others;
        // merge applies the cap to the sum. An instance is refused with all its passes, never with
        // part of them.
        if (l->transparent.count + passes > ps->desc.max_transparent_instances) {
            l->dropped_transparent += passes;
        } else {
            const v3 c{(inst->world_bounds.min.x + inst->world_bounds.max.x) * 0.5f,
                       (inst->world_bounds.min.y + inst->world_bounds.max.y) * 0.5f,
                       (inst->world_bounds.min.z + inst->world_bounds.max.z) * 0.5f};
            const f32 *v = in->camera->view.m;
            // The view looks down negative z, so the negated view-space z of the box centre grows
            // with distance.
            const f32 depth = -(v[2] * c.x + v[6] * c.y + v[10] * c.z + v[14]);
            const u64 key = renderer_transparent_key(ms->instance_skin[slot].sort_bias, depth);
            l->writes_depth |= t.writes_depth ? 1 : 0;
            auto push = [&](u32 pipeline) {
                *renderer_list_push(&l->transparent) =
                    TransparentDraw{key, slot, pipeline, first, t.index_count, t.material, t.binding_id};
            };
            if (passes == 1) {
                push(t.pipeline);
            } else {
                // transparent_pass_seq gives the drawing order: 0 is the base pass and p is extra
                // pass p - 1. All passes of the instance carry the same key, and the draw numbers
                // merge puts in the low bits keep them in this order after sorting.
                for (u32 k = 0; k < passes && k < 5; k++) {
                    const u32 p = mat->transparent_pass_seq[k];
                    if (p == 0) push(t.pipeline);
                    else if (p <= MATERIAL_MAX_EXTRA_PASSES && (pass_mask & (1u << p))) push(mat->extra_pipeline[p - 1]);
                }
            }
        }
    }
    // The row fading out casts no shadow of its own: the new row's already falls there.
    if (inst->lod_fade && (renderer_instance_data(r, slot)->flags & INSTANCE_DATA_FADE_OUT)) dyn_mask = 0;
    const u32 any = dyn_mask | rebuild_mask;
    if (!any || !in->shadows) return;
    for (u32 j = 0; j < in->cascade_count; j++) {
        if (!(any & (1u << j))) continue;
        // A separate bucket per cascade bit's static or moving state, with the binding id dropped
        // when there is no shadow pipeline, so materials without one share buckets. The template's
        // own first index is used, so mirrored instances join the unmirrored ones.
        const u16 b = shadow_bucket(&l->alloc, &l->shadows, t.first_index, t.index_count, t.shadow_pipeline,
                                    (rebuild_mask >> j) & 1, t.material, t.shadow_pipeline == 0xFFFFFFFFu ? 0 : t.binding_id);
        if (b == NO_BUCKET) continue;
        // Shadow words hold the slot above four bits of cascade number: slot 5 in cascade 2 is 5 *
        // 16 + 2 = 82. Slots must therefore fit in 28 bits.
        l->shadows.items[b].item_count++;
        *renderer_list_push(&l->shadow_entries) = (slot << 4 | j) | (u64)b << 32;
    }
}

// Handles one submesh instance per frame: tracks static casters, finds the views and cascades that
// see it, writes its transform while it is fresh, then hands the visible masks to add_draws. The
// geometry pool is only searched here; missing reversed copies are requested through the lane's
// mirror list.
static void instance_step(FrameInputs *in, RendererLaneState *l, u32 dense)
{
    RendererState *r = in->r;
    RendererModelState *ms = r->models;
    RendererPrepareState *ps = state(r);
    const RendererShadowCascades &cas = ps->cascades;
    RendererSubMeshInstance *inst = &ms->instances.items[dense];
    const u32 slot = ms->instances.item_slot[dense];
    u8 flags = inst->flags;
    const bool layer = (inst->view_mask & ps->layer_mask) != 0;
    const bool visible = (flags & INSTANCE_VISIBLE) != 0;
    const bool shadow_only = layer && !visible && (inst->lod_cascades & 0x80);
    const bool caster = (flags & INSTANCE_CASTER) != 0, static_caster = caster && (flags & INSTANCE_STATIC_CASTER);
    const bool transparent = (flags & INSTANCE_TRANSPARENT) != 0;
    const u32 kr = in->keep | in->rebuild;
    u32 rebuild_mask = 0;
    if (kr && static_caster) {
        u32 s = 0;
        if (layer && (visible || shadow_only) && !transparent)
            s = renderer_cull_views(&ps->cascade_views, &inst->world_bounds) & inst->lod_cascades & kr & 15;
        // last_cascades remembers which cascades this static caster was last recorded in. With
        // keep = 2, rebuild = 1, last = 2 and s = 1, bit 1 is reported as changed, cascade 0 gets
        // a static draw, and last becomes 3. The kept bit is not updated, so the difference is
        // reported each frame until that cascade is rebuilt.
        l->static_changed |= (inst->last_cascades ^ s) & in->keep;
        rebuild_mask = in->rebuild & s;
        inst->last_cascades = (u8)((inst->last_cascades & in->keep) | (in->rebuild & s));
    }
    const bool own_slot = !(flags & INSTANCE_BORROWED_TRANSFORM);
    const u32 countdown = (flags & INSTANCE_STILL_MASK) >> 4;
    const bool drawn = visible || shadow_only;
    // A hidden instance is still processed while it owns its transform record and has changes to
    // write. A hidden one that borrows its record leaves here with its flags untouched, so its
    // change is still pending when it is shown.
    if (!drawn && !(own_slot && ((flags & INSTANCE_TRANSFORM_CHANGED) || countdown))) return;

    u32 first = 0;
    const bool has_template = inst->draw_template != DRAW_TEMPLATE_NONE && inst->draw_template < ms->templates.used;
    if (drawn && has_template) {
        const DrawTemplate &t = ms->templates.items[inst->draw_template];
        first = t.first_index;
        const LocalTransform &tr = inst->transform;
        // An odd number of negative axes turns the triangle winding around: (-1, 1, 1) gives -1
        // and needs a copy with reversed indices, while (-1, -1, 1) gives 1 and does not.
        if (!(tr.scale.x * tr.scale.y * tr.scale.z >= 0)) {
            const u32 copy = geometry_pool_find_reversed(ms->geometry, t.first_index);
            if (copy == GEOMETRY_NONE) {
                *renderer_list_push(&l->mirrors) = (u64)t.first_index | (u64)t.index_count << 32;
                first = t.first_index | MIRROR_PENDING;
            } else {
                first = copy;
            }
        }
    }
    const bool main_visible = layer && visible && renderer_cull_views(&ps->main_views, &inst->world_bounds);
    u32 dyn = 0;
    if (drawn && layer && in->cascade_count && caster && !transparent) {
        u32 m = renderer_cull_views(&ps->cascade_views, &inst->world_bounds);
        const f32 *ls = cas.light_space.m;
        for (u32 j = 1; j < 4; j++) {
            // A caster that lies wholly within the cascade's inner rectangle in light space is
            // taken out of that cascade. Cascade 0 is left out of the loop and so is never trimmed
            // this way.
            if (!(m & (1u << j)) || !(cas.inner_mask & (1u << j))) continue;
            const aabb &b = inst->world_bounds;
            f32 lo[2], hi[2];
            for (u32 row = 0; row < 2; row++) {
                // Interval arithmetic on the two light-space axes: start at the translation and
                // add the smaller or larger product per box axis. With a factor of -2 and a range
                // of -1 to 3 the products are 2 and -6, which is why both ends are compared.
                lo[row] = hi[row] = ls[12 + row];
                const f32 a[3] = {ls[row], ls[4 + row], ls[8 + row]};
                const f32 mn[3] = {b.min.x, b.min.y, b.min.z}, mx[3] = {b.max.x, b.max.y, b.max.z};
                for (u32 k = 0; k < 3; k++) {
                    lo[row] += fminf(a[k] * mn[k], a[k] * mx[k]);
                    hi[row] += fmaxf(a[k] * mn[k], a[k] * mx[k]);
                }
            }
            const f32 *ir = cas.inner_rect[j - 1];
            if (lo[0] >= ir[0] && hi[0] <= ir[2] && lo[1] >= ir[1] && hi[1] <= ir[3]) m &= ~(1u << j);
        }
        m &= inst->lod_cascades & 15;
        // In keep and rebuild cascades static casters are dealt with through rebuild_mask, so they
        // must not be drawn a second time as moving ones.
        dyn = static_caster ? m & ~kr : m;
        // Moving casters in cascades that hold static content record the atlas area they touch;
        // merge joins these rectangles across the lanes.
        if (dyn & kr) {
            for (u32 j = 0; j < in->cascade_count; j++) {
                if (!(dyn & kr & (1u << j))) continue;
                f32 rect[4];
                caster_rect(&cas, j, inst->world_bounds, rect);
                rect_unite(l->rects[j], rect);
            }
        }
    }
    u32 n = (flags & INSTANCE_TRANSFORM_CHANGED) ? 3 : countdown;
    if (n) {
        const u32 offset = oa_offset(ms->instance_transform_word[slot]);
        LocalTransform *prev = &ms->instance_previous[slot];
        if (ps->history) {
            write_transform(ms, offset, inst->transform, prev, l);
            // The count restarts at 3 while the previous transform differs and then runs down.
            // After one move the record is written in that frame and in three more. The write
            // after the move matters even if nothing moved again: the previous record still has to
            // catch up, or the instance would keep showing motion.
            n = memcmp(prev, &inst->transform, sizeof(LocalTransform)) == 0 ? n - 1 : 3;
            *prev = inst->transform;
        } else {
            write_transform(ms, offset, inst->transform, nullptr, l);
            n = (flags & INSTANCE_TRANSFORM_CHANGED) ? 3 : n - 1;
        }
    }
    // The change flag is consumed here and the remaining count, 0 to 3, is stored from bit 4
    // upwards for the next frame.
    flags = (u8)((flags & ~(INSTANCE_TRANSFORM_CHANGED | INSTANCE_STILL_MASK)) | n << 4);
    inst->flags = flags;
    if ((main_visible || dyn || rebuild_mask) && has_template)
        add_draws(in, l, inst, slot, first, main_visible, dyn, rebuild_mask);
}

// Offsets per bucket and the words in bucket order.
template <typename B>
static void lay_out(Allocator *a, BucketTable<B> *t, RendererList<u64> *entries, RendererList<u32> *items)
{
    // A counting sort of the lane's entries by bucket. Counts of 2 and 3 give offsets 0 and 2.
    // item_count is then zeroed, serves as the write position, and ends at its former value.
    // Entries keep their order within a bucket.
    u32 total = 0;
    for (u32 i = 0; i < t->count; i++) {
        t->items[i].item_offset = total;
        total += t->items[i].item_count;
        t->items[i].item_count = 0;
    }
    items->owner = a;
    renderer_list_reserve(items, total ? total : 1);
    items->count = total;
    // Item pointers may be taken only after the reserve above, which can move the list.
    for (u32 i = 0; i < t->count; i++) t->items[i].items = items->items + t->items[i].item_offset;
    for (u32 e = 0; e < entries->count; e++) {
        B &b = t->items[entries->items[e] >> 32];
        b.items[b.item_count++] = (u32)entries->items[e];
    }
}

// ---- The frame. ----

static RendererLodContext lod_context(RendererState *r, const Camera *camera)
{
    RendererPrepareState *ps = state(r);
    RendererLodContext c{};
    c.origin = camera->lod_origin;
    const RendererLodContext &old = ps->lod;
    if (ps->lod_valid) {
        const f32 dx = c.origin.x - old.origin.x, dy = c.origin.y - old.origin.y, dz = c.origin.z - old.origin.z;
        // Adds up the path length in double precision, since each model's wake-up key is compared
        // with this ever-growing sum. It starts at 0 on the first frame.
        c.travel = old.travel + sqrt((f64)dx * dx + (f64)dy * dy + (f64)dz * dz);
    }
    f32 tan[4];
    camera_frustum_tangents(camera, camera->aspect > 0 ? camera->aspect : 1.0f, tan);
    c.half_tangent = camera->aspect > 0 ? fmaxf(0.5f * (tan[3] - tan[2]), 0.0001f) : 1.0f;
    const u32 q = r->quality < RENDERER_QUALITY_COUNT ? (u32)r->quality : 2u;
    // A larger quality scale makes the tangent smaller and the size metric larger, so models keep
    // detailed rows, and stay unculled, at greater distances.
    c.lod_tangent = c.half_tangent / ps->lod_scale[q];
    c.cull_tangent = c.half_tangent / ps->cull_scale[q];
    const RendererShadowCascades &cas = ps->cascades;
    c.cascade_count = cas.count;
    const f32 height = fmaxf((f32)r->output_height * (r->pixel_ratio > 0 ? r->pixel_ratio : 1.0f), 1.0f);
    const f32 t = fmaxf(cas.texel_scale, 1.0f);
    // Shadow texels per world unit divided by the output height, so cascades and view can share
    // thresholds. 2048 texels over an extent of 100 at a height of 1024 give 20.48 / 1024 = 0.02.
    for (u32 i = 0; i < cas.count && i < 4; i++)
        c.cascade_factor[i] = cas.extent[i] > 0 ? (f32)cas.texels[i] / (cas.extent[i] * t) / height : 0.0f;
    auto drift = [](f32 a, f32 b) { return fabsf(a - b) > 0.01f * fabsf(b); };
    bool changed = !ps->lod_valid || ps->lod_layer_mask != ps->layer_mask || old.cascade_count != c.cascade_count ||
                   drift(c.half_tangent, old.half_tangent) || drift(c.lod_tangent, old.lod_tangent) ||
                   drift(c.cull_tangent, old.cull_tangent);
    for (u32 i = 0; i < 4; i++) changed = changed || drift(c.cascade_factor[i], old.cascade_factor[i]);
    c.changed = changed ? 1 : 0;
    // Differences of 1% or less do not re-evaluate the models, and the old values stay in force.
    // Because they are kept, the next comparison is against the values last used, so a slow drift
    // still adds up to a change in the end.
    if (!changed) {
        c.half_tangent = old.half_tangent;
        c.lod_tangent = old.lod_tangent;
        c.cull_tangent = old.cull_tangent;
        memcpy(c.cascade_factor, old.cascade_factor, sizeof c.cascade_factor);
    }
    return c;
}

static bool shadows_live(RendererState *r)
{
    if (!r->shadows_enabled || !r->shadow_provider.fit) return false;
    const RendererFeatureEntry *e = renderer_feature_entry(r, r->shadow_owner);
    return e && !e->disabled;
}

static void merge(RendererState *r, FrameInputs *in, u32 lanes);

// The frame's copy of the scene colour, for transparent draws and the features that sample it.
static void scene_color_copy(RendererState *r, RendererPrepareState *ps, SceneParams &sp)
{
    if (!r->scene_color_copy || !r->output || !r->output->hdr_target.id) return;
    // Reads this frame's sorted transparent list, so it has to run after merge.
    bool wanted = ps->transparent_order.count > 0;
    const RendererFeatureRegistry *reg = &r->features;
    for (u32 i = 0; i < reg->count && !wanted; i++) {
        const RendererFeatureEntry *e = &reg->entries[i];
        wanted = e->in_use && (e->flags & RENDERER_FEATURE_SAMPLES_HDR) && e->record[RENDERER_PHASE_HDR_TRANSPARENT];
    }
    if (!wanted) return;
    const f32 scale = r->output->scene_color_copy_scale;
    const u32 w = (u32)((f32)r->render_width * scale), h = (u32)((f32)r->render_height * scale);
    RendererTransientTargetDesc d{};
    d.width = w ? w : 1;
    d.height = h ? h : 1;
    d.format = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.view_count = r->view_count >= 2 && r->internal_output_mode == 0 ? r->view_count : 1;
    d.name = "renderer: scene color copy";
    r->frame->scene_copy = renderer_transient_target(r, &d);
    if (!r->frame->scene_copy.id) return;
    // Both indices are set only once the target exists; on each earlier return the shader block
    // keeps the 0xFFFFFFFF that view_constants stored.
    sp.scene_color_index = gpu_get_descriptor_index(gpu_get_render_target_color(r->frame->scene_copy, 0));
    sp.scene_depth_index = gpu_get_descriptor_index(gpu_get_render_target_depth(r->output->hdr_target));
}

// The main view and its history, the jitter, and the scene block's view fields.
static void view_constants(RendererState *r, const Camera *camera)
{
    // The jitter is applied to a copy of the projection, so the camera's own matrices stay steady
    // and can fill the unjittered fields.
    mat4 proj = camera->proj;
    r->jitter = r->jitter_fn ? r->jitter_fn(r->jitter_user, &proj) : v2{0, 0};
    const u32 w = r->render_width ? r->render_width : r->output_width;
    const u32 h = r->render_height ? r->render_height : r->output_height;
    renderer_view_from_camera(&r->main_view, camera, &proj, w, h, 0, &r->main_history);
    SceneParams &sp = r->scene_params;
    sp.view_proj = r->main_view.view_proj;
    sp.view = camera->view;
    sp.view_proj_unjittered = camera->view_proj;
    sp.prev_view_proj = r->main_view.prev_view_proj;
    sp.camera_pos = camera->pos;
    sp.inv_view_proj_rot = r->main_view.inv_view_proj_rot;
    sp.near_plane = camera->near_plane;
    sp.far_plane = camera->far_plane;
    if (r->frame) {
        memcpy(sp.lens, r->frame->lens, sizeof r->frame->lens);
        sp.lens[3] = 0.0f;
    }
    sp.scene_color_index = sp.scene_depth_index = 0xFFFFFFFFu;
    if (r->frame) scene_color_copy(r, state(r), sp);
    // A transform slot holds the current record and, while history is on, the previous one
    // six words further: motion reads both.
    sp.transform_half = 0;
    // With history off the offset is 0, so the previous transform reads the current record and
    // objects show no motion.
    sp.prev_transform_half = state(r)->history ? 6 : 0;
    r->scene_params_dirty = 1;
}

// The eyes cull and draw with their own cameras; without both, both use the frame camera.
static void stereo_views(RendererState *r, RendererPrepareState *ps, const Camera *camera)
{
    const Camera *const *eyes = r->frame->views;
    const u32 views = r->view_count < RENDERER_MAX_VIEWS ? r->view_count : RENDERER_MAX_VIEWS;
    if (!eyes[0] || !eyes[1]) {
        JX_LOG_ERROR("rendering", "renderer: a stereo frame needs RendererBeginFrameDesc.views[0..1]; both eyes draw camera");
        if (eyes[0]) memcpy(ps->main_views.planes[0], eyes[0]->frustum.planes, sizeof eyes[0]->frustum.planes);
    } else {
        for (u32 i = 0; i < views && i < 2; i++) {
            // Instances are kept when any view sees them, so culling against both eyes makes one
            // shared draw list that serves either.
            memcpy(ps->main_views.planes[i], eyes[i]->frustum.planes, sizeof eyes[i]->frustum.planes);
        }
        ps->main_views.count = views;
    }
    for (u32 i = 0; i < views && i < 2; i++) {
        const Camera &eye = eyes[i] ? *eyes[i] : *camera;
        r->eye_cameras[i] = eye;
        RendererViewParams &vp = r->view_params[i];
        const bool history = r->main_history.valid;
        mat4 proj = eye.proj;
        if (r->jitter_fn) r->jitter_fn(r->jitter_user, &proj);
        // Must run before view_proj_unjittered is overwritten below, since it still holds last
        // frame's matrix here. Without valid history the current matrix is used, which means no
        // camera motion.
        vp.prev_view_proj = history ? vp.view_proj_unjittered : eye.view_proj;
        vp.view_proj = m4_mul(proj, eye.view);
        vp.view = eye.view;
        vp.view_proj_unjittered = eye.view_proj;
        vp.camera_pos = eye.pos;
        vp.near_plane = eye.near_plane;
        vp.far_plane = eye.far_plane;
        renderer_view_rotation_inverse(&vp.inv_view_proj_rot, &proj, &eye.view);
        vp.view_proj2 = vp.view_proj;
        vp.view_proj_unjittered2 = vp.view_proj_unjittered;
        vp.prev_view_proj2 = vp.prev_view_proj;
        memcpy(vp.lens, r->frame->lens, sizeof r->frame->lens);
        vp.lens[3] = 0.0f;
    }
}

// The frame's counts for the statistics block, from the merged lists (main lane).
static void count_frame(RendererState *r, RendererFrameStats *st)
{
    RendererPrepareState *ps = state(r);
    st->submesh_instances = r->models ? r->models->instances.count : 0;
    st->opaque_draws = ps->merged.count;
    st->opaque_instances = 0;
    for (u32 i = 0; i < ps->merged.count; i++) st->opaque_instances += ps->merged.items[i].instance_count;
    st->transparent_draws = ps->transparent.count;
    st->shadow_draws = ps->merged_shadows.count;
    st->shadow_instance_words = 0;
    st->shadow_triangles_dynamic = st->shadow_triangles_static = 0;
    for (u32 i = 0; i < ps->merged_shadows.count; i++) {
        const MergedShadowBucket &b = ps->merged_shadows.items[i];
        st->shadow_instance_words += b.instance_count;
        const u64 triangles = (u64)(b.index_count / 3) * b.instance_count;
        (b.is_static ? st->shadow_triangles_static : st->shadow_triangles_dynamic) += triangles;
    }
    st->batch_instances = 0;
    for (u32 i = 0; i < ps->batches.count; i++) st->batch_instances += ps->batches.items[i].draw_count;
}

// The wide lane job of prepare: every lane updates its share of the model instances, then of
// the submesh instances, into its own lane state; in is left for the main lane's merge.
struct RendererPrepareJob {
    RendererState *r;
    const Camera *camera;
    b32 main_lane;
    u64 models_end_ns; // set on the main lane
};

// Two phases with a lane_sync between them. The model phase changes flags, masks and bounds of
// submesh instances that may belong to another lane's share of the second phase, so no lane may
// start on instances before all models are done. The closing sync lets the main lane read the
// other lanes' tables.
static void renderer_prepare_job(RendererPrepareJob *job, FrameInputs *out)
{
    RendererState *r = job->r;
    RendererPrepareState *ps = state(r);
    RendererModelState *ms = r->models;
    ThreadContext *ctx = tctx_get();
    const u32 lane = ctx ? ctx->lane : 0, lanes = ctx ? ctx->lane_count : 1;
    FrameInputs &in = *out;
    in.r = r;
    in.camera = job->camera;
    in.lod = ps->lod;
    in.shadows = r->shadows_enabled;
    in.cascade_count = ps->cascades.count;
    in.keep = ps->cascades.keep_mask & 15;
    in.rebuild = ps->cascades.rebuild_mask & 15;
    RendererLaneState *l = &ps->lanes[lane];
    in.lane = l;
    in.lod_fade = r->lod_fade[r->quality < RENDERER_QUALITY_COUNT ? (u32)r->quality : 2u];
    perf_cpu_scope_begin("r.prepare.models");
    lane_begin(ps, l, in.shadows);

    // Models, by handle slot.
    const u64 mr = lane_range(lane, lanes, ms->model_instances.slot_high_water);
    // lane_range packs the start in the low half and the end in the high half. The walk covers
    // slots up to the high-water mark, so it also meets unused ones; those are passed over by
    // their key or by an even generation.
    for (u32 s = (u32)mr; s < (u32)(mr >> 32); s++) {
        const f64 key = ms->lod_values[s];
        // The cheap test that skips most work on a quiet frame: a model is touched only if the LOD
        // setup changed or the camera has travelled past its key.
        if (key >= KEY_FREE || !(in.lod.changed || key < in.lod.travel)) continue;
        const HandleSlot &hs = ms->model_instances.slots[s];
        if (!(hs.generation & 1)) continue;
        ms->lod_values[s] = model_update(&in, &ms->model_instances.items[hs.index]);
    }
    perf_cpu_scope_end();
    if (ctx && lanes > 1) lane_sync(ctx);
    if (job->main_lane) {
        job->models_end_ns = os_now_ns();
        // Cleared only after the sync, when each lane has taken its own copy of the LOD context.
        // lod_valid and the layer mask are what lod_context compares against in the next frame.
        ps->lod.changed = 0;
        ps->lod_valid = 1;
        ps->lod_layer_mask = ps->layer_mask;
    }

    // Submesh instances, by dense index.
    perf_cpu_scope_begin("r.prepare.instances");
    const u64 ir = lane_range(lane, lanes, ms->instances.count);
    const u32 share = (u32)(ir >> 32) - (u32)ir;
    renderer_list_reserve(&l->entries, share * ps->desc.max_passes_per_instance + 1);
    if (in.shadows) renderer_list_reserve(&l->shadow_entries, share * (in.cascade_count ? in.cascade_count : 1) + 1);
    for (u32 i = (u32)ir; i < (u32)(ir >> 32); i++) instance_step(&in, l, i);
    // Each lane orders its own words here, in parallel, so merge can copy whole buckets at once.
    lay_out(&l->alloc, &l->buckets, &l->entries, &l->items);
    if (in.shadows) lay_out(&l->alloc, &l->shadows, &l->shadow_entries, &l->shadow_items);
    perf_cpu_scope_end();
    if (ctx && lanes > 1) lane_sync(ctx);
}

// All lanes must call this together. Lane 0 sets up history, views, cascades and the LOD context,
// then the lanes share the job, and lane 0 alone merges. The others return while that is still
// going on, so the results need another sync before they use them. Without a thread context it
// runs as one lane.
void renderer_prepare_frame(RendererState *r, const Camera *camera)
{
    RendererPrepareState *ps = state(r);
    RendererModelState *ms = r->models;
    ThreadContext *ctx = tctx_get();
    const u32 lane = ctx ? ctx->lane : 0, lanes = ctx ? ctx->lane_count : 1;
    u64 t_start = 0;
    if (lane == 0) t_start = os_now_ns();
    if (lane == 0) {
        JX_ASSERTF(lanes <= ps->lane_count, "assert triggered: renderer_prepare_frame: % lanes, % lane states", lanes,
                   ps->lane_count);
        // Motion history is kept only while something reads it; when it turns on, every
        // previous transform starts equal to the current one and that frame draws no motion.
        const bool wanted = ms->keep_previous && (r->gbuffer_enabled || (r->frame && r->frame->motion_source));
        if (wanted && r->frame && !r->frame->history_wanted) {
            for (u32 i = 0; i < ms->instances.count; i++) {
                const u32 slot = ms->instances.item_slot[i];
                ms->instance_previous[slot] = ms->instances.items[i].transform;
                ms->instances.items[i].flags |= INSTANCE_TRANSFORM_CHANGED;
            }
            r->frame->motion_skip_next = 1;
        }
        if (r->frame) r->frame->history_wanted = wanted;
        ps->history = wanted || (ms->keep_previous && !r->frame);
        ps->camera = *camera;
        ps->main_views.count = 1;
        memcpy(ps->main_views.planes[0], camera->frustum.planes, sizeof camera->frustum.planes);
        if (r->view_count >= 2 && r->frame) stereo_views(r, ps, camera);
        // The fit runs once, on the main lane, before the lanes split: every lane reads its result.
        memset(&ps->cascades, 0, sizeof ps->cascades);
        // The cascade block was just zeroed, so without a live provider and a light the count
        // stays 0 and no instance casts a shadow this frame.
        const bool live = shadows_live(r) && r->shadow_light_index >= 0;
        if (live) {
            TempScope scope = temp_scope_begin(scratch_arena(nullptr));
            void *extra = r->shadow_provider.scratch_size
                              ? arena_alloc(scope.arena, r->shadow_provider.scratch_size, 16, 1)
                              : nullptr;
            const f32 dir[3] = {r->lights[r->shadow_light_index].direction.x, r->lights[r->shadow_light_index].direction.y,
                                r->lights[r->shadow_light_index].direction.z};
            r->shadow_provider.fit(r->shadow_provider.user, camera, dir, &ps->cascades, extra);
            // Masks, rectangles and lane loops have room for four cascades, so the provider's
            // count is capped before anything uses it.
            if (ps->cascades.count > 4) ps->cascades.count = 4;
            // extra comes from scratch memory and is gone after temp_scope_end, so apply has to
            // take what it needs during this call.
            if (r->shadow_provider.apply) r->shadow_provider.apply(r->shadow_provider.user, extra);
            temp_scope_end(scope);
        }
        ps->cascade_views.count = ps->cascades.count;
        for (u32 i = 0; i < ps->cascades.count; i++)
            memcpy(ps->cascade_views.planes[i], ps->cascades.frusta[i], sizeof ps->cascades.frusta[i]);
        // Comes after the fit because the cascade factors are computed from its result.
        ps->lod = lod_context(r, camera);
    }
    if (ctx && lanes > 1) lane_sync(ctx);

    RendererPrepareJob job{r, &ps->camera, lane == 0, 0};
    FrameInputs in{};
    renderer_prepare_job(&job, &in);
    if (lane != 0) return;
    const u64 t_models = job.models_end_ns, t_instances = os_now_ns();
    // Before view_constants, which decides on the scene colour copy from the transparent list, and
    // before count_frame, which reads the merged tables.
    merge(r, &in, lanes);
    view_constants(r, &ps->camera);
    RendererFrameStats *st = &r->frame_stats;
    count_frame(r, st);
    const u64 t_end = os_now_ns();
    st->models_ns = os_elapsed_ns(t_models, t_start);
    st->instances_ns = os_elapsed_ns(t_instances, t_models);
    st->merge_ns = os_elapsed_ns(t_end, t_instances);
    st->prepare_ns = os_elapsed_ns(t_end, t_start);
}

// ---- Merge (main lane). ----

u16 renderer_merged_bucket_insert(RendererState *r, u32 pipeline, u32 first, u32 count, u64 material, u64 binding,
                                  i32 order, u32 kind)
{
    // The returned number holds only until sort_merged reorders the table. After that, use
    // renderer_merged_bucket_find to get the new one.
    return merged_insert(&state(r)->alloc, &state(r)->merged, pipeline, first, count, material, binding, order, kind);
}

u16 renderer_merged_bucket_find(RendererState *r, u32 pipeline, u32 first, u32 count, u64 binding)
{
    return merged_find(&state(r)->merged, pipeline, first, count, binding);
}

u16 renderer_merged_shadow_insert(RendererState *r, u32 first, u32 count, u32 pipeline, u32 is_static, u64 material,
                                  u64 binding)
{
    return merged_shadow_insert(&state(r)->alloc, &state(r)->merged_shadows, first, count, pipeline, is_static, material,
                                binding);
}

u16 renderer_merged_shadow_find(RendererState *r, u32 first, u32 count, u32 pipeline, u32 is_static, u64 binding)
{
    return merged_shadow_find(&state(r)->merged_shadows, first, count, pipeline, is_static, binding);
}

// Orders draws by order value, then pipeline, then binding, so draws sharing state sit together.
// Only a strictly smaller bucket moves forward, which keeps equal ones in first-instance order and
// the result the same for any lane count.
static void sort_merged(RendererPrepareState *ps)
{
    MergedBucket *b = ps->merged.items;
    auto before = [](const MergedBucket &x, const MergedBucket &y) {
        if (x.order != y.order) return x.order < y.order;
        if (x.pipeline != y.pipeline) return x.pipeline < y.pipeline;
        return x.binding_id < y.binding_id;
    };
    for (u32 i = 1; i < ps->merged.count; i++) {
        const MergedBucket v = b[i];
        u32 j = i;
        while (j > 0 && before(v, b[j - 1])) {
            b[j] = b[j - 1];
            j--;
        }
        b[j] = v;
    }
    // Sorting moved the items, so the hash index points at wrong ones until it is rebuilt; the
    // word copy in merge relies on lookups after this.
    table_reindex(&ps->alloc, &ps->merged, ps->merged.index_size ? ps->merged.index_size : 64);
}

static void merge(RendererState *r, FrameInputs *in, u32 lanes)
{
    RendererPrepareState *ps = state(r);
    RendererModelState *ms = r->models;
    for (u32 k = 0; k < lanes; k++) {
        RendererLaneState *l = &ps->lanes[k];
        if (l->transform_lo < l->transform_hi)
            gpu_stream_buffer_mark_dirty(&ms->transforms, l->transform_lo, l->transform_hi - l->transform_lo);
        for (u32 i = 0; i < l->faded.count; i++) gpu_staged_buffer_mark_dirty(&ms->instance_data, l->faded.items[i], 1);
    }
    table_clear(&ps->merged);
    // Reversed copies asked for by the lanes, then the pending first indices resolved; a draw
    // whose copy was refused is left out (emptied, or dropped from the transparent list).
    for (u32 k = 0; k < lanes; k++) {
        RendererLaneState *l = &ps->lanes[k];
        if (!l->mirrors.count) continue;
        JX_ASSERTF(!r->features.in_draw || r->features.current_feature == RENDERER_NO_FEATURE,
                   "assert triggered: %: geometry uploads run outside pass recording; feature '%' is recording",
                   "mirrored instances", r->features.entries[r->features.current_feature].name);
        // Requests of all earlier lanes are already carried out, and this lane's own come before
        // its buckets are resolved, so each lookup below finds its copy unless it was refused.
        for (u32 i = 0; i < l->mirrors.count; i++)
            geometry_pool_reverse_indices(ms->geometry, (u32)l->mirrors.items[i], (u32)(l->mirrors.items[i] >> 32));
        for (u32 i = 0; i < l->buckets.count; i++) {
            DrawBucket &b = l->buckets.items[i];
            if (!(b.first_index & MIRROR_PENDING)) continue;
            // Changing the key leaves the lane table's hash index out of date. That is fine as
            // long as the lane buckets are walked by position from here on, as the loops below do.
            b.first_index = geometry_pool_find_reversed(ms->geometry, b.first_index & ~MIRROR_PENDING);
            // An item count of zero takes the bucket out of both the counting and the copying
            // loop.
            if (b.first_index == GEOMETRY_NONE) b.item_count = 0;
        }
        u32 kept = 0;
        for (u32 i = 0; i < l->transparent.count; i++) {
            TransparentDraw d = l->transparent.items[i];
            if (d.first_index & MIRROR_PENDING) {
                d.first_index = geometry_pool_find_reversed(ms->geometry, d.first_index & ~MIRROR_PENDING);
                if (d.first_index == GEOMETRY_NONE) continue;
            }
            l->transparent.items[kept++] = d;
        }
        l->transparent.count = kept;
    }
    for (u32 k = 0; k < lanes; k++) {
        const RendererLaneState *l = &ps->lanes[k];
        for (u32 i = 0; i < l->buckets.count; i++) {
            const DrawBucket &b = l->buckets.items[i];
            if (!b.item_count) continue;
            const u16 m = merged_insert(&ps->alloc, &ps->merged, b.pipeline, b.first_index, b.index_count, b.material,
                                        b.binding_id, b.order, b.kind);
            if (m != NO_BUCKET) ps->merged.items[m].instance_count += b.item_count;
        }
    }
    // Batches add their buckets before the sort, so they are ordered together with the instances
    // and included in the totals below.
    renderer_merge_batch_buckets(r);
    sort_merged(ps);

    u32 opaque = 0, transparent = 0, dropped_lanes = 0;
    for (u32 i = 0; i < ps->merged.count; i++) opaque += ps->merged.items[i].instance_count;
    for (u32 k = 0; k < lanes; k++) {
        transparent += ps->lanes[k].transparent.count;
        dropped_lanes += ps->lanes[k].dropped_transparent;
    }
    // Added in 64 bits so a huge sum cannot wrap round and pass the reserve test.
    const u64 need = (u64)opaque + transparent;
    if (need > ps->instance_reserve || !gpu_stream_buffer_ensure_count(&ps->instance_indices, (u32)need ? (u32)need : 1)) {
        JX_LOG_ERROR("rendering",
                     "renderer: instance indices need % (visible % + transparent %) but the reserve is short -- raise "
                     "max_visible_instances or max_passes_per_instance. dropping this frame's draws",
                     need, opaque, transparent);
        // Zeroing transparent as well makes the cap 0 further down, so neither opaque nor
        // transparent draws write words this frame.
        ps->merged.count = 0;
        table_clear(&ps->merged);
        opaque = transparent = 0;
    }
    u32 *words = (u32 *)gpu_stream_buffer_ptr(&ps->instance_indices);
    u32 at = 0;
    // Turns counts into offsets, opaque words first. instance_count is zeroed to act as the write
    // position and grows back to the full count as the lanes and batches copy their words.
    for (u32 i = 0; i < ps->merged.count; i++) {
        ps->merged.items[i].offset = at;
        at += ps->merged.items[i].instance_count;
        ps->merged.items[i].instance_count = 0;
    }
    if (ps->merged.count) {
        for (u32 k = 0; k < lanes; k++) {
            const RendererLaneState *l = &ps->lanes[k];
            for (u32 i = 0; i < l->buckets.count; i++) {
                const DrawBucket &b = l->buckets.items[i];
                if (!b.item_count) continue;
                // The number returned at insertion is worthless after the sort, so the bucket is
                // looked up by key again. Copying in lane order keeps the words in dense instance
                // order.
                const u16 m = merged_find(&ps->merged, b.pipeline, b.first_index, b.index_count, b.binding_id);
                if (m == NO_BUCKET) continue;
                MergedBucket &mb = ps->merged.items[m];
                memcpy(words + mb.offset + mb.instance_count, b.items, 4ull * b.item_count);
                mb.instance_count += b.item_count;
            }
        }
        renderer_merge_batch_words(r, words);
    }

    // Transparent draws: whole instances up to the cap, in lane order.
    const u32 cap = transparent < ps->desc.max_transparent_instances ? transparent : ps->desc.max_transparent_instances;
    ps->transparent.count = 0;
    ps->transparent_writes_depth = 0;
    for (u32 k = 0; k < lanes && ps->transparent.count < cap; k++) {
        const RendererLaneState *l = &ps->lanes[k];
        ps->transparent_writes_depth |= l->writes_depth;
        u32 take = l->transparent.count < cap - ps->transparent.count ? l->transparent.count : cap - ps->transparent.count;
        // A cut must not split the passes of one instance. With slots 4, 4, 7, 7, 7 and room for
        // 4, take drops to 2, the last point where the slot changes.
        if (take < l->transparent.count)
            while (take > 0 && l->transparent.items[take].slot == l->transparent.items[take - 1].slot) take--;
        for (u32 i = 0; i < take; i++) {
            TransparentDraw d = l->transparent.items[i];
            // The draw's position goes into the low 16 bits. It breaks ties in favour of the
            // earlier draw and lets the sort work on bare keys, because the draw can be found
            // again from its key.
            d.key = (d.key & ~0xFFFFull) | ps->transparent.count;
            *renderer_list_push(&ps->transparent) = d;
        }
    }
    // Counts both the draws merge left out and those the lanes refused themselves.
    const u32 dropped = transparent - ps->transparent.count + dropped_lanes;
    if (dropped)
        JX_LOG_ERROR("rendering",
                     "renderer: % transparent draws past RendererInitDesc.max_transparent_instances (%) this frame; dropped",
                     dropped, ps->desc.max_transparent_instances);
    const u32 tcount = ps->transparent.count;
    renderer_list_reserve(&ps->sort_keys, tcount + 1);
    renderer_list_reserve(&ps->sort_tmp, tcount + 1);
    renderer_list_reserve(&ps->transparent_order, tcount + 1);
    for (u32 i = 0; i < tcount; i++) ps->sort_keys.items[i] = ps->transparent.items[i].key;
    RadixSortResult64 sorted =
        radix_sort_auto_u64(ps->sort_keys.items, nullptr, ps->sort_tmp.items, nullptr, tcount, RadixSortDesc{});
    ps->transparent_order.count = tcount;
    for (u32 i = 0; i < tcount; i++) {
        const u16 index = (u16)(sorted.keys[i] & 0xFFFF);
        ps->transparent_order.items[i] = index;
        // Transparent words follow the opaque ones in the same buffer, in sorted order, starting
        // at opaque_words.
        words[opaque + i] = ps->transparent.items[index].slot;
    }
    ps->opaque_words = opaque;
    if (opaque + tcount) gpu_stream_buffer_mark_dirty(&ps->instance_indices, 0, opaque + tcount);

    // Shadows.
    ps->shadow_words = 0;
    // Emptied even when shadows are off, so no shadow buckets from an earlier frame remain.
    table_clear(&ps->merged_shadows);
    if (!r->shadows_enabled) return;
    memset(ps->caster_rects, 0, sizeof ps->caster_rects);
    u32 changed = 0;
    for (u32 k = 0; k < lanes; k++) {
        changed |= ps->lanes[k].static_changed;
        for (u32 j = 0; j < 4; j++) rect_unite(ps->caster_rects[j], ps->lanes[k].rects[j]);
    }
    // Tells the provider which kept cascades gained or lost a static caster, so it learns that
    // their stored content no longer matches the scene.
    if (changed && r->shadow_provider.invalidate) r->shadow_provider.invalidate(r->shadow_provider.user, changed);
    for (u32 k = 0; k < lanes; k++) {
        const RendererLaneState *l = &ps->lanes[k];
        for (u32 i = 0; i < l->shadows.count; i++) {
            const ShadowBucket &b = l->shadows.items[i];
            if (!b.item_count) continue;
            const u16 m = merged_shadow_insert(&ps->alloc, &ps->merged_shadows, b.first_index, b.index_count, b.pipeline,
                                               b.is_static, b.material, b.binding_id);
            if (m != NO_BUCKET) ps->merged_shadows.items[m].instance_count += b.item_count;
        }
    }
    renderer_merge_batch_shadow_buckets(r, in->cascade_count, in->keep | in->rebuild);
    u32 total = 0;
    for (u32 i = 0; i < ps->merged_shadows.count; i++) {
        MergedShadowBucket &b = ps->merged_shadows.items[i];
        b.offset = total;
        total += b.instance_count;
        b.instance_count = 0;
    }
    // On failure the table is cleared and shadow_words stays 0, so the frame has no shadow draws
    // but the rest of it is still drawn.
    if (total > ps->shadow_reserve || !gpu_stream_buffer_ensure_count(&ps->shadow_indices, total ? total : 1)) {
        JX_LOG_ERROR("rendering",
                     "renderer: shadow indices need % but the reserve is short -- raise max_shadow_caster_instances or "
                     "max_batch_instances. dropping this frame's shadow draws",
                     total);
        table_clear(&ps->merged_shadows);
        return;
    }
    u32 *sw = (u32 *)gpu_stream_buffer_ptr(&ps->shadow_indices);
    for (u32 k = 0; k < lanes; k++) {
        const RendererLaneState *l = &ps->lanes[k];
        for (u32 i = 0; i < l->shadows.count; i++) {
            const ShadowBucket &b = l->shadows.items[i];
            if (!b.item_count) continue;
            // The shadow table is not sorted, so its buckets stay in first-instance order; the
            // lookup finds the number given at insertion.
            const u16 m = merged_shadow_find(&ps->merged_shadows, b.first_index, b.index_count, b.pipeline, b.is_static,
                                             b.binding_id);
            if (m == NO_BUCKET) continue;
            MergedShadowBucket &mb = ps->merged_shadows.items[m];
            memcpy(sw + mb.offset + mb.instance_count, b.items, 4ull * b.item_count);
            mb.instance_count += b.item_count;
        }
    }
    renderer_merge_batch_shadow_words(r, sw, in->cascade_count);
    ps->shadow_words = total;
    if (total) gpu_stream_buffer_mark_dirty(&ps->shadow_indices, 0, total);
}

// ---- Zones. ----

const char *renderer_bucket_zone_name(RendererState *r, const MergedBucket *b)
{
    RendererPrepareState *ps = state(r);
    const u64 triangles = (u64)b->instance_count * (b->index_count / 3);
    // Buckets of 30000 triangles or more get a name of their own, and smaller ones share one name
    // per pipeline. 200 instances of 450 indices are 200 * 150 = 30000 and just qualify. Names are
    // cached by this key because the strings come from the prepare arena and are not freed one by
    // one, so a pointer stays good until shutdown.
    const u64 key = (u64)b->pipeline << 32 | (triangles >= 30000 ? b->first_index : 0xFFFFFFFFu);
    for (u32 i = 0; i < ps->zone_keys.count; i++)
        if (ps->zone_keys.items[i] == key) return ps->zone_names.items[i];
    const char *name = "?";
    if (r->materials && b->pipeline < r->materials->pipeline_count) name = r->materials->pipelines[b->pipeline].name;
    const char *slash = strrchr(name, '/');
    if (slash) name = slash + 1;
    String s = triangles >= 30000 ? fmt_alloc(&ps->alloc, "m.%#%.%", name, b->pipeline, b->first_index)
                                  : fmt_alloc(&ps->alloc, "m.%#%.rest", name, b->pipeline);
    *renderer_list_push(&ps->zone_keys) = key;
    *renderer_list_push(&ps->zone_names) = s.value;
    return s.value;
}

// ---- Creation. ----

void renderer_prepare_init(RendererState *r, const RendererPrepareDesc *desc)
{
    // Zero fields in the description mean a default. The model tables must exist first, since the
    // instance and batch limits, and the slot and word where batches begin, are read from them.
    RendererModelState *ms = r->models;
    JX_ASSERTF(ms, "assert triggered: renderer_prepare_init: the model tables come first");
    RendererPrepareDesc d = desc ? *desc : RendererPrepareDesc{};
    d.max_batch_instances = ms->max_batch_instances; // the instance buffers were sized with it
    if (!d.max_instance_batches) d.max_instance_batches = 64;
    if (!d.max_visible_instances) d.max_visible_instances = ms->max_instances;
    if (!d.max_passes_per_instance) d.max_passes_per_instance = 1 + MATERIAL_MAX_EXTRA_PASSES;
    if (!d.max_shadow_caster_instances) d.max_shadow_caster_instances = ms->max_instances;
    if (!d.max_transparent_instances) {
        // One sixteenth of the instances, but at least 1024: 65536 instances give 4096, 8000 would
        // give 500 and are raised to 1024.
        d.max_transparent_instances = ms->max_instances / 16;
        if (d.max_transparent_instances < 1024) d.max_transparent_instances = 1024;
    }
    if (d.max_transparent_instances > 32768) {
        JX_LOG_ERROR("rendering", "renderer: max_transparent_instances % exceeds % (the sort key's 16-bit draw index); clamped",
                     d.max_transparent_instances, 32768);
        d.max_transparent_instances = 32768;
    }
    Arena *arena = arena_create(JX_GB(1), JX_MB(1), __FILE__, __LINE__);
    arena_set_name(arena, "renderer: prepare");
    Allocator alloc;
    arena_allocator(&alloc, arena);
    RendererPrepareState *ps = (RendererPrepareState *)alloc.alloc(alloc.user, sizeof(RendererPrepareState), 64, 1);
    r->prepare = ps;
    ps->arena = arena;
    // The lists below keep a pointer to this copy. Pointing them at the local alloc would leave
    // them dangling once the function returns.
    ps->alloc = alloc;
    ps->desc = d;
    ps->layer_mask = 1;
    for (u32 q = 0; q < 4; q++) ps->lod_scale[q] = ps->cull_scale[q] = 1.0f;
    // States are made for the largest possible number of lanes, so the lane count can differ
    // between frames up to that limit.
    ps->lane_count = JX_MAX_LANES;
    ps->lanes = (RendererLaneState *)alloc.alloc(alloc.user, sizeof(RendererLaneState) * JX_MAX_LANES, 64, 1);
    for (u32 i = 0; i < JX_MAX_LANES; i++) {
        RendererLaneState *l = &ps->lanes[i];
        // Lanes grow their lists at once: each has an arena of its own.
        l->arena = arena_create(JX_GB(1), JX_KB(64), __FILE__, __LINE__);
        arena_set_name(l->arena, "renderer: buckets (thread)");
        arena_allocator(&l->alloc, l->arena);
        l->entries.owner = l->items.owner = l->shadow_items.owner = &l->alloc;
        l->transparent.owner = &l->alloc;
        l->shadow_entries.owner = l->mirrors.owner = &l->alloc;
        l->faded.owner = &l->alloc;
    }
    ps->transparent.owner = &ps->alloc;
    ps->sort_keys.owner = ps->sort_tmp.owner = &ps->alloc;
    ps->transparent_order.owner = &ps->alloc;
    ps->zone_keys.owner = &ps->alloc;
    ps->zone_names.owner = &ps->alloc;

    // The most words merge may write: each visible instance with all its passes, plus the batches.
    // Shadows below need one word per caster and cascade, so 1000 casters and 500 batch instances
    // reserve 4000 + 2000 = 6000.
    ps->instance_reserve = d.max_visible_instances * d.max_passes_per_instance + d.max_batch_instances;
    ps->shadow_reserve = d.max_shadow_caster_instances * 4 + d.max_batch_instances * 4;
    GpuStreamBufferDesc s{};
    s.type = GPU_BUFFER_STORAGE;
    s.stride = 4;
    // Begins with at most 16384 words; merge asks for more through gpu_stream_buffer_ensure_count,
    // up to the reserve.
    s.count = ps->instance_reserve < 16384 ? ps->instance_reserve : 16384;
    s.reserve = ps->instance_reserve;
    s.allocator = &ps->alloc;
    s.label = "renderer: instance indices";
    gpu_stream_buffer_create(&ps->instance_indices, &s);
    s.count = ps->shadow_reserve < 16384 ? ps->shadow_reserve : 16384;
    s.reserve = ps->shadow_reserve;
    s.label = "renderer: shadow indices";
    gpu_stream_buffer_create(&ps->shadow_indices, &s);

    handle_array_init(&ps->batches, &ps->alloc, d.max_instance_batches < 8 ? d.max_instance_batches : 8,
                      d.max_instance_batches);
    if (d.max_batch_instances) {
        oa_create(&ps->batch_pool, d.max_batch_instances, d.max_instance_batches, &ps->alloc);
        ps->batch_mirrored = (u8 *)ps->alloc.alloc(ps->alloc.user, d.max_batch_instances, 16, 1);
    }
    // Batches draw from a block after the instances' slots and transform records.
    ps->batch_base_slot = ms->max_instances;
    ps->batch_base_word = ms->transform_pool.size;
}

// The state and its lane array live in ps->arena, so that arena goes last, after the buffers and
// the lane arenas reached through ps. A second call finds a null pointer and returns.
void renderer_prepare_shutdown(RendererState *r)
{
    RendererPrepareState *ps = r->prepare;
    if (!ps) return;
    gpu_stream_buffer_destroy(&ps->instance_indices);
    gpu_stream_buffer_destroy(&ps->shadow_indices);
    for (u32 i = 0; i < ps->lane_count; i++) arena_destroy(ps->lanes[i].arena);
    r->prepare = nullptr;
    arena_destroy(ps->arena);
}
