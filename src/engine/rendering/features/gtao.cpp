// The feature "jx_gtao": the occlusion passes after the depth pre-pass, output "jx_ao" and the
// block _JxAoInput (lighting slot 5). The renderer's quality level picks the rate and preset.
#include "engine/rendering/features/gtao.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_pipelines.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// Runs the screen-space occlusion passes as a renderer feature. renderer_gtao_add allocates the
// state, builds its textures and pipelines and registers the callbacks, with the state as their
// user pointer. Each frame gtao_record renders occlusion for the one camera or for the stereo
// views, then uploads the lighting block whether or not anything was drawn. Resize and quality
// changes go through setters on the state and then publish again, so the output follows whatever
// gtao_result returns after the change.
static void publish(RendererState *r, GtaoState *s)
{
    renderer_feature_publish(r, s->handle, "jx_ao", gtao_result(s));
}

void gtao_make_ao_input(GtaoAoInput *out, RendererState *r, const GtaoState *s, const Camera *camera,
                        const f32 camera_values[3], bool drawn)
{
    // Clearing first lets the early returns below leave mode, sizes and depth terms at 0.
    memset(out, 0, sizeof *out);
    out->index = 0xFFFFFFFFu;
    out->intensity = s->live.intensity;
    out->direct_strength = s->live.direct_strength;
    if (!drawn) return;
    out->index = renderer_texture_srv_index(r, gtao_result(s));
    if (s->rate == 1) return;
    // Bilinear stops at mode 2, since the next test returns. Only the inline upsample goes on to
    // mode 1 and fills the depth, size and rate fields; other modes stay at 0.
    if (s->upsample == GTAO_UPSAMPLE_BILINEAR) out->mode = 2;
    if (s->upsample != GTAO_UPSAMPLE_INLINE) return;
    out->mode = 1;
    if (camera) {
        // The two projection terms that map view-space z to clip z. They stay 0 without a camera.
        out->depth_unpack[0] = camera->proj.m[14];
        out->depth_unpack[1] = camera->proj.m[10];
    }
    out->camera_values[0] = camera_values[0];
    out->camera_values[1] = camera_values[1];
    out->ao_width = (f32)s->ao_width;
    out->ao_height = (f32)s->ao_height;
    out->rate = (f32)s->rate;
}

static void gtao_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    GtaoState *s = (GtaoState *)user;
    f32 values[3];
    renderer_frame_camera_values(values, r);
    bool drawn = false;
    // Both depth and normals are needed. When either is missing the block is still set below with
    // the no-texture index, so lighting does not keep last frame's.
    if (s->live.enabled && ctx && ctx->depth.id && ctx->normals.id) {
        const u32 views = renderer_layered_view_count(r);
        // With fewer than two layered views the loop runs once on the context's camera; otherwise
        // i selects the stereo view and goes into its constants.
        for (u32 i = 0; i < (views >= 2 ? views : 1); i++) {
            const Camera *camera = views >= 2 ? renderer_stereo_view(r, i) : ctx->camera;
            if (!camera) continue;
            GtaoConstants c;
            gtao_make_constants(&c, s, camera, ctx->frame, i, values);
            gtao_render(s, &c, ctx->depth, ctx->normals);
            drawn = true;
        }
        if (drawn && s->live.debug_view && views < 2) renderer_set_debug_view(r, gtao_result(s));
    }
    GtaoAoInput in;
    gtao_make_ao_input(&in, r, s, ctx ? ctx->camera : nullptr, values, drawn);
    renderer_set_uniforms(r, s->handle, "_JxAoInput", &in, sizeof in);
}

static void gtao_on_resize(RendererState *r, const RendererResizeInfo *info, void *user)
{
    GtaoState *s = (GtaoState *)user;
    gtao_set_size(s, info->render_width, info->render_height);
    publish(r, s);
}

void gtao_apply_params(GtaoState *s, const RendererGtaoParams *p)
{
    // Written as a positive test so that NaN also becomes 0.
    s->live.intensity = p->intensity > 0.0f ? p->intensity : 0.0f;
    gtao_set_rate(s, p->resolution);
    if (p->upsample) gtao_set_upsample(s, p->upsample);
    gtao_quality_preset(p->quality, &s->live.slice_count, &s->live.steps_per_slice);
    s->live.debug_view = p->debug_view;
    s->live.direct_strength = p->direct_strength;
    s->live.quality = p->quality;
    // Zero or less means "keep the present value" for these three, unlike intensity above, where
    // it means 0.
    if (p->radius > 0.0f) s->live.radius = p->radius;
    if (p->thickness > 0.0f) s->live.thickness = p->thickness;
    if (p->final_power > 0.0f) s->live.final_power = p->final_power;
}

static void gtao_on_quality(RendererState *r, RendererQuality level, void *)
{
    GtaoState *s = (GtaoState *)renderer_feature_state(r, renderer_find_feature(r, "jx_gtao"));
    if (!s) return;
    // Starts from the live values so that a level change replaces only quality and resolution. The
    // initialiser is positional, so its order must match the fields of RendererGtaoParams.
    RendererGtaoParams p{s->live.enabled,   s->rate,           s->live.quality,       s->upsample,
                         s->live.intensity, s->live.radius,    s->live.thickness,     s->live.final_power,
                         s->live.direct_strength, s->live.debug_view};
    switch (level) {
    case RENDERER_QUALITY_LOW: p.quality = GTAO_QUALITY_LOW, p.resolution = GTAO_RESOLUTION_QUARTER; break;
    case RENDERER_QUALITY_MEDIUM: p.quality = GTAO_QUALITY_MEDIUM, p.resolution = GTAO_RESOLUTION_HALF; break;
    case RENDERER_QUALITY_HIGH: p.quality = GTAO_QUALITY_HIGH, p.resolution = GTAO_RESOLUTION_HALF; break;
    default: p.quality = GTAO_QUALITY_ULTRA, p.resolution = GTAO_RESOLUTION_FULL; break;
    }
    gtao_apply_params(s, &p);
    publish(r, s);
}

static void release(RendererState *, void *user)
{
    GtaoState *s = (GtaoState *)user;
    // The handles live inside the state, so its memory is freed last.
    gtao_release_textures(s);
    gtao_destroy_pipelines(s);
    fx_state_free(s->allocator, s);
}

GtaoState *renderer_gtao_state(RendererState *r)
{
    return (GtaoState *)renderer_feature_state(r, renderer_find_feature(r, "jx_gtao"));
}

RendererFeatureHandle renderer_gtao_add(RendererState *r, Allocator *a, const GtaoDesc *desc)
{
    JX_ASSERTF(is_main_thread(), "assert triggered: renderer_gtao_add: main thread only");
    // Tested before anything is allocated, so this failure has nothing to clean up.
    if (!renderer_phase_pass_format(r, RENDERER_PHASE_DEPTH_PREPASS).structure_pass) {
        JX_LOG_ERROR("features", "renderer_gtao_add: GTAO reads the structure pass's depth and normal: init the renderer "
                                 "with prepass_normals (gtao_enabled implies it), plus depth_prepass at 1 sample");
        return 0;
    }
    GtaoState *s = (GtaoState *)fx_state_alloc(a, sizeof(GtaoState));
    if (!s) return 0;
    s->allocator = a;
    const u32 bindings = gpu_max_storage_bindings();
    u32 rw, rh;
    renderer_get_render_size(r, &rw, &rh);
    gtao_init_settings(s, desc, rw, rh, renderer_layered_view_count(r), bindings);
    gtao_make_textures(s);
    gtao_make_pipelines(s, bindings);

    RendererFeatureDesc f{};
    f.name = "jx_gtao";
    f.user = s;
    f.order = -1000000;
    f.flags = 3;
    f.stereo_full = 1;
    f.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = gtao_record;
    f.resize = gtao_on_resize;
    f.destroy = release;
    f.set_quality = gtao_on_quality;
    f.outputs[0] = RendererFeatureOutput{"jx_ao", renderer_texture_view_dim(r), 1};
    // Bit 5, for lighting slot 5.
    f.lighting_slots = 0x20;
    s->handle = fx_register(r, &f, release);
    if (!s->handle) return 0;
    // Publishing uses s->handle, so it has to follow the registration.
    publish(r, s);
    return s->handle;
}
