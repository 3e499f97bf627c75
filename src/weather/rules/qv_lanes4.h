// qv_lanes4.h: four grid cells at a time in SSE2 registers, for the per-cell passes of a tick.
// Each lane runs the same single-precision operations, in the same order, as the scalar
// formula it replaces, so results are bit-identical: no fused or reordered arithmetic. The
// helpers keep the scalar rules' NaN behaviour: max4(a, b) is "a > b ? a : b" and min4(a, b)
// is "a < b ? a : b" lane by lane, exactly what maxps/minps compute.
#pragma once

#include "weather/rules/qv_world.h"

#include <emmintrin.h>
#include <string.h>

static_assert(QV_CELLS % 4 == 0, "the grid splits into groups of four cells");

// The per-cell passes are built twice, for the baseline and for AVX2 processors (picked when
// the program loads). The AVX2 build runs the same operations with three-operand encodings;
// it has no fused multiply-add, so every result is the same.
#define QV_CELL_PASS __attribute__((target_clones("avx2", "default")))

typedef __m128 F4;

static inline F4 f4(f32 v) { return _mm_set1_ps(v); }
static inline F4 add4(F4 a, F4 b) { return _mm_add_ps(a, b); }
static inline F4 sub4(F4 a, F4 b) { return _mm_sub_ps(a, b); }
static inline F4 mul4(F4 a, F4 b) { return _mm_mul_ps(a, b); }
static inline F4 div4(F4 a, F4 b) { return _mm_div_ps(a, b); }
static inline F4 max4(F4 a, F4 b) { return _mm_max_ps(a, b); }
static inline F4 min4(F4 a, F4 b) { return _mm_min_ps(a, b); }
// mask ? a : b, lane by lane (mask lanes all ones or all zeros).
static inline F4 select4(F4 mask, F4 a, F4 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
static inline F4 or4(F4 a, F4 b) { return _mm_or_ps(a, b); }
static inline u32 bits4(F4 mask) { return (u32)_mm_movemask_ps(mask); }
// Lanes set in a 4-bit lane mask (the baseline instruction set has no popcount).
static inline u32 count4(u32 bits) { return (0x4332322132212110ull >> (4 * (bits & 15))) & 15; }

// The bytes of four consecutive cells (kinds or flags) widened to one lane each.
static inline __m128i bytes4(const u8 *b)
{
    u32 v;
    memcpy(&v, b, sizeof(v));
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((i32)v), zero), zero);
}
// A lane mask of the kinds equal to kind, and of the flags holding all of bits.
static inline F4 is_kind4(__m128i kinds, i32 kind) { return _mm_castsi128_ps(_mm_cmpeq_epi32(kinds, _mm_set1_epi32(kind))); }
static inline F4 has_flags4(__m128i flags, i32 bits)
{
    const __m128i b = _mm_set1_epi32(bits);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(flags, b), b));
}
