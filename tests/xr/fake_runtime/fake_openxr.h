// fake_openxr.h: a scripted OpenXR runtime for the XR tests. One source builds two shared
// libraries: a runtime the system loader finds through a manifest (XR_RUNTIME_JSON), and a
// stand-in for the loader itself (exports xrGetInstanceProcAddr) for what the system loader
// refuses to do (OpenXR 1.1, failing loader lookups, no debug utils).
//
// Tests reach the script by dlopen of the same file (RTLD_LOCAL) and dlsym of the calls
// below, never by linking: the stand-in's xrGetInstanceProcAddr would interpose. Other
// processes pick a canned scenario with JX_FAKE_XR_SCENARIO ("no_headset",
// "no_vulkan_enable2", "no_floor_space": LOCAL_FLOOR listed but refused).
#pragma once

#define XR_NO_PROTOTYPES
#include <openxr/openxr.h>
#include <stdint.h>

struct FakeXrRule {
    const char *function;
    XrResult result;
};

// What the runtime offers and answers. Zero-filled fields mean what fake_xr_reset sets.
struct FakeXrScript {
    const char *offered[64];  // extension names
    uint32_t offered_count;
    uint32_t max_api_minor;   // xrCreateInstance refuses 1.x above it
    const char *missing[16];  // functions xrGetInstanceProcAddr refuses
    uint32_t missing_count;
    FakeXrRule results[16];   // a function that answers with a fixed failure
    uint32_t result_count;
    const char *runtime_name;
    XrVersion runtime_version;
    const char *system_name;
    uint32_t vendor_id;
    uint32_t hand_tracking;
    uint32_t view_count;      // of PRIMARY_STEREO
    uint32_t view_width, view_height, view_samples;
    uint32_t motion_vectors[2];  // written into chained frame-synthesis records
    uint32_t refuse_synthesis;   // the view query refuses a chained frame-synthesis record
    uint32_t views_fail;         // the view query fails when it fills views (XR_ERROR_RUNTIME_FAILURE)
    XrEnvironmentBlendMode blend_modes[8];
    uint32_t blend_mode_count;
    XrVersion vulkan_min, vulkan_max;
    uint32_t foreign_device;  // xrGetVulkanGraphicsDevice2KHR names a device of no instance
    uint32_t foreign_later;   // the same, only for an instance a device was made on already

    // Sessions and spaces. Offered by default: VIEW, LOCAL, STAGE, LOCAL_FLOOR.
    uint32_t no_stage, no_local_floor;
    XrReferenceSpaceType failing_space;  // xrCreateReferenceSpace refuses it (listed or not); 0 none
    XrPosef stage_pose;                   // the stage located in LOCAL
    XrSpaceLocationFlags stage_flags;

    // Swapchains. Formats offered by default: 43 (sRGB RGBA8) and 126 (D32F).
    int64_t formats[8];
    uint32_t format_count;
    uint32_t image_count;      // per swapchain; 3 by default
    uint32_t depth_narrower;   // depth images are this many pixels narrower than asked
    // The Vulkan layout the application keeps an image in (null: not asked). Each release asks
    // it of the acquired image and logs "layout=<n>", with " not the attachment layout" when it
    // is not the one the runtime reads a released image in (colour or depth attachment).
    uint32_t (*image_layout)(uint64_t image);

    // Hands: every joint gets these flags and the identity orientation, except zero_joint
    // (index + 1) whose orientation is all zero. A hand reports active unless hands_inactive.
    XrSpaceLocationFlags joint_flags;
    uint32_t zero_joint;
    uint32_t hands_inactive;
    uint32_t hand_source;       // the data source reported when the extension is enabled
    uint32_t fail_right_hand;   // xrCreateHandTrackerEXT refuses the right hand

    float refresh_rates[32];
    uint32_t refresh_rate_count;
    float refresh_rate;
    int32_t color_spaces[8];
    uint32_t color_space_count;

    // Frames: the first predicted time and the period (1 s and 11.1 ms by default), whether
    // frames should be rendered (unless no_render), the located views and their flags.
    XrTime first_display_time;
    XrDuration display_period;
    uint32_t no_render;
    uint32_t located_views;           // 2 by default
    XrViewStateFlags view_flags;      // all four bits by default
    uint32_t no_lifecycle;            // the runtime queues no state changes of its own

    // Input. Actions are numbered in the order they are made; per hand (0 left, 1 right):
    // boolean actions on (bit = action number), float and vector values, the current profile.
    const char *refused_profile;      // xrSuggestInteractionProfileBindings refuses it
    const char *profiles[2];          // null: none
    uint32_t bools_on[2];
    float floats[32][2];
    XrVector2f vectors[32][2];
    uint32_t inactive;                // every action state reports inactive
    XrSpaceLocationFlags hand_pose_flags;  // of the action spaces; all valid by default
    XrPosef head_pose;                     // the VIEW space located in any other
    XrSpaceLocationFlags head_flags;       // none by default

    uint32_t quiet;  // calls are not logged (benchmarks)
};

// The Vulkan objects the fake made or named, as it saw them.
struct FakeXrVulkanSeen {
    uint64_t instance;         // last made through xrCreateVulkanInstanceKHR
    uint64_t physical_device;  // last named by xrGetVulkanGraphicsDevice2KHR
    uint64_t device;           // last made through xrCreateVulkanDeviceKHR
};

// What the fake holds right now.
struct FakeXrLive {
    uint32_t sessions, spaces, swapchains, images, hand_trackers;
};

// An event queued behind those already waiting.
typedef void (*PFN_fake_xr_push_event)(const XrEventDataBuffer *event);
typedef FakeXrScript *(*PFN_fake_xr_script)(void);
typedef const FakeXrLive *(*PFN_fake_xr_live)(void);
typedef void (*PFN_fake_xr_reset)(void);
typedef const char *(*PFN_fake_xr_log)(void);
typedef uint32_t (*PFN_fake_xr_live_instances)(void);
typedef const FakeXrVulkanSeen *(*PFN_fake_xr_vulkan_seen)(void);
typedef void (*PFN_fake_xr_raise_message)(XrDebugUtilsMessageSeverityFlagsEXT severity,
                                          const char *id, const char *message,
                                          const char *function);

// Exported calls (C names):
//   fake_xr_script         the live script; edit before boot
//   fake_xr_reset          defaults, empty call log, no instances
//   fake_xr_log            one line per call with its arguments
//   fake_xr_live_instances instances created and not destroyed
//   fake_xr_vulkan_seen    the Vulkan handles of the last calls
//   fake_xr_live           sessions, spaces, swapchains, images and hand trackers alive
//   fake_xr_push_event     queues an event; the runtime queues its lifecycle itself: READY
//                          after create, SYNCHRONIZED, VISIBLE, FOCUSED after begin,
//                          STOPPING after an exit request, IDLE, EXITING after the end
//   fake_xr_raise_message  sends a message to every messenger from a thread of the fake's
