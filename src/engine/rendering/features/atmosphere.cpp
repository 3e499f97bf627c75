// The physical sky feature: its tables, SH and capture passes, the sky's draw, the hand-over to
// the sky feature and the main light's tint.
#include "engine/rendering/features/atmosphere.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_pipelines.h"
#include "engine/rendering/renderer_sample_count.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"

#include <math.h>
#include <string.h>

// Keeps a set of sky tables up to date on the GPU and draws the sky. Before the shadows,
// atmosphere_record_update turns the main light and camera into one record, and run_passes feeds
// it through the tables in dependency order: transmittance, multiple scattering, sky view, then
// aerial and SH. The sky view also feeds a cube capture handed to the sky feature. The background
// phase draws the material, while quality and sample count callbacks replace textures and
// materials. These names are indexed by AtmospherePass, so their order must follow that enum.
static const char *const k_pass_names[ATMOSPHERE_PASS_COUNT] = {
    "sky_transmittance_lut", "sky_multi_scattering_lut", "sky_view_lut",
    "sky_sh_project",        "sky_cube_capture",         "sky_aerial_lut",
};

// The aerial pass's record: the atmosphere's, then the main view's.
struct AerialPassRecord {
    AtmosphereRecord atmosphere;
    mat4 inv_view_proj;
    v3 forward;
    f32 km_per_slice;
    // Only the first element is filled, with the slice count; the others stay zero.
    f32 slices[4];
};
// The struct is uploaded byte for byte as uniforms. The view part takes 64 + 12 + 4 + 16 = 96
// bytes, which leaves 224 for AtmosphereRecord.
static_assert(sizeof(AerialPassRecord) == 320);

AtmosphereState *renderer_atmosphere_state(RendererState *r)
{
    // The name must stay equal to the one registered in renderer_atmosphere_add.
    return (AtmosphereState *)renderer_feature_state(r, renderer_find_feature(r, "jx_atmosphere"));
}

mat4 atmosphere_image_view_proj(const mat4 *view_proj)
{
    mat4 m = *view_proj;
    // Without the flip in the projection the GPU layer turns the viewport over instead.
    if ((u32)gpu_get_clip_conventions() == 0) {
        // Element c * 4 + 1 is row 1 of column c, so this negates clip-space y and leaves x, z and
        // w alone.
        for (u32 c = 0; c < 4; c++) m.m[c * 4 + 1] = -m.m[c * 4 + 1];
    }
    return m;
}

static GpuTexture make_table(u32 kind, u32 width, u32 height, const char *label)
{
    GpuStorageTextureDesc d{};
    d.kind = (GpuTextureKind)kind;
    d.format = GPU_TEXTURE_FORMAT_RGBA16F;
    d.width = width;
    d.height = height;
    d.depth = 1;
    d.layers = kind == GPU_TEXTURE_CUBE ? 6 : 1;
    d.mip_count = 1;
    d.label = label;
    GpuTexture t = gpu_make_storage_texture(&d);
    // Tables rest in the shader-read state between passes; dispatch brackets its writes with
    // fx_storage_begin and fx_storage_end.
    if (t.id) gpu_texture_barrier(t, GPU_USAGE_SHADER_READ);
    return t;
}

static GpuTexture make_lut(u32 width, u32 height)
{
    return make_table(GPU_TEXTURE_2D, width, height, "sky_atmosphere: sky_lut_texture");
}

// Resets the handle as well, because the rest of the code takes a zero id to mean that the table
// is absent.
static void drop(GpuTexture *t)
{
    if (t->id) gpu_destroy_texture(*t);
    *t = GpuTexture{};
}

// Has to run again whenever a table is recreated or dropped, since what is published are the
// handles held at that moment.
static void publish(RendererState *r, AtmosphereState *s)
{
    renderer_feature_publish(r, s->feature, "jx_sky_view_lut", s->sky_view);
    renderer_feature_publish(r, s->feature, "jx_sky_transmittance_lut", s->transmittance);
    renderer_feature_publish(r, s->feature, "jx_sky_multi_scattering_lut", s->multi_scattering);
    renderer_feature_publish(r, s->feature, "jx_sky_aerial", s->aerial);
    renderer_feature_publish_buffer(r, s->feature, "_JxSkySh", s->sh);
}

// The sky feature's view of the atmosphere: the sun it lights with, and the capture.
static void unlink_sky(RendererState *r, AtmosphereState *s)
{
    if (SkyState *sky = renderer_sky_state(r)) {
        sky->atmosphere_sun_valid = 0;
        sky->atmosphere_sun = v3{0, 0, 0};
    }
    if (s->capture.id) sky_set_atmosphere_environment(r, GpuTexture{}, 0.0f, 0);
}

static void release_all(RendererState *r, AtmosphereState *s)
{
    // Comes first so the sky feature lets go of the capture cube before the loop below destroys
    // it.
    unlink_sky(r, s);
    GpuTexture *t[5] = {&s->transmittance, &s->multi_scattering, &s->sky_view, &s->aerial, &s->capture};
    for (GpuTexture *x : t) drop(x);
    for (GpuComputePipeline &p : s->pipelines) {
        if (p.id) gpu_destroy_compute_pipeline(p);
        p = GpuComputePipeline{};
    }
    if (s->sh.id) gpu_destroy_buffer(s->sh);
    // The material in use is one of these cached entries, so it gets no release of its own; the
    // test on pending likewise prevents a double release.
    for (MaterialHandle m : s->cached) {
        if (m) renderer_release_material(r, m);
    }
    if (s->pending && s->pending != s->cached[0] && s->pending != s->cached[1]) renderer_release_material(r, s->pending);
    fx_state_free(s->allocator, s);
}

static void atmosphere_destroy(RendererState *r, void *user) { release_all(r, (AtmosphereState *)user); }

// ---- The sky material. ----

// Depth-tested behind a depth pre-pass of the background pass's own sample count.
static bool depth_tested(RendererState *r, u32 sample_count)
{
    const RendererSampleCountSettings s = renderer_sample_count_settings(r, sample_count);
    return s.prepass && !s.normals_msaa;
}

static MaterialHandle make_material(RendererState *r, bool depth_test)
{
    const bool stereo = r->view_count >= 2;
    const ShaderVariantBlobAsset *variant =
        stereo ? (r->taau_enabled ? jx_embedded_sky_atmosphere_multiview_taau() : jx_embedded_sky_atmosphere_multiview())
               : (r->taau_enabled ? jx_embedded_sky_atmosphere_mono_taau() : jx_embedded_sky_atmosphere_mono());
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    MaterialDesc *d = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    renderer_material_desc_from_shader(r, "sky_atmosphere", variant, jx_embedded_sky_atmosphere_shader(), nullptr, d);
    if (!r->gbuffer_enabled) {
        // The forward sky keeps the shader's two table properties on the forward pipeline.
        const GpuPipelineDesc *forward = renderer_builtin_pipeline("sky_atmosphere");
        // Both exits must close the scratch scope. Returning 0 leaves the cache slot empty, so
        // material_for tries again on its next call.
        if (!forward) {
            temp_scope_end(scope);
            return 0;
        }
        d->pipeline = *forward;
    }
    d->pipeline.cull_mode = GPU_CULL_NONE;
    d->pipeline.depth_write = 0;
    d->pipeline.depth_test = depth_test ? 1 : 0;
    // Depth is reversed, so nearer means greater: the sky passes where it is at or in front of the
    // stored depth. It writes no depth itself, and the next line keeps it out of the pre-pass it
    // is tested against.
    d->pipeline.depth_compare = GPU_COMPARE_GREATER_EQUAL;
    d->skips_depth_prepass = 1;
    const MaterialHandle h = renderer_create_material(r, d);
    temp_scope_end(scope);
    return h;
}

// Slot 0 holds the material without a depth test and slot 1 the tested one. Each is built on first
// need and kept, so going back to an earlier sample count costs nothing.
static MaterialHandle material_for(RendererState *r, AtmosphereState *s, u32 sample_count)
{
    const u32 i = depth_tested(r, sample_count) ? 1 : 0;
    if (!s->cached[i]) s->cached[i] = make_material(r, i == 1);
    return s->cached[i];
}

// A two-step change: prepare builds or finds the new material without touching the one being
// drawn, apply swaps it in, and any other kind abandons it. The abandoned material stays in the
// cache. If building failed, apply keeps the old material.
static int atmosphere_sample_count(RendererState *r, u32 kind, u32 sample_count, void *user)
{
    AtmosphereState *s = (AtmosphereState *)user;
    if (kind == RENDERER_SAMPLE_COUNT_PREPARE) {
        s->pending = material_for(r, s, sample_count);
    } else if (kind == RENDERER_SAMPLE_COUNT_APPLY) {
        if (s->pending) s->material = s->pending;
        s->pending = 0;
    } else {
        s->pending = 0;
    }
    return 1;
}

// ---- Quality. ----

static void atmosphere_quality(RendererState *r, RendererQuality level, void *user)
{
    AtmosphereState *s = (AtmosphereState *)user;
    const bool low = level == RENDERER_QUALITY_LOW;
    const u32 w = low ? 96 : 192, h = low ? 50 : 108;
    s->samples_min = 4.0f;
    s->samples_max = low ? 8.0f : 14.0f;
    // Forces the next run_passes to redraw the sky view, which in turn redraws the SH, even if sun
    // and camera have not moved.
    s->sky_view_valid = 0;
    if (w != s->sky_view_width || h != s->sky_view_height || !s->sky_view.id) {
        drop(&s->sky_view);
        s->sky_view = make_lut(w, h);
        s->sky_view_width = w, s->sky_view_height = h;
    }
    const bool high = level >= RENDERER_QUALITY_HIGH;
    // The sky feature must give up the capture before drop destroys it two lines below.
    if (!high && s->capture.id) sky_set_atmosphere_environment(r, GpuTexture{}, 0.0f, 0);
    if (high && !s->capture.id) s->capture = make_table(GPU_TEXTURE_CUBE, 256, 256, "sky_atmosphere: capture");
    if (!high) drop(&s->capture);
    // 1024 x 32 holds 32 slices of 32 x 32 texels, matching the slice count sent with the records.
    // Below high quality the table is absent, which also stops its pass and clears the present
    // flag.
    if (high && !s->aerial.id) s->aerial = make_lut(1024, 32);
    if (!high) drop(&s->aerial);
    s->capture_state.valid = 0;
    publish(r, s);
}

// ---- The main light's tint. ----

static v3 atmosphere_main_light(void *user, RendererMainLight light, const Camera *camera)
{
    const AtmosphereState *s = (const AtmosphereState *)user;
    // Computed on the CPU from the parameters alone, so the tint does not wait for the tables.
    // Without a camera the height is taken as 0.
    return atmosphere_main_light_factor(&s->params, light.direction, camera ? camera->pos.y : 0.0f);
}

// ---- Passes. ----

static void dispatch(AtmosphereState *s, AtmospherePass pass, const void *record, u32 record_size, GpuTexture target,
                     GpuTexture a, GpuTexture b, u32 gx, u32 gy, u32 gz)
{
    gpu_apply_compute_pipeline(s->pipelines[pass]);
    gpu_apply_compute_uniforms(0, record, record_size);
    GpuComputeBindings bind{};
    if (target.id) {
        bind.storage_image_count = 1;
        bind.storage_images[0] = GpuStorageImageBinding{target, 0};
    }
    // Textures are packed without gaps: if a is null, b moves into slot 0. Callers with a single
    // input therefore pass it first.
    if (a.id) bind.textures[bind.texture_count++] = a;
    if (b.id) bind.textures[bind.texture_count++] = b;
    // The SH pass writes a buffer and has no storage image, which is why target may be null.
    if (pass == ATMOSPHERE_PASS_SH) bind.uav_buffers[bind.uav_buffer_count++] = s->sh;
    if (target.id) fx_storage_begin(target);
    gpu_apply_compute_bindings(&bind);
    gpu_dispatch(gx, gy, gz);
    if (target.id) fx_storage_end(target);
    s->dispatches[pass]++;
}

// All or nothing, because later passes sample the tables of earlier ones. A pipeline that was
// never made has a zero id and keeps this false.
static bool pipelines_ready(const AtmosphereState *s)
{
    for (GpuComputePipeline p : s->pipelines) {
        if (!p.id || gpu_compute_pipeline_status(p) != 1) return false;
    }
    return true;
}

// Sky into the capture cube when its inputs settle or move past the thresholds; true when it
// captured.
static bool capture(AtmosphereState *s, v3 light_color)
{
    if (!s->sky_view_valid) return false;
    // Uses the radius and sun height the sky view was last drawn with, since the capture samples
    // that table.
    const AtmosphereCaptureInputs now{s->sky_view_radius, s->sky_view_mu, light_color};
    if (!atmosphere_capture_due(&s->capture_state, &s->params, &now)) return false;
    if (!gpu_texture_ready(s->capture)) return false;
    AtmosphereRecord rec = s->record;
    // The colour goes in without intensity, which the sky feature receives separately; a change of
    // brightness alone is therefore not part of the capture inputs.
    rec.sun_illuminance = light_color;
    // 32 x 32 groups over a 256-texel face are 8 x 8 texels per group, with one group layer for
    // each of the six faces.
    dispatch(s, ATMOSPHERE_PASS_CAPTURE, &rec, sizeof rec, s->capture, s->sky_view, GpuTexture{}, 32, 32, 6);
    // Remembered only after the dispatch, so leaving early never marks inputs as captured.
    s->capture_state.last = now;
    s->capture_state.valid = 1;
    return true;
}

static void run_passes(RendererState *r, AtmosphereState *s, const RendererRecordContext *ctx)
{
    // Leaving here keeps base_dirty set, so the base tables are still drawn once the textures
    // become ready.
    if (!gpu_texture_ready(s->transmittance) || !gpu_texture_ready(s->multi_scattering) ||
        !gpu_texture_ready(s->sky_view)) {
        return;
    }
    const AtmosphereRecord &rec = s->record;
    // These two depend on the atmosphere and not on the view, so they run once per change.
    // Multiple scattering reads transmittance and must follow it, and the sky view built from both
    // becomes stale.
    if (s->base_dirty) {
        dispatch(s, ATMOSPHERE_PASS_TRANSMITTANCE, &rec, sizeof rec, s->transmittance, GpuTexture{}, GpuTexture{},
                 32, 8, 1);
        dispatch(s, ATMOSPHERE_PASS_MULTI_SCATTERING, &rec, sizeof rec, s->multi_scattering, s->transmittance,
                 GpuTexture{}, 32, 32, 1);
        s->base_dirty = 0;
        s->sky_view_valid = 0;
    }
    const f32 radius = rec.camera_km.y;
    const v3 d = rec.sun_direction;
    const f32 mu = d.y;  // the camera sits on the planet's y axis
    bool redrawn = false;
    // Compared exactly: any change of camera height or sun elevation redraws the table, while
    // turning the camera or moving it sideways does not.
    if (!s->sky_view_valid || radius != s->sky_view_radius || mu != s->sky_view_mu) {
        dispatch(s, ATMOSPHERE_PASS_SKY_VIEW, &rec, sizeof rec, s->sky_view, s->transmittance, s->multi_scattering,
                 fx_groups(s->sky_view_width), fx_groups(s->sky_view_height), 1);
        s->sky_view_radius = radius;
        s->sky_view_mu = mu;
        s->sky_view_valid = 1;
        redrawn = true;
    }
    const RendererView *view = renderer_main_view(r);
    if (ctx->camera && view && s->aerial.id && gpu_texture_ready(s->aerial)) {
        AerialPassRecord a{};
        a.atmosphere = rec;
        // The unjittered matrix keeps the sub-pixel camera offset out of the table.
        const mat4 image = atmosphere_image_view_proj(&view->view_proj_unjittered);
        a.inv_view_proj = m4_inverse(image);
        a.forward = view->forward;
        // 32 slices of 4 km reach 128 km. atmosphere_record_update publishes the same two numbers
        // to the readers, so both places must change together.
        a.km_per_slice = 4.0f;
        a.slices[0] = 32.0f;
        dispatch(s, ATMOSPHERE_PASS_AERIAL, &a, sizeof a, s->aerial, s->transmittance, s->multi_scattering, 4, 4, 32);
    }
    // The SH is a projection of the sky view, so it only needs to run after a redraw, and after
    // the dispatch that did it.
    if (redrawn && s->sh.id) {
        dispatch(s, ATMOSPHERE_PASS_SH, &rec, sizeof rec, GpuTexture{}, s->sky_view, GpuTexture{}, 1, 1, 1);
        gpu_buffer_barrier(s->sh, GPU_USAGE_SHADER_READ);
    }
}

static void atmosphere_record_update(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    AtmosphereState *s = (AtmosphereState *)user;
    const RendererMainLight light = renderer_main_light(r);
    AtmosphereFrame f{};
    f.has_light = light.valid;
    f.light_direction = light.direction;
    f.light_color = light.color;
    f.light_intensity = light.valid ? light.intensity : 0.0f;
    f.camera_y_m = ctx->camera ? ctx->camera->pos.y : 0.0f;
    f.sky_view_width = s->sky_view_width;
    f.sky_view_height = s->sky_view_height;
    f.samples_max = s->samples_max;
    f.time = ctx->time;
    // Fills the record that the passes and uniforms below read, so it has to come before them.
    atmosphere_record(&s->params, &f, &s->record);
    s->light_intensity = f.light_intensity;
    s->light_color = light.valid ? light.color : v3{0, 0, 0};

    const bool ready = pipelines_ready(s);
    if (ready) run_passes(r, s, ctx);

    // Set even while pipelines are compiling, so shaders that read the record have current values
    // from the first frame.
    renderer_set_uniforms(r, s->feature, "_JxAtmosphere", &s->record, sizeof s->record);
    AerialPerspectiveRecord &ap = s->aerial_record;
    // Starts from zero each frame, so without a camera or an aerial table present stays 0.
    ap = AerialPerspectiveRecord{};
    if (ctx->camera && s->aerial.id) {
        // The sun is exposed here, whereas sun_illuminance in the atmosphere record is left
        // unexposed.
        const f32 e = renderer_exposure(r);
        ap.sun[0] = s->record.sun_illuminance.x * e;
        ap.sun[1] = s->record.sun_illuminance.y * e;
        ap.sun[2] = s->record.sun_illuminance.z * e;
        ap.present = 1;
        ap.index = gpu_get_descriptor_index(s->aerial);
        ap.km_per_slice = 4.0f;
        ap.slices = 32.0f;
    }
    renderer_set_uniforms(r, s->feature, "_JxAerialPerspective", &ap, sizeof ap);

    if (SkyState *sky = renderer_sky_state(r)) {
        sky->atmosphere_sun_valid = 1;
        sky->atmosphere_sun = s->record.sun_illuminance;
    }
    if (s->capture.id) {
        // The short circuit keeps the capture pass from running before the pipelines are ready.
        // The environment is still handed over each frame with the current intensity, and the last
        // argument tells whether its contents changed.
        const bool captured = ready && capture(s, s->light_color);
        sky_set_atmosphere_environment(r, s->capture, s->light_intensity, captured ? 1 : 0);
    }
}

static void atmosphere_record_background(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    AtmosphereState *s = (AtmosphereState *)user;
    if (!ctx->camera || !s->material) return;
    GpuBindings b{};
    if (!renderer_bind_material(r, s->material, &b)) return;
    gpu_apply_bindings(&b);
    // One triangle of three vertices; no vertex buffer is set up here.
    gpu_draw(3, 1);
}

static int atmosphere_active(void *user) { return ((AtmosphereState *)user)->enabled != 0; }

RendererFeatureHandle renderer_atmosphere_add(RendererState *r, Allocator *a, const SkyAtmosphereParams *p)
{
    AtmosphereState *s = (AtmosphereState *)fx_state_alloc(a, sizeof(AtmosphereState));
    if (!s) return 0;
    s->allocator = a;
    s->enabled = 1;
    s->params = p ? *p : atmosphere_defaults();
    s->base_dirty = 1;
    s->capture_degrees = 0.5f;
    s->capture_relative = 0.02f;
    s->transmittance = make_lut(256, 64);
    s->multi_scattering = make_lut(32, 32);
    for (u32 i = 0; i < ATMOSPHERE_PASS_COUNT; i++) {
        const GpuComputePipelineDesc *base = renderer_builtin_compute_pipeline(k_pass_names[i]);
        // A missing built-in leaves a zero pipeline, and pipelines_ready then holds back every
        // pass.
        if (!base) continue;
        GpuComputePipelineDesc d = *base;
        // Compilation runs in the background; until it finishes, atmosphere_record_update skips
        // the passes.
        d.compile_async = 1;
        s->pipelines[i] = gpu_make_compute_pipeline(&d);
    }
    {
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        // Initial contents for nine 16-byte elements, so the buffer has defined values before the
        // first SH pass.
        void *zeros = arena_alloc(scope.arena, 144, 16, 1);
        s->sh = fx_storage_buffer("sky SH", 144, 16, zeros);
        temp_scope_end(scope);
    }
    s->samples_min = 4.0f;
    s->samples_max = 14.0f;
    s->sky_view_width = 192, s->sky_view_height = 108;
    // The capture cube and the aerial table are not made here; atmosphere_quality creates them at
    // high quality and above.
    s->sky_view = make_lut(192, 108);
    s->material = material_for(r, s, r->sample_count ? r->sample_count : 1);

    RendererFeatureDesc d{};
    d.name = "jx_atmosphere";
    d.user = s;
    d.order = -999999;
    d.record[RENDERER_PHASE_BEFORE_SHADOWS] = atmosphere_record_update;
    d.record[RENDERER_PHASE_HDR_BACKGROUND] = atmosphere_record_background;
    d.destroy = atmosphere_destroy;
    d.set_quality = atmosphere_quality;
    d.ready = atmosphere_active;
    d.sample_count = atmosphere_sample_count;
    d.outputs[0] = RendererFeatureOutput{"jx_sky_view_lut", 0, 3};
    d.outputs[1] = RendererFeatureOutput{"jx_sky_transmittance_lut", 0, 1};
    d.outputs[2] = RendererFeatureOutput{"jx_sky_multi_scattering_lut", 0, 3};
    d.outputs[3] = RendererFeatureOutput{"jx_sky_aerial", 0, 3};
    d.lighting_slots = 1u << 2;
    s->feature = fx_register(r, &d, atmosphere_destroy);
    // The state is not touched again after a refused registration.
    if (!s->feature) return 0;
    renderer_feature_require(r, s->feature, nullptr, 0, s->pipelines, ATMOSPHERE_PASS_COUNT);
    renderer_set_main_light_source(r, s->feature, atmosphere_main_light, s);
    // Publishing needs the feature handle, so it can only follow registration.
    publish(r, s);
    return s->feature;
}
