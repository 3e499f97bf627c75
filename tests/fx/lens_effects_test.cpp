// Light shafts, lens flare and depth of field: the per-frame numbers their passes read, and the
// features' targets and switches on lavapipe.
#include "engine/rendering/features/fog.h"
#include "engine/rendering/features/fx_common.h"
#include "engine/rendering/features/god_rays.h"
#include "engine/rendering/features/lens_flare.h"
#include "engine/rendering/post_dof.h"
#include "engine/rendering/renderer_output.h"
#include "fx/fx_fixture.h"
#include "gpu/pipelines_wait.h"
#include "gpu/texture_readback.h"
#include "support/death.h"
#include "support/log_watch.h"

#include <math.h>
#include <string.h>

#include <thread>

namespace {

// clip = (x, y, z, -z): a camera at the origin looking down -z whose ndc is x / -z, y / -z.
mat4 plain_projection()
{
    // Elements are stored column by column, so m[11] puts -z into clip w, while m[10] and m[14]
    // make clip z = -0.5z + 0.1. A point at z = -2 gets w = 2 and depth (1 + 0.1) / 2 = 0.55. The
    // expected depths further down are worked out from the same formula.
    mat4 m{};
    m.m[0] = 1.0f;
    m.m[5] = 1.0f;
    m.m[10] = -0.5f;
    m.m[11] = -1.0f;
    m.m[14] = 0.1f;
    return m;
}

// One sun direction and what god_rays_make_uniforms must make of it. The distances noted in the
// table are in screen units, where the whole width is 1, so an ndc x of 1.8 is 0.9 from the
// centre.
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
        // Left uninitialised on purpose of the check below: a rejected sun promises nothing about
        // the contents, so u may only be read after a true result.
        GodRaysUniforms u;
        const bool drawn = god_rays_make_uniforms(&u, &p, 2, c.toward_sun, &vp, &vp, 1920, 1080);
        EXPECT_EQ(drawn, c.drawn) << c.toward_sun.x << " " << c.toward_sun.y << " " << c.toward_sun.z;
        // The zero strengths in the rejected rows are fillers; the return value alone is compared
        // for them.
        if (c.drawn) {
            EXPECT_NEAR(u.strength, c.strength, 1e-4f);
        }
    }
    GodRaysUniforms u;
    // Ndc (0.5, 0.5) maps to u = 0.5 + 0.5 / 2 = 0.75 and, with v flipped, to 0.5 - 0.5 / 2 =
    // 0.25. An off-centre sun is needed here because the centre would hide a missing flip.
    ASSERT_TRUE(god_rays_make_uniforms(&u, &p, 2, v3{0.5f, 0.5f, -1}, &vp, &vp, 1920, 1080));
    EXPECT_FLOAT_EQ(u.sun_u, 0.75f);
    EXPECT_FLOAT_EQ(u.sun_v, 0.25f);  // v runs downwards
    EXPECT_NEAR(u.aspect, 1920.0f / 1080.0f, 1e-6f);
    EXPECT_EQ(u.sky_depth, 1e-5f);
}

TEST(GodRaysMath, zero_fields_fall_back_and_samples_never_drop_under_8)
{
    const mat4 vp = plain_projection();
    // The wanted count is the request over the divisor, with a floor of 8. A request of 10 at
    // divisor 2 would be 5 and is raised to 8, while 0 at divisor 2 gives 16, the same as a
    // request for 32 would.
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
    // Everything but the intensity is zero, so each shape term must come from its fallback. The
    // sun is at the centre with w = 1, where the fade is 1, and the strength is therefore the bare
    // intensity of 2.
    GodRaysParams p{};
    p.intensity = 2.0f;
    GodRaysUniforms u;
    ASSERT_TRUE(god_rays_make_uniforms(&u, &p, 2, v3{0, 0, -1}, &vp, &vp, 640, 360));
    EXPECT_FLOAT_EQ(u.density, 0.85f);
    EXPECT_FLOAT_EQ(u.decay, 0.96f);
    EXPECT_FLOAT_EQ(u.falloff_radius, 0.75f);
    EXPECT_FLOAT_EQ(u.clamp_max, 12.0f);
    EXPECT_FLOAT_EQ(u.strength, 2.0f);
    // Intensity is the exception to the fallback rule: zero means no shafts, and the call reports
    // that there is nothing to draw.
    p.intensity = 0.0f;
    EXPECT_FALSE(god_rays_make_uniforms(&u, &p, 2, v3{0, 0, -1}, &vp, &vp, 640, 360));
    // A sky distance lands on the projection's depth for that distance.
    p = god_rays_params_default();
    // At 10 units the view z is -10, so the depth is (5 + 0.1) / 10 = 0.51. This replaces the
    // fixed 1e-5 that the default parameters gave in the test above.
    p.sky_distance = 10.0f;
    ASSERT_TRUE(god_rays_make_uniforms(&u, &p, 2, v3{0, 0, -1}, &vp, &vp, 640, 360));
    EXPECT_NEAR(u.sky_depth, (-0.5f * -10.0f + 0.1f) / 10.0f, 1e-6f);
}

TEST(GodRaysMath, targets_are_the_post_size_over_the_divisor_rounded_up)
{
    // Rounding up shows only for sizes that the divisor does not divide: 641 / 4 is 160.25 and
    // becomes 161. A size of 0 still yields one texel, so that a target can be created.
    EXPECT_EQ(god_rays_target_size(1920, 4), 480u);
    EXPECT_EQ(god_rays_target_size(1080, 4), 270u);
    EXPECT_EQ(god_rays_target_size(1920, 2), 960u);
    EXPECT_EQ(god_rays_target_size(641, 4), 161u);
    EXPECT_EQ(god_rays_target_size(0, 4), 1u);
}

// A square target cleared once: a depth-only one to `value`, or a colour one to grey `value`.
GpuRenderTarget cleared_target(u32 size, bool depth, f32 value)
{
    // Both formats are filled in whatever the kind, and depth_only decides which one counts. The
    // caller owns the result and has to destroy it.
    GpuRenderTargetDesc td{};
    td.name = "effect test input";
    td.width = td.height = size;
    td.depth_only = depth;
    td.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    const GpuRenderTarget t = gpu_make_render_target(&td);
    // The clear is an empty pass in a frame of its own, so this helper must not be called between
    // another gpu_begin_frame and gpu_end_frame.
    gpu_begin_frame();
    GpuPassDesc pd{};
    pd.render_target = t;
    pd.clear_depth = value;
    for (u32 i = 0; i < 3; i++) pd.clear_color[i] = value;
    pd.clear_color[3] = 1.0f;
    gpu_begin_pass(&pd);
    gpu_end_pass();
    gpu_end_frame();
    return t;
}

// The brightest red of a texture: packed 11-bit floats or halves, both ordered like the value.
u32 red_peak(GpuTexture texture, u32 texel_bytes)
{
    // Works by comparing raw bits: in these formats the exponent sits above the mantissa, so a
    // larger non-negative float is also a larger integer. The result is good for comparing two
    // peaks of the same format, not as a brightness.
    const std::vector<u8> texels = read_texture(texture);
    u32 peak = 0;
    // The bound keeps a whole texel inside the buffer, which also covers the fixed 4-byte copy
    // below as long as texel_bytes is at least 4. An empty read-back gives a peak of 0.
    for (size_t i = 0; i + texel_bytes <= texels.size(); i += texel_bytes) {
        u32 v;
        memcpy(&v, texels.data() + i, 4);
        // Red is in the low bits in both layouts. Four-byte texels keep the 11 bits of packed red;
        // wider ones keep 15 bits of the half, which drops its sign and the green half above it.
        v &= texel_bytes == 4 ? 0x7FFu : 0x7FFFu;
        peak = v > peak ? v : peak;
    }
    return peak;
}

class GodRaysTest : public FxTest {
  protected:
    // Builds the renderer, then adds the feature with p, or with null when a test has no
    // parameters of its own. The render size has to be set before the add, because the targets are
    // sized from it.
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
    // Before any quality call the divisor is 4: 1920 / 4 = 480 and 1080 / 4 = 270. The sun
    // visibility target is a single texel wide and does not follow the render size.
    EXPECT_EQ(size(s->a).width, 480.0f);
    EXPECT_EQ(size(s->b).height, 270.0f);
    EXPECT_EQ(size(s->sun_visibility).width, 1.0f);
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->handle);
    ASSERT_NE(e, nullptr);
    // The entry's callbacks are called directly, with its own user pointer, so the switch is
    // tested without running a frame. Ultra halves the post size, 1920 / 2 = 960, and uses a
    // sample divisor of 1.
    e->set_quality(r, RENDERER_QUALITY_ULTRA, e->user);
    EXPECT_EQ(size(s->a).width, 960.0f);
    EXPECT_EQ(size(s->a).height, 540.0f);
    EXPECT_EQ(s->sample_divisor, 1u);
    EXPECT_EQ(e->ready(e->user), 1);
    // Low turns the feature off through ready alone; the targets stay allocated and go back to a
    // quarter of the size. High must be able to turn it on again, so the off state may not stick.
    e->set_quality(r, RENDERER_QUALITY_LOW, e->user);
    EXPECT_EQ(e->ready(e->user), 0);
    EXPECT_EQ(size(s->a).width, 480.0f);
    e->set_quality(r, RENDERER_QUALITY_HIGH, e->user);
    EXPECT_EQ(e->ready(e->user), 1);
}

TEST_F(GodRaysTest, shafts_are_drawn_only_for_a_sun_inside_the_fade_and_dim_with_it)
{
    GodRaysState *s = add();
    ASSERT_NE(s, nullptr);
    // The draws below need finished pipelines; without the wait the result would depend on how
    // fast they compile.
    wait_for_pipelines();
    // Depth 0 is open sky under reverse depth, so nothing hides the sun, and the grey of 4 gives
    // the shafts a bright source to gather. What differs between the runs is the sun alone.
    const GpuRenderTarget color = cleared_target(64, false, 4.0f), depth = cleared_target(64, true, 0.0f);
    RendererView view{};
    view.view_proj_unjittered = view.proj_unjittered = plain_projection();
    view.width = view.height = 64;
    // Full strength; half way up the ramp toward the camera plane (same screen place); past the
    // edge fade; behind the camera.
    const v3 suns[] = {{0, 0, -1}, {0, 0, -0.15f}, {2.2f, 0, -1}, {0, 0, 1}};
    u32 peak[4];
    for (u32 i = 0; i < 4; i++) {
        gpu_begin_frame();
        // Each sun gets its own frame, and the target is read only after that frame has ended.
        const bool drawn = god_rays_render(s, &view, suns[i], gpu_get_render_target_color(color, 0),
                                           gpu_get_render_target_depth(depth), false);
        gpu_end_frame();
        EXPECT_EQ(drawn, i < 2) << i;
        // When nothing was drawn the target says nothing about this sun, so it is not read and the
        // peak is set to 0. Its texels are 8 bytes wide, which selects the half-float mask.
        peak[i] = drawn ? red_peak(gpu_get_render_target_color(s->a, 0), 8) : 0;
    }
    EXPECT_GT(peak[0], 0u);
    EXPECT_GT(peak[1], 0u);
    // The second sun sits at the same place on screen but has w = 0.15, for which the strength
    // test expects 0.5. The dimming can therefore only come from the w ramp, not from the sun's
    // position.
    EXPECT_LT(peak[1], peak[0]);
    gpu_destroy_render_target(color);
    gpu_destroy_render_target(depth);
}

TEST_F(GodRaysTest, no_intensity_is_never_active_and_removal_gives_the_state_back)
{
    GodRaysParams p = god_rays_params_default();
    p.intensity = 0.0f;
    GodRaysState *s = add(&p);
    ASSERT_NE(s, nullptr);
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->handle);
    EXPECT_EQ(e->ready(e->user), 0);
    // A feature that draws nothing is still added and holds one live allocation; removal has to
    // bring the count back to 0.
    EXPECT_EQ(counting.live, 1);
    renderer_remove_feature(r, s->handle);
    EXPECT_EQ(counting.live, 0);
}

TEST_F(GodRaysTest, adding_off_the_main_thread_stops_the_program)
{
    make();
    // The statement runs in a child process, so the parent survives the assert. The join keeps the
    // child from finishing the statement before the thread has reached it.
    EXPECT_DEATH(std::thread([&] { renderer_god_rays_add(r, alloc(), nullptr); }).join(),
                 literal_regex("assert triggered: renderer_god_rays_add: main thread only"));
}

LensFlareView flare_view()
{
    // The origin stays zero, so a source's position is already relative to the camera unless a
    // test moves the view.
    LensFlareView v{};
    v.view_proj = plain_projection();
    v.width = 1920;
    v.height = 1080;
    return v;
}

// One source against one fade range. The source lists x, y, z, then a fourth number that is 0 here
// and 1 for the placed source in the next test, then r, g, b. With a white source the red that
// comes out is the fade itself.
struct ProjectCase {
    const char *what;
    LensFlareSource source;
    f32 fade_start, fade_end;
    u32 allow_off_screen;
    f32 fade;  // 0: not stored
};

TEST(LensFlareMath, projection_fades_at_the_edge_and_drops_what_it_cannot_show)
{
    const ProjectCase cases[] = {
        {"centre", {0, 0, -1, 0, 1, 1, 1}, 1.1f, 1.8f, 0, 1.0f},
        {"behind the camera", {0, 0, 1, 0, 1, 1, 1}, 1.1f, 1.8f, 0, 0.0f},
        {"1.45 with the default range", {1.45f, 0, -1, 0, 1, 1, 1}, 1.1f, 1.8f, 1, 0.5f},
        {"1.45 with an inverted range", {1.45f, 0, -1, 0, 1, 1, 1}, 1.8f, 1.1f, 1, 0.5f},
        {"1.45 with an empty range", {1.45f, 0, -1, 0, 1, 1, 1}, 1.5f, 1.5f, 1, 0.5f},
        {"off screen", {1.2f, 0, -1, 0, 1, 1, 1}, 1.1f, 1.8f, 0, 0.0f},
        {"off screen, allowed", {1.2f, 0, -1, 0, 1, 1, 1}, 1.1f, 1.8f, 1, 0.944606f},
        // |x| - 2 rho h/w = 0.99 - 0.02025 < 1: still on screen
        {"inside the widened edge", {0, 0.99f, -1, 0, 1, 1, 1}, 1.1f, 1.8f, 0, 1.0f},
        {"past the widened edge", {0, 1.04f, -1, 0, 1, 1, 1}, 1.1f, 1.8f, 0, 0.0f},
        {"beyond the fade", {1.9f, 0, -1, 0, 1, 1, 1}, 1.1f, 1.8f, 1, 0.0f},
        {"black", {0, 0, -1, 0, 0, 0, 0}, 1.1f, 1.8f, 0, 0.0f},
    };
    const LensFlareView view = flare_view();
    for (const ProjectCase &c : cases) {
        LensFlareParams p = lens_flare_params_default();
        // The fade is a smoothstep from start to end. For 1.2 in 1.1 to 1.8, t = 0.1 / 0.7 =
        // 0.142857 and 1 - (3t² - 2t³) = 0.944606. At 1.45 t is 0.5, hence 0.5. The inverted and
        // the empty range must give that same 0.5 rather than a division by zero or a flipped
        // fade.
        p.edge_fade_start = c.fade_start;
        p.edge_fade_end = c.fade_end;
        p.allow_off_screen = c.allow_off_screen;
        LensFlareScreen screen[8];
        v3 color[8];
        u32 n = 0;
        const bool any = lens_flare_project(&p, &view, &c.source, 1, screen, color, &n);
        // A rejected source still takes up its slot and is counted. Its black colour marks it as
        // invisible, and this keeps slot numbers, and with them the bits of the visible mask, in
        // step with the source list.
        EXPECT_EQ(n, 1u) << c.what;
        EXPECT_EQ(any, c.fade > 0.0f) << c.what;
        if (c.fade > 0.0f) {
            EXPECT_NEAR(color[0].x, c.fade, 1e-5f) << c.what;
        }
        if (!any) {
            EXPECT_EQ(color[0].x, 0.0f) << c.what;
        }
    }
}

TEST(LensFlareMath, positions_are_taken_from_the_view_origin_and_keep_their_depth)
{
    LensFlareView view = flare_view();
    view.origin[0] = 100;
    view.origin[2] = -50;
    // One more source than the 8 slots of the output arrays, so the count must be cut to 8 or the
    // call would write past them. The other eight are zero, therefore black, and must not show up
    // in the mask.
    LensFlareSource sources[9] = {};
    sources[0] = LensFlareSource{100.5f, 0, -52, 1, 2, 2, 2};  // relative (0.5, 0, -2)
    const LensFlareParams p = lens_flare_params_default();
    LensFlareScreen screen[8];
    v3 color[8];
    u32 n = 0;
    ASSERT_TRUE(lens_flare_project(&p, &view, sources, 9, screen, color, &n));
    EXPECT_EQ(n, 8u);
    // Relative to the origin the source is at (0.5, 0, -2), so x is 0.5 / 2 = 0.25 and the depth
    // is (1 + 0.1) / 2 = 0.55. Forgetting the origin would give 100.5 / 52, far off screen.
    EXPECT_FLOAT_EQ(screen[0].x, 0.25f);
    EXPECT_FLOAT_EQ(screen[0].z, (-0.5f * -2.0f + 0.1f) / 2.0f);
    EXPECT_EQ(lens_flare_visible_mask(color, n), 1u);
}

TEST(LensFlareMath, reset_mask_restarts_new_sources_and_everything_after_a_gap)
{
    // A set bit makes that source start afresh instead of blending with its history. In
    // consecutive frames these are the bits visible now but not before: 0b011 without 0b001 leaves
    // 0b010. If the frame is not exactly the previous one plus 1, or the history is not valid,
    // every bit is set; the last row shows that a repeated frame number counts as a gap too.
    struct Case {
        u32 visible, previous, valid, previous_frame, frame, want;
    } cases[] = {
        {0b011, 0b001, 1, 10, 11, 0b010},  // source 1 just appeared
        {0b011, 0b011, 1, 10, 11, 0},
        {0b011, 0b001, 1, 10, 12, 0xFFFFFFFFu},  // a skipped frame
        {0b011, 0b001, 0, 10, 11, 0xFFFFFFFFu},  // nothing known
        {0b001, 0b001, 1, 10, 10, 0xFFFFFFFFu},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lens_flare_reset_mask(c.visible, c.previous, c.valid, c.previous_frame, c.frame), c.want);
}

TEST(LensFlareMath, blocks_carry_the_elements_shape_terms)
{
    // Each element below is built to hit particular limits: too few sides, an aspect of 0, a
    // negative intensity, terms beyond 1, and a shape number that is none of the named ones.
    LensFlareParams p = lens_flare_params_default();
    p.intensity = 1.0f;
    p.element_count = 5;
    p.elements[0] = LensFlareElement{LENS_FLARE_SHAPE_POLYGON, {1, 0.5f, 0, 1}, 2.0f, 0.3f, 0.1f, 0.0f, 90.0f, 1,
                                     1.5f, 2.0f, 0, 0, 1, 1.7f, 0};
    p.elements[1] = p.elements[0];
    p.elements[1].sides = 7;
    p.elements[2] = LensFlareElement{LENS_FLARE_SHAPE_CIRCLE, {1, 1, 1, 1}, -1.0f, 0, 0.2f, 2.0f, 0, 0, -1, 0, 0.4f};
    p.elements[3] = LensFlareElement{LENS_FLARE_SHAPE_STREAK, {1, 1, 1, 1}, 1.0f, 0, 0.2f, 1, 0, 0, 0, 0.5f, 0,
                                     0.05f, 0, 0, 3.0f};
    p.elements[4].shape = 9;
    const v3 colors[2] = {{1, 2, 3}, {0, 0, 0}};
    LensFlareDrawBlock d;
    lens_flare_fill_draw(&d, &p, colors, 2, 1920, 1080);
    // What the shape terms mean depends on the shape. For a polygon the last two are roundness and
    // sides; for the streak further down the same two places carry 0.05 and 3.
    EXPECT_EQ(d.shape_terms[0][3], 6.0f);  // sides 1 → 6
    EXPECT_EQ(d.shape_terms[1][3], 7.0f);
    EXPECT_EQ(d.shape_terms[0][2], 1.0f);  // roundness clamped
    // The input of 1.5 is held just under 1.
    EXPECT_FLOAT_EQ(d.shape_terms[0][0], 0.999f);
    EXPECT_FLOAT_EQ(d.shape_terms[0][1], 1.0f);  // falloff 2 → clamped to 1 → e^0
    EXPECT_FLOAT_EQ(d.color_rotation[0][0], 2.0f);
    // The colour is converted from sRGB to linear before scaling: 0.5 becomes 0.21404114, and the
    // element's intensity of 2 doubles it. Red is 1 in both spaces and simply gives 2.
    EXPECT_NEAR(d.color_rotation[0][1], 0.21404114f * 2.0f, 1e-5f);
    // Rotation is given in degrees and stored in radians: 90 becomes pi / 2.
    EXPECT_NEAR(d.color_rotation[0][3], 1.5707963f, 1e-6f);
    EXPECT_EQ(d.placement[0][1], 0.1f);  // aspect 0 counts as 1
    EXPECT_EQ(d.shape_flags[0][1], 1u);
    EXPECT_EQ(d.color_rotation[2][0], 0.0f);  // negative intensity
    // The second extent is size times aspect: 0.2 × 2 = 0.4. It happens to equal the rim value of
    // 0.4 in the same element, which is a different term.
    EXPECT_EQ(d.placement[2][1], 0.4f);
    EXPECT_EQ(d.placement[2][3], 1.1f);       // circle with a rim
    EXPECT_EQ(d.shape_terms[2][0], 0.0f);
    // The falloff becomes an exponential factor: 0 gives e^4, about 54.6, while the clamped 1 of
    // the first element gives e^0 = 1.
    EXPECT_FLOAT_EQ(d.shape_terms[2][1], expf(4.0f));
    EXPECT_EQ(d.shape_terms[3][2], 0.05f);
    EXPECT_EQ(d.shape_terms[3][3], 3.0f);
    EXPECT_EQ(d.shape_terms[4][2], 0.0f);
    EXPECT_EQ(d.source_color[0][2], 3.0f);
    // The second source is black, yet it is counted, since slots are kept for invisible sources.
    EXPECT_EQ(d.source_count, 2.0f);
    EXPECT_EQ(d.element_count, 5.0f);
    EXPECT_NEAR(d.aspect, 1920.0f / 1080.0f, 1e-6f);

    LensFlareScreen screen[2] = {{0.5f, -0.25f, 0, 0}, {}};
    LensFlareOcclusionBlock o;
    // Zero radius, and zero height in the call below, check the fallbacks: the radius becomes
    // 0.018, and the height counts as 1, so the aspect is 1920 / 1 instead of infinite.
    p.occlusion_radius = 0.0f;
    lens_flare_fill_occlusion(&o, &p, screen, 2, 32, 13, 2, 0xFFFFFFFFu, 1, 1920, 0);
    EXPECT_EQ(o.sources[0][1], -0.25f);
    // The 13 passed in comes out as 5, which is 13 modulo 8.
    EXPECT_EQ(o.frame_phase, 5u);
    EXPECT_EQ(o.occlusion_radius, 0.018f);
    EXPECT_EQ(o.aspect, 1920.0f);
    EXPECT_EQ(o.visible_mask, 1u);
}

// An unknown level such as 7 gets the values of the middle levels, not those of the nearest known
// one.
TEST(LensFlareMath, quality_levels)
{
    struct Case {
        u32 level, divisor, samples;
    } cases[] = {{0, 4, 16}, {1, 2, 32}, {2, 2, 32}, {3, 2, 64}, {7, 2, 32}};
    for (const Case &c : cases) {
        u32 d, s;
        lens_flare_quality(c.level, &d, &s);
        EXPECT_EQ(d, c.divisor) << c.level;
        EXPECT_EQ(s, c.samples) << c.level;
    }
}

// A fog setup, the camera's height, the direction to the sun and the transmittance that should
// remain along that direction.
struct FogCase {
    const char *what;
    f32 density, base_height, falloff, start, max_distance, max_opacity;
    f32 camera_y;
    v3 to_sun;
    f32 want;
};

TEST(LensFlareMath, fog_between_the_camera_and_the_sun_dims_the_flare)
{
    const f32 e1 = expf(-1.0f);
    const FogCase cases[] = {
        {"no fog", 0.0f, 0, 0.2f, 0, 1000, 1, 0, {0, 1, 0}, 1.0f},
        // Without falloff the fog is even: depth = density × (max - start).
        {"even fog over its span", 0.01f, 0, 0, 10, 110, 1, 0, {0, 1, 0}, e1},
        {"even fog along a slant", 0.01f, 0, 0, 0, 100, 1, 0, {0.6f, 0.8f, 0}, e1},
        {"a start past the max distance leaves no fog", 1.0f, 0, 0, 200, 100, 1, 0, {0, 1, 0}, 1.0f},
        {"a negative start counts from the camera", 0.01f, 0, 0, -50, 100, 1, 0, {0, 1, 0}, e1},
        // A steep falloff keeps the fog under its base: only the climb below it counts.
        {"the climb through a ground layer", 0.02f, 50, 1000, 0, 1000, 1, 0, {0, 1, 0}, e1},
        {"the span starts higher up the layer", 0.025f, 50, 1000, 10, 1000, 1, 0, {0, 1, 0}, e1},
        {"the camera's height moves the layer", 0.05f, 50, 1000, 0, 1000, 1, 30, {0, 1, 0}, e1},
        {"a camera above the layer looking up", 1.0f, 50, 1000, 0, 1000, 1, 60, {0, 1, 0}, 1.0f},
        {"thick fog stops at the max opacity", 5.0f, 0, 0, 0, 100, 0.75f, 0, {0, 1, 0}, 0.25f},
    };
    // Most rows are chosen so that density times the length spent in fog is 1, which leaves e^-1.
    // Even fog: 0.01 × (110 - 10). Layer with its base at 50: 0.02 × 50 from the ground, 0.025 ×
    // (50 - 10) when the span starts at 10, and 0.05 × (50 - 30) from a camera at 30. The thick
    // row has 5 × 100 = 500, practically opaque, so the opacity limit leaves 1 - 0.75 = 0.25.
    for (const FogCase &c : cases) {
        HeightFogParams p = height_fog_defaults();
        p.density = c.density;
        p.base_height = c.base_height;
        p.height_falloff = c.falloff;
        p.start_distance = c.start;
        p.max_distance = c.max_distance;
        p.max_opacity = c.max_opacity;
        EXPECT_NEAR(lens_flare_fog_transmittance(&p, c.camera_y, c.to_sun), c.want, 1e-4f) << c.what;
    }

    // The sun's colour carries the transmittance.
    RendererMainLight light{};
    light.valid = 1;
    // Light travels down and the vector has length 2, so the source must be both reversed and
    // normalised to reach y = 1.
    light.direction = v3{0, -2, 0};
    light.color = v3{1, 0.5f, 0.25f};
    light.intensity = 8.0f;
    const LensFlareParams lp = lens_flare_params_default();
    const LensFlareSource src = lens_flare_sun_source(&lp, &light, 0.5f);
    EXPECT_FLOAT_EQ(src.y, 1.0f);
    // Colour × intensity × transmittance: 1 × 8 × 0.5 = 4 for red and 0.25 × 8 × 0.5 = 1 for blue.
    EXPECT_FLOAT_EQ(src.r, 4.0f);
    EXPECT_FLOAT_EQ(src.b, 1.0f);
}

class LensFlareTest : public FxTest {};

TEST_F(LensFlareTest, default_params_are_never_active_and_too_many_elements_are_cut)
{
    make();
    r->render_width = 1920;
    r->render_height = 1080;
    const RendererFeatureHandle h = renderer_lens_flare_add(r, alloc(), nullptr);
    ASSERT_NE(h, 0u);
    const RendererFeatureEntry *e = renderer_feature_entry(r, h);
    // Null parameters are accepted and the feature is added, but it does not become ready.
    EXPECT_EQ(e->ready(e->user), 0);
    renderer_remove_feature(r, h);
    EXPECT_EQ(counting.live, 0);

    LensFlareParams p = lens_flare_params_default();
    p.element_count = 40;
    // The watch has to exist before the add, because the message is logged during that call.
    LogWatch log;
    const RendererFeatureHandle h2 = renderer_lens_flare_add(r, alloc(), &p);
    ASSERT_NE(h2, 0u);
    EXPECT_EQ(log.count("lens flare: 40 elements, the limit is 32"), 1u) << log.text();
    LensFlareState *s = renderer_lens_flare_state(r);
    // Too many elements are not a reason to refuse the feature: it is added, warns once and keeps
    // 32.
    EXPECT_EQ(s->params.element_count, 32u);
    EXPECT_EQ(gpu_get_render_target_extent(s->target, 0).width, 960.0f);
    e = renderer_feature_entry(r, h2);
    EXPECT_EQ(e->ready(e->user), 1);
    // Low goes from a divisor of 2 to 4, so 1920 gives 480 instead of 960, and 16 samples are
    // used, as in the first row of the quality table.
    e->set_quality(r, RENDERER_QUALITY_LOW, e->user);
    EXPECT_EQ(gpu_get_render_target_extent(s->target, 0).width, 480.0f);
    EXPECT_EQ(s->occlusion_samples, 16u);
}

TEST_F(LensFlareTest, the_flare_fades_out_behind_a_box_and_back_when_it_moves_away)
{
    make();
    r->render_width = 128;
    r->render_height = 128;
    LensFlareParams p = lens_flare_params_default();
    // A single white circle keeps the target's peak tied to one source's visibility.
    p.element_count = 1;
    p.elements[0].shape = LENS_FLARE_SHAPE_CIRCLE;
    p.elements[0].color = ColorF32{1, 1, 1, 1};
    p.elements[0].intensity = 1.0f;
    p.elements[0].size = 0.3f;
    p.elements[0].aspect = 1.0f;
    p.elements[0].falloff = 1.0f;
    ASSERT_NE(renderer_lens_flare_add(r, alloc(), &p), 0u);
    LensFlareState *s = renderer_lens_flare_state(r);
    while (gpu_compute_pipeline_status(s->occlusion) == 0 || gpu_pipeline_status(s->draw) == 0) gpu_wait_idle();

    // Reverse depth: 0 is open sky; the box's near depth covers the whole view.
    GpuRenderTarget depth[2] = {cleared_target(64, true, 0.0f), cleared_target(64, true, 1.0f)};
    LensFlareView view{};
    view.view_proj = plain_projection();
    view.width = view.height = 64;
    const LensFlareSource sun{0, 0, -1, 0, 1, 1, 1};
    // Must rise by one per step. A repeated or skipped number would count as a gap, restart the
    // history and turn the gradual fade into a jump.
    u32 frame = 1;
    // Renders one frame against the chosen depth and returns the peak as raw bits of packed 11-bit
    // red. All steps share the same state, because the fade lives in the history it carries from
    // frame to frame.
    auto step = [&](u32 which) {
        gpu_begin_frame();
        const bool drawn = lens_flare_render(s, &view, gpu_get_render_target_depth(depth[which]), false, 0, frame++,
                                             &sun, 1);
        gpu_end_frame();
        EXPECT_TRUE(drawn);
        return red_peak(gpu_get_render_target_color(s->target, 0), 4);
    };
    // The first frame has no history to blend with, so it shows the full flare at once. That makes
    // it the reference that the later frames have to return to.
    const u32 open = step(0);
    EXPECT_GT(open, 0u);
    // Covered: dimmer each frame, never a jump to black.
    u32 last = open;
    for (u32 i = 0; i < 4; i++) {
        const u32 now = step(1);
        EXPECT_LT(now, last) << "covered frame " << i;
        EXPECT_GT(now, 0u) << "covered frame " << i;
        last = now;
    }
    // Uncovered: brighter each frame, back toward the open flare.
    for (u32 i = 0; i < 4; i++) {
        const u32 now = step(0);
        EXPECT_GT(now, last) << "open frame " << i;
        EXPECT_LE(now, open) << "open frame " << i;
        last = now;
    }
    // The approach to the open value is gradual, so enough frames are run for the remaining
    // difference to vanish in the 11-bit format. Only then can the peaks be compared for equality.
    for (u32 i = 0; i < 40; i++) last = step(0);
    EXPECT_EQ(last, open);
    for (GpuRenderTarget t : depth) gpu_destroy_render_target(t);
}

// ---- Depth of field. ----

// Reverse depth with the near plane at 0.1 and no far plane; 60 degrees of vertical view.
void lens_projection(f32 out[16])
{
    // Slot 10 stays zero, which removes the far plane: depth is 0.1 / distance, so 1 at the near
    // plane, 0.01 at 10 units and toward 0 at infinity. The factor 1.7320508 is 1 / tan(30°), and
    // x is divided by the 16:9 aspect.
    memset(out, 0, 16 * sizeof(f32));
    out[0] = 1.7320508f / (1920.0f / 1080.0f);
    out[5] = 1.7320508f;
    out[11] = -1.0f;
    out[14] = 0.1f;
}

DofSettings physical()
{
    // A 50 mm lens at f/2.8 focused at 5 m, with lengths in metres. All other settings stay zero,
    // so a test changes only what it is about.
    DofSettings s{};
    s.dof_mode = DOF_MODE_PHYSICAL;
    s.dof_focus_distance = 5.0f;
    s.dof_focal_length = 0.05f;
    s.dof_aperture = 2.8f;
    return s;
}

TEST(DofParamsMath, physical_and_range_terms)
{
    f32 proj[16];
    lens_projection(proj);
    DofParams p;
    DofSettings s = physical();
    dof_make_params(&p, &s, proj, 1920, 1080, 1920, 1080);
    // k = 1080 × 1.7320508 × 0.025 / (4.95 × 5.6)
    const f32 k = 1080.0f * 1.7320508f * 0.025f / (4.95f * 5.6f);
    // k is about 1.687, giving a scale of 42.18 and a bias of -0.8435. At the focus distance the
    // depth is 0.1 / 5 = 0.02, and 42.18 × 0.02 - 0.8435 is 0: the blur vanishes exactly where the
    // lens is focused.
    EXPECT_NEAR(p.coc_scale, k * 2.5f / 0.1f, 1e-3f);
    EXPECT_NEAR(p.coc_bias, -0.5f * k, 1e-5f);
    EXPECT_NEAR(p.max_radius, 16.0f, 1e-4f);
    EXPECT_EQ(p.mode, 1.0f);
    EXPECT_EQ(p.range_start, 0.0f);
    EXPECT_EQ(p.view_a, 2.0f);
    EXPECT_EQ(p.view_b, 1.0f);
    EXPECT_EQ(p.size[0], 1920.0f);
    EXPECT_EQ(p.half_size[1], 540.0f);
    // Tiles are 8 post pixels wide and high: 1920 / 8 = 240 and 1080 / 8 = 135.
    EXPECT_EQ(p.tiles[0], 240.0f);
    EXPECT_EQ(p.tiles[1], 135.0f);
    EXPECT_EQ(p.proj14, 0.1f);

    // Lens 0 and aperture 0 fall back to 50 mm and f/5.6; a focus nearer than the lens is
    // raised to just past it.
    DofSettings z = physical();
    z.dof_focal_length = 0.0f;
    z.dof_aperture = 0.0f;
    z.dof_focus_distance = 0.01f;
    dof_make_params(&p, &z, proj, 1920, 1080, 1920, 1080);
    // Raising the focus to 1.0001 times the focal length keeps the difference a - 0.05 positive,
    // at 0.000005. With the raw 0.01 it would be negative and flip the sign of the blur.
    const f32 a = 0.05f * 1.0001f;
    const f32 k0 = 1080.0f * 1.7320508f * 0.025f / ((a - 0.05f) * 11.2f);
    // Checked as a ratio because the value is in the hundreds of thousands, and subtracting two
    // nearly equal floats costs most of their digits.
    EXPECT_NEAR(p.coc_scale / (k0 * 0.5f * a / 0.1f), 1.0f, 1e-3f);

    DofSettings r{};
    r.dof_mode = DOF_MODE_RANGE;
    r.dof_range_start = 10.0f;
    r.dof_range_end = 4.0f;
    r.dof_range_max_radius = 100.0f;  // far past the cap
    dof_make_params(&p, &r, proj, 1920, 1080, 960, 540);
    // The radius of 100 is cut to 2 here, whereas the physical mode above reached 16.
    EXPECT_EQ(p.max_radius, 2.0f);
    EXPECT_EQ(p.range_radius, 2.0f);
    // An end of 4 lies before the start of 10 and is raised to it, so the range is empty rather
    // than reversed.
    EXPECT_EQ(p.range_end, 10.0f);
    EXPECT_EQ(p.coc_scale, 0.0f);
    EXPECT_EQ(p.mode, 2.0f);
    EXPECT_EQ(p.render_scale[0], 0.5f);
    r.dof_range_max_radius = 1.0f;
    dof_make_params(&p, &r, proj, 1920, 1080, 1920, 1080);
    // The factor is 1 / 1080 and 960 is half the post width, so a radius of 1 becomes 0.889. It
    // stays under the cap, which shows the scaling that the previous call hid.
    EXPECT_NEAR(p.max_radius, 960.0f * 0.0009259259f, 1e-6f);
}

TEST(DofParamsMath, blades_quality_and_colour_mips)
{
    f32 proj[16];
    lens_projection(proj);
    // Fewer than three blades cannot enclose an opening, so 1 and 2 are treated like 0, with a
    // cosine of 1. From three on the term is cos(pi / n): 0.5 for three and about 0.866 for six.
    struct Blades {
        i32 count;
        f32 blade_count, cos_term;
    } blades[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 3, 0.5f}, {6, 6, cosf(3.14159265f / 6)}};
    for (const Blades &b : blades) {
        DofSettings s = physical();
        s.dof_blade_count = b.count;
        DofParams p;
        dof_make_params(&p, &s, proj, 64, 64, 64, 64);
        EXPECT_EQ(p.blade_count, b.blade_count) << b.count;
        EXPECT_NEAR(p.blade_cos, b.cos_term, 1e-6f) << b.count;
    }
    // The default setting has to come out the same as medium.
    struct Quality {
        i32 quality;
        f32 want;
    } qualities[] = {{DOF_QUALITY_DEFAULT, 3}, {DOF_QUALITY_LOW, 2}, {DOF_QUALITY_MEDIUM, 3}, {DOF_QUALITY_HIGH, 4}};
    for (const Quality &q : qualities) {
        DofSettings s = physical();
        s.quality = q.quality;
        DofParams p;
        dof_make_params(&p, &s, proj, 64, 64, 64, 64);
        EXPECT_EQ(p.quality, q.want) << q.quality;
    }
    EXPECT_EQ(dof_quality_from_level(0), DOF_QUALITY_LOW);
    EXPECT_EQ(dof_quality_from_level(1), DOF_QUALITY_MEDIUM);
    EXPECT_EQ(dof_quality_from_level(2), DOF_QUALITY_HIGH);
    EXPECT_EQ(dof_quality_from_level(3), DOF_QUALITY_HIGH);
    // Half sizes (n + 1) / 2 of 1, 2-3, 4-7, 8 and up on the shorter side.
    struct Mips {
        // The shorter side decides. A width of 14 has a half size of 7 and gets 3 mips, 15 has 8
        // and gets 4, and 1920 × 1080 shows that the count stops at 4.
        u32 w, h;
        f32 want;
    } mips[] = {{2, 100, 1}, {3, 100, 2}, {6, 100, 2}, {7, 100, 3}, {14, 100, 3}, {15, 100, 4}, {1920, 1080, 4}};
    for (const Mips &m : mips) {
        DofSettings s = physical();
        // A curvature of 1.5, beyond 1 and set without any blades, must come out as a
        // blade_curvature of 0.
        s.dof_blade_curvature = 1.5f;
        DofParams p;
        dof_make_params(&p, &s, proj, m.w, m.h, m.w, m.h);
        EXPECT_EQ(p.color_mips, m.want) << m.w;
        // The parameters and the image sizes each carry a mip count; they have to agree, or a pass
        // could sample a level that was not made.
        EXPECT_EQ((f32)dof_sizes(m.w, m.h).color_mips, m.want) << m.w;
        EXPECT_EQ(p.blade_curvature, 0.0f);
    }
}

TEST(DofParamsMath, tiles_halve_three_times_rounding_up)
{
    const DofSizes z = dof_sizes(1921, 1081);
    // Each step rounds up so that the last odd column keeps a tile: 1921 to 961, 481 and 241, and
    // 1081 to 541, 271 and 136.
    EXPECT_EQ(z.half_width, 961u);
    EXPECT_EQ(z.quarter_width, 481u);
    EXPECT_EQ(z.tile_width, 241u);
    EXPECT_EQ(z.tile_height, 136u);
    EXPECT_EQ(z.list_rows_bytes, 136u * 8u);
    EXPECT_EQ(z.list_info_bytes, 48u);
    // Room for every tile at 8 bytes each, so a list fits even if all tiles land in it.
    EXPECT_EQ(z.tile_list_bytes, 241u * 136u * 8u);
    // A size of 0 is raised to 1, so every image still has at least one texel.
    const DofSizes one = dof_sizes(0, 1);
    EXPECT_EQ(one.tile_width, 1u);
    EXPECT_EQ(one.color_mips, 1u);
}

constexpr u32 DW = 96, DH = 64;

// White bars on black at x 12 .. 27 (sharp side) and 64 .. 79 (blurred side), on every layer.
void bars(std::vector<f32> *color)
{
    // Works for any number of layers: a layer is a whole number of rows, so the index modulo the
    // width remains the column.
    for (size_t i = 0; i < color->size() / 4; i++) {
        const u32 x = (u32)(i % DW);
        const bool bar = (x >= 12 && x < 28) || (x >= 64 && x < 80);
        for (u32 c = 0; c < 3; c++) (*color)[i * 4 + c] = bar ? 1.0f : 0.0f;
        (*color)[i * 4 + 3] = 1.0f;
    }
}

// The near bar keeps its hard edges; the far one spills light and loses its step.
void expect_sharp_near_blurred_far(const std::vector<u8> &texels)
{
    // Expects 8-byte half-float texels. A fatal failure leaves only this helper, not the test that
    // called it.
    ASSERT_EQ(texels.size(), DW * DH * 8u);
    // Red halves; positive halves order like their values (0x2E66 is 0.1, 0x3B33 is 0.9).
    auto red = [&](u32 x, u32 y) {
        u16 h;
        memcpy(&h, &texels[(y * DW + x) * 8], 2);
        return h;
    };
    // The rows are spread over the height, so a fault limited to one band of tiles is noticed.
    for (u32 y : {8u, 32u, 56u}) {
        // Pixels 11 and 12, and 27 and 28, lie on either side of the sharp bar's edges. Pixel 62
        // is two outside the blurred bar and must have gained light, while 64, its first pixel,
        // must have lost some.
        EXPECT_LT(red(11, y), 0x2E66) << y;
        EXPECT_GT(red(12, y), 0x3B33) << y;
        EXPECT_GT(red(27, y), 0x3B33) << y;
        EXPECT_LT(red(28, y), 0x2E66) << y;
        EXPECT_GT(red(62, y), 0x2E66) << y;
        EXPECT_LT(red(64, y), 0x3B33) << y;
    }
}

class DofTest : public FxTest {
  protected:
    // The pipelines compiled and the images made for a DW × DH post size.
    void ready_state(DofState *s)
    {
        // Compilation finishes in the background, so the loop below waits for every pipeline
        // before the images are made. The caller ends with dof_destroy.
        for (u32 i = 0; i < DOF_PIPELINE_COUNT; i++) s->pipelines[i] = fx_make_compute(k_dof_pipeline_names[i]);
        while (!dof_pipelines_ready(s)) gpu_wait_idle();
        dof_init(s, DW, DH, 0);
    }
    static GpuTexture upload(GpuTextureFormat f, u32 texel, const void *data, u32 layers = 1)
    {
        GpuTextureMipsDesc d{};
        d.kind = layers > 1 ? GPU_TEXTURE_2D_ARRAY : GPU_TEXTURE_2D;
        d.format = f;
        d.width = DW, d.height = DH, d.depth_or_layers = layers, d.mip_count = 1;
        d.data = data;
        // The layers lie one after another in data, so the buffer must hold all of them. The
        // caller destroys the texture.
        d.data_size = DW * DH * texel * layers;
        d.label = "dof test input";
        return gpu_make_texture_mips(&d);
    }
    // One run over uploaded linear depth and RGBA32F colour; the output, once the GPU is done.
    static GpuTexture render(DofState *s, const std::vector<f32> &depth, const std::vector<f32> &color,
                             const DofParams *p)
    {
        const GpuTexture dt = upload(GPU_TEXTURE_FORMAT_R32F, 4, depth.data());
        const GpuTexture ct = upload(GPU_TEXTURE_FORMAT_RGBA32F, 16, color.data());
        gpu_wait_idle();  // the uploads land before the frame reads them
        gpu_begin_frame();
        const GpuTexture out = dof_render(s, ct, dt, true, p);
        gpu_end_frame();
        // Waiting here lets the inputs be destroyed right away. The returned texture belongs to
        // the state, so it has to be read before dof_destroy.
        gpu_wait_idle();
        gpu_destroy_texture(dt);
        gpu_destroy_texture(ct);
        return out;
    }
    // Linear depth 2 (sharp) left of x = 40, 50 (blurred) from there on, with range 5 .. 10.
    static DofParams near_sharp_far_blurred(std::vector<f32> *depth)
    {
        // The step at x = 40 falls on a tile border, 40 / 8 = 5, so no tile mixes both depths.
        // Depth 2 lies before the range start of 5 and 50 lies past its end of 10, which gives one
        // half no blur and the other the full radius.
        depth->assign(DW * DH, 0.0f);
        for (u32 y = 0; y < DH; y++)
            for (u32 x = 0; x < DW; x++) (*depth)[y * DW + x] = x < 40 ? 2.0f : 50.0f;
        f32 proj[16];
        lens_projection(proj);
        DofSettings set{};
        set.dof_mode = DOF_MODE_RANGE;
        set.dof_range_start = 5.0f;
        set.dof_range_end = 10.0f;
        set.dof_range_max_radius = 100.0f;
        DofParams p;
        dof_make_params(&p, &set, proj, DW, DH, DW, DH);
        return p;
    }
};

TEST_F(DofTest, active_only_while_a_mode_is_set)
{
    make();
    PostProcessingParams post{};
    // The local block is lent to the renderer only if it has none. It must be taken back before
    // the test returns, since the renderer outlives it.
    if (!r->post) r->post = &post;
    const RendererFeatureHandle h = renderer_dof_add(r, alloc());
    ASSERT_NE(h, 0u);
    const RendererFeatureEntry *e = renderer_feature_entry(r, h);
    // The mode is changed after the add, and ready has to follow it at once, without adding the
    // feature again.
    renderer_post_processing(r)->dof_mode = DOF_MODE_OFF;
    EXPECT_EQ(e->ready(e->user), 0);
    renderer_post_processing(r)->dof_mode = DOF_MODE_RANGE;
    EXPECT_EQ(e->ready(e->user), 1);
    renderer_remove_feature(r, h);
    EXPECT_EQ(counting.live, 0);
    if (r->post == &post) r->post = nullptr;
}

// The lists on lavapipe: a linear depth with a near half (in range, sharp) and a far half
// (blurred); the counts equal a CPU count over the read-back tile distances.
TEST_F(DofTest, list_counts_match_the_tiles)
{
    make();
    DofState s{};
    ready_state(&s);
    // A flat colour is enough, because this test looks at how tiles are sorted and not at the
    // picture.
    std::vector<f32> depth, color(DW * DH * 4, 0.5f);
    const DofParams p = near_sharp_far_blurred(&depth);
    render(&s, depth, color, &p);
    std::vector<u8> dist = read_texture(s.tiles_dist);
    ASSERT_EQ(dist.size(), s.tile_width * s.tile_height * 4u);
    // A tile distance under 0.5 counts as blurred and anything else as a plain copy, so the two
    // counts together cover every tile once.
    u32 blur = 0, copy = 0;
    for (u32 i = 0; i < s.tile_width * s.tile_height; i++) {
        f32 d;
        memcpy(&d, &dist[i * 4], 4);
        (d < 0.5f ? blur : copy)++;
    }
    EXPECT_GT(blur, 0u);
    EXPECT_GT(copy, 0u);
    // The counts lie in a buffer of the state, so they are copied into one that allows read-back.
    // Copy and read request go into the same frame, and the data is fetched only after the GPU is
    // idle.
    GpuBufferDesc rd{};
    rd.type = GPU_BUFFER_STORAGE;
    rd.usage = GPU_BUFFER_GPU_WRITE;
    rd.size = 48;
    rd.allow_readback = 1;
    GpuBuffer rb = gpu_make_buffer(&rd);
    gpu_begin_frame();
    gpu_copy_buffer(rb, 0, s.list_info, 0, 48);
    gpu_queue_buffer_read(rb);
    gpu_end_frame();
    gpu_wait_idle();
    u32 info[12] = {};
    ASSERT_TRUE(gpu_get_buffer_read(rb, 0, info, 48));
    // Words 2 and 5 hold the sizes of the blur list and the copy list.
    EXPECT_EQ(info[2], blur);
    EXPECT_EQ(info[5], copy);
    EXPECT_EQ(info[3], 1u);
    EXPECT_EQ(info[7], 1u);
    EXPECT_GE(info[8], blur);  // the downsample list holds the blur tiles and their neighbours
    gpu_destroy_buffer(rb);
    dof_destroy(&s);
}

// White bars on black: the one in focus keeps its hard edges, the far one loses them.
TEST_F(DofTest, a_focused_box_keeps_its_edge_contrast)
{
    make();
    DofState s{};
    ready_state(&s);
    std::vector<f32> depth, color(DW * DH * 4, 0.0f);
    const DofParams p = near_sharp_far_blurred(&depth);
    bars(&color);
    // The output is read within this statement, before dof_destroy releases the images.
    expect_sharp_near_blurred_far(read_texture(render(&s, depth, color, &p)));
    dof_destroy(&s);
}

// Stereo: the layered passes find their twins (no error), and each eye is blurred on its own layer.
TEST_F(DofTest, stereo_blurs_both_layers_without_a_missing_twin)
{
    RendererFixtureDesc fd{};
    fd.view_count = 2;
    make(fd);
    r->render_width = DW;
    r->render_height = DH;
    PostProcessingParams post{};
    if (!r->post) r->post = &post;
    renderer_post_processing(r)->dof_mode = DOF_MODE_RANGE;
    // Opened before the add, so that it covers the pipeline lookups there as well as the rendering
    // checked at the end.
    LogWatch log;
    const RendererFeatureHandle h = renderer_dof_add(r, alloc());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(log.count("has no layered twin"), 0u) << log.text();
    // The cast holds only while DofState stays the first member of the feature's state; moving it
    // would make this pointer read other fields.
    DofState *s = (DofState *)renderer_feature_state(r, h);  // the feature's first member
    while (!dof_pipelines_ready(s)) gpu_wait_idle();
    EXPECT_EQ(s->layers, 2u);

    std::vector<f32> depth, color(DW * DH * 4 * 2);
    DofParams p = near_sharp_far_blurred(&depth);
    depth.insert(depth.end(), depth.begin(), depth.end());
    bars(&color);
    const GpuTexture dt = upload(GPU_TEXTURE_FORMAT_R32F, 4, depth.data(), 2);
    const GpuTexture ct = upload(GPU_TEXTURE_FORMAT_RGBA32F, 16, color.data(), 2);
    gpu_wait_idle();
    GpuTexture out{0};
    // One frame per eye, with view_index choosing the layer. Both calls write to the same layered
    // output, so the handle from the last call serves for checking both layers.
    for (u32 view = 0; view < 2; view++) {
        p.view_index = (f32)view;
        gpu_begin_frame();
        out = dof_render(s, ct, dt, true, &p);
        gpu_end_frame();
    }
    for (u32 layer = 0; layer < 2; layer++) {
        SCOPED_TRACE(layer);
        expect_sharp_near_blurred_far(read_texture(out, 0, layer));
    }
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
    gpu_destroy_texture(dt);
    gpu_destroy_texture(ct);
    renderer_remove_feature(r, h);
    if (r->post == &post) r->post = nullptr;
}

}  // namespace
