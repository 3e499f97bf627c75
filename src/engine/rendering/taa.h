// taa.h: temporal anti-aliasing at the render size. Each frame the projection is shifted by a
// Halton (2, 3) sub-pixel offset; the resolve folds the frame into a ping-pong history,
// reprojected by the motion vectors and clamped to the frame's neighbourhood. With the GPU's
// temporal upscaler (same-size mode) the upscaler does the resolve instead.
#pragma once

#include "engine/gpu/gpu.h"
#include "lib/math_types.h"

struct TaaDesc {
    u32 width, height;
    u32 sequence_length;  // 0: 16; above 256: 256
    f32 sharpness;        // 0 or less: 0.4
    u32 no_cas;
    u32 software_only;
    u32 view_count;       // 2 or more: stereo
};

struct TaaState {
    u32 width, height;
    u32 view_count;
    u32 sequence_length;
    GpuUpscaler hardware;
    u32 hardware_active;
    GpuRenderTarget history[2];
    u32 history_index;
    u32 history_valid;
    GpuTexture cas_output;
    GpuPipeline resolve;
    GpuComputePipeline cas;
    u32 frame_count;
    f32 jitter_x, jitter_y;
    f32 previous_exposure;
    f32 reference_exposure;
    f32 sharpness;
    u32 cas_enabled;
    f32 tuning[6];
    u32 history_age;  // resolves folded into the history since it was last cleared (saturating)
};

struct TaaInput {
    GpuTexture color;
    GpuTexture motion_vectors;
    GpuTexture gbuffer2;
    GpuTexture depth;
    f32 exposure;
};

// The resolve pass's uniform block (48 bytes).
struct TaaUniforms {
    f32 reset;
    f32 min_blend, max_blend;
    f32 clamp_gamma, luma_weight, motion_scale, motion_floor;
    f32 exposure_ratio;
    u32 index;
    u32 average_count;  // until the history has seen every jitter offset: its frames + 1; then 0
    u32 pad[2];
};
static_assert(sizeof(TaaUniforms) == 48, "the resolve shader reads 48 bytes");

// Radical inverse of i in the base (the digits of i mirrored behind the point).
f32 taa_radical_inverse(u32 i, u32 base);
// The Halton offset for a frame count and period: each in [0, 1), before the -0.5.
v2 taa_halton(u32 frame_count, u32 sequence_length);
// Shifts the projection's ninth and tenth floats by the offset in pixels of a render size.
void taa_shift_projection(f32 projection[16], v2 halton, u32 width, u32 height);

void taa_init(TaaState *s, const TaaDesc *d);
void taa_resize(TaaState *s, u32 width, u32 height);
// The texture that holds the result; records passes into the current frame.
GpuTexture taa_resolve(TaaState *s, const TaaInput *in);
v2 taa_jitter(TaaState *s, f32 projection[16]);
void taa_destroy(TaaState *s);
// The resolve's block for this frame, as taa_resolve sends it (before frame_count advances).
void taa_uniforms(const TaaState *s, f32 ratio, TaaUniforms *out);
