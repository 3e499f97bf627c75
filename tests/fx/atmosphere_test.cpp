// The physical sky feature on lavapipe: its registration through the creation record, the
// tables its passes leave (transmittance brighter up than along the horizon and redder there,
// the sky view bluer at the zenith at a high sun, the SH filled), the once-only base passes,
// quality changes, the capture's cadence and the sample-count switch of its sky material.
#include "engine/rendering/features/atmosphere.h"
#include "engine/rendering/features/sky.h"
#include "engine/rendering/renderer_sample_count.h"
#include "fx/fx_frame_fixture.h"
#include "gpu/texture_readback.h"

namespace {

// Drives the atmosphere feature inside a real renderer and judges it by its pass counters, its
// constant blocks and the texels it leaves. sky() builds the renderer and points s at the
// feature's state, so it comes before settle(), read_sh() or other use of s; one test does both
// steps by hand. sun() then sets the light, and settle() draws until the base tables exist, which
// gives the later pass counts a known start. Most checks compare a counter or handle before and
// after one change, so an extra frame or light change in between can shift the expected numbers.
class AtmosphereTest : public FxFrameTest {
  protected:
    // A null p means the defaults. The check on s is an EXPECT because an ASSERT cannot return
    // from a function with a result, so a test still has to stop by itself when s is null. The
    // quality is set after the build, and it is what sizes the feature's targets.
    RendererState *sky(RendererQuality level, const SkyAtmosphereParams *p = nullptr)
    {
        RendererInitDesc d{};
        d.atmosphere_enabled = 1;
        const SkyAtmosphereParams defaults = atmosphere_defaults();
        memcpy(d.atmosphere, p ? p : &defaults, sizeof defaults);
        RendererState *r = build(d);
        s = renderer_atmosphere_state(r);
        EXPECT_NE(s, nullptr);
        quality(r, level);
        return r;
    }
    // A white sun elevation degrees up.
    static void sun(RendererState *r, f32 elevation)
    {
        // The vector is the way the light travels, so y is negative for a sun above the horizon:
        // 30 degrees gives about (-0.87, -0.5, 0), a sun standing towards +x.
        const f32 e = elevation * 3.14159265f / 180.0f;
        RendererDirectionalLight l{};
        l.direction = v3{-cosf(e), -sinf(e), 0.0f};
        l.color = v4{1, 1, 1, 1};
        l.intensity = 10.0f;
        renderer_set_directional_lights(r, &l, 1);
    }
    // Frames until the compute pipelines are ready and the base tables are drawn.
    void settle(RendererState *r)
    {
        // The pass counter ends the loop, and 200 frames bound it if the pipelines never become
        // ready.
        for (u32 i = 0; i < 200 && !s->dispatches[ATMOSPHERE_PASS_MULTI_SCATTERING]; i++) {
            wait_pipelines();
            gpu_wait_idle();
            draw(r);
        }
        // Exactly one: this fails both when the pass never ran and when it ran twice. A failure
        // returns from settle() only, not from the calling test.
        ASSERT_EQ(s->dispatches[ATMOSPHERE_PASS_MULTI_SCATTERING], 1u);
    }
    // RGB of a half-float RGBA texel.
    static v3 texel(const std::vector<u8> &t, u32 width, u32 x, u32 y)
    {
        // A texel is four halves, 8 bytes, of which the first 6 are copied and alpha is left. In a
        // 256 wide table, x 255 and y 32 start at (32 * 256 + 255) * 8 = 67576.
        u16 h[3];
        memcpy(h, t.data() + ((size_t)y * width + x) * 8, 6);
        return v3{fx_half(h[0]), fx_half(h[1]), fx_half(h[2])};
    }
    // Copies the SH into a temporary readback buffer in a frame of its own. The copy has to be
    // recorded before the read is queued, and the wait for idle has to come before the bytes are
    // fetched.
    std::vector<u8> read_sh()
    {
        GpuBufferDesc rd{};
        rd.type = GPU_BUFFER_STORAGE;
        rd.usage = GPU_BUFFER_GPU_WRITE;
        rd.size = 144;
        rd.allow_readback = 1;
        GpuBuffer rb = gpu_make_buffer(&rd);
        gpu_begin_frame();
        gpu_copy_buffer(rb, 0, s->sh, 0, 144);
        gpu_queue_buffer_read(rb);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> out(144);
        EXPECT_TRUE(gpu_get_buffer_read(rb, 0, out.data(), 144));
        gpu_destroy_buffer(rb);
        return out;
    }
    AtmosphereState *s = nullptr;
};

TEST_F(AtmosphereTest, registers_after_god_rays_as_the_main_light_and_a_bad_record_means_the_defaults)
{
    SkyAtmosphereParams bad = atmosphere_defaults();
    bad.top_radius_km = bad.bottom_radius_km;
    // A second field moved off its default of 8, so the checks below can tell that the defaults
    // replace more than the broken radius.
    bad.rayleigh_scale_height_km = 3.0f;
    RendererState *r = sky(RENDERER_QUALITY_MEDIUM, &bad);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->params.top_radius_km, 6460.0f);
    EXPECT_EQ(s->params.rayleigh_scale_height_km, 8.0f);
    const RendererFeatureHandle h = renderer_find_feature(r, "jx_atmosphere");
    EXPECT_EQ(renderer_find_lighting_provider(r, 2), h);
    EXPECT_EQ(r->main_light_owner, h);
    EXPECT_EQ(published(r, "jx_atmosphere", "jx_sky_transmittance_lut").id, s->transmittance.id);
    EXPECT_EQ(published(r, "jx_atmosphere", "jx_sky_view_lut").id, s->sky_view.id);
    EXPECT_EQ(renderer_find_published_buffer(r, fnv1a32("_JxSkySh")).id, s->sh.id);
    EXPECT_EQ(renderer_feature_entry(r, h)->required_compute_count, (u32)ATMOSPHERE_PASS_COUNT);
}

TEST_F(AtmosphereTest, the_tables_hold_a_blue_sky_and_the_base_passes_run_once)
{
    RendererState *r = sky(RENDERER_QUALITY_MEDIUM);
    sun(r, 60.0f);
    settle(r);
    // Three more frames with the same sun and camera; a pass that ignored its cached result would
    // count past 1 here.
    draw(r, 3);
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_TRANSMITTANCE], 1u);
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_MULTI_SCATTERING], 1u);
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_SKY_VIEW], 1u) << "nothing moved";
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_SH], 1u);

    // Transmittance: column 0 looks straight up, the last column along the horizon.
    const std::vector<u8> t = read_texture(s->transmittance);
    ASSERT_EQ(t.size(), 256u * 64u * 8u);
    for (u32 row : {0u, 32u}) {
        const v3 up = texel(t, 256, 0, row), horizon = texel(t, 256, 255, row);
        EXPECT_GT(up.x, horizon.x) << row;
        EXPECT_GT(up.y, horizon.y) << row;
        EXPECT_GT(up.z, horizon.z) << row;
        // Air scatters blue out of a beam more than red, so the long path along the horizon leaves
        // less blue than red.
        EXPECT_LT(horizon.z, horizon.x) << row;
    }
    // Sky view: row 0 is the zenith, the middle row the horizon.
    const std::vector<u8> v = read_texture(s->sky_view);
    ASSERT_EQ(v.size(), 192u * 108u * 8u);
    // Of 108 rows, 53 is the last in the upper half, which keeps the sample just above the
    // horizon. Column 96 is the middle of 192.
    const v3 zenith = texel(v, 192, 96, 0), horizon = texel(v, 192, 96, 53);
    ASSERT_GT(zenith.x, 0.0f);
    ASSERT_GT(horizon.x, 0.0f);
    // Blue over red compares the hue and not the brightness, as a horizon may be the brighter of
    // the two. Both divisors were asserted above zero first.
    EXPECT_GT(zenith.z / zenith.x, horizon.z / horizon.x);
    EXPECT_GT(zenith.z, zenith.x);

    const std::vector<u8> sh = read_sh();
    f32 dc[3];
    memcpy(dc, sh.data(), sizeof dc);
    EXPECT_GT(dc[0], 0.0f);
    EXPECT_GT(dc[2], dc[0]) << "a blue sky's mean";

    // A new sun redraws the sky view and the SH; the base tables stay.
    sun(r, 20.0f);
    // One frame is enough, because settle() has already waited for the pipelines.
    draw(r);
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_SKY_VIEW], 2u);
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_SH], 2u);
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_TRANSMITTANCE], 1u);
}

TEST_F(AtmosphereTest, the_sun_tints_the_main_light_and_reaches_the_sky_feature)
{
    RendererInitDesc d{};
    d.atmosphere_enabled = 1;
    RendererState *r = build(d);
    s = renderer_atmosphere_state(r);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(renderer_sky_state(r), nullptr);
    quality(r, RENDERER_QUALITY_MEDIUM);
    sun(r, 5.0f);
    draw(r);
    const v3 lit = r->lights[0].lit_color;
    EXPECT_LT(lit.z, lit.x) << "a low sun is red";
    EXPECT_GT(lit.z, 0.0f);
    const SkyState *sky_state = renderer_sky_state(r);
    EXPECT_EQ(sky_state->atmosphere_sun_valid, 1u);
    // White times intensity 10, with nothing taken from red; the reddening checked above applies
    // to the light's lit_color.
    EXPECT_FLOAT_EQ(sky_state->atmosphere_sun.x, 10.0f);
    const std::vector<u8> b = block(r, "_JxAtmosphere");
    ASSERT_EQ(b.size(), 224u);
    // The block holds the direction towards the sun, the reverse of the light's own, so y is
    // +sin(5 degrees), about 0.087. With no light the same word reads -1.
    EXPECT_NEAR(word<f32>(b, 116), sinf(5.0f * 3.14159265f / 180.0f), 1e-5f);
    EXPECT_EQ(word<f32>(b, 128), 10.0f);
    EXPECT_EQ(word<f32>(b, 176), 192.0f);

    // No light: straight down, nothing handed to the sky.
    renderer_set_directional_lights(r, nullptr, 0);
    draw(r);
    const std::vector<u8> none = block(r, "_JxAtmosphere");
    EXPECT_EQ(word<f32>(none, 116), -1.0f);
    EXPECT_EQ(word<f32>(none, 128), 0.0f);
    EXPECT_EQ(sky_state->atmosphere_sun.x, 0.0f);
    EXPECT_EQ(sky_state->main_light_intensity, 0.0f);

    // Removal gives the sky its own sun back.
    renderer_remove_feature(r, renderer_find_feature(r, "jx_atmosphere"));
    // No frame is drawn after the removal, so the removal itself has to clear the flag.
    EXPECT_EQ(sky_state->atmosphere_sun_valid, 0u);
}

TEST_F(AtmosphereTest, quality_sizes_the_sky_view_and_makes_the_capture_and_aerial_table_at_high_only)
{
    RendererState *r = sky(RENDERER_QUALITY_LOW);
    sun(r, 30.0f);
    // Read before a frame is drawn: the quality change itself sizes the targets.
    EXPECT_EQ(s->sky_view_width, 96u);
    EXPECT_EQ(s->sky_view_height, 50u);
    EXPECT_EQ(s->samples_max, 8.0f);
    EXPECT_EQ(s->capture.id, 0u);
    EXPECT_EQ(s->aerial.id, 0u);
    settle(r);
    const u32 views = s->dispatches[ATMOSPHERE_PASS_SKY_VIEW];
    std::vector<u8> ap = block(r, "_JxAerialPerspective");
    ASSERT_EQ(ap.size(), 32u);
    EXPECT_EQ(ap, std::vector<u8>(32, 0)) << "no table, all zero";

    quality(r, RENDERER_QUALITY_MEDIUM);
    EXPECT_EQ(s->sky_view_width, 192u);
    EXPECT_EQ(s->sky_view_height, 108u);
    EXPECT_EQ(s->samples_max, 14.0f);
    // Stops at the first new sky view, so the check below sees views + 1 and not a count that
    // depends on how many frames were needed.
    for (u32 i = 0; i < 20 && s->dispatches[ATMOSPHERE_PASS_SKY_VIEW] == views; i++) draw(r);
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_SKY_VIEW], views + 1) << "a new size forces a pass";

    quality(r, RENDERER_QUALITY_HIGH);
    ASSERT_NE(s->capture.id, 0u);
    ASSERT_NE(s->aerial.id, 0u);
    for (u32 i = 0; i < 20 && !s->dispatches[ATMOSPHERE_PASS_CAPTURE]; i++) draw(r);
    const SkyState *sky_state = renderer_sky_state(r);
    EXPECT_EQ(sky_state->atmosphere_capture.id, s->capture.id);
    ap = block(r, "_JxAerialPerspective");
    EXPECT_EQ(word<u32>(ap, 12), 1u);
    EXPECT_EQ(word<u32>(ap, 16), gpu_get_descriptor_index(s->aerial));
    EXPECT_EQ(word<f32>(ap, 20), 4.0f);
    EXPECT_EQ(word<f32>(ap, 24), 32.0f);
    EXPECT_GT(s->dispatches[ATMOSPHERE_PASS_AERIAL], 0u);
    // Deeper slices see less through the air and more light scattered into the view (row 1 looks
    // above the horizon; lower rows end on the ground a few metres ahead).
    const std::vector<u8> aerial = read_texture(s->aerial);
    // 32 slices of 32 x 32 texels lie side by side, which makes the table 1024 x 32.
    ASSERT_EQ(aerial.size(), 1024u * 32u * 8u);
    // Alpha of the middle column of a slice in row 1; the 6 skips red, green and blue. Slice 31
    // reads at (1024 + 31 * 32 + 16) * 8 + 6 = 16262.
    auto alpha = [&](u32 slice) {
        u16 h;
        memcpy(&h, aerial.data() + ((size_t)1 * 1024 + slice * 32 + 16) * 8 + 6, 2);
        return fx_half(h);
    };
    EXPECT_LT(alpha(0), 1.0f);
    EXPECT_LT(alpha(31), alpha(0));
    EXPECT_GT(texel(aerial, 1024, 31 * 32 + 16, 1).z, texel(aerial, 1024, 16, 1).z);

    quality(r, RENDERER_QUALITY_MEDIUM);
    EXPECT_EQ(s->capture.id, 0u);
    EXPECT_EQ(s->aerial.id, 0u);
    // The sky feature keeps its own copy of the handle, which has to be cleared along with the
    // texture or it would name one that is gone.
    EXPECT_EQ(sky_state->atmosphere_capture.id, 0u);
}

TEST_F(AtmosphereTest, a_moving_sun_captures_every_half_degree_and_once_more_when_it_stops)
{
    RendererState *r = sky(RENDERER_QUALITY_HIGH);
    f32 elevation = 30.0f;
    sun(r, elevation);
    settle(r);
    for (u32 i = 0; i < 20 && !s->dispatches[ATMOSPHERE_PASS_CAPTURE]; i++) draw(r);
    ASSERT_EQ(s->dispatches[ATMOSPHERE_PASS_CAPTURE], 1u);
    draw(r, 2);
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_CAPTURE], 1u) << "still sun, no capture";
    // 0.2 degrees a frame for 8 frames: past 0.5 degrees at 0.6 and 1.2; it stops at 1.6.
    for (u32 i = 0; i < 8; i++) {
        elevation += 0.2f;
        sun(r, elevation);
        draw(r);
    }
    // The first capture plus the two on the way. The last was taken at 1.2 degrees, so the sun
    // stops 0.4 past it, short of another step.
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_CAPTURE], 3u);
    draw(r, 3);
    // The first still frame picks up those 0.4 degrees and the other two add nothing, hence 4 and
    // not 6.
    EXPECT_EQ(s->dispatches[ATMOSPHERE_PASS_CAPTURE], 4u) << "one more once it stops";
}

TEST_F(AtmosphereTest, the_sample_count_switch_prepares_the_sky_material_and_commits_it)
{
    RendererState *r = sky(RENDERER_QUALITY_MEDIUM);
    RendererFeatureEntry *e = renderer_feature_entry(r, renderer_find_feature(r, "jx_atmosphere"));
    ASSERT_NE(e, nullptr);
    const MaterialHandle first = s->material;
    ASSERT_NE(first, 0u);
    // A cancelled switch leaves the material.
    EXPECT_EQ(e->sample_count(r, RENDERER_SAMPLE_COUNT_PREPARE, 4, e->user), 1);
    EXPECT_NE(s->pending, 0u);
    // The callback is called directly, so the renderer's own sample count takes no part in this
    // half of the test.
    e->sample_count(r, RENDERER_SAMPLE_COUNT_CANCEL, 4, e->user);
    EXPECT_EQ(s->pending, 0u);
    EXPECT_EQ(s->material, first);

    ASSERT_EQ(renderer_set_sample_count(r, 4), 1u);
    // The new material is already pending when the call returns; the switch itself takes effect in
    // a later frame, which the loop below draws towards.
    const MaterialHandle prepared = s->pending;
    EXPECT_NE(prepared, 0u);
    for (u32 i = 0; i < 200 && r->pending_sample_count; i++) {
        wait_pipelines();
        draw(r);
    }
    ASSERT_EQ(r->sample_count, 4u);
    // The same handle moves from pending to material, so the commit makes nothing new.
    EXPECT_EQ(s->material, prepared);
    EXPECT_EQ(s->pending, 0u);
    ASSERT_EQ(renderer_set_sample_count(r, 1), 1u);
    for (u32 i = 0; i < 200 && r->pending_sample_count; i++) draw(r);
    EXPECT_EQ(s->material, first) << "the cached material comes back";
}

}  // namespace
