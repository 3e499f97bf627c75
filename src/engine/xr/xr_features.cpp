// xr_features.cpp: the runtime's optional services for a session: articulated hands, the
// display refresh rate, the colour space and CPU/GPU performance levels. None of them can fail
// a session: each logs and the session goes on without it.
#include "engine/xr/xr_state.h"

#include "lib/fmt.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <string.h>

// More than any display offers; a longer list is read only this far.
#define XR_MAX_REFRESH_RATES 1024u
#define XR_MAX_COLOR_SPACES 64u

// ---- Hand tracking. ----

void xr_create_hand_trackers(XrState *xr)
{
    // Without a live session or hand tracking support nothing is created, and both tracker handles
    // keep the value they had.
    if (!xr || !xr->session || !xr->hand_tracking_supported) return;
    // Both sources are asked for, so joints may come from a bare hand or be derived from a held
    // controller. xr_locate_hand_joints later tells the two apart through from_controller.
    xr->hand_data_sources[0] = JX_XR_HAND_TRACKING_DATA_SOURCE_UNOBSTRUCTED_EXT;
    xr->hand_data_sources[1] = JX_XR_HAND_TRACKING_DATA_SOURCE_CONTROLLER_EXT;
    JxXrHandTrackingDataSourceInfo sources{(XrStructureType)JX_XR_TYPE_HAND_TRACKING_DATA_SOURCE_INFO_EXT, nullptr,
                                           2, xr->hand_data_sources};
    for (u32 hand = 0; hand < 2; hand++) {
        XrHandTrackerCreateInfoEXT ci{XR_TYPE_HAND_TRACKER_CREATE_INFO_EXT};
        ci.hand = hand == 0 ? XR_HAND_LEFT_EXT : XR_HAND_RIGHT_EXT;
        ci.handJointSet = XR_HAND_JOINT_SET_DEFAULT_EXT;
        // The source request is chained only when its extension row is set. It is a local, so it
        // has to outlive both create calls, which is why it sits outside the loop.
        if (xr->ext[XR_EXT_ROW_HAND_TRACKING_DATA_SOURCE]) ci.next = &sources;
        XrHandTrackerEXT tracker = XR_NULL_HANDLE;
        XrResult r = xr->fn.xrCreateHandTrackerEXT(xr->session, &ci, &tracker);
        // A success code with a null handle counts as a failure too and is reported as
        // XR_ERROR_RUNTIME_FAILURE. The handle is stored only after this check, so if the right
        // hand fails, the clean-up below destroys the left tracker already kept in slot 0.
        if (XR_FAILED(r) || !tracker) {
            xr_report_result(xr, "xrCreateHandTrackerEXT", XR_FAILED(r) ? r : XR_ERROR_RUNTIME_FAILURE);
            // One hand alone is no hand tracking.
            xr_destroy_hand_trackers(xr);
            return;
        }
        xr->hand_trackers[hand] = tracker;
    }
}

// Handles are nulled after the destroy call, so a repeated call destroys nothing twice. Joint data
// is cleared as well, so no pose outlives its tracker.
void xr_destroy_hand_trackers(XrState *xr)
{
    if (!xr) return;
    for (u32 hand = 0; hand < 2; hand++) {
        if (xr->hand_trackers[hand]) xr->fn.xrDestroyHandTrackerEXT(xr->hand_trackers[hand]);
        xr->hand_trackers[hand] = XR_NULL_HANDLE;
        xr->hand_joints[hand] = XrHandJoints{};
    }
}

// Refreshes both hands for one display time, with poses relative to base. The flags and masks are
// cleared first, so a hand without a tracker, a zero time, a failed call or an inactive hand reads
// as untracked. Its poses and radii then still hold older values, so readers must go by the masks.
void xr_locate_hand_joints(XrState *xr, XrSpace base, XrTime time)
{
    if (!xr) return;
    const u32 both_valid = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    const u32 both_tracked = XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    // Bits are joint indices: palm 0, wrist 1 and index tip 10 give 0x403. The 26 joints of the
    // default set fit in a u32.
    const u32 needed = 1u << XR_HAND_JOINT_PALM_EXT | 1u << XR_HAND_JOINT_WRIST_EXT | 1u << XR_HAND_JOINT_INDEX_TIP_EXT;
    for (u32 hand = 0; hand < 2; hand++) {
        XrHandJoints &h = xr->hand_joints[hand];
        h.tracked = h.from_controller = h.valid_mask = h.tracked_mask = 0;
        if (!xr->hand_trackers[hand] || time == 0) continue;
        XrHandJointLocationEXT joints[XR_HAND_JOINT_COUNT_EXT] = {};
        JxXrHandTrackingDataSourceState source{(XrStructureType)JX_XR_TYPE_HAND_TRACKING_DATA_SOURCE_STATE_EXT,
                                               nullptr, XR_FALSE, 0};
        XrHandJointLocationsEXT out{XR_TYPE_HAND_JOINT_LOCATIONS_EXT};
        out.jointCount = XR_HAND_JOINT_COUNT_EXT;
        out.jointLocations = joints;
        if (xr->ext[XR_EXT_ROW_HAND_TRACKING_DATA_SOURCE]) out.next = &source;
        XrHandJointsLocateInfoEXT info{XR_TYPE_HAND_JOINTS_LOCATE_INFO_EXT};
        info.baseSpace = base;
        info.time = time;
        XrResult r = xr->fn.xrLocateHandJointsEXT(xr->hand_trackers[hand], &info, &out);
        if (XR_FAILED(r) || !out.isActive) continue;
        for (u32 j = 0; j < XR_HAND_JOINT_COUNT_EXT; j++) {
            const XrHandJointLocationEXT &at = joints[j];
            h.poses[j].orientation = at.pose.orientation;
            h.poses[j].position = at.pose.position;
            h.radii[j] = at.radius;
            const XrQuaternionf &q = at.pose.orientation;
            // An all-zero quaternion is no rotation, so such a joint is left out of valid_mask
            // even when the runtime flags it valid.
            u32 turned = q.x != 0.0f || q.y != 0.0f || q.z != 0.0f || q.w != 0.0f;
            if ((at.locationFlags & both_valid) == both_valid && turned) h.valid_mask |= 1u << j;
            if ((at.locationFlags & both_tracked) == both_tracked) h.tracked_mask |= 1u << j;
        }
        // All three needed joints must be valid; the others may be missing. A mask of 0x3 (palm
        // and wrist only) gives 0x3 & 0x403 = 0x3, so the hand is not tracked.
        h.tracked = (h.valid_mask & needed) == needed;
        // When the source state was not chained above, is_active keeps its initial XR_FALSE and
        // this comes out 0.
        h.from_controller = source.is_active && source.data_source == JX_XR_HAND_TRACKING_DATA_SOURCE_CONTROLLER_EXT;
    }
}

// ---- Display refresh rate and colour space. ----

void xr_read_refresh_rates(XrState *xr)
{
    if (!xr) return;
    // The reset comes before the extension check, so without the extension or a session the rates
    // read as none and the current rate as 0.
    memset(xr->refresh_rates, 0, sizeof xr->refresh_rates);
    xr->refresh_rate_count = 0;
    xr->refresh_rate = 0.0f;
    if (!xr->ext[XR_EXT_ROW_DISPLAY_REFRESH_RATE] || !xr->session) return;
    const u32 kept = JX_COUNTOF(xr->refresh_rates);
    u32 count = 0;
    // The first attempt reads straight into the fixed array, and only a list too long for it takes
    // the scratch path below.
    XrResult r = xr->fn.xrEnumerateDisplayRefreshRatesFB(xr->session, kept, &count, xr->refresh_rates);
    if (r == XR_ERROR_SIZE_INSUFFICIENT) {
        // Nothing was written: read the whole list and keep its head.
        JX_LOG_WARN("xr", "xr: the display offers more than % refresh rates; the first % kept", kept, kept);
        count = 0;
        Arena *scratch = scratch_arena(nullptr);
        TempScope scope = temp_scope_begin(scratch);
        u32 total = 0;
        // The lambda overwrites r on each call, so after the read it holds the last runtime
        // result. The preset failure stands if the lambda is never called.
        r = XR_ERROR_RUNTIME_FAILURE;
        const f32 *all = xr_read_list<f32>(scratch, XR_MAX_REFRESH_RATES, &total, [&](u32 cap, u32 *n, f32 *out) {
            return r = xr->fn.xrEnumerateDisplayRefreshRatesFB(xr->session, cap, n, out);
        });
        // Cut to the room in the array: if it held 8 and 12 were read, 8 are kept. The copy must
        // come before the scope ends, because the full list lives in scratch memory.
        count = total < kept ? total : kept;
        if (count) memcpy(xr->refresh_rates, all, sizeof(f32) * count);
        temp_scope_end(scope);
        if (XR_FAILED(r)) xr_report_result(xr, "xrEnumerateDisplayRefreshRatesFB", r);
    } else if (XR_FAILED(r)) {
        xr_report_result(xr, "xrEnumerateDisplayRefreshRatesFB", r);
        count = 0;
    }
    xr->refresh_rate_count = count < kept ? count : kept;
    // The current rate is asked for even when the list could not be read, since the two calls do
    // not depend on each other.
    r = xr->fn.xrGetDisplayRefreshRateFB(xr->session, &xr->refresh_rate);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrGetDisplayRefreshRateFB", r);
        xr->refresh_rate = 0.0f;
    }
    JX_LOG_INFO("xr", "xr: display at % Hz, % rates offered", fmt_prec(xr->refresh_rate, 2), xr->refresh_rate_count);
}

// Asks for Rec.709 only if the runtime lists it; otherwise the runtime's default stays in force.
void xr_set_color_space(XrState *xr)
{
    if (!xr || !xr->session || !xr->ext[XR_EXT_ROW_COLOR_SPACE]) return;
    Arena *scratch = scratch_arena(nullptr);
    TempScope scope = temp_scope_begin(scratch);
    u32 count = 0;
    auto *spaces = xr_read_list<XrColorSpaceFB>(scratch, XR_MAX_COLOR_SPACES, &count, [&](u32 cap, u32 *n, XrColorSpaceFB *out) {
        return xr->fn.xrEnumerateColorSpacesFB(xr->session, cap, n, out);
    });
    // The answer is reduced to one flag while the list is still alive, so the scratch scope can
    // close before the set call.
    u32 rec709 = 0;
    for (u32 i = 0; i < count; i++) rec709 |= spaces[i] == XR_COLOR_SPACE_REC709_FB;
    if (count == 0) {
        // A runtime with no list keeps its default silently.
        temp_scope_end(scope);
        return;
    }
    temp_scope_end(scope);
    if (!rec709) {
        JX_LOG_INFO("xr", "xr: the runtime offers no Rec.709 colour space; its default stays");
        return;
    }
    XrResult r = xr->fn.xrSetColorSpaceFB(xr->session, XR_COLOR_SPACE_REC709_FB);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrSetColorSpaceFB", r);
    } else {
        JX_LOG_INFO("xr", "xr: colour space Rec.709");
    }
}

// ---- Performance levels. ----

static const char *level_name(XrPerfSettingsLevelEXT level)
{
    switch ((u32)level) {
    case 0: return "power savings";
    case 25: return "sustained low";
    case 50: return "sustained high";
    case 75: return "boost";
    default: return "unknown";
    }
}

// Requests a level for one domain and remembers it in perf_level, slot 0 for CPU and slot 1 for
// anything else. A repeat of the remembered level returns without a runtime call.
void xr_set_performance_level(XrState *xr, XrPerfSettingsDomainEXT domain, XrPerfSettingsLevelEXT level)
{
    if (!xr || !xr->session || !xr->ext[XR_EXT_ROW_PERFORMANCE_SETTINGS]) return;
    u32 cpu = domain == XR_PERF_SETTINGS_DOMAIN_CPU_EXT;
    u32 &stored = xr->perf_level[cpu ? 0 : 1];
    if (stored == (u32)level) return;
    XrResult r = xr->fn.xrPerfSettingsSetPerformanceLevelEXT(xr->session, domain, level);
    if (XR_FAILED(r)) {
        xr_report_result(xr, "xrPerfSettingsSetPerformanceLevelEXT", r);
        return;
    }
    // Stored only after success, so a refused level is tried again the next time it is requested.
    stored = (u32)level;
    JX_LOG_INFO("xr", "xr: % performance level %", cpu ? "cpu" : "gpu", level_name(level));
}
