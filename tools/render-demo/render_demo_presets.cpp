// The demo's table of named scenes and the procedural-shapes scene.
#include "render_demo.h"

#include "engine/procgen/pg_geo.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"

#include <string.h>

namespace {

void no_options(RendererInitDesc *) {}

const DemoPreset k_presets[] = {
    {"first", no_options, demo_build_first_picture},
    {"shapes", no_options, demo_build_shapes},
    {"lights", demo_configure_lights, demo_build_lights},
    {"rect-light", demo_configure_lights, demo_build_rect_light},
    {"decals", no_options, demo_build_decals},
    {"probes", demo_configure_probes, demo_build_probes},
    {"exposure", demo_configure_exposure, demo_build_exposure},
    {"taa", demo_configure_taa, demo_build_shapes},
    {"taau-desktop", demo_configure_taau_desktop, demo_build_shapes},
    {"taau-mobile", demo_configure_taau_mobile, demo_build_shapes},
    {"god-rays", demo_configure_god_rays, demo_build_god_rays},
    {"lens-flare", demo_configure_lens_flare, demo_build_lens_flare},
    {"dof", demo_configure_dof, demo_build_dof},
};

MaterialHandle tinted(RendererState *r, MaterialHandle base, f32 red, f32 green, f32 blue)
{
    MaterialHandle h = renderer_create_material_instance(r, base);
    const ColorF32 c{red, green, blue, 1.0f};
    material_set_color4(r, h, "color", &c);
    return h;
}

void place(RendererState *r, u64 submesh, MaterialHandle m, v3 at, v3 scale)
{
    SubMeshInstanceDesc d{};
    d.submesh = submesh;
    d.material = m;
    d.transform = LocalTransform{at, {0, 0, 0, 1}, scale};
    renderer_instantiate_submesh(r, &d, nullptr);
}

}  // namespace

const DemoPreset *demo_find_preset(const char *name)
{
    for (const DemoPreset &p : k_presets) {
        if (!strcmp(p.name, name)) return &p;
    }
    for (u32 i = 0; i < k_fx_preset_count; i++) {
        if (!strcmp(k_fx_presets[i].name, name)) return &k_fx_presets[i];
    }
    return nullptr;
}

const char *demo_preset_names(void)
{
    return "first, shapes, lights, rect-light, decals, probes, exposure, taa, taau-desktop, taau-mobile, god-rays, lens-flare, dof, "
           "game, fog-linear, sky-env, bloom, bloom-off, height-fog";
}

bool demo_build_shapes(RendererState *r, Camera *camera)
{
    return demo_build_shapes_with(r, camera, r->output->builtin_materials[0]);
}

bool demo_build_shapes_with(RendererState *r, Camera *camera, MaterialHandle base)
{
    if (!base) return false;
    Arena *arena = arena_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
    arena_set_name(arena, "render-demo: shapes");
    // One mesh per shape: each is uploaded as a submesh of its own.
    auto upload = [&](auto make) {
        PgMesh m{};
        pg_mesh_init(&m, arena, 256, 1024);
        make(&m);
        return pg_mesh_upload_part(r, &m, 1.0f);
    };
    const v3 unit{1, 1, 1};
    u64 shapes[8];
    shapes[0] = upload([&](PgMesh *m) { pg_box(m, &unit, 1, 1, 1); });
    shapes[1] = upload([&](PgMesh *m) { pg_round_box(m, &unit, 4, 0.2f); });
    shapes[2] = upload([&](PgMesh *m) {
        PgSphereDesc d{};
        d.radius = 0.55f;
        d.width_segments = 24;
        d.height_segments = 16;
        pg_sphere(m, &d);
    });
    shapes[3] = upload([&](PgMesh *m) { pg_polyhedron(m, PG_POLYHEDRON_ICOSAHEDRON, 0.6f, 0); });
    shapes[4] = upload([&](PgMesh *m) {
        PgTorusDesc d{};
        d.radius = 0.4f;
        d.tube = 0.16f;
        d.radial_segments = 12;
        d.tubular_segments = 32;
        pg_torus(m, &d);
    });
    for (u32 i = 0; i < 3; i++) {
        // Cone, cylinder, frustum.
        const f32 top[3] = {0.0f, 0.45f, 0.25f};
        shapes[5 + i] = upload([&](PgMesh *m) {
            PgCylinderDesc d{};
            d.radius_top = top[i];
            d.radius_bottom = 0.5f;
            d.height = 1.0f;
            d.radial_segments = 24;
            pg_cylinder(m, &d);
        });
    }
    const u64 ground = upload([&](PgMesh *m) {
        const v3 size{16, 0.1f, 10};
        pg_box(m, &size, 1, 1, 1);
    });
    arena_destroy(arena);
    for (u64 s : shapes) {
        if (!s) return false;
    }
    if (!ground) return false;

    static const f32 colors[8][3] = {{0.85f, 0.15f, 0.1f}, {0.9f, 0.55f, 0.1f}, {0.85f, 0.8f, 0.15f},
                                     {0.3f, 0.75f, 0.2f},  {0.1f, 0.6f, 0.6f},  {0.15f, 0.35f, 0.85f},
                                     {0.45f, 0.2f, 0.8f},  {0.8f, 0.25f, 0.6f}};
    place(r, ground, tinted(r, base, 0.4f, 0.4f, 0.42f), {0, -0.05f, 0}, {1, 1, 1});
    for (u32 i = 0; i < 8; i++) {
        const f32 x = -2.7f + 1.8f * (f32)(i % 4), z = i < 4 ? -1.0f : 1.0f;
        place(r, shapes[i], tinted(r, base, colors[i][0], colors[i][1], colors[i][2]), {x, 0.55f, z}, {1, 1, 1});
    }

    demo_sun_and_camera(r, camera, v3{0.0f, 3.2f, 6.0f}, v3{0.0f, 0.3f, 0.0f});
    return true;
}

bool demo_build_wall(RendererState *r)
{
    Arena *arena = arena_create(JX_MB(16), JX_KB(64), __FILE__, __LINE__);
    arena_set_name(arena, "render-demo: wall");
    auto box = [&](v3 size) {
        PgMesh m{};
        pg_mesh_init(&m, arena, 64, 256);
        pg_box(&m, &size, 1, 1, 1);
        return pg_mesh_upload_part(r, &m, 1.0f);
    };
    const u64 wall = box(v3{6, 3, 0.2f}), ground = box(v3{10, 0.1f, 8});
    arena_destroy(arena);
    if (!wall || !ground) return false;
    const MaterialHandle base = r->output->builtin_materials[0];
    place(r, ground, tinted(r, base, 0.45f, 0.45f, 0.47f), {0, -0.05f, 1.5f}, {1, 1, 1});
    place(r, wall, tinted(r, base, 0.7f, 0.7f, 0.7f), {0, 1.5f, -0.1f}, {1, 1, 1});
    return true;
}
