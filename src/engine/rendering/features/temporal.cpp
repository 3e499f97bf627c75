// The temporal feature: installs the jitter, and after the resolve hands the TAA's history or
// the TAAU's upscaled image to the final pass with the sharpening it asks for.
#include "engine/rendering/features/temporal.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_output.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>

// Runs one temporal step per frame in the mode fixed when the feature is added: TAA at render
// size, or TAAU from render size to post size. The renderer calls temporal_jitter for the
// projection offset and temporal_record after the resolve, which gathers the frame's textures,
// runs the resolve or upscale and makes its result the post colour. All callbacks share one
// TemporalState and branch on is_taau, since only that mode's half is ever initialised. The
// enabled flag set here is read at record time, so a switch takes effect at the next recorded
// frame.
void renderer_set_taa_enabled(RendererState *r, u32 on)
{
    if (TemporalState *s = renderer_temporal_state(r)) s->enabled = on ? 1 : 0;
}

static v2 temporal_jitter(void *user, mat4 *proj)
{
    TemporalState *s = (TemporalState *)user;
    return s->is_taau ? taau_jitter(&s->taau, proj->m) : taa_jitter(&s->taa, proj->m);
}

static void record_taa(RendererState *r, TemporalState *s, const RendererRecordContext *ctx)
{
    TaaInput in{};
    in.color = ctx->color;
    in.motion_vectors = ctx->gbuffer1;
    in.gbuffer2 = ctx->gbuffer2;
    in.depth = ctx->depth;
    in.exposure = renderer_exposure(r);
    renderer_set_post_color(r, taa_resolve(&s->taa, &in));
    renderer_set_final_sharpen(r, s->taa.sharpness, 1);
}

// Camera frustums may be off-centre, so each axis takes the larger magnitude of its two side
// tangents: -1.2 and 1.0 give a half-width of 1.2.
static TaauView view_of(const Camera *c)
{
    f32 t[4];
    camera_frustum_tangents(c, c->aspect, t);
    const f32 w = fabsf(t[0]) > fabsf(t[1]) ? fabsf(t[0]) : fabsf(t[1]);
    const f32 h = fabsf(t[2]) > fabsf(t[3]) ? fabsf(t[2]) : fabsf(t[3]);
    return TaauView{c->near_plane, c->far_plane, w, h};
}

static void record_taau(RendererState *r, TemporalState *s, const RendererRecordContext *ctx)
{
    if (s->promote_pending && !gpu_temporal_upscaler_loading()) {
        // Cleared before the attempt, so promotion is tried once after loading ends, whether or
        // not it succeeds. Only a success marks the output size dirty.
        s->promote_pending = 0;
        if (taau_promote_hardware(&s->taau)) {
            JX_LOG_INFO("features", "upscale: promoted to hardware");
            r->output->size_dirty = 1;
        }
    }
    const u32 layers = renderer_layered_view_count(r);
    // Without a camera there are no per-view records to give: the post colour stays.
    if (!layers && !ctx->camera) return;
    // The input lives in the scratch arena, so it is valid only until temp_scope_end; taau_upscale
    // must have been called before that.
    TempScope t = temp_scope_begin(scratch_arena(nullptr));
    TaauInput *in = (TaauInput *)arena_alloc(t.arena, sizeof(TaauInput), 16, 1);
    // The time since the last upscaled frame in milliseconds: 2.000 s to 2.016 s gives 16. With no
    // earlier time recorded it falls back to 16.6.
    in->frame_ms = s->last_time > 0.0f ? (ctx->time - s->last_time) * 1000.0f : 16.6f;
    s->last_time = ctx->time;
    in->color = ctx->color;
    in->motion_vectors = ctx->gbuffer1;
    in->depth_r32f = ctx->taau3;
    in->mask = ctx->gbuffer2;
    in->pre_alpha = ctx->taau5;
    in->depth = ctx->depth;
    in->exposure = renderer_exposure(r);
    if (layers) {
        // At most four views are filled, and a view without a camera leaves its entry as it was.
        for (u32 v = 0; v < layers && v < 4; v++)
            if (const Camera *c = renderer_stereo_view(r, v)) in->views[v] = view_of(c);
    } else {
        in->views[0] = view_of(ctx->camera);
    }
    renderer_set_post_color(r, taau_upscale(&s->taau, in));
    temp_scope_end(t);
    // The last argument differs by path: 1 when the hardware upscaler ran, as for TAA, and 2 for
    // the software one.
    renderer_set_final_sharpen(r, s->taau.sharpness, s->taau.hardware_active ? 1u : 2u);
}

static void temporal_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    TemporalState *s = (TemporalState *)user;
    if (!s->enabled) return;
    if (s->is_taau) record_taau(r, s, ctx);
    else record_taa(r, s, ctx);
}

static void temporal_resize(RendererState *, const RendererResizeInfo *info, void *user)
{
    TemporalState *s = (TemporalState *)user;
    // TAAU needs both the render size it reads and the post size it writes; TAA works at render
    // size alone.
    if (s->is_taau) taau_resize(&s->taau, info->render_width, info->render_height, info->post_width, info->post_height);
    else taa_resize(&s->taa, info->render_width, info->render_height);
}

// The renderer calls this with 1 after its resize callbacks, which already restarted the
// history; 0 is kept for a cut that must restart it without a resize.
static void temporal_output_resize(RendererState *, u32 argument, void *user)
{
    if (argument != 0) return;
    TemporalState *s = (TemporalState *)user;
    if (s->is_taau) s->taau.history_valid = s->taau.frame_count = 0;
    else s->taa.history_valid = s->taa.frame_count = 0;
}

static void release(RendererState *, void *user)
{
    TemporalState *s = (TemporalState *)user;
    // Only the state that renderer_temporal_add initialised is torn down, so is_taau must not
    // change after the add.
    if (s->is_taau) taau_destroy(&s->taau);
    else taa_destroy(&s->taa);
    fx_state_free(s->allocator, s);
}

RendererFeatureHandle renderer_temporal_add(RendererState *r, Allocator *a, const RendererTemporalParams *p)
{
    TemporalState *s = (TemporalState *)fx_state_alloc(a, sizeof(TemporalState));
    if (!s) return 0;
    s->allocator = a;
    s->enabled = 1;
    // Read once here; it selects which init runs below, the feature's name and the branch taken in
    // each callback.
    s->is_taau = renderer_taau_enabled(r) ? 1 : 0;
    u32 rw, rh, pw, ph;
    renderer_get_render_size(r, &rw, &rh);
    renderer_get_post_size(r, &pw, &ph);
    if (s->is_taau) {
        s->promote_pending = p->hardware_pending;
        TaauDesc d{};
        d.render_width = rw;
        d.render_height = rh;
        d.output_width = pw;
        d.output_height = ph;
        d.render_scale = renderer_render_scale(r);
        d.sharpness = 0.5f;
        d.software_only = p->software_only;
        d.mobile = p->taau_mobile;
        d.desktop = p->taau_desktop;
        d.depth_source = p->taau_aux_attachment;
        d.layers = renderer_layered_view_count(r);
        taau_init(&s->taau, &d);
    } else {
        TaaDesc d{};
        d.width = rw;
        d.height = rh;
        d.no_cas = 1;
        d.software_only = p->software_only;
        d.view_count = renderer_view_count(r);
        taa_init(&s->taa, &d);
    }
    RendererFeatureDesc f{};
    f.name = s->is_taau ? "jx_taau" : "jx_taa";
    f.user = s;
    f.record[RENDERER_PHASE_AFTER_RESOLVE] = temporal_record;
    f.flags = 0x1D;
    f.extra_flags = 16;
    f.resize = temporal_resize;
    f.invalidate = temporal_output_resize;
    f.destroy = release;
    f.order = -1000000;
    f.stereo_full = 1;
    s->handle = fx_register(r, &f, release);
    if (!s->handle) return 0;
    // Installed last because the jitter source is tied to the feature's handle, which exists only
    // after registration.
    renderer_set_jitter_source(r, s->handle, temporal_jitter, s);
    return s->handle;
}
