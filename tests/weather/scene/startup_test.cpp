// The scene's start-up objects over the recording fake: the world mesh set through the real
// mesh builder, the materials, batches, pools and lights, and the pool show every effect uses.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "fakes/fx_scene.h"
#include "weather/lane_zero.h"
#include "lib/random.h"
#include "weather/present/qv_present_resources.h"

namespace {

// Checks what start-up leaves behind by running it on a fresh Scene and reading the fake's records
// in g_fx. The handles kept in the QvPresent behind s.p are the keys into those records, and a
// handle of 0 stands for something that was not made. The mesh tests call qv_present_world_meshes
// alone; the resource tests, the jitter one aside, call start() and then look at materials,
// batches, pools and lights. Whatever steers start-up, such as a failed asset or the lights
// feature, is set after the Scene exists and before start().
struct Scene : FxScene {};

// Joins the raw positions and indices into one string, so that meshes from two builds can be
// compared without their handles. The comparison is by bits: 0.0f and -0.0f would count as
// different.
std::string mesh_bytes(u64 submesh)
{
    const FxSubmesh &s = g_fx.submeshes.at(submesh);
    std::string out((const char *)s.positions.data(), s.positions.size() * sizeof(v3));
    out.append((const char *)s.indices.data(), s.indices.size() * sizeof(u32));
    return out;
}

void expect_near3(v3 got, f32 x, f32 y, f32 z)
{
    EXPECT_NEAR(got.x, x, 1e-5f);
    EXPECT_NEAR(got.y, y, 1e-5f);
    EXPECT_NEAR(got.z, z, 1e-5f);
}

} // namespace

TEST(WorldMeshes, EverySlotButTheMapsHoldsOneSubmesh)
{
    Scene s;
    qv_present_world_meshes(s.p);
    for (u32 slot = 0; slot < QV_WORLD_MESHES; slot++) {
        // Slots 14 to 16 belong to the maps and must still be 0 after this call. A handle in any
        // other slot must also be known to the fake, so a stale or made-up value fails too.
        if (slot >= 14 && slot <= 16) EXPECT_EQ(s.p->world_meshes[slot], 0u) << slot;
        else EXPECT_TRUE(g_fx.submeshes.count(s.p->world_meshes[slot])) << slot;
    }
}

TEST(WorldMeshes, PuffCardIsACubeBoxAroundAFlatQuad)
{
    Scene s;
    qv_present_world_meshes(s.p);
    const FxSubmesh &m = g_fx.submeshes.at(s.p->world_meshes[QV_SLOT_PUFF]);
    // The box is deeper than the geometry: the quad lies at z 0, so bounds taken from its vertices
    // would have no depth at all.
    expect_near3(m.bounds.min, -1, -1, -1);
    expect_near3(m.bounds.max, 1, 1, 1);
    ASSERT_EQ(m.indices.size(), 6u);
    for (u32 i : m.indices) EXPECT_EQ(m.positions[i].z, 0.0f);
}

TEST(WorldMeshes, RingIsAFortyTriangleAnnulus)
{
    Scene s;
    qv_present_world_meshes(s.p);
    const FxSubmesh &m = g_fx.submeshes.at(s.p->world_meshes[QV_SLOT_RING]);
    // 120 indices at three per triangle make the 40 triangles.
    EXPECT_EQ(m.indices.size(), 120u);
    // The start values lie outside the expected radii of 0.82 to 1, so the first vertex replaces
    // both.
    f32 inner = 10, outer = 0;
    for (const v3 &v : m.positions) {
        f32 r = sqrtf(v.x * v.x + v.z * v.z);
        inner = fminf(inner, r), outer = fmaxf(outer, r);
        EXPECT_EQ(v.y, 0.0f);
    }
    EXPECT_NEAR(inner, 0.82f, 1e-5f);
    EXPECT_NEAR(outer, 1.0f, 1e-5f);
    // Every triangle faces up (counter-clockwise seen from +y is the renderer's front).
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        v3 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c = m.positions[m.indices[t + 2]];
        // This is the y part of the cross product (b - a) x (c - a). With a at the origin, b at
        // (0, 0, 1) and c at (1, 0, 0) it is 1 * 1 - 0 * 0 = 1, which faces up. Swapping b and c
        // gives -1, and a triangle without area gives 0, so both fail.
        f32 ny = (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z);
        EXPECT_GT(ny, 0.0f) << t / 3;
    }
}

TEST(WorldMeshes, FlameShapesKeepTheEquatorAndRaiseThePole)
{
    // The inputs are points of a unit sphere, with the poles at y 1 and -1 and the equator at y 0.
    // Shape a takes the top pole to (0.32, 1.85, 0), so the tip rises and also leans towards +x.
    struct Case {
        MeshBuilderDeformFn fn;
        v3 in, out;
    } cases[] = {
        {qv_flame_deform_a, {0, 1, 0}, {0.32f, 1.85f, 0}},
        {qv_flame_deform_c, {0, 1, 0}, {0.28f, 1.6f + 0.35f * sinf(0.7f), 0}},
        {qv_flame_deform_a, {1, 0, 0}, {1, 0, 0}},
        {qv_flame_deform_a, {0, 0, -1}, {0, 0, -1}},
        {qv_flame_deform_c, {-1, 0, 0}, {-1, 0, 0}},
        {qv_flame_deform_a, {0, -1, 0}, {0, -0.45f, 0}},  // the lower half squashed
        {qv_flame_deform_b, {0, -1, 0}, {0, -0.4f, 0}},
        {qv_flame_deform_c, {0, -1, 0}, {0, -0.5f, 0}},
        {qv_flame_deform_b, {1, 0, 0}, {1.5f, 0, 0}},     // widened
    };
    for (const Case &c : cases) {
        v3 v = c.in;
        // The shape edits the vertex in place, hence the copy of the input. The second argument is
        // null here, so a shape that starts to read through it would break this test.
        c.fn(&v, nullptr);
        expect_near3(v, c.out.x, c.out.y, c.out.z);
    }
}

TEST(WorldMeshes, TwoBuildsAreByteIdentical)
{
    std::string first[QV_WORLD_MESHES], second[QV_WORLD_MESHES];
    // Each round builds in a Scene of its own and copies the bytes out while that Scene still
    // lives, so nothing of the first build is needed when the two are compared.
    for (std::string *out : {first, second}) {
        Scene s;
        qv_present_world_meshes(s.p);
        for (u32 slot = 0; slot < QV_WORLD_MESHES; slot++)
            if (s.p->world_meshes[slot]) out[slot] = mesh_bytes(s.p->world_meshes[slot]);
    }
    // A slot without a mesh leaves its string empty. The map slots therefore compare equal, while
    // a mesh missing from only one of the builds still fails.
    for (u32 slot = 0; slot < QV_WORLD_MESHES; slot++) EXPECT_EQ(first[slot], second[slot]) << slot;
}

TEST(Resources, AfterStartUpOnlyTheWaterBoxAndSkyDomeAreShown)
{
    Scene s;
    s.start();
    QvPresent *p = s.p;
    for (const QvInstancePool *pool :
         {&p->shaft_pool, &p->flame_pool, &p->soot_pool, &p->plume_pool, &p->beam_pool, &p->steam_pool}) {
        // The count and the instances' own flags have to agree from the start, because
        // qv_pool_show only writes the visibility of instances between the old count and the new
        // one.
        EXPECT_EQ(pool->shown, 0u);
        for (u32 i = 0; i < pool->size; i++) EXPECT_EQ(g_fx.instances.at(pool->instances[i]).visible, 0u);
    }
    EXPECT_EQ(p->flame_pool.size, 320u);
    EXPECT_EQ(p->steam_pool.size, 48u);
    for (u32 i = 0; i < QV_CLOUD_SLOTS; i++)
        for (u32 j = 0; j < QV_CLOUD_PUFFS; j++) EXPECT_EQ(g_fx.instances.at(p->cloud_puffs[i][j]).visible, 0u);
    for (u32 i = 0; i < QV_PROP_PAIRS; i++)
        for (u32 k = 0; k < 2; k++) EXPECT_EQ(g_fx.instances.at(p->prop_pairs[i][k]).visible, 0u);
    EXPECT_EQ(g_fx.instances.at(p->prop_single).visible, 0u);
    EXPECT_EQ(g_fx.instances.at(p->vane_instance).visible, 0u);
    EXPECT_EQ(g_fx.instances.at(p->sea_plane).visible, 0u);
    for (u64 h : p->land_puffs) EXPECT_EQ(g_fx.instances.at(h).visible, 0u);
    EXPECT_EQ(g_fx.instances.at(p->water_box).visible, 1u);
    EXPECT_EQ(g_fx.instances.at(p->sky_dome).visible, 1u);
    // Flames cycle through the three tongues.
    for (u32 k = 0; k < 6; k++)
        EXPECT_EQ(g_fx.instances.at(p->flame_pool.instances[k]).submesh, p->world_meshes[QV_SLOT_FLAME + k % 3]);
    // The effect scratch starts zeroed; the jitter table is filled.
    for (u32 i = 0; i < QV_FX_SCRATCH_ROWS * 10; i++) ASSERT_EQ(p->fx_scratch[i], 0.0f);
    EXPECT_EQ(p->effects_density, 1.0f);
}

// A failed material asset leaves out what needs it; the renderer traps on an instance or batch
// without a material, so none may be asked for, and the rest is made as usual.
TEST(Resources, AFailedMaterialLeavesOutOnlyWhatNeedsIt)
{
    const u32 failed_from = 500;
    for (u32 failed = 0; failed < QV_PRESENT_MATERIALS; failed++) {
        SCOPED_TRACE(failed);
        Scene s;
        QvPresent *p = s.p;
        // The order here fixes the meaning of the failed index in the checks below: 1 is water, 2
        // cloud, 3 fx, 4 fx solid, 5 fx add, 7 sky and 8 paint. Reordering the list means
        // renumbering those checks.
        AssetHandle *slots[QV_PRESENT_MATERIALS] = {&p->ground_mat_asset, &p->water_mat_asset,    &p->cloud_mat_asset,
                                                    &p->fx_mat_asset,     &p->fx_solid_mat_asset, &p->fx_add_mat_asset,
                                                    &p->land_mat_asset,   &p->sky_mat_asset,      &p->paint_mat_asset};
        // Every material gets a handle of its own, so that failing one leaves the others alone.
        // With failed at 4, handle 504 fails, and that is the one in fx_solid_mat_asset.
        for (u32 i = 0; i < QV_PRESENT_MATERIALS; i++) *slots[i] = failed_from + i;
        g_fx.asset_states[failed_from + failed] = ASSET_STATE_FAILED;
        s.start();
        for (const auto &[h, inst] : g_fx.instances) EXPECT_NE(inst.material, 0u) << h;
        for (const auto &[h, batch] : g_fx.batches) EXPECT_NE(batch.material, 0u) << h;
        const bool cloud = failed == 2, water = failed == 1, sky = failed == 7, paint = failed == 8;
        // Each of these comparisons works both ways: the handle must be 0 when its material failed
        // and must not be 0 when another one did. Leaving out too much fails just as leaving out
        // too little does.
        EXPECT_EQ(p->cloud_puffs[0][0] == 0, cloud);
        EXPECT_EQ(p->land_puffs[0] == 0, cloud);
        EXPECT_EQ(p->steam_pool.instances[0] == 0, cloud);
        EXPECT_EQ(p->water_box == 0, water);
        EXPECT_EQ(p->sea_plane == 0, water);
        EXPECT_EQ(p->sky_dome == 0, sky);
        EXPECT_EQ(p->prop_pairs[0][0] == 0, paint);
        EXPECT_EQ(p->batches[QV_BATCH_RAIN] == 0, failed == 4);
        EXPECT_EQ(p->flame_pool.instances[0] == 0, failed == 5);
        EXPECT_EQ(p->soot_pool.instances[0] == 0, failed == 3);
        // Shows and moves over the missing ones are harmless.
        const f32 t[10] = {1, 2, 3, 0, 0, 0, 1, 1, 1, 1};
        qv_pool_show(p, &p->steam_pool, t, 1);
        // The count follows the request even when the cloud material failed and the pool's
        // instances are 0.
        EXPECT_EQ(p->steam_pool.shown, 1u);
    }
}

TEST(Resources, PoolShowTouchesOnlyTheChangedInstances)
{
    Scene s;
    s.start();
    QvPresent *p = s.p;
    QvInstancePool *pool = &p->flame_pool;
    f32 rows[10 * 8] = {};
    // A row is ten floats: position in 0 to 2, rotation in 3 to 6 with w last, and scale from 7
    // on. Row i gets x = i, w = 1 and an x scale of 2, so each instance can be told from its
    // neighbours.
    for (u32 i = 0; i < 8; i++) rows[10 * i] = (f32)i, rows[10 * i + 6] = 1, rows[10 * i + 7] = 2;
    // The steps build on each other, so their order matters. Visibility writes are the difference
    // between the old and new counts, and transform writes are the new count: going from 5 to 2
    // hides 3 and moves 2.
    struct Step {
        u32 count;
        u32 shown_after, visible_writes, transform_writes;
    } steps[] = {
        {3, 3, 3, 3},  // three shown
        {5, 5, 2, 5},  // exactly 3 and 4 shown, the others only moved
        {5, 5, 0, 5},  // the same count: transforms only
        {2, 2, 3, 2},  // 2, 3 and 4 hidden
        {0, 0, 2, 0},  // everything hidden
    };
    for (const Step &st : steps) {
        // Drops the writes of start-up and of earlier steps, so the numbers below belong to one
        // call.
        fx_clear_counts();
        qv_pool_show(p, pool, rows, st.count);
        EXPECT_EQ(pool->shown, st.shown_after) << st.count;
        EXPECT_EQ(g_fx.visible_writes, st.visible_writes) << st.count;
        EXPECT_EQ(g_fx.transform_writes, st.transform_writes) << st.count;
        for (u32 i = 0; i < 8; i++) EXPECT_EQ(g_fx.instances.at(pool->instances[i]).visible, i < st.count ? 1u : 0u);
    }
    qv_pool_show(p, pool, rows, 4);
    const FxInstance &third = g_fx.instances.at(pool->instances[3]);
    // Row 3 was written with x 3, w 1 and scale 2; finding them in the matching fields proves the
    // row layout.
    EXPECT_EQ(third.transform.position.x, 3.0f);
    EXPECT_EQ(third.transform.rotation.w, 1.0f);
    EXPECT_EQ(third.transform.scale.x, 2.0f);
}

TEST(Resources, JitterRecordZeroUsesTheSeedsThemselves)
{
    // Neighbouring seeds are 0x9E37 apart: 0x3B0BF2F6 + 0x9E37 = 0x3B0C912D.
    const u32 seeds[5] = {0x3B0BF2F6u, 0x3B0C912Du, 0x3B0D2F64u, 0x3B0DCD9Bu, 0x3B0E6BD2u};
    f32 r[5];
    for (u32 k = 0; k < 5; k++) {
        u32 st;
        // Each value is the first draw of a newly seeded generator. Five draws in a row from one
        // seed would give other numbers.
        rng_mulberry32_seed(&st, seeds[k]);
        r[k] = rng_mulberry32_f32(&st);
    }
    f32 rec[6];
    qv_jitter_record(0, rec);
    // The cosine and sine share one draw, which is what makes the direction a unit vector.
    EXPECT_FLOAT_EQ(rec[0], cosf(6.28318531f * r[0]));
    EXPECT_FLOAT_EQ(rec[1], sinf(6.28318531f * r[0]));
    // The square root spreads the points evenly over the disc's area; the plain draw would crowd
    // them at the centre. A draw of 0.25 gives radius 0.5.
    EXPECT_FLOAT_EQ(rec[2], sqrtf(r[1]));
    EXPECT_FLOAT_EQ(rec[3], r[2]);
    EXPECT_FLOAT_EQ(rec[4], 0.8f + 0.4f * r[3]);
    EXPECT_FLOAT_EQ(rec[5], r[4]);
    // Every record is a unit direction, a radius and weights in range.
    for (u32 i = 0; i < QV_JITTER_RECORDS; i++) {
        qv_jitter_record(i, rec);
        EXPECT_NEAR(rec[0] * rec[0] + rec[1] * rec[1], 1.0f, 1e-5f);
        EXPECT_TRUE(rec[4] >= 0.8f && rec[4] <= 1.2f);
    }
}

TEST(Resources, WaterLevelStartsFromTheGauge)
{
    // The cases lie on the line (gauge - 85) / 50: 140 gives 55 / 50 = 1.1 and 0 gives -85 / 50 =
    // -1.7. The level is signed and must not be clamped at zero.
    const struct {
        f32 gauge, level;
    } cases[] = {{85, 0}, {140, 1.1f}, {0, -1.7f}};
    for (auto c : cases) {
        Scene s;
        s.start(c.gauge);
        EXPECT_NEAR(s.p->water_level, c.level, 1e-5f) << c.gauge;
    }
}

TEST(Resources, BatchAndPoolMaterialsHoldTheirTables)
{
    Scene s;
    s.start();
    QvPresent *p = s.p;
    // Row i describes batch i, so the rows have to stay in the order of the batch indices.
    const struct {
        u32 capacity;
        f32 emission;
    } batches[QV_FX_BATCHES] = {{900, 300}, {400, 0}, {240, 132000}, {200, 0}, {260, 0}, {260, 0}, {24, 2400}};
    for (u32 i = 0; i < QV_FX_BATCHES; i++) {
        const FxBatch &b = g_fx.batches.at(p->batches[i]);
        EXPECT_EQ(b.capacity, batches[i].capacity) << i;
        EXPECT_NEAR(fx_value(b.material, "qv_fx").y, batches[i].emission, 1e-3f) << i;
        EXPECT_EQ(g_fx.materials.at(b.material).source, p->fx_solid_base_material) << i;
        EXPECT_EQ(fx_value(b.material, "color").w, 1.0f);
    }
    EXPECT_EQ(g_fx.batches.at(p->batches[QV_BATCH_SPLASH]).submesh, p->world_meshes[QV_SLOT_RING]);
    // Flames: the second "qv_fx2" stands; additive base.
    v4 fx2 = fx_value(p->fx_materials[1], "qv_fx2");
    EXPECT_EQ(fx2.z, 1.0f);
    EXPECT_EQ(fx_value(p->fx_materials[1], "qv_fx").y, 156000.0f);
    EXPECT_EQ(g_fx.materials.at(p->fx_materials[1]).source, p->fx_add_base_material);
    EXPECT_EQ(g_fx.materials.at(p->fx_materials[0]).source, p->fx_base_material);
    EXPECT_NEAR(fx_value(p->fx_materials[0], "color").w, 0.34f, 1e-6f);
    EXPECT_NEAR(fx_value(p->fx_materials[2], "color").w, 0.85f, 1e-6f);
    EXPECT_EQ(fx_value(p->storm_cloud_material, "qv_cloud").w, 3.0f);
    EXPECT_EQ(fx_value(p->storm_cloud_material, "qv_cloud2").z, 15.0f);
    // The ground and the two grid materials share the parameter name and differ in its w: -4, 1
    // and 2.
    v4 grid = fx_value(p->ground_material, "qv_grid");
    EXPECT_EQ(grid.w, -4.0f);
    EXPECT_EQ(fx_value(p->grid_material_a, "qv_grid").w, 1.0f);
    EXPECT_EQ(fx_value(p->grid_material_b, "qv_grid").w, 2.0f);
    EXPECT_EQ(g_fx.materials.at(p->ground_material).textures.at("qv_info_tex"), p->info_tex);
    const FxTexture &ground = g_fx.textures.at(p->ground_tex), &info = g_fx.textures.at(p->info_tex);
    EXPECT_EQ(ground.width, 20u);
    EXPECT_EQ(ground.height, 12u);
    EXPECT_EQ(ground.srgb, 1u);
    // The info texture must not be sRGB: sampling would convert its stored values, while the
    // ground's colours need that conversion.
    EXPECT_EQ(info.srgb, 0u);
    EXPECT_EQ(fx_value(p->steam_cloud_material, "qv_cloud2").z, 6.0f);
    EXPECT_EQ(fx_value(p->bright_cloud_material, "qv_cloud2").z, 30.0f);
    const FxInstance &dome = g_fx.instances.at(p->sky_dome);
    EXPECT_EQ(dome.transform.scale.y, 5200.0f);
    EXPECT_EQ(g_fx.instances.at(p->prop_pairs[0][0]).is_static, 1u);
}

TEST(Resources, WithoutLocalLightsTheTenLightsAreZero)
{
    Scene s;
    s.start();
    for (u64 h : s.p->fire_lights) EXPECT_EQ(h, 0u);
    for (u64 h : s.p->beam_lights) EXPECT_EQ(h, 0u);
    // The rest is made as usual.
    EXPECT_NE(s.p->beam_pool.instances[3], 0u);
    EXPECT_EQ(s.p->steam_pool.size, 48u);
}

TEST(Resources, LocalLightsStartSwitchedOff)
{
    Scene s;
    g_fx.lights_feature = true;
    s.start();
    // The fire and beam lights together make ten. The assert stops the test before the lookups
    // below when lights are missing.
    ASSERT_EQ(g_fx.lights.size(), 10u);
    for (u64 h : s.p->fire_lights) {
        const FxLight &l = g_fx.lights.at(h);
        EXPECT_EQ(l.enabled, 0u);
        EXPECT_EQ(l.light.radius, 16.0f);
        // The lights wait below the ground plane at y -50 until something places them.
        EXPECT_EQ(l.light.position[1], -50.0f);
        EXPECT_EQ(l.light.cone_outer, 0.0f);  // a point light
    }
    for (u64 h : s.p->beam_lights) {
        const FxLight &l = g_fx.lights.at(h);
        EXPECT_EQ(l.enabled, 0u);
        EXPECT_EQ(l.light.radius, 70.0f);
        EXPECT_EQ(l.light.direction[1], -1.0f);
        EXPECT_FLOAT_EQ(l.light.cone_outer, 0.4f);
        EXPECT_FLOAT_EQ(l.light.cone_inner, 0.2f);
    }
}
