// The fog features against renderers on lavapipe: renderer_set_fog's block and the jx_fog
// registration rules, the height fog's column and its froxel volume over frames (readiness,
// transmittance falling with depth, the history and jitter counter through rebuilds).
#include "engine/rendering/features/fog.h"
#include "engine/rendering/renderer_output.h"
#include "fx/fx_frame_fixture.h"
#include "lib/reflect.h"
#include "support/log_watch.h"

namespace {

using FogTest = FxFrameTest;

// Drives the distance fog and the height fog through real renderers and reads back what they leave
// behind. The distance fog tests set a description and compare the _JxFogInput block at byte
// offsets. The height fog tests raise the quality to get a froxel volume, wait for the pipelines,
// draw until the volume reports ready and then look at the state, the block or the texels. Both
// fogs use the same lighting slot and the same block, so several checks are about which feature
// holds them. This helper counts the live entries of one name, to show that repeated calls do not
// add a second.
u32 features_named(RendererState *r, const char *name)
{
    u32 n = 0;
    for (u32 i = 0; i < r->features.count; i++) {
        const RendererFeatureEntry &e = r->features.entries[i];
        // The comparison adds 0 or 1. in_use is tested first, so the name of a free entry is not
        // read.
        n += e.in_use && !strcmp(e.name, name);
    }
    return n;
}

TEST_F(FogTest, set_fog_registers_jx_fog_once_and_rewrites_the_whole_block)
{
    RendererState *r = build();
    EXPECT_EQ(renderer_find_feature(r, "jx_fog"), 0u);
    RendererFogDesc f{};
    f.mode = RENDERER_FOG_OFF;
    // Even the off mode registers the feature; its block then carries mode 0.
    renderer_set_fog(r, &f);
    const RendererFeatureHandle h = renderer_find_feature(r, "jx_fog");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(renderer_find_lighting_provider(r, RENDERER_LIGHTING_SLOT_FOG), h);
    renderer_update_feature_activity(r);
    std::vector<u8> b = block(r, "_JxFogInput");
    ASSERT_EQ(b.size(), 112u);
    EXPECT_EQ(word<u32>(b, 24), 0u);

    const u32 modes[] = {RENDERER_FOG_LINEAR, RENDERER_FOG_EXP, RENDERER_FOG_EXP2};
    for (u32 mode : modes) {
        // Each round starts from an empty description, so nothing carries over from the mode
        // before.
        f = RendererFogDesc{};
        f.mode = mode;
        f.color = ColorF32{0.5f, 0.5f, 0.5f, 1};
        f.density = 0.02f;
        f.start = 150;
        f.end = 400;
        f.sky_unfogged = 1;
        renderer_set_fog(r, &f);
        b = block(r, "_JxFogInput");
        // The colour is stored linear: sRGB 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about 0.214.
        EXPECT_NEAR(word<f32>(b, 0), 0.214f, 1e-3f);
        EXPECT_EQ(word<f32>(b, 12), 0.02f);
        EXPECT_EQ(word<f32>(b, 16), 150.0f);
        EXPECT_EQ(word<f32>(b, 20), 400.0f);
        EXPECT_EQ(word<u32>(b, 24), mode);
        EXPECT_EQ(word<u32>(b, 96), 1u);
    }
    EXPECT_EQ(features_named(r, "jx_fog"), 1u);
    draw(r);
    // A full frame must leave the block as the last renderer_set_fog wrote it.
    EXPECT_EQ(word<u32>(block(r, "_JxFogInput"), 24), (u32)RENDERER_FOG_EXP2);
}

TEST_F(FogTest, the_height_fog_holds_the_slot_and_removes_the_distance_fog)
{
    RendererState *r = build();
    RendererFogDesc f{};
    f.mode = RENDERER_FOG_LINEAR;
    renderer_set_fog(r, &f);
    ASSERT_NE(renderer_find_feature(r, "jx_fog"), 0u);
    HeightFogParams p = height_fog_defaults();
    p.base_height = 12.0f;
    const RendererFeatureHandle h = renderer_fog_add(r, &r->allocator, &p);
    ASSERT_NE(h, 0u);
    // The slot has one provider, so adding the height fog takes the distance fog out of the
    // renderer.
    EXPECT_EQ(renderer_find_feature(r, "jx_fog"), 0u);
    // Ignored while the height fog provides the slot.
    renderer_set_fog(r, &f);
    EXPECT_EQ(renderer_find_feature(r, "jx_fog"), 0u);
    draw(r);
    const std::vector<u8> b = block(r, "_JxFogInput");
    EXPECT_EQ(word<u32>(b, 24), (u32)FOG_HEIGHT_MODE);
    EXPECT_EQ(word<f32>(b, 0), 1.0f);
    EXPECT_EQ(word<f32>(b, 12), 0.0025f);
    // The base height is stored relative to the main view's origin, so it has to be compared with
    // the origin's y taken off.
    EXPECT_EQ(word<f32>(b, 32), 12.0f - (f32)renderer_main_view(r)->origin[1]);
    EXPECT_EQ(word<f32>(b, 36), 0.13815494f);
    EXPECT_EQ(word<f32>(b, 44), 5000.0f);
    EXPECT_EQ(word<f32>(b, 48), 1.0f);
    // No volume below HIGH: the volume fields stay zero.
    EXPECT_EQ(word<u32>(b, 28), 0u);
    EXPECT_EQ(word<u32>(b, 76), 0u);
    EXPECT_EQ(word<u32>(b, 96), 0u);
}

TEST_F(FogTest, at_high_the_froxel_volume_darkens_with_depth)
{
    RendererInitDesc d{};
    d.fog_enabled = 1;
    HeightFogParams p = height_fog_defaults();
    p.density = 0.05f;
    p.height_falloff = 0.0f;  // uniform density
    // The description holds the fog parameters as raw bytes, so the struct is copied in whole.
    memcpy(d.fog, &p, sizeof p);
    RendererState *r = build(d);
    HeightFogState *s = renderer_height_fog_state(r);
    ASSERT_NE(s, nullptr);
    // The renderer starts below HIGH, where the fog has no volume and its size is zero.
    EXPECT_EQ(s->froxels.width, 0u);
    quality(r, RENDERER_QUALITY_HIGH);
    ASSERT_EQ(s->froxels.slices, 64u);
    EXPECT_EQ(s->froxels.width, 8u);   // 64 / 8
    EXPECT_EQ(s->froxels.height, 8u);
    EXPECT_EQ(published(r, "jx_height_fog", "jx_fog_volume").id, s->froxels.volume.id);
    wait_pipelines();
    // The volume becomes ready some frames after the pipelines do. The limit of 8 draws turns a
    // volume that never gets ready into a failed assertion and not an endless loop.
    for (u32 i = 0; i < 8 && !s->froxels.volume_ready; i++) draw(r);
    ASSERT_EQ(s->froxels.volume_ready, 1u);
    const std::vector<u8> b = block(r, "_JxFogInput");
    EXPECT_EQ(word<u32>(b, 28), 1u);
    EXPECT_EQ(word<u32>(b, 76), 64u);
    // The block refers to the volume by descriptor index, so it must match the texture the state
    // holds now.
    EXPECT_EQ(word<u32>(b, 84), gpu_get_descriptor_index(s->froxels.volume));
    EXPECT_EQ(word<f32>(b, 88), 0.125f);

    const std::vector<u8> v = read_texture(s->froxels.volume);
    // 8 x 8 x 64 texels of four half floats, 8 bytes each.
    ASSERT_EQ(v.size(), 8u * 8u * 64u * 8u);
    auto alpha = [&](u32 x, u32 y, u32 z) {
        u16 h;
        // The texels are tightly packed, x fastest and then y and z, and alpha is the fourth half,
        // 6 bytes in. Texel (4, 4, 1) is number (8 + 4) x 8 + 4 = 100, so its alpha starts at byte
        // 806.
        memcpy(&h, v.data() + (((z * 8 + y) * 8 + x) * 8 + 6), 2);
        return fx_half(h);
    };
    EXPECT_LT(alpha(4, 4, 0), 1.0f);
    // Alpha is the transmittance from the camera to the slice, so with uniform fog it must fall at
    // every eighth slice, 8 against 0 up to 56 against 48.
    for (u32 z = 8; z < 64; z += 8) EXPECT_LT(alpha(4, 4, z), alpha(4, 4, z - 8)) << z;
    // The fog must not swallow everything, or the falling values above could end in a flat zero.
    EXPECT_GT(alpha(4, 4, 63), 0.0f);
}

TEST_F(FogTest, the_jitter_counter_restarts_on_an_output_resize_not_on_a_rebuild)
{
    RendererInitDesc d{};
    d.fog_enabled = 1;
    RendererState *r = build(d);
    HeightFogState *s = renderer_height_fog_state(r);
    ASSERT_NE(s, nullptr);
    quality(r, RENDERER_QUALITY_HIGH);
    wait_pipelines();
    draw(r, 4);
    // The exact count after four draws is left open. It is kept here because the rebuild below
    // must not change it.
    const u32 counted = s->froxels.frame_counter;
    ASSERT_GE(counted, 3u);
    EXPECT_EQ(s->froxels.history_valid, 1u);
    // ULTRA rebuilds the volume: no history, the counter goes on.
    quality(r, RENDERER_QUALITY_ULTRA);
    EXPECT_EQ(s->froxels.slices, 128u);
    EXPECT_EQ(s->froxels.history_valid, 0u);
    EXPECT_EQ(s->froxels.volume_ready, 0u);
    // The counter carries on although the history is gone, so the jitter sequence does not start
    // over with each new volume.
    EXPECT_EQ(s->froxels.frame_counter, counted);
    // An output resize restarts both.
    const RendererFeatureEntry *e = renderer_feature_entry(r, s->feature);
    e->invalidate(r, 1, e->user);
    EXPECT_EQ(s->froxels.frame_counter, 0u);
    EXPECT_EQ(s->froxels.history_valid, 0u);
    // LOW drops the volume and unpublishes it.
    quality(r, RENDERER_QUALITY_LOW);
    // Both the texture and its published name must go, or readers would keep the id of a volume
    // that no longer exists.
    EXPECT_EQ(s->froxels.volume.id, 0u);
    EXPECT_EQ(published(r, "jx_height_fog", "jx_fog_volume").id, 0u);
}

TEST_F(FogTest, the_froxel_pass_samples_the_pre_pass_depth_wherever_it_is_single_sample)
{
    struct Case {
        const char *what;
        u32 samples, prepass, normals;
        bool scene;  // the pre-pass depth bound, else the fallback
    } cases[] = {
        {"no pre-pass", 1, 0, 0, false},
        {"depth pre-pass", 1, 1, 0, true},
        {"normals pre-pass", 1, 1, 1, true},
        {"multisampled depth pre-pass", 4, 1, 0, false},
        {"normals pre-pass at MSAA: its own single-sample target", 4, 1, 1, true},
    };
    // Every case needs a renderer of its own, since the sample count and the pre-pass are fixed in
    // the description it is built from.
    for (const Case &c : cases) {
        RendererInitDesc d{};
        d.fog_enabled = 1;
        d.sample_count = c.samples;
        d.depth_prepass = c.prepass;
        d.prepass_normals = c.normals;
        RendererState *r = build(d);
        HeightFogState *s = renderer_height_fog_state(r);
        ASSERT_NE(s, nullptr) << c.what;
        quality(r, RENDERER_QUALITY_HIGH);
        wait_pipelines();
        for (u32 i = 0; i < 8 && !s->froxels.volume_ready; i++) draw(r);
        ASSERT_EQ(s->froxels.volume_ready, 1u) << c.what;
        const GpuTexture fallback = gpu_get_render_target_depth(s->froxels.fallback_depth);
        // With normals at more than one sample the single-sample depth lies in the structure
        // target. In the other cases the depth of the HDR target is the one to compare, and at 4
        // samples without normals it must not be bound.
        const GpuTexture prepass = gpu_get_render_target_depth(c.normals && c.samples > 1 ? r->output->structure_target
                                                                                          : r->output->hdr_target);
        EXPECT_EQ(s->froxels.bound_depth.id, c.scene ? prepass.id : fallback.id) << c.what;
    }
}

}  // namespace
