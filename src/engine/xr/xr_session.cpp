// xr_session.cpp: the session and its reference spaces: creation in a fixed order, teardown,
// the origin the app space is made from, the floor measured from the stage, runtime recenters
// and app spaces retired while a frame may still use them.
#include "engine/xr/xr_state.h"

#include "lib/thread_context.h"
#include "lib/fmt.h"
#include "os/os_log.h"

#include <string.h>

// More space types than any runtime offers; a longer list is read only this far.
#define XR_MAX_REFERENCE_SPACE_TYPES 64u

// Creates and destroys the OpenXR session and keeps the spaces that poses are located in. The app
// space is the one that changes while a session runs: origin, app_space_type, the recenter pose
// and floor_offset in XrState describe it, and xr_recreate_app_space builds it again from those
// fields. xr_update_tracking drives this with a display time: it applies a due recenter, tries to
// measure the floor, then syncs input and hands against the resulting space. With sim_on set,
// session creation and destruction go to the simulator instead.
static const XrPosef k_identity_pose = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};

// Clears the caller's handle as well, so a repeated call does nothing and a null handle never
// reaches the runtime.
static void destroy_space(XrState *xr, XrSpace *space)
{
    if (*space) xr->fn.xrDestroySpace(*space);
    *space = XR_NULL_HANDLE;
}

// ---- Session. ----

i32 xr_create_session(XrState *xr)
{
    JX_ASSERT(is_main_thread());
    if (!xr) return 0;
    // The simulator keeps its own sim_session flag and leaves xr->session null, so it has to
    // branch off before the check below.
    if (xr->sim_on) return xr_sim_create_session(xr);
    if (xr->session) return 1;
    if (xr->instance_lost) {
        JX_LOG_ERROR("xr", "xr: the instance was lost; XR is unavailable until restart");
        return 0;
    }
    u32 headless = xr->desc.headless != 0;
    GpuXrGraphicsBinding g{};
    gpu_xr_graphics_binding(&g);
    // A headless session needs no graphics binding, so a missing one is an error only when there
    // is something to render.
    if (!headless && g.kind == 0) {
        JX_LOG_ERROR("xr", "xr: the GPU device was not created through the XR runtime (xr_gpu_binding passed "
                           "to gpu_init)");
        return 0;
    }

    XrGraphicsBindingVulkan2KHR vk{XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR};
    vk.instance = (VkInstance)g.instance;
    vk.physicalDevice = (VkPhysicalDevice)g.physical_device;
    vk.device = (VkDevice)g.device;
    vk.queueFamilyIndex = g.queue_family_index;
    vk.queueIndex = g.queue_index;
    XrSessionCreateInfo ci{XR_TYPE_SESSION_CREATE_INFO};
    // The chain points at a local struct, which is enough because the runtime reads it only during
    // the call. Headless leaves it out entirely.
    ci.next = headless ? nullptr : &vk;
    ci.systemId = xr->system_id;
    XrSession session = XR_NULL_HANDLE;
    // The runtime may use the Vulkan queue inside this call, so queue access is bracketed around
    // it. The bracket closes before the result is looked at, so the failure path cannot leave it
    // open.
    gpu_xr_queue_access(1);
    XrResult r = xr->fn.xrCreateSession(xr->instance, &ci, &session);
    gpu_xr_queue_access(0);
    // A success code with a null handle counts as a failure too. It is reported as
    // XR_ERROR_RUNTIME_FAILURE, because r itself would read as success.
    if (XR_FAILED(r) || !session) {
        xr_report_result(xr, "xrCreateSession", XR_FAILED(r) ? r : XR_ERROR_RUNTIME_FAILURE);
        xr->session = XR_NULL_HANDLE;
        return 0;
    }
    // Stored before the spaces are made: they are created from xr->session, and xr_destroy_session
    // returns early without it.
    xr->session = session;
    xr->session_state = XR_SESSION_STATE_IDLE;
    xr->session_running = xr->exit_requested = xr->ended = 0;
    xr->prev_display_time = 0;
    xr->frame_phase = 0;

    // The spaces are required. A partial set is released by the full teardown, which skips the
    // handles that are still null.
    if (!xr_create_reference_spaces(xr)) {
        xr_destroy_session(xr);
        return 0;
    }
    // Input is optional: detaching clears up after a failed attach and the session goes on without
    // it.
    if (!xr_input_attach(xr)) {
        JX_LOG_WARN("xr", "xr: input unavailable for this session");
        xr_input_detach(xr);
    }
    xr_create_hand_trackers(xr);
    xr_read_refresh_rates(xr);
    xr_set_color_space(xr);
    if (!headless) xr_create_view_swapchains(xr);
    JX_LOG_INFO("xr", "xr: session created (origin %, hand tracking %)", xr->origin,
                xr->hand_trackers[0] ? "on" : "off");
    return 1;
}

static void destroy_swapchain(XrState *xr, XrSwapchainSlot *slot)
{
    if (slot->handle) {
        gpu_xr_queue_access(1);
        xr->fn.xrDestroySwapchain(slot->handle);
        gpu_xr_queue_access(0);
    }
    *slot = XrSwapchainSlot{};
}

void xr_destroy_view_target(XrState *xr)
{
    // Only a handle with a nonzero generation is destroyed; a zeroed target is skipped. There is
    // no gpu_wait_idle here, so finishing the GPU work first is up to the caller.
    if (gpu_handle_generation(xr->view_target.id)) gpu_destroy_render_target(xr->view_target);
    xr->view_target = GpuRenderTarget{};
    destroy_swapchain(xr, &xr->color_swapchain);
    destroy_swapchain(xr, &xr->depth_swapchain);
}

void xr_destroy_session(XrState *xr)
{
    if (!xr) return;
    if (xr->sim_on) {
        xr_sim_destroy_session(xr);
        return;
    }
    // Makes a repeated teardown harmless, and the failed path of xr_create_session relies on the
    // session being set to get past it.
    if (!xr->session) return;
    JX_ASSERT(is_main_thread());
    GpuXrGraphicsBinding g{};
    u32 gpu = gpu_xr_graphics_binding(&g)->kind != 0;
    // Submitted work may still read or write the runtime's images.
    if (gpu) gpu_wait_idle();
    if (xr->color_swapchain.handle) {
        // The render target goes before the swapchains, with a second idle between them.
        if (gpu_handle_generation(xr->view_target.id)) gpu_destroy_render_target(xr->view_target);
        xr->view_target = GpuRenderTarget{};
        if (gpu) gpu_wait_idle();
        destroy_swapchain(xr, &xr->color_swapchain);
        destroy_swapchain(xr, &xr->depth_swapchain);
    }
    // Everything made from the session goes before the session itself. xrDestroySession also
    // destroys its child handles, so a space destroyed after it would be a stale handle.
    xr_destroy_hand_trackers(xr);
    xr_destroy_retired_spaces(xr);
    xr_input_detach(xr);
    if (xr->mirror_pipeline.id) gpu_destroy_pipeline(xr->mirror_pipeline);
    xr->mirror_pipeline = GpuPipeline{};
    destroy_space(xr, &xr->app_space);
    destroy_space(xr, &xr->stage_space);
    destroy_space(xr, &xr->local_space);
    destroy_space(xr, &xr->view_space);
    gpu_xr_queue_access(1);
    xr->fn.xrDestroySession(xr->session);
    gpu_xr_queue_access(0);
    xr->session = XR_NULL_HANDLE;
    memset(xr->refresh_rates, 0, sizeof xr->refresh_rates);
    xr->refresh_rate_count = 0;
    xr->refresh_rate = 0.0f;
    // Zero is XR_SESSION_STATE_UNKNOWN. The ended and exit_requested flags are left alone, so
    // xr_ended still answers 1 after teardown; the next xr_create_session clears them.
    xr->session_state = 0;
    xr->session_running = 0;
    xr->frame_phase = 0;
    xr->frame_rendered = 0;
}

i32 xr_session_running(XrState *xr) { return xr ? (i32)xr->session_running : 0; }
// A lost instance counts as ended even when the session never walked through its exit states.
i32 xr_ended(XrState *xr) { return xr && (xr->ended || xr->instance_lost) ? 1 : 0; }
i32 xr_instance_lost(XrState *xr) { return xr ? (i32)xr->instance_lost : 0; }
i32 xr_is_simulator(XrState *xr) { return xr ? (i32)xr->sim_on : 0; }

void xr_sim_set_controls(XrState *xr, const XrSimControls *c)
{
    if (!xr || !xr->sim_on || !c) return;
    XrSimControls &s = xr->sim_controls;
    // Mouse and wheel movement add up until the simulator consumes them.
    f32 yaw = s.look_yaw + c->look_yaw;
    // For example, look_yaw 0.1 and then 0.2 before the next xr_sim_wait gives 0.3, while move_x
    // or trigger simply take the latest value.
    f32 pitch = s.look_pitch + c->look_pitch;
    f32 wheel = s.wheel + c->wheel;
    // The copy overwrites the three sums as well, which is why they are computed before it and
    // written back after it.
    s = *c;
    s.look_yaw = yaw;
    s.look_pitch = pitch;
    s.wheel = wheel;
}

// ---- Reference spaces. ----

// The call alone: null and the failure in *result, which the caller reports its own way.
static XrSpace make_space(XrState *xr, XrReferenceSpaceType type, XrPosef pose, XrResult *result)
{
    XrReferenceSpaceCreateInfo ci{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    ci.referenceSpaceType = type;
    ci.poseInReferenceSpace = pose;
    XrSpace space = XR_NULL_HANDLE;
    *result = xr->fn.xrCreateReferenceSpace(xr->session, &ci, &space);
    if (XR_FAILED(*result) || !space) {
        // Keeps the promise that a null return comes with a failure code, even when the runtime
        // claimed success.
        if (XR_SUCCEEDED(*result)) *result = XR_ERROR_RUNTIME_FAILURE;
        return XR_NULL_HANDLE;
    }
    return space;
}

XrSpace xr_create_reference_space(XrState *xr, XrReferenceSpaceType type, XrPosef pose)
{
    XrResult r = XR_SUCCESS;
    XrSpace space = make_space(xr, type, pose, &r);
    if (!space) xr_report_result(xr, "xrCreateReferenceSpace", r);
    return space;
}

// A space the session lists may still be refused (a layer older than the space's extension
// refuses it): the session goes on without it, so the refusal is one WARN naming what it does
// instead, never an ERROR.
static XrSpace create_optional_space(XrState *xr, XrReferenceSpaceType type, const char *name,
                                     const char *instead)
{
    XrResult r = XR_SUCCESS;
    XrSpace space = make_space(xr, type, k_identity_pose, &r);
    if (!space) {
        char text[XR_MAX_RESULT_STRING_SIZE];
        JX_LOG_WARN("xr", "xr: the session lists % but refused to make it: % (%); %", name,
                    xr_result_text(xr, r, text), (i32)r, instead);
    }
    return space;
}

i32 xr_create_reference_spaces(XrState *xr)
{
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    u32 count = 0;
    const XrReferenceSpaceType *types = xr_read_list<XrReferenceSpaceType>(
        scratch, XR_MAX_REFERENCE_SPACE_TYPES, &count, [&](u32 cap, u32 *n, XrReferenceSpaceType *out) {
            return xr->fn.xrEnumerateReferenceSpaces(xr->session, cap, n, out);
        });
    // The list lives in the scratch arena, so it is reduced to two flags before the temp scope
    // ends.
    u32 stage = 0, local_floor = 0;
    for (u32 i = 0; i < count; i++) {
        if (types[i] == XR_REFERENCE_SPACE_TYPE_STAGE) stage = 1;
        if ((u32)types[i] == JX_XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR) local_floor = 1;
    }
    temp_scope_end(scope);
    // LOCAL_FLOOR is core from OpenXR 1.1; on 1.0 it may be used only with its extension enabled,
    // whatever the runtime lists.
    if (XR_VERSION_MINOR(xr->api_version) < 1 && !xr->ext[XR_EXT_ROW_LOCAL_FLOOR]) local_floor = 0;

    xr->view_space = xr_create_reference_space(xr, XR_REFERENCE_SPACE_TYPE_VIEW, k_identity_pose);
    if (!xr->view_space) return 0;
    xr->local_space = xr_create_reference_space(xr, XR_REFERENCE_SPACE_TYPE_LOCAL, k_identity_pose);
    if (!xr->local_space) return 0;
    if (stage) {
        xr->stage_space = create_optional_space(xr, XR_REFERENCE_SPACE_TYPE_STAGE, "STAGE",
                                                "no room origin, and the floor is not measured");
        // A refused STAGE must not be picked as the origin below.
        stage = xr->stage_space != XR_NULL_HANDLE;
    }

    // A request for 1 gives origin 4 and a request for 2 gives origin 5 if STAGE exists. Otherwise
    // origin 1 is LOCAL_FLOOR and 3 is plain LOCAL, which measure_floor may later turn into 2. A
    // request for 2 with neither STAGE nor LOCAL_FLOOR therefore ends at 3.
    if (xr->desc.origin == 1) {
        xr->origin = 4;
        xr->app_space_type = XR_REFERENCE_SPACE_TYPE_LOCAL;
    } else if (xr->desc.origin == 2 && stage) {
        xr->origin = 5;
        xr->app_space_type = XR_REFERENCE_SPACE_TYPE_STAGE;
    } else if (local_floor) {
        xr->origin = 1;
        xr->app_space_type = (XrReferenceSpaceType)JX_XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR;
    } else {
        xr->origin = 3;
        xr->app_space_type = XR_REFERENCE_SPACE_TYPE_LOCAL;
    }
    // An offset left from an earlier session would shift the new app space.
    xr->recenter_orientation = k_identity_pose.orientation;
    xr->recenter_x = xr->recenter_z = 0.0f;
    xr->floor_offset = 0.0f;
    xr->recenter_time = 0;
    xr->recentered = 0;
    if (xr->origin == 1) {
        xr->app_space = create_optional_space(xr, xr->app_space_type, "LOCAL_FLOOR",
                                              stage ? "origin 3 (LOCAL, the floor measured from STAGE)"
                                                    : "origin 3 (LOCAL, no STAGE to measure the floor from)");
        if (xr->app_space) return 1;
        // From here on a refused LOCAL_FLOOR is treated exactly like one that was never offered.
        xr->origin = 3;
        xr->app_space_type = XR_REFERENCE_SPACE_TYPE_LOCAL;
    }
    xr->app_space = xr_create_reference_space(xr, xr->app_space_type, k_identity_pose);
    return xr->app_space ? 1 : 0;
}

i32 xr_recreate_app_space(XrState *xr)
{
    if (!xr || !xr->session) return 0;
    // Height comes from the floor offset and the horizontal part from the recenter, so changing
    // one keeps the other.
    XrPosef pose{xr->recenter_orientation, {xr->recenter_x, xr->floor_offset, xr->recenter_z}};
    XrSpace space = xr_create_reference_space(xr, xr->app_space_type, pose);
    // The new space is made first, so on failure the old app space stays in use.
    if (!space) return 0;
    if (xr->app_space) {
        // The frame in flight was located in the old space; it goes once that frame ended.
        if (xr->frame_phase != 0 && xr->retired_space_count < JX_COUNTOF(xr->retired_spaces)) {
            xr->retired_spaces[xr->retired_space_count++] = xr->app_space;
        } else {
            xr->fn.xrDestroySpace(xr->app_space);
        }
    }
    xr->app_space = space;
    return 1;
}

static void measure_floor(XrState *xr, XrTime display_time)
{
    XrSpaceLocation at{XR_TYPE_SPACE_LOCATION};
    XrResult r = xr->fn.xrLocateSpace(xr->stage_space, xr->local_space, display_time, &at);
    if (XR_FAILED(r) || !(at.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT)) return;
    // The STAGE origin lies on the floor, so its height in LOCAL is the floor height. With y =
    // -1.6 the app space sits 1.6 m below LOCAL and the log shows 1.60.
    f32 y = at.pose.position.y;
    // The self-comparison rejects NaN and the range rejects infinities and absurd heights. Origin
    // stays 3, so a later update tries again.
    if (!(y == y) || y > 1e6f || y < -1e6f) return;
    f32 previous = xr->floor_offset;
    xr->floor_offset = y;
    if (!xr_recreate_app_space(xr)) {
        // Keeps floor_offset matching the app space that is still in use.
        xr->floor_offset = previous;
        return;
    }
    xr->origin = 2;
    xr->recentered = 1;
    JX_LOG_INFO("xr", "xr: LOCAL_FLOOR emulated from STAGE, floor % m below LOCAL", fmt_prec(-y, 2));
}

void xr_update_tracking(XrState *xr, XrFrameInfo *frame, XrTime display_time)
{
    if (!xr || !xr->session) return;
    // A runtime recenter takes effect at a given time, so frames displayed before it keep the old
    // space. Zeroing the time makes it apply once.
    if (xr->recenter_time != 0 && display_time >= xr->recenter_time) {
        xr->recenter_time = 0;
        xr->recenter_orientation = k_identity_pose.orientation;
        xr->recenter_x = xr->recenter_z = 0.0f;
        // The measured height was relative to the old LOCAL. Going back to 3 lets the check
        // further down measure again in this same call.
        if (xr->origin == 2) {
            xr->origin = 3;
            xr->floor_offset = 0.0f;
        }
        xr_recreate_app_space(xr);
        xr->recentered = 1;
    }
    if (xr->origin == 3 && xr->stage_space && display_time != 0) measure_floor(xr, display_time);
    // Read after both steps that can set it, so a recenter or a new floor shows in the frame it
    // first affects.
    if (frame) frame->origin_moved = xr->recentered;
    xr->recentered = 0;
    xr_input_sync(xr, display_time);
    // Must follow any rebuild above, since the joints are located in the app space passed here.
    xr_locate_hand_joints(xr, xr->app_space, display_time);
}

void xr_destroy_retired_spaces(XrState *xr)
{
    if (!xr) return;
    // Call this only when no frame still uses the old spaces; xr_recreate_app_space parks them
    // here for that reason.
    for (u32 i = 0; i < xr->retired_space_count; i++) {
        if (xr->retired_spaces[i]) xr->fn.xrDestroySpace(xr->retired_spaces[i]);
        xr->retired_spaces[i] = XR_NULL_HANDLE;
    }
    xr->retired_space_count = 0;
}
