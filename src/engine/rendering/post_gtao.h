// post_gtao.h: ground-truth ambient occlusion from the pre-pass depth and normals. Full rate
// prefilters a five-level depth chain, searches horizons per slice and denoises edge-aware; half
// and quarter rate work on 2 x 2 deinterleaved quadrants (prepare, search, blur) and end in an
// interleave into a half-size result the lighting upsamples, or a five-tap upscale to full size.
// Main thread only; the views of a stereo frame run one after the other on the same textures.
#pragma once

#include "engine/rendering/render_effects.h"

enum : u32 { GTAO_PIPELINE_COUNT = 8 };

enum GtaoPipelineIndex : u32 {
    GTAO_PIPE_PREFILTER_DEPTH,
    GTAO_PIPE_MAIN,
    GTAO_PIPE_DENOISE,
    GTAO_PIPE_PREPARE_DEINT,
    GTAO_PIPE_MAIN_DEINT,
    GTAO_PIPE_BLUR_DEINT,
    GTAO_PIPE_INTERLEAVE,
    GTAO_PIPE_UPSCALE5,
};

struct GtaoLive {
    u32 enabled;
    f32 intensity;
    f32 direct_strength;
    f32 radius;
    f32 thickness;
    f32 final_power;
    u32 debug_view;
    u32 slice_count;
    u32 steps_per_slice;
    u32 quality;
};

struct GtaoState {
    u32 ao_width, ao_height;
    u32 width, height;            // the render size, at least 1
    u32 rate;                     // 1, 2 or 4
    u32 layers;                   // the layered view count when 2 or more, else 0
    u32 deint_width, deint_height;
    u32 aligned_width, aligned_height;
    GtaoDesc requested;           // after defaults
    GtaoLive live;
    GpuTexture depth_mip, edges, ao_ping, ao_pong, depth_deint, ao_deint_ping, ao_deint_pong, edges_deint, ao_full,
        ao_half;
    u32 upsample;                 // GtaoUpsample
    u32 ping_pong;                // 1: the last pass wrote ao_pong (full rate) or ao_deint_pong
    GpuComputePipeline pipelines[GTAO_PIPELINE_COUNT];
    RendererFeatureHandle handle;
    Allocator *allocator;
};

// The 272-byte record of every pass but the denoise.
struct GtaoConstants {
    f32 view[16];
    f32 ao_size[4];               // w, h, 1 / w, 1 / h
    f32 render_size[4];           // W, H, rate, 4
    f32 depth_unpack[2];          // P[14], P[10]
    f32 tan_half[2];              // 1 / P[0], 1 / P[5]
    f32 ndc_mul[2];               // 2 / P[0], -2 / P[5]
    f32 ndc_add[2];               // -1 / P[0], 1 / P[5]
    f32 ndc_mul_px[2];
    f32 radius;
    f32 falloff_range;
    f32 final_power;
    f32 sample_power;
    f32 mip_offset;
    f32 thickness;
    f32 denoise_blur;
    u32 noise_index;
    u32 slice_count, steps_per_slice, debug_view, zero0;
    f32 deint_size[4];
    f32 aligned_size[4];          // w, h, 1 / (2 w), 1 / (2 h)
    f32 ao_size2[4];
    f32 tuning[4];                // 0.98, 5, 0.01, 0.06
    f32 camera_values[3];
    u32 view_index;
    u32 zero1[2];
};
static_assert(sizeof(GtaoConstants) == 272);

struct GtaoDenoiseParams {
    f32 ao_width, ao_height;
    f32 blur;
    u32 last;
    u32 view_index;
    u32 zero[3];
};
static_assert(sizeof(GtaoDenoiseParams) == 32);

// _JxAoInput.
struct GtaoAoInput {
    u32 index;
    f32 intensity;
    f32 direct_strength;
    u32 mode;                     // 0, or 1 inline and 2 bilinear at rate 2 or 4
    f32 depth_unpack[2];
    f32 camera_values[2];
    f32 ao_width, ao_height, rate;
    u32 zero;
};
static_assert(sizeof(GtaoAoInput) == 48);

// Slices and steps per slice of a GtaoQuality (anything unknown counts as MEDIUM).
void gtao_quality_preset(u32 quality, u32 *slices, u32 *steps);
// Any value other than 1, 2 and 4 becomes 2.
u32 gtao_rate_value(u32 resolution);
// The start-up rate: 0 means half; full rate on a device with fewer than 5 storage bindings per
// stage becomes half rate (INFO).
u32 gtao_check_rate(u32 resolution, u32 storage_bindings);
// The requested settings after defaults and limits; layers as given.
GtaoDesc gtao_desc_defaults(const GtaoDesc *desc);
// Sizes for a render size and rate (no GPU work).
void gtao_sizes(GtaoState *s, u32 width, u32 height, u32 rate);
// Fills the state from the desc and a storage-binding count: settings, rate and sizes (no GPU).
void gtao_init_settings(GtaoState *s, const GtaoDesc *desc, u32 width, u32 height, u32 layers, u32 storage_bindings);

// Makes the textures of the current rate and upsample mode; releases them.
void gtao_make_textures(GtaoState *s);
void gtao_release_textures(GtaoState *s);
// Makes the eight pipelines (layered twins when layers >= 2), each once.
void gtao_make_pipelines(GtaoState *s, u32 storage_bindings);
void gtao_destroy_pipelines(GtaoState *s);
// The texture the lighting reads.
GpuTexture gtao_result(const GtaoState *s);
// Changes that rebuild the textures; unchanged values do nothing.
void gtao_set_rate(GtaoState *s, u32 resolution);
void gtao_set_size(GtaoState *s, u32 width, u32 height);
void gtao_set_upsample(GtaoState *s, u32 upsample);

void gtao_make_constants(GtaoConstants *out, const GtaoState *s, const Camera *camera, u32 frame, u32 view_index,
                         const f32 camera_values[3]);
// Records the passes of one view.
void gtao_render(GtaoState *s, const GtaoConstants *c, GpuTexture depth, GpuTexture normals);
