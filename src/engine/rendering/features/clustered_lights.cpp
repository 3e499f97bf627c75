// The feature "jx_lights": its own arena, the cluster passes at BEFORE_SHADOWS and after the
// depth prepass, the _JxClusters block, the LTC textures, and the local light calls.
#include "engine/rendering/features/clustered_lights.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// Connects the renderer's phase callbacks and the handle-based light calls to one
// ClusterLightsState, which lives inside its own arena. renderer_lights_add builds that state,
// uploads the tables and registers the callbacks with the state as their user pointer, while the
// public light calls find it again by feature name. A light description is converted to GPU
// records, handed to the cluster system under a handle, and remembered there so that a later
// update can tell whether it changed. The renderer must have the feature before a light can be
// created.
static GpuTexture ltc_table_texture(const u16 *halves, const char *label)
{
    // The scratch scope has to stay open until the texture is made, because the description points
    // at the expanded texels. They take 64 * 64 * 4 * 4 = 262144 bytes.
    TempScope t = temp_scope_begin(scratch_arena(nullptr));
    f32 *texels = (f32 *)arena_alloc(t.arena, 64 * 64 * 4 * sizeof(f32), 16, 0);
    for (u32 i = 0; i < 64 * 64 * 4; i++) texels[i] = half_to_float(halves[i]);
    GpuTextureMipsDesc d{};
    d.kind = GPU_TEXTURE_2D;
    d.format = GPU_TEXTURE_FORMAT_RGBA32F;
    d.width = d.height = 64;
    d.depth_or_layers = 1;
    d.mip_count = 1;
    d.data = texels;
    d.data_size = 64 * 64 * 4 * sizeof(f32);
    d.label = label;
    GpuTexture tex = gpu_make_texture_mips(&d);
    temp_scope_end(t);
    return tex;
}

// Searches by name on each call instead of caching a pointer. The light calls below take a null
// result to mean that the feature is absent.
ClusterLightsState *renderer_lights_state(RendererState *r)
{
    return (ClusterLightsState *)renderer_feature_state(r, renderer_find_feature(r, "jx_lights"));
}

void lights_record_assign(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    ClusterLightsState *s = (ClusterLightsState *)user;
    // The factor is 1 / pi, so an exposure of 2 gives a scale of about 0.637. It is set before the
    // dispatches so that they run with this frame's exposure.
    cluster_lights_gpu_set_intensity_scale(s, renderer_exposure(r) * 0.31830987f);
    const u32 views = renderer_view_count(r);
    if (views < 2) {
        if (ctx->camera) cluster_lights_gpu_dispatch_view(s, ctx->camera, 0);
    } else {
        // Bounded by the state's own view count as well as the renderer's, so the index never
        // passes the views the state holds. A view without a camera is skipped.
        for (u32 i = 0; i < views && i < s->view_count; i++) {
            const Camera *c = renderer_stereo_view(r, i);
            if (c) cluster_lights_gpu_dispatch_view(s, c, i);
        }
    }
    ClustersBlock block{};
    cluster_lights_uniforms(s, &block);
    // The descriptor indices go in after cluster_lights_uniforms has filled the block, so that
    // call cannot overwrite them.
    block.ltc_matrix_index = gpu_get_descriptor_index(s->ltc_matrix);
    block.ltc_amplitude_index = gpu_get_descriptor_index(s->ltc_amplitude);
    renderer_set_uniforms(r, s->feature, "_JxClusters", &block, sizeof block);
    renderer_feature_publish_buffer(r, s->feature, "_ClusterLights", cluster_lights_gpu_light_buffer(s));
    renderer_feature_publish_buffer(r, s->feature, "_ClusterBitmask", cluster_lights_gpu_get_bitmask(s));
}

void lights_record_depth_range(RendererState *, const RendererRecordContext *ctx, void *user)
{
    ClusterLightsState *s = (ClusterLightsState *)user;
    // Without a camera or a depth texture there is nothing to measure, and the pass is left out
    // for this frame.
    if (!ctx->camera || !ctx->depth.id) return;
    cluster_lights_gpu_depth_range(s, ctx->camera, ctx->depth);
}

static void lights_on_resize(RendererState *r, const RendererResizeInfo *info, void *user)
{
    ClusterLightsState *s = (ClusterLightsState *)user;
    cluster_lights_gpu_resize(s, info->render_width, info->render_height, 1.0f);
    // Published again at once, so that a bitmask replaced by the resize is not left bound under
    // its old handle until the next assign pass.
    renderer_feature_publish_buffer(r, s->feature, "_ClusterBitmask", cluster_lights_gpu_get_bitmask(s));
}

// Serves both the destroy callback and the failure paths of renderer_lights_add. The id tests
// cover a failed init, which happens before the textures exist. The arena goes last because the
// state itself, including the arena pointer, is stored in it.
static void release(ClusterLightsState *s)
{
    cluster_lights_gpu_destroy(s);
    if (s->ltc_matrix.id) gpu_destroy_texture(s->ltc_matrix);
    if (s->ltc_amplitude.id) gpu_destroy_texture(s->ltc_amplitude);
    arena_destroy(s->arena);
}

static void lights_destroy(RendererState *, void *user) { release((ClusterLightsState *)user); }

RendererFeatureHandle renderer_lights_add(RendererState *r, u32 max_lights)
{
    Arena *arena = arena_create(JX_MB(4), 4096, __FILE__, __LINE__);
    if (!arena) return 0;
    arena_set_name(arena, "renderer: jx_lights");
    Allocator al;
    arena_allocator(&al, arena);
    ClusterLightsState *s = (ClusterLightsState *)arena_alloc(arena, sizeof(ClusterLightsState), 16, 1);
    // The allocator is copied into the state because the description below takes its address, and
    // the local one ends with this function.
    s->arena_allocator = al;
    s->arena = arena;
    ClusterLightsGpuDesc d{};
    d.allocator = &s->arena_allocator;
    renderer_get_render_size(r, &d.render_width, &d.render_height);
    d.grid_scale = 1.0f;
    d.max_lights = max_lights;
    d.view_count = renderer_view_count(r);
    if (!cluster_lights_gpu_init(s, &d)) {
        release(s);
        return 0;
    }
    s->ltc_matrix = ltc_table_texture(g_ltc_matrix_halves, "cluster lights: ltc matrix");
    s->ltc_amplitude = ltc_table_texture(g_ltc_amplitude_halves, "cluster lights: ltc amplitude");

    RendererFeatureDesc f{};
    f.name = "jx_lights";
    f.user = s;
    f.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = lights_record_depth_range;
    f.record[RENDERER_PHASE_BEFORE_SHADOWS] = lights_record_assign;
    f.resize = lights_on_resize;
    f.destroy = lights_destroy;
    f.outputs[0] = RendererFeatureOutput{"jx_ltc_mat", 0, 3};
    f.outputs[1] = RendererFeatureOutput{"jx_ltc_amp", 0, 3};
    f.order = -1000000;
    // Publishing needs the feature handle, so registration comes first and the LTC textures are
    // published after it.
    s->feature = renderer_add_feature_checked(r, &f);
    if (!s->feature) {
        // A refused feature leaves the state with this function, so it is released here. Once
        // registered, it is released through lights_destroy.
        release(s);
        return 0;
    }
    renderer_feature_publish(r, s->feature, "jx_ltc_mat", s->ltc_matrix);
    renderer_feature_publish(r, s->feature, "jx_ltc_amp", s->ltc_amplitude);
    return s->feature;
}

// The records of a description; true when it converted without a message.
static bool convert(const RendererLocalLight *light, LocalLightGpu *first, LocalLightGpu *second)
{
    // Only type 1, the rectangle, fills the second record. For other types it stays uninitialised,
    // so callers must pass it on for type 1 alone.
    if (light->type == 1) return local_rect_from_desc(light, first, second);
    return local_light_from_desc(light, first);
}

// Does nothing when the handle does not resolve, for example after a failed add. A description
// that was not clean is stored too, but its flag keeps the update from skipping it, so it is
// converted again each time it is sent.
static void remember(ClusterLightsState *s, u64 handle, const RendererLocalLight *light, bool clean)
{
    if (LocalLightRecord *rec = handle_array_get(&s->table, handle)) {
        rec->desc = *light;
        rec->desc_clean = clean ? 1 : 0;
    }
}

u64 renderer_create_local_light(RendererState *r, const RendererLocalLight *light)
{
    ClusterLightsState *s = renderer_lights_state(r);
    if (!s) {
        JX_LOG_ERROR("features", "renderer_create_local_light: no jx_lights feature (RendererInitDesc.max_lights is 0 and "
                                 "renderer_lights_add was not called); the light is dropped");
        return 0;
    }
    LocalLightGpu first, second;
    const bool clean = convert(light, &first, &second);
    // The second record is passed only for a rectangle; null tells the cluster system that there
    // is just one.
    const u64 h = cluster_lights_gpu_add_light(s, &first, light->type == 1 ? &second : nullptr);
    remember(s, h, light, clean);
    return h;
}

// Compares the whole description byte by byte with the remembered one and stops early when they
// match. Any padding bytes take part, so a difference there costs one needless conversion but
// never loses a change.
void renderer_update_local_light(RendererState *r, u64 handle, const RendererLocalLight *light)
{
    ClusterLightsState *s = renderer_lights_state(r);
    const LocalLightRecord *rec = s ? handle_array_get(&s->table, handle) : nullptr;
    if (!rec) return;
    // The game sends every light every frame, mostly unchanged.
    if (rec->desc_clean && memcmp(&rec->desc, light, sizeof *light) == 0) return;
    LocalLightGpu first, second;
    const bool clean = convert(light, &first, &second);
    if (light->type == 1) cluster_lights_gpu_update_rect_light(s, handle, &first, &second);
    else cluster_lights_gpu_update_light(s, handle, &first);
    // Stored after the update so that the next call compares against what was sent last.
    remember(s, handle, light, clean);
}

void renderer_set_local_light_enabled(RendererState *r, u64 handle, u32 enabled)
{
    ClusterLightsState *s = renderer_lights_state(r);
    if (s) cluster_lights_gpu_set_enabled(s, handle, enabled);
}
