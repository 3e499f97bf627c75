// The materials sheet: the nine cooked scene materials on stand-in geometry, with the values the
// scene starts them at and a painted test pattern in the two 20 x 12 data textures.
//   0 ground blocks   1 water box, strip, sea   2 a cloud of 30 cards
//   3 translucent fx  4 additive flames         5 solid fx
//   6 countryside     7 the sky dome            8 painted houses: plain, toned, damaged
#include "qv_look.h"

#include "engine/rendering/renderer_models.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// Test-pattern cells in the data textures (column, row), all on row 5 of the map.
static const u32 FIRE_COLUMN = 4, SCORCH_COLUMN = 7, FLOOD_COLUMN = 10, SUN_COLUMN = 13, SHADE_COLUMN = 16,
                 PATTERN_ROW = 5, RIVER_ROW = 8;

// Made together by make_textures and shared by the ground, water and land panels. An id of 0 means
// not made, which look_materials_release restores.
static GpuTexture g_ground_tex, g_info_tex;

// The order is tied to the slots array in look_load_materials: path i fills slot i, so a new
// material has to take the same place in both.
static const char *const MATERIAL_PATHS[9] = {
    "weather/materials/qv_ground_mat.jxt", "weather/materials/qv_water_mat.jxt",
    "weather/materials/qv_cloud_mat.jxt",  "weather/materials/qv_fx_mat.jxt",
    "weather/materials/qv_fx_solid_mat.jxt", "weather/materials/qv_fx_add_mat.jxt",
    "weather/materials/qv_land_mat.jxt",   "weather/materials/qv_sky_mat.jxt",
    "weather/materials/qv_paint_mat.jxt"};

// Tests before it ticks, so assets that are already settled cost no tick. A failed asset also
// counts as settled, and running out of the 400 ticks is not reported, so the caller has to check
// each state itself.
void look_wait_assets(AssetSystem *assets, const AssetHandle *handles, u32 count, void (*tick)(void))
{
    for (u32 spins = 0; spins < 400; spins++) {
        bool all = true;
        for (u32 i = 0; i < count; i++) all = all && asset_get_state(assets, handles[i]) >= ASSET_STATE_READY;
        if (all) return;
        tick();
    }
}

// Requests all nine loads first and then waits once, so they progress over the same ticks. On
// false, out may already hold the materials that came before the failing one.
bool look_load_materials(RendererState *r, AssetSystem *assets, void (*tick)(void), LookMaterials *out)
{
    AssetHandle handles[9];
    for (u32 i = 0; i < 9; i++) {
        AssetLoadDesc ld{MATERIAL_PATHS[i], nullptr, "MaterialBlobAsset", nullptr, 0};
        handles[i] = asset_load(assets, &ld);
    }
    look_wait_assets(assets, handles, 9, tick);
    MaterialHandle *slots[9] = {&out->ground, &out->water, &out->cloud, &out->fx,   &out->fx_solid,
                                &out->fx_add, &out->land,  &out->sky,   &out->paint};
    for (u32 i = 0; i < 9; i++) {
        // Catches both an asset that failed and one still pending when look_wait_assets ran out of
        // ticks; the printed state tells them apart.
        if (asset_get_state(assets, handles[i]) != ASSET_STATE_READY) {
            fprintf(stderr, "qv-look: %s did not load (state %u)\n", MATERIAL_PATHS[i], asset_get_state(assets, handles[i]));
            return false;
        }
        MaterialBlobAsset *blob = (MaterialBlobAsset *)asset_get_data_as(assets, handles[i], "MaterialBlobAsset");
        *slots[i] = blob ? renderer_create_material_from_asset(r, assets, blob) : 0;
        // Handle 0 stands for no material, whether the blob was missing or the renderer refused
        // it.
        if (!*slots[i]) {
            fprintf(stderr, "qv-look: %s did not become a material\n", MATERIAL_PATHS[i]);
            return false;
        }
    }
    return true;
}

// ---- helpers --------------------------------------------------------------------------------

static const quat NO_TURN{0, 0, 0, 1};

// A unit quaternion holds the sine and cosine of half the angle: 0.5 radians gives y = sin 0.25 =
// 0.247 and w = cos 0.25 = 0.969.
static quat turn_y(f32 radians) { return quat{0, sinf(0.5f * radians), 0, cosf(0.5f * radians)}; }

// Adds one instance to the scene and records its handle in the panel, which is how the caller
// finds it to destroy after drawing. Once the 900 slots are full, further instances are dropped
// without a message; the ground panel, the largest, uses 240.
static void place(RendererState *r, LookPanel *p, u64 submesh, MaterialHandle m, v3 at, quat rotation, v3 scale,
                  const aabb *bounds = nullptr)
{
    if (p->count == sizeof p->instances / sizeof p->instances[0]) return;
    SubMeshInstanceDesc d{};
    d.submesh = submesh;
    d.material = m;
    d.transform = LocalTransform{at, rotation, scale};
    d.casts_shadow = 1;
    d.bounds = bounds;
    p->instances[p->count++] = renderer_instantiate_submesh(r, &d, nullptr);
}

// The packed fade: scale z = x (1 + 0.01 f), f = 1 fully shown.
static v3 faded(f32 x, f32 y) { return v3{x, y, x * 1.01f}; }

static void set4(RendererState *r, MaterialHandle m, const char *name, f32 x, f32 y, f32 z, f32 w)
{
    const vec4 v{x, y, z, w};
    material_set_vec4(r, m, name, &v);
}

// Channels go through unconverted, unlike the land panel's colours, which pass through srgb first.
static void color4(RendererState *r, MaterialHandle m, const char *name, f32 red, f32 green, f32 blue, f32 alpha)
{
    const ColorF32 c{red, green, blue, alpha};
    material_set_color4(r, m, name, &c);
}

// Decodes an sRGB channel to linear, not the other way round: 0.45 becomes about 0.17. Values near
// black use the straight part of the curve.
static f32 srgb(f32 c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }

// The fov is in degrees. The width and height should be those of the target being drawn, since the
// camera takes the shape of its view from them.
void look_camera(Camera *c, v3 from, v3 to, f32 fov, u32 width, u32 height)
{
    CameraDesc d{};
    d.position = from;
    d.target = to;
    d.fov = fov;
    camera_init(c, &d);
    camera_update(c, width, height);
}

// Uses the panel size, the same size main gives the render target for this sheet.
static void look_at(Camera *c, v3 from, v3 to, f32 fov) { look_camera(c, from, to, fov, LOOK_PANEL_WIDTH, LOOK_PANEL_HEIGHT); }

// The two data textures: cell colours (sRGB, alpha wetness) and the info channels.
static void make_textures(void)
{
    // Each panel calls this, but only the first call builds. Testing one id is enough because both
    // textures are made and released together.
    if (g_ground_tex.id) return;
    u8 ground[20 * 12 * 4], info[20 * 12 * 4];
    // Only a few info bytes are set below, so the rest must start at 0. The ground array needs no
    // clearing because the loop writes each of its bytes.
    memset(info, 0, sizeof info);
    for (u32 row = 0; row < 12; row++) {
        for (u32 col = 0; col < 20; col++) {
            u8 *g = ground + 4 * (row * 20 + col);
            bool checker = (row + col) & 1;
            g[0] = checker ? 118 : 126;
            g[1] = checker ? 156 : 166;
            g[2] = checker ? 84 : 90;
            g[3] = 64; // plain: neither wet nor dry
            // Spreads the 20 columns over the full byte range: column 0 gives 0, column 10 gives
            // 134 and column 19 gives 255.
            if (row == 2) g[3] = (u8)(col * 255 / 19); // dry to wet across row 2
            u8 *i = info + 4 * (row * 20 + col);
            // Channel 1 marks the river along the whole of row 8, under the water panel's box.
            if (row == RIVER_ROW) i[1] = 255;
        }
    }
    // The offset is 4 bytes per texel times (row * 20 + column), plus the channel: fire lands at
    // byte 4 * 104 + 0 = 416. Fire uses channel 0, flood 2 and scorch 3, each in a cell of its
    // own, so the effects can be told apart.
    info[4 * (PATTERN_ROW * 20 + FIRE_COLUMN) + 0] = 255;
    info[4 * (PATTERN_ROW * 20 + SCORCH_COLUMN) + 3] = 255;
    info[4 * (PATTERN_ROW * 20 + FLOOD_COLUMN) + 2] = 255;
    GpuTextureDesc d{};
    d.width = 20;
    d.height = 12;
    d.data = ground;
    d.data_size = sizeof ground;
    d.data_type = GPU_TEXTURE_DATA_RGBA8;
    g_ground_tex = gpu_make_texture(&d);
    d.data = info;
    // The info bytes are data, not colours, so they must skip sRGB decoding. The width, height and
    // 960-byte size carry over from the ground texture.
    d.data_type = GPU_TEXTURE_DATA_RGBA8_LINEAR;
    g_info_tex = gpu_make_texture(&d);
}

// Call it after the last panel is drawn, because material instances of the panels refer to these
// textures.
void look_materials_release(RendererState *)
{
    if (g_ground_tex.id) gpu_destroy_texture(g_ground_tex);
    if (g_info_tex.id) gpu_destroy_texture(g_info_tex);
    // Clearing the ids makes a second call do nothing and lets make_textures build the pair again.
    g_ground_tex = g_info_tex = GpuTexture{0};
}

// Cells are 8 units wide, so the 20 x 12 map spans 160 x 96 units from the origin. Column 9 is
// centred on x = 76 and row 8 on z = 68.
static f32 cell_centre(u32 i) { return 8.0f * (f32)i + 4.0f; }

// ---- panels ---------------------------------------------------------------------------------

static void ground_panel(RendererState *r, const LookMaterials *m, LookPanel *p)
{
    // The values are set on an instance, so the loaded material that LookMaterials holds stays as
    // it was.
    MaterialHandle g = renderer_create_material_instance(r, m->ground);
    material_set_texture(r, g, "qv_ground_tex", g_ground_tex);
    material_set_texture(r, g, "qv_info_tex", g_info_tex);
    // The first three numbers are the map's columns, rows and cell size, and must agree with
    // cell_centre and the texture size.
    set4(r, g, "qv_grid", 20, 12, 8, -4);
    set4(r, g, "qv_mood", 0, 0, 0, 0);
    set4(r, g, "qv_water", 0, 0, 1.4f, 1);
    // Gives all eight slots a neutral value before slot 0 is filled in below; run afterwards, the
    // loop would wipe out the sun and the shade.
    for (u32 i = 0; i < 8; i++) {
        const vec4 none{0, 0, 1, 0};
        material_set_vec4_array(r, g, "qv_suns", i, &none);
        material_set_vec4_array(r, g, "qv_clouds", i, &none);
    }
    // The sun sits at x 108, z 44 and the shade at x 132, z 44, on the same row as the fire,
    // scorch and flood cells.
    const vec4 sun{cell_centre(SUN_COLUMN), cell_centre(PATTERN_ROW), 8, 0.85f};
    const vec4 shade{cell_centre(SHADE_COLUMN), cell_centre(PATTERN_ROW), 8, 0.8f};
    material_set_vec4_array(r, g, "qv_suns", 0, &sun);
    material_set_vec4_array(r, g, "qv_clouds", 0, &shade);
    LookMesh *mesh = look_mesh_begin();
    look_mesh_cube(mesh);
    u64 cube = look_mesh_upload(r, mesh);
    for (u32 row = 0; row < 12; row++)
        for (u32 col = 0; col < 20; col++) {
            // The remainder runs from 0 to 3, so heights step from 2.0 to 3.2; column 1, row 1
            // gives 10 % 4 = 2 and a height of 2.8. Neighbouring blocks differ, which leaves side
            // faces visible.
            f32 h = 2.0f + 0.4f * (f32)((col * 7 + row * 3) % 4);
            // Half the height as the centre puts each block's foot at y 0, and a side of 7.8 in an
            // 8-unit cell leaves a gap of 0.2.
            place(r, p, cube, g, v3{cell_centre(col), h * 0.5f, cell_centre(row)}, NO_TURN, v3{7.8f, h, 7.8f});
        }
    // Aims at the middle of the map in x and at z 44, the centre of the pattern row.
    look_at(&p->camera, v3{80, 95, 100}, v3{80, 0, 44}, 50);
}

static void water_panel(RendererState *r, const LookMaterials *m, LookPanel *p)
{
    MaterialHandle box = renderer_create_material_instance(r, m->water);
    material_set_texture(r, box, "qv_info_tex", g_info_tex);
    set4(r, box, "qv_grid", 20, 12, 8, -4);
    set4(r, box, "qv_flow", 1, 0, 1.5f, 0);
    set4(r, box, "qv_tint", 0, 0, 0, 0);
    set4(r, box, "qv_bridge", cell_centre(9), cell_centre(RIVER_ROW), 2.8f, 1);
    // The stream and the sea are made from the box after its values are set, so they share its
    // texture, flow, tint and bridge and replace only the grid vector.
    MaterialHandle stream = renderer_create_material_instance(r, box);
    set4(r, stream, "qv_grid", 20, 12, 8, 1);
    MaterialHandle sea = renderer_create_material_instance(r, box);
    set4(r, sea, "qv_grid", 20, 12, 8, 2);
    LookMesh *mesh = look_mesh_begin();
    look_mesh_cube(mesh);
    u64 cube = look_mesh_upload(r, mesh);
    // A strip with a fall half way: flat, a steep face, flat again; v runs along it.
    mesh = look_mesh_begin();
    const v4 w{1, 1, 1, 1};
    // Each quad starts where the last one ended: z runs 0, -0.45, -0.55, -1 while y falls from 0.5
    // to 0. With u along +x and v along -z, u x v points up, so the flat parts face the sky. At
    // the scale used below, the fall drops 2 units.
    look_mesh_quad(mesh, {-0.5f, 0.5f, 0}, {1, 0, 0}, {0, 0, -0.45f}, w);
    look_mesh_quad(mesh, {-0.5f, 0.5f, -0.45f}, {1, 0, 0}, {0, -0.5f, -0.1f}, w);
    look_mesh_quad(mesh, {-0.5f, 0.0f, -0.55f}, {1, 0, 0}, {0, 0, -0.45f}, w);
    u64 strip = look_mesh_upload(r, mesh);
    // The box over the river row, the strip beside it, the sea beyond.
    place(r, p, cube, box, v3{cell_centre(9), 0.5f, cell_centre(RIVER_ROW)}, NO_TURN, v3{40, 1, 14});
    place(r, p, strip, stream, v3{cell_centre(9) + 30, 0.5f, cell_centre(RIVER_ROW) + 6}, turn_y(0.3f), v3{6, 4, 40});
    // Covers z 8 to 48, clear of the box, which covers z 61 to 75.
    place(r, p, cube, sea, v3{cell_centre(9), 0.0f, cell_centre(RIVER_ROW) - 40}, NO_TURN, v3{120, 1, 40});
    look_at(&p->camera, v3{cell_centre(9) + 4, 32, cell_centre(RIVER_ROW) + 44}, v3{cell_centre(9) + 4, 0, cell_centre(RIVER_ROW) - 6}, 60);
}

static void cloud_panel(RendererState *r, const LookMaterials *m, LookPanel *p)
{
    MaterialHandle c = renderer_create_material_instance(r, m->cloud);
    color4(r, c, "color", 0xF4 / 255.0f, 0xF8 / 255.0f, 0xFA / 255.0f, 1);
    color4(r, c, "belly", 0xC8 / 255.0f, 0xD6 / 255.0f, 0xDE / 255.0f, 1);
    set4(r, c, "qv_cloud", 0, 0, 0, 3);
    set4(r, c, "qv_cloud2", 0.8f, 20 - 4, 10, 0);
    set4(r, c, "qv_sunbreak", 0, 0, 1, 0);
    set4(r, c, "qv_centre", 0, 22, 0, 1);
    LookMesh *mesh = look_mesh_begin();
    look_mesh_quad(mesh, {-1, -1, 0}, {2, 0, 0}, {0, 2, 0}, v4{1, 1, 1, 1});
    u64 card = look_mesh_upload(r, mesh);
    // The card has no depth along z, so a box taken from its corners would be flat; this one gives
    // the instance depth as well.
    const aabb cube{{-1, -1, -1}, {1, 1, 1}};
    // Thirty puffs on a flattened ball, the biggest in the middle.
    for (u32 i = 0; i < 30; i++) {
        // Steps by the golden angle, about 137.5 degrees, so successive puffs never line up in
        // spokes. The square root below spaces them evenly over the disc instead of crowding the
        // centre.
        f32 a = 2.3999632f * (f32)i, t = (f32)i / 29.0f;
        f32 radius = 9.0f * sqrtf(t);
        // Puff 0 sits at the centre at y 23 with size 5.5; puff 29 is 9 out, near y 20, with size
        // 3. The factor 0.6 squashes the ball in depth.
        v3 at{radius * cosf(a), 20.0f + 3.0f * (1.0f - t) + 1.2f * sinf(3.0f * a), radius * sinf(a) * 0.6f};
        f32 size = 5.5f - 2.5f * t;
        // Turns each card about z, within its own plane, so the thirty copies do not all show the
        // same way up.
        place(r, p, card, c, at, quat{0, 0, sinf(0.5f * a), cosf(0.5f * a)}, faded(size, size), &cube);
    }
    look_at(&p->camera, v3{0, 24, 34}, v3{0, 20, 0}, 50);
}

// Rows of particles as quads standing in x-y, v from base (0) to tip (1).
static u64 particle_quad(RendererState *r)
{
    // The base lies at y 0, so a particle placed at y 0 stands on the backdrop's floor and its
    // height scale stretches it upwards only.
    LookMesh *mesh = look_mesh_begin();
    look_mesh_quad(mesh, {-0.5f, 0, 0}, {1, 0, 0}, {0, 1, 0}, v4{1, 1, 1, 1});
    return look_mesh_upload(r, mesh);
}

// Uploads a new mesh on each call, so a panel calls it once and reuses the handle for all its
// cubes.
static u64 cube_mesh(RendererState *r)
{
    LookMesh *mesh = look_mesh_begin();
    look_mesh_cube(mesh);
    return look_mesh_upload(r, mesh);
}

// A grey wall and floor behind the effect rows, so what they do to the background shows.
static void backdrop(RendererState *r, const LookMaterials *m, LookPanel *p, u64 cube)
{
    // Borrows the paint material, so the wall does not depend on the effect materials being shown.
    MaterialHandle wall = renderer_create_material_instance(r, m->paint);
    color4(r, wall, "color", 0.52f, 0.53f, 0.55f, 1);
    // The wall's front face is at z -2.75, behind the effects, which start at z -1. The floor
    // below has its top at y 0.
    place(r, p, cube, wall, v3{0, 4, -3}, NO_TURN, v3{30, 12, 0.5f});
    place(r, p, cube, wall, v3{0, -0.25f, 2}, NO_TURN, v3{30, 0.5f, 12});
}

static void fx_panel(RendererState *r, const LookMaterials *m, LookPanel *p)
{
    // Each helper begins and uploads its own mesh before returning, so the two do not mix.
    u64 quad = particle_quad(r), cube = cube_mesh(r);
    backdrop(r, m, p, cube);
    MaterialHandle rain = renderer_create_material_instance(r, m->fx);
    color4(r, rain, "color", 0.78f, 0.85f, 0.92f, 0.45f);
    color4(r, rain, "hot", 0.9f, 0.95f, 1.0f, 1);
    set4(r, rain, "qv_fx", 0.5f, 0, 1, 0);
    set4(r, rain, "qv_fx2", 0.8f, 0.3f, 0, 0);
    MaterialHandle soot = renderer_create_material_instance(r, m->fx);
    color4(r, soot, "color", 0.08f, 0.07f, 0.07f, 0.7f);
    color4(r, soot, "hot", 0.2f, 0.18f, 0.16f, 1);
    set4(r, soot, "qv_fx", 0.3f, 0, 1, 0);
    set4(r, soot, "qv_fx2", 0.9f, 0, 1, 0);
    MaterialHandle beam = renderer_create_material_instance(r, m->fx);
    color4(r, beam, "color", 1.0f, 0.86f, 0.55f, 0.35f);
    color4(r, beam, "hot", 1.0f, 0.95f, 0.8f, 1);
    set4(r, beam, "qv_fx", 0.6f, 0, 0, 0);
    set4(r, beam, "qv_fx2", 0.7f, 0.5f, 0, 0);
    // Six groups 3.6 apart, from x -9 to 9. In each, the beam stands behind at z -1, the rain at 0
    // and the soot in front at 0.5, so the layers have a definite depth order.
    for (u32 i = 0; i < 6; i++) {
        f32 x = -9.0f + 3.6f * (f32)i;
        place(r, p, quad, rain, v3{x - 0.8f, 0, 0}, NO_TURN, faded(0.5f, 8));
        place(r, p, quad, soot, v3{x + 0.4f, 0, 0.5f}, NO_TURN, faded(1.6f, 2.5f));
        // A sine of 0.17 is a half angle of about 9.8 degrees, so the beam leans some 20 degrees
        // about z.
        place(r, p, quad, beam, v3{x + 1.2f, 0, -1}, quat{0, 0, 0.17f, 0.985f}, faded(1.2f, 9));
    }
    look_at(&p->camera, v3{0, 5, 16}, v3{0, 3.5f, 0}, 60);
}

static void flame_panel(RendererState *r, const LookMaterials *m, LookPanel *p)
{
    u64 quad = particle_quad(r), cube = cube_mesh(r);
    backdrop(r, m, p, cube);
    MaterialHandle flame = renderer_create_material_instance(r, m->fx_add);
    color4(r, flame, "color", 1.0f, 0.42f, 0.08f, 1);
    color4(r, flame, "hot", 1.0f, 0.9f, 0.35f, 1);
    set4(r, flame, "qv_fx", 1.6f, 0, 0, 1);
    set4(r, flame, "qv_fx2", 0.9f, 0, 1, 0);
    for (u32 i = 0; i < 7; i++) {
        f32 x = -9.0f + 3.0f * (f32)i;
        // Heights repeat as 4.5, 5.3 and 6.1 across the seven flames.
        place(r, p, quad, flame, v3{x, 0, 0}, NO_TURN, faded(2.2f, 4.5f + 0.8f * (f32)(i % 3)));
    }
    look_at(&p->camera, v3{0, 5, 16}, v3{0, 3.5f, 0}, 60);
}

static void solid_panel(RendererState *r, const LookMaterials *m, LookPanel *p)
{
    u64 quad = particle_quad(r), cube = cube_mesh(r);
    backdrop(r, m, p, cube);
    // One row of the table per kind; flat picks the upright quad instead of the cube as its mesh.
    struct Kind {
        f32 color[3], hot[3], fx[4];
        v3 scale;
        bool flat;
    };
    // Streaks, rings, sparks, gust streaks, planks, rubble, barrier boards.
    const Kind kinds[7] = {
        {{0.75f, 0.82f, 0.9f}, {0.9f, 0.95f, 1}, {0.4f, 0, 1, 0}, {0.08f, 1.6f, 0.08f}, false},
        {{0.6f, 0.7f, 0.8f}, {0.85f, 0.9f, 1}, {0.5f, 0, 1, 0}, {1.2f, 0.05f, 1.2f}, false},
        {{1.0f, 0.6f, 0.15f}, {1, 0.95f, 0.6f}, {1, 6000 * 0.0002f, 0, 0.5f}, {0.15f, 0.15f, 0.15f}, false},
        {{0.85f, 0.88f, 0.9f}, {1, 1, 1}, {0.3f, 0, 1, 0}, {2.4f, 0.06f, 0.06f}, false},
        {{0.55f, 0.38f, 0.2f}, {0.62f, 0.45f, 0.25f}, {0.2f, 0, 1, 0}, {2.0f, 0.15f, 0.4f}, false},
        {{0.45f, 0.42f, 0.4f}, {0.55f, 0.5f, 0.45f}, {0.1f, 0, 1, 0}, {0.6f, 0.45f, 0.5f}, false},
        {{1.0f, 0.45f, 0.05f}, {1, 0.9f, 0.9f}, {0.2f, 0, 1, 0}, {2.0f, 0.7f, 0.1f}, true},
    };
    for (u32 k = 0; k < 7; k++) {
        const Kind &kind = kinds[k];
        // One material instance per kind, shared by its three copies, because colours and qv_fx
        // differ only between kinds.
        MaterialHandle h = renderer_create_material_instance(r, m->fx_solid);
        color4(r, h, "color", kind.color[0], kind.color[1], kind.color[2], 1);
        color4(r, h, "hot", kind.hot[0], kind.hot[1], kind.hot[2], 1);
        set4(r, h, "qv_fx", kind.fx[0], kind.fx[1], kind.fx[2], kind.fx[3]);
        for (u32 i = 0; i < 3; i++) {
            // Kinds stand 3.3 apart and the copies climb to the right: the last kind's third copy
            // is at x 11.1, y 3.2. The turn grows with both indices, so the copies show different
            // sides.
            f32 x = -10.5f + 3.3f * (f32)k + 0.9f * (f32)i, y = 0.4f + 1.4f * (f32)i;
            place(r, p, kind.flat ? quad : cube, h, v3{x, y, 0.3f * (f32)i}, turn_y(0.5f * (f32)(i + k)),
                  faded(kind.scale.x, kind.scale.y));
        }
    }
    look_at(&p->camera, v3{0, 4.5f, 10}, v3{0, 2.2f, 0}, 60);
}

// A height field over -0.5..0.5: low ripples, one peak of 0.22 at x 0.28, z -0.25, and a dip
// towards the front edge. The land panel scales y by 80, which makes the peak about 17.6 units
// high.
static f32 hills(f32 x, f32 z)
{
    f32 peak = expf(-((x - 0.28f) * (x - 0.28f) + (z + 0.25f) * (z + 0.25f)) * 18.0f);
    return 0.02f * sinf(9.0f * x) * cosf(7.0f * z) + 0.22f * peak - 0.03f * (z > 0.3f ? (z - 0.3f) * 5.0f : 0.0f);
}

// Quarters: fields (front left), forest (back left), a settlement (front right), shore (far front).
static v4 land_attributes(f32 x, f32 z)
{
    // The four weights travel in the vertex colour. Field and forest split the left half at z
    // -0.1; the back right, where the peak stands, gets no weight at all, and beyond z 0.3 the
    // shore overlaps the fields.
    f32 field = x < 0.0f && z > -0.1f ? 1.0f : 0.0f;
    f32 forest = x < 0.0f && z <= -0.1f ? 1.0f : 0.0f;
    f32 settlement = x >= 0.0f && z > -0.05f && z < 0.3f ? 1.0f : 0.0f;
    // Rises from 0 at z 0.3 to 1 at the edge, z 0.5. The dip in hills uses the same ramp; change
    // both together, or the shore will no longer match the sinking ground.
    f32 shore = z > 0.3f ? (z - 0.3f) * 5.0f : 0.0f;
    return v4{field, forest, settlement, shore};
}

static void land_panel(RendererState *r, const LookMaterials *m, LookPanel *p)
{
    MaterialHandle l = renderer_create_material_instance(r, m->land);
    material_set_texture(r, l, "qv_ground_tex", g_ground_tex);
    // The colours here are written as sRGB and decoded to linear. The fourth number is not a
    // colour, so it is passed as it stands.
    set4(r, l, "qv_meadow", srgb(0.45f), srgb(0.62f), srgb(0.30f), 0);
    set4(r, l, "qv_meadow_dry", srgb(0.66f), srgb(0.62f), srgb(0.36f), 0);
    set4(r, l, "qv_forest", srgb(0.22f), srgb(0.33f), srgb(0.18f), 0);
    set4(r, l, "qv_rock", srgb(0.48f), srgb(0.46f), srgb(0.44f), 0);
    set4(r, l, "qv_snow", srgb(0.95f), srgb(0.96f), srgb(0.98f), 14.0f);
    set4(r, l, "qv_sand", srgb(0.86f), srgb(0.78f), srgb(0.56f), -0.6f);
    const f32 crops[4][3] = {{0.82f, 0.72f, 0.36f}, {0.55f, 0.66f, 0.28f}, {0.62f, 0.46f, 0.28f}, {0.74f, 0.78f, 0.40f}};
    for (u32 i = 0; i < 4; i++) {
        const vec4 c{srgb(crops[i][0]), srgb(crops[i][1]), srgb(crops[i][2]), 0};
        material_set_vec4_array(r, l, "qv_crops", i, &c);
    }
    // The map's extent in units: 20 x 8 by 12 x 8.
    set4(r, l, "qv_rect", 0, 0, 160, 96);
    set4(r, l, "qv_field", 12, 9, 0.5f, 0);
    set4(r, l, "qv_mood", 0, 0, 0, 1);
    const vec4 none{0, 0, 1, 0}, shade{200, 150, 14, 0.8f};
    // Slot 0 holds the one shade and the other seven the neutral value. Its x 200, z 150 lies on
    // the patch, which covers x 160 to 300 and z 90 to 230.
    for (u32 i = 0; i < 8; i++) material_set_vec4_array(r, l, "qv_clouds", i, i ? &none : &shade);
    LookMesh *mesh = look_mesh_begin();
    look_mesh_patch(mesh, 96, hills, land_attributes);
    u64 patch = look_mesh_upload(r, mesh);
    // Beside the map (which ends at x = 160) so the rim colours show along the left.
    place(r, p, patch, l, v3{230, 0, 160}, NO_TURN, v3{140, 80, 140});
    look_at(&p->camera, v3{230, 75, 285}, v3{230, 0, 165}, 55);
}

static void sky_panel(RendererState *r, const LookMaterials *m, LookPanel *p)
{
    MaterialHandle s = renderer_create_material_instance(r, m->sky);
    // The header's constants are already linear, so they skip srgb; checks of the sheet compare
    // against the same numbers.
    set4(r, s, "qv_zenith", LOOK_SKY_ZENITH[0], LOOK_SKY_ZENITH[1], LOOK_SKY_ZENITH[2], 0);
    set4(r, s, "qv_horizon", LOOK_SKY_HORIZON[0], LOOK_SKY_HORIZON[1], LOOK_SKY_HORIZON[2], 0);
    // The sun behind the camera's left shoulder, low: its glow stays off the checked rows.
    set4(r, s, "qv_sun", -0.55f, 0.35f, 0.76f, 1);
    set4(r, s, "qv_misc", 0, 0, 0, 0);
    LookMesh *mesh = look_mesh_begin();
    look_mesh_sphere(mesh, 48, 96);
    u64 dome = look_mesh_upload(r, mesh);
    const v3 eye{0, 1.7f, 0};
    // Centring the dome on the eye keeps the view direction and the direction across the dome the
    // same.
    place(r, p, dome, s, eye, NO_TURN, v3{400, 400, 400});
    // 90 degrees of view pitched up 44: the top row looks almost straight up, the bottom one
    // just under the horizon.
    const f32 pitch = 44.0f * 0.017453293f;
    // The target is one unit from the eye, up by the sine and towards -z by the cosine. With 45
    // degrees either side of the pitch, the view runs from 1 degree below the horizon to 89 above.
    look_at(&p->camera, eye, v3{eye.x, eye.y + sinf(pitch), eye.z - cosf(pitch)}, 90);
}

// The walls fill y 0 to 4 and the roof sits on them from 4 to 5.2, reaching 0.3 past each side.
// Both need the same turn to stay aligned.
static void house(RendererState *r, LookPanel *p, u64 cube, MaterialHandle walls, MaterialHandle roof, f32 x)
{
    place(r, p, cube, walls, v3{x, 2, 0}, turn_y(0.5f), v3{5, 4, 4});
    place(r, p, cube, roof, v3{x, 4.6f, 0}, turn_y(0.5f), v3{5.6f, 1.2f, 4.6f});
}

static void paint_panel(RendererState *r, const LookMaterials *m, LookPanel *p)
{
    u64 cube = cube_mesh(r);
    MaterialHandle ground = renderer_create_material_instance(r, m->paint);
    color4(r, ground, "color", 0.55f, 0.6f, 0.45f, 1);
    place(r, p, cube, ground, v3{0, -0.25f, 0}, NO_TURN, v3{40, 0.5f, 20});
    // One roof material serves all three houses, so the houses differ only in their walls.
    MaterialHandle roof = renderer_create_material_instance(r, m->paint);
    color4(r, roof, "color", 0.55f, 0.2f, 0.15f, 1);
    set4(r, roof, "qv_tone", 0, 0, 0, 0);
    MaterialHandle plain = renderer_create_material_instance(r, m->paint);
    color4(r, plain, "color", 0.45f, 0.6f, 0.85f, 1);
    set4(r, plain, "qv_tone", 0, 0, 0, 0);
    material_set_float(r, plain, "smoothness", 0.3f);
    // Made from plain once its colour and smoothness are set, so toned and damaged each differ
    // from it by a single parameter.
    MaterialHandle toned = renderer_create_material_instance(r, plain);
    set4(r, toned, "qv_tone", 0.6f, 0.28f, 0.9f, 0);
    MaterialHandle damaged = renderer_create_material_instance(r, plain);
    // Darkness, the line half way up the unit cube (model y 0), 1 / scale of a 4-high wall, band 1.5.
    set4(r, damaged, "qv_damage", 0.8f, 0.0f, 0.25f, 1.5f);
    house(r, p, cube, plain, roof, -7);
    house(r, p, cube, toned, roof, 0);
    house(r, p, cube, damaged, roof, 7);
    look_at(&p->camera, v3{0, 6, 19}, v3{0, 2.5f, 0}, 55);
}

// The textures come first because panels 0, 1 and 6 bind them. Resetting count only forgets the
// old handles, so the caller must destroy the previous panel's instances before it builds the
// next, or they stay in the scene.
void look_materials_panel(RendererState *r, const LookMaterials *m, u32 index, LookPanel *panel)
{
    make_textures();
    panel->count = 0;
    switch (index) {
    case 0: ground_panel(r, m, panel); break;
    case 1: water_panel(r, m, panel); break;
    case 2: cloud_panel(r, m, panel); break;
    case 3: fx_panel(r, m, panel); break;
    case 4: flame_panel(r, m, panel); break;
    case 5: solid_panel(r, m, panel); break;
    case 6: land_panel(r, m, panel); break;
    case 7: sky_panel(r, m, panel); break;
    // Takes index 8 and also anything above it.
    default: paint_panel(r, m, panel); break;
    }
}
