// ui_draw.cpp: the UI's drawing geometry, clip-path tests, content hashes, dirty rectangles,
// the hash diff and layer groups. Pure CPU work; the GPU side is in ui_draw_gpu.cpp.
#include "engine/ui/ui_draw.h"

#include "lib/wyhash.h"

#include <math.h>
#include <string.h>

// Computes the numbers that drawing and layer caching depend on, keeping no state of its own:
// results go to return values, caller storage or memory from a passed allocator. A command's
// affine is split into scale, offset and rotation, from which its rectangle and rotated bounds
// follow. Clip nodes are first turned into records, and the point, rectangle and
// inscribed-rectangle tests read only those records. For caching, hash lists are compared to find
// kept items, changed areas gather in a small set of rectangles, and items are grouped into layers
// within a pixel budget.
u64 ui_hash_bytes(u64 seed, const void *bytes, u64 length) { return wyhash(bytes, length, seed); }

// ---- Geometry. ----

UICommandTransform ui_command_transform(const LayoutAffine *m)
{
    // Splits the affine so that a point is scaled and offset first, then rotated. The result
    // starts invalid with an identity rotation, which is what a collapsed matrix returns.
    UICommandTransform t{};
    t.rotation[0] = t.rotation[3] = 1.0f;
    // Without cross terms the scale and offset are taken as they stand, negative or zero scales
    // included, and the rotation stays exactly the identity.
    if (m->b == 0.0f && m->c == 0.0f) {
        t.sx = m->a;
        t.sy = m->d;
        t.ox = m->tx;
        t.oy = m->ty;
        t.valid = true;
        return t;
    }
    f32 det = m->a * m->d - m->c * m->b;
    f32 ha = m->a * m->a + m->b * m->b, hb = m->c * m->c + m->d * m->d;
    f32 mm = sqrtf(ha * hb);
    // Comparing the determinant with the product of the axis lengths makes the test independent of
    // scale. It catches parallel axes and zero-length ones before the divisions below.
    if (fabsf(det) <= mm * 1e-6f) return t;
    t.sx = sqrtf(ha);
    t.sy = sqrtf(hb);
    f32 a = m->a / t.sx, b = m->b / t.sx, c = m->c / t.sy, d = m->d / t.sy;
    t.rotation[0] = a;
    t.rotation[1] = b;
    t.rotation[2] = c;
    t.rotation[3] = d;
    // The offset is applied before the rotation, so the translation is passed through the inverse
    // rotation. For a 90 degree turn (0, 1, -1, 0) with translation (10, 0) the offset is (0,
    // -10), which the rotation sends back to (10, 0).
    t.ox = (d * m->tx - c * m->ty) * mm / det;
    t.oy = (a * m->ty - b * m->tx) * mm / det;
    t.rotated = true;
    t.valid = true;
    return t;
}

// The rectangle lies in the space before rotation, so a rotated command still needs t->rotation
// applied. A negative scale yields swapped edges.
UIRect ui_command_rect(const LayoutBoundingBox *box, const UICommandTransform *t)
{
    f32 x = box->x * t->sx + t->ox, y = box->y * t->sy + t->oy;
    return UIRect{x, y, x + box->width * t->sx, y + box->height * t->sy};
}

UIRect ui_rotated_bounds(UIRect r, f32 outset, const f32 rot[4])
{
    r = UIRect{r.x0 - outset, r.y0 - outset, r.x1 + outset, r.y1 + outset};
    // Exact comparison works because ui_command_transform writes literal ones and zeros for an
    // unrotated command.
    if (rot[0] == 1.0f && rot[1] == 0.0f && rot[2] == 0.0f && rot[3] == 1.0f) return r;
    UIRect out = ui_rect_empty();
    const f32 xs[4] = {r.x0, r.x1, r.x0, r.x1}, ys[4] = {r.y0, r.y0, r.y1, r.y1};
    for (u32 i = 0; i < 4; i++) {
        // The rotation is stored by columns: (0, 1, -1, 0) sends (10, 0) to (0, 10). The outset
        // was added before this, so it turns with the box.
        f32 x = rot[0] * xs[i] + rot[2] * ys[i], y = rot[1] * xs[i] + rot[3] * ys[i];
        out = UIRect{fminf(out.x0, x), fminf(out.y0, y), fmaxf(out.x1, x), fmaxf(out.y1, y)};
    }
    return out;
}

// Shrinks all four radii by one common factor until neighbouring corners fit their side, which
// keeps their proportions. A box of 100 by 40 with radii of 30 at scale 1 has factor 40 / 60, so
// each becomes 20, or 40 at ratio 2. Width and height must already include the scale.
void ui_clamp_radii(const f32 radii[4], f32 w, f32 h, f32 sx, f32 sy, f32 ratio, f32 out[4])
{
    // A corner has a single radius, so uneven scales are averaged: 2 and 1 give 1.5.
    f32 g = sx != sy ? (sx + sy) * 0.5f : sx;
    f32 tl = radii[0], tr = radii[1], bl = radii[2], br = radii[3];
    f32 factor = 1.0f;
    const f32 sums[4] = {tl + tr, bl + br, tl + bl, tr + br};
    const f32 sides[4] = {w, w, h, h};
    for (u32 i = 0; i < 4; i++) {
        if (sums[i] > 0.0f && g * sums[i] > 0.0f) factor = fminf(factor, sides[i] / (g * sums[i]));
    }
    if (factor < 0.0f) factor = 0.0f;
    for (u32 i = 0; i < 4; i++) out[i] = radii[i] * g * factor * ratio;
}

f32 ui_srgb_to_linear(u8 c)
{
    f32 v = (f32)c / 255.0f;
    // Bytes 0 to 10 fall on the linear part of the sRGB curve, and 11 upwards on the power part.
    return v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
}

// ---- Clip paths. ----

static void clip_point(const UIClipPathRecord *r, u32 i, f32 *x, f32 *y)
{
    // Each row packs two points as x, y, x, y, so point 5 sits in the third row at positions 2 and
    // 3. The index must be below 8.
    const f32 *rows[4] = {r->points01, r->points23, r->points45, r->points67};
    *x = rows[i / 2][(i % 2) * 2];
    *y = rows[i / 2][(i % 2) * 2 + 1];
}

static u32 clip_count(const UIClipPathRecord *r)
{
    // The count is stored as a float. Limiting it to 8 keeps clip_point inside its four rows.
    f32 n = r->info[0];
    return n <= 0.0f ? 0 : n >= 8.0f ? 8 : (u32)n;
}

// Signed distance to the edge, negative inside. Points 0, 1 and 3 give the origin and the two
// sides, so the rectangle may be rotated.
f32 ui_clip_rounded_rect_distance(const UIClipPathRecord *r, f32 px, f32 py)
{
    f32 ox, oy, ax, ay, bx, by;
    clip_point(r, 0, &ox, &oy);
    clip_point(r, 1, &ax, &ay);
    clip_point(r, 3, &bx, &by);
    f32 ux = ax - ox, uy = ay - oy, vx = bx - ox, vy = by - oy;
    // The floor on the lengths prevents a division by zero when a side has collapsed.
    f32 lu = fmaxf(sqrtf(ux * ux + uy * uy), 1e-6f), lv = fmaxf(sqrtf(vx * vx + vy * vy), 1e-6f);
    f32 dx = px - ox, dy = py - oy;
    // Projects the point on each side and measures from the middle: on a side of 100, a point 10
    // along gives -40.
    f32 qu = (dx * ux + dy * uy) / lu - lu * 0.5f;
    f32 qv = (dx * vx + dy * vy) / lv - lv * 0.5f;
    // Radii are stored for the first, second, fourth and third points.
    const f32 *radii = r->points45;
    f32 rad = qv < 0.0f ? (qu < 0.0f ? radii[0] : radii[1]) : (qu < 0.0f ? radii[2] : radii[3]);
    // Positive values lie beyond the centre of the corner circle. On a 100 by 100 box with radius
    // 20, the sharp corner gives 20 and 20, so the distance is 28.3 - 20 = 8.3, outside the shape.
    f32 du = fabsf(qu) - lu * 0.5f + rad, dv = fabsf(qv) - lv * 0.5f + rad;
    f32 mu = fmaxf(du, 0.0f), mv = fmaxf(dv, 0.0f);
    return sqrtf(mu * mu + mv * mv) + fminf(fmaxf(du, dv), 0.0f) - rad;
}

bool ui_clip_path_contains_point(const UIClipPathRecord *r, f32 px, f32 py)
{
    if (r->info[2] > 0.5f) return ui_clip_rounded_rect_distance(r, px, py) < 0.0f;
    u32 n = clip_count(r);
    i32 winding = 0;
    for (u32 i = 0; i < n; i++) {
        f32 xi, yi, xj, yj;
        clip_point(r, i, &xi, &yi);
        clip_point(r, (i + 1) % n, &xj, &yj);
        f32 cross = (py - yi) * (xj - xi) - (yj - yi) * (px - xi);
        // An edge includes its end with the smaller y and excludes the other, so a vertex level
        // with the point is not counted twice. Edges in opposite directions cancel, and any
        // nonzero total is inside.
        if (yi <= py) {
            if (yj > py && cross > 0.0f) winding++;
        } else if (yj <= py && cross < 0.0f) {
            winding--;
        }
    }
    return winding != 0;
}

// Whether the segment meets the box: parametric clipping on x, then y.
static bool segment_meets_box(f32 ax, f32 ay, f32 bx, f32 by, f32 x0, f32 y0, f32 x1, f32 y1)
{
    f32 t0 = 0.0f, t1 = 1.0f;
    const f32 p0[2] = {ax, ay}, d[2] = {bx - ax, by - ay}, lo[2] = {x0, y0}, hi[2] = {x1, y1};
    for (u32 k = 0; k < 2; k++) {
        // A segment parallel to this pair of sides has no crossing to divide for: it either lies
        // between them or misses the box.
        if (d[k] == 0.0f) {
            if (p0[k] < lo[k] || p0[k] > hi[k]) return false;
            continue;
        }
        f32 ta = (lo[k] - p0[k]) / d[k], tb = (hi[k] - p0[k]) / d[k];
        if (ta > tb) {
            f32 s = ta;
            ta = tb;
            tb = s;
        }
        // Keeps the part of the segment inside both pairs of sides. A single shared point still
        // counts as meeting.
        t0 = fmaxf(t0, ta);
        t1 = fminf(t1, tb);
        if (t0 > t1) return false;
    }
    return true;
}

bool ui_clip_path_contains_rect(const UIClipPathRecord *r, f32 x0, f32 y0, f32 x1, f32 y1)
{
    // The rectangle is grown by 1 on each side, so a true result promises that much clearance from
    // the clip edge.
    x0 -= 1.0f, y0 -= 1.0f, x1 += 1.0f, y1 += 1.0f;
    if (r->info[2] > 0.5f) {
        const f32 cx[4] = {x0, x1, x0, x1}, cy[4] = {y0, y0, y1, y1};
        // A rounded rectangle is convex, so four corners inside put the whole box inside.
        for (u32 i = 0; i < 4; i++) {
            if (ui_clip_rounded_rect_distance(r, cx[i], cy[i]) > 0.0f) return false;
        }
        return true;
    }
    u32 n = clip_count(r);
    // A polygon may be concave, so corners alone prove nothing. If no edge meets the box, the box
    // is wholly inside or wholly outside, and its centre decides which.
    for (u32 i = 0; i < n; i++) {
        f32 ax, ay, bx, by;
        clip_point(r, i, &ax, &ay);
        clip_point(r, (i + 1) % n, &bx, &by);
        if (segment_meets_box(ax, ay, bx, by, x0, y0, x1, y1)) return false;
    }
    return ui_clip_path_contains_point(r, (x0 + x1) * 0.5f, (y0 + y1) * 0.5f);
}

UIRect ui_clip_path_inscribed_rect(const UIClipPathRecord *r, bool full_width)
{
    // The edges are reversed, so this reads as an empty rectangle.
    const UIRect none{1.0f, 1.0f, 0.0f, 0.0f};
    u32 n = clip_count(r);
    if (n < 3) return none;
    f32 lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (u32 i = 0; i < n; i++) {
        f32 p[2];
        clip_point(r, i, &p[0], &p[1]);
        for (u32 k = 0; k < 2; k++) lo[k] = fminf(lo[k], p[k]), hi[k] = fmaxf(hi[k], p[k]);
    }
    // Axis a spans the full extent; axis b is searched.
    u32 a = full_width ? 0 : 1, b = 1 - a;
    // The inset exceeds the clearance of 1 that the containment test adds. For an extent of 0 to
    // 100 the tested side is at 1.5 - 1 = 0.5, clear of an edge lying on 0. Extents below 3 have
    // no room left.
    if (lo[a] + 1.5f > hi[a] - 1.5f) return none;
    f32 s0 = lo[a] + 1.5f, s1 = hi[a] - 1.5f;
    auto inside = [&](f32 b0, f32 b1) {
        return full_width ? ui_clip_path_contains_rect(r, s0, b0, s1, b1) : ui_clip_path_contains_rect(r, b0, s0, b1, s1);
    };
    f32 centre = (lo[b] + hi[b]) * 0.5f;
    if (!inside(centre, centre)) return none;
    f32 low = centre, high = centre, min_limit = lo[b], max_limit = hi[b];
    // Bisects both ends outwards from the centre. Each trial is tested with the other end's
    // accepted value, so the final pair has passed together. Sixteen halvings narrow a half extent
    // of 500 to under 0.01.
    for (u32 i = 0; i < 16; i++) {
        f32 try_low = (min_limit + low) * 0.5f;
        if (inside(try_low, high)) {
            low = try_low;
        } else {
            min_limit = try_low;
        }
        f32 try_high = (max_limit + high) * 0.5f;
        if (inside(low, try_high)) {
            high = try_high;
        } else {
            max_limit = try_high;
        }
    }
    return full_width ? UIRect{s0, low, s1, high} : UIRect{low, s0, high, s1};
}

void ui_clip_records_build(const LayoutClipPathNode *nodes, u32 count, f32 ratio, UIClipPathRecord *out)
{
    for (u32 i = 0; i < count; i++) {
        const LayoutClipPathNode *node = &nodes[i];
        const LayoutAffine *m = &node->world_transform;
        UIClipPathRecord *r = &out[i];
        memset(r, 0, sizeof *r);
        f32 *rows[4] = {r->points01, r->points23, r->points45, r->points67};
        u32 n = node->point_count > 8 ? 8 : node->point_count;
        bool sheared = m->b != 0.0f || m->c != 0.0f;
        for (u32 p = 0; p < n; p++) {
            f32 x = node->points[p].x, y = node->points[p].y;
            f32 tx = m->a * x + m->tx, ty = m->d * y + m->ty;
            // Both cross terms use the untransformed x and y, which is why they are kept apart
            // from tx and ty.
            if (sheared) tx += m->c * y, ty += m->b * x;
            rows[p / 2][(p % 2) * 2] = tx * ratio;
            rows[p / 2][(p % 2) * 2 + 1] = ty * ratio;
        }
        r->info[0] = (f32)n;
        // Parent numbers count from one, with 0 for none, and are stored as a distance back.
        // Record 5 with parent 3 stores 3, and 5 - 3 = 2 is that parent's index from zero.
        r->info[1] = node->parent_node > 0 ? (f32)((i32)i - node->parent_node + 1) : 0.0f;
        r->info[2] = node->rounded_rect ? 1.0f : 0.0f;
        if (node->rounded_rect) {
            // The square root of the determinant gives one mean scale for the radii: scaling by 4
            // and 1 gives 2. They replace points 4 and 5, which a rounded rectangle does not use.
            f32 s = sqrtf(fabsf(m->a * m->d - m->c * m->b)) * ratio;
            for (u32 k = 0; k < 4; k++) r->points45[k] = node->radii[k] * s;
        }
        // Must come last, because the search reads the points, count, flag and radii written
        // above.
        UIRect wide = ui_clip_path_inscribed_rect(r, true), tall = ui_clip_path_inscribed_rect(r, false);
        memcpy(r->inscribed_wide, &wide, sizeof wide);
        memcpy(r->inscribed_tall, &tall, sizeof tall);
    }
}

// ---- Layer cache: tiles, dirty rectangles, the hash diff, groups. ----

UIRect ui_tile_region(UIRect b, f32 w, f32 h)
{
    if (ui_rect_is_empty(b)) return ui_rect_empty();
    // Grows the box by 1, then snaps outwards to 64-unit tiles and clips to the surface. A span of
    // 64 to 128 becomes 0 to 192, so content touching a tile border also takes the neighbouring
    // tile.
    return UIRect{fmaxf(floorf((b.x0 - 1.0f) / 64.0f) * 64.0f, 0.0f), fmaxf(floorf((b.y0 - 1.0f) / 64.0f) * 64.0f, 0.0f),
                  fminf(ceilf(b.x1 / 64.0f + 1.0f / 64.0f) * 64.0f, w), fminf(ceilf(b.y1 / 64.0f + 1.0f / 64.0f) * 64.0f, h)};
}

static bool overlaps(UIRect a, UIRect b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }
static UIRect rect_union(UIRect a, UIRect b)
{
    return UIRect{fminf(a.x0, b.x0), fminf(a.y0, b.y0), fmaxf(a.x1, b.x1), fmaxf(a.y1, b.y1)};
}
static f32 area(UIRect r) { return (r.x1 - r.x0) * (r.y1 - r.y0); }

void ui_dirty_add(UIDirtySet *set, UIRect r, UIRect region)
{
    if (set->redraw_all) return;
    // Rounds outwards and adds 1 on each side before clipping to the region, so a left edge at
    // 10.4 becomes 9.
    r = UIRect{fmaxf(floorf(r.x0) - 1.0f, region.x0), fmaxf(floorf(r.y0) - 1.0f, region.y0),
               fminf(ceilf(r.x1) + 1.0f, region.x1), fminf(ceilf(r.y1) + 1.0f, region.y1)};
    if (ui_rect_is_empty(r)) return;
    // A merged rectangle may now overlap others, so it is taken out of the set and tried again.
    // Each merge removes one entry, which guarantees an end and keeps the stored rectangles from
    // overlapping.
    for (;;) {
        u32 hit = set->count;
        for (u32 i = 0; i < set->count; i++) {
            if (overlaps(r, set->rects[i])) {
                hit = i;
                break;
            }
        }
        if (hit == set->count) {
            if (set->count < UI_DIRTY_RECTS_MAX) {
                set->rects[set->count++] = r;
                return;
            }
            f32 best = 0.0f;
            hit = 0;
            for (u32 i = 0; i < set->count; i++) {
                // With the set full and no overlap, merge with the entry whose area grows least.
                f32 added = area(rect_union(r, set->rects[i])) - area(set->rects[i]);
                if (i == 0 || added < best) best = added, hit = i;
            }
        }
        r = rect_union(r, set->rects[hit]);
        set->rects[hit] = set->rects[--set->count];
    }
}

// Marks items common to both lists, in order, using as few edits as possible. It only ever writes
// 1, so the caller must clear both arrays first. False means too many edits or no memory, and the
// marks for the common ends remain.
bool ui_diff_hashes(const UIContentHash *a, u32 n, const UIContentHash *b, u32 m, u8 *a_kept, u8 *b_kept,
                    Allocator *allocator)
{
    u32 prefix = 0;
    while (prefix < n && prefix < m && a[prefix].hash == b[prefix].hash) {
        a_kept[prefix] = b_kept[prefix] = 1;
        prefix++;
    }
    u32 suffix = 0;
    // Subtracting the prefix stops an item from being matched twice when the lists repeat a hash.
    while (suffix < n - prefix && suffix < m - prefix && a[n - 1 - suffix].hash == b[m - 1 - suffix].hash) {
        a_kept[n - 1 - suffix] = b_kept[m - 1 - suffix] = 1;
        suffix++;
    }
    if (prefix + suffix == n || prefix + suffix == m) return true;
    const UIContentHash *x = a + prefix, *y = b + prefix;
    i32 nx = (i32)(n - prefix - suffix), ny = (i32)(m - prefix - suffix);
    // One spare diagonal on each side lets the search read its neighbours k - 1 and k + 1 without
    // bounds checks.
    const i32 max_d = UI_DIFF_EDITS_MAX, width = 2 * max_d + 3, off = max_d + 1;
    i32 *v = (i32 *)allocator->alloc(allocator->user, (u64)width * 4, 4, 1);
    i32 *trace = (i32 *)allocator->alloc(allocator->user, (u64)(max_d + 1) * width * 4, 4, 0);
    if (!v || !trace) return false;
    i32 found = -1;
    for (i32 d = 0; d <= max_d && found < 0; d++) {
        for (i32 k = -d; k <= d; k += 2) {
            // v holds the furthest position in x on each diagonal. The step either takes an item
            // from y, leaving px alone, or drops one from x. The first round reads v[off + 1]
            // before any write, so v must start zeroed.
            i32 px = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
            i32 py = px - k;
            while (px < nx && py < ny && x[px].hash == y[py].hash) px++, py++;
            v[off + k] = px;
            if (px >= nx && py >= ny) {
                found = d;
                break;
            }
        }
        // Each round is saved because v is overwritten, and the walk back needs the state before
        // each edit.
        memcpy(trace + (u64)d * width, v, (u64)width * 4);
    }
    if (found < 0) return false;
    i32 px = nx, py = ny;
    // Retraces the edits from the end, marking the equal runs between them. For P, Q against Q, R
    // the search ends at two edits, and Q is marked in both lists.
    for (i32 d = found; d > 0; d--) {
        const i32 *pv = trace + (u64)(d - 1) * width;
        i32 k = px - py;
        i32 pk = (k == -d || (k != d && pv[off + k - 1] < pv[off + k + 1])) ? k + 1 : k - 1;
        i32 sx = pv[off + pk], sy = sx - pk;
        while (px > sx && py > sy) {
            px--, py--;
            a_kept[prefix + px] = b_kept[prefix + py] = 1;
        }
        px = sx, py = sy;
    }
    while (px > 0 && py > 0) {
        px--, py--;
        a_kept[prefix + px] = b_kept[prefix + py] = 1;
    }
    return true;
}

void ui_assign_layer_groups(UILayerItem *items, u32 count, f32 w, f32 h, Allocator *al, UILayerGroups *out)
{
    *out = UILayerGroups{};
    // Each item opens at most one new group, and one exists from the start, so count + 1 entries
    // suffice.
    u32 cap = count + 1;
    out->layer_of_group = (i32 *)al->alloc(al->user, (u64)cap * 4, 4, 0);
    out->group_bounds = (UIRect *)al->alloc(al->user, (u64)cap * sizeof(UIRect), 16, 0);
    out->regions = (UIRect *)al->alloc(al->user, UI_LAYERS_MAX * sizeof(UIRect), 16, 0);
    UIRect *immediate = (UIRect *)al->alloc(al->user, (u64)cap * sizeof(UIRect), 16, 0);
    if (!out->layer_of_group || !out->group_bounds || !out->regions || !immediate) {
        // Without memory there are no groups or layers, so every item except those of kind 4 is
        // made immediate.
        for (u32 i = 0; i < count; i++) items[i].immediate = items[i].kind != 4 ? 1 : items[i].immediate;
        return;
    }
    u32 g = 0, listed = 0;
    out->group_bounds[0] = ui_rect_empty();
    for (u32 i = 0; i < count; i++) {
        UILayerItem *it = &items[i];
        // An item of kind 4 closes the current group and keeps that group's number, while later
        // items start in the next one.
        if (it->kind == 4) {
            it->group = g++;
            out->group_bounds[g] = ui_rect_empty();
            listed = 0;
            continue;
        }
        if (!it->immediate) {
            for (u32 j = 0; j < listed; j++) {
                // Painting order matters where items overlap. If B is immediate and a later cached
                // C covers it, C opens a new group instead of joining a layer with items from
                // before B.
                if (overlaps(it->bounds, immediate[j])) {
                    out->group_bounds[++g] = ui_rect_empty();
                    listed = 0;
                    break;
                }
            }
            if (!ui_rect_is_empty(it->bounds)) out->group_bounds[g] = rect_union(out->group_bounds[g], it->bounds);
        } else {
            immediate[listed++] = it->bounds;
        }
        it->group = g;
    }
    out->group_count = g + 1;
    // Layers may cover at most two surfaces' worth of pixels in total.
    f64 budget = 2.0 * (f64)w * (f64)h, spent = 0.0;
    for (u32 i = 0; i < out->group_count; i++) {
        out->layer_of_group[i] = -1;
        UIRect region = ui_tile_region(out->group_bounds[i], w, h);
        if (ui_rect_is_empty(region) || out->layer_count >= UI_LAYERS_MAX) continue;
        // A group that does not fit is passed over, not the end of the search. With groups of 1,
        // 0.8, 0.5 and 0.1 surfaces, the third gets no layer but the fourth still does.
        if (spent + area(region) > budget) continue;
        spent += area(region);
        out->regions[out->layer_count] = region;
        out->layer_of_group[i] = (i32)out->layer_count++;
    }
    // Items whose group got no layer fall back to immediate, so the flag can be relied on only
    // after this pass.
    for (u32 i = 0; i < count; i++) {
        if (items[i].kind != 4 && out->layer_of_group[items[i].group] < 0) items[i].immediate = 1;
    }
}
