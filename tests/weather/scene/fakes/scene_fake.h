// scene_fake.h: a recording fake of the engine calls the scene makes (renderer, materials, gizmos,
// textures, assets). Handles carry generation 1 in their upper half; the test sets asset states.
#pragma once

#include "weather/present/qv_present.h"

#include "engine/rendering/renderer.h"
#include "engine/rendering/renderer_models.h"

#include <map>
#include <string>
#include <vector>

struct SceneFake {
    std::vector<std::string> loads;      // asset paths in request order
    std::vector<std::string> load_types;
    std::vector<u32> asset_state;        // per request; 3 ready, 5 failed (default ready)
    u32 light_calls = 0;
    RendererDirectionalLight light{};
    u32 settings_calls = 0;
    RendererSceneSettings settings{};
    PostProcessingParams post{};
    u32 post_sets = 0;
    u32 visible_calls = 0, last_visible = 0;
    u32 transform_calls = 0;
    LocalTransform transform{};
    std::map<u64, u32> material_writes;  // per material handle: colour and float writes
    std::map<u64, f32> emission;         // last "emission_intensity" per handle
    u32 textures = 0;
    u32 gizmo_creates = 0, gizmo_attaches = 0;
    i32 quality = 4;
};

extern SceneFake g_scene_fake;
// A fresh fake; every asset ready unless set otherwise.
void scene_fake_reset();
RendererState *scene_fake_renderer();
AssetSystem *scene_fake_assets();
// Handle of the index-th asset request.
u64 scene_fake_handle(u32 index);
