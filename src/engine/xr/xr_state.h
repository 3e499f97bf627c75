// xr_state.h: the XR layer's one state record, its tables and the entry-point table. Inside
// the layer and its tests only; the host sees XrState as opaque (xr.h).
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/xr/xr.h"
#include "engine/xr/xr_openxr_ext.h"
#include "lib/memory.h"

#include <time.h>
#include <vulkan/vulkan.h>
#ifndef XR_USE_GRAPHICS_API_VULKAN
#define XR_USE_GRAPHICS_API_VULKAN
#endif
#ifndef XR_USE_TIMESPEC
#define XR_USE_TIMESPEC
#endif
#include <openxr/openxr_platform.h>

// A broken invariant of the host's call order, with the reason in the report.
#define XR_ASSERT_MSG(cond, text)                             \
    do {                                                      \
        if (__builtin_expect(!(cond), 0)) {                   \
            jx_assert_report(text, __FILE__, (u32)__LINE__);  \
            JX_TRAP();                                        \
            __builtin_unreachable();                          \
        }                                                     \
    } while (0)

// Rows of the extension table; each enabled row sets its flag in XrState.ext.
enum XrExtensionRow : u32 {
    XR_EXT_ROW_VULKAN_ENABLE2 = 0,
    XR_EXT_ROW_DEBUG_UTILS,
    XR_EXT_ROW_LOCAL_FLOOR,
    XR_EXT_ROW_COMPOSITION_LAYER_DEPTH,
    XR_EXT_ROW_PERFORMANCE_SETTINGS,
    XR_EXT_ROW_DISPLAY_REFRESH_RATE,
    XR_EXT_ROW_COLOR_SPACE,
    XR_EXT_ROW_HEADLESS,
    XR_EXT_ROW_CONVERT_TIME,
    XR_EXT_ROW_HAND_TRACKING,
    XR_EXT_ROW_HAND_TRACKING_DATA_SOURCE,
    XR_EXT_ROW_FRAME_SYNTHESIS,
    XR_EXT_ROW_PASSTHROUGH,
    XR_EXT_ROW_COUNT,
};

#define XR_MAX_ENABLED_EXTENSIONS 48u
#define XR_PROFILE_COUNT 30u
#define XR_ACTION_COUNT 22u

// One interaction profile: what extension negotiation and the input set-up walk.
struct XrProfileRow {
    const char *path;
    i8 core_minor;     // OpenXR 1.x minor from which the profile is core; -1 never
    i8 superseded_by;  // row that replaces this one once it is core; -1 none
    u8 kind;           // 1 controller, 2 hand
    const char *extension;  // null: core only
    u16 first_binding, binding_count;  // the row's run of k_xr_bindings
};
extern const XrProfileRow k_xr_profiles[XR_PROFILE_COUNT];

// The actions of the one action set, in the order they are made.
enum XrActionIndex : u32 {
    XR_ACTION_GRIP_POSE,
    XR_ACTION_AIM_POSE,
    XR_ACTION_TRIGGER,
    XR_ACTION_TRIGGER_CLICK,
    XR_ACTION_TRIGGER_TOUCH,
    XR_ACTION_SQUEEZE,
    XR_ACTION_SQUEEZE_CLICK,
    XR_ACTION_SQUEEZE_TOUCH,
    XR_ACTION_THUMBSTICK,
    XR_ACTION_STICK_CLICK,
    XR_ACTION_STICK_TOUCH,
    XR_ACTION_TRACKPAD,
    XR_ACTION_PAD_CLICK,
    XR_ACTION_PAD_TOUCH,
    XR_ACTION_PRIMARY_CLICK,
    XR_ACTION_PRIMARY_TOUCH,
    XR_ACTION_SECONDARY_CLICK,
    XR_ACTION_SECONDARY_TOUCH,
    XR_ACTION_THUMBREST_TOUCH,
    XR_ACTION_MENU_CLICK,
    XR_ACTION_PINCH_READY,
    XR_ACTION_HAPTIC,
};

// One suggested binding: an action, the hands (bit 0 left, bit 1 right) and the component.
struct XrBindingRow {
    u8 action;
    u8 hands;
    const char *component;
};
#define XR_BINDING_COUNT 413u
extern const XrBindingRow k_xr_bindings[XR_BINDING_COUNT];

// Every OpenXR function the layer calls, with where it comes from: L loader level (null
// instance), C core, E the row's extension (a failure counts like a core one), O optional
// (a failure clears the row's flag). Per-extension and optional ones are resolved only when
// their row is enabled.
#define XR_ENTRY_POINTS(X)                                                       \
    X(xrEnumerateApiLayerProperties, L, 0)                                       \
    X(xrEnumerateInstanceExtensionProperties, L, 0)                              \
    X(xrCreateInstance, L, 0)                                                    \
    X(xrDestroyInstance, C, 0)                                                   \
    X(xrGetInstanceProperties, C, 0)                                             \
    X(xrResultToString, C, 0)                                                    \
    X(xrGetSystem, C, 0)                                                         \
    X(xrGetSystemProperties, C, 0)                                               \
    X(xrPollEvent, C, 0)                                                         \
    X(xrEnumerateViewConfigurations, C, 0)                                       \
    X(xrEnumerateViewConfigurationViews, C, 0)                                   \
    X(xrEnumerateEnvironmentBlendModes, C, 0)                                    \
    X(xrCreateSession, C, 0)                                                     \
    X(xrDestroySession, C, 0)                                                    \
    X(xrBeginSession, C, 0)                                                      \
    X(xrEndSession, C, 0)                                                        \
    X(xrRequestExitSession, C, 0)                                                \
    X(xrEnumerateReferenceSpaces, C, 0)                                          \
    X(xrCreateReferenceSpace, C, 0)                                              \
    X(xrDestroySpace, C, 0)                                                      \
    X(xrLocateSpace, C, 0)                                                       \
    X(xrWaitFrame, C, 0)                                                         \
    X(xrBeginFrame, C, 0)                                                        \
    X(xrEndFrame, C, 0)                                                          \
    X(xrLocateViews, C, 0)                                                       \
    X(xrStringToPath, C, 0)                                                      \
    X(xrPathToString, C, 0)                                                      \
    X(xrCreateActionSet, C, 0)                                                   \
    X(xrDestroyActionSet, C, 0)                                                  \
    X(xrCreateAction, C, 0)                                                      \
    X(xrSuggestInteractionProfileBindings, C, 0)                                 \
    X(xrAttachSessionActionSets, C, 0)                                           \
    X(xrSyncActions, C, 0)                                                       \
    X(xrGetActionStateBoolean, C, 0)                                             \
    X(xrGetActionStateFloat, C, 0)                                               \
    X(xrGetActionStateVector2f, C, 0)                                            \
    X(xrGetActionStatePose, C, 0)                                                \
    X(xrCreateActionSpace, C, 0)                                                 \
    X(xrGetCurrentInteractionProfile, C, 0)                                      \
    X(xrApplyHapticFeedback, C, 0)                                               \
    X(xrStopHapticFeedback, C, 0)                                                \
    X(xrEnumerateSwapchainFormats, C, 0)                                         \
    X(xrCreateSwapchain, C, 0)                                                   \
    X(xrDestroySwapchain, C, 0)                                                  \
    X(xrEnumerateSwapchainImages, C, 0)                                          \
    X(xrAcquireSwapchainImage, C, 0)                                             \
    X(xrWaitSwapchainImage, C, 0)                                                \
    X(xrReleaseSwapchainImage, C, 0)                                             \
    X(xrGetVulkanGraphicsRequirements2KHR, E, XR_EXT_ROW_VULKAN_ENABLE2)         \
    X(xrCreateVulkanInstanceKHR, E, XR_EXT_ROW_VULKAN_ENABLE2)                   \
    X(xrCreateVulkanDeviceKHR, E, XR_EXT_ROW_VULKAN_ENABLE2)                     \
    X(xrGetVulkanGraphicsDevice2KHR, E, XR_EXT_ROW_VULKAN_ENABLE2)               \
    X(xrConvertTimespecTimeToTimeKHR, E, XR_EXT_ROW_CONVERT_TIME)                \
    X(xrCreateDebugUtilsMessengerEXT, E, XR_EXT_ROW_DEBUG_UTILS)                 \
    X(xrDestroyDebugUtilsMessengerEXT, E, XR_EXT_ROW_DEBUG_UTILS)                \
    X(xrCreateHandTrackerEXT, E, XR_EXT_ROW_HAND_TRACKING)                       \
    X(xrDestroyHandTrackerEXT, E, XR_EXT_ROW_HAND_TRACKING)                      \
    X(xrLocateHandJointsEXT, E, XR_EXT_ROW_HAND_TRACKING)                        \
    X(xrEnumerateDisplayRefreshRatesFB, O, XR_EXT_ROW_DISPLAY_REFRESH_RATE)      \
    X(xrGetDisplayRefreshRateFB, O, XR_EXT_ROW_DISPLAY_REFRESH_RATE)             \
    X(xrRequestDisplayRefreshRateFB, O, XR_EXT_ROW_DISPLAY_REFRESH_RATE)         \
    X(xrPerfSettingsSetPerformanceLevelEXT, O, XR_EXT_ROW_PERFORMANCE_SETTINGS)  \
    X(xrEnumerateColorSpacesFB, O, XR_EXT_ROW_COLOR_SPACE)                       \
    X(xrSetColorSpaceFB, O, XR_EXT_ROW_COLOR_SPACE)                              \
    X(xrCreatePassthroughFB, O, XR_EXT_ROW_PASSTHROUGH)                          \
    X(xrDestroyPassthroughFB, O, XR_EXT_ROW_PASSTHROUGH)                         \
    X(xrPassthroughStartFB, O, XR_EXT_ROW_PASSTHROUGH)                           \
    X(xrPassthroughPauseFB, O, XR_EXT_ROW_PASSTHROUGH)                           \
    X(xrCreatePassthroughLayerFB, O, XR_EXT_ROW_PASSTHROUGH)                     \
    X(xrDestroyPassthroughLayerFB, O, XR_EXT_ROW_PASSTHROUGH)

struct XrEntryPoints {
    PFN_xrGetInstanceProcAddr xrGetInstanceProcAddr;
#define XR_ENTRY_FIELD(name, level, row) PFN_##name name;
    XR_ENTRY_POINTS(XR_ENTRY_FIELD)
#undef XR_ENTRY_FIELD
};

// One runtime swapchain and the frame loop's acquire state.
struct XrSwapchainSlot {
    XrSwapchain handle;
    u32 image_count;
    u32 acquired;
    u32 released;
};

// One hand's controller input, the same for every headset.
struct XrHandState {
    XrPosef grip_pose;
    XrPosef aim_pose;
    u32 grip_valid, aim_valid;
    f32 trigger, squeeze;
    XrVector2f thumbstick;
    XrVector2f trackpad;
    u32 buttons;
    u32 pressed, released;
    u32 profile_buttons;
    u32 profile_analogs;
    u32 profile_kind;  // 0 none, 1 controller, 2 hand, 3 simulated
    i32 profile_index; // -1 none
};

struct XrJointPose {
    XrQuaternionf orientation;
    XrVector3f position;
};

struct XrHandJoints {
    u32 tracked;
    u32 from_controller;
    u32 valid_mask;
    u32 tracked_mask;
    XrJointPose poses[26];
    f32 radii[26];
};

struct XrState {
    Arena *arena;
    void *loader;
    XrEntryPoints fn;
    XrInstance instance;
    XrSystemId system_id;
    XrVersion api_version;
    char runtime_name[128];
    i32 init_failure;
    XrVersion runtime_version;
    u32 runtime_is_meta;
    XrDesc desc;
    u32 ext[XR_EXT_ROW_COUNT];
    u32 perf_level[2];
    const char *enabled_extensions[XR_MAX_ENABLED_EXTENSIONS];
    u32 enabled_extension_count;
    XrDebugUtilsMessengerEXT messenger;
    GpuXrBinding gpu_binding;
    u32 blend_mode, alpha_blend_offered;
    u32 hand_tracking_supported;
    u32 view_count;
    XrViewConfigurationView views[2];

    // Session and its lifecycle.
    XrSession session;
    u32 session_state, session_running, exit_requested, ended, instance_lost;

    // Reference spaces.
    XrSpace view_space, local_space, stage_space, app_space;
    u32 origin;
    XrSpace retired_spaces[8];
    u32 retired_space_count;

    // Input.
    XrActionSet action_set;
    XrAction actions[XR_ACTION_COUNT];
    XrPath hand_paths[2];
    XrSpace grip_spaces[2], aim_spaces[2];
    u32 profile_changed;
    XrHandState hands[2];
    u32 forced_down[2], forced_up[2];
    u32 replay_lock;

    XrReferenceSpaceType app_space_type;
    f32 floor_offset;
    XrQuaternionf recenter_orientation;
    f32 recenter_x, recenter_z;
    XrTime recenter_time;
    u32 recentered;

    // Loss recovery, on a clock tests replace.
    u32 recreate_pending;
    u64 next_recreate_ns;
    u64 (*now_ns)(void);

    XrSwapchainSlot color_swapchain, depth_swapchain;

    // Debug overrides.
    u32 head_override_on;
    XrHeadOverride head_override;

    // Per-frame view data.
    XrPosef located_eye_poses[2];
    u32 located_views_valid;
    u32 frame_rendered;
    f32 depth_range[4];

    // View target, made by the GPU layer (tests put a stand-in here).
    u32 view_width, view_height;
    GpuRenderTarget view_target;
    GpuRenderTarget (*make_view_target)(const GpuXrSwapchainImage *color_images, u32 color_count,
                                        GpuTextureFormat color_format, const GpuXrSwapchainImage *depth_images,
                                        u32 depth_count, GpuDepthFormat depth_format);

    u32 motion_vector_size[2];

    // Mirror.
    GpuPipeline mirror_pipeline;

    f32 refresh_rates[16];
    u32 refresh_rate_count;
    f32 refresh_rate;

    // Hand tracking.
    XrHandTrackerEXT hand_trackers[2];
    u32 hand_data_sources[2];
    XrHandJoints hand_joints[2];

    // Frame loop.
    u32 frame_phase;  // 0 idle, 1 waited, 2 begun
    XrFrameInfo frame;
    XrSpace frame_space;
    XrTime prev_display_time;
    // Layer records; they live in the state until xrEndFrame returns.
    const XrCompositionLayerBaseHeader *layers[10];
    XrCompositionLayerProjection projection;
    XrCompositionLayerProjectionView projection_views[2];
    XrCompositionLayerDepthInfoKHR depth_infos[2];

    // Simulator.
    u32 sim_on;
    u32 sim_session;
    u32 sim_headset_off, sim_focus_lost;
    u32 sim_exit;
    u32 sim_profile_off;
    XrQuaternionf sim_head_orientation;
    XrVector3f sim_head_position;
    f32 sim_yaw, sim_pitch;
    f32 sim_hand_distance;
    XrSimControls sim_controls;
};

// The runtime's name for result (into text), or "XrResult (no string)" without one.
const char *xr_result_text(XrState *xr, XrResult result, char (&text)[XR_MAX_RESULT_STRING_SIZE]);

// The two-call idiom into scratch memory: the list, at most max long, and its length in count;
// null and 0 when either call fails or the list is empty. call(capacity, &count, items).
template <typename T, typename Call> T *xr_read_list(Arena *scratch, u32 max, u32 *count, Call call)
{
    *count = 0;
    u32 n = 0;
    if (XR_FAILED(call(0u, &n, (T *)nullptr)) || n == 0) return nullptr;
    if (n > max) n = max;
    auto *list = (T *)arena_alloc(scratch, sizeof(T) * n, alignof(T), 1);
    u32 got = 0;
    if (XR_FAILED(call(n, &got, list))) return nullptr;
    *count = got < n ? got : n;
    return list;
}

// The input set-up of boot: 1, or 0 when the action set or an action could not be made.
i32 xr_input_setup(XrState *xr);
// Attaches the action set to the session and makes the hands' action spaces: 1, also when
// there is no action set to attach.
i32 xr_input_attach(XrState *xr);
// Destroys the hands' action spaces and resets both hands' input records.
void xr_input_detach(XrState *xr);
// Synchronises the actions at a display time and reads both hands.
void xr_input_sync(XrState *xr, XrTime display_time);
// The buttons and analog inputs a profile row has for a hand (0 left, 1 right); 0 and 0 for
// a row outside the table.
void xr_profile_masks(i32 row, u32 hand, u32 *buttons, u32 *analogs);
// The path of a text; XR_NULL_PATH after reporting the failure.
XrPath xr_string_to_path(XrState *xr, const char *text);
// One runtime event (also the synthetic ones of the debug commands).
void xr_handle_event(XrState *xr, const XrEventDataBuffer *event);
// Destroys a lost session and arms its recreation unless an exit was requested.
void xr_session_lost(XrState *xr);
// The physical device the runtime names for a Vulkan instance, checked to be one of its
// devices; null after reporting the failure.
VkPhysicalDevice xr_runtime_physical_device(XrState *xr, VkInstance instance);
// Destroys the render target over the runtime's images, then both swapchains.
void xr_destroy_view_target(XrState *xr);
// The name of a session state ("IDLE", "FOCUSED", ...).
const char *xr_session_state_name(u32 state);

// Pose math: a zero quaternion normalises to zero.
XrQuaternionf xr_quat_normalize(XrQuaternionf q);
XrQuaternionf xr_quat_mul(XrQuaternionf a, XrQuaternionf b);
XrVector3f xr_quat_rotate(XrQuaternionf q, XrVector3f v);
// A turn about +Y by yaw, then about the turned +X by pitch (radians).
XrQuaternionf xr_yaw_pitch(f32 yaw, f32 pitch);
// Where the mirror draws the view in a window: fitted, centred, at least one pixel a side.
GpuViewportRect xr_mirror_viewport(u32 width, u32 height, u32 view_width, u32 view_height);
// Replaces the frame's views with the head override's, when one is set.
void xr_apply_head_override(XrState *xr, XrFrameInfo *frame);

// The simulator, in place of a runtime: the same operations, answered by itself.
void xr_sim_start(XrState *xr);
i32 xr_sim_create_session(XrState *xr);
void xr_sim_destroy_session(XrState *xr);
void xr_sim_poll(XrState *xr);
i32 xr_sim_wait(XrState *xr);
i32 xr_sim_raise_event(XrState *xr, i32 kind);
i32 xr_sim_recenter(XrState *xr);

// Tests point the loader at another file (a stand-in or a missing one); null restores
// the system's loader.
void xr_test_set_loader_name(const char *name);
// The loader's file name in use.
const char *xr_loader_name(void);
