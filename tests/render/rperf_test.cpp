// The "rperf" command on a renderer made by renderer_init: every key's effect and lines, the
// text it ignores in silence, and the statistics read-outs.
#include "fx/fx_frame_fixture.h"
#include "render/render_host_fake.h"
#include "render/renderer_init_fixture.h"
#include "support/log_watch.h"
#include "support/renderer_fixture.h"

#include "engine/rendering/features/bloom.h"
#include "engine/rendering/features/temporal.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_models.h"
#include "engine/rendering/renderer_quality.h"
#include "engine/rendering/renderer_stats.h"

#include <math.h>
#include <string>

namespace {

// Gives each test a fresh 64x64 renderer with its quality level fixed, so that a change of level
// or size comes from the command under test and not from the controller.
class Rperf : public RendererInitTest {
  protected:
    void SetUp() override
    {
        // The base set-up runs first, because make below relies on the fixture it prepares.
        RendererInitTest::SetUp();
        RendererInitDesc d{};
        d.quality_fixed = 1;
        r = make(d);
        wait_pipelines();
    }
    // Calls the handler directly with the renderer as its user pointer, without looking the
    // command up. The registration has a test of its own.
    void run(const char *args)
    {
        JxCommandCall call{args, nullptr};
        renderer_rperf_command(&call, r);
    }
    RendererState *r = nullptr;
};

TEST_F(Rperf, the_command_is_registered_with_the_renderer)
{
    JxCommandDesc d{};
    ASSERT_EQ(jx_command_find("rperf", &d), 1u);
    EXPECT_EQ(d.handler, &renderer_rperf_command);
    // The user pointer must be this renderer, since the handler works on whatever it is handed
    // there.
    EXPECT_EQ(d.user, (void *)r);
}

TEST_F(Rperf, each_key_sets_its_switch_and_logs_the_closing_line)
{
    // The cases share one renderer and run in order, so some build on the one before. scale=50
    // halves the width from 64 to 32, and the refused scale=150 is then seen to leave 32 and 0.5
    // in place. Mip bias is given in hundredths and negated: 50 becomes -0.5, and 0 becomes
    // negative zero, hence the signbit check.
    struct Case {
        const char *args;
        bool (*holds)(RendererState *);
    } cases[] = {
        {"transparent=0", [](RendererState *x) { return x->frame->transparent_off == 1; }},
        {"transparent=1", [](RendererState *x) { return x->frame->transparent_off == 0; }},
        {"scenecopy=1", [](RendererState *x) { return x->scene_color_copy == 1; }},
        {"scenecopy=0", [](RendererState *x) { return x->scene_color_copy == 0; }},
        {"mipbias=0", [](RendererState *x) { return x->rperf_mip_bias_set && x->rperf_mip_bias == 0.0f && signbit(x->rperf_mip_bias); }},
        {"mipbias=50", [](RendererState *x) { return x->rperf_mip_bias_set && x->rperf_mip_bias == -0.5f; }},
        {"lodfade=0", [](RendererState *x) { return !x->lod_fade[0] && !x->lod_fade[1] && !x->lod_fade[2] && !x->lod_fade[3]; }},
        {"lodfade=1", [](RendererState *x) { return x->lod_fade[0] && x->lod_fade[3]; }},
        {"quality=0", [](RendererState *x) { return renderer_get_quality(x) == 0 && x->output->quality_fixed; }},
        {"quality=2", [](RendererState *x) { return renderer_get_quality(x) == 2; }},
        {"dynamic=1", [](RendererState *x) { return x->output->quality_fixed == 0; }},
        {"dynamic=0", [](RendererState *x) { return x->output->quality_fixed == 1; }},
        {"scale=50", [](RendererState *x) { return x->render_width == 32 && x->output->upscale_quality == 5; }},
        {"scale=150", [](RendererState *x) { return x->render_width == 32 && x->output->render_scale_setting == 0.5f; }},
        {"upscale=1", [](RendererState *x) { return x->final_pass->spatial_upscaler == 1; }},
    };
    for (const Case &c : cases) {
        LogWatch log;
        run(c.args);
        EXPECT_TRUE(c.holds(r)) << c.args;
        // Built after the command has run, so it expects the size that results from the key, not
        // the size before it.
        const std::string closing = std::string("rperf: ") + c.args + " -> render " + std::to_string(r->render_width) +
                                    "x" + std::to_string(r->render_height);
        EXPECT_EQ(log.count(closing), 1u) << c.args << "\n" << log.text();
    }
}

// The keys that switch an effect, on a renderer that has all three: each must reach its feature,
// and only its own, as the next drawn frame shows.
class RperfEffects : public FxFrameTest {
  protected:
    void run(RendererState *r, const char *args)
    {
        JxCommandCall call{args, nullptr};
        renderer_rperf_command(&call, r);
    }
    // The entry may be null when the feature is not found, and that counts as not active.
    static bool shadows_active(RendererState *r)
    {
        const RendererFeatureEntry *e = renderer_feature_entry(r, renderer_find_feature(r, "jx_shadows"));
        return e && e->active;
    }
    // The index of the bloom result in the block the lighting reads; BLOOM_NO_INDEX when skipped.
    static u32 bloom_index(RendererState *r) { return word<u32>(block(r, "_JxBloomInput"), 16); }
};

// Each key that switches an effect off is followed by the one that switches it on again, so every
// row differs from the full set in at most one effect. The opening stats=1 changes no switch and
// serves as the baseline.
TEST_F(RperfEffects, shadows_bloom_and_taa_switch_their_feature_in_the_next_frame)
{
    RendererInitDesc d{};
    d.gbuffer_enabled = 1;
    d.shadows_enabled = 1;
    d.bloom_enabled = 1;
    RendererState *r = build(d);
    ASSERT_NE(renderer_find_feature(r, "jx_shadows"), 0u);
    const BloomState *bloom = renderer_bloom_state(r);
    const TemporalState *temporal = renderer_temporal_state(r);
    // The renderer must be using plain TAA, because the loop below reads the frame count of that
    // resolve to see whether it ran.
    ASSERT_TRUE(bloom && temporal && !temporal->is_taau);
    renderer_post_processing(r)->bloom_intensity = 0.8f;
    // Noted once before the loop: a frame with bloom must hand the lighting this very index, and a
    // frame without it BLOOM_NO_INDEX.
    const u32 bloom_drawn = gpu_get_descriptor_index(bloom_result(bloom));

    struct Case {
        const char *args;
        bool shadows, bloom, taa; // each feature's part in the frame drawn after the key
    } cases[] = {
        {"stats=1", true, true, true}, // all three on from creation
        {"shadows=0", false, true, true},
        {"shadows=1", true, true, true},
        {"bloom=0", true, false, true},
        {"bloom=1", true, true, true},
        {"taa=0", true, true, false},
        {"taa=1", true, true, true},
    };
    for (const Case &c : cases) {
        LogWatch log;
        run(r, c.args);
        // Read after the command and just before the draw, so a change in the count can only come
        // from this frame's resolve.
        const u32 resolves = temporal->taa.frame_count;
        draw(r);
        EXPECT_EQ(shadows_active(r), c.shadows) << c.args;
        EXPECT_EQ(bloom_index(r), c.bloom ? bloom_drawn : BLOOM_NO_INDEX) << c.args;
        EXPECT_EQ(temporal->taa.frame_count != resolves, c.taa) << c.args << ": the TAA resolve ran";
        EXPECT_EQ(log.count(std::string("rperf: ") + c.args + " -> render 64x64"), 1u) << c.args << "\n" << log.text();
    }
}

TEST_F(Rperf, refused_and_malformed_text_changes_nothing)
{
    // Keys are matched whole and with their case, so Shadows and shadow are both unknown. Text
    // without a key, an equals sign and a number is dropped without a line.
    struct Case {
        const char *args;
        const char *line; // the one line logged; null: none at all
    } cases[] = {
        {"quality=4", "rperf: quality 4 is past the last level"},
        {"upscale=3", "rperf: upscale 3 is past the last spatial upscaler"},
        {"Shadows=1", "rperf: unknown key 'Shadows=1'"},
        {"shadow=1", "rperf: unknown key 'shadow=1'"},
        {"shadows", nullptr},
        {"shadows=x", nullptr},
        {"=", nullptr},
        {"", nullptr},
    };
    // Level 1 is neither the first nor the last, so a refused quality=4 that was clamped, or fell
    // back to 0, would be noticed.
    renderer_set_quality(r, 1, 2);
    for (const Case &c : cases) {
        LogWatch log;
        run(c.args);
        EXPECT_EQ(renderer_get_quality(r), 1u) << c.args;
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1u) << c.args << "\n" << log.text();
        }
        EXPECT_EQ(log.count("rperf: " + std::string(c.args) + " -> render"), 0u) << c.args;
        if (!c.line) {
            // Stricter than the check above: for silent text no line that mentions rperf may
            // appear at all.
            EXPECT_EQ(log.count("rperf"), 0u) << c.args;
        }
    }
    // Null arguments are accepted, with a renderer and without one. The test passes if both calls
    // return.
    JxCommandCall none{nullptr, nullptr};
    renderer_rperf_command(&none, r);
    renderer_rperf_command(&none, nullptr);
}

TEST_F(Rperf, a_scale_given_during_a_draw_waits_for_the_next_size_query)
{
    // Sets the flag by hand to act as a draw in progress. The command may then only store the
    // scale and mark the size dirty, since resizing would replace targets in the middle of the
    // frame.
    r->features.in_draw = 1;
    run("scale=50");
    r->features.in_draw = 0;
    EXPECT_EQ(r->output->size_dirty, 1u);
    EXPECT_EQ(r->render_width, 64u) << "unchanged until the size is asked for";
    // Outside the draw the stored scale is applied: 64 times 0.5 is 32.
    renderer_update_render_size(r);
    EXPECT_EQ(r->render_width, 32u);
}

TEST_F(Rperf, stats_logs_three_lines_from_the_last_frame)
{
    // As frame prepare leaves them: each figure distinct, so a swapped field shows.
    r->frame_stats.opaque_draws = 3;
    r->frame_stats.shadow_triangles_dynamic = 120;
    r->frame_stats.shadow_triangles_static = 4800;
    r->frame_stats.shadow_instance_words = 9;
    LogWatch log;
    run("stats=1");
    EXPECT_EQ(log.count("rperf stats: 3 opaque draw calls, "), 1u) << log.text();
    EXPECT_EQ(log.count("rperf stats: shadow casters 120 triangles every frame, 4800 into the static cache (9 index words)"),
              1u);
    EXPECT_EQ(log.count("rperf: stats=1 -> render 64x64"), 1u);
    // Quality 4 is one past the last level and means that none has been chosen yet, as this
    // renderer was made without setting one.
    EXPECT_EQ(log.count("rperf chain: display 64x64 dpr 1 output 64x64 render 64x64 scale 1 samples 1 path forward "
                        "spatial 0 quality 4"),
              1u)
        << log.text();
}

TEST_F(Rperf, binding_sets_are_counted_once_each)
{
    RendererMaterialState *ms = r->materials;
    // Two records at least are needed: with a single one, changing its id below would still leave
    // one distinct set.
    ASSERT_GT(ms->records.count, 1u) << "the built-in materials";
    // All records share an id, so the result of 1 shows that distinct ids are counted and not
    // records. Giving one record another id then makes it 2.
    for (u32 i = 0; i < ms->records.count; i++) ms->records.items[i].ext_binding_id = 7;
    EXPECT_EQ(renderer_distinct_binding_sets(r), 1u);
    ms->records.items[0].ext_binding_id = 8;
    EXPECT_EQ(renderer_distinct_binding_sets(r), 2u);
    // This renderer comes from the plain fixture and has no material state, which must count as 0.
    // The test destroys it itself.
    RendererState *bare = renderer_fixture_create();
    EXPECT_EQ(renderer_distinct_binding_sets(bare), 0u) << "no materials";
    renderer_fixture_destroy(bare);
}

TEST_F(Rperf, a_positive_temporal_bias_is_refused)
{
    LogWatch log;
    renderer_set_temporal_mip_bias(r, 0.25f);
    EXPECT_EQ(log.count("renderer_set_temporal_mip_bias: 0.25 is positive; the temporal bias only sharpens"), 1u)
        << log.text();
    // A refused value must leave the override unset as well, not merely leave its number alone.
    EXPECT_EQ(r->rperf_mip_bias_set, 0u);
}

TEST_F(Rperf, geometry_stats_follow_the_pool)
{
    RendererGeometryStats before{};
    // The pool may already hold geometry from creation, so the checks compare against this reading
    // and not against fixed totals.
    renderer_geometry_stats(&before, r);
    static const v3 pos[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    static const v3 nrm[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    static const u16 idx[3] = {0, 1, 2};
    SubMeshDesc d{};
    d.vertex_count = 3;
    d.index_count = 3;
    d.index_format = GPU_INDEX_FORMAT_U16;
    d.indices = idx;
    d.positions = pos;
    d.normals = nrm;
    ASSERT_NE(renderer_upload_submesh(r, &d), 0u);
    RendererGeometryStats after{};
    // The function returns the struct it was told to fill, so a call can be used directly in an
    // expression.
    EXPECT_EQ(renderer_geometry_stats(&after, r), &after);
    EXPECT_GT(after.vertex_size_0, before.vertex_size_0);
    // Three indices of 2 bytes each make 6 bytes, so the U16 indices are stored at their own width
    // and not widened to 32 bits.
    EXPECT_EQ(after.index_size_0 - before.index_size_0, 6u) << "three 16-bit indices";
    EXPECT_GE(after.vertex_size_1, after.vertex_size_0);
    // One upload takes one range from the pool, and the free vertex space shrinks with it.
    EXPECT_EQ(after.ranges, before.ranges + 1);
    EXPECT_LT(after.vertex_free, before.vertex_free);
}

} // namespace
