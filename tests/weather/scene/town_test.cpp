// The town build and the town state apply, over recording doubles of the mesh builder and the
// renderer.
#include <gtest/gtest.h>
#include <math.h>

#include "fakes/town_doubles.h"
#include "support/log_watch.h"
#include "weather/present/qv_present_builders.h"
#include "weather/rules/qv_scenario.h"

namespace {

// Runs the town's six build steps and the state apply, then checks the parts, instances, materials
// and log lines that come out. TownFixture holds both the inputs the steps read and the results
// they write to town and state. The steps go in order from 0 to 5; the last marks the state dirty,
// and the apply then sets visibility and clears the mark. Each new fixture resets the recording
// behind rec(), so a test must copy what it needs before making another. The helper tests call
// their functions directly, without a fixture.
struct TownFixture {
    QvWorld world{};
    QvLand land{};
    QvHeroProp props[8]{};
    f32 bounds[QV_SCENE_MODELS][6]{};
    u8 water[QV_ROWS][QV_COLS]{};
    QvTownContext ctx{};
    QvTownBuild town{};
    QvPlainMaterial plain{};
    QvTownState state{};

    TownFixture()
    {
        rec_reset();
        qv_scenario_setup(&world, 1, 0, 0); // Flash Flood Friday
        land.town_centre[0] = 120, land.town_centre[1] = 48;
        for (auto &b : bounds) b[0] = -1, b[1] = 0, b[2] = -1, b[3] = 1, b[4] = 2, b[5] = 1;
        for (auto &row : water)
            for (u8 &v : row) v = 9;
        for (u32 i = 0; i < 4; i++) {
            QvHeroProp &p = props[i];
            // Each prop gets its own non-zero handle, with 2 in the upper half: prop 1 has
            // 0x200000065. The apply test looks props up by it.
            p.instance = (2ull << 32) | (100 + i);
            // Position and cell agree on a grid of 8 units: prop 1 stands at x 108, and 108 / 8 =
            // 13.5 falls in column 13, while z 44 falls in row 5. Change them together.
            p.position[0] = 100 + 8.0f * (f32)i, p.position[2] = 44;
            p.rotation[3] = 1;
            p.scale[0] = p.scale[1] = p.scale[2] = 2;
            p.column = (i16)(12 + i), p.row = 5;
            p.min_stage = (u8)i; // stages 0..3
            p.visible = 1;
        }
        ctx.land = &land;
        ctx.props = props;
        ctx.prop_count = 4;
        ctx.model_bounds = bounds;
        ctx.cell_water_distance = water;
        ctx.river_north_south = 1;
        ctx.prop_material = (3ull << 32) | 7;
        plain.paint_asset = 1;
    }

    // Returns 0 while steps remain and 1 from step 5, the last.
    i32 step(u32 s) { return qv_present_town_build_step(&town, &ctx, &plain, &world, &state, s); }
    void build() { for (u32 s = 0; s < 6; s++) step(s); }
    // Step 5 gives the arena back and clears the pointer. A test that stops earlier, or starts a
    // rebuild, still holds one, which is released here.
    ~TownFixture() { if (town.arena) arena_destroy(town.arena); }
};

TEST(TownState, GroupClassTable)
{
    std::vector<u32> shown;
    for (u32 g = 0; g < QV_TOWN_GROUPS; g++)
        if (qv_town_group_shown(g, 0, 0)) shown.push_back(g);
    // At stage 0 without scars only groups 7 and 10 show.
    EXPECT_EQ(shown, (std::vector<u32>{7, 10}));
    shown.clear();
    for (u32 g = 0; g < QV_TOWN_GROUPS; g++)
        if (qv_town_group_shown(g, 4, 15)) shown.push_back(g);
    // 15 sets all four scar bits. With them and stage 4 everything shows except group 7.
    EXPECT_EQ(shown, (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10}));
    for (u32 stage = 0; stage <= 4; stage++)
        for (u32 scars = 0; scars < 16; scars++) {
            // Groups 6 and 7 replace each other, so exactly one shows at any stage. The bit of
            // value 2 decides: scars 5 (binary 0101) shows 7, and scars 6 (0110) shows 6.
            EXPECT_NE(qv_town_group_shown(6, stage, scars), qv_town_group_shown(7, stage, scars));
            EXPECT_EQ(qv_town_group_shown(6, stage, scars), (scars & 2) != 0);
        }
    // Group 2 needs no scar, only a stage of at least 3.
    EXPECT_FALSE(qv_town_group_shown(2, 2, 0));
    EXPECT_TRUE(qv_town_group_shown(2, 3, 0));
}

TEST(TownBuild, SixStepsLeaveElevenInvisibleGroups)
{
    TownFixture f;
    // The glow group's count of 2 further down rests on the vane being placed.
    f.ctx.vane_placed = 1;
    f.ctx.office[0] = 116, f.ctx.office[1] = 0.5f, f.ctx.office[2] = 44, f.ctx.office[3] = 9;
    for (u32 s = 0; s < 5; s++) EXPECT_EQ(f.step(s), 0) << s;
    // The build leaves the state alone until step 5, which marks it dirty so that the next apply
    // shows the hidden groups.
    EXPECT_EQ(f.state.dirty, 0u);
    EXPECT_EQ(f.step(5), 1);
    EXPECT_EQ(f.state.dirty, 1u);
    EXPECT_EQ(f.town.arena, nullptr);
    EXPECT_EQ(rec().finish_calls, 3u);
    u32 total = 0;
    for (u32 g = 0; g < QV_TOWN_GROUPS; g++) {
        const QvMapLayer &group = f.town.groups[g];
        EXPECT_LE(group.part_count, 64u);
        total += group.part_count;
        for (u32 i = 0; i < group.part_count; i++) {
            const RecInstance &inst = rec().instances.at(group.instance[i]);
            EXPECT_EQ(inst.visible, 0u);
            EXPECT_EQ(inst.submesh, group.submesh[i]);
            bool glow = g == QV_TOWN_GLOW_GROUP;
            // Glow parts take the emissive material and stay out of the shadows; the parts of all
            // other groups share the prop material and cast static ones.
            EXPECT_EQ(inst.material, glow ? f.town.glow_material : f.ctx.prop_material);
            EXPECT_EQ(inst.static_shadow, glow ? 0u : 1u);
            EXPECT_EQ(inst.casts_shadow, glow ? 0u : 1u);
        }
    }
    // Without this, the loop above would also pass for a town with no parts at all.
    EXPECT_GT(total, 0u);
    EXPECT_EQ(f.town.groups[QV_TOWN_GLOW_GROUP].part_count, 2u); // the two vane rings
    EXPECT_GT(f.town.groups[1].part_count, 0u);                  // the square
    EXPECT_GT(f.town.groups[4].part_count, 0u);                  // the annex
    // The glow material: made once, emissive.
    auto &values = rec().material_values;
    EXPECT_FLOAT_EQ(values.at({f.town.glow_material, "emission_intensity"}).x, 86507.52f);
    EXPECT_FLOAT_EQ(values.at({f.town.glow_material, "smoothness"}).x, 0.6f);
    // The colour byte reaches the material as a plain fraction, 159 / 255 or about 0.624, with no
    // gamma conversion on the way.
    EXPECT_FLOAT_EQ(values.at({f.town.glow_material, "color"}).x, 0x9F / 255.0f);

    // A rebuild destroys the previous town's instances and submeshes first.
    std::vector<u64> old_instances(f.town.groups[1].instance, f.town.groups[1].instance + f.town.groups[1].part_count);
    u64 glow = f.town.glow_material;
    f.step(0);
    for (u64 h : old_instances) EXPECT_EQ(rec().instances.at(h).destroyed, 1u);
    for (u32 g = 0; g < QV_TOWN_GROUPS; g++) EXPECT_EQ(f.town.groups[g].part_count, 0u);
    f.step(1);
    // The material outlives the rebuild and is used again, so rebuilding does not add another one
    // each time.
    EXPECT_EQ(f.town.glow_material, glow);
}

TEST(TownBuild, SlotPastSixtyFourPartsKeepsTheFirst)
{
    TownFixture f;
    // Five flagged land tiles each with river on both sides: 10 sandbag walls of 16 bags.
    f.world = QvWorld{};
    // Each row has river in column 4, the exposed tile in column 5 and a bridge in column 6; the
    // bridge counts as river, which gives the tile its second wall.
    for (u32 r = 0; r < 5; r++) {
        f.world.cells.kind[r][4] = QV_TILE_RIVER;
        f.world.cells.flags[r][5] = QV_TILE_EXPOSED;
        f.world.cells.kind[r][6] = QV_TILE_BRIDGE;
    }
    f.build();
    EXPECT_EQ(f.town.groups[9].part_count, 64u);
    // All 5 * 2 * 16 = 160 bags are still built; the limit of 64 applies to what the group keeps.
    EXPECT_EQ(rec_slot(9).size(), 160u);
    u32 kept = 0;
    for (const QvMapLayer &g : f.town.groups) kept += g.part_count;
    // Every part beyond the limit must have its submesh destroyed, since no group holds its handle
    // any more. For the sandbags that is 160 - 64 = 96.
    EXPECT_EQ(rec().destroyed_submeshes.size(), rec().parts.size() - kept);
}

TEST(TownState, ApplyShowsPropsByStageAndDamage)
{
    TownFixture f;
    f.props[3].damage = 0;
    // Damage 2 means ruined, and it outweighs the stage: prop 1 would otherwise show from stage 1
    // on.
    f.props[1].damage = 2;
    f.build();
    LogWatch log;
    f.state.stage = 2;
    f.state.scars = QV_SCAR_BURNT_SLOPE;
    f.state.county = 0;
    qv_present_town_state_apply(&f.town, nullptr, f.props, 4, &f.state);
    EXPECT_EQ(f.state.dirty, 0u);
    EXPECT_EQ(log.count("qv_present: town state stage 2 scars 2 county 0"), 1u);
    // Prop 0 (stage 0) stays visible without a call; prop 1 is ruined, props 2 (stage 2) shown,
    // prop 3 (stage 3) hidden at stage 2.
    EXPECT_EQ(f.props[0].visible, 1u);
    EXPECT_EQ(f.props[1].visible, 0u);
    EXPECT_EQ(f.props[2].visible, 1u);
    EXPECT_EQ(f.props[3].visible, 0u);
    // All four props start out visible, so only props 1 and 3 change, and only a change costs a
    // call.
    EXPECT_EQ(rec().model_visible_calls, 2u);
    EXPECT_EQ(rec().model_visible.count(f.props[0].instance), 0u);
    // Groups follow the class table.
    for (u32 g = 0; g < QV_TOWN_GROUPS; g++)
        for (u32 i = 0; i < f.town.groups[g].part_count; i++)
            EXPECT_EQ(rec().instances.at(f.town.groups[g].instance[i]).visible,
                      qv_town_group_shown(g, 2, QV_SCAR_BURNT_SLOPE) ? 1u : 0u) << g;

    // Not dirty: nothing happens.
    u32 calls = rec().instance_visible_calls;
    // The first apply cleared the mark, so this one returns without touching an instance or
    // logging.
    qv_present_town_state_apply(&f.town, nullptr, f.props, 4, &f.state);
    EXPECT_EQ(rec().instance_visible_calls, calls);
    EXPECT_EQ(log.count("qv_present: town state"), 1u);

    // Stage 3 shows prop 3; the ruined prop stays hidden at any stage.
    for (u32 stage : {3u, 4u}) {
        // A new stage alone is not noticed; the mark has to be set with it.
        f.state.stage = stage, f.state.dirty = 1;
        qv_present_town_state_apply(&f.town, nullptr, f.props, 4, &f.state);
        EXPECT_EQ(f.props[3].visible, 1u);
        EXPECT_EQ(f.props[1].visible, 0u);
    }
    // Stage 3 adds one call, for prop 3, to the earlier two. Stage 4 changes no prop.
    EXPECT_EQ(rec().model_visible_calls, 3u);
}

TEST(TownState, ChangeDuringTheBuildIsAppliedOnceAfterStepFive)
{
    TownFixture f;
    LogWatch log;
    f.step(0);
    f.step(1);
    f.state.stage = 3, f.state.dirty = 1; // the game's sync during the build
    f.step(2);
    f.step(3);
    f.step(4);
    EXPECT_EQ(f.step(5), 1);
    // The last step must keep the stage set during the build as well as the mark, or the change
    // would be lost.
    EXPECT_EQ(f.state.dirty, 1u);
    qv_present_town_state_apply(&f.town, nullptr, f.props, 4, &f.state);
    qv_present_town_state_apply(&f.town, nullptr, f.props, 4, &f.state);
    EXPECT_EQ(log.count("qv_present: town state stage 3 scars 0 county 0"), 1u);
    // Group 2 shows only from stage 3 on, so its visible parts prove that the new stage was used.
    for (u32 i = 0; i < f.town.groups[2].part_count; i++)
        EXPECT_EQ(rec().instances.at(f.town.groups[2].instance[i]).visible, 1u);
}

TEST(TownBuild, CoastPlinthReachesTheLowestSample)
{
    TownFixture f;
    f.land.land_built_county = 1;
    f.step(0);
    std::vector<RecPart> square = rec_slot(1);
    ASSERT_GE(square.size(), 2u);
    f32 lo = 1e9f, hi = -1e9f;
    // Sample 0 is the centre and the other sixteen lie on the rim, pi / 8 apart. Sample 5 has a =
    // pi / 2 and falls at (136, 133.5).
    for (u32 i = 0; i <= 16; i++) {
        f32 x = 136, z = 118;
        if (i > 0) {
            f32 a = (f32)(i - 1) * 3.14159265f / 8.0f;
            x += 15.5f * cosf(a), z += 15.5f * sinf(a);
        }
        QvLandSample s;
        qv_land_height(&f.land, &f.world, x, z, 1, &s);
        lo = fminf(lo, s.height), hi = fmaxf(hi, s.height);
    }
    const RecPart &plinth = square[0], &paving = square[1];
    EXPECT_EQ(plinth.prim, REC_CYLINDER);
    EXPECT_FLOAT_EQ(plinth.from.x, 136.0f);
    EXPECT_FLOAT_EQ(plinth.from.z, 118.0f);
    // The plinth starts below the lowest sample so that no gap opens under it, and the paving lies
    // above the highest so that no ground pokes through. On flat ground at height 1 they start at
    // 0.96 and 1.18.
    EXPECT_NEAR(plinth.from.y, lo - 0.1f + 0.06f, 1e-4f);
    EXPECT_NEAR(paving.from.y, hi + 0.1f + 0.06f + 0.02f, 1e-4f);
    EXPECT_EQ(plinth.r0, 15.5f);
    EXPECT_EQ(paving.r0, 14.5f);
}

TEST(TownBuild, AnchorAlongTheTownRoadOrFixed)
{
    TownFixture f;
    f.step(0);
    // Copied now, because the second fixture below resets the recording.
    const RecPart fixed = rec_slot(1)[0];
    EXPECT_FLOAT_EQ(fixed.from.x, 176.0f); // no road: x 176 on the centre's z at 0.5
    EXPECT_FLOAT_EQ(fixed.from.z, 48.0f);
    EXPECT_FLOAT_EQ(fixed.to.y, 0.5f + 0.06f + 0.1f);

    TownFixture g;
    const f32 start[2] = {150, 40}, dir[2] = {1, 0};
    QvLandPath *road = qv_land_add_path(&g.land, QV_PATH_ROAD, 2, start, dir, nullptr, 200, 0, 1);
    // A level of 2 all along the road makes the expected height 2 + 0.06, well apart from the
    // fixed anchor's 0.5.
    for (u32 i = 0; i < road->count; i++) road->level[i] = 2.0f;
    g.step(0);
    const RecPart along = rec_slot(1)[0];
    f32 p[2], d[2], level;
    // The anchor lies 18 along the road. The expected point comes from the same walk, so the test
    // does not depend on the exact points qv_land_add_path lays down.
    ASSERT_EQ(qv_polyline_point_at(road, 18, p, d, &level), 1);
    EXPECT_FLOAT_EQ(along.from.x, p[0]);
    EXPECT_FLOAT_EQ(along.from.z, p[1]);
    EXPECT_FLOAT_EQ(along.from.y, 2.06f);
}

TEST(TownHelpers, PolylinePointAt)
{
    QvLandPath path{};
    path.count = 3;
    const f32 pts[3][2] = {{0, 0}, {0, 0.00005f}, {10, 0.00005f}};
    memcpy(path.points, pts, sizeof pts);
    path.level[0] = 1, path.level[1] = 1, path.level[2] = 3;
    // The -7 values are marks: an output that still holds one was not written.
    f32 p[2] = {-7, -7}, d[2] = {-7, -7}, level = -7;
    // The tiny first segment never stops the walk; its length still counts.
    ASSERT_EQ(qv_polyline_point_at(&path, 0, p, d, &level), 1);
    EXPECT_NEAR(p[0], 0.0f, 1e-4f); // t is slightly negative: the skipped length counts
    EXPECT_EQ(d[0], 1.0f);
    EXPECT_NEAR(level, 1.0f, 1e-4f);
    // The tiny segment uses up 0.00005, which leaves 5 of the second segment's 10. Halfway between
    // levels 1 and 3 is 2.
    ASSERT_EQ(qv_polyline_point_at(&path, 5.00005f, p, d, &level), 1);
    EXPECT_NEAR(p[0], 5.0f, 1e-4f);
    EXPECT_NEAR(level, 2.0f, 1e-4f);
    // Past the end, and a one-point polyline: 0 with the outputs untouched.
    p[0] = -7;
    // The whole polyline is 10.00005 long, so 10.1 lies past its end.
    EXPECT_EQ(qv_polyline_point_at(&path, 10.1f, p, d, &level), 0);
    EXPECT_EQ(p[0], -7.0f);
    QvLandPath one{};
    one.count = 1;
    EXPECT_EQ(qv_polyline_point_at(&one, 0, p, d, &level), 0);
    EXPECT_EQ(p[0], -7.0f);
    // Distance 0 on an ordinary polyline: its first point and direction.
    QvLandPath plain{};
    plain.count = 2;
    plain.points[1][0] = 3, plain.points[1][1] = 4;
    ASSERT_EQ(qv_polyline_point_at(&plain, 0, p, d, &level), 1);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_FLOAT_EQ(d[0], 0.6f);
    EXPECT_FLOAT_EQ(d[1], 0.8f);
}

TEST(TownHelpers, TrsMatrix)
{
    m4 m;
    const f32 t[3] = {1, 2, 3}, s[3] = {2, 3, 4};
    // A quarter turn about y, as x, y, z, w: the sine and cosine of half the angle, 45 degrees.
    const f32 yaw90[4] = {0, sinf(0.785398163f), 0, cosf(0.785398163f)};
    qv_trs_matrix(&m, t, yaw90, s);
    // x turns to -z, z to +x; columns scaled per axis.
    const f32 want[16] = {0, 0, -2, 0, 0, 3, 0, 0, 4, 0, 0, 0, 1, 2, 3, 1};
    for (u32 i = 0; i < 16; i++) EXPECT_NEAR(m.m[i], want[i], 1e-6f) << i;
    // A quaternion of any length gives the same rotation (2 / |q| alone would stretch it).
    const f32 doubled[4] = {0, 2 * sinf(0.785398163f), 0, 2 * cosf(0.785398163f)};
    // Doubling makes |q|^2 equal to 4, so the factor 2 / |q|^2 is 0.5. The first entry is then 1 -
    // 0.5 * 2 = 0, as for the unit quaternion.
    m4 n;
    qv_trs_matrix(&n, t, doubled, s);
    for (u32 i = 0; i < 16; i++) EXPECT_NEAR(n.m[i], want[i], 1e-6f) << i;
    const f32 zero[4] = {0, 0, 0, 0};
    // A quaternion of zeros must give no rotation; dividing by its length would fill the matrix
    // with NaN.
    qv_trs_matrix(&m, t, zero, s);
    const f32 scale_only[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    for (u32 i = 0; i < 16; i++) EXPECT_EQ(m.m[i], scale_only[i]) << i;
}

TEST(TownHelpers, TownRoadIsTheFirstRoadNearTheCentre)
{
    QvLand land{};
    land.town_centre[0] = 100, land.town_centre[1] = 50;
    const f32 dir[2] = {1, 0};
    const f32 far[2] = {100, 121}, track[2] = {100, 50}, near_a[2] = {160, 50}, near_b[2] = {100, 60};
    qv_land_add_path(&land, QV_PATH_ROAD, 1, far, dir, nullptr, 20, 0, 1);     // 71 away
    qv_land_add_path(&land, QV_PATH_TRACK, 1, track, dir, nullptr, 20, 0, 1);  // not a road
    EXPECT_EQ(qv_land_town_road(&land), nullptr);
    qv_land_add_path(&land, QV_PATH_ROAD, 1, near_a, dir, nullptr, 20, 0, 1);
    qv_land_add_path(&land, QV_PATH_ROAD, 1, near_b, dir, nullptr, 20, 0, 1);
    // The first path in range wins, not the closest: near_a is 60 away and near_b only 10. Index 2
    // follows from the far road and the track being added before it.
    EXPECT_EQ(qv_land_town_road(&land), &land.land_paths[2]);
}

TEST(TownHelpers, PlainMaterialWaitsForItsAsset)
{
    rec_reset();
    QvPlainMaterial plain{};
    rec().paint_loaded = false;
    ColorF32 white = {1, 1, 1, 1};
    // Until the asset has loaded the result is 0 and nothing is made, so the caller can ask again
    // later.
    EXPECT_EQ(qv_present_plain_material(nullptr, &plain, &white, 0.18f), 0u);
    rec().paint_loaded = true;
    u64 a = qv_present_plain_material(nullptr, &plain, &white, 0.18f);
    u64 b = qv_present_plain_material(nullptr, &plain, &white, 0.5f);
    EXPECT_NE(a, b);
    // The shared material is made by the first call that succeeds and reused by the second. The
    // early call adds nothing to the count.
    EXPECT_EQ(rec().materials_made, 3u); // the shared material once, then two instances
    EXPECT_FLOAT_EQ(rec().material_values.at({b, "smoothness"}).x, 0.5f);
    EXPECT_EQ(rec().material_values.at({b, "metallic"}).x, 0.0f);
}

} // namespace
