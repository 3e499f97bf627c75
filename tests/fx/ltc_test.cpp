// The LTC tables stored in the program: their first texels, and texels fitted again by the
// tool's fit against the stored halves.
#include "engine/rendering/lighting_cluster.h"
#include "ltc_fit.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

namespace {

const u16 *texel(const u16 *table, u32 x, u32 y) { return table + (y * LTC_SIZE + x) * 4; }

TEST(Ltc, the_first_texels_are_the_mirror_lobe)
{
    // Normal view on the smoothest surface: the round lobe 2 x 10^-5 wide, no shear, and the
    // whole BRDF in the amplitude. The width is pinned to a per cent: ten times wider blurs
    // the sharpest reflections of rectangle lights.
    const struct {
        f32 matrix, matrix_tol, amplitude, amplitude_tol;
    } want[4] = {{1.0f, 1e-3f, 1.0f, 1e-3f}, {0.0f, 1e-6f, 0.0f, 1e-6f}, {0.0f, 1e-6f, 0.0f, 0.0f},
                 {0.00002f, 2e-7f, 0.0f, 0.0f}};
    for (u32 c = 0; c < 4; c++) {
        EXPECT_NEAR(half_to_float(texel(g_ltc_matrix_halves, 0, 0)[c]), want[c].matrix, want[c].matrix_tol) << c;
        EXPECT_NEAR(half_to_float(texel(g_ltc_amplitude_halves, 0, 0)[c]), want[c].amplitude, want[c].amplitude_tol)
            << c;
    }
}

// The stored inverse transform of texel (x, y) as the shader builds it from the halves.
struct StoredLtc {
    f32 m[4];
    f64 det;
};

StoredLtc stored_ltc(u32 x, u32 y)
{
    StoredLtc t{};
    for (u32 c = 0; c < 4; c++) t.m[c] = half_to_float(texel(g_ltc_matrix_halves, x, y)[c]);
    t.det = (f64)t.m[0] * t.m[3] - (f64)t.m[1] * t.m[2];
    return t;
}

// Share of the transformed cosine lobe under the surface: cosine samples o carried by the
// forward transform (the inverse of the stored one); only the sign of its z matters. A
// degenerate texel has no lobe and counts as wholly below.
f64 share_below(const StoredLtc &t)
{
    if (t.det == 0.0) return 1.0;
    constexpr u32 N = 48;
    u32 below = 0;
    for (u32 j = 0; j < N; j++) {
        for (u32 i = 0; i < N; i++) {
            const f64 u1 = (i + 0.5) / N, phi = 2.0 * M_PI * (j + 0.5) / N;
            const f64 ox = sqrt(u1) * cos(phi), oz = sqrt(1.0 - u1);
            below += (-(f64)t.m[2] * ox + (f64)t.m[0] * oz) / t.det < 0.0;
        }
    }
    return (f64)below / (N * N);
}

TEST(Ltc, every_stored_lobe_is_upright_above_the_horizon_and_smooth)
{
    // A lobe mostly under the horizon shades rectangle lights with light the surface cannot
    // reflect; a flipped or degenerate texel, or a jump between neighbours, bends every lookup
    // the texture filter blends from it. The good fits stay under 1 % below the horizon except
    // where a near-mirror lobe grazes it, and change by well under 0.1 per step.
    constexpr f64 MAX_BELOW = 0.1;
    constexpr f32 MAX_STEP = 0.15f;
    u32 flipped = 0, sunk = 0, jumps = 0;
    for (u32 y = 0; y < LTC_SIZE; y++) {
        for (u32 x = 0; x < LTC_SIZE; x++) {
            const StoredLtc t = stored_ltc(x, y);
            if (!(t.det > 0.0) && flipped++ < 5) ADD_FAILURE() << x << "," << y << " determinant " << t.det;
            const f64 below = share_below(t);
            if (below > MAX_BELOW && sunk++ < 5) ADD_FAILURE() << x << "," << y << " " << below << " below the horizon";
            for (u32 d = 0; d < 2; d++) {
                const u32 nx = x + (d == 0), ny = y + (d == 1);
                if (nx >= LTC_SIZE || ny >= LTC_SIZE) continue;
                const StoredLtc n = stored_ltc(nx, ny);
                for (u32 c = 0; c < 4; c++) {
                    if (fabsf(n.m[c] - t.m[c]) > MAX_STEP && jumps++ < 5)
                        ADD_FAILURE() << x << "," << y << " to " << nx << "," << ny << " entry " << c << ": " << t.m[c]
                                      << " -> " << n.m[c];
                }
            }
        }
    }
    EXPECT_EQ(flipped, 0u);
    EXPECT_EQ(sunk, 0u);
    EXPECT_EQ(jumps, 0u);
}

TEST(Ltc, refitted_texels_match_the_stored_ones)
{
    const u32 picks[10][2] = {{0, 0}, {0, 1}, {21, 0}, {21, 1}, {21, 2}, {42, 0}, {42, 1}, {63, 0}, {63, 1}, {63, 2}};
    for (const auto &p : picks) {
        LtcTexel col[3];
        for (u32 y = 0; y <= p[1]; y++) col[y] = ltc_fit_texel(p[0], y, y ? &col[y - 1] : nullptr);
        const LtcTexel &t = col[p[1]];
        for (u32 c = 0; c < 4; c++) {
            // One unit in the last place of a half: the fit's floats may round either way.
            EXPECT_LE(abs((i32)ltc_float_to_half(t.matrix[c]) - (i32)texel(g_ltc_matrix_halves, p[0], p[1])[c]), 1)
                << p[0] << "," << p[1] << " matrix " << c;
            EXPECT_LE(abs((i32)ltc_float_to_half(t.amplitude[c]) - (i32)texel(g_ltc_amplitude_halves, p[0], p[1])[c]),
                      1)
                << p[0] << "," << p[1] << " amplitude " << c;
        }
    }
}

TEST(Ltc, smooth_grazing_fits_stay_upright_from_their_neighbour)
{
    // Smooth surfaces seen near the horizon: the mirror lobe moves by more than its own width
    // from one row to the next, so continuing from the neighbour's fit alone used to end on a
    // broad, flipped lobe mostly under the horizon.
    const u32 picks[][2] = {{0, 54}, {1, 57}, {2, 55}, {3, 60}, {1, 63}, {2, 63}};
    for (const auto &p : picks) {
        LtcTexel start{};
        for (u32 c = 0; c < 4; c++) start.matrix[c] = half_to_float(texel(g_ltc_matrix_halves, p[0], p[1] - 1)[c]);
        const LtcTexel t = ltc_fit_texel(p[0], p[1], &start);
        StoredLtc h{};
        for (u32 c = 0; c < 4; c++) h.m[c] = half_to_float(ltc_float_to_half(t.matrix[c]));
        h.det = (f64)h.m[0] * h.m[3] - (f64)h.m[1] * h.m[2];
        EXPECT_GT(h.det, 0.0) << p[0] << "," << p[1];
        EXPECT_LE(t.amplitude[3], 0.1f) << p[0] << "," << p[1] << " below the horizon";
    }
}

TEST(Ltc, halves_round_to_nearest_even_and_saturate)
{
    const std::pair<f32, u16> cases[] = {{1.0f, 0x3C00},
                                         {1.0f + exp2f(-11), 0x3C00},  // a tie rounds to even
                                         {1.0f + 3 * exp2f(-11), 0x3C02},
                                         {exp2f(-24), 0x0001},
                                         {-exp2f(-25), 0x8000},
                                         {65520.0f, 0x7C00},
                                         {65519.0f, 0x7BFF},
                                         {INFINITY, 0x7C00}};
    for (const auto &c : cases) EXPECT_EQ(ltc_float_to_half(c.first), c.second) << c.first;
    for (u32 h = 0; h < 0x7C00; h += 37) EXPECT_EQ(ltc_float_to_half(half_to_float((u16)h)), h);
}

}  // namespace
