// The ground-truth ambient occlusion: sizes per rate, the desc's defaults and limits, the rate
// checks, the quality levels, the ping-pong result, the uniform records, and on lavapipe a box's
// inner corner darker than the open floor at every rate and upsample mode.
#include "engine/rendering/features/gtao.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "fx/fx_fixture.h"
#include "fx/screen_space_fixture.h"
#include "engine/rendering/features/ssr.h"
#include "support/log_watch.h"

#include <stddef.h>
#include <string.h>

namespace {

using GtaoTest = ScreenSpaceTest;

// Calls gtao_sizes on a bare state, with no renderer or device, to pin down how each size is
// rounded.
TEST(GtaoSizes, ao_deinterleaved_and_aligned_sizes_per_rate)
{
    struct Case {
        u32 w, h, rate;
        u32 ao_w, ao_h, deint_w, deint_h, aligned_w, aligned_h;
    };
    // Each size is rounded up from the one before. For 1921x1079 at rate 4 the AO size is 481x270,
    // half of that is 241x135, and the next multiples of 8 are 248x136. Full rate has no
    // deinterleaved textures, so those sizes are 0. A render size of 0x0 counts as 1x1.
    const Case cases[] = {
        {1920, 1080, 2, 960, 540, 480, 270, 480, 272},
        {1, 1, 4, 1, 1, 1, 1, 8, 8},
        {1920, 1080, 1, 1920, 1080, 0, 0, 0, 0},
        {1921, 1079, 4, 481, 270, 241, 135, 248, 136},
        {0, 0, 2, 1, 1, 1, 1, 8, 8},
    };
    for (const Case &c : cases) {
        GtaoState s{};
        gtao_sizes(&s, c.w, c.h, c.rate);
        EXPECT_EQ(s.ao_width, c.ao_w) << c.w << "x" << c.h << "/" << c.rate;
        EXPECT_EQ(s.ao_height, c.ao_h) << c.w << "x" << c.h << "/" << c.rate;
        EXPECT_EQ(s.deint_width, c.deint_w) << c.w << "/" << c.rate;
        EXPECT_EQ(s.deint_height, c.deint_h) << c.h << "/" << c.rate;
        EXPECT_EQ(s.aligned_width, c.aligned_w) << c.w << "/" << c.rate;
        EXPECT_EQ(s.aligned_height, c.aligned_h) << c.h << "/" << c.rate;
        // The stored render size is raised to at least 1 as well, even when 0 was passed in.
        EXPECT_GE(s.width, 1u);
        EXPECT_GE(s.height, 1u);
    }
}

TEST(GtaoSettings, rates_defaults_limits_and_presets)
{
    // Only 1 and 4 are kept; everything else, 0 and out-of-range values included, becomes half
    // rate.
    const u32 rates[][2] = {{0, 2}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {8, 2}, {0xFFFFFFFFu, 2}};
    for (const auto &c : rates) EXPECT_EQ(gtao_rate_value(c[0]), c[1]) << c[0];

    // Every field set here is out of range. Values of zero or below fall back to a default, pass
    // counts are cut to their maximum (5 to 3, 20 to 8), and an unknown upsample mode becomes the
    // separate pass. Resolution, slices and steps stay zero to show what an unset field gives.
    GtaoDesc d{};
    d.radius = -1.0f;
    d.thickness = 0.0f;
    d.final_power = -2.0f;
    d.denoise_passes = 5;
    d.blur_passes = 20;
    d.upsample = 9;
    GtaoDesc g = gtao_desc_defaults(&d);
    EXPECT_EQ(g.radius, 0.5f);
    EXPECT_EQ(g.thickness, 0.25f);
    EXPECT_EQ(g.final_power, 1.0f);
    EXPECT_EQ(g.denoise_passes, 3u);
    EXPECT_EQ(g.blur_passes, 8u);
    EXPECT_EQ(g.resolution, (u32)GTAO_RESOLUTION_HALF);
    EXPECT_EQ(g.upsample, (u32)GTAO_UPSAMPLE_PASS);
    EXPECT_EQ(g.slice_count, 2u);
    EXPECT_EQ(g.steps_per_slice, 2u);
    // A null desc is allowed and gives the default pass counts, which differ from the limits
    // checked above.
    g = gtao_desc_defaults(nullptr);
    EXPECT_EQ(g.denoise_passes, 1u);
    EXPECT_EQ(g.blur_passes, 2u);

    // Each row holds a quality, its slice count and its steps per slice. The unset quality 0 and
    // the unknown 7 both give the medium counts.
    const u32 presets[][3] = {{GTAO_QUALITY_LOW, 1, 2}, {GTAO_QUALITY_MEDIUM, 2, 2}, {GTAO_QUALITY_HIGH, 3, 3},
                              {GTAO_QUALITY_ULTRA, 9, 3}, {0, 2, 2}, {7, 2, 2}};
    for (const auto &p : presets) {
        u32 slices = 0, steps = 0;
        gtao_quality_preset(p[0], &slices, &steps);
        EXPECT_EQ(slices, p[1]) << p[0];
        EXPECT_EQ(steps, p[2]) << p[0];
    }
    // Explicit counts win over the quality's preset.
    d = GtaoDesc{};
    d.quality = GTAO_QUALITY_ULTRA;
    // Only the steps are explicit, so they replace ultra's 3 while the slice count still comes
    // from the preset, 9. The two counts are resolved separately.
    d.steps_per_slice = 6;
    g = gtao_desc_defaults(&d);
    EXPECT_EQ(g.slice_count, 9u);
    EXPECT_EQ(g.steps_per_slice, 6u);
}

TEST(GtaoSettings, full_rate_needs_five_storage_bindings)
{
    LogWatch log;
    // The second argument is the number of storage textures a stage may bind. Full rate with 4
    // drops to half rate and logs it once.
    EXPECT_EQ(gtao_check_rate(1, 4), 2u);
    EXPECT_EQ(log.count("gtao: 4 storage textures per stage, full rate needs 5: running half rate"), 1u) << log.text();
    EXPECT_EQ(gtao_check_rate(1, 64), 1u);
    // Rate 0 means half rate by default, so nothing was refused and no message is logged. Rate 4
    // also runs with 4 bindings. The count below staying at 1 proves both calls were silent.
    EXPECT_EQ(gtao_check_rate(0, 4), 2u);
    EXPECT_EQ(gtao_check_rate(4, 4), 4u);
    EXPECT_EQ(log.count("running half rate"), 1u);
    // At start-up a non-zero rate is the divisor as it stands.
    EXPECT_EQ(gtao_check_rate(3, 64), 3u);

    GtaoState s{};
    GtaoDesc d{};
    d.resolution = GTAO_RESOLUTION_FULL;
    // The last argument is the storage binding limit: 4 turns the requested full rate into half,
    // so 1920 becomes an AO width of 960.
    gtao_init_settings(&s, &d, 1920, 1080, 1, 4);
    EXPECT_EQ(s.rate, 2u);
    EXPECT_EQ(s.ao_width, 960u);
    EXPECT_EQ(s.layers, 0u);
    EXPECT_EQ(s.live.enabled, 1u);
    EXPECT_EQ(s.live.intensity, 1.0f);
    EXPECT_EQ(s.live.direct_strength, 0.0f);
    // Without the depth prefilter (too few bindings to make it) a later switch to full rate
    // keeps half rate: the full-rate passes could not run.
    s.pipelines[GTAO_PIPE_MAIN].id = 1;
    gtao_set_rate(&s, GTAO_RESOLUTION_FULL);
    EXPECT_EQ(s.rate, 2u);
    EXPECT_EQ(s.depth_mip.id, 0u);
    // Cleared again so the state does not keep a handle to a pipeline that was never created.
    s.pipelines[GTAO_PIPE_MAIN].id = 0;
}

TEST(GtaoRecords, the_constants_and_the_ao_input_bytes)
{
    // These offsets fix the byte layout of the records handed to the shaders. Moving or inserting
    // a field in the C++ struct shifts what follows it, so both sides must change together.
    EXPECT_EQ(offsetof(GtaoConstants, ao_size), 64u);
    EXPECT_EQ(offsetof(GtaoConstants, depth_unpack), 96u);
    EXPECT_EQ(offsetof(GtaoConstants, ndc_mul_px), 128u);
    EXPECT_EQ(offsetof(GtaoConstants, radius), 136u);
    EXPECT_EQ(offsetof(GtaoConstants, noise_index), 164u);
    EXPECT_EQ(offsetof(GtaoConstants, slice_count), 168u);
    EXPECT_EQ(offsetof(GtaoConstants, deint_size), 184u);
    EXPECT_EQ(offsetof(GtaoConstants, aligned_size), 200u);
    EXPECT_EQ(offsetof(GtaoConstants, tuning), 232u);
    EXPECT_EQ(offsetof(GtaoConstants, camera_values), 248u);
    EXPECT_EQ(offsetof(GtaoConstants, view_index), 260u);
    EXPECT_EQ(offsetof(GtaoAoInput, depth_unpack), 16u);
    EXPECT_EQ(offsetof(GtaoAoInput, ao_width), 32u);

    Camera cam;
    camera_init(&cam, nullptr);
    camera_update(&cam, 1920, 1080);
    GtaoState s{};
    GtaoDesc d{};
    d.radius = 2.0f;
    gtao_init_settings(&s, &d, 1920, 1080, 1, 64);
    const f32 values[3] = {2.0f, 1.0f, 1.0f};
    GtaoConstants c;
    // Frame 130 and view 1 are passed so that the noise index has to wrap, 130 % 64 = 2, and the
    // view index is not simply zero.
    gtao_make_constants(&c, &s, &cam, 130, 1, values);
    const f32 *P = cam.proj.m;
    // The first two elements of a size are the size itself and the last two its reciprocals, here
    // for the 960x540 AO target.
    EXPECT_FLOAT_EQ(c.ao_size[0], 960.0f);
    EXPECT_FLOAT_EQ(c.ao_size[3], 1.0f / 540.0f);
    // The render size uses its last two elements for scales instead: 1920 / 960 = 2 to the AO size
    // and 1920 / 480 = 4 to the deinterleaved size.
    EXPECT_FLOAT_EQ(c.render_size[2], 2.0f);
    EXPECT_FLOAT_EQ(c.render_size[3], 4.0f);
    EXPECT_FLOAT_EQ(c.depth_unpack[0], P[14]);
    EXPECT_FLOAT_EQ(c.depth_unpack[1], P[10]);
    // The minus sign flips y, since texture rows run downwards while view space y points up.
    EXPECT_FLOAT_EQ(c.ndc_mul[1], -2.0f / P[5]);
    EXPECT_FLOAT_EQ(c.ndc_mul_px[0], 2.0f / (P[0] * 960.0f));
    // The radius is stored already scaled, so the desc's 2.0 arrives as 2.914.
    EXPECT_FLOAT_EQ(c.radius, 2.0f * 1.457f);
    EXPECT_FLOAT_EQ(c.falloff_range, 0.615f);
    EXPECT_FLOAT_EQ(c.mip_offset, 3.3f);
    EXPECT_FLOAT_EQ(c.denoise_blur, 1.2f);
    EXPECT_EQ(c.noise_index, 130u % 64u);
    EXPECT_EQ(c.slice_count, 2u);
    EXPECT_FLOAT_EQ(c.deint_size[1], 270.0f);
    EXPECT_FLOAT_EQ(c.aligned_size[1], 272.0f);
    // The reciprocal is of twice the aligned height, 2 * 272 = 544, not of the 272 held in element
    // 1.
    EXPECT_FLOAT_EQ(c.aligned_size[3], 1.0f / 544.0f);
    EXPECT_FLOAT_EQ(c.tuning[0], 0.98f);
    EXPECT_FLOAT_EQ(c.camera_values[0], 2.0f);
    EXPECT_EQ(c.view_index, 1u);
    // Full rate: no deinterleaved sizes, their reciprocals 0 rather than infinite.
    s = GtaoState{};
    d.resolution = GTAO_RESOLUTION_FULL;
    gtao_init_settings(&s, &d, 1920, 1080, 1, 64);
    gtao_make_constants(&c, &s, &cam, 0, 0, values);
    EXPECT_EQ(c.deint_size[2], 0.0f);
    EXPECT_EQ(c.aligned_size[2], 0.0f);
}

TEST(GtaoPipelines, every_pass_but_the_blur_has_a_layered_twin)
{
    // The loop compares two booleans: a multiview shader must exist for each name except
    // gtao_blur_deint, where it must be null.
    for (const char *name : {"gtao_prefilter_depth", "gtao_main", "gtao_denoise", "gtao_prepare_deint",
                             "gtao_main_deint", "gtao_blur_deint", "gtao_interleave", "gtao_upscale5"}) {
        const GpuComputePipelineDesc *d = renderer_builtin_compute_pipeline(name);
        ASSERT_NE(d, nullptr) << name;
        EXPECT_EQ(d->multiview_code != nullptr, strcmp(name, "gtao_blur_deint") != 0) << name;
    }
    // This pass is why gtao_check_rate asks for five bindings before it allows full rate. If the
    // count changes here, the limit there must follow.
    EXPECT_EQ(renderer_builtin_compute_pipeline("gtao_prefilter_depth")->storage_image_count, 5u);
}

// ---- On lavapipe. ----

TEST_F(GtaoTest, the_add_is_refused_without_prepass_normals)
{
    // The default desc asks for no normals pre-pass. The add must return handle 0, log the reason
    // once and leave no feature registered.
    RendererState *r = build();
    LogWatch log;
    EXPECT_EQ(renderer_gtao_add(r, &r->allocator, nullptr), 0u);
    EXPECT_EQ(log.count("renderer_gtao_add: GTAO reads the structure pass's depth and normal: init the renderer with "
                        "prepass_normals (gtao_enabled implies it), plus depth_prepass at 1 sample"),
              1u)
        << log.text();
    EXPECT_EQ(renderer_find_feature(r, "jx_gtao"), 0u);
}

TEST_F(GtaoTest, quality_levels_pick_rate_and_preset)
{
    RendererInitDesc d{};
    d.gtao_enabled = 1;
    RendererState *r = build(d);
    GtaoState *s = renderer_gtao_state(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(renderer_find_lighting_provider(r, 5), s->handle);
    quality(r, RENDERER_QUALITY_MEDIUM);
    EXPECT_EQ(s->rate, 2u);
    EXPECT_EQ(s->live.slice_count, 2u);
    EXPECT_EQ(s->live.steps_per_slice, 2u);
    // The handles are kept to compare after the next level. Medium and high both run at half rate,
    // so the switch must change only the slice and step counts and reuse the textures.
    const GpuTexture deint = s->depth_deint, full = s->ao_full;
    quality(r, RENDERER_QUALITY_HIGH);
    EXPECT_EQ(s->rate, 2u);
    EXPECT_EQ(s->depth_deint.id, deint.id);
    EXPECT_EQ(s->ao_full.id, full.id);
    EXPECT_EQ(s->live.slice_count, 3u);
    EXPECT_EQ(s->live.steps_per_slice, 3u);
    EXPECT_EQ(s->live.quality, (u32)GTAO_QUALITY_HIGH);
    // Low moves to quarter rate, so the AO size is recomputed along with the preset.
    quality(r, RENDERER_QUALITY_LOW);
    EXPECT_EQ(s->rate, 4u);
    EXPECT_EQ(s->ao_width, k_ss_size / 4);
    EXPECT_EQ(s->live.slice_count, 1u);
    quality(r, RENDERER_QUALITY_ULTRA);
    EXPECT_EQ(s->rate, 1u);
    // At full rate the deinterleaved depth is gone and the depth mip texture takes its place, the
    // reverse of the half-rate set.
    EXPECT_EQ(s->depth_deint.id, 0u);
    EXPECT_NE(s->depth_mip.id, 0u);
    EXPECT_EQ(s->live.slice_count, 9u);
    // Changing rate can replace the result texture, so the published output must be updated with
    // it or its readers would hold an old handle.
    EXPECT_EQ(published(r, "jx_gtao", "jx_ao").id, gtao_result(s).id);
    // A new render size rebuilds the textures and publishes the new result.
    const GpuTexture before = gtao_result(s);
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->handle);
    ASSERT_NE(e, nullptr);
    const RendererResizeInfo info{40, 30, 40, 30};
    // Calls the feature's own resize callback directly, without resizing the renderer. The rate is
    // still 1 from ultra, so the AO size equals the new 40x30.
    e->resize(r, &info, e->user);
    EXPECT_EQ(s->ao_width, 40u);
    EXPECT_EQ(s->ao_height, 30u);
    EXPECT_NE(gtao_result(s).id, before.id);
    EXPECT_EQ(published(r, "jx_gtao", "jx_ao").id, gtao_result(s).id);
}

TEST_F(GtaoTest, denoise_passes_leave_the_result_in_pong_then_ping)
{
    // Each denoise pass reads one texture and writes the other, so the number of passes decides
    // where the result ends: one pass leaves it in pong, two bring it back to ping.
    for (u32 passes : {1u, 2u}) {
        RendererInitDesc d{};
        d.gtao_enabled = 1;
        GtaoDesc g{};
        g.resolution = GTAO_RESOLUTION_FULL;
        g.denoise_passes = passes;
        memcpy(d.gtao, &g, sizeof g);
        RendererState *r = scene(d, ColorF32{0.8f, 0.8f, 0.8f, 1}, 0.0f, 0.2f, 0.0f);
        GtaoState *s = renderer_gtao_state(r);
        ASSERT_NE(s, nullptr);
        // Keep the record's rate: the levels would pick their own.
        quality(r, RENDERER_QUALITY_ULTRA);
        draw(r);
        EXPECT_EQ(s->ping_pong, passes == 1 ? 1u : 0u);
        // gtao_result must follow ping_pong; returning a fixed texture would show a less denoised
        // image for one of the two counts.
        EXPECT_EQ(gtao_result(s).id, passes == 1 ? s->ao_pong.id : s->ao_ping.id);
        const std::vector<u8> b = block(r, "_JxAoInput");
        ASSERT_EQ(b.size(), 48u);
        // The first word is the descriptor index of the result, and the word at 12 is the upsample
        // mode, 0 here because a full-rate result needs no upsampling.
        EXPECT_EQ(word<u32>(b, 0), gpu_get_descriptor_index(gtao_result(s)));
        EXPECT_EQ(word<f32>(b, 4), 1.0f);
        EXPECT_EQ(word<u32>(b, 12), 0u);
    }
}

TEST_F(GtaoTest, a_disabled_feature_publishes_no_texture)
{
    RendererInitDesc d{};
    d.gtao_enabled = 1;
    RendererState *r = scene(d, ColorF32{0.8f, 0.8f, 0.8f, 1}, 0.0f, 0.2f, 0.0f);
    GtaoState *s = renderer_gtao_state(r);
    ASSERT_NE(s, nullptr);
    // Switched off on the live settings after creation, so the feature stays registered and the
    // next frame has to notice.
    s->live.enabled = 0;
    draw(r);
    const std::vector<u8> b = block(r, "_JxAoInput");
    ASSERT_EQ(b.size(), 48u);
    // The block is still written at its full 48 bytes, with all bits set in place of a descriptor
    // index to say there is no texture.
    EXPECT_EQ(word<u32>(b, 0), 0xFFFFFFFFu);
}

using ScreenSpaceStateTest = FxTest;

// Removing either feature destroys what it made and gives its state back to the allocator.
TEST_F(ScreenSpaceStateTest, removal_gives_the_state_back)
{
    RendererFixtureDesc fd{};
    fd.prepass_normals = 1;
    make(fd);
    // These fields are set by hand before the adds, which read the renderer as it stands at that
    // moment.
    r->gbuffer_enabled = 1;
    r->render_width = 40, r->render_height = 24;
    // alloc() passes requests on to the renderer's allocator and counts them, so each feature is
    // seen to hold exactly one block from it.
    const RendererFeatureHandle ao = renderer_gtao_add(r, alloc(), nullptr);
    ASSERT_NE(ao, 0u);
    EXPECT_EQ(counting.live, 1);
    const RendererFeatureHandle ssr = renderer_ssr_add(r, alloc(), nullptr);
    ASSERT_NE(ssr, 0u);
    EXPECT_EQ(counting.live, 2);
    // Removed in the order they were added, not in reverse, so neither feature may depend on the
    // other still being there.
    renderer_remove_feature(r, ao);
    renderer_remove_feature(r, ssr);
    EXPECT_EQ(counting.live, 0);
}

// Two layered views: every pass but the blur runs its layered twin once per view into the
// array results, and the block names the array view. (One frame per rate: a stereo renderer with
// the normals pre-pass and geometry loses lavapipe's device on its fourth frame, effects or not.)
TEST_F(GtaoTest, stereo_views_fill_both_layers)
{
    RendererInitDesc d{};
    d.gtao_enabled = 1;
    d.view_count = 2;
    OutputShape shape;
    shape.views = 2;
    RendererState *r = build(d, shape);
    GtaoState *s = renderer_gtao_state(r);
    ASSERT_NE(s, nullptr);
    // Two views give two layers; the single-view settings test above sees 0, not 1.
    EXPECT_EQ(s->layers, 2u);
    const u64 cube = upload_unit_cube(r);
    place(r, cube, material(r, ColorF32{0.5f, 0.5f, 0.5f, 1}, 0.2f, 0.0f, 0.0f), {0, -0.5f, 0}, {15, 0.5f, 15});
    place(r, cube, material(r, ColorF32{0.8f, 0.8f, 0.8f, 1}, 0.2f, 0.0f, 0.0f), {0, 1, 0}, {1, 1, 1});
    CameraDesc cd{};
    cd.position = v3{0, 2, 7};
    cd.target = v3{0, 0.3f, 0};
    camera_init(&camera, &cd);
    camera_update(&camera, 64, 64);
    wait_pipelines();
    // Medium and ultra between them run both the deinterleaved half-rate passes and the full-rate
    // ones.
    for (RendererQuality level : {RENDERER_QUALITY_MEDIUM, RENDERER_QUALITY_ULTRA}) {
        quality(r, level);
        draw(r, 1);
        GpuTextureInfo info{};
        ASSERT_TRUE(gpu_get_texture_info(gtao_result(s), &info));
        EXPECT_EQ(info.layer_count, 2u) << level;
        // With two views the block must carry the index of the array view, not the plain
        // descriptor index that the single-view tests compare against.
        EXPECT_EQ(word<u32>(block(r, "_JxAoInput"), 0), gpu_get_texture_array_srv_index(gtao_result(s))) << level;
    }
}

// One row of the corner test: a quality level, an upsample mode and the name its picture is saved
// under.
struct AoMode {
    RendererQuality level;  // picks the rate
    u32 upsample;
    const char *picture;
};

// Reads the occlusion result at a render pixel: full-size textures at the pixel, the half-size
// one at its AO texel.
f32 ao_at(const GtaoState *s, const std::vector<u8> &texels, i32 x, i32 y)
{
    const GpuTexture t = gtao_result(s);
    if (t.id == s->ao_half.id) {
        // Integer division maps a render pixel to the AO texel that covers it. At rate 4, pixel 70
        // falls in texel 17.
        const u32 ax = (u32)x / s->rate, ay = (u32)y / s->rate;
        u16 h;
        // A half-size texel takes 8 bytes and the occlusion is the first 16-bit float in it.
        // memcpy avoids reading a u16 through a byte pointer.
        memcpy(&h, &texels[(ay * s->ao_width + ax) * 8], 2);
        return fx_half(h);
    }
    // Full-size results take 4 bytes a texel and are indexed by the render width; the first byte
    // maps 0 to 255 onto 0 to 1.
    return (f32)texels[((u32)y * s->width + (u32)x) * 4] / 255.0f;
}

TEST_F(GtaoTest, the_boxs_inner_corner_is_darker_than_open_floor)
{
    const AoMode modes[] = {
        {RENDERER_QUALITY_ULTRA, GTAO_UPSAMPLE_PASS, "gtao_full.png"},
        {RENDERER_QUALITY_MEDIUM, GTAO_UPSAMPLE_PASS, "gtao_half_pass.png"},
        {RENDERER_QUALITY_MEDIUM, GTAO_UPSAMPLE_INLINE, "gtao_half_inline.png"},
        {RENDERER_QUALITY_MEDIUM, GTAO_UPSAMPLE_BILINEAR, "gtao_half_bilinear.png"},
        {RENDERER_QUALITY_LOW, GTAO_UPSAMPLE_PASS, "gtao_quarter_pass.png"},
        {RENDERER_QUALITY_LOW, GTAO_UPSAMPLE_INLINE, "gtao_quarter_inline.png"},
    };
    // Large enough that a quarter-rate AO texel is a hand's width at the box.
    size_ = 128;
    // Each mode gets a renderer of its own, since the upsample mode and radius come from the
    // record given at creation.
    for (const AoMode &m : modes) {
        RendererInitDesc d{};
        d.gtao_enabled = 1;
        GtaoDesc g{};
        g.upsample = m.upsample;
        g.radius = 1.0f;
        memcpy(d.gtao, &g, sizeof g);
        RendererState *r = scene(d, ColorF32{0.8f, 0.8f, 0.8f, 1}, 0.0f, 0.2f, 0.0f);
        GtaoState *s = renderer_gtao_state(r);
        ASSERT_NE(s, nullptr);
        quality(r, m.level);
        draw(r, 2);
        const GpuTexture result = gtao_result(s);
        // The lighting's block names the result and, at half and quarter rate, how to upsample it.
        const std::vector<u8> b = block(r, "_JxAoInput");
        ASSERT_EQ(b.size(), 48u);
        EXPECT_EQ(word<u32>(b, 0), gpu_get_descriptor_index(result)) << m.picture;
        // The mode tells the lighting what is left to do. The upsample pass has already made a
        // full-size texture, so it reports 0 just like full rate; inline reports 1 and bilinear 2.
        const u32 mode = s->rate == 1 ? 0 : m.upsample == GTAO_UPSAMPLE_INLINE ? 1 : m.upsample == GTAO_UPSAMPLE_BILINEAR ? 2 : 0;
        EXPECT_EQ(word<u32>(b, 12), mode) << m.picture;
        // Only the inline mode fills the rest of the block, with the depth terms, the AO size and
        // the rate. The other modes must leave these fields zero.
        EXPECT_EQ(word<f32>(b, 16), mode == 1 ? camera.proj.m[14] : 0.0f) << m.picture;
        EXPECT_EQ(word<f32>(b, 24), mode == 1 ? 2.0f : 0.0f) << m.picture;
        EXPECT_EQ(word<f32>(b, 32), mode == 1 ? (f32)s->ao_width : 0.0f) << m.picture;
        EXPECT_EQ(word<f32>(b, 40), mode == 1 ? (f32)s->rate : 0.0f) << m.picture;
        const std::vector<u8> texels = read_texture(result);
        ASSERT_FALSE(texels.empty()) << m.picture;
        // Where the floor meets the box's front face, and a patch of floor well away from it.
        f32 c = 1.0f;
        for (f32 x : {-0.5f, 0.0f, 0.5f}) {
            const ivec2_t corner = pixel(v3{x, 0.0f, 1.25f});
            c = fminf(c, ao_at(s, texels, corner.x, corner.y));
        }
        const ivec2_t open = pixel(v3{-3.5f, 0.0f, 3.0f});
        const f32 o = ao_at(s, texels, open.x, open.y);
        // The margin is absolute: with the open floor at 0.95 the corner must read below 0.85.
        EXPECT_LT(c, o - 0.1f) << m.picture << ": corner " << c << " open " << o;
        // Without this, a result that is too dark everywhere could still pass the comparison
        // above.
        EXPECT_GT(o, 0.8f) << m.picture;
        // A grey picture of the occlusion at its own size.
        const bool half = result.id == s->ao_half.id;
        const u32 w = half ? s->ao_width : s->width, h = half ? s->ao_height : s->height;
        std::vector<u8> grey(w * h * 4);
        for (u32 i = 0; i < w * h; i++) {
            f32 v;
            if (half) {
                u16 bits;
                memcpy(&bits, &texels[i * 8], 2);
                v = fx_half(bits);
            } else {
                v = (f32)texels[i * 4] / 255.0f;
            }
            // Clamped before the cast because a half float can lie outside 0 to 1, and converting
            // an out-of-range float to u8 is undefined. The cast truncates, so 0.5 becomes 127.
            const u8 g8 = (u8)(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f);
            grey[i * 4] = grey[i * 4 + 1] = grey[i * 4 + 2] = g8;
            grey[i * 4 + 3] = 255;
        }
        save(grey, w, h, m.picture);
    }
}

}  // namespace
