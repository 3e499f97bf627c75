// qv_rng.h: the mulberry32 draws of the rules (set-up jitter and the fire step's per-cell rolls).
// The rules call only these two wrappers, so the generator has one definition the simulation
// depends on. The state is a plain u32 kept by its owner; nothing here is shared.
#pragma once

#include "lib/base.h"

// Seeds a mulberry32 state.
static inline void qv_rng_seed(u32 *state, u32 seed) { *state = seed; }

// One mulberry32 draw in [0, 1]. The value is made in double and narrowed to float, so it can
// be exactly 1.0 for the very top outputs; determinism depends on keeping that rounding.
static inline f32 qv_rng_f32(u32 *state)
{
    *state += 0x6D2B79F5u;
    u32 z = *state;
    z = (z ^ (z >> 15)) * (z | 1u);
    z ^= z + (z ^ (z >> 7)) * (z | 61u);
    z ^= z >> 14;
    return (f32)((f64)z * (1.0 / 4294967296.0));
}
