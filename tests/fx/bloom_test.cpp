// The bloom chain on lavapipe: black stays black, one bright texel spreads and falls off, a
// quarter chain stays a quarter through a resize, and the feature in the renderer sets its
// block each frame, in mono and in stereo.
#include "engine/rendering/features/bloom.h"
#include "engine/rendering/features/fog.h"
#include "engine/rendering/features/shadows.h"
#include "fx/fx_frame_fixture.h"
#include "gpu/pipelines_wait.h"
#include "lib/reflect.h"
#include "support/unit_cube.h"

#include <string>
#include <vector>

namespace {

class BloomChainTest : public GpuTest {
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        init_headless();
        BloomDesc d{64, 64, 0, 0, 1};
        bloom_init(&chain, &d);
        wait_for_pipelines();
    }
    void TearDown() override
    {
        bloom_destroy(&chain);
        for (GpuTexture t : made) gpu_destroy_texture(t);
        GpuTest::TearDown();
    }
    // Black with one texel of bright times tint at (32, 32).
    GpuTexture image(f32 bright, v3 tint = v3{1, 1, 1})
    {
        std::vector<f32> px(64 * 64 * 4, 0.0f);
        for (u32 i = 0; i < 64 * 64; i++) px[i * 4 + 3] = 1.0f;
        if (bright > 0.0f) {
            f32 *c = &px[(32 * 64 + 32) * 4];
            c[0] = bright * tint.x, c[1] = bright * tint.y, c[2] = bright * tint.z;
        }
        GpuTexture t = gpu_make_texture_rgba_float(64, 64, px.data(), 1);
        made.push_back(t);
        frames(1);
        return t;
    }
    // Red of the level-0 result, a 32 x 32 image.
    std::vector<f32> run(GpuTexture input)
    {
        const std::vector<f32> rgb = run_rgb(input);
        std::vector<f32> red(rgb.size() / 3);
        for (u32 i = 0; i < red.size(); i++) red[i] = rgb[i * 3];
        return red;
    }
    // The level-0 result as red, green, blue per texel.
    std::vector<f32> run_rgb(GpuTexture input)
    {
        BloomParams p{};
        p.threshold = 1.0f;
        p.scatter = 0.7f;
        gpu_begin_frame();
        GpuTexture result = bloom_render(&chain, input, &p);
        gpu_end_frame();
        std::vector<u8> raw = read_texture(result);
        std::vector<f32> rgb(raw.size() / 4 * 3);
        for (u32 i = 0; i < raw.size() / 4; i++) {
            u32 v;
            memcpy(&v, raw.data() + i * 4, 4);
            fx_r11g11b10(v, &rgb[i * 3]);
        }
        return rgb;
    }
    BloomState chain{};
    std::vector<GpuTexture> made;
};

TEST_F(BloomChainTest, black_reads_black)
{
    ASSERT_EQ(chain.level_count, 4u);  // level 0 is 32 x 32: log2 32 - 1
    const std::vector<f32> out = run(image(0.0f));
    ASSERT_EQ(out.size(), 32u * 32u);
    for (f32 v : out) ASSERT_EQ(v, 0.0f);
}

TEST_F(BloomChainTest, one_bright_texel_spreads_to_its_neighbours_and_falls_off)
{
    const std::vector<f32> out = run(image(200.0f));
    auto at = [&](u32 x, u32 y) { return out[y * 32 + x]; };
    const f32 centre = at(16, 16);
    EXPECT_GT(centre, 0.0f);
    EXPECT_GT(at(18, 16), 0.0f);
    EXPECT_GT(at(16, 19), 0.0f);
    EXPECT_GT(centre, at(18, 16));
    EXPECT_GT(at(18, 16), at(22, 16));
    EXPECT_GT(at(22, 16), at(30, 16));
}

// The texel sits on the image's diagonal, so any difference between its spread along x and
// along y comes from the chain: a halo taller than it is wide.
TEST_F(BloomChainTest, one_bright_texel_spreads_as_far_across_as_down)
{
    const std::vector<f32> out = run(image(200.0f));
    auto at = [&](u32 x, u32 y) { return out[y * 32 + x]; };
    for (u32 d : {1u, 2u, 4u, 7u, 11u}) {
        SCOPED_TRACE(d);
        const f32 across = at(16 + d, 16) + at(16 - d, 16), down = at(16, 16 + d) + at(16, 16 - d);
        ASSERT_GT(across + down, 0.0f);
        EXPECT_NEAR(across / down, 1.0f, 0.1f) << across << " across against " << down << " down";
    }
}

// The threshold scales a texel as a whole: the halo of an orange light is that orange, not
// redder where only the red would have passed a per-channel cut.
TEST_F(BloomChainTest, a_coloured_texel_spreads_in_its_own_hue)
{
    const v3 orange{1.0f, 0.55f, 0.2f};
    const std::vector<f32> out = run_rgb(image(200.0f, orange));
    u32 seen = 0;
    for (u32 i = 0; i < out.size() / 3; i++) {
        const f32 *c = &out[i * 3];
        if (c[0] < 0.01f) continue;
        seen++;
        EXPECT_NEAR(c[1] / c[0], orange.y, 0.05f) << "texel " << i;
        EXPECT_NEAR(c[2] / c[0], orange.z, 0.05f) << "texel " << i;
    }
    EXPECT_GT(seen, 50u);
}

TEST_F(BloomChainTest, resizes_keep_the_start_and_max_mips_rebuild_the_chain)
{
    bloom_destroy(&chain);
    chain = BloomState{};
    BloomDesc d{1920, 1080, 0, 1, 1};
    bloom_init(&chain, &d);
    EXPECT_EQ(chain.level0_width, 480u);
    bloom_resize(&chain, 1280, 720);
    EXPECT_EQ(chain.level0_width, 320u);
    EXPECT_EQ(chain.level0_height, 180u);
    EXPECT_EQ(gpu_get_render_target_extent(chain.down[0], 0).width, 320.0f);
    bloom_set_max_mips(&chain, 3);
    EXPECT_EQ(chain.level0_width, 320u);
    EXPECT_EQ(chain.level_count, 3u);
    EXPECT_EQ(chain.down[3].id, 0u);
    bloom_set_max_mips(&chain, 99);
    EXPECT_EQ(chain.max_mips, 8u);
}

using BloomFeatureTest = FxFrameTest;

TEST_F(BloomFeatureTest, the_block_carries_the_result_only_while_the_intensity_is_above_zero)
{
    RendererInitDesc d{};
    d.bloom_enabled = 1;
    RendererState *r = build(d);
    BloomState *s = renderer_bloom_state(r);
    ASSERT_NE(s, nullptr);
    // A 64 x 64 post size: level 0 is 32 x 32, four levels.
    EXPECT_EQ(s->level_count, 4u);
    draw(r);
    std::vector<u8> b = block(r, "_JxBloomInput");
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(word<u32>(b, 16), BLOOM_NO_INDEX);
    EXPECT_EQ(word<f32>(b, 0), 0.0f);

    renderer_post_processing(r)->bloom_intensity = 0.8f;
    renderer_post_processing(r)->bloom_tint = v3{1, 1, 1};
    draw(r);
    b = block(r, "_JxBloomInput");
    EXPECT_EQ(word<u32>(b, 16), gpu_get_descriptor_index(bloom_result(s)));
    EXPECT_FLOAT_EQ(word<f32>(b, 12), 0.8f);

    renderer_set_bloom_enabled(r, 0);
    draw(r);
    EXPECT_EQ(word<u32>(block(r, "_JxBloomInput"), 16), BLOOM_NO_INDEX);
    for (u32 q = 0; q < 4; q++) {
        quality(r, (RendererQuality)q);
        EXPECT_EQ(s->max_mips, bloom_max_mips_for_quality(q));
    }
}

// The game's effects: 4x MSAA, three 2048 cascades, bloom, the distance fog and the sky.
RendererInitDesc games_record()
{
    RendererInitDesc d{};
    d.sample_count = 4;
    d.max_lights = 64;
    d.shadows_enabled = 1;
    RendererShadowDesc sd{};
    sd.atlas_size = 2048;
    sd.cascade_count = 3;
    sd.cascade_distances[0] = 160, sd.cascade_distances[1] = 320, sd.cascade_distances[2] = 560;
    memcpy(d.shadows, &sd, sizeof sd);
    d.bloom_enabled = 1;
    return d;
}

TEST_F(BloomFeatureTest, the_games_record_in_stereo_draws_layered_levels_with_its_fog)
{
    RendererInitDesc d = games_record();
    d.view_count = 2;
    OutputShape shape;
    shape.views = 2;
    RendererState *r = build(d, shape);
    BloomState *s = renderer_bloom_state(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->layers, 2u);
    renderer_post_processing(r)->bloom_intensity = 0.8f;
    RendererFogDesc fog{};
    fog.mode = RENDERER_FOG_LINEAR;
    fog.color = ColorF32{0.6f, 0.7f, 0.8f, 1};
    fog.start = 60;
    fog.end = 520;
    fog.sky_unfogged = 1;
    renderer_set_fog(r, &fog);
    draw(r, 2);
    EXPECT_NE(word<u32>(block(r, "_JxBloomInput"), 16), BLOOM_NO_INDEX);
    EXPECT_EQ(word<u32>(block(r, "_JxFogInput"), 24), (u32)RENDERER_FOG_LINEAR);
    EXPECT_EQ(word<u32>(block(r, "_JxAmbientInput"), 0), 0xFFFFFFFFu);
}

// An effect's record on which the device is lost: the wrapped one, and the phase it loses in.
struct Wrapped {
    RendererRecordFn record;
    u32 phase;
    bool stalled;
};
Wrapped g_wrapped;

void lose_then_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    if (ctx->phase == g_wrapped.phase) {
        if (g_wrapped.stalled) vulkan_test_stall_queues();
        vulkan_mark_device_lost("test: lost while an effect records");
    }
    g_wrapped.record(r, ctx, user);
}

// One device per process: a loss is for good. The parameter picks the effect.
class EffectLoss : public BloomFeatureTest, public testing::WithParamInterface<u32> {};

// Each effect of the game's record, in the first stage it records: the device is lost as it
// starts, it records on, the frame ends, and the run's last steps (an upload, a second frame,
// the teardown) stop nothing and free nothing the device may still use.
TEST_P(EffectLoss, a_device_lost_while_an_effect_records_ends_the_run_cleanly)
{
    RendererState *r = build(games_record());
    renderer_post_processing(r)->bloom_intensity = 0.8f;
    RendererFeatureEntry *e = nullptr;
    u32 phase = 0, seen = 0;
    for (u32 i = 0; i < r->features.count && !e; i++) {
        RendererFeatureEntry &f = r->features.entries[i];
        if (!f.in_use) continue;
        for (u32 p = 0; p < RENDERER_PHASE_COUNT; p++) {
            if (!f.record[p]) continue;
            if (seen++ == GetParam()) e = &f, phase = p;
            break;
        }
    }
    if (!e) GTEST_SKIP() << "the game records " << seen << " effects";
    SCOPED_TRACE(e->name);
    g_wrapped = Wrapped{e->record[phase], phase, GetParam() % 2 == 1};
    e->record[phase] = lose_then_record;
    draw(r, 2);
    ASSERT_TRUE(gpu_device_lost());
    upload_unit_cube(r);
    draw(r);
}

// The game's record has seven effects that record.
INSTANTIATE_TEST_SUITE_P(Effects, EffectLoss, testing::Range(0u, 7u));

}  // namespace
