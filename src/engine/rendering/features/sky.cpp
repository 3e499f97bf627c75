// The sky feature: its environment sources, the prefilter into the IBL cube, the ambient block
// and the skybox.
#include "engine/rendering/features/sky.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_pipelines.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Keeps one prefiltered cube as the scene's ambient light and draws the skybox. Setters only queue
// a cubemap as the pending source, and sky_prepare turns it into the cube once the texture and the
// compute pipelines are ready; an atmosphere capture is tried at once and retried there. While a
// capture is set it takes precedence over queued sources, and dropping it queues the last
// prefiltered environment again. The record callbacks then upload the ambient block and draw the
// skybox in one of two phases, depending on its depth test.
static const f32 k_default_intensity = 39321.6f;  // 2^15 / 0.8333333: one at the default exposure

f32 sky_mip_roughness(u32 mip, u32 mips) { return renderer_mip_roughness(mip, mips); }

void sky_ambient_block(const SkyState *s, f32 exposure, AmbientInputBlock *out)
{
    // Clearing first leaves the sun at zero when there is no valid one, and the padding word at
    // zero too.
    memset(out, 0, sizeof *out);
    out->ibl_index = s->ibl_index;
    // A capture holds the sky per unit of the light's intensity: both terms take the light's.
    const bool capture = s->atmosphere_capture.id != 0;
    out->diffuse = exposure * (capture ? s->main_light_intensity : s->diffuse_intensity);
    out->specular = exposure * (capture ? s->main_light_intensity : s->specular_intensity);
    out->sun_valid = s->atmosphere_sun_valid ? 1 : 0;
    if (out->sun_valid) {
        out->sun[0] = exposure * s->atmosphere_sun.x;
        out->sun[1] = exposure * s->atmosphere_sun.y;
        out->sun[2] = exposure * s->atmosphere_sun.z;
    }
}

// ---- The IBL record. ----

static bool compute_ready(GpuComputePipeline p) { return p.id && gpu_compute_pipeline_status(p) == 1; }

// Makes a half-float storage cube whose mips can each be bound for writing. The caller owns the
// result.
static GpuTexture make_cube(u32 size, u32 mips, const char *label)
{
    GpuStorageTextureDesc d{};
    d.kind = GPU_TEXTURE_CUBE;
    d.format = GPU_TEXTURE_FORMAT_RGBA16F;
    d.width = d.height = size;
    d.depth = 1;
    d.layers = 6;
    d.mip_count = mips;
    d.label = label;
    return gpu_make_storage_texture(&d);
}

static void ibl_init(LightingSkybox *ibl, u32 size, u32 mips, u32 samples)
{
    // Zero arguments fall back to a 256 texel cube, 5 mips and 64 samples.
    ibl->size = size ? size : 256;
    ibl->mips = mips ? mips : 5;
    ibl->samples = samples ? samples : 64;
    ibl->ibl_cube = make_cube(ibl->size, ibl->mips, "lighting_skybox: ibl_cubemap");
    const char *names[2] = {"env_mip_downsample", "env_prefilter_uav"};
    GpuComputePipeline *out[2] = {&ibl->downsample, &ibl->prefilter};
    for (u32 i = 0; i < 2; i++) {
        const GpuComputePipelineDesc *base = renderer_builtin_compute_pipeline(names[i]);
        // A missing built-in leaves its handle at zero. compute_ready then stays false and
        // sky_prefilter never records anything.
        if (!base) continue;
        GpuComputePipelineDesc d = *base;
        // Compilation runs in the background, so sky_prefilter has to check the pipelines' status
        // before it uses them.
        d.compile_async = 1;
        *out[i] = gpu_make_compute_pipeline(&d);
    }
}

// Resetting the struct at the end drops the handles and the done flag together, so a second call
// finds nothing to destroy.
static void ibl_destroy(LightingSkybox *ibl)
{
    if (ibl->ibl_cube.id) gpu_destroy_texture(ibl->ibl_cube);
    if (ibl->source_chain.id) gpu_destroy_texture(ibl->source_chain);
    if (ibl->downsample.id) gpu_destroy_compute_pipeline(ibl->downsample);
    if (ibl->prefilter.id) gpu_destroy_compute_pipeline(ibl->prefilter);
    *ibl = LightingSkybox{};
}

// Writes one mip of all six faces from one sampled texture. The four words are the pass's 16 bytes
// of uniforms, and their meaning differs between the downsample and prefilter pipelines. The
// caller places the barriers.
static void dispatch_face_pass(LightingSkybox *ibl, GpuComputePipeline p, const u32 words[4], GpuTexture target,
                               u32 mip, GpuTexture sampled, u32 size)
{
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_uniforms(0, words, 16);
    GpuComputeBindings b{};
    b.storage_image_count = 1;
    b.storage_images[0] = GpuStorageImageBinding{target, mip};
    b.texture_count = 1;
    b.textures[0] = sampled;
    gpu_apply_compute_bindings(&b);
    gpu_dispatch(fx_groups(size), fx_groups(size), 6);
    ibl->dispatches++;
}

bool sky_prefilter(LightingSkybox *ibl, GpuTexture source, u32 from_asset)
{
    // Sources are compared by id alone. A caller that has new contents in the same texture must
    // clear done first, as the atmosphere path does.
    if (ibl->done && ibl->last_source.id == source.id) return true;
    GpuTextureInfo info{};
    // Every readiness check comes before the first dispatch, so a false return leaves the cube
    // untouched and the caller can simply try again.
    if (!ibl->ibl_cube.id || !gpu_get_texture_info(source, &info) || !compute_ready(ibl->downsample) ||
        !compute_ready(ibl->prefilter) || !gpu_texture_ready(ibl->ibl_cube) || !gpu_texture_ready(source)) {
        return false;
    }
    const u32 size = ibl->size;
    GpuTexture sampled = source;
    // Only an asset cube that already has the target size and its own mips is sampled directly. A
    // 512 texel asset, or any scene cubemap, is first resampled into source_chain.
    if (!(from_asset && info.width == size && info.mip_count > 1)) {
        if (!ibl->source_chain.id) {
            // Finds the highest mip index: for size 256 the loop stops at 8, which gives 9 mips
            // from 256 down to 1.
            u32 log = 0;
            while ((size >> (log + 1)) != 0) log++;
            ibl->source_chain_mips = log + 1;
            ibl->source_chain = make_cube(size, ibl->source_chain_mips, "lighting_skybox: src_chain");
        }
        // The chain is kept between runs. If it is not ready yet, the function leaves here, still
        // before any dispatch.
        if (!ibl->source_chain.id || !gpu_texture_ready(ibl->source_chain)) return false;
        for (u32 i = 0; i < ibl->source_chain_mips; i++) {
            const u32 mip_size = (size >> i) ? size >> i : 1;
            const u32 words[4] = {mip_size, i ? i - 1 : 0, 0, 0};
            // Pass i samples the mip that the previous pass wrote, so that single mip becomes
            // readable while mip i is written. Pass 0 samples the source instead.
            if (i) gpu_texture_barrier_subresource(ibl->source_chain, i - 1, 1, GPU_USAGE_SHADER_READ);
            dispatch_face_pass(ibl, ibl->downsample, words, ibl->source_chain, i, i ? ibl->source_chain : source,
                               mip_size);
        }
        // The loop leaves the last mip without a read barrier, since no later pass samples it;
        // this covers the whole chain before the prefilter reads it.
        gpu_texture_barrier(ibl->source_chain, GPU_USAGE_SHADER_READ);
        sampled = ibl->source_chain;
    }
    const u32 first[4] = {size, 0, 0, 0};
    // Mip 0 is a plain copy through the downsample pipeline at full size. Only the mips from 1 up
    // are filtered by roughness.
    dispatch_face_pass(ibl, ibl->downsample, first, ibl->ibl_cube, 0, sampled, size);
    for (u32 i = 1; i < ibl->mips; i++) {
        // With size 256 and 5 mips the filtered levels are 128, 64, 32 and 16 texels wide.
        const u32 mip_size = (size >> i) ? size >> i : 1;
        const f32 roughness = sky_mip_roughness(i, ibl->mips);
        u32 words[4] = {0, mip_size, ibl->samples, size};
        // Copies the float's bits into the integer word. An ordinary conversion would turn any
        // roughness below one into 0.
        memcpy(&words[0], &roughness, 4);
        dispatch_face_pass(ibl, ibl->prefilter, words, ibl->ibl_cube, i, sampled, mip_size);
    }
    gpu_texture_barrier(ibl->ibl_cube, GPU_USAGE_SHADER_READ);
    // Source and done flag are recorded only after every pass has been issued, so an early return
    // is never mistaken for a finished run.
    ibl->last_source = source;
    ibl->done = 1;
    return true;
}

// ---- Sources. ----

SkyState *renderer_sky_state(RendererState *r)
{
    return (SkyState *)renderer_feature_state(r, renderer_find_feature(r, "jx_sky"));
}

static void publish_env(RendererState *r, SkyState *s, bool on)
{
    // Switching off publishes an empty texture handle under the same name.
    renderer_feature_publish(r, s->feature, "jx_env", on ? s->ibl.ibl_cube : GpuTexture{});
}

void sky_set_skybox_material(RendererState *r, MaterialHandle material)
{
    SkyState *s = renderer_sky_state(r);
    if (!s) return;
    // Material 0 leaves found unset, so clearing the skybox passes the assertion and ends with
    // far_skybox at 0.
    MaterialPipelineState st{};
    if (material) renderer_material_pipeline_state(&st, r, material);
    JX_ASSERTF(!st.found || (!st.depth_write && st.cull_mode == GPU_CULL_NONE &&
                             (!st.depth_test || st.depth_compare == GPU_COMPARE_GREATER_EQUAL)),
               "assert triggered: skybox material has depth write, cull or a depth test other than the far plane's; "
               "call renderer_finalize_skybox_material_pipeline or renderer_finalize_far_skybox_material_pipeline on "
               "its MaterialDesc->pipeline before renderer_create_material");
    s->skybox_material = material;
    // This flag picks the drawing phase: a depth-tested skybox is drawn in the opaque phase, the
    // others in the background phase.
    s->far_skybox = st.found && st.depth_test && st.depth_compare == GPU_COMPARE_GREATER_EQUAL ? 1 : 0;
}

static void set_intensities(RendererState *r, SkyState *s, f32 diffuse, f32 specular, f32 skybox)
{
    s->diffuse_intensity = diffuse;
    s->specular_intensity = specular;
    // Only the default skybox takes the intensity; a skybox material set by a caller is left as it
    // is.
    if (s->default_skybox) material_set_float(r, s->default_skybox, "intensity", skybox);
}

// A null reference leads to clear_environment, which also removes this hook through note_asset.
static void forget_asset(RendererState *r, void *) { renderer_set_environment(r, nullptr, nullptr); }

// The renderer's release hook clears the environment when its asset goes.
static void note_asset(RendererState *r, AssetHandle asset)
{
    if (!r->models) return;
    r->models->environment.asset = asset;
    r->models->environment.clear = asset ? forget_asset : nullptr;
    r->models->environment.user = nullptr;
}

static void clear_environment(RendererState *r, SkyState *s)
{
    if (s->asset_cubemap.id) gpu_destroy_texture(s->asset_cubemap);
    s->asset_cubemap = GpuTexture{};
    s->pending_source = GpuTexture{};
    s->pending_from_asset = 0;
    s->asset = 0;
    note_asset(r, 0);
    // The asset cube is gone, so forgetting the last source keeps a later capture removal from
    // queueing it again.
    s->last_prefiltered = GpuTexture{};
    s->last_from_asset = 0;
    // With a capture set, the ambient light comes from the atmosphere, so its index and the
    // published cube stay.
    if (!s->atmosphere_capture.id) {
        s->ibl_index = SKY_NO_ENVIRONMENT;
        publish_env(r, s, false);
    }
    sky_set_skybox_material(r, 0);
}

u32 renderer_set_environment(RendererState *r, AssetSystem *assets, const RendererEnvironmentRef *ref)
{
    SkyState *s = renderer_sky_state(r);
    if (!s) return 0;
    if (!ref || !ref->asset) {
        clear_environment(r, s);
        return 1;
    }
    f32 intensity = ref->intensity;
    // Naming the current asset again skips the load and can only change the intensities.
    if (ref->asset != s->asset) {
        const HdrEnvironmentBlobAsset *a =
            assets ? (const HdrEnvironmentBlobAsset *)asset_get_data_as(assets, ref->asset, "HdrEnvironmentBlobAsset")
                   : nullptr;
        if (!a) {
            JX_LOG_WARN("rendering", "renderer_set_environment: environment asset not loaded; nothing changed");
            return 0;
        }
        u32 size = 0;
        const void *bytes = asset_ref_bytes(assets, (const BlobAssetRef *)(const void *)&a->cubemap, &size);
        if (!bytes || !size) return 0;
        GpuCubemapDesc d{};
        d.data = bytes;
        d.data_size = size;
        d.data_type = 0;
        GpuTexture cube = gpu_make_cubemap(&d);
        // The new cube first: one the GPU layer refuses leaves the environment as it was.
        if (!cube.id) return 0;
        if (s->asset_cubemap.id) {
            // The old cube may be remembered as the last prefiltered source. It must be forgotten
            // before it is destroyed, or dropping a capture would queue a dead texture.
            if (s->last_prefiltered.id == s->asset_cubemap.id) s->last_prefiltered = GpuTexture{};
            gpu_destroy_texture(s->asset_cubemap);
        }
        s->asset_cubemap = cube;
        // The new cube replaces any source still waiting. The IBL cube keeps its former light
        // until sky_prepare has filtered this one.
        s->pending_source = cube;
        s->pending_from_asset = 1;
        s->asset = ref->asset;
        note_asset(r, ref->asset);
        // The negated comparison also catches NaN, so anything but a positive intensity takes the
        // asset's own value.
        if (!(intensity > 0.0f)) intensity = a->intensity;
    } else if (!(intensity > 0.0f)) {
        // Same asset and no positive intensity: the values set earlier stay, and the call still
        // counts as a success.
        return 1;
    }
    set_intensities(r, s, intensity, intensity, intensity);
    return 1;
}

AssetHandle renderer_sky_environment(RendererState *r)
{
    SkyState *s = renderer_sky_state(r);
    return s ? s->asset : 0;
}

void renderer_sky_set_environment_map(RendererState *r, GpuTexture cubemap, f32 diffuse, f32 specular, f32 skybox)
{
    SkyState *s = renderer_sky_state(r);
    GpuTextureInfo info{};
    if (!s || !cubemap.id || !gpu_get_texture_info(cubemap, &info) || gpu_get_texture_kind(cubemap) != GPU_TEXTURE_CUBE)
        return;
    // The cubemap is borrowed: sky_destroy frees only the asset's cube. The caller must keep it
    // alive while it is queued, and afterwards too, because it can be queued again when a capture
    // is dropped.
    s->pending_source = cubemap;
    s->pending_from_asset = 0;
    // A skybox intensity of zero or less follows the diffuse one.
    set_intensities(r, s, diffuse, specular, skybox > 0.0f ? skybox : diffuse);
}

void sky_set_atmosphere_environment(RendererState *r, GpuTexture capture, f32 light_intensity, u32 captured_now)
{
    SkyState *s = renderer_sky_state(r);
    if (!s) return;
    // Stored before the early return below, so the ambient terms follow the light even when the
    // capture itself has not changed.
    s->main_light_intensity = light_intensity;
    if (capture.id) {
        if (!captured_now && capture.id == s->atmosphere_capture.id) return;
        s->atmosphere_capture = capture;
        // A fresh capture may reuse the same texture id, so the flag is cleared to force a new
        // prefilter.
        s->ibl.done = 0;
        if (sky_prefilter(&s->ibl, capture, 0)) {
            s->atmosphere_pending = 0;
            s->ibl_index = gpu_get_descriptor_index(s->ibl.ibl_cube);
        } else {
            // The index keeps its old value until sky_prepare manages the prefilter.
            s->atmosphere_pending = 1;
        }
        return;
    }
    if (!s->atmosphere_capture.id) return;
    s->atmosphere_capture = GpuTexture{};
    s->atmosphere_pending = 0;
    // The IBL cube still holds the capture, so the environment used before it must be filtered
    // again. A source already waiting takes priority and needs no help here.
    if (s->last_prefiltered.id && !s->pending_source.id) {
        s->pending_source = s->last_prefiltered;
        s->pending_from_asset = s->last_from_asset;
        s->ibl.done = 0;
    } else if (!s->last_prefiltered.id && !s->pending_source.id) {
        // There is no earlier environment and none queued, so materials are told there is none.
        s->ibl_index = SKY_NO_ENVIRONMENT;
        publish_env(r, s, false);
    }
}

// ---- Callbacks. ----

static void sky_prepare(RendererState *r, const RendererPrepareContext *, void *user)
{
    SkyState *s = (SkyState *)user;
    // While a capture is set, queued environment sources wait; this branch returns whether or not
    // there was work.
    if (s->atmosphere_capture.id) {
        if (s->atmosphere_pending && gpu_texture_ready(s->atmosphere_capture)) {
            s->ibl.done = 0;
            if (sky_prefilter(&s->ibl, s->atmosphere_capture, 0)) {
                s->ibl_index = gpu_get_descriptor_index(s->ibl.ibl_cube);
                s->atmosphere_pending = 0;
            }
        }
        return;
    }
    // An unready source stays queued and is checked again at the next prepare.
    if (!s->pending_source.id || !gpu_texture_ready(s->pending_source)) return;
    if (!sky_prefilter(&s->ibl, s->pending_source, s->pending_from_asset)) return;
    s->ibl_index = gpu_get_descriptor_index(s->ibl.ibl_cube);
    publish_env(r, s, true);
    s->last_prefiltered = s->pending_source;
    s->last_from_asset = s->pending_from_asset;
    // As long as an asset is set, finishing a source also puts the default skybox back in place of
    // any other skybox material.
    if (s->asset) sky_set_skybox_material(r, s->default_skybox);
    // Remembered above for a later restore, the source now leaves the queue so the work is not
    // repeated.
    s->pending_source = GpuTexture{};
    s->pending_from_asset = 0;
}

static void draw_skybox(RendererState *r, const RendererRecordContext *ctx, SkyState *s)
{
    if (!s->skybox_material || !ctx->camera) return;
    GpuBindings b{};
    if (!renderer_bind_material(r, s->skybox_material, &b)) return;
    gpu_apply_bindings(&b);
    gpu_draw(3, 1);
}

static void sky_record_background(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    SkyState *s = (SkyState *)user;
    AmbientInputBlock block;
    sky_ambient_block(s, renderer_exposure(r), &block);
    // The ambient block is uploaded even when no skybox is drawn, using the exposure at this
    // moment.
    renderer_set_uniforms(r, s->feature, "_JxAmbientInput", &block, sizeof block);
    if (!s->far_skybox) draw_skybox(r, ctx, s);
}

static void sky_record_opaque(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    SkyState *s = (SkyState *)user;
    if (s->far_skybox) draw_skybox(r, ctx, s);
}

static void sky_destroy(RendererState *r, void *user)
{
    SkyState *s = (SkyState *)user;
    ibl_destroy(&s->ibl);
    // Only textures made here are destroyed; captures and scene cubemaps belong to their callers.
    // The state goes last because its handles are read first.
    if (s->asset_cubemap.id) gpu_destroy_texture(s->asset_cubemap);
    if (s->default_skybox) renderer_release_material(r, s->default_skybox);
    fx_state_free(s->allocator, s);
}

// The default skybox: the gbuffer variants, or the forward one with the far-plane depth test
// (or no depth test behind a depth pre-pass).
static MaterialHandle make_default_skybox(RendererState *r)
{
    const bool stereo = r->view_count >= 2;
    const ShaderVariantBlobAsset *variant;
    if (r->gbuffer_enabled) {
        variant = stereo ? (r->taau_enabled ? jx_embedded_skybox_gbuffer_multiview_taau() : jx_embedded_skybox_gbuffer_multiview())
                         : (r->taau_enabled ? jx_embedded_skybox_gbuffer_mono_taau() : jx_embedded_skybox_gbuffer_mono());
        return renderer_create_material_from_shader(r, "standard_skybox", variant, jx_embedded_skybox_shader(), nullptr);
    }
    variant = stereo ? jx_embedded_skybox_forward_multiview() : jx_embedded_skybox_forward_mono();
    // The description is built in temporary memory from the renderer's allocator and freed once
    // the material exists.
    MaterialDesc *d = (MaterialDesc *)fx_state_alloc(&r->allocator, sizeof(MaterialDesc));
    if (!d) return 0;
    renderer_material_desc_from_shader(r, "standard_skybox", variant, jx_embedded_skybox_shader(), nullptr, d);
    d->pipeline.cull_mode = GPU_CULL_NONE;
    d->pipeline.depth_write = 0;
    const bool prepass = r->output && r->output->depth_prepass_on;
    // Without a depth test the skybox also leaves far_skybox at 0, so behind a pre-pass it is
    // drawn in the background phase.
    d->pipeline.depth_test = prepass ? 0 : 1;
    d->pipeline.depth_compare = GPU_COMPARE_GREATER_EQUAL;
    d->skips_depth_prepass = 1;
    MaterialHandle h = renderer_create_material(r, d);
    fx_state_free(&r->allocator, d);
    return h;
}

static void sky_release(RendererState *r, void *user) { sky_destroy(r, user); }

RendererFeatureHandle renderer_sky_add(RendererState *r, Allocator *a)
{
    SkyState *s = (SkyState *)fx_state_alloc(a, sizeof(SkyState));
    if (!s) return 0;
    s->allocator = a;
    s->ibl_index = SKY_NO_ENVIRONMENT;
    s->default_skybox = make_default_skybox(r);
    // A default skybox that could not be made is tolerated: the feature still supplies ambient
    // light.
    if (s->default_skybox) {
        const vec4 white{1, 1, 1, 1};
        material_set_vec4(r, s->default_skybox, "tint", &white);
        material_set_float(r, s->default_skybox, "intensity", k_default_intensity);
    }
    s->diffuse_intensity = s->specular_intensity = k_default_intensity;
    ibl_init(&s->ibl, 256, 5, 64);

    RendererFeatureDesc d{};
    d.name = "jx_sky";
    d.user = s;
    d.order = -1000000;
    d.record[RENDERER_PHASE_HDR_OPAQUE] = sky_record_opaque;
    d.record[RENDERER_PHASE_HDR_BACKGROUND] = sky_record_background;
    d.prepare = sky_prepare;
    d.destroy = sky_destroy;
    d.outputs[0] = RendererFeatureOutput{"jx_env", 0, 1};
    d.lighting_slots = (1u << 3) | (1u << 4);
    s->feature = fx_register(r, &d, sky_release);
    if (!s->feature) return 0;
    // The IBL cube is created once and refilled in place, so this binding stays valid through
    // environment changes.
    if (s->default_skybox) material_set_texture(r, s->default_skybox, "cubemap", s->ibl.ibl_cube);
    // The cube is published before it has any contents; ibl_index keeps saying there is no
    // environment until the first prefilter is done.
    publish_env(r, s, true);
    return s->feature;
}
