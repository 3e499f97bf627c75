// renderer_view_pass.h: drawing the scene's submesh instances again from a feature's own view
// into a feature's own target (captures for reflections, debug views). A record function opens
// a view pass on its target, hands the renderer instance handles and a view; the renderer culls,
// sorts, picks per material pipeline a variant matching the open pass, builds the view's
// constants and draws. Main thread only.
#pragma once

#include "engine/rendering/renderer_pipelines.h"

struct RendererPassFormat;

enum : u32 {
    RENDERER_DRAW_MODE_MATERIAL = 0,  // every material pass with its own pipeline
    RENDERER_DRAW_MODE_DEPTH = 1,     // depth only
    RENDERER_DRAW_MODE_OVERRIDE = 2,  // every instance with the request's override pipeline
};

struct RendererViewLight {
    f32 direction[3];
    f32 color[3];  // sRGB
    f32 intensity;
};

// Replaces the scene's directional lights, ambient and exposure for one view.
struct RendererViewLights {
    RendererViewLight lights[4];
    u32 count;  // only the first min(count, 4) are used
    f32 ambient[3];  // sRGB
    f32 ambient_intensity;
    f32 ev100;
};

struct RendererDrawInstancesRequest {
    const RendererView *view;
    const u64 *instances;  // slot index low 32 bits, generation high 32 bits
    u32 instance_count;
    u32 mode;              // RENDERER_DRAW_MODE_*
    GpuPipeline override_pipeline;  // mode 2: made by renderer_make_override_pipeline
    u32 no_shadows;
    u32 no_ambient;
    u8 layer_mask;         // 0 means 1
    const RendererViewLights *lights;  // optional
    const f32 (*planes)[4];            // (a, b, c, d); culled when a.x + b.y + c.z < -d at the far corner
    u32 plane_count;
};

// One draw of a view, before runs are merged.
struct RendererViewItem {
    u64 key;
    u32 first_instance;  // the instance's slot index
    u32 pass_pipeline;   // material pipeline record, or RENDERER_VIEW_DEFAULT_DEPTH
    u32 first_index;
    u32 index_count;
    u64 material;
    u32 depth_only;
    u32 unused;
};

enum : u32 { RENDERER_VIEW_DEFAULT_DEPTH = 0xFFFFFFFFu };

enum : u32 {
    RENDERER_OVERRIDE_OVERDRAW = 4,
    RENDERER_OVERRIDE_WIREFRAME = 5,
    RENDERER_OVERRIDE_SURFACE = 6,  // any other value
};

// What the renderer keeps for view passes and the view modes.
struct RendererViewPassState {
    u32 open;
    RendererPassFormat format;
    MaterialPipelineOverride *depth_variants;  // the default depth pipeline by pass key
    u32 depth_variant_count, depth_variant_capacity;
    GpuPipeline overrides[3];  // overdraw, wireframe, surface (0 until made)
    u32 view_mode;             // 0 in this build; the final pass reads it too
    GpuPipeline view_mode_blit;
    GpuBuffer identity;        // 0, 1, 2, ... for view draws' instance indices
    u32 identity_count;
    u32 misuse_logged;         // one ERROR for the renderer's life
};

// Creation: the identity buffer for max_instances slots and, in mono FULL output, "jx_view_modes".
void renderer_init_view_passes(RendererState *renderer, u32 max_instances);

void renderer_begin_view_pass(RendererState *renderer, const GpuPassDesc *pass, const RendererPassFormat *format);
void renderer_end_view_pass(RendererState *renderer);
// 1 when every pass variant the instances need for format is compiled; missing ones are started.
u32 renderer_draw_instances_ready(RendererState *renderer, const RendererPassFormat *format,
                                  const RendererDrawInstancesRequest *request);
void renderer_draw_instances(RendererState *renderer, const RendererDrawInstancesRequest *request);
// The cached override pipeline of a mode (4 overdraw, 5 wireframe, else surface).
GpuPipeline renderer_make_override_pipeline(RendererState *renderer, u32 mode);

// ---- Pieces (the renderer's and its tests'). ----

// FNV-1a 64 of the twelve words naming a pass shape; kind 1 default depth, 2 material pass,
// 3 depth-only material pass.
u64 renderer_view_variant_key(const RendererPassFormat *format, u32 kind);
// The variant of a material pipeline record for the current view-pass format (may be compiling).
GpuPipeline renderer_pass_variant(RendererState *renderer, u32 record, u32 depth_only);
GpuPipeline renderer_default_depth_pipeline(RendererState *renderer);
// The request's items, selected, culled and sorted; from arena. Null with *count 0 when none.
RendererViewItem *renderer_view_items(RendererState *renderer, const RendererDrawInstancesRequest *request,
                                      u32 override_record, Arena *arena, u32 *count);
// Key of a transparent item: far first, higher priority later.
u64 renderer_view_transparent_key(i16 priority, f32 view_depth, u32 template_index);
// The view's first _SceneParams block and its _JxLighting block, as uploaded.
void renderer_view_scene_block(RendererState *renderer, const RendererDrawInstancesRequest *request, u8 out[880]);
void renderer_view_lighting_block(RendererState *renderer, const RendererDrawInstancesRequest *request,
                                  u8 out[1296]);
