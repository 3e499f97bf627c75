// qv_present_resources.cpp: start-up stages 1, 3 and 4 (materials, data textures, instances,
// effect batches, pools, lights, scratch and jitter table) and the pool show every effect uses.
// The per-frame steps create nothing: everything they move is made here, hidden.
#include "weather/present/qv_present_resources.h"

#include <math.h>
#include <string.h>

#include "engine/gpu/gpu.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/features/clustered_lights.h"
#include "engine/rendering/features/fog.h"
#include "engine/rendering/renderer_prepare.h"
#include "lib/random.h"
#include "os/os_log.h"
#include "weather/present/qv_present_town.h"

// Builds the scene's fixed set of renderer objects once, then lets later code move, show and light
// them through handles kept in QvPresent. qv_present_scene_resources has to run first: the land,
// sky and prop functions make instances of the water and cloud base materials it stores, and the
// damage props use its prop material. Nearly all geometry passes through one instance helper,
// which turns a missing material into handle 0. Pools are filled hidden, and qv_pool_show then
// changes transforms and visibility without creating anything.
static const u32 k_jitter_seeds[5] = {0x3B0BF2F6u, 0x3B0C912Du, 0x3B0D2F64u, 0x3B0DCD9Bu, 0x3B0E6BD2u};

// Unpacks 0xRRGGBB by dividing each byte by 255, with no gamma conversion; alpha is passed
// separately. For example 0xFF8A2A becomes about 1.0, 0.541, 0.165.
static ColorF32 rgb(u32 c, f32 a)
{
    return ColorF32{(f32)((c >> 16) & 0xFF) / 255.0f, (f32)((c >> 8) & 0xFF) / 255.0f, (f32)(c & 0xFF) / 255.0f, a};
}

static void set_color(QvPresent *p, u64 m, const char *name, u32 c, f32 a)
{
    ColorF32 v = rgb(c, a);
    material_set_color4(p->renderer, m, name, &v);
}

static void set_vec4(QvPresent *p, u64 m, const char *name, f32 x, f32 y, f32 z, f32 w)
{
    vec4 v{x, y, z, w};
    material_set_vec4(p->renderer, m, name, &v);
}

// 0 for a material whose asset failed or holds another kind of blob: what needs it is left out.
static u64 from_asset(QvPresent *p, AssetHandle asset)
{
    MaterialBlobAsset *blob = (MaterialBlobAsset *)asset_get_data_as(p->assets, asset, "MaterialBlobAsset");
    if (!blob) return 0;
    return renderer_create_material_from_asset(p->renderer, p->assets, blob);
}

static u64 plain(QvPresent *p, u32 c, f32 smoothness)
{
    QvPlainMaterial source{p->assets, p->paint_mat_asset, 0};
    ColorF32 col = rgb(c, 1);
    return qv_present_plain_material(p->renderer, &source, &col, smoothness);
}

// A hidden instance at the origin unless visible is set; none (0) without a material.
static u64 instance(QvPresent *p, u64 submesh, u64 material, u32 is_static, u32 visible)
{
    if (!material) return 0;
    SubMeshInstanceDesc d{};
    d.submesh = submesh;
    d.material = material;
    // The descriptor starts zeroed, so the identity rotation and unit scale must be written here;
    // a zero scale would collapse the mesh to a point.
    d.transform.rotation = quat{0, 0, 0, 1};
    d.transform.scale = v3{1, 1, 1};
    d.static_shadow = is_static;
    u64 h = renderer_instantiate_submesh(p->renderer, &d, nullptr);
    if (!visible) renderer_set_instance_visible(p->renderer, h, 0);
    return h;
}

// Fills a pool with hidden instances, cycling through neighbouring mesh slots. With slots = 3,
// instances 0, 1, 2 take slot, slot + 1, slot + 2, and instance 3 starts again at slot. The slots
// argument must be at least 1 because it is a divisor, and size must fit the pool's instances
// array. Setting shown to 0 matches the hidden state, which qv_pool_show relies on.
static void make_pool(QvPresent *p, QvInstancePool *pool, u32 size, u32 slot, u32 slots, u64 material)
{
    pool->size = size;
    pool->shown = 0;
    for (u32 i = 0; i < size; i++) pool->instances[i] = instance(p, p->world_meshes[slot + i % slots], material, 0, 0);
}

// ---- Lights and fog. ----

static RendererLocalLight local_light(const QvLocalLightDesc *d)
{
    RendererLocalLight l{};
    for (u32 k = 0; k < 3; k++) l.position[k] = d->position[k], l.color[k] = d->color[k], l.direction[k] = d->direction[k];
    l.radius = d->radius;
    l.intensity = d->intensity;
    l.cone_outer = d->cone_outer;
    l.cone_inner = d->cone_inner;
    l.type = d->kind;
    return l;
}

u64 qv_present_light_create(QvPresent *p, const QvLocalLightDesc *desc)
{
    RendererLocalLight l = local_light(desc);
    return renderer_create_local_light(p->renderer, &l);
}

// Rebuilds the whole renderer light from desc, so a caller must fill in every field and not just
// the ones that changed; a field left at zero is sent as zero.
void qv_present_light_update(QvPresent *p, u64 light, const QvLocalLightDesc *desc)
{
    RendererLocalLight l = local_light(desc);
    renderer_update_local_light(p->renderer, light, &l);
}

void qv_present_light_enabled(QvPresent *p, u64 light, u32 enabled)
{
    renderer_set_local_light_enabled(p->renderer, light, enabled);
}

void qv_present_fog_set(QvPresent *p, const QvFogDesc *fog)
{
    // The description is kept alongside a flag, so the current fog can be read back from QvPresent
    // without asking the renderer.
    p->fog = *fog;
    p->fog_set = 1;
    RendererFogDesc d{};
    d.mode = fog->mode;
    d.color = ColorF32{fog->color[0], fog->color[1], fog->color[2], fog->color[3]};
    d.density = fog->density;
    d.start = fog->start;
    d.end = fog->end;
    d.sky_unfogged = fog->sky_unfogged;
    renderer_set_fog(p->renderer, &d);
}

// ---- Pools and the jitter table. ----

void qv_pool_show(QvPresent *p, QvInstancePool *pool, const f32 *transforms, u32 count)
{
    // Rows beyond the pool's size are dropped, which keeps the loops inside the instances array.
    if (count > pool->size) count = pool->size;
    for (u32 i = 0; i < count; i++) {
        // Each row is ten floats: position in 0 to 2, rotation quaternion in 3 to 6, scale in 7 to
        // 9.
        const f32 *t = transforms + 10 * i;
        LocalTransform lt{v3{t[0], t[1], t[2]}, quat{t[3], t[4], t[5], t[6]}, v3{t[7], t[8], t[9]}};
        renderer_set_instance_transform(p->renderer, pool->instances[i], &lt);
        // Visibility is sent only for instances that change state. Going from 5 shown to 8
        // switches on 5, 6 and 7, while the first five only get new transforms. The transform is
        // set first, so an instance does not appear at its old place.
        if (i >= pool->shown) renderer_set_instance_visible(p->renderer, pool->instances[i], 1);
    }
    // Runs only when the count falls: from 5 shown to 3 it hides instances 3 and 4. A count of 0
    // hides all that were shown and reads no transforms.
    for (u32 i = count; i < pool->shown; i++) renderer_set_instance_visible(p->renderer, pool->instances[i], 0);
    pool->shown = count;
}

// Computes six repeatable values from the index alone, so the same i gives the same record
// whatever order the records are made in.
void qv_jitter_record(u32 i, f32 out[6])
{
    // The unsigned product wraps modulo 2^32, spreading neighbouring indices far apart. Index 0
    // gives 0, so its five seeds are the constants themselves.
    u32 b = i * 2654435761u;
    f32 r[5];
    for (u32 k = 0; k < 5; k++) {
        u32 state;
        // Each value is the first draw of its own freshly seeded generator. Changing a seed
        // constant therefore alters one random input and leaves the other four as they were.
        rng_mulberry32_seed(&state, b ^ k_jitter_seeds[k]);
        r[k] = rng_mulberry32_f32(&state);
    }
    const f32 two_pi = 6.28318531f;
    out[0] = cosf(two_pi * r[0]);
    out[1] = sinf(two_pi * r[0]);
    // The square root makes points spread evenly over a unit disc when the direction in out[0] and
    // out[1] is scaled by it. A draw of 0.25 gives radius 0.5, and a quarter of the disc's area
    // lies within that radius; without the root, points would crowd the centre.
    out[2] = sqrtf(r[1]);
    out[3] = r[2];
    // Maps a draw in 0 to 1 onto 0.8 to 1.2, so 0.5 gives 1.0.
    out[4] = 0.8f + 0.4f * r[3];
    out[5] = r[4];
}

// ---- Stages. ----

struct QvBatchRow {
    // slot indexes world_meshes directly, and both colours are 0xRRGGBB. fx[1] is stored small and
    // multiplied by 6000 when the material is made, unlike the fx values in QvFxRow, which are
    // passed on as written.
    u32 slot, color, hot;
    f32 fx[4];
    u32 capacity;
};

static const QvBatchRow k_batches[QV_FX_BATCHES] = {
    {0, 0xDCE8F4, 0xC4D6E8, {0, 0.05f, 1, 0}, 900}, {7, 0xB4C2CE, 0xB4C2CE, {0, 0, 1, 0}, 400},
    {0, 0xFF8A2A, 0xFFD070, {0, 22, 0, 0}, 240},    {0, 0xB7A458, 0x7F9A3E, {0, 0, 1, 0}, 200},
    {0, 0x6B4E33, 0x4A3423, {0, 0, 1, 0}, 260},     {0, 0x8C8780, 0x3A3D44, {0, 0, 1, 0}, 260},
    {0, 0xF07A1E, 0xF07A1E, {0, 0.4f, 1, 0}, 24}};

struct QvFxRow {
    // additive chooses which base material the row is made from. alpha applies to color only; hot
    // is set with alpha 1.
    u32 additive, color;
    f32 alpha;
    u32 hot;
    f32 fx[4], fx2[4];
};

// Row order matters, because the pools pick these materials by index: 0 for shafts, 1 for flames,
// 2 for soot, 3 for beams.
static const QvFxRow k_fx[QV_FX_MATERIALS] = {
    {0, 0xA4B3C4, 0.34f, 0x8696AA, {2, 0, 1, 0}, {1, 0.35f, 0, 0}},
    {1, 0xFF5A1C, 1, 0xFFE48C, {0.9f, 156000, 0, 0.6f}, {1, 0.55f, 1, 0}},
    {0, 0x2A211D, 0.85f, 0x140F0D, {1, 0, 1, 0.2f}, {1, 0.5f, 0, 0}},
    {1, 0xFFD27A, 0.5f, 0xFFF2C8, {1.1f, 54000, 0, 0.3f}, {1, 0.25f, 0, 0}}};

void qv_present_scene_resources(QvPresent *p, const QvGame *game)
{
    RendererState *r = p->renderer;
    p->prop_material = plain(p, 0xFFFFFF, 0.18f);
    p->tint_material = plain(p, 0xFFFFFF, 0.15f);
    p->ground_material = from_asset(p, p->ground_mat_asset);
    p->water_material = from_asset(p, p->water_mat_asset);

    // Four bytes for each map cell, since both textures hold one RGBA texel per cell.
    const u64 bytes = QV_COLS * QV_ROWS * 4;
    p->ground_pixels = (u8 *)p->allocator.alloc(p->allocator.user, bytes, 16, 1);
    p->info_pixels = (u8 *)p->allocator.alloc(p->allocator.user, bytes, 16, 1);
    p->ground_tex = qv_present_rgba_texture(p->ground_pixels, QV_COLS, QV_ROWS, 1);
    p->info_tex = qv_present_rgba_texture(p->info_pixels, QV_COLS, QV_ROWS, 0);
    material_set_texture(r, p->ground_material, "qv_ground_tex", GpuTexture{p->ground_tex});
    material_set_texture(r, p->ground_material, "qv_info_tex", GpuTexture{p->info_tex});
    set_vec4(p, p->ground_material, "qv_grid", 20, 12, 8, -4);
    // The ground and water materials share this one info texture, so a single upload to it reaches
    // both.
    material_set_texture(r, p->water_material, "qv_info_tex", GpuTexture{p->info_tex});
    set_vec4(p, p->water_material, "qv_grid", 20, 12, 8, -4);

    p->water_box = instance(p, p->world_meshes[QV_SLOT_CUBE], p->water_material, 0, 1);
    // The centre is half of 20 x 8 in x and half of 12 x 8 in z, the same figures given to
    // qv_grid, so the two must change together.
    LocalTransform box{v3{80, 0, 48}, quat{0, 0, 0, 1}, v3{1, 1, 1}};
    renderer_set_instance_transform(r, p->water_box, &box);

    u64 cloud_base = from_asset(p, p->cloud_mat_asset);
    p->cloud_base_material = cloud_base;
    for (u32 i = 0; i < QV_CLOUD_SLOTS; i++) {
        // Each cloud slot has a material of its own, shared by all its puffs, so one cloud's look
        // can change without touching the others.
        p->cloud_materials[i] = renderer_create_material_instance(r, cloud_base);
        for (u32 j = 0; j < QV_CLOUD_PUFFS; j++)
            p->cloud_puffs[i][j] = instance(p, p->world_meshes[QV_SLOT_PUFF], p->cloud_materials[i], 0, 0);
        p->cloud_shown_id[i] = -1;
        for (u32 k = 0; k < 4; k++) p->cloud_look_cache[i][k] = -1;
    }

    p->fx_base_material = from_asset(p, p->fx_mat_asset);
    p->fx_solid_base_material = from_asset(p, p->fx_solid_mat_asset);
    p->fx_add_base_material = from_asset(p, p->fx_add_mat_asset);
    for (u32 i = 0; i < QV_FX_BATCHES; i++) {
        const QvBatchRow &row = k_batches[i];
        u64 m = renderer_create_material_instance(r, p->fx_solid_base_material);
        set_color(p, m, "color", row.color, 1);
        set_color(p, m, "hot", row.hot, 1);
        // The scaling happens here: a row value of 0.05 reaches the material as 300, and 22 as
        // 132000.
        set_vec4(p, m, "qv_fx", row.fx[0], row.fx[1] * 6000.0f, row.fx[2], row.fx[3]);
        p->batch_materials[i] = m;
        // Without a material no batch is created, and p->batches[i] keeps the value it already
        // had.
        if (!m) continue;
        InstanceBatchDesc d{};
        d.submesh = p->world_meshes[row.slot];
        d.material = m;
        d.capacity = row.capacity;
        p->batches[i] = renderer_create_instance_batch(r, &d);
    }
    for (u32 i = 0; i < QV_FX_MATERIALS; i++) {
        const QvFxRow &row = k_fx[i];
        u64 m = renderer_create_material_instance(r, row.additive ? p->fx_add_base_material : p->fx_base_material);
        set_color(p, m, "color", row.color, row.alpha);
        set_color(p, m, "hot", row.hot, 1);
        set_vec4(p, m, "qv_fx", row.fx[0], row.fx[1], row.fx[2], row.fx[3]);
        set_vec4(p, m, "qv_fx2", row.fx2[0], row.fx2[1], row.fx2[2], row.fx2[3]);
        p->fx_materials[i] = m;
    }
    u64 storm = renderer_create_material_instance(r, cloud_base);
    set_color(p, storm, "color", 0xBDB6AD, 1);
    set_color(p, storm, "belly", 0x403833, 1);
    set_vec4(p, storm, "qv_cloud", 0, 0, 0, 3);
    set_vec4(p, storm, "qv_cloud2", 0.8f, 0, 15, 0);
    set_vec4(p, storm, "qv_sunbreak", 0, 0, 1, 0);
    p->storm_cloud_material = storm;

    // The pools come after the storm and effect materials because each instance takes its material
    // handle when it is created.
    make_pool(p, &p->plume_pool, 160, QV_SLOT_PUFF, 1, storm);
    make_pool(p, &p->shaft_pool, 8, QV_SLOT_SPHERE, 1, p->fx_materials[0]);
    make_pool(p, &p->flame_pool, 320, QV_SLOT_FLAME, 3, p->fx_materials[1]);
    make_pool(p, &p->soot_pool, 48, QV_SLOT_SPHERE, 1, p->fx_materials[2]);
    make_pool(p, &p->beam_pool, 4, QV_SLOT_SPHERE, 1, p->fx_materials[3]);

    for (u32 i = 0; i < QV_FIRE_LIGHTS; i++) {
        QvLocalLightDesc d{{0, -50, 0}, 16, {1, 0.55f, 0.22f}, 1, {0, 0, 0}, 0, 0, 0};
        p->fire_lights[i] = qv_present_light_create(p, &d);
        // The light is switched off straight after creation, so its starting position and colour
        // are not seen until an effect updates and enables it.
        qv_present_light_enabled(p, p->fire_lights[i], 0);
    }
    for (u32 i = 0; i < QV_BEAM_LIGHTS; i++) {
        QvLocalLightDesc d{{0, 40, 0}, 70, {1, 0.86f, 0.62f}, 1, {0, -1, 0}, 0.4f, 0.2f, 0};
        p->beam_lights[i] = qv_present_light_create(p, &d);
        qv_present_light_enabled(p, p->beam_lights[i], 0);
    }
    for (u32 i = 0; i < QV_CLOUD_SLOTS; i++) {
        p->cloud_opacity[i] = 0.92f;
        for (u32 k = 0; k < 4; k++) p->cloud_hole_cache[i][k] = -1;
    }

    p->vane_material = plain(p, 0xFFFFFF, 0.45f);
    p->vane_instance = instance(p, p->world_meshes[QV_SLOT_VANE], p->vane_material, 1, 0);

    // Rows of ten floats, the layout qv_pool_show reads.
    p->fx_scratch = (f32 *)p->allocator.alloc(p->allocator.user, QV_FX_SCRATCH_ROWS * 10 * sizeof(f32), 16, 1);
    p->jitter_table = (f32 *)p->allocator.alloc(p->allocator.user, QV_JITTER_RECORDS * 6 * sizeof(f32), 16, 0);
    // Records are packed six floats apart, so record i starts at jitter_table + 6 * i.
    for (u32 i = 0; i < QV_JITTER_RECORDS; i++) qv_jitter_record(i, p->jitter_table + 6 * i);
    // Converts the gauge reading to a scene height: a gauge of 85 gives 0, and 100 gives 0.3.
    p->water_level = game->world.gauge * 0.02f - 1.7f;
    p->effects_density = 1;
}

void qv_present_land_sky_resources(QvPresent *p)
{
    RendererState *r = p->renderer;
    p->land_material = from_asset(p, p->land_mat_asset);
    p->sky_material = from_asset(p, p->sky_mat_asset);
    // The two grid materials are set up here with qv_grid values that differ from each other, and
    // from the water material's, only in the last component: 1 and 2 instead of -4.
    p->grid_material_a = renderer_create_material_instance(r, p->water_material);
    set_vec4(p, p->grid_material_a, "qv_grid", 20, 12, 8, 1);
    p->grid_material_b = renderer_create_material_instance(r, p->water_material);
    set_vec4(p, p->grid_material_b, "qv_grid", 20, 12, 8, 2);
    p->sea_plane = instance(p, p->world_meshes[QV_SLOT_CUBE], p->grid_material_b, 0, 0);
    p->sky_dome = instance(p, p->world_meshes[QV_SLOT_SPHERE], p->sky_material, 0, 1);
    // The dome is visible from the start, unlike the sea plane and land puffs made here, which
    // stay hidden.
    LocalTransform dome{v3{0, 0, 0}, quat{0, 0, 0, 1}, v3{5200, 5200, 5200}};
    renderer_set_instance_transform(r, p->sky_dome, &dome);
    p->land_plain_materials[0] = plain(p, 0xFFFFFF, 0.12f);
    p->land_plain_materials[1] = plain(p, 0xFFFFFF, 0.10f);
    u64 bright = renderer_create_material_instance(r, p->cloud_base_material);
    set_color(p, bright, "color", 0xF4F8FA, 1);
    set_color(p, bright, "belly", 0xC8D6DE, 1);
    set_vec4(p, bright, "qv_cloud2", 0.55f, 0, 30, 0);
    p->bright_cloud_material = bright;
    for (u32 i = 0; i < QV_LAND_PUFFS; i++) p->land_puffs[i] = instance(p, p->world_meshes[QV_SLOT_PUFF], bright, 0, 0);
}

void qv_present_prop_pools(QvPresent *p)
{
    for (u32 i = 0; i < QV_PROP_PAIRS; i++) {
        // In each pair index 0 is the heavy damage mesh and index 1 the light one; code that picks
        // between them depends on this order. All start hidden and share the prop material.
        p->prop_pairs[i][0] = instance(p, p->world_meshes[QV_SLOT_DAMAGE_HEAVY], p->prop_material, 1, 0);
        p->prop_pairs[i][1] = instance(p, p->world_meshes[QV_SLOT_DAMAGE_LIGHT], p->prop_material, 1, 0);
    }
    p->prop_single = instance(p, p->world_meshes[QV_SLOT_DAMAGE_BRIDGE], p->prop_material, 1, 0);
    u64 steam = renderer_create_material_instance(p->renderer, p->cloud_base_material);
    set_color(p, steam, "color", 0xFFFFFF, 1);
    set_color(p, steam, "belly", 0xDCE6EC, 1);
    set_vec4(p, steam, "qv_cloud2", 0.38f, 0, 6, 0);
    p->steam_cloud_material = steam;
    // The steam material has its own colours and qv_cloud2 values, so the pool can reuse the puff
    // mesh without changing the clouds. It must exist before the pool is filled.
    make_pool(p, &p->steam_pool, 48, QV_SLOT_PUFF, 1, steam);
}
