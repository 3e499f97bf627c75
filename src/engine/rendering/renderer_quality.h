// renderer_quality.h: the renderer's quality level (low, medium, high, ultra; 4 until chosen),
// fixed or dynamic. In dynamic mode a controller steps once per frame on the main lane: the
// first step picks a start level from the adapter, the GPU tier table and the display size;
// later steps keep the median GPU frame time under 1000 / target fps by calibrating, probing
// a level up and stepping down, and fall back to frame intervals without GPU timing.
//
// The controller's logic (quality_controller_update, gpu_tier_lookup, the start level) is pure
// and takes its time from the sample, so it runs on synthetic samples. Main thread only; the
// setters assert outside the draw.
#pragma once

#include "engine/gpu/gpu.h"
#include "engine/rendering/renderer.h"

struct GpuTierTableBlob;
struct Camera;

enum : u32 {
    QUALITY_WINDOW_SAMPLES = 600,
    QUALITY_CALIBRATE_SAMPLES = 60,
    QUALITY_NO_TIMER_STEPS = 120,
    // Steps below "low" that a CPU device may take: one sample a pixel, then a smaller render
    // size, then smaller still. A GPU never goes below "low".
    QUALITY_CPU_STEPS = 3,
};

struct RendererQualityController {
    i32 level;
    i32 ceiling;  // 4: none
    u32 phase;    // 0 calibrate, 1 probation, 2 watch
    f32 budget;   // ms
    f32 cost[4];  // cost[k]: how much slower level k + 1 is than level k
    f64 change_time;
    u32 steps_since_change;
    u32 skip;
    f64 settle_time;
    u32 display_width, display_height;
    f32 dispatch_average;  // -1: none yet
    u32 no_timer_steps;
    u32 no_timer_mode;
    f32 gpu_samples[QUALITY_WINDOW_SAMPLES];
    f32 cpu_samples[QUALITY_WINDOW_SAMPLES];
    f32 sort_scratch[QUALITY_WINDOW_SAMPLES];
    u32 sample_count;
    f64 window_start;
    f32 probe_reference;
    i32 step_down_source;  // 4: none
    f32 step_down_median;
    u32 recheck_pending;
    f64 recheck_time;
    u32 strikes;
    f32 last_median;
    const char *reason;
    // CPU device: the level may go down to -QUALITY_CPU_STEPS (level -k is "low" with the first
    // k CPU steps); windows are taken over seconds rather than 60 frames, since such a device
    // draws a few frames a second. 0 and level 0 at the bottom otherwise.
    u32 cpu_device;
    i32 floor;
    f32 cpu_cost[QUALITY_CPU_STEPS];  // cpu_cost[k]: how much slower level -k is than level -k - 1
};

// One step's input; times in ms, now since the renderer's creation.
struct RendererQualitySample {
    f64 now;
    f32 frame_interval;
    f32 cpu_time;
    f32 gpu_time;  // 0 or less: none
    u32 app_active;
    u32 has_content;
    u32 pipelines_ready;
    u32 pipelines_pending;
    u64 upload_bytes;
    u32 dispatches;
    u32 assets_busy;
    u32 display_width, display_height;
};

struct RendererQualityStatus {
    u32 fixed;
    u32 level;
    u32 ceiling;
    f32 last_median;
    f32 budget;
    const char *reason;
    u32 cpu_step;  // CPU steps taken below "low" (0 on a GPU)
};

// A zeroed controller set to level 4, no ceiling, the default costs, reason "start".
void quality_controller_init(RendererQualityController *c, f32 budget_ms);
// Back to level at time now (ms) with the reason.
void quality_controller_reset(RendererQualityController *c, i32 level, f64 now, const char *reason);
// 0 nothing, 1 report (the reason may have changed), 2 stepped down, 3 stepped up.
u32 quality_controller_update(RendererQualityController *c, const RendererQualitySample *s);
// The device the controller steers, with the budget asked for: on a CPU device its floor goes
// below "low" and its budget is at least that of 30 frames a second.
void quality_controller_set_device(RendererQualityController *c, u32 cpu_device, f32 budget_ms);
// The level's name; below "low" it names the CPU step ("low, 1 sample", ...).
const char *quality_controller_level_name(i32 level);

// The tier 0..4 of an adapter name among the table's rows of the mobile kind; 0 without a
// table, a name or a matching row.
u32 gpu_tier_lookup(const GpuTierTableBlob *table, const char *adapter_name, u32 mobile);
// The hardware start level of an adapter kind (GPU_ADAPTER_*), its memory (0: unknown), its tier
// and the display's pixel count.
u32 renderer_quality_start_level(u32 kind, u64 memory, u32 tier, u64 display_pixels);
// "low", "medium", "high", "ultra"; "none" for anything else.
const char *renderer_quality_name(u32 level);

// The controller of a renderer (creation step); its clock starts now.
void renderer_init_quality(RendererState *renderer);
u32 renderer_get_quality(RendererState *renderer);
// Levels above 3 become 3; upscaler_mode is the temporal upscaler's quality mode (3 - level).
void renderer_set_quality(RendererState *renderer, i32 level, u32 upscaler_mode);
void renderer_set_quality_mode(RendererState *renderer, u32 fixed);
// The console's level: fixed mode keeps it, dynamic mode restarts the controller from it.
void renderer_apply_quality_from_app(RendererState *renderer, i32 level, u32 upscaler_mode);
void renderer_get_quality_status(RendererState *renderer, RendererQualityStatus *out);
// The frame's part of a controller sample: times, activity, content, pipelines, uploads,
// dispatches and asset loads (the step adds the clock and the display size).
void renderer_quality_sample(RendererState *renderer, const Camera *camera, RendererQualitySample *out);
// Draws at a level of the controller: 0..3, or a CPU step below "low" (-1 one sample a pixel,
// -2 also 3/4 of the render size, -3 1/2 of it; both graded at the render size and scaled up
// bilinearly where the renderer takes a spatial upscaler); level 0 and up give back what the
// steps took.
// Main thread, outside the draw.
void renderer_quality_apply_level(RendererState *renderer, i32 level);
// Once per frame on the main lane before the feature prepares; camera may be null.
void renderer_quality_step(RendererState *renderer, const Camera *camera);
// Large allocations come from the heap rather than fresh mappings, and the heap is not trimmed
// back after every free; the hardware start does it for a CPU device, whose driver frees large
// blocks every frame.
void renderer_keep_large_blocks_on_the_heap(void);
// The hardware start of the first dynamic step, from an adapter record and a display size in
// physical pixels (the step passes the device's). A CPU device starts at its lowest CPU step.
void renderer_quality_hardware_start(RendererState *renderer, const GpuAdapterInfo *adapter, u32 display_width,
                                     u32 display_height);
