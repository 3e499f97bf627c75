// Shapes, edge geometry, normalisation, colouring and scanlines of the distance field generator.
// Everything is in doubles; the field's quality depends on these formulas being exact, so they
// are written out in the order they are evaluated.
#include "engine/font/msdf_shape.h"

#include "engine/font/msdf_vec.h"
#include "lib/memory.h"
#include "os/os_log.h"

#include <string.h>

// How far a convergent corner moves its neighbouring control points, per unit of their
// distance from the corner's end point.
static const f64 CONVERGENT_AXIS_LENGTH = 0.0015713495811804866;

// A request for zero bytes is raised to 16, so a path without moves still asks for a block of
// nonzero size.
static void *shape_alloc(Allocator *allocator, u64 bytes)
{
    return allocator->alloc(allocator->user, bytes ? bytes : 16, 16, 1);
}

// Control points past the degree are filler, since readers index by degree. White stands for all
// three channels and holds until msdf_edge_coloring assigns a colour.
static MsdfEdge make_edge(i32 degree, MsdfPoint p0, MsdfPoint p1, MsdfPoint p2, MsdfPoint p3)
{
    MsdfEdge e{};
    e.degree = degree;
    e.color = MSDF_WHITE;
    e.p[0] = p0;
    e.p[1] = p1;
    e.p[2] = p2;
    e.p[3] = p3;
    return e;
}

// The array does not grow here: msdf_shape_from_path sizes it before adding the first edge, and
// the assert holds that count to account.
static void contour_add(MsdfContour *c, const MsdfEdge &edge)
{
    JX_ASSERTF(c->count < c->cap, "assert triggered %", "c->count < c->cap");
    c->edges[c->count++] = edge;
}

// ---- Building -------------------------------------------------------------------------------

static void close_contour(MsdfContour *c, MsdfPoint current, MsdfPoint start)
{
    // A closing line is added only when the path stopped away from its start. The null test covers
    // the first move, before which no contour exists, and a contour without edges stays without
    // them.
    if (c && c->count > 0 && !v_equal(current, start)) {
        contour_add(c, make_edge(1, current, start, {0, 0}, {0, 0}));
    }
}

// Counts the moves first so the contour array is allocated once, then gives each contour its own
// edge array. The result is nonzero as soon as there was one move, even if that contour ends up
// with no edges.
i32 msdf_shape_from_path(MsdfShape *shape, const MsdfPathCommand *commands, u32 count,
                         Allocator *allocator)
{
    *shape = MsdfShape{};
    u32 moves = 0;
    for (u32 i = 0; i < count; ++i) moves += commands[i].kind == MSDF_CMD_MOVE;
    shape->contour_cap = moves;
    shape->contours = (MsdfContour *)shape_alloc(allocator, (u64)moves * sizeof(MsdfContour));

    MsdfContour *contour = nullptr;
    MsdfPoint current{0, 0}, start{0, 0};
    for (u32 i = 0; i < count; ++i) {
        const MsdfPathCommand &cmd = commands[i];
        MsdfPoint end{cmd.x, cmd.y};
        if (cmd.kind == MSDF_CMD_MOVE) {
            close_contour(contour, current, start);
            JX_ASSERTF(shape->contour_count < shape->contour_cap, "assert triggered %",
                       "s->contour_count < s->contour_cap");
            // The initial 1 reserves room for the line close_contour may add. A move followed by
            // four lines gives 1 + 4 = 5 slots, enough for four edges and a closing one.
            u32 cap = 1;
            for (u32 j = i + 1; j < count && commands[j].kind != MSDF_CMD_MOVE; ++j) ++cap;
            contour = &shape->contours[shape->contour_count++];
            contour->cap = cap;
            contour->edges = (MsdfEdge *)shape_alloc(allocator, (u64)cap * sizeof(MsdfEdge));
            current = start = end;
            continue;
        }
        // A command of another kind is skipped whole: its end point does not become the current
        // point.
        if (cmd.kind < MSDF_CMD_LINE || cmd.kind > MSDF_CMD_CUBIC) continue;
        // Drawing commands ahead of the first move make no edge but still advance the current
        // point below.
        if (contour) {
            MsdfPoint c1{cmd.c1x, cmd.c1y}, c2{cmd.c2x, cmd.c2y};
            // Segments that end where they began are dropped because they enclose nothing and have
            // no usable direction. A cubic is the exception: with its controls not in line with
            // the shared end point it is a real loop, which the cross product detects.
            if (cmd.kind == MSDF_CMD_LINE && !v_equal(end, current)) {
                contour_add(contour, make_edge(1, current, end, {0, 0}, {0, 0}));
            } else if (cmd.kind == MSDF_CMD_QUAD && !v_equal(end, current)) {
                contour_add(contour, make_edge(2, current, c1, end, {0, 0}));
            } else if (cmd.kind == MSDF_CMD_CUBIC &&
                       (!v_equal(end, current) || v_cross(v_sub(c1, end), v_sub(c2, end)) != 0)) {
                contour_add(contour, make_edge(3, current, c1, c2, end));
            }
        }
        current = end;
    }
    close_contour(contour, current, start);
    return shape->contour_count != 0;
}

// Works in font units. With em_scale 0.001 and advance 500: e = 1000, w = 500 is under 600, so d =
// 400, l = 50, r = 450, the wall is 70 and the top 700. An advance below 1 uses w = 600 instead,
// giving a box from 50 to 550.
i32 msdf_missing_glyph_box(MsdfShape *shape, f64 advance, f64 em_scale, Allocator *allocator)
{
    f64 e = 1.0 / em_scale;
    f64 w = advance < 1 ? 0.6 * e : advance;
    f64 d = w < 0.6 * e ? 0.8 * w : 0.5 * e;
    f64 l = (w - d) / 2, r = l + d;
    f64 wall = 0.07 * e, top = 0.7 * e, inner_top = 0.6299999999999999 / em_scale;
    auto move = [](f64 x, f64 y) { return MsdfPathCommand{MSDF_CMD_MOVE, 0, 0, 0, 0, x, y}; };
    auto line = [](f64 x, f64 y) { return MsdfPathCommand{MSDF_CMD_LINE, 0, 0, 0, 0, x, y}; };
    // The outer rectangle runs clockwise (y up) and the inner one counter-clockwise, so their
    // windings cancel and the middle reads as a hole. Both repeat their first point, so no closing
    // line is added.
    MsdfPathCommand cmds[] = {
        move(l, 0), line(l, top), line(r, top), line(r, 0), line(l, 0),
        move(l + wall, wall), line(r - wall, wall), line(r - wall, inner_top),
        line(l + wall, inner_top), line(l + wall, wall),
    };
    return msdf_shape_from_path(shape, cmds, JX_COUNTOF(cmds), allocator);
}

// ---- Edge geometry --------------------------------------------------------------------------

// The point at t of the curve through the edge's control points with each interpolation level
// taking its own parameter: equal parameters give the curve's point, mixed ones the control
// points of a sub-curve.
static MsdfPoint blossom(const MsdfEdge *e, const f64 *params)
{
    MsdfPoint q[4];
    i32 n = e->degree;
    for (i32 i = 0; i <= n; ++i) q[i] = e->p[i];
    // De Casteljau's scheme in place: each level leaves one point fewer. Going upwards in i is
    // required, as q[i + 1] must still hold the previous level's value when q[i] is blended.
    for (i32 level = 0; level < n; ++level) {
        for (i32 i = 0; i < n - level; ++i) q[i] = v_lerp(q[i], q[i + 1], params[level]);
    }
    return q[0];
}

MsdfPoint msdf_edge_point(const MsdfEdge *edge, f64 t)
{
    if (edge->degree < 1 || edge->degree > 3) return {0, 0};
    f64 params[3] = {t, t, t};
    return blossom(edge, params);
}

// The result is a tangent, not a unit vector: the full derivative for a line, half of it for a
// quadratic and a third for a cubic. Callers use it for its direction or normalise it.
MsdfPoint msdf_edge_direction(const MsdfEdge *edge, f64 t)
{
    const MsdfPoint *p = edge->p;
    switch (edge->degree) {
    case 1:
        return v_sub(p[1], p[0]);
    case 2: {
        MsdfPoint d = v_lerp(v_sub(p[1], p[0]), v_sub(p[2], p[1]), t);
        // The derivative vanishes at an end whose control point sits on it. The chord then gives
        // the direction the curve really takes there.
        return v_zero(d) ? v_sub(p[2], p[0]) : d;
    }
    case 3: {
        MsdfPoint a = v_lerp(v_sub(p[1], p[0]), v_sub(p[2], p[1]), t);
        MsdfPoint b = v_lerp(v_sub(p[2], p[1]), v_sub(p[3], p[2]), t);
        MsdfPoint d = v_lerp(a, b, t);
        // With p[1] on p[0] the derivative at 0 is zero, and the next control point supplies the
        // direction; the far end mirrors this. Inside the curve a zero is returned as it is.
        if (!v_zero(d)) return d;
        if (t == 0) return v_sub(p[2], p[0]);
        if (t == 1) return v_sub(p[3], p[1]);
        return d;
    }
    default:
        return {0, 0};
    }
}

static void box_add(MsdfBox *box, MsdfPoint p)
{
    if (p.x < box->left) box->left = p.x;
    if (p.y < box->bottom) box->bottom = p.y;
    if (p.x > box->right) box->right = p.x;
    if (p.y > box->top) box->top = p.y;
}

// Grows the box and never resets it, so the caller must start with a box that any point extends. A
// curve reaches its extremes at its end points or where a derivative component is zero, so those
// points are all that is added.
void msdf_edge_bounds(const MsdfEdge *edge, MsdfBox *box)
{
    const MsdfPoint *p = edge->p;
    if (edge->degree < 1 || edge->degree > 3) return;
    box_add(box, p[0]);
    box_add(box, p[edge->degree]);
    if (edge->degree == 2) {
        // Half the derivative is b0 - t * b1, which is zero at t = b0 / b1. For y values 0, 10, 0:
        // b0 = 10, b1 = 20, t = 0.5, and the point added has y = 5.
        MsdfPoint b0 = v_sub(p[1], p[0]), b1 = v_sub(v_sub(p[1], p[0]), v_sub(p[2], p[1]));
        if (b1.x != 0) {
            f64 t = b0.x / b1.x;
            if (t > 0 && t < 1) box_add(box, msdf_edge_point(edge, t));
        }
        if (b1.y != 0) {
            f64 t = b0.y / b1.y;
            if (t > 0 && t < 1) box_add(box, msdf_edge_point(edge, t));
        }
    } else if (edge->degree == 3) {
        // a, b and c are the coefficients of a third of the derivative, a t² + b t + c, solved per
        // axis. If a coordinate is constant the solver returns -1 and the loop does not run; the
        // end points already cover that case.
        MsdfPoint a = v_add(v_sub(p[3], v_mul(p[2], 3)), v_sub(v_mul(p[1], 3), p[0]));
        MsdfPoint b = v_mul(v_add(v_sub(p[2], v_mul(p[1], 2)), p[0]), 2);
        MsdfPoint c = v_sub(p[1], p[0]);
        f64 roots[2];
        i32 n = msdf_solve_quadratic(roots, a.x, b.x, c.x);
        for (i32 i = 0; i < n; ++i) {
            if (roots[i] > 0 && roots[i] < 1) box_add(box, msdf_edge_point(edge, roots[i]));
        }
        n = msdf_solve_quadratic(roots, a.y, b.y, c.y);
        for (i32 i = 0; i < n; ++i) {
            if (roots[i] > 0 && roots[i] < 1) box_add(box, msdf_edge_point(edge, roots[i]));
        }
    }
}

// Each part copies the edge first, so degree and colour carry over. out must not overlap edge,
// which is read again for each part.
void msdf_edge_split_thirds(const MsdfEdge *edge, MsdfEdge out[3])
{
    static const f64 cuts[4] = {0, 1.0 / 3.0, 2.0 / 3.0, 1};
    for (i32 part = 0; part < 3; ++part) {
        f64 t0 = cuts[part], t1 = cuts[part + 1];
        MsdfEdge e = *edge;
        for (i32 k = 0; k <= edge->degree; ++k) {
            // Control point k of the sub-curve: k parameters at t1, the rest at t0.
            f64 params[3];
            // For the middle third of a quadratic the parameters are (1/3, 1/3), (1/3, 2/3) and
            // (2/3, 2/3) for k = 0, 1, 2. Neighbouring parts compute their shared point from the
            // same parameters, so they meet exactly.
            for (i32 l = 0; l < edge->degree; ++l) params[l] = l < edge->degree - k ? t0 : t1;
            e.p[k] = blossom(edge, params);
        }
        out[part] = e;
    }
}

// Orthogonality of a distance whose nearest parameter lies outside 0..1.
static MsdfSignedDistance with_orthogonality(const MsdfEdge *e, MsdfPoint point, f64 distance,
                                             f64 param)
{
    // Within the edge the value is 0. Outside it is the absolute cosine between the end's tangent
    // and the line to the point: 0 when the point lies square to the tangent, 1 when it lies
    // straight ahead.
    if (param >= 0 && param <= 1) return {distance, 0};
    if (param < 0.5) {
        MsdfPoint dir = v_normalize(msdf_edge_direction(e, 0));
        return {distance, fabs(v_dot(dir, v_normalize(v_sub(e->p[0], point))))};
    }
    MsdfPoint dir = v_normalize(msdf_edge_direction(e, 1));
    return {distance, fabs(v_dot(dir, v_normalize(v_sub(e->p[e->degree], point))))};
}

static MsdfSignedDistance line_distance(const MsdfEdge *e, MsdfPoint point, f64 *param)
{
    MsdfPoint aq = v_sub(point, e->p[0]), ab = v_sub(e->p[1], e->p[0]);
    f64 ab2 = v_dot(ab, ab);
    // The projection onto the line is reported unclamped, so the caller can see how far past an
    // end the point lies. A zero-length line gives 0 instead of a division by zero.
    f64 t = ab2 != 0 ? v_dot(aq, ab) / ab2 : 0;
    *param = t;
    MsdfPoint eq = v_sub(t > 0.5 ? e->p[1] : e->p[0], point);
    f64 end_distance = v_len(eq);
    if (t > 0 && t < 1) {
        f64 len = sqrt(ab2);
        // The normal points to the right of the line's direction, so points on the right are
        // positive. For the line (0, 0) to (10, 0) and the point (5, -3), t = 0.5, n = (0, -1) and
        // the distance is 3.
        MsdfPoint n = len != 0 ? MsdfPoint{ab.y / len, -ab.x / len} : MsdfPoint{0, -1};
        f64 ortho = v_dot(aq, n);
        if (fabs(ortho) < end_distance) return {ortho, 0};
    }
    // Reached when the projection falls on or beyond an end, or the end is no farther than the
    // perpendicular foot. The sign still comes from the side of the line, and the cosine separates
    // edges that share this end.
    return {f_sign(v_cross(aq, ab)) * end_distance,
            fabs(v_dot(v_normalize(ab), v_normalize(eq)))};
}

// The two end-point candidates shared by curves: the start, replaced by the end when nearer.
static f64 end_candidates(const MsdfEdge *e, MsdfPoint point, MsdfPoint qa, f64 *param)
{
    // The parameter is extended along the end tangent, negative behind the start and above 1 past
    // the end, which is how with_orthogonality knows which end was used. A zero tangent gives
    // exactly 0 or 1.
    MsdfPoint dir0 = msdf_edge_direction(e, 0);
    f64 d0 = v_dot(dir0, dir0);
    f64 best = f_sign(v_cross(dir0, qa)) * v_len(qa);
    *param = d0 != 0 ? -v_dot(qa, dir0) / d0 : 0;
    MsdfPoint end = e->p[e->degree];
    MsdfPoint to_end = v_sub(end, point);
    f64 end_distance = v_len(to_end);
    // The strict comparison keeps the start when both ends are equally far.
    if (end_distance < fabs(best)) {
        MsdfPoint dir1 = msdf_edge_direction(e, 1);
        f64 d1 = v_dot(dir1, dir1);
        best = f_sign(v_cross(dir1, to_end)) * end_distance;
        *param = 1 + (d1 != 0 ? v_dot(v_sub(point, end), dir1) / d1 : 0);
    }
    return best;
}

static MsdfSignedDistance quadratic_distance(const MsdfEdge *e, MsdfPoint point, f64 *param)
{
    MsdfPoint qa = v_sub(e->p[0], point);
    MsdfPoint ab = v_sub(e->p[1], e->p[0]);
    MsdfPoint br = v_sub(v_sub(e->p[2], e->p[1]), ab);
    // The nearest point is where the offset qa + 2t ab + t² br is perpendicular to the tangent ab
    // + t br. Multiplying the two out gives the cubic a t³ + b t² + c t + d solved here.
    f64 a = v_dot(br, br);
    f64 b = 3 * v_dot(ab, br);
    f64 c = 2 * v_dot(ab, ab) + v_dot(qa, br);
    f64 d = v_dot(qa, ab);
    f64 best = end_candidates(e, point, qa, param);
    f64 roots[3];
    // a is zero when the control points are evenly spaced, and a tiny a would make the normalised
    // coefficients explode. In both cases the cubic term is dropped and the quadratic solver takes
    // over. The zero test must come first, as it guards the division.
    i32 n = (a == 0 || fabs(b / a) >= 1e6) ? msdf_solve_quadratic(roots, b, c, d)
                                            : msdf_solve_cubic_normed(roots, b / a, c / a, d / a);
    for (i32 i = 0; i < n; ++i) {
        f64 t = roots[i];
        // Written as a negation so that NaN is rejected too.
        if (!(t > 0 && t < 1)) continue;
        MsdfPoint qe = v_add(v_add(qa, v_mul(ab, 2 * t)), v_mul(br, t * t));
        f64 dist = v_len(qe);
        // An interior point wins a tie against an end, which sets the parameter inside 0..1 and so
        // the orthogonality to 0.
        if (dist <= fabs(best)) {
            best = f_sign(v_cross(v_add(ab, v_mul(br, t)), qe)) * dist;
            *param = t;
        }
    }
    return with_orthogonality(e, point, best, *param);
}

// The cubic's offset from the point and its first two derivatives at t, component-wise so
// the Newton search stays in registers.
struct CubicTerms {
    // qa is the start minus the point; ab, br and as are the first, second and third differences
    // of the control points. The offset is qa + 3t ab + 3t² br + t³ as.
    f64 qa_x, qa_y, ab_x, ab_y, br_x, br_y, as_x, as_y;
};

// One Newton step towards a zero of offset · derivative, where the offset is perpendicular to the
// curve. A zero denominator yields an infinity or NaN, which the range tests in cubic_distance
// turn away.
static inline f64 cubic_newton(const CubicTerms &c, f64 t)
{
    f64 t2 = t * t, t3 = t2 * t;
    f64 qe_x = c.qa_x + 3 * t * c.ab_x + 3 * t2 * c.br_x + t3 * c.as_x;
    f64 qe_y = c.qa_y + 3 * t * c.ab_y + 3 * t2 * c.br_y + t3 * c.as_y;
    f64 d1_x = 3 * c.ab_x + 6 * t * c.br_x + 3 * t2 * c.as_x;
    f64 d1_y = 3 * c.ab_y + 6 * t * c.br_y + 3 * t2 * c.as_y;
    f64 d2_x = 6 * c.br_x + 6 * t * c.as_x;
    f64 d2_y = 6 * c.br_y + 6 * t * c.as_y;
    return t - (qe_x * d1_x + qe_y * d1_y) / (d1_x * d1_x + d1_y * d1_y + qe_x * d2_x + qe_y * d2_y);
}

static MsdfSignedDistance cubic_distance(const MsdfEdge *e, MsdfPoint point, f64 *param)
{
    MsdfPoint qa = v_sub(e->p[0], point);
    MsdfPoint ab = v_sub(e->p[1], e->p[0]);
    MsdfPoint br = v_sub(v_sub(e->p[2], e->p[1]), ab);
    MsdfPoint as = v_sub(v_sub(v_sub(e->p[3], e->p[2]), v_sub(e->p[2], e->p[1])), br);
    CubicTerms c{qa.x, qa.y, ab.x, ab.y, br.x, br.y, as.x, as.y};
    f64 best = end_candidates(e, point, qa, param);
    // Five starting points, 0 to 1 in quarters, are tried because a cubic can have several locally
    // nearest points and Newton finds just the one it falls into. Each start takes at most four
    // steps, the first of them here.
    for (i32 start = 0; start <= 4; ++start) {
        f64 t = cubic_newton(c, start * 0.25);
        if (!(t > 0 && t < 1)) continue;
        for (i32 step = 1; step < 4; ++step) {
            f64 next = cubic_newton(c, t);
            // A step that leaves the curve ends the search, and the last parameter inside is still
            // used as a candidate.
            if (!(next > 0 && next < 1)) break;
            t = next;
        }
        f64 t2 = t * t, t3 = t2 * t;
        MsdfPoint qe{qa.x + 3 * t * ab.x + 3 * t2 * br.x + t3 * as.x, qa.y + 3 * t * ab.y + 3 * t2 * br.y + t3 * as.y};
        f64 dist = v_len(qe);
        if (dist < fabs(best)) {
            MsdfPoint d1{3 * ab.x + 6 * t * br.x + 3 * t2 * as.x, 3 * ab.y + 6 * t * br.y + 3 * t2 * as.y};
            best = f_sign(v_cross(d1, qe)) * dist;
            *param = t;
        }
    }
    return with_orthogonality(e, point, best, *param);
}

// Dispatches on degree. An edge of another degree, such as 0, gives the empty distance with the
// parameter at 0.
MsdfSignedDistance msdf_edge_signed_distance(const MsdfEdge *edge, MsdfPoint point, f64 *param)
{
    *param = 0;
    switch (edge->degree) {
    case 1: return line_distance(edge, point, param);
    case 2: return quadratic_distance(edge, point, param);
    case 3: return cubic_distance(edge, point, param);
    default: return MSDF_EMPTY_DISTANCE;
    }
}

// ---- Solvers --------------------------------------------------------------------------------

i32 msdf_solve_quadratic(f64 roots[2], f64 a, f64 b, f64 c)
{
    // A leading term this small against b is treated as absent, since dividing by it would lose
    // the root. The result -1 means that every t is a solution; callers that loop up to the count
    // then do nothing.
    if (a == 0 || fabs(b) > 1e12 * fabs(a)) {
        if (b == 0) return c == 0 ? -1 : 0;
        roots[0] = -c / b;
        return 1;
    }
    f64 disc = b * b - 4 * a * c;
    if (disc > 0) {
        disc = sqrt(disc);
        // The order of the roots follows the sign of a and is not ascending: t² - 3t + 2 gives 2,
        // then 1. curve_scanline sorts for this reason.
        roots[0] = (-b + disc) / (2 * a);
        roots[1] = (-b - disc) / (2 * a);
        return 2;
    }
    if (disc == 0) {
        roots[0] = -b / (2 * a);
        return 1;
    }
    return 0;
}

i32 msdf_solve_cubic_normed(f64 roots[3], f64 a, f64 b, f64 c)
{
    // Solves t³ + a t² + b t + c = 0 by shifting t by a / 3, which removes the square term and
    // leaves q and r to tell the cases apart.
    f64 a2 = a * a;
    f64 q = (a2 - 3 * b) / 9;
    f64 r = (a * (2 * a2 - 9 * b) + 27 * c) / 54;
    f64 r2 = r * r, q3 = q * q * q;
    f64 third = a / 3;
    // Three distinct real roots, found with cosines. Here q is positive, so the square roots are
    // defined, and the clamps keep rounding from pushing the argument outside the domain of acos.
    if (r2 < q3) {
        f64 t = r / sqrt(q3);
        if (t < -1) t = -1;
        if (t > 1) t = 1;
        t = acos(t);
        f64 m = -2 * sqrt(q);
        roots[0] = m * cos(t / 3) - third;
        roots[1] = m * cos((t + 2 * M_PI) / 3) - third;
        roots[2] = m * cos((t - 2 * M_PI) / 3) - third;
        return 3;
    }
    f64 k = cbrt(fabs(r) + sqrt(r2 - q3));
    f64 big_a = r < 0 ? k : -k;
    f64 big_b = big_a != 0 ? q / big_a : 0;
    roots[0] = (big_a + big_b) - third;
    // Nearly equal terms mean a double root, reported once. For t³ - 3t + 2, q = r = 1 and both
    // terms are -1, so the roots are -2 and 1 and the count is 2. For t³ both terms are 0, the
    // test passes as 0 >= 0, and the triple root is returned once.
    if (fabs(big_a - big_b) >= 1e-12 * fabs(big_a + big_b)) return 1;
    roots[1] = -(big_a + big_b) / 2 - third;
    return 2;
}

// ---- Contours -------------------------------------------------------------------------------

i32 msdf_contour_winding(const MsdfContour *contour)
{
    // Returns 1 for a clockwise contour with y up, -1 for the other way and 0 without area. The
    // square (0, 0), (0, 1), (1, 1), (1, 0) sums to 2, hence 1. This agrees with the distance
    // sign, which is positive to the right of an edge.
    if (contour->count == 0) return 0;
    f64 total = 0;
    auto shoelace = [](MsdfPoint a, MsdfPoint b) { return (b.x - a.x) * (a.y + b.y); };
    const MsdfEdge *e = contour->edges;
    // One or two start points span no area, so points along the curves are sampled as well. From
    // three edges on the polygon of start points decides, and the bulge of the curves is ignored.
    if (contour->count == 1) {
        MsdfPoint a = msdf_edge_point(&e[0], 0), b = msdf_edge_point(&e[0], 1.0 / 3.0),
                  c = msdf_edge_point(&e[0], 2.0 / 3.0);
        total = shoelace(a, b) + shoelace(b, c) + shoelace(c, a);
    } else if (contour->count == 2) {
        MsdfPoint a = msdf_edge_point(&e[0], 0), b = msdf_edge_point(&e[0], 0.5),
                  c = msdf_edge_point(&e[1], 0), d = msdf_edge_point(&e[1], 0.5);
        total = shoelace(a, b) + shoelace(b, c) + shoelace(c, d) + shoelace(d, a);
    } else {
        MsdfPoint prev = msdf_edge_point(&e[contour->count - 1], 0);
        for (u32 i = 0; i < contour->count; ++i) {
            MsdfPoint cur = msdf_edge_point(&e[i], 0);
            total += shoelace(prev, cur);
            prev = cur;
        }
    }
    return total > 0 ? 1 : total < 0 ? -1 : 0;
}

// ---- Normalisation --------------------------------------------------------------------------

// On working copies only: curves whose controls sit on their end points become lines, and a
// line of zero length gets degree 0.
static void simplify_degenerate(MsdfEdge *e)
{
    const MsdfPoint *p = e->p;
    if (e->degree == 3 && (v_equal(p[1], p[0]) || v_equal(p[1], p[3])) &&
        (v_equal(p[2], p[0]) || v_equal(p[2], p[3]))) {
        e->p[1] = e->p[3];
        e->degree = 1;
    } else if (e->degree == 2 && (v_equal(p[1], p[0]) || v_equal(p[1], p[2]))) {
        e->p[1] = e->p[2];
        e->degree = 1;
    }
    // Runs after the reductions above, so a curve collapsed onto one point also ends at degree 0,
    // which convergent_ordering treats as undecidable.
    if (e->degree == 1 && v_equal(e->p[0], e->p[1])) e->degree = 0;
}

static i32 sign_of(f64 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Which way the two edges leave a convergent corner relative to each other.
static i32 convergent_ordering(const MsdfEdge *prev, const MsdfEdge *cur)
{
    // Both edges are written as polynomials leaving the corner, with prev read backwards: a1, a2,
    // a3 and b1, b2, b3 are the coefficients of the first, second and third power. The result is
    // the sign of their cross product close to the corner, or 0 if no term decides.
    i32 m = prev->degree, n = cur->degree;
    if (m == 0 || n == 0) return 0;
    MsdfPoint corner = prev->p[m];
    MsdfPoint zero{0, 0};
    MsdfPoint A1 = prev->p[m - 1], B1 = cur->p[1];
    MsdfPoint a1 = v_mul(v_sub(A1, corner), m), b1 = v_mul(v_sub(B1, corner), n);
    MsdfPoint a2 = zero, b2 = zero, a3 = zero, b3 = zero;
    if (m >= 2) {
        MsdfPoint A2 = prev->p[m - 2];
        a2 = v_sub(v_sub(A2, A1), v_sub(A1, corner));
        if (m == 3) {
            MsdfPoint A3 = prev->p[m - 3];
            a3 = v_sub(v_sub(v_sub(A3, A2), v_sub(A2, A1)), a2);
            // Must follow the line for a3, which needs a2 without the factor 3. The same order
            // holds for b2 and b3.
            a2 = v_mul(a2, 3);
        }
    }
    if (n >= 2) {
        MsdfPoint B2 = cur->p[2];
        b2 = v_sub(v_sub(B2, B1), v_sub(B1, corner));
        if (n == 3) {
            MsdfPoint B3 = cur->p[3];
            b3 = v_sub(v_sub(v_sub(B3, B2), v_sub(B2, B1)), b2);
            b2 = v_mul(b2, 3);
        }
    }
    bool a1_set = !v_zero(a1), b1_set = !v_zero(b1);
    if (a1_set && b1_set) {
        // The tangents are nearly parallel here, so higher terms decide, lowest order first.
        // Weighting by the lengths s and t compares the curves at equal distance from the corner,
        // not at equal parameter.
        f64 s = v_len(a1), t = v_len(b1);
        f64 v = s * v_cross(a1, b2) + t * v_cross(a2, b1);
        if (v != 0) return sign_of(v);
        v = s * s * v_cross(a1, b3) + s * t * v_cross(a2, b2) + t * t * v_cross(a3, b1);
        if (v != 0) return sign_of(v);
        v = s * v_cross(a2, b3) + t * v_cross(a3, b2);
        if (v != 0) return sign_of(v);
        return sign_of(v_cross(a3, b3));
    }
    i32 flip = 1;
    // Just one first-order term is left, and the checks below expect it in b. Swapping the curves
    // reverses each cross product, which flip undoes.
    if (a1_set) {
        MsdfPoint t1 = a1, t2 = a2, t3 = a3;
        a1 = b1, a2 = b2, a3 = b3;
        b1 = t1, b2 = t2, b3 = t3;
        flip = -1;
    }
    if (!v_zero(b1)) {
        f64 checks[4] = {v_cross(a3, b1), v_cross(a2, b2), v_cross(a3, b2), v_cross(a2, b3)};
        for (f64 v : checks) {
            if (v != 0) return flip * sign_of(v);
        }
        return flip * sign_of(v_cross(a3, b3));
    }
    // With both first-order terms gone, the distance from the corner grows with the square of the
    // parameter, so the weights become square roots of the second-order lengths.
    f64 v = sqrt(v_len(a2)) * v_cross(a2, b3) + sqrt(v_len(b2)) * v_cross(a3, b2);
    if (v != 0) return sign_of(v);
    return sign_of(v_cross(a3, b3));
}

// Raises the degree without changing the curve. A quadratic's one control point shapes both ends,
// while the cubic has one for each end, so a corner can be adjusted without turning the tangent at
// the other end. p1 is saved first because its slot is overwritten.
static void quadratic_to_cubic(MsdfEdge *e)
{
    if (e->degree != 2) return;
    MsdfPoint p0 = e->p[0], p1 = e->p[1], p2 = e->p[2];
    e->p[1] = v_add(v_mul(p0, 1.0 / 3.0), v_mul(p1, 2.0 / 3.0));
    e->p[2] = v_add(v_mul(p1, 2.0 / 3.0), v_mul(p2, 1.0 / 3.0));
    e->p[3] = p2;
    e->degree = 3;
}

// Handles a corner where the outline turns straight back on itself. The control points beside it
// move slightly to opposite sides, so the two edges no longer leave along the same line.
static void fix_convergent_corner(MsdfEdge *prev, MsdfEdge *cur)
{
    MsdfPoint a = v_normalize(msdf_edge_direction(prev, 1));
    MsdfPoint b = v_normalize(msdf_edge_direction(cur, 0));
    // Both directions are unit vectors, so the test passes within about 0.08 degrees of a full
    // reversal.
    if (!(v_dot(a, b) < -0.999999)) return;
    MsdfPoint axis = v_mul(v_normalize(v_sub(b, a)), -CONVERGENT_AXIS_LENGTH);
    // Simplified copies serve the ordering test alone; the real edges keep their control points
    // and degree.
    MsdfEdge pc = *prev, cc = *cur;
    simplify_degenerate(&pc);
    simplify_degenerate(&cc);
    // The ordering is meaningful only where the edges meet in one point. A negative result swaps
    // the sides, so the edges are pushed apart and not across each other.
    if (v_equal(prev->p[prev->degree], cur->p[0]) && convergent_ordering(&pc, &cc) < 0) {
        axis = v_neg(axis);
    }
    MsdfPoint left = v_zero(axis) ? MsdfPoint{0, CONVERGENT_AXIS_LENGTH} : MsdfPoint{-axis.y, axis.x};
    MsdfPoint right = v_zero(axis) ? MsdfPoint{0, -CONVERGENT_AXIS_LENGTH} : MsdfPoint{axis.y, -axis.x};
    quadratic_to_cubic(prev);
    // Lines are left as they are, so beside a line only the curve moves. The shift scales with the
    // control's distance from the corner: 100 units away gives about 0.157 units.
    if (prev->degree == 3) {
        prev->p[2] = v_add(prev->p[2], v_mul(left, v_len(v_sub(prev->p[2], prev->p[3]))));
    }
    quadratic_to_cubic(cur);
    if (cur->degree == 3) {
        cur->p[1] = v_add(cur->p[1], v_mul(right, v_len(v_sub(cur->p[1], cur->p[0]))));
    }
}

void msdf_shape_normalize(MsdfShape *shape, Allocator *allocator)
{
    for (u32 ci = 0; ci < shape->contour_count; ++ci) {
        MsdfContour *c = &shape->contours[ci];
        // A single edge would leave just one colour for the whole contour. Thirds give the
        // colouring separate edges to work with, and the new array replaces the old one.
        if (c->count == 1) {
            MsdfEdge *parts = (MsdfEdge *)shape_alloc(allocator, 3 * sizeof(MsdfEdge));
            msdf_edge_split_thirds(&c->edges[0], parts);
            c->edges = parts;
            c->count = c->cap = 3;
        } else if (c->count > 1) {
            // Starting with the last edge includes the corner at the contour's own start. Edges
            // change in place, so the next corner sees an edge that may already be a cubic.
            MsdfEdge *prev = &c->edges[c->count - 1];
            for (u32 i = 0; i < c->count; ++i) {
                fix_convergent_corner(prev, &c->edges[i]);
                prev = &c->edges[i];
            }
        }
    }
}

// ---- Edge colouring -------------------------------------------------------------------------

static bool is_single_channel(i32 c) { return c == MSDF_RED || c == MSDF_GREEN || c == MSDF_BLUE; }

// Colours are three-bit channel sets. If the current and banned colours share one channel, the
// other two are taken: 011 and 110 share 010, giving 101. Otherwise one seed bit rotates the set
// by one or two places, as from 011 to 110, and that bit is used up.
static void switch_color(i32 *color, u64 *seed, i32 banned)
{
    i32 combined = *color & banned;
    if (is_single_channel(combined)) {
        *color = combined ^ MSDF_WHITE;
        return;
    }
    i32 shift = 1 + (i32)(*seed & 1);
    i32 shifted = *color << shift;
    *color = (shifted | (shifted >> 3)) & MSDF_WHITE;
    *seed >>= 1;
}

// Sums four chords. The lengths are only compared with each other to find short splines, so an
// estimate is enough.
static f64 edge_length_estimate(const MsdfEdge *e)
{
    f64 len = 0;
    MsdfPoint prev = msdf_edge_point(e, 0);
    for (i32 i = 1; i <= 4; ++i) {
        MsdfPoint p = msdf_edge_point(e, i * 0.25);
        len += v_len(v_sub(p, prev));
        prev = p;
    }
    return len;
}

struct Corner {
    // Index of the edge that starts at this corner.
    u32 edge;
    f64 length; // spline length since the previous corner
    // Colour of the spline that leaves this corner and runs to the next one.
    i32 color;
    bool minor;
};

// One- or two-edge teardrops: the edges become thirds first (the corner's edge first).
static void color_small_teardrop(MsdfContour *c, u32 corner, const i32 colors[3],
                                 Allocator *allocator)
{
    // The parts are built in a local array because the contour's own edges are the source and may
    // also be the destination.
    MsdfEdge parts[6];
    if (c->count == 1) {
        msdf_edge_split_thirds(&c->edges[0], parts);
        for (i32 i = 0; i < 3; ++i) parts[i].color = colors[i];
    } else {
        // The contour has two edges here, so 1 - corner is the other one. The result begins at the
        // corner, which is harmless for a closed ring.
        msdf_edge_split_thirds(&c->edges[corner], parts);
        msdf_edge_split_thirds(&c->edges[1 - corner], parts + 3);
        static const i32 pick[6] = {0, 0, 1, 1, 2, 2};
        for (i32 i = 0; i < 6; ++i) parts[i].color = colors[pick[i]];
    }
    u32 n = c->count == 1 ? 3 : 6;
    // A contour read from a path with two edges may have fewer than six slots, so the array is
    // replaced when it is too small.
    if (c->cap < n) {
        c->edges = (MsdfEdge *)shape_alloc(allocator, n * sizeof(MsdfEdge));
        c->cap = n;
    }
    memcpy(c->edges, parts, n * sizeof(MsdfEdge));
    c->count = n;
}

// Splits each contour at its sharp corners into splines and gives splines that meet at a corner
// different colours, so the channels disagree there and their median keeps the corner sharp. The
// current colour and seed carry on from contour to contour, so the result depends on contour order
// and repeats for the same input.
void msdf_edge_coloring(MsdfShape *shape, f64 angle_threshold, u64 seed, Allocator *allocator)
{
    // The threshold is an angle in radians. For 3.0 the sine is about 0.141, so a turn of more
    // than roughly 8 degrees counts as a corner.
    f64 cross_threshold = sin(angle_threshold);
    static const i32 starts[3] = {MSDF_CYAN, MSDF_MAGENTA, MSDF_YELLOW};
    i32 color = starts[seed % 3];
    seed /= 3;
    for (u32 ci = 0; ci < shape->contour_count; ++ci) {
        MsdfContour *c = &shape->contours[ci];
        if (c->count == 0) continue;
        Corner *corners = (Corner *)shape_alloc(allocator, (u64)c->count * sizeof(Corner));
        u32 corner_count = 0;
        f64 length = 0;
        MsdfPoint prev_dir = msdf_edge_direction(&c->edges[c->count - 1], 1);
        for (u32 i = 0; i < c->count; ++i) {
            MsdfPoint a = v_normalize(prev_dir), b = v_normalize(msdf_edge_direction(&c->edges[i], 0));
            // The cross product shrinks again beyond a right angle, so the dot product is needed
            // to catch sharper turns, up to a full reversal.
            if (v_dot(a, b) <= 0 || fabs(v_cross(a, b)) > cross_threshold) {
                corners[corner_count++] = Corner{i, length, 0, false};
                length = 0;
            }
            length += edge_length_estimate(&c->edges[i]);
            prev_dir = msdf_edge_direction(&c->edges[i], 1);
        }

        // A smooth contour has nowhere to change colour, so all its edges share one.
        if (corner_count == 0) {
            switch_color(&color, &seed, MSDF_BLACK);
            for (u32 i = 0; i < c->count; ++i) c->edges[i].color = color;
            continue;
        }
        if (corner_count == 1) {
            i32 colors[3];
            switch_color(&color, &seed, MSDF_BLACK);
            colors[0] = color;
            // With a single corner the colour must change along the way: one pair of channels,
            // white in the middle, then another pair, so that the two sides of the corner differ.
            colors[1] = MSDF_WHITE;
            switch_color(&color, &seed, MSDF_BLACK);
            colors[2] = color;
            u32 corner = corners[0].edge, m = c->count;
            if (m >= 3) {
                for (u32 i = 0; i < m; ++i) {
                    // Spreads 0, 1, 2 symmetrically over the edges. For m = 3 the floors are 2, 3
                    // and 4, so the picks are 0, 1, 2; for m = 5 they are 0, 0, 1, 2, 2. The
                    // fractions keep the last value at 4.9375, so the pick cannot reach 3.
                    i32 pick = (i32)floor(2.0625 + 2.875 * i / (m - 1)) - 2;
                    c->edges[(corner + i) % m].color = colors[pick];
                }
            } else {
                color_small_teardrop(c, corner, colors, allocator);
            }
            continue;
        }

        u32 n = corner_count;
        if (n > 3) {
            // The length left after the last corner belongs to the spline that wraps round to the
            // first one.
            corners[0].length += length;
            for (u32 i = 0; i < n; ++i) {
                f64 next = corners[(i + 1) % n].length;
                // A corner is minor when the spline it starts is shorter than both neighbouring
                // splines. The comparisons are strict, so two minor corners cannot be adjacent,
                // and the four equal sides of a square have none.
                corners[i].minor = next < corners[i].length && next < corners[(i + 2) % n].length;
            }
        }
        i32 first_major = -1;
        u32 last_major = 0;
        for (u32 i = 0; i < n; ++i) {
            if (!corners[i].minor) last_major = i;
        }
        for (u32 i = 0; i < n; ++i) {
            if (corners[i].minor) continue;
            // The last major spline closes the ring and must also differ from the first. With 011
            // first and 110 current, the ban leads to 101, which differs from both.
            i32 banned = (i == last_major && first_major >= 0) ? corners[first_major].color : MSDF_BLACK;
            switch_color(&color, &seed, banned);
            corners[i].color = color;
            if (first_major < 0) first_major = (i32)i;
        }
        for (u32 i = 0; i < n; ++i) {
            if (!corners[i].minor) continue;
            // Minor corners never neighbour each other, so both sides are major.
            i32 before = corners[(i + n - 1) % n].color, after = corners[(i + 1) % n].color;
            // Takes the channels its two neighbours do not share: 011 and 110 give 101, while
            // equal neighbours 011 give the single channel 100.
            corners[i].color = (before & after) ^ MSDF_WHITE;
        }
        u32 k = 0;
        // Starts at the first corner and wraps round, so edges before it in the array fall to the
        // last spline. Corners were stored in edge order, so checking the next one is enough.
        for (u32 step = 0; step < c->count; ++step) {
            u32 edge = (corners[0].edge + step) % c->count;
            if (k + 1 < n && corners[k + 1].edge == edge) ++k;
            c->edges[edge].color = corners[k].color;
        }
    }
}

// ---- Scanlines ------------------------------------------------------------------------------

static u32 curve_scanline(const MsdfEdge *e, f64 y, MsdfCrossing out[3])
{
    // Finds where a curve crosses height y, in order along the curve, with directions alternating
    // between 1 (upwards) and -1. expect holds the direction the next crossing must have. A point
    // exactly at height y counts as below the scanline, the same rule msdf_edge_scanline applies
    // to lines.
    const MsdfPoint *p = e->p;
    i32 n = e->degree;
    u32 count = 0;
    f64 xs[3] = {p[0].x, 0, 0};
    i32 expect = y > p[0].y ? 1 : -1;
    // The first control point at another height shows which way the curve leaves. If it goes up,
    // the start itself is the crossing, and the next must go down; otherwise the curve is still
    // below and expects an upward one.
    if (y == p[0].y) {
        i32 k = 1;
        while (k <= n && p[k].y == p[0].y) ++k;
        if (k <= n && p[k].y > p[0].y) {
            out[count++] = MsdfCrossing{p[0].x, 1};
        } else {
            expect = 1;
        }
    }

    f64 roots[3];
    i32 root_count;
    if (n == 2) {
        f64 a = p[2].y - 2 * p[1].y + p[0].y, b = 2 * (p[1].y - p[0].y), c = p[0].y - y;
        root_count = msdf_solve_quadratic(roots, a, b, c);
    } else {
        f64 ab = p[1].y - p[0].y;
        f64 br = p[2].y - p[1].y - ab;
        f64 as = (p[3].y - p[2].y) - (p[2].y - p[1].y) - br;
        f64 a = as, b = 3 * br, c = 3 * ab, d = p[0].y - y;
        root_count = (a == 0 || fabs(b / a) >= 1e6) ? msdf_solve_quadratic(roots, b, c, d)
                                                    : msdf_solve_cubic_normed(roots, b / a, c / a, d / a);
    }
    if (root_count < 0) root_count = 0;
    // The alternation of directions holds only along the curve, so the roots must be in ascending
    // order.
    for (i32 i = 1; i < root_count; ++i) { // ascending
        for (i32 j = i; j > 0 && roots[j] < roots[j - 1]; --j) {
            f64 t = roots[j];
            roots[j] = roots[j - 1];
            roots[j - 1] = t;
        }
    }
    for (i32 i = 0; i < root_count && count < (u32)n; ++i) {
        f64 t = roots[i];
        if (!(t >= 0 && t <= 1)) continue;
        xs[count] = msdf_edge_point(e, t).x;
        // A root counts only if the curve is heading the expected way there. A flat tangent is let
        // through, and the check at the end settles whether it was a real crossing.
        if (msdf_edge_direction(e, t).y * expect >= 0) {
            out[count] = MsdfCrossing{xs[count], expect};
            ++count;
            expect = -expect;
        }
    }

    MsdfPoint end = p[n];
    if (y == end.y) {
        // A downward crossing found last may be the end point itself, found by the solver with
        // rounding. It is taken back, and the last control point at another height decides: coming
        // from above, the crossing is recorded at exactly end.x.
        if (expect == 1 && count > 0) {
            --count;
            expect = -1;
        }
        i32 k = n - 1;
        while (k >= 0 && p[k].y == end.y) --k;
        if (k >= 0 && p[k].y > end.y && count < (u32)n) {
            xs[count] = end.x;
            if (expect == -1) {
                out[count++] = MsdfCrossing{end.x, -1};
                expect = 1;
            }
        }
    }
    // The crossings must agree with the side the end lies on. If both ends are below y and a
    // touching root was counted, expect is -1 where 1 is needed, and that crossing is dropped. If
    // one is lacking, it is placed at the end point nearer to y.
    if (expect != (y >= end.y ? 1 : -1)) {
        if (count > 0) {
            --count;
        } else {
            f64 x = fabs(end.y - y) < fabs(p[0].y - y) ? end.x : xs[0];
            out[count++] = MsdfCrossing{x, expect};
        }
    }
    return count;
}

u32 msdf_edge_scanline(const MsdfEdge *edge, f64 y, MsdfCrossing out[3])
{
    if (edge->degree == 1) {
        MsdfPoint a = edge->p[0], b = edge->p[1];
        // An end at height y counts as below, so a shared point is counted once. At y = 5 an edge
        // from 0 to 5 gives nothing and the next one from 5 to 9 gives one crossing. Horizontal
        // edges never pass, which also keeps the division below from having a zero divisor.
        if ((y >= a.y) != (y >= b.y)) {
            f64 t = (y - a.y) / (b.y - a.y);
            out[0] = MsdfCrossing{a.x + t * (b.x - a.x), b.y > a.y ? 1 : -1};
            return 1;
        }
        return 0;
    }
    if (edge->degree == 2 || edge->degree == 3) return curve_scanline(edge, y, out);
    return 0;
}

// The line can be reused for every y of the shape. Allocate it after normalisation and colouring,
// since those may add edges.
void msdf_scanline_alloc(MsdfScanline *line, const MsdfShape *shape, Allocator *allocator)
{
    u64 edges = 0;
    for (u32 i = 0; i < shape->contour_count; ++i) edges += shape->contours[i].count;
    *line = MsdfScanline{};
    // An edge yields at most three crossings, so ten edges give room for 46.
    line->cap = (u32)(3 * edges + 16);
    line->crossings = (MsdfCrossing *)shape_alloc(allocator, (u64)line->cap * sizeof(MsdfCrossing));
}

void msdf_shape_scanline(MsdfScanline *line, const MsdfShape *shape, f64 y)
{
    line->count = 0;
    for (u32 ci = 0; ci < shape->contour_count; ++ci) {
        const MsdfContour *c = &shape->contours[ci];
        for (u32 i = 0; i < c->count; ++i) {
            MsdfCrossing found[3];
            u32 n = msdf_edge_scanline(&c->edges[i], y, found);
            for (u32 k = 0; k < n && line->count < line->cap; ++k) line->crossings[line->count++] = found[k];
        }
    }
    MsdfCrossing *x = line->crossings;
    for (u32 i = 1; i < line->count; ++i) { // stable, so ties keep their order on every run
        MsdfCrossing v = x[i];
        u32 j = i;
        for (; j > 0 && x[j - 1].x > v.x; --j) x[j] = x[j - 1];
        x[j] = v;
    }
    // Replaces each direction by the winding number to the right of that crossing. Crossings 1 at
    // x = 2 and -1 at x = 8 become 1 and 0. After this the entries are no longer directions of
    // single edges.
    i32 sum = 0;
    for (u32 i = 0; i < line->count; ++i) {
        sum += x[i].direction;
        x[i].direction = sum;
    }
}

// Needs a line prepared by msdf_shape_scanline, as it relies on the sorted order and the running
// sums. A crossing exactly at x counts as passed. Any nonzero winding is filled, so overlapping
// contours of the same direction stay solid and an opposite one cuts a hole.
bool msdf_scanline_filled(const MsdfScanline *line, f64 x)
{
    i32 sum = 0;
    for (u32 i = 0; i < line->count && line->crossings[i].x <= x; ++i) sum = line->crossings[i].direction;
    return sum != 0;
}

// Extends the box by the tip of the mitre at corners turning the way polarity selects; 1 picks
// clockwise turns with y up, the outer corners of a clockwise contour. Like msdf_edge_bounds it
// only enlarges the box it is given.
void msdf_shape_bound_miters(MsdfBox *box, const MsdfShape *shape, f64 border, f64 miter_limit,
                             i32 polarity)
{
    for (u32 ci = 0; ci < shape->contour_count; ++ci) {
        const MsdfContour *c = &shape->contours[ci];
        if (c->count == 0) continue;
        MsdfPoint a = v_normalize(msdf_edge_direction(&c->edges[c->count - 1], 1));
        for (u32 i = 0; i < c->count; ++i) {
            const MsdfEdge *e = &c->edges[i];
            MsdfPoint b = v_normalize(msdf_edge_direction(e, 0));
            if (polarity * v_cross(b, a) >= 0) {
                // q is the squared cosine of half the turn, so 1 / sqrt(q) is the mitre's length
                // in borders. A right angle gives q = 0.5 and 1.414, which a limit of 1 cuts to 1.
                // A full reversal has q = 0 and takes the limit directly.
                f64 q = 0.5 * (1 + v_dot(a, b));
                f64 miter_length = q > 0 ? fmin(1 / sqrt(q), miter_limit) : miter_limit;
                // Incoming minus outgoing direction points away from the inside of the turn, where
                // the tip lies.
                MsdfPoint miter = v_mul(v_normalize(v_sub(a, b)), border * miter_length);
                box_add(box, v_add(e->p[0], miter));
            }
            // The next corner is formed with the tangent at this edge's end, which for a curve
            // differs from the one at its start.
            a = v_normalize(msdf_edge_direction(e, 1));
        }
    }
}
