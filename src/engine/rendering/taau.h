// taau.h: temporal upscaling from the render size to the output size. Three forms behind one
// interface: the GPU's hardware upscaler, and two software chains: desktop (compute passes and
// a resolve into a three-target history) and mobile (a graphics depth clip, no generated
// reactive mask).
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/math_types.h"

struct TaauDesc {
    u32 render_width, render_height;
    u32 output_width, output_height;
    f32 render_scale;  // outside (0, 1]: 1
    f32 sharpness;     // 0 or less: 0.5
    u32 software_only, mobile, desktop, depth_source;
    u32 layers;        // below 2: none
};

struct TaauView {
    f32 near_plane, far_plane;
    f32 tan_half_width, tan_half_height;
};

struct TaauInput {
    GpuTexture color;
    GpuTexture motion_vectors;
    GpuTexture depth_r32f;
    GpuTexture mask;
    GpuTexture pre_alpha;
    GpuTexture depth;
    f32 frame_ms;
    TaauView views[4];
    f32 exposure;
};

struct TaauState {
    u32 render_width, render_height, output_width, output_height;
    u32 layers;
    f32 render_scale;
    u32 sequence_length;
    f32 sharpness;
    GpuUpscaler hardware;
    u32 hardware_active;
    u32 range_valid;
    u32 range_min_width, range_min_height, range_max_width, range_max_height;
    u32 depth_source, software_only, mobile_requested, desktop_requested;
    u32 mobile;
    GpuRenderTarget depthclip_target[2];
    GpuRenderTarget mobile_history[2];
    GpuPipeline depthclip_mobile, mobile_resolve;
    GpuBuffer recon_prev_depth;
    GpuTexture dilated[2];
    u32 dilated_index;
    GpuTexture gen_reactive, prev_pre_alpha[2], prev_post_alpha[2], dilated_reactive;
    GpuTexture luma_mip;
    u32 luma_mip_count;
    GpuBuffer exposure;
    GpuTexture new_locks;
    GpuTexture prepared, accumulation[2];
    GpuRenderTarget history[2];
    u32 history_index;
    u32 history_valid;
    u32 frame_count;
    f32 jitter_x, jitter_y;
    f32 previous_exposure;
    f32 exposure_ratio;
    f32 reference_exposure;
    GpuComputePipeline scatter, tcr_autogen, lumapyramid, lumadownsample, exposure_pass, depthclip, lock;
    GpuPipeline resolve;
};

// The uniform blocks of the software passes (slot 0).
struct TaauScatterBlock {
    u32 render_width, render_height;
    f32 output_width, output_height;
    u32 view, pad[3];
};
struct TaauAutogenBlock {
    f32 cutoff, binary_value, scale, max_reactive;
    u32 view, pad[3];
};
struct TaauViewBlock {
    u32 view, pad[3];
};
struct TaauDownsampleBlock {
    u32 source_mip, view, pad[2];
};
struct TaauExposureBlock {
    f32 frame_ms, reset, top_mip;
    u32 view;
};
struct TaauDepthclipBlock {
    u32 render_width, render_height;
    f32 near_plane, far_plane, diagonal;
    f32 output_width, output_height;
    f32 reset;
    u32 view, pad[3];
};
struct TaauLockBlock {
    u32 render_width, render_height, view;
    f32 reset;
};
struct TaauMobileClipBlock {
    f32 views[2][4];  // near, far, diagonal, 0
    u32 render_width, render_height;
    f32 output_width, output_height;
    f32 reset;
    u32 pad[3];
};
struct TaauResolveBlock {
    f32 reset, jitter_x, neg_jitter_y, sequence_length;
    f32 zero0, exposure_ratio;
    u32 index;
    f32 zero1;
};
static_assert(sizeof(TaauScatterBlock) == 32 && sizeof(TaauAutogenBlock) == 32 && sizeof(TaauExposureBlock) == 16 &&
                  sizeof(TaauDepthclipBlock) == 48 && sizeof(TaauLockBlock) == 16 &&
                  sizeof(TaauMobileClipBlock) == 64 && sizeof(TaauResolveBlock) == 32,
              "the TAAU shaders read these sizes");

// The resolve's block for the coming upscale (after its exposure ratio is known).
void taau_resolve_block(const TaauState *s, TaauResolveBlock *out);
// The diagonal term of a view: sqrt(1 + tan_w^2 + tan_h^2).
f32 taau_view_diagonal(const TaauView *v);

// max(8, 8 / scale^2 rounded), the scale clamped to (0, 1].
u32 taau_sequence_length(f32 render_scale);

void taau_init(TaauState *s, const TaauDesc *d);
void taau_resize(TaauState *s, u32 render_width, u32 render_height, u32 output_width, u32 output_height);
GpuTexture taau_upscale(TaauState *s, const TaauInput *in);
v2 taau_jitter(TaauState *s, f32 projection[16]);
bool taau_promote_hardware(TaauState *s);
void taau_destroy(TaauState *s);
