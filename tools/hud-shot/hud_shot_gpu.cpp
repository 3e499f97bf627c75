// The offscreen target, the draw and the readback. The GPU layer has no public readback yet:
// the GPU tests' copy to a host buffer serves.
#include "hud_shot.h"

#include "engine/gpu/gpu_vulkan.h"
#include "engine/ui/ui_draw.h"
#include "engine/ui/ui_fonts.h"
#include "gpu/texture_readback.h"

#include <string.h>

// The renderer's clear colour behind the HUD: the slate of an empty county at dusk.
static const f32 k_clear[4] = {0.010f, 0.019f, 0.030f, 1.0f}; // linear: sRGB (26, 38, 48)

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
    return gpu_handle_generation(t->target.id) != 0;
}

void shot_draw(ShotTarget *t, UISystem *ui)
{
    // The glyphs this frame asked for are rasterised for the next frame's upload, as the game's
    // lanes do before the renderer's frame.
    ui_update_font_runtimes(ui);
    ui_feature_prepare(nullptr, nullptr, ui);
    GpuPassDesc pass{};
    memcpy(pass.clear_color, k_clear, sizeof k_clear);
    pass.render_target = t->target;
    gpu_begin_pass(&pass);
    ui_feature_draw(nullptr, nullptr, ui);
    gpu_end_pass();
}

std::vector<u8> shot_read_pixels(const ShotTarget *t) { return read_texture(gpu_get_render_target_color(t->target, 0)); }
