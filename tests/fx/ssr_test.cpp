// The screen-space reflections: target sizes per path, the record's defaults, the refusal
// without the pre-pass, the history across rebuilds and origin changes, the trace record, and
// on lavapipe a red box mirrored in a smooth floor once a history frame exists.
#include "engine/rendering/features/ssr.h"
#include "engine/rendering/mat4_ops.h"
#include "fx/screen_space_fixture.h"
#include "support/log_watch.h"

#include <stddef.h>
#include <string.h>

namespace {

using SsrTest = ScreenSpaceTest;

TEST(SsrSizes, half_size_and_levels_follow_the_path)
{
    struct Case {
        u32 w, h, high;
        u32 half_w, half_h, hiz, pyramid;
    };
    // Halves round down but stay at least 1, so 3 gives 1 and 1 gives 1. With high set, the level
    // counts fit a chain halved from the smaller side: 1080 halves ten times to reach 1, hence 11
    // pyramid levels, and the half height 540 gives 10. The 64x2 row tells the sides apart:
    // counting from 64 would give 7 pyramid levels, not 2. With high at 0 both counts are 1.
    const Case cases[] = {
        {1920, 1080, 1, 960, 540, 10, 11},
        {1920, 1080, 0, 960, 540, 1, 1},
        {3, 3, 1, 1, 1, 1, 2},
        {3, 3, 0, 1, 1, 1, 1},
        {1, 1, 1, 1, 1, 1, 1},
        {64, 2, 1, 32, 1, 1, 2},
    };
    for (const Case &c : cases) {
        SsrTargets t{};
        ssr_target_sizes(&t, c.w, c.h, c.high);
        EXPECT_EQ(t.half_width, c.half_w) << c.w << "x" << c.h;
        EXPECT_EQ(t.half_height, c.half_h) << c.w << "x" << c.h;
        EXPECT_EQ(t.hiz_levels, c.hiz) << c.w << "x" << c.h << " high " << c.high;
        EXPECT_EQ(t.pyramid_levels, c.pyramid) << c.w << "x" << c.h << " high " << c.high;
    }
}

TEST(SsrHistory, the_previous_view_projection_follows_an_origin_change)
{
    CameraDesc cd{};
    cd.position = v3{3, 2, 9};
    cd.target = v3{0, 0, 0};
    Camera cam;
    camera_init(&cam, &cd);
    camera_update(&cam, 64, 64);
    const i32 prev_origin[3] = {100, 0, -50}, origin[3] = {104, -2, -49};
    f32 rebased[16];
    ssr_rebase_view_proj(rebased, cam.view_proj.m, prev_origin, origin);
    // A point relative to the new origin lands where the same world point did last frame.
    const v3 p{1.5f, 0.25f, -2.0f};
    // The new origin minus the previous one is (4, -2, 1). Adding it to p expresses the same world
    // point relative to the previous origin: (1.5, 0.25, -2) becomes (5.5, -1.75, -1).
    const v3 world_prev{p.x + 4, p.y - 2, p.z + 1};
    // Column-major product with w taken as 1. All four clip components are returned undivided, so
    // an error in w cannot hide behind the perspective division.
    auto clip = [](const f32 *m, v3 q) {
        f32 out[4];
        for (u32 i = 0; i < 4; i++) out[i] = m[i] * q.x + m[4 + i] * q.y + m[8 + i] * q.z + m[12 + i];
        return std::vector<f32>(out, out + 4);
    };
    const std::vector<f32> a = clip(rebased, p), b = clip(cam.view_proj.m, world_prev);
    for (u32 i = 0; i < 4; i++) EXPECT_NEAR(a[i], b[i], 1e-3f) << i;
    // The same origin leaves it as it was.
    ssr_rebase_view_proj(rebased, cam.view_proj.m, origin, origin);
    // Compared byte by byte, so a zero shift must not round any element, nor even flip the sign of
    // a zero.
    EXPECT_EQ(memcmp(rebased, cam.view_proj.m, sizeof rebased), 0);
}

TEST(SsrRecords, the_trace_record_carries_the_path_steps_and_history)
{
    // These offsets pin the layout of the record. A member added, resized or moved ahead of any of
    // them shifts it and fails here; reprojection, for one, has the 64 bytes of a 4x4 float matrix
    // before half_width starts.
    EXPECT_EQ(offsetof(SsrTraceUniform, reprojection), 192u);
    EXPECT_EQ(offsetof(SsrTraceUniform, half_width), 256u);
    EXPECT_EQ(offsetof(SsrTraceUniform, steps), 272u);
    EXPECT_EQ(offsetof(SsrTraceUniform, exposure_ratio), 288u);
    EXPECT_EQ(offsetof(SsrTraceUniform, history_valid), 296u);
    EXPECT_EQ(offsetof(SsrTraceUniform, roughness_cutoff), 308u);
    Camera cam;
    camera_init(&cam, nullptr);
    camera_update(&cam, 32, 32);
    const i32 origin[3] = {0, 0, 0};
    struct Case {
        u32 max_steps, high, history;
        f32 prev_exposure;
        u32 steps, history_word;
        f32 ratio;
    };
    // Without high quality the step count is halved but never reaches 0: 64 gives 32 and 1 stays
    // 1. The ratio is the exposure passed below, 1.0, over the previous one, so 2.0 gives 0.5. A
    // previous exposure of zero or less gives 1.0 instead, even where history is set, as in the
    // third row.
    const Case cases[] = {
        {64, 1, 1, 2.0f, 64, 1, 0.5f},
        {64, 0, 0, 0.0f, 32, 0, 1.0f},
        {1, 0, 1, -1.0f, 1, 1, 1.0f},
    };
    for (const Case &c : cases) {
        SsrParams p = ssr_params_default();
        p.max_steps = c.max_steps;
        SsrTargets t{};
        ssr_target_sizes(&t, 32, 32, c.high);
        t.history_valid = c.history;
        t.prev_exposure = c.prev_exposure;
        SsrTraceUniform u;
        ssr_make_trace_uniform(&u, &p, &t, &cam.proj, &cam.view, &cam.view_proj, origin, 1.0f);
        EXPECT_EQ(u.steps, c.steps);
        EXPECT_EQ(u.history_valid, c.history_word);
        EXPECT_FLOAT_EQ(u.exposure_ratio, c.ratio);
        EXPECT_EQ(u.high_quality, c.high);
        EXPECT_EQ(u.four, 4u);
        EXPECT_EQ(u.half_width, 16u);
        EXPECT_FLOAT_EQ(u.roughness_cutoff, 0.7f);
        EXPECT_FLOAT_EQ(u.max_distance, 100.0f);
    }
    // A singular projection gives an all-zero inverse.
    SsrParams p = ssr_params_default();
    SsrTargets t{};
    mat4 zero{};
    SsrTraceUniform u;
    ssr_make_trace_uniform(&u, &p, &t, &zero, &cam.view, &cam.view_proj, origin, 1.0f);
    // NaN compares unequal to everything, so a division by the zero determinant would fail this
    // check whether it left infinities or NaNs.
    for (f32 v : u.inv_proj) EXPECT_EQ(v, 0.0f);
}

TEST_F(SsrTest, a_record_with_zero_steps_gives_every_default)
{
    RendererInitDesc d = prepass_desc();
    d.ssr_enabled = 1;
    // Only the leading zero marks the record as unset. The other members hold values unlike the
    // defaults, so the comparison below proves that the whole record is replaced and not just the
    // zero filled in.
    const SsrParams odd{0, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
    memcpy(d.ssr, &odd, sizeof odd);
    RendererState *r = build(d);
    SsrState *s = renderer_ssr_state(r);
    ASSERT_NE(s, nullptr);
    const SsrParams want = ssr_params_default();
    EXPECT_EQ(memcmp(&s->params, &want, sizeof want), 0);
    EXPECT_EQ(renderer_find_lighting_provider(r, 6), s->handle);

    // With a nonzero first member the record must arrive unchanged. The state pointer is fetched
    // again because the second build makes another renderer.
    const SsrParams mine{12, 0.1f, 1.0f, 0.25f, 0.5f, 40.0f};
    memcpy(d.ssr, &mine, sizeof mine);
    s = renderer_ssr_state(build(d));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(memcmp(&s->params, &mine, sizeof mine), 0);
}

TEST_F(SsrTest, the_add_is_refused_without_the_gbuffer_and_prepass_normals)
{
    RendererInitDesc no_normals{};
    no_normals.gbuffer_enabled = 1;
    no_normals.depth_prepass = 1;
    RendererInitDesc forward{};
    forward.depth_prepass = 1;
    forward.prepass_normals = 1;
    // Each record lacks one required switch: the first has no prepass_normals, the second no
    // gbuffer_enabled. Both must give the same message, exactly once.
    for (RendererInitDesc d : {no_normals, forward}) {
        d.ssr_enabled = 1;
        LogWatch log;
        RendererState *r = build(d);
        EXPECT_EQ(log.count("renderer_ssr_add: SSR reads the structure pass's depth and normal in the gbuffer mode: init "
                            "the renderer with gbuffer_enabled, depth_prepass and prepass_normals"),
                  1u)
            << log.text();
        // A refused add leaves nothing behind: no feature under the name and no published texture,
        // both shown by a zero id.
        EXPECT_EQ(renderer_find_feature(r, "jx_ssr"), 0u);
        EXPECT_EQ(published(r, "jx_ssr", "jx_ssr").id, 0u);
    }
}

TEST_F(SsrTest, quality_switches_the_path_and_rebuilds_the_textures)
{
    RendererInitDesc d = prepass_desc();
    d.ssr_enabled = 1;
    RendererState *r = build(d);
    SsrState *s = renderer_ssr_state(r);
    ASSERT_NE(s, nullptr);
    // Sets the level explicitly, so the counts below start from the medium path whatever level the
    // renderer was built with.
    quality(r, RENDERER_QUALITY_MEDIUM);
    EXPECT_EQ(s->targets.color_pyramid.id, 0u);
    EXPECT_EQ(s->required_count, 3u);
    quality(r, RENDERER_QUALITY_HIGH);
    const GpuTexture high_result = s->targets.result;
    EXPECT_NE(s->targets.color_pyramid.id, 0u);
    EXPECT_EQ(s->targets.hiz_levels, 6u);  // half of 64: 32 .. 1
    EXPECT_EQ(s->required_count, 6u);
    quality(r, RENDERER_QUALITY_LOW);
    // The result handle was copied before the switch, so differing ids show that the texture was
    // made anew. A handle kept across a change of path therefore no longer names the current
    // result.
    EXPECT_NE(s->targets.result.id, high_result.id);
    EXPECT_EQ(s->targets.color_pyramid.id, 0u);
    EXPECT_EQ(s->targets.hiz_levels, 1u);
    EXPECT_EQ(s->required_count, 6u);  // the high-quality pipelines stay required
    EXPECT_NE(s->targets.hiz.id, 0u);
    const GpuTexture low_result = s->targets.result;
    quality(r, RENDERER_QUALITY_HIGH);
    EXPECT_NE(s->targets.result.id, low_result.id);
    // Readers look the texture up by name, so each rebuild has to publish the new handle; a stale
    // entry would still return the old id.
    EXPECT_EQ(published(r, "jx_ssr", "jx_ssr").id, s->targets.result.id);
    EXPECT_EQ(s->required_count, 6u);
}

TEST_F(SsrTest, the_first_frame_after_a_rebuild_has_no_history)
{
    RendererInitDesc d = prepass_desc();
    d.ssr_enabled = 1;
    RendererState *r = scene(d, ColorF32{1, 0, 0, 1}, 0.0f, 1.0f, 1.0f);
    SsrState *s = renderer_ssr_state(r);
    ASSERT_NE(s, nullptr);
    draw(r);
    std::vector<u8> b = block(r, "_JxReflectionInput");
    ASSERT_EQ(b.size(), 32u);
    // The block belongs to the frame just drawn, which had no earlier colour to read, while the
    // state below already says that the next frame has one. The flag in the block thus trails the
    // state by one frame.
    EXPECT_EQ(word<u32>(b, 0), 0u);
    EXPECT_EQ(s->targets.history_valid, 1u);
    draw(r);
    b = block(r, "_JxReflectionInput");
    EXPECT_EQ(word<u32>(b, 0), 1u);
    EXPECT_EQ(word<u32>(b, 4), gpu_get_descriptor_index(s->targets.result));
    EXPECT_FLOAT_EQ(word<f32>(b, 16), 1.0f / (f32)k_ss_size);
    EXPECT_FLOAT_EQ(word<f32>(b, 24), 0.7f);

    // A quality change of path rebuilds the textures; an output resize only drops the history.
    quality(r, s->high_quality ? RENDERER_QUALITY_LOW : RENDERER_QUALITY_HIGH);
    EXPECT_EQ(s->targets.history_valid, 0u);
    draw(r);
    EXPECT_EQ(word<u32>(block(r, "_JxReflectionInput"), 0), 0u);
    draw(r);
    EXPECT_EQ(word<u32>(block(r, "_JxReflectionInput"), 0), 1u);
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->handle);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->invalidate, nullptr);
    // Calls the feature's callback straight from its entry, so what follows is the effect of this
    // callback alone.
    e->invalidate(r, 1, e->user);
    EXPECT_EQ(s->targets.history_valid, 0u);
    draw(r);
    EXPECT_EQ(word<u32>(block(r, "_JxReflectionInput"), 0), 0u);

    // A new render size rebuilds at that size and starts without history.
    draw(r);
    // History has to be valid at this point, or the zero expected after the resize would prove
    // nothing.
    ASSERT_EQ(s->targets.history_valid, 1u);
    // The callback is called directly, so the test itself sets the renderer's size first and keeps
    // it equal to the one in the info record.
    r->render_width = 48, r->render_height = 40;
    const RendererResizeInfo info{48, 40, 48, 40};
    e->resize(r, &info, e->user);
    EXPECT_EQ(s->targets.history_valid, 0u);
    EXPECT_EQ(s->targets.half_width, 24u);
    EXPECT_EQ(s->targets.half_height, 20u);
    EXPECT_EQ(published(r, "jx_ssr", "jx_ssr").id, s->targets.result.id);
}

// The red box's reflection in a mirror-smooth metal floor: where the floor shows the box's
// lower front, red rises once the trace has last frame's colour.
TEST_F(SsrTest, a_smooth_floor_shows_the_red_box_from_the_second_frame)
{
    for (RendererQuality level : {RENDERER_QUALITY_MEDIUM, RENDERER_QUALITY_HIGH}) {
        RendererInitDesc d = prepass_desc();
        d.ssr_enabled = 1;
        RendererState *r = scene(d, ColorF32{1, 0.05f, 0.05f, 1}, 4.0f, 1.0f, 1.0f);
        quality(r, level);
        // Waits before the first draw, so that the first image differs from the later one by its
        // missing history and not by pipelines still being built.
        wait_pipelines();
        draw(r);
        const std::vector<u8> first = output(r);
        draw(r, 2);
        const std::vector<u8> later = output(r);
        save(first, k_ss_size, k_ss_size, level == RENDERER_QUALITY_HIGH ? "ssr_high_first.png" : "ssr_medium_first.png");
        save(later, k_ss_size, k_ss_size, level == RENDERER_QUALITY_HIGH ? "ssr_high_third.png" : "ssr_medium_third.png");
        ASSERT_EQ(first.size(), (size_t)k_ss_size * k_ss_size * 4);
        ASSERT_EQ(later.size(), first.size());
        // The mirror image of the box's front face, half a metre up, under the floor.
        const ivec2_t m = pixel(v3{0, -0.5f, 1.0f});
        ASSERT_GE(m.x, 0);
        ASSERT_LT(m.y, (i32)k_ss_size);
        const u8 *a = &first[(m.y * k_ss_size + m.x) * 4], *b = &later[(m.y * k_ss_size + m.x) * 4];
        EXPECT_GT((int)b[0], (int)a[0] + 20) << "level " << level << " at " << m.x << "," << m.y;
        // Red must also gain on green. A floor that merely got brighter, from (50, 50) to (80,
        // 80), would pass the check above but give 0 here, which is not above 20.
        EXPECT_GT((int)b[0] - (int)b[1], (int)a[0] - (int)a[1] + 20) << "level " << level;
        // Open floor beside the box reflects no red.
        const ivec2_t open = pixel(v3{4.0f, 0.0f, 3.0f});
        const u8 *o = &later[(open.y * k_ss_size + open.x) * 4];
        EXPECT_LT((int)o[0] - (int)o[1], 20);
    }
}

}  // namespace
