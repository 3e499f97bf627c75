// bloom.h: the glow of the image's bright parts as a renderer feature ("jx_bloom"): a chain of
// halved R11G11B10F targets blurred down and added back up from the post colour, handed to the
// final pass through _JxBloomInput.
#pragma once

#include "engine/rendering/render_effects.h"
#include "engine/rendering/renderer_output.h"

// The creation block that follows bloom_enabled; width, height and layers are filled by the add.
struct BloomDesc {
    u32 width, height;
    u32 max_mips;            // 0: 6; above 8: 8
    u32 quarter_resolution;  // nonzero: the chain starts at a quarter of the post size
    u32 layers;
};
static_assert(sizeof(BloomDesc) == 20);

struct BloomParams {
    f32 threshold, zero0, scatter, clamp;
    f32 zero[3];
};

struct BloomInputBlock {
    f32 tint[3];
    f32 intensity;
    u32 index;  // 0xFFFFFFFF: no bloom this frame
    u32 zero[3];
};
static_assert(sizeof(BloomInputBlock) == 32);

enum : u32 { BLOOM_MAX_LEVELS = 8, BLOOM_NO_INDEX = 0xFFFFFFFFu };

struct BloomState {
    u32 width, height;
    u32 level0_width, level0_height;
    u32 max_mips;
    u32 level_count;
    u32 layers;
    GpuRenderTarget down[BLOOM_MAX_LEVELS];
    GpuRenderTarget up[BLOOM_MAX_LEVELS];
    GpuPipeline prefilter, blur_h, blur_v, upsample;
    u32 handle;
    Allocator *allocator;
    u32 enabled;
};

// One pass of the chain: its pipeline, the target it draws and the one or two images it reads.
enum BloomPassKind : u8 { BLOOM_PASS_PREFILTER, BLOOM_PASS_BLUR_H, BLOOM_PASS_BLUR_V, BLOOM_PASS_UPSAMPLE };
enum BloomImage : u8 { BLOOM_IMAGE_COLOR, BLOOM_IMAGE_DOWN, BLOOM_IMAGE_UP };
struct BloomPass {
    BloomPassKind kind;
    BloomImage target;      // DOWN or UP
    u8 target_level;
    BloomImage source;      // the image read (the first of two for the upsample)
    u8 source_level;
    BloomImage lower;       // UPSAMPLE: the coarser image added
    u8 lower_level;
};
enum : u32 { BLOOM_MAX_PASSES = 1 + 2 * (BLOOM_MAX_LEVELS - 1) + (BLOOM_MAX_LEVELS - 1) };

// Chain maths.
void bloom_level0(u32 width, u32 height, u32 quarter, u32 *w, u32 *h);
u32 bloom_level_count(u32 level0_width, u32 level0_height, u32 max_mips);
u32 bloom_max_mips_for_quality(u32 level);
f32 bloom_threshold_linear(f32 t);
f32 bloom_upsample_weight(f32 scatter);
u32 bloom_plan(u32 level_count, BloomPass out[BLOOM_MAX_PASSES]);
// The block as the record fills it: zeros with BLOOM_NO_INDEX unless on with an intensity above 0.
void bloom_input_block(const PostProcessingParams *p, u32 on, u32 index, BloomInputBlock *out);

// Chain operations.
void bloom_init(BloomState *s, const BloomDesc *desc);
void bloom_resize(BloomState *s, u32 width, u32 height);
void bloom_set_max_mips(BloomState *s, u32 n);
GpuTexture bloom_render(BloomState *s, GpuTexture color, const BloomParams *params);
GpuTexture bloom_result(const BloomState *s);
void bloom_destroy(BloomState *s);

BloomState *renderer_bloom_state(RendererState *r);
