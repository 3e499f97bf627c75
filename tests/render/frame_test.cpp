// The frame driver and the draw step on renderers made by renderer_init into 64 x 64 targets:
// the clear colour, stage order, the overlay suspend, the transient pool, motion vectors, and
// the driver's counters on one and four lanes.
#include "render/render_host_fake.h"
#include "render/renderer_init_fixture.h"
#include "support/death.h"
#include "support/lanes.h"
#include "support/log_watch.h"
#include "support/png_file.h"
#include "support/shadow_provider.h"
#include "engine/rendering/features/bloom.h"
#include "engine/rendering/features/shadows.h"
#include "support/translucent_material.h"
#include "support/unit_cube.h"
#include "weather/qv_renderer_desc.h"

#include "engine/perf_stats.h"
#include "engine/rendering/blendshapes.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_prepare.h"
#include "engine/rendering/renderer_stats.h"
#include "engine/rendering/renderer_submesh.h"

#include <algorithm>
#include <math.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

constexpr u32 k_size = 64;

class Frame : public RendererInitTest {
  public:
    void SetUp() override
    {
        RendererInitTest::SetUp();
        camera_init(&camera, nullptr);
        camera_update(&camera, k_size, k_size);
    }

    RendererState *build(RendererInitDesc d = {}, const OutputShape &s = {})
    {
        d.quality_fixed = 1;
        RendererState *r = make(d, s);
        wait_pipelines();
        return r;
    }

    // One GPU frame with every lane of a team of `lanes` calling renderer_draw_frame.
    void draw(RendererState *r, const RendererBeginFrameDesc &desc, u32 lanes = 1)
    {
        gpu_begin_frame();
        Barrier b{};
        run_lanes(lanes, lanes, &b, nullptr, [&](ThreadContext *) { renderer_draw_frame(r, &desc); });
        gpu_end_frame();
    }

    RendererBeginFrameDesc frame(f32 red = 0, f32 green = 0, f32 blue = 0) const
    {
        RendererBeginFrameDesc d{};
        d.camera = &camera;
        d.clear_color[0] = red;
        d.clear_color[1] = green;
        d.clear_color[2] = blue;
        d.clear_color[3] = 1.0f;
        return d;
    }

    // A 2 m cube centred on the origin (in the shadow tests its top lands at depth 0.55).
    static u64 box(RendererState *r) { return upload_unit_cube(r); }

    // A turned cube in the middle of a stereo frame whose eyes both look through the camera.
    RendererBeginFrameDesc stereo_cube_frame(RendererState *r)
    {
        SubMeshInstanceDesc in{};
        in.submesh = box(r);
        in.material = r->output->builtin_materials[0];
        in.transform = LocalTransform{{0, 0, 0}, {0.2f, 0.3f, 0.0f, 0.93273791f}, {0.8f, 0.8f, 0.8f}};
        renderer_instantiate_submesh(r, &in, nullptr);
        RendererBeginFrameDesc f = frame(0.1f, 0.2f, 0.3f);
        f.views[0] = f.views[1] = &camera;
        return f;
    }

    static const u8 *texel(const std::vector<u8> &img, u32 x, u32 y) { return img.data() + (y * k_size + x) * 4; }

    Camera camera{};
};

// ---- Clear colour. ----

TEST(ClearColor, srgb_to_linear_and_the_no_clear_flag)
{
    struct Case {
        f32 in;
        u32 no_clear;
        f32 want;
    } cases[] = {
        {0.04045f, 0, 0.04045f / 12.92f},  // the last value of the linear branch
        {0.5f, 0, 0.21404f},
        {1.0f, 0, 1.0f},
        {0.0f, 0, 0.0f},
        {0.5f, 1, 0.0f},
    };
    for (const Case &c : cases) {
        const f32 srgb[4] = {c.in, c.in, c.in, 0.75f};
        f32 out[4];
        renderer_clear_color_linear(srgb, c.no_clear, out);
        EXPECT_NEAR(out[0], c.want, 1e-4f) << c.in << " no_clear " << c.no_clear;
        EXPECT_EQ(out[3], c.no_clear ? 0.0f : 0.75f);
    }
}

TEST_F(Frame, the_clear_colour_reaches_the_output_through_the_final_pass)
{
    RendererState *r = build();
    draw(r, frame(0.5f, 0.25f, 0.75f));
    std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output_target, 0));
    ASSERT_FALSE(img.empty());
    const u8 *p = texel(img, 32, 32);
    EXPECT_NEAR(p[0], 128, 2);
    EXPECT_NEAR(p[1], 64, 2);
    EXPECT_NEAR(p[2], 191, 2);
}

TEST_F(Frame, a_smaller_render_size_reaches_the_output_through_the_spatial_upscale)
{
    RendererInitDesc d{};
    d.render_scale = 0.5f;
    d.spatial_upscaler = RENDERER_SPATIAL_UPSCALER_BILINEAR;
    RendererState *r = build(d);
    ASSERT_LT(r->render_width, k_size);
    renderer_spatial_upscaler_pipeline(r, RENDERER_SPATIAL_UPSCALER_BILINEAR);
    draw(r, frame(0.5f, 0.25f, 0.75f));
    wait_pipelines();
    draw(r, frame(0.5f, 0.25f, 0.75f));
    EXPECT_NE(r->final_pass->split_result.id, 0u) << "the split final ran";
    std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output_target, 0));
    ASSERT_FALSE(img.empty());
    const u8 *p = texel(img, 40, 20);
    EXPECT_NEAR(p[0], 128, 3);
    EXPECT_NEAR(p[1], 64, 3);
    EXPECT_NEAR(p[2], 191, 3);
}

// ---- Stage order and the null record. ----

struct Recorder {
    std::vector<u32> phases;
    u32 suspend_results[2] = {9, 9};
    bool suspend = false;
    bool resume = true;
};

void record_any(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    Recorder *rec = (Recorder *)user;
    rec->phases.push_back(ctx->phase);
    if (ctx->phase == RENDERER_PHASE_OVERLAY && rec->suspend) {
        rec->suspend_results[0] = renderer_overlay_suspend(r, nullptr);
        rec->suspend_results[1] = renderer_overlay_suspend(r, nullptr);
        if (rec->resume && rec->suspend_results[0]) renderer_overlay_resume(r);
    }
}

RendererFeatureHandle add_recorder(RendererState *r, Recorder *rec, u32 all_stages)
{
    RendererFeatureDesc d{};
    d.name = "test_recorder";
    d.user = rec;
    for (u32 p = 0; p < RENDERER_PHASE_COUNT; p++) {
        if (all_stages || p == RENDERER_PHASE_OVERLAY) d.record[p] = record_any;
    }
    d.record[RENDERER_PHASE_SHADOW] = nullptr;  // no shadow provider: never recorded
    d.record[RENDERER_PHASE_MOTION] = nullptr;
    return renderer_add_feature(r, &d);
}

TEST_F(Frame, a_feature_recording_every_stage_sees_them_in_draw_order)
{
    RendererState *r = build();
    Recorder rec;
    ASSERT_NE(add_recorder(r, &rec, 1), 0u);
    draw(r, frame());
    const std::vector<u32> want = {
        RENDERER_PHASE_BEFORE_SHADOWS,      RENDERER_PHASE_AFTER_SHADOWS,  RENDERER_PHASE_AFTER_DEPTH_PREPASS,
        RENDERER_PHASE_HDR_BACKGROUND,      RENDERER_PHASE_HDR_OPAQUE,     RENDERER_PHASE_BEFORE_TRANSPARENT,
        RENDERER_PHASE_HDR_TRANSPARENT,     RENDERER_PHASE_BEFORE_RESOLVE, RENDERER_PHASE_AFTER_RESOLVE,
        RENDERER_PHASE_OVERLAY,
    };
    EXPECT_EQ(rec.phases, want);
}

TEST_F(Frame, a_transparent_feature_records_with_an_empty_list)
{
    RendererState *r = build();
    Recorder rec;
    RendererFeatureDesc d{};
    d.name = "test_transparent";
    d.user = &rec;
    d.record[RENDERER_PHASE_HDR_TRANSPARENT] = record_any;
    ASSERT_NE(renderer_add_feature(r, &d), 0u);
    draw(r, frame());
    EXPECT_EQ(rec.phases, std::vector<u32>{RENDERER_PHASE_HDR_TRANSPARENT});
}

TEST_F(Frame, a_null_begin_frame_record_draws_a_black_frame_without_a_camera)
{
    RendererState *r = build();
    draw(r, frame(1, 1, 1));
    gpu_begin_frame();
    Barrier b{};
    run_lanes(1, 1, &b, nullptr, [&](ThreadContext *) { renderer_draw_passes(r, nullptr); });
    gpu_end_frame();
    std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output_target, 0));
    ASSERT_FALSE(img.empty());
    EXPECT_LE(texel(img, 10, 10)[0], 1);
    EXPECT_EQ(r->frame->has_camera, 0u);
    EXPECT_EQ(r->features.in_draw, 0u);
}

// ---- Overlay suspend. ----

TEST_F(Frame, overlay_suspend_twice_gives_one_then_zero)
{
    RendererState *r = build();
    Recorder rec;
    rec.suspend = true;
    ASSERT_NE(add_recorder(r, &rec, 0), 0u);
    draw(r, frame());
    EXPECT_EQ(rec.suspend_results[0], 1u);
    EXPECT_EQ(rec.suspend_results[1], 0u);
    EXPECT_EQ(renderer_overlay_suspend(r, nullptr), 0u) << "outside the overlay";
}

TEST_F(Frame, overlay_suspend_in_direct_output_gives_zero)
{
    RendererInitDesc d{};
    d.output_mode = RENDERER_OUTPUT_DIRECT;
    OutputShape s;
    s.depth = 1;
    RendererState *r = build(d, s);
    Recorder rec;
    rec.suspend = true;
    ASSERT_NE(add_recorder(r, &rec, 0), 0u);
    draw(r, frame());
    EXPECT_EQ(rec.suspend_results[0], 0u);
}

TEST_F(Frame, overlay_resume_without_suspend_and_an_unresumed_suspend_assert)
{
    EXPECT_DEATH(
        {
            RendererState *r = build();
            renderer_overlay_resume(r);
        },
        "renderer_overlay_resume without renderer_overlay_suspend");
    EXPECT_DEATH(
        {
            RendererState *r = build();
            Recorder rec;
            rec.suspend = true;
            rec.resume = false;
            add_recorder(r, &rec, 0);
            draw(r, frame());
        },
        "renderer_overlay_suspend without renderer_overlay_resume");
}

void upload_while_recording(RendererState *r, const RendererRecordContext *, void *)
{
    Frame::box(r);
}

TEST_F(Frame, a_geometry_upload_from_a_recording_feature_asserts)
{
    EXPECT_DEATH(
        {
            RendererState *r = build();
            RendererFeatureDesc d{};
            d.name = "test_uploader";
            d.record[RENDERER_PHASE_HDR_OPAQUE] = upload_while_recording;
            renderer_add_feature(r, &d);
            draw(r, frame());
        },
        "renderer_upload_submesh: geometry uploads run outside pass recording; feature 'test_uploader' is recording");
}

// ---- A device lost mid-frame. ----

struct LossPoint {
    u32 phase;
    u32 stalled;  // the device still holds the frame's earlier work, as at a missed deadline
};

void lose_device_at(RendererState *, const RendererRecordContext *ctx, void *user)
{
    const LossPoint *at = (const LossPoint *)user;
    if (ctx->phase != at->phase) return;
    if (at->stalled) vulkan_test_stall_queues();
    vulkan_mark_device_lost("test: lost while a feature records");
}

// One device per process: a loss is for good.
class FrameLoss : public Frame, public testing::WithParamInterface<LossPoint> {};

// The rest of the frame records nothing, and what the run does before it ends (uploads, a new
// renderer, more frames, the teardown) neither stops nor frees what the device may still use.
TEST_P(FrameLoss, a_device_lost_while_a_feature_records_ends_the_run_cleanly)
{
    const LossPoint at = GetParam();
    RendererState *r = build();
    SubMeshInstanceDesc in{};
    in.submesh = box(r);
    in.material = r->output->builtin_materials[0];
    in.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    renderer_instantiate_submesh(r, &in, nullptr);
    RendererFeatureDesc d{};
    d.name = "test_loser";
    d.user = (void *)&at;
    for (u32 p = 0; p < RENDERER_PHASE_COUNT; p++) d.record[p] = lose_device_at;
    d.record[RENDERER_PHASE_SHADOW] = nullptr;
    d.record[RENDERER_PHASE_MOTION] = nullptr;
    ASSERT_NE(renderer_add_feature(r, &d), 0u);
    draw(r, frame());
    draw(r, frame());
    ASSERT_TRUE(gpu_device_lost());

    // What the game may still do before the host sees the loss.
    for (u32 i = 0; i < 64; i++) box(r);
    renderer_instantiate_submesh(r, &in, nullptr);
    RendererState *late = build();
    box(late);
    draw(r, frame());
}

INSTANTIATE_TEST_SUITE_P(Phases, FrameLoss,
                         testing::Values(LossPoint{RENDERER_PHASE_BEFORE_SHADOWS, 0},
                                         LossPoint{RENDERER_PHASE_HDR_OPAQUE, 1},
                                         LossPoint{RENDERER_PHASE_HDR_TRANSPARENT, 0},
                                         LossPoint{RENDERER_PHASE_BEFORE_RESOLVE, 1},
                                         LossPoint{RENDERER_PHASE_OVERLAY, 0}),
                         [](const testing::TestParamInfo<LossPoint> &i) {
                             return "phase_" + std::to_string(i.param.phase) + (i.param.stalled ? "_stalled" : "");
                         });

// ---- DIRECT draws into the output in one pass (no final pass: the clear is linear). ----

TEST_F(Frame, direct_output_clears_the_output_with_depth)
{
    RendererInitDesc d{};
    d.output_mode = RENDERER_OUTPUT_DIRECT;
    OutputShape s;
    s.depth = 1;
    s.format = GPU_TEXTURE_FORMAT_RGBA8;
    RendererState *r = build(d, s);
    ASSERT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_DIRECT);
    draw(r, frame(0.5f, 0.5f, 0.5f));
    std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output_target, 0));
    ASSERT_FALSE(img.empty());
    EXPECT_NEAR(texel(img, 5, 5)[0], 55, 2);  // 0.214 in an RGBA8 target
}

// ---- The transient pool. ----

TEST_F(Frame, transient_targets_are_reused_by_shape_and_released_when_idle)
{
    RendererState *r = build();
    RendererTransientTargetDesc a{16, 16, GPU_TEXTURE_FORMAT_RGBA8, 0, 0, "test a"};
    const GpuRenderTarget first = renderer_transient_target(r, &a);
    const GpuRenderTarget second = renderer_transient_target(r, &a);
    EXPECT_NE(first.id, second.id) << "two requests in one frame";
    renderer_release_idle_targets(r);
    r->frame_counter++;
    a.sample_count = 1;  // 0 and 1 share entries
    EXPECT_EQ(renderer_transient_target(r, &a).id, first.id);

    // A shape asked for every 100 frames survives; one idle for 121 frames goes.
    RendererTransientTargetDesc b{8, 8, GPU_TEXTURE_FORMAT_RGBA16F, 1, 1, nullptr};
    const GpuRenderTarget kept = renderer_transient_target(r, &b);
    for (u32 f = 1; f <= 121; f++) {
        renderer_release_idle_targets(r);
        r->frame_counter++;
        if (f % 100 == 0) {
            EXPECT_EQ(renderer_transient_target(r, &b).id, kept.id);
        }
    }
    renderer_release_idle_targets(r);
    EXPECT_EQ(r->frame->transient_count, 1u) << "only the 8 x 8 shape is left";
    EXPECT_EQ(renderer_transient_target(r, &b).id, kept.id);
}

// ---- Motion vectors. ----

struct MotionSource {
    GpuRenderTarget target;
};

GpuRenderTarget motion_source(void *user) { return ((MotionSource *)user)->target; }

TEST_F(Frame, a_wrong_motion_target_logs_once_and_draws_nothing)
{
    RendererInitDesc d{};
    d.motion_vectors_enabled = 1;
    RendererState *r = build(d);
    struct Shape {
        u32 samples, depth;
        GpuTextureFormat format;
    } wrong[] = {{2, 1, GPU_TEXTURE_FORMAT_RGBA16F}, {1, 0, GPU_TEXTURE_FORMAT_RGBA16F}, {1, 1, GPU_TEXTURE_FORMAT_RGBA8}};
    LogWatch log;
    MotionSource source{};
    RendererBeginFrameDesc f = frame();
    f.acquire_motion = motion_source;
    f.motion_user = &source;
    draw(r, f);  // the first frame after creation writes nothing
    for (const Shape &s : wrong) {
        OutputShape o;
        o.samples = s.samples;
        o.depth = s.depth;
        o.format = s.format;
        source.target = target(o);
        draw(r, f);
    }
    EXPECT_EQ(log.count("renderer: acquire_motion returned a target that is not single-sample RGBA16F + depth, "
                        "unmapped, with 1 views; motion vectors skipped"),
              1u);
    EXPECT_EQ(r->frame->motion_warned, 1u);
}

TEST_F(Frame, the_first_frame_after_creation_and_after_a_skip_writes_no_motion)
{
    RendererInitDesc d{};
    d.motion_vectors_enabled = 1;
    RendererState *r = build(d);
    OutputShape o;
    o.depth = 1;
    o.format = GPU_TEXTURE_FORMAT_RGBA16F;
    MotionSource source{target(o)};
    u32 calls = 0;
    struct Counting {
        MotionSource *source;
        u32 *calls;
    } counting{&source, &calls};
    RendererBeginFrameDesc f = frame();
    f.acquire_motion = [](void *user) {
        Counting *c = (Counting *)user;
        (*c->calls)++;
        return c->source->target;
    };
    f.motion_user = &counting;
    draw(r, f);
    EXPECT_EQ(calls, 0u) << "the first frame skips";
    draw(r, f);
    EXPECT_EQ(calls, 1u);
    r->frame->motion_skip_next = 1;  // as a resize's invalidate leaves it
    draw(r, f);
    EXPECT_EQ(calls, 1u);
}

TEST_F(Frame, the_frame_motion_history_turns_on_writes_no_motion)
{
    RendererInitDesc d{};
    d.motion_vectors_enabled = 1;
    RendererState *r = build(d);
    OutputShape o;
    o.depth = 1;
    o.format = GPU_TEXTURE_FORMAT_RGBA16F;
    MotionSource source{target(o)};
    u32 calls = 0;
    struct Counting {
        MotionSource *source;
        u32 *calls;
    } counting{&source, &calls};
    RendererBeginFrameDesc with = frame();
    with.acquire_motion = [](void *user) {
        Counting *c = (Counting *)user;
        (*c->calls)++;
        return c->source->target;
    };
    with.motion_user = &counting;
    draw(r, frame());
    draw(r, frame());
    EXPECT_EQ(r->frame->history_wanted, 0u) << "no motion source: no history";
    draw(r, with);
    EXPECT_EQ(r->frame->history_wanted, 1u);
    EXPECT_EQ(calls, 0u) << "history turned on this frame";
    draw(r, with);
    EXPECT_EQ(calls, 1u);
}


// Half-float bits to float (normal numbers and zero are enough for motion).
f32 half_bits(u16 h)
{
    const u32 e = (h >> 10) & 31, m = h & 1023;
    const f32 v = e == 0 ? ldexpf((f32)m, -24) : ldexpf(1.0f + (f32)m / 1024.0f, (i32)e - 15);
    return (h & 0x8000) ? -v : v;
}

TEST_F(Frame, the_frame_after_history_turns_on_writes_motion_for_a_moving_cube)
{
    RendererInitDesc d{};
    d.motion_vectors_enabled = 1;
    RendererState *r = build(d);
    SubMeshInstanceDesc in{};
    in.submesh = box(r);
    in.material = r->output->builtin_materials[0];
    in.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f}};
    const u64 cube = renderer_instantiate_submesh(r, &in, nullptr);
    OutputShape o;
    o.depth = 1;
    o.format = GPU_TEXTURE_FORMAT_RGBA16F;
    MotionSource source{target(o)};
    RendererBeginFrameDesc with = frame();
    with.acquire_motion = motion_source;
    with.motion_user = &source;
    draw(r, frame());
    draw(r, frame());
    draw(r, with);  // history turns on: nothing written yet
    // Moving right by 0.25 m each frame.
    for (u32 i = 1; i <= 2; i++) {
        const LocalTransform moved{{0.25f * (f32)i, 0, 0}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f}};
        renderer_set_instance_transform(r, cube, &moved);
        draw(r, with);
    }
    const std::vector<u8> img = read_texture(gpu_get_render_target_color(source.target, 0));
    ASSERT_EQ(img.size(), (size_t)k_size * k_size * 8);
    auto motion = [&](u32 x, u32 y, u32 c) {
        u16 h;
        memcpy(&h, img.data() + ((size_t)y * k_size + x) * 8 + c * 2, 2);
        return half_bits(h);
    };
    // The cube's centre is now at x 0.5 m: it moved right in the picture, not up or down.
    const u32 cx = k_size / 2 + 5, cy = k_size / 2;
    EXPECT_GT(motion(cx, cy, 0), 0.01f);
    EXPECT_NEAR(motion(cx, cy, 1), 0.0f, 1e-3f);
    EXPECT_EQ(motion(1, 1, 0), 0.0f) << "the background does not move";
}

// ---- Scene pictures: one cube at the origin, seen from (0, 0, 3). ----

std::vector<u8> cube_picture(Frame *t, RendererInitDesc d, const char *png, const OutputShape &shape = {},
                             RendererState **made = nullptr)
{
    RendererState *r = t->build(d, shape);
    if (made) *made = r;
    SubMeshInstanceDesc in{};
    in.submesh = Frame::box(r);
    in.material = r->output->builtin_materials[0];
    in.transform = LocalTransform{{0, 0, 0}, {0.2f, 0.3f, 0.0f, 0.93273791f}, {0.8f, 0.8f, 0.8f}};
    renderer_instantiate_submesh(r, &in, nullptr);
    for (u32 i = 0; i < 2; i++) t->draw(r, t->frame(0.1f, 0.2f, 0.3f));
    std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output_target, 0));
    if (img.size() == (size_t)k_size * k_size * 4) png_write(test_output_dir() + "/" + png, k_size, k_size, 4, img.data());
    return img;
}

// TILE ends in the in-tile final pass; DIRECT draws straight into the output. Both need a
// one-sample output with depth, and both must show the scene, not only the clear.
TEST_F(Frame, tile_and_direct_outputs_draw_the_scene_into_a_one_sample_output_with_depth)
{
    struct Case {
        RendererOutputMode mode;
        GpuTextureFormat format;
        const char *png;
    };
    for (const Case &c : {Case{RENDERER_OUTPUT_TILE, GPU_TEXTURE_FORMAT_RGBA8_SRGB, "frame_cube_tile.png"},
                          Case{RENDERER_OUTPUT_DIRECT, GPU_TEXTURE_FORMAT_RGBA8, "frame_cube_direct.png"}}) {
        SCOPED_TRACE(c.png);
        RendererInitDesc d{};
        d.output_mode = c.mode;
        OutputShape s;
        s.depth = 1;
        s.format = c.format;
        RendererState *r = nullptr;
        const std::vector<u8> img = cube_picture(this, d, c.png, s, &r);
        ASSERT_EQ(img.size(), (size_t)k_size * k_size * 4);
        EXPECT_EQ(renderer_output_mode(r), (u32)c.mode);
        const u8 *corner = texel(img, 1, 1);
        EXPECT_EQ(memcmp(corner, texel(img, k_size - 2, k_size - 2), 3), 0) << "the clear fills the corners";
        u32 cube = 0;
        for (size_t i = 0; i < img.size(); i += 4)
            cube += abs((int)img[i] - corner[0]) + abs((int)img[i + 1] - corner[1]) + abs((int)img[i + 2] - corner[2]) > 24;
        EXPECT_GT(cube, 200u) << "the cube covers part of the picture";
    }
}

TEST_F(Frame, the_depth_prepass_on_and_off_give_the_same_image)
{
    RendererInitDesc off{}, on{};
    on.depth_prepass = 1;
    const std::vector<u8> a = cube_picture(this, off, "frame_cube.png"), b = cube_picture(this, on, "frame_cube_prepass.png");
    ASSERT_EQ(a.size(), (size_t)k_size * k_size * 4);
    ASSERT_EQ(a.size(), b.size());
    u32 differing = 0, cube = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        differing += memcmp(&a[i], &b[i], 3) != 0;
        cube += abs((int)a[i] - 26) > 8;  // not the clear colour's red
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(cube, 200u) << "the cube covers part of the picture";
}

// A renderer starts with the LOD fade on: a model whose row changes fades, drawn with its
// material's fade pipeline, and the fading cube is in the picture. The fade leaves pixels out,
// so its rows stay out of the depth pre-pass: the frame draws one call fewer than once the fade
// is over and the row takes part in the pre-pass again.
TEST_F(Frame, a_lod_row_in_a_fade_draws_with_the_depth_prepass_on)
{
    RendererInitDesc d{};
    d.depth_prepass = 1;
    RendererState *r = build(d);
    MaterialDesc md{};
    ShaderPipelineStateBlob state{GPU_CULL_BACK, 1, 1, 0};
    renderer_pipeline_desc_from_variant(jx_embedded_standard_static_forward_mono(), "standard", &state, &md.pipeline);
    md.material_data_size = 14;
    md.lod_fade_variant = jx_embedded_standard_static_forward_mono();
    const MaterialHandle m = renderer_create_material(r, &md);
    wait_pipelines();
    // One cube on both rows; the second row's limit takes it at once, so the first frame fades.
    const u64 cube = box(r);
    RendererModel model{};
    model.meshes.owner = &r->allocator;
    RendererModelMesh *mesh = renderer_list_push(&model.meshes);
    mesh->submeshes.owner = &r->allocator;
    *renderer_list_push(&mesh->submeshes) = cube;
    mesh->attach_joint = -1;
    model.bounds = aabb{{-1, -1, -1}, {1, 1, 1}};
    const u64 shape = handle_array_insert(&r->models->models, model);
    ModelInstanceDesc md2{};
    md2.model = shape;
    md2.transform = LocalTransform{{0, 0, 0}, {0.2f, 0.3f, 0.0f, 0.93273791f}, {0.8f, 0.8f, 0.8f}};
    const u64 mi = model_instantiate(r, &md2);
    model_add_lod_row(r, mi, shape, 1e9f);
    model_set_material(r, mi, m);
    for (u32 i = 0; i < 2; i++) draw(r, frame(0.1f, 0.2f, 0.3f));
    ASSERT_NE(model_get_instance(r, mi)->fade_from, 0u) << "the rows are fading";
    const std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output_target, 0));
    ASSERT_EQ(img.size(), (size_t)k_size * k_size * 4);
    const u8 *corner = texel(img, 1, 1);
    u32 drawn = 0;
    for (size_t i = 0; i < img.size(); i += 4)
        drawn += abs((int)img[i] - corner[0]) + abs((int)img[i + 1] - corner[1]) + abs((int)img[i + 2] - corner[2]) > 24;
    EXPECT_GT(drawn, 200u) << "the fading cube covers part of the picture";
    const u32 fading = gpu_frame_counters().draw_calls;
    for (u32 i = 0; i < 16 && model_get_instance(r, mi)->fade_from; i++) draw(r, frame(0.1f, 0.2f, 0.3f));
    ASSERT_EQ(model_get_instance(r, mi)->fade_from, 0u);
    draw(r, frame(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(gpu_frame_counters().draw_calls, fading + 1);
}

TEST_F(Frame, four_samples_average_the_cube_edge)
{
    RendererInitDesc one{}, four{};
    four.sample_count = 4;
    const std::vector<u8> a = cube_picture(this, one, "frame_cube_1x.png"), b = cube_picture(this, four, "frame_cube_4x.png");
    ASSERT_EQ(a.size(), b.size());
    // Pixels on the silhouette take values no single-sample pixel nearby has: count pixels
    // whose colour differs from both horizontal neighbours in the MSAA image but not at 1x.
    u32 blended = 0, plain = 0;
    for (u32 y = 1; y + 1 < k_size; y++) {
        for (u32 x = 1; x + 1 < k_size; x++) {
            auto between = [&](const std::vector<u8> &img) {
                const int l = texel(img, x - 1, y)[0], c = texel(img, x, y)[0], r = texel(img, x + 1, y)[0];
                return l != r && c > std::min(l, r) + 2 && c < std::max(l, r) - 2;
            };
            blended += between(b);
            plain += between(a);
        }
    }
    EXPECT_GT(blended, plain + 4);
}

// ---- GPU timing level 2: the opaque pass splits per zone. ----

std::vector<std::string> *g_scopes;
u32 level_two() { return 2; }
void scope_begin(const char *name) { g_scopes->push_back(name); }
void scope_end() {}

TEST_F(Frame, detailed_timing_splits_the_opaque_pass_per_zone_and_logs_large_draws_once)
{
    RendererState *r = build();
    std::vector<std::string> scopes;
    g_scopes = &scopes;
    r->timing = RendererGpuTiming{level_two, scope_begin, scope_end};
    const u64 big = box(r), small = box(r);
    SubMeshInstanceDesc in{};
    in.material = r->output->builtin_materials[0];
    in.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {0.1f, 0.1f, 0.1f}};
    in.submesh = big;
    for (u32 i = 0; i < 2500; i++) renderer_instantiate_submesh(r, &in, nullptr);  // 30,000 triangles
    in.submesh = small;
    renderer_instantiate_submesh(r, &in, nullptr);
    LogWatch log;
    draw(r, frame());
    draw(r, frame());
    auto has = [&](const std::string &name) { return std::count(scopes.begin(), scopes.end(), name); };
    EXPECT_EQ(has("g.opaque"), 0);
    EXPECT_EQ(has("g.opaque.sky"), 2);
    EXPECT_EQ(has("g.opaque.close"), 2);
    u32 large = 0, rest = 0;
    for (const std::string &s : scopes) {
        large += s.rfind("m.", 0) == 0 && s.find(".rest") == std::string::npos;
        rest += s.rfind("m.", 0) == 0 && s.find(".rest") != std::string::npos;
    }
    EXPECT_EQ(large, 2u) << "one zone of its own per frame";
    EXPECT_EQ(rest, 2u);
    EXPECT_EQ(log.count("gpu_profile draw: "), 1u) << "the large draw, once per renderer";
    g_scopes = nullptr;
}

TEST_F(Frame, transparent_draws_blend_far_to_near_over_the_opaque_ones)
{
    RendererState *r = build();
    const u64 mesh = box(r);
    const MaterialHandle red = translucent_material(r, "test_red"), green = translucent_material(r, "test_green");
    const ColorF32 half_red{1, 0, 0, 0.5f}, half_green{0, 1, 0, 0.5f};
    material_set_color4(r, red, "color", &half_red);
    material_set_color4(r, green, "color", &half_green);
    // Green is nearer the camera but made first: the sort, not the order of creation, decides.
    SubMeshInstanceDesc in{};
    in.submesh = mesh;
    in.material = green;
    in.transform = LocalTransform{{0, 0, 1.0f}, {0, 0, 0, 1}, {0.3f, 0.3f, 0.05f}};
    renderer_instantiate_submesh(r, &in, nullptr);
    in.material = red;
    in.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {0.6f, 0.6f, 0.05f}};
    renderer_instantiate_submesh(r, &in, nullptr);
    wait_pipelines();
    draw(r, frame());
    draw(r, frame());
    std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output_target, 0));
    ASSERT_EQ(img.size(), (size_t)k_size * k_size * 4);
    png_write(test_output_dir() + "/frame_transparent_order.png", k_size, k_size, 4, img.data());
    const u8 *both = texel(img, 32, 32);
    EXPECT_GT(both[1], both[0]) << "green, drawn last, weighs more";
    EXPECT_GT(both[0], 20) << "red shows through";
    ASSERT_EQ(r->prepare->transparent_order.count, 2u);
}

// A transparent material that writes depth has the opaque depth copied before the transparent
// pass. Both sides of the copy are in the bindless table, so the passes after it must find them
// readable: at one sample the scene colour copy's pass comes next, at four the resolved depth is
// drawn by no later pass of the frame.
TEST_F(Frame, the_opaque_depth_copy_leaves_both_depths_readable)
{
    struct Case {
        const char *what;
        u32 samples;
        u32 scene_copy;
    } cases[] = {
        {"one sample, scene colour copy", 1, 1},
        {"four samples", 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RendererInitDesc d{};
        d.sample_count = c.samples;
        RendererState *r = build(d);
        if (c.scene_copy) {
            ASSERT_EQ(renderer_set_scene_color_copy(r, 1), 1u);
        }
        SubMeshInstanceDesc in{};
        in.submesh = box(r);
        in.material = translucent_material(r, "test_depth_glass", true);
        in.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f}};
        renderer_instantiate_submesh(r, &in, nullptr);
        wait_pipelines();
        vulkan_test_state_check(true);
        const u32 before = vulkan_validation_errors();
        LogWatch log;
        draw(r, frame());
        draw(r, frame());
        ASSERT_EQ(r->frame->opaque_depth_copy_on, 1u) << "the path under test";
        EXPECT_EQ(log.count("state check:"), 0u) << log.text();
        EXPECT_EQ(vulkan_validation_errors(), before);
        vulkan_test_state_check(false);
    }
}

TEST_F(Frame, the_scene_colour_copy_is_taken_only_for_frames_with_transparent_draws)
{
    RendererState *r = build();
    ASSERT_EQ(renderer_set_scene_color_copy(r, 1), 1u);
    draw(r, frame());
    EXPECT_EQ(r->frame->transient_count, 0u) << "no transparent draw: no copy";
    EXPECT_EQ(r->scene_params.scene_color_index, 0xFFFFFFFFu);
    const MaterialHandle glass = translucent_material(r, "test_glass");
    SubMeshInstanceDesc in{};
    in.submesh = box(r);
    in.material = glass;
    in.transform = LocalTransform{{0, 0, 0}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f}};
    renderer_instantiate_submesh(r, &in, nullptr);
    wait_pipelines();
    draw(r, frame());
    ASSERT_EQ(r->frame->transient_count, 1u);
    EXPECT_STREQ(r->frame->transient[0].name, "renderer: scene color copy");
    EXPECT_EQ(r->frame->transient[0].width, r->render_width / 2) << "the default scale is 0.5";
    EXPECT_NE(r->scene_params.scene_color_index, 0xFFFFFFFFu);
    EXPECT_EQ(r->frame->scene_copy.id, 0u) << "forgotten at the end of the draw";
}

// ---- A swapchain renderer follows the window (headless: no swapchain to resize). ----

TEST_F(Frame, a_window_of_one_pixel_at_ratio_one_half_gives_a_one_pixel_render)
{
    render_host_fake().metrics = JxWindowMetrics{64, 64, 1.0f, 1.0f, 0, 0, 0, 0};
    RendererInitDesc d{};
    d.quality_fixed = 1;
    RendererState *r = keep(renderer_init(&d));
    wait_pipelines();
    draw(r, frame());
    EXPECT_EQ(r->render_width, 64u);
    render_host_fake().metrics = JxWindowMetrics{1, 1, 0.5f, 0.5f, 0, 0, 0, 0};
    draw(r, frame());
    EXPECT_EQ(r->frame->window_width, 1u);
    EXPECT_EQ(r->frame->window_ratio, 0.5f);
    EXPECT_EQ(r->output_width, 1u);
    EXPECT_EQ(r->render_width, 1u);
    EXPECT_EQ(r->render_height, 1u);
    // A zero size (a minimised window) keeps the last one.
    render_host_fake().metrics = JxWindowMetrics{0, 0, 1.0f, 1.0f, 0, 0, 0, 0};
    draw(r, frame());
    EXPECT_EQ(r->frame->window_width, 1u);
    render_host_fake().metrics = JxWindowMetrics{};
}

// The renderer as the game makes it (every effect it registers), at the given sample count.
RendererInitDesc game_renderer_desc(u32 samples)
{
    RendererInitDesc d = qv_renderer_desc(nullptr);
    d.sample_count = samples;
    d.quality_fixed = 1;  // the quality controller would pick its own render scale
    return d;
}

// A record function that resizes the window while the frame is drawn, as a host thread or an
// effect asking for a new size might.
struct MidDrawResize {
    JxWindowMetrics to{};
    u32 armed = 0;
};

void resize_while_recording(RendererState *r, const RendererRecordContext *, void *user)
{
    MidDrawResize *m = (MidDrawResize *)user;
    if (!m->armed) return;
    m->armed = 0;
    render_host_fake().metrics = m->to;
    renderer_mark_size_dirty(r);
}

// The window is resized between frames, and once while a frame is drawn, on four lanes: each
// resize reaches the targets and the effects' outputs before the next draw begins (a resize hook
// that publishes inside the draw is fatal), and the frames after it are drawn at the new size.
TEST_F(Frame, a_resized_window_resizes_the_targets_and_every_effect_before_the_next_draw)
{
    struct Step {
        JxWindowMetrics window;
        u32 mid_draw;  // the change comes from a record function of the frame before
    };
    const Step steps[] = {
        {{160, 90, 1.0f, 1.0f, 0, 0, 0, 0}, 0},
        {{96, 128, 1.0f, 1.0f, 0, 0, 0, 0}, 0},    // smaller, and taller than wide
        {{192, 108, 1.0f, 1.0f, 0, 0, 0, 0}, 1},   // larger, asked for inside a draw
        {{100, 60, 1.5f, 1.5f, 0, 0, 0, 0}, 0},    // a scaled display: 150 x 90 pixels
        {{160, 90, 1.0f, 1.0f, 0, 0, 0, 0}, 1},    // back where it began
    };
    for (u32 samples : {1u, 4u}) {
        SCOPED_TRACE(samples);
        render_host_fake().metrics = steps[0].window;
        RendererInitDesc d = game_renderer_desc(samples);
        RendererState *r = keep(renderer_init(&d));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->sample_count, samples);
        MidDrawResize mid;
        RendererFeatureDesc fd{};
        fd.name = "test_mid_draw_resize";
        fd.user = &mid;
        fd.record[RENDERER_PHASE_AFTER_RESOLVE] = resize_while_recording;
        ASSERT_NE(renderer_add_feature(r, &fd), 0u);
        SubMeshInstanceDesc in{};
        in.submesh = box(r);
        in.material = r->output->builtin_materials[0];
        in.transform = LocalTransform{{0, 0, 0}, {0.2f, 0.3f, 0.0f, 0.93273791f}, {0.5f, 0.5f, 0.5f}};
        renderer_instantiate_submesh(r, &in, nullptr);
        wait_pipelines();
        const RendererFeatureEntry *bloom = renderer_feature_entry(r, renderer_find_feature(r, "jx_bloom"));
        ASSERT_NE(bloom, nullptr);
        for (const Step &s : steps) {
            const u32 w = (u32)((f32)s.window.width * s.window.render_dpr);
            const u32 h = (u32)((f32)s.window.height * s.window.render_dpr);
            SCOPED_TRACE(testing::Message() << w << " x " << h);
            camera_update(&camera, w, h);
            if (s.mid_draw) {
                mid.to = s.window;
                mid.armed = 1;
                draw(r, frame(0.1f, 0.2f, 0.3f), 4);
                EXPECT_EQ(mid.armed, 0u) << "the record function ran";
            } else {
                render_host_fake().metrics = s.window;
            }
            for (u32 i = 0; i < 2; i++) draw(r, frame(0.1f, 0.2f, 0.3f), 4);
            EXPECT_EQ(r->render_width, w);
            EXPECT_EQ(r->render_height, h);
            const BloomState *bs = renderer_bloom_state(r);
            ASSERT_NE(bs, nullptr);
            EXPECT_EQ(bs->width, w) << "the bloom chain follows the size";
            EXPECT_EQ(bs->height, h);
            GpuTextureInfo info{};
            ASSERT_TRUE(gpu_get_texture_info(bloom->outputs[0].published, &info)) << "a live published output";
            EXPECT_EQ(bloom->outputs[0].published.id, bloom_result(bs).id) << "the resized chain's, not the old one";
            const std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output->hdr_target, 0));
            ASSERT_EQ(img.size(), (size_t)w * h * 4) << "the scene was drawn at the new size";
            auto at = [&](u32 x, u32 y) {
                u32 v;
                memcpy(&v, img.data() + ((size_t)y * w + x) * 4, 4);
                return v;
            };
            const u32 clear = at(0, 0);
            EXPECT_EQ(at(w - 1, 0), clear);
            EXPECT_EQ(at(0, h - 1), clear);
            EXPECT_EQ(at(w - 1, h - 1), clear);
            EXPECT_NE(at(w / 2, h / 2), clear) << "the cube in the middle of the new size";
        }
    }
    render_host_fake().metrics = JxWindowMetrics{};
}

// ---- Stereo eyes and the lens constants. ----

// The prepare step alone: the frame driver hands it the record's eyes.
TEST_F(Frame, a_stereo_frame_without_both_eyes_logs_every_frame_and_culls_with_the_camera)
{
    RendererInitDesc d{};
    d.view_count = 2;
    OutputShape s;
    s.views = 2;
    RendererState *r = build(d, s);
    ASSERT_EQ(r->view_count, 2u);
    auto prepare = [&](const Camera *left, const Camera *right) {
        r->frame->views[0] = left;
        r->frame->views[1] = right;
        Barrier b{};
        run_lanes(1, 1, &b, nullptr, [&](ThreadContext *) { renderer_prepare_frame(r, &camera); });
    };
    const char *line = "renderer: a stereo frame needs RendererBeginFrameDesc.views[0..1]; both eyes draw camera";
    Camera left = camera, right = camera;
    CameraDesc cd{};
    cd.position = v3{0.5f, 0, 3};
    camera_init(&right, &cd);
    camera_update(&right, k_size, k_size);
    {
        LogWatch log;
        prepare(nullptr, nullptr);
        prepare(&left, nullptr);  // one eye is not enough
        EXPECT_EQ(log.count(line), 2u);
        EXPECT_EQ(r->prepare->main_views.count, 1u);
        EXPECT_EQ(r->eye_cameras[1].pos.x, camera.pos.x);
    }
    LogWatch log;
    prepare(&left, &right);
    EXPECT_EQ(log.count(line), 0u);
    EXPECT_EQ(r->prepare->main_views.count, 2u);
    EXPECT_EQ(r->eye_cameras[1].pos.x, 0.5f);
    EXPECT_EQ(r->view_params[1].camera_pos.x, 0.5f);
}

// Stereo FULL: both eyes draw the scene into their layer of a two-view output, on three paths
// of the frame. The renderers draw two frames each, so the device runs past its third frame
// with every frame slot's timestamps written after a multiview pass.
TEST_F(Frame, stereo_full_frames_draw_the_cube_into_both_layers_on_every_path)
{
    struct Case {
        const char *name;
        void (*edit)(RendererInitDesc *);
    };
    const Case cases[] = {
        {"plain", [](RendererInitDesc *) {}},
        {"depth pre-pass", [](RendererInitDesc *d) { d->depth_prepass = 1; }},
        {"G-buffer", [](RendererInitDesc *d) { d->gbuffer_enabled = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RendererInitDesc d{};
        d.view_count = 2;
        c.edit(&d);
        OutputShape s;
        s.views = 2;
        RendererState *r = build(d, s);
        ASSERT_EQ(r->view_count, 2u);
        ASSERT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_FULL);
        const RendererBeginFrameDesc f = stereo_cube_frame(r);
        for (u32 i = 0; i < 2; i++) draw(r, f);
        for (u32 layer = 0; layer < 2; layer++) {
            SCOPED_TRACE(layer);
            const std::vector<u8> img = read_texture(gpu_get_render_target_color(r->output_target, 0), 0, layer);
            ASSERT_EQ(img.size(), (size_t)k_size * k_size * 4);
            const u8 *corner = texel(img, 1, 1), *centre = texel(img, k_size / 2, k_size / 2);
            EXPECT_NEAR(corner[0], 26, 2) << "the clear";
            EXPECT_GT(abs((int)centre[0] - corner[0]) + abs((int)centre[2] - corner[2]), 24) << "the cube";
        }
    }
}

// A stereo output with depth (a compositor reprojects with it) receives the scene depth in each
// layer, sampled from the render size when it is smaller than the output.
TEST_F(Frame, a_stereo_output_with_depth_receives_the_scene_depth)
{
    struct Case {
        const char *name;
        f32 render_scale;
        u32 samples;
    };
    const Case cases[] = {
        {"same size", 1.0f, 1},
        {"half render size", 0.5f, 1},
        {"4x MSAA (the depth is resolved for it)", 1.0f, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RendererInitDesc d{};
        d.view_count = 2;
        d.render_scale = c.render_scale;
        d.sample_count = c.samples;
        OutputShape s;
        s.views = 2;
        s.depth = 1;
        RendererState *r = build(d, s);
        ASSERT_TRUE(renderer_stereo_output_has_depth(r));
        const RendererBeginFrameDesc f = stereo_cube_frame(r);
        draw(r, f);
        wait_pipelines();
        draw(r, f);
        gpu_wait_idle();
        const u32 rw = r->render_width;
        const GpuTexture scene = r->final_pass->scene_depth;
        for (u32 layer = 0; layer < 2; layer++) {
            SCOPED_TRACE(layer);
            const std::vector<u8> out = read_texture(gpu_get_render_target_depth(r->output_target), 0, layer);
            const std::vector<u8> want = read_texture(scene, 0, layer);
            ASSERT_EQ(out.size(), (size_t)k_size * k_size * 4);
            ASSERT_EQ(want.size(), (size_t)rw * r->render_height * 4);
            auto depth = [](const std::vector<u8> &img, u32 w, u32 x, u32 y) {
                f32 v;
                memcpy(&v, img.data() + ((size_t)y * w + x) * 4, 4);
                return v;
            };
            const u32 mid = k_size / 2, corner = 1;
            const u32 to_render = k_size / rw;
            EXPECT_GT(depth(out, k_size, mid, mid), 0.0f) << "the cube's depth";
            EXPECT_EQ(depth(out, k_size, mid, mid), depth(want, rw, mid / to_render, mid / to_render));
            EXPECT_EQ(depth(out, k_size, mid + 5, mid - 3), depth(want, rw, (mid + 5) / to_render, (mid - 3) / to_render));
            EXPECT_EQ(depth(out, k_size, corner, corner), 0.0f) << "the far clear";
        }
    }
}

// The prepare step's two halves are timed on the main lane as "r.prepare.models" and
// "r.prepare.instances", inside "r.prepare".
TEST_F(Frame, the_prepare_halves_have_their_own_cpu_scopes)
{
    RendererState *r = build();
    const char *const names[] = {"r.prepare", "r.prepare.models", "r.prepare.instances"};
    f32 before[3];
    for (u32 i = 0; i < 3; i++) before[i] = perf_cpu_scope_total_ms(names[i]);
    draw(r, frame());
    for (u32 i = 0; i < 3; i++) EXPECT_GT(perf_cpu_scope_total_ms(names[i]), before[i]) << names[i];
}

TEST_F(Frame, the_lens_constants_are_two_one_one_in_the_renderer_and_the_scene_block)
{
    RendererState *r = build();
    draw(r, frame());
    f32 lens[3];
    renderer_lens_constants(r, lens);
    EXPECT_EQ(lens[0], 2.0f);
    EXPECT_EQ(lens[1], 1.0f);
    EXPECT_EQ(lens[2], 1.0f);
    EXPECT_EQ(r->scene_params.lens[0], 2.0f);
    EXPECT_EQ(r->scene_params.lens[3], 0.0f);
}

// ---- Shadows with the test provider: one cascade over a 20 m box, the light straight down. ----

class Shadows : public Frame {
  protected:
    static constexpr u32 k_atlas = 1024;

    RendererState *build_shadows(bool cache)
    {
        RendererInitDesc d{};
        d.shadows_enabled = 1;
        RendererShadowDesc sd{};
        sd.depth_precision = 2; // the D32 atlas the test provider draws into
        memcpy(d.shadows, &sd, sizeof sd);
        RendererState *r = build(d);
        RendererDirectionalLight light{};
        light.direction = v3{0, -1, 0};
        light.color = v4{1, 1, 1, 1};
        light.intensity = 1;
        light.cast_shadows = 1;
        renderer_set_directional_lights(r, &light, 1);
        provider.cascades = 1;
        provider.box = aabb{{-10, -10, -10}, {10, 10, 10}};
        // The hand-set masks need the test provider in place of the shadows effect.
        RendererFeatureHandle effect = renderer_find_feature(r, "jx_shadows");
        if (effect) renderer_remove_feature(r, effect);
        test_shadow_provider_add(r, &provider);
        r->shadow_provider.atlas = depth_target("test atlas");
        if (cache) r->shadow_provider.static_cache = depth_target("test static cache");
        box_mesh = box(r);
        return r;
    }

    GpuRenderTarget depth_target(const char *name)
    {
        GpuRenderTargetDesc t{};
        t.name = name;
        t.width = t.height = k_atlas;
        t.depth_only = 1;
        t.needs_depth = 1;
        t.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        GpuRenderTarget made = gpu_make_render_target(&t);
        targets_.push_back(made);  // destroyed with the renderers
        return made;
    }

    u64 caster(RendererState *r, v3 at, bool is_static)
    {
        SubMeshInstanceDesc d{};
        d.submesh = box_mesh;
        d.material = r->output->builtin_materials[0];
        d.transform = LocalTransform{at, {0, 0, 0, 1}, {1, 1, 1}};
        d.casts_shadow = 1;
        d.static_shadow = is_static;
        return renderer_instantiate_submesh(r, &d, nullptr);
    }

    // Atlas depth at world (x, z).
    f32 depth_at(RendererState *r, f32 x, f32 z)
    {
        std::vector<u8> img = read_texture(gpu_get_render_target_depth(r->shadow_provider.atlas));
        if (img.size() < (size_t)k_atlas * k_atlas * 4) return -1.0f;
        const u32 px = (u32)((x + 10.0f) / 20.0f * k_atlas), py = (u32)((1.0f - (z + 10.0f) / 20.0f) * k_atlas);
        f32 v;
        memcpy(&v, img.data() + ((size_t)(py < k_atlas ? py : k_atlas - 1) * k_atlas + (px < k_atlas ? px : k_atlas - 1)) * 4, 4);
        return v;
    }

    TestShadowProvider provider;
    u64 box_mesh = 0;
};

TEST_F(Shadows, without_a_cache_every_cascade_is_cleared_and_redrawn_each_frame)
{
    RendererState *r = build_shadows(false);
    const u64 c = caster(r, {0, 0, 0}, false);
    draw(r, frame());
    EXPECT_NEAR(depth_at(r, 0, 0), 0.55f, 0.01f);
    EXPECT_EQ(depth_at(r, 8, 8), 0.0f);
    const LocalTransform moved{{6, 0, 6}, {0, 0, 0, 1}, {1, 1, 1}};
    renderer_set_instance_transform(r, c, &moved);
    draw(r, frame());
    EXPECT_EQ(depth_at(r, 0, 0), 0.0f) << "the old footprint is cleared";
    EXPECT_NEAR(depth_at(r, 6, 6), 0.55f, 0.01f);
    EXPECT_EQ(r->frame->last_static_mask, 0u);
}

TEST_F(Shadows, the_static_cache_is_drawn_once_and_only_dirtied_rectangles_come_back)
{
    RendererState *r = build_shadows(true);
    caster(r, {0, 0, 0}, true);
    provider.rebuild = 1;
    draw(r, frame());
    EXPECT_NEAR(depth_at(r, 0, 0), 0.55f, 0.01f) << "rebuilt into the cache, copied whole";
    EXPECT_EQ(r->frame->last_static_mask, 1u);

    // Kept: the static caster is not drawn again; a dynamic caster dirties its rectangle.
    provider.rebuild = 0;
    provider.keep = 1;
    const u64 moving = caster(r, {6, 0, 6}, false);
    draw(r, frame());
    EXPECT_NEAR(depth_at(r, 0, 0), 0.55f, 0.01f);
    EXPECT_NEAR(depth_at(r, 6, 6), 0.55f, 0.01f);
    EXPECT_LT(r->frame->dirty[0][0], r->frame->dirty[0][2]) << "the dynamic caster's rectangle";

    // Moved away: its old rectangle is restored from the cache (static content only).
    const LocalTransform away{{-6, 0, -6}, {0, 0, 0, 1}, {1, 1, 1}};
    renderer_set_instance_transform(r, moving, &away);
    draw(r, frame());
    EXPECT_EQ(depth_at(r, 6, 6), 0.0f);
    EXPECT_NEAR(depth_at(r, -6, -6), 0.55f, 0.01f);
    EXPECT_NEAR(depth_at(r, 0, 0), 0.55f, 0.01f);
}

// The atlas is wiped between two frames that keep the cache: a cascade whose rectangle moved
// gets all of its static content back, one that stayed put and had no dynamic caster gets none.
TEST_F(Shadows, a_moved_cascade_rectangle_restores_the_whole_cascade_and_an_empty_dirty_one_nothing)
{
    for (const f32 shift : {0.0f, 1.0f}) {
        SCOPED_TRACE(shift);
        RendererState *r = build_shadows(true);
        caster(r, {0, 0, 0}, true);
        provider.shift = 0;
        provider.rebuild = 1;
        provider.keep = 0;
        draw(r, frame());
        ASSERT_NEAR(depth_at(r, 0, 0), 0.55f, 0.01f);
        provider.rebuild = 0;
        provider.keep = 1;
        draw(r, frame());  // nothing dynamic: the dirty rectangle stays empty
        gpu_begin_frame();
        GpuPassDesc wipe{};
        wipe.render_target = r->shadow_provider.atlas;
        gpu_begin_pass(&wipe);
        gpu_end_pass();
        gpu_end_frame();
        ASSERT_EQ(depth_at(r, 0, 0), 0.0f) << "wiped";
        provider.shift = shift;
        draw(r, frame());
        if (shift == 0.0f) EXPECT_EQ(depth_at(r, 0, 0), 0.0f) << "an empty dirty rectangle restores nothing";
        else EXPECT_NEAR(depth_at(r, 0, 0), 0.55f, 0.01f) << "the moved cascade comes back whole";
    }
}

// The sun or the camera moved: the static cascades are drawn into the cache and copied whole
// into the atlas, with no dynamic caster drawn over them after. The lit passes then sample the
// atlas through the bindless table, so the copy must leave it (and the cache) readable: the
// GPU layer's state check says so at the next pass otherwise.
TEST_F(Shadows, a_cache_restored_whole_leaves_the_atlas_and_the_cache_readable)
{
    RendererState *r = build_shadows(true);
    caster(r, {0, 0, 0}, true);
    vulkan_test_state_check(true);
    for (u32 frame_number = 0; frame_number < 2; frame_number++) {
        provider.rebuild = 1;
        const u32 before = vulkan_validation_errors();
        LogWatch log;
        draw(r, frame());
        EXPECT_EQ(log.count("state check: image 'test atlas' (depth) is in COPY_DEST"), 0u) << log.text();
        EXPECT_EQ(log.count("state check:"), 0u) << log.text();
        EXPECT_EQ(vulkan_validation_errors(), before) << frame_number;
        EXPECT_EQ(r->frame->last_static_mask, 1u);
    }
    EXPECT_NEAR(depth_at(r, 0, 0), 0.55f, 0.01f) << "the copy still reaches the atlas";
}

TEST_F(Shadows, without_a_provider_there_is_no_shadow_work)
{
    RendererState *r = build_shadows(true);
    caster(r, {0, 0, 0}, true);
    provider.rebuild = 1;
    draw(r, frame());
    ASSERT_EQ(r->frame->last_static_mask, 1u);
    renderer_remove_feature(r, provider.feature);
    draw(r, frame());
    EXPECT_EQ(r->frame->last_static_mask, 0u);
}

// ---- The driver on one and four lanes. ----

TEST_F(Frame, the_frame_counter_and_blendshape_parity_advance_on_one_and_four_lanes)
{
    for (u32 lanes : {1u, 4u}) {
        RendererState *r = build();
        std::vector<u32> parity;
        for (u32 i = 0; i < 3; i++) {
            draw(r, frame(), lanes);
            parity.push_back(r->blendshapes->frame_parity);
        }
        EXPECT_EQ(r->frame_counter, 3u) << lanes << " lanes";
        EXPECT_EQ(parity, (std::vector<u32>{1, 0, 1})) << lanes << " lanes";
        EXPECT_EQ(r->geometry->queue.count, 0u);
        EXPECT_EQ(r->geometry->claim, 0u);
    }
}

// A renderer with every effect on, drawn and destroyed, gives back every object it made: the
// device's shutdown then reports nothing. The two shapes cover the temporal and the MSAA paths.
TEST_F(Frame, a_destroyed_renderer_leaves_nothing_behind)
{
    RendererInitDesc all{};
    all.bloom_enabled = all.dof_enabled = all.lens_flare_enabled = all.god_rays_enabled = 1;
    all.atmosphere_enabled = all.clouds_enabled = all.auto_exposure_enabled = all.fog_enabled = 1;
    all.gtao_enabled = all.ssr_enabled = all.water_enabled = all.shadows_enabled = all.reflection_probes_enabled = 1;
    all.max_lights = 64;
    all.motion_vectors_enabled = 1;
    all.scene_color_copy_enabled = 1;
    all.quality_fixed = 1;
    RendererInitDesc temporal = all;
    temporal.gbuffer_enabled = 1;
    temporal.upscale = 1;
    temporal.render_scale = 0.5f;
    RendererInitDesc msaa = all;
    msaa.sample_count = 4;
    GpuRenderTarget out = target(OutputShape{.depth = 1});
    for (RendererInitDesc d : {temporal, msaa}) {
        const std::vector<u32> before = gpu_live_objects();
        d.output_target = out;
        d.output_width = d.output_height = 64;
        RendererState *r = renderer_init(&d);
        wait_pipelines();
        draw_one_frame(r);
        draw_one_frame(r);
        EXPECT_GT(gpu_live_objects()[3], before[3]);
        LogWatch log;
        renderer_destroy(r);
        EXPECT_EQ(gpu_live_objects(), before) << "buffers, textures, targets, pipelines, compute, timers; gbuffer "
                                          << d.gbuffer_enabled;
        EXPECT_EQ(log.count("invalid"), 0u) << log.text();
    }
    gpu_destroy_render_target(out);
    targets_.clear();
    LogWatch log;
    vulkan_test_release_queues();
    gpu_shutdown();
    EXPECT_EQ(log.count("leaked"), 0u) << log.text();
}

}  // namespace
