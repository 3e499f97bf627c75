// fx_fake.h: a recording fake of the renderer, material, texture and gizmo calls the scene's
// start-up resources and per-frame effects make: every instance with its transform and
// visibility, every material with the values written to it by name (and per array element),
// batches, uploaded submeshes and textures. The mesh builder above it is the real one.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/rendering/features/fog.h"
#include "engine/rendering/lighting_cluster.h"
#include "engine/rendering/renderer_models.h"
#include "lib/math_types.h"

struct FxInstance {
    u64 submesh, material;
    LocalTransform transform;
    u32 visible, is_static, casts;
    u32 transform_writes, visible_writes;
};

struct FxMaterial {
    u64 source;   // the material it is an instance of; 0 when made from an asset
    u32 from_asset;
    std::map<std::string, v4> values;
    std::map<std::pair<std::string, u32>, v4> arrays;
    std::map<std::string, u64> textures;
    u32 writes;
};

struct FxBatch {
    u64 submesh, material;
    u32 capacity, count;
    std::vector<LocalTransform> transforms;
};

struct FxSubmesh {
    std::vector<v3> positions;
    std::vector<u32> indices;
    aabb bounds;
};

struct FxTexture {
    u32 width, height, srgb, data_type;
    std::vector<u8> data;
};

enum FxGizmoKind : u32 { FX_LINE, FX_CIRCLE, FX_TRIANGLE, FX_POINT, FX_POLYLINE };

struct FxGizmo {
    u32 kind;
    v3 a, b, c;     // line ends, triangle corners, circle centre or point in a
    f32 radius;     // circle
    u32 segments;   // circle; polyline point count
    v4 color;       // sRGB and alpha
    f32 width;      // line width, point size
    u32 scene;      // 1 scene list, 0 overlay
};

struct FxLight {
    RendererLocalLight light;
    u32 enabled;
    u32 updates;
};

struct FxFake {
    u64 next = 1;
    bool lights_feature = false;            // without it every light is handle 0
    std::map<u64, FxLight> lights;
    RendererFogDesc fog{};                  // the last renderer_set_fog
    u32 fog_sets = 0;
    std::map<u64, FxInstance> instances;
    std::vector<u64> instance_order;
    std::map<u64, FxMaterial> materials;
    std::map<u64, FxBatch> batches;
    std::map<u64, FxSubmesh> submeshes;
    std::vector<u64> submesh_order;
    std::map<u64, FxTexture> textures;
    std::vector<std::pair<u64, std::vector<u8>>> texture_updates;
    std::vector<FxGizmo> gizmos;
    std::map<u64, u64> given_material;      // per model instance: the last model_set_material
    std::map<u64, LocalTransform> model_transform;
    std::map<u64, u32> model_visible;
    u32 model_writes = 0;
    u32 changing_material_writes = 0;       // writes that changed a stored value
    u32 transform_writes = 0, visible_writes = 0, material_writes = 0;
    // Asset states by handle (ready when not set) and the uploaded models with their boxes.
    std::map<u64, u32> asset_states;
    std::map<u64, aabb> model_boxes;   // by asset handle, what the upload reports
    std::map<u64, u32> refused_models; // by asset handle: the upload refuses it (0), counted
    bool refusals_wait = false;        // a refusal is for room others hold
    bool refuse_instances = false;     // every submesh instance is refused (handle 0)
    std::map<u64, RendererModel> models; // by model handle
    std::map<u64, u64> model_of_instance;
    std::map<u64, u64> instance_material; // model instance -> its first submesh material
    std::map<u64, u64> model_material;    // model handle -> the material its instances draw
    u32 uploads = 0;
};

extern FxFake g_fx;
void fx_reset();
// Counters back to zero, the records kept.
void fx_clear_counts();
v4 fx_value(u64 material, const char *name);
bool fx_has(u64 material, const char *name);
v4 fx_array(u64 material, const char *name, u32 index);
RendererState *fx_renderer();
// A model instance's record as the model calls keep it.
struct FxModelInstance {
    u64 model;
    LocalTransform transform;
    u32 is_static;
};
extern std::map<u64, FxModelInstance> g_fx_model_instances;
AssetSystem *fx_assets();
