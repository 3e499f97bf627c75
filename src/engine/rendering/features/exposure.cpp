// The feature "jx_exposure": meters after the resolve, publishes _JxExposureState for later
// passes of the frame and hands the read-back EV100 to the renderer at the next prepare.
#include "engine/rendering/auto_exposure.h"
#include "engine/rendering/features/fx_common.h"

// Forms a feedback loop around the renderer's exposure. The record callback meters the frame's
// colour with the exposure in use and publishes the state buffer and this block; a later prepare
// collects the measured EV100 and sets it, which changes the exposure that following records read.
// Invalidation restarts the metering, and a quality change can switch its path and with it the
// required pipelines.
struct ExposureInputBlock {
    u32 enabled;
    f32 inv_exposure;
    u32 pad[2];
};

static void exposure_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    AutoExposureState *s = (AutoExposureState *)user;
    const f32 exposure = renderer_exposure(r);
    auto_exposure_record(s, ctx->color, ctx->width, ctx->height, exposure, ctx->time);
    // The reciprocal undoes the exposure: 0.25 gives 4. The exposure must therefore not be zero.
    const ExposureInputBlock in{1, 1.0f / exposure, {0, 0}};
    renderer_feature_publish_buffer(r, s->feature, "_JxExposureState", s->state);
    renderer_set_uniforms(r, s->feature, "_JxExposureInput", &in, sizeof in);
}

static void exposure_prepare(RendererState *r, const RendererPrepareContext *, void *user)
{
    f32 ev100;
    // ev100 is set only when the collect succeeds; otherwise the renderer keeps its present
    // exposure.
    if (auto_exposure_collect((AutoExposureState *)user, &ev100)) renderer_set_exposure_ev100(r, ev100);
}

// The renderer passes 1 after every output resize; metering starts afresh whatever the word.
static void exposure_invalidate(RendererState *, u32, void *user)
{
    AutoExposureState *s = (AutoExposureState *)user;
    s->reset = 1;
    // Cleared along with the reset, so the next metering does not measure a time step from before
    // the invalidation.
    s->has_last_time = 0;
}

static void exposure_quality(RendererState *r, RendererQuality level, void *user)
{
    AutoExposureState *s = (AutoExposureState *)user;
    const u32 path = level != RENDERER_QUALITY_LOW ? EXPOSURE_PATH_HISTOGRAM : EXPOSURE_PATH_AVERAGE;
    // The requirement is renewed only when the call reports a change of path, since the required
    // pipelines depend on it.
    if (auto_exposure_set_path(s, path)) renderer_feature_require(r, s->feature, nullptr, 0, s->required, 2);
}

static void release(RendererState *, void *user)
{
    AutoExposureState *s = (AutoExposureState *)user;
    // Read out first, because the allocator pointer lies in the memory that is about to be freed.
    Allocator *a = s->allocator;
    auto_exposure_destroy(s);
    fx_state_free(a, s);
}

RendererFeatureHandle renderer_exposure_add(RendererState *r, Allocator *a, const AutoExposureParams *p)
{
    AutoExposureState *s = (AutoExposureState *)fx_state_alloc(a, sizeof(AutoExposureState));
    if (!s) return 0;
    // Stored before anything can fail, as release reads it when the init below does not succeed.
    s->allocator = a;
    auto_exposure_defaults(&s->params);
    if (!auto_exposure_init(s, renderer_layered_view_count(r))) {
        release(r, s);
        return 0;
    }
    // The caller's parameters replace the defaults as a whole; null keeps the defaults.
    if (p) s->params = *p;

    RendererFeatureDesc f{};
    f.name = "jx_exposure";
    f.user = s;
    f.order = -999999;
    f.flags = RENDERER_FEATURE_SAMPLES_HDR;
    f.stereo_full = 1;
    f.record[RENDERER_PHASE_AFTER_RESOLVE] = exposure_record;
    f.prepare = exposure_prepare;
    f.invalidate = exposure_invalidate;
    f.set_quality = exposure_quality;
    f.destroy = release;
    s->feature = fx_register(r, &f, release);
    if (!s->feature) return 0;
    renderer_feature_require(r, s->feature, nullptr, 0, s->required, 2);
    return s->feature;
}
