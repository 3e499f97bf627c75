// The LTC tables stored in the program: their first texels, their last against reference
// figures, their amplitudes and lobes against an integration of the GGX BRDF written here (not
// the fitting tool's), and texels fitted again by the tool's fit against the stored halves.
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

TEST(Ltc, the_last_texels_are_near_the_reference_figures)
{
    // Roughest surface seen along the horizon, where the masking of view and light matters
    // most: the reference figures are (0.996582, -0.080811, 0.048889, 1.657227) and
    // (0.932129, 0.04718, 0, 1). Our own fit matches the transform's scale, stretch and
    // determinant within 10 % and the Fresnel moment within 5 %. Its BRDF integral is
    // 0.993 (the integration below agrees), 6.5 % above the reference, which seems to have
    // lost the normals near the horizon: within 8 %. The shear entries are left to the
    // lobe test below (the reference's order of the two is not ours, and a fit may trade one
    // for the other), and the last amplitude channel is ours (the share below the horizon).
    const u16 *m = texel(g_ltc_matrix_halves, 63, 63), *a = texel(g_ltc_amplitude_halves, 63, 63);
    const f64 m00 = half_to_float(m[0]), m22 = half_to_float(m[3]);
    const f64 det = m00 * m22 - (f64)half_to_float(m[1]) * half_to_float(m[2]);
    const f64 want_det = 0.996582 * 1.657227 - (-0.080811 * 0.048889);
    EXPECT_NEAR(m00, 0.996582, 0.01);
    EXPECT_NEAR(m22 / 1.657227, 1.0, 0.10) << m22;
    EXPECT_NEAR(det / want_det, 1.0, 0.10) << det;
    EXPECT_NEAR(half_to_float(a[0]) / 0.932129, 1.0, 0.08) << half_to_float(a[0]);
    EXPECT_NEAR(half_to_float(a[1]) / 0.04718, 1.0, 0.05) << half_to_float(a[1]);
    EXPECT_EQ(half_to_float(a[2]), 0.0f);
}

// The GGX BRDF with height-correlated Smith masking, and the linearly transformed cosine the
// table stores, both as densities over light directions (z up, view in the x-z plane).
struct Ggx {
    f64 alpha;
    f64 v[3];
};

Ggx ggx_of(u32 x, u32 y)
{
    const f64 roughness = x / 63.0, t = y / 63.0;
    const f64 ct = fmax(1.0 - t * t, 0.001);  // the last row looks a hair above the surface
    return Ggx{fmax(roughness * roughness, 1e-5), {sqrt(1.0 - ct * ct), 0.0, ct}};
}

// BRDF times the light's cosine, and the half vector's cosine to the view through vh.
f64 ggx_cos(const Ggx &g, const f64 l[3], f64 *vh)
{
    f64 h[3] = {g.v[0] + l[0], g.v[1] + l[1], g.v[2] + l[2]};
    const f64 len = sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    for (f64 &c : h) c /= len;
    *vh = g.v[0] * h[0] + g.v[1] * h[1] + g.v[2] * h[2];
    const f64 a2 = g.alpha * g.alpha;
    const f64 d = h[2] * h[2] * (a2 - 1.0) + 1.0;
    const f64 distribution = a2 / (M_PI * d * d);
    auto lambda = [a2](f64 c) { return 0.5 * (sqrt(a2 + (1.0 - a2) * c * c) / c - 1.0); };
    return distribution / (1.0 + lambda(g.v[2]) + lambda(l[2])) / (4.0 * g.v[2]);
}

// The stored lobe's density at l: the clamped cosine seen through the stored inverse transform.
f64 ltc_density(const f32 m[4], const f64 l[3])
{
    const f64 o[3] = {m[0] * l[0] + m[1] * l[2], l[1], m[2] * l[0] + m[3] * l[2]};
    const f64 len2 = o[0] * o[0] + o[1] * o[1] + o[2] * o[2], len = sqrt(len2);
    const f64 det = (f64)m[0] * m[3] - (f64)m[1] * m[2];
    return o[2] > 0.0 ? o[2] / len / M_PI * det / (len2 * len) : 0.0;
}

TEST(Ltc, stored_texels_match_an_integration_of_the_brdf)
{
    // A midpoint grid over the light's upper hemisphere (cosine and azimuth), fine enough for
    // lobes from roughness 0.5 up: its own error stays under 0.5 %. Amplitudes must match the
    // integral within 2 % (plus 0.002 for the small Fresnel moments, which a half stores to a
    // few units in 10^4). The stored lobe must put its light where the BRDF does: the halved
    // L1 distance between the two densities (each normalised over the upper hemisphere) is
    // the share of light the lobe sends the wrong way. A cosine lobe cannot follow the BRDF
    // well at grazing views; the bounds are a little above what the fit reaches (the table
    // fitted with separable masking sent 0.20 astray at the last texel).
    constexpr u32 NT = 400, NP = 400;
    const struct {
        u32 x, y;
        f64 astray;
    } picks[] = {{32, 0, 0.05},  {32, 40, 0.08}, {40, 63, 0.25}, {48, 20, 0.05},
                 {56, 50, 0.05}, {63, 0, 0.05},  {63, 40, 0.05}, {63, 63, 0.15}};
    for (const auto &pick : picks) {
        const u32 p[2] = {pick.x, pick.y};
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
        const Ggx g = ggx_of(p[0], p[1]);
        f32 m[4];
        for (u32 c = 0; c < 4; c++) m[c] = half_to_float(texel(g_ltc_matrix_halves, p[0], p[1])[c]);
        f64 norm = 0, fresnel = 0, lobe = 0;
        static f64 brdf[NT][NP];
        const f64 cell = (1.0 / NT) * (2.0 * M_PI / NP);
        for (u32 i = 0; i < NT; i++) {
            const f64 c = (i + 0.5) / NT, s = sqrt(1.0 - c * c);
            for (u32 j = 0; j < NP; j++) {
                const f64 phi = 2.0 * M_PI * (j + 0.5) / NP;
                const f64 l[3] = {s * cos(phi), s * sin(phi), c};
                f64 vh;
                brdf[i][j] = ggx_cos(g, l, &vh) * cell;
                norm += brdf[i][j];
                fresnel += brdf[i][j] * pow(1.0 - fmax(vh, 0.0), 5.0);
                lobe += ltc_density(m, l) * cell;
            }
        }
        EXPECT_NEAR(half_to_float(texel(g_ltc_amplitude_halves, p[0], p[1])[0]), norm, 0.02 * norm);
        EXPECT_NEAR(half_to_float(texel(g_ltc_amplitude_halves, p[0], p[1])[1]), fresnel, 0.02 * fresnel + 0.002);
        // The lobe compared over the upper hemisphere only, each side normalised there: the
        // table's horizon clipping is the shader's business.
        f64 l1 = 0;
        for (u32 i = 0; i < NT; i++) {
            const f64 c = (i + 0.5) / NT, s = sqrt(1.0 - c * c);
            for (u32 j = 0; j < NP; j++) {
                const f64 phi = 2.0 * M_PI * (j + 0.5) / NP;
                const f64 l[3] = {s * cos(phi), s * sin(phi), c};
                l1 += fabs(brdf[i][j] / norm - ltc_density(m, l) * cell / lobe);
            }
        }
        EXPECT_LT(0.5 * l1, pick.astray);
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

TEST(Ltc, separable_masking_stays_an_option_and_loses_light_at_grazing_views)
{
    // The tool can still fit the separable masking it used to: a rough surface seen along
    // the horizon then keeps far less of its light (0.61 against 0.99 of the integral).
    const LtcTexel hc = ltc_fit_texel(63, 63, nullptr, LTC_MASKING_HEIGHT_CORRELATED);
    const LtcTexel sep = ltc_fit_texel(63, 63, nullptr, LTC_MASKING_SEPARABLE);
    EXPECT_NEAR(hc.amplitude[0], 0.993f, 0.01f);
    EXPECT_NEAR(sep.amplitude[0], 0.61f, 0.02f);
    EXPECT_LT(sep.amplitude[1], 0.5f * hc.amplitude[1]);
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
