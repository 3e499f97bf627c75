// The draw step: the passes of one frame, recorded on the main lane.
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_quality.h"

#include "engine/perf_stats.h"
#include "engine/rendering/blendshapes.h"
#include "engine/rendering/geometry.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_pipelines.h"
#include "engine/rendering/renderer_prepare.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "entrypoint/jx_engine.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

namespace {

// Marks a merged shadow bucket that draws with the shared shadow pipeline instead of a material's
// own. It is not an index, so code must test for it before reading materials->pipelines.
constexpr u32 DEFAULT_SHADOW_PIPELINE = 0xFFFFFFFFu;
// These four masks hold one bit per phase, at the phase's own number. draw_full tests them against
// features.depth_stage_mask and resolves the multisampled depth before a phase whose bit is set.
constexpr u32 SAMPLES_BEFORE_TRANSPARENT = 1u << RENDERER_PHASE_BEFORE_TRANSPARENT;
constexpr u32 SAMPLES_TRANSPARENT = 1u << RENDERER_PHASE_HDR_TRANSPARENT;
constexpr u32 SAMPLES_AFTER_RESOLVE = 1u << RENDERER_PHASE_AFTER_RESOLVE;
constexpr u32 SAMPLES_BEFORE_RESOLVE = 1u << RENDERER_PHASE_BEFORE_RESOLVE;

// Uploaded as raw bytes to uniform slot 1 of the shadow draws, so the field order and padding are
// part of the shader's contract. The sizes are 256 bytes of matrices, 16 of light direction, 64 of
// cascade parameters, and 4 plus 12 for the flag and its padding, which gives the 352 asserted
// below.
struct ShadowPassParams {
    f32 view_proj[4][16];
    f32 light_dir[4];
    f32 params[4][4];
    u32 static_pass;
    u32 zero[3];
};
static_assert(sizeof(ShadowPassParams) == 352);

// A callback in r->timing, when set, replaces the global setting. Level 2 is the detailed mode:
// the shadow, opaque and overlay code then splits its work into finer GPU scopes.
u32 timing_level(RendererState *r) { return r->timing.level ? r->timing.level() : perf_gpu_timing_enabled(); }

bool recorders(RendererState *r, RendererPhase phase) { return r->features.active_count[phase] > 0; }

// Skips the phase call when no active feature records in it, so callers can name a phase without
// testing first. Code that must do extra work for a phase, such as resolving depth, asks recorders
// itself.
void record(RendererState *r, RendererPhase phase, const RendererRecordContext *ctx)
{
    if (recorders(r, phase)) renderer_record_phase(r, phase, ctx);
}

// Resolves the multisampled scene depth once per frame.
void resolve_depth(RendererState *r)
{
    // With one sample there is nothing to resolve. The flag is cleared at the start of
    // renderer_draw_passes, so the first stage that needs depth pays for the resolve and later
    // calls in the frame return here. Later readers therefore see the depth as it stood at that
    // first resolve.
    if (r->sample_count <= 1 || r->frame->depth_resolved) return;
    gpu_resolve_render_target_depth(r->output->hdr_target);
    r->frame->depth_resolved = 1;
}

GpuTexture hdr_depth(RendererState *r) { return gpu_get_render_target_depth(r->output->hdr_target); }

GpuTexture opaque_depth(RendererState *r)
{
    // While the copy is on, transparent draws write into the scene's own depth, so stages that
    // want opaque surfaces alone must read the copy taken after the opaque pass. Otherwise the
    // scene depth serves for both.
    RendererFrameState *f = r->frame;
    return f->opaque_depth_copy_on ? gpu_get_render_target_depth(f->opaque_depth_copy) : hdr_depth(r);
}

void base_context(RendererState *r, RendererRecordContext *c)
{
    RendererFrameState *f = r->frame;
    // Zeroing first means that a phase sees null or zero for whatever its caller does not add.
    // Inputs such as depth, normals and colour are filled in afterwards by the caller, on this
    // context or on a copy of it.
    memset(c, 0, sizeof *c);
    c->camera = f->has_camera ? &f->camera : nullptr;
    memcpy(c->view_proj, &r->scene_params.view_proj, sizeof c->view_proj);
    c->width = r->render_width;
    c->height = r->render_height;
    c->time = f->time;
}

void output_size(RendererState *r, u32 *w, u32 *h)
{
    v2 s = renderer_output_size(r);
    *w = (u32)s.x;
    *h = (u32)s.y;
}

// The camera's view_proj (identity without a camera) and the output size.
void output_context(RendererState *r, RendererRecordContext *c)
{
    base_context(r, c);
    RendererFrameState *f = r->frame;
    mat4 id{};
    // Steps of five land on elements 0, 5, 10 and 15, the diagonal of the 4x4 matrix.
    for (u32 i = 0; i < 4; i++) id.m[i * 5] = 1.0f;
    memcpy(c->view_proj, f->has_camera ? f->camera.view_proj.m : id.m, sizeof c->view_proj);
    output_size(r, &c->width, &c->height);
}

// The buffers the instance shaders read, as they stand this frame (streams may have grown).
void supply_buffers(RendererState *r)
{
    RendererMaterialState *ms = r->materials;
    RendererModelState *mo = r->models;
    // This must run before the shadow and scene passes: draw_shadows takes the material buffer
    // from this table, and so does any material binding filled from it. Slots of a system that is
    // absent are not written here and keep what they held.
    if (!ms || !mo) return;
    ms->supplied[MAT_SRV_MATERIAL_DATA] = ms->buffer.gpu;
    ms->supplied[MAT_SRV_VERTEX_DATA] = mo->geometry->vertices.gpu;
    ms->supplied[MAT_SRV_DRAW_DATA] = mo->instance_data.gpu;
    ms->supplied[MAT_SRV_TRANSFORMS] = gpu_stream_buffer_gpu_buffer(&mo->transforms);
    ms->supplied[MAT_SRV_BONE_DATA] = gpu_stream_buffer_gpu_buffer(&mo->palette);
    if (r->prepare) {
        ms->supplied[MAT_SRV_INSTANCE_INDICES] = gpu_stream_buffer_gpu_buffer(&r->prepare->instance_indices);
        ms->supplied[MAT_SRV_SHADOW_INDICES] = gpu_stream_buffer_gpu_buffer(&r->prepare->shadow_indices);
    }
    if (r->blendshapes && r->blendshapes->buffers_made) {
        ms->supplied[MAT_SRV_BS_DATA] = r->blendshapes->data.gpu;
        ms->supplied[MAT_SRV_BS_WEIGHTS] = gpu_stream_buffer_gpu_buffer(&r->blendshapes->weight_buf);
    }
}

void flush_uploads(RendererState *r)
{
    // Pushes the CPU-side writes to the GPU buffers before renderer_draw_passes records its first
    // phase. A buffer added to supply_buffers that is written from the CPU needs its flush here
    // too, or the draws read stale contents.
    if (r->materials) gpu_staged_buffer_flush(&r->materials->buffer);
    if (r->models) {
        RendererModelState *ms = r->models;
        geometry_pool_retire_and_flush(ms->geometry);
        gpu_staged_buffer_flush(&ms->instance_data);
        gpu_stream_buffer_flush(&ms->transforms);
        gpu_stream_buffer_flush(&ms->palette);
    }
    if (r->prepare) {
        gpu_stream_buffer_flush(&r->prepare->instance_indices);
        gpu_stream_buffer_flush(&r->prepare->shadow_indices);
    }
    if (r->blendshapes && r->blendshapes->buffers_made) {
        gpu_staged_buffer_flush(&r->blendshapes->data);
        gpu_stream_buffer_flush(&r->blendshapes->weight_buf);
    }
}

// Material bindings: the pool's index buffer and the record's storage slots.
void apply_material_bindings(RendererState *r, const MaterialPipelineRecord *p, RendererMaterial *m)
{
    GpuBindings b{};
    b.index_buffer = r->models->geometry->indices.gpu;
    b.index_format = GPU_INDEX_FORMAT_U16;
    renderer_fill_storage_bindings(r, p, m, &b);
    gpu_apply_bindings(&b);
    for (u32 i = 0; i < p->ub_count; i++) {
        if (p->ub_semantics[i] != MAT_UB_DRAW_PARAMS) continue;
        // The first word is where the material's data starts in the shared material buffer, and
        // the other three pad the block to 16 bytes. Without a material record the draw reads from
        // element 0.
        u32 words[4] = {m ? m->buffer_view.first : 0u, 0, 0, 0};
        gpu_apply_uniform_data(p->ub_bindings[i], words, sizeof words);
    }
}

// Walks draws sharing the pipeline and binding rules of the opaque and transparent lists.
struct ListCursor {
    // The start value matches no real pipeline index, so the first draw of a list counts as a
    // change and binds everything.
    u32 last_pipeline = 0xFFFFFFFFu;
    u64 last_key = 0;
    bool skipping = false;
};

// False when the draw must be skipped (its pipeline is not ready).
bool list_step(RendererState *r, ListCursor *c, u32 pipeline, u64 material, u64 key, bool force_change)
{
    // force_change is for a caller that has just begun a new pass: pipeline and bindings must then
    // be applied again even if the draw uses the same ones as the draw before.
    const bool changed = force_change || pipeline != c->last_pipeline;
    const MaterialPipelineRecord *p = &r->materials->pipelines[pipeline];
    if (changed) {
        c->last_pipeline = pipeline;
        // Readiness is asked once per run of draws that share a pipeline, and the answer is kept
        // in skipping. A pipeline still compiling thus drops its whole run for this pass instead
        // of appearing partway through it.
        c->skipping = gpu_pipeline_status(p->pipeline) != 1;
        if (!c->skipping) {
            gpu_apply_pipeline(p->pipeline);
            renderer_bind_uniform_blocks(r, p);
        }
    }
    if (c->skipping) return false;
    // For example, two buckets with the same pipeline and key bind once and then differ only in
    // push constants, while a new key on the same pipeline renews the bindings alone. A skipped
    // run leaves last_key old, which does no harm because leaving that run is a pipeline change
    // and rebinds anyway.
    if (changed || key != c->last_key) {
        apply_material_bindings(r, p, renderer_material_record(r, material));
        c->last_key = key;
    }
    return true;
}

void begin_hdr_pass(RendererState *r, bool load_color, bool load_depth, bool skip_resolve, bool discard)
{
    GpuPassDesc pass{};
    pass.render_target = r->output->hdr_target;
    memcpy(pass.clear_color, r->frame->clear, sizeof pass.clear_color);
    // Only attachment 0 gets the frame's clear colour. The entries for further attachments stay at
    // the zeros of the initialiser, so extra targets such as the G-buffer do not start out filled
    // with the background colour.
    pass.per_attachment_clear = 1;
    memcpy(pass.attachment_clear_colors[0], r->frame->clear, sizeof pass.attachment_clear_colors[0]);
    pass.load_color = load_color;
    pass.load_depth = load_depth;
    pass.skip_resolve = skip_resolve;
    pass.discard_msaa = discard;
    gpu_begin_pass(&pass);
}

void renderer_draw_opaque_list(RendererState *r)
{
    RendererPrepareState *ps = r->prepare;
    if (!ps || !r->models) return;
    RendererFrameState *f = r->frame;
    ListCursor c;
    const char *zone = nullptr;
    for (u32 i = 0; i < ps->merged.count; i++) {
        const MergedBucket *d = &ps->merged.items[i];
        bool zone_switch = false;
        if (f->profile_opaque) {
            const char *name = renderer_bucket_zone_name(r, d);
            // The pass is split only where the zone name differs from the one before, so
            // neighbouring buckets of one zone share a scope. A split opens a new pass, and
            // zone_switch makes list_step bind everything again for it.
            if (name && (!zone || strcmp(name, zone) != 0) && renderer_split_pass_for_zone(r, name)) {
                zone = name;
                zone_switch = true;
            }
        }
        if (!list_step(r, &c, d->pipeline, d->material, d->binding_id, zone_switch)) continue;
        // The bucket's offset is passed twice, as the push constant and as the last argument of
        // the draw. Both must name the same start in the instance index buffer.
        gpu_set_push_constants(&d->offset, 4);
        gpu_draw_indexed(d->index_count, d->instance_count, d->first_index, d->offset);
    }
}

void renderer_record_transparent_phase(RendererState *r)
{
    RendererRecordContext c;
    base_context(r, &c);
    record(r, RENDERER_PHASE_HDR_TRANSPARENT, &c);
}

void renderer_draw_transparent_list(RendererState *r)
{
    RendererPrepareState *ps = r->prepare;
    if (ps && r->models) {
        ListCursor c;
        // Transparent draws take the instance slots directly after the opaque ones, in sorted
        // order. With opaque_words at 120, the draw at sorted position 3 uses slot 123, whichever
        // item transparent_order points to. A skipped draw still uses up its slot, because the
        // slot comes from j and not from a count of draws made.
        const u32 base = ps->opaque_words;
        for (u32 j = 0; j < ps->transparent_order.count; j++) {
            const TransparentDraw *d = &ps->transparent.items[ps->transparent_order.items[j]];
            if (!list_step(r, &c, d->pipeline, d->material, d->binding_id, false)) continue;
            const u32 instance = base + j;
            gpu_set_push_constants(&instance, 4);
            gpu_draw_indexed(d->index_count, 1, d->first_index, instance);
        }
    }
    // Feature draws come after the whole sorted list and are not interleaved with it by depth.
    // They are recorded even when there is no prepared list.
    renderer_record_transparent_phase(r);
}

// A transparent feature that is active, in the view mask and has work (its query decides).
bool transparent_feature_work(RendererState *r, bool depth_only)
{
    const RendererFeatureRegistry *reg = &r->features;
    for (u32 slot = 0; slot < reg->count; slot++) {
        const RendererFeatureEntry *e = &reg->entries[slot];
        if (!e->in_use || !e->active || !e->record[RENDERER_PHASE_HDR_TRANSPARENT]) continue;
        if (depth_only && !(e->flags & RENDERER_FEATURE_SAMPLES_DEPTH)) continue;
        // A layer mask of zero puts no limit on the views. Otherwise the feature must share at
        // least one bit with the renderer's mask.
        if (e->layer_mask && !(e->layer_mask & r->layer_mask)) continue;
        int (*q)(void *) = e->has_work[RENDERER_PHASE_HDR_TRANSPARENT];
        return !q || q(e->user) != 0;
    }
    return false;
}

void renderer_record_overlay_phase(RendererState *r)
{
    RendererFrameState *f = r->frame;
    if (!recorders(r, RENDERER_PHASE_OVERLAY)) return;
    RendererRecordContext c;
    // The overlay draws into the output pass that the caller has open, so its context carries the
    // output size and the camera's own matrix rather than the render size and the scene's matrix.
    output_context(r, &c);
    f->recording_overlay = 1;
    f->profile_overlay = timing_level(r) == 2;
    renderer_record_phase(r, RENDERER_PHASE_OVERLAY, &c);
    f->recording_overlay = 0;
    f->profile_overlay = 0;
    JX_ASSERTF(!f->overlay_suspended, "assert triggered: renderer_overlay_suspend without renderer_overlay_resume");
}

// ---- Shadows. ----

struct ShadowContext {
    const RendererShadowCascades *cascades;
    ShadowPassParams params;
    GpuBindings instance_bindings;
};

// Clears chosen cascades of a shared atlas by drawing into them. Depth is loaded so that the other
// cascades survive, the viewport confines the draw to one rectangle, and a three-vertex draw with
// shadow pipeline 1 overwrites the depth inside it. A plain clearing pass would wipe the
// neighbours as well.
void renderer_clear_shadow_cascades(RendererState *r, const RendererShadowCascades *cs, GpuRenderTarget target, u32 mask)
{
    for (u32 i = 0; i < cs->count; i++) {
        if (!(mask & (1u << i))) continue;
        GpuPassDesc pass{};
        pass.render_target = target;
        pass.load_depth = 1;
        pass.viewport = GpuViewportRect{(u32)cs->atlas_rect[i][0], (u32)cs->atlas_rect[i][1], (u32)cs->atlas_rect[i][2],
                                        (u32)cs->atlas_rect[i][3]};
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(r->output->shadow_pipelines[1]);
        gpu_draw(3, 1);
        gpu_end_pass();
    }
}

// Must be called inside an open shadow pass. The matrices and parameters come from the same block
// the caster draws upload, so feature shadows line up with the model shadows. Both callers pass -1
// as the cascade and say through mask which cascades to cover.
void renderer_record_shadow_phase(RendererState *r, const ShadowContext *s, i32 cascade, u32 is_static, u32 mask)
{
    RendererRecordContext c{};
    RendererFrameState *f = r->frame;
    const RendererShadowCascades *cs = s->cascades;
    c.camera = f->has_camera ? &f->camera : nullptr;
    c.cascade = cascade;
    c.width = c.height = cs->atlas_size;
    c.time = f->time;
    c.cascade_count = cs->count;
    memcpy(c.cascade_view_proj, s->params.view_proj, sizeof c.cascade_view_proj);
    memcpy(c.cascade_params, s->params.params, sizeof c.cascade_params);
    memcpy(c.light_dir, s->params.light_dir, sizeof c.light_dir);
    c.static_shadow = is_static;
    c.cascade_mask = mask;
    renderer_record_phase(r, RENDERER_PHASE_SHADOW, &c);
}

// The shadow instance bindings, completed by the material's own for a pass pipeline.
GpuBindings renderer_shadow_draw_bindings(RendererState *r, const ShadowContext *s, u32 pipeline, MaterialHandle material)
{
    // Works on a copy, so one material's buffers do not leak into the next bucket. The default
    // pipeline has no material record and uses the shared bindings unchanged.
    GpuBindings b = s->instance_bindings;
    if (pipeline != DEFAULT_SHADOW_PIPELINE)
        renderer_fill_storage_bindings(r, &r->materials->pipelines[pipeline], renderer_material_record(r, material), &b);
    return b;
}

// Draws the buckets whose static flag matches, then lets features record into the same pass.
// Features that change each frame and features with static shadows are asked separately, since the
// second kind may be wanted for fewer cascades than mask covers.
void renderer_draw_shadow_casters(RendererState *r, ShadowContext *s, GpuRenderTarget target, u32 is_static, u32 mask,
                         bool dynamic_recording, u32 static_recording)
{
    RendererPrepareState *ps = r->prepare;
    const RendererShadowCascades *cs = s->cascades;
    s->params.static_pass = is_static;
    static_recording &= mask;
    bool any = false;
    for (u32 i = 0; ps && i < ps->merged_shadows.count; i++) {
        const MergedShadowBucket *d = &ps->merged_shadows.items[i];
        any |= d->is_static == is_static && d->instance_count > 0;
    }
    // Without a matching bucket or a feature to call, no pass is opened, so the target is left
    // untouched and the load and store of a large atlas are saved.
    if (!any && !dynamic_recording && !static_recording) return;
    GpuPassDesc pass{};
    pass.render_target = target;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
    GpuViewport vp[4];
    for (u32 i = 0; i < cs->count; i++) {
        // Viewport i is the atlas rectangle of cascade i. All are set together because one pass
        // covers every cascade, with no pass per cascade.
        vp[i] = GpuViewport{cs->atlas_rect[i][0], cs->atlas_rect[i][1], cs->atlas_rect[i][2], cs->atlas_rect[i][3], 0.0f, 1.0f};
    }
    if (cs->count) gpu_set_viewports(vp, cs->count);
    // Zero is a valid pipeline index and may be a valid key, so a separate flag is needed to force
    // the binding for the first bucket drawn.
    bool first = true;
    u32 last_pipeline = 0;
    u64 last_key = 0;
    for (u32 i = 0; ps && i < ps->merged_shadows.count; i++) {
        const MergedShadowBucket *d = &ps->merged_shadows.items[i];
        if (d->is_static != is_static || !d->instance_count) continue;
        if (first || d->pipeline != last_pipeline || d->binding_id != last_key) {
            if (d->pipeline == DEFAULT_SHADOW_PIPELINE) {
                gpu_apply_pipeline(r->output->shadow_pipelines[0]);
            } else {
                const MaterialPipelineRecord *p = &r->materials->pipelines[d->pipeline];
                gpu_apply_pipeline(p->pipeline);
                renderer_bind_uniform_blocks(r, p);
            }
            const GpuBindings b = renderer_shadow_draw_bindings(r, s, d->pipeline, d->material);
            // Scene constants go to slot 0 and shadow constants to slot 1. They are applied again
            // after each pipeline change, because renderer_bind_uniform_blocks may have bound the
            // material's own blocks just before.
            GpuUniformAlloc a = renderer_scene_params(r);
            gpu_apply_uniforms(0, &a);
            gpu_apply_uniform_data(1, &s->params, sizeof s->params);
            gpu_apply_bindings(&b);
            first = false;
            last_pipeline = d->pipeline;
            last_key = d->binding_id;
        }
        gpu_set_push_constants(&d->offset, 4);
        gpu_draw_indexed(d->index_count, d->instance_count, d->first_index, d->offset);
    }
    if (dynamic_recording) renderer_record_shadow_phase(r, s, -1, 0, mask);
    if (static_recording) renderer_record_shadow_phase(r, s, -1, 1, static_recording);
    gpu_end_pass();
}

// The comparison is exact on purpose of reuse: a rectangle that moved or changed size by any
// amount no longer matches what the atlas holds from last frame.
bool rect_equal(const f32 *a, const f32 *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }

// Puts the cached static depth back into the atlas before this frame's moving casters are drawn.
// Last frame's casters spoiled only part of each cascade, so where the atlas can still be relied
// on, just those dirty rectangles are redrawn from the cache. Otherwise the whole texture is
// copied.
void renderer_restore_static_shadows(RendererState *r, const RendererShadowCascades *cs, GpuRenderTarget atlas,
                            GpuRenderTarget cache, u32 mask)
{
    RendererFrameState *f = r->frame;
    GpuTexture cache_depth = gpu_get_render_target_depth(cache);
    GpuTextureInfo info{};
    const bool same = atlas.id == f->last_atlas.id && cache.id == f->last_cache.id;
    const bool sized = gpu_get_texture_info(cache_depth, &info) && info.width && info.height;
    f32 quads[4][4];
    u32 quad_count = 0;
    bool all_whole = true;
    for (u32 i = 0; i < cs->count; i++) {
        if (!(mask & (1u << i))) continue;
        const f32 *rc = cs->atlas_rect[i];
        // Turns x, y, width, height into corners. A cascade at {1024, 0, 1024, 1024} becomes
        // {1024, 0, 2048, 1024}.
        f32 q[4] = {rc[0], rc[1], rc[0] + rc[2], rc[1] + rc[3]};
        // The dirty rectangle is enough only if the cascade was restored from the cache last
        // frame, its cached content was not just rebuilt, and it sits in the same place. If one of
        // these fails, the atlas differs from the cache beyond the dirty area and the whole
        // cascade is needed.
        if ((f->last_static_mask & (1u << i)) && !(cs->rebuild_mask & (1u << i)) && rect_equal(rc, f->last_rects[i])) {
            memcpy(q, f->dirty[i], sizeof q);
            all_whole = false;
        }
        // An empty dirty rectangle means that no caster touched this cascade last frame, so it
        // already matches the cache.
        if (q[0] >= q[2] || q[1] >= q[3]) continue;
        if (sized) {
            const f32 w = (f32)info.width, h = (f32)info.height;
            // Pixels become clip coordinates, with y flipped because pixel rows count downwards.
            // In a 2048 by 2048 cache, x from 1024 to 2048 becomes 0 to 1, and y from 0 to 1024
            // becomes 1 to 0.
            quads[quad_count][0] = 2.0f * q[0] / w - 1.0f;
            quads[quad_count][1] = 1.0f - 2.0f * q[1] / h;
            quads[quad_count][2] = 2.0f * q[2] / w - 1.0f;
            quads[quad_count][3] = 1.0f - 2.0f * q[3] / h;
        }
        quad_count++;
    }
    // With every cascade needed whole, partial quads save nothing. With a different atlas or
    // cache, last frame's record describes other textures, and without a size no quads were
    // computed. The copy also covers cascades outside mask, and draw_shadows clears those
    // afterwards.
    if (all_whole || !same || !sized) {
        const GpuTexture atlas_depth = gpu_get_render_target_depth(atlas);
        gpu_copy_texture(cache_depth, atlas_depth);  // leaves both readable for the lit passes
        return;
    }
    if (!quad_count) return;
    gpu_texture_barrier(cache_depth, GPU_USAGE_SHADER_READ);
    GpuPassDesc pass{};
    pass.render_target = atlas;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(r->output->shadow_pipelines[2]);
    f32 block[4][4] = {};
    // The uniform block has room for four quads whatever the count, with unused entries left at
    // zero. The draw below uses six vertices per quad and one instance for each quad filled in.
    memcpy(block, quads, quad_count * sizeof quads[0]);
    gpu_apply_uniform_data(0, block, sizeof block);
    GpuBindings b{};
    b.texture_count = 1;
    b.textures[0] = cache_depth;
    gpu_apply_bindings(&b);
    gpu_draw(6, quad_count);
    gpu_end_pass();
}

bool shadows_on(RendererState *r)
{
    // Shadows need the setting, a provider that can fit cascades, and the feature that owns the
    // provider to be present and active. Switching that feature off therefore stops the shadow
    // passes as well.
    if (!r->shadows_enabled || !r->shadow_provider.fit) return false;
    const RendererFeatureEntry *e = renderer_feature_entry(r, r->shadow_owner);
    return e && e->active;
}

// Prepares the atlas in three steps: rebuild stale cascades in the static cache, restore or clear
// the atlas, then draw this frame's casters over it. The end records what was drawn where, and the
// next frame's restore depends on that record.
void draw_shadows(RendererState *r)
{
    RendererFrameState *f = r->frame;
    RendererPrepareState *ps = r->prepare;
    const RendererShadowCascades *cs = &ps->cascades;
    const u32 n = cs->count > 4 ? 4 : cs->count;
    // One bit for each cascade: three cascades give 7, and none gives 0.
    const u32 all = n ? (1u << n) - 1 : 0;
    const GpuRenderTarget atlas = r->shadow_provider.atlas, cache = r->shadow_provider.static_cache;
    const bool detailed = timing_level(r) == 2;
    if (!detailed) renderer_gpu_scope_begin(r, "g.shadows");

    ShadowContext s{};
    s.cascades = cs;
    memcpy(s.params.view_proj, cs->view_proj, sizeof s.params.view_proj);
    if (r->shadow_light_index >= 0) {
        const v3 d = r->lights[r->shadow_light_index].direction;
        s.params.light_dir[0] = d.x;
        s.params.light_dir[1] = d.y;
        s.params.light_dir[2] = d.z;
    }
    memcpy(s.params.params, cs->params, sizeof s.params.params);
    RendererModelState *ms = r->models;
    // The position in this array is the slot the shadow shaders read from, so the order must not
    // change without them. The count set below must match its length.
    const GpuBuffer order[7] = {ms->instance_data.gpu,
                                gpu_stream_buffer_gpu_buffer(&ps->instance_indices),
                                ms->geometry->vertices.gpu,
                                r->materials->supplied[MAT_SRV_MATERIAL_DATA],
                                gpu_stream_buffer_gpu_buffer(&ms->transforms),
                                gpu_stream_buffer_gpu_buffer(&ms->palette),
                                gpu_stream_buffer_gpu_buffer(&ps->shadow_indices)};
    s.instance_bindings.index_buffer = ms->geometry->indices.gpu;
    s.instance_bindings.index_format = GPU_INDEX_FORMAT_U16;
    s.instance_bindings.srv_buffer_count = 7;
    memcpy(s.instance_bindings.srv_buffers, order, sizeof order);

    const bool cached = gpu_handle_generation(cache.id) != 0;
    // S holds the cascades served from the cache and R those of them to be redrawn into it first.
    // With all at 15, rebuild_mask at 2 and keep_mask at 5, S is 7 and R is 2. Cascade 3 then
    // bypasses the cache and is cleared and drawn in the atlas directly. Without a cache both
    // masks are 0.
    const u32 S = cached ? all & (cs->rebuild_mask | cs->keep_mask) : 0;
    const u32 R = S & cs->rebuild_mask;
    const RendererFeatureRegistry *reg = &r->features;
    // Features with static shadows are part of the active count, so a larger count means that at
    // least one feature draws shadows that change each frame.
    const bool D = reg->active_count[RENDERER_PHASE_SHADOW] > reg->static_shadow_count;
    const bool static_recorders = reg->static_shadow_count > 0;

    if (R) {
        if (detailed) renderer_gpu_scope_begin(r, "g.shadows.rebuild");
        renderer_clear_shadow_cascades(r, cs, cache, R);
        renderer_draw_shadow_casters(r, &s, cache, 1, R, false, static_recorders ? R : 0);
        if (detailed) renderer_gpu_scope_end(r);
    }
    if (detailed) renderer_gpu_scope_begin(r, "g.shadows.restore");
    if (S) {
        renderer_restore_static_shadows(r, cs, atlas, cache, S);
        if (all & ~S) renderer_clear_shadow_cascades(r, cs, atlas, all & ~S);
    } else {
        // No cascade comes from the cache, so an empty pass that does not load depth clears the
        // whole atlas at once.
        GpuPassDesc pass{};
        pass.render_target = atlas;
        gpu_begin_pass(&pass);
        gpu_end_pass();
    }
    if (detailed) {
        renderer_gpu_scope_end(r);
        renderer_gpu_scope_begin(r, "g.shadows.casters");
    }
    // Moving casters go into every cascade. Features with static shadows record here only for
    // cascades outside S, since for those inside S their depth arrived with the cache.
    renderer_draw_shadow_casters(r, &s, atlas, 0, all, D, static_recorders ? all & ~S : 0);

    f->last_static_mask = S;
    f->last_atlas = atlas;
    f->last_cache = cache;
    memcpy(f->dirty, ps->caster_rects, sizeof f->dirty);
    for (u32 i = 0; i < n; i++) {
        memcpy(f->last_rects[i], cs->atlas_rect[i], sizeof f->last_rects[i]);
        // caster_rects covers the prepared casters and not what features draw for themselves. When
        // a changing feature recorded shadows, the whole cascade is marked dirty so that the next
        // restore removes its old depth as well.
        if (D && (S & (1u << i))) {
            const f32 *rc = cs->atlas_rect[i];
            f->dirty[i][0] = rc[0];
            f->dirty[i][1] = rc[1];
            f->dirty[i][2] = rc[0] + rc[2];
            f->dirty[i][3] = rc[1] + rc[3];
        }
    }
    renderer_gpu_scope_end(r);
}

void shadow_context(RendererState *r, RendererRecordContext *c, bool on)
{
    // With shadows off, the context keeps a cascade count of zero from base_context, which tells a
    // feature that the cascade fields hold nothing.
    if (!on) return;
    const RendererShadowCascades *cs = &r->prepare->cascades;
    c->cascade_count = cs->count;
    memcpy(c->cascade_view_proj, cs->view_proj, sizeof c->cascade_view_proj);
    memcpy(c->cascade_frusta, cs->frusta, sizeof c->cascade_frusta);
    if (r->shadow_light_index >= 0) {
        const v3 d = r->lights[r->shadow_light_index].direction;
        c->light_dir[0] = d.x;
        c->light_dir[1] = d.y;
        c->light_dir[2] = d.z;
    }
}

// ---- Window size and the render size. ----

void update_window(RendererState *r)
{
    RendererFrameState *f = r->frame;
    // When the host has set its own output target, the window does not decide the size and the
    // swapchain is left alone.
    if (r->output->output_target_set) return;
    JxWindowMetrics m{};
    jx_window_metrics(&m);
    const f32 ratio = m.render_dpr;
    // A window without area or with an unusable ratio keeps the last good size. The negated
    // comparison also rejects NaN, and isfinite rejects infinity.
    if (!m.width || !m.height || !(ratio > 0.0f) || !isfinite(ratio)) return;
    if (m.width == f->window_width && m.height == f->window_height && fabsf(ratio - f->window_ratio) <= 1.1920929e-7f) return;
    f->window_width = m.width;
    f->window_height = m.height;
    f->window_ratio = ratio;
    // The product is truncated, so 1001 units at a ratio of 1.5 give 1501 pixels. A tiny window is
    // raised to one pixel, because a swapchain cannot have a side of zero.
    u32 w = (u32)((f32)m.width * ratio), h = (u32)((f32)m.height * ratio);
    gpu_resize_swapchain(w ? w : 1, h ? h : 1);
    renderer_apply_window_metrics(r, m.width, m.height, ratio);
}

// The render-size targets at w x h; false when one could not be remade (no device memory).
static bool resize_outputs(RendererState *r, u32 w, u32 h)
{
    RendererOutputState *o = r->output;
    bool ok = !o->hdr_target.id || gpu_resize_render_target(o->hdr_target, w, h);
    // The resize stands before "&& ok" so that it runs even after the first one failed. The
    // roll-back in update_render_size needs this: both targets must be asked back to the old size.
    if (r->prepass_normals && o->structure_target.id) ok = gpu_resize_render_target(o->structure_target, w, h) && ok;
    return ok;
}

void update_render_size(RendererState *r)
{
    RendererOutputState *o = r->output;
    // The resize hooks publish their new outputs, which a feature may not do during the draw:
    // a change asked for then waits for the next frame.
    if (r->features.in_draw) {
        // renderer_follow_window picks the flag up at the start of the next draw, before in_draw
        // is set.
        o->size_dirty = 1;
        return;
    }
    const u32 old_w = r->render_width, old_h = r->render_height;
    renderer_compute_render_size(r);
    if (r->render_width == old_w && r->render_height == old_h) return;
    if (!resize_outputs(r, r->render_width, r->render_height)) {
        // Everything stays at the size the targets are asked back to; the next change of size
        // tries again.
        resize_outputs(r, old_w, old_h);
        r->render_width = old_w, r->render_height = old_h;
        return;
    }
    // The stored history belongs to the old size, so it must not be blended into the first frame
    // at the new one.
    r->main_history.valid = 0;
    RendererResizeInfo info{r->render_width, r->render_height, 0, 0};
    renderer_post_size_of(r, &info.post_width, &info.post_height);
    RendererFeatureRegistry *reg = &r->features;
    // Inactive features are told too, so their targets fit when they are switched on again. All
    // resize hooks run before the first invalidate hook, so a feature that drops its history can
    // count on the other features having handled the new size.
    for (u32 s = 0; s < reg->count; s++) {
        RendererFeatureEntry *e = &reg->entries[s];
        if (e->in_use && e->resize) e->resize(r, &info, e->user);
    }
    for (u32 s = 0; s < reg->count; s++) {
        RendererFeatureEntry *e = &reg->entries[s];
        if (e->in_use && e->invalidate) e->invalidate(r, 1, e->user);
    }
}

// ---- TILE and DIRECT. ----

void renderer_draw_tile_direct(RendererState *r, const RendererBeginFrameDesc *desc)
{
    RendererFrameState *f = r->frame;
    RendererRecordContext c;
    base_context(r, &c);
    record(r, RENDERER_PHASE_AFTER_DEPTH_PREPASS, &c);
    const bool tile = !r->direct_output;
    if (tile) renderer_update_grade_table(r);
    // Without an output there is nothing to draw into. The return comes before a scope or pass is
    // opened, so nothing is left to close, and the caller still does its end-of-frame work.
    if (!renderer_acquire_output(r, desc)) return;
    GpuPassDesc pass{};
    const bool msaa = r->sample_count > 1 && r->output->tile_msaa.id;
    pass.render_target = msaa ? r->output->tile_msaa : r->output_target;
    if (msaa) pass.resolve_target = r->output_target;
    memcpy(pass.clear_color, f->clear, sizeof pass.clear_color);
    if (tile) {
        renderer_gpu_scope_begin(r, "g.tile");
        pass.tile_stage = 1; // non-zero begins a tile pass, in its stage 0
        pass.tile_format = GPU_TEXTURE_FORMAT_R11G11B10F; // the in-tile HDR surface every tile pipeline writes
        pass.tile_coverage = r->output_coverage;
    } else {
        renderer_gpu_scope_begin(r, "g.direct");
    }
    gpu_begin_pass(&pass);
    record(r, RENDERER_PHASE_HDR_BACKGROUND, &c);
    renderer_draw_opaque_list(r);
    record(r, RENDERER_PHASE_HDR_OPAQUE, &c);
    if (!f->transparent_off) renderer_draw_transparent_list(r);
    if (tile) {
        // Moves from the scene stage to the output stage of the same pass. Draws after this write
        // the output and read the scene colour from tile memory, so the final state gets a default
        // texture as its source and its sharpening, which would have to sample a finished image,
        // is turned off.
        gpu_next_stage();
        RendererFinalState *fp = r->final_pass;
        fp->source = renderer_default_texture(r, 0, 3);
        fp->sharpen_amount = 0.0f;
        fp->sharpen_mode = 0;
        fp->raw_source = 0;
    }
    r->final_pass->scene_depth = gpu_get_render_target_depth(r->output->default_shadow_depth);
    renderer_record_overlay_phase(r);
    gpu_end_pass();
    renderer_gpu_scope_end(r);
}

// The output's depth pipeline for the current output shape, made once per shape (compiled
// in the background: until it is ready the output keeps its depth).
GpuPipeline output_depth_pipeline(RendererState *r)
{
    RendererFrameState *f = r->frame;
    const u64 key = renderer_output_key(r);
    for (u32 i = 0; i < f->depth_out_count; i++) {
        if (f->depth_out[i].key == key) return f->depth_out[i].pipeline;
    }
    const GpuPipelineDesc *builtin = renderer_builtin_pipeline("final_depth_out");
    // Nothing is stored under the key in this case, so a later call looks again. The null pipeline
    // never reports ready, and the caller then skips its draw.
    if (!builtin) return GpuPipeline{0};
    GpuPipelineDesc d = *builtin;
    renderer_setup_final_pipeline(r, &d);
    d.no_depth = 0;
    d.depth_test = 1;
    d.depth_write = 1;
    // Depth writes take effect only while the depth test is enabled, so the test is on but passes
    // every pixel.
    d.depth_compare = GPU_COMPARE_ALWAYS;
    d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    d.color_write_disabled = 1;  // the shader writes depth only; the graded colour stays
    d.compile_async = 1;
    const GpuPipeline made = gpu_make_pipeline(&d);
    // Growing may move the array, so the pointer is replaced before the new entry is written. The
    // entry is stored while its pipeline may still be compiling, which keeps later frames from
    // starting the same compilation again.
    f->depth_out = (RendererOutputDepthPipeline *)renderer_grow_array(&r->allocator, f->depth_out,
                                                                     &f->depth_out_capacity, f->depth_out_count + 1,
                                                                     0, sizeof(RendererOutputDepthPipeline));
    f->depth_out[f->depth_out_count++] = RendererOutputDepthPipeline{key, made};
    return made;
}

// ---- FULL. ----

void draw_full(RendererState *r, const RendererBeginFrameDesc *desc)
{
    RendererFrameState *f = r->frame;
    RendererOutputState *o = r->output;
    RendererPrepareState *ps = r->prepare;
    const u32 level = timing_level(r);
    RendererRecordContext c;
    base_context(r, &c);

    // Depth pre-pass.
    GpuTexture prepass_depth{};
    if (o->depth_prepass_on && r->models && ps) {
        renderer_gpu_scope_begin(r, "g.prepass");
        GpuPassDesc pass{};
        pass.load_color = pass.load_depth = f->no_clear;
        if (r->prepass_normals) {
            pass.render_target = o->structure_target;
            // Unless the normals are made at the scene's sample count, the pre-pass writes its
            // depth straight into the HDR target. The depth handed on after the pass is picked by
            // the same flag, so the two must change together.
            if (!o->prepass_normals_at_msaa) pass.depth_target = o->hdr_target;
        } else {
            pass.render_target = o->hdr_target;
            memcpy(pass.clear_color, f->clear, sizeof pass.clear_color);
            pass.per_attachment_clear = 1;
            memcpy(pass.attachment_clear_colors[0], f->clear, sizeof pass.attachment_clear_colors[0]);
            // The colour here is just the clear value and the opaque pass continues from it, so
            // resolving it now would be wasted.
            pass.skip_resolve = 1;
        }
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(o->depth_prepass_pipeline);
        GpuUniformAlloc a = renderer_scene_params(r);
        gpu_apply_uniforms(0, &a);
        renderer_apply_depth_bindings(r, gpu_stream_buffer_gpu_buffer(&ps->instance_indices), r->neutral_storage);
        for (u32 i = 0; i < ps->merged.count; i++) {
            const MergedBucket *d = &ps->merged.items[i];
            if (d->kind != 0) continue;
            const RendererMaterial *m = renderer_material_record(r, d->material);
            // A LOD fade leaves pixels out: its depth is written by its own pass.
            if (m && (m->skips_depth_prepass || d->pipeline == m->lod_fade_pipeline_index)) continue;
            gpu_set_push_constants(&d->offset, 4);
            gpu_draw_indexed(d->index_count, d->instance_count, d->first_index, d->offset);
        }
        RendererRecordContext pc = c;
        pc.prepass_normals = r->prepass_normals;
        record(r, RENDERER_PHASE_DEPTH_PREPASS, &pc);
        gpu_end_pass();
        renderer_gpu_scope_end(r);
        prepass_depth = o->prepass_normals_at_msaa ? gpu_get_render_target_depth(o->structure_target) : hdr_depth(r);
    }
    {
        RendererRecordContext pc = c;
        // Without a pre-pass this is a null texture, and features recording in this phase have to
        // cope with that.
        pc.depth = prepass_depth;
        if (r->prepass_normals) pc.normals = gpu_get_render_target_color(o->structure_target, 0);
        record(r, RENDERER_PHASE_AFTER_DEPTH_PREPASS, &pc);
    }

    const bool transparent_list = ps && ps->transparent_order.count > 0;
    const bool T = !f->transparent_off && (transparent_list || transparent_feature_work(r, false));
    // True when the transparent pass follows with no reader of the resolved colour in between: no
    // scene copy and no feature recording before it. The opaque pass can then leave its samples
    // unresolved, and the transparent pass resolves once for both.
    const bool E = T && !f->scene_copy.id && !recorders(r, RENDERER_PHASE_BEFORE_TRANSPARENT);
    // A pre-pass that wrote into the HDR target already cleared its colour, so the opaque pass
    // loads it instead of clearing a second time. A pre-pass with normals used another target and
    // left that clear to be done.
    const bool depth_only_prepass = o->depth_prepass_on && !r->prepass_normals;
    const bool load_color = f->no_clear || depth_only_prepass;
    const bool load_depth = f->no_clear || o->depth_primed;

    f->profile_opaque = level == 2;
    if (f->profile_opaque && !f->profile_logged && ps) {
        f->profile_logged = 1;
        for (u32 i = 0; i < ps->merged.count; i++) {
            const MergedBucket *d = &ps->merged.items[i];
            // A bucket of 3000 indices has 1000 triangles. Drawn 40 times it makes 40000 and is
            // logged, drawn 20 times it stays under the limit. The product is taken in 64 bits so
            // that large instance counts do not overflow.
            const u32 per = d->index_count / 3;
            const u64 tris = (u64)per * d->instance_count;
            if (tris < 30000) continue;
            JX_LOG_INFO("rendering", "gpu_profile draw: %#%.% order % kind % tris/inst % inst % tris %",
                        r->materials->pipelines[d->pipeline].name, d->pipeline, d->first_index, d->order, d->kind, per,
                        d->instance_count, tris);
        }
    }
    const bool defer = f->profile_opaque || E;
    const bool discard = !f->profile_opaque && !T;
    renderer_gpu_scope_begin(r, f->profile_opaque ? "g.opaque.sky" : "g.opaque");
    begin_hdr_pass(r, load_color, load_depth, defer, discard);
    record(r, RENDERER_PHASE_HDR_BACKGROUND, &c);
    renderer_draw_opaque_list(r);
    record(r, RENDERER_PHASE_HDR_OPAQUE, &c);
    if (f->profile_opaque) {
        gpu_end_pass();
        renderer_gpu_scope_end(r);
        renderer_gpu_scope_begin(r, "g.opaque.close");
        begin_hdr_pass(r, true, true, defer, discard);
        // From here on renderer_split_pass_for_zone does nothing, so a later caller cannot break
        // up a pass that is not the opaque one.
        f->profile_opaque = 0;
    }
    gpu_end_pass();
    renderer_gpu_scope_end(r);

    // Taken before the transparent pass writes depth, since afterwards the opaque depth is gone.
    // The resolve comes first so that a multisampled scene has a current single-sample depth to
    // copy.
    if (f->opaque_depth_copy_on) {
        resolve_depth(r);
        gpu_copy_texture(hdr_depth(r), gpu_get_render_target_depth(f->opaque_depth_copy));
    }
    const u32 sampling = r->features.depth_stage_mask;
    if (recorders(r, RENDERER_PHASE_BEFORE_TRANSPARENT)) {
        if (sampling & SAMPLES_BEFORE_TRANSPARENT) resolve_depth(r);
        RendererRecordContext bc = c;
        bc.depth = opaque_depth(r);
        renderer_record_phase(r, RENDERER_PHASE_BEFORE_TRANSPARENT, &bc);
    }
    const GpuTexture hdr_color = gpu_get_render_target_color(o->hdr_target, 0);
    // While the blit pipeline is still compiling, the copy is left out and the target keeps its
    // previous content. Both barriers matter: the first makes the scene colour readable for the
    // blit, the second makes the copy readable for the transparent draws.
    if (f->scene_copy.id && gpu_pipeline_status(o->blit_simple) == 1) {
        gpu_texture_barrier(hdr_color, GPU_USAGE_SHADER_READ);
        renderer_gpu_scope_begin(r, "g.scene_copy");
        GpuPassDesc pass{};
        pass.render_target = f->scene_copy;
        pass.load_color = pass.load_depth = 1;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(o->blit_simple);
        GpuBindings b{};
        b.texture_count = 1;
        b.textures[0] = hdr_color;
        gpu_apply_bindings(&b);
        gpu_draw(3, 1);
        gpu_end_pass();
        renderer_gpu_scope_end(r);
        gpu_texture_barrier(gpu_get_render_target_color(f->scene_copy, 0), GPU_USAGE_SHADER_READ);
    }
    if (T) {
        renderer_gpu_scope_begin(r, "g.transparent");
        // A resolve cannot happen inside the pass, so the need is settled before it begins. Listed
        // draws always get resolved depth, while features get it only if one of them samples depth
        // and has work.
        if (transparent_list || ((sampling & SAMPLES_TRANSPARENT) && transparent_feature_work(r, true))) resolve_depth(r);
        GpuPassDesc pass{};
        pass.render_target = o->hdr_target;
        pass.load_color = pass.load_depth = 1;
        // Read-only depth lets the transparent shaders sample the depth buffer they are tested
        // against. It has to be given up when a draw in the list writes depth.
        pass.depth_read_only = !(ps && ps->transparent_writes_depth);
        pass.discard_msaa = 1;
        gpu_begin_pass(&pass);
        renderer_draw_transparent_list(r);
        gpu_end_pass();
        renderer_gpu_scope_end(r);
    }
    if (recorders(r, RENDERER_PHASE_BEFORE_RESOLVE)) {
        if (sampling & SAMPLES_BEFORE_RESOLVE) resolve_depth(r);
        RendererRecordContext bc = c;
        bc.depth = opaque_depth(r);
        bc.hdr_color = hdr_color;
        renderer_record_phase(r, RENDERER_PHASE_BEFORE_RESOLVE, &bc);
    }
    RendererFinalState *fp = r->final_pass;
    fp->source = hdr_color;
    r->post_color = hdr_color;
    // The configured sharpening is set aside and zeroed, so that after the next phase a non-zero
    // value can only come from a feature. If none was set, the saved values return below.
    const f32 sharpen = fp->sharpen_amount;
    const u32 sharpen_mode = fp->sharpen_mode;
    fp->sharpen_amount = 0.0f;
    fp->sharpen_mode = 0;
    if (recorders(r, RENDERER_PHASE_AFTER_RESOLVE)) {
        RendererRecordContext ac;
        base_context(r, &ac);
        memcpy(ac.view_proj, f->has_camera ? f->camera.view_proj.m : ac.view_proj, sizeof ac.view_proj);
        // With this upscaler on, the features of this phase work towards the output size rather
        // than the render size.
        if (r->taau_enabled) output_size(r, &ac.width, &ac.height);
        ac.color = hdr_color;
        if (sampling & SAMPLES_AFTER_RESOLVE) resolve_depth(r);
        ac.depth = opaque_depth(r);
        if (r->gbuffer_enabled) {
            ac.gbuffer1 = gpu_get_render_target_color(o->hdr_target, 1);
            // The upscaler's own data takes attachments 3 and 5, and the second G-buffer texture
            // then moves from attachment 2 to 4. These indices must agree with how the HDR target
            // was made.
            ac.gbuffer2 = gpu_get_render_target_color(o->hdr_target, r->taau_enabled ? 4 : 2);
        }
        if (r->taau_enabled) {
            ac.taau5 = gpu_get_render_target_color(o->hdr_target, 5);
            ac.taau3 = gpu_get_render_target_color(o->hdr_target, 3);
            if (o->taau_aux_attachment) ac.taau_aux = ac.taau3;
        }
        renderer_record_phase(r, RENDERER_PHASE_AFTER_RESOLVE, &ac);
        // A feature hands on its result by replacing r->post_color. A changed id makes that
        // texture the source of the final pass, otherwise the resolved scene colour stays.
        if (r->post_color.id != hdr_color.id) fp->source = r->post_color;
    }
    renderer_update_grade_table(r);
    if (!fp->sharpen_mode && !fp->sharpen_amount) {
        fp->sharpen_amount = sharpen;
        fp->sharpen_mode = sharpen_mode;
    }
    // An image still below output size is enlarged later, and sharpening it first would enlarge
    // the sharpening artefacts too. This overrides an amount set by a feature as well. At a render
    // scale of 0.75 without the temporal upscaler, the amount becomes 0.
    if (!r->taau_enabled && r->render_scale < 1.0f) fp->sharpen_amount = 0.0f;
    if (!renderer_acquire_output(r, desc)) return;

    GpuTexture scene_depth;
    if (f->opaque_depth_copy_on) {
        scene_depth = gpu_get_render_target_depth(f->opaque_depth_copy);
    } else {
        scene_depth = hdr_depth(r);
        // Resolving depth costs time, so it is done only for a final shader other than the
        // standard one or for a stereo output that carries depth. If no earlier stage resolved it
        // either, a neutral depth texture is bound in its place, the stereo one when there are two
        // or more views and it exists.
        if (r->sample_count > 1) {
            if (fp->current != fp->standard || renderer_stereo_output_has_depth(r)) resolve_depth(r);
            if (!f->depth_resolved) {
                scene_depth = r->view_count >= 2 && o->stereo_neutral.id ? gpu_get_render_target_depth(o->stereo_neutral)
                                                                          : gpu_get_render_target_depth(o->default_shadow_depth);
            }
        }
    }
    fp->scene_depth = scene_depth;
    renderer_draw_rcas(r);
    renderer_draw_split_final(r);
    // The split final pass has already consumed the source, depth and auxiliary textures, so its
    // result is the one input left to make readable. Otherwise the output pass samples those three
    // itself.
    if (fp->split_result.id) {
        gpu_texture_barrier(fp->split_result, GPU_USAGE_SHADER_READ);
    } else {
        gpu_texture_barrier(fp->source, GPU_USAGE_SHADER_READ);
        gpu_texture_barrier(scene_depth, GPU_USAGE_SHADER_READ);
        gpu_texture_barrier(renderer_final_aux_texture(r), GPU_USAGE_SHADER_READ);
    }
    renderer_gpu_scope_begin(r, "g.final+overlay");
    GpuPassDesc pass{};
    pass.render_target = r->output_target;
    pass.load_color = pass.load_depth = 1;
    gpu_begin_pass(&pass);
    renderer_write_output_depth(r);
    renderer_record_overlay_phase(r);
    gpu_end_pass();
    renderer_gpu_scope_end(r);
}

}  // namespace

void renderer_write_output_depth(RendererState *r)
{
    // Needed only for stereo output in the full path when the output has a depth buffer. It reads
    // final_pass->scene_depth, so draw_full must have chosen that first.
    if (r->view_count < 2 || r->internal_output_mode != 0 || !renderer_stereo_output_has_depth(r)) return;
    const GpuPipeline pipeline = output_depth_pipeline(r);
    if (gpu_pipeline_status(pipeline) != 1) return;
    const v2 out = renderer_output_size(r);
    // The share of the output size that was rendered: 960 pixels for an output of 1920 gives 0.5.
    // The lower bound of 1 avoids a division by zero when the output has no size.
    const f32 params[4] = {(f32)r->render_width / fmaxf(1.0f, out.x), (f32)r->render_height / fmaxf(1.0f, out.y), 0, 0};
    gpu_apply_pipeline(pipeline);
    gpu_apply_uniform_data(0, params, sizeof params);
    GpuBindings b{};
    b.texture_count = 1;
    b.textures[0] = r->final_pass->scene_depth;
    gpu_apply_bindings(&b);
    gpu_draw(3, 1);
}

void renderer_update_render_size(RendererState *r) { update_render_size(r); }

void renderer_follow_window(RendererState *r)
{
    update_window(r);
    // During a quality hold the flag stays set, so the resize is delayed and not lost. It is
    // cleared before the call because update_render_size may set it again.
    if (r->output->size_dirty && !r->features.in_draw && !r->quality_hold) {
        r->output->size_dirty = 0;
        update_render_size(r);
    }
}

void renderer_draw_spatial_upscale(RendererState *r)
{
    RendererFinalState *fp = r->final_pass;
    GpuTextureInfo info{};
    // Enlarges the result of the split final pass and must run inside an open output pass. Without
    // that result, or while the upscaler is still compiling, nothing is drawn.
    if (!fp->split_result.id || !gpu_get_texture_info(fp->split_result, &info) || !info.width || !info.height) return;
    const GpuPipeline pipeline = renderer_spatial_upscaler_pipeline(r, fp->spatial_upscaler);
    if (gpu_pipeline_status(pipeline) != 1) return;
    const v2 out = renderer_output_size(r);
    const f32 w = (f32)info.width, h = (f32)info.height;
    // The order is fixed by the shader: texel size, input size, output size, then grain, dither
    // and time. A 1280 by 720 input puts 1/1280 and 1/720 first.
    const f32 params[12] = {1.0f / w, 1.0f / h, w, h, out.x, out.y, r->post->grain, r->post->dither, fp->frame_time, 0, 0, 0};
    gpu_apply_pipeline(pipeline);
    gpu_apply_uniform_data(0, params, sizeof params);
    GpuBindings b{};
    b.texture_count = 1;
    b.textures[0] = fp->split_result;
    gpu_apply_bindings(&b);
    gpu_draw(3, 1);
}

u32 renderer_split_pass_for_zone(RendererState *r, const char *name)
{
    if (!r->frame->profile_opaque || !name) return 0;
    gpu_end_pass();
    renderer_gpu_scope_end(r);
    renderer_gpu_scope_begin(r, name);
    // The new pass loads what the last one left, skips the resolve and keeps the samples, so the
    // image is the same as without the split. The return value of 1 tells the caller to bind its
    // pipeline again.
    begin_hdr_pass(r, true, true, true, false);
    return 1;
}

void renderer_clear_color_linear(const f32 srgb[4], u32 no_clear, f32 out[4])
{
    if (no_clear) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    for (u32 i = 0; i < 3; i++) {
        const f32 c = srgb[i];
        // The standard sRGB decoding, with its divisions written as multiplications. An input of
        // 0.5 gives about 0.214, and 0.04 falls in the linear part and gives about 0.0031. Alpha
        // is not encoded and is copied as it is.
        out[i] = c <= 0.04045f ? c * 0.0773993805f : powf(c * 0.947867334f + 0.0521327034f, 2.4f);
    }
    out[3] = srgb[3];
}

void renderer_update_light_constants(RendererState *r, const Camera *camera)
{
    SceneParams &sp = r->scene_params;
    // Each step of ev100 doubles the divisor and so halves exposure and light alike. At ev100 = 3
    // the divisor is 8, exposure is about 0.104, and a light of intensity 100 gets about 3.32.
    const f32 scale = exp2f(r->ev100);
    r->exposure = 0.8333333f / scale;
    sp.exposure = r->exposure;
    const u32 n = r->light_count < 4 ? r->light_count : 4;
    for (u32 i = 0; i < n; i++) {
        RendererDirLightState *l = &r->lights[i];
        // The lit values are kept apart from the configured ones and rebuilt on each call. A tint
        // from main_light_fn is applied to the configured colour, so it does not pile up from
        // frame to frame.
        l->lit_color = l->color;
        l->lit_intensity = l->intensity * 0.26525822f / scale;
    }
    if (r->main_light_fn && n > 0) {
        const RendererFeatureEntry *e = renderer_feature_entry(r, r->main_light_owner);
        if (e && e->active) {
            RendererMainLight q{1, r->lights[0].direction, r->lights[0].color, r->lights[0].intensity};
            const v3 k = r->main_light_fn(r->main_light_user, q, camera);
            r->lights[0].lit_color = v3{r->lights[0].color.x * k.x, r->lights[0].color.y * k.y, r->lights[0].color.z * k.z};
        }
    }
    for (u32 i = 0; i < 4; i++) {
        // Slots beyond the light count are zeroed, so a light that was removed does not linger in
        // the constants.
        sp.lights[i] = i < n ? SceneDirLight{r->lights[i].direction, 0.0f, r->lights[i].lit_color, r->lights[i].lit_intensity}
                             : SceneDirLight{};
    }
    sp.light_count = n;
    sp.ambient = r->ambient_color;
    sp.ambient_intensity = r->exposure * r->ambient_intensity;
    r->scene_params_dirty = 1;
}

void renderer_prepare_opaque_depth_copy(RendererState *r)
{
    RendererFrameState *f = r->frame;
    RendererPrepareState *ps = r->prepare;
    // Decided anew each frame. The copy is needed only if transparent draws overwrite the scene
    // depth and something still wants the opaque depth: a feature stage in the mask, a special
    // final shader, a stereo output with depth, or the transparent list itself.
    f->opaque_depth_copy_on = 0;
    if (!ps || !ps->transparent_writes_depth || r->internal_output_mode != 0) return;
    const RendererFinalState *fp = r->final_pass;
    if (!(r->features.depth_stage_mask & 0x238u) && fp->current == fp->standard && !renderer_stereo_output_has_depth(r) &&
        ps->transparent_order.count == 0) {
        return;
    }
    if (!f->opaque_depth_copy.id) {
        GpuRenderTargetDesc d{};
        d.name = "renderer: opaque depth copy";
        d.width = r->render_width;
        d.height = r->render_height;
        d.view_count = r->view_count > 1 ? r->view_count : 1;
        d.depth_only = 1;
        d.needs_depth = 1;
        f->opaque_depth_copy = gpu_make_render_target(&d);
    }
    f->opaque_depth_copy_on = 1;
}

void renderer_draw_passes(RendererState *r, const RendererBeginFrameDesc *desc)
{
    ThreadContext *ctx = tctx_get();
    // Every lane must arrive here before recording starts, so that work the others did for this
    // frame is finished. Lane 0 then records alone, and a lane that skipped this call would leave
    // the rest waiting.
    if (ctx && ctx->lane_count > 1) lane_sync(ctx);
    if (ctx && ctx->lane != 0) return;
    static const RendererBeginFrameDesc zero{};
    if (!desc) desc = &zero;
    RendererFrameState *f = r->frame;
    RendererFeatureRegistry *reg = &r->features;

    f->depth_resolved = 0;
    // The prologue may already have run for this frame. Quality, camera and feature activity are
    // then settled and must not be redone, because the prepared draw lists rest on them. The flag
    // is cleared below so that the next frame starts afresh.
    if (!f->prologue_done) {
        renderer_quality_step(r, desc->camera);
        renderer_run_pending_quality(r);
    }
    // Has to come before in_draw is set, since a resize asked for during the draw is put off to
    // the next frame.
    renderer_follow_window(r);
    renderer_update_mip_bias(r);
    reg->current_feature = RENDERER_NO_FEATURE;
    reg->in_draw = 1;
    r->final_pass->frame_time = desc->time;
    f->time = desc->time;
    f->motion_source = desc->acquire_motion;
    f->motion_user = desc->motion_user;
    if (!desc->camera) f->has_camera = 0;
    else if (!f->prologue_done) {
        f->camera = *desc->camera;
        f->has_camera = 1;
    }
    if (!f->prologue_done) renderer_update_feature_activity(r);
    f->prologue_done = 0;
    r->lighting_dirty = 1;
    renderer_update_feature_outputs(r);
    renderer_update_light_constants(r, f->has_camera ? &f->camera : nullptr);
    // The table is filled and the uploads flushed before the first phase is recorded, so features
    // and draws alike find current buffers.
    supply_buffers(r);
    flush_uploads(r);

    SceneParams &sp = r->scene_params;
    sp.width = r->render_width;
    sp.height = r->render_height;
    sp.time = desc->time;
    sp.sample_count = r->sample_count;
    if (f->has_camera) {
        sp.near_plane = f->camera.near_plane;
        sp.far_plane = f->camera.far_plane;
    }
    r->scene_params_dirty = 1;
    if (r->prepare) renderer_prepare_opaque_depth_copy(r);

    const bool shadows = r->prepare && r->models && shadows_on(r);
    RendererRecordContext c;
    base_context(r, &c);
    shadow_context(r, &c, shadows);
    record(r, RENDERER_PHASE_BEFORE_SHADOWS, &c);
    if (shadows) draw_shadows(r);
    else f->last_static_mask = 0;
    // Set only after the atlas is drawn. Features recording before the shadows see a null texture
    // here and cannot sample an unfinished atlas by mistake.
    if (shadows) c.shadow_depth = gpu_get_render_target_depth(r->shadow_provider.atlas);
    record(r, RENDERER_PHASE_AFTER_SHADOWS, &c);

    renderer_clear_color_linear(desc->clear_color, desc->no_clear, f->clear);
    f->no_clear = desc->no_clear;
    if (r->final_pass->coverage_switch) {
        // When the output carries coverage, the clear colour is multiplied by its alpha after the
        // conversion to linear, to match premultiplied blending. A linear 0.5 with alpha 0.5 is
        // stored as 0.25.
        for (u32 i = 0; i < 3; i++) f->clear[i] *= f->clear[3];
    }
    if (r->internal_output_mode != 0) renderer_draw_tile_direct(r, desc);
    else draw_full(r, desc);
    // Reached even when no output could be acquired, because both paths simply return in that
    // case. in_draw is therefore cleared on every frame that set it, and a resize put off during
    // the draw can go ahead next time.
    renderer_release_idle_targets(r);
    reg->in_draw = 0;
}
