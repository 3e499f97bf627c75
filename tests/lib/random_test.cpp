#include "lib/random.h"

#include <gtest/gtest.h>

#include <string.h>

TEST(rng, xorshift32_seed_zero_becomes_one)
{
    Rng r;
    rng_init(&r, 0);
    EXPECT_EQ(r.algorithm, (u32)RNG_XORSHIFT32);
    EXPECT_EQ(r.state, 1u);
    EXPECT_EQ(r.increment, 0u);
    EXPECT_EQ(rng_next_u32(&r), 270369u);
    EXPECT_EQ(r.state, 270369u);
    // Marsaglia's xorshift32 (13, 17, 5) from 1 continues 67634689, 2647435461.
    EXPECT_EQ(rng_next_u32(&r), 67634689u);
    EXPECT_EQ(rng_next_u32(&r), 2647435461u);
}

// Seeded the way the published PCG32 demo seeds (initstate 42, initseq 54).
static Rng pcg32_reference_seed()
{
    Rng r{};
    r.algorithm = RNG_PCG32;
    r.state = 0;
    r.increment = (54u << 1) | 1u;
    rng_next_u32(&r);
    r.state += 42;
    rng_next_u32(&r);
    return r;
}

TEST(rng, pcg32_matches_the_reference_output)
{
    Rng r = pcg32_reference_seed();
    const u32 expected[] = {0xA15C02B7, 0x7B47F409, 0xBA1D3330, 0x83D2F293, 0xBFA4784B, 0xCBED606E};
    for (u32 e : expected) EXPECT_EQ(rng_next_u32(&r), e);
}

TEST(rng, unknown_algorithm_gives_zero_and_lo)
{
    Rng r{};
    r.algorithm = 7;
    r.state = 1234;
    EXPECT_EQ(rng_next_u32(&r), 0u);
    EXPECT_EQ(rng_range_f32(&r, 2.0f, 3.0f), 2.0f);
}

TEST(rng, range_uses_the_stated_bits)
{
    // xorshift32: 23 bits as a float in [1, 2) minus 1.
    Rng x;
    rng_init(&x, 0);
    f32 v = rng_range_f32(&x, 0.0f, 1.0f);
    u32 bits = (270369u >> 9) | 0x3F800000u;
    f32 expect;
    memcpy(&expect, &bits, 4);
    EXPECT_EQ(v, expect - 1.0f);

    // PCG32: the top 24 bits scaled by 2^-24.
    Rng p = pcg32_reference_seed();
    EXPECT_EQ(rng_range_f32(&p, 10.0f, 20.0f), 10.0f + 10.0f * ((f32)(0xA15C02B7u >> 8) / 16777216.0f));

    Rng s;
    rng_init(&s, 99);
    for (int i = 0; i < 10000; i++) {
        f32 f = rng_range_f32(&s, -1.0f, 1.0f);
        ASSERT_GE(f, -1.0f);
        ASSERT_LT(f, 1.0f);
    }
}

// The reference mulberry32 (the widely published one-liner) computed with 32-bit wrap.
TEST(rng, mulberry32_sequence_and_state)
{
    u32 st;
    rng_mulberry32_seed(&st, 0);
    f32 first = rng_mulberry32_f32(&st);
    EXPECT_EQ(st, 0x6D2B79F5u);
    EXPECT_GE(first, 0.0f);
    EXPECT_LE(first, 1.0f);

    // Outputs for seed 12345 as 32-bit integers, computed independently with Python.
    const u32 expected[] = {0xFACF78C5u, 0x4E875100u, 0x7BF4E2F2u, 0xD1642650u, 0x8269E5CAu};
    rng_mulberry32_seed(&st, 12345);
    for (u32 e : expected) EXPECT_EQ(rng_mulberry32_f32(&st), (f32)((double)e / 4294967296.0));
}

TEST(rng, mulberry32_can_return_exactly_one)
{
    // Seed 0x956BD156 steps to a state whose 32-bit output is 0xFFFFFFEA, within 2^-25 of 2^32:
    // the double narrowed to float is exactly 1.0, and replays depend on that staying so.
    u32 st;
    rng_mulberry32_seed(&st, 0x956BD156u);
    EXPECT_EQ(rng_mulberry32_f32(&st), 1.0f);
    EXPECT_EQ(st, 0x02974B4Bu);
}
