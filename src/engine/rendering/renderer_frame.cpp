// The frame driver, the transient target pool, the overlay suspend and the motion-vector pass.
#include "engine/rendering/renderer_frame.h"

#include "engine/perf_stats.h"
#include "engine/rendering/blendshapes.h"
#include "engine/rendering/geometry.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_pipelines.h"
#include "engine/rendering/renderer_prepare.h"
#include "engine/rendering/renderer_quality.h"
#include "engine/rendering/renderer_sample_count.h"
#include "lib/multicore_runtime.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

static RendererFrameState *frame_of(RendererState *r) { return r->frame; }

// Arms the one-shot skip. The next call of renderer_motion_vectors_record clears the flag and
// returns, so one invalidation costs one motion pass, however many times it was raised in between.
static void motion_invalidate(RendererState *r, u32, void *) { r->frame->motion_skip_next = 1; }

static void motion_record(RendererState *r, const RendererRecordContext *ctx, void *)
{
    renderer_motion_vectors_record(r, ctx);
}

// Has to run before any function here that goes through r->frame. The zero fill leaves the
// handles, counts and flags empty, and only the non-zero starting values are written after it.
void renderer_init_frame(RendererState *r)
{
    RendererFrameState *f = (RendererFrameState *)r->allocator.alloc(r->allocator.user, sizeof(RendererFrameState), 16, 1);
    memset(f, 0, sizeof *f);
    r->frame = f;
    f->transient = (RendererTransientEntry *)renderer_grow_array(&r->allocator, nullptr, &f->transient_capacity, 8, 0,
                                                                 sizeof(RendererTransientEntry));
    // The first motion pass after creation is skipped, the same way as after an invalidation.
    f->motion_skip_next = 1;
    f->lens[0] = 2.0f;
    f->lens[1] = 1.0f;
    f->lens[2] = 1.0f;
}

void renderer_lens_constants(RendererState *r, f32 out[3])
{
    for (u32 i = 0; i < 3; i++) out[i] = r->frame->lens[i];
}

// Hooks motion vectors in as an ordinary feature: the record hook runs in the after-shadows phase
// and the invalidate hook arms the skip. It keeps no feature state of its own, since both hooks
// work on r->frame.
void renderer_init_frame_motion(RendererState *r)
{
    {
        RendererFeatureDesc d{};
        d.name = "jx_motion_vectors";
        d.record[RENDERER_PHASE_AFTER_SHADOWS] = motion_record;
        d.invalidate = motion_invalidate;
        d.order = 1000000;
        renderer_add_feature_checked(r, &d);
    }
}

// ---- Frame driver. ----

static void frame_setup(RendererState *r, const RendererBeginFrameDesc *desc)
{
    RendererFrameState *f = frame_of(r);
    // The camera is copied by value, but the two eye views stay pointers into the caller's data,
    // so those cameras must live as long as the frame uses them.
    f->camera = *desc->camera;
    f->has_camera = 1;
    f->views[0] = desc->views[0];
    f->views[1] = desc->views[1];
    // The prepare step decides motion history from this frame's source.
    f->motion_source = desc->acquire_motion;
    f->motion_user = desc->motion_user;
    if (r->materials) renderer_flush_materials(r);
    // The whole frame, the features' prepare included, sees the window's new size.
    renderer_follow_window(r);
    // A level chosen now reaches the features and the materials in this frame, and a
    // sample-count switch commits after both, so it applies to what the level made.
    renderer_quality_step(r, desc->camera);
    renderer_run_pending_quality(r);
    if (r->materials) renderer_apply_material_quality(r);
    renderer_poll_sample_count(r);
    renderer_update_feature_activity(r);
    f->prologue_done = 1;
    // Filled only now because renderer_follow_window above may change the output size, and the
    // features must be given the size this frame draws at.
    RendererPrepareContext pc{};
    pc.camera = desc->camera;
    pc.width = r->output_width;
    pc.height = r->output_height;
    pc.time = desc->time;
    renderer_prepare_features(r, &pc);
}

// Lane 0 alone runs the set-up and the closing counter step, while the drain, prepare and draw
// calls are made by each lane. A lane that left one of them out would break the shared sequence.
void renderer_draw_frame(RendererState *r, const RendererBeginFrameDesc *desc)
{
    JX_ASSERTF(desc && desc->camera, "assert triggered: renderer_draw_frame: the begin-frame record and its camera are required");
    ThreadContext *ctx = tctx_get();
    JX_ASSERTF(ctx, "assert triggered: renderer_draw_frame: the calling thread has no thread context");
    const bool main_lane = ctx->lane == 0;
    if (main_lane) frame_setup(r, desc);

    perf_cpu_scope_begin("r.drain");
    // Without a geometry pool the lanes still meet at a barrier, so no lane goes on to prepare
    // while lane 0 is inside frame_setup.
    if (r->models && r->models->geometry) geometry_pool_drain(r->models->geometry, ctx);
    else lane_sync(ctx);
    perf_cpu_scope_end();

    perf_cpu_scope_begin("r.prepare");
    if (r->prepare) renderer_prepare_frame(r, desc->camera);
    perf_cpu_scope_end();

    perf_cpu_scope_begin("r.draw");
    renderer_draw_passes(r, desc);
    perf_cpu_scope_end();

    if (main_lane) {
        // Advanced after the draw step, so lane 0's set-up and recording see one value for the
        // whole frame. The parity is the new counter's lowest bit: going from 6 to 7 gives 1, and
        // from 7 to 8 gives 0.
        r->frame_counter++;
        if (r->blendshapes) r->blendshapes->frame_parity = (u32)(r->frame_counter & 1);
    }
}

// ---- Overlay suspend. ----

static void begin_output_pass(RendererState *r)
{
    // Colour and depth are loaded, not cleared, so what the output pass drew before the suspend is
    // still there when it reopens.
    GpuPassDesc pass{};
    pass.render_target = r->output_target;
    pass.load_color = 1;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
}

u32 renderer_overlay_suspend(RendererState *r, GpuRenderTarget *out)
{
    RendererFrameState *f = frame_of(r);
    // A refusal leaves the output pass open and out unwritten. A second suspend before the resume
    // is refused too, so only a caller that got 1 may call renderer_overlay_resume, which asserts
    // on the flag.
    if (!f->recording_overlay || f->overlay_suspended || renderer_output_mode(r) != RENDERER_OUTPUT_FULL) return 0;
    gpu_end_pass();
    f->overlay_suspended = 1;
    if (out) *out = r->output_target;
    return 1;
}

void renderer_overlay_resume(RendererState *r)
{
    RendererFrameState *f = frame_of(r);
    JX_ASSERTF(f->overlay_suspended, "assert triggered: renderer_overlay_resume without renderer_overlay_suspend");
    begin_output_pass(r);
    f->overlay_suspended = 0;
}


// ---- Motion vectors. ----

static bool motion_target_fits(RendererState *r, GpuRenderTarget t)
{
    GpuRenderTargetInfo info = gpu_get_render_target_info(t);
    // View counts of 0 and 1 both mean a single view, so each side is raised to at least 1 before
    // comparing: a target reporting 0 fits a renderer set to 1, but not one set to 2.
    u32 views = info.view_count > 1 ? info.view_count : 1, mine = r->view_count > 1 ? r->view_count : 1;
    return info.sample_count <= 1 && info.has_depth && views == mine &&
           gpu_get_render_target_format(t, 0) == GPU_TEXTURE_FORMAT_RGBA16F;
}

static void motion_bindings(RendererState *r, GpuBindings *b)
{
    RendererModelState *ms = r->models;
    b->index_buffer = ms->geometry->indices.gpu;
    b->index_format = GPU_INDEX_FORMAT_U16;
    // Without blendshape buffers the neutral buffer fills both slots, so all eight storage slots
    // are bound either way.
    GpuBuffer bs_data = r->neutral_storage, bs_weights = r->neutral_storage;
    if (r->blendshapes && r->blendshapes->buffers_made) {
        bs_data = r->blendshapes->data.gpu;
        bs_weights = gpu_stream_buffer_gpu_buffer(&r->blendshapes->weight_buf);
    }
    // The position in this array is the slot number, so reordering it changes what the shader
    // reads.
    const GpuBuffer order[8] = {ms->instance_data.gpu,
                                gpu_stream_buffer_gpu_buffer(&r->prepare->instance_indices),
                                ms->geometry->vertices.gpu,
                                r->materials->supplied[MAT_SRV_MATERIAL_DATA],
                                gpu_stream_buffer_gpu_buffer(&ms->transforms),
                                gpu_stream_buffer_gpu_buffer(&ms->palette),
                                bs_data,
                                bs_weights};
    b->srv_buffer_count = 8;
    memcpy(b->srv_buffers, order, sizeof order);
}

void renderer_motion_vectors_record(RendererState *r, const RendererRecordContext *ctx)
{
    RendererFrameState *f = frame_of(r);
    // The skip is used up before the motion source is asked, so a skipped frame never calls the
    // caller's callback.
    if (f->motion_skip_next) {
        f->motion_skip_next = 0;
        return;
    }
    if (!f->motion_source || gpu_pipeline_status(r->output->motion_vectors) != 1) return;
    GpuRenderTarget t = f->motion_source(f->motion_user);
    // An empty handle is the quiet way for the source to decline this frame. A real target of the
    // wrong shape is reported below instead.
    if (!gpu_handle_generation(t.id)) return;
    if (!motion_target_fits(r, t)) {
        // The flag limits the error to one log line, while the pass is still skipped whenever the
        // target does not fit.
        if (!f->motion_warned) {
            JX_LOG_ERROR("rendering",
                         "renderer: acquire_motion returned a target that is not single-sample RGBA16F + depth, "
                         "unmapped, with % views; motion vectors skipped",
                         r->view_count > 1 ? r->view_count : 1u);
        }
        f->motion_warned = 1;
        return;
    }
    renderer_gpu_scope_begin(r, "g.motion_vectors");
    GpuPassDesc pass{};
    pass.render_target = t;
    gpu_begin_pass(&pass);
    RendererPrepareState *ps = r->prepare;
    // Matches neither -1 (the shared pipeline) nor a material pipeline index, so the first bucket
    // drawn always binds its state.
    i32 last = -2;
    u64 last_key = 0;
    for (u32 i = 0; ps && r->models && i < ps->merged.count; i++) {
        const MergedBucket *d = &ps->merged.items[i];
        if (d->kind == 1) continue;
        RendererMaterial *m = renderer_material_record(r, d->material);
        // -1 selects the shared motion pipeline. It stays when the material record is null, has no
        // motion pipeline, or has one whose status is not yet 1.
        i32 mp = -1;
        if (m && (i32)m->motion_pipeline_index >= 0 &&
            gpu_pipeline_status(r->materials->pipelines[m->motion_pipeline_index].pipeline) == 1) {
            mp = (i32)m->motion_pipeline_index;
        }
        // Such a material is drawn here only through its own motion pipeline. Skipping before the
        // bind step leaves last and last_key describing what is really bound.
        if (mp == -1 && m && m->skips_depth_prepass) continue;
        // State is bound only on change. For buckets with pipeline and binding id (-1), (-1), (3,
        // 7), (3, 7), (3, 9), the first and third bind everything, the second and fourth nothing,
        // and the fifth only new bindings. The shared pipeline ignores the id because its bindings
        // do not depend on the material.
        if (mp != last) {
            GpuBindings b{};
            if (mp == -1) {
                gpu_apply_pipeline(r->output->motion_vectors);
                GpuUniformAlloc a = renderer_scene_params(r);
                gpu_apply_uniforms(0, &a);
                motion_bindings(r, &b);
            } else {
                const MaterialPipelineRecord *p = &r->materials->pipelines[mp];
                gpu_apply_pipeline(p->pipeline);
                renderer_bind_uniform_blocks(r, p);
                b.index_buffer = r->models->geometry->indices.gpu;
                b.index_format = GPU_INDEX_FORMAT_U16;
                renderer_fill_storage_bindings(r, p, m, &b);
            }
            gpu_apply_bindings(&b);
            last = mp;
            last_key = d->binding_id;
        } else if (mp != -1 && d->binding_id != last_key) {
            GpuBindings b{};
            // The bindings start from zero, so the index buffer has to be set again even though it
            // has not changed.
            b.index_buffer = r->models->geometry->indices.gpu;
            b.index_format = GPU_INDEX_FORMAT_U16;
            renderer_fill_storage_bindings(r, &r->materials->pipelines[mp], m, &b);
            gpu_apply_bindings(&b);
            last_key = d->binding_id;
        }
        gpu_set_push_constants(&d->offset, 4);
        gpu_draw_indexed(d->index_count, d->instance_count, d->first_index, d->offset);
    }
    RendererFeatureRegistry *reg = &r->features;
    if (reg->active_count[RENDERER_PHASE_MOTION]) {
        // This function itself runs as a feature's record hook, and the nested phase below uses
        // the same registry fields. They are put back afterwards so the outer phase carries on
        // with its own feature.
        const u32 feature = reg->current_feature, phase = reg->current_phase;
        // A copy, so the motion target's size, which can differ from the outer pass's, does not
        // leak into the caller's context.
        RendererRecordContext c = *ctx;
        GpuRenderTargetExtent e = gpu_get_render_target_extent(t, 0);
        c.width = (u32)e.width;
        c.height = (u32)e.height;
        c.view_count = 0;
        renderer_record_phase(r, RENDERER_PHASE_MOTION, &c);
        reg->current_feature = feature;
        reg->current_phase = phase;
    }
    // Closed only after the motion-phase features, which therefore draw into the same target on
    // top of the buckets.
    gpu_end_pass();
    renderer_gpu_scope_end(r);
}
