// Map cell dioramas: the edge cases read back as part tables from the recording builder.
#include <gtest/gtest.h>
#include <math.h>

#include "fakes/town_doubles.h"
#include "weather/present/qv_present_cells.h"
#include "weather/rules/qv_scenario.h"

namespace {

// Builds single rows of a map made of one tile kind, changes a few tiles or heights, and checks
// which parts each 8 by 8 cell receives. The usual path is world_of() for the map, build_cell() to
// record a row, and in_cell() to keep one cell's parts. The world and the recorder are both
// shared, and each helper clears its own before use. Cell (c, r) starts at x = 8c, z = 8r, so the
// often used cell (7, 5) covers x 56 to 64 and z 40 to 48.
MeshBuilder begun()
{
    MeshBuilder b{};
    MeshBuilderDesc d{};
    d.slot_count = 20;
    mesh_builder_begin(&b, nullptr, &d);
    return b;
}

// Every tile of one kind at height 0.
QvWorld *world_of(u8 kind)
{
    // One static world serves every call, so a later call overwrites the map an earlier pointer
    // refers to. Finish with one world before asking for the next.
    static QvWorld w;
    w = QvWorld{};
    for (auto &row : w.cells.kind)
        for (u8 &k : row) k = kind;
    return &w;
}

// Despite the name this builds the whole row, neighbours included. The parts are returned as a
// copy, so they outlive the reset in the next call.
std::vector<RecPart> build_cell(QvWorld *w, u32 row)
{
    rec_reset();
    MeshBuilder b = begun();
    qv_present_map_rows(&b, w, row, row + 1);
    return rec().parts;
}

// Parts whose centre lies in cell (c, r).
std::vector<RecPart> in_cell(const std::vector<RecPart> &parts, u32 c, u32 r)
{
    std::vector<RecPart> out;
    for (const RecPart &p : parts) {
        // Cones and cylinders are located by their start point, the others by the position in
        // their matrix.
        v3 at = p.prim == REC_CONE || p.prim == REC_CYLINDER ? p.from : rec_position(p);
        // The ranges are half open, so a part centred on a shared edge counts once, for the cell
        // to the east or south.
        if (at.x >= 8.0f * c && at.x < 8.0f * c + 8 && at.z >= 8.0f * r && at.z < 8.0f * r + 8) out.push_back(p);
    }
    return out;
}

TEST(MapCells, WaterCellWithOnlyWaterNeighboursIsABareBlock)
{
    // A bridge tile counts as water too: amid river it gets the same bare block, from -4 up to
    // -2.4.
    for (u8 kind : {(u8)QV_TILE_RIVER, (u8)QV_TILE_BRIDGE}) {
        QvWorld *w = world_of(QV_TILE_RIVER);
        w->cells.kind[5][7] = kind;
        w->cells.height[5][7] = 3; // ignored: water stands at -2.4
        std::vector<RecPart> parts = in_cell(build_cell(w, 5), 7, 5);
        ASSERT_EQ(parts.size(), 1u);
        const RecPart &block = parts[0];
        EXPECT_EQ(block.slot, (u32)QV_CELL_SLOT_GROUND);
        EXPECT_FLOAT_EQ(rec_position(block).y - block.size.y / 2, -4.0f);
        EXPECT_FLOAT_EQ(rec_position(block).y + block.size.y / 2, -2.4f);
    }
}

TEST(MapCells, RampsOnlyTowardHigherLand)
{
    struct Case { f32 rise; u8 kind; u32 ramps; const char *why; } cases[] = {
        {0.19f, QV_TILE_FOREST, 0, "below 0.2"},
        {0.2f, QV_TILE_FOREST, 1, "exactly 0.2"},
        {3.0f, QV_TILE_FOREST, 1, "well above"},
        {-1.0f, QV_TILE_FOREST, 0, "lower"},
        {3.0f, QV_TILE_RIVER, 0, "toward water"},
    };
    for (const Case &c : cases) {
        QvWorld *w = world_of(QV_TILE_FOREST);
        w->cells.kind[5][8] = c.kind;
        w->cells.height[5][8] = c.rise;
        std::vector<RecPart> parts = in_cell(build_cell(w, 5), 7, 5);
        u32 ground = 0;
        for (const RecPart &p : parts) ground += p.slot == QV_CELL_SLOT_GROUND;
        // The ground slot holds the cell's own block plus one ramp for each neighbour that is high
        // enough.
        EXPECT_EQ(ground, 1 + c.ramps) << c.why;
        if (c.ramps) {
            const RecPart &ramp = parts[1];
            // Its far end lies on the shared edge x = 64.
            v3 far = rec_position(ramp);
            // For a ramp tilted about z, element 0 is the cosine of the slope, so half the length
            // times it is the horizontal reach from the centre to the far end.
            f32 cosa = ramp.matrix.m[0];
            EXPECT_NEAR(far.x + cosa * ramp.size.x / 2, 64.0f, 1e-4f) << c.why;
        }
    }
}

TEST(MapCells, BorderCellsBuildNothingOutward)
{
    QvWorld *w = world_of(QV_TILE_FARM);
    w->cells.kind[0][0] = QV_TILE_RIVER;
    // Water to the east as well leaves the south as the corner cell's only side facing land inside
    // the map.
    w->cells.kind[0][1] = QV_TILE_RIVER;
    std::vector<RecPart> row = build_cell(w, 0);
    // Nothing of the row reaches out over the north or west border.
    for (const RecPart &p : row) {
        v3 at = p.prim == REC_CONE || p.prim == REC_CYLINDER ? p.from : rec_position(p);
        EXPECT_GE(at.z, 0.0f);
        EXPECT_GE(at.x, 0.0f);
    }
    // The corner river cell: its block and one bank (south, 4 slabs) with its stones.
    std::vector<RecPart> parts = in_cell(row, 0, 0);
    u32 banks = 0;
    for (const RecPart &p : parts) banks += p.prim == REC_BOX && p.color.x == mesh_builder_color_from_hex(0x8A7052).x;
    EXPECT_EQ(banks, 4u);

    // A farm on the border: a hedge along the outside edge.
    QvWorld *f = world_of(QV_TILE_FARM);
    f->cells.kind[0][5] = QV_TILE_FARM;
    std::vector<RecPart> farm = in_cell(build_cell(f, 0), 5, 0);
    u32 hedge = 0;
    // The hedge runs 0.25 inside the north border, which tells it apart from the cell's other
    // greenery.
    for (const RecPart &p : farm) hedge += p.slot == QV_CELL_SLOT_GREEN && fabsf(rec_position(p).z - 0.25f) < 1e-4f;
    EXPECT_EQ(hedge, 7u);
}

TEST(MapCells, RoadDirectionAndWiggle)
{
    // No road or water neighbour: north-south.
    QvWorld *w = world_of(QV_TILE_PLAIN);
    w->cells.kind[5][7] = QV_TILE_ROAD;
    std::vector<RecPart> ns;
    // A height of 0.12 is what picks the road slabs out of the cell's parts.
    for (const RecPart &p : in_cell(build_cell(w, 5), 7, 5)) if (p.size.y == 0.12f) ns.push_back(p);
    ASSERT_EQ(ns.size(), 5u);
    EXPECT_EQ(ns[0].size.x, 3.0f);
    EXPECT_FLOAT_EQ(rec_position(ns[0]).z, 44 - 3.2f);

    // Water on both west and east: the wiggle fades toward both ends.
    w->cells.kind[5][6] = QV_TILE_RIVER;
    w->cells.kind[5][8] = QV_TILE_BRIDGE;
    std::vector<RecPart> ew;
    // The whole row is searched here, so the count of 5 also shows that the river and bridge cells
    // add no slab of this height.
    for (const RecPart &p : build_cell(w, 5)) if (p.size.y == 0.12f) ew.push_back(p);
    ASSERT_EQ(ew.size(), 5u);
    // The fade factors are 2/27 and 25/27, the values of 3t² - 2t³ at t = 1/6 and 5/6. The first
    // and last slabs are faded by the near end only, 0.7 * 2/27 = 0.052, and the middle one by
    // both ends, 0.7 * (25/27)² = 0.60. The -1 entries are placeholders for slabs the loop skips.
    const f32 wanted[5] = {0.7f * 0.0740741f, -1, 0.7f * 0.9259259f * 0.9259259f, -1, 0.7f * 0.0740741f};
    // Each slab advances the phase by 0.336 and five make 1.68, the step per column, so the wave
    // carries on unbroken into the next road cell.
    const f32 phase = 1.68f * 7 + 1.468f;
    for (u32 i : {0u, 2u, 4u}) {
        f32 side = rec_position(ew[i]).z - 44;
        EXPECT_NEAR(side, wanted[i] * sinf(phase + 0.336f * (f32)i), 1e-4f) << i;
    }
    EXPECT_NEAR(wanted[0], 0.052f, 0.001f);
    EXPECT_NEAR(wanted[2], 0.60f, 0.001f);

    // Between two land roads the amplitude stays 0.7.
    w->cells.kind[5][6] = QV_TILE_ROAD;
    w->cells.kind[5][8] = QV_TILE_ROAD;
    std::vector<RecPart> land;
    // The neighbours are roads now and have slabs of their own, so the search has to be limited to
    // the cell again.
    for (const RecPart &p : in_cell(build_cell(w, 5), 7, 5)) if (p.size.y == 0.12f) land.push_back(p);
    ASSERT_EQ(land.size(), 5u);
    // The phase is 13.228, so the unfaded offset is 0.7 * 0.614 = 0.43, against about 0.03 beside
    // water.
    EXPECT_NEAR(rec_position(land[0]).z - 44, 0.7f * sinf(phase), 1e-4f);
}

TEST(MapCells, TownCrossStreetNeedsATownToTheSouth)
{
    QvWorld *w = world_of(QV_TILE_TOWN);
    // Every tile is town, yet row 11 gets no cross street because no row lies south of it.
    EXPECT_EQ(in_cell(build_cell(w, 11), 3, 11).size(), 2u); // block and street only
    EXPECT_EQ(in_cell(build_cell(w, 10), 3, 10).size(), 3u);
    w->cells.kind[11][3] = QV_TILE_PLAIN;
    EXPECT_EQ(in_cell(build_cell(w, 10), 3, 10).size(), 2u);
}

TEST(MapCells, PlainWithoutClumpHasNoTree)
{
    QvWorld *w = world_of(QV_TILE_PLAIN);
    u32 bare = 0, clumps = 0;
    for (u32 r = 0; r < QV_ROWS; r++) {
        std::vector<RecPart> parts = build_cell(w, r);
        for (u32 c = 0; c < QV_COLS; c++) {
            u32 green = 0;
            for (const RecPart &p : in_cell(parts, c, r)) green += p.slot == QV_CELL_SLOT_GREEN;
            if (green == 0) {
                bare++;
            } else {
                clumps++;
                // A clump is never partial: a plain cell has either no green part or at least
                // three.
                EXPECT_GE(green, 3u);
            }
        }
    }
    // Both kinds must occur somewhere on the map, or one branch of the loop would have checked
    // nothing.
    EXPECT_GT(bare, 0u);
    EXPECT_GT(clumps, 0u);
}

TEST(MapCells, BandsEqualOneCall)
{
    QvWorld w;
    qv_scenario_setup(&w, 1, 0, 0);
    rec_reset();
    MeshBuilder b = begun();
    qv_present_map_rows(&b, &w, 0, 12);
    std::vector<RecPart> whole = rec().parts;
    rec_reset();
    // There is no reset between the bands, so their parts pile up in one list to compare with the
    // single call.
    for (u32 band : {0u, 4u, 8u}) qv_present_map_rows(&b, &w, band, band + 4);
    ASSERT_EQ(rec().parts.size(), whole.size());
    // A byte comparison also fixes the order: parts must come out row by row, whatever the
    // banding. The size check above has to come first, as it keeps memcmp inside both lists.
    EXPECT_EQ(memcmp(rec().parts.data(), whole.data(), whole.size() * sizeof(RecPart)), 0);
    rec_reset();
    qv_present_map_rows(&b, &w, 6, 6);
    // A range whose end lies before its start must build nothing, just like an empty one.
    qv_present_map_rows(&b, &w, 9, 3);
    EXPECT_TRUE(rec().parts.empty());
}

} // namespace
