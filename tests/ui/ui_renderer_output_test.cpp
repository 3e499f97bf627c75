// The UI attached to renderers made by renderer_init and drawn by renderer_draw_frame onto
// offscreen outputs of several shapes (with and without depth, multisampled direct output):
// its panel and text land in the output through the layer composite and through the direct
// path, and a UI moved to an output of another shape makes its pipelines again.
#include "engine/rendering/renderer_output.h"
#include "gpu/pipelines_wait.h"
#include "support/log_watch.h"
#include "support/png_file.h"
#include "ui/ui_fixture.h"

#include <math.h>
#include <string>
#include <vector>

namespace {

const u32 k_out_w = 160, k_out_h = 96;
const LayoutColor k_panel = {200, 90, 40, 255};
const f32 k_out_clear_srgb[4] = {0.1f, 0.2f, 0.3f, 1.0f};

struct OutputCase {
    const char *name;
    GpuTextureFormat format;
    u32 depth;
    u32 mode;
    u32 samples;
};

const OutputCase k_cases[] = {
    {"full_srgb", GPU_TEXTURE_FORMAT_RGBA8_SRGB, 0, RENDERER_OUTPUT_FULL, 1},
    {"full_srgb_depth", GPU_TEXTURE_FORMAT_RGBA8_SRGB, 1, RENDERER_OUTPUT_FULL, 1},
    {"full_unorm_depth", GPU_TEXTURE_FORMAT_RGBA8, 1, RENDERER_OUTPUT_FULL, 1},
    {"direct_unorm_depth_4x", GPU_TEXTURE_FORMAT_RGBA8, 1, RENDERER_OUTPUT_DIRECT, 4},
};

// The byte an 8-bit sRGB channel becomes in a target of the format.
u8 stored(u8 srgb, GpuTextureFormat format)
{
    if (format == GPU_TEXTURE_FORMAT_RGBA8_SRGB) return srgb;
    return (u8)lroundf(ui_srgb_to_linear(srgb) * 255.0f);
}

// Drops the layers built before the shadows, so that the overlay draws every item directly.
void drop_layers(RendererState *, const RendererRecordContext *, void *user) { ((UISystem *)user)->layers_built = 0; }

class UIRendererOutput : public UITextPageTest {
  protected:
    UIRendererOutput()
    {
        // A renderer and a UI per case, each with its own pipelines.
        device.max_pipelines = 2048;
        device.max_render_targets = 1024;
    }
    RendererState *renderer_for(const OutputCase &c, GpuRenderTarget output)
    {
        RendererInitDesc d{};
        d.output_target = output;
        d.output_width = k_out_w;
        d.output_height = k_out_h;
        d.output_mode = c.mode;
        d.sample_count = c.samples;
        d.quality_fixed = 1;
        RendererState *r = renderer_init(&d);
        wait_for_pipelines();
        return r;
    }
    // The page: a panel with a line of white text on it.
    void declare()
    {
        LayoutRenderCommand panel = ui_test_command(LAYOUT_COMMAND_RECTANGLE, 20, 16, 120, 64);
        panel.render_data.rectangle.background_color = k_panel;
        cmds = {panel, text("HUD", bold, 28, 30, 30, {255, 255, 255, 255})};
    }
    void renderer_frame(RendererState *r)
    {
        renderer_page_frame(r, k_out_clear_srgb);
        ui_update_font_runtimes(ui);
    }
    // Frames until the glyphs are in their pages; the last one drew them.
    void settle_through(RendererState *r)
    {
        for (u32 i = 0; i < 8; i++) {
            declare();
            renderer_frame(r);
        }
    }
    void check_picture(const std::vector<u8> &img, GpuTextureFormat format, const std::string &name)
    {
        ASSERT_EQ(img.size(), (size_t)k_out_w * k_out_h * 4) << name;
        EXPECT_TRUE(png_write(test_output_dir() + "/ui_renderer_" + name + ".png", k_out_w, k_out_h, 4, img.data()));
        auto at = [&](u32 x, u32 y) { return img.data() + ((size_t)y * k_out_w + x) * 4; };
        // The panel's corner, away from the text.
        const u8 *p = at(120, 70);
        EXPECT_NEAR(p[0], stored(k_panel.r, format), 3) << name;
        EXPECT_NEAR(p[1], stored(k_panel.g, format), 3) << name;
        EXPECT_NEAR(p[2], stored(k_panel.b, format), 3) << name;
        // Outside the panel the renderer's clear stays.
        const u8 *q = at(4, 4);
        EXPECT_GT(abs((int)q[0] - (int)p[0]) + abs((int)q[2] - (int)p[2]), 60) << name;
        // The text: white pixels inside its box.
        u32 white = 0;
        for (u32 y = 30; y < 62; y++)
            for (u32 x = 30; x < 90; x++) white += at(x, y)[0] > 240 && at(x, y)[1] > 240 && at(x, y)[2] > 240;
        EXPECT_GT(white, 40u) << name << ": the text was drawn";
    }
};

TEST_F(UIRendererOutput, the_page_reaches_every_output_shape_through_layers_and_directly)
{
    for (const OutputCase &c : k_cases) {
        for (bool direct : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (direct ? " direct" : " layered"));
            page_format = c.format;
            page_depth = c.depth;
            make(k_out_w, k_out_h, 1.0f);
            RendererState *r = renderer_for(c, target);
            ASSERT_NE(ui_system_attach_to_renderer(ui, r), 0u);
            if (direct) {
                RendererFeatureDesc f{};
                f.name = "test_drop_layers";
                f.user = ui;
                f.record[RENDERER_PHASE_AFTER_SHADOWS] = drop_layers;
                ASSERT_NE(renderer_add_feature(r, &f), 0u);
            }
            settle_through(r);
            EXPECT_EQ(ui->output_shape.color_format, c.format);
            EXPECT_EQ(ui->output_shape.sample_count, c.mode == RENDERER_OUTPUT_DIRECT ? c.samples : 1u);
            check_picture(pixels(), c.format, std::string(c.name) + (direct ? "_direct" : ""));
            renderer_destroy(r);
        }
    }
}

TEST_F(UIRendererOutput, a_ui_moved_to_an_output_of_another_shape_makes_its_pipelines_again)
{
    make(k_out_w, k_out_h, 1.0f);
    const u32 made = ui->output_rebuilds;
    RendererState *a = renderer_for(k_cases[1], target);
    ASSERT_NE(ui_system_attach_to_renderer(ui, a), 0u);
    settle_through(a);
    EXPECT_EQ(ui->output_rebuilds, made + 1) << "once for the renderer's pass, not every frame";

    // A second renderer on a multisampled direct output of its own.
    GpuRenderTargetDesc td{};
    td.name = "test: second output";
    td.width = k_out_w;
    td.height = k_out_h;
    td.color_formats[0] = k_cases[3].format;
    td.needs_depth = 1;
    target = gpu_make_render_target(&td);
    made_targets.push_back(target);
    RendererState *b = renderer_for(k_cases[3], target);
    ASSERT_NE(ui_system_attach_to_renderer(ui, b), 0u);
    settle_through(b);
    EXPECT_EQ(ui->output_rebuilds, made + 2);
    EXPECT_EQ(ui->output_shape.sample_count, 4u);
    check_picture(pixels(), k_cases[3].format, "moved");
    renderer_destroy(a);
    renderer_destroy(b);
}

// A UI drawn by a renderer's frames with everything it makes on demand (layer targets and their
// pipelines, the wide text-shadow atlas, a blurred panel's copy, atlas and pipelines), then
// taken apart with its renderer in either order: the device holds what it held before.
TEST_F(UIRendererOutput, a_destroyed_ui_gives_back_every_object_it_made)
{
    for (bool ui_first : {true, false}) {
        SCOPED_TRACE(ui_first ? "the UI first" : "the renderer first");
        const std::vector<u32> before = gpu_live_objects();
        make(k_out_w, k_out_h, 1.0f);
        RendererState *r = renderer_for(k_cases[0], target);
        ASSERT_NE(ui_system_attach_to_renderer(ui, r), 0u);
        UITextExt wide = shadows({{{0, 0, 0, 255}, 0, 56, 6}});
        UIElementExt frosted = ui_test_extension();
        frosted.backdrop = 1;
        frosted.backdrop_blur = 6;
        frosted.backdrop_opacity = 1;
        for (u32 i = 0; i < 8; i++) {
            declare();
            cmds.push_back(text("Shadow", regular, 30, 20, 40, {255, 255, 255, 255}, &wide));
            LayoutRenderCommand panel = ui_test_command(LAYOUT_COMMAND_RECTANGLE, 90, 10, 60, 40);
            panel.user_data = &frosted;
            cmds.push_back(panel);
            renderer_frame(r);
        }
        EXPECT_EQ(ui->text_shadow_rendered, (u32)UI_TEXT_SHADOW_RENDERED);
        EXPECT_NE(gpu_handle_generation(ui->backdrop_atlas.id), 0u);
        EXPECT_NE(gpu_handle_generation(ui->backdrop_copy.id), 0u);
        EXPECT_NE(gpu_handle_generation(ui->layer_state->targets[0].id), 0u);
        LogWatch log;
        if (ui_first) ui_destroy(ui);
        renderer_destroy(r);
        if (!ui_first) ui_destroy(ui);
        made_uis.clear();
        take_apart(); // the case's output target and asset system
        EXPECT_EQ(gpu_live_objects(), before) << "buffers, textures, targets, pipelines, compute, timers";
        EXPECT_EQ(log.count("invalid"), 0u) << log.text();
    }
}

} // namespace
