// The common frame of the render effects with a test effect built on its helpers.
#include "engine/rendering/features/fx_common.h"
#include "fx/fx_fixture.h"
#include "engine/rendering/renderer_shader_blobs.h"
#include "support/log_watch.h"

#include <string>
#include <vector>

namespace {

// A test effect: a state from the caller's allocator, one render target, one output.
struct TestEffect {
    // Kept so that effect_destroy can give the state back to the allocator it came from.
    Allocator *allocator;
    GpuRenderTarget target;
    RendererFeatureHandle handle;
    u32 prepares, records, quality_calls;
    RendererQuality level;
    // Returned by the ready callback; a test sets it to 0 to make the effect inactive.
    int active;
    // Optional. effect_add does not set it, so it stays null until a test points it at a list.
    std::vector<std::string> *log;
    const char *name;
};

void effect_destroy(RendererState *, void *user)
{
    TestEffect *e = (TestEffect *)user;
    // The target goes first, because its handle is stored in the state that the next line frees.
    gpu_destroy_render_target(e->target);
    fx_state_free(e->allocator, e);
}
void effect_prepare(RendererState *, const RendererPrepareContext *, void *user) { ((TestEffect *)user)->prepares++; }
void effect_record(RendererState *, const RendererRecordContext *, void *user)
{
    TestEffect *e = (TestEffect *)user;
    e->records++;
    if (e->log) e->log->push_back(e->name);
}
void effect_quality(RendererState *, RendererQuality q, void *user)
{
    TestEffect *e = (TestEffect *)user;
    e->quality_calls++;
    e->level = q;
}
// Registered as the ready callback, so a test can switch the effect by writing one field of its
// state.
int effect_active(void *user) { return ((TestEffect *)user)->active; }

// The defaults describe one complete effect. A test changes just the fields that matter to it, and
// two specs left alone clash on both name and output.
struct EffectSpec {
    const char *name = "test_effect";
    const char *output = "test_out";
    u32 slots = 0;
    i32 order = 0;
};

TestEffect *effect_add(RendererState *r, Allocator *a, const EffectSpec &spec)
{
    // The counters are not set below, so the tests depend on the state arriving zeroed.
    TestEffect *e = (TestEffect *)fx_state_alloc(a, sizeof(TestEffect));
    e->allocator = a;
    e->active = 1;
    e->name = spec.name;
    GpuRenderTargetDesc td{};
    td.name = "test effect target";
    td.width = td.height = 8;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    e->target = gpu_make_render_target(&td);
    RendererFeatureDesc d{};
    d.name = spec.name;
    d.user = e;
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = effect_record;
    d.prepare = effect_prepare;
    d.destroy = effect_destroy;
    d.set_quality = effect_quality;
    d.ready = effect_active;
    d.outputs[0] = RendererFeatureOutput{spec.output, 0, 3};
    d.lighting_slots = spec.slots;
    d.order = spec.order;
    e->handle = fx_register(r, &d, effect_destroy);
    if (!e->handle) return nullptr;
    // Publishing needs the handle, so it can come only after the registration.
    renderer_feature_publish(r, e->handle, spec.output, gpu_get_render_target_color(e->target, 0));
    return e;
}

using FxCommonTest = FxTest;

TEST_F(FxCommonTest, a_refused_registration_destroys_what_the_effect_made_and_returns_its_state)
{
    make();
    EffectSpec first;
    // The first effect takes lighting slot bit 5, so that the slot case below has something to
    // collide with.
    first.slots = 1u << 5;
    ASSERT_NE(effect_add(r, alloc(), first), nullptr);
    // The baseline is one live allocation, the first effect's state.
    ASSERT_EQ(counting.live, 1);
    struct Case {
        const char *what;
        EffectSpec spec;
    };
    // Each spec differs from the first effect in everything but the one thing under test.
    // name_taken has its own output, output_taken its own name, and slot_taken has both but asks
    // for the same slot bit.
    EffectSpec name_taken, output_taken, slot_taken;
    name_taken.output = "other_out";
    output_taken.name = "other";
    slot_taken.name = "other";
    slot_taken.output = "other_out";
    slot_taken.slots = 1u << 5;
    const Case cases[] = {{"name", name_taken}, {"output", output_taken}, {"slot", slot_taken}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(effect_add(r, alloc(), c.spec), nullptr);
        // Back at one: the refused effect's state was returned and the first effect's is
        // untouched.
        EXPECT_EQ(counting.live, 1);
    }
}

TEST_F(FxCommonTest, an_inactive_effect_skips_prepare_and_record_but_keeps_its_output)
{
    make({0, 0, 0, 0, 1});
    TestEffect *e = effect_add(r, alloc(), {});
    ASSERT_NE(e, nullptr);
    const RendererPrepareContext pctx{};
    const RendererRecordContext rctx{};
    // One frame's feature steps in the order they depend on each other: the activity decides which
    // effects take part, the outputs are bound from that, and then come prepare and record.
    auto run = [&] {
        renderer_update_feature_activity(r);
        renderer_update_feature_outputs(r);
        renderer_prepare_features(r, &pctx);
        renderer_record_phase(r, RENDERER_PHASE_AFTER_RESOLVE, &rctx);
    };
    run();
    EXPECT_EQ(e->prepares, 1u);
    EXPECT_EQ(e->records, 1u);
    e->active = 0;
    run();
    // The counters still stand at 1 from the first run.
    EXPECT_EQ(e->prepares, 1u);
    EXPECT_EQ(e->records, 1u);
    const RendererFeatureEntry *entry = renderer_feature_entry(r, e->handle);
    // An inactive effect keeps its published texture, so readers have something to return to
    // without a new publish.
    EXPECT_EQ(entry->outputs[0].published.id, gpu_get_render_target_color(e->target, 0).id);
    e->active = 1;
    run();
    // Once the effect is active again the published texture is bound without being published a
    // second time.
    EXPECT_EQ(entry->outputs[0].bound.id, gpu_get_render_target_color(e->target, 0).id);
    EXPECT_EQ(e->records, 2u);
}

TEST_F(FxCommonTest, equal_orders_record_in_add_order_and_a_level_set_before_the_add_arrives_once)
{
    make();
    // Set before any effect exists, so each one has to learn the level through the pending call in
    // the loop.
    r->quality = RENDERER_QUALITY_MEDIUM;
    std::vector<std::string> order;
    EffectSpec a, b, c;
    // The names sort the other way round from the adds, so an order by name would put a_second
    // before b_first and fail.
    a.name = "b_first", a.output = "o1", a.order = 1000001;
    b.name = "a_second", b.output = "o2", b.order = 1000001;
    // Added last but with the lowest order, so it must record first.
    c.name = "c_early", c.output = "o3", c.order = -5;
    TestEffect *ea = effect_add(r, alloc(), a), *eb = effect_add(r, alloc(), b), *ec = effect_add(r, alloc(), c);
    ASSERT_TRUE(ea && eb && ec);
    for (TestEffect *e : {ea, eb, ec}) e->log = &order;
    for (u32 frame = 0; frame < 2; frame++) {
        // Run in both frames, yet each effect must see a single quality call, because nothing is
        // pending the second time.
        renderer_run_pending_quality(r);
        renderer_update_feature_activity(r);
        const RendererRecordContext ctx{};
        renderer_record_phase(r, RENDERER_PHASE_AFTER_RESOLVE, &ctx);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c_early", "b_first", "a_second", "c_early", "b_first", "a_second"}));
    for (TestEffect *e : {ea, eb, ec}) {
        EXPECT_EQ(e->quality_calls, 1u);
        EXPECT_EQ(e->level, RENDERER_QUALITY_MEDIUM);
    }
}

TEST_F(FxCommonTest, description_copies_take_the_layered_switch_or_say_there_is_no_twin)
{
    make({2, 0, 0, 0, 0}); // two views, FULL output: layered per-view targets
    ASSERT_EQ(renderer_layered_view_count(r), 2u);
    GpuPipelineDesc g{};
    // An unknown name is reported by returning false.
    EXPECT_FALSE(fx_pipeline_desc(r, "no_such_pipeline", &g));
    ASSERT_TRUE(fx_pipeline_desc(r, "gizmos_grid", &g));
    EXPECT_EQ(g.view_count, 2u);
    // The view count of 2 goes into the caller's copy. Were the shared description changed, a
    // later renderer with one view would inherit it.
    EXPECT_EQ(renderer_builtin_pipeline("gizmos_grid")->view_count, 0u) << "the embedded description stays";
    GpuComputePipelineDesc c{};
    EXPECT_FALSE(fx_compute_desc(r, "test", "no_such_pipeline", &c));
    LogWatch log;
    ASSERT_TRUE(fx_compute_desc(r, "test", "grade_lut_bake", &c));
    // The missing twin is logged, but the call still succeeds and fills the description.
    EXPECT_EQ(log.count("test: grade_lut_bake has no layered twin"), 1u);
    // The layered renderer is released before make() builds one with a single view.
    release();
    make();
    // A separate watch, so the message logged for the layered renderer is kept apart from this
    // count. One view needs no twin and must log nothing.
    LogWatch mono;
    ASSERT_TRUE(fx_compute_desc(r, "test", "grade_lut_bake", &c));
    EXPECT_EQ(mono.count("has no layered twin"), 0u);
}

TEST(FxCommon, dispatch_groups_round_up)
{
    // A group covers 8 pixels and a partly filled one counts: 1081 = 135 x 8 + 1 needs 136. Zero
    // pixels need no group.
    const u32 cases[][2] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {1920, 240}, {1081, 136}};
    for (const auto &c : cases) EXPECT_EQ(fx_groups(c[0]), c[1]) << c[0];
}

} // namespace
