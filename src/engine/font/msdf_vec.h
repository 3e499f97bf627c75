// msdf_vec.h: the small double-precision vector helpers the shape and field code share.
#pragma once

#include "engine/font/msdf_shape.h"

#include <math.h>

static inline MsdfPoint v_add(MsdfPoint a, MsdfPoint b) { return {a.x + b.x, a.y + b.y}; }
static inline MsdfPoint v_sub(MsdfPoint a, MsdfPoint b) { return {a.x - b.x, a.y - b.y}; }
static inline MsdfPoint v_mul(MsdfPoint a, f64 s) { return {a.x * s, a.y * s}; }
static inline MsdfPoint v_neg(MsdfPoint a) { return {-a.x, -a.y}; }
static inline f64 v_dot(MsdfPoint a, MsdfPoint b) { return a.x * b.x + a.y * b.y; }
// Positive when b lies counter-clockwise of a with y up: (1, 0) and (0, 1) give 1; parallel or
// zero vectors give 0.
static inline f64 v_cross(MsdfPoint a, MsdfPoint b) { return a.x * b.y - a.y * b.x; }
static inline f64 v_len(MsdfPoint a) { return sqrt(a.x * a.x + a.y * a.y); }
// Exact comparison with no tolerance: points that differ only by rounding count as different.
static inline bool v_equal(MsdfPoint a, MsdfPoint b) { return a.x == b.x && a.y == b.y; }
static inline bool v_zero(MsdfPoint a) { return a.x == 0 && a.y == 0; }
static inline MsdfPoint v_lerp(MsdfPoint a, MsdfPoint b, f64 t)
{
    // t is not clamped, so values outside 0..1 extrapolate along the line.
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}
// The unit vector, or zero for the zero vector.
static inline MsdfPoint v_normalize(MsdfPoint a)
{
    f64 len = v_len(a);
    // Avoids 0 / 0, which would give NaN; components so tiny that their squares underflow end here
    // too.
    if (len == 0) return {0, 0};
    return {a.x / len, a.y / len};
}
// Never 0: a zero input gives -1.
static inline f64 f_sign(f64 v) { return v > 0 ? 1.0 : -1.0; }
static inline f64 f_min(f64 a, f64 b) { return b < a ? b : a; }
static inline f64 f_max(f64 a, f64 b) { return a < b ? b : a; }
// Clamps c between the smaller and larger of a and b: 5, 2, 3 gives max(2, min(5, 3)) = 3.
static inline f64 f_median(f64 a, f64 b, f64 c) { return f_max(f_min(a, b), f_min(f_max(a, b), c)); }
