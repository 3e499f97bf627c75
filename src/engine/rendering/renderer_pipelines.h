// renderer_pipelines.h: pipelines that draw inside the renderer's passes. Materials, effects
// and the renderer's own passes fill the pass-shaped fields of a GpuPipelineDesc here, find out
// which blocks the renderer supplies, and bind those blocks at draw time. Main thread only.
#pragma once

#include "engine/rendering/material.h"

// What a feature's pipeline must match for one stage; zero unless the stage has it.
struct RendererPassFormat {
    u32 color_count;
    u32 color_formats[6];
    u32 sample_count;
    u32 depth_read_only;
    u32 has_depth;
    u32 structure_pass;
    u32 depth_format;
    u32 tile_pass;
    u32 tile_stage;
    u32 tile_format;
    u32 view_count;
};
static_assert(sizeof(RendererPassFormat) == 64);

// The sample count scene pipelines build for: the candidate while a switch prepares.
u32 renderer_scene_sample_count(RendererState *renderer);

void renderer_setup_scene_pipeline(RendererState *renderer, GpuPipelineDesc *desc, u32 gbuffer, u32 taau,
                                   u32 transparent, u32 prepass_depth_write, u32 transparent_depth_write);
void renderer_setup_output_pipeline(RendererState *renderer, GpuPipelineDesc *desc, u32 tile_stage);
void renderer_setup_final_pipeline(RendererState *renderer, GpuPipelineDesc *desc);
void renderer_apply_pipeline_view_count(RendererState *renderer, GpuPipelineDesc *desc);
void renderer_setup_phase_pipeline(RendererState *renderer, RendererPhase phase, GpuPipelineDesc *desc);
RendererPassFormat renderer_phase_pass_format(RendererState *renderer, RendererPhase phase);

void renderer_resolve_pipeline_blocks(RendererState *renderer, MaterialDesc *out, const GpuPipelineDesc *desc);
void renderer_bind_uniform_blocks(RendererState *renderer, const MaterialPipelineRecord *pipeline);
// The bytes of the record's named block i (its default while the owner is inactive).
void renderer_apply_named_block(RendererState *renderer, const MaterialPipelineRecord *pipeline, u32 i);
// The bindings of the built-in depth pipeline's eight storage buffers and the pool's indices.
void renderer_apply_depth_bindings(RendererState *renderer, GpuBuffer instance_indices, GpuBuffer bone_palette);
void renderer_fill_storage_bindings(RendererState *renderer, const MaterialPipelineRecord *pipeline,
                                    const RendererMaterial *material, GpuBindings *out);
void renderer_bind_feature_outputs(RendererState *renderer, RendererMaterial *material);
void renderer_rebind_feature_output(RendererState *renderer, u32 hash, u32 kind, GpuTexture texture);
void renderer_register_block_name(RendererState *renderer, const char *name);
// 1 when the material's pipeline and blocks are applied and out holds its storage buffers.
u32 renderer_bind_material(RendererState *renderer, MaterialHandle handle, GpuBindings *out);
