// xr.h: the XR layer's calls that the engine host makes: start-up, the session, the frame,
// the keyboard-and-mouse simulator's controls, the window mirror and exit. Every call that
// takes a state is safe with null and then does nothing (or answers 0).
#pragma once

#include "lib/base.h"

struct XrState;
struct GpuXrBinding;

// Failure reasons xr_init writes.
enum {
    XR_INIT_NO_RUNTIME = 1,
    XR_INIT_NO_HEADSET = 2,
    XR_INIT_FAILED = 3,
};

// Zero fields: default name, floor origin, depth on, recommended size, the real runtime.
struct XrDesc {
    const char *app_name;  // null: "jx"
    u32 origin;            // 0 floor, 1 eye level, 2 room
    u32 no_depth;
    f32 resolution_scale;  // 0 or 1 keeps the recommended size
    u32 debug_utils;
    u32 openxr_1_0_only;
    u32 headless;
    u32 simulator;
    i32 *failure_reason;   // may be null; receives the reason when xr_init returns null
};

// The simulator's per-frame controls (eleven 4-byte words).
struct XrSimControls {
    f32 move_x, move_y, move_z;
    f32 look_yaw, look_pitch;
    f32 cursor_x, cursor_y; // in the mirrored view, -1..1
    u32 cursor_inside;
    f32 trigger;
    f32 squeeze;
    f32 wheel;
};

struct XrPosef {
    f32 orientation[4]; // x, y, z, w
    f32 position[3];
};

struct XrFovf {
    f32 angle_left, angle_right, angle_up, angle_down;
};

struct XrFrameView {
    XrPosef pose;
    XrFovf fov;
};

// The granted frame.
struct XrFrameInfo {
    i64 display_time;
    i64 display_period; // ns
    f32 dt;             // seconds; 0 when unknown
    u32 should_render;
    u32 views_valid;
    u32 origin_moved;
    u32 view_count;
    XrFrameView views[2];
};

// Main thread only. Null after writing the failure reason.
XrState *xr_init(const XrDesc *desc);
void xr_shutdown(XrState *xr);
// The binding the GPU device must be made with, or null.
GpuXrBinding *xr_gpu_binding(XrState *xr);
i32 xr_create_session(XrState *xr);
void xr_destroy_session(XrState *xr);
i32 xr_session_running(XrState *xr);
i32 xr_ended(XrState *xr);
i32 xr_instance_lost(XrState *xr);
i32 xr_is_simulator(XrState *xr);
void xr_sim_set_controls(XrState *xr, const XrSimControls *c);
void xr_poll_events(XrState *xr);
// 1 when a frame was granted (copied to out when not null).
i32 xr_wait_frame(XrState *xr, XrFrameInfo *out);
const XrFrameInfo *xr_current_frame(XrState *xr);
void xr_begin_frame(XrState *xr);
// After gpu_end_frame.
void xr_end_frame(XrState *xr);
void xr_request_exit(XrState *xr);
void xr_mirror_to_window(XrState *xr, u32 width, u32 height);
// 1 when the window point lies inside the mirror; out (may be null) gets the view point.
i32 xr_mirror_window_to_view(XrState *xr, u32 width, u32 height, f32 x, f32 y, f32 *out);
