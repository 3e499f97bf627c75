// math_types.h: the plain vector, matrix and colour records that reflected and cooked
// records are made of. Layout only: no operations live here.
#pragma once

#include "lib/base.h"

struct v2 { f32 x, y; };
struct v3 { f32 x, y, z; };
struct v4 { f32 x, y, z, w; };
struct quat { f32 x, y, z, w; };
// Column-major 4x4 matrix.
struct m4 { f32 m[16]; };
struct aabb { v3 min, max; };
// Planes as (normal x, y, z, distance w).
struct Frustum { v4 planes[6]; };
struct ColorF32 { f32 r, g, b, a; };

typedef v2 vec2;
typedef v3 vec3;
typedef v4 vec4;
typedef quat quaternion;
typedef m4 mat4;
