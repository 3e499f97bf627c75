// The render effects' scenes: the game's record, distance and height fog, the sky's
// environment light and bloom.
#include "render_demo.h"

#include "engine/procgen/pg_geo.h"
#include "engine/rendering/features/bloom.h"
#include "engine/rendering/features/clouds_maths.h"
#include "engine/rendering/features/fog.h"
#include "engine/rendering/features/shadows.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "lib/thread_context.h"
#include "render_demo_shadow_row.h"
#include "sky_env_generate.h"
#include "support/fx_demo_lit.h"

#include <math.h>
#include <string.h>

namespace {

struct FxScene {
    RendererState *r;
    Arena *arena;
    u64 box, sphere;
};

FxScene scene_begin(RendererState *r)
{
    FxScene s{r, arena_create(JX_MB(16), JX_KB(64), __FILE__, __LINE__), 0, 0};
    arena_set_name(s.arena, "render-demo: fx");
    PgMesh m{};
    pg_mesh_init(&m, s.arena, 256, 1024);
    const v3 unit{1, 1, 1};
    pg_box(&m, &unit, 1, 1, 1);
    s.box = pg_mesh_upload_part(r, &m, 1.0f);
    PgMesh n{};
    pg_mesh_init(&n, s.arena, 2048, 8192);
    PgSphereDesc d{};
    d.radius = 0.5f;
    d.width_segments = 48;
    d.height_segments = 32;
    pg_sphere(&n, &d);
    s.sphere = pg_mesh_upload_part(r, &n, 1.0f);
    return s;
}

MaterialHandle material(RendererState *r, ColorF32 c, f32 metallic = 0.0f, f32 smoothness = 0.3f)
{
    MaterialHandle h = renderer_create_material_instance(r, r->output->builtin_materials[0]);
    material_set_color4(r, h, "color", &c);
    material_set_float(r, h, "metallic", metallic);
    material_set_float(r, h, "smoothness", smoothness);
    return h;
}

void put(const FxScene &s, u64 mesh, MaterialHandle m, v3 at, v3 scale)
{
    SubMeshInstanceDesc d{};
    d.submesh = mesh;
    d.material = m;
    d.transform = LocalTransform{at, {0, 0, 0, 1}, scale};
    d.casts_shadow = 1;
    renderer_instantiate_submesh(s.r, &d, nullptr);
}

// A wide ground with rows of pillars running away from the camera.
void field(const FxScene &s, f32 extent)
{
    put(s, s.box, material(s.r, ColorF32{0.42f, 0.46f, 0.36f, 1}), {0, -0.5f, -extent * 0.5f + 50.0f},
        {extent, 1, extent});
    const MaterialHandle stone = material(s.r, ColorF32{0.75f, 0.72f, 0.66f, 1});
    for (u32 i = 0; i < 12; i++) {
        const f32 z = -20.0f - 40.0f * (f32)i;
        put(s, s.box, stone, {-8, 3, z}, {3, 6, 3});
        put(s, s.box, stone, {8, 3, z}, {3, 6, 3});
    }
}

void set_quality(RendererState *r, RendererQuality level)
{
    r->quality = level;
    for (u32 i = 0; i < r->features.count; i++) {
        RendererFeatureEntry &e = r->features.entries[i];
        if (e.in_use && e.set_quality) e.quality_pending = 1;
    }
    renderer_run_pending_quality(r);
}

void game_options(RendererInitDesc *d)
{
    d->sample_count = 4;
    d->max_lights = 64;
    d->shadows_enabled = 1;
    RendererShadowDesc sd{};
    sd.atlas_size = 2048;
    sd.cascade_count = 3;
    sd.cascade_distances[0] = 160, sd.cascade_distances[1] = 320, sd.cascade_distances[2] = 560;
    memcpy(d->shadows, &sd, sizeof sd);
    d->bloom_enabled = 1;
}

// The clear colour as the fog's: the ground fades into the sky.
RendererFogDesc linear_fog(f32 start, f32 end)
{
    RendererFogDesc f{};
    f.mode = RENDERER_FOG_LINEAR;
    f.color = ColorF32{k_demo_clear[0], k_demo_clear[1], k_demo_clear[2], 1};
    f.start = start;
    f.end = end;
    f.sky_unfogged = 1;
    return f;
}

bool build_game(RendererState *r, Camera *camera)
{
    const FxScene s = scene_begin(r);
    field(s, 1200);
    const RendererFogDesc fog = linear_fog(60, 520);
    renderer_set_fog(r, &fog);
    demo_sun_and_camera(r, camera, v3{0, 6, 12}, v3{0, 3, -60});
    return true;
}

bool build_fog_linear(RendererState *r, Camera *camera)
{
    const FxScene s = scene_begin(r);
    field(s, 1200);
    const RendererFogDesc fog = linear_fog(150, 400);
    renderer_set_fog(r, &fog);
    demo_sun_and_camera(r, camera, v3{0, 14, 12}, v3{0, 0, -90});
    camera->far_plane = 2000;
    camera_update(camera, DEMO_WIDTH, DEMO_HEIGHT);
    return true;
}

// The cook's procedural sky at 256 with mips, as the scene's cubemap.
GpuTexture sky_cube()
{
    Arena *arena = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(arena);
    Allocator a;
    arena_allocator(&a, arena);
    u32 size = 0;
    const u8 *ktx = sky_env_ktx(256, 9, &a, &size);
    GpuTexture t = ktx ? gpu_make_cubemap_ktx(ktx, size) : GpuTexture{};
    temp_scope_end(scope);
    return t;
}

bool build_sky_env(RendererState *r, Camera *camera)
{
    const FxScene s = scene_begin(r);
    put(s, s.box, material(r, ColorF32{0.5f, 0.5f, 0.5f, 1}), {0, -0.5f, 0}, {30, 1, 30});
    put(s, s.sphere, material(r, ColorF32{0.95f, 0.95f, 0.95f, 1}, 1.0f, 0.97f), {0, 1.3f, 0}, {2.4f, 2.4f, 2.4f});
    put(s, s.box, material(r, ColorF32{0.8f, 0.8f, 0.8f, 1}, 0.0f, 0.2f), {-3.2f, 0.8f, 0.5f}, {1.6f, 1.6f, 1.6f});
    put(s, s.sphere, material(r, ColorF32{0.8f, 0.35f, 0.2f, 1}, 0.0f, 0.5f), {3.2f, 0.8f, 0.5f}, {1.6f, 1.6f, 1.6f});
    RendererSceneSettings set{};
    set.ambient = v4{1, 1, 1, 1};
    set.env_cubemap = sky_cube();
    set.env_intensity = 39321.6f;
    set.skybox_intensity = 39321.6f;
    renderer_set_scene_settings(r, &set);
    SkyState *sky = renderer_sky_state(r);
    if (!sky || !set.env_cubemap.id) return false;
    sky_set_skybox_material(r, sky->default_skybox);
    demo_sun_and_camera(r, camera, v3{0, 2.2f, 8.5f}, v3{0, 2.2f, 0});
    // The sun dimmed so the environment's share shows.
    RendererDirectionalLight sun{};
    sun.direction = v3{-0.48f, -0.55f, 0.68f};
    sun.color = v4{1, 0.97f, 0.9f, 1};
    sun.intensity = 1.2f / (0.8333333f / exp2f(15.0f));
    renderer_set_directional_lights(r, &sun, 1);
    return true;
}

void bloom_options(RendererInitDesc *d) { d->bloom_enabled = 1; }

bool build_bloom(RendererState *r, Camera *camera, f32 intensity)
{
    const FxScene s = scene_begin(r);
    put(s, s.box, material(r, ColorF32{0.3f, 0.3f, 0.32f, 1}), {0, -0.5f, 0}, {20, 1, 20});
    // The emitter at the top of the display's range: brighter, its red and green would clip
    // to yellow while the glow around it kept the orange. The threshold sits under it and
    // over the sky's light, so only the emitter glows.
    const MaterialHandle glow = material(r, ColorF32{0.05f, 0.05f, 0.05f, 1});
    const ColorF32 warm{1.0f, 0.55f, 0.2f, 1};
    material_set_color4(r, glow, "emission_color", &warm);
    material_set_float(r, glow, "emission_intensity", 1.0f);
    put(s, s.box, glow, {0, 0.8f, 0}, {1.2f, 1.2f, 1.2f});
    put(s, s.box, material(r, ColorF32{0.2f, 0.4f, 0.8f, 1}), {-2.5f, 0.6f, -1}, {1.2f, 1.2f, 1.2f});
    PostProcessingParams *p = renderer_post_processing(r);
    p->bloom_intensity = intensity;
    p->bloom_threshold = 0.7f;
    p->bloom_scatter = 0.7f;
    p->bloom_tint = v3{1, 1, 1};
    demo_sun_and_camera(r, camera, v3{0, 2.6f, 6.5f}, v3{0, 0.6f, 0});
    return true;
}

bool build_bloom_on(RendererState *r, Camera *camera) { return build_bloom(r, camera, 2.0f); }
bool build_bloom_off(RendererState *r, Camera *camera) { return build_bloom(r, camera, 0.0f); }

void height_fog_options(RendererInitDesc *d)
{
    d->shadows_enabled = 1;
    d->fog_enabled = 1;
    HeightFogParams p{};
    p.density = 0.06f;
    p.base_height = 1.0f;
    p.height_falloff = 0.35f;
    p.albedo = ColorF32{0.9f, 0.92f, 0.95f, 1};
    p.anisotropy = 0.3f;
    p.max_opacity = 1.0f;
    p.max_distance = 5000;
    p.volume_distance = 120;
    p.slice_uniformity = 0.75f;
    memcpy(d->fog, &p, sizeof p);
}

// A valley between two ridges: the fog lies thick at the bottom and thins up the slopes.
bool build_height_fog(RendererState *r, Camera *camera)
{
    set_quality(r, RENDERER_QUALITY_HIGH);
    const FxScene s = scene_begin(r);
    const MaterialHandle grass = material(r, ColorF32{0.35f, 0.45f, 0.25f, 1});
    put(s, s.box, grass, {0, -0.5f, -60}, {300, 1, 300});
    const MaterialHandle rock = material(r, ColorF32{0.55f, 0.5f, 0.45f, 1});
    for (u32 i = 0; i < 8; i++) {
        const f32 z = -10.0f - 14.0f * (f32)i;
        put(s, s.box, rock, {-16, 3 + (f32)(i % 3), z}, {12, 8 + 2.0f * (f32)(i % 3), 12});
        put(s, s.box, rock, {16, 4 - (f32)(i % 2), z}, {12, 10 - 2.0f * (f32)(i % 2), 12});
    }
    const MaterialHandle white = material(r, ColorF32{0.9f, 0.9f, 0.9f, 1});
    for (u32 i = 0; i < 5; i++) put(s, s.box, white, {0, 0.75f, -8.0f - 18.0f * (f32)i}, {1.5f, 1.5f, 1.5f});
    demo_sun_and_camera(r, camera, v3{0, 9, 14}, v3{0, 1, -60});
    return true;
}

// Screen-space reflections and ambient occlusion read the structure pre-pass of the G-buffer mode.
void screen_space_options(RendererInitDesc *d)
{
    d->gbuffer_enabled = 1;
    d->depth_prepass = 1;
    d->prepass_normals = 1;
}

void ssr_options(RendererInitDesc *d)
{
    screen_space_options(d);
    d->ssr_enabled = 1;
}

// The occlusion scene without the occlusion: the sun casts its shadows, or every face that
// turns toward it is lit through the boxes and the picture flattens to one pale grey.
void gtao_off_options(RendererInitDesc *d)
{
    screen_space_options(d);
    d->shadows_enabled = 1;
}

// The occlusion sized to the scene: a metre reaches across the boxes' feet (the default half
// metre shades only a thin line there), and a power of 2 deepens the creases while open ground,
// near 1, stays near 1.
void gtao_options(RendererInitDesc *d)
{
    gtao_off_options(d);
    d->gtao_enabled = 1;
    GtaoDesc g{};
    g.radius = 1.0f;
    g.final_power = 2.0f;
    memcpy(d->gtao, &g, sizeof g);
}

// Coloured boxes and balls on a polished dark floor that mirrors them.
bool build_ssr(RendererState *r, Camera *camera)
{
    set_quality(r, RENDERER_QUALITY_HIGH);
    const FxScene s = scene_begin(r);
    put(s, s.box, material(r, ColorF32{0.12f, 0.12f, 0.14f, 1}, 0.6f, 0.95f), {0, -0.5f, 0}, {30, 1, 30});
    put(s, s.box, material(r, ColorF32{0.85f, 0.15f, 0.1f, 1}), {-2.4f, 1.0f, -1.0f}, {1.6f, 2.0f, 1.6f});
    put(s, s.sphere, material(r, ColorF32{0.2f, 0.45f, 0.9f, 1}, 0.0f, 0.6f), {0.2f, 0.8f, 0.4f}, {1.6f, 1.6f, 1.6f});
    put(s, s.box, material(r, ColorF32{0.95f, 0.8f, 0.2f, 1}), {2.6f, 0.6f, -0.6f}, {1.2f, 1.2f, 1.2f});
    put(s, s.box, material(r, ColorF32{0.8f, 0.8f, 0.8f, 1}), {0, 2.0f, -5.0f}, {10, 4, 0.5f});
    demo_sun_and_camera(r, camera, v3{0, 2.2f, 7.5f}, v3{0, 0.6f, -0.5f});
    return true;
}

// Boxes of several sizes on a light floor and against a wall: soft contact shadows gather at
// their feet and in the inner corners.
bool build_gtao(RendererState *r, Camera *camera)
{
    set_quality(r, RENDERER_QUALITY_HIGH);
    const FxScene s = scene_begin(r);
    const MaterialHandle white = material(r, ColorF32{0.8f, 0.8f, 0.8f, 1}, 0.0f, 0.2f);
    put(s, s.box, material(r, ColorF32{0.6f, 0.6f, 0.6f, 1}, 0.0f, 0.2f), {0, -0.5f, 0}, {30, 1, 30});
    put(s, s.box, white, {0, 2.5f, -3.0f}, {12, 5, 1});
    put(s, s.box, white, {-2.5f, 0.75f, 0.0f}, {1.5f, 1.5f, 1.5f});
    put(s, s.box, white, {0.2f, 0.5f, -1.8f}, {2.5f, 1.0f, 1.2f});
    put(s, s.box, white, {2.6f, 0.4f, 0.8f}, {0.8f, 0.8f, 0.8f});
    put(s, s.sphere, white, {1.0f, 0.6f, 1.6f}, {1.2f, 1.2f, 1.2f});
    demo_sun_and_camera(r, camera, v3{0.5f, 3.0f, 6.5f}, v3{0, 0.4f, -0.8f});
    // A clear day over a mid-grey floor. The sun's lit intensity of 2.2 (its diffuse light is
    // that over pi, 0.7 of the surface's colour face on) shapes the faces and casts the
    // shadows; the sky's 0.22 fills the faces turned from it and the shadows, where the
    // occlusion shows most. With the sky the larger share, as before, every face was about one
    // pale grey whichever way it turned.
    const f32 unit = exp2f(15.0f) / 0.8333333f;
    RendererSceneSettings set{};
    set.ambient = v4{0.9f, 0.93f, 1.0f, 1};
    set.ambient_intensity = 0.22f * unit;
    renderer_set_scene_settings(r, &set);
    RendererDirectionalLight sun{};
    sun.direction = v3{0.4f, -1.0f, -0.3f};
    sun.color = v4{1, 0.97f, 0.9f, 1};
    sun.intensity = 2.2f * 3.14159265f * unit;
    sun.cast_shadows = 1;
    renderer_set_directional_lights(r, &sun, 1);
    return true;
}

// The all-zero shadow description: four log-split 1024 cascades over 200 m, no fit bounds.
void shadows_view_options(RendererInitDesc *d) { d->shadows_enabled = 1; }

MaterialHandle demo_lit(RendererState *r, MaterialHandle base, ColorF32 c)
{
    MaterialHandle h = renderer_create_material_instance(r, base);
    material_set_color4(r, h, "color", &c);
    material_set_float(r, h, "smoothness", 0.2f);
    return h;
}

void sun_along(RendererState *r, const f32 direction[3], f32 size_deg = 0.0f)
{
    RendererDirectionalLight sun{};
    const f32 len = sqrtf(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    sun.direction = v3{direction[0] / len, direction[1] / len, direction[2] / len};
    sun.color = v4{1, 1, 1, 1};
    sun.intensity = 3.14159265f / (0.8333333f / exp2f(15.0f));
    sun.cast_shadows = 1;  // drawn only where the shadow feature is on
    sun.source_angle_deg = size_deg;
    renderer_set_directional_lights(r, &sun, 1);
}

// A row of boxes running away from a low camera, one per cascade (render_demo_shadow_row.h).
bool build_shadows_view(RendererState *r, Camera *camera)
{
    set_quality(r, RENDERER_QUALITY_HIGH);
    const MaterialHandle base = fx_demo_lit_material(r);
    if (!base) return false;
    const FxScene s = scene_begin(r);
    put(s, s.box, demo_lit(r, base, ColorF32{0.55f, 0.55f, 0.52f, 1}), {0, -0.5f, -100}, {400, 1, 400});
    const MaterialHandle stone = demo_lit(r, base, ColorF32{0.7f, 0.45f, 0.3f, 1});
    for (const ShadowRowBox &b : k_shadow_row) put(s, s.box, stone, {b.x, b.size * 0.5f, b.z}, {b.size, b.size, b.size});
    sun_along(r, k_shadow_row_sun);
    // A pale sky's light: without it the faces turned from the sun are black.
    RendererSceneSettings set{};
    set.ambient = v4{0.6f, 0.7f, 0.85f, 1};
    set.ambient_intensity = 0.08f * exp2f(15.0f) / 0.8333333f;
    renderer_set_scene_settings(r, &set);
    demo_camera(camera, v3{k_shadow_row_camera[0], k_shadow_row_camera[1], k_shadow_row_camera[2]},
                v3{k_shadow_row_target[0], k_shadow_row_target[1], k_shadow_row_target[2]});
    return true;
}

// A thin pole under a sun of 3 degrees (render_demo_shadow_row.h): its shadow is sharp at the
// foot and washes out toward the tip, where the pole is far above the ground.
bool build_shadows_soft(RendererState *r, Camera *camera)
{
    set_quality(r, RENDERER_QUALITY_HIGH);
    const MaterialHandle base = fx_demo_lit_material(r);
    if (!base) return false;
    const FxScene s = scene_begin(r);
    put(s, s.box, demo_lit(r, base, ColorF32{0.55f, 0.55f, 0.52f, 1}), {0, -0.5f, 0}, {60, 1, 60});
    const f32 w = k_soft_pole[0], h = k_soft_pole[1];
    put(s, s.box, demo_lit(r, base, ColorF32{0.7f, 0.45f, 0.3f, 1}), {0, h * 0.5f, 0}, {w, h, w});
    sun_along(r, k_soft_sun, k_soft_sun_size_deg);
    demo_camera(camera, v3{k_soft_camera[0], k_soft_camera[1], k_soft_camera[2]},
                v3{k_soft_target[0], k_soft_target[1], k_soft_target[2]});
    return true;
}

void atmosphere_options(RendererInitDesc *d)
{
    d->shadows_enabled = 1;
    d->atmosphere_enabled = 1;
}

// A white sun of daylight strength, elevation degrees up, from the front left.
void sun_at_elevation(RendererState *r, f32 elevation)
{
    RendererDirectionalLight sun{};
    const f32 e = elevation * 3.14159265f / 180.0f;
    sun.direction = v3{-cosf(e) * 0.6f, -sinf(e), -cosf(e) * 0.8f};
    sun.color = v4{1, 1, 1, 1};
    sun.intensity = 3.14159265f / (0.8333333f / exp2f(15.0f));
    renderer_set_directional_lights(r, &sun, 1);
}

// A plain under the physical sky, the camera looking toward the horizon; the sun elevation
// degrees up, from the side.
bool build_atmosphere(RendererState *r, Camera *camera, f32 elevation)
{
    set_quality(r, RENDERER_QUALITY_HIGH);
    const FxScene s = scene_begin(r);
    put(s, s.box, material(r, ColorF32{0.5f, 0.5f, 0.5f, 1}), {0, -0.5f, -3000}, {12000, 1, 12000});
    const MaterialHandle white = material(r, ColorF32{0.8f, 0.8f, 0.8f, 1});
    for (u32 i = 0; i < 5; i++) put(s, s.box, white, {-6.0f + 3.0f * (f32)i, 0.75f, -6.0f - 2.0f * (f32)i}, {1.5f, 1.5f, 1.5f});
    put(s, s.sphere, material(r, ColorF32{0.8f, 0.8f, 0.8f, 1}, 0.0f, 0.8f), {0, 1.0f, -2.0f}, {2, 2, 2});
    sun_at_elevation(r, elevation);
    CameraDesc cd{};
    cd.position = v3{0, 2.0f, 6.0f};
    cd.target = v3{0, 3.5f, -20.0f};
    camera_init(camera, &cd);
    camera_update(camera, DEMO_WIDTH, DEMO_HEIGHT);
    return true;
}

bool build_atmosphere_high_sun(RendererState *r, Camera *camera) { return build_atmosphere(r, camera, 30.0f); }
bool build_atmosphere_low_sun(RendererState *r, Camera *camera) { return build_atmosphere(r, camera, 5.0f); }

void clouds_options(RendererInitDesc *d)
{
    atmosphere_options(d);
    d->clouds_enabled = 1;
    CloudsParams p = clouds_defaults();
    p.coverage = 0.5f;
    p.weather_tile_size = 20000.0f;
    static_assert(sizeof p <= sizeof d->clouds);
    memcpy(d->clouds, &p, sizeof p);
}

// Clouds over a wide plain seen from a hill 300 m up, their shadows crossing the ground.
bool build_clouds(RendererState *r, Camera *camera, RendererQuality level)
{
    set_quality(r, level);
    const FxScene s = scene_begin(r);
    put(s, s.box, material(r, ColorF32{0.45f, 0.5f, 0.4f, 1}), {0, -0.5f, -3000}, {12000, 1, 12000});
    const MaterialHandle white = material(r, ColorF32{0.8f, 0.8f, 0.8f, 1});
    for (u32 i = 0; i < 6; i++)
        put(s, s.box, white, {-400.0f + 160.0f * (f32)i, 20.0f, -600.0f - 150.0f * (f32)(i % 3)}, {40, 40, 40});
    sun_at_elevation(r, 40.0f);
    if (level < RENDERER_QUALITY_HIGH) {
        // Below HIGH the atmosphere makes no sky capture to light the ground: the scene's flat sky
        // light stands in, near what the capture gives, or the plain under a cloud is black.
        RendererSceneSettings set{};
        set.ambient = v4{0.55f, 0.65f, 0.75f, 1};
        set.ambient_intensity = 0.18f * exp2f(15.0f) / 0.8333333f;
        renderer_set_scene_settings(r, &set);
    }
    CameraDesc cd{};
    cd.position = v3{0, 300.0f, 400.0f};
    cd.target = v3{0, 200.0f, -2000.0f};
    camera_init(camera, &cd);
    camera->far_plane = 50000.0f;
    camera_update(camera, DEMO_WIDTH, DEMO_HEIGHT);
    return true;
}

bool build_clouds_high(RendererState *r, Camera *camera) { return build_clouds(r, camera, RENDERER_QUALITY_HIGH); }
bool build_clouds_medium(RendererState *r, Camera *camera) { return build_clouds(r, camera, RENDERER_QUALITY_MEDIUM); }

}  // namespace

const DemoPreset k_fx_presets[] = {
    {"game", game_options, build_game},
    {"fog-linear", game_options, build_fog_linear},
    {"sky-env", bloom_options, build_sky_env},
    {"bloom", bloom_options, build_bloom_on},
    {"bloom-off", bloom_options, build_bloom_off},
    // The froxel history: past its seven-frame jitter.
    {"height-fog", height_fog_options, build_height_fog, 16},
    {"ssr", ssr_options, build_ssr},
    {"gtao", gtao_options, build_gtao},
    // The same scene without the occlusion, to compare with.
    {"gtao-off", gtao_off_options, build_gtao},
    {"water", demo_configure_water, demo_build_water},
    {"shadows-view", shadows_view_options, build_shadows_view},
    {"shadows-soft", shadows_view_options, build_shadows_soft},
    {"atmosphere", atmosphere_options, build_atmosphere_high_sun},
    {"atmosphere-low-sun", atmosphere_options, build_atmosphere_low_sun},
    // The noise is made a slab a frame before any cloud shows, then the march settles its history.
    {"clouds", clouds_options, build_clouds_high, 40},
    {"clouds-medium", clouds_options, build_clouds_medium, 40},
};
const u32 k_fx_preset_count = sizeof k_fx_presets / sizeof *k_fx_presets;
