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

// One field of four consecutive tiles, and back.
#define QV_GATHER4(t, field) _mm_set_ps((t)[3].field, (t)[2].field, (t)[1].field, (t)[0].field)
#define QV_SCATTER4(t, field, v)                                                                   \
    do {                                                                                           \
        alignas(16) f32 lanes_[4];                                                                 \
        _mm_store_ps(lanes_, (v));                                                                 \
        (t)[0].field = lanes_[0];                                                                  \
        (t)[1].field = lanes_[1];                                                                  \
        (t)[2].field = lanes_[2];                                                                  \
        (t)[3].field = lanes_[3];                                                                  \
    } while (0)

// Four adjacent float fields (from the one at byte offset `at`) of four consecutive tiles,
// one register per field: four loads and a transpose instead of four gathers. The store
// writes all four fields back.
static inline void load_fields4(const QvTile *t, u32 at, F4 *a, F4 *b, F4 *c, F4 *d)
{
    F4 r0 = _mm_loadu_ps((const f32 *)((const u8 *)&t[0] + at));
    F4 r1 = _mm_loadu_ps((const f32 *)((const u8 *)&t[1] + at));
    F4 r2 = _mm_loadu_ps((const f32 *)((const u8 *)&t[2] + at));
    F4 r3 = _mm_loadu_ps((const f32 *)((const u8 *)&t[3] + at));
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    *a = r0;
    *b = r1;
    *c = r2;
    *d = r3;
}

static inline void store_fields4(QvTile *t, u32 at, F4 a, F4 b, F4 c, F4 d)
{
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps((f32 *)((u8 *)&t[0] + at), a);
    _mm_storeu_ps((f32 *)((u8 *)&t[1] + at), b);
    _mm_storeu_ps((f32 *)((u8 *)&t[2] + at), c);
    _mm_storeu_ps((f32 *)((u8 *)&t[3] + at), d);
}

// The first four bytes (kind, flags, reserved) of four consecutive tiles, one lane each, and
// the kinds and flags in them: one gather serves both.
static inline __m128i words4(const QvTile *t)
{
    u32 w[4];
    for (u32 k = 0; k < 4; k++) memcpy(&w[k], &t[k], sizeof(u32));
    return _mm_set_epi32((i32)w[3], (i32)w[2], (i32)w[1], (i32)w[0]);
}
static inline __m128i word_kinds4(__m128i words) { return _mm_and_si128(words, _mm_set1_epi32(0xFF)); }
static inline __m128i word_flags4(__m128i words) { return _mm_and_si128(_mm_srli_epi32(words, 8), _mm_set1_epi32(0xFF)); }

// The kinds of four consecutive tiles, and a lane mask of those equal to kind.
static inline __m128i kinds4(const QvTile *t) { return _mm_set_epi32(t[3].kind, t[2].kind, t[1].kind, t[0].kind); }
static inline F4 is_kind4(__m128i kinds, i32 kind) { return _mm_castsi128_ps(_mm_cmpeq_epi32(kinds, _mm_set1_epi32(kind))); }
