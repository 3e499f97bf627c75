// The UI as the renderer feature "ui": layers are built before the shadows, drawn in the overlay.
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/rendering/renderer_pipelines.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_system.h"

UIOutputShape ui_output_shape_of_renderer(RendererState *renderer)
{
    // The renderer shapes its own overlay pipelines this way: the UI draws in the same pass.
    GpuPipelineDesc d{};
    renderer_setup_phase_pipeline(renderer, RENDERER_PHASE_OVERLAY, &d);
    UIOutputShape s{};
    s.swapchain = d.color_attachment_count == 0;
    s.color_format = s.swapchain ? GPU_TEXTURE_FORMAT_RGBA8 : d.color_formats[0];
    s.sample_count = d.sample_count ? d.sample_count : 1;
    s.no_depth = d.no_depth;
    s.depth_format = d.depth_format;
    s.view_count = d.view_count;
    s.tile_pass = d.tile_pass;
    s.tile_stage = d.tile_stage;
    s.tile_format = d.tile_format;
    s.tile_coverage = d.tile_coverage;
    s.tile_resolve = d.tile_resolve;
    return s;
}

// The renderer removed the feature (its own destroy, or ui_destroy's detach).
static void feature_removed(RendererState *renderer, void *user)
{
    UISystem *ui = (UISystem *)user;
    if (ui->attached != renderer) return;
    ui->attached = nullptr;
    ui->attached_feature = 0;
}

static void detach(RendererState *renderer, u32 feature) { renderer_remove_feature(renderer, feature); }

u32 ui_system_attach_to_renderer(UISystem *ui, RendererState *renderer)
{
    if (!ui || !renderer) return 0;
    RendererFeatureDesc desc{};
    desc.name = "ui";
    desc.user = ui;
    desc.record[RENDERER_PHASE_OVERLAY] = ui_feature_draw;
    desc.record[RENDERER_PHASE_BEFORE_SHADOWS] = ui_feature_prepare;
    desc.has_work[RENDERER_PHASE_BEFORE_SHADOWS] = ui_feature_has_prepare_work;
    desc.order = 1000; // after the scene's own overlays
    desc.destroy = feature_removed;
    ui->renderer_shape = ui_output_shape_of_renderer;
    ui->renderer_suspend = renderer_overlay_suspend;
    ui->renderer_resume = renderer_overlay_resume;
    ui->feature_id = renderer_add_feature_checked(renderer, &desc);
    if (ui->feature_id) {
        ui->attached = renderer;
        ui->attached_feature = ui->feature_id;
        ui->renderer_detach = detach;
    }
    return ui->feature_id;
}
