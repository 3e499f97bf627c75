// shadow_cascades.h: the cascade maths of the sun's shadow maps: split distances, the light's
// basis, view- and box-fitted orthographic cascades snapped to a world-fixed texel grid, sticky
// cascades and the caster-skip windows. Plain functions over the shadow state; no device.
#pragma once

#include "engine/rendering/renderer.h"

// Compared byte for byte by the static cache: no padding.
struct ShadowPlacementKey {
    f64 grid_x, grid_y, grid_z;
    f32 radius;
    f32 texel_size;
    f32 reach_toward;
    f32 reach_away;
    f32 dir[3];
    u32 zero;
};
static_assert(sizeof(ShadowPlacementKey) == 56);

struct ShadowFittedCascade {
    f32 far_distance;
    mat4 sampling;
    mat4 caster;
    v4 planes[6];
    f32 depth_range;  // 8 r
    f32 blocker_ref;
    v4 atlas_mul_add; // scale x, y, offset x, y
    v4 centre;        // x, y, z, 0
    f32 radius;
    f32 texel_size;   // 2 r / size
    ShadowPlacementKey key;
    u32 size;
    v4 bias;          // depth bias, normal bias, 0, 0 (world units)
};

// The cascade parameters the maths reads and, for the sticky group, moves.
struct ShadowCascadeParams {
    u32 tile_size;
    u32 cascade_sizes[4];
    u32 columns, rows;
    f32 far[4];
    f32 max_distance;
    f32 bias;
    f32 normal_bias;
    f32 bias_scale;
    u32 explicit_distances;
    u32 most;
    u32 requested;   // 0: not set
    u32 quality_cap; // 0: none
    f32 fractions[3];
    u32 filter_mode; // 0 hard, 1 low, 2 high
    u32 static_mask;
    u32 sticky_mask;
    f32 sticky_factor;
    f32 sticky_reach;
    v3 sticky_centres[4];
    i32 sticky_origin[3];
};

struct ShadowFit {
    u32 count;
    ShadowFittedCascade cascades[4];
    mat4 light_view;
    v4 windows[4]; // x min, y min, x max, y max; index 0 never set
    u32 window_mask;
    v3 sticky_centres[4]; // the sticky group as the fit moved it
    i32 sticky_origin[3];
};

struct ShadowProjection {
    mat4 sampling, caster;
    f32 depth_range;
    ShadowPlacementKey key; // without its direction
    v4 atlas_mul_add;
    f32 rect[4]; // left, bottom, right, top in light space
    f32 centre_depth;
};

u32 shadow_effective_cascade_count(const ShadowCascadeParams *p);
void shadow_log_splits(ShadowCascadeParams *p, u32 n);
void shadow_recompute_splits(ShadowCascadeParams *p);
void shadow_set_cascades(ShadowCascadeParams *p, u32 count, const v3 *fractions);
void shadow_set_max_distance(ShadowCascadeParams *p, f32 distance);

mat4 shadow_light_basis(v3 direction);
ShadowProjection shadow_cascade_projection(const mat4 &light_view, const f64 origin[3], v3 centre, f32 radius,
                                           bool snap, u32 index, f32 reach_toward, f32 reach_away,
                                           const ShadowCascadeParams *p, u32 size);

// Sutherland-Hodgman against axis = value (axis 0 x, 1 y); sign +1 keeps >= value, -1 keeps <=.
// Returns the vertex count written to out (room for in_count + 1).
u32 clip_polygon_axis(const v3 *in, u32 in_count, u32 axis, f32 value, f32 sign, v3 *out);
// Corners: 0..3 near (left-bottom, right-bottom, right-top, left-top), 4..7 far, in light space.
bool shadow_slice_depth_range(const v3 corners[8], const f32 rect[4], f32 *least, f32 *greatest);

u32 shadow_sticky_test(const ShadowCascadeParams *p, const RendererView *view);
void shadow_sticky_update(ShadowCascadeParams *p, u32 mask, const RendererView *view);

// Fills fit->cascades[0..n) and the windows; the params may be a working copy whose sticky
// group moved.
void shadow_fit_view(const ShadowCascadeParams *p, v3 light_dir, const RendererView *view, u32 n, ShadowFit *fit);
void shadow_fit_box(const ShadowCascadeParams *p, v3 light_dir, const aabb &box, f32 guard_texels,
                    f32 penumbra_margin, ShadowFit *fit);
