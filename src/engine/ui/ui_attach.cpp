// The UI as the renderer feature "ui": layers are built before the shadows, drawn in the overlay.
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_system.h"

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
    ui->renderer_suspend = renderer_overlay_suspend;
    ui->renderer_resume = renderer_overlay_resume;
    ui->feature_id = renderer_add_feature_checked(renderer, &desc);
    return ui->feature_id;
}
