// lens_flare.h: flare elements along the line from a bright source through the screen centre:
// where each source lands on screen, how strongly, and the two blocks its passes read.
#pragma once

#include "engine/rendering/render_effects.h"

enum : u32 { LENS_FLARE_MAX_SOURCES = 8 };

struct LensFlareSource {
    f32 x, y, z;
    f32 w;        // 0: a direction toward the source, else a world position
    f32 r, g, b;  // linear radiance
};

struct LensFlareScreen {
    f32 x, y, z, w;
};

// What projection needs of the view.
struct LensFlareView {
    mat4 view_proj;
    i32 origin[3];
    u32 width, height;
};

struct LensFlareOcclusionBlock {
    f32 sources[LENS_FLARE_MAX_SOURCES][4];
    u32 source_count;
    u32 samples;
    u32 frame_phase;
    u32 flags;  // bit 0 G-buffer path, bit 1 allow off screen
    u32 reset_mask;
    u32 visible_mask;
    u32 pad0[2];
    f32 aspect;
    f32 occlusion_radius;
    u32 pad1[2];
};
static_assert(sizeof(LensFlareOcclusionBlock) == 176, "the occlusion block is 176 bytes");

struct LensFlareDrawBlock {
    f32 source_color[LENS_FLARE_MAX_SOURCES][4];
    f32 color_rotation[LENS_FLARE_MAX_ELEMENTS][4];
    f32 placement[LENS_FLARE_MAX_ELEMENTS][4];
    f32 shape_terms[LENS_FLARE_MAX_ELEMENTS][4];
    u32 shape_flags[LENS_FLARE_MAX_ELEMENTS][4];
    f32 aspect;
    f32 pad;
    f32 source_count;
    f32 element_count;
};
static_assert(sizeof(LensFlareDrawBlock) == 2192, "the draw block is 2192 bytes");

LensFlareParams lens_flare_params_default(void);
// Projects up to 8 sources; true when any was stored. count_out is min(count, 8).
bool lens_flare_project(const LensFlareParams *p, const LensFlareView *view, const LensFlareSource *sources,
                        u32 count, LensFlareScreen screen_out[LENS_FLARE_MAX_SOURCES],
                        v3 color_out[LENS_FLARE_MAX_SOURCES], u32 *count_out);
u32 lens_flare_visible_mask(const v3 *colors, u32 count);
// Sources that became visible since the previous frame; all when the previous frame is not
// the one just before.
u32 lens_flare_reset_mask(u32 visible, u32 previous_visible, u32 previous_valid, u32 previous_frame, u32 frame);
void lens_flare_fill_occlusion(LensFlareOcclusionBlock *out, const LensFlareParams *p, const LensFlareScreen *screen,
                               u32 count, u32 samples, u32 frame, u32 flags, u32 reset_mask, u32 visible_mask,
                               u32 view_width, u32 view_height);
void lens_flare_fill_draw(LensFlareDrawBlock *out, const LensFlareParams *p, const v3 *colors, u32 count,
                          u32 view_width, u32 view_height);
// Renderer quality level → target divisor and occlusion samples.
void lens_flare_quality(u32 level, u32 *divisor, u32 *samples);
f32 lens_flare_srgb_to_linear(f32 c);

struct alignas(16) LensFlareState {
    u32 width, height;
    u32 divisor;
    u32 occlusion_samples;
    GpuRenderTarget target;
    GpuBuffer state_buffer;
    GpuComputePipeline occlusion, occlusion_r32f;
    GpuPipeline draw;
    u32 previous_visible_mask;
    u32 previous_frame;
    u32 previous_valid;
    LensFlareParams params;
    RendererFeatureHandle handle;
    Allocator *allocator;
    u32 extra_source_count;
    LensFlareSource extra_sources[7];
    GpuComputePipeline required_compute[2];
    GpuTexture depth_read;  // the depth the last drawn frame sampled
};

LensFlareState *renderer_lens_flare_state(RendererState *r);
// The sun's source: the direction toward it and its exposed colour × fog transmittance;
// zero colour when switched off or without a main light.
LensFlareSource lens_flare_sun_source(const LensFlareParams *p, const RendererMainLight *light, f32 transmittance);
// The height fog's transmittance from a camera at height camera_y toward the sun (to_sun unit length),
// over the fog's span from its start distance to its max distance; never below 1 - max_opacity.
f32 lens_flare_fog_transmittance(const HeightFogParams *fog, f32 camera_y, v3 to_sun);
// Occlusion and draw for one frame; false when nothing was drawn.
bool lens_flare_render(LensFlareState *s, const LensFlareView *view, GpuTexture depth, bool linear_depth, u32 gbuffer,
                       u32 frame, const LensFlareSource *sources, u32 count);
void lens_flare_set_quality(LensFlareState *s, u32 divisor, u32 samples);
void lens_flare_resize(LensFlareState *s, u32 width, u32 height);
