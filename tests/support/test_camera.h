// A camera looking from pos at target with the near and far planes the effect tests draw with.
#pragma once

#include "engine/rendering/camera.h"

inline Camera test_camera_at(v3 pos, v3 target, u32 width, u32 height, f32 near_plane = 0.5f, f32 far_plane = 100.0f)
{
    CameraDesc cd{};
    cd.position = pos;
    cd.target = target;
    Camera c;
    camera_init(&c, &cd);
    c.near_plane = near_plane;
    c.far_plane = far_plane;
    camera_update(&c, width, height);
    return c;
}
