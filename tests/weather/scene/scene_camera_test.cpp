// Camera views: framing both presets into the free rectangle, the view switch, keys, wheel and
// the pan limits, against the camera update's own fields.
#include "weather/present/qv_present.h"

#include "support/log_watch.h"
#include "support/png_file.h"

#include <vector>

#include <gtest/gtest.h>
#include <math.h>

#include <memory>

namespace {

// The tests run the camera update step by step with made-up input and read back three groups of
// fields: framing computes the framed values, input moves the goals, and the view eases towards
// the goals. Most begin with start_shift(), which frames on the title board and then switches to
// the planning view. The free rectangle is a global because the callback that reports it is a
// plain function with no context; SetUp restores it, so a test may change it freely.
QvHudRect g_free{0, 0, 1280, 720};
void free_rect(QvHudRect *out, f32, f32) { *out = g_free; }

struct CameraFixture : ::testing::Test {
    std::unique_ptr<QvPresent> p{new QvPresent{}};
    Camera camera{};
    JxInputState in{};
    u32 w = 1280, h = 720;

    void SetUp() override
    {
        g_free = QvHudRect{0, 0, 1280, 720};
        // Runs before the fields below are set, so it cannot overwrite them.
        qv_present_camera_init(p.get());
        p->on_title_board = 1;
        p->free_view_rect = free_rect;
        camera_init(&camera, nullptr);
    }
    void step(u32 captured = 0, f32 dt = 0.05f)
    {
        qv_present_camera_update(p.get(), &camera, &in, captured, dt, w, h);
        // A key press and a wheel turn last for one update. The down flags are kept, so a test
        // that holds a key must let it go itself.
        for (JxKeyState &k : in.keys) k.pressed = k.presses = 0;
        in.wheel_y = 0;
    }
    void press(JxKey k) { in.keys[k].pressed = in.keys[k].presses = 1; }
    // The first step frames while still on the title board; the second sees the board gone and
    // makes the switch to planning.
    void start_shift()
    {
        step();
        p->on_title_board = 0;
        step();
    }
};

TEST_F(CameraFixture, title_board_frames_once_sits_on_the_scenic_preset_and_a_shift_switches_to_planning)
{
    LogWatch log;
    step();
    EXPECT_EQ(log.count("qv_present: scenic view pitch "), 1u);
    EXPECT_EQ(p->view_scenic, 1u);
    EXPECT_FLOAT_EQ(p->view_distance, p->scenic_distance);
    for (u32 k = 0; k < 3; k++) EXPECT_FLOAT_EQ(p->view_focus[k], p->scenic_target[k]);
    EXPECT_GE(p->scenic_pitch, 0.5f);
    EXPECT_LE(p->scenic_pitch, 0.8001f);
    step();
    // Still one line after a second step: with nothing changed, the view is not framed again.
    EXPECT_EQ(log.count("qv_present: scenic view pitch "), 1u);
    p->on_title_board = 0;
    step();
    EXPECT_EQ(log.count("qv_present: planning view"), 1u);
    EXPECT_FLOAT_EQ(p->goal_distance, p->planning_distance);
    EXPECT_FLOAT_EQ(p->goal_yaw, 0.3f);
    press(JX_KEY_V);
    step();
    // The line ending is part of the search, because the framing message also begins with "scenic
    // view" and would be counted otherwise.
    EXPECT_EQ(log.count("qv_present: scenic view\n") + log.count("qv_present: scenic view\r"), 1u);
}

TEST_F(CameraFixture, opposite_keys_move_nothing_but_end_auto_framing)
{
    start_shift();
    for (u32 i = 0; i < 40; i++) step();  // settle
    f32 goal[3] = {p->goal_target[0], p->goal_target[1], p->goal_target[2]};
    // The two keys cancel out, yet holding them still counts as taking over the camera.
    in.keys[JX_KEY_W].down = in.keys[JX_KEY_S].down = 1;
    step();
    EXPECT_EQ(p->auto_frame, 0u);
    for (u32 k = 0; k < 3; k++) EXPECT_FLOAT_EQ(p->goal_target[k], goal[k]);
}

TEST_F(CameraFixture, z_twice_returns_to_the_framed_view_and_frames_again)
{
    start_shift();
    f32 framed = p->framed_distance;
    LogWatch log;
    press(JX_KEY_Z);
    step();
    // Zooms to 0.55 of the framed distance but no nearer than 36: 100 would give 55, while 60
    // would give 33 and is held at 36.
    EXPECT_FLOAT_EQ(p->goal_distance, fmaxf(0.55f * framed, 36));
    EXPECT_EQ(p->auto_frame, 0u);
    press(JX_KEY_Z);
    step();
    EXPECT_FLOAT_EQ(p->goal_distance, framed);
    EXPECT_FLOAT_EQ(p->goal_yaw, 0.3f);
    EXPECT_EQ(p->auto_frame, 1u);
    // A framed width of 0 marks the framing as stale, so the next step frames again and writes the
    // one log line expected below.
    EXPECT_EQ(p->framed_width, 0u);
    step();
    EXPECT_EQ(log.count("qv_present: scenic view pitch "), 1u);
}

TEST_F(CameraFixture, captured_pointer_keeps_the_wheel_out_but_not_the_keys)
{
    start_shift();
    // An out-of-range goal shows whether the zoom code ran at all, since even an unmoved wheel
    // would clamp it.
    p->goal_distance = 5 * p->framed_distance;  // beyond the clamp
    in.wheel_y = 3;
    step(1);
    EXPECT_FLOAT_EQ(p->goal_distance, 5 * p->framed_distance);
    EXPECT_EQ(p->auto_frame, 1u);
    in.keys[JX_KEY_PAGE_UP].down = 1;
    step(1);
    EXPECT_FLOAT_EQ(p->goal_distance, 1.15f * p->framed_distance);  // keys clamp
    in.keys[JX_KEY_PAGE_UP].down = 0;
    in.keys[JX_KEY_Q].down = 1;
    f32 yaw = p->goal_yaw;
    step(1);
    EXPECT_LT(p->goal_yaw, yaw);
    in.keys[JX_KEY_Q].down = 0;
    step(0);  // uncaptured: the still wheel clamps
    EXPECT_LE(p->goal_distance, 1.15f * p->framed_distance);
}

TEST_F(CameraFixture, pan_limits_widen_as_the_view_zooms_in)
{
    start_shift();
    // Distance 0 stands for the framed distance, where the margin is 6 each way. At 36 it grows to
    // 0.42 of the 160 by 96 map: 67.2 and 40.32.
    struct { f32 distance, mx, mz; } cases[] = {{36, 67.2f, 40.32f}, {0, 6, 6}};
    for (auto &c : cases) {
        p->auto_frame = 0;
        p->goal_distance = c.distance > 0 ? c.distance : p->framed_distance;
        in.keys[JX_KEY_D].down = 1, in.keys[JX_KEY_S].down = 1;
        // Forty seconds of held keys, enough to run into the limit from anywhere in the range.
        for (u32 i = 0; i < 400; i++) step(1, 0.1f);
        in.keys[JX_KEY_D].down = 0, in.keys[JX_KEY_S].down = 0;
        f32 fx = p->framed_target[0], fz = p->framed_target[2];
        // The margin is measured from the map's centre (80, 48) or the framed target, whichever
        // lies further out on that side. With a framed x of 82 and a margin of 67.2, x may run
        // from 12.8 to 149.2.
        EXPECT_NEAR(p->goal_target[0], fmaxf(fx, 80) + c.mx, 1e-3f) << c.distance;
        EXPECT_NEAR(p->goal_target[2], fmaxf(fz, 48) + c.mz, 1e-3f) << c.distance;
        in.keys[JX_KEY_A].down = 1, in.keys[JX_KEY_W].down = 1;
        for (u32 i = 0; i < 400; i++) step(1, 0.1f);
        in.keys[JX_KEY_A].down = 0, in.keys[JX_KEY_W].down = 0;
        EXPECT_NEAR(p->goal_target[0], fminf(fx, 80) - c.mx, 1e-3f) << c.distance;
        EXPECT_NEAR(p->goal_target[2], fminf(fz, 48) - c.mz, 1e-3f) << c.distance;
    }
}

TEST_F(CameraFixture, framing_edges)
{
    QvHudRect whole{0, 0, 1280, 720};
    qv_view_frame(p.get(), &whole, w, h);
    f32 plain = p->planning_distance;
    // Extra ground to the east makes the framed box wider, so the camera must stand further back.
    p->map_margin_east = 40;
    qv_view_frame(p.get(), &whole, w, h);
    EXPECT_GT(p->planning_distance, plain);
    // Half a pixel would call for an enormous distance, so both views stop at their caps.
    QvHudRect tiny{600, 300, 0.5f, 0.5f};
    qv_view_frame(p.get(), &tiny, w, h);
    EXPECT_NEAR(p->scenic_distance, 900, 1e-3f);
    EXPECT_NEAR(p->planning_distance, 1500, 1e-3f);
    qv_view_frame(p.get(), &whole, 0, 0);  // no window yet: still finite
    EXPECT_TRUE(isfinite(p->planning_distance));
}

TEST_F(CameraFixture, home_resets_the_heading_and_frames_again)
{
    start_shift();
    in.keys[JX_KEY_E].down = 1;
    step();
    in.keys[JX_KEY_E].down = 0;
    EXPECT_EQ(p->auto_frame, 0u);
    press(JX_KEY_HOME);
    // Opened after the shift has started, so it counts only the framing that the Home key causes.
    LogWatch log;
    step();
    EXPECT_EQ(p->auto_frame, 1u);
    EXPECT_FLOAT_EQ(p->goal_yaw, 0.3f);
    EXPECT_EQ(log.count("qv_present: scenic view pitch "), 1u);
}

TEST_F(CameraFixture, coach_goals_are_eased_to_when_auto_framing_is_off)
{
    start_shift();
    // With auto framing on, the update could replace the goals written here by hand.
    p->auto_frame = 0;
    p->goal_target[0] = 90, p->goal_target[2] = 50;
    p->goal_distance = p->framed_distance * 0.8f;
    for (u32 i = 0; i < 200; i++) step();
    EXPECT_NEAR(p->view_focus[0], 90, 1e-2f);
    EXPECT_NEAR(p->view_focus[2], 50, 1e-2f);
    EXPECT_NEAR(p->view_distance, p->framed_distance * 0.8f, 1e-2f);
}

// Both settled views put the map where the framing meant it to be: the planning box fills the
// free rectangle to within a few pixels, and the scenic map stays inside it. Writes a picture of
// the free rectangle and the projected map for review.
TEST_F(CameraFixture, settled_views_put_the_map_inside_the_free_rectangle)
{
    // The rectangle's centre is (650, 340) and the window's (640, 360), so a view that ignored the
    // offset would be caught.
    g_free = QvHudRect{300, 40, 700, 600};
    std::vector<u8> px((size_t)w * h * 3, 20);
    auto plot = [&](f32 x, f32 y, u8 r, u8 g, u8 b) {
        // Tested before the casts, because a negative float has no valid unsigned value and a
        // point past the edge would write outside the buffer.
        if (x < 0 || y < 0 || x >= (f32)w || y >= (f32)h) return;
        // Three bytes per pixel, row by row: pixel (10, 2) starts at (2 * 1280 + 10) * 3 = 7710.
        u8 *q = &px[((size_t)y * w + (size_t)x) * 3];
        q[0] = r, q[1] = g, q[2] = b;
    };
    // A thousand steps along at most 700 pixels leave no gaps in the outline.
    for (f32 t = 0; t <= 1; t += 0.001f) {
        plot(g_free.x + t * g_free.width, g_free.y, 255, 255, 255);
        plot(g_free.x + t * g_free.width, g_free.y + g_free.height, 255, 255, 255);
        plot(g_free.x, g_free.y + t * g_free.height, 255, 255, 255);
        plot(g_free.x + g_free.width, g_free.y + t * g_free.height, 255, 255, 255);
    }
    for (u32 view = 0; view < 2; view++) {
        p->on_title_board = view == 0 ? 1 : 0;
        // Twenty seconds of updates let the view settle before it is measured. The planning pass
        // starts from the settled scenic view.
        for (u32 i = 0; i < 200; i++) step(0, 0.1f);
        f32 lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
        for (f32 x = 0; x <= 160; x += 0.5f) {
            for (f32 z = 0; z <= 96; z += 0.5f) {
                // Keeps only points on the 8-unit grid lines, which include the map's edges. The
                // half-unit steps are exact in floating point, so comparing the remainder with 0
                // is sound.
                if (x != 0 && x != 160 && z != 0 && z != 96 && fmodf(x, 8) != 0 && fmodf(z, 8) != 0) continue;
                f32 world[3] = {x, 0, z}, s[2];
                ASSERT_TRUE(qv_project_to_screen(&camera, world, w, h, s));
                lo[0] = fminf(lo[0], s[0]), lo[1] = fminf(lo[1], s[1]);
                hi[0] = fmaxf(hi[0], s[0]), hi[1] = fmaxf(hi[1], s[1]);
                plot(s[0], s[1], view ? 80 : 240, view ? 200 : 160, view ? 255 : 60);
            }
        }
        SCOPED_TRACE(view ? "planning" : "scenic");
        f32 side = view ? 2 : 0.03f * g_free.width + 2;  // the scenic box is 3 percent wider each side
        EXPECT_GE(lo[0], g_free.x - side);
        EXPECT_LE(hi[0], g_free.x + g_free.width + side);
        EXPECT_GE(lo[1], g_free.y - 2);
        EXPECT_LE(hi[1], g_free.y + g_free.height + 2);
        if (view == 1) {  // the planning box (a 5-unit margin, the cloud edge) touches two sides
            f32 gap_x = fminf(lo[0] - g_free.x, g_free.x + g_free.width - hi[0]);
            f32 gap_y = fminf(lo[1] - g_free.y, g_free.y + g_free.height - hi[1]);
            // Only the tighter axis has to come close, since the box and the rectangle differ in
            // shape and the other axis keeps spare room.
            EXPECT_LT(fminf(gap_x, gap_y), 60.0f);
        }
    }
    // Failed EXPECT checks still leave a picture to look at, but a failed projection returns from
    // the test before this point.
    png_write(test_output_dir() + "/scene_camera_views.png", (int)w, (int)h, 3, px.data());
}

}  // namespace
