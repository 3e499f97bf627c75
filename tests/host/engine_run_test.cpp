// A running engine in this process (no window, the fake GPU, two lanes, the XR simulator):
// what a frame hands the game, size changes, the simulator's controls and the XR commands
// start-up registered.
#include "button_presses.h"
#include "engine_in_process.h"
#include "entrypoint/jx_engine.h"
#include "engine/host/host.h"
#include "engine/jx_command_registry.h"
#include "engine/xr/xr.h"
#include "fakes.h"
#include "support/log_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// Drives whole frames and checks both ends: a test fills the platform input record, calls
// jx_frame, then reads the engine context or the counters kept by the fake GPU, the fake XR
// runtime and the stub game. The engine starts once for the suite and stays up, so state outlives
// a test. SetUp therefore wipes the input record and runs one frame, and tests that change the
// window size, the XR period or the channel's callback put them back at their end. The last tests
// go around the input record, one calling command handlers directly and one submitting a host
// message batch.
struct engine_run : ::testing::Test {
    static void SetUpTestSuite() { start_engine_with_simulator(); }
    void SetUp() override
    {
        *jx_platform_input() = JxPlatformInput{};
        // Needed because a test that stopped early may have left the application inactive, which
        // would idle the pads in the next one.
        jx_set_app_active(1);
        jx_frame(0.016f); // a frame that clears what earlier tests left
    }
    JxEngineContext *ctx() { return jx_engine_context(); }
    // Takes the state first and the key second, the reverse of jx_platform_key.
    void push(u32 down, u32 key) { jx_platform_key(jx_platform_input(), key, down); }
};

TEST_F(engine_run, a_frame_hands_its_input_over_and_clears_it)
{
    push(1, JX_KEY_SPACE);
    jx_platform_click(jx_platform_input(), JX_KEY_MOUSE_LEFT, 5, 6);
    jx_platform_character(jx_platform_input(), 'q');
    jx_platform_input()->raw_dx = 3.0f;
    jx_platform_input()->wheel_y = 1.0f;
    u32 index = ctx()->frame_index;
    jx_frame(0.02f);
    EXPECT_EQ(ctx()->input.keys[JX_KEY_SPACE].downs, 1u);
    EXPECT_EQ(button_presses(ctx()->input.presses, ctx()->input.press_count).size(), 1u);
    EXPECT_EQ(ctx()->input.character_count, 1u);
    EXPECT_EQ(ctx()->input.wheel_y, 1.0f);
    EXPECT_EQ(ctx()->input.raw_dx, 3.0f);
    EXPECT_EQ(ctx()->frame_index, index + 1);
    EXPECT_FLOAT_EQ(ctx()->dt, 0.02f);
    EXPECT_NE(ctx()->labels, nullptr);
    // The collecting record has to be empty once a frame has taken it; otherwise one wheel turn or
    // key press would count again in the next frame.
    const JxPlatformInput *next = jx_platform_input();
    EXPECT_EQ(next->keys[JX_KEY_SPACE].downs, 0u);
    EXPECT_EQ(next->keys[JX_KEY_MOUSE_LEFT].first, 0u);
    EXPECT_EQ(next->press_count, 0u);
    EXPECT_EQ(next->character_count, 0u);
    EXPECT_EQ(next->raw_dx, 0.0f);
    EXPECT_EQ(next->wheel_y, 0.0f);
}

TEST_F(engine_run, losing_activation_releases_everything_once_and_idles_pads)
{
    JxPlatformInput *in = jx_platform_input();
    // Written once and not again below. Buttons coming back as 5 after reactivation shows that
    // only the game's copy is idled, while the collected pad state survives the inactive frames.
    in->pads[0] = JxGamepadState{.connected = 1, .buttons = 5, .left_x = 0.7f, .right_trigger = 1.0f};
    jx_set_app_active(0);
    jx_frame(0.016f);
    EXPECT_EQ(ctx()->input.release_all, 1u);
    EXPECT_EQ(ctx()->app_active, 0u);
    EXPECT_EQ(ctx()->input.pads[0].connected, 1u);
    EXPECT_EQ(ctx()->input.pads[0].buttons, 0u);
    EXPECT_EQ(ctx()->input.pads[0].left_x, 0.0f);
    EXPECT_EQ(ctx()->input.pads[0].right_trigger, 0.0f);
    // The second inactive frame: release_all marks the change to inactive, so it must not repeat,
    // while the pads stay idle for as long as the application is inactive.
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
    // A zero dimension is ignored, so the swapchain is never asked for an empty size here.
    jx_window_apply_size(0, 720, 1.0f);
    EXPECT_EQ(gpu->resize_calls, resizes);

    // Same size in device-independent pixels at ratio 1.5.
    jx_window_apply_size(1920, 1080, 1.5f);
    // The swapchain is sized in physical pixels, the window metrics in device-independent ones:
    // 1920 / 1.5 = 1280 and 1080 / 1.5 = 720. The metrics therefore keep their old size, and the
    // ratio alone causes the resize.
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
    // Back to the start-up size, since the engine and its window size are shared with the other
    // tests.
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
    // Words 0 to 2 are movement: D and A give +1 and -1 in word 0, E and Q in word 1, S and W in
    // word 2. Word 3 turns the view, 10 units of raw_dx giving -0.045. Words 8 and 9 are trigger
    // and squeeze, and word 10 is the hand's travel, two wheel steps giving 0.1. Shift selects
    // between the two sets: with it the left button yields no trigger, without it mouse movement
    // does not turn the view.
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
        for (u32 k : c.keys) push(1, k);
        jx_platform_input()->wheel_y = c.wheel;
        jx_platform_input()->raw_dx = c.dx;
        u32 calls = xr->sim_control_calls;
        jx_frame(0.016f);
        // Exactly one call per frame, so a movement is not applied twice.
        EXPECT_EQ(xr->sim_control_calls, calls + 1) << c.note;
        // Words 5-7 are the cursor in the mirror; not checked here.
        for (u32 w : {0u, 1u, 2u, 3u, 4u, 8u, 9u, 10u})
            EXPECT_FLOAT_EQ(xr->last_controls[w], c.expect[w]) << c.note << ", word " << w;
        // Keys are held until released, so a row has to let go of its own before the next one
        // starts. The wheel and raw_dx need no such reset because the frame clears them.
        for (u32 k : c.keys) push(0, k);
        jx_frame(0.016f);
        jx_frame(0.016f);
    }
}

TEST_F(engine_run, an_xr_frame_period_replaces_dt)
{
    fake_xr()->frame_dt = 0.0f;
    // Read before both frames, so the sum below covers one step of each kind: 0.02 from the
    // caller, then 0.0125 from the runtime, 0.0325 in all. A period of 0 means the caller's value
    // is used.
    f32 time = ctx()->time;
    jx_frame(0.02f);
    EXPECT_FLOAT_EQ(ctx()->dt, 0.02f);
    fake_xr()->frame_dt = 0.0125f;
    jx_frame(0.02f);
    EXPECT_FLOAT_EQ(ctx()->dt, 0.0125f);
    EXPECT_FLOAT_EQ(ctx()->time, time + 0.02f + 0.0125f);
    // Left set, this period would replace the dt of every later frame in the process.
    fake_xr()->frame_dt = 0.0f;
}

struct XrCommandResult {
    u32 success;
    std::string reply;
    std::string log;
};

// Runs a handler with success preset to 1, so a handler that says nothing counts as having
// succeeded. The rest of the reply starts zeroed, which makes an unwritten reply an empty string.
// The log watch is opened just before the call to keep earlier output out of the result.
XrCommandResult run_command(const char *name, const char *args)
{
    JxCommandDesc desc = {};
    EXPECT_EQ(jx_command_find(name, &desc), 1u) << name;
    JxCommandReply reply = {.success = 1};
    JxCommandCall call = {.args = args, .reply = &reply};
    LogWatch watch;
    if (desc.handler) desc.handler(&call, desc.user);
    return XrCommandResult{reply.success, reply.text, watch.text()};
}

TEST_F(engine_run, xr_commands_reach_the_runtime_or_say_why_not)
{
    FakeXrDebug *d = fake_xr_debug();
    *d = FakeXrDebug{.raised_kind = -1};
    // Both texts stop at the opening quote, so one prefix serves whatever bad argument the row
    // passes.
    const char *pose_warn = "xr_pose: expected x,y,z[,yaw[,pitch]] or tracked, got '";
    const char *button_warn = "xr_button: expected <left|right>:<button>:<down|up> or clear, got '";
    struct Case {
        const char *name, *args;
        u32 locked, tracked, raise_ok;
        u32 success;
        const char *reply; // "" for none
        const char *warn;  // a text the log must hold; null: nothing logged
    };
    // Failures take two forms. Malformed arguments and recentering an untracked head log a warning
    // and leave the reply empty; a replay lock, an unknown event name or an event that cannot be
    // raised fills the reply and logs nothing.
    const Case cases[] = {
        {"xr_pose", "1,2,3", 0, 0, 0, 1, "", nullptr},
        {"xr_pose", "1,2,3,90,10", 0, 0, 0, 1, "", nullptr},
        {"xr_pose", "tracked", 0, 0, 0, 1, "", nullptr},
        {"xr_pose", "1,2", 0, 0, 0, 0, "", pose_warn},
        {"xr_pose", "up", 0, 0, 0, 0, "", "got 'up'"},
        {"xr_pose", "1,2,3", 1, 0, 0, 0, "a replay holds the head and hands", nullptr},
        {"xr_pose", "tracked", 1, 0, 0, 0, "a replay holds the head and hands", nullptr},
        {"xr_button", "right:trigger:down", 0, 0, 0, 1, "", nullptr},
        {"xr_button", "clear", 0, 0, 0, 1, "", nullptr},
        {"xr_button", "left:trigger", 0, 0, 0, 0, "", button_warn},
        {"xr_button", "middle:trigger:down", 0, 0, 0, 0, "", button_warn},
        {"xr_button", "left:bogus:up", 0, 0, 0, 0, "", button_warn},
        {"xr_button", "left:trigger:pressed", 0, 0, 0, 0, "", button_warn},
        {"xr_button", "left:trigger:up:extra", 0, 0, 0, 0, "", button_warn},
        {"xr_button", "clear", 1, 0, 0, 0, "a replay holds the head and hands", nullptr},
        {"xr_eye", "both", 0, 0, 0, 1, "", nullptr},
        {"xr_eye", "center", 0, 0, 0, 0, "", "xr_eye: expected left, right, both or none, got 'center'"},
        {"xr_recenter", "", 0, 1, 0, 1, "", nullptr},
        {"xr_recenter", "", 0, 0, 0, 0, "", "xr_recenter: the head is not tracked; nothing moved"},
        {"xr_event", "focus_lost", 0, 0, 1, 1, "", nullptr},
        // The nine names pass the reply record's 127 bytes: the end is cut.
        {"xr_event", "bogus", 0, 0, 1, 0,
         "unknown event: headset_off, headset_on, focus_lost, focus_gained, runtime_recenter, profile_changed, "
         "loss_pending, instance_los",
         nullptr},
        {"xr_event", "runtime_exit", 0, 0, 0, 0, "this runtime cannot raise that event now", nullptr},
    };
    for (const Case &c : cases) {
        // All three switches are set for each row, so rows do not depend on their order; the call
        // counters run on through the table.
        d->locked = c.locked;
        d->head_tracked = c.tracked;
        d->raise_ok = c.raise_ok;
        XrCommandResult r = run_command(c.name, c.args);
        std::string note = std::string(c.name) + " " + c.args;
        EXPECT_EQ(r.success, c.success) << note;
        EXPECT_EQ(r.reply, c.reply) << note;
        if (c.warn) EXPECT_NE(r.log.find(c.warn), std::string::npos) << note << "\n" << r.log;
        else EXPECT_EQ(r.log, "") << note;
    }
    // What reached the runtime: two poses and a return to tracking, one button, one clear,
    // one recentering and one event.
    EXPECT_EQ(d->head_sets, 2u);
    // One, although two rows say "tracked": the locked one must be refused before it reaches the
    // runtime.
    EXPECT_EQ(d->head_clears, 1u);
    EXPECT_FLOAT_EQ(d->head_position[0], 1.0f);
    EXPECT_FLOAT_EQ(d->head_position[2], 3.0f);
    EXPECT_EQ(d->button_sets, 1u);
    // Hand 1 is "right", from the only row with a valid button.
    EXPECT_EQ(d->button_hand, 1);
    EXPECT_EQ(d->button_bits, xr_button_from_name("trigger", 7));
    EXPECT_EQ(d->button_down, 1);
    EXPECT_EQ(d->buttons_tracked, 1u);
    EXPECT_EQ(d->recenters, 1u);
    // The later runtime_exit row is refused and must not overwrite this.
    EXPECT_EQ(d->raised_kind, (i32)XR_EVENT_FOCUS_LOST);
    *d = FakeXrDebug{.raised_kind = -1};
}

// Appends by size, not as a C string, because the messages contain zero bytes.
void collect_sent(const void *data, u64 size, void *user)
{
    ((std::string *)user)->append((const char *)data, size);
}

// The stub game declares a message, so start-up made the channel; a frame takes the host's
// batch before the game runs and sends what is pending at its end.
TEST_F(engine_run, a_game_with_host_messages_gets_a_channel_served_each_frame)
{
    JxHostChannel *ch = jx_engine_host_channel();
    ASSERT_NE(ch, nullptr);
    std::string sent;
    jx_host_channel_set_send(ch, collect_sent, &sent);
    // The batch is 64 bytes: a 24-byte header, the 8-byte hash, then a 32-byte message of six
    // header words, the payload 0xabcd and a zero word.
    u32 header[6] = {0, 0, 0, 8, 0, 0};
    u64 hash = STUB_HOST_HASH;
    u32 message[8] = {STUB_HOST_TAG, 0, 0, 4, 0, 0, 0xabcd, 0};
    std::string batch = std::string((const char *)header, 24) + std::string((const char *)&hash, 8) +
                        std::string((const char *)message, 32);
    ASSERT_EQ(jx_host_channel_submit(ch, batch.data(), batch.size()), 1u);
    // Read after the submit, so the increase below proves that the frame delivers the message, not
    // the submit.
    u32 before = stub_host_log()->count;
    jx_frame(0.016f);
    EXPECT_EQ(stub_host_log()->count, before + 1);
    EXPECT_EQ(stub_host_log()->last_tag, (u32)STUB_HOST_TAG);
    EXPECT_EQ(stub_host_log()->last_payload, 0xabcdu);
    ASSERT_EQ(sent.size(), (size_t)JX_HOST_HELLO_SIZE); // the hello, once
    EXPECT_EQ(sent.substr(24), std::string((const char *)&hash, 8));
    jx_frame(0.016f);
    EXPECT_EQ(sent.size(), (size_t)JX_HOST_HELLO_SIZE);
    // The channel outlives this test but the string does not, so the callback has to be detached
    // here.
    jx_host_channel_set_send(ch, nullptr, nullptr);
}

} // namespace
