// The demo's table of named scenes and the procedural-shapes scene.
#include "render_demo.h"

#include "engine/gameplay/mesh_builder/mesh_builder.h"
#include "engine/procgen/pg_geo.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"

#include <string.h>

namespace {

// Keeps the table of named presets, the lookups over it, the material and placement helpers that
// other scenes share, and the shapes and wall scenes. The lookups treat k_presets followed by
// k_fx_presets as one list. A preset found by name supplies configure, which main calls before
// renderer_init, and build, which it calls afterwards. Both pointers are called without a null
// test, so a scene with nothing to configure uses the empty function here. The shapes scene
// gathers its parts in one mesh builder, uploads them by slot and places the resulting submeshes.
void no_options(RendererInitDesc *) {}

// A row without a frame count holds 0, which parse_args turns into 3. It also falls back on the
// name "first" and reads that preset at once, so that row has to stay. Rows with the same build
// function differ in their renderer settings and frame counts.
const DemoPreset k_presets[] = {
    {"first", no_options, demo_build_first_picture},
    {"shapes", no_options, demo_build_shapes},
    {"lights", demo_configure_lights, demo_build_lights},
    {"rect-light", demo_configure_lights, demo_build_rect_light},
    {"rect-horizon", demo_configure_lights, demo_build_rect_horizon},
    {"decals", no_options, demo_build_decals},
    {"probes", demo_configure_probes, demo_build_probes},
    // The metering starts from a dark room's exposure and needs about a dozen frames.
    {"exposure", demo_configure_exposure, demo_build_exposure, 24},
    // The temporal histories: one whole jitter sequence.
    {"taa", demo_configure_taa, demo_build_shapes, 16},
    {"taau-desktop", demo_configure_taau_desktop, demo_build_shapes, 32},
    {"taau-mobile", demo_configure_taau_mobile, demo_build_shapes, 32},
    {"god-rays", demo_configure_god_rays, demo_build_god_rays},
    {"lens-flare", demo_configure_lens_flare, demo_build_lens_flare},
    {"dof", demo_configure_dof, demo_build_dof},
};

}  // namespace

MaterialHandle demo_tinted(RendererState *r, f32 red, f32 green, f32 blue)
{
    return demo_tinted_from(r, r->output->builtin_materials[0], red, green, blue);
}

// The colour goes on a new instance of base with alpha fixed at 1, which lets
// demo_build_shapes_with draw the same scene through another material.
MaterialHandle demo_tinted_from(RendererState *r, MaterialHandle base, f32 red, f32 green, f32 blue)
{
    MaterialHandle h = renderer_create_material_instance(r, base);
    const ColorF32 c{red, green, blue, 1.0f};
    material_set_color4(r, h, "color", &c);
    return h;
}

// Places without rotation and drops the instance id, so it suits things that stay put for the
// whole run.
void demo_place(RendererState *r, u64 submesh, MaterialHandle m, v3 at, v3 scale)
{
    SubMeshInstanceDesc d{};
    d.submesh = submesh;
    d.material = m;
    d.transform = LocalTransform{at, {0, 0, 0, 1}, scale};
    renderer_instantiate_submesh(r, &d, nullptr);
}

// Matches the exact, case-sensitive name. k_presets is searched first, so its row wins if both
// tables hold a name; an unknown name gives null, which parse_args reports.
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

u32 demo_preset_count(void) { return (u32)(sizeof k_presets / sizeof *k_presets) + k_fx_preset_count; }

// With 14 rows in k_presets, index 14 is the first of k_fx_presets. The subtraction can't wrap
// because i is at least n there, and an index past both tables gives null.
const DemoPreset *demo_preset_at(u32 i)
{
    const u32 n = (u32)(sizeof k_presets / sizeof *k_presets);
    if (i < n) return &k_presets[i];
    return i - n < k_fx_preset_count ? &k_fx_presets[i - n] : nullptr;
}

// A placement that scales evenly and moves to at.
static mat4 scaled_at(v3 at, f32 scale)
{
    mat4 m{};
    // The scale runs down the diagonal and the translation sits in elements 12 to 14; the other
    // elements stay zero from the initialiser.
    m.m[0] = m.m[5] = m.m[10] = scale;
    m.m[12] = at.x;
    m.m[13] = at.y;
    m.m[14] = at.z;
    m.m[15] = 1.0f;
    return m;
}

// Eight shapes from two mesh-builder slots drawn with one white material, so the colour comes
// from the vertices: slot 0 smooth in flat colours, slot 1 flat-shaded with a bottom-to-top
// gradient. Each shape centres on y 0.55 in two rows of four.
bool demo_build_shapes(RendererState *r, Camera *camera)
{
    return demo_build_shapes_with(r, camera, r->output->builtin_materials[0]);
}

bool demo_build_shapes_with(RendererState *r, Camera *camera, MaterialHandle base)
{
    if (!base) return false;
    Arena *arena = arena_create(JX_MB(64), JX_KB(64), __FILE__, __LINE__);
    arena_set_name(arena, "render-demo: shapes");
    static const f32 colors[8][3] = {{0.85f, 0.15f, 0.1f}, {0.9f, 0.55f, 0.1f}, {0.85f, 0.8f, 0.15f},
                                     {0.3f, 0.75f, 0.2f},  {0.1f, 0.6f, 0.6f},  {0.15f, 0.35f, 0.85f},
                                     {0.45f, 0.2f, 0.8f},  {0.8f, 0.25f, 0.6f}};
    v3 at[8];
    MeshBuilderPart parts[8];
    for (u32 i = 0; i < 8; i++) {
        // Columns run from x -2.7 to 2.7 in steps of 1.8. Index 5, for instance, is column 1 of
        // the second row: x -0.9, z 1.
        at[i] = v3{-2.7f + 1.8f * (f32)(i % 4), 0.55f, i < 4 ? -1.0f : 1.0f};
        parts[i] = MeshBuilderPart{};
        parts[i].color = v4{colors[i][0], colors[i][1], colors[i][2], 1.0f};
        // Odd indices go to slot 1: the rounded box, icosahedron, cone and frustum.
        if (i % 2) {
            parts[i].slot = 1;
            parts[i].flat = 1;
            parts[i].gradient_bottom = 0.45f;
            parts[i].gradient_top = 1.15f;
        }
    }
    MeshBuilder b{};
    MeshBuilderDesc bd{};
    bd.slot_count = 2;
    // The shapes share one white material, so their colours need a vertex stream to travel in.
    bd.stream_flags = PG_MESH_COLORS;
    mesh_builder_begin(&b, arena, &bd);
    const v3 unit{1, 1, 1};
    mat4 m = scaled_at(at[0], 1.0f);
    mesh_builder_box(&b, &parts[0], &m, &unit);
    m = scaled_at(at[1], 1.0f);
    mesh_builder_round_box(&b, &parts[1], &m, &unit, 0.2f);
    m = scaled_at(at[2], 0.55f);
    mesh_builder_sphere(&b, &parts[2], &m, 24, 16);
    m = scaled_at(at[3], 0.6f);
    mesh_builder_polyhedron(&b, &parts[3], &m, PG_POLYHEDRON_ICOSAHEDRON, 0);
    PgTorusDesc torus{};
    torus.radius = 0.4f;
    torus.tube = 0.16f;
    torus.radial_segments = 12;
    torus.tubular_segments = 32;
    m = scaled_at(at[4], 1.0f);
    mesh_builder_torus(&b, &parts[4], &m, &torus);
    const f32 top[3] = {0.0f, 0.45f, 0.25f}; // cone, cylinder, frustum
    for (u32 i = 5; i < 8; i++) {
        // Spans y 0.05 to 1.05, the same height as the unit box centred on 0.55.
        const v3 from{at[i].x, 0.05f, at[i].z}, to{at[i].x, 1.05f, at[i].z};
        if (top[i - 5] == 0.0f) mesh_builder_cone(&b, &parts[i], &from, &to, 0.5f, 24);
        else mesh_builder_cylinder(&b, &parts[i], &from, &to, 0.5f, top[i - 5], 24);
    }
    Allocator al;
    MeshBuilderFinishDesc fd{};
    fd.renderer = r;
    fd.allocator = arena_allocator(&al, arena);
    MeshBuilderResult result{};
    mesh_builder_finish(&result, &b, &fd);

    PgMesh g{};
    pg_mesh_init(&g, arena, 64, 256);
    const v3 size{16, 0.1f, 10};
    pg_box(&g, &size, 1, 1, 1);
    const u64 ground = pg_mesh_upload_part(r, &g, 1.0f);
    // Everything is checked before anything is placed, so a failure leaves no partial scene. The
    // loop reads the slots only once the count is known to be 2.
    bool ok = ground != 0 && result.slot_count == 2;
    for (u32 s = 0; ok && s < 2; s++) ok = result.slots[s].submesh_count > 0;
    if (ok) {
        demo_place(r, ground, demo_tinted_from(r, base, 0.4f, 0.4f, 0.42f), {0, -0.05f, 0}, {1, 1, 1});
        const MaterialHandle white = demo_tinted_from(r, base, 1.0f, 1.0f, 1.0f);
        // The part matrices are already baked into the vertices, so each submesh goes at the
        // origin at scale 1.
        for (u32 s = 0; s < 2; s++) {
            for (u32 k = 0; k < result.slots[s].submesh_count; k++)
                demo_place(r, result.slots[s].submeshes[k], white, {0, 0, 0}, {1, 1, 1});
        }
    }
    // The builder's result was allocated through this arena, so its submesh lists must be read
    // before this point.
    arena_destroy(arena);
    if (!ok) return false;
    demo_sun_and_camera(r, camera, v3{0.0f, 3.2f, 6.0f}, v3{0.0f, 0.3f, 0.0f});
    return true;
}

// Places only the wall and its ground; the light and camera are left to the caller.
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
    demo_place(r, ground, demo_tinted(r, 0.45f, 0.45f, 0.47f), {0, -0.05f, 1.5f}, {1, 1, 1});
    // Half the 0.2 thickness behind z 0 puts the front face exactly at z 0, and half the height of
    // 3 stands the wall on the ground's top at y 0.
    demo_place(r, wall, demo_tinted(r, 0.7f, 0.7f, 0.7f), {0, 1.5f, -0.1f}, {1, 1, 1});
    return true;
}
