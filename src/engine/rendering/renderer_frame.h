// renderer_frame.h: the frame driver, the draw passes, the transient target pool and the
// motion-vector pass.
//
// renderer_draw_frame is the renderer's one entry per frame: every lane calls it with the same
// record. The main lane runs the set-up (materials, feature prepares), all lanes drain the
// geometry uploads and prepare the frame, then the main lane alone records the passes: shadows
// with the static cache, depth pre-pass, opaque, transparent, the post stages, the grade bake
// and the output pass with the final feature and the overlay (FULL), or one pass into the output
// (TILE, DIRECT). Depth is reversed: cleared to 0, tested with GREATER.
#pragma once

#include "engine/rendering/renderer_output.h"

struct RendererTransientTargetDesc {
    u32 width, height;
    GpuTextureFormat format;
    u32 sample_count;  // 0 means 1
    u32 view_count;    // 0 means 1
    const char *name;  // null: "renderer: transient"
};

struct RendererTransientEntry {
    u32 width, height, format, sample_count, view_count;
    const char *name;
    GpuRenderTarget target;
    u64 last_use;
    u32 in_use;
};

struct RendererOutputDepthPipeline {
    u64 key;
    GpuPipeline pipeline;
};

// The words the frame keeps from one frame to the next and the frame's own flags.
struct RendererFrameState {
    Camera camera;
    u32 has_camera;
    const Camera *views[2];  // this frame's eyes (stereo), as the begin-frame record gave them
    f32 lens[3];
    u32 prologue_done;
    u32 recording_overlay;
    u32 overlay_suspended;
    u32 depth_resolved;
    u32 transparent_off;
    u32 profile_opaque, profile_overlay, profile_logged;
    f32 clear[4];       // linear, this frame
    u32 no_clear;
    f32 time;
    u32 window_width, window_height;
    f32 window_ratio;
    // Motion vectors.
    GpuRenderTarget (*motion_source)(void *user);
    void *motion_user;
    u32 motion_skip_next;
    u32 motion_warned;
    u32 history_wanted;
    // Transient targets.
    RendererTransientEntry *transient;
    u32 transient_count, transient_capacity;
    GpuRenderTarget scene_copy;
    GpuRenderTarget opaque_depth_copy;
    u32 opaque_depth_copy_on;
    // Static shadow cache, kept between frames.
    u32 last_static_mask;
    GpuRenderTarget last_atlas, last_cache;
    f32 last_rects[4][4];
    f32 dirty[4][4];    // x0, y0, x1, y1 in atlas pixels
    RendererOutputDepthPipeline *depth_out;
    u32 depth_out_count, depth_out_capacity;
};

// Creation: the frame words and the transient pool (room for 8); then, when motion vectors are
// on, the "jx_motion_vectors" feature.
void renderer_init_frame(RendererState *renderer);
void renderer_init_frame_motion(RendererState *renderer);

// The three lens constants the effects read (2, 1, 1 in this build).
void renderer_lens_constants(RendererState *renderer, f32 out[3]);

// Every lane, once per frame; desc and its camera must not be null.
void renderer_draw_frame(RendererState *renderer, const RendererBeginFrameDesc *desc);
// The draw step (every lane; the main lane records). desc may be null: an all-zero record.
void renderer_draw_passes(RendererState *renderer, const RendererBeginFrameDesc *desc);
// Main lane, outside the draw: takes a changed window size (a swapchain renderer) and, when the
// render size is due for a recompute, resizes the targets and the features. The frame driver
// calls it before the features prepare, the draw step again before it begins.
void renderer_follow_window(RendererState *renderer);

// Main thread. The target stays this caller's until the end of the draw step; 0 when refused.
GpuRenderTarget renderer_transient_target(RendererState *renderer, const RendererTransientTargetDesc *desc);
void renderer_release_idle_targets(RendererState *renderer);

// Ends the output pass while the overlay records so the caller can record passes of its own;
// 1 when suspended (the output target written through out when given), else 0.
u32 renderer_overlay_suspend(RendererState *renderer, GpuRenderTarget *out);
void renderer_overlay_resume(RendererState *renderer);
// Asserts when a feature is recording (geometry uploads run outside pass recording).
void renderer_assert_no_feature_recording(RendererState *renderer, const char *caller);

// Inside the output pass of a stereo FULL output with depth: the frame's scene depth written
// into the output's depth (scaled from the render size), for a compositor that reprojects.
void renderer_write_output_depth(RendererState *renderer);
// Inside the output pass: the split final's result scaled up to the output by the spatial upscaler.
void renderer_draw_spatial_upscale(RendererState *renderer);
// While the opaque pass is timed per zone: ends the pass and its scope, opens the zone's scope and
// a pass on the HDR target that keeps colour and depth; 1 when it split, else 0.
u32 renderer_split_pass_for_zone(RendererState *renderer, const char *name);
// The sRGB clear colour of a begin-frame record as the passes clear (no-clear: all zero).
void renderer_clear_color_linear(const f32 srgb[4], u32 no_clear, f32 out[4]);
void renderer_update_light_constants(RendererState *renderer, const Camera *camera);
void renderer_motion_vectors_record(RendererState *renderer, const RendererRecordContext *ctx);
void renderer_prepare_opaque_depth_copy(RendererState *renderer);
