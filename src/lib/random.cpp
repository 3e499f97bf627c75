/*
 * Holds two independent generators: an Rng whose algorithm field picks the step for each draw,
 * with floats built from its 32-bit output, and a mulberry32 whose whole state is one u32 owned by
 * the caller.
 */
#include "lib/random.h"

#include <string.h>

static const u64 PCG32_MULTIPLIER = 0x5851F42D4C957F2Dull;
static const u32 MULBERRY32_STEP = 0x6D2B79F5u;

Rng *rng_init(Rng *rng, u32 seed)
{
    rng->algorithm = RNG_XORSHIFT32;
    rng->reserved = 0;
    // Xorshift maps zero to itself, so seed 0 gives the same sequence as seed 1.
    rng->state = seed ? seed : 1;
    rng->increment = 0;
    return rng;
}

u32 rng_next_u32(Rng *rng)
{
    if (rng->algorithm == RNG_XORSHIFT32) {
        u32 x = (u32)rng->state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        rng->state = x;
        return x;
    }
    if (rng->algorithm == RNG_PCG32) {
        u64 old = rng->state;
        rng->state = old * PCG32_MULTIPLIER + rng->increment;
        u32 xorshifted = (u32)(((old >> 18) ^ old) >> 27);
        u32 rot = (u32)(old >> 59);
        // With rot 0 the mask turns an undefined shift by 32 into a shift by 0.
        return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    }
    return 0;
}

f32 rng_range_f32(Rng *rng, f32 lo, f32 hi)
{
    f32 u;
    if (rng->algorithm == RNG_XORSHIFT32) {
        // The top 23 bits become the mantissa of a float in [1, 2); subtracting 1 leaves [0, 1).
        u32 bits = (rng_next_u32(rng) >> 9) | 0x3F800000u;
        memcpy(&u, &bits, sizeof u);
        u -= 1.0f;
    } else if (rng->algorithm == RNG_PCG32) {
        u = (f32)(rng_next_u32(rng) >> 8) * (1.0f / 16777216.0f);
    } else {
        return lo;
    }
    return lo + (hi - lo) * u;
}

void rng_mulberry32_seed(u32 *state, u32 seed)
{
    *state = seed;
}

f32 rng_mulberry32_f32(u32 *state)
{
    *state += MULBERRY32_STEP;
    u32 z = *state;
    z = (z ^ (z >> 15)) * (z | 1u);
    z ^= z + (z ^ (z >> 7)) * (z | 61u);
    z ^= z >> 14;
    return (f32)((f64)z * (1.0 / 4294967296.0));
}
