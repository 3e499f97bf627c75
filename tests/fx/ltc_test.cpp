// The LTC tables stored in the program: their first texels, and texels fitted again by the
// tool's fit against the stored halves.
#include "engine/rendering/lighting_cluster.h"
#include "ltc_fit.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

namespace {

const u16 *texel(const u16 *table, u32 x, u32 y) { return table + (y * LTC_SIZE + x) * 4; }

TEST(Ltc, the_first_texels_are_the_isotropic_lobe)
{
    const f32 matrix[4] = {1.0f, 0.0f, 0.0f, 0.00002f}, amplitude[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    for (u32 c = 0; c < 4; c++) {
        EXPECT_NEAR(half_to_float(texel(g_ltc_matrix_halves, 0, 0)[c]), matrix[c], 0.02f) << c;
        EXPECT_NEAR(half_to_float(texel(g_ltc_amplitude_halves, 0, 0)[c]), amplitude[c], 0.02f) << c;
    }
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
