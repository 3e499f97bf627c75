// xr.h: the XR layer. One state per process, made by xr_init from an XrDesc: either an
// OpenXR instance (loader found at run time, extensions negotiated, system and graphics
// requirements read) or the built-in keyboard-and-mouse simulator. The engine host drives
// it: binding for the GPU device, session, per-frame poll/wait/begin/end, mirror, exit.
//
// Everything runs on the main thread. Every call that takes a state does nothing (or
// answers 0 / null) for a null state. A failed boot leaves nothing behind: no arena, no
// instance, no loader, and a reason the host can act on (no runtime, no headset, other).
#pragma once

#include "lib/base.h"

#ifndef XR_NO_PROTOTYPES
#define XR_NO_PROTOTYPES
#endif
#include <openxr/openxr.h>

struct XrState;
struct XrSwapchainSlot;
struct GpuXrBinding;
struct GpuXrSwapchainImage;

// Failure reasons xr_init writes through XrDesc.failure_reason.
enum {
    XR_INIT_NO_RUNTIME = 1,  // no loader library, or the loader has no active runtime
    XR_INIT_NO_HEADSET = 2,  // the runtime has no head-mounted display right now
    XR_INIT_FAILED = 3,      // anything else
};

// All zero: name "jx", floor origin, depth on, recommended size, no debug messenger,
// OpenXR 1.1 first, a graphics session, the real runtime.
struct XrDesc {
    const char *app_name;  // null gives "jx"
    u32 origin;            // 0 floor, 1 eye level, 2 room
    u32 no_depth;          // no depth swapchain, no depth in the projection layers
    f32 resolution_scale;  // applied to the recommended per-eye size; 0 or 1 keeps it
    u32 debug_utils;       // request XR_EXT_debug_utils and install the messenger
    u32 openxr_1_0_only;   // create the instance with OpenXR 1.0 at once
    u32 headless;          // a session without graphics (XR_MND_headless)
    u32 simulator;         // run the simulator instead of OpenXR
    i32 *failure_reason;   // may be null; receives the reason when xr_init returns null
};

// The simulator's per-frame controls, as the host fills them (eleven 4-byte words).
struct XrSimControls {
    f32 move_x, move_y, move_z;  // head right, up, back: -1, 0 or 1
    f32 look_yaw, look_pitch;    // radians; summed until the simulator consumes them
    f32 cursor_x, cursor_y;      // in the mirrored view, -1..1
    u32 cursor_inside;
    f32 trigger;
    f32 squeeze;
    f32 wheel;                   // metres of hand distance; summed like the look deltas
};

struct XrFrameView {
    XrPosef pose;
    XrFovf fov;  // radians
};

// The granted frame; valid until the next xr_wait_frame.
struct XrFrameInfo {
    XrTime display_time;     // predicted display time; 0 until a frame was granted
    XrDuration display_period;  // 0 in a headless session
    f32 dt;                  // frame interval in seconds; 0 when unknown
    u32 should_render;
    u32 views_valid;
    u32 origin_moved;        // first frame after the tracking origin moved
    u32 view_count;
    XrFrameView views[2];    // in the frame's app space
};

// A fixed head pose that replaces the tracked one.
struct XrHeadOverride {
    XrQuaternionf orientation;
    XrVector3f position;  // metres in the app space
    f32 eye_separation;   // metres; 0 means 0.064
    XrFovf fov;           // all zero: the located or the default field of view
};

// Buttons, one bit each; the names are what xr_button_from_name accepts.
enum XrButtons : u32 {
    XR_BUTTON_TRIGGER = 0x1,           // "trigger"
    XR_BUTTON_TRIGGER_TOUCH = 0x2,     // "trigger_touch"
    XR_BUTTON_SQUEEZE = 0x4,           // "squeeze"
    XR_BUTTON_SQUEEZE_TOUCH = 0x8,     // "squeeze_touch"
    XR_BUTTON_STICK = 0x10,            // "stick"
    XR_BUTTON_STICK_TOUCH = 0x20,      // "stick_touch"
    XR_BUTTON_PAD = 0x40,              // "pad"
    XR_BUTTON_PAD_TOUCH = 0x80,        // "pad_touch"
    XR_BUTTON_PRIMARY = 0x100,         // "primary"
    XR_BUTTON_PRIMARY_TOUCH = 0x200,   // "primary_touch"
    XR_BUTTON_SECONDARY = 0x400,       // "secondary"
    XR_BUTTON_SECONDARY_TOUCH = 0x800, // "secondary_touch"
    XR_BUTTON_THUMBREST_TOUCH = 0x1000,  // "thumbrest_touch"
    XR_BUTTON_MENU = 0x2000,           // "menu"
    XR_BUTTON_PINCH_READY = 0x4000,    // "pinch_ready"
};

// Analog inputs a profile has.
enum XrAnalogs : u32 {
    XR_ANALOG_TRIGGER = 0x1,
    XR_ANALOG_SQUEEZE = 0x2,
    XR_ANALOG_THUMBSTICK = 0x4,
    XR_ANALOG_TRACKPAD = 0x8,
};

// Test events that xr_debug_raise_event can raise.
enum XrEventKind : u32 {
    XR_EVENT_HEADSET_OFF = 0,
    XR_EVENT_HEADSET_ON = 1,
    XR_EVENT_FOCUS_LOST = 2,
    XR_EVENT_FOCUS_GAINED = 3,
    XR_EVENT_RUNTIME_RECENTER = 4,
    XR_EVENT_PROFILE_CHANGED = 5,
    XR_EVENT_LOSS_PENDING = 6,
    XR_EVENT_INSTANCE_LOSS = 7,
    XR_EVENT_RUNTIME_EXIT = 8,
};

// ---- State and boot. ----

// Creates the state (its own arena "xr"). Returns null after writing the reason through
// desc->failure_reason (when both are set); with desc->simulator it always succeeds.
XrState *xr_init(const XrDesc *desc);
// Destroys the session, the action set, the instance, unloads the loader, frees the arena.
void xr_shutdown(XrState *xr);
// The boot steps xr_init runs in order; each returns nonzero on success.
i32 xr_load_loader(XrState *xr);
i32 xr_create_instance(XrState *xr);
// Sets the extension flags and fills names (48 slots) for one API version; nonzero when
// every required extension is offered.
i32 xr_negotiate_extensions(XrState *xr, XrVersion api_version,
                            const XrExtensionProperties *offered, u32 offered_count,
                            const char **names, u32 *name_count);
// The debug messenger's callback; user data is the state. Touches only the logger.
XrBool32 XRAPI_CALL xr_debug_callback(XrDebugUtilsMessageSeverityFlagsEXT severity,
                                      XrDebugUtilsMessageTypeFlagsEXT types,
                                      const XrDebugUtilsMessengerCallbackDataEXT *data,
                                      void *user);
// Logs ERROR "xr: <function> failed: <text> (<number>)" for a failed OpenXR call.
void xr_report_result(XrState *xr, const char *function, XrResult result);

// ---- System, graphics requirements, GPU binding. ----

// xrGetSystem, properties, views, blend modes. No headset sets XR_INIT_NO_HEADSET.
i32 xr_query_system(XrState *xr);
// The runtime's Vulkan requirements and device; fills the GPU binding.
i32 xr_read_graphics_requirements(XrState *xr);
// The binding gpu_init must receive so that the device is made on the runtime's GPU; null
// for a null state, the simulator, a headless session or before the requirements were read.
GpuXrBinding *xr_gpu_binding(XrState *xr);

// ---- Session. ----

// 1 when a session exists afterwards (also when it already existed).
i32 xr_create_session(XrState *xr);
void xr_destroy_session(XrState *xr);
i32 xr_session_running(XrState *xr);
// 1 when the runtime ended the session or the instance was lost.
i32 xr_ended(XrState *xr);
i32 xr_instance_lost(XrState *xr);
i32 xr_is_simulator(XrState *xr);
// Stores the simulator's controls; look and wheel deltas add up until consumed.
void xr_sim_set_controls(XrState *xr, const XrSimControls *c);

// ---- Reference spaces. ----

// 0 when VIEW, LOCAL or the app space cannot be made. A STAGE or LOCAL_FLOOR the session lists
// but refuses to make is left out with one WARN (and no ERROR), and the origin falls back to the
// next one.
i32 xr_create_reference_spaces(XrState *xr);
// Null after reporting the failure.
XrSpace xr_create_reference_space(XrState *xr, XrReferenceSpaceType type, XrPosef pose);
i32 xr_recreate_app_space(XrState *xr);
void xr_update_tracking(XrState *xr, XrFrameInfo *frame, XrTime display_time);
void xr_destroy_retired_spaces(XrState *xr);

// ---- Swapchains and the view target. ----

i32 xr_create_view_swapchains(XrState *xr);
i32 xr_create_view_target(XrState *xr, u32 width, u32 height, u32 with_depth);
// Creates one swapchain and fills up to max_images image records; on failure the slot is
// empty.
i32 xr_create_swapchain(XrState *xr, XrSwapchainSlot *slot, const XrSwapchainCreateInfo *info,
                        GpuXrSwapchainImage *images, u32 max_images);
i32 xr_swapchain_format_offered(XrState *xr, i64 native_format);

// ---- Runtime features. ----

void xr_create_hand_trackers(XrState *xr);
void xr_destroy_hand_trackers(XrState *xr);
void xr_locate_hand_joints(XrState *xr, XrSpace base, XrTime time);
void xr_read_refresh_rates(XrState *xr);
void xr_set_color_space(XrState *xr);
void xr_set_performance_level(XrState *xr, XrPerfSettingsDomainEXT domain,
                              XrPerfSettingsLevelEXT level);

// ---- Frame loop and events. ----

// 1 when a frame was granted (copied to out when not null); refused while one is in flight.
i32 xr_wait_frame(XrState *xr, XrFrameInfo *out);
const XrFrameInfo *xr_current_frame(XrState *xr);
void xr_begin_frame(XrState *xr);
// Submits the frame's layers; runs after gpu_end_frame.
void xr_end_frame(XrState *xr);
void xr_poll_events(XrState *xr);
// Asks the runtime to end the session, once per run.
void xr_request_exit(XrState *xr);

// ---- Mirror. ----

void xr_mirror_to_window(XrState *xr, u32 width, u32 height);
// 1 when the window point lies inside the mirrored image; out (may be null) receives the
// view point in -1..1 either way. Size and point in the same units.
i32 xr_mirror_window_to_view(XrState *xr, u32 width, u32 height, f32 x, f32 y, f32 *out);

// ---- Debug overrides, test events, recentering. ----

// The button bit named by the text (exact), else 0.
u32 xr_button_from_name(const char *text, u32 length);
void xr_set_button_override(XrState *xr, i32 hand, u32 buttons, i32 down);
void xr_set_buttons_tracked(XrState *xr);
// "x,y,z[,yaw[,pitch]]" (degrees) into a pose; 0 on a syntax error.
i32 xr_parse_pose(const char *text, u32 length, XrPosef *out);
// Null returns the head to tracking.
void xr_set_head_override(XrState *xr, const XrHeadOverride *head);
i32 xr_overrides_locked(XrState *xr);
// The name of test event kind (0..8), null beyond.
const char *xr_debug_event_name(u32 kind);
i32 xr_debug_raise_event(XrState *xr, i32 kind);
// 1 when the origin moved under the head; 0 when the head is not tracked.
i32 xr_recenter_origin(XrState *xr);
