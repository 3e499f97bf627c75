// vec_math.h: the few single-precision vector operations geometry code shares. Inline, no
// state, no checks: callers own the meaning of a zero vector.
#pragma once

#include "lib/math_types.h"

#include <math.h>

static inline v3 v3_add(v3 a, v3 b) { return v3{a.x + b.x, a.y + b.y, a.z + b.z}; }
static inline v3 v3_sub(v3 a, v3 b) { return v3{a.x - b.x, a.y - b.y, a.z - b.z}; }
static inline v3 v3_scale(v3 a, f32 s) { return v3{a.x * s, a.y * s, a.z * s}; }
static inline v3 v3_mul(v3 a, v3 b) { return v3{a.x * b.x, a.y * b.y, a.z * b.z}; }
static inline f32 v3_dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static inline v3 v3_cross(v3 a, v3 b)
{
    return v3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
static inline f32 v3_length(v3 a) { return sqrtf(v3_dot(a, a)); }
// a / |a|, or (0, 0, 0) when a has no length.
static inline v3 v3_normalize_or_zero(v3 a)
{
    f32 sq = v3_dot(a, a);
    if (!(sq > 0.0f)) return v3{0.0f, 0.0f, 0.0f};
    return v3_scale(a, 1.0f / sqrtf(sq));
}
static inline f32 v3_get(v3 a, u32 axis) { return axis == 0 ? a.x : (axis == 1 ? a.y : a.z); }
static inline void v3_set(v3 *a, u32 axis, f32 value)
{
    if (axis == 0) a->x = value;
    else if (axis == 1) a->y = value;
    else a->z = value;
}

// Rotates v by the unit quaternion q: 2(u.v)u + (w^2 - u.u)v + 2w(u x v).
static inline v3 quat_rotate(quat q, v3 v)
{
    v3 u{q.x, q.y, q.z};
    v3 r = v3_scale(u, 2.0f * v3_dot(u, v));
    r = v3_add(r, v3_scale(v, q.w * q.w - v3_dot(u, u)));
    return v3_add(r, v3_scale(v3_cross(u, v), 2.0f * q.w));
}
