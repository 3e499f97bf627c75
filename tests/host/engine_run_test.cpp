// A running engine in this process (no window, the fake GPU, two lanes, the XR simulator):
// what a frame hands the game, size changes, and the simulator's controls.
#include "entrypoint/jx_engine.h"
#include "fakes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

struct engine_run : ::testing::Test {
    static void SetUpTestSuite()
    {
        setenv("JX_WATCHDOG_S", "off", 1);
        static char a0[] = "engine_run_test", a1[] = "--xr-sim", a2[] = "--lanes", a3[] = "2";
        static char *argv[] = {a0, a1, a2, a3, nullptr};
        jx_set_args(4, argv);
        JxInitDesc desc = {.width = 1280, .height = 720, .device_pixel_ratio = 1.0f, .vsync = 1,
                           .thread_arena_reserve = 16u << 20, .headless = JX_HEADLESS_NO_WINDOW};
        ASSERT_EQ(jx_init(&desc), 1u);
        ASSERT_EQ(jx_running(), 1u);
    }
    void SetUp() override
    {
        *jx_platform_input() = JxPlatformInput{};
        jx_set_app_active(1);
        jx_frame(0.016f); // a frame that clears what earlier tests left
    }
    JxEngineContext *ctx() { return jx_engine_context(); }
    void push(i32 type, u32 key)
    {
        JxPlatformInput *in = jx_platform_input();
        JxInputEvent &e = in->events[in->event_count++];
        e = JxInputEvent{};
        e.type = type;
        e.a.u = key;
    }
};

TEST_F(engine_run, a_frame_hands_its_input_over_and_clears_it)
{
    push(JX_INPUT_KEY_DOWN, JX_KEY_SPACE);
    jx_platform_input()->raw_dx = 3.0f;
    u32 index = ctx()->frame_index;
    jx_frame(0.02f);
    EXPECT_EQ(ctx()->input.event_count, 1u);
    EXPECT_EQ(ctx()->input.raw_dx, 3.0f);
    EXPECT_EQ(ctx()->frame_index, index + 1);
    EXPECT_FLOAT_EQ(ctx()->dt, 0.02f);
    EXPECT_NE(ctx()->labels, nullptr);
    EXPECT_EQ(jx_platform_input()->event_count, 0u);
    EXPECT_EQ(jx_platform_input()->raw_dx, 0.0f);
}

TEST_F(engine_run, losing_activation_releases_everything_once_and_idles_pads)
{
    JxPlatformInput *in = jx_platform_input();
    in->pads[0] = JxGamepadState{.connected = 1, .buttons = 5, .left_x = 0.7f, .right_trigger = 1.0f};
    jx_set_app_active(0);
    jx_frame(0.016f);
    EXPECT_EQ(ctx()->input.release_all, 1u);
    EXPECT_EQ(ctx()->app_active, 0u);
    EXPECT_EQ(ctx()->input.pads[0].connected, 1u);
    EXPECT_EQ(ctx()->input.pads[0].buttons, 0u);
    EXPECT_EQ(ctx()->input.pads[0].left_x, 0.0f);
    EXPECT_EQ(ctx()->input.pads[0].right_trigger, 0.0f);
    jx_frame(0.016f);
    EXPECT_EQ(ctx()->input.release_all, 0u);
    EXPECT_EQ(ctx()->input.pads[0].buttons, 0u); // still inactive
    jx_set_app_active(1);
    jx_frame(0.016f);
    EXPECT_EQ(ctx()->input.pads[0].buttons, 5u);
    EXPECT_EQ(ctx()->input.release_all, 0u);
}

TEST_F(engine_run, a_new_pixel_ratio_resizes_the_swapchain)
{
    FakeGpu *gpu = fake_gpu();
    JxWindowMetrics m;
    jx_window_apply_size(1280, 720, 1.0f); // the start-up size: nothing to do
    u32 resizes = gpu->resize_calls;
    jx_window_apply_size(1280, 720, 1.0f);
    EXPECT_EQ(gpu->resize_calls, resizes);
    jx_window_apply_size(0, 720, 1.0f);
    EXPECT_EQ(gpu->resize_calls, resizes);

    // Same size in device-independent pixels at ratio 1.5.
    jx_window_apply_size(1920, 1080, 1.5f);
    EXPECT_EQ(gpu->resize_calls, resizes + 1);
    EXPECT_EQ(gpu->resize_width, 1920u);
    EXPECT_EQ(gpu->resize_height, 1080u);
    jx_window_metrics(&m);
    EXPECT_EQ(m.width, 1280u);
    EXPECT_EQ(m.height, 720u);
    EXPECT_EQ(m.device_dpr, 1.5f);
    EXPECT_EQ(m.render_dpr, 1.5f);

    jx_window_apply_size(1000, 600, 1.0f);
    EXPECT_EQ(gpu->resize_width, 1000u);
    EXPECT_EQ(ctx()->width, 1000u);
    jx_window_apply_size(1280, 720, 1.0f);
}

TEST_F(engine_run, the_simulator_gets_keyboard_and_mouse_controls)
{
    FakeXr *xr = fake_xr();
    struct Case {
        const char *note;
        std::vector<u32> keys; // held
        f32 dx;
        f32 wheel;
        f32 expect[11];
    };
    const Case cases[] = {
        {"Shift+W moves forward", {JX_KEY_LEFT_SHIFT, JX_KEY_W}, 0, 0, {0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"Shift+D+E+S", {JX_KEY_RIGHT_SHIFT, JX_KEY_D, JX_KEY_E, JX_KEY_S}, 0, 0, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"Shift+A+Q", {JX_KEY_LEFT_SHIFT, JX_KEY_A, JX_KEY_Q}, 0, 0, {-1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"Shift+right button looks", {JX_KEY_LEFT_SHIFT, JX_KEY_MOUSE_RIGHT}, 10, 0, {0, 0, 0, -0.045f, 0, 0, 0, 0, 0, 0, 0}},
        {"Shift+left button does nothing", {JX_KEY_LEFT_SHIFT, JX_KEY_MOUSE_LEFT}, 10, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"left is the trigger", {JX_KEY_MOUSE_LEFT}, 10, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"right is the squeeze, the wheel moves the hand", {JX_KEY_MOUSE_RIGHT}, 0, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0.1f}},
    };
    for (const Case &c : cases) {
        for (u32 k : c.keys) push(JX_INPUT_KEY_DOWN, k);
        if (c.wheel != 0.0f) {
            JxPlatformInput *in = jx_platform_input();
            JxInputEvent &e = in->events[in->event_count++];
            e = JxInputEvent{};
            e.type = JX_INPUT_WHEEL;
            e.b = c.wheel;
        }
        jx_platform_input()->raw_dx = c.dx;
        u32 calls = xr->sim_control_calls;
        jx_frame(0.016f);
        EXPECT_EQ(xr->sim_control_calls, calls + 1) << c.note;
        // Words 5-7 are the cursor in the mirror; not checked here.
        for (u32 w : {0u, 1u, 2u, 3u, 4u, 8u, 9u, 10u})
            EXPECT_FLOAT_EQ(xr->last_controls[w], c.expect[w]) << c.note << ", word " << w;
        for (u32 k : c.keys) push(JX_INPUT_KEY_UP, k);
        jx_frame(0.016f);
        jx_frame(0.016f);
    }
}

TEST_F(engine_run, an_xr_frame_period_replaces_dt)
{
    fake_xr()->frame_dt = 0.0f;
    f32 time = ctx()->time;
    jx_frame(0.02f);
    EXPECT_FLOAT_EQ(ctx()->dt, 0.02f);
    fake_xr()->frame_dt = 0.0125f;
    jx_frame(0.02f);
    EXPECT_FLOAT_EQ(ctx()->dt, 0.0125f);
    EXPECT_FLOAT_EQ(ctx()->time, time + 0.02f + 0.0125f);
    fake_xr()->frame_dt = 0.0f;
}

} // namespace
