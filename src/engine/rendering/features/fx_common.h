// fx_common.h: what every render effect does alike: its state from the caller's Allocator,
// registration that undoes the effect's work when the renderer refuses it, copies of the
// embedded pipeline descriptions switched to layered views, and its compute conventions.
#pragma once

#include "engine/rendering/renderer.h"

// Zeroed, 16-byte aligned; null when the allocator is out of room.
void *fx_state_alloc(Allocator *a, u64 size);
void fx_state_free(Allocator *a, void *state);

// Registers desc; on refusal calls release(renderer, desc->user), which destroys what the add
// made and gives the state back, and returns 0.
RendererFeatureHandle fx_register(RendererState *r, const RendererFeatureDesc *desc,
                                  void (*release)(RendererState *r, void *state));

// Copies of the named embedded descriptions. For layered per-view targets a graphics copy gets
// the view count; a compute copy switches to its layered code, or logs "<prefix>: <name> has
// no layered twin" and stays single-view. False when no description has the name.
bool fx_pipeline_desc(RendererState *r, const char *name, GpuPipelineDesc *out);
bool fx_compute_desc(RendererState *r, const char *prefix, const char *name, GpuComputePipelineDesc *out);

// The roughness a prefiltered level i of n stands for: the inverse of level / (n - 1) =
// r (1.7 - 0.7 r); 0 for fewer than two levels. The sky's cube and the probe atlas share it.
f32 renderer_mip_roughness(u32 i, u32 n);

// Thread groups of 8 over n texels.
static inline u32 fx_groups(u32 n) { return (n + 7) / 8; }

// A storage image written by one pass and read by the next.
void fx_storage_begin(GpuTexture texture);
void fx_storage_end(GpuTexture texture);

// A GPU-written storage buffer (data may be null).
GpuBuffer fx_storage_buffer(const char *label, u64 size, u32 stride, const void *data);
// The named embedded compute pipeline as it stands (no layered switch); invalid when unknown.
GpuComputePipeline fx_make_compute(const char *name);
// Made and compiled: a pass waits for it.
bool fx_compute_ready(GpuComputePipeline p);

// The size the after-resolve effects work at: the output size with an upscaler, else the
// render size.
void fx_post_size(RendererState *r, u32 *width, u32 *height);

// The pre-pass depth an AFTER_DEPTH_PREPASS effect can sample: the record context's depth when
// it is single-sample (no MSAA, or the normals pre-pass's own target at MSAA); invalid when
// there is none or it is multisampled, which no plain texture read can take.
GpuTexture fx_prepass_depth(RendererState *r, const RendererRecordContext *ctx);

// The depth an after-resolve effect reads: the R32F linear depth the record context carries
// when the upscaler runs with its auxiliary attachment (*linear set), else the depth buffer.
GpuTexture fx_post_depth(const RendererRecordContext *ctx, bool *linear);

// A 16-byte input block the final pass reads: {value, bindless index of texture, 0, 0}, or
// {0, 0xFFFFFFFF, 0, 0} when nothing was drawn this frame.
void fx_set_input_block(RendererState *r, RendererFeatureHandle h, const char *name, bool drawn, f32 value,
                        GpuTexture texture);

// The three values the renderer derives from its camera each frame, as the screen-space
// effects hand them to their shaders; the start values 2, 1, 1 until the renderer sets its own.
void renderer_frame_camera_values(f32 out[3], RendererState *r);
// The shader-visible index of a feature texture: its array view's when targets are layered.
u32 renderer_texture_srv_index(RendererState *r, GpuTexture texture);
