// renderer_stats.h: the "rperf" console command (one key=value per call switching a part of the
// frame, or "stats" logging three summary lines) and the read-outs the performance display
// takes: the frame statistics frame prepare fills, the geometry pool's figures, the size-dirty
// mark and the temporal mip bias and LOD-fade setters the command applies.
//
// The command's text is outside input: malformed text is ignored in silence, unknown keys and
// out-of-range levels are warned and change nothing. Main thread only.
#pragma once

#include "engine/jx_command_registry.h"
#include "engine/rendering/renderer.h"

struct RendererGeometryStats {
    u32 vertex_free;   // free 4-byte words of the vertex allocator
    u32 index_free;    // free 2-byte units of the index allocator
    u32 pending_frees;
    u32 blob_count;
    u64 vertex_size_0, index_size_0;  // bytes in use
    u64 vertex_size_1, index_size_1;  // bytes up to the high-water mark
    u32 ranges;
};

// The handler registered as "rperf" with the renderer as user data.
void renderer_rperf_command(const JxCommandCall *call, void *user);
void renderer_register_rperf(RendererState *renderer);

const RendererFrameStats *renderer_frame_stats(RendererState *renderer);
RendererGeometryStats *renderer_geometry_stats(RendererGeometryStats *out, RendererState *renderer);
// The next render-size query recomputes the size and resizes the features.
void renderer_mark_size_dirty(RendererState *renderer);
// A positive bias is refused (logged); else stored and used in place of the default -0.5.
void renderer_set_temporal_mip_bias(RendererState *renderer, f32 bias);
// Main thread, outside the draw. Nothing in this program has LOD groups to read it.
void renderer_set_lod_fade(RendererState *renderer, RendererQuality level, u32 on);
// The distinct ext_binding_id values among the renderer's material records.
u32 renderer_distinct_binding_sets(RendererState *renderer);
