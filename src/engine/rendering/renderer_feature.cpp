// renderer_feature.cpp: the feature registry: registration, removal, stage lists, activity,
// outputs and the per-stage recording loop.
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_pipelines.h"

#include "engine/perf_stats.h"
#include "lib/fmt.h"
#include "lib/reflect.h"
#include "os/os_log.h"

#include <string.h>

// Keeps rendering features in an array of reusable slots and hands out handles that go stale once
// a feature is removed. Adding or removing a feature rebuilds a sorted slot list per stage, and
// the recording loop walks those lists to invoke the callbacks. Preparing, recording and
// publishing outputs all depend on the active mark, so the activity update has to run before them
// to bring it up to date. Slots, lists and the array itself can change on add and remove, which is
// why both assert that no draw is in progress.
static const u32 k_max_slots = 0xffff;  // slot indices run 0..0xfffe

// The stages recorded with no pass open: at timing level 1 each call gets its own scope.
static bool recorded_outside_pass(u32 phase)
{
    return phase == RENDERER_PHASE_BEFORE_TRANSPARENT || phase == RENDERER_PHASE_AFTER_RESOLVE ||
           phase == RENDERER_PHASE_AFTER_SHADOWS || phase == RENDERER_PHASE_AFTER_DEPTH_PREPASS ||
           phase == RENDERER_PHASE_BEFORE_RESOLVE || phase == RENDERER_PHASE_BEFORE_SHADOWS;
}

static bool records_between_hdr_passes(const RendererFeatureDesc *d)
{
    return d->record[RENDERER_PHASE_BEFORE_TRANSPARENT] || d->record[RENDERER_PHASE_AFTER_RESOLVE] ||
           d->record[RENDERER_PHASE_BEFORE_RESOLVE];
}

// The low 16 bits hold slot + 1 and the high bits the generation, so slot 2 at generation 5 gives
// 0x50003. The + 1 keeps 0 free to mean "no feature".
static RendererFeatureHandle handle_of(const RendererFeatureRegistry *reg, u32 slot)
{
    return (reg->entries[slot].generation << 16) | (slot + 1);
}

// Makes room for at least needed items and returns the array, which may have moved, so callers
// must store the result and drop old element pointers. A null array with zero capacity serves as
// the first allocation.
void *renderer_grow_array(Allocator *allocator, void *items, u32 *capacity, u32 needed, u32 ceiling, u64 item_size)
{
    if (needed <= *capacity) return items;
    // Doubling starts at 8: with capacity 8 and 20 items needed, cap goes to 16 and then 32.
    u32 cap = *capacity ? *capacity * 2 : 8;
    while (cap < needed) cap *= 2;
    // A ceiling of 0 means unlimited. Otherwise the doubled size is clamped first, so the assert
    // fires only when the needed count itself is over the ceiling.
    if (ceiling && cap > ceiling) cap = ceiling;
    JX_ASSERTF(cap >= needed, "assert triggered: renderer: array of % items past its ceiling %", needed, ceiling);
    void *grown = allocator->realloc(allocator->user, items, (u64)cap * item_size, 1);
    *capacity = cap;
    return grown;
}

void renderer_init_feature_registry(RendererState *r)
{
    RendererFeatureRegistry *reg = &r->features;
    reg->entries = (RendererFeatureEntry *)renderer_grow_array(&r->allocator, nullptr, &reg->capacity, 16, 0,
                                                               sizeof(RendererFeatureEntry));
    for (u32 p = 0; p < RENDERER_PHASE_COUNT; p++) {
        reg->phase_lists[p] =
            (u32 *)renderer_grow_array(&r->allocator, nullptr, &reg->phase_capacity[p], 8, 0, sizeof(u32));
    }
    reg->current_feature = RENDERER_NO_FEATURE;
    // RENDERER_QUALITY_COUNT stands for "no level chosen yet"; renderer_add_feature tests for it
    // before marking a quality call as pending.
    r->quality = RENDERER_QUALITY_COUNT;
    r->layer_mask = 1;
}

// Resolves a handle to its entry, or null for 0, an index past the array, a free slot or an
// outdated generation. The pointer lasts only until the array grows.
RendererFeatureEntry *renderer_feature_entry(RendererState *r, RendererFeatureHandle handle)
{
    RendererFeatureRegistry *reg = &r->features;
    u32 low = handle & 0xffff;
    if (low == 0 || low - 1 >= reg->count) return nullptr;
    RendererFeatureEntry *e = &reg->entries[low - 1];
    // The generation check is what stops an old handle from reaching a different feature that has
    // since taken the same slot.
    if (!e->in_use || e->generation != handle >> 16) return nullptr;
    return e;
}

// Each stage's list ascends by (order, sequence), whatever the slot numbers.
static void rebuild_phase_lists(RendererState *r)
{
    RendererFeatureRegistry *reg = &r->features;
    for (u32 p = 0; p < RENDERER_PHASE_COUNT; p++) reg->phase_count[p] = 0;
    for (u32 slot = 0; slot < reg->count; slot++) {
        const RendererFeatureEntry *e = &reg->entries[slot];
        if (!e->in_use) continue;
        for (u32 p = 0; p < RENDERER_PHASE_COUNT; p++) {
            // A feature appears in a stage's list only if it has a callback for that stage, so the
            // recording loop can call it without a null test.
            if (!e->record[p]) continue;
            reg->phase_lists[p] = (u32 *)renderer_grow_array(&r->allocator, reg->phase_lists[p],
                                                             &reg->phase_capacity[p], reg->phase_count[p] + 1,
                                                             0, sizeof(u32));
            u32 *list = reg->phase_lists[p];
            u32 at = reg->phase_count[p]++;
            // Insertion sort step: larger entries shift up until the new one fits. Orders 10, 5,
            // 10 added in that sequence end as 5, first 10, second 10. Comparing sequence keeps
            // ties in registration order even when a later feature reuses a lower slot.
            while (at > 0) {
                const RendererFeatureEntry *prev = &reg->entries[list[at - 1]];
                bool before = prev->order < e->order || (prev->order == e->order && prev->sequence < e->sequence);
                if (before) break;
                list[at] = list[at - 1];
                at--;
            }
            list[at] = slot;
        }
    }
}

// Builds the timing label on first use and caches it through zone, so "bloom" with prefix 'p'
// becomes "p.bloom" once and later calls return the same pointer.
static const char *zone_name(RendererState *r, const char **zone, char prefix, const char *name)
{
    if (!*zone) {
        // 34 bytes cover the two prefix characters, a name of up to 31 characters and the
        // terminator; raising the name limit in renderer_add_feature means raising this too.
        char *text = (char *)r->allocator.alloc(r->allocator.user, 34, 1, 1);
        text[0] = prefix;
        text[1] = '.';
        memcpy(text + 2, name, strlen(name) + 1);
        *zone = text;
    }
    return *zone;
}

static u32 timing_level(RendererState *r) { return r->timing.level ? r->timing.level() : perf_gpu_timing_enabled(); }

// Begin and end each pick their hook independently, so a host that installs one must install the
// other to keep scopes paired.
void renderer_gpu_scope_begin(RendererState *r, const char *name)
{
    if (r->timing.begin) r->timing.begin(name);
    else perf_gpu_scope_begin(name);
}

void renderer_gpu_scope_end(RendererState *r)
{
    if (r->timing.end) r->timing.end();
    else perf_gpu_scope_end();
}

// Validates the description, then fills a slot and returns its handle, or logs and returns 0.
// Every refusal comes before the first write to the registry, so a rejected feature leaves nothing
// behind.
RendererFeatureHandle renderer_add_feature(RendererState *r, const RendererFeatureDesc *d)
{
    RendererFeatureRegistry *reg = &r->features;
    JX_ASSERTF(!reg->in_draw, "assert triggered: renderer_add_feature: must not be called during draw_frame");
    if (!d || !d->name || !d->name[0]) {
        JX_LOG_ERROR("rendering", "renderer_add_feature: name is required");
        return 0;
    }
    const char *name = d->name;
    // strnlen stops at 32, so a 31-character name passes and leaves room for the terminator, while
    // an overlong one is never scanned to its end.
    if (strnlen(name, 32) >= 32) {
        JX_LOG_ERROR("rendering", "renderer_add_feature: name % exceeds % chars", name, 31);
        return 0;
    }
    if (renderer_find_feature(r, name)) {
        JX_LOG_ERROR("rendering", "renderer_add_feature: feature % already registered", name);
        return 0;
    }
    if ((d->flags & RENDERER_FEATURE_SAMPLES_NORMALS) && !r->prepass_normals) {
        JX_LOG_ERROR("rendering",
                     "renderer_add_feature: feature % reads NORMALS but the depth pre-pass writes none (init with "
                     "prepass_normals)",
                     name);
        return 0;
    }
    bool between = records_between_hdr_passes(d);
    if (r->internal_output_mode == 1 && (between || (d->flags & 0x5f))) {
        JX_LOG_ERROR("rendering", "renderer_add_feature: % is excluded in TILE output mode (it %); not added", name,
                     between ? "records between the HDR passes" : "samples depth, normals or the HDR image");
        return 0;
    }
    // Stereo full output refuses features recording between the HDR passes unless they declare
    // stereo_full.
    if (r->internal_output_mode == 0 && r->view_count >= 2 && between && !d->stereo_full) {
        JX_LOG_ERROR("rendering",
                     "renderer_add_feature: % is excluded in stereo FULL output (it records between the HDR "
                     "passes); not added",
                     name);
        return 0;
    }
    // Only bits 1 to 7 may be set: 0x06 passes, 0x01 and 0x100 are refused. This matches the slot
    // range renderer_find_lighting_provider accepts.
    if (d->lighting_slots & 0xFFFFFF01u) {
        JX_LOG_ERROR("rendering", "renderer_add_feature: feature % provides invalid lighting slots %", name,
                     d->lighting_slots);
        return 0;
    }
    for (u32 slot = 0; slot < reg->count && d->lighting_slots; slot++) {
        const RendererFeatureEntry *e = &reg->entries[slot];
        // A lighting slot has at most one provider. Masks 0x06 and 0x0C overlap in 0x04, so the
        // second feature is refused and 0x04 is what gets logged.
        u32 overlap = e->in_use ? e->lighting_slots & d->lighting_slots : 0;
        if (overlap) {
            JX_LOG_ERROR("rendering",
                         "renderer_add_feature: feature % provides lighting slots % already provided by %", name,
                         overlap, e->name);
            return 0;
        }
    }
    // The output list ends at the first entry without a name, or at the array limit when it is
    // full.
    u32 output_count = 0, hashes[RENDERER_MAX_FEATURE_OUTPUTS];
    while (output_count < RENDERER_MAX_FEATURE_OUTPUTS && d->outputs[output_count].name) output_count++;
    for (u32 i = 0; i < output_count; i++) {
        const char *out_name = d->outputs[i].name;
        u64 len = strnlen(out_name, 32);
        if (len < 1 || len > 31) {
            JX_LOG_ERROR("rendering", "renderer_add_feature: feature % output name must be 1..% chars", name, 31);
            return 0;
        }
        // Outputs are identified by hash from here on, so two different names that hash alike also
        // count as a clash. The checks cover this feature's earlier outputs as well as those of
        // every registered feature.
        hashes[i] = fnv1a32_bytes(out_name, len);
        bool taken = false;
        for (u32 j = 0; j < i && !taken; j++) taken = hashes[j] == hashes[i];
        for (u32 slot = 0; slot < reg->count && !taken; slot++) {
            const RendererFeatureEntry *e = &reg->entries[slot];
            for (u32 k = 0; e->in_use && k < e->output_count && !taken; k++) taken = e->outputs[k].hash == hashes[i];
        }
        if (taken) {
            JX_LOG_ERROR("rendering", "renderer_add_feature: output % of feature % is already published", out_name,
                         name);
            return 0;
        }
    }

    // Takes the lowest free slot and extends the array only when there is none, so slot numbers
    // say nothing about registration order.
    u32 slot = 0;
    while (slot < reg->count && reg->entries[slot].in_use) slot++;
    JX_ASSERTF(slot < k_max_slots, "assert triggered: renderer: feature registry full (%)", 65535);
    if (slot == reg->count) {
        reg->entries = (RendererFeatureEntry *)renderer_grow_array(&r->allocator, reg->entries, &reg->capacity,
                                                                   reg->count + 1, reg->ceiling,
                                                                   sizeof(RendererFeatureEntry));
        reg->count++;
    }
    RendererFeatureEntry *e = &reg->entries[slot];
    // The generation must survive the memset; resetting it could make handles to the slot's former
    // feature valid again. Everything else, cached zone names included, starts from zero.
    u32 generation = e->generation;
    memset(e, 0, sizeof *e);
    e->generation = generation;
    memcpy(e->name, name, strlen(name) + 1);
    e->user = d->user;
    memcpy(e->record, d->record, sizeof e->record);
    memcpy(e->has_work, d->has_work, sizeof e->has_work);
    e->prepare = d->prepare;
    e->resize = d->resize;
    e->invalidate = d->invalidate;
    e->destroy = d->destroy;
    e->set_quality = d->set_quality;
    // A feature added after a level was chosen still has to hear about it. The call itself is left
    // to renderer_run_pending_quality.
    e->quality_pending = d->set_quality && r->quality != RENDERER_QUALITY_COUNT;
    e->ready = d->ready;
    e->sample_count = d->sample_count;
    e->flags = d->flags;
    e->extra_flags = d->extra_flags;
    e->order = d->order;
    e->layer_mask = d->layer_mask;
    e->static_shadow = d->static_shadow;
    e->lighting_slots = d->lighting_slots;
    for (u32 i = 0; i < output_count; i++) {
        RendererFeatureOutputSlot *o = &e->outputs[i];
        memcpy(o->name, d->outputs[i].name, strlen(d->outputs[i].name) + 1);
        o->hash = hashes[i];
        o->kind = d->outputs[i].kind & 0xff;
        o->fill = d->outputs[i].fill & 0xff;
    }
    e->output_count = output_count;
    e->sequence = reg->next_sequence++;
    e->in_use = 1;
    // Must follow in_use = 1, because the rebuild skips entries that are not in use.
    rebuild_phase_lists(r);
    return handle_of(reg, slot);
}

// Adds a feature and, if a sample count switch is under way, asks it to prepare for the new count
// too. If it can't, the switch is cancelled but the feature stays registered and its handle is
// still returned.
RendererFeatureHandle renderer_add_feature_checked(RendererState *r, const RendererFeatureDesc *desc)
{
    RendererFeatureHandle h = renderer_add_feature(r, desc);
    if (!h || !r->pending_sample_count || !desc->sample_count) return h;
    u32 count = r->pending_sample_count;
    r->sample_prepare_active = 1;
    int ok = desc->sample_count(r, RENDERER_SAMPLE_COUNT_PREPARE, count, desc->user);
    r->sample_prepare_active = 0;
    if (!ok) {
        JX_LOG_ERROR("rendering",
                     "renderer_set_sample_count: feature '%' (added while it compiled) can't render % samples; the "
                     "switch is cancelled",
                     desc->name, count);
        renderer_cancel_sample_count(r);
    }
    return h;
}

// Tells each registered feature with a sample_count callback to drop the pending count, then
// clears the switch state. Does nothing when no switch is pending.
void renderer_cancel_sample_count(RendererState *r)
{
    if (!r->pending_sample_count) return;
    RendererFeatureRegistry *reg = &r->features;
    u32 count = r->pending_sample_count;
    for (u32 slot = 0; slot < reg->count; slot++) {
        RendererFeatureEntry *e = &reg->entries[slot];
        if (e->in_use && e->sample_count) e->sample_count(r, RENDERER_SAMPLE_COUNT_CANCEL, count, e->user);
    }
    r->pending_sample_count = 0;
    r->sample_build_cursor = 0;
    r->sample_wait_count = 0;
}

// Detaches the feature from everything that refers to it before calling its destroy. A stale or
// zero handle is ignored.
void renderer_remove_feature(RendererState *r, RendererFeatureHandle handle)
{
    RendererFeatureRegistry *reg = &r->features;
    JX_ASSERTF(!reg->in_draw, "assert triggered: renderer_remove_feature: must not be called during draw_frame");
    RendererFeatureEntry *e = renderer_feature_entry(r, handle);
    if (!e) return;
    // A pending switch asks the remaining features afresh once the switch is requested again.
    const u32 again = r->pending_sample_count;
    // Runs while the entry is still in use, so the departing feature gets its CANCEL call as well.
    renderer_cancel_sample_count(r);
    // Materials sampling its outputs go back to their own defaults: the published textures are
    // the feature's and may be freed by its destroy.
    for (u32 i = 0; i < e->output_count; i++) {
        renderer_rebind_feature_output(r, e->outputs[i].hash, e->outputs[i].kind, GpuTexture{0});
    }
    u32 slot = (handle & 0xffff) - 1;
    e->in_use = 0;
    e->active = 0;
    // The light, jitter and shadow hooks are dropped before destroy runs, so none of them is left
    // pointing at state the feature is about to free.
    if (r->main_light_owner == handle) {
        r->main_light_fn = nullptr;
        r->main_light_user = nullptr;
        r->main_light_owner = 0;
    }
    if (r->jitter_owner == handle) {
        r->jitter_fn = nullptr;
        r->jitter_user = nullptr;
        r->jitter_owner = 0;
        renderer_update_mip_bias(r);
    }
    if (r->shadow_owner == handle) {
        r->shadow_provider = RendererShadowProvider{};
        r->shadow_owner = 0;
    }
    // in_use is already 0 here, so looking the handle up from inside destroy yields null; the
    // callback has to work from the user pointer it is given.
    if (e->destroy) e->destroy(r, e->user);
    renderer_release_feature_blocks(r, slot);
    r->lighting_dirty = 1;
    // Invalidates outstanding handles: after removal, 0x50003 no longer matches slot 2, whose next
    // handle is 0x60003. The mask keeps the value within the handle's upper 16 bits, so it wraps
    // from 0xffff to 0.
    e->generation = (e->generation + 1) & 0xffff;
    rebuild_phase_lists(r);
    // Comes last so that the repeated request sees the registry without the removed feature.
    if (again && r->sample_count_request) r->sample_count_request(r, again);
}

RendererFeatureHandle renderer_find_feature(RendererState *r, const char *name)
{
    RendererFeatureRegistry *reg = &r->features;
    if (!name) return 0;
    for (u32 slot = 0; slot < reg->count; slot++) {
        if (reg->entries[slot].in_use && strcmp(reg->entries[slot].name, name) == 0) return handle_of(reg, slot);
    }
    return 0;
}

// Null can mean an invalid handle or a feature registered with a null user pointer.
void *renderer_feature_state(RendererState *r, RendererFeatureHandle handle)
{
    RendererFeatureEntry *e = renderer_feature_entry(r, handle);
    return e ? e->user : nullptr;
}

RendererFeatureHandle renderer_find_lighting_provider(RendererState *r, u32 slot)
{
    RendererFeatureRegistry *reg = &r->features;
    // Rejecting 8 and above also keeps the shift below in range. No more than one entry can match,
    // since renderer_add_feature refuses overlapping slots.
    if (slot == 0 || slot >= 8) return 0;
    for (u32 i = 0; i < reg->count; i++) {
        if (reg->entries[i].in_use && (reg->entries[i].lighting_slots & (1u << slot))) return handle_of(reg, i);
    }
    return 0;
}

// Recomputes from scratch which features may run and the per-stage totals derived from that. Layer
// masks are not considered, so active_count can include features that renderer_record_phase then
// skips.
void renderer_update_feature_activity(RendererState *r)
{
    RendererFeatureRegistry *reg = &r->features;
    memset(reg->active_count, 0, sizeof reg->active_count);
    reg->depth_stage_mask = 0;
    reg->static_shadow_count = 0;
    for (u32 slot = 0; slot < reg->count; slot++) {
        RendererFeatureEntry *e = &reg->entries[slot];
        e->active = 0;
        if (!e->in_use || e->disabled) continue;
        bool failed = false, compiling = false;
        // Status 2 is treated as failed and 0 as still compiling. All required pipelines are
        // polled before deciding, and a failure outweighs one that is still compiling.
        for (u32 i = 0; i < e->required_pipeline_count; i++) {
            u32 st = gpu_pipeline_status(e->required_pipelines[i]);
            failed |= st == 2;
            compiling |= st == 0;
        }
        for (u32 i = 0; i < e->required_compute_count; i++) {
            u32 st = gpu_compute_pipeline_status(e->required_compute[i]);
            failed |= st == 2;
            compiling |= st == 0;
        }
        if (failed) {
            // Later calls skip a disabled entry at the top of the loop, so the error is logged
            // once rather than on every update.
            e->disabled = 1;
            JX_LOG_ERROR("rendering", "renderer: feature % disabled: a required pipeline failed", e->name);
            continue;
        }
        if (compiling) continue;
        // The feature's own ready test is asked only after its required pipelines have finished.
        if (e->ready && !e->ready(e->user)) continue;
        e->active = 1;
        if (e->static_shadow && e->record[RENDERER_PHASE_SHADOW]) reg->static_shadow_count++;
        for (u32 p = 0; p < RENDERER_PHASE_COUNT; p++) {
            if (!e->record[p]) continue;
            reg->active_count[p]++;
            // One bit per stage: an active depth-sampling feature that records in stages 1 and 3
            // contributes 0xA.
            if (e->flags & RENDERER_FEATURE_SAMPLES_DEPTH) reg->depth_stage_mask |= 1u << p;
        }
    }
}

// Calls prepare in slot order, not in the (order, sequence) order used for recording, so a feature
// can't count on another having been prepared first.
void renderer_prepare_features(RendererState *r, const RendererPrepareContext *ctx)
{
    RendererFeatureRegistry *reg = &r->features;
    for (u32 slot = 0; slot < reg->count; slot++) {
        RendererFeatureEntry *e = &reg->entries[slot];
        if (!e->in_use || !e->active || !e->prepare) continue;
        // Any level above 0 times prepare, whereas recording is timed per feature only at level 1.
        bool timed = timing_level(r) > 0;
        if (timed) renderer_gpu_scope_begin(r, zone_name(r, &e->prepare_zone, 'p', e->name));
        e->prepare(r, ctx, e->user);
        if (timed) renderer_gpu_scope_end(r);
    }
}

// Runs one stage's callbacks in list order, handing them a private copy of the context so the
// caller's stays unchanged.
void renderer_record_phase(RendererState *r, RendererPhase phase, const RendererRecordContext *ctx)
{
    RendererFeatureRegistry *reg = &r->features;
    RendererRecordContext local = *ctx;
    local.frame = (u32)r->frame_counter;
    local.phase = phase;
    bool per_view = phase != RENDERER_PHASE_SHADOW && phase != RENDERER_PHASE_AFTER_SHADOWS &&
                    phase != RENDERER_PHASE_BEFORE_SHADOWS;
    // Fills in the per-view data only when the caller left view_count at 0, so a context that
    // already carries views is kept. The shadow stages are left out.
    if (r->view_count >= 2 && r->internal_output_mode != 1 && per_view && local.view_count == 0) {
        local.view_count = r->view_count;
        for (u32 v = 0; v < r->view_count && v < RENDERER_MAX_VIEWS; v++) {
            // The overlay stage takes its matrices from the eye cameras and the others from
            // view_params; positions come from the eye cameras in both cases.
            const f32 *m = phase == RENDERER_PHASE_OVERLAY ? r->eye_cameras[v].view_proj.m
                                                           : r->view_params[v].view_proj.m;
            memcpy(local.view_view_proj[v], m, sizeof local.view_view_proj[v]);
            const v3 pos = r->eye_cameras[v].pos;
            local.view_pos[v][0] = pos.x;
            local.view_pos[v][1] = pos.y;
            local.view_pos[v][2] = pos.z;
        }
    }
    bool timed = timing_level(r) == 1 && recorded_outside_pass(phase);
    for (u32 i = 0; i < reg->phase_count[phase]; i++) {
        u32 slot = reg->phase_lists[phase][i];
        RendererFeatureEntry *e = &reg->entries[slot];
        if (!e->active) continue;
        // A zero mask records on every layer. Otherwise one shared bit is enough: mask 0x2 is
        // skipped while the renderer's mask is 0x1.
        if (e->layer_mask && !(e->layer_mask & r->layer_mask)) continue;
        // Static and other shadow casters are recorded in separate calls; each feature joins only
        // the call whose static_shadow setting agrees with its own.
        if (phase == RENDERER_PHASE_SHADOW && (e->static_shadow != 0) != (local.static_shadow != 0)) continue;
        reg->current_feature = slot;
        reg->current_phase = phase;
        // Read again for every feature, so if one callback changes r->post_color the next one gets
        // the new image.
        if (phase == RENDERER_PHASE_AFTER_RESOLVE) local.color = r->post_color;
        if (timed) renderer_gpu_scope_begin(r, zone_name(r, &e->record_zone, 'f', e->name));
        e->record[phase](r, &local, e->user);
        if (timed) renderer_gpu_scope_end(r);
    }
    reg->current_feature = RENDERER_NO_FEATURE;
}


// Points each output at the feature's published texture while the feature is active and has
// published one, and at a default of the same kind and fill otherwise. A feature that goes
// inactive therefore falls back on the next call.
void renderer_update_feature_outputs(RendererState *r)
{
    RendererFeatureRegistry *reg = &r->features;
    for (u32 slot = 0; slot < reg->count; slot++) {
        RendererFeatureEntry *e = &reg->entries[slot];
        if (!e->in_use) continue;
        for (u32 i = 0; i < e->output_count; i++) {
            RendererFeatureOutputSlot *o = &e->outputs[i];
            bool offered = e->active && gpu_handle_generation(o->published.id) != 0;
            GpuTexture want = offered ? o->published : renderer_default_texture(r, o->kind, o->fill);
            // Rebinding happens only when the wanted texture differs from the last one bound, so
            // steady outputs cost a comparison.
            if (want.id == o->bound.id) continue;
            o->bound = want;
            renderer_rebind_feature_output(r, o->hash, o->kind, want);
        }
    }
}

void renderer_run_pending_quality(RendererState *r)
{
    RendererFeatureRegistry *reg = &r->features;
    for (u32 slot = 0; slot < reg->count; slot++) {
        RendererFeatureEntry *e = &reg->entries[slot];
        if (!e->in_use || !e->quality_pending) continue;
        // Cleared before the callback, so a request raised during it survives for the next run.
        e->quality_pending = 0;
        e->set_quality(r, r->quality, e->user);
    }
}
