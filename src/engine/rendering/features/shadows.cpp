/*
 * Runs the sun's shadow cascades as a renderer feature: it owns the atlas, an optional cache of
 * static depth, and the uniforms that sampling reads. Each frame shadows_fit places the cascades
 * into caller scratch and plans which cached tiles to redraw, shadows_apply copies that result
 * into the state, and shadows_record uploads it. The fit leaves the shared state alone, so sticky
 * centres and cache bookkeeping move only in the apply. Quality changes and setters edit the
 * parameters; those that can alter the tile layout go through shadows_relayout, which remakes
 * targets and registers the provider again when a handle changed.
 */
#include "engine/rendering/features/shadows.h"

#include "engine/rendering/features/fx_common.h"
#include "lib/vec_math.h"
#include "os/os_log.h"

#include <math.h>
#include <string.h>

static const char *const shadow_outputs[2] = {"jx_shadow", "jx_shadow_raw"};

u32 shadow_filter_mode(i32 filter)
{
    if (filter == SHADOW_FILTER_HARD) return 0;
    if (filter == SHADOW_FILTER_HIGH) return 2;
    // Values other than hard and high land here, so an unknown filter behaves as low.
    return 1;
}

void shadow_state_init(ShadowsState *s, const RendererShadowDesc *d)
{
    // Expects zeroed state: explicit_distances is read below but only ever set to 1 here. A null
    // description acts as an all-zero one, so each field takes its default.
    static const RendererShadowDesc zero{};
    if (!d) d = &zero;
    ShadowCascadeParams *p = &s->params;
    p->tile_size = d->atlas_size ? d->atlas_size : 1024;
    // A cascade may be smaller than its tile but not larger: with 1024 tiles, a request of 512
    // stays 512, while 0 or 2048 becomes 1024.
    for (u32 i = 0; i < 4; i++)
        p->cascade_sizes[i] = d->cascade_size[i] && d->cascade_size[i] <= p->tile_size ? d->cascade_size[i] : p->tile_size;
    p->max_distance = d->max_distance > 0 ? d->max_distance : 200.0f;
    p->most = d->cascade_count >= 1 && d->cascade_count <= 4 ? (u32)d->cascade_count : 4;
    p->bias_scale = d->bias_scale > 0 ? d->bias_scale : 2.0f;
    p->filter_mode = shadow_filter_mode(d->filter);
    p->bias = 0.05f;
    p->normal_bias = 0.4f;
    p->sticky_factor = 0.25f;
    p->sticky_reach = p->max_distance * 0.5f;
    s->strength = 1.0f;
    s->requested_filter = d->filter;
    // One positive distance among the cascades in use makes the whole set explicit; all four are
    // then copied as given, with no log split filling the gaps.
    for (u32 i = 0; i < p->most; i++)
        if (d->cascade_distances[i] > 0) p->explicit_distances = 1;
    if (p->explicit_distances)
        memcpy(p->far, d->cascade_distances, sizeof p->far);
    else
        shadow_log_splits(p, p->most);
    s->input.cascade_count = p->most;
    s->cache.budget = 1;
    for (u32 i = 0; i < 4; i++) s->pcss[i] = v4{1, 1, 1, 0};
}

static const char *depth_format_name(GpuDepthFormat f)
{
    // Indexed by the enum's value, so the order has to follow GpuDepthFormat.
    static const char *const names[4] = {"D32_FLOAT", "D16_UNORM", "D24_UNORM_S8_UINT", "D32_FLOAT_S8X24_UINT"};
    return (u32)f < 4 ? names[f] : "unknown";
}

GpuDepthFormat shadow_choose_depth_format(GpuDepthFormat requested, b32 (*filterable)(GpuDepthFormat))
{
    // The requested format wins if the device can filter it; otherwise the first filterable entry
    // of the order below is taken. With none, the request is returned unchanged after an error is
    // logged, so the caller gets a format either way.
    if (filterable(requested)) return requested;
    static const GpuDepthFormat order[3] = {GPU_DEPTH_FORMAT_D16_UNORM, GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT,
                                            GPU_DEPTH_FORMAT_D32_FLOAT};
    for (GpuDepthFormat f : order) {
        if (!filterable(f)) continue;
        JX_LOG_INFO("rendering", "shadows: depth format % is not filterable here; the atlas uses %",
                    depth_format_name(requested), depth_format_name(f));
        return f;
    }
    JX_LOG_ERROR("rendering", "shadows: no depth format this device can filter; the atlas keeps % and its compares are invalid",
                 depth_format_name(requested));
    return requested;
}

// ---- Static cache. ----

void shadow_cache_set_mask(ShadowStaticCache *c, u32 mask, u32 budget)
{
    // A different mask drops every cached image, including those of cascades present in both
    // masks; they are redrawn on the next plan.
    if (c->mask != mask) c->valid = 0;
    c->mask = mask;
    c->budget = budget;
}

// Chooses the cached cascades to redraw this frame and returns them as bits. The cache itself is
// not written, so the plan takes effect only through shadow_cache_commit. A budget of 0 means no
// limit.
u32 shadow_cache_plan(ShadowStaticCache *c, ShadowFit *fit, u32 count)
{
    // Images made under another cascade count are treated as absent; the commit makes that
    // permanent.
    const u32 valid = count == c->last_count ? c->valid : 0;
    u32 budget = c->budget;
    const bool unlimited = c->budget == 0;
    u32 refresh = 0;
    for (u32 i = 0; i < count && i < 4; i++) {
        const u32 bit = 1u << i;
        if (!(c->mask & bit)) continue;
        ShadowFittedCascade *f = &fit->cascades[i];
        const ShadowFittedCascade *img = &c->image[i];
        // Without a cached image there is nothing to fall back on, so the redraw happens even with
        // the budget spent, and still uses it up. With budget 1, cascade 1 invalid and cascade 2
        // stale, 1 is redrawn and 2 is served from its old image.
        if (!(valid & bit)) {
            refresh |= bit;
            if (budget) budget--;
            continue;
        }
        // Stale means a caster changed, the placement key moved (it holds the light direction too)
        // or the bias differs. The byte compare relies on the key having no padding.
        const bool stale = (c->dirty & bit) || memcmp(&f->key, &img->key, sizeof f->key) != 0 ||
                           memcmp(&f->bias, &img->bias, sizeof f->bias) != 0;
        if (!stale) continue;
        if (unlimited || budget) {
            refresh |= bit;
            if (budget) budget--;
        } else {
            // Served at the placement its cached depth was drawn with.
            const v4 bias = f->bias;
            *f = *img;
            f->bias = bias;
        }
    }
    return refresh;
}

void shadow_cache_commit(ShadowStaticCache *c, const ShadowFit *fit, u32 count, u32 refresh)
{
    // Clearing before the new bits are added leaves only the cascades drawn under the new count
    // valid.
    if (count != c->last_count) {
        c->valid = 0;
        c->last_count = count;
    }
    // Limits the bits to cascades that are both cached and in use: refresh 0110 with mask 1110 and
    // count 2 leaves 0010.
    const u32 bits = refresh & c->mask & ((1u << (count < 4 ? count : 4)) - 1u);
    for (u32 i = 0; i < 4; i++)
        if (bits & (1u << i)) c->image[i] = fit->cascades[i];
    c->valid |= bits;
    c->dirty &= ~bits;
}

// Marks the cached cascades whose volume the box may touch. It tests the planes each image was
// drawn with, not the latest fit, because that is the depth the change affects.
void shadow_cache_invalidate_box(ShadowStaticCache *c, const aabb *b)
{
    for (u32 i = 0; i < 4; i++) {
        const u32 bit = 1u << i;
        if (!(c->valid & bit) || (c->dirty & bit)) continue;
        bool touches = true;
        for (const v4 &pl : c->image[i].planes) {
            // Takes the box corner farthest along the plane normal; if even that one is outside,
            // the whole box is. For plane (1, 0, 0, 5) and a box with max.x = -6, -6 < -5 rejects
            // it. A box near a frustum corner can pass while outside, which costs only an extra
            // redraw.
            const v3 far{pl.x > 0 ? b->max.x : b->min.x, pl.y > 0 ? b->max.y : b->min.y, pl.z > 0 ? b->max.z : b->min.z};
            if (pl.x * far.x + pl.y * far.y + pl.z * far.z < -pl.w) {
                touches = false;
                break;
            }
        }
        if (touches) c->dirty |= bit;
    }
}

// ---- Provider callbacks. ----

void shadows_fit(void *user, const Camera *camera, const f32 light_dir[3], RendererShadowCascades *out, void *scratch)
{
    ShadowsState *s = (ShadowsState *)user;
    ShadowFitScratch *sc = (ShadowFitScratch *)scratch;
    // Both outputs are cleared first, so the early returns below report zero cascades and empty
    // masks.
    memset(out, 0, sizeof *out);
    if (!sc) return;
    memset(sc, 0, sizeof *sc);
    const ShadowCascadeParams *p = &s->params;
    const v3 dir{light_dir[0], light_dir[1], light_dir[2]};
    // A zero direction has no basis: no cascades this frame rather than NaN matrices.
    if (!(v3_dot(dir, dir) > 0.0f) || !isfinite(v3_dot(dir, dir))) return;
    if (s->fit_bounds_active) {
        const aabb &b = s->fit_bounds;
        const v3 d = v3_normalize_or_zero(dir);
        // The box's extent along the light, the longest distance between a caster and a receiver
        // inside it. Times the sun size it bounds the penumbra: a 10 x 4 x 10 box lit straight
        // down has depth 4, and sun size 0.01 gives a margin of 0.04.
        const f32 depth = fabsf(d.x) * (b.max.x - b.min.x) + fabsf(d.y) * (b.max.y - b.min.y) +
                          fabsf(d.z) * (b.max.z - b.min.z);
        const f32 margin = (s->soft_off ? 0.0f : s->sun_size) * depth;
        shadow_fit_box(p, dir, b, 4.0f, margin, &sc->fit);
    } else {
        RendererView view;
        renderer_view_from_camera(&view, camera, &camera->proj, 0, 0, 0, nullptr);
        shadow_fit_view(p, dir, &view, shadow_effective_cascade_count(p), &sc->fit);
    }
    ShadowFit *f = &sc->fit;
    for (u32 i = 0; i < f->count; i++) {
        ShadowFittedCascade *c = &f->cascades[i];
        // Bias grows with the texel, so coarse cascades get more. A 0.1 texel with the defaults
        // 0.05, 0.4 and scale 2 gives 0.01 and 0.08. This has to precede the plan, which compares
        // the bias with the cached one.
        c->bias = v4{c->texel_size * p->bias * p->bias_scale, c->texel_size * p->normal_bias * p->bias_scale, 0, 0};
    }
    // The record keeps the fitted values; the plan may put cached placements into the scratch.
    out->count = f->count;
    out->atlas_size = p->tile_size;
    const u32 cols = p->columns ? p->columns : 1;
    for (u32 i = 0; i < f->count; i++) {
        const ShadowFittedCascade *c = &f->cascades[i];
        out->view_proj[i] = c->sampling;
        memcpy(out->frusta[i], c->planes, sizeof out->frusta[i]);
        // Tiles run row by row at full tile spacing, while the rectangle covers only the cascade's
        // own size. With two columns of 1024, cascade 3 starts at (1024, 1024).
        out->atlas_rect[i][0] = (f32)(p->tile_size * (i % cols));
        out->atlas_rect[i][1] = (f32)(p->tile_size * (i / cols));
        out->atlas_rect[i][2] = out->atlas_rect[i][3] = (f32)c->size;
        out->params[i] = c->bias;
        out->extent[i] = c->radius;
        out->texels[i] = c->size;
    }
    out->atlas_extra[0] = 0.0f;
    out->atlas_extra[1] = 1.0f;
    out->texel_scale = p->bias_scale;
    out->light_space = f->light_view;
    for (u32 j = 1; j < 4; j++) memcpy(out->inner_rect[j - 1], &f->windows[j], 16);
    out->inner_mask = f->window_mask;
    if (s->static_target.id) {
        sc->refresh = shadow_cache_plan(&s->cache, f, f->count);
        const u32 low = (1u << f->count) - 1u;
        // Cached cascades that are not redrawn keep their static depth: mask 1110 with refresh
        // 0010 and four cascades gives 1100.
        out->keep_mask = s->cache.mask & ~sc->refresh & low;
        out->rebuild_mask = sc->refresh;
    }
}

void shadows_apply(void *user, void *scratch)
{
    ShadowsState *s = (ShadowsState *)user;
    // Without scratch there was no fit, so sampling is switched off through the count and the rest
    // of the state stays as it was.
    if (!scratch) {
        s->input.cascade_count = 0;
        return;
    }
    const ShadowFitScratch *sc = (const ShadowFitScratch *)scratch;
    const ShadowFit *f = &sc->fit;
    ShadowCascadeParams *p = &s->params;
    // The fit moved the sticky group in its own copy; storing it here makes the next fit start
    // from the moved centres. A box fit does not use the group, so it must not overwrite it.
    if (p->sticky_mask && !s->fit_bounds_active) {
        memcpy(p->sticky_centres, f->sticky_centres, sizeof p->sticky_centres);
        memcpy(p->sticky_origin, f->sticky_origin, sizeof p->sticky_origin);
    }
    ShadowInputBlock *b = &s->input;
    const u32 cols = p->columns ? p->columns : 1, rows = p->rows ? p->rows : 1;
    // All four slots are written, so a drop in the cascade count leaves no stale matrices or
    // planes behind.
    for (u32 i = 0; i < 4; i++) {
        const bool live = i < f->count;
        const ShadowFittedCascade *c = &f->cascades[i];
        b->sampling[i] = live ? c->sampling : mat4{};
        b->cascade_splits[i] = live ? c->far_distance : 0.0f;
        b->cascade_atlas_mul_add[i] = live ? c->atlas_mul_add : v4{0, 0, 0, 0};
        s->caster[i] = live ? c->caster : mat4{};
        memcpy(s->planes[i], c->planes, sizeof s->planes[i]);
        if (!live) memset(s->planes[i], 0, sizeof s->planes[i]);
        s->centres[i] = live ? c->centre : v4{0, 0, 0, 0};
        s->radii[i] = live ? c->radius : 0.0f;
        s->pcss[i] = live ? v4{2.0f * c->radius, c->depth_range, c->blocker_ref,
                               s->fit_bounds_active ? 8.0f * c->radius : c->radius}
                          : v4{1, 1, 1, 0};
    }
    b->cascade_count = f->count;
    b->atlas_resolution_rcp[0] = 1.0f / (f32)(p->tile_size * cols);
    b->atlas_resolution_rcp[1] = 1.0f / (f32)(p->tile_size * rows);
    s->light_view = f->light_view;
    memcpy(s->windows, f->windows, sizeof s->windows);
    s->window_mask = f->window_mask;
    s->applied = 1;
    // Commits the placements from the same scratch the plan edited, and only for the redrawn
    // cascades, so each image matches its depth.
    shadow_cache_commit(&s->cache, f, f->count, sc->refresh);
}

void shadows_invalidate_box(void *user, const aabb *box) { shadow_cache_invalidate_box(&((ShadowsState *)user)->cache, box); }

void shadows_invalidate_cascades(void *user, u32 mask) { ((ShadowsState *)user)->cache.dirty |= mask & 15u; }

// ---- Layout. ----

bool shadow_atlas_layout(ShadowsState *s, u32 n)
{
    // One cascade takes a 1x1 grid, two take 2x1, three or four take 2x2, so going from 3 to 4
    // keeps the atlas. True means the atlas handle changed, and the caller has to publish and
    // register it again.
    const u32 cols = n < 2 ? 1 : 2, rows = n < 3 ? 1 : 2;
    ShadowCascadeParams *p = &s->params;
    if (s->atlas.id && p->columns == cols && p->rows == rows) return false;
    if (s->atlas.id) gpu_destroy_render_target(s->atlas);
    p->columns = cols;
    p->rows = rows;
    GpuRenderTargetDesc d{};
    d.name = "shadow atlas";
    d.width = p->tile_size * cols;
    d.height = p->tile_size * rows;
    d.depth_only = 1;
    d.needs_depth = 1;
    d.depth_format = (GpuDepthFormat)s->depth_format;
    d.sample_count = 1;
    s->atlas = gpu_make_render_target(&d);
    return true;
}

void shadows_publish(RendererState *r, ShadowsState *s)
{
    const GpuTexture depth = gpu_get_render_target_depth(s->atlas);
    for (const char *name : shadow_outputs) renderer_feature_publish(r, s->feature, name, depth);
}

void shadows_register_provider(RendererState *r, ShadowsState *s)
{
    // The provider carries the target handles by value, so this has to run again whenever the
    // atlas or the static cache is remade.
    RendererShadowProvider sp{};
    sp.user = s;
    sp.atlas = s->atlas;
    sp.depth_format = s->depth_format;
    sp.view_count = s->params.most;
    sp.scratch_size = sizeof(ShadowFitScratch);
    sp.fit = shadows_fit;
    sp.apply = shadows_apply;
    sp.static_cache = s->static_target;
    sp.caster_changed = shadows_invalidate_box;
    sp.invalidate = shadows_invalidate_cascades;
    renderer_set_shadow_provider(r, s->feature, &sp);
}

void shadows_relayout(RendererState *r, ShadowsState *s)
{
    ShadowCascadeParams *p = &s->params;
    // Box fitting uses a single cascade and suspends the sticky group; the request is kept in
    // sticky_request and returns once the bounds are cleared.
    const u32 target = s->fit_bounds_active ? 0 : s->sticky_request;
    if (target != p->sticky_mask) {
        p->sticky_mask = target & 15u;
        p->sticky_factor = 0.25f;
        p->sticky_reach = p->max_distance * 0.5f;
        s->cache.dirty = 15;
    }
    const u32 n = shadow_effective_cascade_count(p);
    u32 mask;
    bool remade;
    if (s->fit_bounds_active) {
        mask = 1;
        remade = shadow_atlas_layout(s, 1);
    } else {
        // Sticky cascades are the ones worth caching; bits past the count are cut, so request 1110
        // with two cascades gives 0010.
        mask = (s->sticky_request | p->sticky_mask) & ((1u << n) - 1u);
        remade = shadow_atlas_layout(s, n);
    }
    if (remade) {
        // The cache shares the atlas's dimensions and cannot outlive a new layout. Clearing the
        // handle lets the block below create a matching one if any cascade is still cached.
        if (s->static_target.id) gpu_destroy_render_target(s->static_target);
        s->static_target = GpuRenderTarget{};
        s->cache.dirty = 15;
        shadows_publish(r, s);
    }
    if (mask != p->static_mask) {
        p->static_mask = mask;
        shadow_cache_set_mask(&s->cache, mask, 1);
    }
    bool made_cache = false;
    if (mask && !s->static_target.id) {
        GpuRenderTargetDesc d{};
        d.name = "shadow static cache";
        d.width = p->tile_size * p->columns;
        d.height = p->tile_size * p->rows;
        d.depth_only = 1;
        d.needs_depth = 1;
        d.depth_format = (GpuDepthFormat)s->depth_format;
        d.sample_count = 1;
        s->static_target = gpu_make_render_target(&d);
        made_cache = true;
    }
    if (remade || made_cache) shadows_register_provider(r, s);
}

void shadows_on_quality(RendererState *r, RendererQuality q, void *user)
{
    ShadowsState *s = (ShadowsState *)user;
    ShadowCascadeParams *p = &s->params;
    // The cap has to be set before the splits and the effective count are computed, since the
    // sticky bits and the layout follow from that count.
    p->quality_cap = q == RENDERER_QUALITY_LOW ? 2 : 0;
    shadow_recompute_splits(p);
    const u32 n = shadow_effective_cascade_count(p);
    i32 filter;
    if (n < 2) {
        s->sticky_request = 0;
        filter = q == RENDERER_QUALITY_LOW ? SHADOW_FILTER_HARD : q == RENDERER_QUALITY_MEDIUM ? SHADOW_FILTER_LOW
                                                                                                : SHADOW_FILTER_HIGH;
    } else if (q == RENDERER_QUALITY_LOW) {
        // Low quality makes only the last cascade sticky, and the other levels all but the first:
        // four cascades give 1110.
        s->sticky_request = 1u << (n - 1);
        filter = SHADOW_FILTER_HARD;
    } else {
        s->sticky_request = ((1u << n) - 1u) & ~1u;
        filter = q == RENDERER_QUALITY_MEDIUM ? SHADOW_FILTER_LOW : SHADOW_FILTER_HIGH;
    }
    shadows_relayout(r, s);
    // Replaces any filter chosen earlier through renderer_shadows_set_filter.
    s->requested_filter = filter;
    p->filter_mode = shadow_filter_mode(filter);
    s->soft_off = q == RENDERER_QUALITY_LOW ? 1 : 0;
}

void shadows_record(RendererState *r, const RendererRecordContext *ctx, void *user)
{
    ShadowsState *s = (ShadowsState *)user;
    ShadowInputBlock *b = &s->input;
    b->atlas_index = gpu_get_render_target_srv_index(s->atlas);
    b->color[0] = s->shadow_color.r, b->color[1] = s->shadow_color.g, b->color[2] = s->shadow_color.b;
    b->strength = s->strength;
    b->bias_scale = s->params.bias_scale;
    const u32 jitter = renderer_has_jitter_source(r);
    // A hard request is raised to the low filter while a jitter source exists. Deciding this on
    // each record lets it return to hard when the source goes away.
    if (s->requested_filter == SHADOW_FILTER_HARD) s->params.filter_mode = jitter ? 1 : 0;
    b->filter_mode = s->params.filter_mode;
    // The added 1 keeps an active dither apart from 0, which means no jitter: a jitter of 0.25
    // gives 1.75.
    b->cascade_dither = jitter ? fmodf(renderer_current_jitter(r).x + 0.5f, 1.0f) + 1.0f : 0.0f;
    b->zero = 0;
    renderer_set_uniforms(r, s->feature, "_JxShadowInput", b, sizeof *b);
    ShadowPcssBlock pc{};
    memcpy(pc.cascades, s->pcss, sizeof pc.cascades);
    pc.sun_size = s->soft_off ? 0.0f : s->sun_size;
    // Turns the sample pattern by a fixed step each frame and wraps it to one turn: frame 3 gives
    // 7.1999, wrapped to about 0.9167.
    pc.rotation = fmodf((f32)(ctx ? ctx->frame : 0) * 2.3999631f, 6.2831855f);
    renderer_set_uniforms(r, s->feature, "_JxShadowPcss", &pc, sizeof pc);
}

void shadows_destroy(RendererState *, void *user)
{
    ShadowsState *s = (ShadowsState *)user;
    // The handles live in the state, so the targets go before it is freed.
    if (s->static_target.id) gpu_destroy_render_target(s->static_target);
    if (s->atlas.id) gpu_destroy_render_target(s->atlas);
    fx_state_free(s->allocator, s);
}

int shadows_active(void *user) { return ((ShadowsState *)user)->enabled ? 1 : 0; }

// ---- Setters. ----

ShadowsState *renderer_shadows_state(RendererState *r)
{
    return (ShadowsState *)renderer_feature_state(r, renderer_find_feature(r, "jx_shadows"));
}

void renderer_shadows_set_light_params(RendererState *r, f32 strength, f32 bias, f32 normal_bias)
{
    ShadowsState *s = renderer_shadows_state(r);
    if (!s) return;
    // Zero or negative arguments leave the current value, so strength cannot be set to 0 here.
    // Both biases are in texels, as the fit multiplies them by the texel size.
    if (strength > 0) s->strength = strength;
    if (bias > 0) s->params.bias = bias;
    if (normal_bias > 0) s->params.normal_bias = normal_bias;
}

void renderer_shadows_set_sun_size(RendererState *r, f32 angle_deg)
{
    ShadowsState *s = renderer_shadows_state(r);
    // Stores the tangent of half the angle, the factor being pi / 360: 2 degrees gives tan(1
    // degree), about 0.0175. Zero or less gives a sun without width.
    if (s) s->sun_size = angle_deg > 0 ? tanf(angle_deg * 0.008726646f) : 0.0f;
}

void renderer_shadows_set_filter(RendererState *r, i32 filter)
{
    ShadowsState *s = renderer_shadows_state(r);
    if (!s) return;
    s->requested_filter = filter;
    s->params.filter_mode = shadow_filter_mode(filter);
}

void renderer_shadows_set_fit_bounds(RendererState *r, const aabb *bounds)
{
    ShadowsState *s = renderer_shadows_state(r);
    if (!s) return;
    // Null and an all-zero box both turn box fitting off. The loop reads min and max as six
    // consecutive floats.
    const aabb b = bounds ? *bounds : aabb{};
    const f32 *v = &b.min.x;
    u32 active = 0;
    for (u32 i = 0; i < 6; i++) active |= v[i] != 0.0f;
    // Returns early when nothing changes: still off, or on with an identical box.
    if (active == s->fit_bounds_active && (!active || memcmp(&b, &s->fit_bounds, sizeof b) == 0)) return;
    s->fit_bounds_active = active;
    s->fit_bounds = active ? b : aabb{};
    shadows_relayout(r, s);
}

void renderer_shadows_set_cascades(RendererState *r, const ColorF32 *color, u32 count, const v3 *fractions,
                                   f32 max_distance)
{
    ShadowsState *s = renderer_shadows_state(r);
    if (!s) return;
    // Taken before the edits, so the targets are laid out again only if the effective count really
    // changed; new colours or distances alone need no relayout.
    const u32 before = shadow_effective_cascade_count(&s->params);
    if (color) s->shadow_color = *color;
    shadow_set_cascades(&s->params, count, fractions);
    shadow_set_max_distance(&s->params, max_distance);
    if (shadow_effective_cascade_count(&s->params) != before) shadows_relayout(r, s);
}
