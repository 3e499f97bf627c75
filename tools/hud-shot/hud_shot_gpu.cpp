// The offscreen target, the renderer's frame and the readback. The GPU layer has no public
// readback yet: the GPU tests' copy to a host buffer serves.
#include "hud_shot.h"

#include "engine/gpu/gpu_vulkan.h"
#include "engine/rendering/renderer_frame.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_fonts.h"
#include "gpu/pipelines_wait.h"
#include "gpu/texture_readback.h"

#include <string.h>

// The renderer's clear colour behind the HUD: the slate of an empty county at dusk.
static const f32 k_clear_srgb[4] = {26.0f / 255, 38.0f / 255, 48.0f / 255, 1.0f};

bool shot_target_create(ShotTarget *t, u32 width, u32 height)
{
    GpuRenderTargetDesc d{};
    d.name = "hud-shot: page";
    d.width = width;
    d.height = height;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB; // the UI writes linear colour
    t->target = gpu_make_render_target(&d);
    t->width = width;
    t->height = height;
    if (!gpu_handle_generation(t->target.id)) return false;
    RendererInitDesc r{};
    r.output_target = t->target;
    r.output_width = width;
    r.output_height = height;
    r.quality_fixed = 1; // a snapshot draws every page at one quality
    t->renderer = renderer_init(&r);
    // The renderer's pipelines compile on the device's threads: the first frame needs them.
    wait_for_pipelines();
    return true;
}

bool shot_attach_ui(ShotTarget *t, UISystem *ui) { return ui_system_attach_to_renderer(ui, t->renderer) != 0; }

// The glyphs a frame asked for are rasterised for the next frame's upload, as the game's lanes do
// before the renderer's frame.
void shot_rasterise_glyphs(UISystem *ui) { ui_update_font_runtimes(ui); }

void shot_draw(ShotTarget *t, UISystem *ui, const Camera *camera)
{
    shot_rasterise_glyphs(ui);
    RendererBeginFrameDesc d{};
    d.camera = camera;
    memcpy(d.clear_color, k_clear_srgb, sizeof k_clear_srgb);
    renderer_draw_frame(t->renderer, &d);
}

std::vector<u8> shot_read_pixels(const ShotTarget *t) { return read_texture(gpu_get_render_target_color(t->target, 0)); }
