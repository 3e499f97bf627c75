// camera.cpp: the perspective camera's matrices, frustum planes and screen mapping.
#include "engine/rendering/camera.h"

#include "engine/gpu/gpu.h"
#include "engine/rendering/mat4_ops.h"
#include "lib/vec_math.h"

#include <float.h>
#include <math.h>
#include <string.h>

// Turns a camera's position, rotation and lens into view and projection matrices, derives six
// culling planes from their product, and maps between screen pixels and world space. The matrices
// must be updated before the planes, which are read out of the combined matrix, and before any
// screen ray, which uses the stored inverse. Aiming the camera or shifting its lens changes only
// the inputs, so an update has to follow. Functions that take a conventions word do the work;
// their shorter twins pass the GPU's own. This table lists the camera's fields for the type
// system.
JX_TYPE_DEFINE(Camera,
    JX_FIELD(Camera, view),
    JX_FIELD(Camera, proj),
    JX_FIELD(Camera, view_proj),
    JX_FIELD(Camera, inv_view_proj),
    JX_FIELD_STRUCT(Camera, frustum, jx_type_Frustum),
    JX_FIELD(Camera, rot),
    JX_FIELD(Camera, pos),
    JX_FIELD(Camera, lod_origin),
    JX_FIELD(Camera, fov),
    JX_FIELD(Camera, near_plane),
    JX_FIELD(Camera, far_plane),
    JX_FIELD(Camera, aspect),
    JX_FIELD(Camera, tan_left),
    JX_FIELD(Camera, tan_right),
    JX_FIELD(Camera, tan_bottom),
    JX_FIELD(Camera, tan_top),
    JX_FIELD(Camera, lens_shift_x),
    JX_FIELD(Camera, lens_shift_y));

// Two to the power -23, the length below which a direction is treated as zero.
static constexpr f32 k_epsilon = 1.1920929e-7f;

// The low 32 bits of the conventions tell whether clip-space Y points down; the high 32 bits
// select a 0..1 depth range over -1..1.
static bool y_flip(u64 conventions) { return (u32)conventions != 0; }
static bool zero_to_one(u64 conventions) { return (u32)(conventions >> 32) != 0; }

// Storage is column-major: row 0, column 3 is element 12.
static f32 &at(mat4 &m, u32 row, u32 col) { return m.m[4 * col + row]; }
static f32 at(const mat4 &m, u32 row, u32 col) { return m.m[4 * col + row]; }

// Multiplies a column vector and leaves the divide by w to the caller.
static v4 transform(const mat4 &m, v4 p)
{
    return v4{at(m, 0, 0) * p.x + at(m, 0, 1) * p.y + at(m, 0, 2) * p.z + at(m, 0, 3) * p.w,
              at(m, 1, 0) * p.x + at(m, 1, 1) * p.y + at(m, 1, 2) * p.z + at(m, 1, 3) * p.w,
              at(m, 2, 0) * p.x + at(m, 2, 1) * p.y + at(m, 2, 2) * p.z + at(m, 2, 3) * p.w,
              at(m, 3, 0) * p.x + at(m, 3, 1) * p.y + at(m, 3, 2) * p.z + at(m, 3, 3) * p.w};
}

// The quaternion of the rotation whose columns are right, up and back (trace method).
static quaternion quat_from_basis(v3 right, v3 up, v3 back)
{
    f32 r00 = right.x, r10 = right.y, r20 = right.z;
    f32 r01 = up.x, r11 = up.y, r21 = up.z;
    f32 r02 = back.x, r12 = back.y, r22 = back.z;
    f32 t = r00 + r11 + r22;
    quaternion q;
    // Each branch solves for a component that is large enough to divide by; here s is at least 1.
    // Identity has trace 3, so s = 2 and the result is (0, 0, 0, 1).
    if (t >= 0.0f) {
        f32 s = sqrtf(t + 1.0f);
        f32 k = 0.5f / s;
        q = {(r21 - r12) * k, (r02 - r20) * k, (r10 - r01) * k, s * 0.5f};
    } else if (r00 >= r11 && r00 >= r22) {
        f32 s = sqrtf(1.0f + r00 - r11 - r22);
        f32 k = 0.5f / s;
        q = {s * 0.5f, (r01 + r10) * k, (r02 + r20) * k, (r21 - r12) * k};
    } else if (r11 >= r22) {
        f32 s = sqrtf(1.0f + r11 - r00 - r22);
        f32 k = 0.5f / s;
        q = {(r01 + r10) * k, s * 0.5f, (r12 + r21) * k, (r02 - r20) * k};
    } else {
        f32 s = sqrtf(1.0f + r22 - r00 - r11);
        f32 k = 0.5f / s;
        q = {(r02 + r20) * k, (r12 + r21) * k, s * 0.5f, (r10 - r01) * k};
    }
    return q;
}

// back_zero_below_length: camera_init drops a back vector shorter than epsilon; look-at only
// one of no length at all.
static quaternion look_rotation(v3 pos, v3 target, bool back_zero_below_length)
{
    // Points from the target to the camera, because the camera looks along its own negative Z.
    v3 d = v3_sub(pos, target);
    f32 sq = v3_dot(d, d);
    v3 back{0.0f, 0.0f, 0.0f};
    if (back_zero_below_length ? sqrtf(sq) >= k_epsilon : sq > 0.0f) back = v3_scale(d, 1.0f / sqrtf(sq));
    v3 right = v3_cross(v3{0.0f, 1.0f, 0.0f}, back);
    f32 rl = v3_length(right);
    // Looking straight up or down makes the cross product vanish. Right and up then stay zero, yet
    // the result still aims correctly: with back = (0, 1, 0) it is (-0.5, 0, 0, 0.5), which
    // normalises to a quarter turn downwards.
    right = rl < k_epsilon ? v3{0.0f, 0.0f, 0.0f} : v3_scale(right, 1.0f / rl);
    v3 up = v3_cross(back, right);
    return quat_from_basis(right, up, back);
}

// Overwrites the whole camera. Without a descriptor it stands at (0, 0, 3) and looks at the
// origin.
Camera *camera_init(Camera *camera, const CameraDesc *desc)
{
    v3 pos = desc ? desc->position : v3{0.0f, 0.0f, 3.0f};
    v3 target = desc ? desc->target : v3{0.0f, 0.0f, 0.0f};
    *camera = Camera{};
    camera->pos = pos;
    if (desc && desc->use_euler) {
        // Half angles in radians. The product is X times Y times Z, so a vector is turned about Z
        // first and X last; the target is ignored in this mode.
        f32 a = desc->euler.x * 0.5f, b = desc->euler.y * 0.5f, c = desc->euler.z * 0.5f;
        f32 sa = sinf(a), ca = cosf(a), sb = sinf(b), cb = cosf(b), sc = sinf(c), cc = cosf(c);
        camera->rot = {sa * cb * cc + ca * sb * sc, ca * sb * cc - sa * cb * sc, ca * cb * sc + sa * sb * cc,
                       ca * cb * cc - sa * sb * sc};
    } else {
        camera->rot = look_rotation(pos, target, true);
    }
    camera->fov = desc && desc->fov > 0.0f ? desc->fov : 60.0f;
    // Only the ratio matters: 16:9 stands in until camera_update gets the real size.
    camera_update_matrices(camera, 16, 9);
    camera_update_frustum(camera, &camera->frustum);
    return camera;
}

void camera_update(Camera *camera, u32 width, u32 height)
{
    camera_update_matrices(camera, width, height);
    camera_update_frustum(camera, &camera->frustum);
}

void camera_update_matrices(Camera *camera, u32 width, u32 height)
{
    camera_update_matrices_for(camera, width, height, gpu_get_clip_conventions());
}

void camera_update_matrices_for(Camera *camera, u32 width, u32 height, u64 conventions)
{
    quaternion q = camera->rot;
    f32 len_sq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    f32 r[3][3] = {};
    // Normalising here accepts rotations of any non-zero length, such as the (0, 0, 0, 0.5) that
    // look_rotation returns when camera and target coincide. A zero quaternion leaves the rotation
    // part all zero.
    if (len_sq > 0.0f) {
        f32 inv = 1.0f / sqrtf(len_sq);
        f32 x = q.x * inv, y = q.y * inv, z = q.z * inv, w = q.w * inv;
        r[0][0] = 1.0f - 2.0f * (y * y + z * z);
        r[0][1] = 2.0f * (x * y - z * w);
        r[0][2] = 2.0f * (x * z + y * w);
        r[1][0] = 2.0f * (x * y + z * w);
        r[1][1] = 1.0f - 2.0f * (x * x + z * z);
        r[1][2] = 2.0f * (y * z - x * w);
        r[2][0] = 2.0f * (x * z - y * w);
        r[2][1] = 2.0f * (y * z + x * w);
        r[2][2] = 1.0f - 2.0f * (x * x + y * y);
    }
    // view = [R^T | -R^T pos]
    mat4 view{};
    const v3 p = camera->pos;
    for (u32 row = 0; row < 3; row++) {
        // The inverse of a rotation is its transpose, hence the swapped indices.
        for (u32 col = 0; col < 3; col++) at(view, row, col) = r[col][row];
        at(view, row, 3) = -(r[0][row] * p.x + r[1][row] * p.y + r[2][row] * p.z);
    }
    at(view, 3, 3) = 1.0f;
    camera->view = view;

    camera->lod_origin = camera->pos;
    camera->aspect = (f32)width / (f32)height;
    // Written as a negated test so NaN gets the default too. The default is stored back into the
    // camera.
    if (!(camera->near_plane > 0.0f)) camera->near_plane = 0.3f;
    if (!(camera->far_plane > 0.0f)) camera->far_plane = 10000.0f;

    f32 t[4];
    camera_frustum_tangents(camera, camera->aspect, t);
    f32 l = t[0], rt = t[1], b = t[2], tp = t[3];
    f32 n = camera->near_plane, f = camera->far_plane;
    mat4 proj{};
    // An off-centre projection. At 60 degrees and 16:9 the tangents are about 1.026 and 0.577,
    // which gives scales of about 0.974 and 1.732.
    at(proj, 0, 0) = 2.0f / (rt - l);
    at(proj, 1, 1) = 2.0f / (tp - b);
    at(proj, 0, 2) = (l + rt) / (rt - l);
    at(proj, 1, 2) = (b + tp) / (tp - b);
    // Makes clip w equal to the distance ahead of the camera, so points in front have a positive
    // w.
    at(proj, 3, 2) = -1.0f;
    if (zero_to_one(conventions)) {
        at(proj, 2, 2) = n / (n - f);
        at(proj, 2, 3) = n * f / (f - n);
    } else {
        // Maps near to -1 and far to 1. For n = 1 and f = 3 the terms are -2 and -3: at z = -1 the
        // result is -1 / 1, at z = -3 it is 3 / 3.
        at(proj, 2, 2) = -(f + n) / (f - n);
        at(proj, 2, 3) = -2.0f * f * n / (f - n);
    }
    // Scale and offset must both change sign, or an off-centre view would be shifted the wrong
    // way.
    if (y_flip(conventions)) {
        at(proj, 1, 2) = (b + tp) / (b - tp);
        at(proj, 1, 1) = -2.0f / (tp - b);
    }
    camera->proj = proj;
    camera->view_proj = m4_mul(proj, view);
    camera->inv_view_proj = m4_inverse(camera->view_proj);
}

// Adds each of the first three matrix rows to the last one and subtracts it, giving planes whose
// normals point inwards, in pairs for X, Y and depth. With flipped Y, planes 2 and 3 trade top and
// bottom.
void camera_update_frustum(const Camera *camera, Frustum *out)
{
    const mat4 &m = camera->view_proj;
    v4 row[4];
    for (u32 i = 0; i < 4; i++) row[i] = v4{at(m, i, 0), at(m, i, 1), at(m, i, 2), at(m, i, 3)};
    const f32 sign[6] = {1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f};
    for (u32 i = 0; i < 6; i++) {
        const v4 &a = row[i / 2];
        v4 pl{row[3].x + sign[i] * a.x, row[3].y + sign[i] * a.y, row[3].z + sign[i] * a.z,
              row[3].w + sign[i] * a.w};
        f32 len = sqrtf(pl.x * pl.x + pl.y * pl.y + pl.z * pl.z);
        // A collapsed matrix gives a plane with no normal; it becomes all zero rather than
        // infinite.
        if (len < FLT_MIN) {
            pl = v4{0.0f, 0.0f, 0.0f, 0.0f};
        } else {
            f32 inv = 1.0f / len;
            pl = v4{pl.x * inv, pl.y * inv, pl.z * inv, pl.w * inv};
        }
        out->planes[i] = pl;
    }
}

void camera_frustum_tangents(const Camera *camera, f32 aspect, f32 out[4])
{
    f32 l = camera->tan_left, r = camera->tan_right, b = camera->tan_bottom, t = camera->tan_top;
    // Four zero tangents mean none were set, so a symmetric frustum is built from the vertical
    // field of view.
    if (l == 0.0f && r == 0.0f && b == 0.0f && t == 0.0f) {
        f32 fov = camera->fov > 0.0f ? camera->fov : 60.0f;
        // The factor is pi / 360, which halves the angle and converts it to radians: 60 degrees
        // becomes 0.5236, with a tangent of 0.577.
        t = tanf(fov * 0.008726646f);
        r = t * aspect;
        b = -t;
        l = -r;
    }
    f32 w = r - l, h = t - b;
    // Both edges move by the same amount, so the size stays. A shift of 1 is half the frame: -1..1
    // becomes 0..2.
    out[0] = l + w * camera->lens_shift_x * 0.5f;
    out[1] = r + w * camera->lens_shift_x * 0.5f;
    out[2] = b + h * camera->lens_shift_y * 0.5f;
    out[3] = t + h * camera->lens_shift_y * 0.5f;
}

void camera_look_at(Camera *camera, vec3 target) { camera->rot = look_rotation(camera->pos, target, false); }

void camera_set_lens_shift(Camera *camera, f32 x, f32 y)
{
    camera->lens_shift_x = x;
    camera->lens_shift_y = y;
}

void camera_screen_to_ray(const Camera *camera, f32 x, f32 y, u32 width, u32 height, vec3 *point, vec3 *direction)
{
    camera_screen_to_ray_for(camera, x, y, width, height, point, direction, gpu_get_clip_conventions());
}

void camera_screen_to_ray_for(const Camera *camera, f32 x, f32 y, u32 width, u32 height, vec3 *point,
                              vec3 *direction, u64 conventions)
{
    f32 nx = 2.0f * x / (f32)width - 1.0f;
    // Pixel rows count down from the top. At height 1080, row 270 gives 0.5, or -0.5 when clip Y
    // is flipped.
    f32 ny = y_flip(conventions) ? 2.0f * y / (f32)height - 1.0f : 1.0f - 2.0f * y / (f32)height;
    f32 nz = zero_to_one(conventions) ? 1.0f : -1.0f;
    v4 c = transform(camera->inv_view_proj, v4{nx, ny, nz, 1.0f});
    // A singular camera (zero rotation) has no ray: the camera's own position and no direction
    // instead of a division by zero.
    if (c.w == 0.0f) {
        *point = camera->pos;
        *direction = v3{0.0f, 0.0f, 0.0f};
        return;
    }
    *point = v3{c.x / c.w, c.y / c.w, c.z / c.w};
    *direction = v3_normalize_or_zero(v3_sub(*point, camera->pos));
}

void camera_world_to_screen(mat4 view_proj, vec3 point, f32 width, f32 height, vec2 *out)
{
    camera_world_to_screen_for(view_proj, point, width, height, out, gpu_get_clip_conventions());
}

void camera_world_to_screen_for(mat4 view_proj, vec3 point, f32 width, f32 height, vec2 *out, u64 conventions)
{
    v4 c = transform(view_proj, v4{point.x, point.y, point.z, 1.0f});
    // A point level with the camera has no projection and is put at the screen centre. Points
    // behind it have a negative w and still get coordinates, so callers must rule them out
    // themselves.
    if (c.w == 0.0f) {
        *out = v2{width * 0.5f, height * 0.5f};
        return;
    }
    // Keeps the top edge at row 0 either way: clip y / w is 1 there without the flip and -1 with
    // it.
    f32 sy = y_flip(conventions) ? 0.5f : -0.5f;
    *out = v2{(0.5f * c.x / c.w + 0.5f) * width, (sy * c.y / c.w + 0.5f) * height};
}
