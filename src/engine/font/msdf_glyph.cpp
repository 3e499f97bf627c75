// The MTSDF glyph cell: shape loading, framing, the distance field with per-contour
// perpendicular-distance selectors, sign correction and error correction.
//
// Texels are visited in a serpentine order and every edge remembers its last measurement, so
// an edge that cannot beat the current minimum (everything grown by the distance moved) is
// skipped without measuring it; each contour's selectors keep their previous minimum, grown
// the same way. Comparisons are written exactly as the field depends on them: changing the
// order of offers or the tie rules changes the bytes that cached glyph pages hold.
#include "engine/font/msdf_glyph.h"

#include "engine/font/msdf_vec.h"
#include "lib/memory.h"

#include <string.h>

// A request for zero bytes becomes 16, so a shape with no contours or edges still asks for a real
// block. The edge caches and the correction stencil are read before anything writes them, so both
// rely on this memory arriving zeroed.
static void *grab(Allocator *allocator, u64 bytes)
{
    return allocator->alloc(allocator->user, bytes ? bytes : 16, 16, 1);
}

// ---- Shape loading and framing --------------------------------------------------------------

static void reverse_contour(MsdfContour *c)
{
    // Edge order and the points inside each edge are both reversed, so each edge still ends where
    // the next begins: A-B, B-C, C-A becomes A-C, C-B, B-A. The ternary keeps an empty contour
    // from wrapping count - 1.
    for (u32 i = 0, j = c->count ? c->count - 1 : 0; i < j; ++i, --j) {
        MsdfEdge t = c->edges[i];
        c->edges[i] = c->edges[j];
        c->edges[j] = t;
    }
    for (u32 i = 0; i < c->count; ++i) {
        MsdfEdge *e = &c->edges[i];
        for (i32 a = 0, b = e->degree; a < b; ++a, --b) {
            MsdfPoint t = e->p[a];
            e->p[a] = e->p[b];
            e->p[b] = t;
        }
    }
}

// Fills r with the outline in font units and its advance in em. Returns 0 when the face gives no
// outline, except for the sentinel, which uses glyph 0 and falls back to a drawn box. Normalising
// comes before the bounds and the direction test, since both must see the final edges.
i32 msdf_load_glyph_shape(MsdfGlyphRaster *r, const FontGlyphOps *ops, u32 code_point,
                          f64 em_scale, Allocator *allocator)
{
    i32 glyph = code_point == MSDF_SENTINEL_CODEPOINT ? 0 : ops->glyph_index(ops->user, code_point);
    i32 advance = ops->advance(ops->user, glyph);
    if (!ops->outline(ops->user, glyph, &r->shape, allocator)) {
        if (code_point != MSDF_SENTINEL_CODEPOINT) return 0;
        if (!msdf_missing_glyph_box(&r->shape, advance, em_scale, allocator)) return 0;
    }
    r->codepoint = code_point;
    r->advance = advance * em_scale;
    r->em_scale = em_scale;
    msdf_shape_normalize(&r->shape, allocator);

    MsdfBox box = MSDF_EMPTY_BOX;
    for (u32 ci = 0; ci < r->shape.contour_count; ++ci) {
        const MsdfContour *c = &r->shape.contours[ci];
        for (u32 i = 0; i < c->count; ++i) msdf_edge_bounds(&c->edges[i], &box);
    }
    r->bounds = box;

    if (r->shape.contour_count > 0) {
        // A point outside the bounds must measure negative; if it does not, the outline runs
        // the other way (CFF) and every contour is turned round.
        MsdfPoint outer{box.left - (box.right - box.left) - 1, box.bottom - (box.top - box.bottom) - 1};
        MsdfSignedDistance closest = MSDF_EMPTY_DISTANCE;
        for (u32 ci = 0; ci < r->shape.contour_count; ++ci) {
            const MsdfContour *c = &r->shape.contours[ci];
            for (u32 i = 0; i < c->count; ++i) {
                f64 param;
                MsdfSignedDistance d = msdf_edge_signed_distance(&c->edges[i], outer, &param);
                if (msdf_distance_closer(d, closest)) closest = d;
            }
        }
        // All contours turn together, so a hole keeps the opposite direction to the contour around
        // it. The bounds stay valid because reversing moves no point.
        if (closest.distance > 0) {
            for (u32 ci = 0; ci < r->shape.contour_count; ++ci) reverse_contour(&r->shape.contours[ci]);
        }
    }
    r->has_shape = 1;
    return 1;
}

// A pixel count from a double: sizes far past any cell (huge or non-finite outline
// coordinates) become a billion instead of overflowing the integer.
static i32 pixel_count(f64 v) { return v < 1e9 ? (i32)v : 1000000000; }

// Chooses size and placement so that (point + translate) * scale gives pixels. With em_size 32,
// em_scale 1/1000 and a range of 4 pixels, s is 0.032 pixels per font unit and h is 62.5 font
// units, the distance kept on either side of the outline.
void msdf_glyph_frame(MsdfGlyphRaster *r, f64 em_size, f64 range_pixels, f64 miter_limit, f64 margin)
{
    f64 s = em_size * r->em_scale;
    f64 h = range_pixels / 2 / s;
    r->scale = s;
    r->range_lower = -h;
    r->range_upper = h;
    r->margin = margin;
    MsdfBox b = r->bounds;
    if (b.right <= b.left || b.top <= b.bottom) {
        r->width = r->height = 0;
        r->translate = {0, 0};
        return;
    }
    MsdfBox box{b.left - h, b.bottom - h, b.right + h, b.top + h};
    // Must follow the growth by h: it can only widen a box that already holds the plain range, for
    // sharp corners whose perpendicular distances reach further out.
    if (miter_limit > 0) msdf_shape_bound_miters(&box, &r->shape, h, miter_limit, 1);
    f64 w = (box.right - box.left) * s + 2 * margin;
    // One spare pixel is added and split between the sides. A grown box 625 units wide at 0.032
    // gives w = 20, so width is 21 and the outline sits half a pixel further in. translate.x reads
    // the width just set.
    r->width = pixel_count(ceil(w)) + 1;
    r->translate.x = (r->width - w) / 2 / s - box.left + margin / s;
    // Vertically the box is not centred: y0 is a whole number, so font y = 0 lands exactly on a
    // texel boundary. A grown box from -262.5 to 762.5 at 0.032 gives y0 = floor(-8.9) = -9 and
    // height ceil(24.9) + 9 = 34, with the baseline 9 rows up.
    f64 y0 = floor((box.bottom - margin / s) * s - 0.5);
    r->height = pixel_count(ceil((box.top + margin / s) * s + 0.5) - y0);
    r->translate.y = -y0 / s;
}

// ---- The field ------------------------------------------------------------------------------

namespace {

// What the field needs of an edge at every texel, worked out once per glyph.
struct EdgeInfo {
    const MsdfEdge *edge;
    MsdfPoint start, end;
    MsdfPoint s0, s1;       // unit directions at the start and the end
    MsdfPoint start_bisector; // unit bisector of the previous edge's end and s0
    MsdfPoint end_bisector;   // unit bisector of s1 and the next edge's start
};

// What one colour channel knows at the current point: the closest edge by true distance, plus the
// best perpendicular distance on either side of zero. channel_distance turns these into one
// number.
struct Channel {
    MsdfSignedDistance min;
    f64 neg; // largest negative perpendicular distance
    f64 pos; // smallest positive perpendicular distance
    // Null while min is only a bound carried over from the previous texel; param means nothing
    // then.
    const EdgeInfo *edge;
    f64 param;
};

// One contour's channels, kept from texel to texel. The distances are valid for p only, so
// selector_reset must run before edges are offered at a new point.
struct SelectorSet {
    MsdfPoint p;
    Channel ch[3];
};

// The last real measurement of one edge. p is where that was taken, not the last texel visited, so
// movement over skipped texels adds up. a_pd and b_pd are meaningful only while the matching
// domain is positive.
struct EdgeCache {
    MsdfPoint p;
    f64 abs_distance;
    f64 a_domain, b_domain;
    f64 a_pd, b_pd;
};

// One texel's result: a distance for each colour channel, and the plain nearest distance that goes
// into the fourth channel.
struct Dist4 {
    f64 c[3];
    f64 true_distance;
};

} // namespace

// The limits are as wide as they go, so the first perpendicular distance offered on either side
// replaces them.
static const Channel EMPTY_CHANNEL = {MSDF_EMPTY_DISTANCE, -MSDF_HUGE, MSDF_HUGE, nullptr, 0};

// The median is the distance the three channels stand for together; its sign says whether the
// point is inside.
static f64 scalar(const Dist4 &d) { return f_median(d.c[0], d.c[1], d.c[2]); }

// The last control point is p[degree], whatever the kind of edge. In a contour with a single edge,
// prev, edge and next are all the same edge, and its two ends form the corner.
static EdgeInfo edge_info(const MsdfEdge *prev, const MsdfEdge *edge, const MsdfEdge *next)
{
    EdgeInfo info;
    info.edge = edge;
    info.start = edge->p[0];
    info.end = edge->p[edge->degree];
    info.s0 = v_normalize(msdf_edge_direction(edge, 0));
    info.s1 = v_normalize(msdf_edge_direction(edge, 1));
    MsdfPoint prev_dir = v_normalize(msdf_edge_direction(prev, 1));
    MsdfPoint next_dir = v_normalize(msdf_edge_direction(next, 0));
    info.start_bisector = v_normalize(v_add(prev_dir, info.s0));
    info.end_bisector = v_normalize(v_add(info.s1, next_dir));
    return info;
}

static void selector_reset(SelectorSet *s, MsdfPoint p)
{
    // A distance changes by no more than the point moves, so growing the old minimum by the move
    // gives a bound the nearest edge can still meet; the extra 0.1% absorbs rounding. A minimum of
    // -3 after a move of 1 becomes -4.001, with neg and pos at -4.001 and 4.001.
    f64 delta = v_len(v_sub(p, s->p)) * 1.001;
    for (Channel &c : s->ch) {
        c.min.distance += (c.min.distance > 0 ? 1.0 : -1.0) * delta;
        c.neg = -fabs(c.min.distance);
        c.pos = fabs(c.min.distance);
        c.edge = nullptr;
        c.param = 0;
    }
    s->p = p;
}

// The relevance test written on the squared distance moved, so the square root is only
// taken for edges that are measured: delta >= x becomes x <= 0 or delta^2 >= x^2.
static bool at_least(f64 delta2, f64 x) { return x <= 0 || delta2 >= x * x; }

// Decides from the cached measurement whether the edge could change channel c. It must err towards
// true: a wrong skip would leave the channel with a distance that is too large.
static bool edge_relevant(const EdgeCache &cache, const Channel &c, f64 delta2)
{
    // An edge last measured at 10, against a minimum of 4, can matter only after a move of at
    // least 6. A zeroed cache has abs_distance 0, so the test passes and the first visit always
    // measures.
    if (at_least(delta2, cache.abs_distance - fabs(c.min.distance))) return true;
    // If the point moved further than its distance to a bisector it may have crossed it, and the
    // cached domain sign can no longer be relied on.
    if (cache.a_domain * cache.a_domain < delta2 || cache.b_domain * cache.b_domain < delta2) return true;
    auto side = [&](f64 domain, f64 pd) {
        if (!(domain > 0)) return false;
        // The perpendicular distance must be able to reach the best one on its own side: with pd =
        // -7 and neg = -3, a move of 4 is needed.
        return pd >= 0 ? at_least(delta2, pd - c.pos) : at_least(delta2, c.neg - pd);
    };
    return side(cache.a_domain, cache.a_pd) || side(cache.b_domain, cache.b_pd);
}

// Exactly zero counts for both sides, so neg stays at or below zero and pos at or above it. Equal
// offers change nothing.
static void offer_perpendicular(Channel &c, f64 pd)
{
    if (pd <= 0 && pd > c.neg) c.neg = pd;
    if (pd >= 0 && pd < c.pos) c.pos = pd;
}

// Offers one edge to the channels its colour names. It is measured at most once for all of them,
// and the cache is refreshed only when it is measured. An edge with no colour bits is never
// measured.
static void selector_add_edge(SelectorSet *s, EdgeCache *cache, const EdgeInfo *info)
{
    const MsdfEdge *edge = info->edge;
    MsdfPoint p = s->p;
    MsdfPoint moved = v_sub(p, cache->p);
    // The 1.001 allowance is squared because it multiplies a squared length.
    f64 delta2 = v_dot(moved, moved) * (1.001 * 1.001);
    bool relevant = false;
    for (i32 k = 0; k < 3 && !relevant; ++k) {
        if ((edge->color >> k) & 1) relevant = edge_relevant(*cache, s->ch[k], delta2);
    }
    if (!relevant) return;

    f64 param;
    MsdfSignedDistance d = msdf_edge_signed_distance(edge, p, &param);
    for (i32 k = 0; k < 3; ++k) {
        if (((edge->color >> k) & 1) && msdf_distance_closer(d, s->ch[k].min)) {
            s->ch[k].min = d;
            s->ch[k].edge = info;
            s->ch[k].param = param;
        }
    }
    cache->p = p;
    cache->abs_distance = fabs(d.distance);

    MsdfPoint a = v_sub(p, info->start), b = v_sub(p, info->end);
    // Positive on this edge's side of the corner bisector. The end test is negated because its
    // bisector points onwards, out of the edge, so both domains are positive in the region that
    // belongs to the edge.
    f64 a_domain = v_dot(a, info->start_bisector);
    f64 b_domain = -v_dot(b, info->end_bisector);
    cache->a_domain = a_domain;
    cache->b_domain = b_domain;
    if (a_domain > 0) {
        f64 pd = d.distance;
        f64 cross = v_cross(a, info->s0);
        // Only a point behind the start can use the tangent line extended backwards, and only if
        // that line is nearer than the edge. For a straight edge leaving (0,0) along +x and the
        // point (-3,4), the true distance is 5 and the line is 4 away, so a magnitude of 4 is
        // offered.
        if (v_dot(a, info->s0) < 0 && fabs(cross) < fabs(d.distance)) {
            pd = cross;
            for (i32 k = 0; k < 3; ++k) {
                if ((edge->color >> k) & 1) offer_perpendicular(s->ch[k], pd);
            }
        }
        // Stored even when nothing was offered; it is then the true distance, which edge_relevant
        // uses as the value to compare later moves against.
        cache->a_pd = pd;
    }
    if (b_domain > 0) {
        f64 pd = d.distance;
        f64 cross = v_cross(b, info->s1);
        if (v_dot(b, info->s1) > 0 && fabs(cross) < fabs(d.distance)) {
            pd = cross;
            for (i32 k = 0; k < 3; ++k) {
                if ((edge->color >> k) & 1) offer_perpendicular(s->ch[k], pd);
            }
        }
        cache->b_pd = pd;
    }
}

// The sign of the nearest distance picks the side, and that side's best perpendicular distance is
// the start value. The nearest edge replaces it if smaller in magnitude, measured to its extended
// tangent when param falls outside 0 to 1. Without an edge only the stored limits count.
static f64 channel_distance(const Channel &c, MsdfPoint p)
{
    f64 result = c.min.distance >= 0 ? c.pos : c.neg;
    if (c.edge) {
        f64 d = c.min.distance;
        const EdgeInfo *e = c.edge;
        if (c.param < 0) {
            MsdfPoint a = v_sub(p, e->start);
            if (v_dot(a, e->s0) < 0) {
                f64 v = v_cross(a, e->s0);
                if (fabs(v) <= fabs(d)) d = v;
            }
        } else if (c.param > 1) {
            MsdfPoint b = v_sub(p, e->end);
            if (v_dot(b, e->s1) > 0) {
                f64 v = v_cross(b, e->s1);
                if (fabs(v) <= fabs(d)) d = v;
            }
        }
        if (fabs(d) < fabs(result)) result = d;
    }
    return result;
}

static Dist4 selector_distance(const SelectorSet &s)
{
    Dist4 d;
    for (i32 k = 0; k < 3; ++k) d.c[k] = channel_distance(s.ch[k], s.p);
    // An edge may be missing from one or two channels, so the true distance takes the closest of
    // the three minima.
    MsdfSignedDistance t = s.ch[0].min;
    if (msdf_distance_closer(s.ch[1].min, t)) t = s.ch[1].min;
    if (msdf_distance_closer(s.ch[2].min, t)) t = s.ch[2].min;
    d.true_distance = t.distance;
    return d;
}

// Both sets must stand at the same point, since p is neither compared nor changed. The min, edge
// and param of a channel move together: param has no meaning for another edge.
static void selector_merge(SelectorSet *into, const SelectorSet &other)
{
    for (i32 k = 0; k < 3; ++k) {
        Channel &a = into->ch[k];
        const Channel &b = other.ch[k];
        if (msdf_distance_closer(b.min, a.min)) {
            a.min = b.min;
            a.edge = b.edge;
            a.param = b.param;
        }
        if (b.neg > a.neg) a.neg = b.neg;
        if (b.pos < a.pos) a.pos = b.pos;
    }
}

// One entry per contour in each array. The sets carry over between texels, dists is rewritten at
// every texel, and windings is filled once.
struct FieldState {
    u32 contour_count;
    SelectorSet *sets;
    Dist4 *dists;
    i32 *windings;
};

// Joins the contours' distances so that overlapping contours and holes do not spoil each other.
// Between a ring's outer contour at +5 and its hole at +2, inner gives 5, and the loop over other
// windings lowers it to the hole's 2. That equals the plain merge, which is returned.
static Dist4 combine_contours(const MsdfShape *shape, FieldState *st, MsdfPoint p)
{
    SelectorSet all{p, {EMPTY_CHANNEL, EMPTY_CHANNEL, EMPTY_CHANNEL}};
    SelectorSet inner = all, outer = all;
    for (u32 i = 0; i < shape->contour_count; ++i) {
        st->dists[i] = selector_distance(st->sets[i]);
        f64 s = scalar(st->dists[i]);
        selector_merge(&all, st->sets[i]);
        if (st->windings[i] > 0 && s >= 0) selector_merge(&inner, st->sets[i]);
        if (st->windings[i] < 0 && s <= 0) selector_merge(&outer, st->sets[i]);
    }
    Dist4 shape_d = selector_distance(all);
    Dist4 inner_d = selector_distance(inner), outer_d = selector_distance(outer);
    f64 in = scalar(inner_d), out = scalar(outer_d);
    Dist4 result;
    i32 winding;
    if (in >= 0 && fabs(in) <= fabs(out)) {
        result = inner_d;
        winding = 1;
        for (u32 i = 0; i < shape->contour_count; ++i) {
            f64 s = scalar(st->dists[i]);
            // Among contours of the same winding the deepest one wins, provided it is nearer than
            // the opposite group. Inside two overlapping contours at 1 and 6, the merged value 1
            // comes from an edge buried in the other contour, so 6 replaces it.
            if (st->windings[i] > 0 && s > scalar(result) && fabs(s) < fabs(out)) result = st->dists[i];
        }
    } else if (out <= 0 && fabs(out) < fabs(in)) {
        result = outer_d;
        winding = -1;
        for (u32 i = 0; i < shape->contour_count; ++i) {
            f64 s = scalar(st->dists[i]);
            if (st->windings[i] < 0 && s < scalar(result) && fabs(s) < fabs(in)) result = st->dists[i];
        }
    } else {
        return shape_d;
    }
    for (u32 i = 0; i < shape->contour_count; ++i) {
        if (st->windings[i] == winding) continue;
        f64 s = scalar(st->dists[i]), r = scalar(result);
        // A contour of another winding may cut the distance short, but only with a matching sign,
        // so this step never turns inside into outside.
        if (s * r >= 0 && fabs(s) < fabs(r)) result = st->dists[i];
    }
    // At equal medians the plain merge is preferred, because its channels combine edges from every
    // contour.
    if (scalar(result) == scalar(shape_d)) result = shape_d;
    return result;
}

// Writes width x height texels of four floats, row 0 at the lowest y. The edges must already be
// coloured. Values are not clamped here; both corrections then work on the finished image in
// place.
void msdf_generate_mtsdf(f32 *image, i32 width, i32 height, const MsdfShape *shape, MsdfPoint scale,
                         MsdfPoint translate, f64 range_lower, f64 range_upper, Allocator *allocator)
{
    u32 n = shape->contour_count;
    u64 edge_total = 0;
    for (u32 i = 0; i < n; ++i) edge_total += shape->contours[i].count;
    EdgeCache *caches = (EdgeCache *)grab(allocator, edge_total * sizeof(EdgeCache));
    EdgeInfo *infos = (EdgeInfo *)grab(allocator, edge_total * sizeof(EdgeInfo));
    for (u32 ci = 0, at = 0; ci < n; ++ci) {
        const MsdfContour *c = &shape->contours[ci];
        for (u32 i = 0; i < c->count; ++i) {
            // The neighbours wrap round the contour, so the first edge's previous edge is the last
            // one.
            const MsdfEdge *prev = &c->edges[(i + c->count - 1) % c->count];
            const MsdfEdge *next = &c->edges[(i + 1) % c->count];
            infos[at++] = edge_info(prev, &c->edges[i], next);
        }
    }
    FieldState st{n, (SelectorSet *)grab(allocator, (u64)n * sizeof(SelectorSet)),
                  (Dist4 *)grab(allocator, (u64)n * sizeof(Dist4)), (i32 *)grab(allocator, (u64)n * sizeof(i32))};
    for (u32 i = 0; i < n; ++i) {
        st.sets[i] = SelectorSet{{0, 0}, {EMPTY_CHANNEL, EMPTY_CHANNEL, EMPTY_CHANNEL}};
        st.windings[i] = msdf_contour_winding(&shape->contours[i]);
    }
    f64 span = range_upper - range_lower;
    for (i32 y = 0; y < height; ++y) {
        bool forward = (y & 1) == 0;
        for (i32 step = 0; step < width; ++step) {
            // Odd rows run backwards so that successive texels stay adjacent: at width 20, row 0
            // ends at x = 19 and row 1 starts there. A jump back to x = 0 would grow every bound
            // by the whole width and make most skips fail.
            i32 x = forward ? step : width - 1 - step;
            // The texel centre taken back to font units, the inverse of (point + translate) *
            // scale.
            MsdfPoint p{(x + 0.5) / scale.x - translate.x, (y + 0.5) / scale.y - translate.y};
            EdgeCache *cache = caches;
            const EdgeInfo *info = infos;
            for (u32 ci = 0; ci < n; ++ci) {
                selector_reset(&st.sets[ci], p);
                u32 m = shape->contours[ci].count;
                for (u32 k = 0; k < m; ++k) {
                    // Four edges are visited as 3, 0, 1, 2. The index picks the cache and info
                    // entries too, so each edge keeps its own measurement whatever the order.
                    u32 i = k == 0 ? m - 1 : k - 1; // the last edge first, then 0, 1, ...
                    selector_add_edge(&st.sets[ci], &cache[i], &info[i]);
                }
                cache += m;
                info += m;
            }
            Dist4 d = combine_contours(shape, &st, p);
            f32 *px = image + 4 * ((u64)y * width + x);
            // range_lower maps to 0 and range_upper to 1, so with a symmetric range the outline
            // lies at 0.5.
            for (i32 k = 0; k < 3; ++k) px[k] = (f32)((d.c[k] - range_lower) / span);
            px[3] = (f32)((d.true_distance - range_lower) / span);
        }
    }
    // Signs must be settled first: error correction looks for medians that cross 0.5, and a texel
    // on the wrong side would look like such a crossing.
    msdf_correct_sign(image, width, height, shape, scale, translate, range_lower, range_upper, allocator);
    msdf_correct_errors(image, width, height, shape, scale, translate, range_lower, range_upper, allocator);
}

// ---- Sign correction ------------------------------------------------------------------------

void msdf_correct_sign(f32 *image, i32 width, i32 height, const MsdfShape *shape, MsdfPoint scale,
                       MsdfPoint translate, f64 range_lower, f64 range_upper, Allocator *allocator)
{
    f64 span = range_lower - range_upper;
    // The stored value of distance zero: for a range of -2 to 2 it is -2 / -4 = 0.5. An empty
    // range would divide by zero, so it takes 0.5 directly.
    f32 zero = span != 0 ? (f32)(range_lower / span) : 0.5f;
    i8 *marks = (i8 *)grab(allocator, (u64)width * height);
    MsdfScanline line;
    msdf_scanline_alloc(&line, shape, allocator);
    bool ambiguous = false;
    for (i32 y = 0; y < height; ++y) {
        msdf_shape_scanline(&line, shape, (y + 0.5) / scale.y - translate.y);
        for (i32 x = 0; x < width; ++x) {
            bool filled = msdf_scanline_filled(&line, (x + 0.5) / scale.x - translate.x);
            f32 *px = image + 4 * ((u64)y * width + x);
            f32 m = (f32)f_median(px[0], px[1], px[2]);
            i8 *mark = &marks[(u64)y * width + x];
            // A median exactly on the outline cannot show which side it was meant for. It is
            // marked 0 and left to the second pass, when all neighbours have their marks.
            if (m == zero) {
                *mark = 0;
                ambiguous = true;
            } else if ((m > zero) == filled) {
                *mark = 1;
            } else {
                // Mirrors each channel about the outline value, 0.7 becoming 0.3, which flips the
                // sign and keeps the size. Mark -1 records the flip for the neighbours.
                for (i32 k = 0; k < 3; ++k) px[k] = 2 * zero - px[k];
                *mark = -1;
            }
            if ((px[3] > zero) != filled) px[3] = 2 * zero - px[3];
        }
    }
    if (!ambiguous) return;
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            if (marks[(u64)y * width + x] != 0) continue;
            i32 sum = 0;
            if (x > 0) sum += marks[(u64)y * width + x - 1];
            if (x + 1 < width) sum += marks[(u64)y * width + x + 1];
            if (y > 0) sum += marks[(u64)(y - 1) * width + x];
            if (y + 1 < height) sum += marks[(u64)(y + 1) * width + x];
            // Neighbours vote: two flipped, one agreeing and one undecided sum to -1, so this
            // texel flips as well; a tie leaves it. The median stays put but the other channels
            // swap sides. Marks are not updated here, so the visiting order does not matter.
            if (sum < 0) {
                f32 *px = image + 4 * ((u64)y * width + x);
                for (i32 k = 0; k < 3; ++k) px[k] = 2 * zero - px[k];
            }
        }
    }
}

// ---- Error correction -----------------------------------------------------------------------

enum { STENCIL_PROTECTED = 1, STENCIL_ERROR = 2 };
enum { RANGE_CANDIDATE = 1, RANGE_ARTIFACT = 2 };

static f64 median3(const f32 *v) { return f_median(v[0], v[1], v[2]); }

// Protects the four texels around each corner where the colour changes. Colours 3 and 6 share one
// bit and count as a corner; 3 and 7 share two and do not.
static void protect_corners(u8 *stencil, i32 width, i32 height, const MsdfShape *shape,
                            MsdfPoint scale, MsdfPoint translate)
{
    for (u32 ci = 0; ci < shape->contour_count; ++ci) {
        const MsdfContour *c = &shape->contours[ci];
        if (c->count == 0) continue;
        i32 prev_color = c->edges[c->count - 1].color;
        for (u32 i = 0; i < c->count; ++i) {
            const MsdfEdge *e = &c->edges[i];
            i32 common = e->color & prev_color;
            prev_color = e->color;
            if (__builtin_popcount((u32)common) > 1) continue;
            // Texel centres lie at half pixels, hence the 0.5: a corner at pixel 7.2 becomes 6.7,
            // between texels 6 and 7.
            f64 fx = (e->p[0].x + translate.x) * scale.x - 0.5;
            f64 fy = (e->p[0].y + translate.y) * scale.y - 0.5;
            f64 lf = floor(fx), bf = floor(fy);
            // Tested as doubles, before the casts, so huge or NaN coordinates never reach an
            // integer. A corner just outside the image still passes if one of its four texels is
            // inside.
            if (!(lf < width && bf < height && lf + 1 >= 0 && bf + 1 >= 0)) continue;
            i32 l = (i32)lf, b = (i32)bf;
            for (i32 dy = 0; dy < 2; ++dy) {
                for (i32 dx = 0; dx < 2; ++dx) {
                    i32 x = l + dx, y = b + dy;
                    if (x >= 0 && y >= 0 && x < width && y < height) stencil[(u64)y * width + x] |= STENCIL_PROTECTED;
                }
            }
        }
    }
}

// Channel c of texel a crosses the outline between a and b, and is the median there.
static bool edge_between_texels(const f32 *a, const f32 *b, i32 c)
{
    // The fraction of the way at which the channel reaches 0.5: from 0.7 to 0.3 it is 0.2 / 0.4 =
    // 0.5. Equal channels give an infinity or NaN, which the next test rejects.
    f64 t = (a[c] - 0.5) / ((f64)a[c] - b[c]);
    if (!(t > 0 && t < 1)) return false;
    f64 v[3];
    for (i32 k = 0; k < 3; ++k) v[k] = a[k] + t * ((f64)b[k] - a[k]);
    // Exact equality works because the median is one of its three inputs.
    return f_median(v[0], v[1], v[2]) == v[c];
}

// Protects texels whose outline crossing is drawn by a channel that is not their own median.
// Flattening such a texel to its median would move the crossing. The radius limits this to pairs
// close to the outline.
static void protect_pair(u8 *stencil, const f32 *image, i32 width, i32 ia, i32 ib, f64 radius)
{
    (void)width;
    const f32 *a = image + 4 * (u64)ia, *b = image + 4 * (u64)ib;
    f64 am = median3(a), bm = median3(b);
    if (!(fabs(am - 0.5) + fabs(bm - 0.5) < radius)) return;
    i32 mask = 0;
    for (i32 c = 0; c < 3; ++c) {
        if (edge_between_texels(a, b, c)) mask |= 1 << c;
    }
    for (i32 c = 0; c < 3; ++c) {
        if (!(mask & (1 << c))) continue;
        if (a[c] != am) stencil[ia] |= STENCIL_PROTECTED;
        if (b[c] != bm) stencil[ib] |= STENCIL_PROTECTED;
    }
}

// Covers horizontal, vertical and both diagonal neighbours, each with the value change expected
// over that step, plus a little slack for rounding.
static void protect_edges(u8 *stencil, const f32 *image, i32 width, i32 height, f64 h_span,
                          f64 v_span, f64 d_span)
{
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x + 1 < width; ++x) {
            protect_pair(stencil, image, width, y * width + x, y * width + x + 1, 1.001 * h_span);
        }
    }
    for (i32 y = 0; y + 1 < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            protect_pair(stencil, image, width, y * width + x, (y + 1) * width + x, 1.001 * v_span);
        }
    }
    for (i32 y = 0; y + 1 < height; ++y) {
        for (i32 x = 0; x + 1 < width; ++x) {
            protect_pair(stencil, image, width, y * width + x, (y + 1) * width + x + 1, 1.001 * d_span);
            protect_pair(stencil, image, width, y * width + x + 1, (y + 1) * width + x, 1.001 * d_span);
        }
    }
}

static i32 artifact_range_test(f64 at, f64 bt, f64 xt, f64 am, f64 bm, f64 xm, f64 span,
                               bool is_protected)
{
    bool candidate = (am > 0.5 && bm > 0.5 && xm <= 0.5) || (am < 0.5 && bm < 0.5 && xm >= 0.5) ||
                     (!is_protected && f_median(am, bm, xm) != xm);
    if (!candidate) return 0;
    f64 ax = (xt - at) * span, bx = (bt - xt) * span;
    bool inside = xm >= am - ax && xm <= am + ax && xm >= bm - bx && xm <= bm + bx;
    return inside ? RANGE_CANDIDATE : RANGE_CANDIDATE | RANGE_ARTIFACT;
}

static f64 interpolated_median(const f32 *a, const f32 *b, f64 t)
{
    f64 v[3];
    for (i32 k = 0; k < 3; ++k) v[k] = a[k] + t * ((f64)b[k] - a[k]);
    return f_median(v[0], v[1], v[2]);
}

// The order matters to diagonal_artifact: pair pi holds channels pi and (pi + 1) % 3, which is how
// it finds the matching turning points.
static const i32 PAIRS[3][2] = {{1, 0}, {2, 1}, {0, 2}};

static bool linear_artifact(const f32 *a, const f32 *b, f64 span, bool is_protected)
{
    f64 am = median3(a), bm = median3(b);
    // Only the texel further from the outline is blamed; at a tie both can be, since each is
    // tested from its own side.
    if (!(fabs(am - 0.5) >= fabs(bm - 0.5))) return false;
    for (const i32 *pair : PAIRS) {
        f64 da = (f64)a[pair[0]] - a[pair[1]], db = (f64)b[pair[0]] - b[pair[1]];
        // The median can switch channels only where two channels are equal, so those crossings are
        // the places to test. Differences of 0.2 and -0.2 meet at t = 0.5; parallel channels give
        // no usable t and are skipped.
        f64 t = da / (da - db);
        if (!(t > 0.01 && t < 0.99)) continue;
        f64 xm = interpolated_median(a, b, t);
        if (artifact_range_test(0, 1, t, am, bm, xm, span, is_protected) & RANGE_ARTIFACT) return true;
    }
    return false;
}

// The same test across a square of texels, with b and c at the other two corners. Bilinear
// filtering along the diagonal gives a + t * l + t * t * q per channel, so crossings come from a
// quadratic, and t_ex is where a channel turns.
static bool diagonal_artifact(const f32 *a, const f32 *b, const f32 *c, const f32 *d, f64 span,
                              bool is_protected)
{
    f64 am = median3(a), dm = median3(d);
    if (!(fabs(am - 0.5) >= fabs(dm - 0.5))) return false;
    f64 l[3], q[3], t_ex[3];
    for (i32 k = 0; k < 3; ++k) {
        f64 abc = (f64)a[k] - b[k] - c[k];
        l[k] = -a[k] - abc;
        q[k] = d[k] + abc;
        t_ex[k] = -0.5 * l[k] / q[k];
    }
    auto median_at = [&](f64 t) {
        f64 v[3];
        for (i32 k = 0; k < 3; ++k) v[k] = a[k] + t * (l[k] + t * q[k]);
        return f_median(v[0], v[1], v[2]);
    };
    for (i32 pi = 0; pi < 3; ++pi) {
        i32 i = PAIRS[pi][0], j = PAIRS[pi][1];
        f64 extremes[2] = {t_ex[pi], t_ex[(pi + 1) % 3]};
        f64 da = (f64)a[i] - a[j], dbc = (f64)b[i] - b[j] + c[i] - c[j], dd = (f64)d[i] - d[j];
        f64 roots[2];
        i32 count = msdf_solve_quadratic(roots, dd - dbc + da, dbc - 2 * da, da);
        for (i32 r = 0; r < count; ++r) {
            f64 t = roots[r];
            if (!(t > 0.01 && t < 0.99)) continue;
            f64 xm = median_at(t);
            i32 flags = artifact_range_test(0, 1, t, am, dm, xm, span, is_protected);
            // A channel that turns between the ends can peak beyond both. The turning point then
            // stands in for the end on its side of the crossing, and the range test is repeated
            // over the shorter stretch.
            for (f64 te : extremes) {
                if (!(te > 0 && te < 1)) continue;
                f64 em = median_at(te);
                flags |= te > t ? artifact_range_test(0, te, t, am, em, xm, span, is_protected)
                                : artifact_range_test(te, 1, t, em, dm, xm, span, is_protected);
            }
            if (flags & RANGE_ARTIFACT) return true;
        }
    }
    return false;
}

// Compares each texel with up to eight neighbours. Only the stencil is written, so every
// comparison sees the uncorrected image and the result does not depend on the visiting order.
static void find_errors(u8 *stencil, const f32 *image, i32 width, i32 height, f64 h_span,
                        f64 v_span, f64 d_span)
{
    auto at = [&](i32 x, i32 y) { return image + 4 * ((u64)y * width + x); };
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            const f32 *c = at(x, y);
            bool prot = (stencil[(u64)y * width + x] & STENCIL_PROTECTED) != 0;
            bool left = x > 0, right = x + 1 < width, below = y > 0, above = y + 1 < height;
            bool error = (left && linear_artifact(c, at(x - 1, y), h_span, prot)) ||
                         (below && linear_artifact(c, at(x, y - 1), v_span, prot)) ||
                         (right && linear_artifact(c, at(x + 1, y), h_span, prot)) ||
                         (above && linear_artifact(c, at(x, y + 1), v_span, prot)) ||
                         (left && below && diagonal_artifact(c, at(x - 1, y), at(x, y - 1), at(x - 1, y - 1), d_span, prot)) ||
                         (right && below && diagonal_artifact(c, at(x + 1, y), at(x, y - 1), at(x + 1, y - 1), d_span, prot)) ||
                         (left && above && diagonal_artifact(c, at(x - 1, y), at(x, y + 1), at(x - 1, y + 1), d_span, prot)) ||
                         (right && above && diagonal_artifact(c, at(x + 1, y), at(x, y + 1), at(x + 1, y + 1), d_span, prot));
            if (error) stencil[(u64)y * width + x] |= STENCIL_ERROR;
        }
    }
}

void msdf_correct_errors(f32 *image, i32 width, i32 height, const MsdfShape *shape, MsdfPoint scale,
                         MsdfPoint translate, f64 range_lower, f64 range_upper, Allocator *allocator)
{
    u8 *stencil = (u8 *)grab(allocator, (u64)width * height);
    f64 range = range_upper - range_lower;
    // The change in stored value per texel for a true distance: a range of 125 units at scale
    // 0.032 covers 4 texels, so it is 0.25.
    f64 h_span = 1 / (range * scale.x), v_span = 1 / (range * scale.y);
    f64 d_span = sqrt(h_span * h_span + v_span * v_span);
    // Both protection passes must finish before find_errors, which reads their bits. Protection
    // only narrows what counts as an error; a protected texel can still be flagged when the median
    // crosses 0.5.
    protect_corners(stencil, width, height, shape, scale, translate);
    protect_edges(stencil, image, width, height, h_span, v_span, d_span);
    find_errors(stencil, image, width, height, h_span, v_span, d_span);
    for (i64 i = 0; i < (i64)width * height; ++i) {
        if (!(stencil[i] & STENCIL_ERROR)) continue;
        f32 *px = image + 4 * i;
        f32 m = (f32)median3(px);
        // Making the channels equal keeps the texel's own median but removes the disagreement that
        // interpolation turned into an artifact. The fourth channel is left alone.
        px[0] = px[1] = px[2] = m;
    }
}

// ---- The cell -------------------------------------------------------------------------------

u8 msdf_value_to_byte(f32 v)
{
    // 0.5 becomes 128, and 1.0 would be 256, so it is capped at 255. Negative values and NaN both
    // fail the comparison below and give 0.
    f32 b = v * 256.0f;
    if (!(b >= 0)) return 0;
    if (b > 255) return 255;
    return (u8)b;
}

// Returns 0 only when the glyph still exceeds the cell after the allowed shrinks. A result of 1
// with zero width and height means there is nothing to draw, and pixels stays null.
i32 msdf_rasterize_glyph(const FontGlyphOps *ops, u32 code_point, f64 em_scale,
                         MsdfGlyphRaster *r, u8 **pixels, Allocator *allocator)
{
    if (pixels) *pixels = nullptr;
    r->has_shape = msdf_load_glyph_shape(r, ops, code_point, em_scale, allocator);
    r->em_scale = em_scale;
    if (!r->has_shape) {
        i32 glyph = code_point == MSDF_SENTINEL_CODEPOINT ? 0 : ops->glyph_index(ops->user, code_point);
        // The advance is still needed when there is no outline, so that text after the glyph is
        // placed correctly.
        r->advance = ops->advance(ops->user, glyph) * em_scale;
        r->codepoint = code_point;
        r->width = r->height = 0;
        return 1;
    }
    if (r->bounds.right <= r->bounds.left || r->bounds.top <= r->bounds.bottom) {
        r->width = r->height = 0;
        return 1;
    }
    f64 em = MSDF_START_EM_SIZE;
    msdf_glyph_frame(r, em, MSDF_RANGE_PIXELS, MSDF_MITER_LIMIT, 0);
    for (i32 shrinks = 0; r->width > MSDF_CELL_SIZE || r->height > MSDF_CELL_SIZE; ++shrinks) {
        if (shrinks == MSDF_MAX_SHRINKS) return 0;
        // The pixel range does not shrink with the em size, so the glyph shrinks by less than this
        // factor and may need several rounds. Each round reframes from the unchanged bounds.
        em *= MSDF_SHRINK_TARGET / (r->width > r->height ? r->width : r->height);
        msdf_glyph_frame(r, em, MSDF_RANGE_PIXELS, MSDF_MITER_LIMIT, 0);
    }
    if (r->width <= 0 || r->height <= 0) return 1;

    // Colours must be set before the field is generated, because they decide which channels each
    // edge feeds. Waiting until the glyph fits avoids the work for one that is rejected.
    msdf_edge_coloring(&r->shape, MSDF_COLORING_THRESHOLD, 0, allocator);
    u64 texels = (u64)r->width * r->height;
    f32 *image = (f32 *)grab(allocator, texels * 4 * sizeof(f32));
    msdf_generate_mtsdf(image, r->width, r->height, &r->shape, {r->scale, r->scale}, r->translate,
                        r->range_lower, r->range_upper, allocator);
    u8 *bytes = (u8 *)grab(allocator, texels * 4);
    for (u64 i = 0; i < texels * 4; ++i) bytes[i] = msdf_value_to_byte(image[i]);
    // The bytes stay in the allocator's memory and are not freed here, so they last only as long
    // as that memory does.
    if (pixels) *pixels = bytes;
    return 1;
}
