// renderer_batches.cpp: instance batches (many copies of one submesh, each with its own
// transform, from a fixed run of GPU records) and their part of the frame's merge.
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_prepare.h"

#include <atomic>
#include <string.h>

static RendererPrepareState *state(RendererState *r) { return r->prepare; }

// Bounds come first: a pipeline index past the table reads as not transparent, and nothing is
// fetched with it.
static bool pipeline_transparent(RendererState *r, const RendererMaterial *m)
{
    return m->pipeline_index < r->materials->pipeline_count && r->materials->pipelines[m->pipeline_index].is_transparent;
}

// The callers here treat a null result as a batch that no longer exists and return without effect.
RendererInstanceBatch *renderer_get_instance_batch(RendererState *r, u64 batch)
{
    return handle_array_get(&state(r)->batches, batch);
}

// Arguments are checked before anything is taken; after that, pool range, buffer room and draw
// template are acquired in turn, and a failure gives the pool range back and returns 0. A new
// batch has draw_count 0, so the merge steps skip it until renderer_instance_batch_set_count
// raises the count.
u64 renderer_create_instance_batch(RendererState *r, const InstanceBatchDesc *d)
{
    RendererPrepareState *ps = state(r);
    RendererModelState *ms = r->models;
    const u32 limit = ps->desc.max_batch_instances;
    if (!limit) {
        JX_LOG_ERROR("rendering", "instance batch: RendererInitDesc.max_batch_instances is 0");
        return 0;
    }
    if (!d || d->capacity == 0 || d->capacity > limit) {
        JX_LOG_ERROR("rendering", "instance batch: capacity % outside [1, max_batch_instances %]", d ? d->capacity : 0,
                     limit);
        return 0;
    }
    const RendererSubMesh *sub = renderer_get_submesh(r, d->submesh);
    if (!sub) {
        JX_LOG_ERROR("rendering", "instance batch: invalid submesh");
        return 0;
    }
    // A material handle with generation 0 selects the submesh's own material.
    const MaterialHandle material = handle_generation(d->material) ? d->material : sub->material;
    const MaterialHandleRecord *hrec = renderer_material_handle_record(r, material);
    const RendererMaterial *mat = renderer_material_record(r, material);
    if (!hrec || !mat) {
        JX_LOG_ERROR("rendering", "instance batch: no valid material");
        return 0;
    }
    if (pipeline_transparent(r, mat)) {
        JX_LOG_ERROR("rendering", "instance batch: transparent materials are not supported");
        return 0;
    }
    if (ps->batches.count >= ps->desc.max_instance_batches) {
        JX_LOG_ERROR("rendering", "instance batch: max_instance_batches (%) reached", ps->desc.max_instance_batches);
        return 0;
    }
    // The offset found here indexes four parallel stores: GPU instance slots, transform records,
    // batch_mirrored and batch_previous. One allocation therefore reserves the same run in all of
    // them.
    const OaAllocation a = oa_alloc(&ps->batch_pool, d->capacity);
    if (a == OA_NO_SPACE) {
        JX_LOG_ERROR("rendering", "instance batch: % instances do not fit max_batch_instances", d->capacity);
        return 0;
    }
    const u32 offset = oa_offset(a);
    // Both buffers must reach the end of this run before any record is written. With
    // batch_base_slot 1000, offset 64 and capacity 32, the instance buffer needs 1096 slots; the
    // transform buffer needs (64 + 32) records past batch_base_word.
    if (!gpu_staged_buffer_ensure_count(&ms->instance_data, ps->batch_base_slot + offset + d->capacity) ||
        !gpu_stream_buffer_ensure_count(&ms->transforms,
                                        ps->batch_base_word + (offset + d->capacity) * TRANSFORM_RECORD_WORDS)) {
        oa_free(&ps->batch_pool, a);
        JX_LOG_ERROR("rendering", "instance batch: buffer reserve short for % instances", d->capacity);
        return 0;
    }
    const u16 t = renderer_acquire_draw_template(r, hrec->data, mat, sub->range.index_first, sub->range.index_count);
    if (t == DRAW_TEMPLATE_NONE) {
        oa_free(&ps->batch_pool, a);
        return 0;
    }
    // Made once, by the first batch that asks for it, and sized for the whole pool, so any later
    // batch can index it with its own offset.
    if (d->keep_previous && !ps->batch_previous) {
        ps->batch_previous = (PackedTransform *)ps->alloc.alloc(ps->alloc.user,
                                                                (u64)limit * sizeof(PackedTransform), 16, 1);
    }
    RendererInstanceBatch b{};
    b.draw_template = t;
    b.material = material;
    b.capacity = d->capacity;
    b.allocation = a;
    b.first_slot = ps->batch_base_slot + offset;
    b.first_word = ps->batch_base_word + offset * TRANSFORM_RECORD_WORDS;
    // A mask of 0 means all four cascades (15 is binary 1111).
    b.cascade_mask = d->cascade_mask ? d->cascade_mask : 15;
    // The renderer's shadow switch is read at creation only; the batch keeps this answer
    // afterwards.
    b.casts_shadow = r->shadows_enabled && d->casts_shadow;
    b.keep_previous = d->keep_previous;
    b.marked = d->marked;
    const GeometryRange &g = sub->range;
    // Every record of the capacity is filled now, not just those drawn, so later calls need only
    // write transforms and a draw count.
    for (u32 i = 0; i < d->capacity; i++) {
        RendererInstanceData *rec = renderer_instance_data(r, b.first_slot + i);
        *rec = RendererInstanceData{};
        rec->first_vertex_word = g.vertex_first;
        rec->vertex_stride = g.stride;
        rec->material_offset = mat->buffer_view.first;
        rec->bone_base = 0xFFFFFFFFu;
        rec->pos_min = g.aabb_min;
        rec->pos_extent = v3{g.aabb_max.x - g.aabb_min.x, g.aabb_max.y - g.aabb_min.y, g.aabb_max.z - g.aabb_min.z};
        // Two 16-bit values share a word: x in the low half, y in the high half. uv_extent below
        // is packed the same way.
        rec->uv_min = geometry_half(g.uv_min.x) | (u32)geometry_half(g.uv_min.y) << 16;
        rec->uv_extent = geometry_half(g.uv_extent.x) | (u32)geometry_half(g.uv_extent.y) << 16;
        rec->bs_vertex_base = 0xFFFFFFFFu;
        // The range's format bits are joined by a top byte of all ones and, for a marked batch,
        // bit 23.
        rec->flags = geometry_range_format_bits(&g) | 0xFF000000u | (d->marked ? 1u << 23 : 0);
        // Record i points at its own transform for the life of the batch, so moving an instance
        // never touches the instance data.
        rec->transform_offset = b.first_word + TRANSFORM_RECORD_WORDS * i;
    }
    gpu_staged_buffer_mark_dirty(&ms->instance_data, b.first_slot, d->capacity);
    // mirrored_count starts at 0, and set_transforms adjusts it by the difference from these
    // bytes. Flags left over in this pool range would make the count drift.
    memset(ps->batch_mirrored + offset, 0, d->capacity);
    return handle_array_insert(&ps->batches, b);
}

// Writes transforms into the stream buffer and keeps the mirrored flags and previous transforms in
// step. It does not mark the written range dirty; renderer_instance_batch_set_count does, so call
// that afterwards. A dead batch or a first index past the capacity is ignored.
void renderer_instance_batch_set_transforms(RendererState *r, u64 batch, u32 first, const LocalTransform *transforms,
                                            u32 count)
{
    RendererPrepareState *ps = state(r);
    RendererModelState *ms = r->models;
    RendererInstanceBatch *b = renderer_get_instance_batch(r, batch);
    if (!b || first >= b->capacity) return;
    // Clamps to the room left without adding first and count, which could overflow. Capacity 100,
    // first 90 and count 20 give n = 10.
    const u32 n = b->capacity - first < count ? b->capacity - first : count;
    const u32 offset = oa_offset(b->allocation);
    u32 *words = (u32 *)gpu_stream_buffer_ptr(&ms->transforms);
    i32 change = 0;
    for (u32 i = 0; i < n; i++) {
        const u32 j = first + i;
        const LocalTransform &t = transforms[i];
        const f32 product = t.scale.x * t.scale.y * t.scale.z;
        // An odd number of negative axes flips the winding, an even number cancels out: scale (-1,
        // 1, 1) gives 1, (-1, -1, 1) gives 0. A zero product counts as not mirrored.
        const u8 mirrored = product >= 0 ? 0 : 1;
        // Only the difference is added, so setting the same instance again does not count it
        // twice: 0 to 1 adds 1, 1 to 1 adds 0, 1 to 0 subtracts 1.
        change += (i32)mirrored - (i32)ps->batch_mirrored[offset + j];
        ps->batch_mirrored[offset + j] = mirrored;
        u32 *rec = words + b->first_word + TRANSFORM_RECORD_WORDS * j;
        instance_pack_transform(rec, t.position, t.rotation, t.scale);
        // Words 6 to 11 of a record hold the previous transform. Without a valid kept one they
        // repeat the current transform, so the instance shows no motion.
        if (ms->keep_previous) {
            const bool kept = b->keep_previous && b->previous_valid;
            memcpy(rec + 6, kept ? (const u32 *)&ps->batch_previous[offset + j] : rec, 24);
        }
        // Saved after the record's previous half was filled from it; the other order would make
        // previous equal current. Previous thus means the last call that set this instance.
        if (b->keep_previous) memcpy(&ps->batch_previous[offset + j], rec, 24);
    }
    // Atomic, so calls filling separate ranges of one batch at the same time still sum correctly;
    // the flag bytes are plain, so the ranges must not overlap. A negative change works through
    // unsigned wraparound: adding 0xFFFFFFFE subtracts 2.
    if (change) std::atomic_ref<u32>(b->mirrored_count).fetch_add((u32)change);
}

// Brings the batch's draw template in line with its material when the material's data, binding or
// pipeline has changed. If the material is gone or no template can be had, the batch keeps the one
// it holds.
void renderer_refresh_batch_template(RendererState *r, RendererInstanceBatch *b)
{
    RendererModelState *ms = r->models;
    const MaterialHandleRecord *hrec = renderer_material_handle_record(r, b->material);
    const RendererMaterial *mat = renderer_material_record(r, b->material);
    if (!hrec || !mat || b->draw_template >= ms->templates.used) return;
    // A copy, so the acquire and release below cannot change the values still being read.
    const DrawTemplate old = ms->templates.items[b->draw_template];
    if (old.material == hrec->data && old.binding_id == mat->ext_binding_id && old.pipeline == mat->pipeline_index) return;
    const u16 t = renderer_acquire_draw_template(r, hrec->data, mat, old.first_index, old.index_count);
    if (t == DRAW_TEMPLATE_NONE) return;
    // Released only once the replacement is held, so the batch never stands without a template.
    renderer_release_draw_template(r, b->draw_template);
    b->draw_template = t;
    // Covers the whole capacity, not just draw_count: a later, larger count would find the
    // template already matching and return before reaching this loop.
    for (u32 i = 0; i < b->capacity; i++) renderer_instance_data(r, b->first_slot + i)->material_offset = mat->buffer_view.first;
    gpu_staged_buffer_mark_dirty(&ms->instance_data, b->first_slot, b->capacity);
}

// Sets how many instances draw, clamped to the capacity, and marks exactly their transform records
// for upload. Call it after each change of transforms, even when the count stays the same. A count
// of 0 stops the batch from drawing and skips the rest.
void renderer_instance_batch_set_count(RendererState *r, u64 batch, u32 count)
{
    RendererInstanceBatch *b = renderer_get_instance_batch(r, batch);
    if (!b) return;
    b->draw_count = count < b->capacity ? count : b->capacity;
    if (!b->draw_count) return;
    renderer_refresh_batch_template(r, b);
    gpu_stream_buffer_mark_dirty(&r->models->transforms, b->first_word, b->draw_count * TRANSFORM_RECORD_WORDS);
    // From here on set_transforms may use the stored transforms as previous ones; before the first
    // nonzero count it repeats the current ones.
    b->previous_valid = 1;
}

// ---- The merge's batch steps (main lane). ----

static u32 mirrored_of(RendererPrepareState *ps, const RendererInstanceBatch &b)
{
    // The counter covers the whole capacity, so it only serves as a quick no. The loop counts the
    // drawn part: with 4 drawn and instances 1 and 7 mirrored, the result is 1.
    if (!std::atomic_ref<const u32>(b.mirrored_count).load()) return 0;
    const u8 *m = ps->batch_mirrored + oa_offset(b.allocation);
    u32 n = 0;
    for (u32 i = 0; i < b.draw_count; i++) n += m[i];
    return n;
}

// What one pass adds to a merged bucket's key besides the index range and bindings. kind is 0 for
// the main pass and 1 for an extra one.
struct BatchPass {
    u32 pipeline;
    i32 order;
    u32 kind;
};

// The passes a batch draws: the main one, then every extra pass of its material.
static u32 batch_passes(RendererState *r, const DrawTemplate &t, BatchPass out[1 + MATERIAL_MAX_EXTRA_PASSES])
{
    const RendererMaterial *mat = handle_array_get(&r->materials->records, t.material);
    // A batch whose material is gone gets no passes, so it adds nothing to the merge.
    if (!mat) return 0;
    out[0] = BatchPass{t.pipeline, 0, 0};
    u32 n = 1;
    for (u32 e = 0; e < mat->extra_pass_count && e < MATERIAL_MAX_EXTRA_PASSES; e++)
        out[n++] = BatchPass{mat->extra_pipeline[e], mat->extra_order[e], 1};
    return n;
}

// The reversed copy's first index, or GEOMETRY_NONE where the copy was refused (the index
// buffer full): the mirrored instances are left out then.
static u32 batch_reversed(RendererState *r, const DrawTemplate &t, const char *what)
{
    // Reversing may write to the geometry pool, so it must not happen while a feature records its
    // passes. It is allowed in a draw as long as no feature is current.
    JX_ASSERTF(!r->features.in_draw || r->features.current_feature == RENDERER_NO_FEATURE,
               "assert triggered: %: geometry uploads run outside pass recording; feature '%' is recording", what,
               r->features.entries[r->features.current_feature].name);
    return geometry_pool_reverse_indices(r->models->geometry, t.first_index, t.index_count);
}

// The counting half of the merge: each pass of each drawn batch adds its instances to a bucket.
// renderer_merge_batch_words then fills the buckets and uses instance_count as its write cursor,
// so offsets must be assigned and counts reset between the two. Both must skip the same batches
// and use the same keys, or the words overrun the space counted here.
void renderer_merge_batch_buckets(RendererState *r)
{
    RendererPrepareState *ps = state(r);
    for (u32 i = 0; i < ps->batches.count; i++) {
        const RendererInstanceBatch &b = ps->batches.items[i];
        if (!b.draw_count || b.draw_template >= r->models->templates.used) continue;
        const DrawTemplate &t = r->models->templates.items[b.draw_template];
        BatchPass passes[1 + MATERIAL_MAX_EXTRA_PASSES];
        const u32 pass_count = batch_passes(r, t, passes);
        const u32 n = b.draw_count, m = mirrored_of(ps, b);
        const u32 c = m ? batch_reversed(r, t, "mirrored batch") : GEOMETRY_NONE;
        for (u32 j = 0; j < pass_count; j++) {
            // Mirrored instances need reversed winding and so a bucket of their own. With 10 drawn
            // and 3 mirrored, the plain bucket gains 7 and the reversed one 3; if all are
            // mirrored, no plain bucket is made.
            if (m < n) {
                const u16 k = renderer_merged_bucket_insert(r, passes[j].pipeline, t.first_index, t.index_count,
                                                            t.material, t.binding_id, passes[j].order, passes[j].kind);
                // 0xFFFF means no bucket was given; this pass is then left out rather than
                // counted.
                if (k != 0xFFFF) ps->merged.items[k].instance_count += n - m;
            }
            if (c != GEOMETRY_NONE) {
                const u16 k = renderer_merged_bucket_insert(r, passes[j].pipeline, c, t.index_count, t.material,
                                                            t.binding_id, passes[j].order, passes[j].kind);
                if (k != 0xFFFF) ps->merged.items[k].instance_count += m;
            }
        }
    }
}

// The filling half: writes each instance's record slot into the bucket counted for it. It only
// looks buckets up and never makes one, because their space is already laid out.
void renderer_merge_batch_words(RendererState *r, u32 *words)
{
    RendererPrepareState *ps = state(r);
    for (u32 i = 0; i < ps->batches.count; i++) {
        const RendererInstanceBatch &b = ps->batches.items[i];
        if (!b.draw_count || b.draw_template >= r->models->templates.used) continue;
        const DrawTemplate &t = r->models->templates.items[b.draw_template];
        BatchPass passes[1 + MATERIAL_MAX_EXTRA_PASSES];
        const u32 pass_count = batch_passes(r, t, passes);
        const u32 m = mirrored_of(ps, b);
        const u8 *mirror = ps->batch_mirrored + oa_offset(b.allocation);
        const u32 c = m ? geometry_pool_find_reversed(r->models->geometry, t.first_index) : GEOMETRY_NONE; // as batch_reversed took it
        for (u32 j = 0; j < pass_count; j++) {
            const u16 plain = renderer_merged_bucket_find(r, passes[j].pipeline, t.first_index, t.index_count, t.binding_id);
            const u16 flipped =
                c != GEOMETRY_NONE ? renderer_merged_bucket_find(r, passes[j].pipeline, c, t.index_count, t.binding_id) : 0xFFFF;
            for (u32 k = 0; k < b.draw_count; k++) {
                // With no mirrored instance drawn, m is 0 and all go to the plain bucket. Where
                // the reversed copy or a bucket is missing, into is 0xFFFF and the instance is
                // skipped, matching what was counted.
                const u16 into = m && mirror[k] ? flipped : plain;
                if (into == 0xFFFF) continue;
                MergedBucket &mb = ps->merged.items[into];
                words[mb.offset + mb.instance_count++] = b.first_slot + k;
            }
        }
    }
}

// Counts shadow instances and widens the caster rectangles. keep_rebuild limits only the
// rectangles; buckets are counted for every cascade in the batch's mask. Mirrored instances are
// not split off here: all share the plain index range.
void renderer_merge_batch_shadow_buckets(RendererState *r, u32 cascade_count, u32 keep_rebuild)
{
    RendererPrepareState *ps = state(r);
    if (!cascade_count) return;
    for (u32 i = 0; i < ps->batches.count; i++) {
        const RendererInstanceBatch &b = ps->batches.items[i];
        if (!b.draw_count || !b.casts_shadow || b.draw_template >= r->models->templates.used) continue;
        const DrawTemplate &t = r->models->templates.items[b.draw_template];
        // Only the low four bits name cascades. A mask such as 0x10 passes creation unchanged but
        // has none of them set, so it falls back to all four.
        const u32 a = (b.cascade_mask & 15) ? b.cascade_mask & 15 : 15;
        for (u32 j = 0; j < cascade_count; j++) {
            if (!(a & keep_rebuild & (1u << j))) continue;
            const f32 *ar = ps->cascades.atlas_rect[j];
            // Turns x, y, width, height into minimum and maximum corners: (0.5, 0, 0.5, 0.5)
            // becomes (0.5, 0, 1, 0.5). No bounds are worked out for a batch's instances, so it
            // claims the cascade's whole rectangle.
            const f32 whole[4] = {ar[0], ar[1], ar[0] + ar[2], ar[1] + ar[3]};
            if (!(whole[2] > whole[0] && whole[3] > whole[1])) continue;
            f32 *into = ps->caster_rects[j];
            // An empty rectangle is replaced, not merged; a union with an all-zero one would pull
            // the minimum corner to 0.
            if (!(into[2] > into[0] && into[3] > into[1])) {
                memcpy(into, whole, 16);
            } else {
                into[0] = into[0] < whole[0] ? into[0] : whole[0];
                into[1] = into[1] < whole[1] ? into[1] : whole[1];
                into[2] = into[2] > whole[2] ? into[2] : whole[2];
                into[3] = into[3] > whole[3] ? into[3] : whole[3];
            }
        }
        // The cascade is not part of the bucket key, so one bucket takes the batch once per
        // cascade: 50 instances in 3 cascades add 150.
        for (u32 k = 0; k < cascade_count; k++) {
            if (!(a & (1u << k))) continue;
            // With shadow pipeline 0xFFFFFFFF the binding id is passed as 0, so batches that
            // differ only in bindings can share a bucket. The lookup in
            // renderer_merge_batch_shadow_words must build the same key.
            const u16 m = renderer_merged_shadow_insert(r, t.first_index, t.index_count, t.shadow_pipeline, 0, t.material,
                                                        t.shadow_pipeline == 0xFFFFFFFFu ? 0 : t.binding_id);
            if (m != 0xFFFF) ps->merged_shadows.items[m].instance_count += b.draw_count;
        }
    }
}

// Fills the shadow buckets under the same skip tests and cascade masks that counted them, again
// with instance_count as the cursor, which must start from the reset value.
void renderer_merge_batch_shadow_words(RendererState *r, u32 *words, u32 cascade_count)
{
    RendererPrepareState *ps = state(r);
    for (u32 i = 0; i < ps->batches.count; i++) {
        const RendererInstanceBatch &b = ps->batches.items[i];
        if (!b.draw_count || !b.casts_shadow || b.draw_template >= r->models->templates.used) continue;
        const DrawTemplate &t = r->models->templates.items[b.draw_template];
        const u32 a = (b.cascade_mask & 15) ? b.cascade_mask & 15 : 15;
        for (u32 k = 0; k < cascade_count; k++) {
            if (!(a & (1u << k))) continue;
            const u16 m = renderer_merged_shadow_find(r, t.first_index, t.index_count, t.shadow_pipeline, 0,
                                                      t.shadow_pipeline == 0xFFFFFFFFu ? 0 : t.binding_id);
            if (m == 0xFFFF) continue;
            MergedShadowBucket &mb = ps->merged_shadows.items[m];
            // The low four bits carry the cascade and the rest the record slot: slot 100 in
            // cascade 2 gives 100 * 16 + 2 = 1602. Slots must stay below 2^28 to survive the
            // shift.
            for (u32 n = 0; n < b.draw_count; n++) words[mb.offset + mb.instance_count++] = (b.first_slot + n) << 4 | k;
        }
    }
}
