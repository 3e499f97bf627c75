// xr_sim.cpp: the keyboard-and-mouse simulator that stands in for a headset: a session that
// walks the runtime's states, a head moved by the host's controls, a right hand on the
// mouse cursor, test events, and both eyes rendered with multiview into one view target.
#include "engine/xr/xr_state.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// Plays the part of a headset by writing the same XrState fields a real session would, without
// calling through xr->fn. xr_sim_poll moves the session state at most one step per call, and
// xr_sim_wait turns the controls gathered since the last frame into head, eye and hand poses. The
// sim_session flag says whether a session exists. Most test events only set flags that later polls
// act on, while the loss events destroy the session at once and the pending-loss one has the next
// poll recreate it.
#define XR_SIM_WIDTH 1680u
#define XR_SIM_HEIGHT 1760u
// In radians, just short of a quarter turn (about 1.571), so the head never looks straight up or
// down.
#define XR_SIM_PITCH_LIMIT 1.5f
#define XR_SIM_HAND_MIN 0.15f
#define XR_SIM_HAND_MAX 3.0f
// Each eye sits this far from the head centre, so the eyes are 0.064 m apart.
#define XR_SIM_EYE_HALF 0.032f

static const char *const k_touch_profile = "/interaction_profiles/oculus/touch_controller";

// Left eye (left, right, up, down); the right eye mirrors it.
static const XrFovf k_sim_fov[2] = {{-0.9424778f, 0.6981317f, 0.8726646f, -0.8552114f},
                                    {-0.6981317f, 0.9424778f, 0.8726646f, -0.8552114f}};
static const f32 k_sim_rates[3] = {72.0f, 90.0f, 120.0f};

static f32 clampf(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

static void set_state(XrState *xr, u32 s)
{
    xr->session_state = s;
    JX_LOG_INFO("xr", "xr: session state %", xr_session_state_name(s));
}

// Both hands get the touch controllers (on), or lose every profile (off).
static void set_profiles(XrState *xr, u32 on)
{
    // Stays -1 when turning profiles off, because the loop then never runs, and also when the
    // table has no such path. Either way both hands end up without a profile.
    i32 row = -1;
    for (u32 i = 0; i < XR_PROFILE_COUNT && on; i++) {
        if (strcmp(k_xr_profiles[i].path, k_touch_profile) == 0) row = (i32)i;
    }
    for (u32 hand = 0; hand < 2; hand++) {
        XrHandState &h = xr->hands[hand];
        // Poses, buttons and masks are wiped together with the old profile, so nothing of it
        // outlives the switch.
        h = XrHandState{};
        h.profile_index = row;
        if (row >= 0) {
            h.profile_kind = 3;
            xr_profile_masks(row, hand, &h.profile_buttons, &h.profile_analogs);
        }
    }
}

void xr_sim_start(XrState *xr)
{
    xr->sim_on = 1;
    cstr_copy(xr->runtime_name, "jx simulator", sizeof xr->runtime_name);
    xr->view_count = 2;
    for (XrViewConfigurationView &v : xr->views) {
        v = XrViewConfigurationView{XR_TYPE_VIEW_CONFIGURATION_VIEW};
        v.recommendedImageRectWidth = v.maxImageRectWidth = XR_SIM_WIDTH;
        v.recommendedImageRectHeight = v.maxImageRectHeight = XR_SIM_HEIGHT;
        v.recommendedSwapchainSampleCount = v.maxSwapchainSampleCount = 1;
    }
    xr->view_width = XR_SIM_WIDTH;
    xr->view_height = XR_SIM_HEIGHT;
    xr->sim_head_orientation = XrQuaternionf{0.0f, 0.0f, 0.0f, 1.0f};
    // Eye height of a standing person above the origin.
    xr->sim_head_position = XrVector3f{0.0f, 1.6f, 0.0f};
    xr->sim_yaw = xr->sim_pitch = 0.0f;
    xr->sim_hand_distance = 0.5f;
    // Only a request for 2 gives 5; anything else reports 1. No reference space is behind either
    // number here.
    xr->origin = xr->desc.origin == 2 ? 5 : 1;
    set_profiles(xr, 0);
    JX_LOG_INFO("xr", "xr: simulator, % x % per eye (Shift+WASD/QE move, right mouse looks, the cursor is the right "
                      "hand)",
                XR_SIM_WIDTH, XR_SIM_HEIGHT);
}

i32 xr_sim_create_session(XrState *xr)
{
    // An existing session counts as success, so repeated calls neither allocate a second target
    // nor reset the state.
    if (xr->sim_session) return 1;
    if (xr->instance_lost) return 0;
    if (!xr->desc.headless) {
        // Both eyes are drawn into one target in a single multiview pass, so the device must
        // support at least view_count views, which is 2 here.
        if (gpu_max_view_count() < xr->view_count) {
            JX_LOG_ERROR("xr", "xr: the simulator renders both eyes with multiview; this device has % view(s) (Vulkan; "
                               "D3D12 after F2)",
                         gpu_max_view_count());
            return 0;
        }
        GpuRenderTargetDesc d{};
        d.name = "xr_sim_view";
        d.width = XR_SIM_WIDTH;
        d.height = XR_SIM_HEIGHT;
        d.view_count = xr->view_count;
        d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
        d.needs_depth = 1;
        xr->view_target = gpu_make_render_target(&d);
        if (!gpu_handle_generation(xr->view_target.id)) {
            // Leaves no failed handle behind for the teardown to look at.
            xr->view_target = GpuRenderTarget{};
            JX_LOG_ERROR("xr", "xr: the simulator's view target could not be created");
            return 0;
        }
    }
    // Exit and test flags from an earlier session would otherwise steer the first polls of this
    // one.
    xr->exit_requested = xr->ended = 0;
    xr->sim_focus_lost = xr->sim_exit = xr->sim_profile_off = xr->sim_headset_off = 0;
    xr->frame_phase = 0;
    xr->prev_display_time = 0;
    xr->sim_session = 1;
    xr->session_state = XR_SESSION_STATE_IDLE;
    xr->session_running = 0;
    memset(xr->refresh_rates, 0, sizeof xr->refresh_rates);
    for (u32 i = 0; i < 3; i++) xr->refresh_rates[i] = k_sim_rates[i];
    xr->refresh_rate_count = 3;
    xr->refresh_rate = k_sim_rates[0];
    JX_LOG_INFO("xr", "xr: session created (simulator)");
    return 1;
}

void xr_sim_destroy_session(XrState *xr)
{
    if (!xr->sim_session) return;
    memset(xr->refresh_rates, 0, sizeof xr->refresh_rates);
    xr->refresh_rate_count = 0;
    xr->refresh_rate = 0.0f;
    // Waits only if there is a GPU object to destroy. Neither ended nor recreate_pending is
    // touched here: the callers set those to say what happens next.
    if (!xr->desc.headless && (xr->view_target.id || xr->mirror_pipeline.id)) gpu_wait_idle();
    if (gpu_handle_generation(xr->view_target.id)) gpu_destroy_render_target(xr->view_target);
    xr->view_target = GpuRenderTarget{};
    if (xr->mirror_pipeline.id) gpu_destroy_pipeline(xr->mirror_pipeline);
    xr->mirror_pipeline = GpuPipeline{};
    set_profiles(xr, 0);
    xr->sim_session = 0;
    xr->session_running = 0;
    xr->frame_rendered = 0;
    xr->session_state = 0;
    xr->frame_phase = 0;
}

void xr_sim_poll(XrState *xr)
{
    if (!xr->sim_session) {
        // The request stays pending until creation succeeds, so a failed attempt is repeated on
        // the next poll.
        if (xr->recreate_pending && xr_sim_create_session(xr)) xr->recreate_pending = 0;
        return;
    }
    u32 s = xr->session_state;
    // Exit outranks every other target. From FOCUSED it takes three polls: STOPPING, then IDLE,
    // then EXITING, where the session is destroyed. A session still in IDLE or READY goes straight
    // to EXITING.
    if (xr->exit_requested || xr->sim_exit) {
        if (s == XR_SESSION_STATE_SYNCHRONIZED || s == XR_SESSION_STATE_VISIBLE || s == XR_SESSION_STATE_FOCUSED) {
            set_state(xr, XR_SESSION_STATE_STOPPING);
            xr->session_running = 0;
            xr->frame_phase = 0;
        } else if (s == XR_SESSION_STATE_STOPPING) {
            set_state(xr, XR_SESSION_STATE_IDLE);
        } else {
            set_state(xr, XR_SESSION_STATE_EXITING);
            // Survives the teardown on the next line, so xr_ended reports it afterwards.
            xr->ended = 1;
            xr_sim_destroy_session(xr);
        }
        return;
    }
    // Headset off wins over lost focus. The comparisons below rely on the enum order SYNCHRONIZED
    // < VISIBLE < FOCUSED.
    u32 target = xr->sim_headset_off  ? XR_SESSION_STATE_SYNCHRONIZED
                 : xr->sim_focus_lost ? XR_SESSION_STATE_VISIBLE
                                      : XR_SESSION_STATE_FOCUSED;
    // One step per poll: a new session needs four polls from IDLE to FOCUSED, and taking the
    // headset off when focused needs two, by way of VISIBLE.
    switch (s) {
    case XR_SESSION_STATE_IDLE:
        set_state(xr, XR_SESSION_STATE_READY);
        // The simulated application begins its session at once.
        xr->session_running = 1;
        break;
    case XR_SESSION_STATE_READY: set_state(xr, XR_SESSION_STATE_SYNCHRONIZED); break;
    case XR_SESSION_STATE_SYNCHRONIZED:
        if (target >= XR_SESSION_STATE_VISIBLE) set_state(xr, XR_SESSION_STATE_VISIBLE);
        break;
    case XR_SESSION_STATE_VISIBLE:
        if (target == XR_SESSION_STATE_FOCUSED) {
            set_state(xr, XR_SESSION_STATE_FOCUSED);
            // Controllers appear on first gaining focus. Hands that already have a profile keep
            // it, and a test that switched profiles off is not undone by focus coming back.
            if (xr->hands[0].profile_index < 0 && xr->hands[1].profile_index < 0 && !xr->sim_profile_off) {
                set_profiles(xr, 1);
            }
        } else if (target == XR_SESSION_STATE_SYNCHRONIZED) {
            set_state(xr, XR_SESSION_STATE_SYNCHRONIZED);
        }
        break;
    case XR_SESSION_STATE_FOCUSED:
        if (target < XR_SESSION_STATE_FOCUSED) set_state(xr, XR_SESSION_STATE_VISIBLE);
        break;
    default: break;
    }
}

static void edges(XrHandState &h, u32 buttons)
{
    u32 prev = h.buttons;
    h.buttons = buttons;
    // With 0b011 held before and 0b110 now, pressed is 0b100 and released is 0b001.
    h.pressed = buttons & ~prev;
    h.released = prev & ~buttons;
}

// The rotation whose -Z axis is d and whose +Y is as close as it gets to up.
static XrQuaternionf look_rotation(XrVector3f d, XrVector3f up)
{
    const f32 tiny = 1.0f / 8388608.0f;
    auto norm = [&](XrVector3f v) {
        f32 len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
        // A vector too short to have a direction becomes zero instead of being divided by almost
        // nothing.
        return len < tiny ? XrVector3f{0.0f, 0.0f, 0.0f} : XrVector3f{v.x / len, v.y / len, v.z / len};
    };
    auto cross = [](XrVector3f a, XrVector3f b) {
        return XrVector3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    // Forward is -Z, so the Z column is the reverse of d. d must have unit length, because b and u
    // are not normalized. For d = (0, 0, -1) and up = +Y the columns are the identity.
    XrVector3f b{-d.x, -d.y, -d.z};
    XrVector3f r = norm(cross(up, b));
    XrVector3f u = cross(b, r);
    // Columns r, u, b of the rotation matrix.
    f32 m00 = r.x, m01 = u.x, m02 = b.x, m10 = r.y, m11 = u.y, m12 = b.y, m20 = r.z, m21 = u.z, m22 = b.z;
    f32 trace = m00 + m11 + m22;
    XrQuaternionf q;
    // Each branch divides by four times the quaternion part it takes from the diagonal, so the
    // branch is chosen to keep that part well away from zero. A half turn about Y has trace -1 and
    // m11 = 1: the third branch gets s = 4 and the result (0, 1, 0, 0).
    if (trace > 0.0f) {
        f32 s = sqrtf(trace + 1.0f) * 2.0f;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        f32 s = sqrtf(1.0f + m00 - m11 - m22) * 2.0f;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        f32 s = sqrtf(1.0f + m11 - m00 - m22) * 2.0f;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        f32 s = sqrtf(1.0f + m22 - m00 - m11) * 2.0f;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return xr_quat_normalize(q);
}

static void sim_hands(XrState *xr, const XrFrameInfo &f)
{
    const XrSimControls &c = xr->sim_controls;
    // The wheel is applied before the focus check, so the distance also changes while the session
    // is unfocused.
    xr->sim_hand_distance = clampf(xr->sim_hand_distance + c.wheel, XR_SIM_HAND_MIN, XR_SIM_HAND_MAX);
    if (xr->session_state != XR_SESSION_STATE_FOCUSED) {
        for (XrHandState &h : xr->hands) {
            h.grip_valid = h.aim_valid = 0;
            h.trigger = h.squeeze = 0.0f;
            h.thumbstick = h.trackpad = XrVector2f{0.0f, 0.0f};
            // Taken before buttons is cleared: held buttons get one release edge on losing focus,
            // and the next unfocused frame has none.
            h.released = h.buttons;
            h.buttons = h.pressed = 0;
        }
        return;
    }
    XrHandState &right = xr->hands[1];
    // When the cursor leaves the window the hand keeps its last pose, since nothing here clears
    // the valid flags.
    if (right.profile_index >= 0 && c.cursor_inside && f.views_valid) {
        const XrFrameView &v = f.views[0];
        f32 tl = tanf(v.fov.angleLeft), tr = tanf(v.fov.angleRight), tu = tanf(v.fov.angleUp),
            td = tanf(v.fov.angleDown);
        // Maps the cursor from -1..1 across the left eye's view by tangents, the way a projection
        // does. The view is lopsided: tangents of about -1.376 and 0.839 put cursor_x = 0 at about
        // -0.269, not straight ahead.
        XrVector3f ray{tl + (tr - tl) * (1.0f + c.cursor_x) * 0.5f, td + (tu - td) * (1.0f + c.cursor_y) * 0.5f, -1.0f};
        XrQuaternionf q = xr_quat_normalize(v.pose.orientation);
        XrVector3f d = xr_quat_rotate(q, ray);
        f32 len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        // Unit length makes k a true distance from the eye. The length cannot be zero, because the
        // ray has z = -1 before rotation.
        d = XrVector3f{d.x / len, d.y / len, d.z / len};
        f32 k = xr->sim_hand_distance;
        XrPosef pose{};
        pose.position = XrVector3f{v.pose.position.x + k * d.x, v.pose.position.y + k * d.y, v.pose.position.z + k * d.z};
        // Uses the head's own up, so the hand rolls with the head and up is never parallel to the
        // ray.
        pose.orientation = look_rotation(d, xr_quat_rotate(q, XrVector3f{0.0f, 1.0f, 0.0f}));
        right.grip_pose = right.aim_pose = pose;
        right.grip_valid = right.aim_valid = 1;
    }
    // The left hand has no mouse input, only forced buttons. A bit forced both down and up counts
    // as up.
    edges(xr->hands[0], xr->forced_down[0] & ~xr->forced_up[0]);
    right.trigger = clampf(c.trigger, 0.0f, 1.0f);
    right.squeeze = clampf(c.squeeze, 0.0f, 1.0f);
    u32 bits = 0;
    // Two thresholds keep a value near the limit from flickering: 0.70 keeps a held trigger down
    // but does not press a released one. right.buttons must still hold the previous frame here, so
    // edges comes last.
    if (right.trigger >= ((right.buttons & XR_BUTTON_TRIGGER) ? 0.6f : 0.75f)) bits |= XR_BUTTON_TRIGGER;
    if (right.squeeze >= ((right.buttons & XR_BUTTON_SQUEEZE) ? 0.6f : 0.75f)) bits |= XR_BUTTON_SQUEEZE;
    // The profile mask limits only the mouse-driven bits, so forced buttons work even with no
    // profile.
    edges(right, ((bits & right.profile_buttons) | xr->forced_down[1]) & ~xr->forced_up[1]);
}

i32 xr_sim_wait(XrState *xr)
{
    u64 now = xr->now_ns();
    XrFrameInfo &f = xr->frame;
    f = XrFrameInfo{};
    XrTime prev = xr->prev_display_time;
    // Zero on the first frame and when the clock has not advanced, so movement below never runs
    // backwards or jumps from a missing start time.
    f.dt = prev != 0 && (XrTime)now > prev ? (f32)((f64)((XrTime)now - prev) * 1e-9) : 0.0f;
    xr->prev_display_time = (XrTime)now;
    f.display_time = (XrTime)now;
    // At 72 Hz this is 13888888 ns, with the fraction dropped.
    f.display_period = xr->refresh_rate > 0.0f ? (XrDuration)(1e9 / (f64)xr->refresh_rate) : 0;
    f.should_render = xr->session_state == XR_SESSION_STATE_VISIBLE || xr->session_state == XR_SESSION_STATE_FOCUSED;
    f.origin_moved = xr->recentered;
    xr->recentered = 0;
    f.view_count = xr->view_count;

    XrSimControls &c = xr->sim_controls;
    // Look input is movement already made, so it is added as it is; the move controls are speeds
    // and are scaled by dt.
    xr->sim_yaw += c.look_yaw;
    xr->sim_pitch = clampf(xr->sim_pitch + c.look_pitch, -XR_SIM_PITCH_LIMIT, XR_SIM_PITCH_LIMIT);
    xr->sim_head_orientation = xr_yaw_pitch(xr->sim_yaw, xr->sim_pitch);
    f32 cy = cosf(xr->sim_yaw), sy = sinf(xr->sim_yaw);
    XrVector3f &p = xr->sim_head_position;
    // Movement turns with yaw but not with pitch, so looking down does not walk into the floor.
    // With yaw 0, move_z = -1 goes towards -Z; a quarter turn of positive yaw sends it towards -X.
    p.x += f.dt * (c.move_x * cy + c.move_z * sy);
    p.z += f.dt * (c.move_z * cy - c.move_x * sy);
    p.y += f.dt * c.move_y;

    XrQuaternionf q = xr_quat_normalize(xr->sim_head_orientation);
    for (u32 i = 0; i < f.view_count && i < 2; i++) {
        // The offset is turned with the head, so the eyes stay side by side in its own frame at
        // any yaw or pitch.
        XrVector3f off = xr_quat_rotate(q, XrVector3f{i == 0 ? -XR_SIM_EYE_HALF : XR_SIM_EYE_HALF, 0.0f, 0.0f});
        f.views[i].pose.position = XrVector3f{p.x + off.x, p.y + off.y, p.z + off.z};
        f.views[i].pose.orientation = xr->sim_head_orientation;
        f.views[i].fov = k_sim_fov[i];
    }
    f.views_valid = 1;
    // Comes before sim_hands, which casts the cursor ray from views[0] and so follows an
    // overridden head.
    xr_apply_head_override(xr, &f);
    sim_hands(xr, f);
    // Cleared only after sim_hands has used the wheel; otherwise the same movement would count
    // again next frame.
    c.look_yaw = c.look_pitch = c.wheel = 0.0f;
    xr->frame_phase = 1;
    return 1;
}

i32 xr_sim_recenter(XrState *xr)
{
    if (!xr->sim_session) return 0;
    xr->sim_yaw = 0.0f;
    xr->sim_head_position.x = xr->sim_head_position.z = 0.0f;
    // Yaw and horizontal position go to zero while pitch and height stay, so the horizon does not
    // tilt. This is a pure turn about X: pitch 1.0 gives x = 0.479 and w = 0.878.
    xr->sim_head_orientation = XrQuaternionf{sinf(xr->sim_pitch * 0.5f), 0.0f, 0.0f, cosf(xr->sim_pitch * 0.5f)};
    xr->recentered = 1;
    return 1;
}

void xr_sim_session_lost(XrState *xr)
{
    JX_LOG_WARN("xr", "xr: session lost (simulator); recreating it on the next poll");
    xr_sim_destroy_session(xr);
    // The next poll creates the new session, unless the application had already asked to exit.
    xr->recreate_pending = xr->exit_requested ? 0 : 1;
}

i32 xr_sim_raise_event(XrState *xr, i32 kind)
{
    if (xr->instance_lost) return 0;
    // Handled before the session check, so an instance can be lost with no session open. Clearing
    // recreate_pending stops polls from trying again, and creation refuses from then on.
    if (kind == XR_EVENT_INSTANCE_LOSS) {
        JX_LOG_WARN("xr", "xr: instance loss pending (simulator); tearing XR down");
        xr->instance_lost = 1;
        xr->recreate_pending = 0;
        xr_sim_destroy_session(xr);
        return 1;
    }
    if (!xr->sim_session) return 0;
    switch (kind) {
    case XR_EVENT_HEADSET_OFF: xr->sim_headset_off = 1; break;
    case XR_EVENT_HEADSET_ON: xr->sim_headset_off = 0; break;
    case XR_EVENT_FOCUS_LOST: xr->sim_focus_lost = 1; break;
    case XR_EVENT_FOCUS_GAINED: xr->sim_focus_lost = 0; break;
    case XR_EVENT_RUNTIME_RECENTER:
        xr_sim_recenter(xr);
        JX_LOG_INFO("xr", "xr: the runtime recentered the origin (simulator)");
        break;
    case XR_EVENT_PROFILE_CHANGED: {
        // Each event toggles both hands, judged by the right one. sim_profile_off remembers the
        // result so that xr_sim_poll does not bind the controllers again.
        u32 off = xr->hands[1].profile_index >= 0;
        set_profiles(xr, !off);
        xr->sim_profile_off = off;
        JX_LOG_INFO("xr", "xr: interaction profile changed (simulator): %", off ? "none" : "touch controllers");
        break;
    }
    case XR_EVENT_LOSS_PENDING: xr_sim_session_lost(xr); break;
    case XR_EVENT_RUNTIME_EXIT:
        // Only marks the exit; later polls walk the states down. Dropping a pending recreate keeps
        // the session from coming back.
        xr->sim_exit = 1;
        xr->recreate_pending = 0;
        break;
    default: return 0;
    }
    return 1;
}
