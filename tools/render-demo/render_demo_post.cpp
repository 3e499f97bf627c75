// The after-resolve lens effects' scenes: light shafts between pillars, flare from the sun,
// and depth of field over two rows of boxes.
#include "render_demo.h"

#include "engine/procgen/pg_geo.h"
#include "engine/rendering/material.h"
#include "engine/rendering/render_effects.h"
#include "engine/rendering/renderer_models.h"

#include <math.h>

namespace {

// Builds the god-rays, lens-flare and depth-of-field scenes and fills in the renderer settings
// they need. For each preset the configure function runs before renderer_init and writes to its
// descriptor; the build function runs after it, with the live renderer. A build uploads boxes,
// stops with false if an upload gave 0, then pairs them with tinted materials as instances and
// ends with the light and camera. The god-rays and flare records sit at file scope because the
// descriptor receives only their addresses.
MaterialHandle tint(RendererState *r, f32 red, f32 green, f32 blue, f32 emission = 0.0f)
{
    MaterialHandle h = renderer_create_material_instance(r, r->output->builtin_materials[0]);
    const ColorF32 c{red, green, blue, 1.0f};
    material_set_color4(r, h, "color", &c);
    if (emission > 0.0f) {
        material_set_color4(r, h, "emission_color", &c);
        material_set_float(r, h, "emission_intensity", emission);
    }
    return h;
}

void put(RendererState *r, u64 submesh, MaterialHandle m, v3 at)
{
    SubMeshInstanceDesc d{};
    d.submesh = submesh;
    d.material = m;
    d.transform = LocalTransform{at, {0, 0, 0, 1}, {1, 1, 1}};
    renderer_instantiate_submesh(r, &d, nullptr);
}

// The mesh lives in an arena of its own that is destroyed right after the upload, so only the
// submesh id outlives the call. Callers take 0 as failure.
u64 box(RendererState *r, v3 size)
{
    Arena *arena = arena_create(JX_MB(4), JX_KB(64), __FILE__, __LINE__);
    arena_set_name(arena, "render-demo: post box");
    PgMesh m{};
    pg_mesh_init(&m, arena, 64, 256);
    pg_box(&m, &size, 1, 1, 1);
    const u64 s = pg_mesh_upload_part(r, &m, 1.0f);
    arena_destroy(arena);
    return s;
}

// A low sun ahead of the camera (toward -z), so it sits in the picture.
void low_sun(RendererState *r, f32 rise)
{
    RendererDirectionalLight sun{};
    const f32 len = sqrtf(rise * rise + 1.0f);
    // The way the light travels, at unit length for any rise: 0.3 gives about (0, -0.29, 0.96), a
    // sun some 17 degrees above the horizon.
    sun.direction = v3{0.0f, -rise / len, 1.0f / len};
    sun.color = v4{1.0f, 0.92f, 0.8f, 1.0f};
    // 2^15 / 0.8333333 is 39321.6, and times pi about 123,532: the same strength as the sun of
    // demo_sun_and_camera.
    sun.intensity = 3.14159265f / (0.8333333f / exp2f(15.0f));
    renderer_set_directional_lights(r, &sun, 1);
}

void look(Camera *camera, v3 position, v3 target)
{
    CameraDesc cd{};
    cd.position = position;
    cd.target = target;
    camera_init(camera, &cd);
    camera_update(camera, DEMO_WIDTH, DEMO_HEIGHT);
}

GodRaysParams g_god_rays;
LensFlareParams g_flare;

// Sets what the elements have in common and leaves the rest zero; the caller then overrides the
// fields its shape needs, such as sides or thickness.
LensFlareElement element(u32 shape, ColorF32 color, f32 intensity, f32 position, f32 size)
{
    LensFlareElement e{};
    e.shape = shape;
    e.color = color;
    e.intensity = intensity;
    e.position = position;
    e.size = size;
    e.aspect = 1.0f;
    e.falloff = 0.5f;
    return e;
}

}  // namespace

void demo_configure_god_rays(RendererInitDesc *d)
{
    // The values are matched to fields by position, so they must follow any change in the order of
    // GodRaysParams.
    g_god_rays = GodRaysParams{1.6f, 0.9f, 0.97f, 64, 0.6f, 0.0f, 0.0f, 0.0f, 12.0f};
    d->god_rays_enabled = 1;
    d->god_rays = &g_god_rays;
}

bool demo_build_god_rays(RendererState *r, Camera *camera)
{
    const u64 pillar = box(r, v3{0.5f, 6.0f, 0.5f}), ground = box(r, v3{30, 0.1f, 30});
    if (!pillar || !ground) return false;
    put(r, ground, tint(r, 0.35f, 0.33f, 0.3f), {0, -0.05f, 0});
    const MaterialHandle stone = tint(r, 0.55f, 0.5f, 0.45f);
    // Nine pillars 1.3 m apart leave gaps of 0.8 m. The 0.65 offset puts pillars at x -0.65 and
    // 0.65, so the camera and sun, both at x 0, face each other through a gap.
    for (i32 i = -4; i <= 4; i++) put(r, pillar, stone, {(f32)i * 1.3f + 0.65f, 3.0f, -4.0f});
    low_sun(r, 0.3f);
    look(camera, v3{0.0f, 1.6f, 6.0f}, v3{0.0f, 3.0f, -6.0f});
    return true;
}

void demo_configure_lens_flare(RendererInitDesc *d)
{
    g_flare = LensFlareParams{};
    g_flare.intensity = 1.0f;
    g_flare.occlusion_radius = 0.018f;
    g_flare.edge_fade_start = 1.1f;
    g_flare.edge_fade_end = 1.8f;
    // A glow on the sun, a streak through it, and four ghosts toward and past the centre.
    LensFlareElement *e = g_flare.elements;
    e[0] = element(LENS_FLARE_SHAPE_CIRCLE, {1.0f, 0.9f, 0.7f, 1}, 0.6f, 0.0f, 0.25f);
    e[0].rim = 0.3f;
    e[1] = element(LENS_FLARE_SHAPE_STREAK, {0.7f, 0.8f, 1.0f, 1}, 0.5f, 0.0f, 0.9f);
    e[1].aspect = 1.0f, e[1].thickness = 0.02f, e[1].streak_falloff = 1.5f;
    e[2] = element(LENS_FLARE_SHAPE_POLYGON, {0.4f, 0.9f, 0.5f, 1}, 0.8f, 0.35f, 0.08f);
    e[2].sides = 6, e[2].roundness = 0.1f, e[2].falloff = 0.9f, e[2].edge_offset = 0.8f;
    e[3] = element(LENS_FLARE_SHAPE_RING, {0.9f, 0.5f, 1.0f, 1}, 0.3f, 0.6f, 0.14f);
    e[3].thickness = 0.15f;
    e[4] = element(LENS_FLARE_SHAPE_POLYGON, {1.0f, 0.6f, 0.3f, 1}, 0.6f, 0.8f, 0.12f);
    e[4].sides = 6, e[4].roundness = 0.3f, e[4].falloff = 0.9f, e[4].edge_offset = 0.7f;
    e[5] = element(LENS_FLARE_SHAPE_CIRCLE, {0.3f, 0.6f, 1.0f, 1}, 0.5f, 1.1f, 0.2f);
    // Must match the entries filled above, e[0] to e[5].
    g_flare.element_count = 6;
    d->lens_flare_enabled = 1;
    d->lens_flare = &g_flare;
}

bool demo_build_lens_flare(RendererState *r, Camera *camera)
{
    // This sets a sun and camera of its own, so low_sun and look have to come after it.
    if (!demo_build_shapes(r, camera)) return false;
    low_sun(r, 0.25f);
    look(camera, v3{-2.0f, 1.2f, 6.0f}, v3{-0.5f, 2.5f, -6.0f});
    return true;
}

// Only switches the effect on; demo_build_dof sets the lens itself, since that goes through the
// live renderer.
void demo_configure_dof(RendererInitDesc *d) { d->dof_enabled = 1; }

bool demo_build_dof(RendererState *r, Camera *camera)
{
    const u64 block = box(r, v3{0.8f, 0.8f, 0.8f}), big = box(r, v3{2, 2, 2}), lamp = box(r, v3{0.25f, 0.25f, 0.25f});
    const u64 ground = box(r, v3{40, 0.1f, 60});
    if (!block || !big || !lamp || !ground) return false;
    put(r, ground, tint(r, 0.35f, 0.36f, 0.38f), {0, -0.05f, -10});
    static const f32 colors[5][3] = {{0.85f, 0.2f, 0.1f}, {0.9f, 0.7f, 0.1f}, {0.2f, 0.7f, 0.3f},
                                     {0.1f, 0.5f, 0.8f},  {0.6f, 0.2f, 0.8f}};
    // The near row at the focus (5 m), the far row 20 m further, with bright lamps between.
    for (i32 i = 0; i < 5; i++) {
        // A near block and the far box of the same index share a colour, so sharp and blurred
        // versions can be compared.
        const MaterialHandle m = tint(r, colors[i][0], colors[i][1], colors[i][2]);
        put(r, block, m, {-2.4f + 1.2f * (f32)i, 0.4f, 1.0f});
        put(r, big, m, {-10.0f + 5.0f * (f32)i, 1.0f, -19.0f});
    }
    const MaterialHandle glow = tint(r, 1.0f, 0.85f, 0.6f, 40.0f);
    for (i32 i = 0; i < 6; i++) put(r, lamp, glow, {-7.5f + 3.0f * (f32)i, 2.6f + 0.5f * (f32)(i & 1), -17.0f});
    // Starts from the current settings so that everything but the depth-of-field fields keeps its
    // value.
    PostProcessingParams post = *renderer_post_processing(r);
    post.dof_mode = 1;
    // The camera's z of 6 less the near row's z of 1; moving either means changing this too.
    post.dof_focus_distance = 5.0f;
    post.dof_focal_length = 0.05f;
    post.dof_aperture = 1.4f;
    post.dof_blade_count = 6;
    post.dof_blade_curvature = 0.0f;
    post.dof_blade_rotation = 15.0f;
    post.dof_max_coc_pixels = 64.0f;
    renderer_set_post_processing(r, &post);
    demo_sun_and_camera(r, camera, v3{0.0f, 1.2f, 6.0f}, v3{0.0f, 0.8f, -10.0f});
    return true;
}
