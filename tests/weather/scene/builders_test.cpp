// The house, tree and town builders, read back as part tables from the recording builder.
#include <gtest/gtest.h>
#include <math.h>

#include "fakes/town_doubles.h"
#include "weather/present/qv_present_builders.h"

namespace {

// Drives the house, tree and town builders through a recording builder, then checks the counts,
// sizes and positions of the parts they emitted. The recorder is state shared by all the tests and
// keeps adding parts until rec_reset(), so a test resets it, directly or by making a TownInputs,
// before it counts. Parts come back in the order they were built, which lets the tests pick them
// out by index. Matrices are column-major with the translation in elements 12 to 14, and points
// are transformed here with w = 1.
v3 transform(const m4 &m, v3 p)
{
    return v3{m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12], m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13],
              m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]};
}

// The slot count must exceed the highest slot the builders under test write to: 3 for a house in
// slot 2, 16 for a tree in slot 15. Returning the builder by value does no harm to the checks,
// since they read the recorder and not the builder.
MeshBuilder begun(u32 slots)
{
    MeshBuilder b{};
    MeshBuilderDesc d{};
    d.slot_count = slots;
    mesh_builder_begin(&b, nullptr, &d);
    return b;
}

TEST(Builders, HouseRidgeAndEaves)
{
    struct Case { f32 yaw, w, h, d; } cases[] = {{0, 6, 4, 5}, {0.7f, 13, 5, 7.5f}, {-2.0f, 3, 2, 2}};
    for (const Case &c : cases) {
        rec_reset();
        MeshBuilder b = begun(3);
        qv_town_house(&b, 2, v3{10, 1, 20}, c.yaw, v3{c.w, c.h, c.d}, 0xC8684A, 0x3D6FB8);
        std::vector<RecPart> parts = rec_slot(2);
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0].size.x, c.w);
        EXPECT_FLOAT_EQ(rec_position(parts[0]).y, 1 + c.h / 2);
        for (u32 k = 1; k <= 2; k++) {
            f32 i = k == 1 ? -1.0f : 1.0f;
            const RecPart &slab = parts[k];
            EXPECT_FLOAT_EQ(slab.size.x, c.w + 0.5f);
            // Mid-plane of the slab: inner edge at the ridge, outer edge at the eaves.
            v3 ridge = transform(slab.matrix, v3{0, 0, -0.31f * c.d * i});
            v3 eave = transform(slab.matrix, v3{0, 0, 0.31f * c.d * i});
            // For the first case (height 4, depth 5, base 1) the ridge is expected at 1 + 4 + 2 =
            // 7 and the eaves at 5 + 0.2 = 5.2, each within 0.05. The tolerance grows with the
            // depth because the slab's tilt and length do too.
            EXPECT_NEAR(ridge.y, 1 + c.h + 0.40f * c.d, 0.01f * c.d);
            EXPECT_NEAR(eave.y, 1 + c.h + 0.04f * c.d, 0.01f * c.d);
            // Both ridges meet over the house's middle line.
            EXPECT_NEAR((ridge.x - 10) * cosf(c.yaw) - (ridge.z - 20) * sinf(c.yaw), 0.0f, 0.01f * c.d) ;
        }
        if (c.yaw == 0) {
            // At yaw 0 the slab's long side (and the ridge) lies along x.
            EXPECT_NEAR(parts[1].matrix.m[0], 1.0f, 1e-6f);
            // Elements 0 and 2 are the world x and z of the slab's local x axis, so 1 and 0 mean
            // that axis is not turned.
            EXPECT_NEAR(parts[1].matrix.m[2], 0.0f, 1e-6f);
        }
    }
}

TEST(Builders, CrownSatellitesAndConiferTiers)
{
    rec_reset();
    MeshBuilder b = begun(1);
    MeshBuilderPart leaf = qv_standard_part(0, 0x58B031);
    // The last two arguments are the satellite count and the base segment count. With 0 satellites
    // only the main ball remains, 6 + 2 = 8 segments by 6.
    qv_prop_crown(&b, &leaf, v3{0, 5, 0}, 2, 17, 0, 6);
    ASSERT_EQ(rec().parts.size(), 1u);
    EXPECT_EQ(rec().parts[0].size.x, 8.0f); // b + 2 segments
    EXPECT_EQ(rec().parts[0].size.y, 6.0f);
    EXPECT_FLOAT_EQ(rec().parts[0].color.x, leaf.color.x * 0.8f);

    rec_reset();
    qv_prop_crown(&b, &leaf, v3{0, 5, 0}, 2, 17, 1, 6);
    ASSERT_EQ(rec().parts.size(), 2u);
    v3 top = rec_position(rec().parts[1]);
    EXPECT_NEAR(top.y, 5 + 0.62f * 2, 1e-5f);
    // Only the distance from the crown's axis is fixed, 0.24 for radius 2; the direction is left
    // open.
    EXPECT_NEAR(sqrtf(top.x * top.x + top.z * top.z), 0.12f * 2, 1e-5f);
    // The satellite is one segment coarser than the main ball in both counts: 7 by 5 against 8 by
    // 6.
    EXPECT_EQ(rec().parts[1].size.x, 7.0f);
    EXPECT_EQ(rec().parts[1].size.y, 5.0f);

    rec_reset();
    // Zero tiers must add nothing. The next call depends on that, as it counts its three parts
    // without a reset.
    qv_prop_conifer(&b, &leaf, v3{0, 0, 0}, 1, 3, 0, 7);
    EXPECT_TRUE(rec().parts.empty());
    qv_prop_conifer(&b, &leaf, v3{0, 0, 0}, 2, 3, 3, 7);
    ASSERT_EQ(rec().parts.size(), 3u);
    // The third of three tiers has index 2, so at scale 2 it starts at 2 * (0.7 + 1.7333) = 4.867
    // with a radius of 2 * (1.45 - 0.5) = 1.9. Tiers rise and narrow as the index grows.
    EXPECT_FLOAT_EQ(rec().parts[2].from.y, 2 * (0.7f + 2.6f * 2 / 3.0f));
    EXPECT_FLOAT_EQ(rec().parts[2].r0, 2 * (1.45f - 0.75f * 2 / 3.0f));
}

TEST(Builders, TreesHaveTrunkAndCrown)
{
    rec_reset();
    MeshBuilder b = begun(16);
    qv_prop_tree(&b, 15, v3{1, 2, 3}, 1, 1, 0, 5); // conifer: trunk + 3 tiers
    ASSERT_EQ(rec().parts.size(), 4u);
    EXPECT_EQ(rec().parts[0].prim, REC_CYLINDER);
    EXPECT_EQ(rec().parts[0].flat, 0u);
    v4 b_col = mesh_builder_color_from_hex(0x34613C);
    EXPECT_FLOAT_EQ(rec().parts[1].color.y, b_col.y); // mix 0 takes colour B
    EXPECT_EQ(rec().parts[1].top, 1.04f);
    rec_reset();
    // The arguments after the scale switch from conifer to broadleaf and move the colour mix from
    // 0 to 1, so the crown's main ball now takes the other colour, darkened by 0.86.
    qv_prop_tree(&b, 15, v3{1, 2, 3}, 1, 0, 1, 5); // broadleaf: trunk + crown of 1 + 4
    ASSERT_EQ(rec().parts.size(), 6u);
    EXPECT_FLOAT_EQ(rec().parts[1].color.y, mesh_builder_color_from_hex(0x80A05E).y * 0.86f);
    rec_reset();
    qv_prop_dead_tree(&b, 3, v3{0, 0, 0}, 1, 9);
    EXPECT_EQ(rec().parts.size(), 4u);
}

// Zeroed inputs for the town builders, with no bridge, no office and a prop count of 0 until a
// test sets them. The context points into this same object, so a copy would still refer to the
// original's arrays; keep it where it was declared.
struct TownInputs {
    QvLand land{};
    QvWorld world{};
    QvHeroProp props[2]{};
    f32 bounds[QV_SCENE_MODELS][6]{};
    u8 water[QV_ROWS][QV_COLS]{};
    QvTownContext ctx{};
    TownInputs()
    {
        rec_reset();
        land.town_centre[0] = 120, land.town_centre[1] = 48;
        // Each model's box is stored as its minimum x, y, z and then its maximum, here 4 wide, 3
        // high and 2 deep. The bridge and flood mark checks derive their numbers from the 3 and
        // the 4.
        for (auto &b : bounds) b[0] = -2, b[1] = 0, b[2] = -1, b[3] = 2, b[4] = 3, b[5] = 1;
        ctx.land = &land;
        ctx.props = props;
        ctx.model_bounds = bounds;
        ctx.cell_water_distance = water;
    }
};

TEST(TownBuilders, BuntingStartAndEnd)
{
    TownInputs t;
    MeshBuilder b = begun(11);
    qv_town_bunting(&t.ctx, &t.world, &b, 96); // starts at 120 - 24 = 96: nothing
    EXPECT_TRUE(rec_slot(3).empty());
    // No reset is needed here, because the call before added nothing. The next pole would stand at
    // 126, past the end at 117.
    qv_town_bunting(&t.ctx, &t.world, &b, 117);
    std::vector<RecPart> parts = rec_slot(3);
    ASSERT_EQ(parts.size(), 3u * 12u); // poles at 96, 106, 116: two poles and ten pennants each
    EXPECT_EQ(parts[0].from.x, 96.0f);
    EXPECT_EQ(parts[0].from.z, 48.0f - 3.4f);
    EXPECT_EQ(parts[0].from.y, 0.6f);
    rec_reset();
    // With a bridge at x 60 the row starts at 68, 8 past it, and no longer at 96. An end of 70
    // therefore yields a pole where it would otherwise yield nothing.
    t.ctx.bridge = QvBridgeMark{1, 60, 52, 0};
    qv_town_bunting(&t.ctx, &t.world, &b, 70);
    ASSERT_FALSE(rec_slot(3).empty());
    EXPECT_EQ(rec_slot(3)[0].from.x, 68.0f);
}

TEST(TownBuilders, AnnexNeedsAnOffice)
{
    TownInputs t;
    MeshBuilder b = begun(11);
    qv_town_office_annex(&t.ctx, &b);
    EXPECT_TRUE(rec_slot(4).empty());
    t.ctx.office[0] = 100, t.ctx.office[1] = 1, t.ctx.office[2] = 40, t.ctx.office[3] = 10;
    qv_town_office_annex(&t.ctx, &b);
    EXPECT_EQ(rec_slot(4).size(), 6u); // house (3), pole, flag, emblem
}

TEST(TownBuilders, SchoolWithoutAFlatSiteIsMissing)
{
    TownInputs t;
    t.land.town_centre[0] = 0, t.land.town_centre[1] = -66; // every try lands on the map
    MeshBuilder b = begun(11);
    qv_town_school(&t.ctx, &t.world, &b);
    EXPECT_TRUE(rec_slot(2).empty());
    t.land.town_centre[0] = -200, t.land.town_centre[1] = 30; // west of the map, level land
    qv_town_school(&t.ctx, &t.world, &b);
    EXPECT_EQ(rec_slot(2).size(), 10u); // house, tower, bell, spire, yard, line, two goals
}

TEST(TownBuilders, SandbagsOnlyOnWestAndEastEdges)
{
    TownInputs t;
    t.world.cells.kind[5][5] = QV_TILE_RIVER;
    // All four neighbours of the river tile are exposed, so the missing bags to the north and
    // south come from the edge rule and not from the flags.
    for (auto [r, c] : {std::pair{5, 4}, {5, 6}, {4, 5}, {6, 5}}) t.world.cells.flags[r][c] = QV_TILE_EXPOSED;
    t.world.cells.height[5][4] = 1.5f;
    MeshBuilder b = begun(11);
    qv_town_sandbags(&t.world, &b);
    std::vector<RecPart> bags = rec_slot(9);
    ASSERT_EQ(bags.size(), 32u);
    u32 west_tile = 0, east_tile = 0;
    for (const RecPart &p : bags) {
        EXPECT_EQ(p.prim, REC_ROUND_BOX);
        f32 x = rec_position(p).x;
        // Both lines stand 1.4 back from the river tile's edges: 40 - 38.6 to the west and 49.4 -
        // 48 to the east. The comparison is exact, so a bag that is off by any amount is counted
        // on neither side.
        if (x == 8 * 4 + 6.6f) west_tile++;
        if (x == 8 * 6 + 1.4f) east_tile++;
    }
    EXPECT_EQ(west_tile, 16u);
    EXPECT_EQ(east_tile, 16u);
    // Only the west tile is raised to 1.5, so a first bag at 1.72 also shows that this tile is
    // built first.
    EXPECT_FLOAT_EQ(rec_position(bags[0]).y, 1.5f + 0.22f);
    EXPECT_FLOAT_EQ(rec_position(bags[8]).z, 8 * 5 + 0.5f + 0.47f);
}

TEST(TownBuilders, BridgeRepairsSixKerbStonesARow)
{
    for (f32 ew : {0.0f, 1.0f}) {
        TownInputs t;
        t.ctx.bridge = QvBridgeMark{1, 60, 52, 0};
        t.ctx.river_east_west = ew, t.ctx.river_north_south = 1 - ew;
        t.props[0].column = QV_PROP_BRIDGE_CELL;
        t.props[0].model = QV_MODEL_BRIDGE;
        t.props[0].position[1] = -0.6f;
        t.props[0].scale[0] = 2;
        // A zeroed quaternion is no rotation; w = 1 makes it the identity.
        t.props[0].rotation[3] = 1;
        t.ctx.prop_count = 1;
        MeshBuilder b = begun(11);
        qv_town_bridge_repairs(&t.ctx, &b);
        std::vector<RecPart> parts = rec_slot(8);
        ASSERT_EQ(parts.size(), 15u); // 12 stones, 2 posts, a beam
        u32 sides[2] = {};
        for (u32 i = 0; i < 12; i++) {
            v3 p = rec_position(parts[i]);
            // The bridge crosses the river, so when the river runs east-west the two kerbs lie
            // apart in x, otherwise in z.
            f32 across = ew > 0 ? p.x - 60 : p.z - 52;
            sides[across > 0]++;
        }
        EXPECT_EQ(sides[0], 6u);
        EXPECT_EQ(sides[1], 6u);
        // Prop height plus scale times the model's top plus 0.6: -0.6 + 2 * 3 + 0.6 = 6.
        EXPECT_NEAR(rec_position(parts[13]).y, -0.6f + 2 * 3 + 0.6f, 1e-5f);
    }
    TownInputs none;
    none.ctx.bridge = QvBridgeMark{1, 60, 52, 0};
    MeshBuilder b = begun(11);
    qv_town_bridge_repairs(&none.ctx, &b); // no bridge prop
    EXPECT_TRUE(rec_slot(8).empty());
}

TEST(TownBuilders, FloodMarksOnlyNearWater)
{
    TownInputs t;
    for (auto &row : t.water)
        for (u8 &v : row) v = 9;
    // Water distance is indexed by row, then column. The first prop's cell is 3 from water and the
    // second's stays at 9, so the three parts below belong to the first prop alone.
    t.water[5][3] = 3;
    t.props[0].column = 3, t.props[0].row = 5;
    t.props[1].column = 4, t.props[1].row = 5;
    for (QvHeroProp &p : t.props) p.rotation[3] = 1, p.scale[0] = 1;
    t.props[0].position[0] = 28;
    t.ctx.prop_count = 2;
    MeshBuilder b = begun(11);
    qv_town_flood_marks(&t.ctx, &b);
    std::vector<RecPart> parts = rec_slot(5);
    ASSERT_EQ(parts.size(), 3u);
    // The model is 4 wide at scale 1, which gives a band of 3.26 and a radius of 3.04.
    EXPECT_FLOAT_EQ(parts[0].size.x, 0.8f * 4 + 0.06f);
    EXPECT_FLOAT_EQ(parts[2].r0, 0.76f * 4);
}

TEST(TownBuilders, GardenInThePropsFrame)
{
    rec_reset();
    QvHeroProp prop{};
    prop.position[0] = 10, prop.position[2] = 20;
    // A quaternion holds half the angle, so pi / 4 here turns the prop by 90 degrees about y.
    prop.rotation[1] = sinf(0.785398163f), prop.rotation[3] = cosf(0.785398163f); // yaw 90
    prop.scale[0] = 5;
    MeshBuilder b = begun(11);
    qv_town_garden(&b, &prop);
    std::vector<RecPart> parts = rec_slot(0);
    ASSERT_EQ(parts.size(), 8u);
    v3 wall = rec_position(parts[0]);
    // The wall stands at x 3.5. If the scale of 5 were applied, it would be 32.5 away from the
    // prop and not 6.5.
    EXPECT_NEAR(wall.x, 10 - 6.5f, 1e-5f); // local -z turns to -x, scale ignored
    EXPECT_NEAR(wall.z, 20, 1e-5f);
}

} // namespace
