// The land function: reference values worked from the formulas, the map's edge, paths and the
// two placement tests.
#include <gtest/gtest.h>
#include <math.h>

#include "weather/present/qv_present.h"
#include "weather/present/qv_present_land.h"

namespace {

// A flat county: every tile plain at height 0.
QvWorld *flat_world()
{
    // One static world is wiped and handed out each time, so a second call also clears what an
    // earlier caller still holds a pointer to.
    static QvWorld w;
    w = QvWorld{};
    return &w;
}

QvLand empty_land(u32 county)
{
    QvLand land{};
    land.land_built_county = county;
    land.town_centre[0] = 128, land.town_centre[1] = 48;
    return land;
}

TEST(Land, HashesEqualHandWorkedValues)
{
    struct Case { u32 x, salt, want; } hashes[] = {
        {0, 0, 0},
        {1, 0x55ACDD98u, 9423478},
        {0xDEADBEEFu, 0x23F04C17u, 2321956},
    };
    for (const Case &c : hashes) EXPECT_EQ(qv_prop_hash24(c.x, c.salt), c.want) << c.x;
    struct Pcg { u32 v, want; } pcg[] = {{0, 129708002u}, {1, 2831084092u}, {0x9E3779B9u, 2419168863u}};
    for (const Pcg &c : pcg) EXPECT_EQ(qv_pcg_hash(c.v), c.want) << c.v;
}

TEST(Land, NoiseIsZeroOnLatticeAndContinuousAcrossFaces)
{
    for (i32 i = -3; i <= 3; i++) EXPECT_EQ(qv_gradient_noise3((f32)i, (f32)(2 * i), (f32)(-i), 7), 0.0f);
    // Either side of the faces x = 3, y = -1 and z = 5.
    const f32 e = 1e-4f;
    // The samples are 0.0002 apart and may differ by 0.002, which allows a slope of 10 but catches
    // a larger jump at the face.
    EXPECT_NEAR(qv_gradient_noise3(3 - e, 0.3f, 0.7f, 11), qv_gradient_noise3(3 + e, 0.3f, 0.7f, 11), 2e-3f);
    EXPECT_NEAR(qv_gradient_noise3(0.4f, -1 - e, 0.2f, 11), qv_gradient_noise3(0.4f, -1 + e, 0.2f, 11), 2e-3f);
    EXPECT_NEAR(qv_gradient_noise3(0.6f, 0.1f, 5 - e, 11), qv_gradient_noise3(0.6f, 0.1f, 5 + e, 11), 2e-3f);
    // No octaves add up to zero; one octave is a single noise sample at x and z times 0.01, here
    // 1.23 and 4.56, with the middle coordinate 1.02 made from the seed 5.
    EXPECT_EQ(qv_fbm_noise(123.0f, 456.0f, 0.01f, 0, 5), 0.0f);
    f32 one = qv_fbm_noise(123.0f, 456.0f, 0.01f, 1, 5);
    EXPECT_FLOAT_EQ(one, qv_gradient_noise3(1.23f, 5 * 0.13f + 0.37f, 4.56f, 5));
}

TEST(Land, PalettesTable)
{
    QvCountyPalette p0 = qv_county_palette(0), p1 = qv_county_palette(1), p2 = qv_county_palette(2);
    QvCountyPalette other = qv_county_palette(7);
    EXPECT_EQ(p0.colors[0], 0x6CB83Eu);
    EXPECT_EQ(p0.colors[17], 0xCFE4F2u);
    EXPECT_EQ(p1.colors[9], 0xA889C2u);
    EXPECT_EQ(p2.colors[13], 0x3A6A40u);
    EXPECT_EQ(memcmp(&other, &p0, sizeof p0), 0);
    EXPECT_EQ(p0.snow_line, 165.0f);
    EXPECT_EQ(p1.snow_line, 260.0f);
    EXPECT_EQ(p2.snow_line, 150.0f);
    EXPECT_EQ(p1.mountain_scale, 0.35f);
    EXPECT_EQ(p0.mountain_scale, 1.0f);
    EXPECT_EQ(p1.has_sea, 1u);
    EXPECT_EQ(p0.has_sea + p2.has_sea, 0u);
    f32 lin[4];
    // One colour reaches both branches: 0x0A lies on the linear segment, 0x80 on the power curve,
    // 0xFF maps to 1, and alpha passes through undecoded.
    qv_srgb_to_linear(0xFF0A80, 0.5f, lin);
    EXPECT_FLOAT_EQ(lin[0], 1.0f);
    EXPECT_FLOAT_EQ(lin[1], 10.0f / 255.0f / 12.92f);
    EXPECT_NEAR(lin[2], 0.2158605f, 1e-6f);
    EXPECT_EQ(lin[3], 0.5f);
}

TEST(Land, GradedStepsGiveTheGroundGrid)
{
    f32 x[512], z[512];
    u32 nx = qv_land_graded_steps(0, 160, -2620, 2780, x, 512);
    u32 nz = qv_land_graded_steps(0, 96, -2652, 2748, z, 512);
    ASSERT_EQ(nx, 155u);
    ASSERT_EQ(nz, 141u);
    EXPECT_NEAR(x[0], -2645.8f, 0.05f);
    EXPECT_NEAR(x[nx - 1], 2805.8f, 0.05f);
    EXPECT_NEAR(z[0], -2825.8f, 0.05f);
    EXPECT_NEAR(z[nz - 1], 2921.8f, 0.05f);
    for (u32 i = 1; i < nx; i++) EXPECT_LT(x[i - 1], x[i]);
    u32 first = 0;
    while (x[first] < 0) first++;
    // Compared exactly: multiples of 4 have no rounding error as floats, so grid lines fall right
    // on the map's edges at 0 and 160.
    for (u32 k = 0; k <= 40; k++) EXPECT_EQ(x[first + k], 4.0f * (f32)k);
    first = 0;
    while (z[first] < 0) first++;
    for (u32 k = 0; k <= 24; k++) EXPECT_EQ(z[first + k], 4.0f * (f32)k);
    EXPECT_EQ(qv_land_graded_steps(0, 160, -2620, 2780, x, 10), 10u); // capacity holds
}

TEST(Land, HeightIsMinusEightOnAndInsideTheMap)
{
    QvLand land = empty_land(0);
    QvWorld *w = flat_world();
    // The points cover the middle, two corners and two edges, so the border itself counts as map;
    // half a unit past it the height must already differ.
    const f32 points[][2] = {{80, 48}, {0, 0}, {160, 96}, {160, 50}, {30, 0}};
    for (const auto &p : points) {
        QvLandSample s;
        qv_land_height(&land, w, p[0], p[1], 1, &s);
        EXPECT_EQ(s.map_distance, 0.0f);
        EXPECT_EQ(s.height, -8.0f) << p[0] << "," << p[1];
    }
    QvLandSample s;
    qv_land_height(&land, w, 160.5f, 50, 1, &s);
    EXPECT_NE(s.height, -8.0f);
}

TEST(Land, WithoutStreamsNoValleyIsCut)
{
    QvLand land = empty_land(0);
    QvWorld *w = flat_world();
    // The nearest of these, 220, is 60 units from the map's east edge at 160. A distance of 1e9
    // stands for no path found.
    for (f32 x : {220.0f, 400.0f, -300.0f}) {
        QvLandSample s;
        qv_land_height(&land, w, x, 48, 0, &s);
        EXPECT_EQ(s.stream_distance, 1e9f);
        EXPECT_EQ(s.road_distance, 1e9f);
        // 46 units out the land is the wild height itself.
        EXPECT_FLOAT_EQ(s.height, qv_land_wild_height(&land, x, 48, s.map_distance, nullptr));
    }
}

TEST(Land, StreamCutsAValleyAndABed)
{
    QvLand land = empty_land(0);
    QvWorld *w = flat_world();
    const f32 start[2] = {300, -200}, dir[2] = {0, 1};
    QvLandPath *p = qv_land_add_path(&land, QV_PATH_STREAM, 3, start, dir, nullptr, 600, 0, 1);
    ASSERT_NE(p, nullptr);
    // Setting each level to 1 by hand makes the result predictable: at the centre line the bed
    // lies 2.7 below it, at -1.7.
    for (u32 i = 0; i < p->count; i++) p->level[i] = 1.0f;
    QvLandSample s;
    qv_land_height(&land, w, 300, 48, 0, &s);
    EXPECT_NEAR(s.stream_distance, 0.0f, 1e-3f);
    EXPECT_NEAR(s.height, 1.0f - 2.7f, 1e-4f); // the bed
}

TEST(Land, PathEndsOnTargetAndTheThirteenthIsRefused)
{
    QvLand land = empty_land(0);
    const f32 start[2] = {0, 0}, dir[2] = {1, 0}, target[2] = {30, 0};
    QvLandPath *p = qv_land_add_path(&land, QV_PATH_ROAD, 2, start, dir, target, 1000, 0, 3);
    ASSERT_NE(p, nullptr);
    // Points 1..4 travel 5.45 + 5.9 + 6.35 + 6.8 = 24.5; the fifth step (7.25) reaches past 30.
    ASSERT_EQ(p->count, 6u);
    // The last point is put exactly on the target instead of at the full step, which would have
    // landed at 24.5 + 7.25 = 31.75.
    EXPECT_EQ(p->points[5][0], 30.0f);
    EXPECT_EQ(p->points[5][1], 0.0f);
    EXPECT_NEAR(p->points[4][0], 24.5f, 1e-4f);
    EXPECT_EQ(p->boxes[1][0], 1e9f); // a box without points keeps its empty bounds
    // Eleven more paths fill the twelve places; the next call returns null and leaves the count
    // alone, so a caller has to check the pointer.
    for (u32 i = 1; i < 12; i++) EXPECT_NE(qv_land_add_path(&land, QV_PATH_TRACK, 1, start, dir, nullptr, 50, 1, i), nullptr);
    EXPECT_EQ(land.land_path_count, 12u);
    EXPECT_EQ(qv_land_add_path(&land, QV_PATH_ROAD, 1, start, dir, nullptr, 50, 0, 99), nullptr);
    EXPECT_EQ(land.land_path_count, 12u);
}

TEST(Land, ShoreOnlyOnTheCoast)
{
    for (u32 county : {0u, 2u}) {
        QvLand land = empty_land(county);
        for (f32 x : {100.0f, 260.0f, 900.0f}) EXPECT_EQ(qv_coast_shore_blend(&land, x, 48), 0.0f);
    }
    QvLand coast = empty_land(1);
    EXPECT_EQ(qv_coast_shore_blend(&coast, 100, 48), 0.0f);
    EXPECT_EQ(qv_coast_shore_blend(&coast, 400, 48), 1.0f);
}

TEST(Land, MapGroundTakesTheHighestCellAndWaterCountsLow)
{
    QvWorld *w = flat_world();
    w->cells.height[11][19] = 5;
    // The neighbours are higher, so if the lookup reached them at this corner the answer would be
    // 9, not 5.
    w->cells.height[11][18] = 9, w->cells.height[10][19] = 9, w->cells.height[10][18] = 9;
    u8 kind = 99;
    EXPECT_EQ(qv_map_ground_at(w, 160, 96, &kind), 5.0f); // all four corners are (19, 11)
    EXPECT_EQ(qv_map_ground_at(w, 400, 300, &kind), 5.0f); // clamped onto the map
    // River, bridge and sea give 0.3 whether the cell's height is above or below that, while hills
    // keep their own 4.
    struct Case { u8 kind; f32 height; f32 want; } cases[] = {
        {QV_TILE_RIVER, -3, 0.3f}, {QV_TILE_BRIDGE, 4, 0.3f}, {QV_TILE_SEA, -6, 0.3f}, {QV_TILE_HILLS, 4, 4.0f},
    };
    for (const Case &c : cases) {
        w->cells.kind[11][19] = c.kind, w->cells.height[11][19] = c.height;
        EXPECT_EQ(qv_map_ground_at(w, 160, 96, &kind), c.want);
        EXPECT_EQ(kind, c.kind);
    }
    // On a shared edge the later cell must be strictly higher to win.
    QvWorld *f = flat_world();
    // Cells (0, 0) and (0, 1) meet at x = 8 and both have height 0, so the farm, looked at first,
    // keeps the place.
    f->cells.kind[0][0] = QV_TILE_FARM, f->cells.kind[0][1] = QV_TILE_TOWN;
    EXPECT_EQ(qv_map_ground_at(f, 8, 4, &kind), 0.0f);
    EXPECT_EQ(kind, QV_TILE_FARM);
}

TEST(Land, SightlineWedge)
{
    // The factors are the sine and cosine of 0.7, a unit vector taken from the map's centre (80,
    // 48), so 150 and 300 are distances along the view. The point 300 out passes with a reach of
    // 250, so reach is not counted from the centre. The last case steps 200 sideways.
    struct Case { f32 x, z, reach; bool want; const char *why; } cases[] = {
        {80, 48, 200, false, "on the map"},
        {160.4f, 96, 200, false, "within 0.5 of the map"},
        {80 + 0.64421767f * 150, 48 + 0.7648422f * 150, 200, true, "along the view"},
        {80 + 0.64421767f * 300, 48 + 0.7648422f * 300, 200, false, "beyond the reach"},
        {80 + 0.64421767f * 300, 48 + 0.7648422f * 300, 250, true, "within a longer reach"},
        {-100, -100, 200, false, "behind the map"},
        {80 + 0.64421767f * 150 + 0.7648422f * 200, 48 + 0.7648422f * 150 - 0.64421767f * 200, 200, false,
         "too far across"},
    };
    for (const Case &c : cases) EXPECT_EQ(qv_land_in_sightline(c.x, c.z, c.reach), c.want) << c.why;
}

TEST(Land, FlatSpotRefusals)
{
    QvLand land = empty_land(0);
    QvWorld *w = flat_world();
    f32 h = -1;
    ASSERT_TRUE(qv_land_flat_spot(&land, w, -60, 48, 5, &h, 0));
    QvLandSample s;
    qv_land_height(&land, w, -60, 48, 1, &s);
    EXPECT_EQ(h, s.height);

    // A point 120 along the view from the map's centre, about (157, 140); the last argument
    // decides whether the sightline refuses it.
    const f32 view[2] = {80 + 0.64421767f * 120, 48 + 0.7648422f * 120};
    EXPECT_FALSE(qv_land_flat_spot(&land, w, view[0], view[1], 5, &h, 0)) << "sightline";
    EXPECT_TRUE(qv_land_flat_spot(&land, w, view[0], view[1], 5, &h, 1)) << "sightline allowed";
    EXPECT_FALSE(qv_land_flat_spot(&land, w, -3, 48, 5, &h, 0)) << "next to the map";

    const f32 start[2] = {-80, -200}, dir[2] = {0, 1};
    QvLand roads = empty_land(0);
    qv_land_add_path(&roads, QV_PATH_ROAD, 2, start, dir, nullptr, 600, 0, 1);
    // The same place passes without a road, so the refusal below comes from the road along x =
    // -80, 10 units away and inside the clearance of 12.
    ASSERT_TRUE(qv_land_flat_spot(&land, w, -70, 48, 5, &h, 0));
    EXPECT_FALSE(qv_land_flat_spot(&roads, w, -70, 48, 12, &h, 0)) << "road within the clearance";
    // Roads are only seen within 16: a wider clearance cannot reach one farther out.
    EXPECT_TRUE(qv_land_flat_spot(&roads, w, -60, 48, 30, &h, 0)) << "road beyond 16";

    // A road high above the land: the centre 16 out is untouched, the probes 11 out are pulled
    // up toward the road's level.
    QvLand raised = empty_land(0);
    QvLandPath *high = qv_land_add_path(&raised, QV_PATH_ROAD, 2, start, dir, nullptr, 600, 0, 1);
    // Lifts the road to 30. From x = -64 a probe 11 out reaches -75, 5 units from the road, where
    // the land is pulled up.
    for (u32 i = 0; i < high->count; i++) high->level[i] = 30;
    ASSERT_TRUE(qv_land_flat_spot(&land, w, -64, 48, 5, &h, 0));
    EXPECT_FALSE(qv_land_flat_spot(&raised, w, -64, 48, 5, &h, 0)) << "a probe off level";

    QvLand streams = empty_land(0);
    qv_land_add_path(&streams, QV_PATH_STREAM, 2, start, dir, nullptr, 600, 0, 1);
    // The stream is 10 units away, outside the clearance of 5, and still refuses the spot.
    EXPECT_FALSE(qv_land_flat_spot(&streams, w, -70, 48, 5, &h, 0)) << "stream within 16";

    QvLand coast = empty_land(1);
    EXPECT_FALSE(qv_land_flat_spot(&coast, w, 400, 48, 5, &h, 1)) << "at sea";
}

} // namespace

TEST(Land, DistrictLabelsAndTheLastForEveryLaterIndex)
{
    struct Row {
        u32 index, kind, first, end, min;
        const char *caption;
    };
    // Ranges are half open: the farms split at column 9 and the forests at 14, with 20 as the end
    // of the map. Index 5 is the last entry, and 6 and 0xFFFFFFFF must fall back to it.
    const Row rows[] = {
        {0, QV_TILE_FARM, 0, 9, 4, "WESTERN FARMS"}, {1, QV_TILE_FARM, 9, 14, 3, "RIVERSIDE FIELDS"},
        {2, QV_TILE_TOWN, 0, 20, 3, "TOWN"},         {3, QV_TILE_BRIDGE, 0, 20, 1, "BRIDGE"},
        {4, QV_TILE_FOREST, 0, 14, 4, "NORTH FOREST"}, {5, QV_TILE_FOREST, 14, 20, 4, "EASTWOOD"},
        {6, QV_TILE_FOREST, 14, 20, 4, "EASTWOOD"},  {0xFFFFFFFFu, QV_TILE_FOREST, 14, 20, 4, "EASTWOOD"},
    };
    for (const Row &r : rows) {
        QvDistrictLabel l{};
        qv_district_label(r.index, &l);
        EXPECT_EQ(l.kind, r.kind) << r.index;
        EXPECT_EQ(l.first_column, r.first) << r.index;
        EXPECT_EQ(l.end_column, r.end) << r.index;
        EXPECT_EQ(l.min_count, r.min) << r.index;
        EXPECT_STREQ(l.caption, r.caption) << r.index;
    }
}
