// Sample-count switching on renderers made by renderer_init on lavapipe (1 and 4 samples
// selectable, mask 5): the requests that change nothing or are refused, the features' part
// (asked, told, cancelled), and a switch 1 -> 4 that commits between frames once its variants
// compiled, then 4 -> 1 that finds everything built and commits inside the request.
#include "render/render_host_fake.h"
#include "render/renderer_init_fixture.h"
#include "support/log_watch.h"

#include "engine/rendering/material.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_quality.h"
#include "engine/rendering/renderer_sample_count.h"
#include "engine/rendering/renderer_shader_blobs.h"

#include <string>
#include <vector>

namespace {

// What a test feature heard: one letter per call (P prepare, A apply, C cancel) and the count.
struct Listener {
    std::string heard;
    // Returned from each call whatever its kind, so 0 makes the feature refuse at prepare; the
    // tests draw nothing from what apply or cancel return.
    int answer = 1;
    std::vector<GpuPipeline> waits;
};

// The registered sample_count callback. `user` is the Listener given in add(), usually a local of
// the test, so it has to stay alive while a switch can still reach the feature. Calls are appended
// and never reset here: a prepare for 4 followed by its commit reads "P4A4". A kind that is
// neither prepare nor apply is written as C.
int listen(RendererState *r, u32 kind, u32 count, void *user)
{
    Listener *l = (Listener *)user;
    l->heard += kind == RENDERER_SAMPLE_COUNT_PREPARE ? 'P' : kind == RENDERER_SAMPLE_COUNT_APPLY ? 'A' : 'C';
    l->heard += std::to_string(count);
    if (kind == RENDERER_SAMPLE_COUNT_PREPARE)
        for (GpuPipeline p : l->waits) renderer_sample_count_wait(r, p);
    return l->answer;
}

class SampleCount : public RendererInitTest {
  protected:
    RendererState *build(RendererInitDesc d = {}) { return make_ready(d); }
    // The renderer holds a bare pointer to the Listener, not a copy. The ASSERT needs a function
    // returning void, and on failure it leaves only this helper, so the calling test carries on
    // without the feature.
    static void add(RendererState *r, const char *name, Listener *l)
    {
        RendererFeatureDesc d{};
        d.name = name;
        d.user = l;
        d.sample_count = listen;
        ASSERT_NE(renderer_add_feature(r, &d), 0u);
    }
    void frame(RendererState *r) { draw_one_frame(r); }
};

TEST_F(SampleCount, requests_that_change_nothing_or_are_refused)
{
    // Each selectable count is its own bit value: 1 | 4 is 5. The 0x1F keeps the bits for 1, 2, 4,
    // 8 and 16. The refusal texts below quote this mask, so they hold only on a device that gives
    // 5 here.
    ASSERT_EQ(gpu_supported_sample_counts() & 0x1F, 5u) << "lavapipe selects 1 and 4 samples";
    RendererState *r = build();
    struct Case {
        u32 n;
        u32 taken;
        const char *line; // null: nothing logged
    } cases[] = {
        {0, 1, nullptr}, // 0 is 1, the current count
        {1, 1, nullptr},
        {3, 0, "renderer_set_sample_count: 3 samples is not selectable here (supported mask 5); refused"},
        {2, 0, "renderer_set_sample_count: 2 samples is not selectable here (supported mask 5); refused"},
        {16, 0, "renderer_set_sample_count: 16 samples is not selectable here (supported mask 5); refused"},
    };
    for (const Case &c : cases) {
        LogWatch log;
        EXPECT_EQ(renderer_set_sample_count(r, c.n), c.taken) << c.n;
        EXPECT_EQ(r->pending_sample_count, 0u) << c.n;
        EXPECT_EQ(r->sample_count, 1u) << c.n;
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1u) << log.text();
        } else {
            EXPECT_EQ(log.count("renderer_set_sample_count"), 0u) << c.n;
        }
    }
    LogWatch log;
    // The flag is set by hand to put the renderer in the state it has during an update. 4 is
    // accepted on such a renderer in the other tests, so the flag alone causes this refusal. It is
    // put back before the next renderer is built.
    r->features.in_draw = 1;
    EXPECT_EQ(renderer_set_sample_count(r, 4), 0u);
    r->features.in_draw = 0;
    EXPECT_EQ(log.count("renderer_set_sample_count: inside renderer_update; refused"), 1u);

    RendererInitDesc g{};
    g.gbuffer_enabled = 1;
    RendererState *gb = build(g);
    ASSERT_TRUE(gb->gbuffer_enabled);
    // 1 is already the current count and is taken even with the gbuffer on. 2 is also outside the
    // mask, yet the line logged is the gbuffer one, so that check has to come before the mask
    // check.
    EXPECT_EQ(renderer_set_sample_count(gb, 1), 1u);
    EXPECT_EQ(renderer_set_sample_count(gb, 2), 0u);
    EXPECT_EQ(log.count("renderer_set_sample_count: the gbuffer/TAA mode renders 1 sample (velocity and normals must "
                        "not average); refused"),
              1u);
}

TEST_F(SampleCount, a_refusing_feature_is_named_later_ones_are_not_asked_and_all_hear_cancel)
{
    RendererState *r = build();
    Listener a, b, c;
    // Features are asked in the order they were added: test_a agrees, test_b refuses and the
    // asking stops. Cancel then goes to all three, so a feature must cope with a cancel for a
    // count it was never asked to prepare.
    b.answer = 0;
    add(r, "test_a", &a);
    add(r, "test_b", &b);
    add(r, "test_c", &c);
    LogWatch log;
    EXPECT_EQ(renderer_set_sample_count(r, 4), 0u);
    EXPECT_EQ(log.count("renderer_set_sample_count: feature 'test_b' can't render 4 samples; refused"), 1u) << log.text();
    EXPECT_EQ(a.heard, "P4C4");
    EXPECT_EQ(b.heard, "P4C4");
    EXPECT_EQ(c.heard, "C4") << "not asked, still told";
    EXPECT_EQ(r->pending_sample_count, 0u);
    EXPECT_EQ(r->sample_count, 1u);
}

TEST_F(SampleCount, one_to_four_commits_between_frames_once_compiled_and_back_at_once)
{
    RendererState *r = build();
    Listener l;
    add(r, "test_listener", &l);
    LogWatch log;
    ASSERT_EQ(renderer_set_sample_count(r, 4), 1u);
    EXPECT_EQ(log.count("renderer: 1 -> 4 samples requested; compiling"), 1u);
    ASSERT_EQ(r->pending_sample_count, 4u) << "the variants compile in the background";
    EXPECT_EQ(r->sample_count, 1u);
    // The pending count again changes nothing.
    EXPECT_EQ(renderer_set_sample_count(r, 4), 1u);
    // Still one prepare: asking again for the pending count returns 1 without asking the features
    // a second time.
    EXPECT_EQ(l.heard, "P4");

    // Frames draw at 1 until every variant is ready; the commit comes in a frame's set-up.
    u32 frames = 0;
    // The frame comes before the wait, so pipelines finished in one round are seen by the set-up
    // of the next round's frame, which commits and ends the loop. The limit of 50 turns a switch
    // that never commits into a failed assertion below instead of a hang.
    while (r->pending_sample_count && frames < 50) {
        EXPECT_EQ(r->sample_count, 1u);
        frame(r);
        frames++;
        wait_pipelines();
    }
    ASSERT_EQ(r->pending_sample_count, 0u);
    EXPECT_EQ(r->sample_count, 4u);
    EXPECT_EQ(gpu_get_render_target_info(r->output->hdr_target).sample_count, 4u);
    EXPECT_EQ(l.heard, "P4A4");
    // The searched text is also the start of the request line, "renderer: 1 -> 4 samples
    // requested; compiling", so the request and the commit both match and the count is 2.
    EXPECT_EQ(log.count("renderer: 1 -> 4 samples"), 2u) << "the request and the commit";
    RendererMaterialState *ms = r->materials;
    for (u32 i = 0; i < ms->pipeline_count; i++) {
        const MaterialPipelineRecord &p = ms->pipelines[i];
        // Records without pre_setup, and those whose handle has generation 0 and so hold no
        // pipeline, are passed over. The rest must have status 1, ready; a failed pipeline reads
        // 2.
        if (!p.pre_setup || !gpu_handle_generation(p.pipeline.id)) continue;
        EXPECT_EQ(gpu_pipeline_status(p.pipeline), 1u) << p.name;
    }
    frame(r);

    // Back to 1: the 1-sample pipelines were kept under their key: the request commits at once.
    LogWatch back;
    // No frame is drawn between this request and the checks, so the new count, the second log line
    // and A1 can only come from inside the call.
    EXPECT_EQ(renderer_set_sample_count(r, 1), 1u);
    EXPECT_EQ(back.count("renderer: 4 -> 1 samples requested; compiling"), 1u);
    EXPECT_EQ(back.count("renderer: 4 -> 1 samples"), 2u) << "the request and the commit\n" << back.text();
    EXPECT_EQ(r->sample_count, 1u);
    EXPECT_EQ(r->pending_sample_count, 0u);
    EXPECT_EQ(l.heard, "P4A4P1A1");
    frame(r);
}

void heard_quality(RendererState *, RendererQuality level, void *user)
{
    ((Listener *)user)->heard += "Q" + std::to_string(level);
}

// In a frame's set-up the features hear the level before a switch commits, so what they make
// for the level is what the switch applies to.
TEST_F(SampleCount, a_pending_quality_call_comes_before_the_switch_that_commits_in_the_same_frame)
{
    RendererState *r = build();
    // Set before the feature is added; level 1 is what the feature later hears as Q1.
    renderer_set_quality(r, 1, 2);
    Listener l;
    RendererFeatureDesc d{};
    d.name = "test_listener";
    d.user = &l;
    d.sample_count = listen;
    d.set_quality = heard_quality;
    RendererFeatureHandle h = renderer_add_feature(r, &d);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(renderer_set_sample_count(r, 4), 1u);
    for (u32 frames = 0; r->pending_sample_count && frames < 50; frames++) {
        wait_pipelines();
        // Cleared before each frame, so at the end only the calls of the committing frame are
        // left. The P4 of the request is dropped here too, which is why the expected text starts
        // with Q1.
        l.heard.clear();
        renderer_feature_entry(r, h)->quality_pending = 1;  // every frame's set-up calls it
        frame(r);
    }
    ASSERT_EQ(r->pending_sample_count, 0u);
    EXPECT_EQ(l.heard, "Q1A4");
}

TEST_F(SampleCount, the_current_count_while_another_is_pending_cancels_it)
{
    RendererState *r = build();
    Listener l;
    add(r, "test_listener", &l);
    ASSERT_EQ(renderer_set_sample_count(r, 4), 1u);
    ASSERT_EQ(r->pending_sample_count, 4u);
    // With nothing pending this request would change nothing; here it has to drop the switch to 4.
    // Cancel carries the abandoned count, so the feature hears C4 and not C1.
    EXPECT_EQ(renderer_set_sample_count(r, 1), 1u);
    EXPECT_EQ(r->pending_sample_count, 0u);
    EXPECT_EQ(r->sample_count, 1u);
    EXPECT_EQ(l.heard, "P4C4");
}

TEST_F(SampleCount, a_failed_waited_pipeline_cancels_and_a_record_broken_at_both_counts_does_not_block)
{
    RendererState *r = build();
    // A handle that names no pipeline reads as failed.
    GpuPipeline broken{0x0000FFFF00000001ull};
    ASSERT_EQ(gpu_pipeline_status(broken), 2u);
    ASSERT_EQ(renderer_set_sample_count(r, 4), 1u);
    ASSERT_EQ(r->pending_sample_count, 4u);
    // The first handle is the pipeline for the requested count, the second the one for the current
    // count. A pipeline that is already broken at the current count loses nothing by the switch,
    // so the check returns 1 and the request stays pending.
    EXPECT_EQ(renderer_sample_count_check_pipeline(r, broken, broken, "broken twice"), 1u);
    EXPECT_EQ(r->pending_sample_count, 4u);
    LogWatch log;
    // Id 0 stands for no pipeline at the current count, so the failure counts against the switch:
    // the check returns 0, clears the pending count and logs the name it was given.
    EXPECT_EQ(renderer_sample_count_check_pipeline(r, broken, GpuPipeline{0}, "a feature pipeline"), 0u);
    EXPECT_EQ(log.count("renderer_set_sample_count: 'a feature pipeline' failed to compile at 4 samples; staying at 1"), 1u)
        << log.text();
    EXPECT_EQ(r->pending_sample_count, 0u);
    EXPECT_EQ(r->sample_count, 1u);
}

TEST_F(SampleCount, in_tile_output_the_standard_final_takes_the_multisampled_form)
{
    RendererInitDesc d{};
    d.output_mode = RENDERER_OUTPUT_TILE;
    OutputShape shape;
    shape.depth = 1;
    RendererState *r = make_ready(d, shape);
    ASSERT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_TILE);
    RendererFinalState *f = r->final_pass;
    // tile_final[0] is the one-sample form and tile_final[1] the multisampled one. `standard`
    // names the form that fits the count, `current` the final in use, and the two stay equal until
    // a custom final is set.
    ASSERT_EQ(f->current, f->tile_final[0]);
    ASSERT_EQ(renderer_set_sample_count(r, 4), 1u);
    for (u32 i = 0; i < 50 && r->pending_sample_count; i++) {
        frame(r);
        wait_pipelines();
    }
    ASSERT_EQ(r->sample_count, 4u);
    EXPECT_EQ(f->standard, f->tile_final[1]);
    EXPECT_EQ(f->current, f->standard) << "the standard final in use follows the form";
    EXPECT_EQ(gpu_get_render_target_info(r->output->tile_msaa).sample_count, 4u);
    frame(r);

    // A custom final reading the one-sample tile cannot serve four samples.
    ASSERT_EQ(renderer_set_sample_count(r, 1), 1u);
    ASSERT_EQ(r->sample_count, 1u);
    const ShaderPipelineStateBlob state{GPU_CULL_NONE, 0, 0, 0};
    // The custom final is built from the one-sample tile variant, and it is set only after the
    // return to 1 sample, when that form fits. From then on `current` is no longer the standard
    // final, so the renderer can't swap the form itself and has to refuse 4.
    MaterialHandle custom = renderer_create_material_from_shader(r, "custom_tile_final", jx_embedded_final_tile_mono(),
                                                                 jx_embedded_final_shader(), &state);
    renderer_set_final_material(r, custom);
    ASSERT_EQ(f->current, custom);
    LogWatch log;
    EXPECT_EQ(renderer_set_sample_count(r, 4), 0u);
    EXPECT_EQ(log.count("renderer_set_sample_count: the custom final reads @tile_input, 4 samples need @tile_input ms; "
                        "set a final material of that form first; refused"),
              1u)
        << log.text();
    EXPECT_EQ(r->pending_sample_count, 0u);
    wait_pipelines();
}

TEST_F(SampleCount, the_key_follows_count_and_depth_priming)
{
    RendererState *r = build();
    // The settings are worked out for a given count without switching to it; the renderer stays at
    // 1 throughout.
    const RendererSampleCountSettings one = renderer_sample_count_settings(r, 1), four = renderer_sample_count_settings(r, 4);
    EXPECT_EQ(four.sample_count, 4u);
    EXPECT_EQ(four.in_tile_resolve, 0u);
    EXPECT_NE(renderer_sample_count_key(&one), renderer_sample_count_key(&four));
    // Each variation below copies `four` and changes only the fields under test, so a key that
    // differs or stays equal is down to them. An equal key means the pipelines kept under it are
    // shared between the two settings.
    RendererSampleCountSettings primed = four;
    primed.depth_primed = 1;
    EXPECT_NE(renderer_sample_count_key(&primed), renderer_sample_count_key(&four));
    RendererSampleCountSettings normals = four;
    normals.normals_msaa = 1;
    normals.prepass = 1;
    EXPECT_EQ(renderer_sample_count_key(&normals), renderer_sample_count_key(&four)) << "pre-pass flags stay out of the key";
}

} // namespace
