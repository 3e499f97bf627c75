// ssr.h: the feature "jx_ssr": reflections traced in screen space right after the depth
// pre-pass, from the pre-pass depth and normals and last frame's HDR colour reprojected into
// this one. Publishes "jx_ssr" and the block _JxReflectionInput (lighting slot 6). HIGH and
// ULTRA trace through a half-size depth pyramid and blur over a full-size colour pyramid;
// below that a single-level path. Main thread only.
#pragma once

#include "engine/rendering/render_effects.h"

enum : u32 { SSR_PIPELINE_COUNT = 6 };

struct SsrTargets {
    u32 width, height;            // the render size
    u32 half_width, half_height;
    u32 hiz_levels;
    u32 pyramid_levels;
    u32 high_quality;             // the path the textures were built for
    GpuTexture depth_pyramid;     // R32F, half size, hiz_levels
    GpuTexture half_normals;      // RGBA8: packed world normal, geometry in alpha
    GpuTexture trace_color;       // RGBA16F: reflected colour times confidence, confidence
    GpuTexture trace_data;        // R32F: hit distance in pixels, 0 for none
    GpuTexture color_pyramid;     // RGBA16F, full size (high quality only)
    GpuTexture result;            // RGBA16F, full size: "jx_ssr"
    GpuRenderTarget history;      // "ssr last frame"
    f32 prev_view_proj[16];
    i32 prev_origin[3];
    f32 prev_exposure;
    u32 history_valid;
    GpuComputePipeline downsample, hiz, trace, resolve, filter, composite;
};

struct SsrState {
    SsrParams params;
    SsrTargets targets;
    RendererFeatureHandle handle;
    Allocator *allocator;
    u32 high_quality;
    GpuComputePipeline required[SSR_PIPELINE_COUNT];
    u32 required_count;
    u32 enabled;
};

// The 320-byte uniform of the trace pass.
struct SsrTraceUniform {
    f32 proj[16];
    f32 inv_proj[16];
    f32 view[16];
    f32 reprojection[16];
    u32 half_width, half_height;
    u32 hiz_levels;
    u32 high_quality;
    u32 steps;
    f32 depth_tolerance;
    f32 fade_in;
    f32 fade_out;
    f32 exposure_ratio;
    f32 max_distance;
    u32 history_valid;
    u32 four;
    u32 zero0;
    f32 roughness_cutoff;
    u32 zero1[2];
};
static_assert(sizeof(SsrTraceUniform) == 320);

// _JxReflectionInput.
struct SsrReflectionInput {
    u32 history_valid;
    u32 result_index;
    u32 zero0, zero1;
    f32 inv_width, inv_height;
    f32 roughness_cutoff;
    u32 zero2;
};
static_assert(sizeof(SsrReflectionInput) == 32);

SsrParams ssr_params_default(void);
// The sizes of the targets for a render size and path (no GPU work).
void ssr_target_sizes(SsrTargets *t, u32 width, u32 height, u32 high_quality);
// The previous view-projection re-based on the current view origin.
void ssr_rebase_view_proj(f32 out[16], const f32 prev[16], const i32 prev_origin[3], const i32 origin[3]);
// The trace uniform from the main view's matrices and the targets' history values.
void ssr_make_trace_uniform(SsrTraceUniform *out, const SsrParams *p, const SsrTargets *t, const mat4 *proj,
                            const mat4 *view, const mat4 *view_proj, const i32 origin[3], f32 exposure);
// The renderer's first per-frame camera value as the passes use it (2.0 when not above 0).
f32 ssr_camera_value(RendererState *r);

// Makes the targets (and the pipelines they need) for a render size and path; nothing when
// they already match. Pipelines are never destroyed by a rebuild.
void ssr_build_targets(SsrTargets *t, u32 width, u32 height, u32 high_quality);
// Releases the textures, the history target and the pipelines.
void ssr_destroy_gpu(SsrState *s);
// Records the passes of one frame; false (nothing recorded) while a pipeline compiles.
bool ssr_render(RendererState *r, SsrState *s, const RendererView *view, GpuTexture depth, GpuTexture normals);

SsrState *renderer_ssr_state(RendererState *r);
