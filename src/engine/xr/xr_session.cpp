// xr_session.cpp: the session, its reference spaces, swapchains and runtime features, and
// the queries the host makes about it.
#include "engine/xr/xr_state.h"

i32 xr_create_session(XrState *xr)
{
    (void)xr;
    return 0;
}

void xr_destroy_session(XrState *xr) { (void)xr; }

i32 xr_session_running(XrState *xr) { return xr ? (i32)xr->session_running : 0; }
i32 xr_ended(XrState *xr) { return xr && (xr->ended || xr->instance_lost) ? 1 : 0; }
i32 xr_instance_lost(XrState *xr) { return xr ? (i32)xr->instance_lost : 0; }
i32 xr_is_simulator(XrState *xr) { return xr ? (i32)xr->sim_on : 0; }

void xr_sim_set_controls(XrState *xr, const XrSimControls *c)
{
    (void)xr;
    (void)c;
}

i32 xr_create_reference_spaces(XrState *xr)
{
    (void)xr;
    return 0;
}

XrSpace xr_create_reference_space(XrState *xr, XrReferenceSpaceType type, XrPosef pose)
{
    (void)xr;
    (void)type;
    (void)pose;
    return XR_NULL_HANDLE;
}

i32 xr_recreate_app_space(XrState *xr)
{
    (void)xr;
    return 0;
}

void xr_update_tracking(XrState *xr, XrFrameInfo *frame, XrTime display_time)
{
    (void)xr;
    (void)frame;
    (void)display_time;
}

void xr_destroy_retired_spaces(XrState *xr) { (void)xr; }

i32 xr_create_view_swapchains(XrState *xr)
{
    (void)xr;
    return 0;
}

i32 xr_create_view_target(XrState *xr, u32 width, u32 height, u32 with_depth)
{
    (void)xr;
    (void)width;
    (void)height;
    (void)with_depth;
    return 0;
}

i32 xr_create_swapchain(XrState *xr, XrSwapchainSlot *slot, const XrSwapchainCreateInfo *info,
                        GpuXrSwapchainImage *images, u32 max_images)
{
    (void)xr;
    (void)slot;
    (void)info;
    (void)images;
    (void)max_images;
    return 0;
}

i32 xr_swapchain_format_offered(XrState *xr, i64 native_format)
{
    (void)xr;
    (void)native_format;
    return 0;
}

void xr_create_hand_trackers(XrState *xr) { (void)xr; }
void xr_destroy_hand_trackers(XrState *xr) { (void)xr; }

void xr_locate_hand_joints(XrState *xr, XrSpace base, XrTime time)
{
    (void)xr;
    (void)base;
    (void)time;
}

void xr_read_refresh_rates(XrState *xr) { (void)xr; }
void xr_set_color_space(XrState *xr) { (void)xr; }

void xr_set_performance_level(XrState *xr, XrPerfSettingsDomainEXT domain, XrPerfSettingsLevelEXT level)
{
    (void)xr;
    (void)domain;
    (void)level;
}
