// The water scene: the water feature's waves on a wide surface over a sandy floor, a red box
// sunk below the surface seen through the refraction, and a grey pier standing out of it.
#include "render_demo.h"

#include "engine/procgen/pg_geo.h"
#include "engine/rendering/features/water.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "lib/thread_context.h"

#include <math.h>
#include <string.h>

namespace {

constexpr u32 k_grid = 160;   // quads per side of the surface
constexpr f32 k_extent = 40.0f;

// A flat grid of k_grid x k_grid quads facing up, centred on the origin.
u64 surface(RendererState *r, Arena *arena)
{
    PgMesh m{};
    pg_mesh_init(&m, arena, (k_grid + 1) * (k_grid + 1), k_grid * k_grid * 6);
    const v3 up{0, 1, 0};
    for (u32 z = 0; z <= k_grid; z++) {
        for (u32 x = 0; x <= k_grid; x++) {
            const f32 u = (f32)x / k_grid, v = (f32)z / k_grid;
            const v3 p{(u - 0.5f) * k_extent, 0.0f, (v - 0.5f) * k_extent};
            pg_mesh_add_vertex(&m, &p, &up, v2{u, v});
        }
    }
    for (u32 z = 0; z < k_grid; z++) {
        for (u32 x = 0; x < k_grid; x++) {
            const u32 a = z * (k_grid + 1) + x, b = a + 1, c = a + k_grid + 1, d = c + 1;
            pg_mesh_add_triangle(&m, a, c, b);
            pg_mesh_add_triangle(&m, b, c, d);
        }
    }
    return pg_mesh_upload_part(r, &m, 1.0f);
}

// The demo water material, drawn in the transparent pass so the scene-colour copy holds the
// opaque scene beneath it.
MaterialHandle water_material(RendererState *r)
{
    TempScope scope = temp_scope_begin(scratch_arena(nullptr));
    MaterialDesc *d = (MaterialDesc *)arena_alloc(scope.arena, sizeof(MaterialDesc), 16, 1);
    const ShaderPipelineStateBlob state{(u8)GPU_CULL_NONE, 1, 0, 0};
    renderer_material_desc_from_shader(r, "fx_demo_water", jx_embedded_fx_demo_water_forward_mono(),
                                       jx_embedded_fx_demo_water_shader(), &state, d);
    d->is_transparent = 1;
    MaterialHandle h = renderer_create_material(r, d);
    temp_scope_end(scope);
    if (!h) return h;
    const ColorF32 deep{0.12f, 0.35f, 0.42f, 1};
    material_set_color4(r, h, "color", &deep);
    material_set_float(r, h, "smoothness", 0.92f);
    return h;
}

} // namespace

void demo_configure_water(RendererInitDesc *d)
{
    d->water_enabled = 1;
    // Steeper, shorter waves than the defaults so crests break into foam within the view.
    WaterParams p = water_params_default();
    p.waves[0] = WaterWave{10.0f, 8.0f, 0.16f};
    p.waves[1] = WaterWave{40.0f, 5.0f, 0.1f};
    p.waves[2] = WaterWave{-25.0f, 3.2f, 0.06f};
    p.waves[3] = WaterWave{80.0f, 2.0f, 0.03f};
    p.steepness = 0.85f;
    p.detail_tile = 4.0f;
    p.foam_threshold = 0.72f;
    p.foam_softness = 0.08f;
    static_assert(sizeof p == sizeof d->water, "the record holds the water settings");
    memcpy(d->water, &p, sizeof p);
}

bool demo_build_water(RendererState *r, Camera *camera)
{
    Arena *arena = arena_create(JX_MB(16), JX_KB(64), __FILE__, __LINE__);
    arena_set_name(arena, "render-demo: water");
    PgMesh m{};
    pg_mesh_init(&m, arena, 64, 256);
    const v3 unit{1, 1, 1};
    pg_box(&m, &unit, 1, 1, 1);
    const u64 box = pg_mesh_upload_part(r, &m, 1.0f);
    const u64 water = surface(r, arena);
    arena_destroy(arena);
    const MaterialHandle wm = water_material(r);
    if (!box || !water || !wm) return false;

    demo_place(r, box, demo_tinted(r, 0.76f, 0.68f, 0.5f), {0, -2.5f, 0}, {k_extent, 1, k_extent});
    demo_place(r, box, demo_tinted(r, 0.85f, 0.12f, 0.08f), {-0.6f, -1.0f, 1.2f}, {1.6f, 1.6f, 1.6f});
    demo_place(r, box, demo_tinted(r, 0.55f, 0.55f, 0.58f), {3.2f, -0.5f, -2.5f}, {1.2f, 4.0f, 1.2f});
    demo_place(r, water, wm, {0, 0, 0}, {1, 1, 1});
    demo_sun_and_camera(r, camera, v3{0.0f, 3.2f, 8.5f}, v3{0.0f, -0.6f, 0.0f});
    // The sky's light, the clear colour's at the exposure: the water mirrors it at a slant (with
    // none it mirrors black and the far water reads as wet sand).
    RendererSceneSettings set{};
    set.ambient = v4{k_demo_clear[0], k_demo_clear[1], k_demo_clear[2], 1};
    set.ambient_intensity = exp2f(15.0f) / 0.8333333f;
    renderer_set_scene_settings(r, &set);
    return true;
}
