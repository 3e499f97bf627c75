// xr_debug.cpp: the window mirror and the debug overrides, test events and recentering
// behind the host's console commands.
#include "engine/xr/xr_state.h"

#include "engine/gpu/shader_code.h"
#include "jx_xr_shaders.h"
#include "lib/string.h"
#include "lib/thread_context.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

// ---- Small pose math shared with the simulator. ----

XrQuaternionf xr_quat_normalize(XrQuaternionf q)
{
    f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // The negated test also catches NaN. The result is all zero rather than identity, which
    // xr_recenter_origin uses to recognise an unusable orientation.
    if (!(len > 0.0f)) return XrQuaternionf{0.0f, 0.0f, 0.0f, 0.0f};
    return XrQuaternionf{q.x / len, q.y / len, q.z / len, q.w / len};
}

// Hamilton product: the result rotates by b first and then by a, so swapping the arguments changes
// the rotation.
XrQuaternionf xr_quat_mul(XrQuaternionf a, XrQuaternionf b)
{
    return XrQuaternionf{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                         a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Expects a unit quaternion, since nothing here divides by the length. An all-zero q returns v
// unchanged.
XrVector3f xr_quat_rotate(XrQuaternionf q, XrVector3f v)
{
    // v + 2 u x (u x v + w v), with u the vector part.
    XrVector3f t{q.y * v.z - q.z * v.y + q.w * v.x, q.z * v.x - q.x * v.z + q.w * v.y,
                 q.x * v.y - q.y * v.x + q.w * v.z};
    return XrVector3f{v.x + 2.0f * (q.y * t.z - q.z * t.y), v.y + 2.0f * (q.z * t.x - q.x * t.z),
                      v.z + 2.0f * (q.x * t.y - q.y * t.x)};
}

// Product of a yaw about +y and a pitch about +x, in radians, with pitch applied first so that no
// roll appears. A yaw of pi/2 alone gives (0, 0.707, 0, 0.707).
XrQuaternionf xr_yaw_pitch(f32 yaw, f32 pitch)
{
    f32 sy = sinf(yaw * 0.5f), cy = cosf(yaw * 0.5f), sp = sinf(pitch * 0.5f), cp = cosf(pitch * 0.5f);
    return XrQuaternionf{cy * sp, sy * cp, -sy * sp, cy * cp};
}

// ---- Mirror. ----

struct MirrorRect {
    f32 left, top, width, height;
};

// The view's image scaled to fit the window, centred with bars.
static MirrorRect mirror_fit(f32 w, f32 h, f32 view_w, f32 view_h)
{
    // Divides by both view sizes, so neither may be zero. A square view in a 1920 x 1080 window
    // has fitted 1080, leaving bars of 420 left and right; in an 800 x 1000 window it becomes 800
    // x 800 with bars of 100 above and below.
    MirrorRect r{};
    f32 fitted = view_w / view_h * h;
    if (w > fitted) {
        r.width = fitted;
        r.height = h;
    } else {
        r.width = w;
        r.height = w * view_h / view_w;
    }
    r.left = (w - r.width) * 0.5f;
    r.top = (h - r.height) * 0.5f;
    return r;
}

GpuViewportRect xr_mirror_viewport(u32 width, u32 height, u32 view_width, u32 view_height)
{
    MirrorRect r = mirror_fit((f32)width, (f32)height, (f32)view_width, (f32)view_height);
    GpuViewportRect v{};
    // Adding 0.5 before the cast rounds to the nearest pixel: a left edge of 420.5 becomes 421.
    v.x = (u32)(((f32)width - r.width) * 0.5f + 0.5f);
    v.y = (u32)(((f32)height - r.height) * 0.5f + 0.5f);
    u32 w = (u32)(r.width + 0.5f), h = (u32)(r.height + 0.5f);
    // A very thin window can round a side to 0, as a 4:1 view in a window 1 pixel wide does with
    // height 0.25; the viewport keeps at least one pixel.
    v.width = w ? w : 1;
    v.height = h ? h : 1;
    return v;
}

static GpuPipeline make_mirror_pipeline(void)
{
    const JxShaderCode *vs = jx_shaders_jx_xr("xr_mirror.vert"), *fs = jx_shaders_jx_xr("xr_mirror.frag");
    GpuPipelineDesc d{};
    d.name = "xr_mirror";
    d.vs_code = vs->words;
    d.vs_code_len = vs->size;
    d.fs_code = fs->words;
    d.fs_code_len = fs->size;
    // The view's colour is bound as an array texture, so this entry has to agree with the
    // declaration in the fragment shader.
    d.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 0, 1, GPU_TEX_BIND_ARRAY, 0, 0, 0};
    d.texture_binding_count = 1;
    d.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_LINEAR_CLAMP, 0, 0};
    d.sampler_binding_count = 1;
    d.cull_mode = GPU_CULL_NONE;
    d.no_depth = 1;  // colour count 0: the swapchain's format
    return gpu_make_pipeline(&d);
}

void xr_mirror_to_window(XrState *xr, u32 width, u32 height)
{
    JX_ASSERT(is_main_thread());
    if (!xr || !xr->frame_rendered || width == 0 || height == 0 || xr->view_height == 0 || xr->view_width == 0) return;
    GpuTexture color = gpu_get_render_target_color(xr->view_target, 0);
    if (!color.id) return;
    // Made on the first mirrored frame and kept in the state. If creation fails the id stays 0 and
    // the next call tries again.
    if (!xr->mirror_pipeline.id) xr->mirror_pipeline = make_mirror_pipeline();
    if (!xr->mirror_pipeline.id) return;
    // The image was last a render target, so it must change to shader reading before the pass that
    // samples it begins.
    gpu_texture_barrier(color, GPU_USAGE_SHADER_READ);
    GpuPassDesc pass{};
    // Opaque black, which shows as the bars around the fitted image.
    pass.clear_color[3] = 1.0f;
    pass.viewport = xr_mirror_viewport(width, height, xr->view_width, xr->view_height);
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(xr->mirror_pipeline);
    GpuBindings b{};
    b.texture_count = 1;
    b.textures[0] = color;
    gpu_apply_bindings(&b);
    // No vertex buffer is bound; the vertex shader has to produce the one triangle from the vertex
    // index.
    gpu_draw(3, 1);
    gpu_end_pass();
}

i32 xr_mirror_window_to_view(XrState *xr, u32 width, u32 height, f32 x, f32 y, f32 *out)
{
    if (!xr || width == 0 || height == 0 || xr->view_height == 0 || xr->view_width == 0) return 0;
    MirrorRect r = mirror_fit((f32)width, (f32)height, (f32)xr->view_width, (f32)xr->view_height);
    // Both run 0..2 across the image, so subtracting 1 gives the view range, with y flipped to
    // point up. For a square view in a 1920 x 1080 window, the point (960, 270) has u = 1 and v =
    // 0.5, which gives (0, 0.5).
    f32 u = (x - r.left) * 2.0f / r.width, v = (y - r.top) * 2.0f / r.height;
    if (out) {
        out[0] = u - 1.0f;
        out[1] = 1.0f - v;
    }
    // Tested before the shift to -1..1, with the edges counted as inside.
    return u >= 0.0f && u <= 2.0f && v >= 0.0f && v <= 2.0f ? 1 : 0;
}

// ---- Button overrides. ----

static const char *const k_button_names[] = {
    "trigger", "trigger_touch", "squeeze",         "squeeze_touch",   "stick", "stick_touch",
    "pad",     "pad_touch",     "primary",         "primary_touch",   "secondary", "secondary_touch",
    "thumbrest_touch", "menu", "pinch_ready",
};

u32 xr_button_from_name(const char *text, u32 length)
{
    if (!text) return 0;
    for (u32 i = 0; i < JX_COUNTOF(k_button_names); i++) {
        // The position in the table is the bit number, so the table must keep the order of
        // XrButtons: "menu" at index 13 gives 0x2000. Lengths are compared first, so text needs no
        // terminating zero and memcmp stays within both strings.
        if (strlen(k_button_names[i]) == length && memcmp(k_button_names[i], text, length) == 0) return 1u << i;
    }
    return 0;
}

void xr_set_button_override(XrState *xr, i32 hand, u32 buttons, i32 down)
{
    if (!xr || hand < 0 || hand > 1) return;
    if (down) {
        // Each call clears the same bits in the opposite mask, so a button is never forced both
        // ways and the latest call wins.
        xr->forced_down[hand] |= buttons;
        xr->forced_up[hand] &= ~buttons;
    } else {
        xr->forced_up[hand] |= buttons;
        xr->forced_down[hand] &= ~buttons;
    }
}

void xr_set_buttons_tracked(XrState *xr)
{
    if (!xr) return;
    // A bit in neither mask is not overridden, so clearing both returns the buttons of both hands
    // to tracking.
    xr->forced_down[0] = xr->forced_down[1] = 0;
    xr->forced_up[0] = xr->forced_up[1] = 0;
}

// ---- Head override. ----

i32 xr_parse_pose(const char *text, u32 length, XrPosef *out)
{
    if (!text || !out) return 0;
    f32 v[5] = {};
    u32 fields = 0, start = 0;
    // Runs one step past the text so that its end closes the last field just as a comma would.
    for (u32 i = 0; i <= length; i++) {
        if (i < length && text[i] != ',') continue;
        if (fields == 5) return 0;  // a sixth field
        u32 n = i - start;
        char field[64];
        // Refuses empty fields, as in "1,,2", and fields that leave no room for the terminating
        // zero.
        if (n == 0 || n >= sizeof field) return 0;
        memcpy(field, text + start, n);
        field[n] = 0;
        // Infinity and NaN are refused too, since they would spread through the pose.
        if (!cstr_parse_f32(field, &v[fields]) || !isfinite(v[fields])) return 0;
        fields++;
        start = i + 1;
    }
    if (fields < 3) return 0;
    // out is first written here, so a refused text leaves it untouched. Missing angles stay 0:
    // "0,1.6,0,90" gives position (0, 1.6, 0) and a yaw of 90 degrees.
    out->position = XrVector3f{v[0], v[1], v[2]};
    const f32 deg = 3.14159265358979f / 180.0f;
    out->orientation = xr_yaw_pitch(v[3] * deg, v[4] * deg);
    return 1;
}

void xr_set_head_override(XrState *xr, const XrHeadOverride *head)
{
    if (!xr) return;
    xr->head_override_on = head != nullptr;
    // Stored by value, so the caller's struct may go away after the call.
    xr->head_override = head ? *head : XrHeadOverride{};
}

i32 xr_overrides_locked(XrState *xr) { return xr ? (i32)xr->replay_lock : 0; }

// Replaces the located eye poses in frame with ones built from the fixed head. Both pointers must
// be valid, as neither is checked.
void xr_apply_head_override(XrState *xr, XrFrameInfo *frame)
{
    if (!xr->head_override_on) return;
    const XrHeadOverride &o = xr->head_override;
    f32 s = o.eye_separation > 0.0f ? o.eye_separation : 0.064f;
    u32 own_fov = o.fov.angleLeft != 0.0f || o.fov.angleRight != 0.0f || o.fov.angleUp != 0.0f ||
                  o.fov.angleDown != 0.0f;
    // Pi / 4, or 45 degrees to each side, used only when there is neither an override field of
    // view nor a located one.
    const f32 quarter = 0.78539816f;
    XrQuaternionf q = xr_quat_normalize(o.orientation);
    for (u32 i = 0; i < frame->view_count && i < 2; i++) {
        XrFrameView &v = frame->views[i];
        if (own_fov) {
            v.fov = o.fov;
        } else if (!frame->views_valid) {
            v.fov = XrFovf{-quarter, quarter, quarter, -quarter};
        }
        // View 0 is the left eye and view 1 the right: the default 0.064 puts them at -0.032 and
        // +0.032 along the head's own x axis. A single view stays at the head's centre.
        f32 d = frame->view_count == 1 ? 0.0f : (i == 0 ? -s * 0.5f : s * 0.5f);
        XrVector3f off = xr_quat_rotate(q, XrVector3f{d, 0.0f, 0.0f});
        v.pose.position = XrVector3f{o.position.x + off.x, o.position.y + off.y, o.position.z + off.z};
        v.pose.orientation = o.orientation;
    }
    // Must follow the loop, which reads the old value to decide whether the located field of view
    // can be kept.
    frame->views_valid = 1;
}

// ---- Test events. ----

static const char *const k_event_names[] = {"headset_off",      "headset_on",      "focus_lost",
                                            "focus_gained",     "runtime_recenter", "profile_changed",
                                            "loss_pending",     "instance_loss",   "runtime_exit"};

// Names are indexed by XrEventKind, so the table has to follow that enum's order.
const char *xr_debug_event_name(u32 kind) { return kind < JX_COUNTOF(k_event_names) ? k_event_names[kind] : nullptr; }

// Outside the simulator this fills in an event like one the runtime would send and passes it
// straight to xr_handle_event, so the ordinary event handling is what gets exercised.
i32 xr_debug_raise_event(XrState *xr, i32 kind)
{
    JX_ASSERT(is_main_thread());
    if (!xr) return 0;
    if (xr->sim_on) return xr_sim_raise_event(xr, kind);
    if (!xr->instance || xr->instance_lost) return 0;
    XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
    switch (kind) {
    case XR_EVENT_RUNTIME_RECENTER: {
        if (!xr->session) return 0;
        // OpenXR makes the buffer large enough for its event structs, and they share the leading
        // type member, so the event can be built in place.
        auto *e = (XrEventDataReferenceSpaceChangePending *)&event;
        *e = XrEventDataReferenceSpaceChangePending{XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING};
        e->session = xr->session;
        // Names the app space's own type, so the event concerns the space in use.
        e->referenceSpaceType = xr->app_space_type;
        break;
    }
    case XR_EVENT_PROFILE_CHANGED: {
        if (!xr->session) return 0;
        auto *e = (XrEventDataInteractionProfileChanged *)&event;
        *e = XrEventDataInteractionProfileChanged{XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED};
        e->session = xr->session;
        break;
    }
    case XR_EVENT_LOSS_PENDING: {
        if (!xr->session) return 0;
        auto *e = (XrEventDataSessionStateChanged *)&event;
        *e = XrEventDataSessionStateChanged{XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED};
        e->session = xr->session;
        e->state = XR_SESSION_STATE_LOSS_PENDING;
        break;
    }
    case XR_EVENT_INSTANCE_LOSS: {
        // Concerns the whole instance, so unlike the cases above it needs no session.
        auto *e = (XrEventDataInstanceLossPending *)&event;
        *e = XrEventDataInstanceLossPending{XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING};
        break;
    }
    // The headset, focus and runtime exit events can be raised only in the simulator.
    default: return 0;
    }
    xr_handle_event(xr, &event);
    return 1;
}

// ---- Recentering. ----

i32 xr_recenter_origin(XrState *xr)
{
    JX_ASSERT(is_main_thread());
    if (!xr) return 0;
    if (xr->sim_on) return xr_sim_recenter(xr);
    // The head is located at the last display time, so nothing can be done before a first frame
    // has supplied one.
    if (!xr->session || xr->prev_display_time == 0 || !xr->view_space || !xr->app_space) return 0;
    XrSpaceLocation at{XR_TYPE_SPACE_LOCATION};
    XrResult r = xr->fn.xrLocateSpace(xr->view_space, xr->app_space, xr->prev_display_time, &at);
    const XrSpaceLocationFlags both = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    // The location was zero-initialised, so if the call left it unwritten this yields the all-zero
    // quaternion and the test below refuses it.
    XrQuaternionf head = xr_quat_normalize(at.pose.orientation);
    bool zero = head.w == 0.0f && head.x == 0.0f && head.y == 0.0f && head.z == 0.0f;
    if (XR_FAILED(r) || (at.locationFlags & both) != both || zero) return 0;
    // a and b are the x and z parts of the head's rotated z axis, so atan2f(a, b) is its heading
    // without pitch or roll.
    f32 a = 2.0f * (head.w * head.y + head.x * head.z), b = 1.0f - 2.0f * (head.x * head.x + head.y * head.y);
    // Looking straight up or down leaves both near 0 and the heading undefined, so the current one
    // is kept.
    f32 yaw = a * a + b * b <= 1e-6f ? 0.0f : atan2f(a, b);
    XrQuaternionf old_q = xr->recenter_orientation;
    f32 old_x = xr->recenter_x, old_z = xr->recenter_z;
    // The head was located in the already recentred space, so its yaw is added to the old one: an
    // old yaw of 30 degrees and a head turned 20 further give 50.
    XrQuaternionf q = xr_quat_normalize(
        xr_quat_mul(old_q, XrQuaternionf{0.0f, sinf(yaw * 0.5f), 0.0f, cosf(yaw * 0.5f)}));
    if (q.w == 0.0f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f) q.w = 1.0f;
    XrQuaternionf origin = xr_quat_normalize(old_q);
    // Turns the head's offset from app space into the axes of the stored origin. With an old yaw
    // of 90 degrees, a head at (0, 0, -1) moves the origin by -1 in x. Height is zeroed so the
    // floor stays where it is.
    XrVector3f move = xr_quat_rotate(origin, XrVector3f{at.pose.position.x, 0.0f, at.pose.position.z});
    // Set before the call below because xr_recreate_app_space receives only the state; the old
    // values are put back if it fails, so origin and space stay in step.
    xr->recenter_orientation = q;
    xr->recenter_x = old_x + move.x;
    xr->recenter_z = old_z + move.z;
    if (!xr_recreate_app_space(xr)) {
        xr->recenter_orientation = old_q;
        xr->recenter_x = old_x;
        xr->recenter_z = old_z;
        return 0;
    }
    xr->recentered = 1;
    return 1;
}
