// ltc_fit.h: fits linearly transformed cosines to the GGX microfacet BRDF with Smith masking,
// one texel of the 64 x 64 lookup tables at a time. The masking of view and light is
// height-correlated by default; the separable product of the two is kept as an option to compare.
//
// Texel (x, y): roughness x / 63 (alpha = roughness^2, at least LTC_MIN_ALPHA) and view angle
// with cos = 1 - (y / 63)^2. The matrix texel holds the inverse transform, divided by its
// (1, 1) element, as (m00, m02, m20, m22); the amplitude texel holds the BRDF's cosine-weighted
// integral, its Fresnel part (the integral weighted by (1 - v.h)^5), 0, and the share of the
// fitted lobe that falls below the horizon.
#pragma once

#include "lib/base.h"

constexpr u32 LTC_SIZE = 64;
// The smoothest column is a near mirror: its reflected lobe is 2 x 10^-5 radians wide, which a
// half still holds (as a subnormal).
constexpr f32 LTC_MIN_ALPHA = 0.00001f;

enum LtcMasking : u32 {
    // G2 = 1 / (1 + lambda(v) + lambda(l)): a microfacet hidden from the view is likelier to be
    // hidden from the light too, so grazing rough lobes keep more of their energy.
    LTC_MASKING_HEIGHT_CORRELATED = 0,
    // G1(v) x G1(l), as if the two were independent.
    LTC_MASKING_SEPARABLE = 1,
};

struct LtcTexel {
    f32 matrix[4];
    f32 amplitude[4];
};

// start: the fit of the neighbouring view angle, or null. The search also starts from the mirror
// lobe on the BRDF's mean direction and keeps the best fit whose stored halves stay upright
// (positive determinant).
LtcTexel ltc_fit_texel(u32 x, u32 y, const LtcTexel *start, LtcMasking masking = LTC_MASKING_HEIGHT_CORRELATED);
// Fits a whole roughness column, each view angle starting from the one before.
void ltc_fit_column(u32 x, LtcTexel out[LTC_SIZE], LtcMasking masking = LTC_MASKING_HEIGHT_CORRELATED);
// IEEE half of v, rounded to nearest even.
u16 ltc_float_to_half(f32 v);
