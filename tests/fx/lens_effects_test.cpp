// Light shafts, lens flare and depth of field: the per-frame numbers their passes read, and the
// features' targets and switches on lavapipe.
#include "engine/rendering/features/god_rays.h"
#include "engine/rendering/features/lens_flare.h"
#include "engine/rendering/post_dof.h"
#include "fx/fx_fixture.h"
#include "support/death.h"
#include "support/log_watch.h"

#include <math.h>
#include <string.h>

#include <thread>

namespace {

// clip = (x, y, z, -z): a camera at the origin looking down -z whose ndc is x / -z, y / -z.
mat4 plain_projection()
{
    mat4 m{};
    m.m[0] = 1.0f;
    m.m[5] = 1.0f;
    m.m[10] = -0.5f;
    m.m[11] = -1.0f;
    m.m[14] = 0.1f;
    return m;
}

struct ShaftCase {
    v3 toward_sun;
    bool drawn;
    f32 strength;  // intensity × edge fade; negative: not checked
};

TEST(GodRaysMath, the_sun_place_decides_the_strength)
{
    const mat4 vp = plain_projection();
    const GodRaysParams p = god_rays_params_default();
    const ShaftCase cases[] = {
        {{0, 0, 1}, false, 0.0f},          // behind the camera
        {{0, 0, -1}, true, 1.0f},          // centre, c.w 1
        {{0, 0, -0.25f}, true, 1.0f},      // centre, c.w just at full strength
        {{0, 0, -0.15f}, true, 0.5f},      // centre, half way up the c.w ramp
        {{1.8f, 0, -1}, false, 0.0f},      // 0.9 from the centre
        {{0, -2.0f, -1}, false, 0.0f},     // 1.0 from the centre, below
        {{1.1f, 0, -1}, true, 1.0f},       // 0.55: the fade only starts
    };
    for (const ShaftCase &c : cases) {
        GodRaysUniforms u;
        const bool drawn = god_rays_make_uniforms(&u, &p, 2, c.toward_sun, &vp, &vp, 1920, 1080);
        EXPECT_EQ(drawn, c.drawn) << c.toward_sun.x << " " << c.toward_sun.y << " " << c.toward_sun.z;
        if (c.drawn) {
            EXPECT_NEAR(u.strength, c.strength, 1e-4f);
        }
    }
    GodRaysUniforms u;
    ASSERT_TRUE(god_rays_make_uniforms(&u, &p, 2, v3{0.5f, 0.5f, -1}, &vp, &vp, 1920, 1080));
    EXPECT_FLOAT_EQ(u.sun_u, 0.75f);
    EXPECT_FLOAT_EQ(u.sun_v, 0.25f);  // v runs downwards
    EXPECT_NEAR(u.aspect, 1920.0f / 1080.0f, 1e-6f);
    EXPECT_EQ(u.sky_depth, 1e-5f);
}

TEST(GodRaysMath, zero_fields_fall_back_and_samples_never_drop_under_8)
{
    const mat4 vp = plain_projection();
    struct SampleCase {
        u32 samples, divisor;
        f32 want;
    } samples[] = {{0, 2, 16}, {10, 2, 8}, {10, 1, 10}, {64, 2, 32}, {64, 1, 64}};
    for (const SampleCase &c : samples) {
        GodRaysParams p = god_rays_params_default();
        p.samples = c.samples;
        GodRaysUniforms u;
        ASSERT_TRUE(god_rays_make_uniforms(&u, &p, c.divisor, v3{0, 0, -1}, &vp, &vp, 640, 360));
        EXPECT_EQ(u.samples, c.want) << c.samples << "/" << c.divisor;
    }
    GodRaysParams p{};
    p.intensity = 2.0f;
    GodRaysUniforms u;
    ASSERT_TRUE(god_rays_make_uniforms(&u, &p, 2, v3{0, 0, -1}, &vp, &vp, 640, 360));
    EXPECT_FLOAT_EQ(u.density, 0.85f);
    EXPECT_FLOAT_EQ(u.decay, 0.96f);
    EXPECT_FLOAT_EQ(u.falloff_radius, 0.75f);
    EXPECT_FLOAT_EQ(u.clamp_max, 12.0f);
    EXPECT_FLOAT_EQ(u.strength, 2.0f);
    p.intensity = 0.0f;
    EXPECT_FALSE(god_rays_make_uniforms(&u, &p, 2, v3{0, 0, -1}, &vp, &vp, 640, 360));
    // A sky distance lands on the projection's depth for that distance.
    p = god_rays_params_default();
    p.sky_distance = 10.0f;
    ASSERT_TRUE(god_rays_make_uniforms(&u, &p, 2, v3{0, 0, -1}, &vp, &vp, 640, 360));
    EXPECT_NEAR(u.sky_depth, (-0.5f * -10.0f + 0.1f) / 10.0f, 1e-6f);
}

TEST(GodRaysMath, targets_are_the_post_size_over_the_divisor_rounded_up)
{
    EXPECT_EQ(god_rays_target_size(1920, 4), 480u);
    EXPECT_EQ(god_rays_target_size(1080, 4), 270u);
    EXPECT_EQ(god_rays_target_size(1920, 2), 960u);
    EXPECT_EQ(god_rays_target_size(641, 4), 161u);
    EXPECT_EQ(god_rays_target_size(0, 4), 1u);
}

class GodRaysTest : public FxTest {
  protected:
    GodRaysState *add(const GodRaysParams *p = nullptr)
    {
        make();
        r->render_width = 1920;
        r->render_height = 1080;
        EXPECT_NE(renderer_god_rays_add(r, alloc(), p), 0u);
        return renderer_god_rays_state(r);
    }
    static GpuRenderTargetExtent size(GpuRenderTarget t) { return gpu_get_render_target_extent(t, 0); }
};

TEST_F(GodRaysTest, quality_sets_the_target_size_and_low_switches_it_off)
{
    GodRaysState *s = add();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(size(s->a).width, 480.0f);
    EXPECT_EQ(size(s->b).height, 270.0f);
    EXPECT_EQ(size(s->sun_visibility).width, 1.0f);
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->handle);
    ASSERT_NE(e, nullptr);
    e->set_quality(r, RENDERER_QUALITY_ULTRA, e->user);
    EXPECT_EQ(size(s->a).width, 960.0f);
    EXPECT_EQ(size(s->a).height, 540.0f);
    EXPECT_EQ(s->sample_divisor, 1u);
    EXPECT_EQ(e->ready(e->user), 1);
    e->set_quality(r, RENDERER_QUALITY_LOW, e->user);
    EXPECT_EQ(e->ready(e->user), 0);
    EXPECT_EQ(size(s->a).width, 480.0f);
    e->set_quality(r, RENDERER_QUALITY_HIGH, e->user);
    EXPECT_EQ(e->ready(e->user), 1);
}

TEST_F(GodRaysTest, no_intensity_is_never_active_and_removal_gives_the_state_back)
{
    GodRaysParams p = god_rays_params_default();
    p.intensity = 0.0f;
    GodRaysState *s = add(&p);
    ASSERT_NE(s, nullptr);
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->handle);
    EXPECT_EQ(e->ready(e->user), 0);
    EXPECT_EQ(counting.live, 1);
    renderer_remove_feature(r, s->handle);
    EXPECT_EQ(counting.live, 0);
}

TEST_F(GodRaysTest, adding_off_the_main_thread_stops_the_program)
{
    make();
    EXPECT_DEATH(std::thread([&] { renderer_god_rays_add(r, alloc(), nullptr); }).join(),
                 literal_regex("assert triggered: renderer_god_rays_add: main thread only"));
}

}  // namespace
