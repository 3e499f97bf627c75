// The shadows-view and shadows-soft scenes, shared with the test that reads its picture: a low camera looking
// along a row of boxes, one in each of the four cascades of a 200 m shadow range (splits at
// 200^((i + 1) / 4) m of view depth), under a sun from behind on the left, so that every box
// throws its shadow forward and to the right onto the ground.
#pragma once

#include "lib/base.h"

struct ShadowRowBox {
    f32 x, z, size;         // a cube standing on the ground
    f32 shadow[2], lit[2];  // ground points (x, z): in its shadow, and lit beside it
};

inline constexpr f32 k_shadow_row_camera[3] = {0.0f, 2.5f, 4.0f};
inline constexpr f32 k_shadow_row_target[3] = {0.0f, 0.0f, -4.0f};
inline constexpr f32 k_shadow_row_sun[3] = {0.7f, -0.5f, 0.5f};  // the way the light travels
inline constexpr ShadowRowBox k_shadow_row[4] = {
    {-1.0f, 1.2f, 0.4f, {-0.6f, 1.45f}, {-1.6f, 1.2f}},
    {-3.0f, -5.0f, 1.5f, {-1.8f, -3.9f}, {-5.0f, -5.0f}},
    {-9.0f, -24.0f, 5.0f, {-5.0f, -19.5f}, {-16.0f, -24.0f}},
    {-24.0f, -80.0f, 14.0f, {-13.0f, -67.0f}, {-42.0f, -80.0f}},
};

// shadows-soft: a pole of width k_soft_pole[0] and height k_soft_pole[1] at the origin, a sun of
// k_soft_sun_size_deg degrees whose light runs along +x at 45 degrees down, so the shadow lies
// along +x as long as the pole is tall and a ground point at x lies x m below its blocker.
inline constexpr f32 k_soft_pole[2] = {0.3f, 6.0f};
inline constexpr f32 k_soft_sun[3] = {1.0f, -1.0f, 0.0f};
inline constexpr f32 k_soft_sun_size_deg = 3.0f;
inline constexpr f32 k_soft_camera[3] = {3.0f, 7.0f, 5.0f};
inline constexpr f32 k_soft_target[3] = {3.0f, 0.0f, 0.0f};
