// The height fog feature: its froxel volume (made at HIGH and ULTRA), the froxel pass that
// integrates the sun's in-scattering through it, and _JxFogInput's height-fog column.
#include "engine/rendering/features/fog.h"

#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/mat4_ops.h"
#include "engine/rendering/renderer_shader_blobs.h"

#include <math.h>
#include <string.h>

// Frees the three 3D textures and zeroes the grid size, so the next volume_setup with a nonzero
// grid sees a mismatch and builds them again. The pipeline and the fallback depth stay, as neither
// depends on the grid.
static void destroy_volume(FroxelVolume *v)
{
    GpuTexture *t[3] = {&v->volume, &v->history[0], &v->history[1]};
    for (GpuTexture *x : t) {
        if (x->id) gpu_destroy_texture(*x);
        *x = GpuTexture{};
    }
    v->width = v->height = v->slices = 0;
    v->history_valid = 0;
    v->volume_ready = 0;
}

// Called at the end of each volume_setup, even when no volume exists: the feature's output then
// becomes a zero handle instead of naming a destroyed texture.
static void fog_publish(RendererState *r, HeightFogState *s)
{
    FroxelVolume &v = s->froxels;
    renderer_feature_publish(r, s->feature, "jx_fog_volume", v.volume);
    if (v.pipeline.id) renderer_feature_require(r, s->feature, nullptr, 0, &v.pipeline, 1);
}

// Brings the froxel textures in line with the render size, tile and slice count. A zero grid
// destroys the old volume and makes none, which leaves the feature with its height-fog block
// alone.
static void volume_setup(RendererState *r, HeightFogState *s)
{
    u32 grid[3], rw, rh;
    renderer_get_render_size(r, &rw, &rh);
    fog_grid(rw, rh, s->tile, s->slices, grid);
    FroxelVolume &v = s->froxels;
    // Rebuilds only when the grid changes, which keeps the history through small resizes. With
    // tile 8, widths 1920 and 1916 both give 240 columns, so nothing is remade; 1912 gives 239 and
    // drops the history.
    if (grid[0] != v.width || grid[1] != v.height || grid[2] != v.slices) {
        destroy_volume(&v);
        if (grid[0]) {
            // Made once, with the first volume, and kept through later rebuilds. It compiles
            // asynchronously, so froxel_pass does nothing until volume_usable sees it finished.
            if (!v.pipeline.id) {
                const GpuComputePipelineDesc *base = renderer_builtin_compute_pipeline("fog_froxel");
                if (base) {
                    GpuComputePipelineDesc d = *base;
                    d.compile_async = 1;
                    v.pipeline = gpu_make_compute_pipeline(&d);
                }
            }
            // A 1x1 depth texture that fills the scene depth or shadow slot of the froxel pass
            // when there is no real one to bind.
            if (!v.fallback_depth.id) {
                GpuRenderTargetDesc d{};
                d.name = "height fog fallback depth";
                d.width = d.height = 1;
                d.depth_only = 1;
                d.needs_depth = 1;
                d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
                d.initial_state = 3;
                v.fallback_depth = gpu_make_render_target(&d);
            }
            static const char *const labels[3] = {"height_fog: volume", "height_fog: history[0]",
                                                  "height_fog: history[1]"};
            GpuTexture *t[3] = {&v.volume, &v.history[0], &v.history[1]};
            for (u32 i = 0; i < 3; i++) {
                GpuStorageTextureDesc d{};
                d.kind = GPU_TEXTURE_3D;
                d.format = GPU_TEXTURE_FORMAT_RGBA16F;
                d.width = grid[0];
                d.height = grid[1];
                d.depth = grid[2];
                d.layers = 1;
                d.mip_count = 1;
                d.label = labels[i];
                *t[i] = gpu_make_storage_texture(&d);
                // The first pass binds a history texture that no pass has written yet, so each
                // texture is put in the readable state here.
                if (t[i]->id) gpu_texture_barrier(*t[i], GPU_USAGE_SHADER_READ);
            }
            v.width = grid[0], v.height = grid[1], v.slices = grid[2];
        }
    }
    fog_publish(r, s);
}

static void fog_on_resize(RendererState *r, const RendererResizeInfo *, void *user)
{
    volume_setup(r, (HeightFogState *)user);
}

// Makes the next pass ignore the accumulated history and restarts the jitter sequence. The
// textures and volume_ready are left as they are.
static void fog_on_invalidate(RendererState *, u32, void *user)
{
    HeightFogState *s = (HeightFogState *)user;
    s->froxels.history_valid = 0;
    s->froxels.frame_counter = 0;
}

// The tile stays at 8 for each level; only the slice count changes, and volume_setup makes or
// destroys the volume to suit.
static void fog_on_quality(RendererState *r, RendererQuality level, void *user)
{
    HeightFogState *s = (HeightFogState *)user;
    s->tile = 8;
    s->slices = fog_slices_for_quality((u32)level);
    volume_setup(r, s);
}

static void fog_on_destroy(RendererState *, void *user)
{
    HeightFogState *s = (HeightFogState *)user;
    FroxelVolume &v = s->froxels;
    destroy_volume(&v);
    if (v.pipeline.id) gpu_destroy_compute_pipeline(v.pipeline);
    if (v.fallback_depth.id) gpu_destroy_render_target(v.fallback_depth);
    fx_state_free(s->allocator, s);
}

static int fog_active(void *user) { return ((HeightFogState *)user)->enabled != 0; }

// The fallback depth must be ready too, even in a frame that has both real depths, because whether
// it gets bound is decided later in froxel_pass.
static bool volume_usable(const FroxelVolume &v)
{
    return v.volume.id && v.pipeline.id && gpu_compute_pipeline_status(v.pipeline) == 1 && gpu_texture_ready(v.volume) &&
           gpu_texture_ready(v.history[0]) && gpu_texture_ready(v.history[1]) &&
           gpu_texture_ready(gpu_get_render_target_depth(v.fallback_depth));
}

// Fills the uniform record, dispatches the froxel shader and then moves the temporal state on.
// When the volume is not usable it returns before touching any state, so the history and jitter do
// not advance on skipped frames.
static void froxel_pass(RendererState *r, HeightFogState *s, const RendererView *view, GpuTexture scene_depth,
                        f32 linear_albedo[3])
{
    FroxelVolume &v = s->froxels;
    if (!volume_usable(v)) return;
    const HeightFogParams &p = s->params;
    v.current = fog_slice_distribution(view->near_plane, view->far_plane, p.volume_distance, p.slice_uniformity);
    // Taken before the end of the pass sets history_valid, so the first pass after a rebuild or an
    // invalidate runs without history. A view reset turns it off for this frame only.
    const u32 history = v.history_valid && !view->history_reset;

    FroxelRecord rec{};
    rec.inv_view_proj = m4_inverse(view->view_proj_unjittered);
    rec.prev_view_proj = view->prev_view_proj;
    GpuTexture shadow_depth = renderer_shadow_depth_texture(r);
    const ShadowsState *sh = renderer_shadows_state(r);
    GpuTextureInfo info{};
    // Without a shadow state or a depth texture of known size, cascade_count stays 0 and the
    // handle is cleared, which makes the binding below use the fallback.
    if (sh && shadow_depth.id && gpu_get_texture_info(shadow_depth, &info) && info.width) {
        const ShadowInputBlock &in = sh->input;
        rec.cascade_count = in.cascade_count < 4 ? in.cascade_count : 4;
        for (u32 c = 0; c < rec.cascade_count; c++) {
            rec.cascades[c] = in.sampling[c];
            const v4 ma = in.cascade_atlas_mul_add[c];
            // Swaps the pairs: the shader's rectangle holds the atlas offset first and the scale
            // second.
            rec.cascade_rects[c] = v4{ma.z, ma.w, ma.x, ma.y};
            // The length of the matrix's x row is the change in shadow x per world unit. With x
            // spanning two units, 2 / sx is the cascade's world width, and dividing by its atlas
            // width in texels gives the world size of one texel. For sx 0.02 and 1024 texels that
            // is 100 / 1024, about 0.098. A zero scale or width gives 0 instead of a division by
            // zero.
            const f32 sx = sqrtf(in.sampling[c].m[0] * in.sampling[c].m[0] + in.sampling[c].m[4] * in.sampling[c].m[4] +
                                 in.sampling[c].m[8] * in.sampling[c].m[8]);
            const f32 width_texels = ma.x * (f32)info.width;
            rec.cascade_texel[c] = sx > 0.0f && width_texels > 0.0f ? 2.0f / (sx * width_texels) : 0.0f;
        }
    } else {
        shadow_depth = GpuTexture{};
    }
    rec.inverse_distribution[0] = v.current.inv_k;
    rec.inverse_distribution[1] = v.current.log_range;
    rec.inverse_distribution[2] = v.current.inverse_offset;
    rec.slices = (f32)v.slices;
    memcpy(rec.prev_distribution, v.prev_distribution, sizeof rec.prev_distribution);
    rec.blend = 0.85714287f;
    rec.camera_pos = view->pos;
    rec.near_plane = view->near_plane;
    rec.prev_camera_pos = view->prev_pos;
    rec.start_distance = p.start_distance;
    rec.forward = view->forward;
    rec.proj22 = view->proj_unjittered.m[10];
    rec.proj32 = view->proj_unjittered.m[14];
    const RendererMainLight light = renderer_main_light_exposed(r);
    // The light's direction points away from the sun, so it is negated and normalized. With no
    // valid light the illuminance keeps the zeros of the cleared record, and the up vector is only
    // a usable direction.
    if (light.valid) {
        const f32 len = sqrtf(light.direction.x * light.direction.x + light.direction.y * light.direction.y +
                              light.direction.z * light.direction.z);
        if (len > 0.0f) rec.sun_dir = v3{-light.direction.x / len, -light.direction.y / len, -light.direction.z / len};
        rec.sun_illuminance = v3{light.color.x * light.intensity * linear_albedo[0],
                                 light.color.y * light.intensity * linear_albedo[1],
                                 light.color.z * light.intensity * linear_albedo[2]};
    } else {
        rec.sun_dir = v3{0, 1, 0};
    }
    rec.density = p.density;
    fog_jitter(v.frame_counter, rec.jitter);
    // Heights in the record are relative to the view's origin: a base height of 10 with an origin
    // at y 1000 becomes -990.
    rec.base_height = p.base_height - (f32)view->origin[1];
    rec.height_falloff = p.height_falloff;
    rec.anisotropy = p.anisotropy;
    rec.has_scene_depth = scene_depth.id ? 1 : 0;
    rec.grid[0] = v.width, rec.grid[1] = v.height, rec.grid[2] = v.slices;
    rec.history_valid = history;

    // The two histories swap roles each pass, because one dispatch cannot read the texture it
    // writes. With index 0 it writes history[0] and reads history[1]; the index then becomes 1, so
    // the next pass reads what this one wrote.
    const u32 write = v.history_index, read = 1 - v.history_index;
    GpuTexture fallback = gpu_get_render_target_depth(v.fallback_depth);
    gpu_apply_compute_pipeline(v.pipeline);
    gpu_apply_compute_uniforms(0, &rec, sizeof rec);
    GpuComputeBindings b{};
    b.storage_image_count = 2;
    b.storage_images[0] = GpuStorageImageBinding{v.volume, 0};
    b.storage_images[1] = GpuStorageImageBinding{v.history[write], 0};
    b.texture_count = 3;
    b.textures[0] = v.history[read];
    b.textures[1] = scene_depth.id ? scene_depth : fallback;
    b.textures[2] = shadow_depth.id ? shadow_depth : fallback;
    v.bound_depth = b.textures[1];
    gpu_apply_compute_bindings(&b);
    // One group covers 8x8 columns and the dispatch is one group deep: a 240x135 grid takes 30x17
    // groups.
    gpu_dispatch(fx_groups(v.width), fx_groups(v.height), 1);
    fx_storage_end(v.volume);
    fx_storage_end(v.history[write]);
    v.frame_counter++;
    v.history_index = read;
    // Keeps this frame's depth-to-slice mapping, since the next frame may have other near and far
    // planes and must look up the history with the mapping it was written with.
    v.prev_distribution[0] = v.current.log_bias;
    v.prev_distribution[1] = v.current.log_scale;
    v.prev_distribution[2] = v.current.depth_offset;
    v.history_valid = 1;
    v.volume_ready = 1;
}

// The froxel pass goes first because it changes the state that fog_height_block is given. The
// block is still uploaded when there is no volume or view; without a camera nothing is uploaded.
static void fog_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    HeightFogState *s = (HeightFogState *)user;
    if (!ctx->camera) return;
    f32 albedo[3] = {fog_srgb_to_linear(s->params.albedo.r), fog_srgb_to_linear(s->params.albedo.g),
                     fog_srgb_to_linear(s->params.albedo.b)};
    const RendererView *view = renderer_main_view(r);
    if (s->froxels.volume.id && view) froxel_pass(r, s, view, fx_prepass_depth(r, ctx), albedo);
    FogInputBlock block;
    fog_height_block(s, view ? view->origin[1] : 0, &block);
    renderer_set_uniforms(r, s->feature, "_JxFogInput", &block, sizeof block);
}

// Removes the distance fog before registering, as both features use the same lighting slot and
// input block. Null parameters mean the defaults.
RendererFeatureHandle renderer_fog_add(RendererState *r, Allocator *a, const HeightFogParams *p)
{
    if (RendererFeatureHandle old = renderer_find_feature(r, "jx_fog")) renderer_remove_feature(r, old);
    HeightFogState *s = (HeightFogState *)fx_state_alloc(a, sizeof(HeightFogState));
    if (!s) return 0;
    s->allocator = a;
    s->params = p ? *p : height_fog_defaults();
    s->tile = 8;
    s->enabled = 1;
    RendererFeatureDesc d{};
    d.name = "jx_height_fog";
    d.user = s;
    d.order = -1000000;
    d.flags = renderer_output_mode(r) == 0 ? (u32)RENDERER_FEATURE_SAMPLES_DEPTH : 0u;
    d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = fog_record;
    d.resize = fog_on_resize;
    d.invalidate = fog_on_invalidate;
    d.set_quality = fog_on_quality;
    d.destroy = fog_on_destroy;
    d.ready = fog_active;
    d.outputs[0] = RendererFeatureOutput{"jx_fog_volume", 3, 3};
    d.lighting_slots = 1u << RENDERER_LIGHTING_SLOT_FOG;
    s->feature = fx_register(r, &d, fog_on_destroy);
    if (!s->feature) return 0;
    // Needs s->feature, because volume_setup publishes through it. If the renderer has no valid
    // quality level yet, slices is still 0 from the cleared state and no volume is made until a
    // level is set.
    if (r->quality < RENDERER_QUALITY_COUNT) fog_on_quality(r, r->quality, s);
    else volume_setup(r, s);
    return s->feature;
}

HeightFogState *renderer_height_fog_state(RendererState *r)
{
    return (HeightFogState *)renderer_feature_state(r, renderer_find_feature(r, "jx_height_fog"));
}
