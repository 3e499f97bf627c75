// mat4_ops.cpp: the column-major 4x4 products and inverse the camera and the views share.
#include "engine/rendering/mat4_ops.h"

// Multiplies and inverts 4x4 matrices stored column by column, so element (1, 2) is m[4 * 2 + 1] =
// m[9]. The product goes through the two element accessors, while the inverse works on the raw 16
// floats with its cofactor sums written out. Neither keeps state, and both build the result in a
// local returned by value, so an operand may also be the variable assigned to.
static f32 at(const mat4 &m, u32 row, u32 col) { return m.m[4 * col + row]; }
static f32 &at(mat4 &m, u32 row, u32 col) { return m.m[4 * col + row]; }

mat4 m4_mul(const mat4 &a, const mat4 &b)
{
    mat4 r{};
    for (u32 c = 0; c < 4; c++) {
        for (u32 row = 0; row < 4; row++) {
            f32 s = 0.0f;
            // Row of a times column of b: with column vectors the product applies b first and a
            // second, so swapping the arguments changes the transform.
            for (u32 k = 0; k < 4; k++) s += at(a, row, k) * at(b, k, c);
            at(r, row, c) = s;
        }
    }
    return r;
}

// Inverse by cofactors; all zero when the determinant is 0 or not a number.
mat4 m4_inverse(const mat4 &mat)
{
    const f32 *m = mat.m;
    f32 inv[16];
    // Each entry is the signed cofactor of the transposed position, which makes inv the adjugate
    // in the input's own layout. inv[4], for example, is row 0, column 1, and so uses nothing from
    // row 1 or column 0 of the input.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Row 0 of the adjugate times column 0 of the input gives the determinant from cofactors
    // already computed. For a diagonal of 2, 2, 2, 1, inv[0] is 4, det is 8 and the first result
    // entry is 4 / 8 = 0.5.
    f32 det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    mat4 r{};
    // Only a NaN differs from itself; it must be caught before the reciprocal spreads it to all 16
    // entries.
    if (det == 0.0f || det != det) return r;
    f32 s = 1.0f / det;
    for (u32 i = 0; i < 16; i++) r.m[i] = inv[i] * s;
    return r;
}
