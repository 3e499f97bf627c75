/*
 * Checks the geometry between map cells, world points and screen pixels that the HUD relies on.
 * The fixture tests write tiles straight into a bare game's cell arrays, then query centroids and
 * world positions. The projection test needs only a hand-made matrix, while the last test uses a
 * full session to send points through its camera and pick them back.
 */
#include "support/hud_session.h"

#include <gtest/gtest.h>

#include <memory>

class HudWorld : public testing::Test {
  protected:
    void SetUp() override { g.reset(new QvGame{}); }
    // Takes column first, but the arrays are indexed row first.
    void tile(u32 column, u32 row, u8 kind, f32 height = 0)
    {
        g->world.cells.kind[row][column] = kind;
        g->world.cells.height[row][column] = height;
    }
    std::unique_ptr<QvGame> g;
};

// Four farms count, with columns 0, 2, 0, 2: the mean 1 plus half a cell gives 1.5. Asking for
// five fails and leaves the output untouched.
TEST_F(HudWorld, CentroidNeedsTheMinimumCount)
{
    tile(0, 0, QV_TILE_FARM);
    tile(2, 0, QV_TILE_FARM);
    tile(0, 2, QV_TILE_FARM);
    tile(2, 2, QV_TILE_FARM);
    tile(9, 2, QV_TILE_FARM); // past the end column
    f32 c[2] = {-7, -7};
    ASSERT_TRUE(qv_tile_kind_centroid(g.get(), QV_TILE_FARM, 0, 9, 4, c));
    EXPECT_FLOAT_EQ(c[0], 1.5f);
    EXPECT_FLOAT_EQ(c[1], 1.5f);
    f32 none[2] = {-7, -7};
    EXPECT_FALSE(qv_tile_kind_centroid(g.get(), QV_TILE_FARM, 0, 9, 5, none));
    EXPECT_FLOAT_EQ(none[0], -7);
    EXPECT_FLOAT_EQ(none[1], -7);
    // A minimum of 0 still fails when nothing matches, as there is no mean to take.
    EXPECT_FALSE(qv_tile_kind_centroid(g.get(), QV_TILE_FOREST, 0, 20, 0, none)); // no tile at all
}

// An end column of 25 is cut to the map's 20 columns. Rows 0 and 11 average 5.5, plus 0.5 is 6.
TEST_F(HudWorld, CentroidStopsAtTheLastColumn)
{
    tile(19, 0, QV_TILE_FOREST);
    tile(19, 11, QV_TILE_FOREST);
    f32 c[2];
    ASSERT_TRUE(qv_tile_kind_centroid(g.get(), QV_TILE_FOREST, 14, 25, 2, c));
    EXPECT_FLOAT_EQ(c[0], 19.5f);
    EXPECT_FLOAT_EQ(c[1], 6.0f);
}

// A cell is 8 world units wide, so column 3.5 lands at x 28. River and bridge ignore their stored
// height of 5 and sit at -2.4 plus the lift.
TEST_F(HudWorld, GridToWorld)
{
    tile(3, 4, QV_TILE_RIVER, 5);
    tile(7, 4, QV_TILE_BRIDGE, 5);
    tile(19, 2, QV_TILE_FARM, 1.5f);
    tile(0, 0, QV_TILE_FARM, 0.75f);
    struct Case {
        f32 column, row, lift;
        vec3 want;
    } cases[] = {
        {3.5f, 4.5f, 2, {28, -0.4f, 36}},   // river: 2.4 below the lift
        {7.2f, 4.9f, 0, {57.6f, -2.4f, 39.2f}},
        {23.5f, 2.5f, 1, {188, 2.5f, 20}},  // beyond the map: column 19's height, x kept
        {-3, -1, 0, {-24, 0.75f, -8}},
    };
    for (const Case &c : cases) {
        f32 grid[2] = {c.column, c.row};
        vec3 w = qv_grid_to_world(g.get(), grid, c.lift);
        EXPECT_NEAR(w.x, c.want.x, 1e-4f) << c.column;
        EXPECT_NEAR(w.y, c.want.y, 1e-4f) << c.column;
        EXPECT_NEAR(w.z, c.want.z, 1e-4f) << c.column;
    }
}

TEST(HudWorldScreen, VisibleOnlyStrictlyInside)
{
    QvPresentCamera cam{};
    for (u32 i = 0; i < 4; i++) cam.view_proj.m[i * 5] = 1; // clip = world
    QvHudFrame frame{};
    frame.camera = &cam;
    frame.width = 1920;
    frame.height = 1080;
    QvHudBuildContext ctx{};
    ctx.frame = &frame;
    f32 p[2] = {-5, -5};
    EXPECT_FALSE(qv_hud_world_to_screen(&ctx, vec3{-1, 0, 0.5f}, p)); // left edge
    // The pixel is written even though the edge point counts as not visible.
    EXPECT_FLOAT_EQ(p[0], 0);
    EXPECT_TRUE(qv_hud_world_to_screen(&ctx, vec3{0, 0, 0.5f}, p));
    EXPECT_FLOAT_EQ(p[0], 960);
    EXPECT_FLOAT_EQ(p[1], 540);

    cam.view_proj.m[15] = 0; // w = z
    cam.view_proj.m[11] = 1;
    p[0] = p[1] = -5;
    // Here w is 0.01, and the point is refused before any pixel is written, unlike at the edge.
    EXPECT_FALSE(qv_hud_world_to_screen(&ctx, vec3{0, 0, 0.01f}, p)); // at the camera
    EXPECT_FLOAT_EQ(p[0], -5);
}

// The fake scene's camera, which every scripted session aims through.
TEST(HudFakeScene, PicksThroughTheCamera)
{
    HudSession s(1);
    f32 grid[2] = {5.5f, 3.5f}, px[2], hit[2];
    hud_fake_project(&s.camera(), qv_grid_to_world(&s.game(), grid, 0), s.width(), s.height(), px);
    ASSERT_TRUE(qv_pick_ground_cell(&s.scene(), &s.camera(), px[0], px[1], s.width(), s.height(), hit));
    // 0.05 of a cell is 0.4 world units.
    EXPECT_NEAR(hit[0], 5.5f, 0.05f);
    EXPECT_NEAR(hit[1], 3.5f, 0.05f);

    i32 slot = qv_spawn_cloud(&s.game().world, 12, 6, 1.5f, 50, 1, 0, 0);
    ASSERT_GE(slot, 0);
    QvCloud c = s.game().world.clouds[slot];
    // The previous state gets the same cloud, so both states agree on where it is.
    s.game().prev_clouds[slot] = c;
    hud_fake_project(&s.camera(), vec3{c.x * 8, 30, c.y * 8}, s.width(), s.height(), px);
    // The pick answers with the cloud's id, not its slot, and with -1 on a miss.
    EXPECT_EQ(qv_pick_cloud(&s.scene(), &s.camera(), &s.game(), px[0], px[1], s.width(), s.height()), c.id);
    EXPECT_EQ(qv_pick_cloud(&s.scene(), &s.camera(), &s.game(), 5, 5, s.width(), s.height()), -1);
}
