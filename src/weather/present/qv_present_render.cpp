// qv_present_render.cpp: the renderer figures the scene reads (quality level and per-frame
// statistics) and the textures it makes on the device. The renderer keeps no per-frame shadow, redraw or pool counters yet: those read 0.
#include "weather/present/qv_present.h"

#include "engine/gpu/gpu.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_models.h"
#include "weather/present/qv_present_resources.h"

void qv_present_renderer_figures(RendererState *renderer, QvRendererFigures *out)
{
    *out = QvRendererFigures{};
    out->quality = 4;  // no level chosen
    if (!renderer) return;
    out->quality = (i32)renderer->quality;
    out->materials = renderer_material_count(renderer);
}

u64 qv_present_make_texture(const GpuTextureDesc *desc) { return gpu_make_texture(desc).id; }

void qv_present_upload_texture(u64 texture, u32 width, u32 height, const u8 *rgba)
{
    gpu_update_texture_region(GpuTexture{texture}, 0, 0, width, height, rgba);
}
