// An XR runtime that fails with a chosen reason, or runs a session that grants every frame.
#include "engine/xr/xr.h"
#include "fakes.h"

#include "os/os_env.h"

#include <stdlib.h>
#include <string.h>

struct XrState {
    u32 session;
    u32 ended;
    u32 exit_requested;
    XrFrameInfo frame;
};

static FakeXr g_xr;
static XrState g_state;

FakeXr *fake_xr(void)
{
    return &g_xr;
}

XrState *xr_init(const XrDesc *desc)
{
    g_xr.init_calls += 1;
    // A failed init is counted too, and the reason is written only when the caller supplied
    // somewhere to put it.
    if (g_xr.fail_reason) {
        if (desc && desc->failure_reason) *desc->failure_reason = g_xr.fail_reason;
        return nullptr;
    }
    // There is a single static state, so a new init returns the same pointer with its flags and
    // frame cleared. The counters in g_xr carry on across inits.
    g_state = XrState{};
    g_xr.simulator = desc && desc->simulator;
    return &g_state;
}

void xr_shutdown(XrState *xr)
{
    if (xr) g_xr.shutdown_calls += 1;
}

GpuXrBinding *xr_gpu_binding(XrState *xr)
{
    (void)xr;
    return nullptr;
}

i32 xr_create_session(XrState *xr)
{
    if (!xr || g_xr.session_fails) return 0;
    xr->session = 1;
    g_xr.session_running = 1;
    return 1;
}

void xr_destroy_session(XrState *xr)
{
    if (xr) xr->session = 0;
    // This mirrors the session flag for callers that see only FakeXr, and it is cleared even for a
    // null state.
    g_xr.session_running = 0;
}

i32 xr_session_running(XrState *xr)
{
    // The session flag stays 1 after an exit request; it is ended, set by xr_poll_events, that
    // turns this answer to 0.
    return xr && xr->session && !xr->ended;
}

i32 xr_ended(XrState *xr)
{
    return xr && xr->ended;
}

i32 xr_instance_lost(XrState *xr)
{
    (void)xr;
    return 0;
}

i32 xr_is_simulator(XrState *xr)
{
    return xr && g_xr.simulator;
}

void xr_sim_set_controls(XrState *xr, const XrSimControls *c)
{
    if (!xr || !c) return;
    g_xr.sim_control_calls += 1;
    // The size is that of last_controls, 11 floats or 44 bytes, so XrSimControls must hold at
    // least that much in the order a test reads it back.
    memcpy(g_xr.last_controls, c, sizeof g_xr.last_controls);
}

void xr_poll_events(XrState *xr)
{
    // An exit request ends the session at the next poll, as a runtime would.
    if (xr && xr->exit_requested) xr->ended = 1;
}

i32 xr_wait_frame(XrState *xr, XrFrameInfo *out)
{
    if (!xr || !xr->session) return 0;
    // frame_dt is read at each wait, so a change shows in the next granted frame. xr_current_frame
    // returns the same stored frame, whose other fields stay zero.
    xr->frame.dt = g_xr.frame_dt;
    if (out) *out = xr->frame;
    return 1;
}

const XrFrameInfo *xr_current_frame(XrState *xr)
{
    return xr ? &xr->frame : nullptr;
}

void xr_begin_frame(XrState *xr)
{
    (void)xr;
}

void xr_end_frame(XrState *xr)
{
    (void)xr;
}

void xr_request_exit(XrState *xr)
{
    // Takes effect at the next xr_poll_events; until then xr_session_running still answers as
    // before.
    if (xr) xr->exit_requested = 1;
}

void xr_mirror_to_window(XrState *xr, u32 width, u32 height)
{
    (void)xr;
    (void)width;
    (void)height;
}

i32 xr_mirror_window_to_view(XrState *xr, u32 width, u32 height, f32 x, f32 y, f32 *out)
{
    if (!xr || width == 0 || height == 0) return 0;
    // Maps pixels to -1..1 without flipping y: x = 480 of 640 gives 0.5, and y = 120 of 480 gives
    // -0.5.
    f32 vx = x / (f32)width * 2.0f - 1.0f, vy = y / (f32)height * 2.0f - 1.0f;
    if (out) {
        out[0] = vx;
        out[1] = vy;
    }
    // A point outside the window still has its coordinates written to out; only the result tells.
    // The edges count as inside, so x = width gives 1.0 and passes.
    return vx >= -1.0f && vx <= 1.0f && vy >= -1.0f && vy <= 1.0f;
}

// ---- Debug overrides ----------------------------------------------------------------------

static FakeXrDebug g_debug = {.raised_kind = -1};

FakeXrDebug *fake_xr_debug(void)
{
    return &g_debug;
}

u32 xr_button_from_name(const char *text, u32 length)
{
    static const char *const NAMES[] = {"trigger", "squeeze", "menu"};
    // Comparing lengths first keeps memcmp within both strings, and text needs no terminator. The
    // index is the bit: "menu" gives 1 << 2 = 4, an unknown name 0.
    for (u32 i = 0; i < 3; ++i)
        if (strlen(NAMES[i]) == length && memcmp(text, NAMES[i], length) == 0) return 1u << i;
    return 0;
}

void xr_set_button_override(XrState *xr, i32 hand, u32 buttons, i32 down)
{
    if (!xr) return;
    g_debug.button_hand = hand;
    g_debug.button_bits = buttons;
    g_debug.button_down = down;
    g_debug.button_sets += 1;
}

void xr_set_buttons_tracked(XrState *xr)
{
    if (xr) g_debug.buttons_tracked += 1;
}

// Three to five numbers separated by commas, nothing else.
i32 xr_parse_pose(const char *text, u32 length, XrPosef *out)
{
    char copy[128];
    // At most 127 characters are accepted, which leaves room for the terminator strtof needs.
    if (!text || length == 0 || length >= sizeof copy) return 0;
    memcpy(copy, text, length);
    copy[length] = 0;
    f32 v[5] = {};
    u32 n = 0;
    for (char *p = copy;; ++p) {
        char *end;
        // Tested before the store, so a sixth number is refused rather than written past v[4].
        if (n == 5) return 0;
        v[n++] = strtof(p, &end);
        // strtof consumes nothing from an empty field, so "1,,2" and "1,2,3," both fail here.
        if (end == p) return 0;
        p = end;
        if (*p == 0) break;
        if (*p != ',') return 0;
    }
    if (n < 3) return 0;
    *out = XrPosef{};
    // The orientation is the identity whatever the text says: "1,2,3,90" gives position (1, 2, 3)
    // with no rotation.
    out->orientation.w = 1.0f;
    out->position = XrVector3f{v[0], v[1], v[2]};
    return 1;
}

void xr_set_head_override(XrState *xr, const XrHeadOverride *head)
{
    if (!xr) return;
    if (!head) {
        // A clear leaves head_position holding the last pose that was set.
        g_debug.head_clears += 1;
        return;
    }
    g_debug.head_sets += 1;
    g_debug.head_position[0] = head->position.x;
    g_debug.head_position[1] = head->position.y;
    g_debug.head_position[2] = head->position.z;
}

i32 xr_overrides_locked(XrState *xr)
{
    return xr && g_debug.locked;
}

const char *xr_debug_event_name(u32 kind)
{
    static const char *const NAMES[] = {"headset_off",     "headset_on",   "focus_lost",
                                        "focus_gained",    "runtime_recenter", "profile_changed",
                                        "loss_pending",    "instance_loss", "runtime_exit"};
    // The order of NAMES is the numbering of the kinds: 0 is "headset_off", 8 is "runtime_exit",
    // and anything above gives null.
    return kind < 9 ? NAMES[kind] : nullptr;
}

i32 xr_debug_raise_event(XrState *xr, i32 kind)
{
    if (!xr || !g_debug.raise_ok) return 0;
    g_debug.raised_kind = kind;
    return 1;
}

i32 xr_recenter_origin(XrState *xr)
{
    if (!xr || !g_debug.head_tracked) return 0;
    g_debug.recenters += 1;
    return 1;
}

void fakes_configure_from_env(void)
{
    char v[32];
    if (os_getenv("JX_FAKE_XR", v, sizeof v)) {
        // "run" matches neither branch and keeps the defaults. Other text goes through atoi, so
        // "2" makes xr_init fail with reason 2.
        if (strcmp(v, "session-fail") == 0) fake_xr()->session_fails = 1;
        else if (strcmp(v, "run") != 0) fake_xr()->fail_reason = atoi(v);
    }
}
