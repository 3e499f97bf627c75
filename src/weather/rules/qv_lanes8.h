// qv_lanes8.h: eight grid cells at a time in AVX registers, for the per-cell passes on
// processors with AVX2 (the caller checks, and keeps a four-wide pass for the others). As with
// the four-wide helpers, each lane runs the scalar formula's operations in its order; AVX2
// does not imply fused multiply-add, so nothing is contracted.
#pragma once

#include "weather/rules/qv_lanes4.h"

#include <immintrin.h>

#define QV_AVX2_PASS __attribute__((target("avx2")))
#define QV_AVX2 __attribute__((target("avx2"), always_inline)) static inline

typedef __m256 F8;

QV_AVX2 F8 f8(f32 v) { return _mm256_set1_ps(v); }
QV_AVX2 F8 add8(F8 a, F8 b) { return _mm256_add_ps(a, b); }
QV_AVX2 F8 sub8(F8 a, F8 b) { return _mm256_sub_ps(a, b); }
QV_AVX2 F8 mul8(F8 a, F8 b) { return _mm256_mul_ps(a, b); }
QV_AVX2 F8 max8(F8 a, F8 b) { return _mm256_max_ps(a, b); }
QV_AVX2 F8 min8(F8 a, F8 b) { return _mm256_min_ps(a, b); }
QV_AVX2 F8 or8(F8 a, F8 b) { return _mm256_or_ps(a, b); }
QV_AVX2 F8 and8(F8 a, F8 b) { return _mm256_and_ps(a, b); }
QV_AVX2 F8 gt8(F8 a, F8 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
QV_AVX2 F8 lt8(F8 a, F8 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
QV_AVX2 F8 nan8(F8 a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
// mask ? a : b, lane by lane (mask lanes all ones or all zeros).
QV_AVX2 F8 select8(F8 mask, F8 a, F8 b) { return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b)); }
QV_AVX2 u32 bits8(F8 mask) { return (u32)_mm256_movemask_ps(mask); }
QV_AVX2 F8 join8(F4 lo, F4 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
QV_AVX2 __m256i join8i(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }
QV_AVX2 F8 is_kind8(__m256i kinds, i32 kind) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(kinds, _mm256_set1_epi32(kind))); }
// Lanes whose flag byte holds all of bits.
QV_AVX2 F8 has_flags8(__m256i flags, i32 bits)
{
    const __m256i b = _mm256_set1_epi32(bits);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(flags, b), b));
}
// The bytes of eight consecutive cells (kinds or flags) widened to one lane each.
QV_AVX2 __m256i bytes8(const u8 *b)
{
    u64 v;
    memcpy(&v, b, sizeof(v));
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128((i64)v));
}
