// renderer_view.cpp: view records from a camera or from explicit matrices, the history that
// carries last frame's matrix across a moving integer origin, and the frustum corners.
#include "engine/rendering/renderer.h"

#include "engine/rendering/mat4_ops.h"
#include "lib/vec_math.h"

#include <math.h>
#include <string.h>

// Matrices are column-major, so element (row, col) sits at 4 * col + row; the translation of a
// view matrix is therefore m[12..14].
static f32 at(const mat4 &m, u32 row, u32 col) { return m.m[4 * col + row]; }

// The memset leaves origin at zero, so every camera view shares one origin and the history shift
// becomes zero. The jittered projection feeds only proj and view_proj; the rotation inverse and
// the history use the camera's own projection.
RendererView *renderer_view_from_camera(RendererView *out, const Camera *camera, const mat4 *jittered_proj, u32 width,
                                        u32 height, u32 reset_history, RendererViewHistory *history)
{
    memset(out, 0, sizeof *out);
    out->pos = camera->pos;
    quaternion q = camera->rot;
    f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero quaternion cannot be normalised; the three axes then stay at the zeros from memset
    // instead of becoming NaN.
    if (len > 0.0f) {
        q = quaternion{q.x / len, q.y / len, q.z / len, q.w / len};
        out->right = quat_rotate(q, v3{1, 0, 0});
        out->up = quat_rotate(q, v3{0, 1, 0});
        out->forward = v3_scale(quat_rotate(q, v3{0, 0, 1}), -1.0f);
    }
    f32 tan[4];
    camera_frustum_tangents(camera, camera->aspect, tan);
    out->tan_left = tan[0];
    out->tan_right = tan[1];
    out->tan_bottom = tan[2];
    out->tan_top = tan[3];
    out->view = camera->view;
    out->proj = *jittered_proj;
    out->view_proj = m4_mul(*jittered_proj, camera->view);
    out->proj_unjittered = camera->proj;
    out->view_proj_unjittered = camera->view_proj;
    renderer_view_rotation_inverse(&out->inv_view_proj_rot, &camera->proj, &camera->view);
    out->near_plane = camera->near_plane;
    out->far_plane = camera->far_plane;
    out->width = width;
    out->height = height;
    renderer_view_apply_history(out, history, reset_history);
    return out;
}

// Here the axes and tangents are read back out of the matrices, so desc->view must be a rigid
// transform for the axes to be unit length.
RendererView *renderer_view_from_matrices(RendererView *out, const RendererViewDesc *desc, RendererViewHistory *history)
{
    memset(out, 0, sizeof *out);
    memcpy(out->origin, desc->origin, sizeof out->origin);
    out->pos = desc->pos;
    const mat4 &p = desc->proj;
    out->view = desc->view;
    out->proj_unjittered = p;
    out->proj = p;
    // Adding to the third column scales the jitter by view z, which the perspective divide
    // cancels, so the shift is constant in clip space at any depth.
    out->proj.m[4 * 2 + 0] += desc->jitter[0];
    out->proj.m[4 * 2 + 1] += desc->jitter[1];
    out->view_proj = m4_mul(out->proj, desc->view);
    out->view_proj_unjittered = m4_mul(p, desc->view);
    renderer_view_rotation_inverse(&out->inv_view_proj_rot, &p, &desc->view);
    const mat4 &v = desc->view;
    // The rows of the view rotation are the camera axes in world space. The view looks down its
    // negative z axis, hence the negated third row.
    out->right = v3{at(v, 0, 0), at(v, 0, 1), at(v, 0, 2)};
    out->up = v3{at(v, 1, 0), at(v, 1, 1), at(v, 1, 2)};
    out->forward = v3{-at(v, 2, 0), -at(v, 2, 1), -at(v, 2, 2)};
    // The lens shift sits in the third column, where the camera puts it and the jitter goes.
    out->tan_left = (at(p, 0, 2) - 1.0f) / at(p, 0, 0);
    // Solves the projection for clip x = +1. With p(0,0) = 2 and p(0,2) = 0.5 the right tangent is
    // 0.75 and the left one -0.25.
    out->tan_right = (at(p, 0, 2) + 1.0f) / at(p, 0, 0);
    out->tan_bottom = (at(p, 1, 2) - 1.0f) / at(p, 1, 1);
    out->tan_top = (at(p, 1, 2) + 1.0f) / at(p, 1, 1);
    out->near_plane = desc->near_plane;
    out->far_plane = desc->far_plane;
    out->width = desc->width;
    out->height = desc->height;
    renderer_view_apply_history(out, history, desc->reset_history);
    return out;
}

// Must run after view_proj_unjittered and pos are set, since it reads both as the fallback and
// stores both for the next frame. A null history is allowed.
void renderer_view_apply_history(RendererView *view, RendererViewHistory *history, u32 reset_history)
{
    if (history && history->valid && !reset_history) {
        // Integer difference first: origins far from zero keep their precision.
        v3 d = v3{(f32)(view->origin[0] - history->origin[0]), (f32)(view->origin[1] - history->origin[1]),
                  (f32)(view->origin[2] - history->origin[2])};
        mat4 prev = history->view_proj;
        // Rebuilds only the translation column, giving the old matrix times a translation by d. If
        // the origin moved from 1000 to 1010, a point now at 5 was at 15 before, and d.x = 10
        // supplies the difference.
        for (u32 row = 0; row < 4; row++) {
            prev.m[12 + row] = at(history->view_proj, row, 0) * d.x + at(history->view_proj, row, 1) * d.y +
                               at(history->view_proj, row, 2) * d.z + at(history->view_proj, row, 3);
        }
        view->prev_view_proj = prev;
        view->prev_pos = v3_sub(history->pos, d);
        view->history_reset = 0;
    } else {
        view->prev_view_proj = view->view_proj_unjittered;
        view->prev_pos = view->pos;
        view->history_reset = 1;
        if (!history) return;
    }
    history->valid = 1;
    memcpy(history->origin, view->origin, sizeof history->origin);
    history->view_proj = view->view_proj_unjittered;
    history->pos = view->pos;
}

// Clearing the translation makes the inverse map clip positions to offsets from the camera,
// independent of where the camera stands.
mat4 *renderer_view_rotation_inverse(mat4 *out, const mat4 *proj, const mat4 *view)
{
    mat4 rot = *view;
    rot.m[12] = rot.m[13] = rot.m[14] = 0.0f;
    rot.m[15] = 1.0f;
    *out = m4_inverse(m4_mul(*proj, rot));
    return out;
}

// Corners go right-top, left-top, left-bottom, right-bottom, near plane in 0..3 and far plane in
// 4..7. The left and bottom tangents carry their own sign, so they are added, not subtracted.
void renderer_view_frustum_corners(const RendererView *view, f32 near_distance, f32 far_distance, v3 out[8])
{
    const f32 distances[2] = {near_distance, far_distance};
    for (u32 i = 0; i < 2; i++) {
        f32 d = distances[i];
        v3 c = v3_add(view->pos, v3_scale(view->forward, d));
        v3 r_right = v3_scale(view->right, d * view->tan_right), r_left = v3_scale(view->right, d * view->tan_left);
        v3 u_top = v3_scale(view->up, d * view->tan_top), u_bottom = v3_scale(view->up, d * view->tan_bottom);
        out[4 * i + 0] = v3_add(v3_add(c, r_right), u_top);
        out[4 * i + 1] = v3_add(v3_add(c, r_left), u_top);
        out[4 * i + 2] = v3_add(v3_add(c, r_left), u_bottom);
        out[4 * i + 3] = v3_add(v3_add(c, r_right), u_bottom);
    }
}
