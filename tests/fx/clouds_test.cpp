// The clouds feature on lavapipe: its outputs and required pipelines by quality, the noise made
// once, the cloud shadow map darker under full cover than under none, the march's targets and
// its stand-ins without a pre-pass or an atmosphere, and the resolve's history after a rebuild.
#include "engine/rendering/features/atmosphere.h"
#include "engine/rendering/features/clouds.h"
#include "fx/fx_frame_fixture.h"
#include "gpu/texture_readback.h"

namespace {

// Runs the clouds feature inside a real renderer and checks its pass counters, bound inputs,
// constant blocks and shadow map. clouds() builds the renderer with a sun and points s at the new
// state, settle() draws until the noise exists, and march() then advances by marches instead of
// frames. The tests keep that order, since the passes after the noise depend on it. A second
// clouds() call points s at another renderer's state, so values to compare are read out before it.
class CloudsTest : public FxFrameTest {
  protected:
    // Coverage is the one parameter moved off the defaults, which are then copied into the record
    // as bytes. The check on s is an EXPECT because the function returns a value, so a null s does
    // not stop the test here.
    RendererState *clouds(RendererQuality level, f32 coverage = 0.3f, bool atmosphere = false)
    {
        RendererInitDesc d{};
        d.clouds_enabled = 1;
        d.atmosphere_enabled = atmosphere ? 1 : 0;
        CloudsParams p = clouds_defaults();
        p.coverage = coverage;
        memcpy(d.clouds, &p, sizeof p);
        RendererState *r = build(d);
        s = renderer_clouds_state(r);
        EXPECT_NE(s, nullptr);
        quality(r, level);
        RendererDirectionalLight sun{};
        sun.direction = v3{0.2f, -1.0f, 0.1f};
        sun.color = v4{1, 1, 1, 1};
        sun.intensity = 10.0f;
        renderer_set_directional_lights(r, &sun, 1);
        return r;
    }
    // Frames until the noise exists.
    void settle(RendererState *r)
    {
        // Ready pipelines are not enough: the shape noise is filled one slab a frame, so the loop
        // needs several draws after them.
        for (u32 i = 0; i < 200 && !s->noise_generated; i++) {
            wait_pipelines();
            gpu_wait_idle();
            draw(r);
        }
        ASSERT_EQ(s->noise_generated, 1u);
    }
    // Frames until the march has run n more times.
    void march(RendererState *r, u32 n)
    {
        // The target is relative to the marches so far, so calls can follow one another.
        const u32 target = s->dispatches[CLOUDS_PASS_MARCH] + n;
        for (u32 i = 0; i < 200 && s->dispatches[CLOUDS_PASS_MARCH] < target; i++) {
            wait_pipelines();
            draw(r);
        }
        // Equality also catches a frame that marched more than once and stepped over the target.
        ASSERT_EQ(s->dispatches[CLOUDS_PASS_MARCH], target);
    }
    // The mean of the shadow map's light-through channel.
    f32 mean_light()
    {
        const std::vector<u8> t = read_texture(s->shadow_map);
        EXPECT_EQ(t.size(), 512u * 512u * 8u);
        f64 sum = 0;
        // Each texel is four halves, 8 bytes, and the channel wanted is the second, at byte 2. The
        // sum over 512 x 512 texels is kept in f64 so that small terms are not lost.
        for (size_t i = 0; i + 8 <= t.size(); i += 8) {
            u16 h;
            memcpy(&h, t.data() + i + 2, 2);
            sum += fx_half(h);
        }
        return (f32)(sum / (f64)(t.size() / 8));
    }
    CloudsState *s = nullptr;
};

TEST_F(CloudsTest, medium_publishes_the_weather_map_and_needs_only_the_noise_and_shadow_pipelines)
{
    RendererState *r = clouds(RENDERER_QUALITY_MEDIUM);
    ASSERT_NE(s, nullptr);
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->feature);
    EXPECT_EQ(e->order, -999998);
    EXPECT_EQ(e->lighting_slots, 0u);
    EXPECT_EQ(published(r, "jx_clouds", "jx_cloud_shadow").id, s->shadow_map.id);
    EXPECT_EQ(published(r, "jx_clouds", "jx_clouds").id, s->weather.id);
    // Six matches the shape, detail, turbulence, weather, weather mip and shadow passes counted
    // below; the march adds its own at HIGH.
    EXPECT_EQ(e->required_compute_count, 6u);
    EXPECT_EQ(s->march.a.id, 0u);
    EXPECT_EQ(block(r, "_JxClouds"), std::vector<u8>(448, 0)) << "zero before the noise exists";

    settle(r);
    draw(r, 2);
    EXPECT_EQ(s->dispatches[CLOUDS_PASS_SHAPE], (u32)CLOUDS_SHAPE_SLABS) << "a slab a frame";
    EXPECT_EQ(s->dispatches[CLOUDS_PASS_DETAIL], 1u);
    EXPECT_EQ(s->dispatches[CLOUDS_PASS_TURBULENCE], 1u);
    EXPECT_EQ(s->dispatches[CLOUDS_PASS_WEATHER], 1u);
    EXPECT_EQ(s->dispatches[CLOUDS_PASS_WEATHER_MIP], 9u);
    // A lower bound, because the number of frames settle() draws depends on when the pipelines
    // become ready.
    EXPECT_GE(s->dispatches[CLOUDS_PASS_SHADOW], 3u) << "every frame";
    EXPECT_EQ(s->dispatches[CLOUDS_PASS_MARCH], 0u);
    const std::vector<u8> b = block(r, "_JxClouds");
    ASSERT_EQ(b.size(), 448u);
    EXPECT_EQ(word<u32>(b, 396), 1u) << "no march";
    EXPECT_EQ(word<u32>(b, 400), gpu_get_descriptor_index(s->weather));
    EXPECT_EQ(word<u32>(b, 404), gpu_get_descriptor_index(s->shadow_map));
    EXPECT_EQ(word<f32>(b, 268), 6360000.0f) << "the atmosphere's default radius without it";
    const std::vector<u8> cs = block(r, "_JxCloudShadow");
    ASSERT_EQ(cs.size(), 48u);
    EXPECT_EQ(word<u32>(cs, 12), 1u);
    // The expected origin comes from the same helper for both axes, so this checks that camera x
    // and z each reach their own word, not the helper's arithmetic.
    EXPECT_EQ(word<f32>(cs, 16), clouds_shadow_origin(camera.pos.x, 512));
    EXPECT_EQ(word<f32>(cs, 20), clouds_shadow_origin(camera.pos.z, 512));
}

TEST_F(CloudsTest, the_shadow_map_is_darker_under_full_cover_than_under_none)
{
    RendererState *r = clouds(RENDERER_QUALITY_MEDIUM, 1.0f);
    settle(r);
    draw(r);
    // Taken as a number now, because the next clouds() call replaces s.
    const f32 covered = mean_light();
    r = clouds(RENDERER_QUALITY_MEDIUM, 0.0f);
    settle(r);
    draw(r);
    const f32 open = mean_light();
    // With no cover the light passes whole, so the mean is 1, which also gives the covered case a
    // sound reference.
    EXPECT_NEAR(open, 1.0f, 1e-3f);
    EXPECT_LT(covered, 0.5f * open);
}

TEST_F(CloudsTest, high_marches_with_stand_ins_without_an_atmosphere_and_medium_drops_the_targets)
{
    RendererState *r = clouds(RENDERER_QUALITY_HIGH, 0.6f);
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->feature);
    ASSERT_NE(s->march.a.id, 0u);
    // Three more than at MEDIUM, matching the BSM, march and resolve passes.
    EXPECT_EQ(e->required_compute_count, 9u);
    EXPECT_EQ(published(r, "jx_clouds", "jx_clouds").id, s->march.resolved.id);
    GpuTextureInfo info{};
    ASSERT_TRUE(gpu_get_texture_info(s->march.a, &info));
    // A quarter of the render width, rounded up: 61 gives 64 / 4 = 16, where plain division would
    // give 15.
    EXPECT_EQ(info.width, (r->render_width + 3) / 4);
    ASSERT_TRUE(gpu_get_texture_info(s->march.self_shadow, &info));
    EXPECT_EQ(info.width, 3u * 512u);
    EXPECT_EQ(info.height, 512u);
    settle(r);
    march(r, 2);
    // The three passes go together, so their counts stay equal however many frames were drawn.
    EXPECT_EQ(s->dispatches[CLOUDS_PASS_BSM], s->dispatches[CLOUDS_PASS_MARCH]);
    EXPECT_EQ(s->dispatches[CLOUDS_PASS_RESOLVE], s->dispatches[CLOUDS_PASS_MARCH]);
    // The bound_ fields tell what the march was given. With no atmosphere there is neither an SH
    // buffer nor an aerial table, so zero_sh and the turbulence texture fill those places.
    EXPECT_EQ(s->march.bound_sh.id, s->march.zero_sh.id);
    EXPECT_EQ(s->march.bound_aerial.id, s->turbulence.id);
    EXPECT_EQ(s->march.bound_depth.id, gpu_get_render_target_depth(s->march.fallback_depth).id)
        << "no pre-pass depth";
    const std::vector<u8> b = block(r, "_JxClouds");
    EXPECT_EQ(word<u32>(b, 396), 2u);
    EXPECT_EQ(word<u32>(b, 432), gpu_get_descriptor_index(s->march.resolved));

    quality(r, RENDERER_QUALITY_MEDIUM);
    EXPECT_EQ(s->march.a.id, 0u);
    EXPECT_EQ(s->march.resolved.id, 0u);
    EXPECT_EQ(s->march.history.id, 0u);
    EXPECT_EQ(published(r, "jx_clouds", "jx_clouds").id, s->weather.id);
}

TEST_F(CloudsTest, with_the_atmosphere_the_march_reads_its_sh_and_aerial_table)
{
    // The sky's tables and capture first, so that no one frame carries all of both first frames.
    RendererInitDesc d{};
    d.atmosphere_enabled = 1;
    RendererState *r = build(d);
    quality(r, RENDERER_QUALITY_HIGH);
    const AtmosphereState *a = renderer_atmosphere_state(r);
    ASSERT_NE(a, nullptr);
    for (u32 i = 0; i < 50 && !a->dispatches[ATMOSPHERE_PASS_CAPTURE]; i++) {
        wait_pipelines();
        draw(r);
    }
    // The clouds join a running renderer here instead of coming from the creation record, so
    // clouds() is not used and s is set by hand.
    ASSERT_NE(renderer_clouds_add(r, &r->allocator, nullptr), 0u);
    s = renderer_clouds_state(r);
    ASSERT_NE(s, nullptr);
    quality(r, RENDERER_QUALITY_HIGH);
    settle(r);
    march(r, 1);
    EXPECT_EQ(s->march.bound_sh.id, a->sh.id);
    EXPECT_EQ(s->march.bound_aerial.id, a->aerial.id);
}

TEST_F(CloudsTest, the_first_resolve_after_a_rebuild_or_an_output_resize_has_no_history)
{
    RendererState *r = clouds(RENDERER_QUALITY_HIGH, 0.6f);
    settle(r);
    march(r, 2);
    // last_history_valid tells what the latest resolve had to work with, history_valid what the
    // next one will have. The second march can already use the first one's result.
    EXPECT_EQ(s->march.last_history_valid, 1u);
    // A new render size rebuilds the targets.
    RendererFeatureEntry *e = renderer_feature_entry(r, s->feature);
    const u32 w = r->render_width;
    r->render_width = w - 8;
    RendererResizeInfo info{r->render_width, r->render_height, r->render_width, r->render_height};
    // Only this feature's callback is told of the new size. The old width is put back before
    // another frame is drawn, so the rest of the renderer never meets the smaller one.
    e->resize(r, &info, e->user);
    EXPECT_EQ(s->march.width, w - 8);
    EXPECT_EQ(s->march.history_valid, 0u);
    r->render_width = w;
    info.render_width = info.post_width = w;
    e->resize(r, &info, e->user);
    march(r, 1);
    EXPECT_EQ(s->march.last_history_valid, 0u);
    march(r, 1);
    // The march before this one refilled the history, so a rebuild costs one resolve without it.
    EXPECT_EQ(s->march.last_history_valid, 1u);
    // ULTRA's finer self-shadow map rebuilds too; an output resize only drops the history.
    quality(r, RENDERER_QUALITY_ULTRA);
    ASSERT_NE(s->march.self_shadow.id, 0u);
    GpuTextureInfo t{};
    ASSERT_TRUE(gpu_get_texture_info(s->march.self_shadow, &t));
    EXPECT_EQ(t.height, 1024u);
    EXPECT_EQ(s->march.settings.step_words[0], 10.0f);
    march(r, 1);
    EXPECT_EQ(s->march.last_history_valid, 0u);
    const GpuTexture before = s->march.resolved;
    e->invalidate(r, 1, e->user);
    // The handle is unchanged, so the targets survive and the history alone is dropped, unlike
    // after a resize of the render size.
    EXPECT_EQ(s->march.resolved.id, before.id);
    march(r, 1);
    EXPECT_EQ(s->march.last_history_valid, 0u);
}

}  // namespace
