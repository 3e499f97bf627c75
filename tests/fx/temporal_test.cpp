// The temporal feature: the jitter sequence, the TAA's history and hardware branches, the
// TAAU's forms, blocks, resize and promotion, and on lavapipe whole frames of a cube.
#include "engine/gpu/gpu_vulkan.h"
#include "engine/rendering/features/god_rays.h"
#include "engine/rendering/features/lens_flare.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/post_dof.h"
#include "engine/rendering/render_effects.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_output.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_submesh.h"
#include "fx/fx_frame_fixture.h"
#include "gpu/pipelines_wait.h"
#include "render/renderer_init_fixture.h"
#include "support/death.h"
#include "support/lanes.h"
#include "support/log_watch.h"
#include "support/png_file.h"
#include "support/unit_cube.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// ---- Without a device. ----

TEST(TemporalJitter, halton_offsets_shift_the_projection_and_repeat)
{
    TaaState s{};
    s.width = 64;
    s.height = 32;
    s.sequence_length = 16;
    // The offsets are the Halton sequence in bases 2 and 3, taken at frame + 1 and less 0.5. Frame
    // 2 uses index 3: 3/4 - 1/2 = 0.25 and 1/9 - 1/2 = -7/18. Frame 15 uses index 16, giving 1/32
    // and 16/27. Frame 16 wraps round the sequence length and repeats frame 0.
    struct Case {
        u32 frame;
        f32 x, y;
    } cases[] = {{0, 0.0f, -1.0f / 6.0f}, {1, -0.25f, 1.0f / 6.0f}, {2, 0.25f, -7.0f / 18.0f},
                 {15, -0.5f + 1.0f / 32.0f, -0.5f + 16.0f / 27.0f}, {16, 0.0f, -1.0f / 6.0f}, {17, -0.25f, 1.0f / 6.0f}};
    for (const Case &c : cases) {
        s.frame_count = c.frame;
        f32 proj[16];
        // Each element holds its own index, so a write to one of the elements checked below shows
        // up as a changed number.
        for (u32 i = 0; i < 16; i++) proj[i] = (f32)i;
        const v2 j = taa_jitter(&s, proj);
        EXPECT_NEAR(j.x, c.x, 1e-5f) << c.frame;
        EXPECT_NEAR(j.y, c.y, 1e-5f) << c.frame;
        // The offset is in pixels and clip space is two units wide, hence the factor 2 over the
        // size. For frame 1, x = -0.25 at width 64 moves element 8 from 8 to 8.0078125.
        EXPECT_NEAR(proj[8], 8.0f - 2.0f * c.x / 64.0f, 1e-6f) << c.frame;
        EXPECT_NEAR(proj[9], 9.0f - 2.0f * c.y / 32.0f, 1e-6f) << c.frame;
        for (u32 i : {0u, 5u, 10u, 12u, 13u}) EXPECT_EQ(proj[i], (f32)i);
        EXPECT_EQ(s.frame_count, c.frame);  // only the resolve advances it
        // The jitter call also picks which of the two histories is used, from the lowest bit of
        // the frame count, although it leaves the count alone.
        EXPECT_EQ(s.history_index, c.frame & 1);
    }
}

TEST(TemporalJitter, taau_sequence_length_follows_the_render_scale)
{
    // The length is 8 divided by the square of the scale: 2/3 gives 8 / (4/9) = 18 and 0.5 gives
    // 32. A scale of zero, below zero or above 1 counts as 1 and gives 8; without that, 0 would
    // divide by zero and 1.5 would give fewer than 4 offsets.
    const std::pair<f32, u32> cases[] = {{1.0f, 8}, {2.0f / 3.0f, 18}, {0.5f, 32}, {0.0f, 8}, {1.5f, 8}, {-1.0f, 8}};
    for (const auto &c : cases) EXPECT_EQ(taau_sequence_length(c.first), c.second) << c.first;
}

// ---- A stand-in hardware upscaler: its output is the colour it was last given. ----

struct FakeUpscaler {
    // The hook takes plain functions with no user pointer, so the fake keeps its counts and the
    // last records it was given in one global. hook() resets it, which makes the counts relative
    // to the latest hook() call.
    u32 made, destroyed, calls;
    bool fail;
    GpuTemporalUpscalerDesc desc;
    GpuTemporalUpscaleParams last;
};
FakeUpscaler g_fake;

GpuUpscaler fake_make(const GpuTemporalUpscalerDesc *d)
{
    // A zero handle is how creation reports failure. Nothing is counted in that case, so made
    // holds successful creations only.
    if (g_fake.fail) return GpuUpscaler{};
    g_fake.made++;
    g_fake.desc = *d;
    // Handles start at 101, so a successful one is never zero.
    return GpuUpscaler{100 + g_fake.made};
}
void fake_upscale(GpuUpscaler, const GpuTemporalUpscaleParams *p)
{
    g_fake.calls++;
    g_fake.last = *p;
}
// Returning the input colour makes a pass through the hardware branch recognisable by texture id,
// with no upscaling work done.
GpuTexture fake_output(GpuUpscaler) { return g_fake.last.color; }
void fake_destroy(GpuUpscaler) { g_fake.destroyed++; }

class TemporalTest : public RendererInitTest {
  protected:
    // The hook is global and would reach into the next test if left set. The textures go before
    // the base fixture is torn down.
    void TearDown() override
    {
        gpu_set_temporal_upscaler_hook(nullptr);
        for (GpuTexture t : textures_) gpu_destroy_texture(t);
        RendererInitTest::TearDown();
    }
    void hook(bool fail = false)
    {
        g_fake = FakeUpscaler{};
        g_fake.fail = fail;
        // Static, because the hook is handed over by address and must outlive this call.
        static const GpuTemporalUpscalerHook h{fake_make, fake_upscale, fake_output, fake_destroy};
        gpu_set_temporal_upscaler_hook(&h);
    }
    // Makes a texture with the same value in all four channels of every pixel. The fixture owns it
    // and destroys it in TearDown, so callers must not.
    GpuTexture texture(f32 value = 0.5f, u32 w = 16, u32 h = 16)
    {
        std::vector<f32> px(w * h * 4, value);
        textures_.push_back(gpu_make_texture_rgba_float(w, h, px.data(), 1));
        return textures_.back();
    }
    static TaauDesc taau_desc(u32 rw, u32 rh, u32 ow, u32 oh)
    {
        TaauDesc d{};
        d.render_width = rw, d.render_height = rh, d.output_width = ow, d.output_height = oh;
        // The scale is the ratio of the widths alone; a zero output width gives 1 rather than a
        // division by zero.
        d.render_scale = ow ? (f32)rw / (f32)ow : 1.0f;
        return d;
    }
    std::vector<GpuTexture> textures_;
};

// ---- TAA. ----

TEST_F(TemporalTest, hardware_taa_sends_reset_then_pre_exposure_against_the_first_frame)
{
    // The hook must be in place before taa_init, which chooses between the hardware and software
    // branches.
    hook();
    TaaDesc d{};
    d.width = 32, d.height = 16;
    TaaState s;
    taa_init(&s, &d);
    ASSERT_EQ(s.hardware_active, 1u);
    EXPECT_EQ(s.history[0].id, 0u);  // hardware makes nothing else
    EXPECT_EQ(g_fake.desc.render_width, 32u);
    EXPECT_EQ(g_fake.desc.output_width, 32u);
    // The motion scale is half the size in pixels with x negated: 32 / 2 = 16 becomes -16, and 16
    // / 2 = 8 stays positive.
    EXPECT_EQ(g_fake.desc.mv_scale_x, -16.0f);
    EXPECT_EQ(g_fake.desc.mv_scale_y, 8.0f);
    const GpuTexture colour = texture();
    TaaInput in{};
    in.color = colour;
    in.exposure = 2.0f;
    EXPECT_EQ(taa_resolve(&s, &in).id, colour.id);
    EXPECT_TRUE(g_fake.last.reset);
    EXPECT_EQ(g_fake.last.pre_exposure, 1.0f);
    in.exposure = 4.0f;
    taa_resolve(&s, &in);
    EXPECT_FALSE(g_fake.last.reset);
    // The exposure is sent relative to the first frame's 2.0, so 4.0 / 2.0 = 2.0. The first frame
    // measured against itself gave 1.0 above.
    EXPECT_EQ(g_fake.last.pre_exposure, 2.0f);
    EXPECT_EQ(s.frame_count, 2u);

    // The upscaler cannot be made again at the new size: software from then on.
    g_fake.fail = true;
    LogWatch log;
    taa_resize(&s, 40, 20);
    EXPECT_EQ(log.count("taa: hardware upscaler creation failed 40x20; software resolve instead"), 1u) << log.text();
    EXPECT_EQ(s.hardware_active, 0u);
    EXPECT_NE(s.history[0].id, 0u);
    EXPECT_NE(s.resolve.id, 0u);
    EXPECT_EQ(s.history_valid, 0u);
    taa_destroy(&s);
    // The one upscaler that was made is destroyed exactly once across the failed resize and the
    // destroy, so the fallback neither leaks it nor frees it twice.
    EXPECT_EQ(g_fake.destroyed, 1u);
}

TEST_F(TemporalTest, stereo_taa_is_software_without_cas_on_two_layer_histories)
{
    hook();
    TaaDesc d{};
    d.width = 32, d.height = 16, d.view_count = 2;
    TaaState s;
    taa_init(&s, &d);
    // The hook is set and would succeed, so a count of zero shows that two views never ask for the
    // hardware at all, rather than asking and failing.
    EXPECT_EQ(g_fake.made, 0u);
    EXPECT_EQ(s.hardware_active, 0u);
    EXPECT_EQ(s.cas_enabled, 0u);
    EXPECT_EQ(s.cas_output.id, 0u);
    GpuTextureInfo info{};
    ASSERT_TRUE(gpu_get_texture_info(gpu_get_render_target_color(s.history[1], 0), &info));
    EXPECT_EQ(info.layer_count, 2u);
    EXPECT_EQ(info.width, 32u);
    taa_destroy(&s);
}

TEST_F(TemporalTest, a_first_frame_and_a_resize_restart_the_history)
{
    TaaDesc d{};
    d.width = 16, d.height = 16;
    d.sequence_length = 1000;  // cut to 256
    TaaState s;
    taa_init(&s, &d);
    EXPECT_EQ(s.sequence_length, 256u);
    EXPECT_EQ(s.sharpness, 0.4f);
    TaaUniforms u;
    // With no history the uniforms ask for a reset, keep the exposure ratio at 1 and count the
    // current frame as the first of the average.
    taa_uniforms(&s, 1.0f, &u);
    EXPECT_EQ(u.reset, 1.0f);
    EXPECT_EQ(u.exposure_ratio, 1.0f);
    EXPECT_EQ(u.average_count, 1u);
    EXPECT_EQ(u.min_blend, 0.03125f);
    EXPECT_EQ(u.max_blend, 0.125f);
    EXPECT_EQ(u.clamp_gamma, 1.5f);
    EXPECT_EQ(u.motion_floor, 0.005f);
    wait_for_pipelines();
    const GpuTexture c = texture(), mv = texture(0.0f), z = texture(0.0f);
    TaaInput in{c, mv, c, z, 2.0f};
    gpu_begin_frame();
    const GpuTexture out = taa_resolve(&s, &in);
    in.exposure = 1.0f;
    // Read between the two resolves, so it shows the exposure that the first one stored for the
    // second to compare with.
    const f32 before = s.previous_exposure;
    taa_resolve(&s, &in);
    gpu_end_frame();
    EXPECT_EQ(before, 2.0f);
    EXPECT_EQ(out.id, s.cas_output.id);  // sharpened after the resolve
    EXPECT_EQ(s.history_valid, 1u);
    EXPECT_EQ(s.frame_count, 2u);
    taa_uniforms(&s, 0.5f, &u);
    EXPECT_EQ(u.reset, 0.0f);
    EXPECT_EQ(u.index, 2u);
    EXPECT_EQ(u.average_count, 3u);  // two frames in the history, this one the third
    taa_resize(&s, 16, 16);  // unchanged: keeps it
    EXPECT_EQ(s.history_valid, 1u);
    // A history that has seen every offset stops averaging; a resize starts it again.
    const u32 age = s.history_age;
    // Setting the age by hand saves drawing all 256 frames of the sequence. A count of 0 marks the
    // end of the averaging, and the true age is put back before the resize is tested.
    s.history_age = s.sequence_length;
    taa_uniforms(&s, 1.0f, &u);
    EXPECT_EQ(u.average_count, 0u);
    s.history_age = age;
    taa_resize(&s, 24, 8);
    EXPECT_EQ(s.history_valid, 0u);
    taa_uniforms(&s, 1.0f, &u);
    EXPECT_EQ(u.average_count, 1u);
    GpuTextureInfo info{};
    ASSERT_TRUE(gpu_get_texture_info(gpu_get_render_target_color(s.history[0], 0), &info));
    EXPECT_EQ(info.width, 24u);
    taa_destroy(&s);
}

// ---- TAAU. ----

TEST_F(TemporalTest, taau_picks_its_form_and_says_why)
{
    // Each row pairs a request with the exact log line, whose bracketed reason tells the software
    // fallbacks apart: not requested, unsupported by the device, or failed on creation.
    struct Case {
        bool hook, fail;
        u32 software_only, mobile, desktop, layers;
        const char *line;
        bool hardware, is_mobile;
    } cases[] = {
        {false, false, 1, 0, 0, 0, "taau: software desktop upscaler 32x16 -> 64x32 (hardware not requested)", false, false},
        {false, false, 0, 0, 0, 0, "taau: software desktop upscaler 32x16 -> 64x32 (hardware unsupported)", false, false},
        {true, true, 0, 1, 0, 0, "taau: software mobile upscaler 32x16 -> 64x32 (hardware creation failed)", false, true},
        {true, false, 0, 0, 0, 0, "taau: hardware upscaler 32x16 -> 64x32, input range 0x0..0x0", true, false},
        // Two layers never try the hardware.
        {true, false, 0, 0, 0, 2, "taau: software desktop upscaler 32x16 -> 64x32 (hardware unsupported)", false, false},
    };
    const bool filter = gpu_supports_float32_filtering();
    for (const Case &c : cases) {
        // Setting the hook anew resets the fake, and clearing it in the other rows keeps the
        // previous row's hook from answering for them.
        if (c.hook) hook(c.fail);
        else gpu_set_temporal_upscaler_hook(nullptr);
        TaauDesc d = taau_desc(32, 16, 64, 32);
        d.software_only = c.software_only, d.mobile = c.mobile, d.desktop = c.desktop, d.layers = c.layers;
        LogWatch log;
        TaauState s;
        taau_init(&s, &d);
        std::string want = c.line;
        if (!filter && !c.hardware) want.replace(want.find(c.is_mobile ? "mobile" : "desktop"), 7, "mobile");
        EXPECT_EQ(log.count(want), 1u) << log.text();
        EXPECT_EQ(s.hardware_active, c.hardware ? 1u : 0u) << c.line;
        if (!c.hardware) {
            // On a device that cannot filter R32F the mobile variant is used even where the row
            // asks for desktop, so the expectation depends on the device. The flag is left
            // unchecked for the hardware form.
            EXPECT_EQ(s.mobile, c.is_mobile || !filter ? 1u : 0u) << c.line;
        }
        if (c.layers == 2) {
            GpuTextureInfo info{};
            ASSERT_TRUE(gpu_get_texture_info(s.dilated[0], &info));
            EXPECT_EQ(info.layer_count, 2u);
        }
        taau_destroy(&s);
    }
}

TEST_F(TemporalTest, taau_variant_follows_the_requests)
{
    // The first table needs a device where both variants can run. The skip also leaves out the
    // second half, although that one switches the capability off itself.
    if (!gpu_supports_float32_filtering()) GTEST_SKIP() << "the device cannot filter R32F";
    // Desktop is the default and also wins when both are requested; mobile is chosen only when it
    // is the sole request.
    struct Case {
        u32 mobile, desktop, want_mobile;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}};
    for (const Case &c : cases) {
        TaauDesc d = taau_desc(16, 16, 32, 32);
        d.mobile = c.mobile, d.desktop = c.desktop;
        TaauState s;
        taau_init(&s, &d);
        EXPECT_EQ(s.mobile, c.want_mobile) << c.mobile << c.desktop;
        // Only the chosen variant's pipelines are made: resolve and gen_reactive belong to
        // desktop, mobile_resolve to mobile. The handles of the other variant stay zero.
        EXPECT_EQ(s.resolve.id != 0, !c.want_mobile);
        EXPECT_EQ(s.mobile_resolve.id != 0, c.want_mobile != 0);
        EXPECT_EQ(s.gen_reactive.id != 0, !c.want_mobile);
        taau_destroy(&s);
    }
    // A device that cannot filter R32F runs the mobile variant whatever was asked, and says so
    // when the desktop one was.
    const b32 filtering = g_gpu->float32_filtering;
    // Overrides the device's capability flag for the second table. The flag is shared by the whole
    // process, so the saved value has to go back at the end. The checks in between are EXPECTs for
    // that reason to hold: an ASSERT would return before the restore.
    g_gpu->float32_filtering = 0;
    for (const Case &c : cases) {
        TaauDesc d = taau_desc(16, 16, 32, 32);
        d.mobile = c.mobile, d.desktop = c.desktop;
        LogWatch log;
        TaauState s;
        taau_init(&s, &d);
        EXPECT_EQ(s.mobile, 1u) << c.mobile << c.desktop;
        EXPECT_NE(s.mobile_resolve.id, 0u);
        // The notice appears only when desktop was requested and could not be given, that is in
        // the third and fourth rows.
        EXPECT_EQ(log.count("taau: the desktop variant samples R32F filtered"), c.desktop ? 1u : 0u) << log.text();
        taau_destroy(&s);
    }
    g_gpu->float32_filtering = filtering;
}

TEST_F(TemporalTest, a_one_pixel_render_has_one_luma_mip)
{
    TaauDesc d = taau_desc(1, 1, 2, 2);
    TaauState s;
    taau_init(&s, &d);
    EXPECT_EQ(s.luma_mip_count, 1u);
    taau_destroy(&s);
    d = taau_desc(33, 16, 66, 32);
    taau_init(&s, &d);
    // The chain is counted from the larger side: 33, 16, 8, 4, 2, 1 makes 6 levels, where the
    // height of 16 would give only 5.
    EXPECT_EQ(s.luma_mip_count, 6u);
    taau_destroy(&s);
}

TEST_F(TemporalTest, taau_blocks_of_a_first_and_a_second_frame)
{
    wait_for_pipelines();
    TaauDesc d = taau_desc(16, 16, 32, 32);
    TaauState s;
    taau_init(&s, &d);
    // Waits again because taau_init can ask for pipelines that did not exist at the first wait.
    wait_for_pipelines();
    const GpuTexture c = texture(), mv = texture(0.0f), z = texture(0.0f);
    TaauInput in{};
    in.color = in.pre_alpha = in.mask = c;
    in.motion_vectors = mv;
    in.depth = in.depth_r32f = z;
    in.frame_ms = 16.6f;
    in.views[0] = TaauView{0.1f, 100.0f, 0.5f, 0.25f};
    in.exposure = 2.0f;
    f32 proj[16]{};
    // The jitter is taken before the frame's upscale, since the state keeps the offsets that the
    // resolve block later reports. The projection is only scratch space here.
    taau_jitter(&s, proj);
    TaauResolveBlock b;
    taau_resolve_block(&s, &b);
    EXPECT_EQ(b.reset, 1.0f);
    // 16 over 32 is a scale of 0.5, and 8 / 0.25 = 32.
    EXPECT_EQ(b.sequence_length, 32.0f);
    gpu_begin_frame();
    const GpuTexture out = taau_upscale(&s, &in);
    gpu_end_frame();
    // The first frame has no earlier exposure to compare with, so the ratio is 1 although the
    // input says 2.0.
    EXPECT_EQ(s.exposure_ratio, 1.0f);
    GpuTextureInfo info{};
    ASSERT_TRUE(gpu_get_texture_info(out, &info));
    EXPECT_EQ(info.width, 32u);  // the output size
    EXPECT_EQ(s.history_valid, 1u);
    // Both indices flip after the frame, so the next one reads what this one wrote and writes to
    // the other texture of each pair.
    EXPECT_EQ(s.history_index, 1u);
    EXPECT_EQ(s.dilated_index, 1u);
    taau_jitter(&s, proj);
    in.exposure = 1.0f;
    gpu_begin_frame();
    taau_upscale(&s, &in);
    gpu_end_frame();
    // The new exposure over the previous frame's: 1.0 / 2.0 = 0.5.
    EXPECT_EQ(s.exposure_ratio, 0.5f);
    // The upscale has already moved the count on to 2. Winding it back to 1 rebuilds the block
    // with the index the second frame used.
    s.frame_count = 1;  // the second frame's block as it was sent
    taau_resolve_block(&s, &b);
    EXPECT_EQ(b.reset, 0.0f);
    EXPECT_EQ(b.jitter_x, s.jitter_x);
    EXPECT_EQ(b.neg_jitter_y, -s.jitter_y);
    EXPECT_EQ(b.index, 1u);
    EXPECT_EQ(b.exposure_ratio, 0.5f);
    // The two tangents of the view are 0.5 and 0.25, so the diagonal is the square root of 1 +
    // 0.25 + 0.0625 = 1.3125.
    EXPECT_NEAR(taau_view_diagonal(&in.views[0]), sqrtf(1.3125f), 1e-6f);
    // The last frame may still be using the state's textures on the device, so the destroy waits
    // until it is idle.
    gpu_wait_idle();
    taau_destroy(&s);
}

TEST_F(TemporalTest, taau_resize_and_promotion)
{
    TaauDesc d = taau_desc(16, 16, 32, 32);
    TaauState s;
    taau_init(&s, &d);
    // Marks the history valid by hand, without drawing, so that a reset by the resize can be seen.
    s.history_valid = 1;
    taau_resize(&s, 16, 16, 32, 32);  // unchanged
    EXPECT_EQ(s.history_valid, 1u);
    taau_resize(&s, 20, 10, 30, 15);
    EXPECT_EQ(s.history_valid, 0u);
    EXPECT_EQ(s.sequence_length, taau_sequence_length(20.0f / 30.0f));
    GpuTextureInfo info{};
    ASSERT_TRUE(gpu_get_texture_info(s.dilated[0], &info));
    EXPECT_EQ(info.width, 20u);
    // With no hook set the promotion returns false and must leave the software form intact, which
    // the nonzero scatter handle below confirms.
    EXPECT_FALSE(taau_promote_hardware(&s));  // nothing to promote to
    EXPECT_NE(s.scatter.id, 0u);

    hook();
    s.history_valid = 1;
    // Promotion swaps the forms: the software resources are released, and the history restarts
    // because the new upscaler has not seen any earlier frame.
    EXPECT_TRUE(taau_promote_hardware(&s));
    EXPECT_EQ(s.hardware_active, 1u);
    EXPECT_EQ(s.history_valid, 0u);
    EXPECT_EQ(s.scatter.id, 0u);
    EXPECT_EQ(s.dilated[0].id, 0u);
    // Promoting again reports success without making a second upscaler; the count stays at 1.
    EXPECT_TRUE(taau_promote_hardware(&s));
    EXPECT_EQ(g_fake.made, 1u);

    // The hardware cannot follow a resize: the software form takes over and says so.
    g_fake.fail = true;
    LogWatch log;
    taau_resize(&s, 16, 8, 32, 16);
    const char *variant = gpu_supports_float32_filtering() ? "desktop" : "mobile";
    EXPECT_EQ(log.count(std::string("taau: hardware upscaler creation failed 16x8 -> 32x16, software ") + variant +
                        " upscaler instead"),
              1u)
        << log.text();
    EXPECT_EQ(s.hardware_active, 0u);
    EXPECT_NE(s.scatter.id, 0u);
    // And a software resize with the hardware back moves to it.
    g_fake.fail = false;
    taau_resize(&s, 20, 10, 40, 20);
    EXPECT_EQ(log.count("taau: hardware upscaler 20x10 -> 40x20"), 1u) << log.text();
    EXPECT_EQ(s.hardware_active, 1u);
    EXPECT_EQ(s.scatter.id, 0u);
    taau_destroy(&s);
}

TEST_F(TemporalTest, three_layers_stop_the_program)
{
    TaauDesc d = taau_desc(16, 16, 32, 32);
    d.layers = 3;
    TaauState s;
    // The death check runs the call in a child process, so the state in this one is never
    // initialised and must not be destroyed.
    EXPECT_DEATH(taau_init(&s, &d), "more views than the mobile depth-clip");
}

// ---- Whole frames: a cube against the clear colour. ----

constexpr u32 k_size = 64;

class TemporalFrames : public TemporalTest {
  protected:
    RendererState *build(RendererInitDesc d)
    {
        d.quality_fixed = 1;
        RendererState *r = make(d);
        wait_pipelines();
        // The frames point at this member, so each build puts it back to the same default view;
        // images from different renderers can then be compared pixel by pixel.
        camera_init(&camera, nullptr);
        camera_update(&camera, k_size, k_size);
        SubMeshInstanceDesc in{};
        in.submesh = upload_unit_cube(r);
        in.material = r->output->builtin_materials[0];
        // The second group is a unit quaternion: 0.04 + 0.09 + 0 + 0.87 = 1. It tilts the cube, so
        // its outline crosses pixels at a slant and leaves steps for the blending tests to
        // measure.
        in.transform = LocalTransform{{0, 0, 0}, {0.2f, 0.3f, 0.0f, 0.93273791f}, {0.8f, 0.8f, 0.8f}};
        renderer_instantiate_submesh(r, &in, nullptr);
        // Waits again, since uploading and adding the cube can ask for more pipelines. The drawn
        // frames then do not depend on how fast those are built.
        wait_pipelines();
        return r;
    }
    std::vector<u8> draw(RendererState *r, u32 frames)
    {
        RendererBeginFrameDesc f{};
        f.camera = &camera;
        // Copied on each call to draw, so a test can alter clear between calls and the same
        // renderer picks it up.
        memcpy(f.clear_color, clear, sizeof clear);
        for (u32 i = 0; i < frames; i++) {
            // The counter belongs to the fixture and is not reset by build, so time keeps rising
            // by 1/60 of a second across calls and renderers.
            f.time = (f32)(frame_++) / 60.0f;
            gpu_begin_frame();
            Barrier b{};
            run_lanes(1, 1, &b, nullptr, [&](ThreadContext *) { renderer_draw_frame(r, &f); });
            gpu_end_frame();
        }
        return read_texture(gpu_get_render_target_color(r->output_target, 0));
    }
    // Pixels strictly between their two horizontal neighbours, which differ.
    static u32 blended(const std::vector<u8> &img)
    {
        u32 n = 0;
        for (u32 y = 1; y + 1 < k_size; y++) {
            for (u32 x = 1; x + 1 < k_size; x++) {
                const int l = img[(y * k_size + x - 1) * 4], c = img[(y * k_size + x) * 4], r = img[(y * k_size + x + 1) * 4];
                // Only red is compared, and the pixel must lie more than 2 inside the range of its
                // neighbours. With 200 and 40 on the sides, 120 counts; with 50 and 100, a 51 does
                // not, as it is too close to 50.
                n += l != r && c > std::min(l, r) + 2 && c < std::max(l, r) - 2;
            }
        }
        return n;
    }
    // The temporal feature's own output (the post colour, before the final pass sharpens it by
    // its mode), as 8-bit sRGB.
    static std::vector<u8> post_color(RendererState *r)
    {
        const std::vector<u8> raw = read_texture(r->post_color);
        const size_t n = (size_t)k_size * k_size;
        // Accepts 4 bytes a pixel, read as packed R11G11B10, or 8 bytes, read as half floats.
        // Other sizes return an empty image, which the callers' size checks turn into a failure.
        if (raw.size() != n * 4 && raw.size() != n * 8) return {};
        std::vector<u8> out(n * 4, 255);
        for (size_t i = 0; i < n; i++) {
            f32 c[3];
            if (raw.size() == n * 4) {
                u32 v;
                memcpy(&v, &raw[i * 4], 4);
                fx_r11g11b10(v, c);
            } else {
                u16 h[3];
                // Copies three of the four halves; alpha is not needed, since the output is filled
                // with 255 beforehand.
                memcpy(h, &raw[i * 8], 6);
                for (u32 k = 0; k < 3; k++) c[k] = fx_half(h[k]);
            }
            // Encodes the linear value to sRGB and adds 0.5, so the cast rounds to the nearest
            // step instead of cutting down.
            for (u32 k = 0; k < 3; k++) out[i * 4 + k] = (u8)(srgb_encode(c[k]) * 255.0f + 0.5f);
        }
        return out;
    }
    static void save(const std::vector<u8> &img, const char *name)
    {
        // An image of the wrong size is skipped, because the writer would read a full 64x64x4
        // bytes from it.
        if (img.size() == (size_t)k_size * k_size * 4) png_write(test_output_dir() + "/" + name, k_size, k_size, 4, img.data());
    }
    Camera camera{};
    f32 clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    u32 frame_ = 0;
};

TEST_F(TemporalFrames, taa_blends_the_cube_edge_and_switches_off)
{
    RendererInitDesc plain{}, taa{};
    taa.gbuffer_enabled = 1;
    // Two frames without temporal filtering give the unblended edge that the TAA image is measured
    // against.
    const std::vector<u8> reference = draw(build(plain), 2);
    RendererState *r = build(taa);
    ASSERT_NE(renderer_find_feature(r, "jx_taa"), 0u);
    EXPECT_EQ(renderer_temporal_hardware_active(r), 0u);
    EXPECT_EQ(r->scene_params.lod_bias, 0.0f);  // no -0.5 without the hardware upscaler

    // Switched off: no resolve and no sharpening asked, but the projection still jitters.
    TemporalState *s = renderer_temporal_state(r);
    renderer_set_taa_enabled(r, 0);
    draw(r, 2);
    // Two frames were drawn with the feature off, and a resolve would have advanced the count. It
    // also makes the 16 expected below exact.
    EXPECT_EQ(s->taa.frame_count, 0u);
    EXPECT_EQ(r->final_pass->sharpen_mode, 0u);
    const v2 j = renderer_current_jitter(r);
    EXPECT_TRUE(j.x != 0.0f || j.y != 0.0f);

    renderer_set_taa_enabled(r, 1);
    const std::vector<u8> img = draw(r, 16);
    EXPECT_EQ(s->taa.frame_count, 16u);
    EXPECT_EQ(r->final_pass->sharpen_mode, 1u);
    save(reference, "temporal_plain.png");
    save(img, "temporal_taa.png");
    ASSERT_EQ(img.size(), reference.size());
    // The TAA image needs at least 5 more blended pixels than the plain one, so a stray pixel or
    // two does not decide the test.
    EXPECT_GT(blended(img), blended(reference) + 4);

    // A still scene has settled: no channel moves by a whole step over the next frames, the
    // whole jitter sequence included.
    std::vector<u8> last = img;
    // Each frame is compared with the one just before it, so the loop catches flicker from one
    // jitter offset to the next. A slow drift fails as well, at the frame where a channel first
    // changes by a step.
    for (u32 frame = 0; frame < 17; frame++) {
        const std::vector<u8> next = draw(r, 1);
        ASSERT_EQ(next.size(), last.size());
        int worst = 0;
        for (size_t i = 0; i < last.size(); i++) worst = std::max(worst, abs((int)last[i] - (int)next[i]));
        EXPECT_EQ(worst, 0) << "frame " << 17 + frame;
        last = next;
    }

    // A settled history still follows the scene where it changes without moving.
    clear[0] = 0.3f, clear[2] = 0.1f;
    const std::vector<u8> changed = draw(r, 32);
    // A newly built plain renderer with the same clear colour has no history at all, so it gives
    // the value the settled TAA must reach.
    const std::vector<u8> target = draw(build(plain), 2);
    ASSERT_EQ(changed.size(), target.size());
    // The first three bytes are the top left pixel, where a difference of one 8-bit step is
    // allowed.
    for (u32 c = 0; c < 3; c++) EXPECT_NEAR(changed[c], target[c], 1) << c;  // a corner: background
}

TEST_F(TemporalFrames, taau_at_half_scale_fills_the_display)
{
    RendererInitDesc taa{};
    taa.gbuffer_enabled = 1;
    RendererState *ref = build(taa);
    // Lets the reference settle over as many frames as each upscaled image gets below.
    draw(ref, 32);
    // The two finals sharpen differently by design (CAS after the TAA, the clamped form after
    // the software TAAU), so the upscaler is measured against the TAA's own output.
    const std::vector<u8> reference = post_color(ref);
    ASSERT_EQ(reference.size(), (size_t)k_size * k_size * 4);
    save(reference, "temporal_taa_resolved.png");
    for (u32 mobile : {0u, 1u}) {
        RendererInitDesc d{};
        d.gbuffer_enabled = 1;
        d.upscale = 1;
        d.upscale_quality = 3;
        d.taau_mobile = mobile;
        // Exactly one of the two variants is requested in each pass, so the loop runs mobile and
        // desktop separately.
        d.taau_desktop = !mobile;
        RendererState *r = build(d);
        ASSERT_NE(renderer_find_feature(r, "jx_taau"), 0u);
        TemporalState *s = renderer_temporal_state(r);
        // The quality setting above must give half the display width, 32 of 64; otherwise the
        // comparison would be made at another scale.
        EXPECT_EQ(s->taau.render_width, k_size / 2);
        EXPECT_EQ(s->taau.output_width, k_size);
        save(draw(r, 32), mobile ? "temporal_taau_mobile.png" : "temporal_taau_desktop.png");
        EXPECT_EQ(r->final_pass->sharpen_mode, 2u);
        const std::vector<u8> img = post_color(r);
        save(img, mobile ? "temporal_taau_mobile_resolved.png" : "temporal_taau_desktop_resolved.png");
        ASSERT_EQ(img.size(), reference.size());
        // Compared where the reference has an edge.
        u64 sum = 0, n = 0;
        for (u32 y = 1; y + 1 < k_size; y++) {
            for (u32 x = 1; x + 1 < k_size; x++) {
                const u8 *p = &reference[(y * k_size + x) * 4];
                // Looks at red in the left and right neighbours and skips the pixel if they differ
                // by less than 24. The loops start at 1 and stop one short, which keeps both
                // neighbours inside the row.
                if (abs((int)p[-4] - (int)p[4]) < 24) continue;
                for (u32 c = 0; c < 3; c++) sum += (u64)abs((int)p[c] - (int)img[(y * k_size + x) * 4 + c]);
                n += 3;
            }
        }
        // Guards the division below, and fails a blank reference, which would have no edges to
        // compare.
        ASSERT_GT(n, 0u);
        // The mean error per colour channel in 8-bit steps: 100 edge pixels give 300 samples, and
        // a total error of 1200 over them is 4.0, within the limit of 6.
        const double difference = (double)sum / (double)n;
        // Stored in the test results, so the measured value can be followed even while the check
        // passes.
        RecordProperty(mobile ? "mobile_edge_difference" : "desktop_edge_difference", std::to_string(difference));
        EXPECT_LE(difference, 6.0) << (mobile ? "mobile" : "desktop");
    }
}

TEST_F(TemporalFrames, effects_after_the_upscaler_read_its_linear_depth)
{
    // One plain white element is enough to make the flare draw, and it has to draw before it
    // records the depth it reads.
    LensFlareParams flare = lens_flare_params_default();
    flare.element_count = 1;
    flare.elements[0].size = 0.2f;
    flare.elements[0].intensity = 1.0f;
    flare.elements[0].color = ColorF32{1, 1, 1, 1};
    // The same effects run without and with the extra attachment, so the test covers both sources
    // of depth.
    for (u32 aux : {0u, 1u}) {
        RendererInitDesc d{};
        d.gbuffer_enabled = 1;
        d.upscale = 1;
        d.upscale_quality = 3;
        d.taau_aux_attachment = aux;
        d.dof_enabled = 1;
        d.god_rays_enabled = 1;
        d.lens_flare_enabled = 1;
        d.lens_flare = &flare;
        RendererState *r = build(d);
        renderer_post_processing(r)->dof_mode = DOF_MODE_RANGE;
        renderer_post_processing(r)->dof_range_start = 1.0f;
        renderer_post_processing(r)->dof_range_end = 2.0f;
        // A sun low ahead of the camera, in the picture.
        RendererDirectionalLight sun{};
        sun.direction = v3{0.0f, -0.2f, 0.98f};
        sun.color = v4{1, 1, 1, 1};
        sun.intensity = 10.0f;
        renderer_set_directional_lights(r, &sun, 1);
        // The first frames let the effects ask for their pipelines. After the wait, two more
        // frames are drawn with them ready, and the handles read below come from those.
        draw(r, 3);
        wait_pipelines();
        draw(r, 2);
        // The linear depth is colour attachment 3 of the HDR target, and its id is what the
        // effects' recorded handles are compared with.
        const GpuTexture linear = gpu_get_render_target_color(r->output->hdr_target, 3);
        // The state comes back untyped, so the cast has to match the feature named in the lookup;
        // nothing checks the pair.
        const GodRaysState *g = (const GodRaysState *)renderer_feature_state(r, renderer_find_feature(r, "jx_god_rays"));
        const LensFlareState *l = renderer_lens_flare_state(r);
        // The depth-of-field feature's state opens with its GPU half.
        const DofState *f = (const DofState *)renderer_feature_state(r, renderer_find_feature(r, "jx_dof"));
        ASSERT_TRUE(g && l && f);
        const GpuTexture read[3] = {g->depth_read, l->depth_read, f->depth_read};
        const char *names[3] = {"god rays", "lens flare", "depth of field"};
        for (u32 i = 0; i < 3; i++) {
            // Needed ahead of the comparison: an effect that never drew would have a zero id,
            // which in the pass without the attachment would differ from the linear depth and pass
            // unnoticed.
            ASSERT_NE(read[i].id, 0u) << names[i] << " drew nothing";
            if (aux) EXPECT_EQ(read[i].id, linear.id) << names[i];
            else EXPECT_NE(read[i].id, linear.id) << names[i];
        }
    }
}

}  // namespace
