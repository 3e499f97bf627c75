// The final pass: which pipeline a frame uses, the setters' refusals and the output acquisition.
#include "render/renderer_init_fixture.h"
#include "support/log_watch.h"

#include "engine/rendering/material.h"

#include <math.h>
#include <stdlib.h>
#include <string>

namespace {

// Checks the decisions around the final pass through state, return values and log lines, with no
// look at pixels. Post-processing parameters become a three-bit mask; the mask and the sharpening
// mode pick a pipeline from a table, and pipelines that are not ready give way to simpler ones.
// The setters are then tried in output modes and combinations they refuse, where the return value,
// the logged line and the kept state must agree. The last test covers the callback that supplies a
// frame's output target. Tests that compare pipelines or their status wait for compilation first,
// because the choice depends on what is ready.
constexpr u32 k_size = 64;

using FinalPassTest = RendererInitTest;

// ---- Which effects name a parameter set, and the mask that picks a row. ----

TEST(FinalEffects, masks_and_names_by_parameter)
{
    // In the mask, bit 1 stands for source effects, 2 for display effects and 4 for noise, so all
    // three together give 7. The name is a separate answer: bloom or a grade has a name but mask
    // 0, while a null name means the parameters draw nothing.
    struct Case {
        const char *what;
        void (*set)(PostProcessingParams &);
        u32 mask;
        const char *name;
    } cases[] = {
        {"nothing", [](PostProcessingParams &) {}, 0, nullptr},
        {"a filter of ones is no grade", [](PostProcessingParams &p) { p.color_filter = v3{1, 1, 1}; }, 0, nullptr},
        {"chromatic aberration is a source effect", [](PostProcessingParams &p) { p.chromatic_aberration = 0.2f; }, 1,
         "a source, display or noise effect"},
        {"speed blur too", [](PostProcessingParams &p) { p.speed_blur = 0.1f; }, 1, "a source, display or noise effect"},
        {"a negative pulse still tints", [](PostProcessingParams &p) { p.edge_tint_pulse = -0.5f; }, 2,
         "a source, display or noise effect"},
        {"fade is a display effect", [](PostProcessingParams &p) { p.fade = -0.1f; }, 2, "a source, display or noise effect"},
        {"a canvas without its texture is off",
         [](PostProcessingParams &p) {
             // Tile size and strength are both set, yet they count for nothing while the canvas
             // has no texture.
             p.canvas_tile_px = 8;
             p.canvas_strength = 1;
         },
         0, nullptr},
        {"grain alone", [](PostProcessingParams &p) { p.grain = 0.1f; }, 4, "a source, display or noise effect"},
        {"all groups", [](PostProcessingParams &p) { p.chromatic_aberration = p.flash = p.dither = 1; }, 7,
         "a source, display or noise effect"},
        {"debug NaN is every group", [](PostProcessingParams &p) { p.debug_nan = 1; }, 7, "a source, display or noise effect"},
        {"bloom", [](PostProcessingParams &p) { p.bloom_intensity = 0.5f; }, 0, "bloom"},
        {"vignette", [](PostProcessingParams &p) { p.vignette_intensity = 0.5f; }, 0, "the vignette"},
        {"post exposure", [](PostProcessingParams &p) { p.post_exposure = -1; }, 0, "tonemapping or post exposure"},
        {"a tone mapper", [](PostProcessingParams &p) { p.tonemap_mode = TONEMAP_ACES; }, 0, "tonemapping or post exposure"},
        {"a red filter", [](PostProcessingParams &p) { p.color_filter = v3{1, 0.5f, 0.5f}; }, 0, "a colour grade"},
        {"a mixer row", [](PostProcessingParams &p) { p.mixer_blue = v3{0, 0, -1}; }, 0, "a colour grade"},
        {"display lift", [](PostProcessingParams &p) { p.display_lift = v3{0, 0, 0.1f}; }, 0, "a colour grade"},
        {"white balance", [](PostProcessingParams &p) { p.white_balance_tint = 3; }, 0, "a colour grade"},
    };
    for (const Case &c : cases) {
        PostProcessingParams p{};
        c.set(p);
        EXPECT_EQ(renderer_final_fx_mask(&p), c.mask) << c.what;
        const char *name = renderer_post_effect_name(&p);
        // A null name is swapped for "(none)" on both sides, so a missing name is compared, and
        // printed on failure, like the others.
        EXPECT_STREQ(name ? name : "(none)", c.name ? c.name : "(none)") << c.what;
    }
}

// ---- Pipeline choice. ----

TEST_F(FinalPassTest, the_effect_mask_picks_the_row_and_sharpening_the_column)
{
    RendererState *r = make();
    wait_pipelines();
    RendererFinalState *f = r->final_pass;
    // The final state holds material handles while the choice returns a pipeline index, so the
    // expected values are looked up through the material records.
    const u32 standard = renderer_material_record(r, f->standard)->pipeline_index;
    const u32 fx = renderer_material_record(r, f->standard_fx)->pipeline_index;
    MaterialHandle used = 0;
    EXPECT_EQ(renderer_final_choice(r, &used), standard) << "no effect: the standard final";
    EXPECT_EQ(used, f->standard);

    PostProcessingParams p{};
    p.grain = 0.1f;
    renderer_set_post_processing(r, &p);
    const u32 noise = renderer_final_choice(r, &used);
    // The table is indexed by mask, then by sharpening: grain alone is mask 4 and no sharpening is
    // column 0. Its entries are signed, hence the cast.
    EXPECT_EQ((i32)noise, f->variants[4][0]);
    EXPECT_STREQ(r->materials->pipelines[noise].name, "standard_final_fx_noise");
    EXPECT_EQ(used, f->standard_fx);
    f->sharpen_mode = 1;
    // Without a source effect the three columns of a row hold the same pipeline, so switching the
    // sharpening on changes nothing here.
    EXPECT_EQ(renderer_final_choice(r, &used), noise) << "CAS draws with the same noise pipeline";

    p.chromatic_aberration = 0.2f;
    renderer_set_post_processing(r, &p);
    // Aberration adds bit 1 to the grain already set, which makes mask 1 | 4 = 5. With a source
    // effect in the mask, the sharpening mode now picks a pipeline of its own.
    EXPECT_STREQ(r->materials->pipelines[renderer_final_choice(r, &used)].name, "standard_final_fx_source_noise_cas");
    f->sharpen_mode = 0;

    p.debug_nan = 1;
    renderer_set_post_processing(r, &p);
    // The material is the same as for the rows above; only the pipeline changes, to the one in
    // that material's own record.
    EXPECT_EQ(renderer_final_choice(r, &used), fx) << "debug NaN always draws the full fx final";
    EXPECT_EQ(used, f->standard_fx);

    // Every table entry exists in mono FULL, rows without a source effect share one pipeline.
    for (u32 m = 1; m < 8; m++) {
        // Row 0 is left out because a mask of 0 takes the standard final and never looks in the
        // table.
        for (u32 c = 0; c < 3; c++) EXPECT_GE(f->variants[m][c], 0) << m << "," << c;
        if (!(m & 1)) {
            // Even masks, 2, 4 and 6, have no source bit and share one pipeline across the
            // columns.
            EXPECT_TRUE(f->variants[m][0] == f->variants[m][1] && f->variants[m][1] == f->variants[m][2]);
        }
        if (m & 1) {
            // Odd masks, 1, 3, 5 and 7, need at least the unsharpened and the first sharpened
            // column to differ.
            EXPECT_NE(f->variants[m][0], f->variants[m][1]);
        }
    }
}

TEST_F(FinalPassTest, a_row_not_ready_falls_back_to_the_fx_final_then_the_standard_one)
{
    RendererState *r = make();
    wait_pipelines();
    RendererFinalState *f = r->final_pass;
    PostProcessingParams p{};
    p.fade = 0.5f;
    renderer_set_post_processing(r, &p);
    // Fade is a display effect, so its mask is 2, and sharpening is off: row 2, column 0.
    const u32 row = (u32)f->variants[2][0];
    const u32 fx = renderer_material_record(r, f->standard_fx)->pipeline_index;
    const u32 standard = renderer_material_record(r, f->standard)->pipeline_index;
    MaterialHandle used = 0;
    // Shows that the row is ready before it is made to fail; otherwise the fallback below could
    // pass for another reason.
    EXPECT_EQ(renderer_final_choice(r, &used), row);
    // A pipeline that failed is never ready: the cached output variant stands in for one.
    auto fail = [&](u32 record) {
        // Goes through the whole cache without stopping at the first match, so every output
        // variant made from this record fails.
        for (u32 i = 0; i < f->output_variant_count; i++) {
            if (f->output_variants[i].record != record) continue;
            gpu_destroy_pipeline(f->output_variants[i].pipeline);
            // The handle is cleared along with the pipeline, so the cache does not keep the id of
            // a destroyed one.
            f->output_variants[i].pipeline = GpuPipeline{0};
        }
    };
    fail(row);
    // The row's pipelines and the full fx final draw with the same material, so this first step
    // back changes the pipeline but not the handle in used.
    EXPECT_EQ(renderer_final_choice(r, &used), fx);
    EXPECT_EQ(used, f->standard_fx);
    fail(fx);
    EXPECT_EQ(renderer_final_choice(r, &used), standard);
    // With the fx final gone too, the material changes as well: the frame is still drawn, by the
    // standard final, without the fade.
    EXPECT_EQ(used, f->standard);
}

// ---- Setters. ----

TEST_F(FinalPassTest, direct_output_refuses_the_final_and_warns_once_per_change)
{
    RendererInitDesc d{};
    d.output_mode = RENDERER_OUTPUT_DIRECT;
    RendererState *r = make(d, {k_size, k_size, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1});
    ASSERT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_DIRECT);
    LogWatch log;
    // Elsewhere a null handle restores the standard final; in DIRECT output even that is refused,
    // since there is no final pass to draw it.
    renderer_set_final_material(r, 0);
    EXPECT_EQ(log.count("renderer_set_final_material: DIRECT output draws no final pass; refused"), 1u);

    const std::string warn = "renderer_set_post_processing: DIRECT output draws no final pass: bloom is not drawn";
    PostProcessingParams bloom{}, none{};
    bloom.bloom_intensity = 0.5f;
    renderer_set_post_processing(r, &bloom);
    // The same parameters again must stay silent, or a game that sets them every frame would fill
    // the log.
    renderer_set_post_processing(r, &bloom);
    EXPECT_EQ(log.count(warn), 1u);
    // Parameters without an effect arm the warning again, so the next bloom logs a second line and
    // the total becomes 2.
    renderer_set_post_processing(r, &none);
    renderer_set_post_processing(r, &bloom);
    EXPECT_EQ(log.count(warn), 2u) << "again after parameters that draw nothing";
    EXPECT_EQ(renderer_post_processing(r)->bloom_intensity, 0.5f) << "the parameters are still taken";
    wait_pipelines();
}

TEST_F(FinalPassTest, the_spatial_upscaler_refuses_what_it_cannot_upscale)
{
    struct Case {
        const char *what;
        RendererInitDesc desc;
        OutputShape shape;
        u32 upscaler;
        const char *line;
    };
    RendererInitDesc tile{}, stereo{}, taau{}, plain{};
    tile.output_mode = RENDERER_OUTPUT_TILE;
    stereo.view_count = 2;
    taau.gbuffer_enabled = 1;
    taau.render_scale = 0.5f;
    // Each row has one reason to be refused: a value out of range, then TILE, stereo and TAAU with
    // values that are valid in themselves. "kept 0" in the lines is the upscaler in force before
    // the call.
    const Case cases[] = {
        {"not an upscaler", plain, {}, 3, "renderer_set_spatial_upscaler: 3 is not a RendererSpatialUpscaler; kept 0"},
        {"TILE", tile, {k_size, k_size, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1}, 1,
         "renderer_set_spatial_upscaler: refused, TILE output grades in tile memory; kept 0"},
        {"stereo", stereo, {k_size, k_size, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1, 1, 2}, 2,
         "renderer_set_spatial_upscaler: refused, stereo FULL output grades every view in the output pass; kept 0"},
        {"TAAU", taau, {}, 1, "renderer_set_spatial_upscaler: refused, TAAU already resolves at output res; kept 0"},
    };
    for (const Case &c : cases) {
        RendererState *r = make(c.desc, c.shape);
        LogWatch log;
        EXPECT_EQ(renderer_set_spatial_upscaler(r, c.upscaler), 0u) << c.what;
        EXPECT_EQ(log.count(c.line), 1u) << c.what << "\n" << log.text();
        EXPECT_EQ(r->final_pass->spatial_upscaler, 0u);
    }
    RendererState *r = make();
    EXPECT_EQ(renderer_set_spatial_upscaler(r, RENDERER_SPATIAL_UPSCALER_GSR1), 1u);
    // The cases above start from 0, where keeping and resetting look alike. Here GSR1 is in force,
    // so a refusal that reset the upscaler would show.
    EXPECT_EQ(renderer_set_spatial_upscaler(r, 7), 0u);
    EXPECT_EQ(r->final_pass->spatial_upscaler, (u32)RENDERER_SPATIAL_UPSCALER_GSR1) << "a refusal keeps the current one";
    wait_pipelines();
    // Taken after the setter has run, so the count already includes the GSR1 pipeline and the
    // look-up below must add nothing.
    const u32 made = r->final_pass->upscaler_count;
    GpuPipeline gsr1 = renderer_spatial_upscaler_pipeline(r, RENDERER_SPATIAL_UPSCALER_GSR1);
    EXPECT_EQ(r->final_pass->upscaler_count, made) << "the setter made it; a look-up reuses it";
    EXPECT_EQ(gpu_pipeline_status(gsr1), 1u);
    GpuPipeline bilinear = renderer_spatial_upscaler_pipeline(r, RENDERER_SPATIAL_UPSCALER_BILINEAR);
    EXPECT_NE(bilinear.id, gsr1.id);
    // Bilinear was never set on this renderer, so asking for its pipeline adds exactly one entry.
    EXPECT_EQ(r->final_pass->upscaler_count, made + 1) << "made on first use";
    wait_pipelines();
}

TEST_F(FinalPassTest, a_custom_final_with_an_upscaler_logs_from_both_setters)
{
    RendererState *r = make();
    const ShaderPipelineStateBlob state{GPU_CULL_NONE, 0, 0, 0};
    // Built from the same embedded shaders as the built-in final: what makes it custom is its
    // handle, not its code.
    MaterialHandle custom =
        renderer_create_material_from_shader(r, "custom_final", jx_embedded_final_mono(), jx_embedded_final_shader(), &state);
    ASSERT_TRUE(custom);
    LogWatch log;
    // The order matters: with the upscaler in force first, the conflict arises in the material
    // setter; the later upscaler call meets the custom material and logs its own line. Neither
    // setter refuses, both only report.
    ASSERT_EQ(renderer_set_spatial_upscaler(r, RENDERER_SPATIAL_UPSCALER_BILINEAR), 1u);
    renderer_set_final_material(r, custom);
    EXPECT_EQ(r->final_pass->current, custom) << "the material is still taken";
    EXPECT_EQ(renderer_set_spatial_upscaler(r, RENDERER_SPATIAL_UPSCALER_GSR1), 1u);
    EXPECT_EQ(log.count("renderer_set_final_material: a custom final grades at output res; the spatial upscaler draws "
                        "only the default final"),
              1u);
    EXPECT_EQ(log.count("renderer_set_spatial_upscaler: the custom final material grades at output res; only the "
                        "default final is upscaled"),
              1u);
    // The split final never draws for a custom final.
    r->final_pass->source = gpu_get_render_target_color(r->output->hdr_target, 0);
    renderer_draw_split_final(r);
    EXPECT_FALSE(r->final_pass->split_result.id);
    renderer_set_final_material(r, 0);
    EXPECT_EQ(r->final_pass->current, r->final_pass->standard) << "a null handle restores the standard final";
    wait_pipelines();
}

TEST_F(FinalPassTest, tile_output_wants_a_final_that_reads_the_tile)
{
    RendererInitDesc d{};
    d.output_mode = RENDERER_OUTPUT_TILE;
    RendererState *r = make(d, {k_size, k_size, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1});
    ASSERT_EQ(renderer_output_mode(r), (u32)RENDERER_OUTPUT_TILE);
    const ShaderPipelineStateBlob state{GPU_CULL_NONE, 0, 0, 0};
    MaterialHandle plain =
        renderer_create_material_from_shader(r, "plain_final", jx_embedded_final_mono(), jx_embedded_final_shader(), &state);
    LogWatch log;
    // This material's shader does not read the in-tile surface, so the setter refuses it and the
    // standard final stays current.
    renderer_set_final_material(r, plain);
    EXPECT_EQ(log.count("renderer_set_final_material: TILE output needs a final shader that reads the in-tile surface "
                        "(@tile_input, or its JX_TILE_INPUT variant); kept the current one"),
              1u);
    EXPECT_EQ(r->final_pass->current, r->final_pass->standard);

    // Both tile reads compile for a one-sample output with depth.
    renderer_make_tile_final_materials(r, 1);
    RendererFinalState *f = r->final_pass;
    // The handles are used to look up material records next, so a failed creation has to end the
    // test here.
    ASSERT_TRUE(f->tile_final[0] && f->tile_final[1]);
    GpuPipeline single = renderer_output_pipeline(r, renderer_material_record(r, f->tile_final[0])->pipeline_index);
    GpuPipeline multi = renderer_output_pipeline(r, renderer_material_record(r, f->tile_final[1])->pipeline_index);
    // Compilation has to finish before the status is read, since a pipeline still being made would
    // not report 1.
    wait_pipelines();
    EXPECT_EQ(gpu_pipeline_status(single), 1u);
    EXPECT_EQ(gpu_pipeline_status(multi), 1u);
    EXPECT_EQ(f->standard, f->tile_final[1]) << "the made tile final becomes the standard one";
}

TEST_F(FinalPassTest, the_output_acquisition_checks_the_targets_shape)
{
    RendererState *r = make();
    // Kept by value because an accepted target overwrites r->output_target.
    const GpuRenderTarget configured = r->output_target;
    struct Source {
        GpuRenderTarget target;
    } src{};
    // A lambda without captures converts to a plain function pointer, so the target travels
    // through the user pointer. The frame holds the address of src, and later changes to
    // src.target take effect without touching the frame.
    auto acquire = [](void *user, const RendererBeginFrameDesc *) { return ((Source *)user)->target; };
    RendererBeginFrameDesc frame{};
    EXPECT_EQ(renderer_acquire_output(r, &frame), 1u) << "no callback: the configured output";
    frame.acquire_output = acquire;
    frame.acquire_user = &src;
    EXPECT_EQ(renderer_acquire_output(r, &frame), 0u) << "no target: the frame's output work is skipped";

    const std::string line = "renderer: acquire_output returned a target unlike output_target (shape, size or format); "
                             "frame skipped";
    // In order: another format, half the height, four samples, and two views. Fields a row leaves
    // out keep the defaults of OutputShape.
    const OutputShape unlike[] = {
        {k_size, k_size, GPU_TEXTURE_FORMAT_RGBA8},
        {k_size, 32},
        {k_size, k_size, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 0, 4},
        {k_size, k_size, GPU_TEXTURE_FORMAT_RGBA8_SRGB, 0, 1, 2},
    };
    for (const OutputShape &s : unlike) {
        src.target = target(s);
        // A new watch for each shape, so the count of 1 shows that every refused frame logs, not
        // just the first one.
        LogWatch log;
        EXPECT_EQ(renderer_acquire_output(r, &frame), 0u) << s.width << "x" << s.height << " format " << s.format << " samples " << s.samples << " views " << s.views;
        EXPECT_EQ(log.count(line), 1u);
        // A refused target must not replace the output, or the next frame would draw into a target
        // of the wrong shape.
        EXPECT_EQ(r->output_target.id, configured.id);
    }
    // A separate target of the default shape, so the changed id below proves that it was adopted.
    src.target = target();
    EXPECT_EQ(renderer_acquire_output(r, &frame), 1u);
    EXPECT_EQ(r->output_target.id, src.target.id) << "a target like the configured one becomes the output";
    wait_pipelines();
}

} // namespace
