// shadows.h: the sun's cascaded shadow maps as a renderer feature ("jx_shadows"): one depth
// atlas of up to four cascades, a static cache for the cascades whose placement holds, the
// shadow-provider callbacks the renderer's prepare step runs, and the two blocks lit
// materials read (_JxShadowInput, _JxShadowPcss).
#pragma once

#include "engine/rendering/features/shadow_cascades.h"
#include "engine/rendering/render_effects.h"
#include "engine/rendering/renderer_prepare.h"

enum ShadowFilterQuality : i32 {
    SHADOW_FILTER_DEFAULT = 0,
    SHADOW_FILTER_HARD = 1,
    SHADOW_FILTER_LOW = 2,
    SHADOW_FILTER_HIGH = 3,
};

// The shadow record inside RendererInitDesc; zero fields mean defaults.
struct RendererShadowDesc {
    u32 atlas_size;
    u32 cascade_size[4];
    u32 depth_precision; // 2: D32_FLOAT, else D16_UNORM
    i32 cascade_count;   // 1..4, else 4
    f32 cascade_distances[4];
    f32 max_distance;
    f32 bias_scale;
    i32 filter;
};
static_assert(sizeof(RendererShadowDesc) == 56);

struct ShadowInputBlock {
    mat4 sampling[4];
    f32 cascade_splits[4];
    v4 cascade_atlas_mul_add[4];
    f32 atlas_resolution_rcp[2];
    u32 cascade_count;
    u32 atlas_index;
    f32 color[3];
    f32 strength;
    f32 bias_scale;
    u32 filter_mode;
    f32 cascade_dither;
    u32 zero;
};
static_assert(sizeof(ShadowInputBlock) == 384);

struct ShadowPcssBlock {
    v4 cascades[4]; // width 2r, depth range 8r, blocker reference, r (8r with fit bounds)
    f32 sun_size;
    f32 rotation;
    u32 zero[2];
};
static_assert(sizeof(ShadowPcssBlock) == 80);

struct ShadowStaticCache {
    u32 mask;
    u32 budget;     // redraws of stale cascades per frame; 0: no limit
    u32 valid;
    u32 dirty;
    u32 last_count;
    ShadowFittedCascade image[4];
};

struct ShadowsState {
    GpuRenderTarget atlas;
    u32 depth_format; // GpuDepthFormat
    ShadowInputBlock input;
    mat4 caster[4];
    v4 planes[4][6];
    u32 applied;
    ShadowCascadeParams params;
    f32 strength;
    v4 centres[4];
    f32 radii[4];
    mat4 light_view;
    v4 windows[4];
    u32 window_mask;
    RendererFeatureHandle feature;
    Allocator *allocator;
    ColorF32 shadow_color;
    i32 requested_filter;
    u32 enabled;
    GpuRenderTarget static_target;
    ShadowStaticCache cache;
    u32 sticky_request;
    f32 sun_size;
    u32 soft_off;
    v4 pcss[4];
    u32 fit_bounds_active;
    aabb fit_bounds;
};

// What the renderer hands the fit and apply callbacks each frame.
struct ShadowFitScratch {
    ShadowFit fit;
    u32 refresh;
};

// The provider-less half: defaults and splits from the description (no atlas, no format).
void shadow_state_init(ShadowsState *s, const RendererShadowDesc *desc);
// filterable answers whether a depth format can be sampled with filtered compares.
GpuDepthFormat shadow_choose_depth_format(GpuDepthFormat requested, b32 (*filterable)(GpuDepthFormat));
u32 shadow_filter_mode(i32 filter);

// Static cache bookkeeping: a new mask clears the valid bits.
void shadow_cache_set_mask(ShadowStaticCache *c, u32 mask, u32 budget);
// The cascades to redraw into the cache this frame; stale ones past the budget get their
// cached placement written over the fit.
u32 shadow_cache_plan(ShadowStaticCache *c, ShadowFit *fit, u32 count);
void shadow_cache_commit(ShadowStaticCache *c, const ShadowFit *fit, u32 count, u32 refresh);
void shadow_cache_invalidate_box(ShadowStaticCache *c, const aabb *box);

// Provider callbacks and the feature's own.
void shadows_fit(void *user, const Camera *camera, const f32 light_dir[3], RendererShadowCascades *out, void *scratch);
void shadows_apply(void *user, void *scratch);
void shadows_invalidate_box(void *user, const aabb *box);
void shadows_invalidate_cascades(void *user, u32 mask);
void shadows_on_quality(RendererState *r, RendererQuality quality, void *user);
void shadows_record(RendererState *r, const RendererRecordContext *ctx, void *user);
void shadows_destroy(RendererState *r, void *user);
int shadows_active(void *user);
// Lays the atlas, the cache mask and the sticky set out again after a setting changed.
void shadows_relayout(RendererState *r, ShadowsState *s);
// Lays the atlas out for n cascades; true when it was (re)made.
bool shadow_atlas_layout(ShadowsState *s, u32 n);
void shadows_publish(RendererState *r, ShadowsState *s);
void shadows_register_provider(RendererState *r, ShadowsState *s);

ShadowsState *renderer_shadows_state(RendererState *r);
