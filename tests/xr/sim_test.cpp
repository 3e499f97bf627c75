// XR without a headset: the mirror's fit, the debug overrides and pose parser, test events and
// recentering, and the keyboard-and-mouse simulator on an injected clock (headless: no GPU).
#include "xr_gpu_fixture.h"

#include "support/log_watch.h"

#include <math.h>
#include <string.h>

namespace {

// The clock the simulator reads, in nanoseconds. It lives at file scope because sim_clock takes no
// argument through which a test could hand it over; tests move it by hand, so frame times are
// exact.
u64 g_sim_now;
u64 sim_clock(void) { return g_sim_now; }

const f32 k_pi = 3.14159265f;

// ---- Pure tables. ----

TEST(XrMirrorFit, viewport_and_window_to_view)
{
    // The view keeps its shape, 1680 to 1760, inside the window. At 1280x720 the width is 720 *
    // 1680 / 1760 = 687.27, rounded to 687, and the left edge is (1280 - 687.27) / 2 = 296.36,
    // rounded to 296. Taking the edge from the rounded width would give 296.5, so the order of
    // rounding matters.
    struct Case {
        u32 w, h;
        GpuViewportRect want;
    };
    const Case cases[] = {
        {1920, 1080, {445, 0, 1031, 1080}},  // bars left and right
        {1280, 720, {296, 0, 687, 720}},
        {800, 1080, {0, 121, 800, 838}},     // narrower than the view: bars above and below
        {1, 720, {0, 359, 1, 1}},            // one pixel wide still gets a pixel
    };
    for (const Case &c : cases) {
        GpuViewportRect v = xr_mirror_viewport(c.w, c.h, 1680, 1760);
        EXPECT_EQ(v.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_EQ(v.y, c.want.y) << c.w << "x" << c.h;
        EXPECT_EQ(v.width, c.want.width) << c.w << "x" << c.h;
        EXPECT_EQ(v.height, c.want.height) << c.w << "x" << c.h;
    }

    // An empty state with a view size is all the mapping needs: no session, no boot and no window
    // object.
    XrState xr{};
    xr.view_width = 1680;
    xr.view_height = 1760;
    struct Point {
        f32 x, y;
        i32 inside;
        f32 u, v;
    };
    // The width of the left bar in a 1920x1080 window, about 444.5 pixels, left unrounded. The
    // mapping is compared against this and not against the whole pixels of the viewport.
    const f32 left = (1920.0f - 1680.0f / 1760.0f * 1080.0f) * 0.5f;
    // The result runs from -1 to 1 across the image with y pointing up, so the top left is (-1,
    // 1). A point on a bar reports 0 but still gets coordinates, here about -1.67, so a cursor can
    // be followed beyond the edge.
    const Point points[] = {
        {960.0f, 540.0f, 1, 0.0f, 0.0f},    // the centre
        {left, 0.0f, 1, -1.0f, 1.0f},       // the image's top left
        {100.0f, 540.0f, 0, -1.0f - (left - 100.0f) * 2.0f / (1920.0f - 2.0f * left), 0.0f},  // a bar
    };
    for (const Point &p : points) {
        // The 9s are values no row expects, so an output that was never written fails the
        // comparison.
        f32 out[2] = {9.0f, 9.0f};
        EXPECT_EQ(xr_mirror_window_to_view(&xr, 1920, 1080, p.x, p.y, out), p.inside) << p.x;
        EXPECT_NEAR(out[0], p.u, 1e-4f) << p.x;
        EXPECT_NEAR(out[1], p.v, 1e-4f) << p.x;
    }
    // The same point in other units gives the same answer.
    f32 out[2];
    EXPECT_EQ(xr_mirror_window_to_view(&xr, 960, 540, 480.0f, 270.0f, out), 1);
    EXPECT_NEAR(out[0], 0.0f, 1e-5f);
    // Nothing to map: no state, a zero window, no view.
    f32 untouched[2] = {5.0f, 5.0f};
    EXPECT_EQ(xr_mirror_window_to_view(nullptr, 1920, 1080, 1.0f, 1.0f, untouched), 0);
    EXPECT_EQ(xr_mirror_window_to_view(&xr, 0, 1080, 1.0f, 1.0f, untouched), 0);
    xr.view_height = 0;
    EXPECT_EQ(xr_mirror_window_to_view(&xr, 1920, 1080, 1.0f, 1.0f, untouched), 0);
    EXPECT_EQ(untouched[0], 5.0f);
}

TEST(XrDebug, button_names)
{
    // A name must match completely and in the same case. A shortened name, a capital, a trailing
    // space and the empty string all give 0, which is no button's bit and so serves as the failure
    // value.
    struct Case {
        const char *text;
        u32 bit;
    };
    const Case cases[] = {{"trigger", 0x1},      {"trig", 0},       {"Trigger", 0}, {"trigger_touch", 0x2},
                          {"pinch_ready", 0x4000}, {"menu", 0x2000}, {"", 0},        {"trigger ", 0}};
    for (const Case &c : cases) EXPECT_EQ(xr_button_from_name(c.text, (u32)strlen(c.text)), c.bit) << c.text;
    // Counted: the bytes past the length are not read as part of the name.
    EXPECT_EQ(xr_button_from_name("triggerX", 7), 0x1u);
}

TEST(XrDebug, parse_pose)
{
    // The text is x, y, z in metres, then optionally yaw and pitch in degrees. Three to five
    // numbers are accepted, with spaces around them and a leading plus; an empty field, a trailing
    // comma or a sixth number refuses the whole text.
    struct Case {
        const char *text;
        i32 ok;
        XrVector3f position;
        XrQuaternionf orientation;
    };
    // Sine and cosine of 45 degrees. A quaternion holds half the angle, so a turn of 90 degrees
    // has this value both on its axis and in w.
    const f32 h = 0.70710678f;
    const Case cases[] = {
        {"0,1.6,0", 1, {0, 1.6f, 0}, {0, 0, 0, 1}},
        {"0,1.6,0,90", 1, {0, 1.6f, 0}, {0, h, 0, h}},
        {" 1, -2 ,+3,0,90", 1, {1, -2, 3}, {h, 0, 0, h}},  // pitch alone turns about +X
        {"1,2", 0, {}, {}},
        {"1,,2", 0, {}, {}},
        {"1,2,3,", 0, {}, {}},
        {",1,2,3", 0, {}, {}},
        {"1,2,3,4,5,6", 0, {}, {}},
        {"a,b,c", 0, {}, {}},
        {"1,2,x", 0, {}, {}},
        {"", 0, {}, {}},
    };
    for (const Case &c : cases) {
        XrPosef p{};
        ASSERT_EQ(xr_parse_pose(c.text, (u32)strlen(c.text), &p), c.ok) << c.text;
        // For refused text only the return value is checked; nothing is claimed about the pose.
        if (!c.ok) continue;
        EXPECT_NEAR(p.position.x, c.position.x, 1e-5f) << c.text;
        EXPECT_NEAR(p.position.y, c.position.y, 1e-5f) << c.text;
        EXPECT_NEAR(p.position.z, c.position.z, 1e-5f) << c.text;
        EXPECT_NEAR(p.orientation.x, c.orientation.x, 1e-4f) << c.text;
        EXPECT_NEAR(p.orientation.y, c.orientation.y, 1e-4f) << c.text;
        EXPECT_NEAR(p.orientation.z, c.orientation.z, 1e-4f) << c.text;
        EXPECT_NEAR(p.orientation.w, c.orientation.w, 1e-4f) << c.text;
    }
    // Only the counted bytes: "0,1.6,0" out of a longer buffer.
    XrPosef p{};
    EXPECT_EQ(xr_parse_pose("0,1.6,0,90", 7, &p), 1);
    // w tells whether the yaw was read: it is 1 with no turn and would be 0.7071 if the parser had
    // run on into ",90".
    EXPECT_NEAR(p.orientation.w, 1.0f, 1e-6f);
}

TEST(XrDebug, overrides_and_event_names)
{
    XrState xr{};
    // The second call replaces the first for the same button. Forcing it up has to clear the
    // forced-down bit, so that one button is never held in both masks.
    xr_set_button_override(&xr, 1, XR_BUTTON_TRIGGER, 1);
    xr_set_button_override(&xr, 1, XR_BUTTON_TRIGGER, 0);
    EXPECT_EQ(xr.forced_down[1], 0u);
    EXPECT_EQ(xr.forced_up[1], (u32)XR_BUTTON_TRIGGER);
    // Hands are 0 and 1. Any other index must be dropped before it is used, since the masks are
    // arrays of two.
    xr_set_button_override(&xr, 2, XR_BUTTON_MENU, 1);  // no such hand
    xr_set_button_override(&xr, -1, XR_BUTTON_MENU, 1);
    EXPECT_EQ(xr.forced_down[0] | xr.forced_down[1], 0u);
    xr_set_buttons_tracked(&xr);
    EXPECT_EQ(xr.forced_up[1], 0u);

    // Separation 0 means 0.064 m, along the override's own x axis (turned 90 degrees: -z..+z).
    XrHeadOverride head{};
    head.orientation = {0.0f, 0.70710678f, 0.0f, 0.70710678f};
    head.position = {1.0f, 1.6f, 0.0f};
    xr_set_head_override(&xr, &head);
    // No runtime fills this frame, so the view count is set by hand. The override works from that
    // count and marks the views valid itself.
    XrFrameInfo f{};
    f.view_count = 2;
    xr_apply_head_override(&xr, &f);
    EXPECT_EQ(f.views_valid, 1u);
    // The eyes stand half of 0.064 m from the head. A quarter turn about +Y carries the left eye
    // from -x to +z, hence 0.032 for view 0 and -0.032 for view 1.
    EXPECT_NEAR(f.views[0].pose.position.z, 0.032f, 1e-5f);
    EXPECT_NEAR(f.views[1].pose.position.z, -0.032f, 1e-5f);
    EXPECT_NEAR(f.views[0].pose.position.x, 1.0f, 1e-5f);
    EXPECT_NEAR(f.views[0].fov.angleRight, 0.78539816f, 1e-6f);  // 90 degrees square by default
    f = XrFrameInfo{};
    f.view_count = 1;
    xr_apply_head_override(&xr, &f);
    // A single view sits at the head itself, because there is no second eye to separate it from.
    EXPECT_NEAR(f.views[0].pose.position.z, 0.0f, 1e-6f);
    xr_set_head_override(&xr, nullptr);
    EXPECT_EQ(xr.head_override_on, 0u);

    // Event numbers run from 0 to 8 without a gap, so the first null name marks the end of the
    // list.
    for (u32 k = 0; k <= 8; k++) EXPECT_NE(xr_debug_event_name(k), nullptr) << k;
    EXPECT_STREQ(xr_debug_event_name(0), "headset_off");
    EXPECT_STREQ(xr_debug_event_name(8), "runtime_exit");
    EXPECT_EQ(xr_debug_event_name(9), nullptr);
}

// ---- The headless simulator. ----

class XrSimTest : public XrTest {
  protected:
    // Boots the simulator without a GPU and puts it on the injected clock. The clock restarts at
    // one second on each call, so a test that boots several times does not carry time from one run
    // to the next.
    XrState *sim(XrDesc desc = {})
    {
        desc.simulator = 1;
        desc.headless = 1;
        XrState *xr = boot(desc);
        g_sim_now = 1000000000ull;
        xr->now_ns = sim_clock;
        return xr;
    }
    // Session created and walked up to FOCUSED.
    XrState *focused()
    {
        // Each poll moves the session on by one state, so four of them pass READY, SYNCHRONIZED
        // and VISIBLE and arrive at FOCUSED. No frame has run yet when this returns. The checks
        // are EXPECT because ASSERT can't be used in a function that returns a value.
        XrState *xr = sim();
        EXPECT_EQ(xr_create_session(xr), 1);
        for (u32 i = 0; i < 4; i++) xr_poll_events(xr);
        EXPECT_EQ(xr->session_state, (u32)XR_SESSION_STATE_FOCUSED);
        return xr;
    }
    // One frame with these controls, the clock moved on by dt_ns first.
    XrFrameInfo frame(XrState *xr, const XrSimControls &c, u64 dt_ns = 13888888)
    {
        // The controls go in before the wait, because xr_wait_frame is where the simulator uses
        // them up. Begin and end follow so that the next wait starts from a finished frame. The
        // default step of 13888888 ns is one frame at 72 Hz.
        g_sim_now += dt_ns;
        xr_sim_set_controls(xr, &c);
        XrFrameInfo f{};
        EXPECT_EQ(xr_wait_frame(xr, &f), 1);
        xr_begin_frame(xr);
        xr_end_frame(xr);
        return f;
    }
};

TEST_F(XrSimTest, start_up_and_the_walk_to_focused)
{
    // The watch is opened before the boot, because the line that describes the simulator is
    // written there and not when the session is created.
    LogWatch log;
    XrState *xr = sim();
    ASSERT_NE(xr, nullptr);
    EXPECT_EQ(xr_is_simulator(xr), 1);
    EXPECT_EQ(log.count("xr: simulator, 1680 x 1760 per eye (Shift+WASD/QE move, right mouse looks, the cursor is "
                        "the right hand)"),
              1u)
        << log.text();
    // No runtime dictates the device here, so there is no binding to hand to the GPU setup.
    EXPECT_EQ(xr_gpu_binding(xr), nullptr);
    ASSERT_EQ(xr_create_session(xr), 1);
    EXPECT_EQ(xr_create_session(xr), 1);
    EXPECT_EQ(log.count("xr: session created (simulator)"), 1u);
    EXPECT_EQ(xr->view_target.id, 0u);  // headless: no view target
    EXPECT_EQ(xr->refresh_rate_count, 3u);
    const char *states[] = {"READY", "SYNCHRONIZED", "VISIBLE", "FOCUSED"};
    for (const char *s : states) {
        // One state per poll, and one log line for each. Two states in a single poll would already
        // fail at the first name that is checked too early.
        xr_poll_events(xr);
        EXPECT_EQ(log.count(std::string("xr: session state ") + s), 1u) << s;
    }
    EXPECT_EQ(xr_session_running(xr), 1);
    for (const XrHandState &h : xr->hands) {
        // The hands already have a profile once the session is focused, before any frame has run,
        // so code that depends on the controller kind works from the first frame.
        EXPECT_EQ(h.profile_kind, 3u);
        ASSERT_GE(h.profile_index, 0);
        EXPECT_STREQ(k_xr_profiles[h.profile_index].path, "/interaction_profiles/oculus/touch_controller");
        EXPECT_NE(h.profile_buttons & XR_BUTTON_TRIGGER, 0u);
    }
    // With a step of 0 this is the first frame at the starting time. dt has to be 0 in it, because
    // a difference to a missing previous frame would be a leap of a whole second.
    XrFrameInfo f = frame(xr, XrSimControls{}, 0);
    EXPECT_EQ(f.display_period, 13888888);
    EXPECT_EQ(f.display_time, (XrTime)g_sim_now);
    EXPECT_EQ(f.dt, 0.0f);  // no previous frame
    EXPECT_EQ(f.should_render, 1u);
    EXPECT_EQ(f.views_valid, 1u);
    EXPECT_NEAR(f.views[0].pose.position.x, -0.032f, 1e-6f);
    EXPECT_NEAR(f.views[1].pose.position.y, 1.6f, 1e-6f);
    // 0.9424778 is 54 degrees, in radians as OpenXR gives its angles. Left is negative, so the two
    // checks cover the outer edges of both eyes.
    EXPECT_NEAR(f.views[0].fov.angleLeft, -0.9424778f, 1e-6f);
    EXPECT_NEAR(f.views[1].fov.angleRight, 0.9424778f, 1e-6f);
    f = frame(xr, XrSimControls{}, 10000000);
    EXPECT_NEAR(f.dt, 0.01f, 1e-6f);
    xr_shutdown(xr);
}

TEST_F(XrSimTest, focus_and_headset_drop_the_state_and_release_the_hands)
{
    XrState *xr = focused();
    XrSimControls c{};
    // The right hand is placed only while the cursor is inside the mirror. The same record goes
    // into every frame below, so the trigger stays held throughout and any change in the hands
    // comes from the session state.
    c.cursor_inside = 1;
    c.trigger = 1.0f;
    frame(xr, c);
    ASSERT_EQ(xr->hands[1].grip_valid, 1u);
    ASSERT_NE(xr->hands[1].buttons & XR_BUTTON_TRIGGER, 0u);

    // Losing focus settles at VISIBLE, where frames are still drawn; taking the headset off
    // settles at SYNCHRONIZED, where they are not. The hands lose poses and buttons in both.
    struct Case {
        i32 raise, clear;
        u32 settles;
    };
    const Case cases[] = {{XR_EVENT_FOCUS_LOST, XR_EVENT_FOCUS_GAINED, XR_SESSION_STATE_VISIBLE},
                          {XR_EVENT_HEADSET_OFF, XR_EVENT_HEADSET_ON, XR_SESSION_STATE_SYNCHRONIZED}};
    for (const Case &k : cases) {
        ASSERT_EQ(xr_debug_raise_event(xr, k.raise), 1);
        // Two polls are enough for the longest way, FOCUSED to SYNCHRONIZED, or back. The third
        // shows that the state stays there instead of moving on.
        for (u32 i = 0; i < 3; i++) xr_poll_events(xr);
        EXPECT_EQ(xr->session_state, k.settles);
        XrFrameInfo f = frame(xr, c);
        EXPECT_EQ(f.should_render, k.settles == XR_SESSION_STATE_VISIBLE ? 1u : 0u);
        for (const XrHandState &h : xr->hands) EXPECT_EQ(h.grip_valid | h.aim_valid | h.buttons, 0u);
        ASSERT_EQ(xr_debug_raise_event(xr, k.clear), 1);
        for (u32 i = 0; i < 3; i++) xr_poll_events(xr);
        EXPECT_EQ(xr->session_state, (u32)XR_SESSION_STATE_FOCUSED);
        // A frame in FOCUSED brings the hands back with the trigger down. Without it the next
        // round would find nothing to drop, and the edge after the loop would have no button to
        // release.
        frame(xr, c);
    }
    // The released edge shows in the first frame after the drop.
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_FOCUS_LOST), 1);
    xr_poll_events(xr);
    frame(xr, c);
    // The controls still hold the trigger, so this edge comes from the loss of focus alone. Code
    // that waits for a release gets one, instead of seeing a button stuck down.
    EXPECT_EQ(xr->hands[1].released, (u32)XR_BUTTON_TRIGGER);
    xr_shutdown(xr);
}

TEST_F(XrSimTest, head_and_hand_controls)
{
    XrState *xr = focused();
    // Turned around, moving forward (-z) for one second goes to +z.
    XrSimControls c{};
    // The turn gets a frame of its own and is then cleared from the record, since look values add
    // up and would turn the head again. This is also the first frame, so the next one has a real
    // dt to move by.
    c.look_yaw = k_pi;
    frame(xr, c);
    c = XrSimControls{};
    c.move_z = -1.0f;
    frame(xr, c, 1000000000ull);
    // Movement follows the yaw at one metre per second: a full second of forward at a yaw of pi
    // ends at z = +1. x stays at 0 and the height is not touched.
    EXPECT_NEAR(xr->sim_head_position.z, 1.0f, 1e-4f);
    EXPECT_NEAR(xr->sim_head_position.x, 0.0f, 1e-4f);
    EXPECT_NEAR(xr->sim_head_position.y, 1.6f, 1e-5f);

    // Pitch and hand distance stay within their limits whatever the input.
    c = XrSimControls{};
    // The pitch adds up as 1.0, then 2.0 held at 1.5, and stays there; the step of -5 then lands
    // on the lower limit. The limit is just short of a right angle, so the view never tips over.
    for (f32 pitch : {1.0f, 1.0f, 1.0f, -5.0f}) {
        c.look_pitch = pitch;
        frame(xr, c);
        EXPECT_LE(fabsf(xr->sim_pitch), 1.5f);
    }
    EXPECT_EQ(xr->sim_pitch, -1.5f);
    c = XrSimControls{};
    c.wheel = 10.0f;
    frame(xr, c);
    // The distance stops at 3.0 m and at 0.15 m. Exact comparison works because the limit itself
    // is stored, not a sum close to it.
    EXPECT_EQ(xr->sim_hand_distance, 3.0f);
    c.wheel = -10.0f;
    frame(xr, c);
    EXPECT_EQ(xr->sim_hand_distance, 0.15f);

    // The cursor places the right hand along its ray; outside the mirror the hand stays.
    c = XrSimControls{};
    c.cursor_inside = 1;
    frame(xr, c);
    XrPosef held = xr->hands[1].grip_pose;
    EXPECT_EQ(xr->hands[1].grip_valid, 1u);
    c.cursor_inside = 0;
    c.cursor_x = 0.9f;
    frame(xr, c);
    // A byte comparison shows that the pose was kept and not computed again from the new cursor_x.
    // The copy in `held` is needed because the frame works on the hand in place.
    EXPECT_EQ(memcmp(&xr->hands[1].grip_pose, &held, sizeof held), 0);
    EXPECT_EQ(xr->hands[0].grip_valid, 0u);  // the left hand is never placed

    // Two records before a wait: look and wheel add up, the trigger takes the latest.
    XrSimControls a{}, b{};
    a.look_yaw = 0.25f;
    a.wheel = 0.5f;
    a.trigger = 1.0f;
    b.look_yaw = 0.5f;
    b.wheel = 0.25f;
    b.trigger = 0.0f;
    xr_sim_set_controls(xr, &a);
    xr_sim_set_controls(xr, &b);
    // The sums are exactly 0.25 + 0.5 and 0.5 + 0.25, so the waits before have used up the earlier
    // look and wheel values and nothing is counted twice.
    EXPECT_FLOAT_EQ(xr->sim_controls.look_yaw, 0.75f);
    EXPECT_FLOAT_EQ(xr->sim_controls.wheel, 0.75f);
    EXPECT_EQ(xr->sim_controls.trigger, 0.0f);
    xr_shutdown(xr);
}

TEST_F(XrSimTest, trigger_hysteresis_and_forced_buttons)
{
    XrState *xr = focused();
    struct Step {
        f32 trigger;
        u32 down;
    };
    // The button goes down at 0.75 and comes up only below 0.6. In between it keeps its state, as
    // 0.7 stays up and 0.6 stays down, so a finger resting near one threshold doesn't make it
    // flicker. The order of the steps matters, since each starts from the state the last one left.
    const Step steps[] = {{0.7f, 0}, {0.75f, 1}, {0.6f, 1}, {0.59f, 0}};
    XrSimControls c{};
    for (const Step &s : steps) {
        c.trigger = s.trigger;
        frame(xr, c);
        EXPECT_EQ((xr->hands[1].buttons & XR_BUTTON_TRIGGER) != 0, s.down != 0) << s.trigger;
    }
    // A forced button works on the left hand although the simulator never places that hand, and it
    // produces a pressed edge like a real press. On the right hand the forced-up mask wins over a
    // fully pulled trigger.
    xr_set_button_override(xr, 0, XR_BUTTON_MENU, 1);
    xr_set_button_override(xr, 1, XR_BUTTON_TRIGGER, 0);
    c.trigger = 1.0f;
    frame(xr, c);
    EXPECT_EQ(xr->hands[0].buttons, (u32)XR_BUTTON_MENU);
    EXPECT_EQ(xr->hands[0].pressed, (u32)XR_BUTTON_MENU);
    EXPECT_EQ(xr->hands[1].buttons & XR_BUTTON_TRIGGER, 0u);
    xr_shutdown(xr);
}

TEST_F(XrSimTest, exit_loss_and_instance_loss)
{
    XrState *xr = focused();
    LogWatch log;
    // Asking to leave does not end a running session at once. It walks out through STOPPING and
    // IDLE to EXITING, one state per poll, and xr_ended turns to 1 only after the last of them.
    xr_request_exit(xr);
    EXPECT_EQ(xr_ended(xr), 0);
    const char *walk[] = {"STOPPING", "IDLE", "EXITING"};
    for (const char *s : walk) {
        xr_poll_events(xr);
        EXPECT_EQ(log.count(std::string("xr: session state ") + s), 1u) << s;
    }
    EXPECT_EQ(xr_ended(xr), 1);
    EXPECT_EQ(xr->sim_session, 0u);
    xr_shutdown(xr);

    // A loss recreates the session at the next poll, but not after an exit request.
    xr = focused();
    // The session is gone as soon as the event is raised. The next poll makes a new one that
    // starts at IDLE, so it has to walk up to FOCUSED again.
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_LOSS_PENDING), 1);
    EXPECT_EQ(log.count("xr: session lost (simulator); recreating it on the next poll"), 1u);
    EXPECT_EQ(xr->sim_session, 0u);
    EXPECT_EQ(xr_session_running(xr), 0);
    xr_poll_events(xr);
    EXPECT_EQ(xr->sim_session, 1u);
    EXPECT_EQ(xr->session_state, (u32)XR_SESSION_STATE_IDLE);
    xr_request_exit(xr);  // not running yet: ends at once
    EXPECT_EQ(xr_ended(xr), 1);
    xr_shutdown(xr);

    xr = focused();
    // The flag is set directly, so the exit is pending while the session is still focused. The
    // loss must then not be answered with a new session, or the program would start again while
    // leaving.
    xr->exit_requested = 1;
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_LOSS_PENDING), 1);
    xr_poll_events(xr);
    EXPECT_EQ(xr->sim_session, 0u);
    xr_shutdown(xr);

    // Instance loss ends everything; later events do nothing.
    xr = focused();
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_INSTANCE_LOSS), 1);
    EXPECT_EQ(log.count("xr: instance loss pending (simulator); tearing XR down"), 1u);
    EXPECT_EQ(xr_ended(xr), 1);
    EXPECT_EQ(xr->sim_session, 0u);
    // Every kind is refused now, a second instance loss included, and the poll afterwards does not
    // bring the session back. This is the difference from a lost session.
    for (i32 k = 0; k <= 8; k++) EXPECT_EQ(xr_debug_raise_event(xr, k), 0) << k;
    xr_poll_events(xr);
    EXPECT_EQ(xr->sim_session, 0u);
    xr_shutdown(xr);

    // A runtime exit walks out like a request.
    xr = focused();
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_RUNTIME_EXIT), 1);
    // Three polls cover STOPPING, IDLE and EXITING, the same walk as for a requested exit.
    for (u32 i = 0; i < 3; i++) xr_poll_events(xr);
    EXPECT_EQ(xr_ended(xr), 1);
    xr_shutdown(xr);
}

TEST_F(XrSimTest, profiles_and_recentering)
{
    XrState *xr = focused();
    LogWatch log;
    // Each raise switches between no profile and the touch controllers. With none, the index is -1
    // and the kind 0, so the index has to be checked before it is used on k_xr_profiles.
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_PROFILE_CHANGED), 1);
    EXPECT_EQ(xr->hands[1].profile_index, -1);
    EXPECT_EQ(xr->hands[0].profile_kind, 0u);
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_PROFILE_CHANGED), 1);
    EXPECT_EQ(xr->hands[1].profile_kind, 3u);
    std::string text = log.text();
    size_t none = text.find("xr: interaction profile changed (simulator): none");
    size_t touch = text.find("xr: interaction profile changed (simulator): touch controllers");
    ASSERT_NE(none, std::string::npos) << text;
    EXPECT_GT(touch, none);

    // The first frame after focused() has a dt of 0 and would not move the head. Running one here
    // gives the next its half second of movement.
    frame(xr, XrSimControls{});
    XrSimControls c{};
    c.look_yaw = 1.0f;
    c.look_pitch = 0.5f;
    c.move_x = 1.0f;
    frame(xr, c, 500000000ull);
    EXPECT_NE(xr->sim_head_position.x, 0.0f);
    ASSERT_EQ(xr_recenter_origin(xr), 1);
    // Recentering clears the yaw and the position on the floor, but keeps height and pitch: the
    // user is neither lifted nor tilted. With the yaw at 0 and a pitch of 0.5, the x part of the
    // orientation is sin(0.25).
    EXPECT_EQ(xr->sim_yaw, 0.0f);
    EXPECT_EQ(xr->sim_head_position.x, 0.0f);
    EXPECT_EQ(xr->sim_head_position.z, 0.0f);
    EXPECT_NEAR(xr->sim_head_position.y, 1.6f, 1e-6f);
    EXPECT_NEAR(xr->sim_head_orientation.x, sinf(0.25f), 1e-6f);
    XrFrameInfo f = frame(xr, XrSimControls{});
    // The move is reported by the first frame after the recentering and by that one alone, so code
    // reading frames corrects its positions once.
    EXPECT_EQ(f.origin_moved, 1u);
    f = frame(xr, XrSimControls{});
    EXPECT_EQ(f.origin_moved, 0u);
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_RUNTIME_RECENTER), 1);
    EXPECT_EQ(log.count("xr: the runtime recentered the origin (simulator)"), 1u);
    xr_shutdown(xr);
}

// ---- Test events and recentering on the fake runtime. ----

class XrDebugRuntimeTest : public XrSwapchainTest {
  protected:
    // Offers the Vulkan extension, sets the view size before start(), and swaps in the render
    // target maker before the session is created. One poll then brings the session to running. The
    // result is null only if start() fails; after a failed session the state is still returned, so
    // callers check the session or its swapchain themselves.
    XrState *running()
    {
        fake_.offer({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME});
        fake_.script()->view_width = 640;
        fake_.script()->view_height = 480;
        XrState *xr = start();
        if (!xr) return nullptr;
        xr->make_view_target = gpu_xr_make_render_target;
        if (!xr_create_session(xr)) return xr;
        xr_poll_events(xr);
        return xr;
    }
    // The acquire-and-render step a renderer would run between begin and the GPU's end of frame.
    static void acquire(XrState *xr)
    {
        // Must run between xr_begin_frame and xr_end_frame. It takes an image straight from the
        // runtime and sets the two flags that tell the end of the frame that there is an image to
        // release and a picture to show.
        u32 index = 0;
        XrSwapchainImageAcquireInfo info{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
        ASSERT_EQ(xr->fn.xrAcquireSwapchainImage(xr->color_swapchain.handle, &info, &index), XR_SUCCESS);
        xr->color_swapchain.acquired = 1;
        xr->frame_rendered = 1;
    }
};

TEST_F(XrDebugRuntimeTest, events_a_runtime_can_and_cannot_raise)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    ASSERT_EQ(xr_session_running(xr), 1);
    // A real runtime decides about headset, focus and exit by itself, so these can't be raised
    // from here. The 9 lies past the last event and is refused in the same way.
    for (i32 k : {(i32)XR_EVENT_HEADSET_OFF, (i32)XR_EVENT_HEADSET_ON, (i32)XR_EVENT_FOCUS_LOST, (i32)XR_EVENT_FOCUS_GAINED,
                  (i32)XR_EVENT_RUNTIME_EXIT, 9}) {
        EXPECT_EQ(xr_debug_raise_event(xr, k), 0) << k;
    }
    // Recentering before any frame has nothing to locate the head at.
    EXPECT_EQ(xr_recenter_origin(xr), 0);

    LogWatch log;
    // The event is accepted before the first frame and takes effect in the next wait, which then
    // reports the moved origin.
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_RUNTIME_RECENTER), 1);
    EXPECT_EQ(log.count("xr: the runtime recentered the origin"), 1u);
    XrFrameInfo f{};
    ASSERT_EQ(xr_wait_frame(xr, &f), 1);
    EXPECT_EQ(f.origin_moved, 1u);
    xr_begin_frame(xr);
    xr_end_frame(xr);

    // Looking straight down: the yaw is undefined, so the orientation stays; the origin moves
    // under the head.
    const f32 h = 0.70710678f;
    // A turn of -90 degrees about +X points the head straight at the floor. Forward has no
    // horizontal part left, so there is no direction to take a yaw from.
    fake_.script()->head_pose = XrPosef{{-h, 0.0f, 0.0f, h}, {0.5f, 1.6f, -0.25f}};
    fake_.script()->head_flags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    ASSERT_EQ(xr_recenter_origin(xr), 1);
    EXPECT_NEAR(xr->recenter_orientation.w, 1.0f, 1e-6f);
    EXPECT_NEAR(xr->recenter_orientation.y, 0.0f, 1e-6f);
    EXPECT_NEAR(xr->recenter_x, 0.5f, 1e-6f);
    EXPECT_NEAR(xr->recenter_z, -0.25f, 1e-6f);
    // xr_recenter_origin stores the new offset, and this wait reports the move to the frame.
    ASSERT_EQ(xr_wait_frame(xr, &f), 1);
    EXPECT_EQ(f.origin_moved, 1u);
    xr_begin_frame(xr);
    xr_end_frame(xr);
    // Turned a quarter about +Y: the origin turns with the head.
    fake_.script()->head_pose = XrPosef{{0.0f, h, 0.0f, h}, {0.0f, 1.6f, 0.0f}};
    ASSERT_EQ(xr_recenter_origin(xr), 1);
    EXPECT_NEAR(xr->recenter_orientation.y, h, 1e-5f);
    // An untracked head moves nothing.
    fake_.script()->head_flags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    EXPECT_EQ(xr_recenter_origin(xr), 0);
    EXPECT_NEAR(xr->recenter_orientation.y, h, 1e-5f);

    // Loss pending through the handler, then instance loss without a session tears XR down.
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_LOSS_PENDING), 1);
    EXPECT_EQ(xr->session, XR_NULL_HANDLE);
    EXPECT_EQ(xr_debug_raise_event(xr, XR_EVENT_PROFILE_CHANGED), 0);  // needs a session
    // Unlike a profile change, the loss of the instance needs no session. It can happen once: the
    // second attempt is refused, because XR has already ended.
    ASSERT_EQ(xr_debug_raise_event(xr, XR_EVENT_INSTANCE_LOSS), 1);
    EXPECT_EQ(xr_instance_lost(xr), 1);
    EXPECT_EQ(xr_ended(xr), 1);
    EXPECT_EQ(xr_debug_raise_event(xr, XR_EVENT_INSTANCE_LOSS), 0);
    stop(xr);
}

TEST_F(XrDebugRuntimeTest, a_head_override_replaces_the_views_but_not_the_layer_poses)
{
    fake_.open(XrLoader::stand_in);
    XrState *xr = running();
    ASSERT_NE(xr, nullptr);
    ASSERT_NE(xr->color_swapchain.handle, XR_NULL_HANDLE);
    XrHeadOverride head{};
    head.orientation.w = 1.0f;
    // A place well away from the eyes the fake reports, so the two sets of poses can't be confused
    // in the checks below.
    head.position = {3.0f, 1.0f, 2.0f};
    xr_set_head_override(xr, &head);
    XrFrameInfo f{};
    ASSERT_EQ(xr_wait_frame(xr, &f), 1);
    EXPECT_NEAR(f.views[0].pose.position.x, 3.0f - 0.032f, 1e-5f);
    EXPECT_NEAR(f.views[1].pose.position.z, 2.0f, 1e-5f);
    // The override leaves the angles alone when the runtime has located them; the square 90
    // degrees are for a frame that has none.
    EXPECT_NEAR(f.views[0].fov.angleLeft, -0.8f, 1e-6f);  // the located field of view stays
    xr_begin_frame(xr);
    // Without an acquired image and a rendered frame there would be no layer to submit, and the
    // poses sent to the compositor could not be read from the log.
    acquire(xr);
    size_t before = fake_.log().size();
    xr_end_frame(xr);
    std::string end = fake_.log().substr(before);
    EXPECT_NE(end.find("layers=1"), std::string::npos) << end;
    // The fake locates the eyes at (-/+0.032, 1.6, 0): those go to the compositor.
    EXPECT_NE(end.find("view 0 index=0 extent=640x480 depth=none at=-0.032,1.600,0.000"), std::string::npos) << end;
    EXPECT_NE(end.find("view 1 index=1 extent=640x480 depth=none at=0.032,1.600,0.000"), std::string::npos) << end;
    stop(xr);
}

}  // namespace
