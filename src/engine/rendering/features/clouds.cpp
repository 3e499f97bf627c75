// The volumetric clouds feature: noise once, the cloud shadow map and blocks every frame, and
// the march with its self-shadow cascades and temporal resolve at HIGH and ULTRA.
#include "engine/rendering/features/clouds.h"

#include "engine/rendering/features/atmosphere.h"
#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"

#include <math.h>
#include <string.h>

// Runs the clouds as two hooks on one CloudsState. The hook before shadows advances the one-time
// noise, fills the frame's record from params, light and camera, and redraws the ground shadow
// map; the hook after the depth prepass takes that record, fits and draws the self-shadow map,
// marches at a quarter of the size and resolves against the previous result. The second hook does
// nothing until the first has written a record in mode 2, so the noise comes before everything
// else. setup, called on add, resize and quality change, builds or frees the march's targets and
// republishes them. Pipelines compile asynchronously, so passes wait on ready. The names below
// must stay in CloudsPass order, since make_pipeline indexes them by pass.
static const char *const k_pass_names[CLOUDS_PASS_COUNT] = {
    "clouds_generate_shape", "clouds_generate_detail", "clouds_generate_weather",
    "clouds_generate_turbulence", "clouds_weather_mip", "clouds_shadow",
    "clouds_march", "clouds_bsm", "clouds_resolve",
};
// Pipelines 0 to 5, which includes the shadow pass as well as the noise. It must equal
// CLOUDS_PASS_MARCH: release_all frees the pipelines below it and march_destroy those from the
// march on.
static const u32 k_noise_pipelines = 6;

// The cast relies on renderer_clouds_add registering its CloudsState as the user pointer under
// this same name.
CloudsState *renderer_clouds_state(RendererState *r)
{
    return (CloudsState *)renderer_feature_state(r, renderer_find_feature(r, "jx_clouds"));
}

// Puts a new texture straight into the shader-read state, the state the passes here return their
// targets to. On failure the id is 0, which textures_ready and the march's own tests catch later.
static GpuTexture make_texture(GpuTextureKind kind, GpuTextureFormat format, u32 w, u32 h, u32 d, u32 mips,
                               const char *label)
{
    GpuStorageTextureDesc t{};
    t.kind = kind;
    t.format = format;
    t.width = w;
    t.height = h;
    t.depth = d;
    t.layers = 1;
    t.mip_count = mips;
    t.label = label;
    GpuTexture out = gpu_make_storage_texture(&t);
    if (out.id) gpu_texture_barrier(out, GPU_USAGE_SHADER_READ);
    return out;
}

// Clears the handle after destroying it, so a second drop of the same texture does nothing.
static void drop(GpuTexture *t)
{
    if (t->id) gpu_destroy_texture(*t);
    *t = GpuTexture{};
}

// Copies the built-in description because only the copy may be changed to compile asynchronously.
// An unknown name gives an empty handle, which ready then reports as not ready.
static GpuComputePipeline make_pipeline(u32 pass)
{
    const GpuComputePipelineDesc *base = renderer_builtin_compute_pipeline(k_pass_names[pass]);
    if (!base) return GpuComputePipeline{};
    GpuComputePipelineDesc d = *base;
    d.compile_async = 1;
    return gpu_make_compute_pipeline(&d);
}

// True when pipelines first to first + count - 1 all exist and report status 1. An empty handle
// counts as not ready, so callers need no separate test for one.
static bool ready(const CloudsState *s, u32 first, u32 count)
{
    for (u32 i = first; i < first + count; i++) {
        if (!s->pipelines[i].id || gpu_compute_pipeline_status(s->pipelines[i]) != 1) return false;
    }
    return true;
}

// ---- The march's targets. ----

static void march_destroy_targets(CloudsMarchState *m)
{
    GpuTexture *t[5] = {&m->a, &m->b, &m->resolved, &m->history, &m->self_shadow};
    for (GpuTexture *x : t) drop(x);
    // Zero sizes make the next march_setup with a real size see a mismatch and build the targets
    // again.
    m->width = m->height = 0;
    m->history_valid = 0;
}

// Brings the march's targets in line with the wanted size and settings. A width or height of 0
// means the march is off: the targets go, while the pipelines and the two fallbacks stay for the
// next time it is turned on.
static void march_setup(CloudsState *s, u32 width, u32 height, const CloudsMarchSettings &settings)
{
    CloudsMarchState &m = s->march;
    // Compared before the new settings overwrite the old ones, since these two values fix the size
    // of the self-shadow map.
    const bool shadow_changed =
        settings.cascades != m.settings.cascades || settings.shadow_resolution != m.settings.shadow_resolution;
    // Stored ahead of the early return, so settings that need no new texture still take effect.
    m.settings = settings;
    if (width == m.width && height == m.height && !shadow_changed) return;
    march_destroy_targets(&m);
    if (!width || !height) return;
    // Made the first time the march gets a real size, so a renderer that stays below HIGH doesn't
    // compile these three pipelines.
    if (!s->pipelines[CLOUDS_PASS_MARCH].id) {
        for (u32 i = CLOUDS_PASS_MARCH; i < CLOUDS_PASS_COUNT; i++) s->pipelines[i] = make_pipeline(i);
        GpuRenderTargetDesc d{};
        d.name = "clouds fallback depth";
        d.width = d.height = 1;
        d.depth_only = 1;
        d.needs_depth = 1;
        d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        d.initial_state = 3;
        m.fallback_depth = gpu_make_render_target(&d);
        TempScope scope = temp_scope_begin(scratch_arena(nullptr));
        // Nine elements of 16 bytes, bound in place of the sky's SH when there is no atmosphere,
        // so that the march reads zeros there.
        void *zeros = arena_alloc(scope.arena, 144, 16, 1);
        m.zero_sh = fx_storage_buffer("clouds zero sky SH", 144, 16, zeros);
        temp_scope_end(scope);
    }
    const char *label = "clouds: clouds_rgba16f";
    // Rounded up so that a partial block at the edge still gets a texel: a width of 1921 gives
    // 481. The dispatch in clouds_record_march repeats this sum and must agree with it.
    const u32 qw = (width + 3) / 4, qh = (height + 3) / 4;
    m.a = make_texture(GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA16F, qw, qh, 1, 1, label);
    m.b = make_texture(GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA16F, qw, qh, 1, 1, label);
    m.resolved = make_texture(GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA16F, width, height, 1, 1, label);
    m.history = make_texture(GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA16F, width, height, 1, 1, label);
    const u32 n = settings.cascades;
    // The cascades lie side by side in one image, so three at 512 make 1536 by 512. With no
    // cascades a 1 by 1 texture remains, because the march binds this slot regardless.
    m.self_shadow = make_texture(GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA16F, n ? n * settings.shadow_resolution : 1,
                                 n ? settings.shadow_resolution : 1, 1, 1, label);
    m.width = width, m.height = height;
}

static void march_destroy(CloudsMarchState *m, CloudsState *s)
{
    march_destroy_targets(m);
    for (u32 i = CLOUDS_PASS_MARCH; i < CLOUDS_PASS_COUNT; i++) {
        if (s->pipelines[i].id) gpu_destroy_compute_pipeline(s->pipelines[i]);
        s->pipelines[i] = GpuComputePipeline{};
    }
    if (m->fallback_depth.id) gpu_destroy_render_target(m->fallback_depth);
    if (m->zero_sh.id) gpu_destroy_buffer(m->zero_sh);
    m->fallback_depth = GpuRenderTarget{};
    m->zero_sh = GpuBuffer{};
}

// ---- Set-up, lifecycle. ----

static void setup(RendererState *r, CloudsState *s)
{
    // Everything about the march follows from this flag: the sizes passed to march_setup, the
    // texture published as "jx_clouds" and the mode written by clouds_record.
    s->march_on = s->quality >= RENDERER_QUALITY_HIGH ? 1 : 0;
    const CloudsMarchSettings settings = clouds_march_settings(s->quality == RENDERER_QUALITY_ULTRA ? 3 : 2);
    // renderer_clouds_add already makes the map at 512, so this branch runs when that creation
    // failed. The new handle has to be published again.
    if (s->shadow_size != 512 || !s->shadow_map.id) {
        drop(&s->shadow_map);
        s->shadow_size = 512;
        s->shadow_map = make_texture(GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA16F, 512, 512, 1, 1, "clouds: shadow");
        renderer_feature_publish(r, s->feature, "jx_cloud_shadow", s->shadow_map);
    }
    u32 rw, rh;
    renderer_get_render_size(r, &rw, &rh);
    // Passing zeros when the march is off makes march_setup free the targets left from a higher
    // quality.
    march_setup(s, s->march_on ? rw : 0, s->march_on ? rh : 0, settings);
    // A rebuild changes the handle of the resolved image, so it is published on each setup. With
    // the march off the weather map takes its place.
    renderer_feature_publish(r, s->feature, "jx_clouds", s->march_on ? s->march.resolved : s->weather);
    // The march's pipelines join the required list once they have been made; before that their
    // entries are empty handles.
    const u32 n = s->pipelines[CLOUDS_PASS_MARCH].id ? CLOUDS_PASS_COUNT : k_noise_pipelines;
    renderer_feature_require(r, s->feature, nullptr, 0, s->pipelines, n);
}

// Ignores the resize info because setup asks the renderer for the render size itself.
static void clouds_resize(RendererState *r, const RendererResizeInfo *, void *user) { setup(r, (CloudsState *)user); }

// The level must be stored first, since setup derives both march_on and the march settings from
// it.
static void clouds_quality(RendererState *r, RendererQuality level, void *user)
{
    CloudsState *s = (CloudsState *)user;
    s->quality = (u32)level;
    setup(r, s);
}

// Drops the temporal history without touching the textures: the next march reprojects with the
// current matrix and tells the resolve that there is no history.
static void clouds_invalidate(RendererState *, u32, void *user) { ((CloudsState *)user)->march.history_valid = 0; }

// The march goes first, then the shared textures and the first six pipelines. The state itself is
// freed last because the handles and the allocator are read from it.
static void release_all(CloudsState *s)
{
    march_destroy(&s->march, s);
    GpuTexture *t[5] = {&s->shape, &s->detail, &s->weather, &s->turbulence, &s->shadow_map};
    for (GpuTexture *x : t) drop(x);
    for (u32 i = 0; i < k_noise_pipelines; i++) {
        if (s->pipelines[i].id) gpu_destroy_compute_pipeline(s->pipelines[i]);
        s->pipelines[i] = GpuComputePipeline{};
    }
    fx_state_free(s->allocator, s);
}

static void clouds_destroy(RendererState *, void *user) { release_all((CloudsState *)user); }

// Reports the enabled switch alone. Whether pipelines and textures are ready is tested inside the
// record functions.
static int clouds_active(void *user) { return ((CloudsState *)user)->enabled != 0; }

// ---- Passes. ----

struct PassBind {
    GpuStorageImageBinding images[2];
    u32 image_count;
    // The march fills seven of the eight: four noise textures, depth, self-shadow and aerial. The
    // callers append without a bounds check, so a pass with more needs a larger array.
    GpuTexture textures[8];
    u32 texture_count;
    // An id of 0 means that the pass binds no buffer.
    GpuBuffer sh;
};

// Records one compute pass. Array order becomes binding order, so callers must append images and
// textures in the order the shader expects. Barriers are left to the caller, and the pipeline must
// already have passed ready.
static void dispatch(CloudsState *s, u32 pass, const void *record, u32 size, const PassBind &p, u32 gx, u32 gy,
                     u32 gz)
{
    gpu_apply_compute_pipeline(s->pipelines[pass]);
    gpu_apply_compute_uniforms(0, record, size);
    GpuComputeBindings b{};
    for (u32 i = 0; i < p.image_count; i++) b.storage_images[b.storage_image_count++] = p.images[i];
    for (u32 i = 0; i < p.texture_count; i++) b.textures[b.texture_count++] = p.textures[i];
    if (p.sh.id) b.srv_buffers[b.srv_buffer_count++] = p.sh;
    gpu_apply_compute_bindings(&b);
    gpu_dispatch(gx, gy, gz);
    s->dispatches[pass]++;
}

// Fills a whole texture, or one slab of a volume starting at slice first, and leaves the target
// readable. The groups must cover the size: 32 groups over 128 texels is four texels a group.
static void noise_pass(CloudsState *s, u32 pass, GpuTexture target, u32 size, u32 first, u32 groups_xy,
                       u32 groups_z)
{
    const u32 words[4] = {size, first, 0, 0};
    PassBind p{};
    p.images[p.image_count++] = GpuStorageImageBinding{target, 0};
    gpu_texture_barrier(target, GPU_USAGE_STORAGE_WRITE);
    dispatch(s, pass, words, sizeof words, p, groups_xy, groups_xy, groups_z);
    gpu_texture_barrier(target, GPU_USAGE_SHADER_READ);
}

// Includes the shadow map, so the noise doesn't start until the texture written right after it is
// usable too.
static bool textures_ready(const CloudsState *s)
{
    const GpuTexture t[5] = {s->shape, s->detail, s->weather, s->turbulence, s->shadow_map};
    for (GpuTexture x : t) {
        if (!x.id || !gpu_texture_ready(x)) return false;
    }
    return true;
}

// The noise over the first ready frames: the shape volume in slabs of 32 slices, one a frame
// (a whole volume in one frame outlasts the GPU layer's frame deadline on a software
// device under load), then the detail, turbulence and weather in the last step.
static void generate_noise(CloudsState *s)
{
    // Called each frame with a camera. It returns at once when the noise is done, and otherwise
    // tries again next frame until all six pipelines and five textures are ready.
    if (s->noise_generated || !ready(s, 0, k_noise_pipelines) || !textures_ready(s)) return;
    if (s->noise_step < CLOUDS_SHAPE_SLABS) {
        // 128 slices in 4 slabs is 32 each, so steps 0 to 3 start at slices 0, 32, 64 and 96 and
        // use 8 groups in depth. The count must divide 128 evenly or slices would be left out.
        const u32 slab = 128 / CLOUDS_SHAPE_SLABS;
        noise_pass(s, CLOUDS_PASS_SHAPE, s->shape, 128, s->noise_step * slab, 32, slab / 4);
        s->noise_step++;
        return;
    }
    noise_pass(s, CLOUDS_PASS_DETAIL, s->detail, 32, 0, 8, 8);
    noise_pass(s, CLOUDS_PASS_TURBULENCE, s->turbulence, 128, 0, 32, 1);
    // Barriers go by mip level here, because the mip loop below reads one level of this texture
    // while it writes another.
    gpu_texture_barrier_subresource(s->weather, 0, 1, GPU_USAGE_STORAGE_WRITE);
    {
        const u32 words[4] = {512, 0, 0, 0};
        PassBind p{};
        p.images[p.image_count++] = GpuStorageImageBinding{s->weather, 0};
        dispatch(s, CLOUDS_PASS_WEATHER, words, sizeof words, p, 64, 64, 1);
    }
    gpu_texture_barrier_subresource(s->weather, 0, 1, GPU_USAGE_SHADER_READ);
    // Each level is made from the one above it, so level j - 1 must be back in the readable state
    // before level j is dispatched; the levels can't be reordered.
    for (u32 j = 1; j < s->weather_mips; j++) {
        const u32 words[4] = {j - 1, 0, 0, 0};
        // Level 1 is 256 texels wide and level 9 is 1. The fallback to 1 keeps the size from
        // reaching 0 if more levels were asked for.
        const u32 size = (512u >> j) ? 512u >> j : 1u;
        PassBind p{};
        p.images[p.image_count++] = GpuStorageImageBinding{s->weather, j};
        p.textures[p.texture_count++] = s->weather;
        gpu_texture_barrier_subresource(s->weather, j, 1, GPU_USAGE_STORAGE_WRITE);
        dispatch(s, CLOUDS_PASS_WEATHER_MIP, words, sizeof words, p, fx_groups(size), fx_groups(size), 1);
        gpu_texture_barrier_subresource(s->weather, j, 1, GPU_USAGE_SHADER_READ);
    }
    // Set in the same call that records the last noise pass, so the shadow pass can follow in this
    // very frame.
    s->noise_generated = 1;
}

// Treats a disabled atmosphere like an absent one. On false the out pointer is null, so callers
// can test either the result or the pointer.
static bool atmosphere_on(RendererState *r, const AtmosphereState **out)
{
    const AtmosphereState *a = renderer_atmosphere_state(r);
    *out = a && a->enabled ? a : nullptr;
    return *out != nullptr;
}

static void clouds_record_update(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    CloudsState *s = (CloudsState *)user;
    if (!ctx->camera) return;
    generate_noise(s);
    const RendererMainLight light = renderer_main_light(r);
    CloudsFrame f{};
    // Stays in place when there is no valid light or its direction has zero length. Otherwise the
    // light's direction is normalised and reversed, so that its y can serve as the height of the
    // sun in the atmosphere lookups below.
    f.sun_direction = v3{0, -1, 0};
    if (light.valid) {
        const v3 d = light.direction;
        const f32 len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        if (len > 0.0f) f.sun_direction = v3{-d.x / len, -d.y / len, -d.z / len};
    }
    const AtmosphereState *atm = nullptr;
    // The planet's radius is needed even without an atmosphere, so the default parameters stand
    // in.
    const SkyAtmosphereParams atm_params = atmosphere_on(r, &atm) ? atm->params : atmosphere_defaults();
    f.planet_radius_m = atm_params.bottom_radius_km * 1000.0f;
    f32 bottom = 0, top = 0, gs[3], ge[3];
    clouds_layer_gaps(&s->params, &bottom, &top, gs, ge);
    if (atm && light.valid) {
        // The sun's light is dimmed by the atmosphere as seen from the middle of the cloud slab,
        // not from the ground. For a slab from 750 to 8000 m that point is 4.375 km above the
        // bottom radius, the 0.001 turning metres into kilometres.
        const f32 e = renderer_exposure(r) * light.intensity;
        const f32 r_km = atm_params.bottom_radius_km + 0.5f * (bottom + top) * 0.001f;
        const v3 t = atmosphere_transmittance(&atm_params, r_km, f.sun_direction.y);
        const f32 v = atmosphere_sun_disk_visibility(&atm_params, r_km, f.sun_direction.y);
        f.sun_illuminance = v3{light.color.x * e * t.x * v, light.color.y * e * t.y * v, light.color.z * e * t.z * v};
    } else if (light.valid) {
        // This light already carries the exposure, so it isn't multiplied in again as it is in the
        // branch above.
        const RendererMainLight x = renderer_main_light_exposed(r);
        f.sun_illuminance = v3{x.color.x * x.intensity, x.color.y * x.intensity, x.color.z * x.intensity};
    }
    f.camera = ctx->camera->pos;
    f.time = ctx->time;
    f.march_on = s->march_on;
    f.weather_index = gpu_get_descriptor_index(s->weather);
    f.shadow_index = gpu_get_descriptor_index(s->shadow_map);
    f.clouds_index = s->march.resolved.id ? gpu_get_descriptor_index(s->march.resolved) : 0;
    const RendererView *view = renderer_main_view(r);
    // Uses the march's full output height when it has one, else the view's. Without either the
    // footprint below becomes 0 instead of dividing by zero.
    const f32 pixel_height = (f32)(s->march_on && s->march.height ? s->march.height : (view ? view->height : 0));
    const f32 scale = view ? view->proj_unjittered.m[5] : 0.0f;
    // The height one pixel covers per unit of distance: 1080 rows with a projection scale of 1
    // give 2 / 1080, about 0.00185.
    f.pixel_footprint = pixel_height > 0.0f && scale != 0.0f ? 2.0f / (pixel_height * scale) : 0.0f;
    // Before the noise exists the record isn't filled. clouds_record is what sets mode 2, so the
    // march waits as well.
    if (s->noise_generated) {
        clouds_record(&s->params, &f, &s->record);
        // The map follows the camera in whole texels. Both the block read by other shaders and the
        // shadow pass must get this same origin, or the shadows would be looked up in the wrong
        // place.
        s->origin[0] = clouds_shadow_origin(f.camera.x, s->shadow_size);
        s->origin[1] = clouds_shadow_origin(f.camera.z, s->shadow_size);
        clouds_shadow_record(&s->record, s->origin, f.shadow_index, &s->shadow_record);
        if (ready(s, CLOUDS_PASS_SHADOW, 1)) {
            CloudShadowPassRecord rec;
            clouds_shadow_pass_record(&s->record, s->origin, s->shadow_size,
                                      s->march_on ? s->march.settings.shadow_pass_flag : 0, &rec);
            PassBind p{};
            p.images[p.image_count++] = GpuStorageImageBinding{s->shadow_map, 0};
            // Weather, shape, detail, turbulence: the march and the self-shadow pass bind the
            // noise in this order too.
            const GpuTexture t[4] = {s->weather, s->shape, s->detail, s->turbulence};
            for (GpuTexture x : t) p.textures[p.texture_count++] = x;
            gpu_texture_barrier(s->shadow_map, GPU_USAGE_STORAGE_WRITE);
            dispatch(s, CLOUDS_PASS_SHADOW, &rec, sizeof rec, p, fx_groups(s->shadow_size), fx_groups(s->shadow_size),
                     1);
            gpu_texture_barrier(s->shadow_map, GPU_USAGE_SHADER_READ);
        }
    }
    // Both blocks are set on each frame with a camera, even while the noise is still being made.
    renderer_set_uniforms(r, s->feature, "_JxClouds", &s->record, sizeof s->record);
    renderer_set_uniforms(r, s->feature, "_JxCloudShadow", &s->shadow_record, sizeof s->shadow_record);
}

// The march, the self-shadow map before it and the resolve after it.
static void clouds_record_march(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    CloudsState *s = (CloudsState *)user;
    CloudsMarchState &m = s->march;
    // Mode 2 shows that clouds_record ran with the march on. The three pipelines counted from
    // CLOUDS_PASS_MARCH are the march, the self-shadow and the resolve, so no part of the chain
    // runs alone.
    if (!ctx->camera || !m.a.id || s->record.mode != 2 || !ready(s, CLOUDS_PASS_MARCH, 3)) return;
    const RendererView *view = renderer_main_view(r);
    if (!view) return;
    const GpuTexture targets[5] = {m.a, m.b, m.resolved, m.history, m.self_shadow};
    for (GpuTexture t : targets) {
        if (!gpu_texture_ready(t)) return;
    }
    GpuTexture fallback = gpu_get_render_target_depth(m.fallback_depth);
    if (!gpu_texture_ready(fallback)) return;

    const RendererMainLight light = renderer_main_light(r);
    const f32 e = renderer_exposure(r);
    // The exposed light without the atmosphere's dimming, unlike the sun_illuminance in the
    // record. It feeds sky_sun and aerial_sun below.
    const v3 sun = light.valid ? v3{light.color.x * light.intensity * e, light.color.y * light.intensity * e,
                                    light.color.z * light.intensity * e}
                               : v3{0, 0, 0};
    const AtmosphereState *atm = nullptr;
    const bool with_atmosphere = atmosphere_on(r, &atm);
    const GpuBuffer sh = with_atmosphere && atm->sh.id ? atm->sh : m.zero_sh;
    const bool aerial = with_atmosphere && atm->aerial.id;
    const GpuTexture scene_depth = fx_prepass_depth(r, ctx);
    const bool depth = scene_depth.id != 0;

    // Self-shadow cascades along the sun.
    const CloudsMarchSettings &st = m.settings;
    const v3 sun_dir = s->record.sun_direction;
    // Fitted again each time from the unjittered projection, so that the temporal jitter doesn't
    // move the cascades.
    clouds_fit_cascades(st.cascades, st.shadow_resolution, view->near_plane, s->params.shadow_far,
                        view->proj_unjittered.m[0], view->proj_unjittered.m[5], view->pos, view->forward, sun_dir,
                        m.cascades, m.splits);
    f32 shadow_bottom = 0, shadow_top = 0;
    {
        // Works on a copy in which layers that cast no shadow get height 0, which
        // clouds_layer_gaps skips. With the default layers the shadowing range becomes 750 to 2200
        // m instead of 750 to 8000 m.
        CloudsParams shadowing = s->params;
        for (CloudLayerParams &l : shadowing.layers) {
            if (!l.shadow) l.height = 0;
        }
        f32 gs[3], ge[3];
        clouds_layer_gaps(&shadowing, &shadow_bottom, &shadow_top, gs, ge);
    }
    const GpuTexture noise[4] = {s->weather, s->shape, s->detail, s->turbulence};
    // The matrix and split arrays hold four entries, so a larger setting is cut to fit.
    const u32 n = st.cascades < 4 ? st.cascades : 4;
    if (n) {
        CloudsSelfShadowRecord rec{};
        rec.clouds = s->record;
        for (u32 i = 0; i < n; i++) rec.inverse_cascades[i] = m4_inverse(m.cascades[i]);
        rec.cascade_count = n;
        rec.resolution = st.shadow_resolution;
        rec.shadow_top_radius = s->record.planet_radius_m + shadow_top;
        rec.shadow_bottom_radius = s->record.planet_radius_m + shadow_bottom;
        rec.steps = st.shadow_steps;
        rec.words[0] = st.shadow_words[0], rec.words[1] = st.shadow_words[1];
        rec.two = 2.0f;
        PassBind p{};
        p.images[p.image_count++] = GpuStorageImageBinding{m.self_shadow, 0};
        for (GpuTexture x : noise) p.textures[p.texture_count++] = x;
        gpu_texture_barrier(m.self_shadow, GPU_USAGE_STORAGE_WRITE);
        dispatch(s, CLOUDS_PASS_BSM, &rec, sizeof rec, p, fx_groups(st.shadow_resolution * n),
                 fx_groups(st.shadow_resolution), 1);
        gpu_texture_barrier(m.self_shadow, GPU_USAGE_SHADER_READ);
    }

    u32 jx = 0, jy = 0;
    clouds_jitter(m.frame_counter, &jx, &jy);
    // Both conditions are needed: an earlier march must have filled the history image, and the
    // view must not have been reset, as its previous matrix would then not match.
    const u32 history = m.history_valid && !view->history_reset;
    CloudsMarchRecord rec{};
    rec.clouds = s->record;
    const mat4 image = atmosphere_image_view_proj(&view->view_proj_unjittered);
    rec.inv_view_proj = m4_inverse(image);
    // Without usable history the current matrix is used, so reprojection maps a point to where it
    // already is.
    rec.reprojection = history ? atmosphere_image_view_proj(&view->prev_view_proj) : image;
    memcpy(rec.cascades, m.cascades, sizeof rec.cascades);
    memcpy(rec.splits, m.splits, sizeof rec.splits);
    rec.forward = view->forward;
    rec.proj22 = view->proj_unjittered.m[10];
    rec.ambient = renderer_ambient_color(r);
    rec.proj32 = view->proj_unjittered.m[14];
    // Zeroing these suns switches off the sky and aerial terms when their source is missing, while
    // the bindings stay filled.
    rec.sky_sun = with_atmosphere ? sun : v3{0, 0, 0};
    rec.cascade_count = n;
    rec.aerial_sun = aerial ? sun : v3{0, 0, 0};
    rec.km_per_slice = 4.0f;
    rec.width = m.width, rec.height = m.height;
    rec.jitter_y = jy, rec.jitter_x = jx;
    rec.max_steps = st.max_steps;
    memcpy(rec.step_words, st.step_words, sizeof rec.step_words);
    memcpy(rec.octave_words, st.octave_words, sizeof rec.octave_words);
    memcpy(rec.tail_words, st.tail_words, sizeof rec.tail_words);
    rec.powder_scale = s->params.powder_scale;
    rec.powder_exponent = s->params.powder_exponent;
    rec.shadow_top_radius = s->record.planet_radius_m + shadow_top;
    rec.has_depth = depth ? 1 : 0;
    rec.frame = m.frame_counter;
    rec.thirty_two = 32.0f;
    rec.ambient_overcast = s->params.ambient_overcast;
    {
        PassBind p{};
        p.images[p.image_count++] = GpuStorageImageBinding{m.a, 0};
        p.images[p.image_count++] = GpuStorageImageBinding{m.b, 0};
        for (GpuTexture x : noise) p.textures[p.texture_count++] = x;
        // The slot is filled either way, and has_depth tells the shader whether it holds the scene
        // or the 1 by 1 fallback.
        p.textures[p.texture_count++] = depth ? scene_depth : fallback;
        p.textures[p.texture_count++] = m.self_shadow;
        // Without an aerial table the turbulence texture merely fills the slot; aerial_sun is zero
        // in that case.
        p.textures[p.texture_count++] = aerial ? atm->aerial : s->turbulence;
        p.sh = sh;
        // Indices 4 and 6 follow from the order above: 0 to 3 noise, 4 depth, 5 self-shadow, 6
        // aerial. Adding a texture earlier in the list shifts them.
        m.bound_depth = p.textures[4];
        m.bound_aerial = p.textures[6];
        m.bound_sh = sh;
        gpu_texture_barrier(m.a, GPU_USAGE_STORAGE_WRITE);
        gpu_texture_barrier(m.b, GPU_USAGE_STORAGE_WRITE);
        dispatch(s, CLOUDS_PASS_MARCH, &rec, sizeof rec, p, fx_groups((m.width + 3) / 4), fx_groups((m.height + 3) / 4),
                 1);
        gpu_texture_barrier(m.a, GPU_USAGE_SHADER_READ);
        gpu_texture_barrier(m.b, GPU_USAGE_SHADER_READ);
    }
    {
        CloudsResolveRecord res{};
        res.width = m.width, res.height = m.height;
        // Must be the same jitter the march was given, since it tells the resolve which texel of
        // each 4 by 4 block is new.
        res.jitter_y = jy, res.jitter_x = jx;
        res.two = 2.0f;
        res.history_valid = history;
        m.last_history_valid = history;
        PassBind p{};
        p.images[p.image_count++] = GpuStorageImageBinding{m.resolved, 0};
        p.textures[p.texture_count++] = m.a;
        p.textures[p.texture_count++] = m.b;
        p.textures[p.texture_count++] = m.history;
        gpu_texture_barrier(m.resolved, GPU_USAGE_STORAGE_WRITE);
        dispatch(s, CLOUDS_PASS_RESOLVE, &res, sizeof res, p, fx_groups(m.width), fx_groups(m.height), 1);
        // The copy has to come after the resolve, which reads the old history; the next march then
        // finds this frame's result there.
        gpu_copy_texture(m.resolved, m.history);
    }
    // Advances only when a march was recorded, so skipped frames leave no holes in the 16-step
    // jitter sequence.
    m.frame_counter++;
    m.history_valid = 1;
    // Known only now, so the block is set a second time for passes that follow. The memset in
    // clouds_record clears the field again next frame.
    s->record.after_march_depth = depth ? 1 : 0;
    renderer_set_uniforms(r, s->feature, "_JxClouds", &s->record, sizeof s->record);
}

// Builds the state and registers it; a null p selects clouds_defaults. It returns 0 if the
// allocation or the registration fails. The march's own resources are left to setup.
RendererFeatureHandle renderer_clouds_add(RendererState *r, Allocator *a, const CloudsParams *p)
{
    CloudsState *s = (CloudsState *)fx_state_alloc(a, sizeof(CloudsState));
    if (!s) return 0;
    s->allocator = a;
    s->enabled = 1;
    s->params = p ? *p : clouds_defaults();
    s->shape = make_texture(GPU_TEXTURE_3D, GPU_TEXTURE_FORMAT_RGBA8, 128, 128, 128, 1, "clouds: shape");
    s->detail = make_texture(GPU_TEXTURE_3D, GPU_TEXTURE_FORMAT_RGBA8, 32, 32, 32, 1, "clouds: shape_detail");
    // Ten levels take 512 down to 1. The count must match the one passed to make_texture below,
    // since the mip loop in generate_noise runs up to it.
    s->weather_mips = 10;
    s->weather = make_texture(GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA8, 512, 512, 1, 10, "clouds: weather");
    s->turbulence = make_texture(GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA8, 128, 128, 1, 1, "clouds: turbulence");
    s->shadow_size = 512;
    s->shadow_map = make_texture(GPU_TEXTURE_2D, GPU_TEXTURE_FORMAT_RGBA16F, 512, 512, 1, 1, "clouds: shadow");
    for (u32 i = 0; i < k_noise_pipelines; i++) s->pipelines[i] = make_pipeline(i);

    RendererFeatureDesc d{};
    d.name = "jx_clouds";
    d.user = s;
    d.order = -999998;
    d.flags = renderer_output_mode(r) == 0 ? (u32)RENDERER_FEATURE_SAMPLES_DEPTH : 0u;
    d.record[RENDERER_PHASE_BEFORE_SHADOWS] = clouds_record_update;
    d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = clouds_record_march;
    d.resize = clouds_resize;
    d.invalidate = clouds_invalidate;
    d.set_quality = clouds_quality;
    d.destroy = clouds_destroy;
    d.ready = clouds_active;
    d.outputs[0] = RendererFeatureOutput{"jx_clouds", 0, 3};
    d.outputs[1] = RendererFeatureOutput{"jx_cloud_shadow", 0, 1};
    s->feature = fx_register(r, &d, clouds_destroy);
    if (!s->feature) return 0;
    // setup publishes the shadow map only when it has to rebuild it, so the first handle is
    // published here. The order matters: both calls need the feature handle that registration
    // returned.
    renderer_feature_publish(r, s->feature, "jx_cloud_shadow", s->shadow_map);
    setup(r, s);
    return s->feature;
}
