// The feature registry without a device: handles, refusals, stage order, activity, outputs,
// removal and the recording loop. Pipeline status reads "failed" without a device, which is
// what the disabled-feature case needs.
#include "support/log_watch.h"
#include "support/renderer_fixture.h"

#include "lib/reflect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the callbacks saw, in order.
struct Calls {
    // One list is shared by the probes of a test, so the order between different features can be
    // checked, not just the calls of each one.
    std::vector<std::string> seen;
    // Read by ready_fn through the probe. Changing it between frames opens or closes the gate of
    // each feature that uses ready_fn with this record.
    int ready = 1;
};

// Passed as the feature's user pointer. It borrows calls, and the desc borrows both the probe and
// the characters of its name, so a probe must stay in place while its feature can still be called.
struct Probe {
    Calls *calls;
    std::string name;
};

void record_fn(RendererState *, const RendererRecordContext *ctx, void *user)
{
    Probe *p = (Probe *)user;
    // The phase is written as its enum value, and the expected strings below depend on it: SHADOW
    // reads 0, HDR_OPAQUE 1 and OVERLAY 5.
    p->calls->seen.push_back("record " + p->name + " " + std::to_string(ctx->phase));
}

void prepare_fn(RendererState *, const RendererPrepareContext *, void *user)
{
    Probe *p = (Probe *)user;
    p->calls->seen.push_back("prepare " + p->name);
}

void destroy_fn(RendererState *, void *user)
{
    Probe *p = (Probe *)user;
    p->calls->seen.push_back("destroy " + p->name);
}

void quality_fn(RendererState *, RendererQuality level, void *user)
{
    Probe *p = (Probe *)user;
    p->calls->seen.push_back("quality " + p->name + " " + std::to_string(level));
}

int ready_fn(void *user) { return ((Probe *)user)->calls->ready; }

class RegistryTest : public RendererTest {
  protected:
    // A feature recording the given stages through record_fn.
    RendererFeatureDesc desc(Probe *p, std::initializer_list<RendererPhase> phases, i32 order = 0)
    {
        // Zeroed first, so stages that are not listed and callbacks a test does not set stay null,
        // and the lighting slots, flags and layer mask start at 0.
        RendererFeatureDesc d{};
        d.name = p->name.c_str();
        d.user = p;
        for (RendererPhase ph : phases) d.record[ph] = record_fn;
        d.order = order;
        return d;
    }

    // GoogleTest builds a new fixture object for each test, so the list starts empty and ready
    // starts at 1 every time.
    Calls calls;
};

TEST_F(RegistryTest, a_reused_slot_gets_a_new_generation_and_the_old_handle_is_stale_everywhere)
{
    make();
    Probe a{&calls, "a"}, b{&calls, "b"};
    RendererFeatureDesc da = desc(&a, {RENDERER_PHASE_OVERLAY});
    da.outputs[0] = {"a_out", 0, 0};
    RendererFeatureHandle ha = renderer_add_feature(r, &da);
    // The low half of a handle is the slot index plus one and the high half is the generation.
    // Slot 0 in generation 0 gives 0x00000001; after the removal the same slot in generation 1
    // gives 0x00010001.
    EXPECT_EQ(ha, 0x00000001u);
    renderer_remove_feature(r, ha);
    RendererFeatureDesc db = desc(&b, {RENDERER_PHASE_OVERLAY});
    db.outputs[0] = {"b_out", 0, 0};
    // b holds the MAIN_LIGHT slot so that the refusal checked below has one cause. If the stale
    // handle were resolved by its slot index alone, it would reach b, and the call would be
    // accepted.
    db.lighting_slots = 1u << RENDERER_LIGHTING_SLOT_MAIN_LIGHT;
    RendererFeatureHandle hb = renderer_add_feature(r, &db);
    EXPECT_EQ(hb, 0x00010001u);

    LogWatch log;
    EXPECT_EQ(renderer_feature_state(r, ha), nullptr);
    EXPECT_EQ(renderer_feature_state(r, hb), &b);
    // The stale handle names an output that the slot's new owner does have. A lookup that ignored
    // the generation would find it and change b's texture.
    renderer_feature_publish(r, ha, "b_out", GpuTexture{0x100000001ull});
    EXPECT_EQ(renderer_feature_entry(r, hb)->outputs[0].published.id, 0u);
    renderer_feature_publish_buffer(r, ha, "_Stale", GpuBuffer{0x100000001ull});
    EXPECT_EQ(renderer_feature_entry(r, hb)->buffer_count, 0u);
    renderer_set_uniforms(r, ha, "_Stale", "x", 1);
    renderer_set_jitter_source(r, ha, nullptr, nullptr);
    renderer_set_main_light_source(r, ha, nullptr, nullptr);
    // Removing through the stale handle must leave b registered, which the lookup by name on the
    // next line confirms.
    renderer_remove_feature(r, ha);
    EXPECT_EQ(renderer_find_feature(r, "b"), hb);
    EXPECT_EQ(log.count("renderer_set_uniforms: stale feature handle for block _Stale"), 1u);
    EXPECT_EQ(log.count("renderer_set_jitter_source: stale feature handle"), 1u);
    EXPECT_EQ(log.count("renderer_set_main_light_source: the feature does not provide the MAIN_LIGHT slot"), 1u);
    EXPECT_EQ(calls.seen, std::vector<std::string>{});
    // Handles no slot could have: 0, slot index past the array, the impossible low half.
    for (RendererFeatureHandle h : {0u, 0x00000009u, 0x0001ffffu}) EXPECT_EQ(renderer_feature_state(r, h), nullptr);
}

TEST_F(RegistryTest, names_and_outputs_are_refused_with_their_messages)
{
    make();
    // The duplicate-output cases rest on this collision. Checking it at compile time means a
    // change to the hash stops the build instead of turning those cases into a test of two
    // unrelated names.
    static_assert(fnv1a32("glbvs") == fnv1a32("yacxa"), "the two output names must collide");
    // The two lengths sit on either side of the limit: 31 characters are accepted and 32 are
    // refused.
    const std::string n31(31, 'n'), n32(32, 'n');
    struct Case {
        const char *name;
        RendererFeatureOutput outputs[3];
        const char *message;  // null: accepted
    } cases[] = {
        {n31.c_str(), {}, nullptr},
        {n32.c_str(), {}, "renderer_add_feature: name nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn exceeds 31 chars"},
        {"", {}, "renderer_add_feature: name is required"},
        {nullptr, {}, "renderer_add_feature: name is required"},
        {n31.c_str(), {}, "already registered"},
        // Equal hashes are equal names, whatever the text.
        {"collide", {{"glbvs", 0, 0}, {"yacxa", 0, 0}}, "renderer_add_feature: output yacxa of feature collide is already published"},
        {"bad_output", {{"", 0, 0}}, "renderer_add_feature: feature bad_output output name must be 1..31 chars"},
        {"long_output", {{"oooooooooooooooooooooooooooooooo", 0, 0}},
         "renderer_add_feature: feature long_output output name must be 1..31 chars"},
        {"first", {{"glbvs", 2, 0x104}}, nullptr},
        {"second", {{"yacxa", 0, 0}}, "renderer_add_feature: output yacxa of feature second is already published"},
    };
    // The cases share one renderer and depend on their order. The second use of n31 fails because
    // the first is still registered, and "second" fails because "first" holds the colliding
    // output. "first" is accepted although "collide" tried the same output earlier, so a refused
    // feature leaves no output name claimed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        RendererFeatureDesc d{};
        d.name = c.name;
        for (u32 i = 0; i < 3; i++) d.outputs[i] = c.outputs[i];
        // Created anew for each case, so that a message expected by two cases, such as the one for
        // a missing name, still counts once in each.
        LogWatch log;
        RendererFeatureHandle h = renderer_add_feature(r, &d);
        if (c.message) {
            EXPECT_EQ(h, 0u);
            EXPECT_EQ(log.count(c.message), 1u) << log.text();
        } else {
            EXPECT_NE(h, 0u) << log.text();
        }
    }
    // Kind and fill keep their low byte only.
    const RendererFeatureEntry *first = renderer_feature_entry(r, renderer_find_feature(r, "first"));
    // Stops the test here if the lookup failed, since the next lines read through the pointer.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->outputs[0].kind, 2u);
    // The case passed 0x104, whose low byte is 0x04, so 4 is stored.
    EXPECT_EQ(first->outputs[0].fill, 4u);

    // A null second output ends the list even when later entries are set.
    RendererFeatureDesc d{};
    d.name = "one_output";
    d.outputs[0] = {"kept", 0, 0};
    // Entry 1 stays null from the zeroed desc, so the list has a gap and this entry lies behind
    // it. The count is therefore 1, not 2.
    d.outputs[2] = {"ignored", 0, 0};
    RendererFeatureHandle h = renderer_add_feature(r, &d);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(renderer_feature_entry(r, h)->output_count, 1u);
}

TEST_F(RegistryTest, equal_order_records_in_registration_order_even_from_a_lower_reused_slot)
{
    make();
    // a, b and c take slots 0, 1 and 2. Removing a frees slot 0, which is lower than b's slot, so
    // sorting by slot and sorting by registration give different results for d and b.
    Probe a{&calls, "a"}, b{&calls, "b"}, c{&calls, "c"}, d{&calls, "d"};
    RendererFeatureDesc da = desc(&a, {RENDERER_PHASE_HDR_OPAQUE});
    RendererFeatureDesc db = desc(&b, {RENDERER_PHASE_HDR_OPAQUE}, 5);
    RendererFeatureDesc dc = desc(&c, {RENDERER_PHASE_HDR_OPAQUE}, -5);
    RendererFeatureHandle ha = renderer_add_feature(r, &da);
    renderer_add_feature(r, &db);
    renderer_add_feature(r, &dc);
    renderer_remove_feature(r, ha);
    // d takes slot 0 but registered last: among order 5 it follows b.
    RendererFeatureDesc dd = desc(&d, {RENDERER_PHASE_HDR_OPAQUE}, 5);
    // Confirms that d really reuses slot 0, in generation 1. Without that the order check below
    // would prove nothing about reused slots.
    EXPECT_EQ(renderer_add_feature(r, &dd), 0x00010001u);
    renderer_update_feature_activity(r);
    RendererRecordContext ctx{};
    renderer_record_phase(r, RENDERER_PHASE_HDR_OPAQUE, &ctx);
    // c comes first with order -5. b and d tie at 5 and keep the order they were added in,
    // although d's slot is the lower one.
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"record c 1", "record b 1", "record d 1"}));
}

TEST_F(RegistryTest, lighting_slots_outside_one_to_seven_are_refused_and_an_overlap_names_the_holder)
{
    make();
    LogWatch log;
    RendererFeatureDesc d{};
    d.name = "bit0";
    // The mask has one bit per slot. 1 is bit 0 and 0x100 is bit 8, just outside the accepted bits
    // 1 to 7 on either side; the messages print the mask in decimal, hence 256.
    d.lighting_slots = 1;
    EXPECT_EQ(renderer_add_feature(r, &d), 0u);
    d.name = "bit8";
    d.lighting_slots = 0x100;
    EXPECT_EQ(renderer_add_feature(r, &d), 0u);
    EXPECT_EQ(log.count("renderer_add_feature: feature bit0 provides invalid lighting slots 1"), 1u);
    EXPECT_EQ(log.count("renderer_add_feature: feature bit8 provides invalid lighting slots 256"), 1u);
    d.name = "sky";
    // 0x18 is bits 3 and 4, and 0x90 below is bits 4 and 7. They share bit 4, which is 0x10, so
    // the message names 16 and not the whole mask.
    d.lighting_slots = 0x18;
    RendererFeatureHandle sky = renderer_add_feature(r, &d);
    ASSERT_NE(sky, 0u);
    d.name = "fog";
    d.lighting_slots = 0x90;
    EXPECT_EQ(renderer_add_feature(r, &d), 0u);
    EXPECT_EQ(log.count("renderer_add_feature: feature fog provides lighting slots 16 already provided by sky"), 1u);
    EXPECT_EQ(renderer_find_lighting_provider(r, 4), sky);
    // Slot 7 was free when fog asked for it, but fog was refused as a whole, so the slot still has
    // no provider.
    EXPECT_EQ(renderer_find_lighting_provider(r, 7), 0u);
    EXPECT_EQ(renderer_find_lighting_provider(r, 0), 0u);
    EXPECT_EQ(renderer_find_lighting_provider(r, 8), 0u);
}

TEST_F(RegistryTest, output_mode_exclusions)
{
    // Each case pairs a renderer setup with one feature: the stage it records, the images it says
    // it samples, and whether it handles stereo FULL output. Fields left out of the renderer setup
    // keep the fixture's defaults.
    struct Case {
        const char *what;
        RendererFixtureDesc renderer;
        RendererPhase phase;
        u32 flags;
        u32 stereo_full;
        const char *message;  // null: accepted
    } cases[] = {
        {"TILE overlay without sampling", {.internal_output_mode = 1}, RENDERER_PHASE_OVERLAY, 0, 0, nullptr},
        {"TILE overlay sampling depth", {.internal_output_mode = 1}, RENDERER_PHASE_OVERLAY,
         RENDERER_FEATURE_SAMPLES_DEPTH, 0,
         "renderer_add_feature: f is excluded in TILE output mode (it samples depth, normals or the HDR image); not added"},
        {"TILE post effect", {.internal_output_mode = 1}, RENDERER_PHASE_AFTER_RESOLVE, 0, 0,
         "renderer_add_feature: f is excluded in TILE output mode (it records between the HDR passes); not added"},
        {"stereo FULL post effect", {.view_count = 2}, RENDERER_PHASE_AFTER_RESOLVE, 0, 0,
         "renderer_add_feature: f is excluded in stereo FULL output (it records between the HDR passes); not added"},
        {"stereo FULL post effect allowed", {.view_count = 2}, RENDERER_PHASE_AFTER_RESOLVE, 0, 1, nullptr},
        {"mono FULL post effect", {}, RENDERER_PHASE_BEFORE_RESOLVE, RENDERER_FEATURE_SAMPLES_HDR, 0, nullptr},
        {"normals without the pre-pass", {}, RENDERER_PHASE_OVERLAY, RENDERER_FEATURE_SAMPLES_NORMALS, 0,
         "renderer_add_feature: feature f reads NORMALS but the depth pre-pass writes none (init with prepass_normals)"},
        {"normals with the pre-pass", {.prepass_normals = 1}, RENDERER_PHASE_OVERLAY, RENDERER_FEATURE_SAMPLES_NORMALS,
         0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The output mode, view count and normals pre-pass belong to the renderer's setup, so each
        // case needs a renderer of its own. It also lets every case reuse the name "f".
        make(c.renderer);
        RendererFeatureDesc d{};
        d.name = "f";
        d.record[c.phase] = record_fn;
        d.flags = c.flags;
        d.stereo_full = c.stereo_full;
        LogWatch log;
        RendererFeatureHandle h = renderer_add_feature(r, &d);
        // Ties the two results together: a handle must come back exactly when no message is
        // expected.
        EXPECT_EQ(h != 0, c.message == nullptr);
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1u) << log.text();
        }
        // The checks above are EXPECT, which carry on after a failure, so the renderer is released
        // before the next make in any case. An ASSERT would leave the test early.
        release();
    }
}

TEST_F(RegistryTest, a_feature_that_is_not_ready_offers_defaults_and_is_neither_prepared_nor_recorded)
{
    make();
    // Gives each default its own id, 10 to 14 for plain textures and 20 to 24 for arrays, so a
    // comparison shows both which table and which entry was chosen. The high half is a nonzero
    // generation, which makes them count as real textures.
    for (u32 f = 0; f < 5; f++) {
        r->default_2d[f] = GpuTexture{0x100000000ull | (10 + f)};
        r->default_2d_array[f] = GpuTexture{0x100000000ull | (20 + f)};
    }
    Probe p{&calls, "gated"};
    RendererFeatureDesc d = desc(&p, {RENDERER_PHASE_OVERLAY});
    d.ready = ready_fn;
    d.prepare = prepare_fn;
    // Kind 0 takes its default from default_2d and kind 2, on the next line, from
    // default_2d_array. Fill 3 picks entry 3; fill 9 is out of range and falls back to entry 1.
    d.outputs[0] = {"plain", 0, 3};
    d.outputs[1] = {"layered", 2, 9};  // past 4: white
    RendererFeatureHandle h = renderer_add_feature(r, &d);
    const GpuTexture published{0x200000000ull | 77};
    // Published before the feature is ready. The texture is held back but not lost: once ready
    // turns 1 it becomes the bound one without being published again.
    renderer_feature_publish(r, h, "plain", published);
    renderer_feature_publish(r, h, "layered", published);
    const RendererFeatureEntry *e = renderer_feature_entry(r, h);
    RendererPrepareContext pc{};
    RendererRecordContext rc{};

    // A frame runs in this order: activity first, which asks ready, then prepare, outputs and
    // recording, which follow its answer. With 0 the feature is left out of the stage's active
    // list, so its prepare and record callbacks stay silent.
    calls.ready = 0;
    renderer_update_feature_activity(r);
    renderer_prepare_features(r, &pc);
    renderer_update_feature_outputs(r);
    renderer_record_phase(r, RENDERER_PHASE_OVERLAY, &rc);
    EXPECT_TRUE(calls.seen.empty());
    // The published field holds what the feature supplied, while bound holds what readers are
    // given. The two differ here because the feature is inactive.
    EXPECT_EQ(e->outputs[0].bound.id, r->default_2d[3].id);
    EXPECT_EQ(e->outputs[1].bound.id, r->default_2d_array[1].id);
    EXPECT_EQ(r->features.active_count[RENDERER_PHASE_OVERLAY], 0u);

    calls.ready = 1;
    renderer_update_feature_activity(r);
    renderer_prepare_features(r, &pc);
    renderer_update_feature_outputs(r);
    renderer_record_phase(r, RENDERER_PHASE_OVERLAY, &rc);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"prepare gated", "record gated 5"}));
    EXPECT_EQ(e->outputs[0].bound.id, published.id);
    EXPECT_EQ(r->features.active_count[RENDERER_PHASE_OVERLAY], 1u);

    // Publishing a texture of generation 0 offers the default again.
    renderer_feature_publish(r, h, "plain", GpuTexture{0});
    renderer_update_feature_outputs(r);
    // The feature is still active at this point, so the fallback comes from the texture handle
    // alone.
    EXPECT_EQ(e->outputs[0].bound.id, r->default_2d[3].id);
}

TEST_F(RegistryTest, a_failed_required_pipeline_disables_the_feature_with_one_error)
{
    make();
    Probe p{&calls, "needs"};
    RendererFeatureDesc d = desc(&p, {RENDERER_PHASE_OVERLAY});
    RendererFeatureHandle h = renderer_add_feature(r, &d);
    // Without a device every pipeline reads as failed.
    const GpuPipeline pipelines[1] = {GpuPipeline{0x100000001ull}};
    renderer_feature_require(r, h, pipelines, 1, nullptr, 0);
    LogWatch log;
    RendererRecordContext rc{};
    // Three frames but one expected message: the failure is reported when it is first seen and not
    // repeated while it lasts.
    for (int frame = 0; frame < 3; frame++) {
        renderer_update_feature_activity(r);
        renderer_record_phase(r, RENDERER_PHASE_OVERLAY, &rc);
    }
    EXPECT_EQ(log.count("renderer: feature needs disabled: a required pipeline failed"), 1u);
    EXPECT_TRUE(calls.seen.empty());
    // Naming no pipelines again clears the flag.
    renderer_feature_require(r, h, nullptr, 0, nullptr, 0);
    renderer_update_feature_activity(r);
    renderer_record_phase(r, RENDERER_PHASE_OVERLAY, &rc);
    // Exactly one entry shows both that the feature records again and that none of the three
    // earlier frames reached its callback.
    EXPECT_EQ(calls.seen, std::vector<std::string>{"record needs 5"});
}

TEST_F(RegistryTest, quality_is_called_once_for_a_feature_registered_after_a_level_was_chosen)
{
    make();
    Probe early{&calls, "early"}, late{&calls, "late"};
    RendererFeatureDesc d = desc(&early, {});
    d.set_quality = quality_fn;
    renderer_add_feature(r, &d);
    // No level has been chosen yet, so there is nothing to pass on to early.
    renderer_run_pending_quality(r);
    EXPECT_TRUE(calls.seen.empty());
    // Written straight into the renderer, so features already registered are not told. Only late,
    // added afterwards, has a call waiting.
    r->quality = RENDERER_QUALITY_HIGH;
    d = desc(&late, {});
    d.set_quality = quality_fn;
    renderer_add_feature(r, &d);
    renderer_run_pending_quality(r);
    // The second run must add nothing, as the first one used up the pending call. HIGH prints as 2
    // in the expected string.
    renderer_run_pending_quality(r);
    EXPECT_EQ(calls.seen, std::vector<std::string>{"quality late 2"});
}

// Serves as the user pointer of sample_fn. Each call is kept as "kind:count", so "0:4" is kind 0
// for 4 samples, and answer is returned to the renderer: 1 for can, 0 for cannot.
struct SwitchLog {
    std::vector<std::string> calls;
    int answer = 0;
};

int sample_fn(RendererState *r, u32 kind, u32 count, void *user)
{
    SwitchLog *s = (SwitchLog *)user;
    s->calls.push_back(std::to_string(kind) + ":" + std::to_string(count));
    // Asks the renderer to wait for a pipeline, but only during PREPARE, so the other kinds leave
    // the wait count alone.
    if (kind == RENDERER_SAMPLE_COUNT_PREPARE) renderer_sample_count_wait(r, GpuPipeline{0x100000000ull | 3});
    return s->answer;
}

TEST_F(RegistryTest, a_feature_added_during_a_switch_is_asked_and_one_that_cannot_cancels_it)
{
    make();
    SwitchLog older, newer, later;
    RendererFeatureDesc d{};
    d.name = "older";
    d.user = &older;
    d.sample_count = sample_fn;
    renderer_add_feature_checked(r, &d);
    // Puts a switch to 4 samples under way by hand, after older was registered. That is why
    // older's log below has no "0:4".
    r->pending_sample_count = 4;
    later.answer = 1;
    d.name = "can";
    d.user = &later;
    ASSERT_NE(renderer_add_feature_checked(r, &d), 0u);
    EXPECT_EQ(r->pending_sample_count, 4u);
    EXPECT_EQ(r->sample_wait_count, 1u);  // asked from inside PREPARE
    // The marker is down again once the callback has returned, although the wait it asked for is
    // still counted.
    EXPECT_EQ(r->sample_prepare_active, 0u);

    LogWatch log;
    // newer keeps its default answer of 0, so this registration refuses the 4 samples and ends the
    // switch for everyone.
    d.name = "cannot";
    d.user = &newer;
    RendererFeatureHandle h = renderer_add_feature_checked(r, &d);
    EXPECT_NE(h, 0u);  // it stays registered
    EXPECT_EQ(log.count("renderer_set_sample_count: feature 'cannot' (added while it compiled) can't render 4 "
                        "samples; the switch is cancelled"),
              1u);
    EXPECT_EQ(r->pending_sample_count, 0u);
    // Cancelling also drops the wait that the earlier features asked for, so nothing is left
    // pending.
    EXPECT_EQ(r->sample_wait_count, 0u);
    // Kind 2 reaches all three features when the switch is cancelled, including older, which was
    // never asked to prepare. The two added during the switch got kind 0 first.
    EXPECT_EQ(older.calls, std::vector<std::string>{"2:4"});
    EXPECT_EQ(later.calls, (std::vector<std::string>{"0:4", "2:4"}));
    EXPECT_EQ(newer.calls, (std::vector<std::string>{"0:4", "2:4"}));
}

// These four only have to be valid functions to register. The test checks who owns each role, not
// what they return.
v2 jitter_fn(void *, mat4 *) { return v2{0.25f, 0.25f}; }
v3 light_factor_fn(void *, RendererMainLight, const Camera *) { return v3{1, 1, 1}; }
void fit_fn(void *, const Camera *, const f32 *, RendererShadowCascades *, void *) {}
void apply_fn(void *, void *) {}

TEST_F(RegistryTest, removal_restores_outputs_blocks_and_roles)
{
    make({.shadows_enabled = 1});
    r->default_2d[1] = GpuTexture{0x100000000ull | 5};
    Probe p{&calls, "owner"};
    RendererFeatureDesc d = desc(&p, {RENDERER_PHASE_OVERLAY});
    d.destroy = destroy_fn;
    d.outputs[0] = {"owned_output", 0, 1};
    // A role can be taken only by a feature that provides its slot, as the MAIN_LIGHT refusal in
    // the first test shows, so both bits are needed for the calls below.
    d.lighting_slots = (1u << RENDERER_LIGHTING_SLOT_SHADOW) | (1u << RENDERER_LIGHTING_SLOT_MAIN_LIGHT);
    RendererFeatureHandle h = renderer_add_feature(r, &d);
    renderer_update_feature_activity(r);
    renderer_feature_publish(r, h, "owned_output", GpuTexture{0x300000000ull | 9});
    renderer_update_feature_outputs(r);
    // The values are nonzero so that the reset to 0 after removal can be told apart from data left
    // behind.
    const u32 fog[4] = {1, 2, 3, 4};
    renderer_set_uniforms(r, h, "_JxFogInput", fog, sizeof fog);
    renderer_set_uniforms(r, h, "_OwnBlock", fog, sizeof fog);
    // 100 rendered pixels for 200 of output is a ratio of 0.5, and log2(0.5) is -1, the bias
    // expected below. The sizes do not change on removal, so neither does the bias.
    r->output_width = 200;
    r->render_width = 100;
    r->gbuffer_enabled = 1;
    renderer_set_jitter_source(r, h, jitter_fn, nullptr);
    EXPECT_FLOAT_EQ(r->scene_params.lod_bias, -1.0f); // software TAA adds no bias of its own
    renderer_set_main_light_source(r, h, light_factor_fn, nullptr);
    RendererShadowProvider sp{};
    sp.fit = fit_fn;
    sp.apply = apply_fn;
    sp.view_count = 4;
    renderer_set_shadow_provider(r, h, &sp);
    // Makes sure the roles were really taken. Otherwise the checks for 0 after the removal would
    // pass without testing anything.
    ASSERT_EQ(r->shadow_owner, h);
    ASSERT_EQ(r->main_light_owner, h);

    // Counted after both blocks were set, so the removal must lower it by exactly one: _OwnBlock
    // goes, while _JxFogInput stays and only changes owner.
    u32 blocks_before = r->block_count;
    renderer_remove_feature(r, h);
    EXPECT_EQ(calls.seen, std::vector<std::string>{"destroy owner"});
    EXPECT_EQ(r->jitter_fn, nullptr);
    EXPECT_FLOAT_EQ(r->scene_params.lod_bias, -1.0f);
    EXPECT_EQ(r->main_light_owner, 0u);
    EXPECT_EQ(r->shadow_owner, 0u);
    EXPECT_EQ(r->shadow_provider.fit, nullptr);
    // The fog member is a renderer default again; the feature's own block is gone.
    EXPECT_EQ(r->block_count, blocks_before - 1);
    bool found_own = false;
    for (u32 i = 0; i < r->block_count; i++) {
        const RendererBlockRecord &b = r->blocks[i];
        // Block records are matched by the hash of their name, so the test hashes the same text to
        // find them.
        found_own |= b.hash == fnv1a32("_OwnBlock");
        if (b.hash == fnv1a32("_JxFogInput")) {
            EXPECT_EQ(b.owner, (u32)RENDERER_UNOWNED);
            EXPECT_EQ(((const u32 *)b.data)[0], 0u);
        }
    }
    EXPECT_FALSE(found_own);
    EXPECT_TRUE(r->lighting_dirty);
    // Its output name is free for the next feature, which offers the default until it publishes.
    Probe q{&calls, "next"};
    RendererFeatureDesc dn = desc(&q, {});
    dn.outputs[0] = {"owned_output", 0, 1};
    RendererFeatureHandle hn = renderer_add_feature(r, &dn);
    ASSERT_NE(hn, 0u);
    renderer_update_feature_activity(r);
    renderer_update_feature_outputs(r);
    // The fallback is entry 1, set near the top of this test, and not the texture the removed
    // owner had published under the same name.
    EXPECT_EQ(renderer_feature_entry(r, hn)->outputs[0].bound.id, r->default_2d[1].id);
}

// ---- Recording. ----

struct TimingLog {
    // Holds the begun scope names and an "end" for each close in one list, so nesting or a missing
    // end would show up in the order.
    std::vector<std::string> scopes;
    u32 level = 1;
};
// The timing callbacks take no user pointer, so they find the test's log through this global. It
// must point to a live TimingLog before any of them runs.
TimingLog *g_timing;
u32 timing_level_fn(void) { return g_timing->level; }
void timing_begin_fn(const char *name) { g_timing->scopes.push_back(name); }
void timing_end_fn(void) { g_timing->scopes.push_back("end"); }

TEST_F(RegistryTest, layer_mask_and_static_shadow_filter_what_a_stage_records)
{
    make();
    Probe all{&calls, "all"}, layer2{&calls, "layer2"}, layer1{&calls, "layer1"}, fixed{&calls, "static"};
    RendererFeatureDesc d = desc(&all, {RENDERER_PHASE_SHADOW, RENDERER_PHASE_HDR_OPAQUE});
    renderer_add_feature(r, &d);
    d = desc(&layer2, {RENDERER_PHASE_HDR_OPAQUE});
    // Mask 2 lacks bit 0 and is skipped, while mask 3 below includes it and records: 2 & 1 is 0, 3
    // & 1 is 1. The feature "all" leaves its mask at 0, which means no restriction.
    d.layer_mask = 2;
    renderer_add_feature(r, &d);
    d = desc(&layer1, {RENDERER_PHASE_HDR_OPAQUE});
    d.layer_mask = 3;
    renderer_add_feature(r, &d);
    d = desc(&fixed, {RENDERER_PHASE_SHADOW});
    d.static_shadow = 1;
    renderer_add_feature(r, &d);
    renderer_update_feature_activity(r);
    EXPECT_EQ(r->features.static_shadow_count, 1u);

    RendererRecordContext ctx{};
    renderer_record_phase(r, RENDERER_PHASE_HDR_OPAQUE, &ctx);
    // Splits the SHADOW stage in two: with 1 only features marked static record, with 0 only the
    // others do. HDR_OPAQUE above ran with the flag at 0.
    ctx.static_shadow = 1;
    renderer_record_phase(r, RENDERER_PHASE_SHADOW, &ctx);
    ctx.static_shadow = 0;
    renderer_record_phase(r, RENDERER_PHASE_SHADOW, &ctx);
    // The number at the end of each entry is the phase, so "static 0" and "all 0" both come from
    // the SHADOW stage and say nothing about the flag.
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"record all 1", "record layer1 1", "record static 0",
                                                    "record all 0"}));
    // Once a stage has finished, no feature may remain marked as the one being recorded.
    EXPECT_EQ(r->features.current_feature, (u32)RENDERER_NO_FEATURE);
}

TEST_F(RegistryTest, stereo_stages_get_the_per_view_block_and_shadow_stages_do_not)
{
    make({.view_count = 2});
    for (u32 v = 0; v < 2; v++) {
        // The two sources get different numbers, 10 and 11 here, 20 and 21 for the eye cameras, so
        // one matrix element tells which source and which view a stage was given.
        r->view_params[v].view_proj.m[0] = 10.0f + (f32)v;
        r->eye_cameras[v].view_proj.m[0] = 20.0f + (f32)v;
        r->eye_cameras[v].pos = v3{(f32)v, 2, 3};
    }
    r->post_color = GpuTexture{0x100000000ull | 4};
    // Larger than 32 bits on purpose: the context's frame number is the low half, so 0x100000007
    // arrives as 7.
    r->frame_counter = 0x100000007ull;
    struct Seen {
        u32 views[13];
        f32 first[13][2];
        f32 pos_x1;
        u64 color;
        u32 frame;
    } seen{};
    // Captures nothing, so it converts to the plain function pointer the desc expects. What it
    // sees has to travel through user.
    auto rec = [](RendererState *, const RendererRecordContext *c, void *user) {
        Seen *s = (Seen *)user;
        s->views[c->phase] = c->view_count;
        s->first[c->phase][0] = c->view_view_proj[0][0];
        s->first[c->phase][1] = c->view_view_proj[1][0];
        // Overwritten by each stage, so the position and frame checked at the end are those of
        // AFTER_RESOLVE, the last one recorded.
        s->pos_x1 = c->view_pos[1][0];
        s->frame = c->frame;
        if (c->phase == RENDERER_PHASE_AFTER_RESOLVE) s->color = c->color.id;
    };
    RendererFeatureDesc d{};
    d.name = "eyes";
    d.user = &seen;
    // With two views a feature that records AFTER_RESOLVE is refused unless this is set.
    d.stereo_full = 1;
    for (RendererPhase p : {RENDERER_PHASE_HDR_OPAQUE, RENDERER_PHASE_OVERLAY, RENDERER_PHASE_SHADOW,
                            RENDERER_PHASE_AFTER_RESOLVE})
        d.record[p] = rec;
    ASSERT_NE(renderer_add_feature(r, &d), 0u);
    renderer_update_feature_activity(r);
    // The same context goes through all four stages. SHADOW still sees a view count of 0 after two
    // stereo stages, so what one stage fills in does not carry over to the next.
    RendererRecordContext ctx{};
    for (RendererPhase p : {RENDERER_PHASE_HDR_OPAQUE, RENDERER_PHASE_OVERLAY, RENDERER_PHASE_SHADOW,
                            RENDERER_PHASE_AFTER_RESOLVE})
        renderer_record_phase(r, p, &ctx);
    EXPECT_EQ(seen.views[RENDERER_PHASE_HDR_OPAQUE], 2u);
    EXPECT_EQ(seen.first[RENDERER_PHASE_HDR_OPAQUE][1], 11.0f);  // the per-view record
    EXPECT_EQ(seen.first[RENDERER_PHASE_OVERLAY][0], 20.0f);     // the eye camera
    EXPECT_EQ(seen.first[RENDERER_PHASE_OVERLAY][1], 21.0f);
    EXPECT_EQ(seen.views[RENDERER_PHASE_SHADOW], 0u);
    EXPECT_EQ(seen.first[RENDERER_PHASE_SHADOW][0], 0.0f);
    EXPECT_EQ(seen.pos_x1, 1.0f);
    EXPECT_EQ(seen.color, r->post_color.id);
    EXPECT_EQ(seen.frame, 7u);
    // The caller's context is left as it was.
    EXPECT_EQ(ctx.view_count, 0u);
}

TEST_F(RegistryTest, timing_level_one_scopes_each_call_outside_a_pass_as_f_and_prepares_as_p)
{
    make();
    TimingLog timing;
    // Set before the callbacks are installed, because they read through it without checking for
    // null.
    g_timing = &timing;
    r->timing = RendererGpuTiming{timing_level_fn, timing_begin_fn, timing_end_fn};
    Probe p{&calls, "bloom"};
    RendererFeatureDesc d = desc(&p, {RENDERER_PHASE_AFTER_RESOLVE, RENDERER_PHASE_HDR_OPAQUE});
    d.prepare = prepare_fn;
    renderer_add_feature(r, &d);
    renderer_update_feature_activity(r);
    RendererPrepareContext pc{};
    RendererRecordContext rc{};
    renderer_prepare_features(r, &pc);
    renderer_record_phase(r, RENDERER_PHASE_HDR_OPAQUE, &rc);  // inside a pass: no scope
    renderer_record_phase(r, RENDERER_PHASE_AFTER_RESOLVE, &rc);
    renderer_record_phase(r, RENDERER_PHASE_AFTER_RESOLVE, &rc);
    // The prepare call gives one "p." scope and the two AFTER_RESOLVE calls give one "f." scope
    // each. HDR_OPAQUE adds nothing.
    EXPECT_EQ(timing.scopes, (std::vector<std::string>{"p.bloom", "end", "f.bloom", "end", "f.bloom", "end"}));
    // The name is formatted once and kept.
    const RendererFeatureEntry *e = renderer_feature_entry(r, renderer_find_feature(r, "bloom"));
    const char *zone = e->record_zone;
    renderer_record_phase(r, RENDERER_PHASE_AFTER_RESOLVE, &rc);
    // Compares the addresses, not the text.
    EXPECT_EQ(e->record_zone, zone);

    // The level is read through a callback, so the change takes effect without installing the
    // timing functions again.
    timing.level = 0;
    timing.scopes.clear();
    renderer_prepare_features(r, &pc);
    renderer_record_phase(r, RENDERER_PHASE_AFTER_RESOLVE, &rc);
    EXPECT_TRUE(timing.scopes.empty());
    g_timing = nullptr;
}

} // namespace
