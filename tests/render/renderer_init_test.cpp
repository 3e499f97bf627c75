// Renderer creation: defaults, the refusals creation logs and survives, the render-size rule,
// capacity clamps and the engine registration.
#include "render/effects_fake.h"
#include "render/render_host_fake.h"
#include "render/renderer_init_fixture.h"
#include "support/log_watch.h"

#include "engine/rendering/material.h"
#include "engine/rendering/render_effects.h"
#include "entrypoint/jx_engine.h"
#include "lib/reflect.h"

#include <stddef.h>
#include <string>

namespace {

using CreationTest = RendererInitTest;

// Slots that are not in use are skipped, so the result holds the names of the live entries in slot
// order. Comparing it with a fixed list therefore checks which features exist and also the order
// they were added in.
std::vector<std::string> feature_names(RendererState *r)
{
    std::vector<std::string> names;
    for (u32 i = 0; i < r->features.count; i++) {
        if (r->features.entries[i].in_use) names.push_back(r->features.entries[i].name);
    }
    return names;
}

TEST_F(CreationTest, a_null_record_is_the_all_zero_record)
{
    GpuRenderTarget t = target();
    // Not quite what a null pointer gives: this record carries a 64x64 target, so renderers a and
    // z take their size from it, while b gets neither target nor size. The checks after the loop
    // cover that difference.
    RendererInitDesc zero{};
    zero.output_target = t;
    zero.output_width = zero.output_height = 64;
    std::vector<std::vector<std::string>> asked;
    // Clears the fake's list before each creation, so each entry of asked holds the calls of one
    // renderer alone and the three lists can be compared.
    auto init = [&](const RendererInitDesc *d) {
        effects_fake_calls().clear();
        RendererState *r = keep(renderer_init(d));
        asked.push_back(effects_fake_calls());
        return r;
    };
    RendererState *a = init(&zero);
    RendererState *b = init(nullptr);
    RendererState *z = init(&zero);  // the same record again: nothing depends on order
    // With every switch at zero two effects are still asked for, both without a record, which the
    // trailing minus shows.
    for (const auto &effects : asked) EXPECT_EQ(effects, (std::vector<std::string>{"decals-", "sky-"}));
    for (RendererState *r : {a, b, z}) {
        EXPECT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_FULL);
        EXPECT_EQ(r->view_count, 1u);
        EXPECT_EQ(r->sample_count, 1u);
        EXPECT_EQ(r->alpha_coverage, 2u) << "the shader mask";
        // The four flags are added so that one comparison covers them: the sum is 0 when none of
        // them is on.
        EXPECT_EQ(r->gbuffer_enabled + r->taau_enabled + r->shadows_enabled + r->motion_vectors_enabled, 0u);
        EXPECT_EQ(r->quality, RENDERER_QUALITY_COUNT) << "no level chosen yet";
        EXPECT_EQ(feature_names(r), (std::vector<std::string>{"jx_final", "jx_view_modes"}));
        EXPECT_TRUE(r->output->hdr_target.id);
        EXPECT_EQ(r->output->max_passes_per_instance, 1u);
        EXPECT_EQ(r->output->max_transparent_instances, 1024u);
        for (u32 q = 0; q < RENDERER_QUALITY_COUNT; q++) EXPECT_EQ(r->lod_fade[q], 1u) << "LOD fade starts on, level " << q;
    }
    // Without an engine context the controller cannot run: the level stays where it is.
    EXPECT_EQ(b->output->quality_fixed, 1u);
    // A target_fps of 0 counts as 60, so the budget is 1000 / 60, about 16.67 ms.
    EXPECT_FLOAT_EQ(b->output->frame_budget_ms, 1000.0f / 60.0f);
    // No output target: the window's size (none without an engine) and ratio 1.
    EXPECT_EQ(b->output->output_target_set, 0u);
    // With no window size to go by, the render width is held at 1 and not 0, so the HDR target
    // checked above can still be made.
    EXPECT_EQ(b->render_width, 1u);
    EXPECT_EQ(a->render_width, 64u);
}

TEST_F(CreationTest, the_games_record_makes_every_pipeline_it_asks_for)
{
    RendererInitDesc d{};
    d.sample_count = 4;
    d.shadows_enabled = 1;
    d.bloom_enabled = 1;
    d.max_lights = 64;
    LogWatch log;
    RendererState *r = make(d);
    // The expected count is asked of the device and not written as 4, so the test also holds where
    // the device picks another count.
    EXPECT_EQ(r->sample_count, gpu_pick_sample_count(4));
    EXPECT_EQ(r->shadows_enabled, 1u);
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
    // The wait has to come before the status checks: each expects 1, and a pipeline still being
    // built would fail them.
    wait_pipelines();
    RendererOutputState *o = r->output;
    for (GpuPipeline p : o->shadow_pipelines) EXPECT_EQ(gpu_pipeline_status(p), 1u);
    EXPECT_EQ(gpu_pipeline_status(o->blit_simple), 1u);
    EXPECT_EQ(gpu_pipeline_status(o->final_rcas), 1u);
    EXPECT_EQ(gpu_compute_pipeline_status(r->grade->bake), 1u);
    RendererMaterialState *ms = r->materials;
    // ASSERT, not EXPECT: an empty or short table would let the loop below pass while checking
    // next to nothing.
    ASSERT_GT(ms->pipeline_count, 20u) << "the built-in materials, finals, fx rows and split finals";
    for (u32 i = 0; i < ms->pipeline_count; i++) {
        EXPECT_EQ(gpu_pipeline_status(ms->pipelines[i].pipeline), 1u) << ms->pipelines[i].name;
    }
    RendererFinalState *f = r->final_pass;
    ASSERT_GT(f->output_variant_count, 10u);
    for (u32 i = 0; i < f->output_variant_count; i++) {
        // A variant has no name of its own here. Its record field indexes the material pipeline
        // table, and the name for the failure text is taken from there.
        EXPECT_EQ(gpu_pipeline_status(f->output_variants[i].pipeline), 1u) << ms->pipelines[f->output_variants[i].record].name;
    }
    for (MaterialHandle h : o->builtin_materials) EXPECT_NE(renderer_material_record(r, h), nullptr);
}

TEST_F(CreationTest, effects_are_asked_for_in_order_with_the_records_that_hold)
{
    RendererInitDesc d{};
    // The switches alone are set here. Whether an effect also gets a record depends on the
    // parameters filled in below.
    d.gbuffer_enabled = d.bloom_enabled = d.dof_enabled = d.lens_flare_enabled = d.god_rays_enabled = 1;
    d.atmosphere_enabled = d.clouds_enabled = d.fog_enabled = d.auto_exposure_enabled = 1;
    d.gtao_enabled = d.ssr_enabled = d.water_enabled = d.shadows_enabled = d.reflection_probes_enabled = 1;
    d.max_lights = 8;
    // Handed over only when they hold: the atmosphere's radii in order, a fog density, an
    // exposure range, waves. Clouds without a tile size and SSR without steps take defaults.
    d.atmosphere[0] = 6360.0f;
    d.atmosphere[1] = 6460.0f;
    d.fog[0] = 0.02f;
    d.auto_exposure[0] = -2.0f;
    d.auto_exposure[1] = 12.0f;
    // The water parameters are addressed as 4-byte elements, so the byte offset of wave_count
    // divided by 4 is its index: an offset of 16 bytes would be element 4. Using offsetof keeps
    // this right when fields of WaterParams move.
    d.water[offsetof(WaterParams, wave_count) / 4] = 4;
    effects_fake_calls().clear();
    RendererState *r = make(d);
    // A name ends in a plus when the effect was given a record and in a minus when it was asked
    // for without one. The whole list is compared, so a changed order fails just as an extra or
    // absent effect does.
    EXPECT_EQ(effects_fake_calls(),
              (std::vector<std::string>{"temporal+", "bloom+", "dof-", "lens_flare-", "god_rays-", "atmosphere+", "clouds-",
                                        "fog+", "exposure+", "lights-", "decals-", "gtao+", "ssr-", "water+", "shadows+",
                                        "sky-", "reflection_probes+"}));
    // The shadow effect's cascades shape the renderer's shadow pipelines.
    wait_pipelines();
    for (GpuPipeline p : r->output->shadow_pipelines) EXPECT_EQ(gpu_pipeline_status(p), 1u);
    // A reversed exposure range is no range: the effect takes its defaults.
    d.auto_exposure[0] = 12.0f;
    d.auto_exposure[1] = -2.0f;
    d.output_target = GpuRenderTarget{};
    effects_fake_calls().clear();
    make(d);
    // Counting from temporal at 0, exposure is entry 8 of the list above. Adding or removing an
    // effect before it shifts this index.
    EXPECT_EQ(effects_fake_calls()[8], "exposure-");
}

// Lines a record logs, in order, and what the output settles on.
struct RefusalCase {
    const char *what;
    RendererInitDesc desc;
    // The values are width, height, format, depth, samples and views, in that order, as the
    // figures in the logged lines show. An empty shape takes the defaults, which have one view.
    OutputShape shape;
    std::vector<std::string> lines;
    // What the output ends up as, not what was asked for: a case may ask for output_mode 2
    // (DIRECT) and still expect FULL.
    u32 mode, views;
    bool swapchain = false;  // no output target: one sample, one view, no depth
};

// Takes a plain function pointer, so only lambdas without captures fit. The record starts zeroed,
// and a case names just the fields it changes.
RendererInitDesc with(void (*fill)(RendererInitDesc &))
{
    RendererInitDesc d{};
    fill(d);
    return d;
}

// Each search starts where the last match ended, so a line found only earlier in the text counts
// as out of order, while other lines may stand in between. A line that is not found leaves the
// position as it was, so the lines after it are still checked and reported by themselves.
void expect_lines_in_order(const std::string &text, const std::vector<std::string> &lines, const char *what)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << what << ": missing or out of order: " << line << "\n" << text;
        if (found != std::string::npos) at = found + line.size();
    }
}

// Calls the validation step directly, with no renderer made. The step edits the record it is
// given, so the outcome is read back from that record.
TEST_F(CreationTest, the_output_falls_back_with_its_lines)
{
    // The logged line quotes the device's own view limit, so the expected text has to be put
    // together at run time.
    const std::string max_views = std::to_string(gpu_max_view_count());
    const std::string tile_off = " is excluded in TILE output mode (the HDR image never leaves tile memory); off";
    // The TILE lines expect gpu_supports_tile_stage() to print as 1, so this table needs a device
    // that has tile stages.
    const RefusalCase cases[] = {
        {"two views need a two-view target", with([](RendererInitDesc &d) { d.view_count = 2; }), {},
         {"renderer_init: view_count 2 needs gpu_max_view_count() >= it (" + max_views +
          ") and an output_target with as many views (1); mono"},
         RENDERER_OUTPUT_FULL, 1},
        {"three views never", with([](RendererInitDesc &d) { d.view_count = 3; }),
         {64, 64, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1, 1, 2},
         {"renderer_init: view_count 3 needs gpu_max_view_count() >= it (" + max_views +
          ") and an output_target with as many views (2); mono"},
         RENDERER_OUTPUT_FULL, 1},
        {"DIRECT without depth falls through TILE to FULL", with([](RendererInitDesc &d) { d.output_mode = 2; }), {},
         {"renderer_init: TILE output needs gpu_supports_tile_stage() (1) and a 1x output_target with depth (depth 0, 1 "
          "samples); FULL"},
         RENDERER_OUTPUT_FULL, 1, true},
        {"TILE into a multisampled target", with([](RendererInitDesc &d) { d.output_mode = 1; }),
         {64, 64, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1, 4},
         {"renderer_init: TILE output needs gpu_supports_tile_stage() (1) and a 1x output_target with depth (depth 1, 4 "
          "samples); FULL"},
         RENDERER_OUTPUT_FULL, 1},
        {"TILE drops what needs the HDR image, in order",
         with([](RendererInitDesc &d) {
             // The fields are set in a different order from the expected lines on purpose of the
             // check: the log order comes from the validation, which takes gbuffer, render scale,
             // bloom and then water.
             d.output_mode = 1;
             d.bloom_enabled = d.gbuffer_enabled = d.water_enabled = 1;
             d.render_scale = 0.5f;
         }),
         {64, 64, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1},
         {"renderer_init: gbuffer_enabled (TAA)" + tile_off, "renderer_init: render_scale < 1 is excluded in TILE output mode; 1",
          "renderer_init: bloom_enabled" + tile_off, "renderer_init: water_enabled (refraction)" + tile_off},
         RENDERER_OUTPUT_TILE, 1},
        {"DIRECT has no coverage surface",
         with([](RendererInitDesc &d) {
             d.output_mode = 2;
             d.output_coverage = 1;
         }),
         {64, 64, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1},
         {"renderer_init: output_coverage is excluded in DIRECT output (no coverage surface); off"}, RENDERER_OUTPUT_DIRECT,
         1},
    };
    for (const RefusalCase &c : cases) {
        // A copy, because the table is const and the validation writes its fallbacks into the
        // record.
        RendererInitDesc d = c.desc;
        if (!c.swapchain) d.output_target = target(c.shape);
        LogWatch log;
        renderer_validate_output(&d);
        expect_lines_in_order(log.text(), c.lines, c.what);
        EXPECT_EQ(d.output_mode, c.mode) << c.what;
        EXPECT_EQ(d.view_count, c.views) << c.what;
    }
}

// Goes through the whole creation, unlike the test above, so it also sees lines logged after the
// validation. Each refusal must still leave a renderer whose mode, views and coverage can be read.
TEST_F(CreationTest, creation_logs_its_own_refusals_and_goes_on)
{
    const RefusalCase cases[] = {
        {"stereo FULL drops its mono-only options",
         with([](RendererInitDesc &d) {
             d.view_count = 2;
             d.ssr_enabled = d.lens_flare_enabled = d.god_rays_enabled = d.view_modes = 1;
         }),
         {64, 64, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1, 1, 2},
         {"renderer_init: ssr_enabled is refused in stereo FULL output (the eyes would disagree); off",
          "renderer_init: lens_flare_enabled is excluded in stereo FULL output (its passes are mono); off",
          "renderer_init: god_rays_enabled is excluded in stereo FULL output (its passes are mono); off",
          "renderer_init: view_modes is excluded in stereo FULL output (its passes are mono); off"},
         RENDERER_OUTPUT_FULL, 2},
        {"coverage needs stereo TILE",
         with([](RendererInitDesc &d) {
             d.output_mode = 1;
             d.output_coverage = 1;
         }),
         {64, 64, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1},
         {"renderer_init: output_coverage needs stereo TILE output (view_count 2); none"}, RENDERER_OUTPUT_TILE, 1},
        {"DIRECT refuses coverage, and then it is not on either",
         with([](RendererInitDesc &d) {
             d.output_mode = 2;
             d.output_coverage = 1;
             // Ambient occlusion would turn on the pre-pass in FULL output. Asking for it here
             // shows that the DIRECT path drops it before that rule is applied.
             d.gtao_enabled = 1;  // excluded too: no pre-pass line
         }),
         {64, 64, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1},
         {"renderer_init: output_coverage is excluded in DIRECT output (no coverage surface); off",
          "renderer_init: output_coverage needs stereo TILE output (view_count 2); none"},
         RENDERER_OUTPUT_DIRECT, 1},
        {"ambient occlusion at one sample turns the pre-pass on", with([](RendererInitDesc &d) { d.gtao_enabled = 1; }),
         {},
         {"renderer: gtao_enabled at 1 sample turns on depth_prepass (the normals pre-pass writes the HDR depth)"},
         RENDERER_OUTPUT_FULL, 1},
        {"normals at MSAA leave the lit pass unprimed",
         with([](RendererInitDesc &d) {
             d.sample_count = 4;
             d.depth_prepass = d.prepass_normals = 1;
         }),
         {},
         {"renderer: 4 samples with prepass_normals: the pre-pass is the single-sample structure pass, the lit pass is "
          "not depth-primed"},
         RENDERER_OUTPUT_FULL, 1},
    };
    for (const RefusalCase &c : cases) {
        LogWatch log;
        RendererState *r = make(c.desc, c.shape);
        expect_lines_in_order(log.text(), c.lines, c.what);
        EXPECT_EQ(renderer_output_mode(r), c.mode) << c.what;
        EXPECT_EQ(r->view_count, c.views) << c.what;
        // Holds for all the cases, since two of them ask for coverage and both are refused: one
        // for being DIRECT, the other for being TILE with a single view.
        EXPECT_EQ(r->output_coverage, 0u) << c.what;
        // Counted for every case, not just the one that lists the line, so a stray copy is caught
        // too. The line is due once when the mode is 0 (FULL) and the case asked for ambient
        // occlusion. The DIRECT case asks for it as well, but its mode is not 0, so 0 lines are
        // expected.
        EXPECT_EQ(log.count("depth_prepass (the normals pre-pass"), r->internal_output_mode == 0 && c.desc.gtao_enabled ? 1u : 0u)
            << c.what;
    }
    // The pre-pass line names the switch that asked for it.
    LogWatch log;
    RendererState *r = make(with([](RendererInitDesc &d) { d.prepass_normals = 1; }));
    EXPECT_EQ(log.count("renderer: prepass_normals at 1 sample turns on depth_prepass"), 1u);
    // At one sample the normals pre-pass does prime the lit pass, in contrast to the 4-sample case
    // in the table, whose line says it does not.
    EXPECT_EQ(r->output->depth_primed, 1u);
    EXPECT_TRUE(r->output->structure_target.id);
}

TEST_F(CreationTest, tile_drops_its_exclusions_and_the_callers_record_stays_untouched)
{
    RendererInitDesc d{};
    d.output_mode = 1;
    d.bloom_enabled = d.gbuffer_enabled = 1;
    d.output_target = target({64, 64, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1});
    d.output_width = d.output_height = 64;
    const RendererInitDesc before = d;
    RendererState *r = keep(renderer_init(&d));
    // Compares the whole struct byte by byte, so a field added to the record later is covered
    // without touching this test.
    EXPECT_EQ(memcmp(&before, &d, sizeof d), 0);
    // The exclusions must show up in the renderer's own copy of the record, which is what this
    // call returns, and not in the caller's.
    EXPECT_EQ(renderer_init_desc(r)->bloom_enabled, 0u);
    EXPECT_EQ(renderer_init_desc(r)->gbuffer_enabled, 0u);
    EXPECT_EQ(r->gbuffer_enabled, 0u);
    EXPECT_FALSE(r->output->hdr_target.id) << "TILE renders in the output pass";
    wait_pipelines();
}

TEST_F(CreationTest, the_render_size_rule)
{
    // Expected sizes are the 100x60 output times the scale, rounded by adding 0.5 and cutting off
    // the fraction. Half scale gives 50x30. The balanced ratio gives 58.82 + 0.5, cut to 59, and
    // 35.29 + 0.5, cut to 35. Without the gbuffer the same upscale request has no effect and the
    // size stays 100x60.
    struct Case {
        const char *what;
        f32 render_scale;
        u32 gbuffer, upscale, quality;
        u32 width, height, taau;
    } cases[] = {
        {"half scale without the gbuffer", 0.5f, 0, 0, 0, 50, 30, 0},
        {"half scale with the gbuffer turns TAAU on", 0.5f, 1, 0, 0, 50, 30, 1},
        {"balanced upscaling without a hardware upscaler", 0.0f, 1, 1, 2, (u32)(100 * 0.58823526f + 0.5f),
         (u32)(60 * 0.58823526f + 0.5f), 1},
        {"upscaling asks for the gbuffer", 0.0f, 0, 1, 2, 100, 60, 0},
        {"a scale above 1 is 1", 3.0f, 0, 0, 0, 100, 60, 0},
    };
    for (const Case &c : cases) {
        RendererInitDesc d{};
        d.render_scale = c.render_scale;
        d.gbuffer_enabled = c.gbuffer;
        d.upscale = c.upscale;
        d.upscale_quality = c.quality;
        RendererState *r = make(d, {100, 60});
        EXPECT_EQ(r->render_width, c.width) << c.what;
        EXPECT_EQ(r->render_height, c.height) << c.what;
        EXPECT_EQ(r->taau_enabled, c.taau) << c.what;
        // Checks the target itself as well as the recorded size, so a renderer that stored the new
        // size but made its HDR image at another one fails. The extent is in floats, hence the
        // cast.
        EXPECT_EQ(gpu_get_render_target_extent(r->output->hdr_target, 0).width, (f32)c.width) << c.what;
    }
    // Pins the expression used in the table to a plain number, so both sides of the comparison
    // cannot round wrongly together. The resize test further down relies on the same 59.
    EXPECT_EQ((u32)(100 * 0.58823526f + 0.5f), 59u);
    wait_pipelines();
}

struct ResizeLog {
    u32 calls = 0;
    RendererResizeInfo last{};
};

// Copies the info instead of keeping its pointer, so the test can read it after the callback has
// returned.
void log_resize(RendererState *, const RendererResizeInfo *info, void *user)
{
    ResizeLog *l = (ResizeLog *)user;
    l->calls++;
    l->last = *info;
}

// Adds a feature that counts its resizes into log.
bool log_resizes(RendererState *r, ResizeLog *log)
{
    RendererFeatureDesc fd{};
    fd.name = "test_resize";
    fd.user = log;
    fd.resize = log_resize;
    return renderer_add_feature(r, &fd) != 0;
}

// A size marked dirty is recomputed by the first query that may resize the features: never
// during the draw or while a quality level is applied, once otherwise.
TEST_F(CreationTest, the_size_queries_recompute_a_dirty_size_once_outside_the_draw)
{
    // The fake window has a size only while the renderer is made, which gives it 320x200. After
    // that the size changes only through renderer_apply_window_metrics.
    render_host_fake().metrics = JxWindowMetrics{320, 200, 1.0f, 1.0f};
    RendererState *r = keep(renderer_init(nullptr));
    render_host_fake().metrics = JxWindowMetrics{};
    ResizeLog log;
    ASSERT_TRUE(log_resizes(r, &log));
    // This only records the new size and marks it dirty. The feature is not resized until a size
    // query runs, which is what the holds below depend on.
    renderer_apply_window_metrics(r, 400, 300, 1.0f);
    u32 w = 0, h = 0;
    // Holds a pointer to each flag, so the same checks run once per reason to wait. The flag is
    // dropped before the checks, and the size stays dirty across both rounds.
    struct Hold {
        const char *what;
        u32 *flag;
    } holds[] = {{"during the draw", &r->features.in_draw}, {"while a quality level is applied", &r->quality_hold}};
    for (const Hold &hold : holds) {
        *hold.flag = 1;
        renderer_get_render_size(r, &w, &h);
        // Either out pointer may be null. This call overwrites only h, so w below comes from the
        // render size query and h from the post size query: both are shown to hold back.
        renderer_get_post_size(r, nullptr, &h);
        *hold.flag = 0;
        EXPECT_EQ(w, 320u) << hold.what;
        EXPECT_EQ(h, 200u) << hold.what;
        EXPECT_EQ(log.calls, 0u) << hold.what;
    }
    // The first query with neither flag set does the pending work: 400x300 is taken and the
    // feature hears of it once.
    renderer_get_post_size(r, &w, nullptr);
    EXPECT_EQ(w, 400u);
    EXPECT_EQ(log.calls, 1u);
    EXPECT_EQ(log.last.render_height, 300u);
    EXPECT_EQ(log.last.post_height, 300u) << "no upscaler: the post size is the render size";
    renderer_get_render_size(r, &w, &h);
    EXPECT_EQ(h, 300u);
    EXPECT_EQ(log.calls, 1u) << "a clean size resizes nothing";

    // With the TAAU upscaling, the post size is the output's.
    RendererInitDesc d{};
    d.gbuffer_enabled = 1;
    d.upscale = 1;
    d.upscale_quality = 2;
    // Quality 2 renders at 59 of 100 pixels across, as in the size table above, so the render and
    // post sizes differ and a mix-up of the two queries would show.
    RendererState *t = make(d, {100, 60});
    renderer_get_render_size(t, &w, &h);
    EXPECT_EQ(w, 59u);
    renderer_get_post_size(t, &w, &h);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 60u);
    wait_pipelines();
}

// A render size the HDR target cannot be remade at (no device memory) is not taken: the
// renderer, its target and its features stay at the size they had, and the next change of size
// is tried afresh.
TEST_F(CreationTest, a_render_size_without_memory_for_its_target_is_not_taken)
{
    render_host_fake().metrics = JxWindowMetrics{320, 200, 1.0f, 1.0f};
    RendererState *r = keep(renderer_init(nullptr));
    render_host_fake().metrics = JxWindowMetrics{};
    ASSERT_NE(r->output->hdr_target.id, 0u);
    ResizeLog log;
    ASSERT_TRUE(log_resizes(r, &log));
    const GpuRenderTarget hdr = r->output->hdr_target;
    u32 w = 0, h = 0;

    renderer_apply_window_metrics(r, 400, 300, 1.0f);
    // The failure is switched on around the query and not around the metrics call, because the
    // query is what remakes the target. It is switched off again at once so the later resize can
    // succeed.
    vulkan_test_fail_image_memory(1);
    renderer_get_render_size(r, &w, &h);
    vulkan_test_fail_image_memory(0);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 200u);
    EXPECT_EQ(log.calls, 0u) << "no feature is resized to a size the renderer did not take";
    // The handle was taken before the failed attempt, so this shows that the same target lives on
    // at its old size.
    EXPECT_EQ(gpu_get_render_target_extent(hdr, 0).width, 320.0f);
    EXPECT_NE(gpu_get_render_target_color(hdr, 0).id, 0u) << "the target has its old surfaces";

    // A new width marks the size dirty again. With memory available the resize goes through under
    // the same target handle, and the feature gets its first call, for 420 and not for the refused
    // 400.
    renderer_apply_window_metrics(r, 420, 300, 1.0f);
    renderer_get_render_size(r, &w, &h);
    EXPECT_EQ(w, 420u);
    EXPECT_EQ(log.calls, 1u);
    EXPECT_EQ(gpu_get_render_target_extent(hdr, 0).width, 420.0f);
    EXPECT_NE(gpu_get_render_target_color(hdr, 0).id, 0u);
    wait_pipelines();
}

TEST_F(CreationTest, capacities_clamp_with_their_lines)
{
    // A transparent limit of 0 is derived from max_submesh_instances: 8192 gives 1024 and 65536
    // gives 4096, while an explicit 40000 is cut to 32768. Passes are held between 1 and 5, so 0
    // becomes 1, 3 stays and 9 becomes 5.
    struct Case {
        u32 transparent, instances, passes;
        u32 want_transparent, want_passes;
        u32 errors;
    } cases[] = {
        {40000, 0, 9, 32768, 5, 1},
        {0, 8192, 0, 1024, 1, 0},
        {0, 65536, 3, 4096, 3, 0},
    };
    for (const Case &c : cases) {
        RendererInitDesc d{};
        d.max_transparent_instances = c.transparent;
        d.max_submesh_instances = c.instances;
        d.max_passes_per_instance = c.passes;
        LogWatch log;
        RendererState *r = make(d);
        EXPECT_EQ(r->output->max_transparent_instances, c.want_transparent);
        EXPECT_EQ(r->output->max_passes_per_instance, c.want_passes);
        // The text names 40000, so only the first case can match. The derived limits must log no
        // such line.
        EXPECT_EQ(log.count("renderer: max_transparent_instances 40000 exceeds 32768 (the sort key's 16-bit draw index); "
                            "clamped"),
                  c.errors);
    }
    wait_pipelines();
}

TEST_F(CreationTest, a_second_renderer_takes_over_the_engine_entry)
{
    // Another system is registered first, so the checks can tell that the renderer neither
    // replaces nor moves an entry that is not its own.
    JxEngineContext ctx{};
    u32 other = 0;
    jx_engine_system_register(&ctx, fnv1a32("Other"), &other);
    render_host_fake().context = &ctx;
    LogWatch log;
    RendererInitDesc d{};
    d.target_fps = 30.0f;
    RendererState *a = make(d);
    EXPECT_EQ(jx_engine_system_find(&ctx, fnv1a32("RendererState")), a);
    RendererState *b = make();
    // ctx is a local of this test, so the fake must not go on pointing at it after the test body
    // ends.
    render_host_fake().context = nullptr;
    EXPECT_EQ(jx_engine_system_find(&ctx, fnv1a32("RendererState")), b);
    EXPECT_EQ(ctx.system_count, 2u) << "one entry, pointed at the newest renderer";
    EXPECT_EQ(jx_engine_system_find(&ctx, fnv1a32("Other")), &other);
    // With an engine that is not headless the quality controller is dynamic.
    EXPECT_EQ(a->output->quality_fixed, 0u);
    EXPECT_FLOAT_EQ(a->output->frame_budget_ms, 1000.0f / 30.0f);
    // One line each for a and b. The count is read before the headless renderer is made, so that
    // one plays no part in it.
    EXPECT_EQ(log.count("renderer quality: dynamic, "), 2u) << log.text();
    ctx.headless = 1;
    render_host_fake().context = &ctx;
    RendererState *c = make();
    render_host_fake().context = nullptr;
    EXPECT_EQ(c->output->quality_fixed, 1u) << "a headless engine keeps the level fixed";
    wait_pipelines();
}

TEST_F(CreationTest, window_metrics_keep_the_last_real_size)
{
    render_host_fake().metrics = JxWindowMetrics{320, 200, 1.5f, 1.5f};
    RendererState *r = keep(renderer_init(nullptr));
    render_host_fake().metrics = JxWindowMetrics{};
    EXPECT_EQ(r->output_width, 320u);
    EXPECT_EQ(r->pixel_ratio, 1.5f);
    // 320 window units at a ratio of 1.5 are 480 pixels.
    EXPECT_EQ(r->render_width, 480u) << "the render size is in pixels";
    renderer_apply_window_metrics(r, 800, 600, 2.0f);
    EXPECT_EQ(r->output_width, 800u);
    EXPECT_EQ(r->output->size_dirty, 1u);
    renderer_compute_render_size(r);
    EXPECT_EQ(r->render_width, 1600u);
    // Cleared by hand so that the check after the loop can tell whether one of the ignored reports
    // marked the size dirty.
    r->output->size_dirty = 0;
    // A minimised window reports zero; a broken ratio is no ratio.
    const struct {
        // Each row has one thing wrong with it. The NaN and infinity rows carry 640x480, so a size
        // taken in spite of the bad ratio would show in the checks below.
        u32 w, h;
        f32 ratio;
    } ignored[] = {{0, 600, 2.0f}, {800, 0, 2.0f}, {800, 600, 0.0f}, {800, 600, -1.0f}, {640, 480, __builtin_nanf("")},
                   {640, 480, __builtin_inff()}};
    for (auto &m : ignored) renderer_apply_window_metrics(r, m.w, m.h, m.ratio);
    EXPECT_EQ(r->output_width, 800u);
    EXPECT_EQ(r->output_height, 600u);
    EXPECT_EQ(r->pixel_ratio, 2.0f);
    EXPECT_EQ(r->output->size_dirty, 0u);
    // A size past any image is held to one the device could make, never wrapped.
    renderer_apply_window_metrics(r, 4000000000u, 600, 2.0f);
    renderer_compute_render_size(r);
    EXPECT_EQ(r->render_width, 65535u);
    // A renderer with an output target takes its size from the target, never the window.
    RendererState *t = make();
    renderer_apply_window_metrics(t, 800, 600, 1.0f);
    EXPECT_EQ(t->output_width, 64u);
    wait_pipelines();
}

} // namespace
