// qv_present_camera.cpp: the planning and scenic views, framed so that the map fills the part of
// the window the HUD leaves free, moved by keys, wheel and middle drag, and eased.
#include "weather/present/qv_present.h"

#include "os/os_log.h"

#include <math.h>

// Solves where the camera must stand for the map to fit a free screen rectangle, then steers and
// eases it there every frame. qv_view_frame fills the scenic and planning solutions,
// qv_view_apply_preset copies the one in use to the framed values, and the goal values start from
// those and take the player's input. The view values trail the goals and are what the camera is
// finally built from. qv_present_camera_init must run before the first update, since its zero
// width and distance force a framing and a jump to it.
static const f32 k_pi = 3.14159265f;
static const f32 k_scenic_yaw = 0.7f;
// planning_map_rect holds the sines and cosines of this yaw and of pitch 1 as plain numbers, and
// scenic_solve does so for the scenic yaw. Changing an angle here without them would frame the map
// for another view.
static const f32 k_planning_yaw = 0.3f;

// Edges in the -1 to 1 range of the screen with y pointing up, so top is the larger value,
// although the HUD rectangle counts y downwards.
struct QvNdcRect {
    f32 left, right, top, bottom;
};

static f32 clampf(f32 x, f32 lo, f32 hi) { return x < lo ? lo : x > hi ? hi : x; }

// A broken difference (huge or not a number) counts as none.
static f32 wrap_angle(f32 d)
{
    // The test is written so that a value that is not a number fails it as well.
    if (!(d <= 1000000.0f && d >= -1000000.0f)) return 0;
    // Takes off the nearest whole number of turns, which leaves the short way round: 5 radians
    // becomes about -1.28.
    return d - floorf(d / (2 * k_pi) + 0.5f) * 2 * k_pi;
}

// The title board always forces the scenic view; the toggle can still change underneath and shows
// its effect once the board is gone.
static bool wants_scenic(const QvPresent *p) { return p->scenic_toggle || p->on_title_board; }

static QvNdcRect ndc_rect(const QvHudRect *r, f32 w, f32 h)
{
    return QvNdcRect{2 * r->x / w - 1, 2 * (r->x + r->width) / w - 1, 1 - 2 * r->y / h,
                     1 - 2 * (r->y + r->height) / h};
}

void qv_present_camera_init(QvPresent *p)
{
    p->goal_target[0] = p->view_focus[0] = 80;
    p->goal_target[1] = p->view_focus[1] = 0;
    p->goal_target[2] = p->view_focus[2] = 48;
    p->goal_yaw = p->view_yaw = k_scenic_yaw;
    p->view_pitch = 0.5f;
    // Zero marks a view that has not been placed yet; the first update then jumps to the goal
    // instead of easing from here.
    p->view_distance = 0;
    p->view_scenic = 1;
    p->scenic_blend = 1.0f;
    p->auto_frame = 1;
    p->framed_width = 0;
}

// Bounds (min x, min y, max x, max y) of the map box seen from the scenic camera.
static void scenic_map_rect(f32 lens, const f32 target[3], f32 d, f32 yaw, f32 pitch, f32 aspect, f32 out[4])
{
    f32 sy = sinf(yaw), cy = cosf(yaw), sp = sinf(pitch), cp = cosf(pitch);
    // Points from the target back to the camera, hence the minus sign in depth below. The final
    // camera position uses the same formula, so solver and camera agree.
    f32 dir[3] = {sy * cp, sp, cy * cp};
    f32 cam[3] = {target[0] + d * dir[0], target[1] + d * dir[1], target[2] + d * dir[2]};
    out[0] = out[1] = 1e30f;
    out[2] = out[3] = -1e30f;
    for (u32 i = 0; i < 8; i++) {
        // The three bits of i pick the corners of a box 160 by 2 by 96.
        f32 q[3] = {(i & 1) ? 160.0f : 0.0f, (i & 2) ? 2.0f : 0.0f, (i & 4) ? 96.0f : 0.0f};
        f32 rel[3] = {q[0] - cam[0], q[1] - cam[1], q[2] - cam[2]};
        f32 depth = -(rel[0] * dir[0] + rel[1] * dir[1] + rel[2] * dir[2]);
        // A corner beside or behind the camera has no usable projection. Reporting a huge
        // rectangle makes the fit test fail, so the search moves further away.
        if (depth < 1) {
            out[0] = out[1] = -1e9f;
            out[2] = out[3] = 1e9f;
            return;
        }
        f32 x = (rel[0] * cy - rel[2] * sy) / (depth * 0.41421f * aspect);
        // 2.4142344 is one over the tangent of 22.5 degrees, which matches the 45 degree scenic
        // field of view set in the update. The lens shift is taken off after the projection.
        f32 y = (rel[0] * (-sy * sp) + rel[1] * cp + rel[2] * (-cy * sp)) * 2.4142344f / depth - lens;
        out[0] = fminf(out[0], x), out[1] = fminf(out[1], y);
        out[2] = fmaxf(out[2], x), out[3] = fmaxf(out[3], y);
    }
}

struct QvScenicBox {
    f32 left, right, bottom, top;
};

struct QvScenicSolution {
    f32 distance, target[3], lens, bounds[4];
};

// Alternates a search for the nearest distance that fits with a move of the target that centres
// the map sideways and sets it on the bottom edge. Each step upsets the other a little, so the
// pair is repeated 16 times.
static QvScenicSolution scenic_solve(f32 pitch, const QvScenicBox &box, f32 u, f32 aspect)
{
    QvScenicSolution s{};
    // A level direction projects to tan(pitch) * 2.4142344 before the shift, so this choice puts
    // the horizon at height u for any pitch.
    s.lens = 2.4142344f * tanf(pitch) - u;
    s.target[0] = 80, s.target[2] = 48;
    f32 b[4];
    f32 d = 900;
    for (u32 it = 0; it < 16; it++) {
        f32 lo = 40, hi = 900;
        for (u32 k = 0; k < 24; k++) {
            f32 mid = 0.5f * (lo + hi);
            scenic_map_rect(s.lens, s.target, mid, k_scenic_yaw, pitch, aspect, b);
            // hi only ever takes distances that fit, so it is the one kept; if nothing fits it
            // stays at 900.
            if (b[2] - b[0] <= box.right - box.left && b[3] - b[1] <= box.top - box.bottom) hi = mid;
            else lo = mid;
        }
        d = hi;
        scenic_map_rect(s.lens, s.target, d, k_scenic_yaw, pitch, aspect, b);
        // e is twice the gap between the box's centre and the map's; the factors below include the
        // half and turn it into a world step along the camera's right.
        f32 e = (box.left + box.right) - (b[0] + b[2]);
        s.target[0] -= 0.15840264f * d * e * aspect;
        s.target[2] += 0.13342069f * d * e * aspect;
        if (fabsf(sinf(pitch)) > 0.001f) {
            // Slides the target along the view direction on the ground, by 0.7 of the estimated
            // need so that the repeats settle rather than overshoot. The sine turns screen height
            // into ground distance, and the guard above avoids dividing by almost zero.
            f32 g = -0.289947f * d * (box.bottom - b[1]) / sinf(pitch);
            s.target[0] += g * -0.6442177f;
            s.target[2] += g * -0.7648422f;
        }
    }
    s.distance = d;
    // The target moved after the last measurement, so the bounds are taken again for the caller's
    // comparison.
    scenic_map_rect(s.lens, s.target, d, k_scenic_yaw, pitch, aspect, s.bounds);
    return s;
}

// Projects the planning framing points; false when one lies less than 1 unit in front.
static bool planning_map_rect(f32 distance, f32 margin_east, f32 aspect, f32 out[4])
{
    static const f32 dir[3] = {0.15967025f, 0.84147096f, 0.5161705f};
    f32 cam[3] = {80 + distance * dir[0], distance * dir[1], 48 + distance * dir[2]};
    f32 pts[10][3];
    for (u32 i = 0; i < 8; i++) {
        pts[i][0] = (i & 1) ? 165.0f + margin_east : -5.0f;
        pts[i][1] = (i & 2) ? 3.0f : 0.0f;
        pts[i][2] = (i & 4) ? 101.0f : -5.0f;
    }
    // Two raised points on the far edge, z = 0, keep room above the map there.
    pts[8][0] = 0, pts[8][1] = 22.5f, pts[8][2] = 0;
    pts[9][0] = 160, pts[9][1] = 22.5f, pts[9][2] = 0;
    out[0] = out[1] = 1e30f;
    out[2] = out[3] = -1e30f;
    for (const f32 *q : pts) {
        f32 rel[3] = {q[0] - cam[0], q[1] - cam[1], q[2] - cam[2]};
        f32 depth = -(rel[0] * dir[0] + rel[1] * dir[1] + rel[2] * dir[2]);
        if (depth < 1) return false;
        // 0.34433 is the tangent of 19 degrees, half the 38 degree planning field of view.
        f32 x = (rel[0] * 0.9553365f - rel[2] * 0.29552022f) / (depth * 0.34433f * aspect);
        f32 y = (rel[0] * -0.24867168f + rel[1] * 0.54030234f + rel[2] * -0.8038879f) / (depth * 0.34433f);
        out[0] = fminf(out[0], x), out[1] = fminf(out[1], y);
        out[2] = fmaxf(out[2], x), out[3] = fmaxf(out[3], y);
    }
    return true;
}

static void planning_fit(QvPresent *p, const QvNdcRect &r, f32 aspect)
{
    f32 lo = 30, hi = 1500, b[4];
    for (u32 k = 0; k < 28; k++) {
        f32 mid = 0.5f * (lo + hi);
        // The projection is tested first because on failure b may be only partly filled; the &&
        // keeps it from being read then.
        bool fits = planning_map_rect(mid, p->map_margin_east, aspect, b) && b[2] - b[0] <= r.right - r.left &&
                    b[3] - b[1] <= r.top - r.bottom;
        if (fits) hi = mid;
        else lo = mid;
    }
    p->planning_distance = hi;
    // b may still hold the last distance tried, which need not have fitted, so it is measured
    // again at the one kept.
    planning_map_rect(hi, p->map_margin_east, aspect, b);
    // Here the target stays at the map's centre and the lens shift does the centring: it is the
    // map's middle minus the rectangle's.
    p->planning_shift_x = (b[0] + b[2] - r.left - r.right) / 2;
    p->planning_shift_y = (b[1] + b[3] - r.bottom - r.top) / 2;
    p->planning_target[0] = 80, p->planning_target[1] = 0, p->planning_target[2] = 48;
}

// Tries 13 pitches from 0.5 to 0.8 and keeps the one whose map covers the most screen, then solves
// the planning view. A zero width or height is replaced, so neither division can be by zero.
void qv_view_frame(QvPresent *p, const QvHudRect *free_rect, u32 width, u32 height)
{
    f32 aspect = height ? (f32)width / (f32)height : 1.7778f;
    f32 w = (f32)(width ? width : 1), h = (f32)(height ? height : 1);
    QvNdcRect r = ndc_rect(free_rect, w, h);
    f32 span = r.top - r.bottom, breadth = r.right - r.left;
    QvScenicBox box{r.left - 0.03f * breadth, r.right + 0.03f * breadth, r.bottom, r.top - 0.32f * span};
    f32 u = r.top - 0.24f * span;
    // Starting below zero lets the first pitch win, so the scenic fields are set before any
    // comparison matters.
    f32 best = -1;
    for (u32 i = 0; i < 13; i++) {
        f32 pitch = 0.5f + 0.025f * (f32)i;
        QvScenicSolution s = scenic_solve(pitch, box, u, aspect);
        f32 area = (s.bounds[2] - s.bounds[0]) * (s.bounds[3] - s.bounds[1]);
        // A steeper pitch must win by more than 2 percent.
        if (area > 1.02f * best) {
            best = area;
            p->scenic_pitch = pitch;
            p->scenic_distance = s.distance;
            p->scenic_shift_y = s.lens;
            for (u32 k = 0; k < 3; k++) p->scenic_target[k] = s.target[k];
        }
    }
    if (p->town_centre[0] > 0) {
        // Moves the aim 12 percent of the way to the town: from 80 with a town at 120 it becomes
        // 84.8.
        p->scenic_target[0] += 0.12f * (p->town_centre[0] - p->scenic_target[0]);
        p->scenic_target[2] += 0.12f * (p->town_centre[1] - p->scenic_target[2]);
    }
    p->scenic_distance = clampf(p->scenic_distance, 20, 900);
    planning_fit(p, r, aspect);
    JX_LOG_INFO("weather", "qv_present: scenic view pitch % distance % shift % | planning distance % shift % %",
                fmt_prec(p->scenic_pitch, 3), fmt_prec(p->scenic_distance, 1), fmt_prec(p->scenic_shift_y, 2),
                fmt_prec(p->planning_distance, 1), fmt_prec(p->planning_shift_x, 3),
                fmt_prec(p->planning_shift_y, 3));
}

// Only the framed values change here. They set the zoom limits and panning range, and a view the
// player has moved stays until goal_to_framed is called.
void qv_view_apply_preset(QvPresent *p)
{
    if (wants_scenic(p)) {
        p->framed_distance = p->scenic_distance;
        for (u32 k = 0; k < 3; k++) p->framed_target[k] = p->scenic_target[k];
    } else {
        p->framed_distance = p->planning_distance;
        for (u32 k = 0; k < 3; k++) p->framed_target[k] = p->planning_target[k];
    }
}

void qv_view_reset(QvPresent *p)
{
    p->auto_frame = 1;
    // Zero differs from any real window width, so the next update frames again and, with
    // auto_frame set, moves the goals there.
    p->framed_width = 0;
    p->goal_yaw = wants_scenic(p) ? k_scenic_yaw : k_planning_yaw;
}

static void goal_to_framed(QvPresent *p)
{
    for (u32 k = 0; k < 3; k++) p->goal_target[k] = p->framed_target[k];
    p->goal_distance = p->framed_distance;
}

static bool key_pressed(const JxInputState *in, JxKey k) { return in->keys[k].pressed != 0; }
static bool key_down(const JxInputState *in, JxKey k) { return in->keys[k].down != 0; }

void qv_present_camera_update(QvPresent *p, Camera *camera, const JxInputState *in, u32 captured, f32 dt,
                              u32 width, u32 height)
{
    if (key_pressed(in, JX_KEY_HOME)) {
        p->auto_frame = 1;
        p->framed_width = 0;
        p->goal_yaw = wants_scenic(p) ? k_scenic_yaw : k_planning_yaw;
    }
    if (in->keys[JX_KEY_V].presses & 1u) p->scenic_toggle = !p->scenic_toggle; // an even count toggles back
    u32 scenic = wants_scenic(p) ? 1 : 0;

    QvHudRect r{0, 0, (f32)width, (f32)height};
    if (p->free_view_rect) p->free_view_rect(&r, (f32)width, (f32)height);
    f32 moved = fabsf(r.x - p->framed_rect[0]) + fabsf(r.y - p->framed_rect[1]) +
                fabsf(r.width - p->framed_rect[2]) + fabsf(r.height - p->framed_rect[3]);
    // The rectangle is compared with the one last framed, so small moves add up until they pass 24
    // pixels in all. While a tool is armed such moves wait, but a new window size still frames at
    // once.
    if (width != p->framed_width || height != p->framed_height || (!p->tool_armed && moved > 24)) {
        qv_view_frame(p, &r, width, height);
        p->framed_width = width;
        p->framed_height = height;
        p->framed_rect[0] = r.x, p->framed_rect[1] = r.y, p->framed_rect[2] = r.width, p->framed_rect[3] = r.height;
        qv_view_apply_preset(p);
        if (p->auto_frame) goal_to_framed(p);
    }
    if (scenic != p->view_scenic) {
        p->view_scenic = scenic;
        JX_LOG_INFO("weather", "qv_present: % view", scenic ? "scenic" : "planning");
        // Switching views always takes the new framing, even after the player has moved the
        // camera.
        qv_view_apply_preset(p);
        p->auto_frame = 1;
        p->goal_yaw = scenic ? k_scenic_yaw : k_planning_yaw;
        goal_to_framed(p);
        p->framed_width = width;
    }
    // This must follow the framing above, which is what first gives goal_distance a value.
    if (p->view_distance <= 0) {
        for (u32 k = 0; k < 3; k++) p->view_focus[k] = p->goal_target[k];
        p->view_distance = p->goal_distance;
    }

    bool w = key_down(in, JX_KEY_W), s = key_down(in, JX_KEY_S), a = key_down(in, JX_KEY_A),
         d = key_down(in, JX_KEY_D);
    // S is positive because the axis used below points from the target towards the camera.
    f32 fwd = (s && !w) ? 1.0f : (w && !s) ? -1.0f : 0.0f;
    f32 strafe = (d && !a) ? 1.0f : (a && !d) ? -1.0f : 0.0f;
    if (key_down(in, JX_KEY_Q)) p->goal_yaw -= 1.5f * dt, p->auto_frame = 0;
    if (key_down(in, JX_KEY_E)) p->goal_yaw += 1.5f * dt, p->auto_frame = 0;

    if (key_pressed(in, JX_KEY_Z)) {
        // Already close, so Z goes back out. With a framed distance of 200 the close view is 110,
        // under the limit of 160, so the next press returns.
        if (p->goal_distance < 0.8f * p->framed_distance) {
            p->goal_distance = p->framed_distance;
            qv_view_reset(p);
        } else {
            p->goal_distance = fmaxf(0.55f * p->framed_distance, 36);
            f32 px = 80, pz = 48;
            if (p->bridge_present) px = 80 + 0.7f * (p->bridge_x - 80), pz = 48 + 0.7f * (p->bridge_z - 48);
            // The framed offset from the map's centre shrinks by the same 0.55 as the distance.
            // With a bridge at x = 130, px is 115, and a framed target of 70 gives 109.5.
            p->goal_target[0] = px + 0.55f * (p->framed_target[0] - 80);
            p->goal_target[1] = 0.55f * p->framed_target[1];
            p->goal_target[2] = pz + 0.55f * (p->framed_target[2] - 48);
            p->goal_yaw = scenic ? k_scenic_yaw : k_planning_yaw;
            p->auto_frame = 0;
        }
    }
    bool up = key_down(in, JX_KEY_PAGE_UP), down = key_down(in, JX_KEY_PAGE_DOWN);
    if (up != down) {
        f32 k = up ? 1.0f : -1.0f;
        // The clamp also catches a long frame, where the factor could turn negative.
        p->goal_distance = clampf((1 - 1.2f * k * dt) * p->goal_distance, 36, 1.15f * p->framed_distance);
        p->auto_frame = 0;
    }
    // Any held movement key ends auto framing, even a pair that cancels out.
    if (w || s || a || d) p->auto_frame = 0;
    // Panning uses the eased yaw and distance, so it follows what is on screen and keeps about the
    // same screen speed at any zoom.
    f32 sy = sinf(p->view_yaw), cy = cosf(p->view_yaw), dist = p->view_distance;
    p->goal_target[0] += 0.7f * dist * dt * (sy * fwd + cy * strafe);
    p->goal_target[2] += 0.7f * dist * dt * (cy * fwd - sy * strafe);
    // Captured input blocks only the wheel and the middle drag; the keys above still act.
    if (!captured) {
        if (in->wheel_y != 0) p->auto_frame = 0;
        p->goal_distance = clampf((1 - 0.12f * in->wheel_y) * p->goal_distance, 36, 1.15f * p->framed_distance);
        if (key_down(in, JX_KEY_MOUSE_MIDDLE)) {
            f32 dx = in->raw_dx, dy = in->raw_dy;
            // The target moves against the pointer, so the ground seems to be dragged along with
            // it.
            p->goal_target[0] -= 0.0016f * dist * (dx * cy + dy * sy);
            p->goal_target[2] += 0.0016f * dist * (dx * sy - dy * cy);
            if (dx != 0 || dy != 0) p->auto_frame = 0;
        }
    }
    if (!p->auto_frame) {
        // Allows more panning the closer the view: at distance 36 the x range is 67.2 either way,
        // at the framed distance only 6. Framed at 200 and zoomed to 118, z0 is 0.5 and the range
        // 36.6.
        f32 z0 = clampf((p->goal_distance - 36) / fmaxf(p->framed_distance - 36, 1), 0, 1);
        f32 mx = 67.2f - 61.2f * z0, mz = 40.32f - 34.32f * z0;
        p->goal_target[0] = clampf(p->goal_target[0], fminf(p->framed_target[0], 80) - mx,
                                   fmaxf(p->framed_target[0], 80) + mx);
        p->goal_target[2] = clampf(p->goal_target[2], fminf(p->framed_target[2], 48) - mz,
                                   fmaxf(p->framed_target[2], 48) + mz);
    }

    // The exponential makes the easing cover the same share per second at any frame rate, and a dt
    // of 0 moves nothing.
    f32 u = 1 - expf(-8 * dt);
    for (u32 k = 0; k < 3; k++) p->view_focus[k] += u * (p->goal_target[k] - p->view_focus[k]);
    p->view_distance += u * (p->goal_distance - p->view_distance);
    p->view_yaw += u * wrap_angle(p->goal_yaw - p->view_yaw);
    p->scenic_blend += (1 - expf(-5 * dt)) * ((scenic ? 1.0f : 0.0f) - p->scenic_blend);

    // The scenic view tips down to at least 0.6 when close and returns to the solved pitch at the
    // framed distance.
    f32 p0 = fmaxf(p->scenic_pitch, 0.6f);
    f32 t = clampf((p->view_distance - 36) / fmaxf(p->scenic_distance - 36, 1), 0, 1);
    f32 scenic_pitch_here = p0 + t * (p->scenic_pitch - p0);
    p->view_pitch = 1 + (scenic_pitch_here - 1) * p->scenic_blend;
    // These ends, 38 and 45 degrees, are built into the constants of the two projection functions
    // and must change with them.
    p->view_fov = 38 + 7 * p->scenic_blend;
    // The scenic solution centres the map by moving its target, so it needs no sideways shift.
    p->lens_shift_x = p->planning_shift_x * (1 - p->scenic_blend);
    p->lens_shift_y = p->planning_shift_y + (p->scenic_shift_y - p->planning_shift_y) * p->scenic_blend;

    f32 cp = cosf(p->view_pitch);
    // The yaw has been eased since these were last computed, so they are taken again for the
    // camera position.
    sy = sinf(p->view_yaw), cy = cosf(p->view_yaw);
    camera->pos = vec3{p->view_focus[0] + p->view_distance * sy * cp,
                       p->view_focus[1] + p->view_distance * sinf(p->view_pitch),
                       p->view_focus[2] + p->view_distance * cy * cp};
    camera->far_plane = 6000;
    camera->fov = p->view_fov;
    camera_set_lens_shift(camera, p->lens_shift_x, p->lens_shift_y);
    camera_look_at(camera, vec3{p->view_focus[0], p->view_focus[1], p->view_focus[2]});
    camera_update(camera, width, height);
}
