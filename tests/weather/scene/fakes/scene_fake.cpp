/*
 * Stands in for the engine calls the scene makes, so a test can run the scene without a renderer
 * and then read what was asked for. What is recorded lands in the one global g_scene_fake:
 * counters go up, and the last light, settings or transform replaces the former one. Asset
 * requests append to parallel vectors, and the handle returned is the request's place in them,
 * which later state queries decode. A test calls scene_fake_reset first, because the record
 * otherwise carries over from the test before.
 */
#include "fakes/scene_fake.h"

#include "engine/gpu/gpu.h"
#include "engine/rendering/gizmos.h"
#include "engine/rendering/material.h"

SceneFake g_scene_fake;
static u64 g_dummy[4];

void scene_fake_reset() { g_scene_fake = SceneFake{}; }
RendererState *scene_fake_renderer() { return (RendererState *)&g_dummy[0]; }
AssetSystem *scene_fake_assets() { return (AssetSystem *)&g_dummy[2]; }
u64 scene_fake_handle(u32 index) { return (1ull << 32) | (index + 1); }

static u32 state_of(AssetHandle h)
{
    // A low half of 0 wraps to 0xFFFFFFFF here and so fails the bounds check below; a handle of
    // another generation also reads as state 0.
    u32 i = (u32)h - 1;
    if ((h >> 32) != 1 || i >= g_scene_fake.asset_state.size()) return 0;
    return g_scene_fake.asset_state[i];
}

AssetHandle asset_load(AssetSystem *, const AssetLoadDesc *d)
{
    g_scene_fake.loads.push_back(d->path);
    g_scene_fake.load_types.push_back(d->type_name ? d->type_name : "");
    g_scene_fake.asset_state.push_back(3);
    return scene_fake_handle((u32)g_scene_fake.loads.size() - 1);
}
u32 asset_is_ready(AssetSystem *, AssetHandle h) { return state_of(h) == 3; }
u32 asset_get_state(AssetSystem *, AssetHandle h) { return state_of(h); }

void renderer_set_directional_lights(RendererState *, const RendererDirectionalLight *l, u32 count)
{
    g_scene_fake.light_calls++;
    // An empty list counts as a call but leaves the former light in place; of several lights only
    // the first is kept.
    if (count) g_scene_fake.light = l[0];
}
void renderer_set_scene_settings(RendererState *, const RendererSceneSettings *s)
{
    g_scene_fake.settings_calls++;
    g_scene_fake.settings = *s;
}
PostProcessingParams *renderer_post_processing(RendererState *) { return &g_scene_fake.post; }
void renderer_set_post_processing(RendererState *, const PostProcessingParams *p)
{
    g_scene_fake.post_sets++;
    g_scene_fake.post = *p;
}
void renderer_set_instance_visible(RendererState *, u64, b32 visible)
{
    g_scene_fake.visible_calls++;
    g_scene_fake.last_visible = visible;
}
void renderer_set_instance_transform(RendererState *, u64, const LocalTransform *t)
{
    g_scene_fake.transform_calls++;
    g_scene_fake.transform = *t;
}
void material_set_color4(RendererState *, MaterialHandle h, const char *, const ColorF32 *)
{
    g_scene_fake.material_writes[h]++;
}
void material_set_float(RendererState *, MaterialHandle h, const char *name, f32 v)
{
    if (std::string(name) == "emission_intensity") g_scene_fake.emission[h] = v;
}
GizmoSystem *gizmos_create(const GizmoInitDesc *)
{
    g_scene_fake.gizmo_creates++;
    return (GizmoSystem *)&g_dummy[1];
}
void gizmos_attach_to_renderer(GizmoSystem *, RendererState *) { g_scene_fake.gizmo_attaches++; }
u64 qv_present_make_texture(const GpuTextureDesc *)
{
    g_scene_fake.textures++;
    return (1ull << 32) | g_scene_fake.textures;
}
void qv_present_renderer_figures(RendererState *, QvRendererFigures *out)
{
    *out = QvRendererFigures{};
    out->quality = g_scene_fake.quality;
}
