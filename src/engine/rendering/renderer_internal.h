// renderer_internal.h: what the renderer's own sources share and nobody else calls.
#pragma once

#include "engine/rendering/renderer.h"

// Growth of the renderer's arrays: twice the capacity (8 from none) until it holds needed,
// cut to the ceiling when one is set; reallocated through the allocator. Fatal past the ceiling.
void *renderer_grow_array(Allocator *allocator, void *items, u32 *capacity, u32 needed, u32 ceiling, u64 item_size);
// Removal of a feature: its blocks with a default get the default back, the others go.
void renderer_release_feature_blocks(RendererState *renderer, u32 slot);
// sRGB to linear, one channel.
f32 renderer_srgb_to_linear(f32 c);
// The renderer's GPU timing scopes (its own timing hooks, else the engine's perf scopes).
void renderer_gpu_scope_begin(RendererState *renderer, const char *name);
void renderer_gpu_scope_end(RendererState *renderer);
