// The water from the gauge, the flood's debris and the map tint with the town's damage, over the
// recording fake.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "fakes/fx_scene.h"
#include "weather/lane_zero.h"
#include "weather/present/qv_present_town.h"

namespace {

// Starts the scene, then puts it in a quiet state: each cell and the bridge at health 100, a shift
// running at speed 1. A test changes just the values it is about, calls one present function, and
// reads back what the fake recorded or what the call left in p.
struct WaterScene : FxScene {
    WaterScene()
    {
        start();
        p->river_east_west = 1;
        p->mood.dry_color[0] = p->mood.dry_color[1] = p->mood.dry_color[2] = p->mood.dry_color[3] = 1;
        for (u32 r = 0; r < QV_ROWS; r++)
            for (u32 c = 0; c < QV_COLS; c++) p->cell_water_distance[r][c] = 9, game->world.cells.health[r][c] = 100;
        game->world.town_health = game->world.bridge_health = 100;
        game->phase = QV_PHASE_RUNNING;
        game->speed = 1;
        // Well above the start, so that the residue test can set the tick back to 1 and have it
        // taken as a new shift.
        game->world.tick = 10;
        // Last, so that work done by start() is not counted as the test's own.
        fx_clear_counts();
    }
    // The default step is a long one: a few calls bring the eased level and flood to their
    // targets. Tests of the easing itself pass a short dt.
    void water(f32 gauge, f32 dt = 10)
    {
        game->world.gauge = gauge;
        qv_present_water_update(p, game, dt);
    }
    u32 batch_count(u32 batch) { return g_fx.batches.at(p->batches[batch]).count; }
    // Fills slot i and returns a reference into p->props, so a test can watch the prop change. It
    // stands at the centre of its 8-unit cell: column 3 gives x = 28. prop_count only grows, so
    // slots are best filled from 0 up. The bounds belong to the model, and props with the same
    // model share them.
    QvHeroProp &prop(u32 i, i16 column, i16 row, u32 model = 0)
    {
        QvHeroProp &h = p->props[i];
        h = QvHeroProp{};
        // The low half is i + 1, so slot 0 also gets a nonzero low half.
        h.instance = (7ull << 32) | (i + 1);
        h.position[0] = 8.0f * column + 4, h.position[2] = 8.0f * row + 4;
        h.rotation[3] = 1;
        h.scale[0] = h.scale[1] = h.scale[2] = 1;
        h.column = column, h.row = row, h.model = model, h.visible = 1;
        if (p->prop_count <= i) p->prop_count = i + 1;
        // Minimum corner, then maximum: 4 wide, 4 high and 6 deep. The unequal sides let the
        // bridge test see a quarter turn.
        const f32 box[6] = {-2, 0, -3, 2, 4, 3};
        memcpy(p->model_bounds[model], box, sizeof box);
        return h;
    }
    // Four bytes a texel, row by row. The arguments are column then row, the reverse of the cells'
    // [row][column].
    const u8 *ground_texel(u32 c, u32 r) { return p->ground_pixels + 4 * (r * QV_COLS + c); }
    const u8 *info_texel(u32 c, u32 r) { return p->info_pixels + 4 * (r * QV_COLS + c); }
};

} // namespace

TEST(Water, LevelAndBodyFollowTheGauge)
{
    // The level moves 0.02 for each unit of gauge away from 85: (0 - 85) * 0.02 = -1.7 and (140 -
    // 85) * 0.02 = 1.1.
    const struct {
        f32 gauge, level;
    } cases[] = {{85, 0}, {0, -1.7f}, {140, 1.1f}};
    for (auto c : cases) {
        WaterScene s;
        for (u32 i = 0; i < 4; i++) s.water(c.gauge);
        EXPECT_NEAR(s.p->water_level, c.level, 1e-4f) << c.gauge;
        const FxInstance &box = g_fx.instances.at(s.p->water_box);
        // The box keeps its bottom at -2.6 and its top at the water level. At gauge 0 it is 0.9
        // high with its centre at -2.15, so it spans -2.6 to -1.7.
        EXPECT_NEAR(box.transform.scale.y, c.level + 2.6f, 1e-4f);
        EXPECT_NEAR(box.transform.position.y, (c.level - 2.6f) / 2, 1e-4f);
        EXPECT_EQ(box.transform.scale.x, 256.0f);
    }
}

TEST(Water, FloodEasesBackAndTheWoodStops)
{
    WaterScene s;
    for (u32 c = 0; c < QV_COLS; c++) s.game->world.cells.kind[5][c] = QV_TILE_RIVER;
    for (u32 i = 0; i < 4; i++) s.water(140);
    EXPECT_NEAR(s.p->flood_amount, 1.0f, 1e-4f);
    qv_present_flood_debris(s.p, &s.game->world, 3);
    EXPECT_GT(s.batch_count(QV_BATCH_PLANKS), 0u);
    s.water(100, 0.5f);
    EXPECT_LT(s.p->flood_amount, 1.0f);
    while (s.p->flood_amount > 0.03f) s.water(100, 0.1f);
    // The batch keeps its old count until the debris is laid again, so this call has to come
    // before the check.
    qv_present_flood_debris(s.p, &s.game->world, 3);
    EXPECT_EQ(s.batch_count(QV_BATCH_PLANKS), 0u);  // a batch whose count fell to 0 stops drawing
}

TEST(Water, ResidueFallsOnlyWhileTheShiftRuns)
{
    WaterScene s;
    // A tenth of a second is enough: the residue jumps up with the gauge and only its fall takes
    // time.
    s.water(110, 0.1f);
    EXPECT_EQ(s.p->flood_residue, 1.0f);
    EXPECT_EQ(fx_value(s.p->ground_material, "qv_mood").w, 1.0f);
    // One scene runs through all the cases, so each starts from the residue the last one left. The
    // falling case comes last and leaves the shift running for the steps after the loop.
    const struct {
        u32 phase, paused;
        bool falls;
    } cases[] = {{QV_PHASE_RUNNING, 1, false}, {QV_PHASE_CLOSED, 0, false}, {QV_PHASE_BOARD, 0, false},
                 {QV_PHASE_RUNNING, 0, true}};
    for (auto c : cases) {
        s.game->phase = c.phase, s.game->paused = c.paused;
        f32 before = s.p->flood_residue;
        for (u32 i = 0; i < 10; i++) s.water(60, 1);
        // Ten seconds take off 0.06, which is 0.006 a second.
        if (c.falls) EXPECT_NEAR(s.p->flood_residue, before - 0.06f, 2e-3f);
        else EXPECT_EQ(s.p->flood_residue, before) << c.phase << c.paused;
    }
    // It still rises with the gauge while paused; a new shift clears it.
    for (u32 i = 0; i < 100; i++) s.water(60, 1);
    // At that rate 110 s in all leave about 1 - 0.66 = 0.34, low enough for the rise to 0.6 below
    // to show.
    ASSERT_LT(s.p->flood_residue, 0.6f);
    s.game->paused = 1;
    s.water(100, 0.1f);
    EXPECT_NEAR(s.p->flood_residue, 0.6f, 1e-5f);
    // The tick goes back from 10 to 1, which marks a new shift. The residue clears although the
    // gauge still stands at 100, and the high water mark starts again from the present level.
    s.game->world.tick = 1;
    s.water(100, 0.1f);
    EXPECT_EQ(s.p->flood_residue, 0.0f);
    EXPECT_EQ(s.p->high_water_mark, s.p->water_level);
}

TEST(Debris, TheBridgeJamsAndClosesAsItBreaks)
{
    // The jam follows 18 times the damage as a whole number: health 54 gives 0.46 * 18 = 8.28, so
    // 8, and health 60 gives 7.2, so 7. The barrier is all or nothing, and appears somewhere
    // between health 60 and 54.
    const struct {
        f32 health;
        u32 jammed, barrier;
    } cases[] = {{100, 0, 0}, {54, 8, 8}, {60, 7, 0}, {0, 18, 8}};
    for (auto c : cases) {
        WaterScene s;
        s.p->bridge_present = 1, s.p->bridge_x = 84, s.p->bridge_z = 44;
        s.game->world.bridge_health = c.health;
        qv_present_flood_debris(s.p, &s.game->world, 1);
        EXPECT_EQ(s.batch_count(QV_BATCH_RUBBLE), c.jammed) << c.health;
        EXPECT_EQ(s.batch_count(QV_BATCH_BARRIER), c.barrier) << c.health;
    }
}

TEST(Debris, DamagedHousesDropRubbleAndLitter)
{
    WaterScene s;
    s.prop(0, 3, 4);
    // This prop and the next have no town cell of their own. With the bridge at full health they
    // add nothing, so the counts below come from the first house alone.
    s.prop(1, QV_PROP_NO_CELL, 0);
    s.prop(2, QV_PROP_BRIDGE_CELL, 0);
    s.game->world.cells.health[4][3] = 0;  // damage 1
    qv_present_flood_debris(s.p, &s.game->world, 1);
    EXPECT_EQ(s.batch_count(QV_BATCH_RUBBLE), 6u + 4u);
    EXPECT_EQ(s.batch_count(QV_BATCH_PLANKS), 4u);
    s.game->world.cells.health[4][3] = 86;  // damage 0.14: below the threshold
    qv_present_flood_debris(s.p, &s.game->world, 1);
    EXPECT_EQ(s.batch_count(QV_BATCH_RUBBLE), 0u);
}

TEST(Debris, ThinEffectsAskForFewerDriftingPieces)
{
    WaterScene s;
    for (auto &row : s.game->world.cells.kind)
        for (u8 &kind : row) kind = QV_TILE_RIVER;
    // Set directly, without a water update, so the full flood needs no easing.
    s.p->flood_amount = 1;
    s.p->effects_density = 0.45f;
    qv_present_flood_debris(s.p, &s.game->world, 2);
    EXPECT_EQ(s.batch_count(QV_BATCH_PLANKS), 67u);
    // One world and time give the same pieces.
    std::vector<LocalTransform> first = g_fx.batches.at(s.p->batches[QV_BATCH_PLANKS]).transforms;
    qv_present_flood_debris(s.p, &s.game->world, 2);
    // The first list is a copy, because the second call writes to the same batch record. Comparing
    // bytes allows no rounding difference at all.
    EXPECT_EQ(memcmp(first.data(), g_fx.batches.at(s.p->batches[QV_BATCH_PLANKS]).transforms.data(),
                     first.size() * sizeof(LocalTransform)),
              0);
}

TEST(Tint, WaterwaysAreNeverHazedAndKeepNeutralWetness)
{
    WaterScene s;
    s.p->mood.haze = 1;
    s.game->world.cells.kind[2][2] = QV_TILE_RIVER;
    s.game->world.cells.kind[2][3] = QV_TILE_BRIDGE;
    // Standing water on the bridge cell must not change its wetness either: both cells are
    // expected to give 64.
    s.game->world.cells.water[2][3] = 20;
    qv_present_map_tint(s.p, &s.game->world);
    for (u32 c : {2u, 3u}) {
        EXPECT_EQ(s.ground_texel(c, 2)[3], 64);
        EXPECT_EQ(s.info_texel(c, 2)[1], 255);
        EXPECT_EQ(s.info_texel(c, 2)[2], 0);
        EXPECT_EQ(s.ground_texel(c, 2)[0], 0x8C);
        EXPECT_EQ(s.ground_texel(c, 2)[2], 0x5C);
    }
    EXPECT_NE(s.ground_texel(4, 2)[0], 0xA9);  // a hazed plain moves toward the dry colour
}

TEST(Tint, DryFarmsAndPlainsTakeTheirWetness)
{
    WaterScene s;
    // A dry farm goes down to 0, while a dry plain stops at 35, and hills at moisture 5 are still
    // at that floor. Forest takes the same neutral 64 as the waterways.
    const struct {
        u8 kind;
        f32 moisture, water;
        u8 alpha;
    } cases[] = {
        {QV_TILE_FARM, 0, 0, 0},       {QV_TILE_PLAIN, 0, 0, 35},    {QV_TILE_HILLS, 5, 0, 35},
        {QV_TILE_FOREST, 0, 0, 64},    {QV_TILE_PLAIN, 95, 0, 226},  {QV_TILE_FARM, 20, 6, 121},
    };
    for (u32 i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        QvCells &cells = s.game->world.cells;
        // Each case has its own column in row 0, so one tint call covers the whole table.
        cells.kind[0][i] = cases[i].kind, cells.moisture[0][i] = cases[i].moisture, cells.water[0][i] = cases[i].water;
    }
    qv_present_map_tint(s.p, &s.game->world);
    for (u32 i = 0; i < sizeof cases / sizeof cases[0]; i++) EXPECT_EQ(s.ground_texel(i, 0)[3], cases[i].alpha) << i;
}

TEST(Tint, FloodCoversOnlyLowCellsOfAStrongFlood)
{
    WaterScene s;
    s.p->water_level = 0.5f;
    for (u32 c = 0; c < QV_COLS; c++) s.p->cell_water_distance[3][c] = 1;
    s.game->world.cells.height[3][4] = 1.69f;  // 1.19 above the water
    s.game->world.cells.height[3][5] = 1.71f;  // more than 1.2 above
    // Too weak a flood to count: even the low cells beside the water must stay at 0.
    s.p->flood_amount = 0.02f;
    qv_present_map_tint(s.p, &s.game->world);
    for (auto &row : s.p->cell_flood)
        for (f32 f : row) ASSERT_EQ(f, 0.0f);
    s.p->flood_amount = 1;
    qv_present_map_tint(s.p, &s.game->world);
    EXPECT_EQ(s.p->cell_flood[3][4], 1.0f);
    EXPECT_EQ(s.p->cell_flood[3][5], 0.0f);
    // A fully flooded cell is written as 0.95, not 1: 242.25 + 0.5 cut to a whole is 242.
    EXPECT_EQ(s.info_texel(4, 3)[2], (u8)(0.95f * 255 + 0.5f));
}

TEST(Tint, ForestPropsDarkenWithFuelAndTurnWhiteWhenBurntOut)
{
    WaterScene s;
    QvPresentCell &cell = s.p->cells[1][1];
    // A made-up handle, entered in the fake by hand so that the colour written to it can be read
    // back.
    cell.material = (9ull << 32) | 1;
    g_fx.materials[cell.material] = FxMaterial{};
    // No real colour is negative, so the first tint must see a change and write.
    cell.shown_color[0] = cell.shown_color[1] = cell.shown_color[2] = -1;
    s.p->mood.ground_tint[0] = 0.5f, s.p->mood.ground_tint[1] = 0.6f, s.p->mood.ground_tint[3] = 1;
    QvCells &cells = s.game->world.cells;
    cells.kind[1][1] = QV_TILE_FOREST, cells.fuel[1][1] = 35;
    qv_present_map_tint(s.p, &s.game->world);
    v4 c = fx_value(cell.material, "color");
    // 35% of the way from the base 0x3A to the tint: 0.2275 + 0.2725 * 0.35 = about 0.323.
    EXPECT_NEAR(c.x, 0x3A / 255.0f + (0.5f - 0x3A / 255.0f) * 0.35f, 1e-6f);
    // The switch to white lies between the two fuels tried: 35 is still tinted, 30 counts as burnt
    // out.
    cells.fuel[1][1] = 30;
    qv_present_map_tint(s.p, &s.game->world);
    c = fx_value(cell.material, "color");
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(c.y, 1.0f);
}

TEST(Tint, AnUnchangedWorldUploadsAndChangesNothing)
{
    WaterScene s;
    s.game->world.cells.fire[0][0] = 30;
    qv_present_map_tint(s.p, &s.game->world);
    // The first tint uploads both the ground and the info texture. After that each is sent only
    // when its own pixels change, as the last step shows.
    EXPECT_EQ(g_fx.texture_updates.size(), 2u);
    fx_clear_counts();
    g_fx.changing_material_writes = 0;
    qv_present_map_tint(s.p, &s.game->world);
    EXPECT_EQ(g_fx.texture_updates.size(), 0u);
    EXPECT_EQ(g_fx.changing_material_writes, 0u);
    s.game->world.cells.fire[0][0] = 31;  // info R moves; the ground colour is already at its burn limit
    qv_present_map_tint(s.p, &s.game->world);
    ASSERT_EQ(g_fx.texture_updates.size(), 1u);
    EXPECT_EQ(g_fx.texture_updates[0].first, s.p->info_tex);
}

TEST(Damage, HousesSinkShowOverlaysAndRuinsHide)
{
    WaterScene s;
    QvHeroProp &h = s.prop(0, 2, 2);
    const u64 model = (5ull << 32) | 1;  // the model the prop's instance draws
    // The fake must know which model the instance draws and which material that model has, since
    // the tint swaps the material and later gives it back.
    g_fx_model_instances[h.instance] = FxModelInstance{model, {}, 1};
    g_fx.model_material[model] = s.p->prop_material;
    s.p->town_stage = 0;
    // Health 60 is damage 0.4: the house stays and the light overlay joins it. Health 20 is 0.8:
    // the house hides and the heavy overlay stands in its place. The repair comes last, to test a
    // jump from 0.8 straight to 0.
    const struct {
        f32 health;
        u8 level, visible, light, heavy;
    } steps[] = {{60, 1, 1, 1, 0}, {20, 2, 0, 0, 1}, {100, 0, 1, 0, 0}};
    for (auto st : steps) {
        s.game->world.cells.health[2][2] = st.health;
        qv_present_map_tint(s.p, &s.game->world);
        EXPECT_EQ(h.damage, st.level) << st.health;
        EXPECT_EQ(h.visible, st.visible);
        EXPECT_EQ(g_fx.instances.at(s.p->prop_pairs[0][1]).visible, st.light);
        EXPECT_EQ(g_fx.instances.at(s.p->prop_pairs[0][0]).visible, st.heavy);
    }
    // Back to exactly 0 is shown even though the last step was large.
    EXPECT_EQ(h.shown_damage, 0.0f);
    EXPECT_EQ(g_fx.model_transform.at(h.instance).position.y, 0.0f);
    EXPECT_EQ(g_fx.given_material.at(h.instance), s.p->prop_material);
    // Level 1 keeps the stage rule: a prop from stage 2 stays hidden at stage 0.
    h.min_stage = 2;
    s.game->world.cells.health[2][2] = 55;
    qv_present_map_tint(s.p, &s.game->world);
    EXPECT_EQ(h.damage, 1u);
    EXPECT_EQ(h.visible, 0u);
    // The damaged house gets a material other than prop_material, so its damage values do not
    // touch props that use the common one.
    u64 damaged = g_fx.given_material.at(h.instance);
    EXPECT_NE(damaged, s.p->prop_material);
    EXPECT_NEAR(fx_value(damaged, "qv_damage").y, 0.56f * 4, 1e-5f);
}

TEST(Damage, ADeepBridgeTurnsItsOverlay)
{
    WaterScene s;
    QvHeroProp &b = s.prop(0, QV_PROP_BRIDGE_CELL, 0, QV_MODEL_BRIDGE);  // box 4 wide, 6 deep
    s.game->world.bridge_health = 0;                                      // d = 0.8: level 2
    qv_present_map_tint(s.p, &s.game->world);
    EXPECT_EQ(b.damage, 2u);
    // The bridge shows its damage through the one prop_single overlay, not through a light and
    // heavy pair as the house does.
    const FxInstance &o = g_fx.instances.at(s.p->prop_single);
    EXPECT_EQ(o.visible, 1u);
    // The overlay's long side is its x, so for a model deeper than wide the sides swap, 6 then 4,
    // and it turns 90 degrees about y. The quaternion's y is then sin 45 = 0.7071.
    EXPECT_EQ(o.transform.scale.x, 6.0f);
    EXPECT_EQ(o.transform.scale.z, 4.0f);
    EXPECT_NEAR(o.transform.rotation.y, 0.70710677f, 1e-6f);
}
