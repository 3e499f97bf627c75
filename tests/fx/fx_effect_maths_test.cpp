// The bloom, fog and sky maths without a device: chain levels and pass plans, the threshold and
// tint, the fog's slice distribution, optical depth and jitter, the block layouts, and the
// roughness of each environment mip.
#include "engine/rendering/features/atmosphere_maths.h"
#include "engine/rendering/features/bloom.h"
#include "engine/rendering/features/clouds_maths.h"
#include "engine/rendering/features/fog.h"
#include "engine/rendering/features/sky.h"

#include <gtest/gtest.h>

#include <math.h>

namespace {

// Pins the numbers the effects compute on the CPU, so no device is needed. Each test fills a
// parameter struct, calls one or a few pure functions and compares the results with values worked
// out by hand. Where the output is a block or record, fields are often read at byte offsets, so a
// moved field fails as surely as a wrong value. Much of the rest covers degenerate input such as
// zero sizes, empty ranges, missing lights and levels past the end of a table. The functions keep
// no state of their own; the sky capture test passes its state in and updates it between calls.
TEST(BloomMaths, levels_follow_the_post_size_the_start_and_max_mips)
{
    struct Case {
        u32 width, height, quarter, max_mips, w0, h0, levels;
    } cases[] = {
        {1920, 1080, 0, 6, 960, 540, 6},  // log2 960 = 9: eight possible, six by default
        {1920, 1080, 0, 8, 960, 540, 8},
        {1920, 1080, 1, 8, 480, 270, 7},
        {1920, 1080, 1, 6, 480, 270, 6},
        {8, 8, 0, 6, 4, 4, 1},
        {1, 1, 0, 6, 1, 1, 1},
        {0, 0, 1, 6, 1, 1, 1},
    };
    for (const Case &c : cases) {
        u32 w = 0, h = 0;
        // Level 0 is half the post size, or a quarter with the switch on, and at least 1 x 1. A
        // size of 0 x 0 therefore still gives a usable level.
        bloom_level0(c.width, c.height, c.quarter, &w, &h);
        EXPECT_EQ(w, c.w0) << c.width << " quarter " << c.quarter;
        EXPECT_EQ(h, c.h0);
        // The count is floor(log2(longer side)) - 1, held between 1 and the cap. A side of 480
        // gives 8 - 1 = 7, which a cap of 6 cuts to 6; a side of 4 gives 2 - 1 = 1.
        EXPECT_EQ(bloom_level_count(w, h, c.max_mips), c.levels) << c.width << " max " << c.max_mips;
    }
}

TEST(BloomMaths, quality_levels_cap_the_chain)
{
    const u32 levels[] = {0, 1, 2, 3, 7};
    const u32 mips[] = {4, 5, 6, 7, 7};
    // Level 7 is past the known qualities and takes the value of the highest one.
    for (u32 i = 0; i < 5; i++) EXPECT_EQ(bloom_max_mips_for_quality(levels[i]), mips[i]) << levels[i];
}

TEST(BloomMaths, the_threshold_is_linearised_by_the_srgb_curve_below_one_and_a_2_2_power_above)
{
    EXPECT_NEAR(bloom_threshold_linear(0.5f), 0.214f, 1e-3f);
    EXPECT_FLOAT_EQ(bloom_threshold_linear(1.0f), 1.0f);
    // Above 1 the curve is a plain power, here about 4.59. The two branches meet at 1, which maps
    // to itself.
    EXPECT_NEAR(bloom_threshold_linear(2.0f), powf(2.0f, 2.2f), 1e-5f);
    // 0.04 lies in the straight part of the sRGB curve, which divides by 12.92, the factor 0.0774
    // written here.
    EXPECT_NEAR(bloom_threshold_linear(0.04f), 0.04f * 0.07739938f, 1e-7f);
    // Input outside 0 to 1 is clamped, so the weight stays between 0.05 and 0.95 and neither of
    // the blended images vanishes.
    EXPECT_FLOAT_EQ(bloom_upsample_weight(-1.0f), 0.05f);
    EXPECT_FLOAT_EQ(bloom_upsample_weight(2.0f), 0.95f);
}

TEST(BloomMaths, the_block_normalises_the_tint_and_stays_empty_without_intensity)
{
    PostProcessingParams p{};
    p.bloom_intensity = 0.8f;
    p.bloom_tint = v3{2, 1, 0};
    BloomInputBlock b;
    bloom_input_block(&p, 1, 7, &b);
    // The tint is divided by its own luminance, so it shifts the colour without changing the
    // brightness. For (2, 1, 0) that is about 1.14, giving about 1.75 and 0.88; blue adds nothing.
    const f32 luma = 0.2126729f * 2 + 0.7151522f;
    EXPECT_FLOAT_EQ(b.tint[0], 2 / luma);
    EXPECT_FLOAT_EQ(b.tint[1], 1 / luma);
    EXPECT_FLOAT_EQ(b.tint[2], 0.0f);
    EXPECT_FLOAT_EQ(b.intensity, 0.8f);
    EXPECT_EQ(b.index, 7u);

    // A black tint has luminance 0 and cannot be divided by it, so white takes its place.
    p.bloom_tint = v3{0, 0, 0};
    bloom_input_block(&p, 1, 7, &b);
    EXPECT_EQ(b.tint[0], 1.0f);
    EXPECT_EQ(b.tint[1], 1.0f);
    EXPECT_EQ(b.tint[2], 1.0f);

    // No intensity, or switched off: zeros and the no-bloom index.
    BloomInputBlock empty{};
    empty.index = BLOOM_NO_INDEX;
    for (u32 on = 0; on < 2; on++) {
        // The first round has intensity but is switched off, and the second is switched on with
        // intensity 0. Either alone must empty the block.
        p.bloom_intensity = on ? 0.0f : 0.8f;
        bloom_input_block(&p, on, 7, &b);
        // The whole block is compared, so the tint must be zero too and not the white fallback
        // seen above.
        EXPECT_EQ(memcmp(&b, &empty, sizeof b), 0) << on;
    }
}

TEST(BloomMaths, pass_plans_for_one_and_two_levels)
{
    BloomPass plan[BLOOM_MAX_PASSES];
    // A single level has nothing to blur or add, so the prefilter is the whole plan.
    ASSERT_EQ(bloom_plan(1, plan), 1u);
    EXPECT_EQ(plan[0].kind, BLOOM_PASS_PREFILTER);
    EXPECT_EQ(plan[0].target, BLOOM_IMAGE_DOWN);
    EXPECT_EQ(plan[0].source, BLOOM_IMAGE_COLOR);

    // A chain of n levels takes 1 prefilter, 2 (n - 1) blurs and n - 1 upsamples: 1 + 2 + 1 = 4
    // for two levels.
    ASSERT_EQ(bloom_plan(2, plan), 4u);
    // The horizontal blur writes down[0] into up[1] and the vertical blur brings it back into the
    // down image. The up image serves as scratch space, so no pass reads the image it writes.
    EXPECT_EQ(plan[1].kind, BLOOM_PASS_BLUR_H);
    EXPECT_EQ(plan[1].target, BLOOM_IMAGE_UP);
    EXPECT_EQ(plan[1].target_level, 1);
    EXPECT_EQ(plan[1].source, BLOOM_IMAGE_DOWN);
    EXPECT_EQ(plan[1].source_level, 0);
    EXPECT_EQ(plan[2].kind, BLOOM_PASS_BLUR_V);
    EXPECT_EQ(plan[2].target, BLOOM_IMAGE_DOWN);
    EXPECT_EQ(plan[2].source, BLOOM_IMAGE_UP);
    EXPECT_EQ(plan[2].source_level, 1);
    // The one upsample adds down[1] into up[0].
    EXPECT_EQ(plan[3].kind, BLOOM_PASS_UPSAMPLE);
    EXPECT_EQ(plan[3].target, BLOOM_IMAGE_UP);
    EXPECT_EQ(plan[3].target_level, 0);
    EXPECT_EQ(plan[3].source, BLOOM_IMAGE_DOWN);
    EXPECT_EQ(plan[3].source_level, 0);
    EXPECT_EQ(plan[3].lower, BLOOM_IMAGE_DOWN);
    EXPECT_EQ(plan[3].lower_level, 1);

    // Past the first upsample each step adds the up image below it.
    ASSERT_EQ(bloom_plan(6, plan), 1u + 10u + 5u);
    // Passes 1 to 10 are the blurs and 11 to 15 the upsamples. The first upsample starts at the
    // smallest level, where the up image holds just a half-finished blur, so it must read down[5].
    EXPECT_EQ(plan[11].lower, BLOOM_IMAGE_DOWN);
    EXPECT_EQ(plan[11].lower_level, 5);
    EXPECT_EQ(plan[12].lower, BLOOM_IMAGE_UP);
    EXPECT_EQ(plan[12].lower_level, 4);
    // The last pass ends at level 0, which makes up[0] the finished bloom.
    EXPECT_EQ(plan[15].target_level, 0);
}

TEST(FogMaths, slice_distribution_by_uniformity_and_a_near_far_plane)
{
    struct Case {
        f32 uniformity, k;
    } cases[] = {{0.75f, 0.5f}, {1.0f, 0.001f}, {0.0f, 2.0f}, {1.5f, 0.001f}};
    for (const Case &c : cases) {
        // k is 2 (1 - uniformity) with a floor of 0.001: 0.75 gives 0.5 and 0 gives 2.
        // Uniformities of 1 and 1.5 both end on the floor, which keeps 1 / k finite.
        const FogDistribution d = fog_slice_distribution(0.5f, 1000.0f, 64.0f, c.uniformity);
        // The tolerance grows with 1 / k, so it stays relative: 1 at an expected value of 1000.
        EXPECT_NEAR(d.inv_k, 1.0f / c.k, 1e-3f / c.k) << c.uniformity;
        // The near plane plus the volume distance, 0.5 + 64, because the far plane at 1000 lies
        // beyond it.
        EXPECT_FLOAT_EQ(d.volume_far, 64.5f);
        // The map and its inverse agree, and the ends land on 0 and 1.
        EXPECT_NEAR(fog_slice_of_depth(&d, 0.5f), 0.0f, 1e-4f);
        EXPECT_NEAR(fog_slice_of_depth(&d, 64.5f), 1.0f, 1e-4f);
        for (f32 s : {0.1f, 0.5f, 0.9f}) EXPECT_NEAR(fog_slice_of_depth(&d, fog_depth_of_slice(&d, s)), s, 1e-4f);
    }
    // A far plane nearer than near + volume_distance ends the volume there.
    const FogDistribution d = fog_slice_distribution(0.5f, 30.0f, 64.0f, 0.75f);
    EXPECT_FLOAT_EQ(d.volume_far, 30.0f);
    EXPECT_NEAR(fog_depth_of_slice(&d, 1.0f), 30.0f, 1e-3f);
    // An empty range stays finite.
    const FogDistribution e = fog_slice_distribution(5.0f, 5.0f, 64.0f, 0.75f);
    // With near and far both at 5 the range has no length to divide by, so the terms must be
    // guarded against infinities and NaN.
    EXPECT_TRUE(isfinite(e.log_bias) && isfinite(e.log_scale));
}

TEST(FogMaths, optical_depth_above_below_and_across_the_base)
{
    HeightFogParams p = height_fog_defaults();
    p.density = 0.02f;
    p.base_height = 10.0f;
    p.height_falloff = 0.2f;
    // Level above the base: density x l x exp(-(a - base) x falloff).
    EXPECT_NEAR(height_fog_optical_depth(&p, 15.0f, 0.0f, 100.0f), 0.02f * 100.0f * expf(-5.0f * 0.2f), 1e-5f);
    // Level below the base: density x l.
    EXPECT_NEAR(height_fog_optical_depth(&p, 4.0f, 0.0f, 100.0f), 2.0f, 1e-5f);
    // Straight up from below: the part under the base counts whole, the rest thins out.
    const f32 up = height_fog_optical_depth(&p, 0.0f, 1.0f, 50.0f);
    // The first 10 m lie under the base. The other 40 m count as (1 - e^-8) / 0.2, about 5 m of
    // full density, so the sum is about 0.02 x 15 = 0.3.
    EXPECT_NEAR(up, 0.02f * (10.0f + (1.0f - expf(-0.2f * 40.0f)) / 0.2f), 1e-4f);
    // The series and the exact form meet at o = 0.001.
    HeightFogParams q = p;
    // Here o is falloff x vertical direction x length, so the lengths 0.9999 and 1.0001 fall just
    // either side of 0.001.
    q.height_falloff = 0.001f;
    const f32 below_edge = height_fog_optical_depth(&q, 20.0f, 1.0f, 0.9999f);
    const f32 above_edge = height_fog_optical_depth(&q, 20.0f, 1.0f, 1.0001f);
    // Divided by the length, so that the comparison sees the depth per metre and not the small
    // difference between the two paths.
    EXPECT_NEAR(below_edge / 0.9999f, above_edge / 1.0001f, 1e-6f);
}

TEST(FogMaths, jitter_cycles_through_seven_entries_and_grids_need_every_input)
{
    f32 a[3], b[3];
    fog_jitter(0, a);
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_EQ(a[2], 0.5f);
    fog_jitter(5, a);
    fog_jitter(12, b);
    // Frames 5 and 12 are seven apart and must give the same entry, bit for bit.
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    EXPECT_FLOAT_EQ(a[2], 0.071428575f);
    u32 g[3];
    fog_grid(1920, 1080, 8, 64, g);
    EXPECT_EQ(g[0], 240u);
    EXPECT_EQ(g[1], 135u);
    EXPECT_EQ(g[2], 64u);
    fog_grid(1921, 1, 8, 128, g);
    // The grid rounds up, so one pixel past 1920 adds a column. Otherwise the right edge of the
    // image would have no froxel.
    EXPECT_EQ(g[0], 241u);
    EXPECT_EQ(g[1], 1u);
    fog_grid(1920, 1080, 8, 0, g);
    // Without slices the width and height go to zero too, so a caller can test any of the three.
    EXPECT_EQ(g[0] + g[1] + g[2], 0u);
    const u32 slices[] = {0, 0, 64, 128};
    // The two lower levels have no slices and therefore no volume.
    for (u32 q = 0; q < 4; q++) EXPECT_EQ(fog_slices_for_quality(q), slices[q]);
}

TEST(FogMaths, the_distance_fog_column)
{
    RendererFogDesc f{};
    f.mode = RENDERER_FOG_EXP2;
    // The alpha of 0.3 must not reach the block, since the fourth float is the density.
    f.color = ColorF32{0.5f, 0.0f, 1.0f, 0.3f};
    f.density = 0.01f;
    f.start = 150;
    f.end = 400;
    // Any value but zero means on; the block must hold exactly 1.
    f.sky_unfogged = 5;
    FogInputBlock b;
    fog_distance_block(&f, &b);
    const u8 *bytes = (const u8 *)&b;
    // Read by byte offset and not by field name, so the test fixes the layout. The last two of the
    // eight words are not floats and are checked separately or by bytes.
    f32 w[8];
    memcpy(w, bytes, sizeof w);
    EXPECT_NEAR(w[0], 0.214f, 1e-3f);
    EXPECT_EQ(w[1], 0.0f);
    EXPECT_FLOAT_EQ(w[2], 1.0f);
    EXPECT_FLOAT_EQ(w[3], 0.01f);
    EXPECT_EQ(w[4], 150.0f);
    EXPECT_EQ(w[5], 400.0f);
    u32 mode, unfogged;
    memcpy(&mode, bytes + 24, 4);
    memcpy(&unfogged, bytes + 96, 4);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(unfogged, 1u);
    // Everything between the mode and the sky switch belongs to the height fog and its volume. The
    // distance fog must clear it, or an old volume index could remain.
    for (u32 i = 28; i < 96; i++) EXPECT_EQ(bytes[i], 0) << i;
    // A mode from past the table reads as no fog.
    f.mode = 9;
    fog_distance_block(&f, &b);
    EXPECT_EQ(b.mode, 0u);
}

TEST(SkyMaths, mip_roughness_inverts_the_mip_curve)
{
    EXPECT_EQ(sky_mip_roughness(0, 5), 0.0f);
    // The ends are exact in meaning: the first mip is mirror smooth and the last fully rough.
    EXPECT_NEAR(sky_mip_roughness(4, 5), 1.0f, 1e-5f);
    for (u32 i = 1; i < 4; i++) {
        const f32 r = sky_mip_roughness(i, 5);
        // Mip i of n sits at i / (n - 1) = r (1.7 - 0.7 r), and the function solves that for r.
        // For i = 2 of 5 the left side is 0.5 and r about 0.34.
        EXPECT_NEAR(r * (1.7f - 0.7f * r), (f32)i / 4.0f, 1e-5f) << i;
        EXPECT_GT(r, sky_mip_roughness(i - 1, 5));
    }
    // With one mip or none, n - 1 is not a usable divisor, so the roughness is 0.
    EXPECT_EQ(sky_mip_roughness(0, 1), 0.0f);
    EXPECT_EQ(sky_mip_roughness(3, 0), 0.0f);
}

TEST(SkyMaths, the_ambient_block_scales_by_the_exposure)
{
    SkyState s{};
    s.ibl_index = SKY_NO_ENVIRONMENT;
    s.diffuse_intensity = 2.0f;
    s.specular_intensity = 3.0f;
    s.main_light_intensity = 5.0f;
    AmbientInputBlock b;
    sky_ambient_block(&s, 0.5f, &b);
    EXPECT_EQ(b.ibl_index, SKY_NO_ENVIRONMENT);
    // 2 x 0.5 and, for the specular term, 3 x 0.5. The main light's intensity of 5 stays out while
    // there is no atmosphere capture.
    EXPECT_EQ(b.diffuse, 1.0f);
    EXPECT_EQ(b.specular, 1.5f);
    EXPECT_EQ(b.sun_valid, 0u);
    EXPECT_EQ(b.sun[0] + b.sun[1] + b.sun[2] + b.zero, 0.0f);
    // The atmosphere's capture holds the sky per unit of its light's intensity: while it is the
    // environment that intensity scales the diffuse term as well as the specular one, or the
    // ground under a cloud shadow gets a sky as faint as the intensity is large.
    s.atmosphere_capture = GpuTexture{42};
    s.atmosphere_sun_valid = 1;
    s.atmosphere_sun = v3{2, 4, 6};
    sky_ambient_block(&s, 0.5f, &b);
    // With a capture both terms become 5 x 0.5. The sky's own intensities of 2 and 3 no longer
    // enter.
    EXPECT_EQ(b.diffuse, 2.5f);
    EXPECT_EQ(b.specular, 2.5f);
    EXPECT_EQ(b.sun_valid, 1u);
    // The sun colour is scaled by the exposure as well: 6 x 0.5.
    EXPECT_EQ(b.sun[2], 3.0f);
}

TEST(AtmosphereMaths, the_record_from_the_defaults)
{
    const SkyAtmosphereParams p = atmosphere_defaults();
    AtmosphereFrame f{};
    f.has_light = 1;
    // The length of 2 is deliberate: the record must hold a unit vector, and one that points
    // toward the sun, so y comes out as +1 below.
    f.light_direction = v3{0, -2, 0};
    f.light_color = v3{1, 0.5f, 0.25f};
    f.light_intensity = 4;
    f.camera_y_m = 250;
    f.sky_view_width = 192, f.sky_view_height = 108;
    f.samples_max = 14;
    f.time = 3.5f;
    AtmosphereRecord r;
    atmosphere_record(&p, &f, &r);
    const u8 *b = (const u8 *)&r;
    auto at = [&](u32 o) {
        // Copying through memcpy reads the float at a byte offset without breaking the aliasing
        // rules.
        f32 v;
        memcpy(&v, b + o, 4);
        return v;
    };
    EXPECT_EQ(at(12), 6360.0f);
    EXPECT_EQ(at(28), 6460.0f);
    EXPECT_FLOAT_EQ(at(32), 0.003996f + 0.000444f);
    // The density falls off by -1 / scale height, with heights of 8 km here and 1.2 km at offset
    // 76.
    EXPECT_FLOAT_EQ(at(60), -1.0f / 8.0f);
    EXPECT_FLOAT_EQ(at(76), -1.0f / 1.2f);
    // The ozone tent for width 30: w = 15 about a centre of 25.
    EXPECT_FLOAT_EQ(at(96), 1.0f / 15.0f);
    // The rising side is h / 15 - 10 / 15, zero at 10 km and one at 25 km. The falling side is -h
    // / 15 + 40 / 15, one at 25 km and back to zero at 40 km.
    EXPECT_FLOAT_EQ(at(100), (15.0f - 25.0f) / 15.0f);
    EXPECT_FLOAT_EQ(at(104), -1.0f / 15.0f);
    EXPECT_FLOAT_EQ(at(108), 40.0f / 15.0f);
    EXPECT_EQ(at(112), 0.0f);
    EXPECT_EQ(at(116), 1.0f);
    // The illuminance is colour times intensity: 4 for red and 0.5 x 4 = 2 for green.
    EXPECT_EQ(at(128), 4.0f);
    EXPECT_EQ(at(132), 2.0f);
    EXPECT_FLOAT_EQ(at(140), 0.00465421f);
    // The camera height is turned into kilometres from the planet's centre: 6360 + 0.25.
    EXPECT_FLOAT_EQ(at(148), 6360.25f);
    const f32 solid = 2.0f * 3.14159265f * (1.0f - cosf(0.00465421f));
    // The solid angle of the sun's disc is 2 pi (1 - cos a). At so small an angle that subtraction
    // loses many digits in single precision, hence the relative tolerance.
    EXPECT_NEAR(at(156), 1.0f / solid, 1.0f / solid * 1e-3f);
    const f32 sizes[8] = {256, 64, 32, 32, 192, 108, 4, 14};
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(at(160 + 4 * i), sizes[i]) << i;
    for (u32 o = 192; o < 212; o += 4) EXPECT_EQ(at(o), 0.0f);
    EXPECT_EQ(at(212), 3.5f);

    // No light: straight down, nothing lit. A camera below the ground counts as 1 m up.
    f.has_light = 0;
    f.camera_y_m = -40;
    atmosphere_record(&p, &f, &r);
    // The sun direction must still be a valid unit vector without a light, while the zero
    // illuminance is what turns the sun off.
    EXPECT_EQ(r.sun_direction.y, -1.0f);
    EXPECT_EQ(r.sun_illuminance.x + r.sun_illuminance.y + r.sun_illuminance.z, 0.0f);
    EXPECT_FLOAT_EQ(r.camera_km.y, 6360.001f);
}

TEST(AtmosphereMaths, sunlight_keeps_more_red_than_blue_and_fades_toward_the_horizon)
{
    const SkyAtmosphereParams p = atmosphere_defaults();
    const f32 r = atmosphere_camera_radius(&p, 10.0f);
    const v3 high = atmosphere_transmittance(&p, r, 1.0f);
    // The last argument is the cosine of the angle from the zenith, so a sun 5 degrees above the
    // horizon is given by the sine of 5 degrees.
    const v3 low = atmosphere_transmittance(&p, r, sinf(5.0f * 3.14159265f / 180.0f));
    EXPECT_GT(high.x, high.z);
    EXPECT_GT(low.x, low.z);
    EXPECT_GT(high.x, low.x);
    EXPECT_GT(high.z, low.z);
    EXPECT_LT(high.x, 1.0f);
    // Into the ground: no light.
    EXPECT_EQ(atmosphere_main_light_factor(&p, v3{0, 1, 0}, 10.0f).x, 0.0f);
    const v3 noon = atmosphere_main_light_factor(&p, v3{0, -1, 0}, 10.0f);
    // A light pointing straight down means a sun at the zenith, so the factor must match the
    // transmittance at cosine 1.
    EXPECT_FLOAT_EQ(noon.x, high.x);
}

TEST(AtmosphereMaths, the_sun_disc_against_the_horizon)
{
    SkyAtmosphereParams p = atmosphere_defaults();
    const f32 r = atmosphere_camera_radius(&p, 0.0f);
    // Cosine of the zenith angle at which a ray just touches the ground. It is negative because
    // the horizon dips below level once the camera is above the surface. The fmaxf keeps rounding
    // from putting a negative number under the root.
    const f32 horizon_mu = -sqrtf(fmaxf(1.0f - (p.bottom_radius_km / r) * (p.bottom_radius_km / r), 0.0f));
    // A disc without size has no soft edge, so the visibility jumps from 1 to 0 at the horizon.
    p.sun_angular_diameter = 0.0f;
    EXPECT_EQ(atmosphere_sun_disk_visibility(&p, r, horizon_mu), 1.0f);
    EXPECT_EQ(atmosphere_sun_disk_visibility(&p, r, horizon_mu - 1e-3f), 0.0f);
    p = atmosphere_defaults();
    const f32 horizon = acosf(horizon_mu);
    // Angles are counted from the zenith, so subtracting moves the sun up. 0.01 radians is more
    // than twice the disc's half angle of 0.00465, which puts the disc wholly above or wholly
    // below the horizon.
    EXPECT_EQ(atmosphere_sun_disk_visibility(&p, r, cosf(horizon - 0.01f)), 1.0f);
    EXPECT_EQ(atmosphere_sun_disk_visibility(&p, r, cosf(horizon + 0.01f)), 0.0f);
    const f32 half = atmosphere_sun_disk_visibility(&p, r, cosf(horizon));
    // With its centre on the horizon half of the disc shows. The tolerance allows for the shape of
    // the smoothing.
    EXPECT_NEAR(half, 0.5f, 0.05f);
}

TEST(AtmosphereMaths, a_moving_sun_is_captured_every_half_degree_and_once_more_when_it_stops)
{
    const SkyAtmosphereParams p = atmosphere_defaults();
    AtmosphereCaptureState s{};
    AtmosphereCaptureInputs in{6360.01f, 1.0f, v3{1, 1, 1}};
    // An empty state is not valid, so the first capture is due whatever the inputs are.
    ASSERT_TRUE(atmosphere_capture_due(&s, &p, &in));
    // The caller stores what it captured; atmosphere_capture_due just decides. Without this the
    // next call would ask for the same capture again.
    s.valid = 1, s.last = in;
    EXPECT_FALSE(atmosphere_capture_due(&s, &p, &in));
    u32 captures = 0;
    // Two degrees in steps of a tenth: one capture per half degree.
    for (u32 i = 1; i <= 20; i++) {
        in.sun_cos = cosf((f32)i * 0.1f * 3.14159265f / 180.0f);
        // Each capture becomes the new reference, so the half degree is measured from there. That
        // is why they fall 0.6 degrees apart and not on multiples of 0.5.
        if (atmosphere_capture_due(&s, &p, &in)) captures++, s.last = in;
    }
    EXPECT_EQ(captures, 3u);  // at 0.6, 1.2 and 1.8 degrees
    // Stopped a quarter degree past the last capture: no capture while it moves there, one the
    // frame after, then nothing.
    in.sun_cos = cosf(2.05f * 3.14159265f / 180.0f);
    EXPECT_FALSE(atmosphere_capture_due(&s, &p, &in));
    // The same inputs as one call before, yet the answer changes: the state remembers the previous
    // call, and an unchanged sun that differs from the last capture counts as stopped. The
    // function therefore has to be called once for every frame.
    const bool settle = atmosphere_capture_due(&s, &p, &in);
    EXPECT_TRUE(settle);
    s.last = in;
    EXPECT_FALSE(atmosphere_capture_due(&s, &p, &in));
}

// Reads a float at a byte offset, so the cloud tests check the layout of a record as well as its
// values.
f32 f32_at(const void *p, u32 offset)
{
    f32 v;
    memcpy(&v, (const u8 *)p + offset, 4);
    return v;
}

// Every input has a fixed value, so a test can change one field and know the rest.
CloudsFrame clouds_frame()
{
    CloudsFrame f{};
    f.sun_direction = v3{0, 1, 0};
    f.sun_illuminance = v3{3, 2, 1};
    f.planet_radius_m = 6360000.0f;
    f.camera = v3{100, 50, -20};
    f.time = 10.0f;
    f.weather_index = 7, f.shadow_index = 8, f.clouds_index = 9;
    f.pixel_footprint = 0.01f;
    return f;
}

TEST(CloudsMaths, the_record_from_the_defaults)
{
    const CloudsParams p = clouds_defaults();
    const CloudsFrame f = clouds_frame();
    CloudsRecord r;
    clouds_record(&p, &f, &r);
    // The slab from 750 to 8,000 m, one gap between layers 1 (top 2,200) and 2 (from 7,500).
    EXPECT_EQ(f32_at(&r, 348), 750.0f);
    EXPECT_EQ(f32_at(&r, 364), 8000.0f);
    EXPECT_EQ(f32_at(&r, 208), 2200.0f);
    EXPECT_EQ(f32_at(&r, 224), 7500.0f);
    // The defaults have one gap, so the second start must stay zero.
    EXPECT_EQ(f32_at(&r, 212), 0.0f);
    // Density row: layer 3 absent and zero in every row.
    const f32 density[4] = {0.2f, 0.2f, 0.003f, 0.0f};
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(f32_at(&r, 32 + 4 * i), density[i]);
    // Ten rows of four floats begin at offset 32, one float per layer. The fourth layer does not
    // exist and must add nothing anywhere.
    for (u32 row = 0; row < 10; row++) EXPECT_EQ(f32_at(&r, 32 + 16 * row + 12), 0.0f) << row;
    EXPECT_EQ(f32_at(&r, 32 + 16 * 8), 0.75f);  // linear term, layer 0
    const f32 shadow[4] = {1, 1, 0, 0};
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(f32_at(&r, 192 + 4 * i), shadow[i]);
    EXPECT_EQ(f32_at(&r, 268), 6360000.0f);
    // The planet radius plus the camera's height of 50 m.
    EXPECT_EQ(f32_at(&r, 276), 6360050.0f);
    EXPECT_EQ(f32_at(&r, 284), 0.3f);
    EXPECT_FLOAT_EQ(f32_at(&r, 304), 1.0f / 3333.3333f);
    EXPECT_FLOAT_EQ(f32_at(&r, 336), 1.0f / 166.66667f);
    EXPECT_FLOAT_EQ(f32_at(&r, 368), 1e-5f);
    EXPECT_EQ(f32_at(&r, 384), 20.0f);
    u32 mode, octaves, clouds;
    memcpy(&mode, (const u8 *)&r + 396, 4);
    memcpy(&octaves, (const u8 *)&r + 428, 4);
    memcpy(&clouds, (const u8 *)&r + 432, 4);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(octaves, 8u);
    EXPECT_EQ(clouds, 0u);  // no march: no resolved clouds
    EXPECT_EQ(f32_at(&r, 420), 512.0f);
}

TEST(CloudsMaths, layers_in_any_order_give_the_same_gaps_and_none_give_nothing)
{
    CloudsParams p = clouds_defaults();
    CloudsParams shuffled = p;
    // Layers 0 and 2 change places, so the gaps come out right only if they are found by height
    // and not by index.
    shuffled.layers[0] = p.layers[2];
    shuffled.layers[2] = p.layers[0];
    f32 b0, t0, b1, t1, s0[3], e0[3], s1[3], e1[3];
    const u32 n0 = clouds_layer_gaps(&p, &b0, &t0, s0, e0);
    const u32 n1 = clouds_layer_gaps(&shuffled, &b1, &t1, s1, e1);
    ASSERT_EQ(n0, 1u);
    ASSERT_EQ(n1, 1u);
    EXPECT_EQ(b0, b1);
    EXPECT_EQ(t0, t1);
    EXPECT_EQ(s0[0], s1[0]);
    EXPECT_EQ(e0[0], e1[0]);

    // A height of zero marks a layer as absent.
    for (CloudLayerParams &l : p.layers) l.height = 0.0f;
    CloudsRecord r;
    const CloudsFrame f = clouds_frame();
    clouds_record(&p, &f, &r);
    // With no layers the bounds must be plain zeros and not the starting values of a search for
    // the lowest and highest.
    EXPECT_EQ(r.slab_bottom, 0.0f);
    EXPECT_EQ(r.slab_top, 0.0f);
    for (u32 g = 0; g < 4; g++) EXPECT_EQ(r.gap_start[g] + r.gap_end[g], 0.0f);
    for (u32 row = 0; row < 10; row++)
        for (u32 i = 0; i < 4; i++) EXPECT_EQ(r.rows[row][i], 0.0f);
}

TEST(CloudsMaths, wind_shadow_origin_and_the_shadow_records)
{
    CloudsParams p = clouds_defaults();
    p.wind = v2{10, 0};
    CloudsFrame f = clouds_frame();
    f.time = 1.0f;
    CloudsRecord r;
    clouds_record(&p, &f, &r);
    // The offset is -wind x time x 1e-5, the weather scale: 10 x 1 gives -0.0001, and three
    // seconds give three times that.
    EXPECT_FLOAT_EQ(r.weather_offset[0], -0.0001f);
    f.time = 3.0f;
    clouds_record(&p, &f, &r);
    EXPECT_FLOAT_EQ(r.weather_offset[0], -0.0003f);
    EXPECT_EQ(r.weather_offset[1], 0.0f);
    // 32 m texels at 512.
    EXPECT_EQ(clouds_shadow_origin(100.0f, 512), 96.0f);
    // The origin is rounded down to a whole texel, below zero too: -1 goes to -32 and not to 0.
    // Rounding toward zero would make the step around the world origin twice as wide. Snapping
    // keeps the texels on fixed world positions while the camera moves.
    EXPECT_EQ(clouds_shadow_origin(-1.0f, 512), -32.0f);
    EXPECT_EQ(clouds_shadow_origin(64.0f, 512), 64.0f);

    const f32 origin[2] = {96.0f, -32.0f};
    CloudShadowRecord s;
    clouds_shadow_record(&r, origin, 8, &s);
    EXPECT_EQ(s.one, 1u);
    EXPECT_EQ(s.origin[1], -32.0f);
    // Half the extent of the map: 512 texels x 32 m / 2 = 8192 m.
    EXPECT_EQ(s.inverse_half_extent, 1.0f / 8192.0f);
    EXPECT_EQ(s.index, 8u);
    EXPECT_EQ(s.slab_top, 8000.0f);
    CloudShadowPassRecord pass;
    clouds_shadow_pass_record(&r, origin, 512, 1, &pass);
    // The pass carries the cloud record unchanged, so the shadow map and the clouds are computed
    // from the same inputs.
    EXPECT_EQ(memcmp(&pass.clouds, &r, sizeof r), 0);
    EXPECT_EQ(f32_at(&pass, 448), 96.0f);
    EXPECT_EQ(f32_at(&pass, 456), 8192.0f);
    u32 words[3];
    memcpy(words, (const u8 *)&pass + 460, 12);
    EXPECT_EQ(words[0], 512u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 32u);
}

TEST(CloudsMarch, settings_by_quality_and_the_sixteen_frame_jitter)
{
    const CloudsMarchSettings high = clouds_march_settings(2), ultra = clouds_march_settings(3);
    EXPECT_EQ(high.shadow_resolution, 512u);
    EXPECT_EQ(high.step_words[0], 50.0f);
    EXPECT_EQ(ultra.shadow_resolution, 1024u);
    EXPECT_EQ(ultra.step_words[0], 10.0f);
    // The low level falls back to the same resolution as level 2.
    EXPECT_EQ(clouds_march_settings(0).shadow_resolution, 512u);
    u32 x, y;
    clouds_jitter(5, &x, &y);
    EXPECT_EQ(x, 3u);
    EXPECT_EQ(y, 3u);
    clouds_jitter(8, &x, &y);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 1u);
    // Sixteen frames visit each of the 4 x 4 pixels once.
    u32 seen = 0;
    for (u32 i = 0; i < 16; i++) {
        clouds_jitter(i, &x, &y);
        // Each pixel of the 4 x 4 block has its own bit. Sixteen frames fill all sixteen bits only
        // when no pixel is visited twice.
        seen |= 1u << (y * 4 + x);
    }
    EXPECT_EQ(seen, 0xFFFFu);
}

TEST(CloudsMarch, cascades_split_the_view_and_hold_their_slices)
{
    mat4 m[4];
    f32 splits[4];
    const v3 camera{100, 30, -50}, forward{0, 0, -1}, sun{0.3f, 0.8f, 0.2f};
    clouds_fit_cascades(3, 512, 0.5f, 50000.0f, 1.3f, 2.3f, camera, forward, sun, m, splits);
    EXPECT_NEAR(splits[2], 50000.0f, 1.0f);
    EXPECT_LT(splits[0], splits[1]);
    EXPECT_LT(splits[1], splits[2]);
    // Three cascades are asked for, so the fourth split and the fourth matrix must be cleared and
    // not left as they were.
    EXPECT_EQ(splits[3], 0.0f);
    EXPECT_EQ(m[3].m[15], 0.0f);
    // Every slice's far corner along the view axis lands inside its cascade.
    for (u32 i = 0; i < 3; i++) {
        // The camera looks along -z, so the end of the slice on the view axis is found by
        // subtracting the split from z.
        const v3 p{camera.x, camera.y, camera.z - splits[i]};
        // The matrix is stored by column, so a row takes every fourth element. There is no
        // division by w, as the cascades are orthographic. Inside means x and y from -1 to 1 and
        // depth from 0 to 1.
        const f32 cx = m[i].m[0] * p.x + m[i].m[4] * p.y + m[i].m[8] * p.z + m[i].m[12];
        const f32 cy = m[i].m[1] * p.x + m[i].m[5] * p.y + m[i].m[9] * p.z + m[i].m[13];
        const f32 cz = m[i].m[2] * p.x + m[i].m[6] * p.y + m[i].m[10] * p.z + m[i].m[14];
        EXPECT_LE(fabsf(cx), 1.0f) << i;
        EXPECT_LE(fabsf(cy), 1.0f) << i;
        EXPECT_GE(cz, 0.0f) << i;
        EXPECT_LE(cz, 1.0f) << i;
    }
    // A shadow_far below twice the near plane ends at 2 x near.
    clouds_fit_cascades(3, 512, 10.0f, 5.0f, 1.3f, 2.3f, camera, forward, sun, m, splits);
    // The near plane is at 10 and shadow_far at 5, which would be an empty range; it ends at 20
    // instead.
    EXPECT_NEAR(splits[2], 20.0f, 1e-3f);
    // A sun straight overhead takes z as its reference axis: no degenerate matrix.
    clouds_fit_cascades(1, 512, 0.5f, 1000.0f, 1.3f, 2.3f, camera, forward, v3{0, 1, 0}, m, splits);
    // The three elements form the first row's axis. A cross product of the sun with a parallel
    // reference would leave them all zero or, once normalised, not finite.
    EXPECT_TRUE(isfinite(m[0].m[0]) && (m[0].m[0] != 0.0f || m[0].m[4] != 0.0f || m[0].m[8] != 0.0f));
}

}  // namespace
