// Picking and projection: ground and cloud picks through a real camera, the eased cloud state,
// the ground height reader and the label overlap test.
#include "weather/present/qv_present.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct PickFixture : ::testing::Test {
    std::unique_ptr<QvPresent> scene{new QvPresent{}};
    std::unique_ptr<QvGame> game{new QvGame{}};
    Camera camera{};
    u32 w = 800, h = 600;

    // A camera at pos looking at target.
    void look(vec3 pos, vec3 target)
    {
        CameraDesc d{};
        d.position = pos;
        d.target = target;
        d.fov = 45;
        camera_init(&camera, &d);
        camera_update(&camera, w, h);
    }
    void cloud(u32 slot, i32 id, f32 column, f32 row, f32 radius)
    {
        QvCloud &c = game->world.clouds[slot];
        c = QvCloud{};
        c.active = 1, c.id = id, c.x = column, c.y = row, c.radius = radius;
    }
};

TEST_F(PickFixture, ground_pick_rejects_rays_that_cannot_meet_the_band)
{
    look(vec3{80, 60, 160}, vec3{80, 60, 0});  // level: the upper half looks above the horizon
    f32 pt[2];
    EXPECT_FALSE(qv_pick_ground_cell(scene.get(), &camera, 400, 100, w, h, pt));
    EXPECT_FALSE(qv_pick_ground_cell(scene.get(), &camera, 400, 300, w, h, pt));
    look(vec3{80, -10, 48}, vec3{80, -20, 48.01f});  // below -4, looking down
    EXPECT_FALSE(qv_pick_ground_cell(scene.get(), &camera, 400, 300, w, h, pt));
    // Over the map but every cell lower than the band: the ray leaves the band first.
    for (auto &row : scene->cell_ground_level)
        for (f32 &l : row) l = -10;
    look(vec3{80, 100, 48.01f}, vec3{80, 0, 48});
    EXPECT_FALSE(qv_pick_ground_cell(scene.get(), &camera, 400, 300, w, h, pt));
}

TEST_F(PickFixture, ground_pick_meets_the_drawn_level_of_a_river_cell)
{
    scene->cell_ground_level[5][10] = -2.4f;  // the river as drawn
    look(vec3{84, 120, 44 + 60}, vec3{84, -2.4f, 44});
    f32 pt[2];
    ASSERT_TRUE(qv_pick_ground_cell(scene.get(), &camera, 400, 300, w, h, pt));
    EXPECT_NEAR(pt[0], 10.5f, 0.01f);
    EXPECT_NEAR(pt[1], 5.5f, 0.01f);
}

TEST_F(PickFixture, cloud_pick_ties_keep_the_lower_slot_and_behind_is_skipped)
{
    look(vec3{80, 200, 48.01f}, vec3{80, 0, 48});
    cloud(3, 30, 10, 6, 2);
    cloud(5, 50, 10, 6, 2);
    EXPECT_EQ(qv_pick_cloud(scene.get(), &camera, game.get(), 400, 300, w, h), 30);
    look(vec3{80, 10, 48.01f}, vec3{80, -5, 48});  // the cloud layer is behind
    game->world.clouds[3].radius = 0;                 // no footprint either
    game->world.clouds[5].radius = 0;
    EXPECT_EQ(qv_pick_cloud(scene.get(), &camera, game.get(), 400, 300, w, h), -1);
}

TEST_F(PickFixture, display_state_eases_only_the_same_cloud)
{
    game->blend = 0.25f;
    cloud(0, 7, 8, 4, 2);
    game->prev_clouds[0] = game->world.clouds[0];
    game->prev_clouds[0].x = 4;
    QvCloud out;
    ASSERT_TRUE(qv_cloud_display_state(game.get(), 0, &out));
    EXPECT_FLOAT_EQ(out.x, 5);
    game->prev_clouds[0].id = 6;  // the slot was reused
    ASSERT_TRUE(qv_cloud_display_state(game.get(), 0, &out));
    EXPECT_FLOAT_EQ(out.x, 8);
    game->prev_clouds[0].active = 0;  // new this tick
    ASSERT_TRUE(qv_cloud_display_state(game.get(), 0, &out));
    EXPECT_FLOAT_EQ(out.x, 8);
    EXPECT_FALSE(qv_cloud_display_state(game.get(), 1, &out));
}

TEST_F(PickFixture, ground_height_reads_the_truncated_tile)
{
    game->world.cells.height[11][19] = 3.5f;
    game->world.cells.height[2][2] = 4;
    game->world.cells.kind[2][2] = QV_TILE_RIVER;
    game->world.cells.height[1][1] = -2;
    struct { f32 c, r, want; } cases[] = {
        {19.99f, 11.99f, 3.5f}, {20.0f, 5, 0}, {-0.01f, 5, 0}, {5, 12.0f, 0},
        {2.5f, 2.5f, 0},  // river reads 0
        {1.2f, 1.2f, 0},  // below zero clamps
    };
    for (auto &c : cases) EXPECT_FLOAT_EQ(qv_tile_ground_height_at(game.get(), c.c, c.r), c.want) << c.c << "," << c.r;
}

TEST_F(PickFixture, projection_needs_the_point_in_front_and_allows_a_margin)
{
    look(vec3{80, 100, 48.01f}, vec3{80, 0, 48});
    f32 out[2];
    f32 centre[3] = {80, 0, 48};
    EXPECT_TRUE(qv_project_to_screen(&camera, centre, w, h, out));
    EXPECT_NEAR(out[0], 400, 0.5f);
    f32 eye[3] = {80, 100, 48.01f};
    EXPECT_FALSE(qv_project_to_screen(&camera, eye, w, h, out));
    f32 above[3] = {80, 150, 48};
    EXPECT_FALSE(qv_project_to_screen(&camera, above, w, h, out));
    // Walk a point east off the right edge: it counts until 50 px beyond it.
    f32 last_in = 0;
    for (f32 x = 80; x < 400; x += 0.25f) {
        f32 pt[3] = {x, 0, 48};
        if (!qv_project_to_screen(&camera, pt, w, h, out)) break;
        last_in = out[0];
    }
    EXPECT_GT(last_in, (f32)w + 49);
    EXPECT_LT(last_in, (f32)w + 50);
}

TEST(ScenePick, label_overlap_of_seven_characters_at_sixteen)
{
    // Half width 0.3*7*16 + 0.4*16 = 40, half height 12.
    QvHudRect r{100, 100, 50, 50};
    struct { f32 x, y; bool hit; } cases[] = {
        {59.9f, 120, false}, {60.1f, 120, true}, {189.9f, 120, true}, {190.1f, 120, false},
        {120, 87.9f, false}, {120, 88.1f, true},
    };
    for (auto &c : cases) {
        f32 centre[2] = {c.x, c.y};
        EXPECT_EQ(qv_rect_list_overlap(&r, 1, centre, 7, 16), c.hit) << c.x << "," << c.y;
    }
    f32 centre[2] = {120, 120};
    EXPECT_FALSE(qv_rect_list_overlap(&r, 0, centre, 7, 16));
}

}  // namespace
