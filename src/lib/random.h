// random.h: small deterministic random generators.
// Rng is a record owned by its caller (xorshift32 or PCG32 XSH-RR). mulberry32 is the game
// simulation's generator: a plain u32 state kept inside the simulated records, so a shift
// replays identically from its seed. Nothing here has shared state or takes memory.
#pragma once

#include "lib/base.h"

enum { RNG_XORSHIFT32 = 0, RNG_PCG32 = 1 };

struct Rng {
    u32 algorithm; // RNG_XORSHIFT32 or RNG_PCG32
    u32 reserved;
    u64 state;     // xorshift32 uses the low 32 bits
    u64 increment; // PCG32's stream; odd
};

// xorshift32 seeded with seed (a seed of 0 becomes 1, since 0 is a fixed point).
Rng *rng_init(Rng *rng, u32 seed);
// The next 32 bits; an unknown algorithm gives 0.
u32 rng_next_u32(Rng *rng);
// lo + (hi - lo) * u with u in [0, 1); float rounding can make the result equal hi.
f32 rng_range_f32(Rng *rng, f32 lo, f32 hi);

void rng_mulberry32_seed(u32 *state, u32 seed);
// The next value in [0, 1]. It is exactly 1.0 when the 32-bit output is within 2^-25 of 2^32,
// because the double is narrowed to float; simulations depend on this, so callers that index
// by floor(u * n) must clamp.
f32 rng_mulberry32_f32(u32 *state);
