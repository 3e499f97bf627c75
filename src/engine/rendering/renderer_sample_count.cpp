// renderer_sample_count.cpp: the request, the per-frame poll and the commit of a sample-count
// switch.
#include "engine/rendering/renderer_sample_count.h"

#include "engine/rendering/material.h"
#include "engine/rendering/material_blob.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_pipelines.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// Changes the renderer's sample count in three stages, so drawing goes on at the old count while
// new pipelines compile. The request validates the count, stores it as pending and lets the
// features prepare. Each poll then starts more pipeline builds and checks what has been built, and
// once everything is usable the commit swaps pipelines, targets and settings in one go. A
// pending_sample_count of 0 means no switch is under way. While sample_prepare_active is set,
// scene pipelines are built for the pending count instead of the current one. Replaced pipelines
// stay in keyed variant lists, so switching back can reuse them.
enum : u32 { BUILD_PENDING_LIMIT = 128 };

// An unset count of 0 reads as 1, so comparisons and keys work on the real number of samples.
static u32 current_count(const RendererState *r) { return r->sample_count ? r->sample_count : 1; }

// Derives the settings for n from the output state as it is now; the commit calls it for the
// current count too, to get the key of the outgoing pipelines. With the depth pre-pass and
// pre-pass normals both on, n = 4 gives normals_msaa 1 and depth_primed 0, while n = 1 gives
// normals_msaa 0 and depth_primed 1.
RendererSampleCountSettings renderer_sample_count_settings(RendererState *r, u32 n)
{
    RendererSampleCountSettings s{};
    s.sample_count = n;
    s.prepass = r->output && r->output->depth_prepass_on ? 1 : 0;
    s.normals_msaa = r->prepass_normals && n > 1 ? 1 : 0;
    s.depth_primed = s.prepass && !s.normals_msaa ? 1 : 0;
    s.in_tile_resolve = 0;
    return s;
}

// Equal settings must always hash to the same key, since a variant is found again only through it.
// prepass and normals_msaa enter only through depth_primed.
u64 renderer_sample_count_key(const RendererSampleCountSettings *s)
{
    const u32 words[4] = {4, s->sample_count, s->depth_primed, s->in_tile_resolve};
    return material_fnv64_bytes(0xCBF29CE484222325ull, words, sizeof words);
}

// ---- Variant lists ({key, pipeline}, doubling). ----

static GpuPipeline *find_variant(MaterialPipelineOverride *list, u32 count, u64 key)
{
    // The result points into the list, so it must not be kept across an add_variant on the same
    // list, which may move the array.
    for (u32 i = 0; i < count; i++) {
        if (list[i].key == key) return &list[i].pipeline;
    }
    return nullptr;
}

// Appends without looking for the key. find_variant returns the first match, so a second entry
// with the same key would never be found.
static void add_variant(RendererState *r, MaterialPipelineOverride **list, u32 *count, u32 *capacity, u64 key,
                        GpuPipeline pipeline)
{
    *list = (MaterialPipelineOverride *)renderer_grow_array(&r->allocator, *list, capacity, *count + 1, 0,
                                                            sizeof(MaterialPipelineOverride));
    (*list)[(*count)++] = MaterialPipelineOverride{key, pipeline};
}

// Build, check and commit must all use this same test: the commit asserts that each record passing
// it has a variant.
static bool scene_record(const MaterialPipelineRecord *p) { return p->pre_setup && gpu_handle_generation(p->pipeline.id); }

GpuPipeline renderer_pass_pipeline_sample_variant(RendererState *r, u32 record, u64 key)
{
    // Returns the record's pipeline for the key, building it on first use. The description is a
    // copy of pre_setup, so the stored one stays as it was before the scene setup and can be set
    // up again for another count.
    MaterialPipelineRecord *p = &r->materials->pipelines[record];
    if (GpuPipeline *found = find_variant(p->overrides, p->override_count, key)) return *found;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    GpuPipelineDesc *d = (GpuPipelineDesc *)arena_alloc(scope.arena, sizeof(GpuPipelineDesc), 16, 0);
    *d = *p->pre_setup;
    d->sample_count = r->sample_prepare_active ? r->pending_sample_count : current_count(r);
    const u32 *in = p->setup_inputs;
    renderer_setup_scene_pipeline(r, d, in[0], in[1], in[2], in[3], in[4]);
    // The handle comes back before the compile is done and is stored right away, so a second call
    // with the key finds it instead of starting another compile. Callers have to check its status
    // before drawing with it.
    d->compile_async = 1;
    GpuPipeline made = gpu_make_pipeline(d);
    temp_scope_end(scope);
    add_variant(r, &p->overrides, &p->override_count, &p->override_capacity, key, made);
    return made;
}

// ---- Checks. ----

u32 renderer_sample_count_check_pipeline(RendererState *r, GpuPipeline pipeline, GpuPipeline fallback, const char *name)
{
    // Status 0 is still compiling, 1 is ready, anything else has failed. A return of 0 therefore
    // means either "ask again later" or "the switch was cancelled", and the caller must stop its
    // walk in both cases.
    const u32 status = gpu_pipeline_status(pipeline);
    if (status == 0) return 0;
    if (status == 1) return 1;
    // If the pipeline in use has failed as well, the switch loses nothing, so one broken material
    // doesn't block it.
    if (gpu_handle_generation(fallback.id) && gpu_pipeline_status(fallback) == 2) return 1;
    JX_LOG_ERROR("rendering", "renderer_set_sample_count: '%' failed to compile at % samples; staying at %", name,
                 r->pending_sample_count, current_count(r));
    renderer_cancel_sample_count(r);
    return 0;
}

// ---- Request. ----

// The custom final's form against the one n needs; false (logged) when they differ.
static bool custom_final_fits(RendererState *r, u32 n, bool multisampled)
{
    // Only a custom final can be of the wrong form: the standard one is made anew for the form
    // needed.
    if (r->internal_output_mode != 1 || !r->final_pass) return true;
    RendererFinalState *fp = r->final_pass;
    if (fp->current == fp->standard) return true;
    const RendererMaterial *m = renderer_material_record(r, fp->current);
    if (!m || m->pipeline_index >= r->materials->pipeline_count) return true;
    // The low two bits hold the form, 2 for multisampled input and 1 for single. Going from 1 to 4
    // samples with a custom final of form 1 gives need = 2 and is refused.
    const u32 form = r->materials->pipelines[m->pipeline_index].base->tile_input & 3u, need = multisampled ? 2u : 1u;
    if (form == need) return true;
    JX_LOG_ERROR("rendering",
                 "renderer_set_sample_count: the custom final reads @tile_input%, % samples need @tile_input%; set a "
                 "final material of that form first; refused",
                 form == 2 ? " ms" : "", n, multisampled ? " ms" : "");
    return false;
}

static void wait_for(RendererState *r, GpuPipeline p)
{
    // Null handles are dropped here, so features without a pipeline don't hold up the switch. The
    // poll checks the collected ones without a fallback, and a single failure cancels the switch.
    if (!gpu_handle_generation(p.id)) return;
    r->sample_wait = (GpuPipeline *)renderer_grow_array(&r->allocator, r->sample_wait, &r->sample_wait_capacity,
                                                        r->sample_wait_count + 1, 0, sizeof(GpuPipeline));
    r->sample_wait[r->sample_wait_count++] = p;
}

static void wait_for_final(RendererState *r, MaterialHandle h)
{
    const RendererMaterial *m = h ? renderer_material_record(r, h) : nullptr;
    if (m) wait_for(r, renderer_output_pipeline(r, m->pipeline_index));
}

// The pipelines only the switch itself makes: the depth pre-pass and, in TILE, the finals.
static void prepare_own_pipelines(RendererState *r, const RendererSampleCountSettings *s, bool multisampled)
{
    // A depth pre-pass variant left from an earlier switch under the same key is used again.
    const u64 key = renderer_sample_count_key(s);
    if (s->prepass && !find_variant(r->depth_variants, r->depth_variant_count, key)) {
        add_variant(r, &r->depth_variants, &r->depth_variant_count, &r->depth_variant_capacity, key,
                    renderer_create_depth_prepass_pipeline(r));
    }
    if (r->internal_output_mode != 1 || r->direct_output || !r->final_pass) return;
    RendererFinalState *fp = r->final_pass;
    // The index into the tile finals is 0 or 1, unlike the 1 or 2 of the tile_input bits.
    const u32 form = multisampled ? 1 : 0;
    renderer_make_tile_final_materials(r, form);
    wait_for_final(r, fp->tile_final[form]);
    wait_for_final(r, fp->tile_cov_final[form]);
    if (fp->current && fp->current != fp->standard) wait_for_final(r, fp->current);
}

// Returns 1 when n is already current, already pending or newly accepted, and 0 when refused. A 1
// doesn't mean the switch has happened: a compile that fails later can still cancel it.
u32 renderer_set_sample_count(RendererState *r, u32 n)
{
    if (r->features.in_draw || r->quality_hold) {
        JX_LOG_ERROR("rendering", "renderer_set_sample_count: inside renderer_update; refused");
        return 0;
    }
    if (n == 0) n = 1;
    if (r->gbuffer_enabled) {
        if (n != 1) {
            JX_LOG_ERROR("rendering", "renderer_set_sample_count: the gbuffer/TAA mode renders 1 sample (velocity and "
                                      "normals must not average); refused");
            return 0;
        }
    } else {
        const u32 mask = gpu_supported_sample_counts() | 1u;
        // The mask has a bit of value n for each supported count, so n must be a single bit. With
        // mask 5 (1 and 4 samples), n = 6 would pass mask & n through the 4, but 6 & 5 is not zero
        // and refuses it.
        if ((n & (n - 1)) != 0 || !(mask & n)) {
            JX_LOG_ERROR("rendering", "renderer_set_sample_count: % samples is not selectable here (supported mask %); refused",
                         n, mask);
            return 0;
        }
    }
    // Asking again for the pending count leaves its builds running instead of restarting them.
    if (n == r->pending_sample_count) return 1;
    // Comes before the comparison with the current count, so asking for the current count drops a
    // pending switch.
    renderer_cancel_sample_count(r);
    const u32 current = current_count(r);
    if (n == current) return 1;
    const RendererSampleCountSettings s = renderer_sample_count_settings(r, n);
    const bool multisampled = s.sample_count > 1 && !s.in_tile_resolve;
    if (!custom_final_fits(r, n, multisampled)) return 0;

    // The pending fields must be set before the features prepare, because variants built under
    // sample_prepare_active read their count from pending_sample_count.
    r->sample_pending = s;
    r->pending_sample_count = n;
    r->sample_build_cursor = 0;
    r->sample_wait_count = 0;
    r->sample_prepare_active = 1;
    RendererFeatureRegistry *reg = &r->features;
    const char *refused = nullptr;
    for (u32 slot = 0; slot < reg->count && !refused; slot++) {
        RendererFeatureEntry *e = &reg->entries[slot];
        if (e->in_use && e->sample_count && !e->sample_count(r, RENDERER_SAMPLE_COUNT_PREPARE, n, e->user)) refused = e->name;
    }
    if (!refused) prepare_own_pipelines(r, &s, multisampled);
    r->sample_prepare_active = 0;
    if (refused) {
        JX_LOG_ERROR("rendering", "renderer_set_sample_count: feature '%' can't render % samples; refused", refused, n);
        renderer_cancel_sample_count(r);
        return 0;
    }
    JX_LOG_INFO("rendering", "renderer: % -> % samples requested; compiling", current, n);
    // Starts the first builds at once; if everything is already compiled, the switch is committed
    // within this call.
    renderer_poll_sample_count(r);
    return 1;
}

// ---- Poll and commit. ----

void renderer_poll_sample_count(RendererState *r)
{
    // Not inside the draw, because the commit replaces pipelines and targets that the draw uses.
    if (!r->pending_sample_count || r->features.in_draw || !r->materials) return;
    const u64 key = renderer_sample_count_key(&r->sample_pending);
    RendererMaterialState *ms = r->materials;
    r->sample_prepare_active = 1;
    while (r->sample_build_cursor < ms->pipeline_count) {
        // Limits how many compiles are in flight. The cursor keeps its place, so with 300 uncached
        // records the builds stop at 128 pending and later polls go on as compiles finish.
        if (gpu_pipelines_pending() >= BUILD_PENDING_LIMIT) break;
        const u32 i = r->sample_build_cursor++;
        if (scene_record(&ms->pipelines[i])) renderer_pass_pipeline_sample_variant(r, i, key);
    }
    r->sample_prepare_active = 0;
    if (r->sample_build_cursor < ms->pipeline_count) return;
    // Checking begins only once each record has had its build started. The walk restarts from the
    // first record on each poll and stops at the first pipeline that isn't ready.
    for (u32 i = 0; i < ms->pipeline_count; i++) {
        const MaterialPipelineRecord *p = &ms->pipelines[i];
        if (!scene_record(p)) continue;
        const GpuPipeline *v = find_variant(p->overrides, p->override_count, key);
        if (!v || !renderer_sample_count_check_pipeline(r, *v, p->pipeline, p->name)) return;
    }
    for (u32 i = 0; i < r->sample_wait_count; i++) {
        if (!renderer_sample_count_check_pipeline(r, r->sample_wait[i], GpuPipeline{0}, "a feature pipeline")) return;
    }
    if (r->sample_pending.prepass) {
        const GpuPipeline *v = find_variant(r->depth_variants, r->depth_variant_count, key);
        if (!v || !renderer_sample_count_check_pipeline(r, *v, GpuPipeline{0}, "the depth pre-pass")) return;
    }
    renderer_commit_sample_count(r);
}

void renderer_commit_sample_count(RendererState *r)
{
    RendererOutputState *o = r->output;
    const RendererSampleCountSettings next = r->sample_pending;
    const u32 n = next.sample_count, c = current_count(r);
    const RendererSampleCountSettings now = renderer_sample_count_settings(r, c);
    // The one step that can still turn the switch down, so it runs before any other state changes
    // and a cancel here leaves the old count intact.
    if (o->hdr_target.id && !gpu_set_render_target_sample_count(o->hdr_target, n)) {
        JX_LOG_ERROR("rendering", "renderer_set_sample_count: the HDR target can't take % samples; staying at %", n, c);
        renderer_cancel_sample_count(r);
        return;
    }
    if (r->prepass_normals && next.normals_msaa != now.normals_msaa) {
        if (o->structure_target.id) gpu_destroy_render_target(o->structure_target);
        o->structure_target = renderer_create_structure_target(r, next.normals_msaa);
    }
    const u64 old_key = renderer_sample_count_key(&now), new_key = renderer_sample_count_key(&next);
    RendererMaterialState *ms = r->materials;
    r->sample_prepare_active = 1;
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    GpuPipelineDesc *d = (GpuPipelineDesc *)arena_alloc(scope.arena, sizeof(GpuPipelineDesc), 16, 0);
    for (u32 i = 0; ms && i < ms->pipeline_count; i++) {
        MaterialPipelineRecord *p = &ms->pipelines[i];
        if (!scene_record(p)) continue;
        MaterialPipelineOverride *entry = nullptr;
        // The poll has checked that this variant exists, so a commit called without that check
        // would assert below.
        for (u32 k = 0; k < p->override_count && !entry; k++) entry = p->overrides[k].key == new_key ? &p->overrides[k] : nullptr;
        JX_ASSERTF(entry, "assert triggered: renderer_set_sample_count: entry % committed unbuilt", i);
        // The two pipelines trade places: the variant becomes the record's pipeline and the old
        // one takes over its slot under the old key. After 1 -> 4 the list holds the 1-sample
        // pipeline, and going back with the same settings needs no compile.
        const GpuPipeline variant = entry->pipeline;
        *entry = MaterialPipelineOverride{old_key, p->pipeline};
        p->pipeline = variant;
        *d = *p->pre_setup;
        // The setup runs again only to read the resulting state; no pipeline is made. The record's
        // depth fields and state_key have to match the pipeline just swapped in.
        d->sample_count = n;
        const u32 *in = p->setup_inputs;
        renderer_setup_scene_pipeline(r, d, in[0], in[1], in[2], in[3], in[4]);
        p->depth_test = d->depth_test;
        p->depth_write = d->depth_write;
        p->depth_compare = d->depth_compare;
        p->state_key = material_pipeline_key(d, p->is_transparent);
    }
    temp_scope_end(scope);
    r->sample_prepare_active = 0;

    // The outgoing pipeline is stored before the search below, since adding it can move the array
    // and changes the count.
    if (now.prepass && gpu_handle_generation(o->depth_prepass_pipeline.id)) {
        add_variant(r, &r->depth_variants, &r->depth_variant_count, &r->depth_variant_capacity, old_key,
                    o->depth_prepass_pipeline);
    }
    o->depth_prepass_pipeline = GpuPipeline{0};
    if (next.prepass) {
        u32 at = r->depth_variant_count;
        for (u32 k = 0; k < r->depth_variant_count && at == r->depth_variant_count; k++)
            if (r->depth_variants[k].key == new_key) at = k;
        JX_ASSERTF(at < r->depth_variant_count, "assert triggered: renderer_set_sample_count: the depth pre-pass committed unbuilt");
        o->depth_prepass_pipeline = r->depth_variants[at].pipeline;
        // The last entry fills the gap, as order doesn't matter in this list. The pipeline now in
        // use is no longer listed, so the next switch can add it without a duplicate.
        r->depth_variants[at] = r->depth_variants[--r->depth_variant_count];
    }

    r->sample_count = n;
    r->tile_resolve = next.in_tile_resolve;
    o->depth_prepass_on = next.prepass;
    o->depth_primed = next.depth_primed;
    o->prepass_normals_at_msaa = next.normals_msaa;
    // This follows depth_primed rather than prepass: with multisampled pre-pass normals the
    // pre-pass is on but this stays 0.
    r->depth_prepass = next.depth_primed;
    r->scene_params.sample_count = n;
    r->scene_params_dirty = 1;
    for (u32 i = 0; ms && i < ms->records.count; i++) {
        RendererMaterial *m = &ms->records.items[i];
        // Materials hold their own copy of the pipeline handle and would go on drawing with the
        // old count's pipeline without this.
        if (m->pipeline_index < ms->pipeline_count) m->mat.pipeline = ms->pipelines[m->pipeline_index].pipeline;
    }
    if (r->internal_output_mode == 1 && !r->direct_output && r->final_pass) {
        RendererFinalState *fp = r->final_pass;
        // Read before the finals are made, since that can replace fp->standard; a renderer on the
        // standard final then follows it to the new one, and a custom final stays.
        const bool was_standard = fp->current == fp->standard;
        renderer_make_tile_final_materials(r, n > 1 && !r->tile_resolve ? 1 : 0);
        if (was_standard) fp->current = fp->standard;
    }
    renderer_update_tile_msaa_target(r);

    RendererFeatureRegistry *reg = &r->features;
    // Features apply last, when the renderer's count, targets and pipelines are already the new
    // ones.
    for (u32 slot = 0; slot < reg->count; slot++) {
        RendererFeatureEntry *e = &reg->entries[slot];
        if (e->in_use && e->sample_count) e->sample_count(r, RENDERER_SAMPLE_COUNT_APPLY, n, e->user);
    }
    JX_LOG_INFO("rendering", "renderer: % -> % samples", c, n);
    // Ends the switch, so the next poll returns at once. The wait array keeps its memory for the
    // next request.
    r->pending_sample_count = 0;
    r->sample_build_cursor = 0;
    r->sample_wait_count = 0;
}
