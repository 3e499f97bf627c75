// Record-stage services and views without a device: the timing rules, published buffers,
// named blocks and their ownership, the roles, the scene setters, the mip bias and the view
// builders.
#include "support/death.h"
#include "support/log_watch.h"
#include "support/renderer_fixture.h"

#include "lib/reflect.h"
#include "lib/vec_math.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>
#include <string>

namespace {

// Tests here build their renderer with make() and then work on the base's r. No frame is drawn: a
// test sets fields such as features.in_draw itself and calls the frame's steps one by one.
class ServicesTest : public RendererTest {
  protected:
    // The descriptor starts zeroed, so the feature has no callbacks and no outputs unless a test
    // fills in its own. lighting_slots is a bit mask, one bit for each slot, as in 1u <<
    // RENDERER_LIGHTING_SLOT_SHADOW.
    RendererFeatureHandle add(const char *name, u32 lighting_slots = 0)
    {
        RendererFeatureDesc d{};
        d.name = name;
        d.lighting_slots = lighting_slots;
        return renderer_add_feature(r, &d);
    }
    // The record with that hash (the last one, as lookups take it).
    const RendererBlockRecord *block(const char *name)
    {
        // The scan has no early exit, which is what makes the last match win. It compares hashes
        // because a block made for a pipeline has an empty name. The result points into r->blocks,
        // so look it up again after a call that can add or remove records.
        const RendererBlockRecord *found = nullptr;
        for (u32 i = 0; i < r->block_count; i++) {
            if (r->blocks[i].hash == fnv1a32(name)) found = &r->blocks[i];
        }
        return found;
    }
};

// ---- Timing rules. ----

using ServicesDeathTest = ServicesTest;

// EXPECT_DEATH runs its statement in a child process, so a case that stops the program does not
// end the loop and its renderer never reaches the next case.
TEST_F(ServicesDeathTest, calls_that_break_their_timing_rule_stop_the_program)
{
    struct Case {
        // The text expected straight after "assert triggered: " in the child's output.
        const char *message;
        // Copied to features.in_draw just before the call: 1 stands for being inside draw_frame, 0
        // for being outside it.
        u32 in_draw;
        std::function<void(RendererState *, RendererFeatureHandle)> call;
    } cases[] = {
        {"renderer_add_feature: must not be called during draw_frame", 1,
         [](RendererState *r, RendererFeatureHandle) {
             // The lambda captures nothing and so cannot use the fixture's add(); it fills in a
             // descriptor itself.
             RendererFeatureDesc d{};
             d.name = "late";
             renderer_add_feature(r, &d);
         }},
        {"renderer_remove_feature: must not be called during draw_frame", 1,
         [](RendererState *r, RendererFeatureHandle h) { renderer_remove_feature(r, h); }},
        {"renderer_feature_require: must not be called during draw_frame", 1,
         [](RendererState *r, RendererFeatureHandle h) { renderer_feature_require(r, h, nullptr, 0, nullptr, 0); }},
        {"renderer_feature_require: at most 16 pipelines of each kind", 0,
         [](RendererState *r, RendererFeatureHandle h) {
             // One more than the 16 allowed. This case keeps in_draw at 0, since with 1 the timing
             // rule of the same function could stop the program first and hide the limit.
             static const GpuPipeline many[17] = {};
             renderer_feature_require(r, h, many, 17, nullptr, 0);
         }},
        {"renderer_feature_publish: during draw_frame only from a record fn", 1,
         [](RendererState *r, RendererFeatureHandle h) { renderer_feature_publish(r, h, "out", GpuTexture{0}); }},
        {"renderer_set_jitter_source: outside draw_frame", 1,
         [](RendererState *r, RendererFeatureHandle h) { renderer_set_jitter_source(r, h, nullptr, nullptr); }},
        {"renderer_set_main_light_source: outside draw_frame", 1,
         [](RendererState *r, RendererFeatureHandle h) { renderer_set_main_light_source(r, h, nullptr, nullptr); }},
        {"renderer_set_shadow_provider: outside draw_frame", 1,
         [](RendererState *r, RendererFeatureHandle h) { renderer_set_shadow_provider(r, h, nullptr); }},
        {"renderer_set_exposure_ev100: outside draw_frame", 1,
         [](RendererState *r, RendererFeatureHandle) { renderer_set_exposure_ev100(r, 12.0f); }},
        {"renderer_set_scene_color_copy: outside draw_frame", 1,
         [](RendererState *r, RendererFeatureHandle) { renderer_set_scene_color_copy(r, 1); }},
        {"renderer_set_debug_view: call it from a record fn", 0,
         [](RendererState *r, RendererFeatureHandle) { renderer_set_debug_view(r, GpuTexture{0}); }},
        {"max 4 directional lights, got 5", 0,
         [](RendererState *r, RendererFeatureHandle) {
             // One light above the limit of 4; the count passed in is the 5 that the message
             // reports.
             RendererDirectionalLight lights[5] = {};
             renderer_set_directional_lights(r, lights, 5);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Both make() and add() belong inside the statement, so the renderer exists in the child
        // alone. in_draw is raised only after add(), because adding a feature during draw_frame is
        // itself one of the refused calls.
        EXPECT_DEATH(
            {
                make();
                RendererFeatureHandle h = add("f");
                r->features.in_draw = c.in_draw;
                c.call(r, h);
            },
            literal_regex(std::string("assert triggered: ") + c.message));
    }
}

TEST_F(ServicesTest, publishing_works_from_prepare_and_from_a_record_function)
{
    make();
    // The callbacks are plain function pointers without captures, and the handle is known only
    // once renderer_add_feature returns. They therefore get the address of this struct through
    // user, and the handle is filled in before either of them runs.
    struct Seen {
        RendererFeatureHandle handle;
    } seen{};
    auto prep = [](RendererState *r, const RendererPrepareContext *, void *user) {
        // An invented id, as there is no device to make a texture. The two callbacks use different
        // low digits, so the checks at the end can tell which one wrote which output.
        renderer_feature_publish(r, ((Seen *)user)->handle, "from_prepare", GpuTexture{0x100000000ull | 1});
    };
    auto rec = [](RendererState *r, const RendererRecordContext *, void *user) {
        renderer_feature_publish(r, ((Seen *)user)->handle, "from_overlay", GpuTexture{0x100000000ull | 2});
    };
    RendererFeatureDesc d{};
    d.name = "publisher";
    d.user = &seen;
    d.prepare = prep;
    // Only the overlay phase has a record function, so renderer_record_phase must be called with
    // that same phase for the second output to be published.
    d.record[RENDERER_PHASE_OVERLAY] = rec;
    // Publishing finds an output by its declared name. The order here is also the order in the
    // entry: outputs[0] is the one from prepare and outputs[1] the one from the overlay.
    d.outputs[0] = {"from_prepare", 0, 0};
    d.outputs[1] = {"from_overlay", 0, 0};
    seen.handle = renderer_add_feature(r, &d);
    renderer_update_feature_activity(r);
    RendererPrepareContext pc{};
    renderer_prepare_features(r, &pc);
    // Raised by hand so that the record function publishes as it would within draw_frame. Prepare
    // ran with the flag at 0, so both permitted ways are covered.
    r->features.in_draw = 1;
    RendererRecordContext rc{};
    renderer_record_phase(r, RENDERER_PHASE_OVERLAY, &rc);
    // This must be lowered before the direct publish further down: with the flag still set, a
    // publish from outside a record function stops the program instead of logging.
    r->features.in_draw = 0;
    const RendererFeatureEntry *e = renderer_feature_entry(r, seen.handle);
    EXPECT_EQ(e->outputs[0].published.id, 0x100000001ull);
    EXPECT_EQ(e->outputs[1].published.id, 0x100000002ull);

    LogWatch log;
    // A name the descriptor did not declare is reported in the log and does not stop the program,
    // unlike a call at the wrong time.
    renderer_feature_publish(r, seen.handle, "undeclared", GpuTexture{0x100000000ull | 3});
    EXPECT_EQ(log.count("renderer_feature_publish: feature publisher declares no output undeclared"), 1u);
}

// A feature has room for 8 buffers. One more is logged and dropped, and the eight already there
// stay as they were.
TEST_F(ServicesTest, a_ninth_published_buffer_is_refused_and_lookups_fall_back_to_the_neutral_block)
{
    make();
    RendererFeatureHandle h = add("lights");
    for (u32 i = 0; i < 8; i++) {
        // The string is gone at the end of each pass, so the renderer cannot rely on this pointer
        // later; lookups go by the hash of the name. Ids are i + 1, which first gives _Buffer3 the
        // low digits 4.
        std::string name = "_Buffer" + std::to_string(i);
        renderer_feature_publish_buffer(r, h, name.c_str(), GpuBuffer{0x100000000ull | (i + 1)});
    }
    // A name already published is replaced, not counted again.
    renderer_feature_publish_buffer(r, h, "_Buffer3", GpuBuffer{0x100000000ull | 40});
    LogWatch log;
    renderer_feature_publish_buffer(r, h, "_Buffer8", GpuBuffer{0x100000000ull | 9});
    EXPECT_EQ(log.count("renderer_feature_publish_buffer: feature lights publishes more than 8 buffers"), 1u);
    EXPECT_EQ(renderer_feature_entry(r, h)->buffer_count, 8u);
    // 0x28 is 40, the id from the second publish of this name, and not the 4 of the first.
    EXPECT_EQ(renderer_find_published_buffer(r, fnv1a32("_Buffer3")).id, 0x100000028ull);
    // The refused buffer cannot be found, and an unknown name gives id 0. _JxSkySh was not
    // published either, but that name falls back to the renderer's neutral storage buffer, so what
    // binds it still gets a buffer.
    EXPECT_EQ(renderer_find_published_buffer(r, fnv1a32("_Buffer8")).id, 0u);
    EXPECT_EQ(renderer_find_published_buffer(r, fnv1a32("_JxSkySh")).id, r->neutral_storage.id);
    // Neither the replaced name nor the refused one adds to the names the renderer keeps.
    EXPECT_EQ(r->block_name_count, 8u);
}

TEST_F(ServicesTest, sample_count_wait_outside_prepare_is_refused)
{
    make();
    LogWatch log;
    // Called outside a prepare, the wait is logged and ignored. The count staying at 0 shows that
    // the invented handle was not queued.
    renderer_sample_count_wait(r, GpuPipeline{0x100000001ull});
    EXPECT_EQ(log.count("renderer_sample_count_wait: only from a RendererSampleCountFn PREPARE; ignored"), 1u);
    EXPECT_EQ(r->sample_wait_count, 0u);
}

// ---- Named blocks. ----

TEST_F(ServicesTest, a_lighting_member_takes_at_most_its_size_and_keeps_the_bytes_it_is_not_given)
{
    make();
    RendererFeatureHandle h = add("exposure");
    LogWatch log;
    // Four bytes too many for the 16-byte member. The whole call is refused and nothing is cut to
    // fit.
    const u8 twenty[20] = {};
    renderer_set_uniforms(r, h, "_JxExposureInput", twenty, sizeof twenty);
    EXPECT_EQ(log.count("renderer_set_uniforms: _JxExposureInput is 16 bytes in _JxLighting, set with 20"), 1u);
    // A refused set must not claim the block, or a feature's mistake would lock out the others.
    EXPECT_EQ(block("_JxExposureInput")->owner, (u32)RENDERER_UNOWNED);

    const u32 first[4] = {1, 2, 3, 4}, half[2] = {7, 8};
    renderer_set_uniforms(r, h, "_JxExposureInput", first, sizeof first);
    // Cleared so that the check after the next call proves that the shorter set marks the lighting
    // block dirty by itself, and not the full set before it.
    r->lighting_dirty = 0;
    renderer_set_uniforms(r, h, "_JxExposureInput", half, sizeof half);
    EXPECT_TRUE(r->lighting_dirty);
    renderer_update_feature_activity(r);
    renderer_lighting_uniforms(r);  // no device: the CPU copy is still assembled
    // The 8 bytes of the second set replace the first two words, giving 7 and 8. Words 3 and 4 are
    // left from the first set, because a short set neither clears nor shifts the rest.
    EXPECT_EQ(r->lighting.exposure_input[0], 7u);
    EXPECT_EQ(r->lighting.exposure_input[1], 8u);
    EXPECT_EQ(r->lighting.exposure_input[2], 3u);
    EXPECT_EQ(r->lighting.exposure_input[3], 4u);
}

TEST_F(ServicesTest, a_block_belongs_to_the_first_feature_that_sets_it_until_that_feature_goes)
{
    make();
    RendererFeatureHandle first = add("first"), second = add("second");
    // The sizes differ, 16 and 32 bytes, so a block's size tells whose set took effect.
    const u32 a[4] = {1, 1, 1, 1}, b[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    renderer_set_uniforms(r, first, "_Custom", a, sizeof a);
    LogWatch log;
    renderer_set_uniforms(r, second, "_Custom", b, sizeof b);
    EXPECT_EQ(log.count("renderer_set_uniforms: block _Custom belongs to feature first, not second"), 1u);
    // Still the first feature's 16 bytes: the refused set neither wrote to the block nor grew it.
    EXPECT_EQ(block("_Custom")->size, 16u);
    // Removing the owner deletes a block that the owner created. The next feature to set the name
    // then starts a new record with its own size, not bound by the old 16 bytes.
    renderer_remove_feature(r, first);
    EXPECT_EQ(block("_Custom"), nullptr);
    renderer_set_uniforms(r, second, "_Custom", b, sizeof b);
    const RendererBlockRecord *made = block("_Custom");
    ASSERT_NE(made, nullptr);
    // owner holds the index of the feature's entry, not its handle, so the expected value is the
    // entry's distance from the start of the table.
    EXPECT_EQ(made->owner, (u32)(renderer_feature_entry(r, second) - r->features.entries));
    EXPECT_EQ(made->size, 32u);
    EXPECT_EQ(memcmp(made->data, b, sizeof b), 0);
    EXPECT_STREQ(made->name, "_Custom");
}

TEST_F(ServicesTest, a_block_a_pipeline_made_is_taken_over_by_the_first_feature_that_sets_it)
{
    make();
    LogWatch log;
    // This is the call for a block that a pipeline declares. It passes only the hash, so the
    // record has no name to store until a feature sets the block by name.
    const RendererBlockRecord *zeros = renderer_named_uniform_block(r, fnv1a32("_Wind"), 64);
    EXPECT_EQ(zeros->owner, (u32)RENDERER_UNOWNED);
    EXPECT_EQ(zeros->name[0], 0);
    // Asking again for the same block and size must not repeat the message, which would otherwise
    // come back with each lookup.
    renderer_named_uniform_block(r, fnv1a32("_Wind"), 64);
    EXPECT_EQ(log.count("is declared by a pipeline but no feature sets it: bound as zeros"), 1u);
    // A larger declaration regrows an unowned block to zeros.
    EXPECT_EQ(renderer_named_uniform_block(r, fnv1a32("_Wind"), 128)->size, 128u);

    RendererFeatureHandle h = add("wind");
    const u32 w[4] = {5, 6, 7, 8};
    renderer_set_uniforms(r, h, "_Wind", w, sizeof w);
    const RendererBlockRecord *b = block("_Wind");
    // Entry index 0, as "wind" is the only feature added to this renderer.
    EXPECT_EQ(b->owner, 0u);
    // The set brings 16 bytes, but the block keeps the 128 declared for the pipeline, so a bound
    // range never ends short of what the shader reads. Word 3 is the last one written and word 4
    // the first that stays zero.
    EXPECT_EQ(b->size, 128u);
    EXPECT_EQ(((const u32 *)b->data)[3], 8u);
    EXPECT_EQ(((const u32 *)b->data)[4], 0u);
    EXPECT_EQ(log.count("belongs to feature"), 0u);
}

TEST_F(ServicesTest, a_default_block_a_feature_grew_shows_only_default_bytes_when_the_feature_is_idle_or_gone)
{
    make();
    RendererFeatureDesc d{};
    d.name = "water";
    // Never ready, so the activity pass makes the feature inactive while it still owns the block.
    d.ready = [](void *) { return 0; };
    RendererFeatureHandle h = renderer_add_feature(r, &d);
    // Larger than the 192 default bytes, to make the block grow. The fill value 0xAB is there to
    // be counted later, when any byte left over from the feature would show up.
    std::vector<u8> big(256, 0xAB);
    renderer_set_uniforms(r, h, "_JxWaterInput", big.data(), (u32)big.size());
    const RendererBlockRecord *b = block("_JxWaterInput");
    ASSERT_EQ(b->size, 256u);
    // Inactive owner: the 192 default bytes, never the 256 of storage behind them.
    renderer_update_feature_activity(r);
    u32 size = 0;
    const u8 *bytes = (const u8 *)renderer_block_bytes(r, b, &size);
    EXPECT_EQ(size, 192u);
    // The pointer is the default storage itself and not a copy. A reader must therefore use the
    // size returned with it: b->size is 256 here and would run 64 bytes past the default data.
    EXPECT_EQ(bytes, b->default_data);
    // Removed: the default comes back and the grown tail holds none of the feature's bytes.
    renderer_remove_feature(r, h);
    // Unlike _Custom above, a default block outlives its owner. The record is looked up anew
    // because the removal may have changed the table.
    b = block("_JxWaterInput");
    bytes = (const u8 *)renderer_block_bytes(r, b, &size);
    ASSERT_EQ(size, 256u);
    // All 256 bytes are scanned, the restored default part as well as the 64 bytes behind it.
    EXPECT_EQ(std::count(bytes, bytes + size, 0xAB), 0);
}

// A zero offset is enough, since the mip bias depends on whether a source is set and not on the
// offsets it returns.
v2 jitter_fn(void *, mat4 *) { return v2{0, 0}; }

// ---- Roles. ----

void fit_fn(void *, const Camera *, const f32 *, RendererShadowCascades *, void *) {}
// Empty, like fit_fn: a provider needs both functions to be accepted, and the tests here only
// register them.
void apply_fn(void *, void *) {}
v3 factor_fn(void *, RendererMainLight, const Camera *) { return v3{1, 0.5f, 0.25f}; }

TEST_F(ServicesTest, the_main_light_source_must_be_the_first_main_light_provider)
{
    make();
    RendererFeatureHandle plain = add("plain");
    RendererFeatureHandle sun = add("sun", 1u << RENDERER_LIGHTING_SLOT_MAIN_LIGHT);
    LogWatch log;
    // Two refusals with the same message, hence the count of 2 below: a live feature without the
    // MAIN_LIGHT slot, and handle 0, which is no feature. Neither may change the owner.
    renderer_set_main_light_source(r, plain, factor_fn, nullptr);
    renderer_set_main_light_source(r, 0, factor_fn, nullptr);
    EXPECT_EQ(log.count("renderer_set_main_light_source: the feature does not provide the MAIN_LIGHT slot"), 2u);
    EXPECT_EQ(r->main_light_owner, 0u);
    // The log's address serves only as a recognisable user pointer, to check that it is stored
    // unchanged.
    renderer_set_main_light_source(r, sun, factor_fn, &log);
    EXPECT_EQ(r->main_light_owner, sun);
    EXPECT_EQ(r->main_light_user, &log);
}

TEST_F(ServicesTest, the_first_shadow_provider_fixes_the_atlas_format_and_view_count)
{
    // Logged when the call itself is incomplete or out of range, whatever was accepted before.
    const char *needs = "renderer_set_shadow_provider: needs shadows_enabled, a live feature providing SHADOW, fit, "
                        "apply and 1..4 views";
    // Logged when the call is valid in itself but disagrees with what the first accepted provider
    // fixed.
    const char *mismatch = "renderer_set_shadow_provider: shadows must match the atlas format and fit the 4 views "
                           "the caster buffers were sized for";
    make({.shadows_enabled = 1});
    RendererFeatureHandle h = add("shadows", 1u << RENDERER_LIGHTING_SLOT_SHADOW);
    RendererFeatureHandle other = add("other");
    RendererShadowProvider p{};
    p.fit = fit_fn;
    p.apply = apply_fn;
    p.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    // The order matters, because the renderer is shared by all cases. The first two are refused
    // and fix nothing; the third fixes D32 and 4 views. After that 3 views still fit, 5 fail the
    // 1..4 range, and D16 fails against the atlas. The last case shows that a refusal does not
    // harm later calls.
    struct Case {
        RendererFeatureHandle handle;
        u32 views;
        u32 format;
        const char *message;  // null: accepted
    } cases[] = {
        {other, 4, GPU_DEPTH_FORMAT_D32_FLOAT, needs},
        {h, 0, GPU_DEPTH_FORMAT_D32_FLOAT, needs},
        {h, 4, GPU_DEPTH_FORMAT_D32_FLOAT, nullptr},
        {h, 3, GPU_DEPTH_FORMAT_D32_FLOAT, nullptr},
        {h, 5, GPU_DEPTH_FORMAT_D32_FLOAT, needs},
        {h, 4, GPU_DEPTH_FORMAT_D16_UNORM, mismatch},
        {h, 4, GPU_DEPTH_FORMAT_D32_FLOAT, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.views);
        p.view_count = c.views;
        p.depth_format = c.format;
        // Without this the owner from an earlier accepted case would remain, and a refused case
        // could not show that it set none.
        r->shadow_owner = 0;
        LogWatch log;
        renderer_set_shadow_provider(r, c.handle, &p);
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1u) << log.text();
            EXPECT_EQ(r->shadow_owner, 0u);
        } else {
            EXPECT_EQ(r->shadow_owner, c.handle) << log.text();
            EXPECT_EQ(r->shadow_provider.view_count, c.views);
        }
    }
    EXPECT_EQ(r->shadow_view_count, 4u);

    // Without shadows nothing is accepted.
    renderer_fixture_destroy(r);
    // Handles belong to one renderer, so the feature is added again. p still has both functions
    // and the D32 format, and with one view the missing shadows_enabled is the only reason left to
    // refuse it.
    make();
    h = add("shadows", 1u << RENDERER_LIGHTING_SLOT_SHADOW);
    p.view_count = 1;
    LogWatch log;
    renderer_set_shadow_provider(r, h, &p);
    EXPECT_EQ(log.count(needs), 1u);
}

// ---- Scene setters and the mip bias. ----

TEST_F(ServicesTest, directional_lights_are_stored_linear_and_none_leaves_no_main_light)
{
    make({.shadows_enabled = 1});
    RendererDirectionalLight lights[2] = {};
    // The first light is the main light. Its red of 0.5 lies on the curved part of the sRGB
    // function and its green of 0.04 on the straight part near black.
    lights[0] = {v3{0, -1, 0}, v4{0.5f, 0.04f, 1.0f, 0.3f}, 3.0f, 0, 0, 0, 0, 0};
    // The second light alone casts shadows, so the main light and the shadow light have different
    // indices and a mix-up of the two would show.
    lights[1] = {v3{1, 0, 0}, v4{1, 1, 1, 1}, 2.0f, 1, 0.7f, 0.1f, 0.2f, 0.5f};
    renderer_set_directional_lights(r, lights, 2);
    RendererMainLight main = renderer_main_light(r);
    EXPECT_EQ(main.valid, 1u);
    EXPECT_EQ(main.direction.y, -1.0f);
    // ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.214. The intensity stays separate: a color
    // multiplied by 3 would give about 0.642.
    EXPECT_NEAR(main.color.x, 0.21404114f, 1e-6f);
    EXPECT_NEAR(main.color.y, 0.04f * 0.07739938f, 1e-7f);  // the linear segment
    EXPECT_NEAR(main.color.z, 1.0f, 1e-6f);
    EXPECT_EQ(main.intensity, 3.0f);
    EXPECT_EQ(r->shadow_light_index, 1);
    EXPECT_EQ(r->shadow_light_params[0], 0.7f);
    EXPECT_EQ(r->shadow_sun_size_deg, 0.5f);
    EXPECT_TRUE(r->scene_params_dirty);

    renderer_set_directional_lights(r, nullptr, 0);
    main = renderer_main_light(r);
    const RendererMainLight none{};
    // The whole struct is compared, so clearing only valid and leaving an old direction or color
    // behind would fail. A shadow light index of -1 means none, as 0 is a real light.
    EXPECT_EQ(memcmp(&main, &none, sizeof main), 0);
    EXPECT_EQ(renderer_main_light_exposed(r).valid, 0u);
    EXPECT_EQ(r->shadow_light_index, -1);
}

TEST_F(ServicesTest, the_mip_bias_follows_the_render_scale_and_the_jitter_source)
{
    // The bias is log2(render / (output x ratio)), held at 0 or below: 640 / 1280 gives -1, while
    // 1920 / 1280 would give about +0.58 and becomes 0. With a jitter source the rperf value is
    // added, so -1 + 0.25 is -0.75.
    struct Case {
        u32 output, render;
        f32 ratio;
        u32 jitter, taa, rperf_set;
        f32 rperf;
        f32 bias;
    } cases[] = {
        {1280, 640, 1.0f, 0, 0, 0, 0, -1.0f},
        {640, 640, 2.0f, 0, 0, 0, 0, -1.0f},      // the pixel ratio scales the output
        {1280, 1280, 1.0f, 0, 0, 0, 0, 0.0f},
        {1280, 1920, 1.0f, 0, 0, 0, 0, 0.0f},     // above the output: no positive bias
        {0, 640, 1.0f, 0, 0, 0, 0, 0.0f},         // no output size yet
        {1280, 640, 1.0f, 1, 0, 0, 0, -1.0f},     // jitter without TAA adds nothing
        {1280, 640, 1.0f, 1, 1, 0, 0, -1.0f},     // the extra -0.5 is the hardware upscaler's alone
        {1280, 640, 1.0f, 1, 1, 1, 0.25f, -0.75f},
        {1280, 640, 1.0f, 0, 1, 1, 0.25f, -1.0f}, // the rperf value needs a jitter source
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bias);
        make();
        // The sizes are written directly because no frame runs to set them. An output of 0 must
        // give a bias of 0, not a division by zero.
        r->output_width = c.output;
        r->pixel_ratio = c.ratio;
        r->render_width = c.render;
        r->gbuffer_enabled = c.taa;
        r->rperf_mip_bias_set = c.rperf_set;
        r->rperf_mip_bias = c.rperf;
        RendererFeatureHandle h = add("taa");
        if (c.jitter) renderer_set_jitter_source(r, h, jitter_fn, nullptr);
        renderer_update_mip_bias(r);
        EXPECT_FLOAT_EQ(r->scene_params.lod_bias, c.bias);
        EXPECT_EQ(renderer_has_jitter_source(r), c.jitter);
        // The next case makes a new renderer, so a jitter source set in one case cannot leak into
        // the next.
        release();
    }
}

TEST_F(ServicesTest, layered_views_only_in_stereo_full_output)
{
    struct Case {
        RendererFixtureDesc d;
        u32 dim;
    } cases[] = {{{.view_count = 2}, 2}, {{}, 0}, {{.view_count = 2, .internal_output_mode = 1}, 0}};
    for (const Case &c : cases) {
        make(c.d);
        EXPECT_EQ(renderer_texture_view_dim(r), c.dim);
        // The second view exists whenever the renderer is stereo, even in the internal output mode
        // where no layered views are used. An index past the last view gives null, not an access
        // out of range.
        EXPECT_EQ(renderer_stereo_view(r, 1) != nullptr, c.d.view_count == 2);
        EXPECT_EQ(renderer_stereo_view(r, 2), nullptr);
        release();
    }
}

// ---- Views. ----

mat4 identity()
{
    // Matrices are stored by column, element (row, column) at 4 x column + row, which puts the
    // diagonal at 0, 5, 10 and 15.
    mat4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// A reversed-depth perspective projection with a lens shift in its third column.
mat4 projection()
{
    mat4 p{};
    p.m[0] = 1.2f;
    p.m[5] = 1.6f;
    p.m[8] = 0.1f;   // row 0, column 2
    p.m[9] = -0.05f; // row 1, column 2
    // Makes clip w equal to -z. With 0.3 in element 14 the depth is 0.3 / -z: 1 at z = -0.3, 0.1
    // at z = -3, and towards 0 far away.
    p.m[11] = -1.0f;
    p.m[14] = 0.3f;
    return p;
}

// A tolerance of 0 asks for equal values, for matrices that must come from the same arithmetic and
// not merely end up close.
void expect_mat_eq(const mat4 &a, const mat4 &b, f32 tol = 1e-5f)
{
    for (u32 i = 0; i < 16; i++) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

void expect_v3_eq(v3 a, v3 b, f32 tol = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(RendererView, identity_rotations_give_the_standard_axes)
{
    Camera cam{};
    camera_init(&cam, nullptr);
    cam.rot = quaternion{0, 0, 0, 1};
    cam.pos = v3{1, 2, 3};
    // The view and projection are built from rot and pos, so this has to follow the two
    // assignments.
    camera_update(&cam, 64, 32);
    RendererView v;
    renderer_view_from_camera(&v, &cam, &cam.proj, 64, 32, 1, nullptr);
    expect_v3_eq(v.right, v3{1, 0, 0});
    expect_v3_eq(v.up, v3{0, 1, 0});
    expect_v3_eq(v.forward, v3{0, 0, -1});
    // Without a history there is no previous frame, so the view reports a reset and uses its own
    // matrix as the previous one, which means no motion.
    EXPECT_EQ(v.history_reset, 1u);
    expect_mat_eq(v.prev_view_proj, v.view_proj_unjittered);

    RendererViewDesc d{};
    d.view = identity();
    d.proj = projection();
    renderer_view_from_matrices(&v, &d, nullptr);
    expect_v3_eq(v.right, v3{1, 0, 0});
    expect_v3_eq(v.up, v3{0, 1, 0});
    expect_v3_eq(v.forward, v3{0, 0, -1});
    // Tangents after the lens shift.
    EXPECT_NEAR(v.tan_left, (0.1f - 1.0f) / 1.2f, 1e-6f);
    // -0.9 / 1.2 is -0.75 for the left edge and 0.95 / 1.6 is 0.59375 for the top. Without the
    // shift they would be -0.833 and 0.625.
    EXPECT_NEAR(v.tan_top, (-0.05f + 1.0f) / 1.6f, 1e-6f);

    // Built from a shifted camera's matrices, the view has the camera's own tangents.
    camera_set_lens_shift(&cam, 0.3f, -0.2f);
    camera_update(&cam, 64, 32);
    RendererView from_camera;
    renderer_view_from_camera(&from_camera, &cam, &cam.proj, 64, 32, 1, nullptr);
    d.view = cam.view;
    d.proj = cam.proj;
    renderer_view_from_matrices(&v, &d, nullptr);
    EXPECT_NEAR(v.tan_left, from_camera.tan_left, 1e-5f);
    EXPECT_NEAR(v.tan_right, from_camera.tan_right, 1e-5f);
    EXPECT_NEAR(v.tan_bottom, from_camera.tan_bottom, 1e-5f);
    EXPECT_NEAR(v.tan_top, from_camera.tan_top, 1e-5f);
    // Shows that the shift reached the camera. With a symmetric frustum the four comparisons above
    // would pass even if the matrix path ignored the shift.
    EXPECT_NE(from_camera.tan_left, -from_camera.tan_right);

    // A zero quaternion gives zero axes, not a division by zero.
    cam.rot = quaternion{0, 0, 0, 0};
    // There is no camera_update in between, so the axes must come from the quaternion itself and
    // not from the view matrix, which still holds the earlier rotation.
    renderer_view_from_camera(&v, &cam, &cam.proj, 64, 32, 1, nullptr);
    expect_v3_eq(v.forward, v3{0, 0, 0});
}

TEST(RendererView, jitter_changes_only_the_jittered_pair)
{
    RendererViewDesc d{};
    d.view = identity();
    d.view.m[12] = 4.0f;
    d.proj = projection();
    RendererView plain, jittered;
    renderer_view_from_matrices(&plain, &d, nullptr);
    d.jitter[0] = 0.5f;
    d.jitter[1] = -0.25f;
    renderer_view_from_matrices(&jittered, &d, nullptr);
    // Jitter goes into the third column, which is multiplied by z. As w is -z, the division turns
    // it into the same screen offset at every depth. Here 0.1 becomes 0.6 and -0.05 becomes -0.3.
    EXPECT_NEAR(jittered.proj.m[8], plain.proj.m[8] + 0.5f, 1e-6f);
    EXPECT_NEAR(jittered.proj.m[9], plain.proj.m[9] - 0.25f, 1e-6f);
    EXPECT_NE(memcmp(&jittered.view_proj, &plain.view_proj, sizeof(mat4)), 0);
    // Compared without tolerance: the unjittered matrices must be built without the jitter, since
    // adding it and taking it away again could leave rounding errors.
    expect_mat_eq(jittered.proj_unjittered, plain.proj_unjittered, 0);
    expect_mat_eq(jittered.view_proj_unjittered, plain.view_proj_unjittered, 0);
    expect_mat_eq(jittered.inv_view_proj_rot, plain.inv_view_proj_rot, 0);
    EXPECT_EQ(jittered.tan_left, plain.tan_left);
    EXPECT_EQ(jittered.tan_top, plain.tan_top);
}

TEST(RendererView, history_is_re_expressed_relative_to_the_new_origin)
{
    RendererViewHistory history{};
    RendererViewDesc d{};
    d.origin[0] = 10;
    d.pos = v3{1, 2, 3};
    d.view = identity();
    d.proj = projection();
    RendererView first;
    renderer_view_from_matrices(&first, &d, &history);
    // A zeroed history is not valid, so the first view is a reset, and the same call then fills
    // the history for the next one.
    EXPECT_EQ(first.history_reset, 1u);
    EXPECT_EQ(history.valid, 1u);
    // Copied now, because the next call replaces the history with its own frame.
    const mat4 stored = history.view_proj;

    d.origin[0] = 12;
    d.pos = v3{0, 0, 0};
    RendererView second;
    renderer_view_from_matrices(&second, &d, &history);
    EXPECT_EQ(second.history_reset, 0u);
    // The origin moves from 10 to 12, so a point at x from the new origin is at x + 2 from the old
    // one. The stored matrix expects old coordinates, so the shift of +2 is applied first, on its
    // right.
    mat4 shift = identity();
    shift.m[12] = 2.0f;
    // stored × translation(2, 0, 0), computed here the long way.
    mat4 expected{};
    for (u32 c = 0; c < 4; c++)
        for (u32 row = 0; row < 4; row++)
            for (u32 k = 0; k < 4; k++) expected.m[4 * c + row] += stored.m[4 * k + row] * shift.m[4 * c + k];
    expect_mat_eq(second.prev_view_proj, expected);
    // The old position was 10 + 1 = 11 in the world, which is -1 from the new origin at 12.
    expect_v3_eq(second.prev_pos, v3{-1, 2, 3});
    EXPECT_EQ(history.origin[0], 12);

    // A reset repeats this frame and still takes it into the history.
    d.origin[0] = 20;
    d.pos = v3{5, 5, 5};
    d.reset_history = 1;
    RendererView third;
    renderer_view_from_matrices(&third, &d, &history);
    EXPECT_EQ(third.history_reset, 1u);
    expect_mat_eq(third.prev_view_proj, third.view_proj_unjittered, 0);
    expect_v3_eq(third.prev_pos, v3{5, 5, 5});
    // If a reset skipped the store, the next frame would measure its motion from the frame before
    // the cut.
    EXPECT_EQ(history.origin[0], 20);
    expect_v3_eq(history.pos, v3{5, 5, 5});
}

TEST(RendererView, the_rotation_inverse_ignores_position_and_corners_at_distance_zero_are_the_position)
{
    Camera a{}, b{};
    CameraDesc cd{};
    cd.position = v3{1, 2, 3};
    cd.target = v3{0, 0, -5};
    camera_init(&a, &cd);
    b = a;
    b.pos = v3{-40, 7, 100};
    camera_update(&a, 64, 48);
    camera_update(&b, 64, 48);
    // Guards the comparison below: equal view matrices would make equal inverses prove nothing.
    ASSERT_NE(memcmp(&a.view, &b.view, sizeof(mat4)), 0);
    RendererView va, vb;
    renderer_view_from_camera(&va, &a, &a.proj, 64, 48, 1, nullptr);
    renderer_view_from_camera(&vb, &b, &b.proj, 64, 48, 1, nullptr);
    expect_mat_eq(va.inv_view_proj_rot, vb.inv_view_proj_rot, 1e-4f);

    v3 corners[8];
    // The first four corners belong to the near distance and the last four to the far one. At
    // distance 0 the near rectangle shrinks to the view's position.
    renderer_view_frustum_corners(&va, 0.0f, 10.0f, corners);
    for (u32 i = 0; i < 4; i++) expect_v3_eq(corners[i], va.pos);
    // The far corners lie on the frustum's edges at distance 10 along forward.
    for (u32 i = 4; i < 8; i++) EXPECT_NEAR(v3_dot(v3_sub(corners[i], va.pos), va.forward), 10.0f, 1e-3f);
    // Right-top first, then left-top.
    EXPECT_GT(v3_dot(v3_sub(corners[4], corners[5]), va.right), 0.0f);

    // A singular projection gives an all-zero inverse.
    mat4 zero{}, out;
    // out is not initialised here, so the function has to write all 16 elements even when there is
    // no inverse.
    renderer_view_rotation_inverse(&out, &zero, &a.view);
    expect_mat_eq(out, mat4{}, 0);
}

} // namespace
