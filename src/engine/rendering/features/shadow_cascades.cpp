/*
 * Fits orthographic shadow projections around slices of a camera view or around one box. The
 * setters check the splits and refresh the far distances, which have to be current before a fit
 * reads them. For each slice shadow_fit_view finds a bounding sphere, and
 * shadow_cascade_projection places it on a texel grid in light space and makes one matrix for
 * sampling and one for casters. A second pass over neighbouring cascades finds windows in which
 * casters can be skipped. The parameters are read-only to a fit, so moved sticky centres come back
 * in the result.
 */
#include "engine/rendering/features/shadow_cascades.h"

#include "lib/vec_math.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

u32 shadow_effective_cascade_count(const ShadowCascadeParams *p)
{
    // Zero requested means as many as allowed, and a zero quality cap means no cap. A request of 4
    // under a cap of 2 gives 2, and the result never exceeds most.
    u32 n = p->requested ? p->requested : p->most;
    if (p->quality_cap && n > p->quality_cap) n = p->quality_cap;
    if (n > p->most) n = p->most;
    return n;
}

void shadow_log_splits(ShadowCascadeParams *p, u32 n)
{
    // Each distance is max_distance to the power (i + 1) / n, so the last is max_distance itself:
    // 100 with four cascades gives about 3.2, 10, 31.6 and 100.
    for (u32 i = 0; i < n && i < 4; i++) p->far[i] = powf(p->max_distance, (f32)(i + 1) / (f32)n);
}

void shadow_recompute_splits(ShadowCascadeParams *p)
{
    const u32 n = shadow_effective_cascade_count(p);
    // A first fraction that is zero or NaN selects the log split, unless the distances were set
    // explicitly, in which case they stay as they are.
    if (n < 2 || !(p->fractions[0] > 0.0f)) {
        if (!p->explicit_distances) shadow_log_splits(p, n);
        return;
    }
    for (u32 i = 0; i + 1 < n; i++) p->far[i] = p->fractions[i] * p->max_distance;
    // Only n - 1 fractions are used; the last cascade ends at the full distance.
    p->far[n - 1] = p->max_distance;
}

void shadow_set_cascades(ShadowCascadeParams *p, u32 count, const v3 *fractions)
{
    p->requested = count < 4 ? count : 4;
    const v3 f = fractions ? *fractions : v3{0, 0, 0};
    p->fractions[0] = f.x;
    p->fractions[1] = f.y;
    p->fractions[2] = f.z;
    // Only the fractions the effective count uses are checked, so a bad third value does no harm
    // with three cascades or fewer.
    const u32 n = shadow_effective_cascade_count(p);
    if (n > 1) {
        bool any = false, ok = true;
        f32 prev = 0.0f;
        for (u32 i = 0; i + 1 < n; i++) {
            const f32 v = p->fractions[i];
            any = any || v > 0.0f;
            // NaN fails every comparison and so fails the check.
            if (!(v > prev) || !(v < 1.0f)) ok = false;
            prev = v;
        }
        // All zeros is the plain request for log splits and brings no warning. (0.3, 0.2, 0.5)
        // warns with four cascades, because the second value does not increase.
        if (any && !ok) {
            JX_LOG_WARN("rendering", "shadows: cascade splits must increase strictly inside (0,1); using log split");
            // The zeros steer shadow_recompute_splits into its log branch.
            p->fractions[0] = p->fractions[1] = p->fractions[2] = 0.0f;
        }
    }
    shadow_recompute_splits(p);
}

void shadow_set_max_distance(ShadowCascadeParams *p, f32 distance)
{
    // Written as a negated test so that NaN is refused along with zero and negative values; the
    // old distance stays.
    if (!(distance > 0.0f)) return;
    p->max_distance = distance;
    shadow_recompute_splits(p);
}

mat4 shadow_light_basis(v3 direction)
{
    const v3 f = v3_normalize_or_zero(direction);
    // A light close to vertical is almost parallel to the y axis and the cross product would
    // nearly vanish, so x takes its place.
    const v3 ref = fabsf(f.y) > 0.99f ? v3{1, 0, 0} : v3{0, 1, 0};
    const v3 right = v3_normalize_or_zero(v3_cross(f, ref));
    const v3 up = v3_cross(right, f);
    mat4 m{};
    // The rows are right, up and minus the light direction, so a larger z in light space lies
    // nearer to the light. A zero direction gives a zero rotation instead of NaN.
    m.m[0] = right.x, m.m[4] = right.y, m.m[8] = right.z;
    m.m[1] = up.x, m.m[5] = up.y, m.m[9] = up.z;
    m.m[2] = -f.x, m.m[6] = -f.y, m.m[10] = -f.z;
    m.m[12] = -0.0f, m.m[13] = -0.0f, m.m[14] = 0.0f, m.m[15] = 1.0f;
    return m;
}

static v3 rotate(const mat4 &v, v3 p)
{
    // Applies only the 3x3 part; the basis has no translation.
    return v3{v.m[0] * p.x + v.m[4] * p.y + v.m[8] * p.z, v.m[1] * p.x + v.m[5] * p.y + v.m[9] * p.z,
              v.m[2] * p.x + v.m[6] * p.y + v.m[10] * p.z};
}

static v3 rotate_back(const mat4 &v, v3 p)
{
    // Multiplies by the transpose, which undoes rotate as long as the basis is orthonormal.
    return v3{v.m[0] * p.x + v.m[1] * p.y + v.m[2] * p.z, v.m[4] * p.x + v.m[5] * p.y + v.m[6] * p.z,
              v.m[8] * p.x + v.m[9] * p.y + v.m[10] * p.z};
}

// Orthographic x, y from the rectangle and depth = z_ls * dz + oz, times the light view.
static mat4 ortho_times(const mat4 &v, f32 left, f32 bottom, f32 right, f32 top, f32 dz, f32 oz)
{
    // The rectangle maps to -1..1 on both axes, so its width and height must not be zero.
    const f32 sx = 2.0f / (right - left), sy = 2.0f / (top - bottom);
    const f32 ox = -(right + left) / (right - left), oy = -(top + bottom) / (top - bottom);
    mat4 out{};
    for (u32 c = 0; c < 4; c++) {
        const f32 *col = &v.m[4 * c];
        out.m[4 * c + 0] = sx * col[0] + ox * col[3];
        out.m[4 * c + 1] = sy * col[1] + oy * col[3];
        out.m[4 * c + 2] = dz * col[2] + oz * col[3];
        out.m[4 * c + 3] = col[3];
    }
    return out;
}

// Turns a sphere into matrices that move in whole texels. When the camera moves less than a texel
// the rectangle stays put, so shadow edges do not shimmer.
ShadowProjection shadow_cascade_projection(const mat4 &light_view, const f64 origin[3], v3 centre, f32 r, bool snap,
                                           u32 index, f32 reach_toward, f32 reach_away, const ShadowCascadeParams *p,
                                           u32 size)
{
    ShadowProjection out{};
    const v3 c = rotate(light_view, centre);
    const f32 w = (r + c.x) - (c.x - r);
    // World size of one texel: a radius of 16 on a 1024 map gives 32 / 1024 = 0.03125.
    const f64 t = (f64)(w / (f32)size);
    // The light-space origin is added before rounding, so grid cells stay fixed in the world when
    // the view origin moves; doubles keep this exact enough far out. With t = 0.5 an edge at 3.3
    // falls in cell 6 and moves to 3.0.
    const f64 gx = floor(((f64)c.x - r + origin[0]) / t), gy = floor(((f64)c.y - r + origin[1]) / t);
    const f32 left = (f32)(gx * t - origin[0]), bottom = (f32)(gy * t - origin[1]);
    f32 right, top, z;
    f64 gz;
    // Snapping rounds the depth too and takes the width unchanged from w, so small camera moves
    // leave the key the same.
    if (snap) {
        gz = floor(((f64)c.z + origin[2]) / t);
        z = (f32)(gz * t - origin[2]);
        right = left + w;
        top = bottom + w;
    } else {
        gz = (f64)c.z + origin[2];
        z = c.z;
        right = (f32)(floor(((f64)c.x + r + origin[0]) / t) * t - origin[0]);
        top = (f32)(floor(((f64)c.y + r + origin[1]) / t) * t - origin[1]);
    }
    // Sampling depth is 0 at 4r behind the centre and 1 at 4r towards the light.
    out.sampling = ortho_times(light_view, left, bottom, right, top, 1.0f / (8.0f * r), (4.0f * r - z) / (8.0f * r));
    // Casters get their own range: 0 at reach_away behind the centre and 1 at reach_toward, so
    // objects far towards the light can still cast.
    const f32 ab = reach_away + reach_toward;
    out.caster = ortho_times(light_view, left, bottom, right, top, 1.0f / ab, (reach_away - z) / ab);
    out.depth_range = 8.0f * r;
    const f32 cols = (f32)(p->columns ? p->columns : 1), rows = (f32)(p->rows ? p->rows : 1);
    // A column count of zero is taken as one, which keeps the remainder and the division below
    // defined.
    const u32 ci = p->columns ? p->columns : 1;
    // The first two values scale into the tile and the last two move to it. In a 2 by 2 atlas with
    // full-size tiles, index 3 gives (0.5, 0.5, 0.5, 0.5).
    out.atlas_mul_add = v4{(f32)size / ((f32)p->tile_size * cols), (f32)size / ((f32)p->tile_size * rows),
                           (f32)(index % ci) / cols, (f32)(index / ci) / rows};
    // The key holds the grid cell and the shape; fill_cascade adds the light direction.
    out.key.grid_x = gx;
    out.key.grid_y = gy;
    out.key.grid_z = gz;
    out.key.radius = r;
    out.key.texel_size = (f32)t;
    out.key.reach_toward = reach_toward;
    out.key.reach_away = reach_away;
    out.rect[0] = left, out.rect[1] = bottom, out.rect[2] = right, out.rect[3] = top;
    out.centre_depth = z;
    return out;
}

// Clips a convex polygon against one axis-aligned plane and keeps the side where (coordinate -
// value) * sign is not negative. The output must be a different array with room for one more
// vertex; an empty input gives 0.
u32 clip_polygon_axis(const v3 *in, u32 n, u32 axis, f32 value, f32 sign, v3 *out)
{
    u32 m = 0;
    for (u32 i = 0; i < n; i++) {
        const v3 a = in[i], b = in[(i + 1) % n];
        const f32 da = (v3_get(a, axis) - value) * sign, db = (v3_get(b, axis) - value) * sign;
        if (da >= 0) out[m++] = a;
        // The ends lie on different sides, so da - db cannot be zero. Distances 1 and -3 cut at a
        // quarter of the edge.
        if ((da >= 0) != (db >= 0)) {
            const f32 s = da / (da - db);
            out[m++] = v3{fmaf(b.x - a.x, s, a.x), fmaf(b.y - a.y, s, a.y), fmaf(b.z - a.z, s, a.z)};
        }
    }
    return m;
}

bool shadow_slice_depth_range(const v3 corners[8], const f32 rect[4], f32 *least, f32 *greatest)
{
    // Corners 0 to 3 form the near ring and 4 to 7 the far one, in matching order. The extremes of
    // a convex slice lie on its surface, so clipping the six faces is enough.
    static const u8 faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {1, 2, 6, 5}, {0, 3, 7, 4}};
    f32 lo = 3.4028235e38f, hi = -3.4028235e38f;
    bool any = false;
    for (u32 f = 0; f < 6; f++) {
        // Each pass adds at most one vertex: 4 + 4.
        v3 a[8], b[8];
        for (u32 k = 0; k < 4; k++) a[k] = corners[faces[f][k]];
        // The two buffers swap roles on each pass, and after four passes the result is back in a.
        u32 n = clip_polygon_axis(a, 4, 0, rect[0], 1.0f, b);
        n = clip_polygon_axis(b, n, 0, rect[2], -1.0f, a);
        n = clip_polygon_axis(a, n, 1, rect[1], 1.0f, b);
        n = clip_polygon_axis(b, n, 1, rect[3], -1.0f, a);
        for (u32 k = 0; k < n; k++) {
            lo = fminf(lo, a[k].z);
            hi = fmaxf(hi, a[k].z);
            any = true;
        }
    }
    *least = lo;
    *greatest = hi;
    // False means the slice misses the rectangle; the two outputs then hold the start values and
    // are not a range.
    return any;
}

static v3 rebased_centre(const ShadowCascadeParams *p, u32 k, const RendererView *view)
{
    // Stored centres are relative to the origin they were saved with. The difference of origins is
    // taken in doubles before narrowing: a saved origin of 1000, a view origin of 1010 and a
    // centre of 15 give 5.
    return v3{(f32)(p->sticky_origin[0] - view->origin[0]) + p->sticky_centres[k].x,
              (f32)(p->sticky_origin[1] - view->origin[1]) + p->sticky_centres[k].y,
              (f32)(p->sticky_origin[2] - view->origin[2]) + p->sticky_centres[k].z};
}

u32 shadow_sticky_test(const ShadowCascadeParams *p, const RendererView *view)
{
    u32 mask = 0;
    for (u32 k = 0; k < 4; k++) {
        if (!(p->sticky_mask & (1u << k))) continue;
        // A centre is replaced once the camera has drifted farther than a share of the cascade's
        // distance: far 50 with factor 0.2 allows 10 units.
        if (v3_length(v3_sub(view->pos, rebased_centre(p, k, view))) > p->far[k] * p->sticky_factor) mask |= 1u << k;
    }
    return mask;
}

// All four centres are converted, not just those in the mask, because they share one saved origin.
void shadow_sticky_update(ShadowCascadeParams *p, u32 mask, const RendererView *view)
{
    for (u32 k = 0; k < 4; k++)
        p->sticky_centres[k] = (mask & (1u << k)) ? view->pos : rebased_centre(p, k, view);
    // Must follow the loop, as rebased_centre still needs the old origin.
    memcpy(p->sticky_origin, view->origin, sizeof p->sticky_origin);
}

static void planes_from(const mat4 &m, v4 out[6])
{
    const v4 row[4] = {{m.m[0], m.m[4], m.m[8], m.m[12]},
                       {m.m[1], m.m[5], m.m[9], m.m[13]},
                       {m.m[2], m.m[6], m.m[10], m.m[14]},
                       {m.m[3], m.m[7], m.m[11], m.m[15]}};
    for (u32 i = 0; i < 6; i++) {
        const v4 a = row[i / 2];
        const f32 s = (i & 1) ? -1.0f : 1.0f;
        v4 pl{row[3].x + s * a.x, row[3].y + s * a.y, row[3].z + s * a.z, row[3].w + s * a.w};
        const f32 len = sqrtf(pl.x * pl.x + pl.y * pl.y + pl.z * pl.z);
        // A plane without a usable normal becomes zero, so that it cannot reject anything.
        out[i] = len < 1.17549435e-38f ? v4{0, 0, 0, 0} : v4{pl.x / len, pl.y / len, pl.z / len, pl.w / len};
    }
}

static void fill_cascade(ShadowFittedCascade *fc, const ShadowProjection &pr, v3 dir, v3 centre, f32 r, u32 size,
                         f32 far_distance)
{
    fc->far_distance = far_distance;
    fc->sampling = pr.sampling;
    fc->caster = pr.caster;
    // Planes come from the caster matrix, because its depth range can reach farther towards the
    // light than the sampling one.
    planes_from(pr.caster, fc->planes);
    fc->depth_range = pr.depth_range;
    fc->atlas_mul_add = pr.atlas_mul_add;
    fc->centre = v4{centre.x, centre.y, centre.z, 0};
    fc->radius = r;
    fc->texel_size = 2.0f * r / (f32)size;
    fc->key = pr.key;
    fc->key.dir[0] = dir.x, fc->key.dir[1] = dir.y, fc->key.dir[2] = dir.z;
    fc->key.zero = 0;
    fc->size = size;
}

static u32 cascade_size(const ShadowCascadeParams *p, u32 i) { return p->cascade_sizes[i] ? p->cascade_sizes[i] : p->tile_size; }

// The renderer's corner order (right-top, left-top, left-bottom, right-bottom) to the slice's
// (left-bottom, right-bottom, right-top, left-top).
static const u8 corner_order[4] = {2, 3, 0, 1};

// Sets bits in window_mask but never clears them, so the fit has to come in with the mask at zero.
void shadow_fit_view(const ShadowCascadeParams *p, v3 light_dir, const RendererView *view, u32 n, ShadowFit *fit)
{
    // A local copy takes the sticky changes. The moved centres and their origin are returned in
    // fit, and they must go back into the parameters for the next view to build on them.
    ShadowCascadeParams s = *p;
    if (s.sticky_mask) {
        s.sticky_reach = s.max_distance * 0.5f;
        shadow_sticky_update(&s, shadow_sticky_test(&s, view), view);
    }
    memcpy(fit->sticky_centres, s.sticky_centres, sizeof fit->sticky_centres);
    memcpy(fit->sticky_origin, s.sticky_origin, sizeof fit->sticky_origin);
    n = n < 4 ? n : 4;
    fit->count = n;
    const v3 dir = v3_normalize_or_zero(light_dir);
    const mat4 v = shadow_light_basis(dir);
    fit->light_view = v;
    // The view origin in light space, kept in doubles for the grid rounding.
    const f64 o[3] = {(f64)v.m[0] * view->origin[0] + (f64)v.m[4] * view->origin[1] + (f64)v.m[8] * view->origin[2],
                      (f64)v.m[1] * view->origin[0] + (f64)v.m[5] * view->origin[1] + (f64)v.m[9] * view->origin[2],
                      (f64)v.m[2] * view->origin[0] + (f64)v.m[6] * view->origin[1] + (f64)v.m[10] * view->origin[2]};
    f32 rects[4][4], depths[4];
    f32 start = view->near_plane;
    for (u32 j = 0; j < n; j++) {
        const u32 size = cascade_size(&s, j);
        v3 corners[8];
        renderer_view_frustum_corners(view, start, s.far[j], corners);
        v3 c{0, 0, 0};
        // The centre is the mean of the eight corners, each weighted by one eighth.
        for (u32 k = 0; k < 8; k++) c = v3_add(c, v3_scale(corners[k], 0.125f));
        f32 r = 0;
        // A sphere keeps its size when the camera turns, and so the texel size does not change
        // with the view direction.
        for (u32 k = 0; k < 8; k++) r = fmaxf(r, v3_length(v3_sub(corners[k], c)));
        bool snap = false;
        if (s.static_mask & (1u << j)) {
            // Rounding up to sixteenths hides tiny differences in the radius that would change the
            // key: 10.03 becomes 10.0625.
            r = ceilf(16.0f * r) / 16.0f;
            snap = true;
        }
        f32 toward, away;
        if (s.sticky_mask & (1u << j)) {
            c = s.sticky_centres[j];
            // The added share equals the drift shadow_sticky_test allows, so everything within far
            // of the camera stays covered until the centre moves. Far 50 with factor 0.2 gives a
            // radius of 60.
            r = (1.0f + s.sticky_factor) * s.far[j];
            snap = true;
            toward = fmaxf(r + s.sticky_reach, 4.0f * r);
            away = r;
        } else {
            toward = away = fmaxf(s.max_distance * 0.5f, 4.0f * r);
        }
        const ShadowProjection pr = shadow_cascade_projection(v, o, c, r, snap, j, toward, away, &s, size);
        fill_cascade(&fit->cascades[j], pr, dir, c, r, size, s.far[j]);
        fit->cascades[j].blocker_ref = 1.0f;
        memcpy(rects[j], pr.rect, sizeof rects[j]);
        depths[j] = pr.centre_depth;
        // The next slice begins where this one ends, leaving no gap.
        start = s.far[j];
    }

    // Caster-skip windows: casters wholly inside cascade j-1's middle that cascade j's
    // receivers never reach behind.
    const v3 fwd = rotate(v, view->forward);
    const f32 cam_depth = v3_dot(fwd, rotate(v, view->pos));
    const f32 t_filter = s.filter_mode == 0 ? 2.0f : s.filter_mode == 1 ? 6.0f : 8.0f;
    for (u32 j = 1; j < n; j++) {
        const f32 *pr = rects[j - 1];
        const f32 cx = (pr[0] + pr[2]) * 0.5f, cy = (pr[1] + pr[3]) * 0.5f;
        // 0.4 of the full width on each side of the centre keeps the middle 80 percent.
        const f32 hw = 0.4f * (pr[2] - pr[0]), hh = 0.4f * (pr[3] - pr[1]);
        const f32 inner[4] = {cx - hw, cy - hh, cx + hw, cy + hh};
        const f32 rj = fit->cascades[j].radius, ri = fit->cascades[j - 1].radius;
        // The window shrinks by what the normal offset and filter can reach, in cascade j's
        // texels. Radius 32, size 1024, no bias and a filter value of 8 give 0.25.
        const f32 m = rj * (fabsf(s.normal_bias) * 2.0f * s.bias_scale + t_filter) / (f32)cascade_size(&s, j);
        const f32 win[4] = {inner[0] + m, inner[1] + m, inner[2] - m, inner[3] - m};
        // A margin larger than the window leaves nothing to skip; NaN ends up here too.
        if (!(win[0] < win[2]) || !(win[1] < win[3])) continue;
        f32 farthest = -3.4028235e38f;
        for (u32 k = j - 1; k <= j; k++) {
            const f32 *rc = rects[k];
            const v3 bc{(rc[0] + rc[2]) * 0.5f, (rc[1] + rc[3]) * 0.5f, depths[k]};
            const v3 he{(rc[2] - rc[0]) * 0.5f, (rc[3] - rc[1]) * 0.5f, 4.0f * fit->cascades[k].radius};
            // Farthest point of the cascade's box along the view direction: its centre plus the
            // half sizes projected on that direction, measured from the camera.
            const f32 d = v3_dot(fwd, bc) + he.x * fabsf(fwd.x) + he.y * fabsf(fwd.y) + he.z * fabsf(fwd.z) - cam_depth;
            farthest = fmaxf(farthest, d);
        }
        const f32 end = (view->far_plane > view->near_plane && view->far_plane < farthest) ? view->far_plane : farthest;
        // Stays true when no part of the view crosses the inner rectangle, since no receiver there
        // could miss a skipped caster.
        bool exists = true;
        if (view->near_plane < end) {
            v3 raw[8], ls[8];
            renderer_view_frustum_corners(view, view->near_plane, end, raw);
            for (u32 k = 0; k < 4; k++) {
                // Reordered to match the face table in shadow_slice_depth_range.
                ls[k] = rotate(v, raw[corner_order[k]]);
                ls[k + 4] = rotate(v, raw[4 + corner_order[k]]);
            }
            f32 least, greatest;
            if (shadow_slice_depth_range(ls, inner, &least, &greatest)) {
                const f32 lo = fmaxf(least, fminf(depths[j - 1] - 4.0f * ri, depths[j] - 4.0f * rj));
                const f32 hi = fminf(greatest, fmaxf(depths[j - 1] + 4.0f * ri, depths[j] + 4.0f * rj));
                // Receivers must lie within 3.2 radii of the earlier cascade's centre depth, 80
                // percent of its 4 radius range; otherwise casters are kept.
                if (lo <= hi) exists = lo >= depths[j - 1] - 3.2f * ri && hi <= depths[j - 1] + 3.2f * ri;
            }
        }
        if (!exists) continue;
        fit->windows[j] = v4{win[0], win[1], win[2], win[3]};
        fit->window_mask |= 1u << j;
    }
}

// Fits a single cascade to a box, with no splits, sticky centres or skip windows involved in its
// shape.
void shadow_fit_box(const ShadowCascadeParams *p, v3 light_dir, const aabb &box, f32 guard_texels, f32 margin,
                    ShadowFit *fit)
{
    fit->count = 1;
    memcpy(fit->sticky_centres, p->sticky_centres, sizeof fit->sticky_centres);
    memcpy(fit->sticky_origin, p->sticky_origin, sizeof fit->sticky_origin);
    const v3 dir = v3_normalize_or_zero(light_dir);
    const mat4 v = shadow_light_basis(dir);
    fit->light_view = v;
    v3 lo{3.4028235e38f, 3.4028235e38f, 3.4028235e38f}, hi{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    for (u32 k = 0; k < 8; k++) {
        // The bits of k choose min or max per axis, so k = 5 is max x, min y, max z.
        const v3 corner{(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y, (k & 4) ? box.max.z : box.min.z};
        const v3 l = rotate(v, corner);
        lo = v3{fminf(lo.x, l.x), fminf(lo.y, l.y), fminf(lo.z, l.z)};
        hi = v3{fmaxf(hi.x, l.x), fmaxf(hi.y, l.y), fmaxf(hi.z, l.z)};
    }
    const f32 half = fmaxf(hi.x - lo.x, hi.y - lo.y) * 0.5f + fmaxf(margin, 0.0f);
    // A flat box still gets a small depth, so the radius cannot become zero.
    const f32 half_depth = fmaxf(hi.z - lo.z, 0.001f) * 0.5f;
    const u32 size = cascade_size(p, 0);
    const f32 s = (f32)size;
    // Enlarges the radius so that guard_texels stay free on each side: 1024 texels with a guard of
    // 4 scale by 1024 / 1016. The divisor is at least 1, even for a guard wider than the map.
    const f32 r = ceilf(s / fmaxf(s - 2.0f * guard_texels, 1.0f) * fmaxf(half, half_depth) * 16.0f) / 16.0f;
    const v3 ls_centre = v3_scale(v3_add(lo, hi), 0.5f);
    // The basis is orthonormal, so its inverse is its transpose; a zero direction gives zero.
    const bool singular = dir.x == 0 && dir.y == 0 && dir.z == 0;
    const v3 c = singular ? v3{0, 0, 0} : rotate_back(v, ls_centre);
    // The box is taken in its own coordinates, so the grid starts at zero.
    const f64 o[3] = {0, 0, 0};
    const f32 reach = fmaxf(p->max_distance * 0.5f, 4.0f * r);
    const ShadowProjection pr = shadow_cascade_projection(v, o, c, r, true, 0, reach, reach, p, size);
    ShadowFittedCascade *fc = &fit->cascades[0];
    fill_cascade(fc, pr, dir, c, r, size, p->max_distance);
    // Depth of the box's side nearest to the light, in the sampling range: one radius above the
    // centre gives 5 / 8 = 0.625. The clamp below holds it within 0..1.
    const f32 ref = (hi.z - pr.centre_depth + 4.0f * r) / (8.0f * r);
    fc->blocker_ref = fminf(fmaxf(ref, 0.0f), 1.0f);
}
