// mat4_ops.h: column-major 4x4 matrix product and inverse (element (row, col) at m[4 * col + row]).
#pragma once

#include "lib/math_types.h"

mat4 m4_mul(const mat4 &a, const mat4 &b);
// Inverse by cofactors; all zero when the determinant is 0 or not a number.
mat4 m4_inverse(const mat4 &m);
