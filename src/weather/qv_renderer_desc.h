// qv_renderer_desc.h: the renderer the game draws with: the effects it registers and its
// capacities, and the UI system its HUD draws with. Header-only, so the renderer's tests can
// build the very same renderer.
#pragma once

#include "engine/rendering/features/shadows.h"
#include "engine/rendering/renderer_output.h"
#include "engine/ui/ui_system.h"

#include <string.h>

inline RendererInitDesc qv_renderer_desc(AssetSystem *assets)
{
    RendererInitDesc d{};
    d.sample_count = 4;
    d.max_lights = 64;
    d.shadows_enabled = 1;
    RendererShadowDesc shadows{};
    shadows.atlas_size = 2048;
    shadows.cascade_count = 3;
    shadows.cascade_distances[0] = 160.0f;
    shadows.cascade_distances[1] = 320.0f;
    shadows.cascade_distances[2] = 560.0f;
    static_assert(sizeof shadows == sizeof d.shadows, "the shadow block");
    memcpy(d.shadows, &shadows, sizeof shadows);
    d.bloom_enabled = 1;
    d.material_buffer_initial = 65536;
    // The two capacities that together size the draw slots.
    d.max_submesh_instances = 2048;
    d.max_batch_instances = 4096;
    // The county's models together use a few percent of each room (about 90 of the 2,048
    // submesh instances, 20 of the 4,096 submeshes): all the models from files may hold 30
    // percent, and the rest stays for the map, town, cells and crops. Inside it each of the
    // scene's 17 models keeps 1.5 percent for itself (the most placed house holds 28 submesh
    // instances, 1.4 percent), so whatever one file holds, the others are placed; the 4.5
    // percent above the floors is shared. One model may hold its floor and that 4.5 percent at
    // most, 6 percent of each room: what it holds past that it could never get.
    d.file_model_share = 6;
    d.file_models_share = 30;
    d.file_model_floor_permille = 15;
    d.file_model_floors = 17;
    d.assets = assets;
    return d;
}

// The HUD's panels blur what lies behind them on the window itself, so the UI is made for it.
inline UIInitDesc qv_ui_desc()
{
    UIInitDesc d{};
    d.max_glyphs = 16384;
    d.initial_glyphs = 8192;
    d.backdrop_filters = 1;
    return d;
}
