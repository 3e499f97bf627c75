// The shadow feature against a renderer on lavapipe: its add and layout, the quality levels and
// setters, the provider's fit and apply over frames, and the two blocks it uploads.
#include "engine/rendering/camera.h"
#include "engine/rendering/features/shadows.h"
#include "fx/fx_fixture.h"

#include <math.h>
#include <string.h>

namespace {

// Adds the shadow feature to a renderer and drives it by hand: `add` installs it, `frame` runs the
// provider's fit and then its apply, and `record` runs the phase that uploads the blocks the tests
// read back with `block`. State carries over between these steps, so a test that checks uploaded
// cascades calls `frame` before `record`. The pointer `add` returns is the feature's live state,
// so the tests hold it once and watch it change. `r` and `handle` are shared by the helpers and
// the test bodies.
class ShadowsTest : public FxTest {
  protected:
    ShadowsState *add(const RendererShadowDesc *d = nullptr)
    {
        // A renderer is made only when none is held, so a test may also call `make` first and
        // `add` then uses that one.
        if (!r) make();
        handle = renderer_shadows_add(r, alloc(), d);
        EXPECT_NE(handle, 0u);
        // Activity is refreshed by hand, because these tests call the provider and the record
        // phase directly instead of drawing whole frames.
        renderer_update_feature_activity(r);
        return renderer_shadows_state(r);
    }
    Camera camera(v3 pos = {80, 150, 200}, v3 target = {80, 0, 48}, f32 fov = 35)
    {
        Camera c{};
        CameraDesc d{};
        d.position = pos;
        d.target = target;
        d.fov = fov;
        camera_init(&c, &d);
        // The planes are set between init and update: init can no longer overwrite them, and
        // update already sees them.
        c.near_plane = 0.5f;
        c.far_plane = 1200;
        camera_update(&c, 1280, 720);
        return c;
    }
    // One frame of the provider as the renderer's prepare step runs it.
    RendererShadowCascades frame(ShadowsState *s, const Camera &cam, v3 dir = {-0.4f, -0.8f, -0.3f})
    {
        RendererShadowCascades out{};
        ShadowFitScratch scratch;
        // Filling the scratch with 0xCD makes a field that fit leaves unwritten reach apply as
        // garbage, not as a lucky zero that the checks would miss.
        memset(&scratch, 0xCD, sizeof scratch);
        const f32 d[3] = {dir.x, dir.y, dir.z};
        // Fit writes into memory the caller owns, of the size the provider announces, so this
        // stack struct has to be exactly that large.
        EXPECT_EQ(r->shadow_provider.scratch_size, sizeof scratch);
        r->shadow_provider.fit(r->shadow_provider.user, &cam, d, &out, &scratch);
        // Apply consumes the scratch that fit filled, so the two calls cannot be swapped.
        r->shadow_provider.apply(r->shadow_provider.user, &scratch);
        (void)s;
        return out;
    }
    void record()
    {
        RendererRecordContext ctx{};
        renderer_record_phase(r, RENDERER_PHASE_AFTER_SHADOWS, &ctx);
    }
    // Reads the size from the target's depth texture, so the tests check what the GPU layer really
    // made and not the parameters that asked for it.
    static GpuTextureInfo extent(GpuRenderTarget t)
    {
        GpuTextureInfo info{};
        gpu_get_texture_info(gpu_get_render_target_depth(t), &info);
        return info;
    }
    RendererFeatureHandle handle = 0;
};

// A zeroed description stands for the defaults, so each value below was filled in by the feature.
// Four 1024 tiles in two columns and two rows give the 2048 by 2048 atlas.
TEST_F(ShadowsTest, an_all_zero_description_gives_four_log_split_cascades_in_a_2x2_atlas_of_1024_tiles)
{
    RendererShadowDesc zero{};
    ShadowsState *s = add(&zero);
    ASSERT_NE(s, nullptr);
    const ShadowCascadeParams &p = s->params;
    EXPECT_EQ(p.tile_size, 1024u);
    EXPECT_EQ(p.most, 4u);
    EXPECT_EQ(p.columns, 2u);
    EXPECT_EQ(p.rows, 2u);
    EXPECT_EQ(extent(s->atlas).width, 2048u);
    EXPECT_EQ(extent(s->atlas).height, 2048u);
    EXPECT_EQ(p.max_distance, 200.0f);
    // The first logarithmic split of four over 200 units ends at 200^(1/4), about 3.76. The last
    // one is compared exactly, as it is the maximum distance itself.
    EXPECT_NEAR(p.far[0], powf(200, 0.25f), 1e-4f);
    EXPECT_EQ(p.far[3], 200.0f);
    EXPECT_EQ(p.bias_scale, 2.0f);
    EXPECT_EQ(p.filter_mode, 1u);
    EXPECT_EQ(s->depth_format, (u32)GPU_DEPTH_FORMAT_D16_UNORM);
    EXPECT_EQ(s->input.cascade_count, 4u);
    // No static target exists yet; the quality test below finds one once a level caches cascades.
    EXPECT_EQ(s->static_target.id, 0u);
    // Outputs published, provider set with the atlas, creation told the shape.
    const RendererFeatureEntry *e = renderer_feature_entry(r, handle);
    ASSERT_EQ(e->output_count, 2u);
    // Both outputs must name the depth texture of the current atlas, or their readers would sample
    // something else.
    for (u32 i = 0; i < 2; i++) EXPECT_EQ(e->outputs[i].published.id, gpu_get_render_target_depth(s->atlas).id);
    EXPECT_EQ(r->shadow_provider.atlas.id, s->atlas.id);
    EXPECT_EQ(r->shadow_provider.view_count, 4u);
    EXPECT_EQ(renderer_find_lighting_provider(r, RENDERER_LIGHTING_SLOT_SHADOW), handle);
}

TEST_F(ShadowsTest, cascade_counts_and_sizes_shape_the_atlas)
{
    struct Case {
        i32 count;
        u32 size1;
        u32 want_most, cols, rows;
    };
    // Five, zero and minus one all end as 4 cascades. Three still take a 2 by 2 grid with one tile
    // free, two take 2 by 1, and one takes a single tile.
    const Case cases[] = {{3, 0, 3, 2, 2}, {5, 0, 4, 2, 2}, {0, 0, 4, 2, 2}, {-1, 0, 4, 2, 2},
                          {2, 512, 2, 2, 1}, {1, 2048, 1, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        RendererShadowDesc d{};
        d.cascade_count = c.count;
        d.cascade_size[1] = c.size1;
        ShadowsState *s = add(&d);
        EXPECT_EQ(s->params.most, c.want_most);
        EXPECT_EQ(s->params.columns, c.cols);
        EXPECT_EQ(s->params.rows, c.rows);
        // Above the tile the size falls back to the tile.
        EXPECT_EQ(s->params.cascade_sizes[1], c.size1 == 512 ? 512u : 1024u);
        // Tile 1 starts at x 1024 in a 2048 by 1024 atlas, but the cascade fills only 512 texels
        // of it. Its scale is therefore 512 / 2048 = 0.25 and its offset 1024 / 2048 = 0.5.
        if (c.size1 == 512) {
            const RendererShadowCascades out = frame(s, camera());
            EXPECT_EQ(out.atlas_rect[1][0], 1024.0f);
            EXPECT_EQ(out.atlas_rect[1][2], 512.0f);
            EXPECT_EQ(out.texels[1], 512u);
            EXPECT_EQ(s->input.cascade_atlas_mul_add[1].x, 512.0f / 2048.0f);
            EXPECT_EQ(s->input.cascade_atlas_mul_add[1].z, 0.5f);
        }
        // The next case needs a fresh renderer, since one that already holds the feature's name
        // refuses a second add.
        release();
    }
}

TEST_F(ShadowsTest, quality_levels_pick_cascades_sticky_sets_and_filters)
{
    struct Case {
        RendererQuality q;
        u32 count, cols, rows, sticky;
        u32 mode;      // after the record, without a jitter source
        f32 sun;
    };
    // The setter takes the full angle in degrees and the shader block holds the tangent of half of
    // it, so 0.5 degrees becomes tan(0.25 degrees).
    const f32 sun = tanf(0.25f * 3.14159265f / 180.0f);
    // In the sticky masks bit i stands for cascade i: 0b0010 caches cascade 1 alone and 0b1110
    // caches 1 to 3. Cascade 0 is in none of them.
    const Case cases[] = {
        {RENDERER_QUALITY_LOW, 2, 2, 1, 0b0010, 0, 0.0f},
        {RENDERER_QUALITY_MEDIUM, 4, 2, 2, 0b1110, 1, sun},
        {RENDERER_QUALITY_HIGH, 4, 2, 2, 0b1110, 2, sun},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((u32)c.q);
        ShadowsState *s = add();
        // Set before the level, to show that Low uploads a sun size of 0 in spite of it while
        // Medium and High keep the value.
        renderer_shadows_set_sun_size(r, 0.5f);
        shadows_on_quality(r, c.q, s);
        EXPECT_EQ(shadow_effective_cascade_count(&s->params), c.count);
        EXPECT_EQ(s->params.columns, c.cols);
        EXPECT_EQ(s->params.rows, c.rows);
        EXPECT_EQ(s->params.sticky_mask, c.sticky);
        EXPECT_EQ(s->cache.mask, c.sticky);
        // Each level here caches at least one cascade, so a static target must exist, and the
        // provider must hold the ids of the targets made for this level.
        EXPECT_NE(s->static_target.id, 0u);
        EXPECT_EQ(r->shadow_provider.static_cache.id, s->static_target.id);
        EXPECT_EQ(r->shadow_provider.atlas.id, s->atlas.id);
        frame(s, camera());
        record();
        const std::vector<u8> in = block("_JxShadowInput"), pc = block("_JxShadowPcss");
        ASSERT_EQ(in.size(), 384u);
        ASSERT_EQ(pc.size(), 80u);
        u32 mode;
        f32 got_sun;
        // The filter mode sits at byte 372 of the input block. The sun size sits at byte 64 of the
        // other block, behind four rows of 16 bytes.
        memcpy(&mode, &in[372], 4);
        memcpy(&got_sun, &pc[64], 4);
        EXPECT_EQ(mode, c.mode);
        EXPECT_NEAR(got_sun, c.sun, 1e-7f);
        release();
    }
    // Ties the test's own formula to a fixed number, because the loop compares against a computed
    // one.
    EXPECT_NEAR(sun, 0.0043633f, 1e-7f);
}

// Only has to exist as a source. The test writes `r->jitter` itself, so the dither is checked
// against 0.75 and not against the value returned here.
v2 fixed_jitter(void *, mat4 *) { return v2{0.25f, -0.125f}; }

TEST_F(ShadowsTest, a_hard_filter_softens_to_low_while_a_jitter_source_dithers)
{
    ShadowsState *s = add();
    renderer_shadows_set_filter(r, SHADOW_FILTER_HARD);
    record();
    u32 mode;
    f32 dither;
    memcpy(&mode, &block("_JxShadowInput")[372], 4);
    memcpy(&dither, &block("_JxShadowInput")[376], 4);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(dither, 0.0f);

    RendererFeatureDesc d{};
    d.name = "jitter";
    const RendererFeatureHandle j = renderer_add_feature(r, &d);
    // The filter setting stays hard from here on; the source alone changes the uploaded mode from
    // 0 to 1.
    renderer_set_jitter_source(r, j, fixed_jitter, nullptr);
    r->jitter = v2{0.75f, 0.0f};
    record();
    memcpy(&mode, &block("_JxShadowInput")[372], 4);
    memcpy(&dither, &block("_JxShadowInput")[376], 4);
    EXPECT_EQ(mode, 1u);
    // 0.75 + 0.5 wraps to 0.25, and the added 1 makes 1.25. The 1 keeps a jittered dither apart
    // from the 0 uploaded without a source.
    EXPECT_EQ(dither, fmodf(0.75f + 0.5f, 1.0f) + 1.0f);
    (void)s;
}

TEST_F(ShadowsTest, fit_bounds_lay_out_one_cached_tile_and_republish)
{
    ShadowsState *s = add();
    shadows_on_quality(r, RENDERER_QUALITY_HIGH, s);
    const GpuRenderTarget atlas = s->atlas;
    // An empty box means no fit bounds. Setting it while none are active must keep the atlas,
    // hence the same id.
    const aabb none{};
    renderer_shadows_set_fit_bounds(r, &none);
    EXPECT_EQ(s->atlas.id, atlas.id);
    EXPECT_EQ(s->fit_bounds_active, 0u);

    const aabb box{{-6, -12, -6}, {166, 18, 102}};
    renderer_shadows_set_fit_bounds(r, &box);
    EXPECT_EQ(s->fit_bounds_active, 1u);
    EXPECT_NE(s->atlas.id, atlas.id);
    EXPECT_EQ(extent(s->atlas).width, 1024u);
    EXPECT_EQ(extent(s->atlas).height, 1024u);
    // The sticky mask drops to 0 while the cache mask holds bit 0: the single cascade is cached
    // because of the bounds, not because of the quality level.
    EXPECT_EQ(s->params.sticky_mask, 0u);
    EXPECT_EQ(s->cache.mask, 1u);
    // The layout change replaced the atlas, so the provider and both outputs must already hold the
    // new ids when the setter returns.
    EXPECT_EQ(r->shadow_provider.atlas.id, s->atlas.id);
    EXPECT_EQ(r->shadow_provider.static_cache.id, s->static_target.id);
    EXPECT_EQ(extent(s->static_target).width, 1024u);
    const RendererFeatureEntry *e = renderer_feature_entry(r, handle);
    EXPECT_EQ(e->outputs[0].published.id, gpu_get_render_target_depth(s->atlas).id);
    EXPECT_EQ(e->outputs[1].published.id, gpu_get_render_target_depth(s->atlas).id);

    // The same box again changes nothing; the fit is one cascade over the box.
    const GpuRenderTarget one = s->atlas;
    renderer_shadows_set_fit_bounds(r, &box);
    EXPECT_EQ(s->atlas.id, one.id);
    const RendererShadowCascades out = frame(s, camera());
    EXPECT_EQ(out.count, 1u);
    EXPECT_EQ(out.rebuild_mask, 1u);
    // Here w is eight times the radius, whereas the upload test, with camera cascades, expects the
    // plain radius in the fourth float.
    EXPECT_EQ(s->pcss[0].w, 8.0f * s->radii[0]);
    // The camera moves but the box and the light do not, so the cached tile is kept.
    const RendererShadowCascades next = frame(s, camera(v3{10, 50, 30}));
    EXPECT_EQ(next.rebuild_mask, 0u);
    EXPECT_EQ(next.keep_mask, 1u);

    // Clearing the box brings back the layout of the quality level set earlier, without setting
    // that level again.
    renderer_shadows_set_fit_bounds(r, &none);
    EXPECT_EQ(s->params.columns, 2u);
    EXPECT_EQ(s->params.sticky_mask, 0b1110u);
}

TEST_F(ShadowsTest, setters_take_only_values_above_zero)
{
    ShadowsState *s = add();
    // The 0 in the middle leaves the bias at its 0.05, while the values on either side are taken.
    renderer_shadows_set_light_params(r, 0.5f, 0.0f, 0.7f);
    EXPECT_EQ(s->strength, 0.5f);
    EXPECT_EQ(s->params.bias, 0.05f);
    EXPECT_EQ(s->params.normal_bias, 0.7f);
    renderer_shadows_set_sun_size(r, 0.5f);
    EXPECT_NEAR(s->sun_size, 0.0043633f, 1e-7f);
    // Unlike a zero bias, a negative sun size is not ignored: it sets the size to 0.
    renderer_shadows_set_sun_size(r, -1.0f);
    EXPECT_EQ(s->sun_size, 0.0f);
    const ColorF32 blue{0.16f, 0.19f, 0.27f, 1};
    // The zeros and the null leave the distance at 200, yet the colour is still taken.
    renderer_shadows_set_cascades(r, &blue, 0, nullptr, 0);
    EXPECT_EQ(s->params.max_distance, 200.0f);
    EXPECT_EQ(s->shadow_color.b, 0.27f);
    renderer_set_shadows_enabled(r, 0);
    EXPECT_EQ(shadows_active(s), 0);
}

TEST_F(ShadowsTest, the_scene_and_light_setters_reach_the_feature)
{
    ShadowsState *s = add();
    RendererDirectionalLight sun{};
    sun.direction = v3{-0.4f, -0.8f, -0.3f};
    sun.cast_shadows = 1;
    sun.shadow_strength = 0.8f;
    sun.source_angle_deg = 0.5f;
    renderer_set_directional_lights(r, &sun, 1);
    EXPECT_EQ(s->strength, 0.8f);
    EXPECT_NEAR(s->sun_size, 0.0043633f, 1e-7f);
    RendererSceneSettings scene{};
    scene.shadow_color = v4{0.5f, 0.5f, 0.5f, 1};
    scene.shadow_filter = SHADOW_FILTER_HIGH;
    scene.shadow_fit_bounds = aabb{{-6, -12, -6}, {166, 18, 102}};
    renderer_set_scene_settings(r, &scene);
    EXPECT_EQ(s->params.filter_mode, 2u);
    EXPECT_EQ(s->fit_bounds_active, 1u);
    // The scene's colour is converted from sRGB to linear: ((0.5 + 0.055) / 1.055)^2.4 is about
    // 0.21404. `renderer_shadows_set_cascades` stores its colour unchanged.
    EXPECT_NEAR(s->shadow_color.r, 0.21404f, 1e-4f);
}

TEST_F(ShadowsTest, both_blocks_are_uploaded_byte_for_byte_and_with_no_light_the_count_is_zero)
{
    ShadowsState *s = add();
    renderer_shadows_set_sun_size(r, 0.5f);
    const ColorF32 tint{0.16f, 0.19f, 0.27f, 1};
    renderer_shadows_set_cascades(r, &tint, 0, nullptr, 0);
    frame(s, camera());
    // The rotation is derived from this counter at record time, so it is set first. For 10 it is
    // 23.99963 less three turns of 6.2831855, about 5.150.
    r->frame_counter = 10;
    record();
    const std::vector<u8> in = block("_JxShadowInput"), pc = block("_JxShadowPcss");
    ASSERT_EQ(in.size(), 384u);
    ASSERT_EQ(pc.size(), 80u);
    // Starting from zeros makes the comparison cover the bytes no `put` writes: 376 to 383, where
    // the dither is 0 without a jitter source.
    std::vector<u8> want(384, 0);
    auto put = [&](std::vector<u8> &v, u32 at, const void *p, u32 n) { memcpy(&v[at], p, n); };
    for (u32 i = 0; i < 4; i++) put(want, 64 * i, &s->input.sampling[i], 64);
    for (u32 i = 0; i < 4; i++) put(want, 256 + 4 * i, &s->params.far[i], 4);
    for (u32 i = 0; i < 4; i++) put(want, 272 + 16 * i, &s->input.cascade_atlas_mul_add[i], 16);
    const f32 rcp = 1.0f / 2048.0f, strength = 1.0f, scale = 2.0f;
    const u32 count = 4, index = gpu_get_render_target_srv_index(s->atlas), mode = 1;
    put(want, 336, &rcp, 4);
    put(want, 340, &rcp, 4);
    put(want, 344, &count, 4);
    put(want, 348, &index, 4);
    // Only the 12 bytes of red, green and blue are copied; the strength takes the place of alpha
    // at 364.
    put(want, 352, &tint, 12);
    put(want, 364, &strength, 4);
    put(want, 368, &scale, 4);
    put(want, 372, &mode, 4);
    EXPECT_EQ(in, want);
    // Cascade i's tile offset.
    EXPECT_EQ(s->input.cascade_atlas_mul_add[3].z, 0.5f);
    EXPECT_EQ(s->input.cascade_atlas_mul_add[3].w, 0.5f);

    std::vector<u8> want_pc(80, 0);
    for (u32 i = 0; i < 4; i++) {
        const f32 rr = s->radii[i];
        const f32 v[4] = {2 * rr, 8 * rr, 1.0f, rr};
        put(want_pc, 16 * i, v, 16);
    }
    const f32 sun = tanf(0.25f * 3.14159265f / 180.0f), rot = fmodf(10 * 2.3999631f, 6.2831855f);
    put(want_pc, 64, &sun, 4);
    put(want_pc, 68, &rot, 4);
    EXPECT_EQ(pc, want_pc);

    // A frame without a shadow-casting light: count 0, both blocks still set.
    r->shadow_provider.apply(r->shadow_provider.user, nullptr);
    record();
    // Starts at 9 so that the check cannot pass on a value that was never copied.
    u32 zero_count = 9;
    memcpy(&zero_count, &block("_JxShadowInput")[344], 4);
    EXPECT_EQ(zero_count, 0u);
    EXPECT_EQ(block("_JxShadowPcss").size(), 80u);
}

TEST_F(ShadowsTest, a_zero_light_direction_gives_no_cascades_instead_of_nan)
{
    ShadowsState *s = add();
    const RendererShadowCascades out = frame(s, camera(), v3{0, 0, 0});
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(s->input.cascade_count, 0u);
    // The matrices are checked too, since normalising a zero vector divides by zero and a NaN
    // could stay in them even with a count of 0.
    for (const mat4 &m : s->input.sampling)
        for (f32 x : m.m) EXPECT_TRUE(isfinite(x));
}

TEST_F(ShadowsTest, cached_cascades_draw_once_then_are_kept_until_a_caster_moves_in_them)
{
    ShadowsState *s = add();
    shadows_on_quality(r, RENDERER_QUALITY_MEDIUM, s);
    const Camera cam = camera(v3{20, 12, 30}, v3{20, 0, 0}, 50);
    const RendererShadowCascades first = frame(s, cam);
    EXPECT_EQ(first.count, 4u);
    EXPECT_EQ(first.rebuild_mask, 0b1110u);
    // On the first frame there is nothing to keep. Cascade 0 appears in neither mask, as it is not
    // cached.
    EXPECT_EQ(first.keep_mask, 0u);
    const RendererShadowCascades second = frame(s, cam);
    EXPECT_EQ(second.rebuild_mask, 0u);
    EXPECT_EQ(second.keep_mask, 0b1110u);
    // A box at cascade 1's centre lies in 1, 2 and 3: one redraw per frame.
    const v4 c = s->centres[1];
    const aabb box{{c.x - 0.5f, c.y - 0.5f, c.z - 0.5f}, {c.x + 0.5f, c.y + 0.5f, c.z + 0.5f}};
    r->shadow_provider.caster_changed(r->shadow_provider.user, &box);
    // Masked with the cached set, because a dirty bit of cascade 0 does not matter here.
    EXPECT_EQ(s->cache.dirty & s->cache.mask, 0b1110u);
    u32 redrawn = 0;
    // Three dirty cascades are spread over three frames, one in each. Collecting the bits proves
    // that each had its turn without fixing the order.
    for (u32 f = 0; f < 3; f++) {
        const RendererShadowCascades o = frame(s, cam);
        EXPECT_EQ(__builtin_popcount(o.rebuild_mask), 1);
        redrawn |= o.rebuild_mask;
    }
    EXPECT_EQ(redrawn, 0b1110u);
    EXPECT_EQ(frame(s, cam).rebuild_mask, 0u);
    // The argument is a cascade mask: 0b0100 redraws cascade 2 alone, though neither the camera
    // nor a caster moved.
    r->shadow_provider.invalidate(r->shadow_provider.user, 0b0100);
    EXPECT_EQ(frame(s, cam).rebuild_mask, 0b0100u);
}

TEST_F(ShadowsTest, a_refused_registration_gives_everything_back)
{
    make();
    RendererFeatureDesc d{};
    // A plain feature takes the name first, so that registering the shadow feature must fail.
    d.name = "jx_shadows";
    ASSERT_NE(renderer_add_feature(r, &d), 0u);
    EXPECT_EQ(renderer_shadows_add(r, alloc(), nullptr), 0u);
    // Zero live allocations show that the refused add freed what it took from the test's
    // allocator.
    EXPECT_EQ(counting.live, 0);
    // The setters find the other feature's state, not a shadow state: none of them may run.
    renderer_remove_feature(r, renderer_find_feature(r, "jx_shadows"));
    renderer_shadows_set_sun_size(r, 1.0f);
    EXPECT_EQ(renderer_shadows_state(r), nullptr);
}

} // namespace
