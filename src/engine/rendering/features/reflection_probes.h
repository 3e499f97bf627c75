// reflection_probes.h: the reflection-probe feature ("jx_reflection_probes"). Placed probes see
// the scene through view passes, one cube face at a time; a finished capture is prefiltered by
// roughness into the probe's tile of one octahedral atlas and projected onto second-order
// spherical harmonics. Lit shaders read the atlas ("jx_probes"), the SH buffer ("_JxProbeSh")
// and the probe records ("_JxProbes"). Main lane only.
#pragma once

#include "engine/rendering/renderer.h"

struct RendererDrawInstancesRequest;

struct RendererReflectionProbesDesc {
    u32 reflection_size;    // capture face edge, power of two >= 4 (0: 256)
    u32 max_probes;         // 0: 64; lowered until the atlas fits 8192
    u32 mip_count;          // prefiltered levels (0: 8)
    u32 prefilter_samples;  // base of the per-level sample count (0: 32)
    u32 faces_per_frame;    // faces captured per frame for once-updated probes (0: 6)
};
static_assert(sizeof(RendererReflectionProbesDesc) == 20);

enum RendererReflectionProbeAmbient : u32 {
    RENDERER_REFLECTION_PROBE_AMBIENT_ENVIRONMENT = 0,
    RENDERER_REFLECTION_PROBE_AMBIENT_DISABLED = 1,
    RENDERER_REFLECTION_PROBE_AMBIENT_COLOR = 2,
};

enum RendererReflectionProbeUpdate : u32 {
    RENDERER_REFLECTION_PROBE_UPDATE_ONCE = 0,
    RENDERER_REFLECTION_PROBE_UPDATE_ALWAYS = 1,
};

enum : u32 {
    REFLECTION_PROBE_SLOTS = 64,
    REFLECTION_PROBE_LAYERS = 32,
    REFLECTION_PROBE_ATLAS_MAX = 8192,
    REFLECTION_PROBE_BLOCK_SIZE = 6176,
    REFLECTION_PROBE_SH_BYTES = 144,
};

struct ReflectionProbeSlot {
    f32 position[3];
    f32 size[3];
    f32 origin_offset[3];
    f32 intensity;
    f32 blend_distance;
    f32 max_distance;
    f32 projection_size[3];
    b32 box_projection;
    b32 interior;
    b32 enable_shadows;
    u32 ambient_mode;     // RendererReflectionProbeAmbient
    f32 ambient_color[3]; // sRGB
    f32 ambient_color_energy;
    u32 cull_mask;        // bit i: instance layer i; 0: all
    u32 update_mode;      // RendererReflectionProbeUpdate
    GpuTexture source;    // optional cube shown instead of the scene
    f32 source_intensity;
    b32 active;
    u32 pending_captures;
    u32 face_index;
    f32 capture_exposure;
    b32 captured;
    f32 published_exposure;
};

struct ReflectionProbeLayer {
    const u64 *instances;
    u32 count;
};

struct ReflectionProbesState {
    RendererFeatureHandle feature;
    Allocator *allocator;
    u32 size, max_probes, mips, prefilter_samples, faces_per_frame, border, tile_size, tiles_per_row, atlas_size,
        cube_mips;
    ReflectionProbeSlot slots[REFLECTION_PROBE_SLOTS];
    ReflectionProbeLayer instance_layers[REFLECTION_PROBE_LAYERS];
    u32 uniforms_dirty, capture_all, pipelines_ready;
    GpuTexture atlas, scratch_cube;
    GpuBuffer sh_buffer;
    GpuRenderTarget face_target;
    GpuPipeline probe_background;
    GpuComputePipeline probe_face_copy, env_mip_downsample, probe_oct_prefilter, probe_sh_project;
    GpuPipeline required[1];
    GpuComputePipeline required_compute[4];
    u32 faces_captured;  // faces drawn since the add
};

// The sizes the add derives from a description; false (nothing logged) when the size is not a
// power of two >= 4. fitted_from is the count asked when the atlas had to shrink, else 0.
struct ReflectionProbeSizes {
    u32 size, cube_mips, mips, border, tile_size, tiles_per_row, atlas_size, max_probes;
    u32 asked_probes;  // the count asked, for the warning (0 when none was given)
    b32 tile_too_large;
};
bool reflection_probe_sizes(const RendererReflectionProbesDesc *desc, ReflectionProbeSizes *out);

RendererFeatureHandle renderer_reflection_probes_add(RendererState *r, Allocator *a, const void *desc20);
ReflectionProbesState *renderer_reflection_probes_state(RendererState *r);

// ---- Pieces (the feature's and its tests'). ----

// GGX sample count of a prefilter level from the base count and the level's roughness.
u32 reflection_probe_sample_count(u32 base, f32 roughness);
// The ONCE slot to capture next, or -1.
i32 reflection_probe_pick(const ReflectionProbesState *s);
// Face f's view (world to view) and reversed-depth projection from the capture point; the far
// plane is returned.
f32 reflection_probe_face_matrices(const ReflectionProbeSlot *slot, u32 face, mat4 *view, mat4 *proj);
// Handles of the slot's layers, each once, whose bounds touch the face's frustum (view_proj).
u32 reflection_probe_cull(RendererState *r, const ReflectionProbesState *s, const ReflectionProbeSlot *slot,
                          const mat4 *view_proj, Arena *arena, u64 **out);
// The "_JxProbes" bytes (REFLECTION_PROBE_BLOCK_SIZE) for the state as it stands.
void reflection_probes_fill_block(const ReflectionProbesState *s, u32 atlas_index, u8 *out);
void reflection_probes_upload(RendererState *r, ReflectionProbesState *s);
