// auto_exposure.h: metering the resolved HDR image on the GPU, adapting an EV100 there and
// reading it back to the renderer a frame or more later. Two paths: a 128-bin log-luminance
// histogram averaged between two percentiles, and a cheaper per-tile average for LOW quality.
#pragma once

#include "engine/rendering/render_effects.h"

enum : u32 {
    EXPOSURE_PATH_AVERAGE = 0,
    EXPOSURE_PATH_HISTOGRAM = 1,
};

// The uniform record every metering pipeline reads (80 bytes).
struct ExposureMeterRecord {
    f32 width, height;
    f32 inv_exposure;
    f32 elapsed;
    f32 limit_min_ev, limit_max_ev, compensation_ev;
    f32 speed_dark_to_light, speed_light_to_dark;
    f32 ev_scale, ev_bias;  // EV x scale + bias maps the limits to 0..1
    f32 percentile_low, percentile_high;
    u32 metering;
    u32 reset;
    u32 tile_groups_x;
    u32 tile_count;
    u32 tiles_per_layer;
    f32 layer_weight;
    u32 pad;
};
static_assert(sizeof(ExposureMeterRecord) == 80, "the metering shaders read 80 bytes");

// One half of the path's pipeline pair: the metering pass and its reduce.
struct ExposurePipelinePair {
    GpuComputePipeline meter, reduce;
};

struct AutoExposureState {
    u32 path;
    AutoExposureParams params;
    GpuBuffer state;      // 4 words; EV100 at offset 4
    GpuBuffer histogram;  // 128 u32 bins
    GpuBuffer tiles;      // 8 bytes per tile
    u32 tile_capacity;
    ExposurePipelinePair pairs[2];  // by path
    u32 reset;
    u32 layers;
    RendererFeatureHandle feature;
    Allocator *allocator;
    u32 readback_pending;
    u32 has_last_time;
    f32 last_time;
    GpuComputePipeline required[2];
    u32 meter_frames;            // metering passes recorded
    ExposureMeterRecord record;  // the last one recorded
};

void auto_exposure_defaults(AutoExposureParams *p);
void auto_exposure_meter_record(const AutoExposureState *s, u32 width, u32 height, f32 exposure, f32 elapsed,
                                ExposureMeterRecord *out);
// Tiles across and down of the average path (each 16 x 16 pixels).
void auto_exposure_tiles(u32 width, u32 height, u32 *across, u32 *down);

// Buffers and the histogram pair for the renderer's layered view count; false when a buffer
// could not be made (the state is left for destroy).
bool auto_exposure_init(AutoExposureState *s, u32 layers);
// Makes the path's pair when missing (the metering half layered when the layers are above 1).
void auto_exposure_make_pair(AutoExposureState *s, u32 path);
// Switches the metering path; true when it changed.
bool auto_exposure_set_path(AutoExposureState *s, u32 path);
// Records the metering passes and queues the readback; `time` in seconds.
void auto_exposure_record(AutoExposureState *s, GpuTexture color, u32 width, u32 height, f32 exposure, f32 time);
// The read-back EV100 once it has arrived.
bool auto_exposure_collect(AutoExposureState *s, f32 *ev100);
void auto_exposure_destroy(AutoExposureState *s);
