// Cell props over the recording renderer: the variant rule, crop growth with its hysteresis,
// the crop colour, the prop transform's limits and the wind-lean spring.
#include "fakes/fx_fake.h"
#include "weather/present/qv_present_crops.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

namespace {

QvTile farm(f32 moisture, f32 health)
{
    QvTile t{};
    t.kind = QV_TILE_FARM;
    t.moisture = moisture;
    t.health = health;
    return t;
}

// The moisture that gives a healthy farm this target growth (the rule rises with moisture).
f32 moisture_for(f32 growth)
{
    f32 lo = 26.0f, hi = 58.0f;
    for (u32 i = 0; i < 60; i++) {
        const f32 mid = 0.5f * (lo + hi);
        QvTile t = farm(mid, 100);
        (qv_crop_target_growth(&t) < growth ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
}

class CellProps : public ::testing::Test {
  protected:
    void SetUp() override
    {
        fx_reset();
        memset(&p, 0, sizeof p);
        memset(&world, 0, sizeof world);
        p.renderer = fx_renderer();
        for (u32 i = 0; i < QV_WORLD_MESHES; i++) p.world_meshes[i] = 1000 + i;
    }
    // A farm or forest cell with a material and its first prop, as the map build leaves it.
    QvPresentCell *cell(u32 column, u32 row, const QvTile &t, f32 growth)
    {
        qv_set_tile(&world, row, column, &t);
        QvPresentCell *c = &p.cells[row][column];
        c->material = 500 + row * QV_COLS + column;
        c->growth = growth;
        c->shown_color[0] = c->shown_color[1] = c->shown_color[2] = -1, c->shown_color[3] = 1;
        u32 v = qv_cell_prop_variant(&t, column, row);
        if (t.kind == QV_TILE_FARM) v = growth < 0.3f ? QV_PROP_CROPS_POOR : QV_PROP_CROPS_HEALTHY;
        qv_cell_prop_place(&p, column, row, v, 0.5f);
        return c;
    }
    const FxInstance &instance(const QvPresentCell *c) { return g_fx.instances.at(c->instance); }

    static QvPresent p;
    static QvWorld world;
};
QvPresent CellProps::p;
QvWorld CellProps::world;

TEST_F(CellProps, variant_rule)
{
    struct Case {
        u8 kind;
        f32 moisture, health, fuel;
        u32 column, row;
        u32 variant;
        f32 growth; // the target growth, farms only
    } cases[] = {
        {QV_TILE_FARM, 26, 100, 0, 0, 0, QV_PROP_CROPS_POOR, 0.0f},    // dry: nothing grows
        {QV_TILE_FARM, 10, 100, 0, 0, 0, QV_PROP_CROPS_POOR, 0.0f},
        {QV_TILE_FARM, 58, 60, 0, 0, 0, QV_PROP_CROPS_HEALTHY, 1.0f},  // wet and healthy: full
        {QV_TILE_FARM, 80, 100, 0, 0, 0, QV_PROP_CROPS_HEALTHY, 1.0f},
        {QV_TILE_FARM, 58, 0, 0, 0, 0, QV_PROP_CROPS_HEALTHY, 0.3f},   // dead plants still make 0.3
        {QV_TILE_FOREST, 0, 0, 34.9f, 3, 4, QV_PROP_CHARRED, 0},
        {QV_TILE_FOREST, 0, 0, 35, 3, 4, QV_PROP_TREES_A, 0},          // odd: clump A
        {QV_TILE_FOREST, 0, 0, 35, 4, 4, QV_PROP_TREES_B, 0},          // even: clump B
        {QV_TILE_TOWN, 50, 50, 50, 0, 0, QV_PROP_NONE, 0},
        {QV_TILE_RIVER, 50, 50, 50, 0, 0, QV_PROP_NONE, 0},
    };
    for (const Case &c : cases) {
        QvTile t{};
        t.kind = c.kind, t.moisture = c.moisture, t.health = c.health, t.fuel = c.fuel;
        EXPECT_EQ(qv_cell_prop_variant(&t, c.column, c.row), c.variant) << (u32)c.kind << " " << c.moisture;
        if (c.kind == QV_TILE_FARM) {
            EXPECT_NEAR(qv_crop_target_growth(&t), c.growth, 1e-6f) << c.moisture;
        }
    }
    // Neighbouring forest cells never share a clump; diagonal ones always do.
    QvTile forest{};
    forest.kind = QV_TILE_FOREST, forest.fuel = 80;
    for (u32 r = 0; r + 1 < QV_ROWS; r++)
        for (u32 c = 0; c + 1 < QV_COLS; c++) {
            const u32 v = qv_cell_prop_variant(&forest, c, r);
            EXPECT_NE(v, qv_cell_prop_variant(&forest, c + 1, r));
            EXPECT_NE(v, qv_cell_prop_variant(&forest, c, r + 1));
            EXPECT_EQ(v, qv_cell_prop_variant(&forest, c + 1, r + 1));
        }
}

TEST_F(CellProps, placement_marks_statics_and_charred_shadow_casters)
{
    QvTile forest{};
    forest.kind = QV_TILE_FOREST, forest.fuel = 10;
    QvPresentCell *charred = cell(2, 2, forest, 1);
    QvPresentCell *crops = cell(5, 5, farm(58, 100), 1);
    EXPECT_EQ(instance(charred).submesh, 1005u);
    EXPECT_EQ(instance(charred).material, charred->material);
    EXPECT_EQ(instance(charred).is_static, 1u);
    EXPECT_EQ(instance(charred).casts, 1u) << "made without shadow, then turned into a caster";
    EXPECT_EQ(instance(crops).is_static, 0u);
    EXPECT_EQ(instance(crops).casts, 0u);
    EXPECT_EQ(p.map_instance_count, 2u);
    // Placing again replaces the instance and keeps the count.
    const u64 old = charred->instance;
    qv_cell_prop_place(&p, 2, 2, QV_PROP_TREES_A, 0.5f);
    EXPECT_EQ(g_fx.instances.count(old), 0u);
    EXPECT_EQ(p.map_instance_count, 2u);
    EXPECT_EQ(instance(charred).casts, 0u);
}

TEST_F(CellProps, growth_eases_up_faster_than_it_falls)
{
    QvPresentCell *up = cell(1, 1, farm(58, 100), 0.0f);
    QvPresentCell *down = cell(3, 1, farm(10, 100), 1.0f);
    qv_present_crop_update(&p, &world, 0.1f);
    EXPECT_NEAR(up->growth, 1.0f - expf(-0.11f), 1e-6f);
    EXPECT_NEAR(down->growth, expf(-0.045f), 1e-6f);
}

// A bed keeps its look inside 0.26 .. 0.34 and turns only past either end, with a new instance.
TEST_F(CellProps, crop_beds_switch_with_hysteresis)
{
    struct Case {
        f32 start, target;
        u32 start_variant, end_variant;
    } cases[] = {
        {0.30f, 0.30f, QV_PROP_CROPS_HEALTHY, QV_PROP_CROPS_HEALTHY}, // settles at 0.3: keeps its bed
        {0.30f, 0.30f, QV_PROP_CROPS_POOR, QV_PROP_CROPS_POOR},
        {0.30f, 0.27f, QV_PROP_CROPS_HEALTHY, QV_PROP_CROPS_HEALTHY},
        {0.30f, 0.33f, QV_PROP_CROPS_POOR, QV_PROP_CROPS_POOR},
        {0.30f, 0.20f, QV_PROP_CROPS_HEALTHY, QV_PROP_CROPS_POOR},    // below 0.26: poor
        {0.30f, 0.45f, QV_PROP_CROPS_POOR, QV_PROP_CROPS_HEALTHY},    // above 0.34: healthy
    };
    for (const Case &k : cases) {
        SetUp();
        QvPresentCell *c = cell(6, 3, farm(moisture_for(k.target), 100), k.start);
        qv_cell_prop_place(&p, 6, 3, k.start_variant, 0.5f);
        const u64 first = c->instance;
        for (u32 f = 0; f < 600; f++) qv_present_crop_update(&p, &world, 0.05f);
        EXPECT_NEAR(c->growth, k.target, 2e-3f);
        EXPECT_EQ(c->variant, k.end_variant) << k.start_variant << " toward " << k.target;
        EXPECT_EQ(c->instance != first, k.start_variant != k.end_variant);
        EXPECT_EQ(instance(c).submesh, 1000u + k.end_variant);
    }
}

TEST_F(CellProps, crop_colour_follows_growth_haze_health_and_sunshine)
{
    QvSkyMood mood{};
    f32 c[4];
    QvTile full = farm(58, 100), dead = farm(58, 0);
    qv_crop_color(c, &full, 0.5f, &mood);
    EXPECT_NEAR(c[0], 168 / 255.0f, 1e-5f);
    EXPECT_NEAR(c[1], 168 / 255.0f, 1e-5f);
    EXPECT_NEAR(c[2], 78 / 255.0f, 1e-5f);
    EXPECT_EQ(c[3], 1.0f);
    qv_crop_color(c, &dead, 0.5f, &mood);
    const f32 healthy[3] = {168 / 255.0f, 168 / 255.0f, 78 / 255.0f}, brown[3] = {111 / 255.0f, 94 / 255.0f, 68 / 255.0f};
    for (u32 i = 0; i < 3; i++) EXPECT_NEAR(c[i], brown[i] + 0.35f * (healthy[i] - brown[i]), 1e-5f);
    // The ends of the ramp, and haze paling only young beds.
    qv_crop_color(c, &full, 0.0f, &mood);
    EXPECT_NEAR(c[0], 201 / 255.0f, 1e-5f);
    qv_crop_color(c, &full, 1.0f, &mood);
    EXPECT_NEAR(c[1], 174 / 255.0f, 1e-5f);
    mood.haze = 1;
    f32 hazy[4];
    qv_crop_color(hazy, &full, 1.0f, &mood);
    EXPECT_EQ(memcmp(hazy, c, sizeof c), 0);
    qv_crop_color(hazy, &full, 0.0f, &mood);
    EXPECT_NEAR(hazy[0], 201 / 255.0f + (216 / 255.0f - 201 / 255.0f) * 0.35f, 1e-5f);

    // The update writes the colour once and again only when it moves by 0.008; sunshine greens it.
    QvPresentCell *cl = cell(2, 7, full, 1.0f);
    qv_present_crop_update(&p, &world, 0.016f);
    const u32 writes = g_fx.materials[cl->material].writes;
    EXPECT_EQ(writes, 1u);
    qv_present_crop_update(&p, &world, 0.016f);
    EXPECT_EQ(g_fx.materials[cl->material].writes, writes);
    world.lenses[0].active = 1, world.lenses[0].x = 2.5f, world.lenses[0].y = 7.5f;
    world.lenses[0].radius = 2, world.lenses[0].strength = 1;
    qv_present_crop_update(&p, &world, 0.016f);
    EXPECT_EQ(g_fx.materials[cl->material].writes, writes + 1);
    EXPECT_NEAR(cl->shown_color[0], c[0] + (158 / 255.0f - c[0]) * 0.45f, 1e-5f);
}

// The angle between the prop's up and the world's up, and the side it leans to.
f32 tilt(const LocalTransform &t, f32 *x = nullptr, f32 *z = nullptr)
{
    const quat q = t.rotation;
    // The rotated y axis: the second column of the rotation matrix.
    const f32 ux = 2 * (q.x * q.y - q.w * q.z), uy = 1 - 2 * (q.x * q.x + q.z * q.z), uz = 2 * (q.y * q.z + q.w * q.x);
    if (x) *x = ux;
    if (z) *z = uz;
    return acosf(fminf(1.0f, uy / sqrtf(ux * ux + uy * uy + uz * uz)));
}

TEST_F(CellProps, lean_tilts_trees_and_presses_crops_within_limits)
{
    QvTile forest{};
    forest.kind = QV_TILE_FOREST, forest.fuel = 80;
    QvPresentCell *trees = cell(4, 4, forest, 1);
    QvPresentCell *crops = cell(6, 4, farm(58, 100), 0.5f);
    trees->yaw = crops->yaw = 1.0f;
    struct Case {
        f32 lx, lz;
        f32 tree_tilt, crop_tilt, crop_press; // crop_press: scale y over the growth factor
    } cases[] = {
        {0.05f, 0.0f, 0.05f, 0.006f, 0.92f},
        {0.0f, -0.1f, 0.1f, 0.012f, 0.84f},
        {0.3125f, 0.0f, 0.13f, 0.036f, 0.5f}, // pressed to half height from 0.3125
        {3.0f, 4.0f, 0.13f, 0.036f, 0.5f},    // a huge lean stays within the limits
    };
    const f32 g = 0.4f + 0.6f * 0.5f;
    for (const Case &k : cases) {
        trees->lean[0] = crops->lean[0] = k.lx, trees->lean[1] = crops->lean[1] = k.lz;
        LocalTransform t, c;
        qv_cell_prop_transform(&t, &p, 4, 4, 0.5f);
        qv_cell_prop_transform(&c, &p, 6, 4, 0.5f);
        f32 ux, uz;
        EXPECT_NEAR(tilt(t, &ux, &uz), k.tree_tilt, 1e-4f) << k.lx << " " << k.lz;
        EXPECT_GT(ux * k.lx + uz * k.lz, 0.0f) << "the top leans with the lean";
        EXPECT_EQ(t.scale.y, 1.0f);
        EXPECT_NEAR(tilt(c), k.crop_tilt, 1e-4f);
        EXPECT_NEAR(c.position.x, 8 * 6 + 4 + 1.2f * k.lx, 1e-4f);
        EXPECT_NEAR(c.position.z, 8 * 4 + 4 + 1.2f * k.lz, 1e-4f);
        EXPECT_NEAR(c.scale.y, k.crop_press * g, 1e-5f);
    }
    // No lean: the yaw alone, crops at their growth's height.
    crops->lean[0] = crops->lean[1] = 0;
    LocalTransform c;
    qv_cell_prop_transform(&c, &p, 6, 4, 0.5f);
    EXPECT_NEAR(c.rotation.y, sinf(0.5f), 1e-6f);
    EXPECT_NEAR(c.scale.y, g, 1e-6f);
    EXPECT_EQ(c.position.y, 0.5f);
}

TEST_F(CellProps, without_wind_every_prop_settles_upright)
{
    QvTile forest{};
    forest.kind = QV_TILE_FOREST, forest.fuel = 80;
    QvPresentCell *trees = cell(4, 4, forest, 1);
    QvPresentCell *crops = cell(6, 4, farm(58, 100), 1);
    trees->lean[0] = 0.2f, crops->lean[1] = -0.25f;
    for (u32 f = 0; f < 600; f++) qv_present_cell_lean(&p, &world, 1.0f / 60.0f, (f32)f / 60.0f);
    for (const QvPresentCell *c : {trees, crops}) {
        EXPECT_NEAR(c->lean[0], 0.0f, 1e-4f);
        EXPECT_NEAR(c->lean[1], 0.0f, 1e-4f);
        EXPECT_NEAR(tilt(instance(c).transform), 0.0f, 1e-3f);
    }
    // Settled: the spring no longer moves them, so nothing more is written.
    fx_clear_counts();
    for (u32 f = 0; f < 10; f++) qv_present_cell_lean(&p, &world, 1.0f / 60.0f, 10.0f);
    EXPECT_EQ(g_fx.transform_writes, 0u);
}

TEST_F(CellProps, wind_leans_crops_more_than_trees_and_skips_charred_and_bad_steps)
{
    QvTile forest{};
    forest.kind = QV_TILE_FOREST, forest.fuel = 80;
    QvPresentCell *trees = cell(4, 4, forest, 1);
    QvPresentCell *crops = cell(6, 4, farm(58, 100), 1);
    forest.fuel = 5;
    QvPresentCell *charred = cell(8, 4, forest, 1);
    world.wind_x = 0.5f;
    // A non-positive step does nothing at all.
    for (f32 dt : {0.0f, -0.1f}) qv_present_cell_lean(&p, &world, dt, 1.0f);
    EXPECT_EQ(trees->lean[0], 0.0f);
    EXPECT_EQ(g_fx.transform_writes, 0u);
    // A long frame is taken as 0.05 s: one step from rest moves the velocity by 0.05 x 28 x target.
    qv_present_cell_lean(&p, &world, 1.0f, 0.0f);
    const f32 crop_target = 0.3f + sinf(0.7f * (7 * 6 + 3 * 4)) * 0.3f * 0.18f;
    EXPECT_NEAR(crops->lean_velocity[0], 0.05f * 28.0f * crop_target, 1e-5f);
    for (u32 f = 0; f < 300; f++) qv_present_cell_lean(&p, &world, 1.0f / 60.0f, 0.0f);
    EXPECT_NEAR(crops->lean[0], crop_target, 1e-3f);
    EXPECT_NEAR(trees->lean[0], 0.22f + sinf(0.7f * (7 * 4 + 3 * 4)) * 0.3f * 0.18f, 1e-3f);
    EXPECT_EQ(charred->lean[0], 0.0f);
    EXPECT_EQ(instance(charred).transform_writes, 0u);
}

} // namespace
