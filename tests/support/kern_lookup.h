// How the font index looks up the kerning of two glyph slots: an exception for the pair,
// else the matrix entry of the left slot's row in the right slot's column, else 0.
#pragma once

#include "engine/font/otf_reader.h"

inline i32 kern_lookup(const OtfKernTables &t, u32 left, u32 right)
{
    u32 lo = 0, hi = t.exception_count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        const OtfKernException &e = t.exceptions[mid];
        if (e.left == left && e.right == right) return e.value;
        if (e.left < left || (e.left == left && e.right < right)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    u32 row = t.left_class[left];
    if (row == 0 || row >= t.class1_count) return 0;
    for (u32 e = t.row_offset[row]; e < t.row_offset[row + 1]; ++e) {
        if (t.matrix[e].column == t.right_class[right]) return t.matrix[e].value;
    }
    return 0;
}
