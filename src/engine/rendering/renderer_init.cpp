// renderer_init.cpp: making the renderer from its creation record, the output-mode choice and
// the render-size rule.
#include "engine/rendering/blendshapes.h"
#include "engine/rendering/geometry.h"
#include "engine/rendering/material.h"
#include "engine/rendering/render_effects.h"
#include "engine/rendering/renderer_internal.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_quality.h"
#include "engine/rendering/renderer_sample_count.h"
#include "engine/rendering/renderer_stats.h"
#include "engine/rendering/renderer_pipelines.h"
#include "engine/rendering/renderer_view_pass.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_prepare.h"

#include "entrypoint/jx_engine.h"
#include "lib/offset_allocator.h"
#include "lib/reflect.h"
#include "os/os_log.h"
#include "os/os_time.h"

#include <math.h>
#include <string.h>

// Builds a renderer from a creation record and keeps its output size up to date afterwards.
// renderer_init copies the record into a new arena, lets renderer_validate_output rewrite the copy
// until mode and features agree, and then sets up state, targets, pipelines and subsystems from
// it. The helpers read sample count, view count, G-buffer and TAAU flags from RendererState, so
// these must be settled before any target or pipeline is made. The render size is computed twice
// during creation because it and the TAAU flag depend on each other. Later window changes only
// record the new size and raise a dirty flag.
enum : u32 {
    MAX_TRANSPARENT = 32768,
    // 8,388,608 slots; renderer_init asserts that batch slots plus instances stay within it.
    DRAW_SLOT_LIMIT = 1u << 23,
};

// A cooked model's submesh gets the material its blob names.
static MaterialHandle material_from_cooked(RendererState *r, AssetSystem *assets, const void *blob)
{
    return renderer_create_material_from_asset(r, assets, (MaterialBlobAsset *)blob);
}

// Memory from the shared arena is not freed piece by piece: it lives as long as the renderer's
// arena.
static void *alloc_zero(RendererState *r, u64 size)
{
    return arena_alloc(r->arena, size, 16, 1);
}

// Each quality level's LOD and cull distance scales start at 1 and its LOD-fade switch on. No
// operation adds a LOD group, so no group table is made.
static void renderer_init_lod_tables(RendererState *r)
{
    // r->prepare must exist, so this runs after renderer_prepare_init.
    RendererPrepareState *ps = r->prepare;
    for (u32 q = 0; q < RENDERER_QUALITY_COUNT; q++) {
        ps->lod_scale[q] = ps->cull_scale[q] = 1.0f;
        r->lod_fade[q] = 1;
    }
}

// ---- Output validation. ----

static void renderer_exclude_in_tile(u32 *option, const char *name)
{
    // An option that was never asked for is skipped quietly; the log reports only what the caller
    // loses.
    if (!*option) return;
    JX_LOG_ERROR("rendering", "renderer_init: % is excluded in TILE output mode (the HDR image never leaves tile memory); off",
                 name);
    *option = 0;
}

// Edits the record in place. An unusable DIRECT request falls to TILE when pass resolve is
// missing, and DIRECT or TILE falls to FULL when the target doesn't fit. The view count is settled
// first because it applies to all three modes.
void renderer_validate_output(RendererInitDesc *d)
{
    // Without an output target these defaults stand, so a request for two views ends as mono.
    GpuRenderTargetInfo info{1, 1, 0};
    if (d->output_target.id) info = gpu_get_render_target_info(d->output_target);
    if (info.sample_count < 1) info.sample_count = 1;
    if (info.view_count < 1) info.view_count = 1;
    u32 v = d->view_count ? d->view_count : 1;
    // Two views pass only if the device offers them and the target has exactly two. A request for
    // 3, or for 2 on a one-view target, becomes 1.
    if (v > 1 && (v > 2 || gpu_max_view_count() < v || v != info.view_count)) {
        JX_LOG_ERROR("rendering",
                     "renderer_init: view_count % needs gpu_max_view_count() >= it (%) and an output_target with as "
                     "many views (%); mono",
                     v, gpu_max_view_count(), info.view_count);
        v = 1;
    }
    d->view_count = v;
    if (d->output_mode == RENDERER_OUTPUT_FULL) return;
    // The mode is changed before the test below, so the request must now also meet the tile-stage
    // condition.
    if (d->output_mode == RENDERER_OUTPUT_DIRECT && !gpu_supports_pass_resolve()) {
        JX_LOG_ERROR("rendering", "renderer_init: DIRECT output needs gpu_supports_pass_resolve(); TILE");
        d->output_mode = RENDERER_OUTPUT_TILE;
    }
    u32 tile_stage = gpu_supports_tile_stage() ? 1 : 0;
    // DIRECT doesn't need the tile stage, but both modes need a single-sample target with depth.
    if ((d->output_mode == RENDERER_OUTPUT_DIRECT || tile_stage) && info.has_depth && info.sample_count == 1) {
        renderer_exclude_in_tile(&d->gbuffer_enabled, "gbuffer_enabled (TAA)");
        renderer_exclude_in_tile(&d->upscale, "upscale (TAAU)");
        // Zero means unset and values of 1 or more end as 1 in renderer_init, so only a real
        // reduction is reported.
        if (d->render_scale > 0.0f && d->render_scale < 1.0f) {
            JX_LOG_ERROR("rendering", "renderer_init: render_scale < 1 is excluded in TILE output mode; 1");
            d->render_scale = 1.0f;
        }
        renderer_exclude_in_tile(&d->depth_prepass, "depth_prepass");
        renderer_exclude_in_tile(&d->prepass_normals, "prepass_normals");
        renderer_exclude_in_tile(&d->gtao_enabled, "gtao_enabled");
        renderer_exclude_in_tile(&d->ssr_enabled, "ssr_enabled");
        renderer_exclude_in_tile(&d->bloom_enabled, "bloom_enabled");
        renderer_exclude_in_tile(&d->dof_enabled, "dof_enabled");
        renderer_exclude_in_tile(&d->lens_flare_enabled, "lens_flare_enabled");
        renderer_exclude_in_tile(&d->god_rays_enabled, "god_rays_enabled");
        renderer_exclude_in_tile(&d->auto_exposure_enabled, "auto_exposure_enabled");
        renderer_exclude_in_tile(&d->scene_color_copy_enabled, "scene_color_copy_enabled");
        renderer_exclude_in_tile(&d->water_enabled, "water_enabled (refraction)");
        renderer_exclude_in_tile(&d->view_modes, "view_modes");
        // TILE keeps the coverage request here; renderer_init decides later whether the view count
        // allows it.
        if (d->output_mode == RENDERER_OUTPUT_DIRECT && d->output_coverage) {
            JX_LOG_ERROR("rendering",
                         "renderer_init: output_coverage is excluded in DIRECT output (no coverage surface); off");
            d->output_coverage = 0;
        }
        return;
    }
    JX_LOG_ERROR("rendering",
                 "renderer_init: TILE output needs gpu_supports_tile_stage() (%) and a 1x output_target with depth "
                 "(depth %, % samples); FULL",
                 tile_stage, info.has_depth ? 1u : 0u, info.sample_count);
    // No feature switch has been cleared on this path, so FULL starts with what the caller asked
    // for.
    d->output_mode = RENDERER_OUTPUT_FULL;
}

// Meant for after renderer_validate_output, once the mode and the view count are final.
static void exclude_in_stereo(u32 *option, const char *name)
{
    if (!*option) return;
    JX_LOG_ERROR("rendering", "renderer_init: % is excluded in stereo FULL output (its passes are mono); off", name);
    *option = 0;
}

// ---- Render size. ----

// A size times a ratio in whole pixels, at least 1 and never past what any image can be.
static u32 display_pixels(f32 v)
{
    // Written as a negated test so that NaN also gives 1, along with zero and negative values.
    if (!(v >= 1.0f)) return 1;
    // The limit is applied before the cast, since converting a float outside the range of u32 is
    // undefined.
    return v > 65535.0f ? 65535u : (u32)v;
}

// Ratios for quality 1 to 4, indexed by quality minus one. A display 1920 wide gives 1280, 1129,
// 960 and 640.
static const f32 k_upscale_ratio[4] = {0.6666667f, 0.58823526f, 0.5f, 0.33333334f};

// Works from the output size in this order: the scale setting, the upscaler's size if one applies,
// the hardware upscaler's accepted range, the display limit and at last a floor of one pixel. Each
// step may override the one before, so their order matters. It changes only the numbers; the
// targets must be remade by the caller.
void renderer_compute_render_size(RendererState *r)
{
    RendererOutputState *o = r->output;
    u32 w = display_pixels((f32)r->output_width * r->pixel_ratio);
    u32 h = display_pixels((f32)r->output_height * r->pixel_ratio);
    f32 scale = o->render_scale_setting;
    // This path truncates, so 1919 at 0.5 gives 959, whereas the ratio path below rounds to the
    // nearest pixel.
    u32 rw = (u32)((f32)w * scale), rh = (u32)((f32)h * scale);
    bool hardware_ready = o->hardware_upscaler && !o->software_upscaler_only && !gpu_temporal_upscaler_loading();
    // Quality 5 keeps the size from the scale setting. renderer_init also stores 5 when upscaling
    // is off.
    if (o->upscale && o->upscale_quality != 5) {
        // Anything outside 1 to 4 becomes mode 0, which renders at the full display size in the
        // fallback below.
        u32 m = o->upscale_quality >= 1 && o->upscale_quality <= 4 ? o->upscale_quality : 0;
        GpuUpscalerRenderSize hs{};
        // The upscaler's own answer wins if it is loaded and reports both sides as non-zero;
        // otherwise the ratio table decides.
        if (!o->software_upscaler_only && !gpu_temporal_upscaler_loading() &&
            gpu_temporal_upscaler_render_size(m, w, h, &hs) && hs.width && hs.height) {
            rw = hs.width;
            rh = hs.height;
        } else {
            // Mode 0 must not reach the table, as m - 1 would wrap around.
            f32 ratio = m == 0 ? 1.0f : k_upscale_ratio[m - 1];
            rw = (u32)((f32)w * ratio + 0.5f);
            rh = (u32)((f32)h * ratio + 0.5f);
        }
    }
    // A size from the scale setting or from the table can lie outside what the hardware accepts,
    // so the check covers both.
    if (o->upscale && hardware_ready && gpu_supports_temporal_upscale()) {
        u32 min_w = 0, min_h = 0, max_w = 0, max_h = 0;
        bool any = false;
        // Takes the union of the ranges of the five modes. If one accepts widths 960 to 1920 and
        // another 640 to 1280, the limits become 640 and 1920.
        for (u32 m = 0; m <= 4; m++) {
            GpuUpscalerRenderSize s{};
            if (!gpu_temporal_upscaler_render_size(m, w, h, &s) || !s.min_width) continue;
            // The any flag lets the first valid mode set the minimum; comparing against the
            // initial 0 would keep it at 0.
            if (!any || s.min_width < min_w) min_w = s.min_width;
            if (!any || s.min_height < min_h) min_h = s.min_height;
            if (s.max_width > max_w) max_w = s.max_width;
            if (s.max_height > max_h) max_h = s.max_height;
            any = true;
        }
        if (any) {
            // Width and height are clamped separately, so the aspect ratio can shift when only one
            // side is out of range.
            u32 cw = rw < min_w ? min_w : rw > max_w ? max_w : rw;
            u32 ch = rh < min_h ? min_h : rh > max_h ? max_h : rh;
            if (cw != rw || ch != rh) {
                JX_LOG_WARN("rendering",
                            "renderer: render size %x% is outside the hardware upscaler's %x%..%x% for %x%, clamped "
                            "to %x%",
                            rw, rh, min_w, min_h, max_w, max_h, w, h, cw, ch);
                rw = cw;
                rh = ch;
            }
        }
    }
    // Without TAAU the scene is not rendered above display size. The switch is still 0 in the
    // first call from renderer_init, where the TAAU flag isn't known yet.
    if (o->clamp_to_display && !r->taau_enabled) {
        if (rw > w) rw = w;
        if (rh > h) rh = h;
    }
    // A tiny output can truncate to nothing: 1 pixel at 0.5 gives 0, which becomes 1.
    r->render_width = rw ? rw : 1;
    r->render_height = rh ? rh : 1;
    // Measured from the final width, so rounding and clamps are included and the value can differ
    // from the setting. w is at least 1, so the division holds.
    r->render_scale = (f32)r->render_width / (f32)w;
    renderer_update_mip_bias(r);
}

// Stores the window's size and pixel ratio. Nothing is remade here; size_dirty tells a later step
// that the render size and targets are out of date.
void renderer_apply_window_metrics(RendererState *r, u32 width, u32 height, f32 pixel_ratio)
{
    // With a target supplied by the caller, that target sets the size and window changes have no
    // effect.
    if (r->output->output_target_set) return;
    // A minimised window reports zero: keep drawing at the last real size.
    if (!width || !height || !(pixel_ratio > 0.0f) || !isfinite(pixel_ratio)) return;
    // Repeating the same values must not raise the dirty flag, or the targets would be rebuilt for
    // nothing.
    if (width == r->output_width && height == r->output_height && pixel_ratio == r->pixel_ratio) return;
    r->output_width = width;
    r->output_height = height;
    r->pixel_ratio = pixel_ratio;
    r->output->size_dirty = 1;
}

// ---- Targets and pipelines made here and by the sample-count switch. ----

void renderer_update_tile_msaa_target(RendererState *r)
{
    // May be called repeatedly: it keeps a surface that still fits, and otherwise destroys it
    // before making the next. Internal mode 1 covers both TILE and DIRECT.
    RendererOutputState *o = r->output;
    if (r->internal_output_mode != 1 || !o->output_target_set) return;
    // One sample needs no separate surface. The handle is cleared after the destroy so that a
    // later call can't destroy it again.
    if (r->sample_count <= 1) {
        if (o->tile_msaa.id) gpu_destroy_render_target(o->tile_msaa);
        o->tile_msaa = GpuRenderTarget{0};
        return;
    }
    GpuRenderTargetExtent e = gpu_get_render_target_extent(r->output_target, 0);
    GpuRenderTargetInfo info = gpu_get_render_target_info(r->output_target);
    GpuTextureFormat format = gpu_get_render_target_format(r->output_target, 0);
    u32 w = (u32)e.width, h = (u32)e.height;
    // Size, view count, sample count and colour format are fixed when a target is made, so a
    // difference in any of them needs a new one.
    if (o->tile_msaa.id) {
        GpuRenderTargetExtent he = gpu_get_render_target_extent(o->tile_msaa, 0);
        GpuRenderTargetInfo hi = gpu_get_render_target_info(o->tile_msaa);
        if ((u32)he.width == w && (u32)he.height == h && hi.view_count == info.view_count &&
            hi.sample_count == r->sample_count && gpu_get_render_target_format(o->tile_msaa, 0) == format) {
            return;
        }
        gpu_destroy_render_target(o->tile_msaa);
        o->tile_msaa = GpuRenderTarget{0};
    }
    GpuRenderTargetDesc t{};
    t.name = "renderer_tile_msaa";
    t.width = w;
    t.height = h;
    t.color_formats[0] = format;
    t.sample_count = r->sample_count;
    t.view_count = info.view_count;
    t.transient = 1;
    t.external_resolve = 1;
    o->tile_msaa = gpu_make_render_target(&t);
    // A failure is logged but not fatal; the handle stays at id 0.
    if (!o->tile_msaa.id) {
        JX_LOG_ERROR("rendering", "renderer: the TILE msaa surfaces (%x%, % samples) could not be made; the tile pass is skipped",
                     w, h, r->sample_count);
    }
}

// The scene target has one colour attachment in forward mode, three with the G-buffer and six with
// TAAU. Pipelines drawn into it must match that layout and its sample count, so both flags have to
// be final before the call.
GpuRenderTarget renderer_create_hdr_target(RendererState *r, const f32 *clear_color)
{
    static const GpuTextureFormat taau[6] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F,
                                             GPU_TEXTURE_FORMAT_RG8,        GPU_TEXTURE_FORMAT_R32F,
                                             GPU_TEXTURE_FORMAT_R8,         GPU_TEXTURE_FORMAT_R11G11B10F};
    static const GpuTextureFormat gbuffer[3] = {GPU_TEXTURE_FORMAT_R11G11B10F, GPU_TEXTURE_FORMAT_RG16F,
                                                GPU_TEXTURE_FORMAT_RGBA8};
    GpuRenderTargetDesc t{};
    t.name = r->gbuffer_enabled ? "renderer: hdr gbuffer target" : "renderer: hdr target";
    t.width = r->render_width;
    t.height = r->render_height;
    const GpuTextureFormat *formats = r->taau_enabled ? taau : gbuffer;
    // TAAU is tested first because renderer_init sets it only together with the G-buffer. In
    // forward mode just the first entry of the gbuffer list is used, which is the plain HDR
    // format.
    t.color_count = r->taau_enabled ? 6 : r->gbuffer_enabled ? 3 : 1;
    for (u32 i = 0; i < t.color_count; i++) t.color_formats[i] = formats[i];
    t.sample_count = renderer_scene_sample_count(r);
    t.needs_depth = 1;
    t.per_attachment_clear = 1;
    // The clear colour arrives in sRGB while the target holds linear light, so the three colours
    // are converted and alpha is kept as it is. A null colour clears to black with alpha 0.
    for (u32 k = 0; k < 3; k++) t.clear_colors[0][k] = renderer_srgb_to_linear(clear_color ? clear_color[k] : 0.0f);
    t.clear_colors[0][3] = clear_color ? clear_color[3] : 0.0f;
    memcpy(t.clear_color, t.clear_colors[0], sizeof t.clear_color);
    t.view_count = r->view_count >= 2 ? r->view_count : 1;
    return gpu_make_render_target(&t);
}

// Takes the normals of the pre-pass at one sample per pixel. It needs its own depth when the scene
// is multisampled, since a single-sample colour attachment can't share the multisampled depth.
GpuRenderTarget renderer_create_structure_target(RendererState *r, u32 needs_depth)
{
    GpuRenderTargetDesc t{};
    t.name = "renderer: structure target";
    t.width = r->render_width;
    t.height = r->render_height;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    t.sample_count = 1;
    t.needs_depth = needs_depth;
    // Layers are added only for stereo FULL output; any other mode gets a single view.
    t.view_count = r->view_count >= 2 && r->internal_output_mode == 0 ? r->view_count : 1;
    return gpu_make_render_target(&t);
}

// Gives one of two pipelines: with normals it matches the structure target, without them it
// matches the scene target and writes depth alone.
GpuPipeline renderer_create_depth_prepass_pipeline(RendererState *r)
{
    const char *name = r->prepass_normals ? "standard_static_depth_normal" : "standard_static_depth";
    const GpuPipelineDesc *builtin = renderer_builtin_pipeline(name);
    if (!builtin) return GpuPipeline{0};
    GpuPipelineDesc d = *builtin;
    if (r->prepass_normals) {
        d.color_attachment_count = 1;
        d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        d.sample_count = 1;
        d.color_write_disabled = 0;
        renderer_apply_pipeline_view_count(r, &d);
    } else {
        // The scene's attachments are declared although colour writes are off, because a pipeline
        // has to agree with the pass it runs in.
        d.sample_count = renderer_scene_sample_count(r);
        renderer_setup_scene_pipeline(r, &d, r->gbuffer_enabled, r->taau_enabled, 0, 1, 0);
        d.color_write_disabled = 1;
    }
    d.depth_test = 1;
    d.depth_write = 1;
    // A larger depth value is nearer here, so GREATER keeps the closest surface.
    d.depth_compare = GPU_COMPARE_GREATER;
    for (u32 i = 0; i < d.texture_binding_count; i++) {
        // A texture read in the vertex stage needs the bindless flag set for that stage.
        if (d.texture_bindings[i].stage & 1u) d.vs_uses_bindless = 1;
    }
    d.compile_async = r->sample_prepare_active;
    return gpu_make_pipeline(&d);
}

// A built-in pipeline with one colour target or none; 0 when the name is unknown.
static GpuPipeline make_builtin(const char *name, u32 color_format, bool has_color, GpuDepthFormat depth,
                                bool depth_on, GpuPipelineDesc *out = nullptr)
{
    const GpuPipelineDesc *builtin = renderer_builtin_pipeline(name);
    if (!builtin) return GpuPipeline{0};
    // Works on a copy, so the shared built-in description is not changed for other users.
    GpuPipelineDesc d = *builtin;
    d.cull_mode = GPU_CULL_NONE;
    d.sample_count = 1;
    // With colour the pipeline is made without depth and the depth argument is ignored. Without
    // colour the format comes from that argument and colour writes are off.
    if (has_color) {
        d.color_attachment_count = 1;
        d.color_formats[0] = (GpuTextureFormat)color_format;
        d.no_depth = 1;
    } else {
        d.color_attachment_count = 0;
        d.color_write_disabled = 1;
        d.depth_format = depth;
    }
    d.depth_test = depth_on;
    d.depth_write = depth_on;
    // With out given, only the description is returned, so the caller can adjust it and make the
    // pipeline itself. An unknown name leaves *out untouched, which is why callers start from a
    // zeroed description and test its name.
    if (out) {
        *out = d;
        return GpuPipeline{0};
    }
    return gpu_make_pipeline(&d);
}

void renderer_register_system(JxEngineContext *ctx, RendererState *r)
{
    // No context means no registration; the renderer still works through the pointer that
    // renderer_init returns.
    if (ctx) jx_engine_system_register(ctx, fnv1a32("RendererState"), r);
}

// Returns the validated copy, so features refused during creation show as off here.
const RendererInitDesc *renderer_init_desc(RendererState *r) { return r->init_desc; }
RendererOutputState *renderer_output_state(RendererState *r) { return r->output; }

// ---- The "jx_final" feature. ----

static void record_final(RendererState *r, const RendererRecordContext *, void *)
{
    RendererFinalState *f = r->final_pass;
    // A split result means the image is ready for the spatial upscale, which then takes the place
    // of the normal final draw.
    if (f->split_result.id) {
        renderer_draw_spatial_upscale(r);
        return;
    }
    renderer_draw_final(r, f->source, f->sharpen_amount, f->sharpen_mode, f->raw_source);
}

// ---- Creation. ----

static void add_effects_before_copy(RendererState *r, RendererInitDesc *d)
{
    // Parameter blocks sit in the record as raw storage and are cast to their types. For
    // atmosphere, clouds, fog and auto exposure one field tells whether the caller filled the
    // block. A zeroed atmosphere has bottom and top radius 0, the test 0 < 0 fails and null is
    // passed instead.
    Allocator *a = &r->allocator;
    if (d->bloom_enabled) renderer_bloom_add(r, a, d->bloom);
    if (d->dof_enabled) renderer_dof_add(r, a);
    if (d->lens_flare_enabled) renderer_lens_flare_add(r, a, d->lens_flare);
    if (d->god_rays_enabled) renderer_god_rays_add(r, a, d->god_rays);
    const SkyAtmosphereParams *atm = (const SkyAtmosphereParams *)(const void *)d->atmosphere;
    if (d->atmosphere_enabled) renderer_atmosphere_add(r, a, atm->bottom_radius_km < atm->top_radius_km ? atm : nullptr);
    const CloudsParams *clouds = (const CloudsParams *)(const void *)d->clouds;
    if (d->clouds_enabled) renderer_clouds_add(r, a, clouds->weather_tile_size > 0.0f ? clouds : nullptr);
    const HeightFogParams *fog = (const HeightFogParams *)(const void *)d->fog;
    if (d->fog_enabled) renderer_fog_add(r, a, fog->density > 0.0f ? fog : nullptr);
    const AutoExposureParams *ae = (const AutoExposureParams *)(const void *)d->auto_exposure;
    if (d->auto_exposure_enabled) renderer_exposure_add(r, a, ae->limit_min_ev < ae->limit_max_ev ? ae : nullptr);
}

static void make_builtin_materials(RendererState *r)
{
    // The shader variant has to write the same attachments as the scene target, so it follows the
    // view count first, then TAAU, then the G-buffer. TAAU is tested before the G-buffer because
    // both flags are set when it is on.
    bool stereo = r->view_count >= 2;
    const ShaderVariantBlobAsset *v[3];
    if (!stereo) {
        v[0] = r->taau_enabled ? jx_embedded_standard_static_gbuffer_mono_taau()
               : r->gbuffer_enabled ? jx_embedded_standard_static_gbuffer_mono() : jx_embedded_standard_static_forward_mono();
        v[1] = r->taau_enabled ? jx_embedded_standard_skinned_gbuffer_mono_taau()
               : r->gbuffer_enabled ? jx_embedded_standard_skinned_gbuffer_mono() : jx_embedded_standard_skinned_forward_mono();
        v[2] = r->taau_enabled     ? jx_embedded_standard_blendshape_gbuffer_mono_taau()
               : r->gbuffer_enabled ? jx_embedded_standard_blendshape_gbuffer_mono()
                                    : jx_embedded_standard_blendshape_forward_mono();
    } else {
        v[0] = r->taau_enabled     ? jx_embedded_standard_static_gbuffer_multiview_taau()
               : r->gbuffer_enabled ? jx_embedded_standard_static_gbuffer_multiview()
                                    : jx_embedded_standard_static_forward_multiview();
        v[1] = r->taau_enabled     ? jx_embedded_standard_skinned_gbuffer_multiview_taau()
               : r->gbuffer_enabled ? jx_embedded_standard_skinned_gbuffer_multiview()
                                    : jx_embedded_standard_skinned_forward_multiview();
        v[2] = r->taau_enabled     ? jx_embedded_standard_blendshape_gbuffer_multiview_taau()
               : r->gbuffer_enabled ? jx_embedded_standard_blendshape_gbuffer_multiview()
                                    : jx_embedded_standard_blendshape_forward_multiview();
    }
    static const char *const names[3] = {"standard_static", "standard_skinned", "standard_blendshape_gbuffer"};
    const ShaderPipelineStateBlob state{1, 1, 1, 0};
    const ColorF32 white{1.0f, 1.0f, 1.0f, 1.0f};
    for (u32 i = 0; i < 3; i++) {
        MaterialHandle h = renderer_create_material_from_shader(r, names[i], v[i], jx_embedded_standard_shader(), &state);
        // The order is fixed: 0 static, 1 skinned, 2 blendshape. renderer_init later copies these
        // slots by number into the model tables.
        r->output->builtin_materials[i] = h;
        material_set_color4(r, h, "color", &white);
    }
}

// Accepts a null record, which means a zeroed one with the defaults chosen below. The record is
// copied, but pointers within it, such as the asset system, are copied as pointers and must stay
// valid while they are used. Most steps depend on earlier ones, so moving a block means checking
// which state it reads.
RendererState *renderer_init(const RendererInitDesc *desc)
{
    JX_ASSERTF(gpu_supports_pass_resolve(),
               "assert triggered: renderer_init: gpu_init was never called: this run has no GPU device "
               "(JX_HEADLESS_NO_GPU, the app's own headless_flag or window_mode). An app that renders needs a GPU: "
               "run without that flag (--headless keeps the GPU and a hidden window).");
    u64 reserve = desc && desc->shared_arena_size ? desc->shared_arena_size : JX_MB(64);
    Arena *arena = arena_create(reserve, JX_KB(64), __FILE__, __LINE__);
    arena_set_name(arena, "renderer: shared");
    RendererInitDesc *d = (RendererInitDesc *)arena_alloc(arena, sizeof(RendererInitDesc), 16, 1);
    if (desc) *d = *desc;
    renderer_validate_output(d);
    // Tested after validation, because a refused view count or mode can bring the renderer into or
    // out of stereo FULL output.
    if (d->view_count >= 2 && d->output_mode == RENDERER_OUTPUT_FULL) {
        if (d->ssr_enabled) {
            JX_LOG_ERROR("rendering", "renderer_init: %; off",
                         "ssr_enabled is refused in stereo FULL output (the eyes would disagree)");
            d->ssr_enabled = 0;
        }
        exclude_in_stereo(&d->lens_flare_enabled, "lens_flare_enabled");
        exclude_in_stereo(&d->god_rays_enabled, "god_rays_enabled");
        exclude_in_stereo(&d->view_modes, "view_modes");
    }

    RendererState *r = (RendererState *)arena_alloc(arena, sizeof(RendererState), 16, 1);
    r->arena = arena;
    arena_allocator(&r->allocator, arena);
    r->init_desc = d;
    RendererOutputState *o = (RendererOutputState *)alloc_zero(r, sizeof(RendererOutputState));
    r->output = o;
    // One past the last level stands for no level chosen yet.
    r->quality = RENDERER_QUALITY_COUNT;
    renderer_init_feature_registry(r);

    r->direct_output = d->output_mode == RENDERER_OUTPUT_DIRECT;
    // From here on 0 means FULL and 1 means TILE or DIRECT; direct_output tells the latter two
    // apart.
    r->internal_output_mode = d->output_mode == RENDERER_OUTPUT_FULL ? 0 : 1;
    r->view_count = d->view_count;
    o->hdr_format = GPU_TEXTURE_FORMAT_R11G11B10F;
    r->output_coverage = d->output_coverage && r->internal_output_mode == 1 && r->view_count >= 2;
    // Asked for by the caller: a DIRECT output's refusal above cleared the copy's switch.
    if (desc && desc->output_coverage && !r->output_coverage) {
        JX_LOG_ERROR("rendering", "renderer_init: output_coverage needs stereo TILE output (view_count 2); none");
    }
    renderer_init_uniform_blocks(r);

    r->sample_count = gpu_pick_sample_count(d->sample_count ? d->sample_count : 1);
    r->gbuffer_enabled = d->gbuffer_enabled;
    // Previous-frame data is needed by the temporal passes and by motion vectors; the model tables
    // read this flag further down.
    o->history = d->gbuffer_enabled || d->motion_vectors_enabled;
    r->layer_mask = 1;
    if (d->view_modes) JX_LOG_WARN("rendering", "renderer: view_modes is a development feature; off in this build");
    // Overrides the count picked above. It has to happen before any target or pipeline is made, as
    // they take their sample count from here.
    if (r->gbuffer_enabled) r->sample_count = 1;
    r->tile_resolve = 0;  // no in-tile MSAA resolve on this back end
    // Hardware coverage into R11G11B10F works on every device this back end runs on.
    r->alpha_coverage = d->alpha_to_coverage == 1 ? 1 : 2;

    // The caller's target brings its size in pixels, so the ratio is 1. A window reports a size
    // that is still to be multiplied by its pixel ratio.
    if (d->output_target.id) {
        o->output_target_set = 1;
        r->output_target = d->output_target;
        r->output_width = d->output_width;
        r->output_height = d->output_height;
        r->pixel_ratio = 1.0f;
        r->output_format = gpu_get_render_target_format(d->output_target, 0);
        r->output_sample_count = gpu_get_render_target_info(d->output_target).sample_count;
    } else {
        JxWindowMetrics m{};
        jx_window_metrics(&m);
        r->output_width = m.width;
        r->output_height = m.height;
        // A ratio that is zero, negative, NaN or infinite becomes 1.
        r->pixel_ratio = m.render_dpr > 0.0f && isfinite(m.render_dpr) ? m.render_dpr : 1.0f;
        r->output_sample_count = 1;
    }
    // Reads the target, the output mode and the sample count, all of which are set by now.
    renderer_update_tile_msaa_target(r);

    // The override comes before render_scale, and 1 is the default and the upper limit: override 0
    // with scale 0.75 gives 0.75, while 1.5 gives 1.
    f32 scale = d->render_scale_override > 0.0f ? d->render_scale_override : d->render_scale > 0.0f ? d->render_scale : 1.0f;
    o->render_scale_setting = scale > 1.0f ? 1.0f : scale;
    // Upscaling needs the G-buffer's motion data, so without a G-buffer the request is dropped and
    // quality becomes 5.
    o->upscale = d->upscale && d->gbuffer_enabled;
    o->upscale_quality = o->upscale ? d->upscale_quality : 5;
    o->hardware_upscaler = d->hardware_upscaler && !d->software_upscaler_only;
    // Started before the size is computed. While it is still loading, renderer_compute_render_size
    // uses the ratio table.
    if (o->hardware_upscaler) gpu_temporal_upscaler_preload();
    o->software_upscaler_only = d->software_upscaler_only;
    o->taau_mobile = d->taau_mobile;
    o->taau_desktop = d->taau_desktop;
    // The TAAU flag needs the effective scale, which needs the flag for its display clamp:
    // the first pass runs unclamped.
    renderer_compute_render_size(r);
    // A G-buffer with scale 0.75 turns TAAU on even without upscale; at scale 1 without upscale it
    // stays off.
    r->taau_enabled = r->gbuffer_enabled && (o->upscale || r->render_scale < 1.0f);
    o->clamp_to_display = 1;
    // The second run applies the display limit if TAAU turned out to be off. Targets made from
    // here on use this size.
    renderer_compute_render_size(r);

    // TILE and DIRECT draw the scene into the output's own pass and have no HDR target.
    if (r->internal_output_mode == 0) o->hdr_target = renderer_create_hdr_target(r, d->clear_color);

    r->post = (PostProcessingParams *)alloc_zero(r, sizeof(PostProcessingParams));
    renderer_init_grade_table(r);
    renderer_init_default_textures(r);

    // Capacities.
    u32 instances = d->max_submesh_instances ? d->max_submesh_instances : 8192;
    u32 submeshes = d->max_submeshes ? d->max_submeshes : 4096;
    u32 materials = d->max_materials ? d->max_materials : 1024;
    o->batch_slots = 0;
    if (d->max_batch_instances) {
        // Adds an eighth as slack, rounded up, against fragmentation: 100 instances ask for 113
        // slots. The allocator's rounding can raise that further.
        u32 want = d->max_batch_instances + (d->max_batch_instances + 7) / 8;
        o->batch_slots = oa_round_up_size(want);
    }
    // The sum is taken in 64 bits so that large settings can't wrap round and pass the check.
    JX_ASSERTF((u64)o->batch_slots + instances <= DRAW_SLOT_LIMIT,
               "assert triggered: renderer: % draw slots exceed the lit word's 23-bit slot",
               (u64)o->batch_slots + instances);
    // Zero becomes 1 and anything above 5 becomes 5.
    o->max_passes_per_instance = d->max_passes_per_instance == 0 ? 1 : d->max_passes_per_instance > 5 ? 5 : d->max_passes_per_instance;

    GeometryPoolDesc gp{};
    gp.vertex_initial_bytes = d->vertex_buffer_initial;
    gp.vertex_reserve_bytes = d->vertex_buffer_reserve;
    gp.index_initial_bytes = d->index_buffer_initial;
    gp.index_reserve_bytes = d->index_buffer_reserve;
    // Each submesh can take two allocations, one for vertices and one for indices.
    gp.max_allocations = 2 * submeshes;
    gp.vertex_label = "renderer: geometry vertices";
    gp.index_label = "renderer: geometry indices";
    gp.vertex_reserve_key = "RendererInitDesc.vertex_buffer_reserve";
    gp.index_reserve_key = "RendererInitDesc.index_buffer_reserve";
    u64 index_reserve = geometry_pool_clamp_reserve(d->index_buffer_reserve, JX_MB(512), gp.index_reserve_key);
    // Indices are 4 bytes, so a reserve of 512 MB holds 134,217,728 of them. The count must stay
    // below 2^31 to leave the top bit free for the pending flag.
    JX_ASSERTF(index_reserve / 4 <= 0x7FFFFFFFull,
               "assert triggered: renderer: index buffer past 2^31 indices collides with FIRST_INDEX_REV_PENDING");
    r->geometry = geometry_pool_create(&gp, &r->allocator);
    renderer_init_materials(r, materials, instances);
    // Made here by the frame's own tables when they exist: instance tables, draw data, transforms,
    // instance batches and indices, view identity indices, buckets, draw templates, LOD tables.
    r->materials->switched_quality = RENDERER_QUALITY_COUNT;

    u32 transparent = d->max_transparent_instances;
    if (!transparent) {
        // 8192 instances give 512, raised to 1024; 65536 give 4096.
        transparent = instances / 16;
        if (transparent < 1024) transparent = 1024;
    }
    // Catches a derived value as well as a given one: a million instances would give 62500, which
    // is cut to 32768.
    if (transparent > MAX_TRANSPARENT) {
        JX_LOG_ERROR("rendering",
                     "renderer: max_transparent_instances % exceeds % (the sort key's 16-bit draw index); clamped",
                     transparent, (u32)MAX_TRANSPARENT);
        transparent = MAX_TRANSPARENT;
    }
    o->max_transparent_instances = transparent;
    // Made here with the frame's lane work: the transparent sort arrays and one state per lane.

    r->prepass_normals = d->prepass_normals || d->gtao_enabled;
    // Normals imply a pre-pass, and GTAO has already implied normals.
    o->depth_prepass_on = d->depth_prepass || r->prepass_normals;
    // With several samples the normals go to a separate single-sample pass, whose depth can't
    // prime the multisampled scene depth. Normals at 4 samples therefore leave depth_prepass_on at
    // 1 and depth_primed at 0.
    o->prepass_normals_at_msaa = r->prepass_normals && r->sample_count > 1;
    o->depth_primed = o->depth_prepass_on && !o->prepass_normals_at_msaa;
    r->depth_prepass = o->depth_primed;
    o->taau_aux_attachment = d->taau_aux_attachment;

    Allocator *a = &r->allocator;
    if (r->gbuffer_enabled) {
        u32 loading = o->hardware_upscaler && gpu_temporal_upscaler_loading();
        // The software path is chosen if it is demanded, if the hardware upscaler is off, or for
        // as long as that is still loading.
        RendererTemporalParams tp{(d->software_upscaler_only || !o->hardware_upscaler || loading) ? 1u : 0u,
                                  d->taau_mobile, d->taau_desktop, d->taau_aux_attachment, loading};
        renderer_temporal_add(r, a, &tp);
    }
    add_effects_before_copy(r, d);

    r->scene_color_copy = d->scene_color_copy_enabled;
    // Unset gives half size, and a scale above 1 is cut to 1.
    o->scene_color_copy_scale = d->scene_color_copy_scale > 0.0f ? fminf(d->scene_color_copy_scale, 1.0f) : 0.5f;
    r->scene_params_dirty = 1;
    GpuPipelineDesc blit{};
    make_builtin("blit_simple", GPU_TEXTURE_FORMAT_R11G11B10F, true, GPU_DEPTH_FORMAT_D32_FLOAT, false, &blit);
    if (blit.name) {
        if (r->view_count >= 2 && r->internal_output_mode == 0 && !gpu_pipeline_desc_set_view_count(&blit, r->view_count)) {
            JX_LOG_ERROR("rendering",
                         "renderer_init: blit_simple has no multiview twin; the stereo scene-colour copy is unavailable");
        }
        o->blit_simple = gpu_make_pipeline(&blit);
    }
    o->final_rcas = make_builtin("final_rcas", GPU_TEXTURE_FORMAT_RGBA16F, true, GPU_DEPTH_FORMAT_D32_FLOAT, false);
    renderer_init_frame(r);

    if (d->max_lights) renderer_lights_add(r, d->max_lights);
    renderer_decals_add(r, d->max_decals, d->assets);

    if (r->prepass_normals && r->sample_count == 1 && !d->depth_prepass) {
        JX_LOG_INFO("rendering", "renderer: % at 1 sample turns on depth_prepass (the normals pre-pass writes the HDR depth)",
                    d->gtao_enabled ? "gtao_enabled" : "prepass_normals");
    }
    if (d->depth_prepass && o->prepass_normals_at_msaa) {
        JX_LOG_INFO("rendering",
                    "renderer: % samples with prepass_normals: the pre-pass is the single-sample structure pass, the lit "
                    "pass is not depth-primed",
                    r->sample_count);
    }
    // The structure target gets its own depth only with multisampling; at one sample the pre-pass
    // uses the scene's depth.
    if (r->prepass_normals) o->structure_target = renderer_create_structure_target(r, o->prepass_normals_at_msaa);
    if (o->depth_prepass_on) o->depth_prepass_pipeline = renderer_create_depth_prepass_pipeline(r);

    const GtaoDesc *gtao = (const GtaoDesc *)(const void *)d->gtao;
    if (d->gtao_enabled) renderer_gtao_add(r, a, gtao);
    const SsrParams *ssr = (const SsrParams *)(const void *)d->ssr;
    // As with the earlier effects, a zeroed SSR or water block is recognised by one field and
    // replaced by null.
    if (d->ssr_enabled) renderer_ssr_add(r, a, ssr->max_steps > 0 ? ssr : nullptr);
    const WaterParams *water = (const WaterParams *)(const void *)d->water;
    if (d->water_enabled) renderer_water_add(r, a, water->wave_count > 0 ? water : nullptr);

    GpuRenderTargetDesc depth{};
    depth.name = "renderer: default depth (shadow off)";
    depth.width = depth.height = 1;
    depth.depth_only = 1;
    depth.needs_depth = 1;
    // Made whether or not shadows are on, at 1 x 1 so that it costs almost nothing.
    o->default_shadow_depth = gpu_make_render_target(&depth);
    if (r->view_count >= 2 && r->internal_output_mode == 0) {
        GpuRenderTargetDesc t{};
        t.name = "renderer: default views (stereo neutrals)";
        t.width = t.height = 1;
        t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
        t.needs_depth = 1;
        // One layer per view, since multiview shaders expect layered textures.
        t.view_count = r->view_count;
        o->stereo_neutral = gpu_make_render_target(&t);
    }

    r->shadows_enabled = d->shadows_enabled;
    // -1 means that no light casts a shadow; 0 would name the first light.
    r->shadow_light_index = -1;
    if (d->shadows_enabled) {
        renderer_shadows_add(r, a, d->shadows);
        // Read after renderer_shadows_add, because the pipelines below must match the depth format
        // of the shadow targets.
        GpuDepthFormat df = (GpuDepthFormat)r->shadow_depth_format;
        GpuPipelineDesc s{};
        make_builtin("standard_shadow", 0, false, df, true, &s);
        if (s.name) {
            // Larger depth is nearer, so the negative bias pushes casters away from the light and
            // keeps surfaces from shadowing themselves.
            s.slope_scaled_depth_bias = -3.4f;
            // Casters in front of the near plane are flattened onto it instead of being cut away,
            // so they still throw a shadow.
            s.depth_clip_disable = 1;
            s.depth_compare = GPU_COMPARE_GREATER;
            o->shadow_pipelines[0] = gpu_make_pipeline(&s);
        }
        for (u32 i = 1; i < 3; i++) {
            GpuPipelineDesc c{};
            make_builtin(i == 1 ? "shadow_clear" : "shadow_restore", 0, false, df, true, &c);
            if (!c.name) continue;
            // These two replace what is stored in the map, so the old depth must not reject their
            // writes.
            c.depth_compare = GPU_COMPARE_ALWAYS;
            o->shadow_pipelines[i] = gpu_make_pipeline(&c);
        }
    }

    // The shadow-index stream buffer and the shadow buckets, and the bone palette, come here with
    // the frame's draw tables.
    make_builtin_materials(r);

    r->ev100 = 15.0f;
    // At EV 15 this is 0.8333333 / 32768, about 0.0000254. The default lights below divide by it.
    r->exposure = 0.8333333f / exp2f(r->ev100);
    r->scene_params_dirty = 1;

    renderer_init_final_pass(r);

    // DIRECT output writes the finished image in the scene pass, so no final feature is added.
    if (!r->direct_output) {
        RendererFeatureDesc f{};
        f.name = "jx_final";
        f.record[RENDERER_PHASE_OVERLAY] = record_final;
        f.order = -1000000;
        // Only FULL output has an HDR image for the final pass to sample.
        f.flags = r->internal_output_mode == 0 ? (u32)RENDERER_FEATURE_SAMPLES_HDR : 0u;
        renderer_add_feature_checked(r, &f);
    }
    // View passes draw with the identity indices; "jx_view_modes" joins in mono FULL output.
    renderer_init_view_passes(r, instances);
    if (d->motion_vectors_enabled) {
        GpuPipelineDesc mv{};
        make_builtin("motion_vectors", GPU_TEXTURE_FORMAT_RGBA16F, true, GPU_DEPTH_FORMAT_D32_FLOAT, true, &mv);
        if (mv.name) {
            // make_builtin switches depth off for a pipeline with colour; this one tests against
            // depth, so it is switched on again.
            mv.no_depth = 0;
            mv.depth_compare = GPU_COMPARE_GREATER;
            renderer_apply_pipeline_view_count(r, &mv);
            o->motion_vectors = gpu_make_pipeline(&mv);
        }
        r->motion_vectors_enabled = 1;
        renderer_init_frame_motion(r);
    }

    renderer_sky_add(r, a);
    if (d->reflection_probes_enabled) renderer_reflection_probes_add(r, a, d->reflection_probes);

    Arena *bs_arena = arena_create(JX_MB(4), JX_KB(64), __FILE__, __LINE__);
    arena_set_name(bs_arena, "renderer: blendshape_sys");
    // The allocator is stored in the arena it serves, as the blendshape system keeps using it
    // after this function returns and a local would be gone.
    Allocator *bs_alloc = (Allocator *)arena_alloc(bs_arena, sizeof(Allocator), 16, 1);
    arena_allocator(bs_alloc, bs_arena);
    BlendshapeDesc bd{};
    bd.max_sets = d->blendshape[0];
    bd.max_weight_ranges = d->blendshape[1];
    bd.max_targets = d->blendshape[2];
    bd.initial_vertices = d->blendshape[3];
    bd.data_reserve_u32 = d->blendshape[4];
    r->blendshapes = blendshapes_create(bs_alloc, &bd);

    // One geometry pool and one blendshape system: the model tables use the ones made here.
    RendererModelsDesc md{};
    // Submeshes and instances are passed with the defaults already filled in, so the model tables
    // agree with the geometry pool sized above.
    md.max_submeshes = submeshes;
    md.max_models = d->max_models;
    md.max_submesh_instances = instances;
    md.max_model_instances = d->max_model_instances;
    md.file_model_share = d->file_model_share;
    md.file_models_share = d->file_models_share;
    md.file_model_floor_permille = d->file_model_floor_permille;
    md.file_model_floors = d->file_model_floors;
    md.max_transform_records = d->max_transform_records;
    md.max_bones = d->max_bones;
    md.max_bone_palettes = d->max_bone_palettes;
    md.rows_per_model_instance = d->rows_per_model_instance;
    // Previous transforms are kept only if something reads them.
    md.keep_previous = o->history;
    md.max_batch_instances = d->max_batch_instances;
    md.geometry = r->geometry;
    md.blendshapes = r->blendshapes;
    renderer_models_init(r, d->assets, &md);
    // Needs both the built-in materials and the model tables, so it comes after the calls that
    // make them.
    r->models->builtin_static = o->builtin_materials[0];
    r->models->builtin_skinned = o->builtin_materials[1];
    r->models->builtin_blendshape = o->builtin_materials[2];
    r->models->material_from_asset = material_from_cooked;
    RendererPrepareDesc pd{};
    pd.max_instance_batches = d->max_instance_batches;
    pd.max_visible_instances = d->max_visible_instances;
    pd.max_passes_per_instance = d->max_passes_per_instance;
    pd.max_shadow_caster_instances = d->max_shadow_caster_instances;
    // Passes the value after its default and clamp, not the caller's raw one.
    pd.max_transparent_instances = o->max_transparent_instances;
    renderer_prepare_init(r, &pd);
    renderer_init_lod_tables(r);

    // Lighting defaults: a dim blue-grey ambient and one white sun, both at EV100 15.
    r->ambient_color = v3{renderer_srgb_to_linear(0.05f), renderer_srgb_to_linear(0.06f), renderer_srgb_to_linear(0.08f)};
    // Dividing by the exposure makes the ambient light come out as 1 once exposed: the stored
    // value is about 39321.6.
    r->ambient_intensity = 1.0f / r->exposure;
    v3 dir{-0.4f, -1.0f, -0.3f};
    // The length is the root of 1.25, about 1.118, so the direction becomes roughly (-0.358,
    // -0.894, -0.268).
    f32 len = sqrtf(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    r->lights[0].direction = v3{dir.x / len, dir.y / len, dir.z / len};
    r->lights[0].color = v3{1.0f, 1.0f, 1.0f};
    r->lights[0].lit_color = r->lights[0].color;
    // Stored as about 123532, which is pi after exposure. A change of the default EV100 above
    // carries through to both lights.
    r->lights[0].intensity = 3.14159265f / r->exposure;
    r->light_count = 1;
    // Raised again because the exposure and lights were set after the earlier marks.
    r->scene_params_dirty = 1;

    // With an asset system, the release hooks for models, materials, textures and environments
    // are registered here once the renderer owns those objects.
    r->assets = d->assets;
    // Cooked materials finish through this renderer once it is registered below.
    if (d->assets) renderer_register_material_asset_types(d->assets, jx_engine_context);
    // The context may be null; registration and the quality choice below both allow for that.
    JxEngineContext *ctx = jx_engine_context();
    renderer_register_system(ctx, r);

    // The "rperf" command and the quality controller; the level stays unchosen until the first
    // dynamic step or a setter.
    renderer_register_rperf(r);
    r->sample_count_request = renderer_set_sample_count;
    r->render_size_update = renderer_update_render_size;
    // Quality doesn't adapt if the caller fixed it, if there is no engine context or if the run is
    // headless.
    o->quality_fixed = d->quality_fixed || !ctx || ctx->headless;
    // 60 frames per second gives 16.67 ms and 90 gives 11.11 ms; an unset target counts as 60.
    o->frame_budget_ms = 1000.0f / (d->target_fps > 0.0f ? d->target_fps : 60.0f);
    // Comes after the fixed flag and the budget, which describe how quality is to be controlled.
    renderer_init_quality(r);
    if (!o->quality_fixed) JX_LOG_INFO("rendering", "renderer quality: dynamic, % ms GPU budget", o->frame_budget_ms);
    return r;
}
