// renderer_sample_count.h: changing the MSAA sample count while running, without stalling a
// frame. A request is checked and recorded as pending; every pipeline of the multisampled
// passes is compiled again for the new count in the background (at most while fewer than 128
// pipelines compile, resumed each frame), and once all of them are ready the renderer switches
// over between two frames. Features are asked (PREPARE), told (APPLY) and told of cancels
// (CANCEL). Every refusal or failed compile leaves the current count and logs why. Variants
// are kept under their key, so switching back costs nothing. Main thread, outside the draw.
#pragma once

#include "engine/rendering/renderer.h"

// 1 when taken (or nothing to do), 0 when refused (logged).
u32 renderer_set_sample_count(RendererState *renderer, u32 sample_count);
// Advances a pending switch; the frame driver calls it once per frame.
void renderer_poll_sample_count(RendererState *renderer);
// Switches over; only the poll calls it.
void renderer_commit_sample_count(RendererState *renderer);
// 1 ready; 0 compiling, or failed (then the switch is cancelled, unless the fallback failed
// too: a record already broken at the current count does not hold the switch back, and 1).
u32 renderer_sample_count_check_pipeline(RendererState *renderer, GpuPipeline pipeline, GpuPipeline fallback,
                                         const char *name);
// The record's variant for key, made (asynchronously) when missing.
GpuPipeline renderer_pass_pipeline_sample_variant(RendererState *renderer, u32 record, u64 key);
RendererSampleCountSettings renderer_sample_count_settings(RendererState *renderer, u32 n);
u64 renderer_sample_count_key(const RendererSampleCountSettings *settings);
