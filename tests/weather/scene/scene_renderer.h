// The game's renderer as the scene tests start it on lavapipe: its own settings drawing into a
// small target, made the engine context's one system so the cooked materials load through it.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/rendering/material.h"
#include "engine/rendering/renderer_internal.h"
#include "entrypoint/jx_engine.h"
#include "weather/qv_renderer_desc.h"

struct SceneRenderer {
    RendererState *r = nullptr; // nullptr when the device or the renderer did not start
    GpuRenderTarget output{};
};

// ctx is the test's engine context, the one context_of returns. With renderer_assets the
// renderer reads models through the asset system as the game's does.
inline SceneRenderer scene_renderer_start(AssetSystem *assets, JxEngineContext *ctx,
                                          JxEngineContext *(*context_of)(void), const char *name, u32 width,
                                          u32 height, bool renderer_assets)
{
    SceneRenderer s;
    GpuInitDesc gd{};
    if (!gpu_init(&gd)) return s;
    GpuRenderTargetDesc t{};
    t.name = name;
    t.width = width, t.height = height;
    t.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8_SRGB;
    s.output = gpu_make_render_target(&t);
    RendererInitDesc d = qv_renderer_desc(nullptr);
    d.output_target = s.output;
    d.output_width = width, d.output_height = height;
    d.quality_fixed = 1;
    if (renderer_assets) d.assets = assets;
    s.r = renderer_init(&d);
    if (!s.r) return s;
    *ctx = JxEngineContext{};
    ctx->systems[0] = JxEngineSystemSlot{fnv1a32("RendererState"), 0, s.r};
    ctx->system_count = 1;
    renderer_register_material_asset_types(assets, context_of);
    return s;
}
