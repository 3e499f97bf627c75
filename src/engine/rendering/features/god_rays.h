// god_rays.h: light shafts from the sun after the resolve: the per-frame record of its passes
// and the sizes its targets follow.
#pragma once

#include "engine/rendering/render_effects.h"

// The 64-byte record every pass reads.
struct GodRaysUniforms {
    f32 sun_u, sun_v;
    f32 aspect;
    f32 blur_scale;  // 1.0, 0.3 on the second blur
    f32 density;
    f32 decay;
    f32 samples;
    f32 strength;    // intensity × edge fade
    f32 sky_depth;
    f32 falloff_radius;
    f32 luma_min, luma_max;
    f32 clamp_max;
    f32 second_pass;
    f32 pad[2];
};
static_assert(sizeof(GodRaysUniforms) == 64, "the god rays record is 64 bytes");

GodRaysParams god_rays_params_default(void);
// The reduced target size: the post size over the divisor, rounded up, at least 1.
u32 god_rays_target_size(u32 post, u32 divisor);
// Fills the record for the sun direction toward_sun; false when nothing is drawn (sun behind
// the camera or faded out at the edge). view_proj and proj are the unjittered matrices.
bool god_rays_make_uniforms(GodRaysUniforms *out, const GodRaysParams *p, u32 sample_divisor, v3 toward_sun,
                            const mat4 *view_proj, const mat4 *proj, u32 view_width, u32 view_height);

struct GodRaysState {
    u32 post_width, post_height;
    u32 resolution_divisor;
    u32 sample_divisor;
    GpuRenderTarget a, b;
    GpuRenderTarget sun_visibility;
    GpuPipeline mask, mask_r32f, blur, sun, sun_r32f;
    GodRaysParams params;
    RendererFeatureHandle handle;
    Allocator *allocator;
    u32 quality_off;
    GpuTexture depth_read;  // the depth the last drawn frame sampled
};

GodRaysState *renderer_god_rays_state(RendererState *r);
// The feature's passes for one frame; true when the shafts were drawn.
bool god_rays_render(GodRaysState *s, const RendererView *view, v3 toward_sun, GpuTexture color, GpuTexture depth,
                     bool linear_depth);
