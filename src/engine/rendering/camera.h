// camera.h: the engine's perspective camera. Right-handed, +Y up, looking down its -Z axis;
// column-major matrices; reversed depth; the y direction and depth range of clip space come
// from the GPU layer's clip conventions. A plain record: copied freely, allocates nothing.
#pragma once

#include "lib/math_types.h"
#include "lib/reflect.h"

struct Camera {
    mat4 view;
    mat4 proj;
    mat4 view_proj;
    mat4 inv_view_proj;   // all zero when view_proj is singular
    Frustum frustum;      // left, right, bottom, top, then the two depth planes
    quaternion rot;       // camera axes to world axes; need not be of unit length
    vec3 pos;
    vec3 lod_origin;
    f32 fov;              // vertical, degrees; 60 when not positive
    f32 near_plane;       // 0.3 when not positive
    f32 far_plane;        // 10000 when not positive
    f32 aspect;
    f32 tan_left, tan_right, tan_bottom, tan_top;  // all zero: symmetric from fov and aspect
    f32 lens_shift_x, lens_shift_y;                // in halves of the window's width and height
};

struct CameraDesc {
    vec3 position;
    vec3 target;
    vec3 euler;    // radians about X, Y, Z
    u32 use_euler;
    f32 fov;
};

JX_TYPE_DECLARE(Camera);

// desc may be null: position (0, 0, 3) looking at the origin.
Camera *camera_init(Camera *camera, const CameraDesc *desc);
void camera_update(Camera *camera, u32 width, u32 height);
void camera_update_matrices(Camera *camera, u32 width, u32 height);
void camera_update_frustum(const Camera *camera, Frustum *out);
// left, right, bottom, top.
void camera_frustum_tangents(const Camera *camera, f32 aspect, f32 out[4]);
void camera_look_at(Camera *camera, vec3 target);
void camera_set_lens_shift(Camera *camera, f32 x, f32 y);
// Pixel (x, y) of a width x height target, y down: a point on the near side and the direction
// from the camera through it.
void camera_screen_to_ray(const Camera *camera, f32 x, f32 y, u32 width, u32 height, vec3 *point,
                          vec3 *direction);
void camera_world_to_screen(mat4 view_proj, vec3 point, f32 width, f32 height, vec2 *out);

// The same with the clip conventions given (low word: y-flip; high word: zero-to-one depth);
// the forms above pass gpu_get_clip_conventions().
void camera_update_matrices_for(Camera *camera, u32 width, u32 height, u64 conventions);
void camera_screen_to_ray_for(const Camera *camera, f32 x, f32 y, u32 width, u32 height, vec3 *point,
                              vec3 *direction, u64 conventions);
void camera_world_to_screen_for(mat4 view_proj, vec3 point, f32 width, f32 height, vec2 *out, u64 conventions);
