// The feature "jx_dof": the depth-of-field chain on the post colour after the resolve, once
// per view; its result replaces the post colour or becomes the debug view.
#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/post_dof.h"
#include "engine/rendering/render_effects.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "os/os_log.h"

#include <string.h>

// Keeps the depth-of-field state between callbacks and turns the current post-processing
// parameters into one render per view. Registration makes the pipelines and sizes the chain to the
// post resolution; resize and quality callbacks adjust it later. Each record reads the parameters
// afresh, builds one set of settings, derives DofParams from each view's projection and hands the
// resulting texture back to the renderer.
struct DofFeature {
    DofState gpu;
    RendererFeatureHandle handle;
    // Kept because release has to return this struct to the allocator it came from.
    Allocator *allocator;
    // Kept for dof_is_active, which receives only the user pointer.
    RendererState *renderer;
    u32 quality_level;  // 0 until the first quality change
};

static DofSettings settings_from(const PostProcessingParams *p, u32 quality_level)
{
    DofSettings s{};
    s.dof_mode = p->dof_mode;
    s.dof_focus_distance = p->dof_focus_distance;
    s.dof_focal_length = p->dof_focal_length;
    s.dof_aperture = p->dof_aperture;
    s.dof_blade_count = p->dof_blade_count;
    s.dof_blade_curvature = p->dof_blade_curvature;
    s.dof_blade_rotation = p->dof_blade_rotation;
    s.dof_max_coc_pixels = p->dof_max_coc_pixels;
    s.dof_range_start = p->dof_range_start;
    s.dof_range_end = p->dof_range_end;
    s.dof_range_max_radius = p->dof_range_max_radius;
    // An explicit quality in the parameters wins. With DOF_QUALITY_DEFAULT the stored level is
    // used, so a stored 2 gives quality 2.
    s.quality = p->dof_quality != DOF_QUALITY_DEFAULT ? p->dof_quality : (i32)quality_level;
    s.dof_debug_view = p->dof_debug_view;
    return s;
}

static void dof_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    DofFeature *f = (DofFeature *)user;
    const PostProcessingParams *post = renderer_post_processing(r);
    bool linear = false;
    const GpuTexture depth = fx_post_depth(ctx, &linear);
    // If any input is missing or the pipelines are not ready, the post colour stays as it was, and
    // the frame is shown without the effect.
    if (!ctx->camera || !post || !ctx->color.id || !depth.id || !dof_pipelines_ready(&f->gpu)) return;
    // Built once before the loop, so all views share the same focus and quality.
    const DofSettings settings = settings_from(post, f->quality_level);
    const u32 views = renderer_layered_view_count(r);
    u32 rw, rh;
    renderer_get_render_size(r, &rw, &rh);
    GpuTexture out{0};
    // A layered count of 0 or 1 runs once with the frame's camera; a count of 2 runs twice, with
    // one stereo camera each.
    for (u32 i = 0; i < (views >= 2 ? views : 1); i++) {
        const Camera *camera = views >= 2 ? renderer_stereo_view(r, i) : ctx->camera;
        if (!camera) continue;
        DofParams params;
        // Takes both the chain's own size and the render size, since the chain follows the post
        // resolution and the two can differ.
        dof_make_params(&params, &settings, camera->proj.m, f->gpu.width, f->gpu.height, rw, rh);
        params.view_index = (f32)i;
        // Each view overwrites out, so the handle from the last rendered view is the one handed on
        // below.
        out = dof_render(&f->gpu, ctx->color, depth, linear, &params);
    }
    // Still empty when no view had a camera; the post colour must not be replaced by an empty
    // texture.
    if (!out.id) return;
    // The debug view is used for a single view only. With two or more, the debug output takes the
    // place of the post colour.
    if (settings.dof_debug_view && views < 2) renderer_set_debug_view(r, out);
    else renderer_set_post_color(r, out);
}

static void dof_on_resize(RendererState *, const RendererResizeInfo *info, void *user)
{
    dof_resize(&((DofFeature *)user)->gpu, info->post_width, info->post_height);
}

static void dof_on_quality(RendererState *, RendererQuality level, void *user)
{
    ((DofFeature *)user)->quality_level = (u32)dof_quality_from_level((u32)level);
}

static int dof_is_active(void *user)
{
    const DofFeature *f = (const DofFeature *)user;
    const PostProcessingParams *p = renderer_post_processing(f->renderer);
    // Missing parameters count as off.
    return p && p->dof_mode != DOF_MODE_OFF;
}

static void release(RendererState *, void *user)
{
    DofFeature *f = (DofFeature *)user;
    // The GPU state sits inside the struct, so it is destroyed before the memory is freed.
    dof_destroy(&f->gpu);
    fx_state_free(f->allocator, f);
}

// Five passes read the colour or write the output per layer: they take their layered code.
static bool layered_pass(u32 i)
{
    return i == DOF_PIPE_COC || i == DOF_PIPE_COC_R32F || i == DOF_PIPE_DOWNSAMPLE || i == DOF_PIPE_COMBINE ||
           i == DOF_PIPE_COPY;
}

RendererFeatureHandle renderer_dof_add(RendererState *r, Allocator *a)
{
    DofFeature *f = (DofFeature *)fx_state_alloc(a, sizeof(DofFeature));
    if (!f) return 0;
    f->allocator = a;
    f->renderer = r;
    for (u32 i = 0; i < DOF_PIPELINE_COUNT; i++) {
        GpuComputePipelineDesc d{};
        const bool found = layered_pass(i) ? fx_compute_desc(r, "dof", k_dof_pipeline_names[i], &d)
                                           : renderer_builtin_compute_pipeline(k_dof_pipeline_names[i]) != nullptr;
        // A missing description leaves this slot without a pipeline and goes on with the others;
        // dof_record checks dof_pipelines_ready before rendering.
        if (!found) continue;
        // Cannot be null here, because found was set from this same lookup for the passes that are
        // not layered.
        if (!layered_pass(i)) d = *renderer_builtin_compute_pipeline(k_dof_pipeline_names[i]);
        f->gpu.pipelines[i] = gpu_make_compute_pipeline(&d);
    }
    u32 w, h;
    fx_post_size(r, &w, &h);
    dof_init(&f->gpu, w, h, renderer_layered_view_count(r));

    RendererFeatureDesc d{};
    d.name = "jx_dof";
    d.user = f;
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = dof_record;
    d.flags = 9;
    d.resize = dof_on_resize;
    d.set_quality = dof_on_quality;
    d.destroy = release;
    d.ready = dof_is_active;
    d.order = 1000000;
    d.stereo_full = 1;
    f->handle = fx_register(r, &d, release);
    return f->handle;
}
