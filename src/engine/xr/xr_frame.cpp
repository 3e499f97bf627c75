// xr_frame.cpp: the frame loop (one wait, one begin and one end per frame, paced by the
// runtime), the runtime's events and the session state machine with recovery from a loss.
#include "engine/xr/xr_state.h"

#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>
#include <time.h>

// Gap between two attempts in try_recreate, in the unit of now_ns.
#define XR_NS_PER_S 1000000000ull


// ---- Frame loop. ----

static void begin_record(XrState *xr, XrTime time, XrDuration period, u32 should_render)
{
    XrFrameInfo &f = xr->frame;
    // Starting from an empty record keeps the previous frame's views and views_valid from leaking
    // into a frame that locates none.
    f = XrFrameInfo{};
    f.display_time = time;
    f.display_period = period;
    f.should_render = should_render;
    f.view_count = xr->view_count;
    XrTime prev = xr->prev_display_time;
    // dt is the distance between display times in seconds: 11111111 ns gives about 0.0111. The
    // first frame, or a time that did not advance, falls back to the display period, so dt is
    // never negative.
    if (prev != 0 && time > prev) {
        f.dt = (f32)((f64)(time - prev) * 1e-9);
    } else {
        f.dt = (f32)((f64)period * 1e-9);
    }
    xr->prev_display_time = time;
}

// Stands in for xrWaitFrame when there is no display: it stamps the frame with the monotonic clock
// converted to XrTime and does not block, so the caller sets the pace. On failure it returns
// before touching the frame record, and the phase stays 0.
static i32 headless_wait(XrState *xr)
{
    struct timespec now;
    XrTime time = 0;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0 || !xr->fn.xrConvertTimespecTimeToTimeKHR ||
        XR_FAILED(xr->fn.xrConvertTimespecTimeToTimeKHR(xr->instance, &now, &time)) || time <= 0) {
        return 0;
    }
    // With a period of 0 the first headless frame has a dt of 0, and should_render 0 means no
    // views are located.
    begin_record(xr, time, 0, 0);
    xr_update_tracking(xr, &xr->frame, time);
    xr->frame_phase = 1;
    return 1;
}

static void locate_views(XrState *xr)
{
    XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
    info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    info.displayTime = xr->frame.display_time;
    info.space = xr->frame_space;
    XrViewState state{XR_TYPE_VIEW_STATE};
    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    u32 count = 0;
    XrResult r = xr->fn.xrLocateViews(xr->session, &info, &state, 2, &count, views);
    const XrViewStateFlags both = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    // Views count as valid only if the call succeeded, the view count matches and both orientation
    // and position are flagged valid. One missing flag rejects both eyes.
    u32 valid = XR_SUCCEEDED(r) && count == xr->view_count && (state.viewStateFlags & both) == both;
    // Poses are copied even when the flags reject them, so readers must check views_valid. The
    // second copy, located_eye_poses, is what build_layers submits while a head override is on.
    if (XR_SUCCEEDED(r)) {
        for (u32 i = 0; i < count && i < 2; i++) {
            xr->frame.views[i].pose = views[i].pose;
            xr->frame.views[i].fov = views[i].fov;
            xr->located_eye_poses[i] = views[i].pose;
        }
    }
    xr->frame.views_valid = valid;
    xr->located_views_valid = valid;
}

static i32 openxr_wait(XrState *xr)
{
    XrFrameWaitInfo wait{XR_TYPE_FRAME_WAIT_INFO};
    XrFrameState state{XR_TYPE_FRAME_STATE};
    // Blocks until the runtime wants the next frame started, which is what paces the whole loop.
    XrResult r = xr->fn.xrWaitFrame(xr->session, &wait, &state);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrWaitFrame", r);
        if (r == XR_ERROR_SESSION_LOST) xr_session_lost(xr);
        return 0;
    }
    // A negative period is treated as 0, so the dt fallback cannot run backwards.
    XrDuration period = state.predictedDisplayPeriod > 0 ? state.predictedDisplayPeriod : 0;
    begin_record(xr, state.predictedDisplayTime, period, state.shouldRender ? 1u : 0u);
    xr_update_tracking(xr, &xr->frame, state.predictedDisplayTime);
    if (xr->frame.should_render) {
        // The space is fixed for the whole frame, so build_layers submits the poses in the space
        // they were located in even if app_space is replaced before the frame ends.
        xr->frame_space = xr->app_space;
        locate_views(xr);
    }
    // Has to follow locate_views, which writes the frame's views and would overwrite an earlier
    // change to them.
    xr_apply_head_override(xr, &xr->frame);
    xr->frame_phase = 1;
    return 1;
}

// Opens a frame. frame_phase goes from 0 (none) to 1 (waited) here, to 2 in xr_begin_frame and
// back to 0 in xr_end_frame. A return of 0 means there is no frame to begin, and out is left
// untouched.
i32 xr_wait_frame(XrState *xr, XrFrameInfo *out)
{
    if (!xr) return 0;
    JX_ASSERT(is_main_thread());
    if (!xr->session_running) return 0;
    if (xr->frame_phase != 0) {
        JX_LOG_ERROR("xr", "xr: xr_wait_frame before the previous frame ended (one end per begin, §5); refused");
        return 0;
    }
    // The simulator takes precedence over headless mode, and the real runtime is used only when
    // neither is on.
    i32 granted = xr->sim_on ? xr_sim_wait(xr) : xr->desc.headless ? headless_wait(xr) : openxr_wait(xr);
    if (!granted) return 0;
    if (out) *out = xr->frame;
    return 1;
}

// Points at the live record inside xr, which the next granted wait overwrites; the copy made by
// xr_wait_frame does not change.
const XrFrameInfo *xr_current_frame(XrState *xr) { return xr ? &xr->frame : nullptr; }

void xr_begin_frame(XrState *xr)
{
    if (!xr) return;
    JX_ASSERT(is_main_thread());
    if (xr->frame_phase != 1 || !xr->session_running) {
        const char *why = !xr->session_running ? "while the session is not running"
                          : xr->frame_phase == 2 ? "on a frame already begun"
                                                 : "without xr_wait_frame";
        JX_LOG_ERROR("xr", "xr: xr_begin_frame % (one begin per wait, §5); refused", why);
        // A frame waited on before the session stopped is dropped here. Left at 1, the phase would
        // make xr_wait_frame refuse once a session runs again.
        if (!xr->session_running) xr->frame_phase = 0;
        return;
    }
    if (xr->desc.headless || xr->sim_on) {
        xr->frame_phase = 2;
        return;
    }
    XrFrameBeginInfo info{XR_TYPE_FRAME_BEGIN_INFO};
    // Under the Vulkan binding the runtime may use the graphics queue inside this call, so the
    // call is bracketed. The bracket closes before error handling, which may destroy the session.
    gpu_xr_queue_access(1);
    XrResult r = xr->fn.xrBeginFrame(xr->session, &info);
    gpu_xr_queue_access(0);
    if (XR_SUCCEEDED(r)) {
        xr->frame_phase = 2;
        return;
    }
    xr_report_result(xr, "xrBeginFrame", r);
    // The waited frame is given up, so the caller's xr_end_frame returns at once and the next wait
    // is accepted.
    xr->frame_phase = 0;
    if (r == XR_ERROR_SESSION_LOST) xr_session_lost(xr);
}

static void release_image(XrState *xr, XrSwapchainSlot *slot)
{
    // Cleared first and set again only after a successful release, since build_layers submits a
    // swapchain only if its image was released this frame.
    slot->released = 0;
    if (!slot->acquired) return;
    slot->acquired = 0;
    // The runtime reads a released image in its attachment layout, whatever the frame left it in.
    gpu_xr_hand_back(xr->view_target, slot == &xr->depth_swapchain);
    XrSwapchainImageReleaseInfo info{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    gpu_xr_queue_access(1);
    XrResult r = xr->fn.xrReleaseSwapchainImage(slot->handle, &info);
    gpu_xr_queue_access(0);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrReleaseSwapchainImage", r);
    } else {
        slot->released = 1;
    }
}

static u32 build_layers(XrState *xr)
{
    u32 count = 0;
    const XrFrameInfo &f = xr->frame;
    // A layer needs a rendered frame, a released colour image, a runtime that wants rendering and
    // valid views. If one is missing, the frame is still ended, with no layers.
    if (xr->frame_rendered && xr->color_swapchain.released && f.should_render && f.views_valid) {
        // depth_range holds minimum depth, maximum depth, near and far in that order. A maximum of
        // 0 leaves depth out, and the colour layer goes alone.
        u32 depth = xr->depth_swapchain.released && xr->depth_range[1] > 0.0f;
        // Under a head override the frame's views may differ from the real head, so the poses the
        // runtime located are submitted instead.
        u32 located = xr->head_override_on && xr->located_views_valid;
        XrExtent2Di extent{(i32)xr->view_width, (i32)xr->view_height};
        for (u32 i = 0; i < xr->view_count && i < 2; i++) {
            XrCompositionLayerProjectionView &v = xr->projection_views[i];
            v = XrCompositionLayerProjectionView{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
            v.pose = located ? xr->located_eye_poses[i] : f.views[i].pose;
            v.fov = f.views[i].fov;
            v.subImage.swapchain = xr->color_swapchain.handle;
            v.subImage.imageRect = {{0, 0}, extent};
            // Both eyes share one swapchain, with view i in array layer i.
            v.subImage.imageArrayIndex = i;
            if (depth) {
                XrCompositionLayerDepthInfoKHR &d = xr->depth_infos[i];
                d = XrCompositionLayerDepthInfoKHR{XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR};
                d.subImage.swapchain = xr->depth_swapchain.handle;
                d.subImage.imageRect = {{0, 0}, extent};
                d.subImage.imageArrayIndex = i;
                d.minDepth = xr->depth_range[0];
                d.maxDepth = xr->depth_range[1];
                d.nearZ = xr->depth_range[2];
                d.farZ = xr->depth_range[3];
                v.next = &d;
            }
        }
        // The layer, its views and the depth infos live in xr because xrEndFrame follows these
        // pointers after this function has returned.
        XrCompositionLayerProjection &p = xr->projection;
        p = XrCompositionLayerProjection{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
        p.space = xr->frame_space;
        p.viewCount = xr->view_count < 2 ? xr->view_count : 2;
        p.views = xr->projection_views;
        xr->layers[count++] = (const XrCompositionLayerBaseHeader *)&p;
    }
    // Cleared whether or not a layer was built, so each frame has to be marked as rendered anew.
    xr->frame_rendered = 0;
    return count;
}

void xr_end_frame(XrState *xr)
{
    if (!xr) return;
    JX_ASSERT(is_main_thread());
    if (xr->frame_phase == 0) return;
    if (xr->frame_phase == 1) {
        JX_LOG_ERROR("xr", "xr: xr_end_frame without xr_begin_frame (one end per begin, §5); the waited frame ends "
                           "empty");
        // The runtime needs a begin before it accepts an end, so the missing one is made up here.
        // If it is refused or fails, the phase does not reach 2 and there is nothing to end.
        xr_begin_frame(xr);
        if (xr->frame_phase != 2) {
            xr->frame_phase = 0;
            return;
        }
    }
    if (xr->desc.headless || xr->sim_on) {
        xr->frame_phase = 0;
        xr->frame_rendered = 0;
        xr_destroy_retired_spaces(xr);
        return;
    }
    XR_ASSERT_MSG(xr->frame.display_time != 0, "xr_end_frame: the frame has no display time from xr_wait_frame");
    XR_ASSERT_MSG(!gpu_xr_frame_unsubmitted(), "xr_end_frame before gpu_end_frame: the swapchain images would be "
                                               "released before the submit that writes them");
    // Images are released before build_layers, which reads the released flags, and before
    // xrEndFrame, which uses the last released image.
    release_image(xr, &xr->color_swapchain);
    release_image(xr, &xr->depth_swapchain);
    u32 count = build_layers(xr);
    XrFrameEndInfo info{XR_TYPE_FRAME_END_INFO};
    info.displayTime = xr->frame.display_time;
    info.environmentBlendMode = (XrEnvironmentBlendMode)xr->blend_mode;
    info.layerCount = count;
    info.layers = count ? xr->layers : nullptr;
    gpu_xr_queue_access(1);
    XrResult r = xr->fn.xrEndFrame(xr->session, &info);
    gpu_xr_queue_access(0);
    xr->frame_phase = 0;
    // Spaces are destroyed only after the end call, because the submitted layer may still have
    // named one of them as frame_space.
    xr_destroy_retired_spaces(xr);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrEndFrame", r);
        if (r == XR_ERROR_SESSION_LOST) xr_session_lost(xr);
    }
}

// ---- Events and the session state machine. ----

static const char *const k_state_names[] = {"NONE",     "IDLE",     "READY",        "SYNCHRONIZED", "VISIBLE",
                                            "FOCUSED",  "STOPPING", "LOSS_PENDING", "EXITING"};

const char *xr_session_state_name(u32 state)
{
    // The table is indexed by the XrSessionState value: 5 gives FOCUSED, while 9 is past the end
    // and gives "?".
    return state < JX_COUNTOF(k_state_names) ? k_state_names[state] : "?";
}

void xr_session_lost(XrState *xr)
{
    JX_LOG_WARN("xr", "xr: session lost; destroying it and recreating it once the system is back");
    xr_destroy_session(xr);
    // Zero lets the next xr_poll_events try at once instead of waiting out a second. If an exit
    // was requested, the session stays gone.
    xr->next_recreate_ns = 0;
    xr->recreate_pending = xr->exit_requested ? 0 : 1;
}

static void session_state_changed(XrState *xr, u32 s)
{
    xr->session_state = s;
    JX_LOG_INFO("xr", "xr: session state %", xr_session_state_name(s));
    switch (s) {
    case XR_SESSION_STATE_READY: {
        XrSessionBeginInfo info{XR_TYPE_SESSION_BEGIN_INFO};
        info.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        XrResult r = xr->fn.xrBeginSession(xr->session, &info);
        if (XR_FAILED(r)) {
            xr_report_result(xr, "xrBeginSession", r);
            if (r == XR_ERROR_SESSION_LOST) xr_session_lost(xr);
            break;
        }
        // Set only after xrBeginSession succeeds; until then xr_wait_frame returns 0.
        xr->session_running = 1;
        // A new running session sets its levels afresh, whatever the runtime still holds.
        xr->perf_level[0] = xr->perf_level[1] = 0;
        xr_set_performance_level(xr, XR_PERF_SETTINGS_DOMAIN_CPU_EXT, XR_PERF_SETTINGS_LEVEL_SUSTAINED_HIGH_EXT);
        xr_set_performance_level(xr, XR_PERF_SETTINGS_DOMAIN_GPU_EXT, XR_PERF_SETTINGS_LEVEL_SUSTAINED_HIGH_EXT);
        break;
    }
    // The frame loop is stopped even if xrEndSession fails. The session itself is kept, so a later
    // READY can begin it again.
    case XR_SESSION_STATE_STOPPING: {
        XrResult r = xr->fn.xrEndSession(xr->session);
        if (XR_FAILED(r)) xr_report_result(xr, "xrEndSession", r);
        xr->session_running = 0;
        xr->frame_phase = 0;
        break;
    }
    case XR_SESSION_STATE_LOSS_PENDING: xr_session_lost(xr); break;
    // The user or system has ended the session, so ended is set and no recreation is scheduled,
    // unlike a loss.
    case XR_SESSION_STATE_EXITING:
        xr->ended = 1;
        xr_destroy_session(xr);
        break;
    default: break;
    }
}

void xr_handle_event(XrState *xr, const XrEventDataBuffer *event)
{
    if (!xr || !event) return;
    switch (event->type) {
    case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
        JX_LOG_WARN("xr", "xr: instance loss pending; tearing XR down");
        // Also keeps xr_poll_events from recreating a session, since a new one would need a new
        // instance.
        xr->instance_lost = 1;
        xr->recreate_pending = 0;
        xr_destroy_session(xr);
        break;
    case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED: {
        auto *e = (const XrEventDataSessionStateChanged *)event;
        // An event can still be queued for a session that has since been destroyed, and it must
        // not drive the state of the current one.
        if (!xr->session || e->session != xr->session) break;
        session_state_changed(xr, (u32)e->state);
        break;
    }
    case XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING: {
        auto *e = (const XrEventDataReferenceSpaceChangePending *)event;
        if (!xr->session || e->session != xr->session || e->referenceSpaceType != xr->app_space_type) break;
        // A change time of 0 is stored as 1, so a recenter never leaves recenter_time at 0.
        xr->recenter_time = e->changeTime != 0 ? e->changeTime : 1;
        JX_LOG_INFO("xr", "xr: the runtime recentered the origin");
        break;
    }
    case XR_TYPE_EVENT_DATA_EVENTS_LOST:
        JX_LOG_WARN("xr", "xr: the runtime dropped % events", ((const XrEventDataEventsLost *)event)->lostEventCount);
        break;
    case XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED: {
        auto *e = (const XrEventDataInteractionProfileChanged *)event;
        if (xr->session && e->session == xr->session) xr->profile_changed = 1;
        break;
    }
    case XR_TYPE_EVENT_DATA_PERF_SETTINGS_EXT: {
        auto *e = (const XrEventDataPerfSettingsEXT *)event;
        u32 cpu = e->domain == XR_PERF_SETTINGS_DOMAIN_CPU_EXT;
        JX_LOG_WARN("xr", "xr: % % notification % -> %", cpu ? "cpu" : "gpu", (i32)e->subDomain, (i32)e->fromLevel,
                    (i32)e->toLevel);
        XrPerfSettingsDomainEXT domain = cpu ? XR_PERF_SETTINGS_DOMAIN_CPU_EXT : XR_PERF_SETTINGS_DOMAIN_GPU_EXT;
        // A notification level other than normal drops the domain to sustained low, and a return
        // to normal restores sustained high. Repeats cost nothing, because the level is already
        // stored.
        xr_set_performance_level(xr, domain,
                                 e->toLevel == XR_PERF_SETTINGS_NOTIF_LEVEL_NORMAL_EXT
                                     ? XR_PERF_SETTINGS_LEVEL_SUSTAINED_HIGH_EXT
                                     : XR_PERF_SETTINGS_LEVEL_SUSTAINED_LOW_EXT);
        break;
    }
    case XR_TYPE_EVENT_DATA_DISPLAY_REFRESH_RATE_CHANGED_FB: {
        auto *e = (const XrEventDataDisplayRefreshRateChangedFB *)event;
        xr->refresh_rate = e->toDisplayRefreshRate;
        JX_LOG_INFO("xr", "xr: display refresh rate % -> % Hz", fmt_prec(e->fromDisplayRefreshRate, 2),
                    fmt_prec(e->toDisplayRefreshRate, 2));
        break;
    }
    default: break;
    }
}

// The system is back on the GPU the device was made on: same instance, same physical device.
static i32 same_gpu(XrState *xr)
{
    GpuXrGraphicsBinding g{};
    gpu_xr_graphics_binding(&g);
    if (!g.kind) return 0;
    VkPhysicalDevice pd = xr_runtime_physical_device(xr, (VkInstance)g.instance);
    // Compares raw device handles, which is meaningful because both come from the same Vulkan
    // instance.
    return pd && (u64)pd == g.physical_device;
}

static void try_recreate(XrState *xr)
{
    u64 now = xr->now_ns();
    if (now < xr->next_recreate_ns) return;
    // Moved on before the attempt, so failures are spaced too: a try at 5.0 s makes a poll at 5.5
    // s return at once and allows the next at 6.0 s.
    xr->next_recreate_ns = now + XR_NS_PER_S;
    XrSystemGetInfo get{XR_TYPE_SYSTEM_GET_INFO};
    get.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    // The headset is still away: try again in a second, silently.
    if (XR_FAILED(xr->fn.xrGetSystem(xr->instance, &get, &system))) return;
    if (!xr_query_system(xr)) return;
    if (!xr->desc.headless) {
        // OpenXR wants the graphics requirements read before a session with a graphics binding is
        // created. A failure here leaves recreate_pending set for another try.
        if (!xr_read_graphics_requirements(xr)) return;
        if (!same_gpu(xr)) {
            JX_LOG_ERROR("xr", "xr: the system came back on another GPU; XR is unavailable until restart (D11)");
            xr->recreate_pending = 0;
            return;
        }
    }
    if (xr_create_session(xr)) {
        xr->recreate_pending = 0;
        JX_LOG_INFO("xr", "xr: session recreated after the loss");
    }
}

void xr_poll_events(XrState *xr)
{
    if (!xr) return;
    JX_ASSERT(is_main_thread());
    if (xr->sim_on) {
        xr_sim_poll(xr);
        return;
    }
    if (!xr->instance) return;
    for (;;) {
        // A fresh buffer each pass, because xrPollEvent overwrites the type that must be set
        // before the call.
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
        XrResult r = xr->fn.xrPollEvent(xr->instance, &event);
        // This is a success code, so XR_FAILED would not catch it and the loop would never end
        // without this test.
        if (r == XR_EVENT_UNAVAILABLE) break;
        if (XR_FAILED(r)) {
            xr_report_result(xr, "xrPollEvent", r);
            if (r == XR_ERROR_INSTANCE_LOST) xr->instance_lost = 1;
            break;
        }
        xr_handle_event(xr, &event);
    }
    // Runs after the queue is drained, so a loss reported in this poll can be answered in the same
    // call.
    if (xr->recreate_pending && !xr->session && !xr->instance_lost) try_recreate(xr);
}

void xr_request_exit(XrState *xr)
{
    JX_ASSERT(is_main_thread());
    if (!xr || xr->exit_requested) return;
    xr->exit_requested = 1;
    xr->recreate_pending = 0;
    if (xr->sim_on) {
        // A running simulator session walks out through its poll.
        if (!xr->sim_session || !xr->session_running) {
            xr->ended = 1;
            xr_sim_destroy_session(xr);
        }
        return;
    }
    if (!xr->session) {
        xr->ended = 1;
        return;
    }
    // xrRequestExitSession is only accepted for a running session, so one that is not running is
    // destroyed directly.
    if (!xr->session_running) {
        xr->ended = 1;
        xr_destroy_session(xr);
        return;
    }
    XrResult r = xr->fn.xrRequestExitSession(xr->session);
    // On success ended is not set yet. The runtime walks the session through STOPPING to EXITING,
    // so the caller must keep calling xr_poll_events until then.
    if (XR_SUCCEEDED(r)) return;
    xr_report_result(xr, "xrRequestExitSession", r);
    // exit_requested is already 1, so this destroys the session without scheduling a new one.
    if (r == XR_ERROR_SESSION_LOST) xr_session_lost(xr);
    xr->ended = 1;
}
